// The vactrol's registration, coefficients and per-sample law.
#include "voice/Vactrol.h"

#include "core/Lanes.h"
#include "core/Noise.h"

#include <cmath>

namespace
{
KAProcRegistryEntry<KAProcVactrol> entry("vactrol");
KAProcParam<KAProcVactrol> decayParam("decay");
KAProcInput<KAProcVactrol> input("in");
KAProcOutput<KAProcVactrol> output("out");

const ka::Symbol kDecay("decay");
const float kDitherLevel = static_cast<float>(std::pow(10.0, -6.0));
constexpr float kTwoPi = 6.2831855f;
} // namespace

KAProcVactrol::KAProcVactrol()
{
    info_.setParamProperty(kDecay, KAProperty(1.0f));
}

void KAProcVactrol::doParams()
{
    float d = getFloatParam(kDecay);
    if (d != d) d = 1.0f;
    if (d <= -0.05f) d = 0.0f;
    const float t = getContextInverseSampleRate();
    attack_ = std::sin(kTwoPi * t * 0.16f / (0.0001f * d + 0.0001f));
    fastRelease_ = std::sin(kTwoPi * t * 0.16f / (0.01f * d + 0.0005f));
    slowRelease_ = std::sin(kTwoPi * t * 0.16f / (d + 0.05f));
    knee_ = 0.5f;
    kneeSlope_ = 2.0f;
}

void KAProcVactrol::process()
{
    if (takeParamsChanged()) doParams();
    const float* x = in(1).getData();
    float* out = this->out(1).getData();
    uint32_t noise = ka::globalNoise().seed;
    float y = state_;
    for (int n = 0; n < 64; ++n)
    {
        const float delta = x[n] - y + kDitherLevel * ka::stepNoise(noise);
        const float s = delta < 0.0f ? -1.0f : 1.0f;
        float w = (knee_ - y) * kneeSlope_;
        w = w > 0.0f ? w : 0.0f;
        w = w < 1.0f ? w : 1.0f;
        const float k = 0.5f * ((1.0f + s) * attack_ +
                                (1.0f - s) * ((1.0f - w) * fastRelease_ + w * slowRelease_));
        y = y + k * delta;
        out[n] = y;
    }
    ka::globalNoise().seed = noise;
    // A level that went non-finite (a NaN or infinite input) starts again from 0.
    state_ = std::isfinite(y) ? y : 0.0f;
}

#if VELKO_SSE2

bool KAProcVactrol::hasLaneProcess() const
{
    return true;
}

// The loop of process() with vactrol k in lane k, each lane stepping its own noise state.
void KAProcVactrol::processLanes(KAProc* const* procs, const std::uint32_t* noiseSeeds, int count)
{
    namespace L = ka::lanes;
    constexpr int kLanes = 4;
    KAProcVactrol* v[kLanes];
    const float* x[kLanes];
    float* out[kLanes];
    alignas(16) float scratch[64];
    alignas(16) float attack[kLanes], fast[kLanes], slow[kLanes], knee[kLanes], slope[kLanes],
        state[kLanes];
    alignas(16) std::uint32_t seeds[kLanes];
    for (int k = 0; k < kLanes; ++k)
    {
        v[k] = static_cast<KAProcVactrol*>(procs[k < count ? k : 0]);
        if (k < count && v[k]->takeParamsChanged()) v[k]->doParams();
        x[k] = v[k]->in(1).getData();
        out[k] = k < count ? v[k]->out(1).getData() : scratch;
        attack[k] = v[k]->attack_;
        fast[k] = v[k]->fastRelease_;
        slow[k] = v[k]->slowRelease_;
        knee[k] = v[k]->knee_;
        slope[k] = v[k]->kneeSlope_;
        state[k] = v[k]->state_;
        seeds[k] = noiseSeeds[k < count ? k : 0];
    }
    const __m128 attackLanes = _mm_load_ps(attack);
    const __m128 fastLanes = _mm_load_ps(fast);
    const __m128 slowLanes = _mm_load_ps(slow);
    const __m128 kneeLanes = _mm_load_ps(knee);
    const __m128 slopeLanes = _mm_load_ps(slope);
    const __m128 zero = _mm_setzero_ps();
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 dither = _mm_set1_ps(kDitherLevel);
    __m128i noise = _mm_load_si128(reinterpret_cast<const __m128i*>(seeds));
    __m128 y = _mm_load_ps(state);
    for (int i = 0; i < 64; i += 4)
    {
        __m128 xs[4], ys[4];
        L::gather4(x, i, xs);
        for (int n = 0; n < 4; ++n)
        {
            const __m128 delta =
                _mm_add_ps(_mm_sub_ps(xs[n], y), _mm_mul_ps(dither, L::stepNoise(noise)));
            const __m128 s = L::select(_mm_cmplt_ps(delta, zero), _mm_set1_ps(-1.0f), one);
            __m128 w = _mm_mul_ps(_mm_sub_ps(kneeLanes, y), slopeLanes);
            w = L::select(_mm_cmpgt_ps(w, zero), w, zero);
            w = L::select(_mm_cmplt_ps(w, one), w, one);
            const __m128 release =
                _mm_add_ps(_mm_mul_ps(_mm_sub_ps(one, w), fastLanes), _mm_mul_ps(w, slowLanes));
            const __m128 k = _mm_mul_ps(_mm_set1_ps(0.5f),
                                        _mm_add_ps(_mm_mul_ps(_mm_add_ps(one, s), attackLanes),
                                                   _mm_mul_ps(_mm_sub_ps(one, s), release)));
            y = _mm_add_ps(y, _mm_mul_ps(k, delta));
            ys[n] = y;
        }
        L::scatter4(ys, i, out);
    }
    _mm_store_ps(state, y);
    // A level that went non-finite (a NaN or infinite input) starts again from 0.
    for (int k = 0; k < count; ++k) v[k]->state_ = std::isfinite(state[k]) ? state[k] : 0.0f;
}

#else

bool KAProcVactrol::hasLaneProcess() const
{
    return false;
}

void KAProcVactrol::processLanes(KAProc* const* procs, const std::uint32_t* noiseSeeds, int count)
{
    KAProc::processLanes(procs, noiseSeeds, count);
}

#endif
