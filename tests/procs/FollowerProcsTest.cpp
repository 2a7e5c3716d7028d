// Tests of the followers and meters: the rise/fall smoother, trigger timings with hysteresis,
// peak fall, the mean-square meter, the differentiator, and recovery from NaN and infinite input.
#include "procs/FollowerProcs.h"

#include "support/ProcHarness.h"
#include "support/SpecialFloats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{

using velko::test::ProcHarness;

// 2π in double precision. Expected coefficients are 2π over the number of samples in a time: 1 ms
// at 48000 Hz is 48 samples, so the coefficient is 2π/48 ≈ 0.1309.
constexpr double kTwoPi = 6.283185307179586;

std::vector<float> repeat(float value, std::size_t n)
{
    return std::vector<float>(n, value);
}

TEST(AsymmetricOnepole, CoefficientsAreLimitedToAQuarter)
{
    const struct
    {
        const char* what;
        float inverseRate, time, expected;
    } cases[] = {
        {"1 ms at 48000", 1.0f / 48000, 0.001f, static_cast<float>(kTwoPi / 48.0)},
        {"5 ms at 48000", 1.0f / 48000, 0.005f, static_cast<float>(kTwoPi / 240.0)},
        {"1 ms at 22050 is limited", 1.0f / 22050, 0.001f, 0.25f},
        {"zero time is the fastest", 1.0f / 48000, 0.0f, 0.25f},
        {"NaN time is the fastest", 1.0f / 48000, kNaN, 0.25f},
        {"negative time holds", 1.0f / 48000, -0.01f, 0.0f},
        {"no rate, zero time", 0.0f, 0.0f, 0.25f},
        {"infinite time holds", 1.0f / 48000, kInf, 0.0f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        KAAsymmetricOnepole s;
        s.inverseSampleRate = c.inverseRate;
        // A nonzero state checks that setting the times leaves y untouched.
        s.y = 0.5f;
        // Only the side under test gets c.time; the other side gets an ordinary 0.5 s.
        s.setRiseAndFallTimes(c.time, 0.5f);
        EXPECT_NEAR(s.rise, c.expected, 1e-6f);
        s.setRiseAndFallTimes(0.5f, c.time);
        EXPECT_NEAR(s.fall, c.expected, 1e-6f);
        EXPECT_EQ(s.y, 0.5f);
    }
}

// Each call moves y towards the input, by rise when the input is above y and by fall otherwise.
// The first result of 0.5 shows that y starts at 0.
TEST(AsymmetricOnepole, RisesAndFallsWithTheirOwnCoefficients)
{
    KAAsymmetricOnepole s;
    s.rise = 0.5f;
    s.fall = 0.25f;
    EXPECT_EQ(s(1.0f), 0.5f);   // up by half the distance
    EXPECT_EQ(s(0.5f), 0.5f);   // no distance: unchanged
    EXPECT_EQ(s(-0.5f), 0.25f); // down by a quarter
    // NaN input leaves y NaN until resetIfNotFinite is called. That call zeroes only a non-finite
    // y and keeps a finite one.
    s(kNaN);
    EXPECT_TRUE(std::isnan(s.y));
    s.resetIfNotFinite();
    EXPECT_EQ(s.y, 0.0f);
    s.y = 0.75f;
    s.resetIfNotFinite();
    EXPECT_EQ(s.y, 0.75f);
}

TEST(EnvelopeFollow, ThresholdsAndCoefficientsFollowTheParameterAndRate)
{
    const struct
    {
        float rate, thresh, on, off, detectorRise, detectorFall;
    } cases[] = {
        {48000, -12, 0.25118864f, 0.031622777f, 0.13089969f, 0.026179939f},
        {22050, -12, 0.25118864f, 0.031622777f, 0.25f, 0.056990343f},
        {44100.7f, 0, 1.0f, 0.12589254f, 0.14247586f, 0.028495171f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.rate);
        ProcHarness h("envelope_follow", c.rate);
        ASSERT_TRUE(h.ok());
        h.setParam("thresh", KAProperty(c.thresh));
        ASSERT_EQ(h.prepare(), 0);
        h.run(1);
        auto& f = static_cast<KAProcEnvelopeFollow&>(h.proc());
        EXPECT_NEAR(f.getOnThreshold(), c.on, 1e-6f);
        EXPECT_NEAR(f.getOffThreshold(), c.off, 1e-7f);
        EXPECT_NEAR(f.getDetector().rise, c.detectorRise, 1e-6f);
        EXPECT_NEAR(f.getDetector().fall, c.detectorFall, 1e-6f);
        // The level follower is checked with 10 ms rise and 0.5 s fall at the truncated rate.
        const float whole = std::trunc(c.rate);
        EXPECT_NEAR(f.getLevel().rise, static_cast<float>(kTwoPi / (whole * 0.01)), 1e-6f);
        EXPECT_NEAR(f.getLevel().fall, static_cast<float>(kTwoPi / (whole * 0.5)), 1e-7f);
    }
}

// With rise 2π/48 from 0, the detector reads 0.1309, 0.2447 and 0.3436 on the burst's first three
// samples. Only the third passes 0.2512, which is why the trigger starts at burstStart + 2.
TEST(EnvelopeFollow, BurstTriggersOnTheThirdSampleAndReleasesAfterTheDetectorFalls)
{
    // Default threshold -12 dB at 48000 Hz; bursts of either sign count.
    for (float amplitude : {1.0f, -1.0f})
    {
        SCOPED_TRACE(amplitude);
        ProcHarness h("envelope_follow", 48000.0f);
        ASSERT_TRUE(h.ok());
        std::vector<float> input(64, 0.0f);
        const std::size_t burstStart = input.size();
        const std::size_t burstLength = 256;
        input.resize(burstStart + burstLength, amplitude);
        const std::size_t burstEnd = input.size();
        input.resize(burstEnd + 512, 0.0f);
        h.feed("in", input);
        ASSERT_EQ(h.prepare(), 0);
        // The 832 samples make 13 vectors of 64.
        h.run(static_cast<int>(input.size() / 64));
        const std::vector<float>& trig = h.output("trig");
        for (std::size_t i = 0; i < burstStart + 2; ++i) ASSERT_EQ(trig[i], 0.0f) << i;
        for (std::size_t i = burstStart + 2; i < burstEnd; ++i) ASSERT_EQ(trig[i], 1.0f) << i;
        // After the burst the detector is multiplied by 1 − 2π/240 each sample. Falling from about
        // 1 to the 0.0316 off threshold takes about 130 samples.
        std::size_t off = burstEnd;
        while (off < trig.size() && trig[off] == 1.0f) ++off;
        // About 2.7 ms after the burst.
        EXPECT_NEAR(static_cast<double>(off - burstEnd) / 48000.0, 0.0027, 0.0001);
        for (std::size_t i = off; i < trig.size(); ++i) ASSERT_EQ(trig[i], 0.0f) << i;
        // The level follower rises towards the burst's magnitude.
        const std::vector<float>& env = h.output("env");
        // The level rises at 2π/480 per sample. After 256 samples it is about 1 − e^(−3.37) ≈
        // 0.966.
        EXPECT_GT(env[burstEnd - 1], 0.9f);
        EXPECT_LT(env[burstEnd - 1], 1.0f);
    }
}

// With the 0.1 tail, hysteresis keeps the trigger on, since 0.1 lies between the thresholds. After
// clear it stays off. With 1.0 the detector is above the on threshold, so the trigger returns on
// the first sample.
TEST(EnvelopeFollow, ClearTurnsTheTriggerOffButKeepsTheLevels)
{
    const struct
    {
        const char* what;
        float levelBefore;
        float expectedFirstTrig;
    } cases[] = {
        {"detector above the on threshold triggers at once", 1.0f, 1.0f},
        {"detector between the thresholds stays off", 0.1f, 0.0f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ProcHarness h("envelope_follow", 48000.0f);
        ASSERT_TRUE(h.ok());
        // A loud burst turns the trigger on, then the level settles at levelBefore.
        std::vector<float> input = repeat(1.0f, 256);
        const std::vector<float> tail = repeat(c.levelBefore, 64 * 20);
        input.insert(input.end(), tail.begin(), tail.end());
        h.feed("in", input);
        ASSERT_EQ(h.prepare(), 0);
        h.run(static_cast<int>(input.size() / 64));
        EXPECT_EQ(h.output("trig").back(), 1.0f);
        auto& f = static_cast<KAProcEnvelopeFollow&>(h.proc());
        const float detector = f.getDetector().y;
        const float level = f.getLevel().y;
        // Clear must leave both followers' states exactly as they were.
        h.proc().clear();
        EXPECT_EQ(f.getDetector().y, detector);
        EXPECT_EQ(f.getLevel().y, level);
        h.clearRecords();
        h.feedConstant("in", c.levelBefore);
        h.run(1);
        EXPECT_EQ(h.output("trig")[0], c.expectedFirstTrig);
    }
}

// The default fall of 0.25 s at 44100 Hz gives k = 2π/11025 ≈ 5.7e-4. After the single 1, each
// sample multiplies the peak by 1 − k.
TEST(Peak, FallsExponentiallyAndIgnoresNegativeInput)
{
    const float k = static_cast<float>(kTwoPi / (44100.0 * 0.25));
    {
        SCOPED_TRACE("single sample of 1");
        ProcHarness h("peak");
        ASSERT_TRUE(h.ok());
        h.feed("in", {1.0f});
        ASSERT_EQ(h.prepare(), 0);
        h.run(2);
        EXPECT_NEAR(static_cast<KAProcPeak&>(h.proc()).getFallCoefficient(), k, 1e-9f);
        const std::vector<float>& out = h.output(1);
        double expected = 1.0;
        for (std::size_t i = 0; i < out.size(); ++i)
        {
            ASSERT_NEAR(out[i], expected, 1e-5) << i;
            expected *= 1.0 - k;
        }
    }
    {
        SCOPED_TRACE("negative throughout");
        ProcHarness h("peak");
        ASSERT_TRUE(h.ok());
        // Negative input never raises the peak, so the output stays at 0.
        h.feedConstant("in", -0.5f);
        ASSERT_EQ(h.prepare(), 0);
        h.run(2);
        for (float y : h.output(1)) ASSERT_EQ(y, 0.0f);
    }
}

// A time of 1e-6 s would give k ≈ 142, a factor of −141 per sample. Such times are capped at k =
// 1, as are zero and NaN. A negative time gives 0, which holds the peak. Every output must stay
// within [0, 1].
TEST(Peak, FallTimesThatWouldSwingOrDivergeFallAtOnce)
{
    const struct
    {
        const char* what;
        float time;
        float expectedK;
    } cases[] = {
        {"zero time", 0.0f, 1.0f},
        {"tiny time", 1e-6f, 1.0f},
        {"NaN time", kNaN, 1.0f},
        {"negative time holds", -1.0f, 0.0f},
        {"ordinary time", 0.5f, static_cast<float>(kTwoPi / 22050.0)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ProcHarness h("peak");
        ASSERT_TRUE(h.ok());
        h.setParam("time", KAProperty(c.time));
        h.feed("in", {1.0f, 0.0f});
        ASSERT_EQ(h.prepare(), 0);
        h.run(4);
        EXPECT_NEAR(static_cast<KAProcPeak&>(h.proc()).getFallCoefficient(), c.expectedK, 1e-9f);
        for (float y : h.output(1))
        {
            ASSERT_GE(y, 0.0f);
            ASSERT_LE(y, 1.0f);
        }
    }
}

// Clear applies the pending 0.5 s time: the changed flag reads false and k becomes 2π/22050. Clear
// also drops the 0.8 peak, so −1 input then reads 0.
TEST(Peak, ClearDropsThePeakAndTakesTheTimeAgain)
{
    ProcHarness h("peak");
    ASSERT_TRUE(h.ok());
    h.feedConstant("in", 0.8f);
    ASSERT_EQ(h.prepare(), 0);
    h.run(1);
    h.setParam("time", KAProperty(0.5f));
    h.proc().clear();
    EXPECT_FALSE(h.proc().getParamsChanged());
    EXPECT_NEAR(static_cast<KAProcPeak&>(h.proc()).getFallCoefficient(),
                static_cast<float>(kTwoPi / 22050.0), 1e-9f);
    h.clearRecords();
    h.feedConstant("in", -1.0f);
    h.run(1);
    EXPECT_EQ(h.output(1)[0], 0.0f);
}

// Input is limited to [−1, 1] before squaring, so 3 counts as 1. The 441 Hz sine is exactly 100
// samples a period and has a mean square of 0.5. Squaring leaves ripple at 882 Hz, hence its wider
// tolerance.
TEST(RMS, SettlesOnTheMeanSquareOfTheLimitedInput)
{
    const struct
    {
        const char* what;
        std::vector<float> period;
        float expected, tolerance;
    } cases[] = {
        {"constant 1", {1.0f}, 1.0f, 1e-5f},
        {"constant -0.5", {-0.5f}, 0.25f, 1e-5f},
        {"constant 3 counts as 1", {3.0f}, 1.0f, 1e-5f},
        {"full-scale square", {1.0f, -1.0f}, 1.0f, 1e-5f},
        {"full-scale sine at 441 Hz, with its ripple", {}, 0.5f, 0.03f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ProcHarness h("rms");
        ASSERT_TRUE(h.ok());
        std::vector<float> input(44100);
        for (std::size_t i = 0; i < input.size(); ++i)
            input[i] = c.period.empty() ? static_cast<float>(std::sin(kTwoPi * 441.0 * i / 44100.0))
                                        : c.period[i % c.period.size()];
        h.feed("in", input);
        ASSERT_EQ(h.prepare(), 0);
        h.run(static_cast<int>(input.size() / 64));
        const std::vector<float>& out = h.output(1);
        for (std::size_t i = out.size() - 64; i < out.size(); ++i)
            ASSERT_NEAR(out[i], c.expected, c.tolerance) << i;
        for (float y : out)
        {
            ASSERT_GE(y, 0.0f);
            ASSERT_LE(y, 1.0f + 1e-6f);
        }
    }
}

// The default 0.02 s gives the pole a = e^(−2π/882) ≈ 0.9929. From zero, a constant 1 first
// outputs 1 − a. After the change to 0.01 s the output is 1 − a2 instead of about 1, so the state
// restarted at zero.
TEST(RMS, SmoothsAsAOnePoleAndRestartsOnAParameterChange)
{
    ProcHarness h("rms");
    ASSERT_TRUE(h.ok());
    h.feedConstant("in", 1.0f);
    ASSERT_EQ(h.prepare(), 0);
    h.run(1);
    const float a = static_cast<float>(std::exp(-kTwoPi / (44100.0 * 0.02)));
    const auto& filter = static_cast<KAProcRMS&>(h.proc()).getFilter();
    EXPECT_NEAR(filter.c1, a, 1e-6f);
    EXPECT_NEAR(h.output(1)[0], 1.0f - a, 1e-6f);
    h.run(200);
    EXPECT_NEAR(h.output(1).back(), 1.0f, 1e-5f);

    h.setParam("time", KAProperty(0.01f));
    h.clearRecords();
    h.run(1);
    const float a2 = static_cast<float>(std::exp(-kTwoPi / (44100.0 * 0.01)));
    EXPECT_NEAR(h.output(1)[0], 1.0f - a2, 1e-6f);
}

// These times give no smoothing: each output is the square of its input, so 0.5 gives 0.25.
TEST(RMS, TimesThatWouldMakeThePoleUnstableDoNotSmooth)
{
    for (float time : {-0.02f, kNaN, 0.0f})
    {
        SCOPED_TRACE(time);
        ProcHarness h("rms");
        ASSERT_TRUE(h.ok());
        h.setParam("time", KAProperty(time));
        h.feed("in", {0.5f, 1.0f, 0.0f});
        ASSERT_EQ(h.prepare(), 0);
        h.run(2);
        const std::vector<float>& out = h.output(1);
        EXPECT_EQ(out[0], 0.25f);
        EXPECT_EQ(out[1], 1.0f);
        EXPECT_EQ(out[2], 0.0f);
    }
}

// Output is (x − previous) × rate. Clear makes the previous sample 0, so the first 0.5 gives 24000
// and the rest of the constant input gives 0.
TEST(DxDt, ScalesTheFirstDifferenceToUnitsPerSecond)
{
    {
        SCOPED_TRACE("first output after clear");
        ProcHarness h("dxdt", 48000.0f);
        ASSERT_TRUE(h.ok());
        h.feedConstant("in", 0.5f);
        ASSERT_EQ(h.prepare(), 0);
        h.run(1);
        h.proc().clear();
        h.clearRecords();
        h.run(1);
        EXPECT_EQ(h.output(1)[0], 24000.0f);
        for (std::size_t i = 1; i < 64; ++i) ASSERT_EQ(h.output(1)[i], 0.0f) << i;
    }
    {
        SCOPED_TRACE("ramp of 0.001 per sample");
        ProcHarness h("dxdt", 48000.0f);
        ASSERT_TRUE(h.ok());
        std::vector<float> ramp(256);
        // At 0.001 per sample, 48000 samples a second make 48 per second.
        for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = 0.001f * static_cast<float>(i);
        h.feed("in", ramp);
        ASSERT_EQ(h.prepare(), 0);
        h.run(4);
        const std::vector<float>& out = h.output(1);
        for (std::size_t i = 1; i < out.size(); ++i) ASSERT_NEAR(out[i], 48.0f, 0.01f) << i;
    }
}

// A NaN or infinity at sample 10 must not leave any output port non-finite past the first vector.
// Every port, numbered from 1, must also end within 0.01 of zero.
TEST(Followers, RecursiveStateRecoversFromNaNAndInfiniteInput)
{
    const struct
    {
        const char* name;
        float bad;
    } cases[] = {
        {"envelope_follow", kNaN},
        {"envelope_follow", kInf},
        {"envelope_follow", -kInf},
        {"peak", kNaN},
        {"peak", kInf},
        {"rms", kNaN},
        {"rms", kInf},
        {"dxdt", kNaN},
        {"dxdt", kInf},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.bad));
        ProcHarness h(c.name);
        ASSERT_TRUE(h.ok());
        // A bad sample in the first vector, then 0.5 for two vectors, then 1.5 s of silence:
        // every output is finite from the second vector on and falls back to silence.
        std::vector<float> input = repeat(0.5f, 3 * 64);
        input[10] = c.bad;
        // The 1034 vectors of silence are 66176 samples, about 1.5 s at 44100 Hz.
        const int vectors = 3 + 1034;
        h.feed("in", input);
        ASSERT_EQ(h.prepare(), 0);
        h.run(vectors);
        for (int port = 1; port <= h.proc().getNumOutputs(); ++port)
        {
            const std::vector<float>& out = h.output(port);
            for (std::size_t i = 64; i < out.size(); ++i)
                ASSERT_TRUE(std::isfinite(out[i])) << "port " << port << " sample " << i;
            EXPECT_LT(std::fabs(out.back()), 0.01f) << "port " << port;
        }
    }
}

// Each proc stores its default as a float that reads back before prepare.
TEST(Followers, StoredDefaults)
{
    const struct
    {
        const char* name;
        const char* param;
        float value;
    } cases[] = {
        {"envelope_follow", "thresh", -12.0f},
        {"peak", "time", 0.25f},
        {"rms", "time", 0.02f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ProcHarness h(c.name);
        ASSERT_TRUE(h.ok());
        const KAProperty p = h.proc().getParamProperty(ka::Symbol(c.param));
        EXPECT_EQ(p.getType(), KAProperty::kFloat);
        EXPECT_EQ(h.proc().getFloatParam(ka::Symbol(c.param)), c.value);
    }
}

} // namespace
