// Tests of the square-shaper table and its reader: the curves' values and symmetry, the
// Chebyshev rows, the choice of curve by bandwidth, and clamped or missing input.
#include "voice/SquareShaper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{

using ka::SignalBlock;
using ka::SquareShaper;
using ka::SquareShaperTable;

// Gives the tests the shared table, recording a failure if instance() returns null.
const SquareShaperTable& table()
{
    const SquareShaperTable* t = SquareShaperTable::instance();
    EXPECT_NE(t, nullptr);
    return *t;
}

TEST(SquareShaperTable, IsBuiltOnceAndShared)
{
    // Two calls must return the same pointer, so every reader shares one table.
    EXPECT_EQ(SquareShaperTable::instance(), SquareShaperTable::instance());
    EXPECT_TRUE(table().isValid());
}

// Each case is the coefficient of x^power in T_order. Since T3 = 4x^3 - 3x, (3,1) is -3 and (3,3)
// is 4. T48 leads with 2^47, odd orders have no constant term, and powers above the order read 0.
TEST(SquareShaperTable, ChebyshevRows)
{
    const SquareShaperTable& t = table();
    const struct
    {
        int order, power;
        double value;
    } cases[] = {
        {0, 0, 1.0},  {1, 1, 1.0},  {1, 0, 0.0},  {2, 0, -1.0},
        {2, 2, 2.0},  {3, 1, -3.0}, {3, 3, 4.0},  {4, 0, 1.0},
        {4, 2, -8.0}, {4, 4, 8.0},  {5, 5, 16.0}, {48, 48, std::ldexp(1.0, 47)},
        {48, 0, 1.0}, {47, 0, 0.0}, {3, 4, 0.0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "T" << c.order << " x^" << c.power);
        EXPECT_EQ(t.getChebyshev(c.order, c.power), c.value);
    }
    // Every T_n is 1 at x = 1; the coefficients are whole numbers, exact in a double while they
    // stay below 2^53 (up to order 40).
    for (int n = 0; n <= 40; ++n)
    {
        double sum = 0.0;
        // Adding a row's coefficients evaluates T_n at x = 1.
        for (int i = 0; i <= n; ++i) sum += t.getChebyshev(n, i);
        EXPECT_EQ(sum, 1.0) << "T" << n;
    }
}

// Row 0 is the straight line on 64 points spaced 2/63 apart, so entries 31 and 32 are -1/63 and
// +1/63 (±0.015873). Row 22's two middle entries must be negatives of each other.
TEST(SquareShaperTable, GivenCurveValues)
{
    const SquareShaperTable& t = table();
    const struct
    {
        int row, entry;
        float value, tolerance;
    } cases[] = {
        {0, 0, -1.0f, 1e-6f},
        {0, 31, -0.015873f, 1e-6f},
        {0, 32, 0.015873f, 1e-6f},
        {0, 63, 1.0f, 1e-6f},
        {1, 63, 0.7072f, 2e-4f},
        {1, 0, -0.7072f, 2e-4f},
        {22, 31, -t.getRow(22)[32], 1e-5f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "row " << c.row << " entry " << c.entry);
        EXPECT_NEAR(t.getRow(c.row)[c.entry], c.value, c.tolerance);
    }
    // Row 1 is (x - T3(x)/3) / 0.94266 at the grid points.
    for (int i = 0; i < SquareShaperTable::kPoints; ++i)
    {
        // x walks the same 64-point grid. 2x - (4/3)x^3 is x - T3(x)/3 written out, since T3 =
        // 4x^3 - 3x. At x = 1 it gives (2/3) / 0.94266, about 0.7072.
        const double x = i * (2.0 / 63.0) - 1.0;
        const double v = (2.0 * x - 4.0 / 3.0 * x * x * x) / 0.94266;
        EXPECT_NEAR(t.getRow(1)[i], v, 1e-4) << "entry " << i;
    }
}

TEST(SquareShaperTable, CurvesArePartialSquareSeries)
{
    // Row r: sum over odd k <= 2r + 2 of +-cos(k theta) / k at x = cos(theta), scaled to +-1.
    const SquareShaperTable& t = table();
    for (int row = 0; row <= SquareShaperTable::kLastCurve; ++row)
    {
        SCOPED_TRACE(row);
        double values[SquareShaperTable::kPoints];
        double peak = 0.0;
        for (int i = 0; i < SquareShaperTable::kPoints; ++i)
        {
            // The clamp keeps acos defined if a grid point rounds just past ±1.
            const double x = std::max(-1.0, std::min(1.0, i * (2.0 / 63.0) - 1.0));
            const double theta = std::acos(x);
            double v = 0.0;
            // Row r sums the odd harmonics up to 2r + 1, which is r + 1 terms, with signs
            // alternating as k mod 4 is 1 or 3. Row 0 is cos theta, which is x itself.
            for (int k = 1; k <= 2 * row + 2; k += 2)
                v += (k % 4 == 1 ? 1.0 : -1.0) * std::cos(k * theta) / k;
            values[i] = v;
            peak = std::max(peak, std::fabs(v));
        }
        // Each row is divided by its own largest magnitude, so every curve reaches exactly ±1.
        for (int i = 0; i < SquareShaperTable::kPoints; ++i)
            EXPECT_NEAR(t.getRow(row)[i], values[i] / peak, 2e-6) << "entry " << i;
    }
}

