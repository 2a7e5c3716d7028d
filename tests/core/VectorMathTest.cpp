// Tests of the block helpers: lane arithmetic and masks, the sine and exponential
// approximations, shapers, crossfade and 2x upsampling.
#include "core/VectorMath.h"
#include "core/SignalBlock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace
{

const float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Lane i holds start + step·i, computed in float. For example, rampBlock(1, 1) holds 1 to 64.
ka::SignalBlock rampBlock(float start, float step)
{
    ka::SignalBlock b;
    for (int i = 0; i < ka::SignalBlock::kSize; ++i) b[i] = start + step * static_cast<float>(i);
    return b;
}

// A block is exactly 64 floats with 16-byte alignment. The default constructor zeroes every lane
// and the scalar constructor fills every lane. store writes all 64 lanes to plain memory and load
// reads them back.
TEST(SignalBlock, IsSixtyFourAlignedFloats)
{
    static_assert(sizeof(ka::SignalBlock) == 64 * sizeof(float), "64 floats");
    static_assert(alignof(ka::SignalBlock) == 16, "16-byte aligned");
    ka::SignalBlock zero;
    ka::SignalBlock splat(2.5f);
    for (int i = 0; i < 64; ++i)
    {
        ASSERT_EQ(zero[i], 0.0f);
        ASSERT_EQ(splat[i], 2.5f);
    }
    float memory[64];
    rampBlock(1.0f, 1.0f).store(memory);
    // The ramp holds 1 to 64, so lane 63 holds 64 and the reloaded lane 10 holds 11.
    EXPECT_EQ(memory[63], 64.0f);
    EXPECT_EQ(ka::SignalBlock::load(memory)[10], 11.0f);
}

// Each case compares every lane with the scalar lambda applied to that lane of a. The comparison
// is exact, not approximate, so block sqrt, division and min/max must round exactly as the scalar
// forms do. abs(-a) expects a itself because every lane of a is positive.
TEST(SignalBlock, ArithmeticIsLaneByLane)
{
    const ka::SignalBlock a = rampBlock(1.0f, 1.0f); // 1 .. 64
    const ka::SignalBlock b(2.0f);
    const struct
    {
        const char* name;
        ka::SignalBlock result;
        float (*expected)(float);
    } cases[] = {
        {"a + b", a + b, [](float x) { return x + 2.0f; }},
        {"a - b", a - b, [](float x) { return x - 2.0f; }},
        {"a * b", a * b, [](float x) { return x * 2.0f; }},
        {"a / b", a / b, [](float x) { return x / 2.0f; }},
        {"a + s", a + 3.0f, [](float x) { return x + 3.0f; }},
        {"s - a", 3.0f - a, [](float x) { return 3.0f - x; }},
        {"s * a", 0.5f * a, [](float x) { return 0.5f * x; }},
        {"s / a", 1.0f / a, [](float x) { return 1.0f / x; }},
        {"-a", -a, [](float x) { return -x; }},
        {"sqrt", ka::sqrt(a), [](float x) { return std::sqrt(x); }},
        {"abs", ka::abs(-a), [](float x) { return x; }},
        {"min", ka::min(a, ka::SignalBlock(10.0f)), [](float x) { return std::fmin(x, 10.0f); }},
        {"max", ka::max(a, ka::SignalBlock(10.0f)), [](float x) { return std::fmax(x, 10.0f); }},
        {"clamp", ka::clamp(a, 5.0f, 20.0f),
         [](float x) { return std::fmin(std::fmax(x, 5.0f), 20.0f); }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // ASSERT stops a case at its first wrong lane, so the trace names a single lane.
        for (int i = 0; i < 64; ++i) ASSERT_EQ(c.result[i], c.expected(a[i])) << "lane " << i;
    }
}

// The result is the index of the first lane in the final run of identical values: a constant block
// gives 0, and a ramp gives 63. Identity is by bits, not by ==. A -0 at lane 10 breaks the run of
// +0s (result 11), while a run of NaNs counts as constant (result 1), although NaN never compares
// equal.
TEST(SignalBlock, ConstantTailStartIsWhereTheLastValueBegins)
{
    const ka::SignalBlock ramp = rampBlock(0.0f, 1.0f);
    ka::SignalBlock zeros;
    zeros[10] = -0.0f; // the same value, other bits
    ka::SignalBlock nans(kNaN);
    nans[0] = 1.0f;
    ka::SignalBlock step(2.0f);
    for (int i = 40; i < 64; ++i) step[i] = 3.0f;
    ka::SignalBlock late(5.0f);
    late[63] = 6.0f;
    ka::SignalBlock gap(7.0f);
    gap[20] = 8.0f;
    const struct
    {
        const char* name;
        ka::SignalBlock block;
        int expected;
    } cases[] = {{"constant", ka::SignalBlock(1.5f), 0},
                 {"ramp", ramp, 63},
                 {"signed zero", zeros, 11},
                 {"NaNs", nans, 1},
                 {"step", step, 40},
                 {"last differs", late, 63},
                 {"one gap", gap, 21}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ka::constantTailStart(c.block.v), c.expected);
    }
}

// A sum of blocks is the zero block with each added in turn, bit for bit: no blocks give +0, a
// lone -0 becomes +0 (from +0), and the order of the additions shows where rounding, infinities
// and NaN meet. Also in place, the sum written over the first block.
TEST(SignalBlock, SumOfBlocksIsTheZeroBlockAddedToInOrder)
{
    // Lane 0 holds -0 and lanes 1 to 3 hold 1e30, +inf and NaN. Lane 63 holds 3e38, which
    // overflows to +inf once b's 3e38 is added.
    ka::SignalBlock a = rampBlock(-1.0f, 0.03125f);
    a[0] = -0.0f;
    a[1] = 1e30f;
    a[2] = kInf;
    a[3] = kNaN;
    a[63] = 3.0e38f;
    // Lanes 1 and 2 cancel a's values, giving 0 and NaN (inf plus -inf). The ramp adds amounts far
    // below a's spacing, so rounding depends on the order of additions.
    ka::SignalBlock b = rampBlock(1e-8f, -1e-9f);
    b[1] = -1e30f;
    b[2] = -kInf;
    b[63] = 3.0e38f;
    // The values start at 2^24, where floats are 2 apart, so odd sums round. Lane 0 is a second
    // -0.
    ka::SignalBlock c = rampBlock(16777216.0f, 1.0f);
    c[0] = -0.0f;
    // a is listed twice to show that a source may repeat. Counts 0 to 4 cover every prefix,
    // including no blocks.
    const float* blocks[] = {a.v, b.v, c.v, a.v};
    for (int count = 0; count <= 4; ++count)
    {
        SCOPED_TRACE(count);
        ka::SignalBlock expected;
        for (int j = 0; j < count; ++j) expected += ka::SignalBlock::load(blocks[j]);
        // Starts at 5 so that a result left unwritten, in particular for count 0, would fail the
        // check.
        ka::SignalBlock sum(5.0f);
        ka::sumBlocks(blocks, count, sum.v);
        for (int i = 0; i < 64; ++i)
            EXPECT_EQ(std::memcmp(&sum[i], &expected[i], sizeof(float)), 0) << "sample " << i;
    }
    // The destination is also the first source. The expected value comes from the untouched a, so
    // the aliased call must still give the same bits.
    ka::SignalBlock inPlace = a;
    const float* sources[] = {inPlace.v, b.v};
    ka::SignalBlock expected;
    expected += a;
    expected += b;
    ka::sumBlocks(sources, 2, inPlace.v);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(std::memcmp(&inPlace[i], &expected[i], sizeof(float)), 0) << "sample " << i;
}

// NaN clamps to the lower bound (-1), and each infinity clamps to the bound on its side.
TEST(SignalBlock, ClampMapsNaNToTheLowerBound)
{
    ka::SignalBlock x(kNaN);
    x[1] = kInf;
    x[2] = -kInf;
    const ka::SignalBlock c = ka::clamp(x, -1.0f, 1.0f);
    EXPECT_EQ(c[0], -1.0f);
    EXPECT_EQ(c[1], 1.0f);
    EXPECT_EQ(c[2], -1.0f);
}

TEST(SignalBlock, MasksSelectLanes)
{
    // No lane is exactly 0 because the step is 1 from -31.5. Lane 34 is exactly 2.5, so the == and
    // != cases each hit one lane.
    const ka::SignalBlock a = rampBlock(-31.5f, 1.0f); // lanes 0..31 negative
    const ka::SignalBlock zero;
    const ka::SignalBlock plus(1.0f), minus(-1.0f);
    const struct
    {
        const char* name;
        ka::BlockMask mask;
        bool (*expected)(float);
    } cases[] = {
        {">", a > zero, [](float x) { return x > 0.0f; }},
        {">=", a >= ka::SignalBlock(0.5f), [](float x) { return x >= 0.5f; }},
        {"<", a < zero, [](float x) { return x < 0.0f; }},
        {"<=", a <= ka::SignalBlock(-0.5f), [](float x) { return x <= -0.5f; }},
        {"==", a == ka::SignalBlock(2.5f), [](float x) { return x == 2.5f; }},
        {"!=", a != ka::SignalBlock(2.5f), [](float x) { return x != 2.5f; }},
        {"and", (a > zero) & (a < ka::SignalBlock(3.0f)), [](float x) { return x > 0 && x < 3; }},
        {"or", (a < ka::SignalBlock(-30.0f)) | (a > ka::SignalBlock(30.0f)),
         [](float x) { return x < -30 || x > 30; }},
        {"not", ~(a > zero), [](float x) { return !(x > 0.0f); }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // select takes plus where the mask lane is set and minus elsewhere. Each lane is checked
        // against the scalar predicate, for the mask and for the selected value.
        const ka::SignalBlock s = ka::select(c.mask, plus, minus);
        for (int i = 0; i < 64; ++i)
        {
            ASSERT_EQ(c.mask[i], c.expected(a[i])) << "lane " << i;
            ASSERT_EQ(s[i], c.expected(a[i]) ? 1.0f : -1.0f) << "lane " << i;
        }
    }
}

// Inputs of -127 and below give exactly 0, not a denormal. Inputs of 128 and above give +inf, and
// NaN gives 0. Other values are checked to a relative error of 2e-5.
TEST(Exp2Approx, GivenValues)
{
    const struct
    {
        float x, expected;
    } cases[] = {{0.0f, 1.0f},       {1.0f, 2.0f},     {-1.0f, 0.5f},
                 {0.5f, 1.4142135f}, {10.0f, 1024.0f}, {-10.0f, 1.0f / 1024.0f},
                 {3.3f, 9.8491553f}, {-200.0f, 0.0f},  {-127.0f, 0.0f},
                 {-1e30f, 0.0f},     {-kInf, 0.0f},    {128.0f, kInf},
                 {200.0f, kInf},     {kInf, kInf},     {kNaN, 0.0f}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.x);
        const float y = ka::exp2Approx(c.x);
        // A relative tolerance is meaningless when the expected value is 0 or inf, since 2e-5
        // times that is 0 or inf, so those cases need exact equality.
        if (c.expected == 0.0f || std::isinf(c.expected))
            EXPECT_EQ(y, c.expected);
        else
            EXPECT_NEAR(y, c.expected, 2e-5f * c.expected);
    }
}

TEST(Exp2Approx, RelativeErrorOverTheWholeRange)
{
    double worst = 0.0;
    // The exact value is taken from the float input itself, so rounding x to float is not counted
    // as error.
    for (double x = -126.0; x < 127.9; x += 0.0013)
    {
        const float f = static_cast<float>(x);
        const double exact = std::exp2(static_cast<double>(f));
        worst = std::max(worst, std::fabs(ka::exp2Approx(f) - exact) / exact);
    }
    EXPECT_LT(worst, 2e-5);
}

TEST(Exp2Approx, IsContinuousAcrossWholeNumbers)
{
    for (int k = -20; k <= 20; ++k)
    {
        SCOPED_TRACE(k);
        // The float just below each whole number must give nearly the same value as the whole
        // number, so there is no jump where the integer part changes.
        const float below = ka::exp2Approx(std::nextafter(static_cast<float>(k), -kInf));
        const float at = ka::exp2Approx(static_cast<float>(k));
        EXPECT_NEAR(below / at, 1.0f, 1e-5f);
    }
}

// Accuracy is absolute, within 2e-7. The 100-radian case tests reduction of large arguments.
TEST(CosApprox, GivenValues)
{
    const struct
    {
        float x, expected;
    } cases[] = {{0.0f, 1.0f},       {3.1415927f, -1.0f}, {-3.1415927f, -1.0f}, {1.5707964f, 0.0f},
                 {1.0471976f, 0.5f}, {6.2831855f, 1.0f},  {100.0f, 0.86231887f}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.x);
        EXPECT_NEAR(ka::cosApprox(c.x), c.expected, 2e-7f);
    }
}

