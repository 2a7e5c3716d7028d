// Tests of the saturator: its static curve for steady inputs, unity gain for small signals,
// silence for very large ones, and recovery from NaN.
#include "voice/ProcSaturate.h"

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

// The windowed cubic at the shelved level u.
double shape(double u)
{
    const double c = std::fmin(std::fmax(u, -2.828427), 2.828427);
    const double q = c * c;
    return (1.0 - q / 4.0 + q * q / 64.0) * 1.3061224 * (0.5 * u * (3.0 - q) + 0.05 * q) * 0.52;
}

// A steady input x: the first shelf passes 0.3 x at a quarter, the second brings back four times
// the shaped value, times 10 / 3. The shelves' gains at 0 Hz hold to a few tenths of a percent in
// single precision (here within half a percent), which matters where the window is steep.
TEST(SaturateProc, StaticCurve)
{
    for (float x : {0.01f, 0.1f, 1.0f, 5.0f, 10.0f, 20.0f, 30.0f, 37.0f, 40.0f, 100.0f, -1.0f,
                    -10.0f, -30.0f})
    {
        SCOPED_TRACE(x);
        ProcHarness h("saturate");
        ASSERT_TRUE(h.ok());
        h.feedConstant("in", x);
        ASSERT_EQ(h.prepare(), 0);
        h.run(44100 / 64);
        const double u = 0.25 * 0.3 * x;
        double lo = 1e9, hi = -1e9;
        for (double pre : {0.995, 1.0, 1.005})
            for (double post : {0.995, 1.0, 1.005})
            {
                const double y = 3.3333333 * 4.0 * post * shape(u * pre);
                lo = std::fmin(lo, y);
                hi = std::fmax(hi, y);
            }
        const double y = h.output(1).back();
        EXPECT_GE(y, lo - 1e-4);
        EXPECT_LE(y, hi + 1e-4);
    }
}

TEST(SaturateProc, SmallSignalsPassAtAboutUnityGain)
{
    for (double frequency : {40.0, 440.0, 5000.0})
    {
        SCOPED_TRACE(frequency);
        ProcHarness h("saturate");
        ASSERT_TRUE(h.ok());
        h.feed("in", velko::test::makeSine(frequency, 44100.0, 44100, 0.01));
        ASSERT_EQ(h.prepare(), 0);
        h.run(44100 / 64);
        const std::vector<float>& y = h.output(1);
        const double gain = velko::test::rms(y, 22050, y.size()) * std::sqrt(2.0) / 0.01;
        EXPECT_NEAR(gain, 3.3333333 * 1.3061224 * 0.52 * 1.5 * 0.3, 0.02);
    }
}

TEST(SaturateProc, VeryLargeInputsBecomeSilence)
{
    ProcHarness h("saturate");
    ASSERT_TRUE(h.ok());
    h.feed("in", velko::test::makeSine(1000.0, 44100.0, 44100, 200.0));
    ASSERT_EQ(h.prepare(), 0);
    h.run(44100 / 64);
    const std::vector<float>& y = h.output(1);
    // Only the few samples near the sine's zero crossings get through the window.
    EXPECT_LT(velko::test::rms(y, 22050, y.size()), 0.5);
}

TEST(SaturateProc, FiltersLeftNotFiniteAreCleared)
{
    ProcHarness h("saturate");
    ASSERT_TRUE(h.ok());
    std::vector<float> x(64 * 40, 0.5f);
    x[70] = kNaN;
    h.feed("in", x);
    ASSERT_EQ(h.prepare(), 0);
    h.run(40);
    const std::vector<float>& y = h.output(1);
    EXPECT_TRUE(velko::test::allFinite(y, 128, y.size()));
}

} // namespace
