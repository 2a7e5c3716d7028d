// Tests of the lane types: every width the processor runs gives, lane by lane, the bits of the
// scalar form, including where SSE2, AVX2 and AVX-512 differ in how they express an operation
// (conditions as masks or mask registers, the running sum across a register's halves).
#include "core/Simd.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>

namespace
{

constexpr int kValues = 16;

struct Results
{
    float minimum[kValues], maximum[kValues], selected[kValues], converted[kValues];
    float below[kValues], atMost[kValues];
    int32_t truncated[kValues], sums[kValues], last[kValues], squared[kValues], shifted[kValues];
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
        alignas(64) int32_t lanes[N];
        ka::simd::toInts(x).store(lanes);
        std::memcpy(r.truncated + i, lanes, sizeof lanes);
        sums.store(lanes);
        std::memcpy(r.sums + i, lanes, sizeof lanes);
        ka::simd::broadcastLast(sums).store(lanes);
        std::memcpy(r.last + i, lanes, sizeof lanes);
        (steps * steps).store(lanes);
        std::memcpy(r.squared + i, lanes, sizeof lanes);
        ka::simd::shiftRight<9>(steps).store(lanes);
        std::memcpy(r.shifted + i, lanes, sizeof lanes);
        ka::simd::select(x < y, x, y).storeu(r.below + i);
        ka::simd::select(x <= y, x, y).storeu(r.atMost + i);
        negative = negative | (ka::simd::toInts(x) == I(INT32_MIN));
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
        EXPECT_EQ(scalar.truncated[i], r.truncated[i]);
        EXPECT_EQ(scalar.squared[i], r.squared[i]);
        EXPECT_EQ(scalar.shifted[i], r.shifted[i]);
        EXPECT_EQ(bitsOf(scalar.below[i]), bitsOf(r.below[i]));
        EXPECT_EQ(bitsOf(scalar.atMost[i]), bitsOf(r.atMost[i]));
    }
    EXPECT_EQ(scalar.anyNegative, r.anyNegative) << at;
}

} // namespace

// Each width's operations against the scalar form: NaN in either operand of min, max and the
// comparisons, zeros of both signs, values beyond the integer range, wrapping sums and products,
// right shifts of negative integers; and the running sum, its last lane and the selection
// by it against the sums worked out by hand.
TEST(SimdLanes, EveryWidthGivesTheScalarFormsBits)
{
    struct AllowAgain
    {
        ~AllowAgain()
        {
            ka::allowAvx2(true);
            ka::allowWideRegisters(true);
        }
    } allowAgain;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float a[kValues] = {1.0f, -2.5f, nan,    0.0f,  -0.0f,  3e9f, -3e9f, 2147483520.0f,
                              inf,  -inf,  1e-40f, 7.75f, -7.75f, 0.5f, nan,   -1.0f};
    const float b[kValues] = {2.0f, -3.0f, 1.0f, -0.0f, 0.0f,  nan,  4.0f, -1.0f,
                              1.0f, 1.0f,  nan,  8.0f,  -8.0f, 0.5f, nan,  2.0f};
    const int32_t n[kValues] = {1, 2, 3, -7, INT32_MAX, 1, 0, -1, 5, -5, 9, 9, 0, -1, -2, 100};
    Results scalar;
    runOperations<1>(a, b, n, scalar);
    // The shift brings in zeros above a negative value; the product wraps: (2^31 - 1)^2 = 1 mod
    // 2^32.
    EXPECT_EQ(static_cast<int32_t>(0xFFFFFFF9u >> 9), scalar.shifted[3]);
    EXPECT_EQ(1, scalar.squared[4]);

    for (int allowed = 0; allowed < 3; ++allowed)
    {
        ka::allowAvx2(allowed > 0);
        ka::allowWideRegisters(allowed > 1);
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
        }
        EXPECT_EQ(n[0], r.first);
    }
}
