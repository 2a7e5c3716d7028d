// Tests of the lane types: every width the processor runs gives, lane by lane, the bits of the
// scalar form, including where SSE2, AVX2 and AVX-512 differ in how they express an operation
// (conditions as masks or mask registers, the running sum across a register's halves).
#include "core/Simd.h"
#include "support/LaneRuns.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace
{

constexpr int kValues = 16;

struct Results
{
    float minimum[kValues], maximum[kValues], selected[kValues], converted[kValues];
    // a / b, and a where a < b, a >= b, a == b and both a < b and b >= a hold (else b).
    float quotient[kValues], below[kValues], atLeast[kValues], equal[kValues], both[kValues];
    // Whether every lane of the value's register holds two numbers (no NaN); and whether every
    // converted integer (never NaN) equals itself and is at least itself.
    bool ordered[kValues];
    bool convertedOrdered = true;
    // sqrt a, |a|, a where a <= b (else b), and the values read each twice in order.
    float root[kValues], magnitude[kValues], lessOrEqual[kValues], eachTwice[kValues];
    bool allOrdered = true, allSelfEqual = true;
    int32_t truncated[kValues], sums[kValues], last[kValues], products[kValues], shifted[kValues];
    bool anyNegative = false;
    int32_t first = 0;
};

uint32_t bitsOf(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

// Each operation over the inputs, N lanes at a time (inlined into the function compiled for the
// width, as every lane kernel is).
template <int N>
VELKO_LANES_INLINE void runOperations(const float* a, const float* b, const int32_t* n, Results& r)
{
    using F = ka::simd::Floats<N>;
    using I = ka::simd::Ints<N>;
    ka::simd::Mask<N> negative{};
    for (int i = 0; i < kValues; i += N)
    {
        const F x = F::loadu(a + i);
        const F y = F::loadu(b + i);
        ka::simd::min(x, y).storeu(r.minimum + i);
        ka::simd::max(x, y).storeu(r.maximum + i);
        I steps;
        std::memcpy(&steps, n + i, sizeof steps);
        const I sums = ka::simd::runningSum(steps);
        ka::simd::select(sums > I(0), x, y).storeu(r.selected + i);
        ka::simd::toFloats(steps).storeu(r.converted + i);
        (x / y).storeu(r.quotient + i);
        ka::simd::select(x < y, x, y).storeu(r.below + i);
        ka::simd::select(x >= y, x, y).storeu(r.atLeast + i);
        ka::simd::select(x == y, x, y).storeu(r.equal + i);
        ka::simd::select((x < y) & (y >= x), x, y).storeu(r.both + i);
        ka::simd::sqrt(x).storeu(r.root + i);
        ka::simd::abs(x).storeu(r.magnitude + i);
        ka::simd::select(x <= y, x, y).storeu(r.lessOrEqual + i);
        F::loadEachTwice(a + i / 2).storeu(r.eachTwice + i);
        r.allOrdered = r.allOrdered && ka::simd::all((x < y) | (y <= x));
        const bool ordered = ka::simd::all((x == x) & (y == y));
        for (int k = 0; k < N; ++k) r.ordered[i + k] = ordered;
        const F c = ka::simd::toFloats(steps);
        r.convertedOrdered = r.convertedOrdered && ka::simd::all((c == c) & (c >= c));
        alignas(64) int32_t lanes[N];
        ka::simd::toInts(x).store(lanes);
        std::memcpy(r.truncated + i, lanes, sizeof lanes);
        sums.store(lanes);
        std::memcpy(r.sums + i, lanes, sizeof lanes);
        ka::simd::broadcastLast(sums).store(lanes);
        std::memcpy(r.last + i, lanes, sizeof lanes);
        negative = negative | (ka::simd::toInts(x) == I(INT32_MIN));
        r.allSelfEqual = r.allSelfEqual && ka::simd::all(steps == steps);
        (steps * I(1664525)).store(lanes);
        std::memcpy(r.products + i, lanes, sizeof lanes);
        ka::simd::shiftRight<9>(steps).store(lanes);
        std::memcpy(r.shifted + i, lanes, sizeof lanes);
        if (i == 0) r.first = ka::simd::lane0(sums);
    }
    r.anyNegative = ka::simd::any(negative);
}

// The running sums restart with every N lanes; the scalar form's are the lanes themselves.
void expectSameAs(const Results& scalar, const Results& r, int width)
{
    const std::string at = std::to_string(width) + " lanes";
    for (int i = 0; i < kValues; ++i)
    {
        SCOPED_TRACE(at + ", value " + std::to_string(i));
        EXPECT_EQ(bitsOf(scalar.minimum[i]), bitsOf(r.minimum[i]));
        EXPECT_EQ(bitsOf(scalar.maximum[i]), bitsOf(r.maximum[i]));
        EXPECT_EQ(bitsOf(scalar.converted[i]), bitsOf(r.converted[i]));
        EXPECT_EQ(bitsOf(scalar.quotient[i]), bitsOf(r.quotient[i]));
        EXPECT_EQ(bitsOf(scalar.below[i]), bitsOf(r.below[i]));
        EXPECT_EQ(bitsOf(scalar.atLeast[i]), bitsOf(r.atLeast[i]));
        EXPECT_EQ(bitsOf(scalar.equal[i]), bitsOf(r.equal[i]));
        EXPECT_EQ(bitsOf(scalar.both[i]), bitsOf(r.both[i]));
        EXPECT_EQ(bitsOf(scalar.root[i]), bitsOf(r.root[i]));
        EXPECT_EQ(bitsOf(scalar.magnitude[i]), bitsOf(r.magnitude[i]));
        EXPECT_EQ(bitsOf(scalar.lessOrEqual[i]), bitsOf(r.lessOrEqual[i]));
        EXPECT_EQ(bitsOf(scalar.eachTwice[i]), bitsOf(r.eachTwice[i]));
        EXPECT_EQ(scalar.truncated[i], r.truncated[i]);
        EXPECT_EQ(scalar.products[i], r.products[i]);
        EXPECT_EQ(scalar.shifted[i], r.shifted[i]);
    }
    EXPECT_EQ(scalar.anyNegative, r.anyNegative) << at;
    EXPECT_TRUE(r.convertedOrdered) << at;
    EXPECT_EQ(scalar.allOrdered, r.allOrdered) << at;
    EXPECT_EQ(scalar.allSelfEqual, r.allSelfEqual) << at;
}

} // namespace

// Each width's operations against the scalar form: NaN in either operand of min, max, the
// quotient and the comparisons (false with NaN, as the scalar ones), quotients and roots of zeros
// of either sign, infinities and negatives, values beyond the integer range, wrapping sums and
// products, shifts of negative integers; and the running sum, its last lane, the selection by it
// and whether a whole register holds numbers against those worked out by hand.
TEST(SimdLanes, EveryWidthGivesTheScalarFormsBits)
{
    const velko::test::AllowEveryInstructionSet allowAgain;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float a[kValues] = {1.0f, -2.5f, nan,    0.0f,  -0.0f,  3e9f, -3e9f, 2147483520.0f,
                              inf,  -inf,  1e-40f, 7.75f, -7.75f, 0.5f, nan,   -1.0f};
    const float b[kValues] = {2.0f, -3.0f, 1.0f, -0.0f, 0.0f,  nan,  4.0f, -1.0f,
                              1.0f, 1.0f,  nan,  8.0f,  -8.0f, 0.5f, nan,  2.0f};
    const int32_t n[kValues] = {1, 2, 3, -7, INT32_MAX, 1, 0, -1, 5, -5, 9, 9, 0, -1, -2, 100};
    Results scalar;
    runOperations<1>(a, b, n, scalar);
    // NaN in a lane fails every comparison; every value is read twice in order.
    EXPECT_FALSE(scalar.allOrdered);
    EXPECT_TRUE(scalar.allSelfEqual);
    // The scalar form itself, against the scalar code's operations.
    for (int i = 0; i < kValues; ++i)
    {
        SCOPED_TRACE("value " + std::to_string(i));
        EXPECT_EQ(bitsOf(a[i / 2]), bitsOf(scalar.eachTwice[i]));
        EXPECT_EQ(bitsOf(a[i] / b[i]), bitsOf(scalar.quotient[i]));
        EXPECT_EQ(bitsOf(a[i] < b[i] ? a[i] : b[i]), bitsOf(scalar.below[i]));
        EXPECT_EQ(bitsOf(a[i] <= b[i] ? a[i] : b[i]), bitsOf(scalar.lessOrEqual[i]));
        EXPECT_EQ(bitsOf(a[i] == b[i] ? a[i] : b[i]), bitsOf(scalar.equal[i]));
        EXPECT_EQ(static_cast<int32_t>(static_cast<uint32_t>(n[i]) * 1664525u), scalar.products[i]);
        EXPECT_EQ(static_cast<int32_t>(static_cast<uint32_t>(n[i]) >> 9), scalar.shifted[i]);
    }

    for (velko::test::InstructionSets sets : velko::test::kEveryInstructionSet)
    {
        velko::test::allowOnly(sets);
        Results r;
        int width = 0;
        ka::simd::dispatch<16>(
            [&](auto w) VELKO_LANES_KERNEL
            {
                width = w.kLanes;
                runOperations<w.kLanes>(a, b, n, r);
            });
        expectSameAs(scalar, r, width);
        for (int i = 0; i < kValues; i += width)
        {
            int32_t sum = 0;
            for (int k = 0; k < width; ++k)
            {
                sum = static_cast<int32_t>(static_cast<uint32_t>(sum) +
                                           static_cast<uint32_t>(n[i + k]));
                EXPECT_EQ(sum, r.sums[i + k]) << width << " lanes, value " << i + k;
                EXPECT_EQ(bitsOf(sum > 0 ? a[i + k] : b[i + k]), bitsOf(r.selected[i + k]))
                    << width << " lanes, value " << i + k;
            }
            for (int k = 0; k < width; ++k) EXPECT_EQ(sum, r.last[i + k]);
            bool ordered = true;
            for (int k = 0; k < width; ++k)
                ordered = ordered && !std::isnan(a[i + k]) && !std::isnan(b[i + k]);
            for (int k = 0; k < width; ++k)
                EXPECT_EQ(ordered, r.ordered[i + k]) << width << " lanes, value " << i + k;
        }
        EXPECT_EQ(n[0], r.first);
    }
}

namespace
{

// A condition as integers: a < b alone, and a < b where not b <= a + 1.
struct MaskResults
{
    int32_t below[kValues], onlyBelow[kValues];
};

template <int N>
VELKO_LANES_INLINE void runMaskOperations(const float* a, const float* b, MaskResults& r)
{
    using F = ka::simd::Floats<N>;
    for (int i = 0; i < kValues; i += N)
    {
        const F x = F::loadu(a + i);
        const F y = F::loadu(b + i);
        alignas(64) int32_t lanes[N];
        ka::simd::asInts(x < y).store(lanes);
        std::memcpy(r.below + i, lanes, sizeof lanes);
        ka::simd::asInts(ka::simd::andNot(y <= x + F(1.0f), x < y)).store(lanes);
        std::memcpy(r.onlyBelow + i, lanes, sizeof lanes);
    }
}

} // namespace

// A condition taken from another and a condition as integers (-1 where it holds), NaN on either
// side included, at every width against the scalar form and against the lanes worked out by hand.
TEST(SimdLanes, ConditionsAsIntegersAndOneWithoutAnother)
{
    const velko::test::AllowEveryInstructionSet allowAgain;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float a[kValues] = {1.0f, -2.5f, nan,  0.0f,  -0.0f, 3e9f, -3e9f, 2.0f,
                              1.0f, -1.0f, 0.5f, 7.75f, 8.0f,  0.5f, nan,   -1.0f};
    const float b[kValues] = {2.0f, -3.0f, 1.0f, -0.0f, 0.0f,  nan,  4.0f, 2.5f,
                              1.5f, 1.0f,  nan,  8.0f,  10.0f, 0.5f, nan,  2.0f};
    MaskResults scalar;
    runMaskOperations<1>(a, b, scalar);
    for (velko::test::InstructionSets sets : velko::test::kEveryInstructionSet)
    {
        velko::test::allowOnly(sets);
        MaskResults r;
        int width = 0;
        ka::simd::dispatch<16>(
            [&](auto w) VELKO_LANES_KERNEL
            {
                width = w.kLanes;
                runMaskOperations<w.kLanes>(a, b, r);
            });
        for (int i = 0; i < kValues; ++i)
        {
            SCOPED_TRACE(std::to_string(width) + " lanes, value " + std::to_string(i));
            const bool below = a[i] < b[i];
            EXPECT_EQ(below ? -1 : 0, r.below[i]);
            EXPECT_EQ(below && !(b[i] <= a[i] + 1.0f) ? -1 : 0, r.onlyBelow[i]);
            EXPECT_EQ(scalar.below[i], r.below[i]);
            EXPECT_EQ(scalar.onlyBelow[i], r.onlyBelow[i]);
        }
    }
}
