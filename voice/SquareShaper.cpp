// Construction of the square-shaper curves and their two-pass reading.
#include "voice/SquareShaper.h"

#include <cmath>
#include <new>

#include "core/Simd.h"
#include "core/VectorMath.h"

namespace ka
{

namespace
{
constexpr int kOrders = SquareShaperTable::kChebyshevOrders;
constexpr int kPoints = SquareShaperTable::kPoints;

// Limits x to [lo, hi]; NaN gives lo.
inline float clampTo(float x, float lo, float hi)
{
    x = x > lo ? x : lo;
    return x < hi ? x : hi;
}

// Index of the segment of a curve that holds p (0 ... 63 scaled), limited to 0 ... 62.
inline int segmentOf(float p)
{
    const float c = clampTo(p, 0.0f, 62.0f);
    return static_cast<int>(c);
}

// The place of a (-1 ... +1) on a curve: its segment and the position within the curve.
struct CurvePoint
{
    int segment;
    float offset; // position - segment
};
inline CurvePoint curvePoint(float a)
{
    const float p = (a + 1.0f) * 31.5f;
    const int j = segmentOf(p);
    return {j, p - static_cast<float>(j)};
}

// The curve points of a block (64 values), each clamped to -1 ... +1 first when clampInput is
// set.
inline void curvePoints(const float* a, bool clampInput, int* segment, float* offset)
{
    for (int i = 0; i < SignalBlock::kSize; ++i)
    {
        const CurvePoint u = curvePoint(clampInput ? clampTo(a[i], -1.0f, 1.0f) : a[i]);
        segment[i] = u.segment;
        offset[i] = u.offset;
    }
}

// A curve read at a point by linear interpolation: row[j] + (row[j + 1] - row[j]) x offset, the
// difference taken from the slopes.
inline float readCurve(const float* row, const float* slopes, CurvePoint at)
{
    return row[at.segment] + slopes[at.segment] * at.offset;
}

#if VELKO_AVX2_DISPATCH
#define VELKO_AVX2 __attribute__((target("avx2")))

// curvePoint of eight points: the segments (as byte offsets of their quads in a row pair) and the
// offsets within them.
VELKO_AVX2 inline void locate8(__m256 x, int32_t* segment, float* offset)
{
    const __m256 p = _mm256_mul_ps(_mm256_add_ps(x, _mm256_set1_ps(1.0f)), _mm256_set1_ps(31.5f));
    const __m256i j = _mm256_cvttps_epi32(
        _mm256_min_ps(_mm256_max_ps(p, _mm256_setzero_ps()), _mm256_set1_ps(62.0f)));
    _mm256_store_si256(reinterpret_cast<__m256i*>(segment), _mm256_slli_epi32(j, 4));
    _mm256_store_ps(offset, _mm256_sub_ps(p, _mm256_cvtepi32_ps(j)));
}

VELKO_AVX2 inline __m128 quadAt(const char* quads, int32_t at)
{
    return _mm_load_ps(reinterpret_cast<const float*>(quads + at));
}

VELKO_AVX2 inline __m256 pairOf(__m128 low, __m128 high)
{
    return _mm256_insertf128_ps(_mm256_castps128_ps256(low), high, 1);
}

// Four points' quads in each half as columns: register n holds member n of every point.
VELKO_AVX2 inline void transpose8(__m256& q0, __m256& q1, __m256& q2, __m256& q3)
{
    const __m256 t0 = _mm256_unpacklo_ps(q0, q1);
    const __m256 t1 = _mm256_unpacklo_ps(q2, q3);
    const __m256 t2 = _mm256_unpackhi_ps(q0, q1);
    const __m256 t3 = _mm256_unpackhi_ps(q2, q3);
    q0 = _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(1, 0, 1, 0));
    q1 = _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(3, 2, 3, 2));
    q2 = _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(1, 0, 1, 0));
    q3 = _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(3, 2, 3, 2));
}

