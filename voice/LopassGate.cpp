// The low-pass gate's registration, per-sample coefficients and filter.
#include "voice/LopassGate.h"

#include "core/Lanes.h"
#include "core/MathUtils.h"
#include "core/Noise.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
KAProcRegistryEntry<KAProcLopassGate> entry("lopass_gate");
KAProcParam<KAProcLopassGate> modeParam("mode");
KAProcInput<KAProcLopassGate> audioInput("in");
KAProcInput<KAProcLopassGate> levelInput("level");
KAProcOutput<KAProcLopassGate> output("out");

const ka::Symbol kMode("mode");
const float kDitherLevel = static_cast<float>(std::pow(10.0, -6.0));
constexpr float kTwoPi = 6.2831855f;
constexpr int kVector = 64;
} // namespace

int KAProcLopassGate::resize()
{
    KADSPContext* context = getContext();
    const int size = std::max(kVector, context != nullptr ? context->getVectorSize() : 0);
    for (KASignal* s : {&b0_, &b1_, &b2_, &a1_, &a2_, &gain_})
    {
        s->setDims(size, 1, 1);
        if (s->getSize() < size) return memErr;
    }
    return OK;
}

float KAProcLopassGate::cutoffForLevel(float level, float sampleRate)
{
    const float top = 0.35f * static_cast<float>(ka::saturatingFloatToInt(sampleRate));
    const float l20 = 20.0f * level;
    const float f = l20 * l20 * l20 * l20 + 2000.0f * level;
    if (f < 10.0f) return 10.0f;
    return f < top ? f : top;
}

float KAProcLopassGate::gainForLevel(float level)
{
    float g = 50.0f * level;
    g = g > 0.0f ? g : 0.0f; // NaN gives 0
    g = g < 1.0f ? g : 1.0f;
    return 3.0f * g * g - 2.0f * g * g * g;
}

bool KAProcLopassGate::amplifiesThisVector()
{
    if (gain_.getSize() < kVector) return false;
    if (takeParamsChanged()) mode_ = getIntParam(kMode);
    return mode_ != 1;
}

int KAProcLopassGate::getSharedNoiseSteps() const
{
    return gain_.getSize() < kVector ? 0 : kVector;
}

void KAProcLopassGate::computeCoefficients()
{
    const float* level = in(2).getData();
    float* b0 = b0_.getData();
    float* b1 = b1_.getData();
    float* b2 = b2_.getData();
    float* a1 = a1_.getData();
    float* a2 = a2_.getData();
    float* gain = gain_.getData();

    if (takeParamsChanged()) mode_ = getIntParam(kMode);
    if (mode_ == 1)
    {
        const float sampleRate = getContextSampleRate();
        const float t = getContextInverseSampleRate();
        for (int n = 0; n < kVector; ++n)
        {
            const float l = level[n];
            gain[n] = gainForLevel(l);
            const float w = cutoffForLevel(l, sampleRate) * kTwoPi * t;
            const float w2 = w * w;
            const float sn = w - 0.15f * w2 * w;
            const float cs = 1.0f - (w2 / 2.0f) * (1.0f - w2 / 12.0f);
            const float alpha = sn * 0.5f / 0.7f;
            const float a0 = 1.0f + alpha;
            b0[n] = (1.0f - cs) / 2.0f / a0;
            b1[n] = (1.0f - cs) / a0;
            b2[n] = b0[n];
            a1[n] = -2.0f * cs / a0;
            a2[n] = (1.0f - alpha) / a0;
        }
    }
    else
    {
        for (int n = 0; n < kVector; ++n)
        {
            b0[n] = 1.0f;
            b1[n] = b2[n] = a1[n] = a2[n] = 0.0f;
            gain[n] = level[n];
        }
    }
}

