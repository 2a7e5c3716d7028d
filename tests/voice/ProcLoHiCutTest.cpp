// Tests of the band limiter: its response against the fourth-order edges it is built from,
// cutoffs beyond half the rate, states kept across cutoff changes, and recovery from NaN.
#include "voice/ProcLoHiCut.h"

#include "SignalMeasures.h"
#include "support/ProcHarness.h"
#include "support/SpecialFloats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{

using velko::test::ProcHarness;

constexpr double kPi = 3.141592653589793;

// The gain of two cascaded second-order Butterworth sections after the bilinear transform.
double edgeGain(double frequency, double cutoff, double rate, bool highPass)
{
    const double r = std::tan(kPi * frequency / rate) / std::tan(kPi * cutoff / rate);
    const double r4 = r * r * r * r;
    return highPass ? r4 / (1.0 + r4) : 1.0 / (1.0 + r4);
}

double measuredGain(float lo, float hi, double frequency, double rate)
{
    ProcHarness h("lo_hi_cut", static_cast<float>(rate));
    if (!h.ok()) return -1.0;
    h.setParam("lo_cut", KAProperty(lo));
    h.setParam("hi_cut", KAProperty(hi));
    const std::size_t n = static_cast<std::size_t>(rate);
    h.feed("in", velko::test::makeSine(frequency, rate, n));
    if (h.prepare() != 0) return -1.0;
    h.run(static_cast<int>(n / 64));
    const std::vector<float>& y = h.output(1);
    return velko::test::rms(y, n / 2, y.size()) * std::sqrt(2.0);
}

TEST(LoHiCutProc, ResponseFollowsTheFourthOrderEdges)
{
    const struct
    {
        const char* what;
        float lo, hi;
        double frequency, rate;
    } cases[] = {
        {"defaults pass 1 kHz", 20, 20000, 1000, 44100},
        {"defaults at 48 kHz", 20, 20000, 5000, 48000},
        {"low edge: -6 dB at the cutoff", 100, 20000, 100, 44100},
        {"low edge: an octave below", 100, 20000, 50, 44100},
        {"low edge: an octave above", 100, 20000, 200, 44100},
        {"high edge: -6 dB at the cutoff", 20, 1000, 1000, 44100},
        {"high edge: an octave above", 20, 1000, 2000, 44100},
        {"high edge: an octave below", 20, 1000, 500, 44100},
        {"narrow band", 400, 600, 490, 44100},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const double expected =
            edgeGain(c.frequency, c.lo, c.rate, true) * edgeGain(c.frequency, c.hi, c.rate, false);
        const double gain = measuredGain(c.lo, c.hi, c.frequency, c.rate);
        EXPECT_NEAR(20.0 * std::log10(gain), 20.0 * std::log10(expected), 0.1)
            << gain << " against " << expected;
    }
}

TEST(LoHiCutProc, HighCutBelowLowCutPassesAlmostNothing)
{
    for (double frequency : {200.0, 700.0, 2000.0})
    {
        SCOPED_TRACE(frequency);
        EXPECT_LT(measuredGain(2000.0f, 200.0f, frequency, 44100.0), 0.01);
    }
}

// Beyond half the rate the sections would be unstable; the cutoff is held below it.
TEST(LoHiCutProc, CutoffsBeyondHalfTheRateStayStable)
{
    const struct
    {
        float lo, hi;
    } cases[] = {{20, 30000}, {20, 1e9f}, {30000, 40000}, {-50, 20000}, {kNaN, kNaN}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.lo << " ... " << c.hi);
        const double gain = measuredGain(c.lo, c.hi, 1000.0, 32000.0);
        EXPECT_TRUE(std::isfinite(gain));
        EXPECT_LT(gain, 1.1);
    }
}

TEST(LoHiCutProc, ACutoffChangeKeepsTheStates)
{
    ProcHarness h("lo_hi_cut");
    ASSERT_TRUE(h.ok());
    h.feed("in", velko::test::makeSine(1000.0, 44100.0, 64 * 200));
    ASSERT_EQ(h.prepare(), 0);
    h.run(100);
    h.setParam("hi_cut", KAProperty(19000.0f));
    h.run(100);
    // No restart transient: the output right after the change is still the steady sine, up to
    // the small phase change of the new cutoff.
    const std::vector<float>& y = h.output(1);
    for (std::size_t i = 100 * 64; i < 100 * 64 + 64; ++i)
        ASSERT_NEAR(y[i], y[i - 441], 0.03f) << i; // 441 samples = 10 periods of 1 kHz
}

TEST(LoHiCutProc, StatesLeftNotFiniteAreCleared)
{
    ProcHarness h("lo_hi_cut");
    ASSERT_TRUE(h.ok());
    std::vector<float> x = velko::test::makeSine(1000.0, 44100.0, 64 * 20);
    x[5] = kNaN;
    h.feed("in", x);
    ASSERT_EQ(h.prepare(), 0);
    h.run(20);
    const std::vector<float>& y = h.output(1);
    EXPECT_TRUE(velko::test::allFinite(y, 64, y.size()));
    EXPECT_GT(velko::test::rms(y, 10 * 64, y.size()), 0.5);
}

} // namespace
