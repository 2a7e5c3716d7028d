// The low-pass gate's lane version: gates side by side, gate k in lane k, each lane giving its
// gate's process() bit for bit.
#include "voice/LopassGate.h"

#include "core/Lanes.h"
#include "core/MathUtils.h"
#include "core/Noise.h"

#include <algorithm>
#include <cmath>

namespace
{
namespace simd = ka::simd;

const float kDitherLevel = static_cast<float>(std::pow(10.0, -6.0));
constexpr float kTwoPi = 6.2831855f;
constexpr int kVector = 64;

// The filter loop of process() over gates in lanes, each lane's coefficients computed in the
// loop as computeCoefficients() computes them, never stored: lanes where filtered holds run
// mode 1, the others the plain amplifier. Without any filtered lane (Filtered false) the mode 1
// coefficients are not computed at all.
template <int N>
struct GateLanes
{
    using F = simd::Floats<N>;
    using I = simd::Ints<N>;
    using M = simd::Mask<N>;

    const float* x[N];
    const float* level[N];
    float* out[N];
    M filtered;
    F top, inverseRate;
    I noise;
    F x1, x2, y1, y2;

    // computeCoefficients() for one sample's levels: the gain and the five coefficients, those
    // of the plain amplifier in the lanes not filtered.
    struct Coefficients
    {
        F gain, b0, b1, b2, a1, a2;
    };
    VELKO_LANES_INLINE Coefficients filteredCoefficients(F l) const
    {
        const F zero(0.0f);
        const F one(1.0f);
        // gainForLevel: max and min give the scalar clamps' choices, NaN included.
        const F g = simd::min(simd::max(F(50.0f) * l, zero), one);
        const F smooth = F(3.0f) * g * g - F(2.0f) * g * g * g;
        // cutoffForLevel, NaN giving the top.
        const F l20 = F(20.0f) * l;
        const F f = l20 * l20 * l20 * l20 + F(2000.0f) * l;
        const F cutoff = simd::select(f < F(10.0f), F(10.0f), simd::min(f, top));
        const F w = cutoff * F(kTwoPi) * inverseRate;
        const F w2 = w * w;
        const F sn = w - F(0.15f) * w2 * w;
        // Halving by a multiply: the same float as the division by 2.
        const F half(0.5f);
        const F cs = one - w2 * half * (one - w2 / F(12.0f));
        const F alpha = sn * half / F(0.7f);
        const F a0 = one + alpha;
        const F oneMinusCs = one - cs;
        const F b0 = oneMinusCs * half / a0;
        return {simd::select(filtered, smooth, l),
                simd::select(filtered, b0, one),
                simd::select(filtered, oneMinusCs / a0, zero),
                simd::select(filtered, b0, zero),
                simd::select(filtered, F(-2.0f) * cs / a0, zero),
                simd::select(filtered, (one - alpha) / a0, zero)};
    }

    template <bool Filtered>
    VELKO_LANES_INLINE void run()
    {
        const F dither(kDitherLevel);
        for (int i = 0; i < kVector; i += 4)
        {
            F xs[4], ls[4], ys[4];
            ka::lanes::gather4(x, i, xs);
            ka::lanes::gather4(level, i, ls);
            for (int n = 0; n < 4; ++n)
            {
                Coefficients c{ls[n], F(1.0f), F(0.0f), F(0.0f), F(0.0f), F(0.0f)};
                if (Filtered) c = filteredCoefficients(ls[n]);
                const F xn = xs[n] * c.gain + dither * ka::lanes::stepNoise(noise);
                const F y = c.b0 * xn + c.b1 * x1 + c.b2 * x2 - c.a1 * y1 - c.a2 * y2;
                x2 = x1;
                x1 = xn;
                y2 = y1;
                y1 = y;
                ys[n] = y;
            }
            ka::lanes::scatter4(ys, i, out);
        }
    }

