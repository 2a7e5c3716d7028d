// Tests of the "lopass_gate" proc: cutoff and gain by level, the filter's response in mode 1,
// the plain amplifier in the other modes, the shared noise, and recovery from non-finite input.
#include "voice/LopassGate.h"

#include "core/Noise.h"
#include "support/ProcHarness.h"
#include "support/SpecialFloats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace
{

using velko::test::ProcHarness;

TEST(LopassGate, CutoffAndGainForLevel)
{
    const struct
    {
        float level, sampleRate, cutoff, gain;
    } cases[] = {
        {0.0f, 44100.0f, 10.0f, 0.0f},
        {0.001f, 44100.0f, 10.0f, 0.00725f}, // 2 Hz, raised to 10; g = 0.05
        {0.01f, 44100.0f, 20.0016f, 0.5f},
        {0.02f, 44100.0f, 40.0256f, 1.0f},
        {0.1f, 44100.0f, 216.0f, 1.0f},
        {0.25f, 44100.0f, 1125.0f, 1.0f},
        {0.5f, 44100.0f, 11000.0f, 1.0f},
        {0.5f, 22050.0f, 0.35f * 22050.0f, 1.0f},
        {1.0f, 44100.0f, 15435.0f, 1.0f}, // 0.35 x 44100
        {1.0f, 48000.0f, 16800.0f, 1.0f},
        {1.0f, 44100.5f, 15435.0f, 1.0f}, // the integer part of the rate
        {-0.1f, 44100.0f, 10.0f, 0.0f},
        {kNaN, 44100.0f, 15435.0f, 0.0f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "level " << c.level << " at " << c.sampleRate);
        EXPECT_NEAR(KAProcLopassGate::cutoffForLevel(c.level, c.sampleRate), c.cutoff,
                    1e-5 * c.cutoff);
        EXPECT_NEAR(KAProcLopassGate::gainForLevel(c.level), c.gain, 1e-3);
    }
}

// The steady amplitude of the gate's output for a unit sine at frequency hz.
double sineResponse(float mode, float level, float hz, float sampleRate = 44100.0f)
{
    ProcHarness h("lopass_gate", sampleRate);
    h.setParam("mode", KAProperty(mode));
    const int vectors = 400;
    std::vector<float> in(static_cast<std::size_t>(vectors * 64));
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<float>(std::sin(2.0 * M_PI * hz * double(i) / sampleRate));
    h.feed("in", in);
    h.feedConstant("level", level);
    EXPECT_EQ(h.prepare(), 0);
    h.run(vectors);
    const std::vector<float>& out = h.output(1);
    double peak = 0.0;
    for (std::size_t i = out.size() / 2; i < out.size(); ++i)
        peak = std::max(peak, std::fabs(double(out[i])));
    return peak;
}

TEST(LopassGate, LowPassOpensWithTheLevel)
{
    // Mode 1 at each level: the passband well below the cutoff is open, the response at the
    // cutoff is q = 0.7 (at the top the approximated sine and cosine move the corner down a
    // little, so the cap sits nearer the corner's peak), and two octaves above it is cut.
    const struct
    {
        float level, cutoff;
        double atCutoff;
    } cases[] = {{0.1f, 216.0f, 0.70},
                 {0.25f, 1125.0f, 0.70},
                 {0.5f, 11000.0f, 0.69},
                 {1.0f, 15435.0f, 0.79}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.level);
        EXPECT_NEAR(sineResponse(1.0f, c.level, c.cutoff / 8.0f), 1.0, 0.01);
        EXPECT_NEAR(sineResponse(1.0f, c.level, c.cutoff), c.atCutoff, 0.015);
        if (4.0f * c.cutoff < 20000.0f)
        {
            EXPECT_LT(sineResponse(1.0f, c.level, 4.0f * c.cutoff), 0.1);
        }
    }
    // Level 0: no gain and a 10 Hz cutoff, only the noise floor remains.
    EXPECT_LT(sineResponse(1.0f, 0.0f, 440.0f), 1e-5);
}

TEST(LopassGate, ModesOtherThanOneAreAPlainAmplifier)
{
    const struct
    {
        float mode, level;
        bool lowPass;
    } cases[] = {
        {0.0f, 0.5f, false},
        {0.99f, 0.5f, false},
        {1.0f, 0.5f, true},
        {1.5f, 0.5f, true},
        {1.999f, 0.5f, true},
        {2.0f, 0.5f, false},
        {-1.0f, 0.5f, false},
        {kNaN, 0.5f, false},
        {1e30f, 0.5f, false},
        // The amplifier takes the level as it is: above 1 and below 0 too.
        {0.0f, 3.0f, false},
        {0.0f, -2.0f, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " level " << c.level);
        // 16 kHz: above the cap of the low-pass at level 0.5 (11 kHz), passed by the amplifier.
        const double response = sineResponse(c.mode, c.level, 16000.0f);
        if (c.lowPass)
            EXPECT_LT(response, 0.5);
        else
            EXPECT_NEAR(response, std::fabs(c.level), 1e-3 * std::fabs(c.level) + 1e-5);
    }
}

