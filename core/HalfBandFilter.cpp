// Coefficients and reset of the half-band decimator.
#include "core/HalfBandFilter.h"

#include "core/Lanes.h"

namespace ka
{

HalfBandFilter::HalfBandFilter()
{
    a1_.a = 0.0798664f;
    a2_.a = 0.5453537f;
    b1_.a = 0.2838293f;
    b2_.a = 0.8344119f;
}

void HalfBandFilter::clear()
{
    a1_.clear();
    a2_.clear();
    b1_.clear();
    b2_.clear();
    lastA_ = lastB_ = delayedB_ = 0.0f;
}

#if VELKO_SSE2

namespace
{
// One allpass section of four filters, lane k from filter k's section.
struct AllpassLanes
{
    __m128 x0, x1, y0, y1, a;

    explicit AllpassLanes(const HalfBandFilter::AllpassSection* const* s)
    {
        x0 = _mm_setr_ps(s[0]->x0, s[1]->x0, s[2]->x0, s[3]->x0);
        x1 = _mm_setr_ps(s[0]->x1, s[1]->x1, s[2]->x1, s[3]->x1);
        y0 = _mm_setr_ps(s[0]->y0, s[1]->y0, s[2]->y0, s[3]->y0);
        y1 = _mm_setr_ps(s[0]->y1, s[1]->y1, s[2]->y1, s[3]->y1);
        a = _mm_setr_ps(s[0]->a, s[1]->a, s[2]->a, s[3]->a);
    }

    // AllpassSection::process in every lane.
    __m128 step(__m128 x)
    {
        const __m128 y = _mm_add_ps(_mm_mul_ps(a, _mm_sub_ps(x, y0)), x0);
        x1 = x0;
        x0 = x;
        y1 = y0;
        y0 = y;
        return y;
    }

    void store(HalfBandFilter::AllpassSection* const* s, int count) const
    {
        alignas(16) float v[4][4];
        _mm_store_ps(v[0], x0);
        _mm_store_ps(v[1], x1);
        _mm_store_ps(v[2], y0);
        _mm_store_ps(v[3], y1);
        for (int k = 0; k < count; ++k)
        {
            s[k]->x0 = v[0][k];
            s[k]->x1 = v[1][k];
            s[k]->y0 = v[2][k];
            s[k]->y1 = v[3][k];
        }
    }
};
} // namespace

void HalfBandFilter::processLanes(HalfBandFilter* const* filters, const float* const* in,
                                  float* const* out, int outputs, int count)
{
    // Unused lanes repeat lane 0's filter and input and write to scratch.
    alignas(16) float scratch[4];
    HalfBandFilter* f[kMaxLanes];
    const float* x[kMaxLanes];
    for (int k = 0; k < kMaxLanes; ++k)
    {
        f[k] = filters[k < count ? k : 0];
        x[k] = in[k < count ? k : 0];
    }
    AllpassSection* s[kMaxLanes];
    auto sections = [&](AllpassSection HalfBandFilter::*member)
    {
        for (int k = 0; k < kMaxLanes; ++k) s[k] = &(f[k]->*member);
    };
    sections(&HalfBandFilter::a1_);
    AllpassLanes a1(s);
    sections(&HalfBandFilter::a2_);
    AllpassLanes a2(s);
    sections(&HalfBandFilter::b1_);
    AllpassLanes b1(s);
    sections(&HalfBandFilter::b2_);
    AllpassLanes b2(s);
    __m128 lastA = _mm_setr_ps(f[0]->lastA_, f[1]->lastA_, f[2]->lastA_, f[3]->lastA_);
    __m128 lastB = _mm_setr_ps(f[0]->lastB_, f[1]->lastB_, f[2]->lastB_, f[3]->lastB_);
    __m128 delayedB =
        _mm_setr_ps(f[0]->delayedB_, f[1]->delayedB_, f[2]->delayedB_, f[3]->delayedB_);
    const __m128 half = _mm_set1_ps(0.5f);

    for (int j = 0; j < outputs; j += 4)
    {
        // Eight input samples of every lane make four outputs.
        __m128 xs[8], ys[4];
        lanes::gather4(x, 2 * j, xs);
        lanes::gather4(x, 2 * j + 4, xs + 4);
        for (int n = 0; n < 4; ++n)
        {
            const __m128 a = a2.step(a1.step(xs[2 * n]));
            const __m128 b = b2.step(b1.step(xs[2 * n + 1]));
            ys[n] = _mm_mul_ps(half, _mm_add_ps(a, delayedB));
            lastA = a;
            lastB = b;
            delayedB = b;
        }
        float* y[kMaxLanes];
        for (int k = 0; k < kMaxLanes; ++k) y[k] = k < count ? out[k] + j : scratch;
        lanes::scatter4(ys, 0, y);
    }

    auto storeSections = [&](AllpassSection HalfBandFilter::*member, const AllpassLanes& l)
    {
        for (int k = 0; k < count; ++k) s[k] = &(filters[k]->*member);
        l.store(s, count);
    };
    storeSections(&HalfBandFilter::a1_, a1);
    storeSections(&HalfBandFilter::a2_, a2);
    storeSections(&HalfBandFilter::b1_, b1);
    storeSections(&HalfBandFilter::b2_, b2);
    alignas(16) float v[3][4];
    _mm_store_ps(v[0], lastA);
    _mm_store_ps(v[1], lastB);
    _mm_store_ps(v[2], delayedB);
    for (int k = 0; k < count; ++k)
    {
        filters[k]->lastA_ = v[0][k];
        filters[k]->lastB_ = v[1][k];
        filters[k]->delayedB_ = v[2][k];
    }
}

#else

void HalfBandFilter::processLanes(HalfBandFilter* const* filters, const float* const* in,
                                  float* const* out, int outputs, int count)
{
    for (int k = 0; k < count; ++k)
        for (int j = 0; j < outputs; ++j)
            out[k][j] = filters[k]->process(in[k][2 * j], in[k][2 * j + 1]);
}

#endif

} // namespace ka