void KAProcLopassGate::process()
{
    // Without sized work vectors (not prepared, or out of memory) there is nothing to run.
    if (gain_.getSize() < kVector) return;
    computeCoefficients();
    const float* b0 = b0_.getData();
    const float* b1 = b1_.getData();
    const float* b2 = b2_.getData();
    const float* a1 = a1_.getData();
    const float* a2 = a2_.getData();
    const float* gain = gain_.getData();
    const float* x = in(1).getData();
    float* out = this->out(1).getData();
    uint32_t noise = ka::globalNoise().seed;
    float x1 = x1_, x2 = x2_, y1 = y1_, y2 = y2_;
    for (int n = 0; n < kVector; ++n)
    {
        const float xn = x[n] * gain[n] + kDitherLevel * ka::stepNoise(noise);
        const float y = b0[n] * xn + b1[n] * x1 + b2[n] * x2 - a1[n] * y1 - a2[n] * y2;
        x2 = x1;
        x1 = xn;
        y2 = y1;
        y1 = y;
        out[n] = y;
    }
    ka::globalNoise().seed = noise;
    keepHistory(x1, x2, y1, y2);
}

void KAProcLopassGate::keepHistory(float x1, float x2, float y1, float y2)
{
    // A history that went non-finite (NaN or infinite audio or level) starts again from silence.
    if (std::isfinite(x1) && std::isfinite(x2) && std::isfinite(y1) && std::isfinite(y2))
    {
        x1_ = x1;
        x2_ = x2;
        y1_ = y1;
        y2_ = y2;
    }
    else
    {
        clear();
    }
}

#if VELKO_SSE2

namespace
{

// The filter loop of process() over four gates in lanes, each lane's coefficients computed in
// the loop as computeCoefficients() computes them, never stored: lanes where filtered is all ones
// run mode 1, the others the plain amplifier. Without any filtered lane (Filtered false) the
// mode 1 coefficients are not computed at all.
struct GateLanes
{
    const float* x[4];
    const float* level[4];
    float* out[4];
    __m128 filtered, top, inverseRate;
    __m128i noise;
    __m128 x1, x2, y1, y2;

