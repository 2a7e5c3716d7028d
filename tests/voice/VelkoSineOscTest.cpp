// Tests of the fixed-point sine oscillator: level against frequency, pitch, the start after a
// clear, and frequencies that are out of range or not numbers.
#include "voice/VelkoSineOsc.h"

#include "support/ProcHarness.h"
#include "support/SpecialFloats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{

using velko::test::ProcHarness;

std::vector<float> render(float frequency, int vectors, float sampleRate = 44100.0f)
{
    ProcHarness h("velko_sine_osc", sampleRate);
    EXPECT_TRUE(h.ok());
    h.feedConstant("frequency", frequency);
    EXPECT_EQ(h.prepare(), 0);
    h.run(vectors);
    return h.output(1);
}

TEST(VelkoSineOsc, LevelFallsLinearlyToZeroAt18000Hz)
{
    const struct
    {
        float frequency, peak, tolerance;
    } cases[] = {
        {100.0f, 1.0f - 100.0f / 18000.0f, 1e-4f},
        {440.0f, 0.9756f, 1e-3f},
        {9000.0f, 0.5f, 0.02f}, // few samples per cycle: the sampled peak may fall short
        {18000.0f, 0.0f, 0.0f},
        {20000.0f, 0.0f, 0.0f},
        {-440.0f, 1.0f, 1e-3f}, // runs backwards at full level
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.frequency);
        float hi = -10, lo = 10;
        for (float y : render(c.frequency, 700))
        {
            hi = std::max(hi, y);
            lo = std::min(lo, y);
        }
        EXPECT_NEAR(hi, c.peak, c.tolerance);
        EXPECT_NEAR(lo, -c.peak, c.tolerance);
    }
}

TEST(VelkoSineOsc, PitchAndShape)
{
    // 1000 Hz at 48 kHz: 48 samples per cycle, within 2 % of a sine (a cubic on a folded
    // triangle).
    const std::vector<float> out = render(1000.0f, 750, 48000.0f);
    const float level = 1.0f - 1000.0f / 18000.0f;
    int rising = 0;
    for (std::size_t i = 1; i < out.size(); ++i)
        if (out[i - 1] <= 0.0f && out[i] > 0.0f) ++rising;
    EXPECT_NEAR(rising, 1000, 1);
    for (std::size_t i = 0; i < out.size(); ++i)
        ASSERT_NEAR(out[i], level * std::sin(2 * M_PI * 1000.0 * (i + 1) / 48000.0), 0.02) << i;
}

TEST(VelkoSineOsc, StartsFromZeroAndRisesAfterClear)
{
    ProcHarness h("velko_sine_osc", 44100.0f);
    h.feedConstant("frequency", 100.0f);
    ASSERT_EQ(h.prepare(), 0);
    h.run(10);
    auto& osc = static_cast<KAProcVelkoSineOsc&>(h.proc());
    osc.clear();
    EXPECT_EQ(osc.getPhase(), KAProcVelkoSineOsc::kStartPhase);
    h.clearRecords();
    h.run(1);
    const std::vector<float>& out = h.output(1);
    EXPECT_GT(out[0], 0.0f);
    EXPECT_LT(out[0], 0.02f);
    for (int i = 1; i < 64; ++i) EXPECT_GT(out[std::size_t(i)], out[std::size_t(i - 1)]);
}

TEST(VelkoSineOsc, AtZeroHertzTheOutputHoldsZero)
{
    for (float y : render(0.0f, 3)) ASSERT_EQ(y, 0.0f);
}

TEST(VelkoSineOsc, OutOfRangeFrequenciesStayDefined)
{
    // Increments beyond the 32-bit range wrap as whole turns; non-numbers are silent.
    const struct
    {
        const char* what;
        float frequency;
        bool silent;
    } cases[] = {
        {"NaN", kNaN, true},
        {"infinite", kInf, true},
        {"minus infinite", -kInf, false},
        {"far above the rate", 1e12f, true},
        {"far below zero", -1e12f, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        for (float y : render(c.frequency, 3))
        {
            ASSERT_TRUE(std::isfinite(y));
            ASSERT_LE(std::fabs(y), 1.0001f);
            if (c.silent)
            {
                ASSERT_EQ(y, 0.0f);
            }
        }
    }
}

} // namespace
