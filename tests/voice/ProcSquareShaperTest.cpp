// Tests of the square-shaper proc: the curve chosen by "fmax" against the sample rate, from the
// straight line to the squarest curve, clamped inputs and its symmetry.
#include "voice/ProcSquareShaper.h"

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

// A table row applied twice, by linear interpolation over its 64 points from -1 to 1.
float twice(const float* row, float x)
{
    // Clamps to [-1, 1] and maps the value to p = (c + 1) * 31.5, so -1 lands on point 0 and 1 on
    // point 63. The index is held to 0..62 so that row[i + 1] stays among the 64 points. At c = 1,
    // i = 62 with a fraction of 1.0 gives row[63] exactly. For v = 0, p = 31.5, and the result
    // lies halfway between row[31] and row[32].
    const auto once = [row](float v)
    {
        const float c = v > -1.0f ? (v < 1.0f ? v : 1.0f) : -1.0f;
        const float p = (c + 1.0f) * 31.5f;
        int i = static_cast<int>(p);
        i = i < 0 ? 0 : (i > 62 ? 62 : i);
        return row[i] + (row[i + 1] - row[i]) * (p - static_cast<float>(i));
    };
    // The second pass takes the first pass's output, which is already inside [-1, 1].
    return once(once(x));
}

// Both ends are included: ramp(5, -1, 1) gives -1, -0.5, 0, 0.5, 1.
std::vector<float> ramp(std::size_t n, float from, float to)
{
    std::vector<float> s(n);
    for (std::size_t i = 0; i < n; ++i)
        s[i] = from + (to - from) * static_cast<float>(i) / static_cast<float>(n - 1);
    return s;
}

// Runs a fresh harness with fmax as a constant input. An empty result on a failed setup makes the
// callers' size check fail. Only whole 64-sample vectors are run, so the inputs here are multiples
// of 64.
std::vector<float> shape(const std::vector<float>& x, float fmax, float rate = 44100.0f)
{
    ProcHarness h("square_shaper", rate);
    if (!h.ok()) return {};
    h.feed("in", x);
    h.feedConstant("fmax", fmax);
    if (h.prepare() != 0) return {};
    h.run(static_cast<int>(x.size() / 64));
    return h.output(1);
}

TEST(SquareShaperProc, CurveChosenByFmax)
{
    const float rate = 44100.0f;
    const ka::SquareShaperTable* table = ka::SquareShaperTable::instance();
    ASSERT_NE(table, nullptr);
    // The cases fit position = (sqrt(rate / fmax) - 1) / 2 - 1: 121 gives (11 - 1) / 2 - 1 = 4,
    // and 2209 gives 22, the last row. Positions at or below 0 use row 0, and those above 22 use
    // row 22.
    const struct
    {
        const char* what;
        float fmax;
        int row; // the curve that applies alone, -1 for the identity
    } cases[] = {
        {"a ninth of the rate: the straight line", rate / 9.0f, 0},
        {"above the rate", 1e9f, 0},
        {"1/2209 of the rate: the squarest curve", rate / 2209.0f, 22},
        {"below that", 3.0f, 22},
        {"0 counts as 1", 0.0f, 22},
        {"negative counts as 1", -100.0f, 22},
        {"1/25 of the rate: position (5 - 1) / 2 - 1 = row 1", rate / 25.0f, 1},
        {"1/121 of the rate: row 4", rate / 121.0f, 4},
    };
    // The ramp runs from -1.5 to 1.5 so that both the clamp and the table's interior are checked.
    const std::vector<float> x = ramp(64 * 4, -1.5f, 1.5f);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::vector<float> y = shape(x, c.fmax, rate);
        ASSERT_EQ(y.size(), x.size());
        for (std::size_t i = 0; i < x.size(); ++i)
            ASSERT_NEAR(y[i], twice(table->getRow(c.row), x[i]), 1e-5f) << x[i];
    }
}

TEST(SquareShaperProc, TheStraightLinePassesTheClampedInput)
{
    const std::vector<float> x = ramp(64 * 4, -3.0f, 3.0f);
    const std::vector<float> y = shape(x, 44100.0f);
    for (std::size_t i = 0; i < x.size(); ++i)
        ASSERT_NEAR(y[i], std::fmax(-1.0f, std::fmin(1.0f, x[i])), 1e-5f) << x[i];
}

// Between two rows the curves blend: at 1/64 of the rate the position is 2.5.
TEST(SquareShaperProc, PositionsBetweenRowsBlend)
{
    const ka::SquareShaperTable* table = ka::SquareShaperTable::instance();
    ASSERT_NE(table, nullptr);
    const std::vector<float> x = ramp(64, -1.0f, 1.0f);
    // The position is (8 - 1) / 2 - 1 = 2.5, so each row is applied twice on its own and the two
    // results are mixed half and half.
    const std::vector<float> y = shape(x, 44100.0f / 64.0f);
    for (std::size_t i = 0; i < x.size(); ++i)
    {
        const float a = twice(table->getRow(2), x[i]);
        const float b = twice(table->getRow(3), x[i]);
        ASSERT_NEAR(y[i], a + (b - a) * 0.5f, 1e-5f) << x[i];
    }
}

// A full-scale sine gets squarer (more power) as fmax falls, and stays odd.
TEST(SquareShaperProc, LowerFmaxGivesASquarerSine)
{
    const std::vector<float> sine = velko::test::makeSine(100.0, 44100.0, 64 * 100);
    double last = 0.0;
    for (float fmax : {20000.0f, 2000.0f, 500.0f, 100.0f, 20.0f})
    {
        SCOPED_TRACE(fmax);
        const std::vector<float> y = shape(sine, fmax);
        const double power = velko::test::rms(y, 0, y.size());
        // Power must rise strictly at each lower fmax.
        EXPECT_GT(power, last);
        last = power;
        std::vector<float> negated(sine.size());
        for (std::size_t i = 0; i < sine.size(); ++i) negated[i] = -sine[i];
        // A negated input must give the negated output, which checks that the curves are odd.
        const std::vector<float> z = shape(negated, fmax);
        for (std::size_t i = 0; i < y.size(); ++i) ASSERT_NEAR(z[i], -y[i], 1e-5f) << i;
    }
    EXPECT_GT(last, 0.85);
}

TEST(SquareShaperProc, NaNInputsAndFmaxStayDefined)
{
    std::vector<float> x = ramp(64, -1.0f, 1.0f);
    // The NaN sits in the only vector, and fmax is tried both as NaN and as a finite value.
    x[3] = kNaN;
    for (float fmax : {kNaN, 1000.0f})
    {
        SCOPED_TRACE(fmax);
        const std::vector<float> y = shape(x, fmax);
        EXPECT_TRUE(velko::test::allFinite(y, 0, y.size()));
    }
}

} // namespace
