// Tests of the oscillator procs: phasor wraps and limits, integer-phase increments and the shaped
// sine's values, the phase-driven sine, the test tone, and phases that must stay in range.
#include "procs/OscillatorProcs.h"

#include "support/ProcHarness.h"
#include "support/SpecialFloats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace
{

using velko::test::ProcHarness;

constexpr float kPeak = 0.99999988f; // the shaped sine at its peak

TEST(Phasor, RampsWrapAboveOneAndLimitToHalfTheRate)
{
    const struct
    {
        const char* what;
        float rate;
        float frequency; // in units of the rate
        std::vector<float> expected;
        float period;
    } cases[] = {
        {"quarter rate at 44100", 44100, 0.25f, {0.25f, 0.5f, 0.75f, 1.0f, 0.25f, 0.5f}, 4},
        {"quarter rate at 48000", 48000, 0.25f, {0.25f, 0.5f, 0.75f, 1.0f, 0.25f, 0.5f}, 4},
        {"negative quarter rate", 44100, -0.25f, {0.75f, 0.5f, 0.25f, 0.0f, 0.75f, 0.5f}, -4},
        {"above half the rate runs at half", 44100, 0.9f, {0.5f, 1.0f, 0.5f, 1.0f, 0.5f}, 2},
        {"NaN runs at half the rate", 44100, kNaN, {0.5f, 1.0f, 0.5f, 1.0f, 0.5f}, 2},
        {"zero stands", 48000, 0.0f, {0.0f, 0.0f, 0.0f}, kInf},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ProcHarness h("phasor", c.rate);
        ASSERT_TRUE(h.ok());
        // The frequency is given as a fraction of the rate, so one table serves any rate: 0.25 at
        // 44100 feeds 11025 Hz and steps a quarter cycle per sample, while 0.9 feeds 39690 Hz,
        // above half the rate, and so steps by 0.5.
        h.feedConstant("frequency", c.frequency * c.rate);
        ASSERT_EQ(h.prepare(), 0);
        // Runs two 64-sample vectors, enough for every expected list; the lists show a wrap only
        // above one, so a rising phase emits exactly 1.0 before dropping to the step.
        h.run(2);
        const std::vector<float>& out = h.output("out");
        const std::vector<float>& period = h.output("period");
        for (std::size_t i = 0; i < c.expected.size(); ++i) EXPECT_EQ(out[i], c.expected[i]) << i;
        // The period is compared in seconds: -4 samples at 44100 is -4/44100, and the zero case
        // expects an infinite period.
        EXPECT_FLOAT_EQ(period[0], c.period / c.rate);
    }
}

TEST(Phasor, ClearRestartsSoTheFirstOutputIsOneStep)
{
    ProcHarness h("phasor", 48000.0f);
    ASSERT_TRUE(h.ok());
    h.feedConstant("frequency", 480.0f);
    ASSERT_EQ(h.prepare(), 0);
    h.run(3);
    h.proc().clear();
    // With the records cleared, output index 0 is the first sample after clear; at 480/48000 =
    // 0.01 per step it reads 0.01, not 0, so the phase advances before it is emitted.
    h.clearRecords();
    h.run(1);
    EXPECT_FLOAT_EQ(h.output("out")[0], 0.01f);
    EXPECT_FLOAT_EQ(h.output("out")[1], 0.02f);
}

TEST(Phasor, HugeAndInfiniteNegativeFrequenciesKeepThePhaseInRange)
{
    for (float frequency : {-3.3f * 44100.0f, -1e30f, -kInf})
    {
        SCOPED_TRACE(frequency);
        ProcHarness h("phasor");
        ASSERT_TRUE(h.ok());
        // One vector at the extreme frequency, then one at 441 Hz, which must step 0.01 per sample
        // on the harness's default rate.
        std::vector<float> input(64, frequency);
        input.resize(128, 441.0f);
        h.feed("frequency", input);
        ASSERT_EQ(h.prepare(), 0);
        h.run(2);
        const std::vector<float>& out = h.output("out");
        for (float y : out)
        {
            ASSERT_GE(y, 0.0f);
            ASSERT_LE(y, 1.0f);
        }
        // Ordinary frequencies run on normally afterwards.
        float step = out[127] - out[126];
        // A wrap between the last two samples makes the difference negative: 0.995 then 0.005
        // gives -0.99, and adding 1 restores the 0.01 step.
        if (step < 0.0f) step += 1.0f;
        EXPECT_NEAR(step, 0.01f, 1e-6f);
    }
}

TEST(SineOsc, IncrementsAreTheFloatProductTruncated)
{
    const struct
    {
        const char* what;
        float rate, frequency;
        // The phase increment per sample is the float step per hertz (2^32 over the rate) times
        // the frequency, truncated; for 440 at 44100 the float product rounds to 42852280, one
        // below what exact arithmetic truncates to.
        uint32_t increment;
    } cases[] = {
        {"440 Hz at 44100", 44100, 440, 42852280u},
        {"eighth of a cycle at 65536", 65536, 8192, 1u << 29},
        {"backwards", 65536, -8192, 0u - (1u << 29)},
        {"zero", 44100, 0, 0u},
        {"NaN stands still", 44100, kNaN, 0u},
        {"far above the range saturates", 44100, 1e12f, 0x7fffffffu},
        {"far below the range saturates", 44100, -1e12f, 0x80000000u},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ProcHarness h("sine_osc", c.rate);
        ASSERT_TRUE(h.ok());
        h.feedConstant("frequency", c.frequency);
        ASSERT_EQ(h.prepare(), 0);
        h.run(1);
        const auto& osc = static_cast<KAProcSineOsc&>(h.proc());
        // After 64 samples the phase is 64 increments; unsigned multiplication wraps modulo 2^32
        // as the phase does, so the eighth-cycle cases land exactly on 0 after eight whole cycles.
        EXPECT_EQ(osc.getPhase(), c.increment * 64u);
        for (float y : h.output(1)) ASSERT_TRUE(std::isfinite(y));
    }
}

TEST(SineOsc, ShapedSineAtTheQuarterPoints)
{
    // At 65536 Hz, 8192 Hz steps an eighth of a cycle per sample.
    ProcHarness h("sine_osc", 65536.0f);
    ASSERT_TRUE(h.ok());
    h.feedConstant("frequency", 8192.0f);
    ASSERT_EQ(h.prepare(), 0);
    h.run(1);
    // The first output is already one step in, so these run from an eighth to a full cycle, where
    // the peak lies; the shape gives 0.6875 at the eighths, where a true cosine would give about
    // 0.7071.
    const std::vector<float> expected = {0.6875f,  0.0f, -0.6875f, -kPeak,
                                         -0.6875f, 0.0f, 0.6875f,  kPeak};
    const std::vector<float>& out = h.output(1);
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(out[i], expected[i], 2e-7f) << i;
}

TEST(SineOsc, ZeroFrequencyHoldsThePeakAndClearRewinds)
{
    ProcHarness h("sine_osc");
    ASSERT_TRUE(h.ok());
    h.feedConstant("frequency", 0.0f);
    ASSERT_EQ(h.prepare(), 0);
    h.run(1);
    // A zero frequency leaves the phase at 0, where the shaped sine gives its peak.
    for (float y : h.output(1)) ASSERT_EQ(y, kPeak);

    h.feedConstant("frequency", 1000.0f);
    h.run(1);
    EXPECT_NE(static_cast<KAProcSineOsc&>(h.proc()).getPhase(), 0u);
    h.proc().clear();
    EXPECT_EQ(static_cast<KAProcSineOsc&>(h.proc()).getPhase(), 0u);
}

TEST(SineOsc, StepFollowsTheWholeSampleRateAtPreparation)
{
    const struct
    {
        float rate;
        float step;
    } cases[] = {
        {44100.0f, 4294967296.0f / 44100.0f},
        {44100.9f, 4294967296.0f / 44100.0f},
        {65536.0f, 65536.0f},
        {0.0f, 0.0f}, // no rate: the phase stands instead of dividing by zero
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.rate);
        ProcHarness h("sine_osc", c.rate);
        ASSERT_TRUE(h.ok());
        h.feedConstant("frequency", 100.0f);
        ASSERT_EQ(h.prepare(), 0);
        h.run(1);
        // Exact equality works because the expected step comes from the same float division.
        EXPECT_EQ(static_cast<KAProcSineOsc&>(h.proc()).getStepPerHertz(), c.step);
        for (float y : h.output(1)) ASSERT_TRUE(std::isfinite(y));
    }
}

