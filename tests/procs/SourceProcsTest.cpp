// Tests of clamps, constants and sources: bounds with NaN and reversed limits, values taken at
// preparation, the glides of "param_to_sig" at each sample rate, and the sample-rate outputs.
#include "procs/SourceProcs.h"

#include "support/ProcHarness.h"
#include "support/SpecialFloats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{

using velko::test::ProcHarness;

// Plain == is false for two NaNs, so a NaN expectation could never match; this counts NaN against
// NaN as equal and otherwise needs exact equality, with no tolerance.
bool sameValue(float a, float b)
{
    return a == b || (std::isnan(a) && std::isnan(b));
}

TEST(ClampProcs, ClampWithParameterBounds)
{
    // A bound is set only when its flag is true. The rows show that unset bounds read 0, so any x,
    // even -infinity, gives 0. With min 1 and max 0, a value below min gives min and anything else
    // gives max. A NaN max passes 5 but raises -1 to min, and a NaN min yields NaN.
    const struct
    {
        const char* what;
        bool setMin, setMax;
        float min, max, x, expected;
    } cases[] = {
        {"below", true, true, 0, 1, -0.5f, 0},
        {"inside", true, true, 0, 1, 0.25f, 0.25f},
        {"above", true, true, 0, 1, 7, 1},
        {"NaN sample gives min", true, true, 0, 1, kNaN, 0},
        {"reversed: below min", true, true, 1, 0, 0.5f, 1},
        {"reversed: the rest gives max", true, true, 1, 0, 3, 0},
        {"no bounds set", false, false, 0, 0, 5, 0},
        {"no bounds set, negative", false, false, 0, 0, -5, 0},
        {"no bounds set, infinite", false, false, 0, 0, -kInf, 0},
        {"NaN max lets x through", true, true, 0, kNaN, 5, 5},
        {"NaN max, x below min", true, true, 0, kNaN, -1, 0},
        {"NaN min gives NaN", true, true, kNaN, 1, 0.5f, kNaN},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Each row gets a fresh harness, so a bound set by an earlier row cannot carry into the
        // next one.
        ProcHarness h("clamp");
        ASSERT_TRUE(h.ok());
        if (c.setMin) h.setParam("min", KAProperty(c.min));
        if (c.setMax) h.setParam("max", KAProperty(c.max));
        h.feedConstant("in", c.x);
        ASSERT_EQ(h.prepare(), 0);
        h.run(1);
        for (float y : h.output(1)) ASSERT_TRUE(sameValue(y, c.expected)) << y;
    }
}

TEST(ClampProcs, ANewBoundAppliesFromTheNextVector)
{
    ProcHarness h("clamp");
    ASSERT_TRUE(h.ok());
    h.setParam("min", KAProperty(0.0f));
    h.setParam("max", KAProperty(1.0f));
    h.feedConstant("in", 0.75f);
    ASSERT_EQ(h.prepare(), 0);
    // The first vector runs with max 1, so 0.75 passes untouched. The max of 0.5 set after it
    // shows only in samples 64 to 127, because output(1) keeps the records of both runs.
    h.run(1);
    h.setParam("max", KAProperty(0.5f));
    h.run(1);
    const std::vector<float>& out = h.output(1);
    for (std::size_t i = 0; i < 64; ++i) ASSERT_EQ(out[i], 0.75f) << i;
    for (std::size_t i = 64; i < 128; ++i) ASSERT_EQ(out[i], 0.5f) << i;
}

