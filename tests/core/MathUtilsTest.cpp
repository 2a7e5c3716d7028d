// Tests of the scalar helpers, the float-to-int conversions, the oscillator constants and the
// unit-range projections.
#include "core/MathUtils.h"
#include "core/DSPConstants.h"
#include "core/Projections.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{

// Float infinity and NaN; the double conversions below also take them, widened to the matching
// double values.
const float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(MathUtils, SignOfZeroIsZeroAndOfNaNIsMinusOne)
{
    // Zero of either sign gives 0 and NaN gives -1. The smallest subnormal float still counts as
    // positive.
    const struct
    {
        float x, sign;
    } cases[] = {{1.5f, 1.0f},  {-2.0f, -1.0f}, {0.0f, 0.0f},   {-0.0f, 0.0f},
                 {kNaN, -1.0f}, {kInf, 1.0f},   {-kInf, -1.0f}, {1e-45f, 1.0f}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.x);
        EXPECT_EQ(ka::sign(c.x), c.sign);
    }
}

TEST(MathUtils, NaNAndInfinityTests)
{
    const double dInf = std::numeric_limits<double>::infinity();
    const double dNaN = std::numeric_limits<double>::quiet_NaN();
    // The largest finite double must count as neither infinite nor NaN.
    const struct
    {
        double x;
        bool infinite, nan;
    } cases[] = {{dInf, true, false},
                 {-dInf, true, false},
                 {dNaN, false, true},
                 {1.7976931348623157e308, false, false},
                 {0.0, false, false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.x);
        EXPECT_EQ(ka::isInfinite(c.x), c.infinite);
        EXPECT_EQ(ka::isNaN(c.x), c.nan);
    }
}

TEST(MathUtils, LineThroughTwoPoints)
{
    // The slope is (y2 - y1) / (x2 - x1) and the intercept is y at x = 0. For (1, 3) and (3, 7)
    // the slope is 4 / 2 = 2 and the intercept is 3 - 2 * 1 = 1. Equal y values give slope 0 and
    // an intercept equal to that y.
    const struct
    {
        float x1, x2, y1, y2, slope, intercept;
    } cases[] = {{0.0f, 2.0f, 1.0f, 5.0f, 2.0f, 1.0f},
                 {1.0f, 3.0f, 3.0f, 7.0f, 2.0f, 1.0f},
                 {-1.0f, 1.0f, 4.0f, 0.0f, -2.0f, 2.0f},
                 {2.0f, 4.0f, 6.0f, 6.0f, 0.0f, 6.0f}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message()
                     << "(" << c.x1 << ", " << c.y1 << ") (" << c.x2 << ", " << c.y2 << ")");
        EXPECT_FLOAT_EQ(ka::lineSlope(c.x1, c.x2, c.y1, c.y2), c.slope);
        EXPECT_FLOAT_EQ(ka::lineIntercept(c.x1, c.x2, c.y1, c.y2), c.intercept);
    }
}

TEST(MathUtils, SaturatingConversionTruncatesAndClamps)
{
    // Values truncate toward zero: -1.9 gives -1 and 2147483646.5 gives 2147483646. Anything past
    // the int32 range, infinities included, clamps to INT32_MAX or INT32_MIN.
    const struct
    {
        double x;
        int32_t result;
    } cases[] = {{1.9, 1},
                 {-1.9, -1},
                 {0.0, 0},
                 {2147483646.5, 2147483646},
                 {2147483647.0, INT32_MAX},
                 {2147483648.0, INT32_MAX},
                 {1e300, INT32_MAX},
                 {-2147483648.0, INT32_MIN},
                 {-2147483649.0, INT32_MIN},
                 {kInf, INT32_MAX},
                 {-kInf, INT32_MIN},
                 {kNaN, 0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.x);
        EXPECT_EQ(ka::saturatingFloatToInt(c.x), c.result);
    }
    // NaN gives 0 by default, or the fallback passed as the second argument.
    EXPECT_EQ(ka::saturatingFloatToInt(kNaN, -7), -7);
}

TEST(MathUtils, WrappingConversionTakesTheValueModuloTwoToThe32)
{
    // Each result is the value truncated toward zero, then taken modulo 2^32. So -1.5 truncates to
    // -1, which is 0xFFFFFFFF, and -(2^32) - 3 leaves -3, which is 0xFFFFFFFD. Infinities and NaN
    // give 0.
    const struct
    {
        double x;
        uint32_t result;
    } cases[] = {{5.7, 5u},
                 {-1.0, 0xFFFFFFFFu},
                 {-1.5, 0xFFFFFFFFu},
                 {2147483647.0, 0x7FFFFFFFu},
                 {2147483648.0, 0x80000000u},
                 {-2147483648.0, 0x80000000u},
                 {4294967295.9, 0xFFFFFFFFu},
                 {4294967296.0 + 5.0, 5u},
                 {-4294967296.0 - 3.0, 0xFFFFFFFDu},
                 {3.0 * 4294967296.0 + 1024.0, 1024u},
                 {1e30, static_cast<uint32_t>(std::fmod(1e30, 4294967296.0))},
                 {kInf, 0u},
                 {-kInf, 0u},
                 {kNaN, 0u}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.x);
        EXPECT_EQ(ka::wrappingFloatToUint32(c.x), c.result);
        // The int32 variant must give the same 32 bits read as signed, so 2^31 comes out as
        // INT32_MIN.
        EXPECT_EQ(ka::wrappingFloatToInt32(c.x), static_cast<int32_t>(c.result));
    }
    // A phase increment of 0.75 of a turn equals one of -0.25.
    EXPECT_EQ(ka::wrappingFloatToInt32(0.75 * 4294967296.0), -1073741824);
    // 0xC0000000 is 3 * 2^30; read as signed it is -2^30, a quarter turn backwards.
    EXPECT_EQ(ka::signedPhase(0xC0000000u), -1073741824);
}