TEST(SinePhase, NegativeCosineOfThePhase)
{
    const struct
    {
        float phase, expected, tolerance;
    } cases[] = {
        {0.0f, -kPeak, 0},          {0.25f, 0.0f, 0},  {0.5f, kPeak, 0},
        {0.75f, 2.5e-7f, 3e-8f},    {1.0f, -kPeak, 0}, {-0.25f, 2.5e-7f, 3e-8f},
        {-1.0f, -kPeak, 0},         {3.5f, kPeak, 0},  {0.125f, -0.6875f, 1e-6f},
        {-32.5f, 8.999998f, 2e-6f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.phase);
        ProcHarness h("sine_phase");
        ASSERT_TRUE(h.ok());
        h.feedConstant("phase", c.phase);
        ASSERT_EQ(h.prepare(), 0);
        h.run(1);
        // A zero tolerance demands exact values; whole cycles wrap away, so 3.5 acts as 0.5 and -1
        // as 0, and three quarters leaves a residue of about 2.5e-7 instead of 0.
        for (float y : h.output(1)) ASSERT_NEAR(y, c.expected, c.tolerance);
    }
}

TEST(SinePhase, NonFinitePhasesGiveNaN)
{
    for (float phase : {kNaN, kInf, -kInf})
    {
        SCOPED_TRACE(phase);
        ProcHarness h("sine_phase");
        ASSERT_TRUE(h.ok());
        h.feedConstant("phase", phase);
        ASSERT_EQ(h.prepare(), 0);
        h.run(1);
        // Only the first sample is checked for NaN.
        EXPECT_TRUE(std::isnan(h.output(1)[0]));
    }
}