TEST(ClampProcs, ClampWithSignalBounds)
{
    // Only "in" connected: both bounds read 0.
    {
        ProcHarness h("clamp_signal");
        ASSERT_TRUE(h.ok());
        // Even -3 and 1e30 land on 0, because with both bounds at 0 the clamp range is the single
        // value 0.
        h.feed("in", {-3.0f, 0.0f, 2.0f, 1e30f});
        ASSERT_EQ(h.prepare(), 0);
        h.run(1);
        for (float y : h.output(1)) ASSERT_EQ(y, 0.0f);
    }
    // Bounds that change sample by sample.
    {
        ProcHarness h("clamp_signal");
        ASSERT_TRUE(h.ok());
        h.feed("in", {5.0f, -5.0f, 0.5f, kNaN, 2.0f});
        h.feed("min", {0.0f, 0.0f, 0.0f, 0.0f, 3.0f});
        h.feed("max", {1.0f, 1.0f, 1.0f, 1.0f, 1.0f});
        ASSERT_EQ(h.prepare(), 0);
        h.run(1);
        // Traced sample by sample: 5 falls to max 1 and -5 rises to min 0. NaN gives min 0, as in
        // the parameter clamp. 2, with min 3 above max 1, gives min 3 by the same reversed-bounds
        // rule.
        const std::vector<float> expected = {1.0f, 0.0f, 0.5f, 0.0f, 3.0f};
        for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(h.output(1)[i], expected[i]);
    }
}

TEST(ConstantProc, TakesItsValueAtPreparation)
{
    ProcHarness h("constant");
    ASSERT_TRUE(h.ok());
    h.setParam("in", KAProperty(1400.0f));
    ASSERT_EQ(h.prepare(), 0);
    h.run(2);
    EXPECT_EQ(h.output(1), std::vector<float>(128, 1400.0f));
    EXPECT_EQ(h.outputSignal().getMin(), 1400.0f); // every element, not only 64 samples

    // Changing "in" without preparing again leaves the output at 1400, because the value is read
    // only when the proc is prepared.
    h.setParam("in", KAProperty(2.0f));
    h.clearRecords();
    h.run(1);
    EXPECT_EQ(h.output(1), std::vector<float>(64, 1400.0f));

    // Calling prepareToProcess on the proc itself is enough to reread "in". clearRecords keeps the
    // earlier 1400 samples out of output(1).
    ASSERT_EQ(h.proc().prepareToProcess(), 0);
    h.clearRecords();
    h.run(1);
    EXPECT_EQ(h.output(1), std::vector<float>(64, 2.0f));

    ProcHarness unset("constant");
    ASSERT_TRUE(unset.ok());
    ASSERT_EQ(unset.prepare(), 0);
    unset.run(1);
    EXPECT_EQ(unset.output(1), std::vector<float>(64, 0.0f));
}

TEST(ThruProc, CopiesItsInput)
{
    ProcHarness h("thru");
    ASSERT_TRUE(h.ok());
    ASSERT_EQ(h.prepare(), 0);
    // The output is filled with 3 beforehand, so the zeros checked below must have been written by
    // the run rather than left over.
    h.outputSignal().fill(3.0f);
    h.run(1);
    EXPECT_EQ(h.output(1), std::vector<float>(64, 0.0f)); // nothing connected

    ProcHarness fed("thru");
    ASSERT_TRUE(fed.ok());
    // Only three samples are fed: infinity passes through unchanged, and the fourth output sample
    // reads 0.
    fed.feed("in", {1.0f, -2.0f, kInf});
    ASSERT_EQ(fed.prepare(), 0);
    fed.run(1);
    EXPECT_EQ(fed.output(1)[0], 1.0f);
    EXPECT_EQ(fed.output(1)[1], -2.0f);
    EXPECT_EQ(fed.output(1)[2], kInf);
    EXPECT_EQ(fed.output(1)[3], 0.0f);
}

TEST(SampleRateProc, RateAndItsInverse)
{
    ProcHarness h("sample_rate", 48000.0f);
    ASSERT_TRUE(h.ok());
    ASSERT_EQ(h.prepare(), 0);
    h.run(1);
    EXPECT_EQ(h.output("out"), std::vector<float>(64, 48000.0f));
    // inv_out is compared with the context's own inverse rate, and the next check pins that
    // inverse to exactly the float 1/48000.
    EXPECT_EQ(h.output("inv_out"), std::vector<float>(64, h.context().getInverseSampleRate()));
    EXPECT_EQ(h.context().getInverseSampleRate(), 1.0f / 48000.0f);

    // Without a context both outputs are -1.
    KAProcSampleRate orphan;
    // Without a harness the 64 by 1 by 1 signals are made by hand and bound as output 1 (the rate)
    // and output 2 (its inverse).
    KASignal out(64, 1, 1), inverse(64, 1, 1);
    orphan.setOutput(1, &out);
    orphan.setOutput(2, &inverse);
    // With no context set, the proc writes -1; a getMax and getMin of -1 mean every sample of out
    // is -1.
    orphan.process();
    EXPECT_EQ(out.getMax(), -1.0f);
    EXPECT_EQ(out.getMin(), -1.0f);
    EXPECT_EQ(inverse.getMax(), -1.0f);
}