// The four-lane reading of SquareShaper::shape eight points at a time where the processor has
// AVX2: the same operations per point; each half of a register holds four points, the table
// reads stay one 16-byte load per point.
VELKO_AVX2 void shapeAvx2(const float* pair, float blendAmount, const float* in, float* out)
{
    constexpr int kSize = SignalBlock::kSize;
    const char* quads = reinterpret_cast<const char*>(pair);
    alignas(32) int32_t segment[kSize];
    alignas(32) float offset[kSize];
    alignas(32) int32_t segment0[kSize];
    alignas(32) int32_t segment1[kSize];
    alignas(32) float offset0[kSize];
    alignas(32) float offset1[kSize];
    for (int i = 0; i < kSize; i += 8)
        locate8(_mm256_min_ps(_mm256_max_ps(_mm256_loadu_ps(in + i), _mm256_set1_ps(-1.0f)),
                              _mm256_set1_ps(1.0f)),
                segment + i, offset + i);
    // Both rows read at the same point.
    for (int i = 0; i < kSize; i += 8)
    {
        __m256 q0 = pairOf(quadAt(quads, segment[i]), quadAt(quads, segment[i + 4]));
        __m256 q1 = pairOf(quadAt(quads, segment[i + 1]), quadAt(quads, segment[i + 5]));
        __m256 q2 = pairOf(quadAt(quads, segment[i + 2]), quadAt(quads, segment[i + 6]));
        __m256 q3 = pairOf(quadAt(quads, segment[i + 3]), quadAt(quads, segment[i + 7]));
        transpose8(q0, q1, q2, q3);
        const __m256 o = _mm256_load_ps(offset + i);
        locate8(_mm256_add_ps(q0, _mm256_mul_ps(q1, o)), segment0 + i, offset0 + i);
        locate8(_mm256_add_ps(q2, _mm256_mul_ps(q3, o)), segment1 + i, offset1 + i);
    }
    // The second reading: row r at first0's points, row r + 1 at first1's.
    const __m256 blend = _mm256_set1_ps(blendAmount);
    __m128 points[8];
    for (int i = 0; i < kSize; i += 8)
    {
        for (int n = 0; n < 8; ++n)
            points[n] =
                _mm_blend_ps(quadAt(quads, segment0[i + n]), quadAt(quads, segment1[i + n]), 0xC);
        __m256 p0 = pairOf(points[0], points[4]);
        __m256 p1 = pairOf(points[1], points[5]);
        __m256 p2 = pairOf(points[2], points[6]);
        __m256 p3 = pairOf(points[3], points[7]);
        transpose8(p0, p1, p2, p3);
        const __m256 v0 = _mm256_add_ps(p0, _mm256_mul_ps(p1, _mm256_load_ps(offset0 + i)));
        const __m256 v1 = _mm256_add_ps(p2, _mm256_mul_ps(p3, _mm256_load_ps(offset1 + i)));
        _mm256_storeu_ps(out + i, _mm256_add_ps(v0, _mm256_mul_ps(_mm256_sub_ps(v1, v0), blend)));
    }
}
#undef VELKO_AVX2
#endif
} // namespace

SquareShaperTable::SquareShaperTable()
    : chebyshev_(new (std::nothrow) double[kOrders * kOrders]()),
      curves_(new (std::nothrow) float[kRows * kPoints]()),
      slopes_(new (std::nothrow) float[kRows * kPoints]()),
      pairs_(new (std::nothrow) float[(kRows - 1) * kPoints * 4]())
{
    if (isValid()) build();
}

const SquareShaperTable* SquareShaperTable::instance()
{
    static const SquareShaperTable table;
    return table.isValid() ? &table : nullptr;
}