TEST(CosApprox, IsEvenAndAccurate)
{
    double worst = 0.0;
    // Every sampled x must give bitwise the same result as -x, and the worst absolute error
    // against double cos over ±50 must stay below 2e-7.
    for (double x = -50.0; x <= 50.0; x += 0.00097)
    {
        const float f = static_cast<float>(x);
        ASSERT_EQ(ka::cosApprox(f), ka::cosApprox(-f)) << f;
        worst = std::max(worst, std::fabs(ka::cosApprox(f) - std::cos(static_cast<double>(f))));
    }
    EXPECT_LT(worst, 2e-7);
}

TEST(CosApprox, HugeAndNaNInputsAreDefined)
{
    // NaN must propagate. Huge and infinite inputs only have to return.
    EXPECT_TRUE(std::isnan(ka::cosApprox(kNaN)));
    for (float x : {1e10f, 3e38f, kInf})
    {
        SCOPED_TRACE(x);
        ka::cosApprox(x); // a meaningless value, but no undefined conversion
    }
}

// A phase p in cycles maps to -cos(2πp): 0 gives -1, 0.25 gives 0, 0.5 gives +1 and 1 gives -1
// again.
TEST(CosOfPhase, IsMinusCosineOfTheCycle)
{
    EXPECT_NEAR(ka::cosOfPhase(ka::SignalBlock(0.0f))[0], -1.0f, 1e-7f);
    EXPECT_NEAR(ka::cosOfPhase(ka::SignalBlock(0.5f))[0], 1.0f, 1e-7f);
    EXPECT_NEAR(ka::cosOfPhase(ka::SignalBlock(0.25f))[0], 0.0f, 1e-6f);
    EXPECT_NEAR(ka::cosOfPhase(ka::SignalBlock(1.0f))[0], -1.0f, 1e-6f);
    const ka::SignalBlock phase = rampBlock(0.0f, 1.0f / 63.0f);
    const ka::SignalBlock y = ka::cosOfPhase(phase);
    for (int i = 0; i < 64; ++i)
        ASSERT_NEAR(y[i], -std::cos(2.0 * M_PI * phase[i]), 1e-6) << "lane " << i;
}