TEST(ParamToSignal, GlideLengthsPerSampleRate)
{
    // Each count is the rate divided by 64 and then by 20, rounded down and at least 1. For
    // example, 44100 / 64 = 689.06 and / 20 = 34.45, giving 34; 1000 gives 0.78 and 0 gives 0,
    // both raised to 1.
    const struct
    {
        float rate;
        int vectors;
    } cases[] = {
        {44100.0f, 34}, {48000.0f, 37}, {88200.0f, 68}, {96000.0f, 75}, {192000.0f, 150},
        {2560.0f, 2},   {1280.0f, 1},   {1000.0f, 1},   {0.0f, 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.rate);
        ProcHarness h("param_to_sig", c.rate);
        ASSERT_TRUE(h.ok());
        h.setParam("in", KAProperty(1.0f));
        ASSERT_EQ(h.prepare(), 0);
        auto& p = static_cast<KAProcParamToSignal&>(h.proc());
        EXPECT_EQ(p.getGlide().getVectors(), c.vectors);

        // The ramp takes exactly that many vectors, then holds 1 exactly.
        h.run(c.vectors + 2);
        const std::vector<float>& out = h.output(1);
        // At 44100 the ramp ends at 64 × 34 = 2176. Sample 2174 must still be below 1, so the ramp
        // is no shorter. Sample 2175 only comes within 1e-5 of 1 because the steps are summed in
        // float, and from 2176 on the value is exactly 1.
        const std::size_t rampEnd = static_cast<std::size_t>(64 * c.vectors);
        EXPECT_LT(out[rampEnd - 2], 1.0f);
        EXPECT_NEAR(out[rampEnd - 1], 1.0f, 1e-5f);
        for (std::size_t i = rampEnd; i < out.size(); ++i) ASSERT_EQ(out[i], 1.0f) << i;
    }

    // Without a context a glide lasts one vector.
    KAProcParamToSignal orphan;
    // resize with no context still returns 0 and sets a one-vector glide.
    EXPECT_EQ(orphan.resize(), 0);
    EXPECT_EQ(orphan.getGlide().getVectors(), 1);
}

TEST(ParamToSignal, RampValuesAt44100)
{
    ProcHarness h("param_to_sig", 44100.0f);
    ASSERT_TRUE(h.ok());
    ASSERT_EQ(h.prepare(), 0);
    h.run(1);
    EXPECT_EQ(h.output(1), std::vector<float>(64, 0.0f)); // "in" never set reads 0

    h.setParam("in", KAProperty(1.0f));
    h.clearRecords();
    h.run(36);
    const std::vector<float>& out = h.output(1);
    // The step per vector is the distance divided by the glide length, (1 - 0) / 34, spread evenly
    // over 64 samples. So sample 0 is 1/2176 ≈ 0.00046 and sample 63 reaches one full step.
    const float step = 1.0f * (1.0f / 34.0f);
    EXPECT_EQ(out[0], 0.0f + step * (1.0f / 64.0f)); // (1/34)/64
    EXPECT_EQ(out[63], step);
    EXPECT_EQ(out[64], step + step * (1.0f / 64.0f)); // steps accumulate block by block
    EXPECT_NEAR(out[2175], 1.0f, 1e-5f);
    for (std::size_t i = 2176; i < out.size(); ++i) ASSERT_EQ(out[i], 1.0f) << i;
    for (std::size_t i = 1; i < 2176; ++i) ASSERT_GT(out[i], out[i - 1]) << i;
}