void SquareShaperTable::build()
{
    double* t = chebyshev_.get();
    auto at = [t](int order, int power) -> double& { return t[order * kOrders + power]; };

    // T_0 = 1, T_1 = x, T_j = 2 x T_(j-1) - T_(j-2).
    at(0, 0) = 1.0;
    at(1, 1) = 1.0;
    for (int j = 2; j < kOrders; ++j)
    {
        at(j, 0) = -at(j - 2, 0);
        for (int i = 1; i <= j; ++i) at(j, i) = 2.0 * at(j - 1, i - 1) - at(j - 2, i);
    }

    // The square wave's series: 1, -1/3, 1/5, -1/7 ... on the odd orders.
    double series[kOrders] = {};
    for (int k = 1; k < kOrders; k += 2) series[k] = (k % 4 == 1 ? 1.0 : -1.0) / k;

    // Each curve is the partial series up to order n, sum of series[k] T_k(x). It is evaluated
    // with the recurrence T_k = 2 x T_(k-1) - T_(k-2) rather than from the power coefficients
    // above: those reach 1e17 by order 45 and cancel, which would leave the highest curves
    // several percent off and no longer odd.
    for (int n = 2; n <= 46; n += 2)
    {
        double values[kPoints];
        double lo = 0.0, hi = 0.0;
        for (int i = 0; i < kPoints; ++i)
        {
            const double x = i * 0.031746031746031744 - 1.0;
            double previous = 1.0, current = x; // T_0, T_1
            double v = series[0] + series[1] * x;
            for (int k = 2; k <= n; ++k)
            {
                const double next = 2.0 * x * current - previous;
                previous = current;
                current = next;
                v += series[k] * current;
            }
            values[i] = v;
            if (i == 0 || v < lo) lo = v;
            if (i == 0 || v > hi) hi = v;
        }
        float* row = curves_.get() + (n / 2 - 1) * kPoints;
        for (int i = 0; i < kPoints; ++i)
            row[i] = static_cast<float>(2.0 * (values[i] - lo) / (hi - lo) - 1.0);
    }
    float* last = curves_.get() + kLastCurve * kPoints;
    for (int i = 0; i < kPoints; ++i) last[kPoints + i] = last[i];
    // Row 24 stays zero.

    for (int r = 0; r < kRows; ++r)
    {
        const float* row = curves_.get() + r * kPoints;
        float* slopes = slopes_.get() + r * kPoints;
        for (int i = 0; i + 1 < kPoints; ++i) slopes[i] = row[i + 1] - row[i];
    }

    for (int r = 0; r + 1 < kRows; ++r)
    {
        float* pair = pairs_.get() + r * kPoints * 4;
        for (int i = 0; i < kPoints; ++i)
        {
            pair[4 * i] = getRow(r)[i];
            pair[4 * i + 1] = getSlopes(r)[i];
            pair[4 * i + 2] = getRow(r + 1)[i];
            pair[4 * i + 3] = getSlopes(r + 1)[i];
        }
    }
}

SquareShaper::SquareShaper() : table_(SquareShaperTable::instance()) {}

float SquareShaper::curvePosition(float bandwidth) const
{
    float b = bandwidth > 1.0f ? bandwidth : 1.0f;
    b = b < rateLimit_ ? b : rateLimit_;
    // A rate limit of 0 or below, or NaN, gives NaN or a ratio below 1: the straight line.
    const float position = (std::sqrt(rateLimit_ / b) - 1.0f) * 0.5f - 1.0f;
    return clampTo(position, 0.0f, static_cast<float>(SquareShaperTable::kLastCurve));
}