TEST(BlockApproximations, MatchTheScalarFormsLaneByLane)
{
    // The block forms may compute several lanes at once; every lane must keep the scalar
    // result's exact bits, out-of-range and non-finite inputs included.
    ka::SignalBlock special;
    // The first 24 lanes take these values as they are. Later lanes scale them by 0.37·i, so lane
    // 30 gets 1e-40 × 11.1, while NaN and infinities stay non-finite.
    const float specials[] = {0.0f,      -0.0f,     kNaN,      -kNaN,         kInf,    -kInf,
                              1e-40f,    -1e-40f,   126.99f,   127.0f,        128.0f,  -126.5f,
                              -127.0f,   -150.0f,   3e9f,      -3e9f,         1.7e38f, -1.7e38f,
                              0.785398f, 1.570796f, 3.141592f, 2147483520.0f, 2.2e9f,  0.5f};
    for (int i = 0; i < 64; ++i) special[i] = specials[i % 24] * (i < 24 ? 1.0f : 0.37f * i);
    const struct
    {
        const char* name;
        ka::SignalBlock x;
    } cases[] = {{"ramp", rampBlock(-20.0f, 0.63f)},
                 {"fine ramp", rampBlock(-1.0f, 0.031f)},
                 {"wide ramp", rampBlock(-4e5f, 12345.7f)},
                 {"special", special}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const ka::SignalBlock cosine = ka::cosApprox(c.x);
        const ka::SignalBlock exponential = ka::exp2Approx(c.x);
        const ka::SignalBlock phase = ka::cosOfPhase(c.x);
        for (int i = 0; i < 64; ++i)
        {
            ASSERT_EQ(ka::bitsFromFloat(cosine[i]), ka::bitsFromFloat(ka::cosApprox(c.x[i])))
                << "cosApprox lane " << i << " of " << c.x[i];
            ASSERT_EQ(ka::bitsFromFloat(exponential[i]), ka::bitsFromFloat(ka::exp2Approx(c.x[i])))
                << "exp2Approx lane " << i << " of " << c.x[i];
            // A cosOfPhase lane must equal the scalar cosApprox of the lane times 6.2831855 minus
            // 3.1415927, in float and in that order, bit for bit.
            ASSERT_EQ(ka::bitsFromFloat(phase[i]),
                      ka::bitsFromFloat(ka::cosApprox(6.2831855f * c.x[i] - 3.1415927f)))
                << "cosOfPhase lane " << i << " of " << c.x[i];
        }
    }
}