TEST(SquareShaperTable, CurvesAreOddSpanTheRangeAndSteepen)
{
    const SquareShaperTable& t = table();
    float previousSlope = 0.0f;
    for (int row = 0; row <= SquareShaperTable::kLastCurve; ++row)
    {
        SCOPED_TRACE(row);
        const float* r = t.getRow(row);
        float lo = r[0], hi = r[0];
        for (int i = 0; i < SquareShaperTable::kPoints; ++i)
        {
            // Entry 63 - i mirrors entry i about x = 0, so an odd curve needs r[63 - i] = -r[i].
            EXPECT_NEAR(r[63 - i], -r[i], 1e-6) << "entry " << i;
            lo = std::min(lo, r[i]);
            hi = std::max(hi, r[i]);
        }
        EXPECT_NEAR(lo, -1.0f, 1e-6);
        EXPECT_NEAR(hi, 1.0f, 1e-6);
        // The centre slope, between entries 31 and 32, must grow with every row: more harmonics
        // make a steeper edge.
        const float slope = r[32] - r[31];
        EXPECT_GT(slope, previousSlope);
        previousSlope = slope;
    }
    // Row 23 must repeat row 22 and row 24 must be zeros, so interpolating from row 22 toward the
    // next row still gives row 22.
    for (int i = 0; i < SquareShaperTable::kPoints; ++i)
    {
        EXPECT_EQ(t.getRow(23)[i], t.getRow(22)[i]);
        EXPECT_EQ(t.getRow(24)[i], 0.0f);
    }
}

