// Tests of the generators and converters: the noise sequence, the fast and precise powers of two,
// the FM bandwidth formula and the "rate" proc's locking, free running and stopped master.
#include "procs/GeneratorProcs.h"

#include "support/ProcHarness.h"
#include "support/SpecialFloats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace
{

using velko::test::ProcHarness;

// Two fresh instances match over three vectors, so the sequence does not vary per instance. The
// first four values are pinned, and every value lies in [−1, 1).
TEST(Noise, EveryInstancePlaysTheSameSequenceFromSeedZero)
{
    ProcHarness a("noise");
    ProcHarness b("noise");
    ASSERT_TRUE(a.ok());
    ASSERT_TRUE(b.ok());
    ASSERT_EQ(a.prepare(), 0);
    ASSERT_EQ(b.prepare(), 0);
    a.run(3);
    b.run(3);
    EXPECT_EQ(a.output(1), b.output(1));
    const float first[] = {-0.52786422f, -0.44286633f, 0.63906741f, 0.33573365f};
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(a.output(1)[static_cast<std::size_t>(i)], first[i]);
    for (float y : a.output(1))
    {
        ASSERT_GE(y, -1.0f);
        ASSERT_LT(y, 1.0f);
    }
}

// h runs one vector, is cleared, then runs another, all with gain 0.25. It still equals the
// reference's two vectors, so clear does not restart the sequence and gain does not scale it.
TEST(Noise, RunsOnAcrossAClearAndIgnoresGain)
{
    ProcHarness reference("noise");
    ProcHarness h("noise");
    ASSERT_TRUE(reference.ok());
    ASSERT_TRUE(h.ok());
    h.setParam("gain", KAProperty(0.25f));
    ASSERT_EQ(reference.prepare(), 0);
    ASSERT_EQ(h.prepare(), 0);
    reference.run(2);
    h.run(1);
    h.proc().clear();
    h.run(1);
    EXPECT_EQ(h.output(1), reference.output(1));
}

// All 14 inputs share one vector. At 0 the fast form gives the cubic's constant, 0.9999252, not 1.
// Inputs from 128 up and NaN give infinity; inputs from −127 down give 0.
TEST(Exp2, FastApproximationValues)
{
    const struct
    {
        float x, expected;
    } cases[] = {
        {0.0f, 0.9999252f},
        {1.0f, 1.9998505f},
        {2.0f, 3.9997008f},
        {-1.0f, 0.49996263f},
        {0.5f, 1.4141119f},
        {10.0f, 1023.9234f},
        {127.0f, 1.7012847e38f},
        {128.0f, kInf},
        {1000.0f, kInf},
        {kInf, kInf},
        {kNaN, kInf},
        {-127.0f, 0.0f},
        {-1000.0f, 0.0f},
        {-kInf, 0.0f},
    };
    ProcHarness h("exp2");
    ASSERT_TRUE(h.ok());
    std::vector<float> input;
    for (const auto& c : cases) input.push_back(c.x);
    h.feed("in", input);
    ASSERT_EQ(h.prepare(), 0);
    h.run(1);
    EXPECT_FALSE(static_cast<KAProcExp2&>(h.proc()).isPrecise());
    for (std::size_t i = 0; i < std::size(cases); ++i)
    {
        SCOPED_TRACE(cases[i].x);
        const float y = h.output(1)[i];
        // Infinities are compared exactly.
        if (std::isinf(cases[i].expected))
            EXPECT_EQ(y, cases[i].expected);
        else
            EXPECT_FLOAT_EQ(y, cases[i].expected);
    }
}

TEST(Exp2, FastApproximationIsTheCubicTimesAPowerOfTwoExactly)
{
    // The fast form is worked several lanes at a time; every sample must still be exactly
    // p(f) x 2^n with n = nearbyint(x - 0.5) (halves to even) and f = x - n, x limited first.
    std::vector<float> input;
    // Steps of 1/32 are exact in float, so every point, including the rounding ties at halves, is
    // hit exactly.
    for (float x = -130.0f; x <= 130.0f; x += 0.03125f) input.push_back(x);
    // The extra points sit either side of the 0.5 boundary and near the limits. They also cover
    // signed zero, NaN, the infinities and subnormals.
    for (float x : {-0.3f, -0.0f, 0.3f, 0.49999997f, 0.50000006f, -126.99999f, 128.99998f, kNaN,
                    kInf, -kInf, 1e-40f, -1e-40f})
        input.push_back(x);
    // NaN fails the first comparison and becomes 129. For x = 1, the tie 0.5 rounds to even, so n
    // = 0, f = 1 and p ≈ 1.99985. For x = 2, n = 2 and f = 0, giving 0.9999252 × 4.
    const auto reference = [](float x)
    {
        x = x < 129.0f ? x : 129.0f;
        x = x > -126.99999237060547f ? x : -126.99999237060547f;
        const float n = std::nearbyint(x - 0.5f);
        const float f = x - n;
        const float p = ((0.07802452f * f + 0.22606716f) * f + 0.69583356f) * f + 0.9999252f;
        // Writing n + 127 into the exponent field gives 2^n. With n from −127 to 128 the field
        // runs from 0, a scale of 0, to 255, an infinite scale.
        const auto bits = static_cast<uint32_t>(static_cast<int32_t>(n) + 127) << 23;
        float scale;
        std::memcpy(&scale, &bits, sizeof scale);
        return p * scale;
    };
    ProcHarness h("exp2");
    ASSERT_TRUE(h.ok());
    h.feed("in", input);
    ASSERT_EQ(h.prepare(), 0);
    // One extra vector covers the remainder past the whole vectors.
    h.run(static_cast<int>(input.size() / 64 + 1));
    for (std::size_t i = 0; i < input.size(); ++i)
    {
        const float expected = reference(input[i]);
        // Outputs are compared bit for bit, so even the sign of zero must match.
        ASSERT_EQ(std::memcmp(&h.output(1)[i], &expected, sizeof expected), 0)
            << "x = " << input[i] << ": " << h.output(1)[i] << " instead of " << expected;
    }
}

// Any nonzero precise value, NaN included, selects exact powers. Only 0 keeps the fast cubic.
TEST(Exp2, PreciseUsesThePowerFunction)
{
    const struct
    {
        const char* what;
        float precise;
        float x;
        float expected;
    } cases[] = {
        {"10 is exact", 1.0f, 10.0f, 1024.0f},
        {"-3 is exact", 1.0f, -3.0f, 0.125f},
        {"NaN parameter counts as set", kNaN, 10.0f, 1024.0f},
        {"0 is the fast mode", 0.0f, 10.0f, 1023.9234f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ProcHarness h("exp2");
        ASSERT_TRUE(h.ok());
        h.setParam("precise", KAProperty(c.precise));
        h.feedConstant("in", c.x);
        ASSERT_EQ(h.prepare(), 0);
        h.run(1);
        EXPECT_FLOAT_EQ(h.output(1)[0], c.expected);
    }
}

TEST(Exp2, APreciseChangeAppliesFromTheNextVector)
{
    ProcHarness h("exp2");
    ASSERT_TRUE(h.ok());
    h.feedConstant("in", 10.0f);
    ASSERT_EQ(h.prepare(), 0);
    h.run(1);
    h.setParam("precise", KAProperty(1.0f));
    h.run(1);
    // Outputs accumulate across runs: sample 63 is still fast, and sample 64 starts the precise
    // second vector.
    EXPECT_FLOAT_EQ(h.output(1)[63], 1023.9234f);
    EXPECT_EQ(h.output(1)[64], 1024.0f);
}

// With c = 1000 and m = 100, index 2 gives 1250, so the shaped index is 2.5; index 8 gives 9.
// Index 0 leaves the carrier, and a negative index gives NaN.
TEST(FMBandwidth, CarrierPlusModulatorTimesShapedIndex)
{
    const struct
    {
        float c, m, i, expected;
    } cases[] = {
        {1000, 100, 2, 1250}, {1000, 100, 8, 1900},  {1000, 100, 0, 1000},
        {0, 1, 0.5f, 0.75f},  {1000, 100, -1, kNaN},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.i);
        ProcHarness h("fm_bandwidth");
        ASSERT_TRUE(h.ok());
        h.feedConstant("c", c.c);
        h.feedConstant("m", c.m);
        h.feedConstant("i", c.i);
        ASSERT_EQ(h.prepare(), 0);
        h.run(1);
        const float y = h.output(1)[0];
        if (std::isnan(c.expected))
            EXPECT_TRUE(std::isnan(y));
        else
            EXPECT_FLOAT_EQ(y, c.expected);
    }
}

// The master phasor fed to "rate": a ramp at the frequency (44100 Hz) from a start phase.
std::vector<float> masterRamp(double frequency, double start, std::size_t n)
{
    std::vector<float> m(n);
    for (std::size_t i = 0; i < n; ++i)
    {
        const double p = start + static_cast<double>(i) * frequency / 44100.0;
        // Wraps the phase into [0, 1).
        m[i] = static_cast<float>(p - std::floor(p));
    }
    return m;
}

// Distance of an output from the nearest position locked at ratio n/d to the master.
double lockDistance(double output, double master, int n, int d)
{
    // Locked positions are master × n/d plus any multiple of 1/d. The distance is taken modulo
    // 1/d, from the nearer side.
    const double period = 1.0 / d;
    double diff = std::fmod(output - master * n / d, period);
    if (diff < 0.0) diff += period;
    return std::min(diff, period - diff);
}

TEST(Rate, RatioTwoSettlesWithTheGivenTimeConstant)
{
    // Ratio 2 behind a 2 Hz master. After the first vector the master jumps back 0.15 cycles,
    // which the output does not follow: it is then 0.3 cycles off, about 0.18 off 0.1 s later
    // and 0.002 off after 1 s.
    const std::size_t n = 64 + 44100 + 64;
    // The second segment starts 0.15 cycles behind the unbroken ramp. Ratio 2 makes that 0.3
    // output cycles. The expected values fit a 0.2 s time constant: 0.3e^(−0.5) ≈ 0.182 and
    // 0.3e^(−5) ≈ 0.00202.
    std::vector<float> master = masterRamp(2.0, 0.5, 64);
    const std::vector<float> after = masterRamp(2.0, 0.35 + 128.0 / 44100.0, n - 64);
    master.insert(master.end(), after.begin(), after.end());
    ProcHarness h("rate");
    ASSERT_TRUE(h.ok());
    h.feed("in", master);
    h.feedConstant("ratio", 2.0f);
    ASSERT_EQ(h.prepare(), 0);
    h.run(static_cast<int>(n / 64));
    const std::vector<float>& out = h.output(1);
    EXPECT_LT(lockDistance(out[63], master[63], 2, 1), 1e-4);
    EXPECT_NEAR(lockDistance(out[64], master[64], 2, 1), 0.3, 1e-3);
    EXPECT_NEAR(lockDistance(out[64 + 4410], master[64 + 4410], 2, 1), 0.182, 0.003);
    EXPECT_NEAR(lockDistance(out[64 + 44100], master[64 + 44100], 2, 1), 0.00202, 0.0003);
}

// Ratio 1.5 is held as 3/2 and ends within 1e-4 of a locked position. Ratio 0.2 gets 0/0 and runs
// free.
TEST(Rate, FractionsLockAndOtherRatiosFollowTheIncrements)
{
    const struct
    {
        const char* what;
        float ratio;
        int numerator, denominator;
    } cases[] = {
        {"1.5 locks to 1.5 x the master or that plus 0.5", 1.5f, 3, 2},
        {"0.2 runs free", 0.2f, 0, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::size_t n = 64 * 1400;
        const std::vector<float> master = masterRamp(1.0, 0.0, n);
        ProcHarness h("rate");
        ASSERT_TRUE(h.ok());
        h.feed("in", master);
        h.feedConstant("ratio", c.ratio);
        ASSERT_EQ(h.prepare(), 0);
        h.run(static_cast<int>(n / 64));
        const ka::RatioPhasor& p = static_cast<KAProcRate&>(h.proc()).getPhasor();
        EXPECT_EQ(p.numerator, c.numerator);
        EXPECT_EQ(p.denominator, c.denominator);
        const std::vector<float>& out = h.output(1);
        if (c.denominator != 0)
        {
            EXPECT_LT(lockDistance(out.back(), master.back(), c.numerator, c.denominator), 1e-4);
            continue;
        }
        // Each positive master increment advances the output by 0.2 of it, without correction;
        // the master's wrap adds nothing.
        for (std::size_t i = 1; i < n; ++i)
        {
            const float dm = master[i] - master[i - 1];
            const float expected = dm > 0.0f ? c.ratio * dm : 0.0f;
            float step = out[i] - out[i - 1];
            // An output wrap shows as a negative step, so adding 1 restores it.
            if (step < 0.0f) step += 1.0f;
            ASSERT_NEAR(step, expected, 1e-7f) << i;
        }
    }
}

// The master's negative first sample marks the vector stopped, and every output of that vector
// repeats the marker. On restart the phase begins at 0, with master[63] = 0.163 as the previous
// sample.
TEST(Rate, AStoppedMasterGivesTheMarkerAndRestartsFromZero)
{
    std::vector<float> master(3 * 64);
    for (std::size_t i = 0; i < 64; ++i) master[i] = 0.1f + 0.001f * static_cast<float>(i);
    for (std::size_t i = 64; i < 128; ++i) master[i] = 0.5f; // stopped by its first sample only
    master[64] = -0.0001f;
    for (std::size_t i = 128; i < 192; ++i) master[i] = 0.2f + 0.001f * static_cast<float>(i - 128);
    ProcHarness h("rate");
    ASSERT_TRUE(h.ok());
    h.feed("in", master);
    h.feedConstant("ratio", 0.2f);
    ASSERT_EQ(h.prepare(), 0);
    h.run(3);
    const std::vector<float>& out = h.output(1);
    EXPECT_GT(out[63], 0.0f);
    for (std::size_t i = 64; i < 128; ++i) ASSERT_EQ(out[i], -0.0001f) << i;
    // From phase 0, with the master's last sample before the stop as the previous one.
    EXPECT_NEAR(out[128], 0.2f * (0.2f - 0.163f), 1e-6f);
}

TEST(Rate, ARatioChangeCountsFromTheVectorsLastSample)
{
    std::vector<float> ratio(128, 1.37f);
    // Only each vector's last ratio sample counts. The first vector's 2.0 locks with numerator 2,
    // giving 2 × master[63] = 0.128. The second vector ends at 1.37, so it runs free, gaining 1.37
    // × 0.001 per sample.
    ratio[63] = 2.0f;  // the last sample of the first vector
    ratio[100] = 2.0f; // in the middle of the second: ignored
    ProcHarness h("rate");
    ASSERT_TRUE(h.ok());
    std::vector<float> master(128);
    for (std::size_t i = 0; i < master.size(); ++i) master[i] = 0.001f * static_cast<float>(i + 1);
    h.feed("in", master);
    h.feed("ratio", ratio);
    ASSERT_EQ(h.prepare(), 0);
    h.run(1);
    const ka::RatioPhasor& p = static_cast<KAProcRate&>(h.proc()).getPhasor();
    EXPECT_EQ(p.numerator, 2);
    EXPECT_NEAR(h.output(1)[63], 2.0f * 0.064f, 1e-4f);
    h.run(1);
    EXPECT_EQ(p.ratio, 1.37f);
    EXPECT_EQ(p.numerator, 0);
    EXPECT_NEAR(h.output(1)[127] - h.output(1)[64], 1.37f * 0.063f, 1e-5f);
}

TEST(Rate, ClearRewindsThePhaseAlone)
{
    ProcHarness h("rate");
    ASSERT_TRUE(h.ok());
    h.feed("in", masterRamp(10.0, 0.0, 64));
    h.feedConstant("ratio", 1.37f);
    ASSERT_EQ(h.prepare(), 0);
    h.run(1);
    const ka::RatioPhasor& p = static_cast<KAProcRate&>(h.proc()).getPhasor();
    const float previous = p.previous;
    EXPECT_GT(p.phase, 0.0f);
    // Clear zeroes the phase but keeps the previous master sample and the ratio.
    h.proc().clear();
    EXPECT_EQ(p.phase, 0.0f);
    EXPECT_EQ(p.previous, previous);
    EXPECT_EQ(p.ratio, 1.37f);
}

// None of the generators stores a default: every parameter reads 0 until set.
TEST(GeneratorProcs, NoStoredDefaults)
{
    const struct
    {
        const char* proc;
        const char* param;
    } cases[] = {{"noise", "gain"}, {"exp2", "precise"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.proc);
        ProcHarness h(c.proc);
        ASSERT_TRUE(h.ok());
        EXPECT_EQ(h.proc().getParamProperty(ka::Symbol(c.param)).getType(), KAProperty::kUndefined);
        EXPECT_EQ(h.proc().getFloatParam(ka::Symbol(c.param)), 0.0f);
    }
}

} // namespace