TEST(Shapers, CubicShaperMixFadesToTheSoftClipper)
{
    const struct
    {
        float x, amount, expected;
    } cases[] = {{0.5f, 0.0f, 0.5f}, {0.5f, 1.0f, 0.6875f},  {0.5f, 0.5f, 0.59375f},
                 {1.0f, 1.0f, 1.0f}, {-1.0f, 1.0f, -1.0f},   {2.0f, 1.0f, -1.0f},
                 {0.0f, 1.0f, 0.0f}, {-0.5f, 1.0f, -0.6875f}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "x " << c.x << " amount " << c.amount);
        // Every lane holds the same input, so checking lane 5 stands for all of them.
        EXPECT_FLOAT_EQ(ka::cubicShaperMix(ka::SignalBlock(c.x), ka::SignalBlock(c.amount))[5],
                        c.expected);
    }
}

TEST(Shapers, SqrtShapeMix)
{
    const struct
    {
        float a, b, c, expected;
    } cases[] = {{1.0f, 2.0f, 8.0f, 19.0f},
                 {0.0f, 1.0f, 0.0f, 0.0f},
                 {-1.0f, 0.5f, 2.0f, 0.25f},
                 {3.0f, 0.0f, 50.0f, 3.0f}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.c);
        EXPECT_FLOAT_EQ(
            ka::sqrtShapeMix(ka::SignalBlock(c.a), ka::SignalBlock(c.b), ka::SignalBlock(c.c))[0],
            c.expected);
    }
    // A negative index has no square root.
    EXPECT_TRUE(std::isnan(
        ka::sqrtShapeMix(ka::SignalBlock(0.0f), ka::SignalBlock(1.0f), ka::SignalBlock(-1.0f))[0]));
}