// The cases follow (sqrt(limit / bandwidth) - 3) / 2, clamped to [0, 22]. A ratio of 9 gives 0, 16
// gives 0.5, 25 gives 1, and 2209 (47 squared) gives 22. Zero, negative and NaN bandwidths take
// the steepest curve, 22.
TEST(SquareShaper, CurvePositionFromBandwidth)
{
    SquareShaper shaper;
    shaper.setRateLimit(88200.0f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct
    {
        float bandwidth, position;
    } cases[] = {
        {1e9f, 0.0f},
        {88200.0f, 0.0f},
        {88200.0f / 9.0f, 0.0f},
        {88200.0f / 16.0f, 0.5f},
        {88200.0f / 25.0f, 1.0f},
        {88200.0f / 2209.0f, 22.0f},
        {1.0f, 22.0f},
        {0.0f, 22.0f},
        {-5.0f, 22.0f},
        {nan, 22.0f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.bandwidth);
        EXPECT_NEAR(shaper.curvePosition(c.bandwidth), c.position, 1e-5);
    }
    // Without a usable rate limit: the straight line.
    for (float limit : {0.0f, -1.0f, nan})
    {
        SCOPED_TRACE(limit);
        shaper.setRateLimit(limit);
        EXPECT_EQ(shaper.curvePosition(440.0f), 0.0f);
    }
}

// At position 0 the curve is the straight line, so the output is the input clamped to [-1, 1]. The
// ten inputs cycle through the block, with two beyond each end.
TEST(SquareShaper, WideBandwidthPassesTheClampedInput)
{
    SquareShaper shaper;
    shaper.setRateLimit(96000.0f);
    const float inputs[] = {-3.0f, -1.0f, -0.731f, -0.2f, 0.0f, 0.05f, 0.5f, 0.99f, 1.0f, 7.0f};
    for (float bandwidth : {96000.0f, 96000.0f / 9.0f, 1e20f})
    {
        SCOPED_TRACE(bandwidth);
        SignalBlock in;
        for (int i = 0; i < SignalBlock::kSize; ++i) in[i] = inputs[i % 10];
        const SignalBlock out = shaper(in, SignalBlock(bandwidth));
        for (int i = 0; i < SignalBlock::kSize; ++i)
            ASSERT_NEAR(out[i], std::max(-1.0f, std::min(1.0f, in[i])), 2e-6) << "sample " << i;
    }
}

// A 0 Hz block must match the 1 Hz block. The mixed block is 88200 Hz everywhere except lane 0 at
// 1 Hz, and must still give the 1 Hz result, so lane 0 alone chooses the curve.
TEST(SquareShaper, OnlyTheFirstBandwidthSampleCountsAndZeroCountsAsOne)
{
    SquareShaper shaper;
    shaper.setRateLimit(88200.0f);
    SignalBlock in;
    for (int i = 0; i < SignalBlock::kSize; ++i) in[i] = std::sin(i * 0.2f);
    SignalBlock mixed(88200.0f);
    mixed[0] = 1.0f;
    const SignalBlock one = shaper(in, SignalBlock(1.0f));
    const SignalBlock zero = shaper(in, SignalBlock(0.0f));
    const SignalBlock firstOnly = shaper(in, mixed);
    for (int i = 0; i < SignalBlock::kSize; ++i)
    {
        EXPECT_EQ(zero[i], one[i]);
        EXPECT_EQ(firstOnly[i], one[i]);
    }
}

TEST(SquareShaper, NarrowBandwidthSquaresASine)
{
    // The RMS of a sine is 0.707, of a square 1: the squarer the curve, the higher the RMS.
    SquareShaper shaper;
    shaper.setRateLimit(88200.0f);
    auto rms = [&](float bandwidth)
    {
        double sum = 0.0;
        for (int b = 0; b < 16; ++b)
        {
            SignalBlock in;
            for (int i = 0; i < SignalBlock::kSize; ++i)
                in[i] = static_cast<float>(std::sin(2.0 * M_PI * (b * 64 + i) / 1024.0));
            const SignalBlock out = shaper(in, SignalBlock(bandwidth));
            for (int i = 0; i < SignalBlock::kSize; ++i) sum += double(out[i]) * out[i];
        }
        return std::sqrt(sum / 1024.0);
    };
    const double straight = rms(88200.0f);
    // A ratio of 100 gives position (10 - 3) / 2 = 3.5. At 10 Hz the ratio is 8820, whose root,
    // about 93.9, clamps to position 22.
    const double some = rms(88200.0f / 100.0f);
    const double most = rms(10.0f);
    EXPECT_NEAR(straight, std::sqrt(0.5), 1e-3);
    EXPECT_GT(some, straight + 0.05);
    EXPECT_GT(most, some);
    EXPECT_GT(most, 0.85);
}

TEST(SquareShaper, NaNInputCountsAsMinusOne)
{
    SquareShaper shaper;
    shaper.setRateLimit(88200.0f);
    for (float bandwidth : {88200.0f, 440.0f, 1.0f})
    {
        SCOPED_TRACE(bandwidth);
        const SignalBlock out =
            shaper(SignalBlock(std::numeric_limits<float>::quiet_NaN()), SignalBlock(bandwidth));
        const SignalBlock low = shaper(SignalBlock(-1.0f), SignalBlock(bandwidth));
        for (int i = 0; i < SignalBlock::kSize; ++i)
        {
            ASSERT_TRUE(std::isfinite(out[i]));
            ASSERT_EQ(out[i], low[i]);
        }
    }
}

// One reading of a curve at a, by linear interpolation between its points.
float readOnce(int row, float a)
{
    // Maps a in [-1, 1] onto p in [0, 63]. The index is clamped to 0..62 so that j + 1 exists. At
    // a = 1, p is 63 and j is 62, and the slope times a fraction of 1 reaches the last point.
    const float p = (a + 1.0f) * 31.5f;
    const float c = std::min(std::max(p, 0.0f), 62.0f);
    const int j = static_cast<int>(c);
    return table().getRow(row)[j] + table().getSlopes(row)[j] * (p - static_cast<float>(j));
}

TEST(SquareShaper, EveryLaneIsTheTwoPassReadingOfItsOwnSample)
{
    // The block is worked in passes; each lane must still be exactly its own sample's result.
    SquareShaper shaper;
    shaper.setRateLimit(96000.0f);
    SignalBlock in;
    // The inputs ramp from -1.25 to 1.25, so both ends fall outside the curve. Lanes 5 to 7 hold
    // +infinity, -infinity and negative zero.
    for (int i = 0; i < SignalBlock::kSize; ++i) in[i] = -1.25f + 2.5f * i / 63.0f;
    in[5] = std::numeric_limits<float>::infinity();
    in[6] = -std::numeric_limits<float>::infinity();
    in[7] = -0.0f;
    for (float bandwidth : {96000.0f, 5000.0f, 440.0f, 37.0f, 1.0f})
    {
        SCOPED_TRACE(bandwidth);
        // The position splits into a row r and a fraction f. Each lane reads rows r and r + 1
        // twice each, feeding the first reading back in, and blends the two results by f.
        const float position = shaper.curvePosition(bandwidth);
        const int r = static_cast<int>(position);
        const float f = position - static_cast<float>(r);
        const SignalBlock out = shaper(in, SignalBlock(bandwidth));
        for (int i = 0; i < SignalBlock::kSize; ++i)
        {
            // Clamping first makes ±infinity read as ±1 at the curve's ends.
            const float a = std::min(std::max(in[i], -1.0f), 1.0f);
            const float v0 = readOnce(r, readOnce(r, a));
            const float v1 = readOnce(r + 1, readOnce(r + 1, a));
            ASSERT_EQ(out[i], v0 + (v1 - v0) * f) << "lane " << i;
        }
    }
}

} // namespace
