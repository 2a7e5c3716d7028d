// Coefficients and reset of the half-band decimator.
#include "core/HalfBandFilter.h"

#include "core/Filters.h"
#include "core/Lanes.h"

namespace ka
{

HalfBandFilter::HalfBandFilter()
{
    // Fixed allpass coefficients of chains A and B; clear() zeroes only the states and keeps
    // these.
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

namespace
{
namespace simd = ka::simd;
using Section = HalfBandFilter::AllpassSection;

// One allpass section of N filters, lane k from that section of filter k.
template <int N>
struct AllpassLanes
{
    using F = simd::Floats<N>;
    using Filters = lanes::LaneProcs<HalfBandFilter, N>;
    F x0, x1, y0, y1, a;

    // Each field is read through the member pointer s, so one constructor serves all four
    // sections; lanes past the count repeat filter 0 as LaneProcs arranges.
    VELKO_LANES_INLINE AllpassLanes(const Filters& f, Section HalfBandFilter::*s)
        : x0(f.gather([s](HalfBandFilter& h) { return (h.*s).x0; })),
          x1(f.gather([s](HalfBandFilter& h) { return (h.*s).x1; })),
          y0(f.gather([s](HalfBandFilter& h) { return (h.*s).y0; })),
          y1(f.gather([s](HalfBandFilter& h) { return (h.*s).y1; })),
          a(f.gather([s](HalfBandFilter& h) { return (h.*s).a; }))
    {
    }

    // AllpassSection::process in every lane.
    VELKO_LANES_INLINE F step(F x)
    {
        // The same expression as AllpassSection::process, so each lane gives the scalar float; x1
        // and y1 are only carried along to be stored back.
        const F y = a * (x - y0) + x0;
        x1 = x0;
        x0 = x;
        y1 = y0;
        y0 = y;
        return y;
    }

    VELKO_LANES_INLINE void store(const Filters& f, Section HalfBandFilter::*s) const
    {
        // One aligned row per state field; a is not written back because step never changes it.
        alignas(16) float v[4][N];
        x0.store(v[0]);
        x1.store(v[1]);
        y0.store(v[2]);
        y1.store(v[3]);
        // Only f.count() filters are written, so the repeated lanes leave nothing behind.
        for (int k = 0; k < f.count(); ++k)
        {
            Section& section = f[k].*s;
            section.x0 = v[0][k];
            section.x1 = v[1][k];
            section.y0 = v[2][k];
            section.y1 = v[3][k];
        }
    }
};
} // namespace

// The decimators of N lanes, lane k from filter k (lanes nobody uses repeat the first), every
// state as HalfBandFilter::process leaves it.
template <int N>
struct HalfBandFilter::Lanes
{
    using F = simd::Floats<N>;
    using Filters = lanes::LaneProcs<HalfBandFilter, N>;
    AllpassLanes<N> a1, a2, b1, b2;
    F lastA, lastB, delayedB;

    // The four sections and the three output states of every lane, gathered from the filters.
    VELKO_LANES_INLINE explicit Lanes(const Filters& f)
        : a1(f, &HalfBandFilter::a1_), a2(f, &HalfBandFilter::a2_), b1(f, &HalfBandFilter::b1_),
          b2(f, &HalfBandFilter::b2_), lastA(f.gather(&HalfBandFilter::lastA_)),
          lastB(f.gather(&HalfBandFilter::lastB_)), delayedB(f.gather(&HalfBandFilter::delayedB_))
    {
    }

    // N outputs of every lane from its next 2 N inputs.
    VELKO_LANES_INLINE void step(const F* xs, F* ys)
    {
        // xs holds samples 2j ... 2j + 2N - 1 in order, so xs[2n] and xs[2n + 1] are the earlier
        // and later sample of output n's pair.
        for (int n = 0; n < N; ++n)
        {
            const F a = a2.step(a1.step(xs[2 * n]));
            const F b = b2.step(b1.step(xs[2 * n + 1]));
            // delayedB is read before it is replaced, giving chain B's result from the previous
            // pair, as process does.
            ys[n] = F(0.5f) * (a + delayedB);
            lastA = a;
            lastB = b;
            delayedB = b;
        }
    }

    VELKO_LANES_INLINE void store(const Filters& f) const
    {
        a1.store(f, &HalfBandFilter::a1_);
        a2.store(f, &HalfBandFilter::a2_);
        b1.store(f, &HalfBandFilter::b1_);
        b2.store(f, &HalfBandFilter::b2_);
        f.scatter(lastA, &HalfBandFilter::lastA_);
        f.scatter(lastB, &HalfBandFilter::lastB_);
        f.scatter(delayedB, &HalfBandFilter::delayedB_);
    }
};

template <int N>
void HalfBandFilter::runLanes(HalfBandFilter* const* filters, const float* const* in,
                              float* const* out, int outputs, int count)
{
    using F = simd::Floats<N>;
    // Unused lanes repeat lane 0's filter and input and write to scratch.
    alignas(16) float scratch[N];
    const float* x[N];
    // Unused lanes read in[0], matching the filter 0 state that LaneProcs gives them.
    for (int k = 0; k < N; ++k) x[k] = in[k < count ? k : 0];
    const lanes::LaneProcs<HalfBandFilter, N> f(filters, count);
    Lanes<N> d(f);
    // Each pass consumes 2N inputs and makes N outputs per lane, so outputs must be a multiple of
    // N.
    for (int j = 0; j < outputs; j += N)
    {
        // 2 N input samples of every lane make N outputs.
        F xs[2 * N], ys[N];
        lanes::gatherSamples(x, 2 * j, xs);
        lanes::gatherSamples(x, 2 * j + N, xs + N);
        d.step(xs, ys);
        float* y[N];
        // Unused lanes write their N outputs into scratch, which is never read.
        for (int k = 0; k < N; ++k) y[k] = k < count ? out[k] + j : scratch;
        lanes::scatterSamples(ys, 0, y);
    }
    // States go back once, after the whole run.
    d.store(f);
}

void HalfBandFilter::processLanes(HalfBandFilter* const* filters, const float* const* in,
                                  float* const* out, int outputs, int count)
{
    constexpr int kLanes = simd::kBaseLanes;
    // Filters are taken kBaseLanes at a time; with 6 filters and 4 lanes the groups hold 4 and 2.
    for (int first = 0; first < count; first += kLanes)
        runLanes<kLanes>(filters + first, in + first, out + first, outputs,
                         count - first < kLanes ? count - first : kLanes);
}

template <int N>
void HalfBandFilter::runLanesWith(HalfBandFilter* const* filters, const float* const* in,
                                  float* const* out, int outputs, Biquad* const* biquads,
                                  const float* const* biquadIn, float* const* biquadOut, int count)
{
    using F = simd::Floats<N>;
    // Unused lanes repeat lane 0's filters and inputs and write to scratch.
    alignas(16) float scratch[N];
    // The biquads run at the input rate, so each pass writes 2N of their samples per lane.
    alignas(16) float biquadScratch[2 * N];
    const Biquad* q[N];
    const float* x[N];
    const float* qx[N];
    for (int k = 0; k < N; ++k)
    {
        q[k] = biquads[k < count ? k : 0];
        x[k] = in[k < count ? k : 0];
        qx[k] = biquadIn[k < count ? k : 0];
    }
    const lanes::LaneProcs<HalfBandFilter, N> f(filters, count);
    Lanes<N> d(f);
    lanes::BiquadLanes<N> b(q);
    for (int j = 0; j < outputs; j += N)
    {
        // 2 N input samples of every lane make N decimated outputs; the biquads take 2 N steps
        // meanwhile.
        F xs[2 * N], ys[N], bx[2 * N], by[2 * N];
        lanes::gatherSamples(x, 2 * j, xs);
        lanes::gatherSamples(x, 2 * j + N, xs + N);
        lanes::gatherSamples(qx, 2 * j, bx);
        lanes::gatherSamples(qx, 2 * j + N, bx + N);
        // Half the biquad steps come before the decimator and half after; the recursions are
        // independent, so interleaving lets them overlap while each keeps its own order.
        for (int n = 0; n < N; ++n) by[n] = b.step(bx[n]);
        d.step(xs, ys);
        for (int n = N; n < 2 * N; ++n) by[n] = b.step(bx[n]);
        float* y[N];
        float* qy[N];
        for (int k = 0; k < N; ++k)
        {
            y[k] = k < count ? out[k] + j : scratch;
            // Biquad output advances 2j per pass, while the decimator output advances j.
            qy[k] = k < count ? biquadOut[k] + 2 * j : biquadScratch;
        }
        lanes::scatterSamples(ys, 0, y);
        // by[0 .. N - 1] go to offsets 0 .. N - 1 from qy, and by[N .. 2N - 1] go to offsets N ..
        // 2N - 1.
        lanes::scatterSamples(by, 0, qy);
        lanes::scatterSamples(by + N, N, qy);
    }
    d.store(f);
    // Only the real biquads' x and y states are written; their coefficients are left as they were.
    b.storeState(biquads, count);
}

void HalfBandFilter::processLanesWith(HalfBandFilter* const* filters, const float* const* in,
                                      float* const* out, int outputs, Biquad* const* biquads,
                                      const float* const* biquadIn, float* const* biquadOut,
                                      int count)
{
    constexpr int kLanes = simd::kBaseLanes;
    // The same grouping as processLanes, with each group's biquads offset alongside its filters.
    for (int first = 0; first < count; first += kLanes)
        runLanesWith<kLanes>(filters + first, in + first, out + first, outputs, biquads + first,
                             biquadIn + first, biquadOut + first,
                             count - first < kLanes ? count - first : kLanes);
}

} // namespace ka