TEST(TestTone, FirstOutputAfterClearIsOneIncrementIn)
{
    ProcHarness h("test_tone");
    ASSERT_TRUE(h.ok());
    ASSERT_EQ(h.prepare(), 0);
    h.run(2);
    h.proc().clear();
    h.clearRecords();
    h.run(1);
    // The default tone steps the 440 Hz increment at 44100; after clear the first sample is one
    // increment past phase 0, just below the peak.
    EXPECT_FLOAT_EQ(h.output(1)[0], 0.99764258f);
    EXPECT_EQ(static_cast<KAProcTestTone&>(h.proc()).getPhase(), 42852280u * 64u);
}

TEST(TestTone, WithoutAContextTheInverseRateIsMinusOne)
{
    // 2^32 x -1 x 440 saturates to the most negative step, half a cycle: the tone alternates
    // between its troughs and peaks.
    KAProcTestTone tone;
    KASignal out(64, 1, 1);
    tone.setOutput(1, &out);
    tone.process();
    // The first sample is already a step in, so sample 0 lies half a cycle around (the trough) and
    // the next step returns to phase 0 (the peak).
    for (int i = 0; i < 64; ++i) ASSERT_EQ(out(i), i % 2 == 0 ? -kPeak : kPeak) << i;
}

// None of the oscillators stores a default: every parameter reads 0 until set.
TEST(OscillatorProcs, NoStoredDefaults)
{
    const struct
    {
        const char* proc;
        const char* param;
    } cases[] = {
        {"phasor", "mode"}, {"sine_osc", "gain"}, {"sine_phase", "gain"}, {"test_tone", "mode"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.proc);
        ProcHarness h(c.proc);
        ASSERT_TRUE(h.ok());
        // An undefined property and a float read of 0 must hold together for each of the four
        // procs.
        EXPECT_EQ(h.proc().getParamProperty(ka::Symbol(c.param)).getType(), KAProperty::kUndefined);
        EXPECT_EQ(h.proc().getFloatParam(ka::Symbol(c.param)), 0.0f);
    }
}

} // namespace
