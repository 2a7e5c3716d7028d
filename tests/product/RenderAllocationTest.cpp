// The audio path of the whole product takes no heap block and no blocking lock once prepared.
#include "support/AllocationHooks.h"
#include "ProductRender.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace
{

// Checks the hooks first: a vector allocation and a mutex lock must each raise their counter, so
// the zero counts below cannot come from hooks that count nothing.
TEST(RenderAllocation, TheHooksSeeAllocationsAndLocks)
{
    const long allocations = velko::test::allocationCount();
#if VELKO_TEST_COUNTS_LOCKS
    const long locks = velko::test::lockCount();
#endif
    auto* p = new std::vector<int>(100);
    std::mutex m;
    {
        std::lock_guard<std::mutex> guard(m);
    }
    delete p;
    EXPECT_GE(velko::test::allocationCount() - allocations, 1);
#if VELKO_TEST_COUNTS_LOCKS
    EXPECT_GE(velko::test::lockCount() - locks, 1);
#endif
}

TEST(RenderAllocation, PlaysTheDemoWithoutAllocatingOrLocking)
{
    // The demo on all four voices with the reverb sent, at a block size that leaves remainders.
    const velko::render::Performance demo = velko::test::demoPerformance(48000.0, 1.0);
    velko::render::RenderSession session;
    velko::render::RenderSettings settings;
    settings.blockSize = 100;
    settings.parameters = {{"output_reverb", "0.5"}, {"delay_feedback", "0.8"}};
    std::string error;
    ASSERT_TRUE(velko::render::openSession(session, settings, error)) << error;
    // Sized to the demo's full length before counting starts, so the sink's copies write into
    // existing storage and never grow the vector inside render.
    std::vector<float> left(static_cast<std::size_t>(demo.length));
    std::size_t done = 0;
    const auto sink = [&](const float* l, const float*, int n)
    {
        std::copy_n(l, n, left.begin() + static_cast<std::ptrdiff_t>(done));
        done += static_cast<std::size_t>(n);
        return true;
    };
    const velko::render::AudioSink audioSink(sink);

    // Read after the session is open and every buffer is built, so only render itself is measured.
    const long allocations = velko::test::allocationCount();
#if VELKO_TEST_COUNTS_LOCKS
    const long locks = velko::test::lockCount();
#endif
    ASSERT_TRUE(session.render(demo, audioSink));
    EXPECT_EQ(velko::test::allocationCount() - allocations, 0);
#if VELKO_TEST_COUNTS_LOCKS
    EXPECT_EQ(velko::test::lockCount() - locks, 0);
#endif
    // The sink must have received exactly the demo's length, and the peak shows real sound, so the
    // zero counts are not from rendering nothing.
    EXPECT_EQ(done, left.size());
    EXPECT_GT(velko::test::peak(left, 0, left.size()), 0.1f);
}

} // namespace