    template <bool Filtered>
    void run()
    {
        namespace L = ka::lanes;
        const __m128 zero = _mm_setzero_ps();
        const __m128 one = _mm_set1_ps(1.0f);
        const __m128 dither = _mm_set1_ps(kDitherLevel);
        for (int i = 0; i < kVector; i += 4)
        {
            __m128 xs[4], ls[4], ys[4];
            L::gather4(x, i, xs);
            L::gather4(level, i, ls);
            for (int n = 0; n < 4; ++n)
            {
                const __m128 l = ls[n];
                __m128 gain = l, b0 = one, b1 = zero, b2 = zero, a1 = zero, a2 = zero;
                if (Filtered)
                {
                    // gainForLevel: max and min give the scalar clamps' choices, NaN included.
                    const __m128 g =
                        _mm_min_ps(_mm_max_ps(_mm_mul_ps(_mm_set1_ps(50.0f), l), zero), one);
                    const __m128 smooth =
                        _mm_sub_ps(_mm_mul_ps(_mm_mul_ps(_mm_set1_ps(3.0f), g), g),
                                   _mm_mul_ps(_mm_mul_ps(_mm_mul_ps(_mm_set1_ps(2.0f), g), g), g));
                    // cutoffForLevel, NaN giving the top.
                    const __m128 l20 = _mm_mul_ps(_mm_set1_ps(20.0f), l);
                    const __m128 f =
                        _mm_add_ps(_mm_mul_ps(_mm_mul_ps(_mm_mul_ps(l20, l20), l20), l20),
                                   _mm_mul_ps(_mm_set1_ps(2000.0f), l));
                    const __m128 cutoff = L::select(_mm_cmplt_ps(f, _mm_set1_ps(10.0f)),
                                                    _mm_set1_ps(10.0f), _mm_min_ps(f, top));
                    const __m128 w =
                        _mm_mul_ps(_mm_mul_ps(cutoff, _mm_set1_ps(kTwoPi)), inverseRate);
                    const __m128 w2 = _mm_mul_ps(w, w);
                    const __m128 sn =
                        _mm_sub_ps(w, _mm_mul_ps(_mm_mul_ps(_mm_set1_ps(0.15f), w2), w));
                    // Halving by a multiply: the same float as the division by 2.
                    const __m128 half = _mm_set1_ps(0.5f);
                    const __m128 cs = _mm_sub_ps(
                        one, _mm_mul_ps(_mm_mul_ps(w2, half),
                                        _mm_sub_ps(one, _mm_div_ps(w2, _mm_set1_ps(12.0f)))));
                    const __m128 alpha = _mm_div_ps(_mm_mul_ps(sn, half), _mm_set1_ps(0.7f));
                    const __m128 a0 = _mm_add_ps(one, alpha);
                    const __m128 oneMinusCs = _mm_sub_ps(one, cs);
                    const __m128 lb0 = _mm_div_ps(_mm_mul_ps(oneMinusCs, half), a0);
                    gain = L::select(filtered, smooth, l);
                    b0 = L::select(filtered, lb0, one);
                    b1 = _mm_and_ps(filtered, _mm_div_ps(oneMinusCs, a0));
                    b2 = _mm_and_ps(filtered, lb0);
                    a1 = _mm_and_ps(filtered, _mm_div_ps(_mm_mul_ps(_mm_set1_ps(-2.0f), cs), a0));
                    a2 = _mm_and_ps(filtered, _mm_div_ps(_mm_sub_ps(one, alpha), a0));
                }
                const __m128 xn =
                    _mm_add_ps(_mm_mul_ps(xs[n], gain), _mm_mul_ps(dither, L::stepNoise(noise)));
                __m128 y = _mm_mul_ps(b0, xn);
                y = _mm_add_ps(y, _mm_mul_ps(b1, x1));
                y = _mm_add_ps(y, _mm_mul_ps(b2, x2));
                y = _mm_sub_ps(y, _mm_mul_ps(a1, y1));
                y = _mm_sub_ps(y, _mm_mul_ps(a2, y2));
                x2 = x1;
                x1 = xn;
                y2 = y1;
                y1 = y;
                ys[n] = y;
            }
            L::scatter4(ys, i, out);
        }
    }
};

// run<false>, every lane an amplifier, where it can be had without the filter's recursion:
// there y is ((((1 xn + 0 x1) + 0 x2) - 0 y1) - 0 y2), which is xn itself while the history is
// finite (the products are zeros then, and xn is never -0, as the dither term is never -0). The
// history comes in finite; false (and nothing written) when some xn of the vector is infinite
// or NaN, and run<false> must run instead.
bool runAmplifierOnly(GateLanes& r)
{
    namespace L = ka::lanes;
    const __m128 dither = _mm_set1_ps(kDitherLevel);
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    const __m128 infinity = _mm_set1_ps(std::numeric_limits<float>::infinity());
    // Without the filter the noise generator's recurrence is the loop's longest path: it runs as
    // four interleaved recurrences instead, the states one to four steps on, each moved four
    // steps at a time (the integer arithmetic wraps alike, so the values are the same).
    std::uint32_t mul4 = 1u, add4 = 0u;
    for (int k = 0; k < 4; ++k)
    {
        mul4 *= 1664525u;
        add4 = add4 * 1664525u + 1013904223u;
    }
    const __m128i stepMul = _mm_set1_epi32(static_cast<int>(mul4));
    const __m128i stepAdd = _mm_set1_epi32(static_cast<int>(add4));
    __m128i states[4];
    __m128i state = r.noise;
    for (__m128i& s : states)
    {
        L::stepNoise(state);
        s = state;
    }
    __m128 y[kVector];
    __m128 unlike = _mm_setzero_ps();
    for (int i = 0; i < kVector; i += 4)
    {
        __m128 xs[4], ls[4];
        L::gather4(r.x, i, xs);
        L::gather4(r.level, i, ls);
        for (int n = 0; n < 4; ++n)
        {
            if (i > 0) states[n] = _mm_add_epi32(L::mulLo32(states[n], stepMul), stepAdd);
            const __m128i bits =
                _mm_or_si128(_mm_srli_epi32(states[n], 9), _mm_set1_epi32(0x3F800000));
            const __m128 noise = _mm_sub_ps(_mm_mul_ps(_mm_castsi128_ps(bits), _mm_set1_ps(2.0f)),
                                            _mm_set1_ps(3.0f));
            const __m128 xn = _mm_add_ps(_mm_mul_ps(xs[n], ls[n]), _mm_mul_ps(dither, noise));
            // Not below infinity in magnitude (NaN included).
            unlike = _mm_or_ps(unlike, _mm_cmpnlt_ps(_mm_and_ps(xn, magnitude), infinity));
            y[i + n] = xn;
        }
    }
    if (_mm_movemask_ps(unlike) != 0) return false;
    for (int i = 0; i < kVector; i += 4) L::scatter4(y + i, i, r.out);
    r.noise = states[3];
    r.x2 = y[kVector - 2];
    r.x1 = y[kVector - 1];
    r.y2 = y[kVector - 2];
    r.y1 = y[kVector - 1];
    return true;
}

} // namespace