TEST(ParamToSignal, OnlyADifferentValueStartsAGlide)
{
    ProcHarness h("param_to_sig", 44100.0f);
    ASSERT_TRUE(h.ok());
    auto& p = static_cast<KAProcParamToSignal&>(h.proc());
    h.setParam("in", KAProperty(1.0f));
    ASSERT_EQ(h.prepare(), 0);
    h.run(40);
    // run(40) passes the whole 34-vector ramp. A new value is compared with this last glide value,
    // not with the target.
    const float last = p.getGlide().getLastValue(); // the accumulated last ramp sample

    // The value L itself starts nothing: the output stays the target.
    h.setParam("in", KAProperty(last));
    h.clearRecords();
    h.run(2);
    EXPECT_EQ(h.output(1), std::vector<float>(128, 1.0f));

    // In the middle of a ramp, L starts nothing either: the ramp goes on to its old target.
    h.setParam("in", KAProperty(3.0f));
    h.clearRecords();
    // The records cleared before the ramp toward 3 began cover all 40 vectors. Setting the current
    // level ten vectors in must therefore leave the full 34-vector rise to 3 undisturbed.
    h.run(10);
    const float midLevel = p.getGlide().getLastValue();
    h.setParam("in", KAProperty(midLevel));
    h.run(30);
    const std::vector<float>& out = h.output(1);
    for (std::size_t i = 1; i < 64 * 34; ++i) ASSERT_GT(out[i], out[i - 1]) << i;
    for (std::size_t i = 64 * 34; i < out.size(); ++i) ASSERT_EQ(out[i], 3.0f) << i;

    // A different value during a ramp restarts a full-length ramp from the current level.
    h.setParam("in", KAProperty(0.0f));
    h.clearRecords();
    h.run(5);
    const float level = p.getGlide().getLastValue();
    h.setParam("in", KAProperty(2.0f));
    h.clearRecords();
    h.run(35);
    const std::vector<float>& again = h.output(1);
    // After 5 vectors of a ramp toward 0, the value 2 starts a fresh 34-vector ramp from that
    // level. The step is (2 - level) / 34 per vector, and sample 0 adds a 64th of it.
    const float step = (2.0f - level) * (1.0f / 34.0f);
    EXPECT_EQ(again[0], level + step * (1.0f / 64.0f));
    EXPECT_NEAR(again[64 * 34 - 1], 2.0f, 1e-3f); // the steps are accumulated
    EXPECT_EQ(again[64 * 34], 2.0f);

    // NaN always counts as different, and the glide comes back when a number follows.
    h.setParam("in", KAProperty(kNaN));
    // NaN is held for one vector; 0.5 then glides in, and after 35 vectors, more than the
    // 34-vector ramp, the output ends on exactly 0.5.
    h.run(1);
    h.setParam("in", KAProperty(0.5f));
    h.clearRecords();
    h.run(35);
    EXPECT_EQ(h.output(1).back(), 0.5f);
}

TEST(ParamToSignal, ClearKeepsTheLevelAndPreparationRereadsTheValue)
{
    ProcHarness h("param_to_sig", 48000.0f);
    ASSERT_TRUE(h.ok());
    auto& p = static_cast<KAProcParamToSignal&>(h.proc());
    h.setParam("in", KAProperty(4.0f));
    ASSERT_EQ(h.prepare(), 0);
    h.run(3);
    const float level = p.getGlide().getLastValue();
    p.clear();
    EXPECT_EQ(p.getGlide().getLastValue(), level);

    // Preparing again keeps the glide's state; the first vector after it re-reads "in".
    ASSERT_EQ(p.prepareToProcess(), 0);
    // Preparing sets the params-changed flag; the next run reads "in" and clears the flag.
    EXPECT_TRUE(p.getParamsChanged());
    EXPECT_EQ(p.getGlide().getLastValue(), level);
    h.run(1);
    EXPECT_FALSE(p.getParamsChanged());
}

} // namespace