TEST(MathUtils, FloatBitPatterns)
{
    // These are the IEEE 754 single-precision patterns of 1 and -2. The last check confirms that a
    // NaN keeps its payload bits through the round trip.
    EXPECT_EQ(ka::floatFromBits(0x3F800000u), 1.0f);
    EXPECT_EQ(ka::bitsFromFloat(-2.0f), 0xC0000000u);
    EXPECT_EQ(ka::bitsFromFloat(ka::floatFromBits(0x7FC00001u)), 0x7FC00001u);
}

TEST(DSPConstants, ValuesOfTheSineOscillators)
{
    // Each constant must match its expected float exactly. kSineShaperPeak is sqrt(2) - sqrt(2)^3
    // / 6, about 1.41421 - 0.47140, and kSineShaperGain is its reciprocal. The two phase scales
    // divide 4 * sqrt(2) and 4 by 2^32.
    const struct
    {
        const char* name;
        float value, expected;
    } cases[] = {{"kSqrt2", ka::kSqrt2, 1.4142135f},
                 {"kTwoSqrt2", ka::kTwoSqrt2, 2.828427f},
                 {"kFourSqrt2", ka::kFourSqrt2, 5.656854f},
                 {"kSineShaperPeak", ka::kSineShaperPeak, 0.94280905f},
                 {"kSineShaperGain", ka::kSineShaperGain, 1.0606601f},
                 {"kIntPhaseRange", ka::kIntPhaseRange, 4294967296.0f},
                 {"kIntPhaseToTriangle", ka::kIntPhaseToTriangle, 5.656854f / 4294967296.0f},
                 {"kIntPhaseRangeCopy", ka::kIntPhaseRangeCopy, 4294967296.0f},
                 {"kChorusPhaseRange", ka::kChorusPhaseRange, 4294967296.0f},
                 {"kChorusPhaseScale", ka::kChorusPhaseScale, 4.0f / 4294967296.0f}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.value, c.expected);
    }
    // kSqrt2 must equal the float square root of 2 to the last bit, not just nearly.
    EXPECT_EQ(ka::kSqrt2, std::sqrt(2.0f));
    // The shaper gain brings the peak of x - x^3/6 at the triangle's peak to 1.
    EXPECT_NEAR((ka::kSqrt2 - ka::kSqrt2 * ka::kSqrt2 * ka::kSqrt2 / 6.0f) * ka::kSineShaperGain,
                1.0f, 1e-6f);
}

TEST(Projections, MapTheUnitRange)
{
    // smoothstep at 0.25 gives 0.15625, the value of 3x^2 - 2x^3 = 0.1875 - 0.03125. bell is 1 at
    // the centre, 2^-10 at both ends and 2^-2.5 at a quarter.
    const struct
    {
        const char* name;
        ka::projections::Projection f;
        float x, expected;
    } cases[] = {{"identity", ka::projections::identity, 0.3f, 0.3f},
                 {"flip", ka::projections::flip, 0.25f, 0.75f},
                 {"clip below", ka::projections::clip, -0.5f, 0.0f},
                 {"clip above", ka::projections::clip, 1.5f, 1.0f},
                 {"clip inside", ka::projections::clip, 0.4f, 0.4f},
                 {"smoothstep 0", ka::projections::smoothstep, 0.0f, 0.0f},
                 {"smoothstep half", ka::projections::smoothstep, 0.5f, 0.5f},
                 {"smoothstep 1", ka::projections::smoothstep, 1.0f, 1.0f},
                 {"smoothstep quarter", ka::projections::smoothstep, 0.25f, 0.15625f},
                 {"bell centre", ka::projections::bell, 0.5f, 1.0f},
                 {"bell 0", ka::projections::bell, 0.0f, 1.0f / 1024.0f},
                 {"bell 1", ka::projections::bell, 1.0f, 1.0f / 1024.0f},
                 {"bell quarter", ka::projections::bell, 0.25f, 0.17677669f}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_FLOAT_EQ(c.f(c.x), c.expected);
    }
}

} // namespace