// The filter loop of process() with gate k in lane k, each lane stepping its own noise state and
// computing its coefficients as it goes.
void KAProcLopassGate::processLanes(KAProc* const* procs, const std::uint32_t* noiseSeeds,
                                    int count)
{
    constexpr int kLanes = 4;
    KAProcLopassGate* gates[kLanes];
    std::uint32_t laneSeeds[kLanes];
    int lanes = 0;
    for (int k = 0; k < count; ++k)
    {
        auto* gate = static_cast<KAProcLopassGate*>(procs[k]);
        // A gate without work vectors runs nothing and draws nothing.
        if (gate->gain_.getSize() < kVector) continue;
        if (gate->takeParamsChanged()) gate->mode_ = gate->getIntParam(kMode);
        laneSeeds[lanes] = noiseSeeds[k];
        gates[lanes++] = gate;
    }
    if (lanes == 0) return;

    GateLanes r;
    alignas(16) float scratch[kVector];
    alignas(16) float x1s[kLanes], x2s[kLanes], y1s[kLanes], y2s[kLanes], top[kLanes],
        inverseRate[kLanes];
    alignas(16) std::uint32_t seeds[kLanes], filtered[kLanes];
    bool anyFiltered = false;
    for (int k = 0; k < kLanes; ++k)
    {
        KAProcLopassGate* g = gates[k < lanes ? k : 0];
        r.x[k] = g->in(1).getData();
        r.level[k] = g->in(2).getData();
        r.out[k] = k < lanes ? g->out(1).getData() : scratch;
        x1s[k] = g->x1_;
        x2s[k] = g->x2_;
        y1s[k] = g->y1_;
        y2s[k] = g->y2_;
        seeds[k] = laneSeeds[k < lanes ? k : 0];
        filtered[k] = g->mode_ == 1 ? ~0u : 0u;
        anyFiltered = anyFiltered || g->mode_ == 1;
        // cutoffForLevel's top and computeCoefficients' rate.
        top[k] = 0.35f * static_cast<float>(ka::saturatingFloatToInt(g->getContextSampleRate()));
        inverseRate[k] = g->getContextInverseSampleRate();
    }
    r.filtered = _mm_load_ps(reinterpret_cast<const float*>(filtered));
    r.top = _mm_load_ps(top);
    r.inverseRate = _mm_load_ps(inverseRate);
    r.noise = _mm_load_si128(reinterpret_cast<const __m128i*>(seeds));
    r.x1 = _mm_load_ps(x1s);
    r.x2 = _mm_load_ps(x2s);
    r.y1 = _mm_load_ps(y1s);
    r.y2 = _mm_load_ps(y2s);
    if (anyFiltered)
        r.run<true>();
    else if (!runAmplifierOnly(r))
        r.run<false>();
    _mm_store_ps(x1s, r.x1);
    _mm_store_ps(x2s, r.x2);
    _mm_store_ps(y1s, r.y1);
    _mm_store_ps(y2s, r.y2);
    for (int k = 0; k < lanes; ++k) gates[k]->keepHistory(x1s[k], x2s[k], y1s[k], y2s[k]);
}

#else

void KAProcLopassGate::processLanes(KAProc* const* procs, const std::uint32_t* noiseSeeds,
                                    int count)
{
    KAProc::processLanes(procs, noiseSeeds, count);
}

#endif
