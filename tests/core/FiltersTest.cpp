// Tests of the one-pole and biquad filters and their coefficients: given values, and the
// frequency response of every coefficient maker and setter.
#include "core/Filters.h"

#include "support/SpecialFloats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

namespace
{

constexpr double kPi = 3.14159265358979323846;

// |H(e^jw)| of y = b0 x + b1 x1 + b2 x2 + c1 y1 + c2 y2 at w radians per sample.
double magnitude(double b0, double b1, double b2, double c1, double c2, double w)
{
    // On the unit circle, z^-1 = e^-jw and z^-2 = e^-2jw. The feedback terms are added in the
    // difference equation, so they are subtracted in the denominator.
    const std::complex<double> z1 = std::polar(1.0, -w), z2 = std::polar(1.0, -2.0 * w);
    return std::abs((b0 + b1 * z1 + b2 * z2) / (1.0 - c1 * z1 - c2 * z2));
}

double magnitude(const KABiquad& f, double w)
{
    return magnitude(f.b0, f.b1, f.b2, f.c1, f.c2, w);
}

double magnitude(const KASignal& c, double w)
{
    // A coefficient signal holds b0, b1, b2, c1, c2 at indices 0 to 4, in the same order as the
    // KABiquad fields.
    return magnitude(c(0), c(1), c(2), c(3), c(4), w);
}

TEST(CoefficientMakers, PassThroughAndOnePoleValues)
{
    EXPECT_EQ(ka::onePolePassThru(), (KASignal{1.0f, 0.0f}));
    EXPECT_EQ(ka::biquadPassThru(), (KASignal{1.0f, 0.0f, 0.0f, 0.0f, 0.0f}));
    // With omega 0 the feed-forward gain is 0 and the feedback is 1, so the filter holds its last
    // output. For omega 1, c(0) = 1 - e^-1 makes the DC gain (1 - e^-1) / (1 - e^-1) = 1.
    EXPECT_EQ(ka::onePoleCoeffs(0.0f), (KASignal{0.0f, 1.0f}));
    const KASignal c = ka::onePoleCoeffs(1.0f);
    EXPECT_EQ(c.getWidth(), 2);
    EXPECT_FLOAT_EQ(c(1), std::exp(-1.0f));
    EXPECT_FLOAT_EQ(c(0), 1.0f - std::exp(-1.0f));
}

TEST(CoefficientMakers, LowPassAndBandPassResponses)
{
    const struct
    {
        float omega, q;
    } cases[] = {{0.1f, 0.707f}, {0.5f, 2.0f}, {1.2f, 0.3f}, {0.02f, 5.0f}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "omega " << c.omega << " q " << c.q);
        const KASignal lp = ka::lopassCoeffs(c.omega, c.q);
        ASSERT_EQ(lp.getWidth(), 5);
        EXPECT_NEAR(magnitude(lp, 0.0), 1.0, 1e-4);
        EXPECT_NEAR(magnitude(lp, kPi), 0.0, 1e-4);
        EXPECT_NEAR(magnitude(lp, c.omega), c.q, 1e-3 * c.q); // gain q at the corner

        const KASignal bp = ka::bandpassCoeffs(c.omega, c.q);
        // A zero b1 and b2 = -b0 put zeros at z = 1 and z = -1, which is why the band-pass is
        // checked at 0 and pi below.
        EXPECT_EQ(bp(1), 0.0f);
        EXPECT_FLOAT_EQ(bp(2), -bp(0));
        EXPECT_NEAR(magnitude(bp, c.omega), 1.0, 1e-3); // 0 dB peak
        EXPECT_NEAR(magnitude(bp, 0.0), 0.0, 1e-4);
        EXPECT_NEAR(magnitude(bp, kPi), 0.0, 1e-4);
    }
}

