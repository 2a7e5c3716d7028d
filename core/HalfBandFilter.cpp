// Coefficients and reset of the half-band decimator.
#include "core/HalfBandFilter.h"

#include "core/Filters.h"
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

// The decimators of four lanes: lane k from filter k (four pointers; lanes nobody uses repeat
// one), every state as HalfBandFilter::process leaves it.
struct HalfBandFilter::Lanes
{
    AllpassLanes a1, a2, b1, b2;
    __m128 lastA, lastB, delayedB;

    template <typename Member>
    static AllpassLanes sections(HalfBandFilter* const* f, Member member)
    {
        const AllpassSection* s[kMaxLanes];
        for (int k = 0; k < kMaxLanes; ++k) s[k] = &(f[k]->*member);
        return AllpassLanes(s);
    }

    explicit Lanes(HalfBandFilter* const* f)
        : a1(sections(f, &HalfBandFilter::a1_)), a2(sections(f, &HalfBandFilter::a2_)),
          b1(sections(f, &HalfBandFilter::b1_)), b2(sections(f, &HalfBandFilter::b2_)),
          lastA(_mm_setr_ps(f[0]->lastA_, f[1]->lastA_, f[2]->lastA_, f[3]->lastA_)),
          lastB(_mm_setr_ps(f[0]->lastB_, f[1]->lastB_, f[2]->lastB_, f[3]->lastB_)),
          delayedB(_mm_setr_ps(f[0]->delayedB_, f[1]->delayedB_, f[2]->delayedB_, f[3]->delayedB_))
    {
    }

    // Four outputs of every lane from its next eight inputs.
    void step4(const __m128* xs, __m128* ys)
    {
        const __m128 half = _mm_set1_ps(0.5f);
        for (int n = 0; n < 4; ++n)
        {
            const __m128 a = a2.step(a1.step(xs[2 * n]));
            const __m128 b = b2.step(b1.step(xs[2 * n + 1]));
            ys[n] = _mm_mul_ps(half, _mm_add_ps(a, delayedB));
            lastA = a;
            lastB = b;
            delayedB = b;
        }
    }

    void store(HalfBandFilter* const* filters, int count) const
    {
        AllpassSection* s[kMaxLanes];
        auto storeSections = [&](AllpassSection HalfBandFilter::*member, const AllpassLanes& l)
        {
            for (int k = 0; k < kMaxLanes; ++k) s[k] = &(filters[k < count ? k : 0]->*member);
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
};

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
    Lanes d(f);
    for (int j = 0; j < outputs; j += 4)
    {
        // Eight input samples of every lane make four outputs.
        __m128 xs[8], ys[4];
        lanes::gather4(x, 2 * j, xs);
        lanes::gather4(x, 2 * j + 4, xs + 4);
        d.step4(xs, ys);
        float* y[kMaxLanes];
        for (int k = 0; k < kMaxLanes; ++k) y[k] = k < count ? out[k] + j : scratch;
        lanes::scatter4(ys, 0, y);
    }
    d.store(filters, count);
}

void HalfBandFilter::processLanesWith(HalfBandFilter* const* filters, const float* const* in,
                                      float* const* out, int outputs, Biquad* const* biquads,
                                      const float* const* biquadIn, float* const* biquadOut,
                                      int count)
{
    // Unused lanes repeat lane 0's filters and inputs and write to scratch.
    alignas(16) float scratch[4];
    alignas(16) float biquadScratch[8];
    HalfBandFilter* f[kMaxLanes];
    const Biquad* q[kMaxLanes];
    const float* x[kMaxLanes];
    const float* qx[kMaxLanes];
    for (int k = 0; k < kMaxLanes; ++k)
    {
        f[k] = filters[k < count ? k : 0];
        q[k] = biquads[k < count ? k : 0];
        x[k] = in[k < count ? k : 0];
        qx[k] = biquadIn[k < count ? k : 0];
    }
    Lanes d(f);
    lanes::BiquadLanes b(q);
    for (int j = 0; j < outputs; j += 4)
    {
        // Eight input samples of every lane make four decimated outputs; the biquads take eight
        // steps meanwhile.
        __m128 xs[8], ys[4], bx[8], by[8];
        lanes::gather4(x, 2 * j, xs);
        lanes::gather4(x, 2 * j + 4, xs + 4);
        lanes::gather4(qx, 2 * j, bx);
        lanes::gather4(qx, 2 * j + 4, bx + 4);
        for (int n = 0; n < 4; ++n) by[n] = b.step(bx[n]).v;
        d.step4(xs, ys);
        for (int n = 4; n < 8; ++n) by[n] = b.step(bx[n]).v;
        float* y[kMaxLanes];
        float* qy[kMaxLanes];
        for (int k = 0; k < kMaxLanes; ++k)
        {
            y[k] = k < count ? out[k] + j : scratch;
            qy[k] = k < count ? biquadOut[k] + 2 * j : biquadScratch;
        }
        lanes::scatter4(ys, 0, y);
        lanes::scatter4(by, 0, qy);
        lanes::scatter4(by + 4, 4, qy);
    }
    d.store(filters, count);
    b.storeState(biquads, count);
}

#else

void HalfBandFilter::processLanes(HalfBandFilter* const* filters, const float* const* in,
                                  float* const* out, int outputs, int count)
{
    for (int k = 0; k < count; ++k)
        for (int j = 0; j < outputs; ++j)
            out[k][j] = filters[k]->process(in[k][2 * j], in[k][2 * j + 1]);
}

void HalfBandFilter::processLanesWith(HalfBandFilter* const* filters, const float* const* in,
                                      float* const* out, int outputs, Biquad* const* biquads,
                                      const float* const* biquadIn, float* const* biquadOut,
                                      int count)
{
    processLanes(filters, in, out, outputs, count);
    for (int k = 0; k < count; ++k)
    {
        Biquad& b = *biquads[k];
        for (int i = 0; i < 2 * outputs; ++i)
        {
            const float x = biquadIn[k][i];
            const float y = b.b0 * x + b.b1 * b.x1 + b.b2 * b.x2 + b.c1 * b.y1 + b.c2 * b.y2;
            b.x2 = b.x1;
            b.x1 = x;
            b.y2 = b.y1;
            b.y1 = y;
            biquadOut[k][i] = y;
        }
    }
}

#endif

} // namespace ka