    // run<false>, every lane an amplifier, where it can be had without the filter's recursion:
    // there y is ((((1 xn + 0 x1) + 0 x2) - 0 y1) - 0 y2), which is xn itself while the history
    // is finite (the products are zeros then, and xn is never -0, as the dither term is never
    // -0). The history comes in finite; false (and nothing written) when some xn of the vector
    // is infinite or NaN, and run<false> must run instead.
    VELKO_LANES_INLINE bool runAmplifierOnly()
    {
        const F dither(kDitherLevel);
        // Without the filter the noise generator's recurrence is the loop's longest path: it runs
        // as four interleaved recurrences instead, the states one to four steps on, each moved
        // four steps at a time (the integer arithmetic wraps alike, so the values are the same).
        const ka::NoiseSkip four = ka::NoiseSkip::of(4);
        const I stepMul(static_cast<std::int32_t>(four.mul));
        const I stepAdd(static_cast<std::int32_t>(four.add));
        I states[4];
        I state = noise;
        for (I& s : states)
        {
            ka::lanes::stepNoise(state);
            s = state;
        }
        F y[kVector];
        M unlike{};
        for (int i = 0; i < kVector; i += 4)
        {
            F xs[4], ls[4];
            ka::lanes::gather4(x, i, xs);
            ka::lanes::gather4(level, i, ls);
            for (int n = 0; n < 4; ++n)
            {
                if (i > 0) states[n] = states[n] * stepMul + stepAdd;
                const F xn = xs[n] * ls[n] + dither * ka::lanes::noiseValue(states[n]);
                unlike = unlike | ka::lanes::nonFinite(xn);
                y[i + n] = xn;
            }
        }
        if (simd::any(unlike)) return false;
        for (int i = 0; i < kVector; i += 4) ka::lanes::scatter4(y + i, i, out);
        noise = states[3];
        x2 = y2 = y[kVector - 2];
        x1 = y1 = y[kVector - 1];
        return true;
    }

    // keepHistory in every lane: a history that went non-finite starts again from silence.
    VELKO_LANES_INLINE void keepHistory()
    {
        namespace L = ka::lanes;
        const M lost = L::nonFinite(x1) | L::nonFinite(x2) | L::nonFinite(y1) | L::nonFinite(y2);
        const F zero(0.0f);
        x1 = simd::select(lost, zero, x1);
        x2 = simd::select(lost, zero, x2);
        y1 = simd::select(lost, zero, y1);
        y2 = simd::select(lost, zero, y2);
    }
};

} // namespace

// The filter loop of process() with gate k in lane k, each lane stepping its own noise state and
// computing its coefficients as it goes.
void KAProcLopassGate::processLanes(KAProc* const* procs, const std::uint32_t* noiseSeeds,
                                    int count)
{
    KAProcLopassGate* gates[kMaxLanes];
    std::uint32_t seeds[kMaxLanes];
    int running = 0;
    for (int k = 0; k < count; ++k)
    {
        auto* gate = static_cast<KAProcLopassGate*>(procs[k]);
        // A gate without work vectors runs nothing and draws nothing.
        if (gate->gain_.getSize() < kVector) continue;
        gate->takeMode();
        seeds[running] = noiseSeeds[k];
        gates[running++] = gate;
    }
    simd::dispatch<simd::kBaseLanes>(
        [&](auto width) VELKO_LANES_KERNEL
        {
            constexpr int N = decltype(width)::kLanes;
            using I = simd::Ints<N>;
            for (int first = 0; first < running; first += N)
            {
                const ka::lanes::LaneProcs<KAProcLopassGate, N> g(gates + first,
                                                                  std::min(N, running - first));
                GateLanes<N> r;
                g.gatherPointers([](KAProcLopassGate& p) { return p.in(1).getData(); }, r.x);
                g.gatherPointers([](KAProcLopassGate& p) { return p.in(2).getData(); }, r.level);
                g.gatherPointers([](KAProcLopassGate& p) { return p.out(1).getData(); }, r.out);
                // The lanes past the last gate write here.
                alignas(16) float scratch[kVector];
                for (int k = g.count(); k < N; ++k) r.out[k] = scratch;
                r.filtered = g.gatherInts(&KAProcLopassGate::mode_) == I(1);
                // cutoffForLevel's top and computeCoefficients' rate.
                r.top = g.gather(
                    [](KAProcLopassGate& p) {
                        return 0.35f * static_cast<float>(
                                           ka::saturatingFloatToInt(p.getContextSampleRate()));
                    });
                r.inverseRate =
                    g.gather([](KAProcLopassGate& p) { return p.getContextInverseSampleRate(); });
                r.noise = g.gatherSeeds(seeds + first);
                r.x1 = g.gather(&KAProcLopassGate::x1_);
                r.x2 = g.gather(&KAProcLopassGate::x2_);
                r.y1 = g.gather(&KAProcLopassGate::y1_);
                r.y2 = g.gather(&KAProcLopassGate::y2_);
                if (simd::any(r.filtered))
                    r.template run<true>();
                else if (!r.runAmplifierOnly())
                    r.template run<false>();
                r.keepHistory();
                g.scatter(r.x1, &KAProcLopassGate::x1_);
                g.scatter(r.x2, &KAProcLopassGate::x2_);
                g.scatter(r.y1, &KAProcLopassGate::y1_);
                g.scatter(r.y2, &KAProcLopassGate::y2_);
            }
        });
}