TEST(OnePole, StartsAsPassThroughAndRunsAcrossBlocks)
{
    ka::OnePole f;
    ka::SignalBlock x;
    for (int i = 0; i < 64; ++i) x[i] = static_cast<float>(i % 7) - 3.0f;
    // A default OnePole must copy its input exactly.
    const ka::SignalBlock y = f(x);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(y[i], x[i]);

    f.setCoeffs(ka::onePoleCoeffs(0.05f));
    // The expected output is rebuilt with the same float recursion, y = a0 x + b1 y1, starting
    // from the filter's own y1. Exact equality over three blocks shows the state carries from one
    // call to the next.
    const float a0 = f.a0, b1 = f.b1;
    float state = f.y1;
    for (int block = 0; block < 3; ++block)
    {
        const ka::SignalBlock out = f(x);
        for (int i = 0; i < 64; ++i)
        {
            state = a0 * x[i] + b1 * state;
            ASSERT_EQ(out[i], state) << block << ":" << i;
        }
    }
    EXPECT_EQ(f.y1, state);
}

TEST(OnePole, HoldsItsStateWithZeroOmega)
{
    ka::OnePole f;
    f.setCoeffs(ka::onePoleCoeffs(0.5f));
    f(ka::SignalBlock(1.0f));
    const float held = f.y1;
    // Zero omega gives a0 = 0 and b1 = 1, so every output stays at the held value whatever the
    // input, here 5.
    f.setCoeffs(ka::onePoleCoeffs(0.0f));
    const ka::SignalBlock y = f(ka::SignalBlock(5.0f));
    for (int i = 0; i < 64; ++i) ASSERT_EQ(y[i], held);
}

TEST(Biquad, StartsAsPassThroughAndSettlesToTheDCGain)
{
    ka::Biquad f;
    const ka::SignalBlock ones(1.0f);
    // A default Biquad passes its input through. The 1.0 left in x1 shows that the pass-through
    // still records the state.
    const ka::SignalBlock same = f(ones);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(same[i], 1.0f);

    f.setCoeffs(ka::lopassCoeffs(0.2f, 0.707f));
    EXPECT_EQ(f.x1, 1.0f); // coefficients do not touch the state
    ka::SignalBlock y;
    // Twenty blocks of 64 ones, 1280 samples, are enough for a low-pass with DC gain 1 to settle
    // within 1e-5.
    for (int b = 0; b < 20; ++b) y = f(ones);
    EXPECT_NEAR(y[63], 1.0f, 1e-5f);
    f.clear();
    EXPECT_EQ(f.x1, 0.0f);
    EXPECT_EQ(f.y2, 0.0f);
}

KABiquad makeFilter(float sampleRate)
{
    KABiquad f;
    // KABiquad starts with inverseSampleRate 1, as the next test checks, so it must be set before
    // any setter takes a frequency in Hz.
    f.inverseSampleRate = 1.0f / sampleRate;
    return f;
}

TEST(KABiquad, StartsAtZeroWithUnitInverseRate)
{
    KABiquad f;
    EXPECT_EQ(f.b0, 0.0f);
    EXPECT_EQ(f.c2, 0.0f);
    EXPECT_EQ(f.y1, 0.0f);
    EXPECT_EQ(f.inverseSampleRate, 1.0f);
}

