// Tests of the flush-to-zero scope guard.
#include "core/ScopedNoDenormals.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <future>
#include <thread>

namespace
{

// Through volatile so the compiler cannot fold the products.
float product(float a, float b)
{
    volatile float x = a;
    volatile float y = b;
    return x * y;
}

TEST(ScopedNoDenormals, FlushesDenormalsOnlyWhileInScope)
{
    const float tinyResult = product(FLT_MIN, 0.25f); // a denormal result
    ASSERT_NE(tinyResult, 0.0f);
    {
        ka::ScopedNoDenormals guard;
        EXPECT_EQ(product(FLT_MIN, 0.25f), 0.0f);
        // Denormal inputs read as zero as well.
        EXPECT_EQ(product(tinyResult, 4.0f), 0.0f);
        {
            ka::ScopedNoDenormals nested;
            EXPECT_EQ(product(FLT_MIN, 0.25f), 0.0f);
        }
        EXPECT_EQ(product(FLT_MIN, 0.25f), 0.0f);
        // Normal arithmetic is untouched.
        EXPECT_EQ(product(FLT_MIN, 2.0f), FLT_MIN * 2.0f);
    }
    EXPECT_EQ(product(FLT_MIN, 0.25f), tinyResult);
}

// The mode belongs to a thread: a thread already running keeps its own while another one holds
// the guard.
TEST(ScopedNoDenormals, OtherThreadsKeepTheirMode)
{
    std::promise<void> guardTaken;
    float other = 0.0f;
    std::thread t(
        [&other, taken = guardTaken.get_future()]() mutable
        {
            taken.wait();
            other = product(FLT_MIN, 0.25f);
        });
    {
        ka::ScopedNoDenormals guard;
        guardTaken.set_value();
        t.join();
    }
    EXPECT_NE(other, 0.0f);
}

} // namespace
