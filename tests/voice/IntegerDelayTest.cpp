// Tests of the integer delay: ring sizes, whole-sample reads, wrapping of long delays, and delays
// that no int can hold.
#include "voice/IntegerDelay.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace
{

using ka::SignalBlock;

// The ring holds the next power of two at or above seconds x rate samples: 0.513 s at 1000 Hz is
// 513 samples, so 1024, while 0.512 s fits 512 exactly. A negative rate or NaN time is accepted
// with no ring; 1e9 s and infinity are refused.
TEST(IntegerDelay, RingIsTheNextPowerOfTwo)
{
    const struct
    {
        float sampleRate, seconds;
        // What setMaxTime is expected to return: false only for the sizes too large to hold.
        bool ok;
        // Expected getLength afterwards, 0 wherever no ring is made.
        int length;
    } cases[] = {
        {1000.0f, 1.0f, true, 1024},
        {88200.0f, 1.0f, true, 131072},
        {1000.0f, 0.512f, true, 512},
        {1000.0f, 0.513f, true, 1024},
        {1000.0f, 0.002f, true, 2},
        {1000.0f, 0.001f, true, 0}, // a one-sample ring counts as none
        {1000.0f, 0.0f, true, 0},
        {-1.0f, 1.0f, true, 0},
        {48000.0f, 1e9f, false, 0},
        {48000.0f, std::numeric_limits<float>::infinity(), false, 0},
        {48000.0f, std::numeric_limits<float>::quiet_NaN(), true, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.sampleRate << " Hz, " << c.seconds << " s");
        ka::IntegerDelay d;
        d.setSampleRate(c.sampleRate);
        EXPECT_EQ(d.setMaxTime(c.seconds), c.ok);
        EXPECT_EQ(d.getLength(), c.length);
    }
}

// Feeds 0, 1, 2 ... through the delay with a constant delay time; returns the output.
std::vector<float> delayRamp(ka::IntegerDelay& d, float delaySeconds, int blocks)
{
    std::vector<float> out;
    for (int b = 0; b < blocks; ++b)
    {
        SignalBlock in;
        // Input n carries n + 1, so a 0 in the output can only come from a slot never written.
        for (int i = 0; i < SignalBlock::kSize; ++i) in[i] = float(b * SignalBlock::kSize + i + 1);
        // One delay time for the whole block, in seconds, converted to samples by the delay.
        const SignalBlock o = d(in, SignalBlock(delaySeconds));
        out.insert(out.end(), o.v, o.v + SignalBlock::kSize);
    }
    return out;
}

TEST(IntegerDelay, ReadsWholeSamplesBackAndWrapsLongDelays)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // At 1000 Hz with a 1024-sample ring.
    const struct
    {
        const char* name;
        float delaySeconds;
        // Worked wraps: 1.274 s is 1274 samples, 1274 - 1024 = 250; -0.001 s is -1, which is 1023
        // in the ring; infinity saturates to 2147483647, leaving 1023.
        int samplesBack; // modulo the ring
    } cases[] = {
        {"quarter second", 0.25f, 250},
        {"truncated", 0.2509f, 250},
        {"zero gives the sample just written", 0.0f, 0},
        {"NaN counts as zero", nan, 0},
        {"longer than the ring wraps", 1.274f, 250},
        {"negative reads the ring's far end", -0.001f, 1023},
        {"infinite saturates", inf, 2147483647 % 1024},
        {"beyond the int range saturates", 3e6f, 2147483647 % 1024},
        {"minus infinity saturates", -inf, 0}, // -2^31 is a whole number of rings
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ka::IntegerDelay d;
        d.setSampleRate(1000.0f);
        ASSERT_TRUE(d.setMaxTime(1.0f));
        const std::vector<float> out = delayRamp(d, c.delaySeconds, 40);
        for (int n = 0; n < static_cast<int>(out.size()); ++n)
        {
            // Sample n holds input n + 1; slots never written read as 0.
            const int source = n - c.samplesBack;
            // Reading further back than anything written gives the ring's initial silence.
            const float expected = source >= 0 ? float(source + 1) : 0.0f;
            ASSERT_EQ(out[static_cast<std::size_t>(n)], expected) << "sample " << n;
        }
    }
}

TEST(IntegerDelay, DelayChangesPerSample)
{
    ka::IntegerDelay d;
    d.setSampleRate(100.0f);
    ASSERT_TRUE(d.setMaxTime(1.0f));
    SignalBlock in, delay;
    for (int i = 0; i < SignalBlock::kSize; ++i)
    {
        in[i] = float(i);
        // At 100 Hz, 0.01 s is exactly one sample, so the delay cycles 0, 1, 2 samples back.
        delay[i] = (i % 3) * 0.01f; // 0, 1, 2 samples back
    }
    const SignalBlock out = d(in, delay);
    // Sample i reads input i - i % 3: at i = 5 the delay is 2 samples, giving input 3.
    for (int i = 2; i < SignalBlock::kSize; ++i) EXPECT_EQ(out[i], float(i - i % 3)) << i;
}

TEST(IntegerDelay, WithoutARingItIsSilentAndWritesNothing)
{
    ka::IntegerDelay d;
    d.setSampleRate(1000.0f);
    // No setMaxTime has been called, so there is no ring: the output stays silent and the 5s are
    // not stored.
    SignalBlock out = d(SignalBlock(5.0f), SignalBlock(0.0f));
    for (int i = 0; i < SignalBlock::kSize; ++i) ASSERT_EQ(out[i], 0.0f);
    // A ring made afterwards starts from silence.
    ASSERT_TRUE(d.setMaxTime(1.0f));
    // 0.01 s is 10 samples back; the first 10 read slots that the ring-less block never wrote.
    out = d(SignalBlock(5.0f), SignalBlock(0.01f));
    for (int i = 0; i < 10; ++i) ASSERT_EQ(out[i], 0.0f);
    for (int i = 10; i < SignalBlock::kSize; ++i) ASSERT_EQ(out[i], 5.0f);
    // A refused size leaves no ring again.
    EXPECT_FALSE(d.setMaxTime(1e12f));
    out = d(SignalBlock(5.0f), SignalBlock(0.0f));
    for (int i = 0; i < SignalBlock::kSize; ++i) ASSERT_EQ(out[i], 0.0f);
}

TEST(IntegerDelay, ClearSilencesThePast)
{
    ka::IntegerDelay d;
    d.setSampleRate(1000.0f);
    ASSERT_TRUE(d.setMaxTime(1.0f));
    d(SignalBlock(3.0f), SignalBlock(0.0f));
    d.clear();
    // 32 samples back reaches the block of 3s written before clear; zeros there show clear erased
    // it.
    const SignalBlock out = d(SignalBlock(1.0f), SignalBlock(0.032f));
    for (int i = 0; i < 32; ++i) ASSERT_EQ(out[i], 0.0f);
    for (int i = 32; i < SignalBlock::kSize; ++i) ASSERT_EQ(out[i], 1.0f);
}

} // namespace
