// Tests of the fixed-point sine generator: its start, its peak, its pitch, and how it mutes
// toward 18 kHz and for frequencies a 32-bit increment cannot hold.
#include "voice/SineGen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace
{

using ka::SignalBlock;

// Each frequency starts a fresh generator, and its first sample should be close to 2 pi f / 44100.
// At 100 Hz that is about 0.01425: small, positive, and followed by a larger second sample.
TEST(SineGen, StartsNearZeroAndRising)
{
    for (float f : {1.0f, 10.0f, 100.0f})
    {
        SCOPED_TRACE(f);
        ka::SineGen sine;
        // The scale is one over the sample rate, so a constant input block of f is played as f Hz
        // at 44.1 kHz.
        sine.setFrequencyScale(1.0f / 44100.0f);
        const SignalBlock out = sine(SignalBlock(f));
        // The angle stays below 0.015 here, so sin x and x agree well inside the 1e-3 tolerance.
        EXPECT_NEAR(out[0], 2.0 * M_PI * f / 44100.0, 1e-3);
        EXPECT_GT(out[1], out[0]);
        EXPECT_GT(out[0], 0.0f);
    }
}

// At 0 Hz the increment is zero, so the phase never moves and every sample of three blocks holds
// one value. Phase 0 is the peak, and 0x80000000, half of the 2^32 circle, is the trough.
TEST(SineGen, ZeroHertzHoldsItsValue)
{
    const struct
    {
        const char* name;
        uint32_t phase;
        float value;
    } cases[] = {
        {"start", ka::SineGen::kStartPhase, 0.0f},
        {"peak", 0u, 1.0f},
        {"trough", 0x80000000u, -1.0f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ka::SineGen sine;
        sine.setFrequencyScale(1.0f / 48000.0f);
        sine.setPhase(c.phase);
        for (int b = 0; b < 3; ++b)
        {
            const SignalBlock out = sine(SignalBlock(0.0f));
            for (int i = 0; i < SignalBlock::kSize; ++i) ASSERT_NEAR(out[i], c.value, 1e-5);
        }
        // The stored phase must be unchanged after three whole blocks, so a zero increment adds
        // nothing even over many samples.
        EXPECT_EQ(sine.getPhase(), c.phase);
    }
}

// The peak over a second of sound, and the count of rising zero crossings.
struct Measure
{
    float peak = 0.0f;
    float trough = 0.0f;
    int crossings = 0;
};

// Plays as many whole blocks as fit in one second at the rate. It keeps the largest and smallest
// sample, and counts a crossing for each sample at or above zero that follows a negative one.
Measure measure(float sampleRate, float frequency, float scale)
{
    ka::SineGen sine;
    // The scale multiplies the pitch: with 442/440 at 48 kHz, a 440 Hz input plays 442 cycles a
    // second.
    sine.setFrequencyScale(scale / sampleRate);
    Measure m;
    // previous starts at 0, so the first sample never counts; crossings are only counted after the
    // wave has been negative once.
    float previous = 0.0f;
    const int blocks = static_cast<int>(sampleRate) / SignalBlock::kSize;
    for (int b = 0; b < blocks; ++b)
    {
        const SignalBlock out = sine(SignalBlock(frequency));
        for (int i = 0; i < SignalBlock::kSize; ++i)
        {
            m.peak = std::max(m.peak, out[i]);
            m.trough = std::min(m.trough, out[i]);
            if (previous < 0.0f && out[i] >= 0.0f) ++m.crossings;
            previous = out[i];
        }
    }
    return m;
}

TEST(SineGen, LevelFallsLinearlyToSilenceAt18kHz)
{
    // Level 1 up to 0 Hz (also below: a negative frequency runs backwards at full level), then
    // (18000 - f) / 18000.
    const struct
    {
        float frequency, level;
    } cases[] = {{-1000.0f, 1.0f}, {1.0f, 1.0f},      {1000.0f, 17.0f / 18.0f},
                 {9000.0f, 0.5f},  {13500.0f, 0.25f}, {17000.0f, 1.0f / 18.0f}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.frequency);
        // 96 kHz keeps every row, even 17 kHz, below half the sample rate.
        const Measure m = measure(96000.0f, c.frequency, 1.0f);
        // The tolerance is 0.2% of the level plus 1e-4. At 17 kHz the level is 1/18, about 0.0556,
        // so the peak may be off by about 2.1e-4.
        EXPECT_NEAR(m.peak, c.level, 2e-3 * c.level + 1e-4);
        EXPECT_NEAR(m.trough, -c.level, 2e-3 * c.level + 1e-4);
    }
}

TEST(SineGen, PitchFollowsTheFrequencyScale)
{
    const struct
    {
        float sampleRate, frequency, scale, cycles;
    } cases[] = {
        {44100.0f, 440.0f, 1.0f, 440.0f},
        {48000.0f, 440.0f, 442.0f / 440.0f, 442.0f},
        {96000.0f, 50.0f, 2.0f, 100.0f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.sampleRate << " " << c.frequency);
        const Measure m = measure(c.sampleRate, c.frequency, c.scale);
        // Only whole blocks are played, so the time measured is the played samples over the rate,
        // slightly under a second. The expected count is cycles times that time, within one
        // crossing.
        const double seconds =
            double(int(c.sampleRate) / SignalBlock::kSize * SignalBlock::kSize) / c.sampleRate;
        EXPECT_NEAR(m.crossings, c.cycles * seconds, 1.0);
    }
}

TEST(SineGen, SilentAtAndAbove18kHzAndForNaN)
{
    // The 56 kHz and larger rows need increments beyond the 32-bit range.
    const float cases[] = {18000.0f,
                           20000.0f,
                           56000.0f,
                           1e12f,
                           std::numeric_limits<float>::infinity(),
                           std::numeric_limits<float>::quiet_NaN()};
    // Every sample must be exactly 0.0f, not merely small, including for infinity and NaN.
    for (float f : cases)
    {
        SCOPED_TRACE(f);
        ka::SineGen sine;
        sine.setFrequencyScale(1.0f / 44100.0f);
        for (int b = 0; b < 4; ++b)
        {
            const SignalBlock out = sine(SignalBlock(f));
            for (int i = 0; i < SignalBlock::kSize; ++i) ASSERT_EQ(out[i], 0.0f);
        }
    }
}

TEST(SineGen, EverySampleIsTheTriangleBentFromItsOwnPhase)
{
    // The block may be worked several lanes at a time; each sample must still be exactly the
    // bent triangle of the phase after its own increment, scaled by its own level.
    const auto bits = [](uint32_t b)
    {
        float f;
        std::memcpy(&f, &b, sizeof f);
        return f;
    };
    const float peakGain = bits(0x3F87C3B6u), toTriangle = bits(0x30B50505u);
    const float sqrt2 = bits(0x3FB50505u), twoSqrt2 = bits(0x40350505u);
    const float scale = 1.0f / 48000.0f;
    SignalBlock sweep, mixed;
    for (int i = 0; i < SignalBlock::kSize; ++i)
    {
        // The sweep rises 700 Hz per lane from -20000 Hz, so lane 28 is -400 Hz and lane 29 is
        // +300 Hz. Neighbouring lanes differ in direction and level.
        sweep[i] = -20000.0f + 700.0f * static_cast<float>(i);
        mixed[i] = 440.0f + 1000.0f * static_cast<float>(i % 7);
    }
    mixed[9] = 1e12f; // an increment beyond the 32-bit range wraps
    mixed[10] = std::numeric_limits<float>::quiet_NaN();
    // Four blocks are checked: a sweep, a mix with a wrapping and a NaN lane, a constant 18 kHz
    // where the level is 0, and a constant 0 Hz.
    for (const SignalBlock& frequency : {sweep, mixed, SignalBlock(18000.0f), SignalBlock(0.0f)})
    {
        ka::SineGen sine;
        sine.setFrequencyScale(scale);
        for (int block = 0; block < 3; ++block)
        {
            // The expected phase is read from the generator before each block and advanced lane by
            // lane alongside it, so the phase carried between blocks is checked too.
            uint32_t phase = sine.getPhase();
            const SignalBlock out = sine(frequency);
            for (int i = 0; i < SignalBlock::kSize; ++i)
            {
                const float f = frequency[i];
                // This is the linear fade clamped to [0, 1]. For example, f = 9000 gives 0.5, and
                // f = -20000 gives about 2.11, which clamps to 1.
                float level = (18000.0f - f) * 5.5555556e-05f;
                level = std::min(std::max(level, 0.0f), 1.0f);
                // std::max and std::min return their NaN first argument unchanged, so a NaN
                // frequency reaches this line and is forced to level 0.
                if (std::isnan(level)) level = 0.0f;
                const double increment = static_cast<double>(f * (scale * 4294967296.0f));
                if (std::isfinite(increment))
                {
                    // Truncation, then a remainder modulo 2^32 lifted into [0, 2^32), turns a
                    // negative increment into a backward step that wraps. An infinite or NaN
                    // increment leaves the phase where it was.
                    double wrapped = std::fmod(std::trunc(increment), 4294967296.0);
                    if (wrapped < 0.0) wrapped += 4294967296.0;
                    phase += static_cast<uint32_t>(wrapped);
                }
                // The phase is read as signed, and x is a line through it. y folds the positive
                // half back, making a triangle, and y(1 - y^2/6) bends it, scaled by level times
                // peakGain.
                const auto p = static_cast<int32_t>(phase);
                const float x = static_cast<float>(p) * toTriangle + sqrt2;
                const float y = p > 0 ? twoSqrt2 - x : x;
                const float expected = (y * (level * peakGain)) * (1.0f - y * y * 0.16666667f);
                // Equality is bitwise, so the exact grouping of the products above fixes the float
                // rounding that each lane must reproduce.
                ASSERT_EQ(out[i], expected) << "block " << block << ", sample " << i;
            }
        }
    }
}

TEST(SineGen, ResetReturnsToTheStartPhase)
{
    ka::SineGen sine;
    sine.setFrequencyScale(1.0f / 44100.0f);
    // One 1234 Hz block moves the phase away from the start. reset must restore kStartPhase
    // exactly, and the next 5 Hz block then begins near zero.
    sine(SignalBlock(1234.0f));
    EXPECT_NE(sine.getPhase(), ka::SineGen::kStartPhase);
    sine.reset();
    EXPECT_EQ(sine.getPhase(), ka::SineGen::kStartPhase);
    EXPECT_NEAR(sine(SignalBlock(5.0f))[0], 0.0f, 1e-3);
}

} // namespace