TEST(LopassGate, AmplifierOutputIsLevelTimesInputPlusNoise)
{
    // In mode 0 the output is in x level + 1e-6 x the shared noise, sample by sample; two gates
    // run one after the other draw consecutive values of the one sequence.
    ka::globalNoise().seed = 2024;
    ka::NoiseGen reference;
    reference.seed = 2024;
    ProcHarness a("lopass_gate"), b("lopass_gate");
    std::vector<float> in(64), level(64);
    for (int i = 0; i < 64; ++i)
    {
        in[static_cast<std::size_t>(i)] = std::sin(0.3f * i);
        level[static_cast<std::size_t>(i)] = 0.01f * i;
    }
    for (ProcHarness* h : {&a, &b})
    {
        h->feed("in", in);
        h->feed("level", level);
        ASSERT_EQ(h->prepare(), 0);
    }
    a.run(1);
    b.run(1);
    for (ProcHarness* h : {&a, &b})
        for (std::size_t i = 0; i < 64; ++i)
        {
            const float expected = in[i] * level[i] + 1e-6f * reference.next();
            ASSERT_FLOAT_EQ(h->output(1)[i], expected) << i;
        }
    EXPECT_EQ(ka::globalNoise().seed, reference.seed);
}

TEST(LopassGate, SwitchingModesKeepsTheHistory)
{
    // The amplifier leaves its output in the history; the low-pass (216 Hz at level 0.1, full
    // gain) then starts from there instead of from silence, so the switch does not click.
    ka::globalNoise().seed = 5;
    ProcHarness h("lopass_gate");
    h.setParam("mode", KAProperty(0.0f));
    h.feedConstant("in", 1.0f);
    h.feedConstant("level", 0.1f);
    ASSERT_EQ(h.prepare(), 0);
    h.run(4);
    EXPECT_NEAR(h.output(1).back(), 0.1f, 1e-5);
    h.setParam("mode", KAProperty(1.0f));
    h.run(1);
    const std::vector<float>& out = h.output(1);
    EXPECT_NEAR(out[4 * 64], 0.1f, 1e-3); // a reset history would give b0, about 2e-4
    EXPECT_GT(out.back(), out[4 * 64]);   // rising towards the full gain of 1
    // And back: the amplifier's output does not depend on the history at all.
    h.setParam("mode", KAProperty(0.0f));
    h.run(1);
    EXPECT_NEAR(out[5 * 64], 0.1f, 1e-5);
}

TEST(LopassGate, NonFiniteInputResetsTheHistory)
{
    const struct
    {
        const char* name;
        float mode;
        const char* input;
        float value;
    } cases[] = {
        {"NaN audio, mode 1", 1.0f, "in", kNaN},
        {"infinite audio, mode 1", 1.0f, "in", kInf},
        {"NaN audio, mode 0", 0.0f, "in", kNaN},
        {"NaN level, mode 0", 0.0f, "level", kNaN},
        {"infinite level, mode 0", 0.0f, "level", kInf},
        {"NaN level, mode 1", 1.0f, "level", kNaN},
        {"huge audio, mode 1", 1.0f, "in", 3e38f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ProcHarness h("lopass_gate");
        h.setParam("mode", KAProperty(c.mode));
        std::vector<float> in(64 * 40, 0.5f), level(64 * 40, 0.3f);
        std::vector<float>& bad = std::string(c.input) == "in" ? in : level;
        std::fill(bad.begin() + 64 * 4, bad.begin() + 64 * 5, c.value);
        h.feed("in", in);
        h.feed("level", level);
        ASSERT_EQ(h.prepare(), 0);
        h.run(40);
        const std::vector<float>& out = h.output(1);
        for (std::size_t i = 64 * 6; i < out.size(); ++i) ASSERT_TRUE(std::isfinite(out[i])) << i;
        const float expected = c.mode == 1.0f ? 0.5f : 0.15f;
        EXPECT_NEAR(out.back(), expected, 1e-3);
    }
}

TEST(LopassGate, ClearZeroesTheHistory)
{
    ka::globalNoise().seed = 11;
    ProcHarness h("lopass_gate");
    h.setParam("mode", KAProperty(1.0f));
    h.feedConstant("in", 1.0f);
    h.feedConstant("level", 0.05f);
    ASSERT_EQ(h.prepare(), 0);
    h.run(10);
    h.proc().clear();
    h.clearRecords();
    h.run(1);
    // From silence, a low-passed step starts from (almost) nothing.
    EXPECT_LT(std::fabs(h.output(1)[0]), 0.01f);
}

} // namespace
