// Tests of KAFractionalDelay: sizing, the interpolated tap, feedback and the clamping of delays
// to what the buffer holds.
#include "core/FractionalDelay.h"

#include "support/AllocationHooks.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace
{

// A line of 16 samples with wet output only and no feedback.
KAFractionalDelay makeLine(float tapDelay)
{
    // At 16 Hz, one second of maximum delay makes a buffer of 16 samples.
    KAFractionalDelay d;
    d.setSampleRate(16.0f);
    EXPECT_TRUE(d.setMaxDelayTime(1.0f));
    d.wetGain = 1.0f;
    d.dryGain = 0.0f;
    d.feedbackGain = 0.0f;
    d.tapDelay = tapDelay;
    return d;
}

TEST(FractionalDelay, BufferLengthIsAPowerOfTwo)
{
    const struct
    {
        float sampleRate, seconds;
        int length;
        // The length is the next power of two at or above rate * seconds: 44100 * 0.015 = 661.5
        // gives 1024. Zero, negative and NaN sizes give 1 and still succeed. 48000 * 1e9 fails,
        // leaving length 1.
        bool ok;
    } cases[] = {{48000.0f, 1.0f, 65536, true},
                 {44100.0f, 0.015f, 1024, true},
                 {16.0f, 1.0f, 16, true},
                 {1000.0f, 0.0f, 1, true},
                 {1000.0f, -1.0f, 1, true},
                 {48000.0f, 1e9f, 1, false},
                 {std::numeric_limits<float>::quiet_NaN(), 1.0f, 1, true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.sampleRate << " Hz, " << c.seconds << " s");
        KAFractionalDelay d;
        d.setSampleRate(c.sampleRate);
        EXPECT_EQ(d.setMaxDelayTime(c.seconds), c.ok);
        EXPECT_EQ(d.getLength(), c.length);
        // mask = length - 1 wraps indices into the power-of-two buffer.
        EXPECT_EQ(d.mask, c.length - 1);
        EXPECT_EQ(d.writeIndex, 0);
        // Any outcome, including the failure, must leave a line that can process samples.
        d.processSample(1.0f); // usable whatever happened
    }
}

TEST(FractionalDelay, SampleRateAndItsInverse)
{
    KAFractionalDelay d;
    d.setSampleRate(48000.0f);
    EXPECT_EQ(d.sampleRate, 48000.0f);
    EXPECT_EQ(d.inverseSampleRate, 1.0f / 48000.0f);
    d.setSampleRate(0.0f);
    // A rate of 0 gives an inverse of 0 rather than infinity.
    EXPECT_EQ(d.inverseSampleRate, 0.0f);
}

TEST(FractionalDelay, FailedAllocationLeavesAOneSampleLine)
{
    KAFractionalDelay d;
    d.setSampleRate(48000.0f);
    {
        velko::test::ScopedAllocationFailure failing;
        EXPECT_FALSE(d.setMaxDelayTime(1.0f));
    }
    EXPECT_EQ(d.getLength(), 1);
    d.wetGain = 1.0f;
    d.tapDelay = 100.0f;
    // With one sample, the tap of 100 is clamped, so the output is the sample just written: 0.5 *
    // wetGain 1.
    EXPECT_EQ(d.processSample(0.5f), 0.5f);
}

// Inputs 1, 2, 3, ... : the tap reads tapDelay - 1 samples back, interpolating linearly.
TEST(FractionalDelay, TapReadsBetweenTheTwoNearestSamples)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct
    {
        // The output delay is tapDelay - 1, clamped to the range 0 to 15 of the 16-sample line.
        // For example 2.5 gives 1.5, so input n comes out as n - 1.5, halfway between n - 1 and n
        // - 2. NaN and values below 1 give 0, and anything past 16, including infinity, gives 15.
        float tapDelay, delay; // delay in samples of what comes out
    } cases[] = {{1.0f, 0.0f},   {2.0f, 1.0f},   {2.5f, 1.5f},
                 {3.25f, 2.25f}, {16.0f, 15.0f}, {15.5f, 14.5f},
                 {0.5f, 0.0f},   {-3.0f, 0.0f},  {nan, 0.0f},
                 {17.0f, 15.0f}, {1e9f, 15.0f},  {std::numeric_limits<float>::infinity(), 15.0f}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.tapDelay);
        KAFractionalDelay d = makeLine(c.tapDelay);
        for (int n = 1; n <= 100; ++n)
        {
            const float out = d.processSample(static_cast<float>(n));
            const float expected = std::max(0.0f, static_cast<float>(n) - c.delay);
            // Only calls after the first 16 are checked, once the line holds no initial zeros.
            if (n > 16)
            {
                ASSERT_FLOAT_EQ(out, expected) << "call " << n;
            }
        }
    }
}

TEST(FractionalDelay, DryAndWetMix)
{
    KAFractionalDelay d = makeLine(2.0f);
    d.dryGain = 0.5f;
    d.wetGain = 2.0f;
    d.processSample(4.0f);
    EXPECT_EQ(d.processSample(10.0f), 10.0f * 0.5f + 4.0f * 2.0f);
}

// w[n] = x[n] - g w[n - feedbackDelay]: an impulse comes back every feedbackDelay samples.
TEST(FractionalDelay, FeedbackRecirculatesAfterTheFeedbackDelay)
{
    const struct
    {
        // The period is feedbackDelay clamped to the range 1 to 16: 0 and -5 give 1, and 40 gives
        // 16.
        int feedbackDelay, period;
    } cases[] = {{3, 3}, {1, 1}, {16, 16}, {0, 1}, {-5, 1}, {40, 16}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.feedbackDelay);
        KAFractionalDelay d = makeLine(1.0f);
        d.dryGain = 1.0f;
        d.wetGain = 0.0f;
        d.feedbackGain = 0.5f;
        d.feedbackDelay = c.feedbackDelay;
        float expected = 1.0f;
        for (int n = 0; n < 4 * c.period + 1; ++n)
        {
            const float out = d.processSample(n == 0 ? 1.0f : 0.0f);
            if (n % c.period == 0)
            {
                ASSERT_EQ(out, expected) << "sample " << n;
                // Each pass subtracts g times the returning value, so the impulse comes back as 1,
                // -0.5, 0.25, and so on.
                expected *= -0.5f;
            }
            else
            {
                ASSERT_EQ(out, 0.0f) << "sample " << n;
            }
        }
    }
}

TEST(FractionalDelay, ClearEmptiesTheLine)
{
    KAFractionalDelay d = makeLine(3.0f);
    d.feedbackGain = 0.5f;
    d.feedbackDelay = 2;
    for (int n = 0; n < 20; ++n) d.processSample(1.0f);
    // Clearing must reset the write index and the stored feedback, and must zero the buffer: 16
    // silent inputs, one whole line, must give silence.
    d.clear();
    EXPECT_EQ(d.writeIndex, 0);
    EXPECT_EQ(d.lastFeedback, 0.0f);
    for (int n = 0; n < 16; ++n) ASSERT_EQ(d.processSample(0.0f), 0.0f) << n;
}

} // namespace
