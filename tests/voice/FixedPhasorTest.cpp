// Tests of the fixed-point phasor: exact readings of the wrapping phase, frequencies beyond the
// 32-bit range, and the cycle count over a second.
#include "voice/FixedPhasor.h"

#include "core/MathUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace
{

using ka::SignalBlock;

TEST(FixedPhasor, QuarterTurnsReadExactly)
{
    // At 1024 Hz a frequency of 256 Hz is a quarter turn (2^30) per sample; 1280 Hz is five
    // quarters and wraps to the same angle; -256 Hz runs backwards.
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct
    {
        const char* name;
        float frequency;
        std::vector<float> expected;
    } cases[] = {
        {"quarter turns", 256.0f, {0.75f, 0.0f, 0.25f, 0.5f}},
        {"beyond the range wraps", 1280.0f, {0.75f, 0.0f, 0.25f, 0.5f}},
        {"negative runs backwards", -256.0f, {0.25f, 0.0f, 0.75f, 0.5f}},
        {"a full turn stands still", 1024.0f, {0.5f, 0.5f, 0.5f, 0.5f}},
        {"zero stands still", 0.0f, {0.5f, 0.5f, 0.5f, 0.5f}},
        {"NaN stands still", nan, {0.5f, 0.5f, 0.5f, 0.5f}},
        {"infinity stands still", inf, {0.5f, 0.5f, 0.5f, 0.5f}},
        {"a huge value is defined", 1e30f, {0.5f, 0.5f, 0.5f, 0.5f}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ka::FixedPhasor phasor;
        phasor.setInverseSampleRate(1.0f / 1024.0f);
        const SignalBlock out = phasor(SignalBlock(c.frequency));
        for (int i = 0; i < SignalBlock::kSize; ++i)
            ASSERT_EQ(out[i], c.expected[static_cast<std::size_t>(i) % 4]) << "sample " << i;
    }
}

TEST(FixedPhasor, RampCountsCyclesAcrossBlocks)
{
    const struct
    {
        float sampleRate, frequency;
    } cases[] = {{44100.0f, 440.0f}, {48000.0f, 1.0f}, {96000.0f, 4321.5f}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.sampleRate << " Hz, " << c.frequency << " Hz");
        ka::FixedPhasor phasor;
        phasor.setInverseSampleRate(1.0f / c.sampleRate);
        const int blocks = static_cast<int>(c.sampleRate) / SignalBlock::kSize;
        int wraps = 0;
        float previous = 0.5f;
        float rising = 0.0f;
        for (int b = 0; b < blocks; ++b)
        {
            const SignalBlock out = phasor(SignalBlock(c.frequency));
            for (int i = 0; i < SignalBlock::kSize; ++i)
            {
                ASSERT_GE(out[i], 0.0f);
                ASSERT_LT(out[i], 1.0f);
                if (out[i] < previous)
                    ++wraps;
                else
                    rising = std::max(rising, out[i] - previous);
                previous = out[i];
            }
        }
        const double seconds = double(blocks) * SignalBlock::kSize / c.sampleRate;
        EXPECT_NEAR(wraps, c.frequency * seconds, 1.0);
        EXPECT_NEAR(rising, c.frequency / c.sampleRate, 1e-6);
    }
}

TEST(FixedPhasor, FrequencyChangesWithinABlock)
{
    ka::FixedPhasor phasor;
    phasor.setInverseSampleRate(1.0f / 1024.0f);
    SignalBlock f;
    for (int i = 0; i < SignalBlock::kSize; ++i) f[i] = i < 32 ? 0.0f : 256.0f;
    const SignalBlock out = phasor(f);
    EXPECT_EQ(out[31], 0.5f);
    EXPECT_EQ(out[32], 0.75f);
    EXPECT_EQ(out[33], 0.0f);
    EXPECT_EQ(phasor.getPhase(), 0u); // 32 quarter turns
}

// Runs one block and holds it to the plain sample-by-sample sum of the increments from phase
// (moved past them), bit for bit, and the phasor's phase to the sum's.
void expectBlockOfPlainSum(ka::FixedPhasor& phasor, const SignalBlock& f, float scale,
                           uint32_t& phase, int block)
{
    const SignalBlock out = phasor(f);
    for (int i = 0; i < SignalBlock::kSize; ++i)
    {
        phase += ka::wrappingFloatToUint32(scale * f[i]);
        const float expected = static_cast<float>(static_cast<int32_t>(phase)) * 0x1p-32f + 0.5f;
        ASSERT_EQ(out[i], expected) << "block " << block << " sample " << i << " at " << f[i];
    }
    ASSERT_EQ(phasor.getPhase(), phase) << "block " << block;
}

// The block loop sums four increments at a time; it must give the phase of a plain sample-by-
// sample sum, bit for bit, with increments near and beyond the 32-bit range, NaN and infinities
// among ordinary ones in one block, over many blocks of wrapping phase.
TEST(FixedPhasor, BlockSumsMatchTheSampleBySampleSum)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inverseRate = 1.0f / 48000.0f;
    const float scale = inverseRate * 4294967296.0f;
    ka::FixedPhasor phasor;
    phasor.setInverseSampleRate(inverseRate);
    uint32_t phase = 0;
    uint32_t noise = 99;
    const float unusual[] = {nan, inf, -inf, 24000.0f, -24000.0f, 23999.99f, 1e9f, -1e9f, 48000.0f};
    for (int block = 0; block < 200; ++block)
    {
        SignalBlock f;
        for (int i = 0; i < SignalBlock::kSize; ++i)
        {
            noise = noise * 1664525u + 1013904223u;
            f[i] = static_cast<float>(noise >> 8) * (1.0f / 16777216.0f) * 3000.0f - 500.0f;
            if ((noise >> 27) == 0) f[i] = unusual[(noise >> 3) % 9];
        }
        expectBlockOfPlainSum(phasor, f, scale, phase, block);
        if (HasFatalFailure()) return;
    }
}

// Blocks of one frequency (a held clock), among changing ones, against the sample-by-sample sum:
// ordinary, negative, zero of either sign, near and beyond the 32-bit range, NaN, infinities.
TEST(FixedPhasor, SteadyBlocksMatchTheSampleBySampleSum)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inverseRate = 1.0f / 44100.0f;
    const float scale = inverseRate * 4294967296.0f;
    ka::FixedPhasor phasor;
    phasor.setInverseSampleRate(inverseRate);
    phasor.setPhase(0xFFFFF000u);
    uint32_t phase = phasor.getPhase();
    const float steady[] = {440.0f, -1234.5f, 0.0f, -0.0f, 22050.0f, 22049.99f, -22050.0f,
                            1e9f,   -1e9f,    nan,  inf,   -inf,     3.0f};
    for (int block = 0; block < 60; ++block)
    {
        SignalBlock f(steady[static_cast<std::size_t>(block / 2) % 13]);
        // Every fourth block changes in one sample, at either end.
        if (block % 4 == 3) f[block % 8 == 3 ? 0 : SignalBlock::kSize - 1] = 100.0f;
        expectBlockOfPlainSum(phasor, f, scale, phase, block);
        if (HasFatalFailure()) return;
    }
}

} // namespace