TEST(KABiquad, LowAndHighPassResponses)
{
    const struct
    {
        float sampleRate, frequency, q;
    } cases[] = {{44100.0f, 1000.0f, 0.707f},
                 {48000.0f, 60.0f, 0.707f},
                 {48000.0f, 4000.0f, 0.15f},
                 {96000.0f, 20000.0f, 3.0f}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message()
                     << c.frequency << " Hz q " << c.q << " at " << c.sampleRate);
        // w is the corner in radians per sample, for example 2π * 1000 / 44100 ≈ 0.1425.
        const double w = 2.0 * kPi * c.frequency / c.sampleRate;
        KABiquad lp = makeFilter(c.sampleRate);
        lp.setLopass(c.frequency, c.q);
        EXPECT_NEAR(magnitude(lp, 0.0), 1.0, 1e-3);
        EXPECT_NEAR(magnitude(lp, kPi), 0.0, 1e-3);
        EXPECT_NEAR(magnitude(lp, w), c.q, 2e-3 * c.q);

        KABiquad hp = makeFilter(c.sampleRate);
        hp.setHipass(c.frequency, c.q);
        EXPECT_NEAR(magnitude(hp, 0.0), 0.0, 1e-3);
        EXPECT_NEAR(magnitude(hp, kPi), 1.0, 1e-3);
        EXPECT_NEAR(magnitude(hp, w), c.q, 2e-3 * c.q);
    }
}

TEST(KABiquad, LowPassAtZeroHertzHasNoFeedForward)
{
    KABiquad f = makeFilter(44100.0f);
    // At 0 Hz all three feed-forward coefficients must be exactly 0.
    f.setLopass(0.0f, 0.707f);
    EXPECT_EQ(f.b0, 0.0f);
    EXPECT_EQ(f.b1, 0.0f);
    EXPECT_EQ(f.b2, 0.0f);
}

// At 0 dB the peak and the shelf pass every frequency unchanged.
TEST(KABiquad, PeakAndShelfAtZeroDecibelsHaveUnityGain)
{
    const struct
    {
        float sampleRate, frequency, q;
    } cases[] = {{44100.0f, 1000.0f, 0.707f},
                 {48000.0f, 125.0f, 0.5f},
                 {48000.0f, 9000.0f, 4.0f},
                 {96000.0f, 30.0f, 1.0f}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message()
                     << c.frequency << " Hz q " << c.q << " at " << c.sampleRate);
        KABiquad peak = makeFilter(c.sampleRate);
        peak.setPeak(c.frequency, c.q, 1.0f);
        // With b0 = 1, b1 = -c1 and b2 = -c2 the numerator equals the denominator 1 - c1 z^-1 - c2
        // z^-2, so H is exactly 1 at every w.
        EXPECT_EQ(peak.b0, 1.0f);
        EXPECT_EQ(peak.b1, -peak.c1);
        EXPECT_EQ(peak.b2, -peak.c2);

        KABiquad shelf = makeFilter(c.sampleRate);
        shelf.setLoShelf(c.frequency, c.q, 1.0f);
        // 51 frequencies from 0 to pi in steps of pi/50.
        for (double w = 0.0; w <= kPi; w += kPi / 50.0)
        {
            ASSERT_NEAR(magnitude(peak, w), 1.0, 1e-5) << "peak at " << w;
            ASSERT_NEAR(magnitude(shelf, w), 1.0, 1e-5) << "shelf at " << w;
        }

        // Run through the filters, a signal comes out as it went in.
        KASignal sig(256, 1, 1);
        for (int i = 0; i < 256; ++i) sig(i) = std::sin(0.37f * i) + 0.5f * std::sin(2.1f * i);
        const KASignal in = sig;
        // The two filters run in series, in place on the same signal.
        peak.processSignal(sig);
        shelf.processSignal(sig);
        for (int i = 0; i < 256; ++i) ASSERT_NEAR(sig(i), in(i), 1e-4f) << i;
    }
}

TEST(KABiquad, PeakGainAtItsCentre)
{
    const float gains[] = {0.25f, 0.5f, 2.0f, 4.0f};
    for (float g : gains)
    {
        SCOPED_TRACE(g);
        KABiquad f = makeFilter(48000.0f);
        f.setPeak(2000.0f, 1.0f, g);
        // The peak must reach g at its 2000 Hz centre and return to 1 at DC and at Nyquist, for
        // cuts as well as boosts.
        EXPECT_NEAR(magnitude(f, 2.0 * kPi * 2000.0 / 48000.0), g, 1e-3 * g);
        EXPECT_NEAR(magnitude(f, 0.0), 1.0, 1e-4);
        EXPECT_NEAR(magnitude(f, kPi), 1.0, 1e-4);
    }
}

