// Construction of the square-shaper curves and their two-pass reading.
#include "voice/SquareShaper.h"

#include <cmath>
#include <new>

#include "core/Simd.h"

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

// The table is read in quads: at each point of a row pair, row r's value and slope and row
// r + 1's (SquareShaperTable::getRowPair), one 16-byte load. A point's segment is kept as the byte
// offset of its quad, so that each table read is one load at an offset loaded with it.
inline const float* quadAt(const char* quads, int32_t at)
{
    return reinterpret_cast<const float*>(quads + at);
}

// The quads at N points as columns: q[m] holds member m of every point's quad. readQuadHalves
// takes members 0 and 1 (row r) at the points low, 2 and 3 (row r + 1) at the points high.
VELKO_LANES_INLINE void readQuads(simd::Width<1>, const char* quads, const int32_t* at,
                                  simd::Floats<1> q[4])
{
    for (int m = 0; m < 4; ++m) q[m] = quadAt(quads, at[0])[m];
}
VELKO_LANES_INLINE void readQuadHalves(simd::Width<1>, const char* quads, const int32_t* low,
                                       const int32_t* high, simd::Floats<1> q[4])
{
    for (int m = 0; m < 4; ++m) q[m] = quadAt(quads, m < 2 ? low[0] : high[0])[m];
}

#if VELKO_SSE2
// Four points' quads as rows, then as columns.
VELKO_LANES_INLINE void readQuads(simd::Width<4>, const char* quads, const int32_t* at,
                                  simd::Floats<4> q[4])
{
    __m128 q0 = _mm_load_ps(quadAt(quads, at[0]));
    __m128 q1 = _mm_load_ps(quadAt(quads, at[1]));
    __m128 q2 = _mm_load_ps(quadAt(quads, at[2]));
    __m128 q3 = _mm_load_ps(quadAt(quads, at[3]));
    _MM_TRANSPOSE4_PS(q0, q1, q2, q3);
    q[0] = q0;
    q[1] = q1;
    q[2] = q2;
    q[3] = q3;
}
VELKO_LANES_INLINE void readQuadHalves(simd::Width<4>, const char* quads, const int32_t* low,
                                       const int32_t* high, simd::Floats<4> q[4])
{
    __m128 p[4];
    for (int n = 0; n < 4; ++n)
        p[n] = _mm_shuffle_ps(_mm_load_ps(quadAt(quads, low[n])),
                              _mm_load_ps(quadAt(quads, high[n])), _MM_SHUFFLE(3, 2, 1, 0));
    _MM_TRANSPOSE4_PS(p[0], p[1], p[2], p[3]);
    for (int m = 0; m < 4; ++m) q[m] = p[m];
}
#endif

#if VELKO_AVX2_DISPATCH
// Eight points: each half of a register holds four, the table reads stay one 16-byte load per
// point.
VELKO_AVX2_TARGET inline __m256 pairOf(__m128 low, __m128 high)
{
    return _mm256_insertf128_ps(_mm256_castps128_ps256(low), high, 1);
}

// Four points' quads in each half as columns: register n holds member n of every point.
VELKO_AVX2_TARGET inline void transpose8(__m256 r[4], simd::Floats<8> q[4])
{
    const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]);
    const __m256 t1 = _mm256_unpacklo_ps(r[2], r[3]);
    const __m256 t2 = _mm256_unpackhi_ps(r[0], r[1]);
    const __m256 t3 = _mm256_unpackhi_ps(r[2], r[3]);
    q[0] = _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(1, 0, 1, 0));
    q[1] = _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(3, 2, 3, 2));
    q[2] = _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(1, 0, 1, 0));
    q[3] = _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(3, 2, 3, 2));
}

VELKO_AVX2_TARGET inline void readQuads(simd::Width<8>, const char* quads, const int32_t* at,
                                        simd::Floats<8> q[4])
{
    __m256 r[4];
    for (int n = 0; n < 4; ++n)
        r[n] = pairOf(_mm_load_ps(quadAt(quads, at[n])), _mm_load_ps(quadAt(quads, at[n + 4])));
    transpose8(r, q);
}
VELKO_AVX2_TARGET inline void readQuadHalves(simd::Width<8>, const char* quads, const int32_t* low,
                                             const int32_t* high, simd::Floats<8> q[4])
{
    __m128 points[8];
    for (int n = 0; n < 8; ++n)
        points[n] = _mm_blend_ps(_mm_load_ps(quadAt(quads, low[n])),
                                 _mm_load_ps(quadAt(quads, high[n])), 0xC);
    __m256 r[4];
    for (int n = 0; n < 4; ++n) r[n] = pairOf(points[n], points[n + 4]);
    transpose8(r, q);
}
#endif

// The place of N values (-1 ... +1) on a curve: the segments that hold them (limited to 0 ...
// 62, NaN gives 0; as byte offsets of their quads) and the positions within them.
template <int N>
VELKO_LANES_INLINE void locate(simd::Floats<N> x, int32_t* segment, float* offset)
{
    using F = simd::Floats<N>;
    const F p = (x + F(1.0f)) * F(31.5f);
    const simd::Ints<N> j = simd::toInts(simd::min(simd::max(p, F(0.0f)), F(62.0f)));
    simd::shiftLeft<4>(j).store(segment);
    (p - simd::toFloats(j)).store(offset);
}

// SquareShaper::shape on a row pair in passes over the block, so that no pass waits on the one
// before it sample by sample: the curve points, the first reading (both rows at the same point)
// and the second points, the second reading (row r at the first row's points, row r + 1 at the
// second's) blended. The table reads go point by point, the arithmetic in lanes.
template <int N>
VELKO_LANES_INLINE void shapeLanes(const float* pair, float blendAmount, const float* in,
                                   float* out)
{
    using F = simd::Floats<N>;
    constexpr int kSize = SignalBlock::kSize;
    const char* quads = reinterpret_cast<const char*>(pair);
    alignas(16) int32_t segment[kSize];
    alignas(16) float offset[kSize];
    alignas(16) int32_t segment0[kSize];
    alignas(16) int32_t segment1[kSize];
    alignas(16) float offset0[kSize];
    alignas(16) float offset1[kSize];
    for (int i = 0; i < kSize; i += N)
        locate(simd::min(simd::max(F::load(in + i), F(-1.0f)), F(1.0f)), segment + i, offset + i);
    for (int i = 0; i < kSize; i += N)
    {
        F q[4];
        readQuads(simd::Width<N>{}, quads, segment + i, q);
        const F o = F::load(offset + i);
        locate(q[0] + q[1] * o, segment0 + i, offset0 + i);
        locate(q[2] + q[3] * o, segment1 + i, offset1 + i);
    }
    const F blend(blendAmount);
    for (int i = 0; i < kSize; i += N)
    {
        F p[4];
        readQuadHalves(simd::Width<N>{}, quads, segment0 + i, segment1 + i, p);
        const F v0 = p[0] + p[1] * F::load(offset0 + i);
        const F v1 = p[2] + p[3] * F::load(offset1 + i);
        (v0 + (v1 - v0) * blend).store(out + i);
    }
}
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
    const float* pair = table_->getRowPair(r);
    simd::dispatch<8>([&](auto width) VELKO_LANES_KERNEL
                      { shapeLanes<width.kLanes>(pair, f, in.v, out.v); });
}

} // namespace ka