TEST(Shapers, BipolarCrossfadeRunsFromAThroughBToC)
{
    // The result is b + (s − b)·|d|, where s is c for d > 0 and a otherwise. For example, d = -0.5
    // gives 20 + (10 − 20)·0.5 = 15. -0 is not above 0, but |d| is 0, so it gives b.
    const ka::SignalBlock a(10.0f), b(20.0f), c(40.0f);
    const struct
    {
        float d, expected;
    } cases[] = {{-1.0f, 10.0f}, {-0.5f, 15.0f}, {0.0f, 20.0f},
                 {0.5f, 30.0f},  {1.0f, 40.0f},  {-0.0f, 20.0f}};
    for (const auto& k : cases)
    {
        SCOPED_TRACE(k.d);
        EXPECT_EQ(ka::bipolarCrossfade(a, b, c, ka::SignalBlock(k.d))[7], k.expected);
    }
}

TEST(Shapers, EveryLaneIsItsOwnFormulaExactly)
{
    // The shapers may work several lanes at once; each lane must be exactly the formula on that
    // lane's values, NaN, signed zeros and infinities included.
    const ka::SignalBlock a = rampBlock(-3.0f, 0.11f);
    const ka::SignalBlock b = rampBlock(2.0f, -0.07f);
    const ka::SignalBlock c = rampBlock(5.0f, 0.37f);
    ka::SignalBlock d = rampBlock(-1.3f, 0.041f);
    ka::SignalBlock index = rampBlock(-2.0f, 0.73f);
    // NaN, signed zeros, infinities and denormals go into lanes 3i of d and 5i+1 of index, so both
    // the sign test and the square root see each of them.
    const float specials[] = {kNaN, -kNaN, 0.0f, -0.0f, kInf, -kInf, 1e-40f, -1e-40f};
    for (int i = 0; i < 8; ++i)
    {
        d[3 * i] = specials[i];
        index[5 * i + 1] = specials[i];
    }
    const ka::SignalBlock fade = ka::bipolarCrossfade(a, b, c, d);
    const ka::SignalBlock shape = ka::sqrtShapeMix(a, b, index);
    for (int i = 0; i < 64; ++i)
    {
        // The expected values repeat each formula in scalar float with the same order of
        // operations, so any lane whose rounding differs shows up in the bit comparison.
        const float s = d[i] > 0.0f ? c[i] : a[i];
        const float expectedFade = b[i] + (s - b[i]) * std::fabs(d[i]);
        const float expectedShape = a[i] + b[i] * (index[i] + 0.5f * std::sqrt(0.5f * index[i]));
        ASSERT_EQ(ka::bitsFromFloat(fade[i]), ka::bitsFromFloat(expectedFade)) << "lane " << i;
        ASSERT_EQ(ka::bitsFromFloat(shape[i]), ka::bitsFromFloat(expectedShape)) << "lane " << i;
    }
}

// The lower half repeats lanes 0 to 31 of the input twice each, filling 64 lanes. The upper half
// does the same with lanes 32 to 63, so the two calls together turn one block into two.
TEST(Upsample, EachHalfIsDoubledSampleAndHold)
{
    const ka::SignalBlock in = rampBlock(0.0f, 1.0f);
    const ka::SignalBlock lower = ka::upsample2xLowerHalf(in);
    const ka::SignalBlock upper = ka::upsample2xUpperHalf(in);
    for (int j = 0; j < 32; ++j)
    {
        ASSERT_EQ(lower[2 * j], in[j]);
        ASSERT_EQ(lower[2 * j + 1], in[j]);
        ASSERT_EQ(upper[2 * j], in[32 + j]);
        ASSERT_EQ(upper[2 * j + 1], in[32 + j]);
    }
}

} // namespace