// The shelf's gain at 0 Hz is A^2 and 1 at the top, so shelves of A and 1/A cancel.
TEST(KABiquad, LowShelfGainIsTheSquareOfA)
{
    const float values[] = {0.5f, 2.0f, 0.1f, 3.0f};
    for (float A : values)
    {
        SCOPED_TRACE(A);
        KABiquad f = makeFilter(48000.0f);
        f.setLoShelf(125.0f, 0.5f, A);
        // Float coefficients of a pole this close to 1 leave a small error at DC.
        EXPECT_NEAR(magnitude(f, 0.0), A * A, 1e-2 * A * A);
        EXPECT_NEAR(magnitude(f, kPi), 1.0, 1e-3);
    }
    KABiquad pre = makeFilter(48000.0f), post = makeFilter(48000.0f);
    pre.setLoShelf(125.0f, 0.5f, 0.5f);
    post.setLoShelf(125.0f, 0.5f, 2.0f);
    // Frequencies grow by a factor of 1.5 from 0.001 to pi, covering the shelf's transition on a
    // log scale.
    for (double w = 0.001; w <= kPi; w *= 1.5)
        ASSERT_NEAR(magnitude(pre, w) * magnitude(post, w), 1.0, 1e-3) << w;
}

TEST(KABiquad, OnePoleSmootherTimeConstant)
{
    KABiquad f = makeFilter(44100.0f);
    f.setOnePole(5.0f);
    // 0.99929 agrees with exp(-2π * 5 / 44100). A DC gain of 1 needs b0 = 1 - c1, and the other
    // three coefficients are 0.
    EXPECT_NEAR(f.c1, 0.99929f, 1e-5f);
    EXPECT_FLOAT_EQ(f.b0, 1.0f - f.c1);
    EXPECT_EQ(f.b1, 0.0f);
    EXPECT_EQ(f.b2, 0.0f);
    EXPECT_EQ(f.c2, 0.0f);
    int reached = -1;
    for (int n = 1; n <= 3000 && reached < 0; ++n)
        if (f.processSample(1.0f) >= 0.632f) reached = n;
    EXPECT_GE(reached, 1380);
    EXPECT_LE(reached, 1420);
}

TEST(KABiquad, SettersKeepTheStateAndClearZeroesIt)
{
    KABiquad f = makeFilter(48000.0f);
    f.setLopass(500.0f, 0.7f);
    for (int i = 0; i < 10; ++i) f.processSample(1.0f);
    // The state is taken after 10 samples. Every setter below replaces only the coefficients.
    const float x1 = f.x1, y1 = f.y1, y2 = f.y2;
    f.setHipass(100.0f, 0.7f);
    f.setPeak(100.0f, 0.7f, 2.0f);
    f.setLoShelf(100.0f, 0.7f, 2.0f);
    f.setOnePole(100.0f);
    EXPECT_EQ(f.x1, x1);
    EXPECT_EQ(f.y1, y1);
    EXPECT_EQ(f.y2, y2);
    f.clear();
    EXPECT_EQ(f.x1, 0.0f);
    EXPECT_EQ(f.x2, 0.0f);
    EXPECT_EQ(f.y1, 0.0f);
    EXPECT_EQ(f.y2, 0.0f);
}

TEST(KABiquad, ProcessSignalFiltersTheFirstRowOnly)
{
    KABiquad f = makeFilter(48000.0f);
    f.setOnePole(1000.0f);
    KASignal s(5, 2, 1); // rows of 8 floats, width 5
    s.fill(1.0f);
    KABiquad reference = f;
    f.processSignal(s);
    // A copy made before processing gives the expected output for each of the first 5 samples.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(s(i), reference.processSample(1.0f)) << i;
    // Indices 5 to 7 are the padding of row 0 and 8 to 15 are row 1. All of them must keep the
    // fill value.
    for (int i = 5; i < 16; ++i) EXPECT_EQ(s(i), 1.0f) << i;
}