void SquareShaper::shape(const SignalBlock& in, float bandwidth, SignalBlock& out) const
{
    if (table_ == nullptr)
    {
        for (int i = 0; i < SignalBlock::kSize; ++i) out[i] = clampTo(in[i], -1.0f, 1.0f);
        return;
    }
    const float position = curvePosition(bandwidth);
    const int r = static_cast<int>(position);
    const float f = position - static_cast<float>(r);
#if VELKO_SSE2
    // In passes over the block, so that no pass waits on the one before it sample by sample: the
    // curve points, the first reading, the second reading's points, the second reading. The
    // rows' points and slopes come by one 16-byte load per point from the row pair (the table
    // reads stay one by one) and the arithmetic runs as vectors; every lane computes row[j] +
    // slope[j] x offset and the blend as the loop below does.
    constexpr int kSize = SignalBlock::kSize;
    const float* pair = table_->getRowPair(r);
#if VELKO_AVX2_DISPATCH
    if (cpuHasAvx2())
    {
        shapeAvx2(pair, f, in.v, out.v);
        return;
    }
#endif
    const __m128 minusOne = _mm_set1_ps(-1.0f);
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 scale = _mm_set1_ps(31.5f);
    const __m128 zero = _mm_setzero_ps();
    const __m128 lastSegment = _mm_set1_ps(62.0f);
    // The segments and the offsets within them of four points, as curvePoint. A segment is kept
    // as the byte offset of its quad in the row pair, so that each table read is one load at an
    // offset loaded with it.
    const char* quads = reinterpret_cast<const char*>(pair);
    auto locate = [&](__m128 x, int32_t* segment, float* offset)
    {
        const __m128 p = _mm_mul_ps(_mm_add_ps(x, one), scale);
        const __m128i j = _mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(p, zero), lastSegment));
        _mm_store_si128(reinterpret_cast<__m128i*>(segment), _mm_slli_epi32(j, 4));
        _mm_store_ps(offset, _mm_sub_ps(p, _mm_cvtepi32_ps(j)));
    };
    auto quad = [quads](int32_t at)
    { return _mm_load_ps(reinterpret_cast<const float*>(quads + at)); };
    alignas(16) int32_t segment[kSize];
    alignas(16) float offset[kSize];
    alignas(16) float first0[kSize];
    alignas(16) float first1[kSize];
    alignas(16) int32_t segment0[kSize];
    alignas(16) int32_t segment1[kSize];
    alignas(16) float offset0[kSize];
    alignas(16) float offset1[kSize];
    for (int i = 0; i < kSize; i += 4)
        locate(_mm_min_ps(_mm_max_ps(_mm_load_ps(in.v + i), minusOne), one), segment + i,
               offset + i);
    // Both rows read at the same point: four points' quads as rows, then as columns.
    for (int i = 0; i < kSize; i += 4)
    {
        __m128 q0 = quad(segment[i]);
        __m128 q1 = quad(segment[i + 1]);
        __m128 q2 = quad(segment[i + 2]);
        __m128 q3 = quad(segment[i + 3]);
        _MM_TRANSPOSE4_PS(q0, q1, q2, q3);
        const __m128 o = _mm_load_ps(offset + i);
        const __m128 f0 = _mm_add_ps(q0, _mm_mul_ps(q1, o));
        const __m128 f1 = _mm_add_ps(q2, _mm_mul_ps(q3, o));
        _mm_store_ps(first0 + i, f0);
        _mm_store_ps(first1 + i, f1);
        locate(f0, segment0 + i, offset0 + i);
        locate(f1, segment1 + i, offset1 + i);
    }
    // The second reading: row r at first0's points, row r + 1 at first1's.
    const __m128 blend = _mm_set1_ps(f);
    for (int i = 0; i < kSize; i += 4)
    {
        __m128 p[4];
        for (int n = 0; n < 4; ++n)
            p[n] = _mm_shuffle_ps(quad(segment0[i + n]), quad(segment1[i + n]),
                                  _MM_SHUFFLE(3, 2, 1, 0));
        _MM_TRANSPOSE4_PS(p[0], p[1], p[2], p[3]);
        const __m128 v0 = _mm_add_ps(p[0], _mm_mul_ps(p[1], _mm_load_ps(offset0 + i)));
        const __m128 v1 = _mm_add_ps(p[2], _mm_mul_ps(p[3], _mm_load_ps(offset1 + i)));
        _mm_store_ps(out.v + i, _mm_add_ps(v0, _mm_mul_ps(_mm_sub_ps(v1, v0), blend)));
    }
#else
    const float* row0 = table_->getRow(r);
    const float* row1 = table_->getRow(r + 1);
    const float* slopes0 = table_->getSlopes(r);
    const float* slopes1 = table_->getSlopes(r + 1);
    // Each curve twice; the first reading of both rows is at the same point. The work goes in
    // passes over the block, so that the arithmetic of all lanes runs as vectors and only the
    // table reads go one by one; every value is the one the sample-by-sample form computes.
    constexpr int kSize = SignalBlock::kSize;
    alignas(16) int segment[kSize];
    alignas(16) float offset[kSize];
    alignas(16) float first0[kSize];
    alignas(16) float first1[kSize];
    alignas(16) int segment0[kSize];
    alignas(16) int segment1[kSize];
    alignas(16) float offset0[kSize];
    alignas(16) float offset1[kSize];
    curvePoints(in.v, true, segment, offset);
    for (int i = 0; i < kSize; ++i)
    {
        const CurvePoint u{segment[i], offset[i]};
        first0[i] = readCurve(row0, slopes0, u);
        first1[i] = readCurve(row1, slopes1, u);
    }
    curvePoints(first0, false, segment0, offset0);
    curvePoints(first1, false, segment1, offset1);
    for (int i = 0; i < kSize; ++i)
    {
        const float v0 = readCurve(row0, slopes0, CurvePoint{segment0[i], offset0[i]});
        const float v1 = readCurve(row1, slopes1, CurvePoint{segment1[i], offset1[i]});
        out[i] = v0 + (v1 - v0) * f;
    }
#endif
}

} // namespace ka
