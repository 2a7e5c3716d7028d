// Tests of the limiter: pass-through when off, the look-ahead delay and ceiling, the louder
// channel deciding, the "over" signal, the hold length, and recovery from NaN.
#include "voice/ProcLimit.h"

#include "SignalMeasures.h"
#include "support/ProcHarness.h"
#include "support/SpecialFloats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{

using velko::test::ProcHarness;

// Three vectors of 64 samples: the limiter's look-ahead, so an input sample at index i leaves at
// index i + 192.
constexpr std::size_t kDelay = 192;

TEST(LimitProc, OffPassesBothInputsWithoutDelay)
{
    // Both zeros are tried, so -0 must count as off too. The check holds even with in1 at
    // amplitude 3, well past the ceiling.
    for (float on : {0.0f, -0.0f})
    {
        ProcHarness h("limit");
        ASSERT_TRUE(h.ok());
        h.setParam("on", KAProperty(on));
        const std::vector<float> a = velko::test::makeSine(100.0, 44100.0, 64 * 20, 3.0);
        const std::vector<float> b = velko::test::makeSine(70.0, 44100.0, 64 * 20, 0.5);
        h.feed("in1", a);
        h.feed("in2", b);
        ASSERT_EQ(h.prepare(), 0);
        h.run(20);
        EXPECT_EQ(h.output(1), a);
        EXPECT_EQ(h.output(2), b);
        // With the limiter off, the third output ("over") stays at 0 for every sample.
        EXPECT_EQ(h.output(3), std::vector<float>(64 * 20, 0.0f));
    }
}

// Without any "on" parameter set, isOn() reads false after a vector.
TEST(LimitProc, AFreshLimiterIsOff)
{
    ProcHarness h("limit");
    ASSERT_TRUE(h.ok());
    ASSERT_EQ(h.prepare(), 0);
    h.run(1);
    EXPECT_FALSE(static_cast<const KAProcLimit&>(h.proc()).isOn());
}

TEST(LimitProc, ASinglePeakComesOutAtTheCeilingThreeVectorsLater)
{
    ProcHarness h("limit");
    ASSERT_TRUE(h.ok());
    h.setParam("on", KAProperty(1.0f));
    std::vector<float> x(64 * 20, 0.5f);
    // The peak sits at index 325 and comes out at 517.
    const std::size_t at = 64 * 5 + 10;
    x[at] = 2.0f;
    h.feed("in1", x);
    h.feed("in2", std::vector<float>(64 * 20, 0.25f));
    ASSERT_EQ(h.prepare(), 0);
    h.run(20);
    const std::vector<float>& out1 = h.output(1);
    const std::vector<float>& out2 = h.output(2);
    const std::vector<float>& over = h.output(3);
    // The gain at the peak is 0.99 / 2 = 0.495, which brings the 2.0 sample exactly to the
    // ceiling.
    EXPECT_FLOAT_EQ(out1[at + kDelay], 0.99f);
    // The louder channel sets the gain of both.
    EXPECT_FLOAT_EQ(out2[at + kDelay], 0.25f * 0.99f / 2.0f);
    // The expected "over" value is built as 2 x (2 - 0.99) + 0.25 = 2.27.
    EXPECT_FLOAT_EQ(over[at + kDelay], 2.0f * (2.0f - 0.99f) + 0.25f);
    // Look-ahead: the samples just before the peak are lowered too.
    for (std::size_t i = at + kDelay - 5; i < at + kDelay; ++i)
    {
        EXPECT_LT(out1[i], 0.5f) << i;
        // The lower bound sits below 0.5 x 0.495, about 0.25, the most the peak's gain can lower
        // these samples.
        EXPECT_GT(out1[i], 0.2f) << i;
    }
    // Well before, nothing is touched (delayed by three vectors).
    for (std::size_t i = kDelay; i < 64 * 3; ++i) EXPECT_EQ(out1[i], 0.5f) << i;
    // The first 192 samples are the look-ahead's initial zeros.
    for (std::size_t i = 0; i < kDelay; ++i) EXPECT_EQ(out1[i], 0.0f) << i;
}

TEST(LimitProc, SustainedLevelsAreHeldAtTheCeiling)
{
    const struct
    {
        float level;
        float expected;
    } cases[] = {{0.5f, 0.5f}, {0.98f, 0.98f}, {1.5f, 0.99f}, {4.0f, 0.99f}, {-3.0f, -0.99f}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.level);
        ProcHarness h("limit");
        ASSERT_TRUE(h.ok());
        h.setParam("on", KAProperty(1.0f));
        h.feedConstant("in1", c.level);
        h.feedConstant("in2", 0.0f);
        ASSERT_EQ(h.prepare(), 0);
        h.run(100);
        const std::vector<float>& out1 = h.output(1);
        // Only vectors 90 to 99 are checked, after the gain has settled.
        for (std::size_t i = 64 * 90; i < out1.size(); ++i)
            ASSERT_NEAR(out1[i], c.expected, 1e-6f) << i;
    }
}

TEST(LimitProc, HoldLengthIsTenMilliseconds)
{
    const struct
    {
        float rate;
        int hold;
    } cases[] = {{44100, 441}, {48000, 480}, {96000, 960}, {22050, 220}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.rate);
        ProcHarness h("limit", c.rate);
        ASSERT_TRUE(h.ok());
        ASSERT_EQ(h.prepare(), 0);
        h.run(1);
        const auto& limiter = static_cast<const KAProcLimit&>(h.proc());
        EXPECT_EQ(limiter.getHoldLength(), c.hold);
        h.proc().clear();
        // After clear() the hold length reads 400 at every rate, without another vector being run.
        EXPECT_EQ(limiter.getHoldLength(), 400);
    }
}

// After an overload the gain holds, then returns to 1.
TEST(LimitProc, GainRecoversAfterTheHold)
{
    ProcHarness h("limit");
    ASSERT_TRUE(h.ok());
    h.setParam("on", KAProperty(1.0f));
    std::vector<float> x(64 * 200, 0.5f);
    // Ten vectors at 2.0 (indices 640 to 1279), with 0.5 before and after.
    for (std::size_t i = 640; i < 1280; ++i) x[i] = 2.0f;
    h.feed("in1", x);
    ASSERT_EQ(h.prepare(), 0);
    h.run(200);
    const std::vector<float>& out1 = h.output(1);
    // Just after the overload ends the gain is still held low.
    EXPECT_LT(out1[1280 + kDelay + 100], 0.3f);
    EXPECT_NEAR(out1.back(), 0.5f, 1e-3f);
}

TEST(LimitProc, StatesLeftNotFiniteAreReset)
{
    ProcHarness h("limit");
    ASSERT_TRUE(h.ok());
    h.setParam("on", KAProperty(1.0f));
    std::vector<float> x(64 * 100, 0.5f);
    // The NaN goes into in1 only. The checks from vector 10 on show the state is reset rather than
    // carrying NaN onward.
    x[100] = kNaN;
    h.feed("in1", x);
    h.feed("in2", std::vector<float>(64 * 100, 0.1f));
    ASSERT_EQ(h.prepare(), 0);
    h.run(100);
    const std::vector<float>& out1 = h.output(1);
    EXPECT_TRUE(velko::test::allFinite(out1, 64 * 10, out1.size()));
    EXPECT_NEAR(out1.back(), 0.5f, 1e-3f);
}

} // namespace