// A filter at rest on a constant input skips its loop: every case must give the samples and the
// state the sample-by-sample loop gives, bit for bit, whether or not it is at rest.
TEST(KABiquad, ProcessSignalMatchesTheStepsAtRestAndOffIt)
{
    // A 5 Hz smoother and a low-pass, each run on a constant until their state stops changing.
    auto restingOn = [](float value, bool smoother)
    {
        KABiquad f = makeFilter(48000.0f);
        if (smoother)
            f.setOnePole(5.0f);
        else
            f.setLopass(800.0f, 0.7f);
        // 400000 samples is over 260 time constants of the 5 Hz smoother at 48000 Hz (about 1528
        // samples each), long enough for both filters to reach a fixed state.
        for (int i = 0; i < 400000; ++i) f.processSample(value);
        return f;
    };
    struct Case
    {
        const char* name;
        KABiquad filter;
        float value; // every sample of the run
        int other;   // index of one sample that differs (-1: none)
        float otherValue;
    };
    KABiquad offRest = restingOn(0.8f, true);
    // y2 is one float step below y1, so the filter is one step away from rest.
    offRest.y2 = std::nextafter(offRest.y1, 0.0f);
    KABiquad nanState = restingOn(0.8f, true);
    nanState.y1 = nanState.y2 = kNaN;
    // Inputs as at rest, but the output still on its way.
    KABiquad moving = restingOn(0.8f, true);
    moving.y1 = moving.y2 = 0.5f;
    // Two cases run at rest with no change. The others each break rest one way: a different first
    // or last sample, a new constant, state off rest, NaN state, an infinite or denormal input, or
    // an all-zero start.
    const Case cases[] = {
        {"smoother at rest", restingOn(0.8f, true), 0.8f, -1, 0.0f},
        {"low-pass at rest", restingOn(-0.3f, false), -0.3f, -1, 0.0f},
        {"at rest, last sample differs", restingOn(0.8f, true), 0.8f, 63, 0.7f},
        {"at rest, first sample differs", restingOn(0.8f, true), 0.8f, 0, 0.0f},
        {"at rest, another input", restingOn(0.8f, true), 0.5f, -1, 0.0f},
        {"y2 one step behind", offRest, 0.8f, -1, 0.0f},
        {"y1 = y2 short of the level", moving, 0.8f, -1, 0.0f},
        {"NaN state", nanState, 0.8f, -1, 0.0f},
        {"infinite input", restingOn(0.8f, true), kInf, -1, 0.0f},
        {"denormal input", restingOn(kDenormal, true), kDenormal, -1, 0.0f},
        {"from silence", makeFilter(48000.0f), 0.0f, -1, 0.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        KASignal s(64, 1, 1);
        s.fill(c.value);
        if (c.other >= 0) s(c.other) = c.otherValue;
        // Both copies start from the same state: f goes through processSignal and reference
        // through processSample, one sample at a time.
        KABiquad f = c.filter, reference = c.filter;
        f.processSignal(s);
        for (int i = 0; i < 64; ++i)
        {
            const float x = i == c.other ? c.otherValue : c.value;
            ASSERT_EQ(soundBits(s(i)), soundBits(reference.processSample(x))) << i;
        }
        // The state after the block must also match, so a skipped loop has to leave x1 to y2 where
        // the loop would.
        EXPECT_EQ(soundBits(f.x1), soundBits(reference.x1));
        EXPECT_EQ(soundBits(f.x2), soundBits(reference.x2));
        EXPECT_EQ(soundBits(f.y1), soundBits(reference.y1));
        EXPECT_EQ(soundBits(f.y2), soundBits(reference.y2));
    }
}

} // namespace
