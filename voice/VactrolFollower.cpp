// Coefficients and the per-sample law of ka::VactrolFollower.
#include "voice/VactrolFollower.h"

#include "core/Lanes.h"
#include "core/Noise.h"

#include <cmath>

namespace ka
{

namespace
{
const float kDitherLevel = static_cast<float>(std::pow(10.0, -6.0));
} // namespace

void VactrolFollower::setTimes()
{
    const float a = timeScale_;
    const float t = inverseSampleRate_;
    rise_ = std::sin(0.16f / (a * 0.0001f + 0.0001f) * 6.2831855f * t);
    fallHigh_ = std::sin(0.16f / (a * 0.01f + 0.0005f) * 6.2831855f * t);
    fallLow_ = std::sin(0.16f / (a + 0.05f) * 6.2831855f * t);
    crossover_ = 0.5f;
    slope_ = 2.0f;
}

SignalBlock VactrolFollower::operator()(const SignalBlock& in)
{
    SignalBlock out;
    uint32_t noise = globalNoise().seed;
    float y = state_;
    for (int i = 0; i < SignalBlock::kSize; ++i)
    {
        const float d = (in[i] - y) + kDitherLevel * stepNoise(noise);
        const float s = d < 0.0f ? -1.0f : 1.0f;
        float t = (crossover_ - y) * slope_;
        t = t > 0.0f ? t : 0.0f;
        t = t < 1.0f ? t : 1.0f;
        const float k = ((1.0f - t) * fallHigh_ + t * fallLow_) * (1.0f - s) + (s + 1.0f) * rise_;
        y = y + k * 0.5f * d;
        out[i] = y;
    }
    globalNoise().seed = noise;
    state_ = std::isfinite(y) ? y : 0.0f;
    return out;
}

#if VELKO_SSE2

// The loop of operator() with follower k in lane k, each lane stepping its own noise state.
void VactrolFollower::followLanes(VactrolFollower* const* followers, const SignalBlock* const* in,
                                  SignalBlock* const* out, const uint32_t* noiseSeeds, int count)
{
    Lanes l;
    SignalBlock scratch;
    for (int k = 0; k < kMaxLanes; ++k)
    {
        const int from = k < count ? k : 0;
        const VactrolFollower& f = *followers[from];
        l.rise[k] = f.rise_;
        l.fallHigh[k] = f.fallHigh_;
        l.fallLow[k] = f.fallLow_;
        l.crossover[k] = f.crossover_;
        l.slope[k] = f.slope_;
        l.state[k] = f.state_;
        l.seeds[k] = noiseSeeds[from];
        l.x[k] = in[from]->v;
        l.y[k] = k < count ? out[k]->v : scratch.v;
    }
    runLanes(l);
    for (int k = 0; k < count; ++k)
        followers[k]->state_ = std::isfinite(l.state[k]) ? l.state[k] : 0.0f;
}

void VactrolFollower::runLanes(Lanes& l)
{
    const __m128 riseLanes = _mm_load_ps(l.rise);
    const __m128 fallHighLanes = _mm_load_ps(l.fallHigh);
    const __m128 fallLowLanes = _mm_load_ps(l.fallLow);
    const __m128 crossoverLanes = _mm_load_ps(l.crossover);
    const __m128 slopeLanes = _mm_load_ps(l.slope);
    const __m128 zero = _mm_setzero_ps();
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 dither = _mm_set1_ps(kDitherLevel);
    __m128i noise = _mm_load_si128(reinterpret_cast<const __m128i*>(l.seeds));
    __m128 level = _mm_load_ps(l.state);
    for (int i = 0; i < SignalBlock::kSize; i += 4)
    {
        __m128 xs[4], ys[4];
        lanes::gather4(l.x, i, xs);
        for (int n = 0; n < 4; ++n)
        {
            const __m128 d =
                _mm_add_ps(_mm_sub_ps(xs[n], level), _mm_mul_ps(dither, lanes::stepNoise(noise)));
            const __m128 s = lanes::select(_mm_cmplt_ps(d, zero), _mm_set1_ps(-1.0f), one);
            __m128 t = _mm_mul_ps(_mm_sub_ps(crossoverLanes, level), slopeLanes);
            t = lanes::select(_mm_cmpgt_ps(t, zero), t, zero);
            t = lanes::select(_mm_cmplt_ps(t, one), t, one);
            const __m128 fall = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(one, t), fallHighLanes),
                                           _mm_mul_ps(t, fallLowLanes));
            const __m128 k = _mm_add_ps(_mm_mul_ps(fall, _mm_sub_ps(one, s)),
                                        _mm_mul_ps(_mm_add_ps(s, one), riseLanes));
            level = _mm_add_ps(level, _mm_mul_ps(_mm_mul_ps(k, _mm_set1_ps(0.5f)), d));
            ys[n] = level;
        }
        lanes::scatter4(ys, i, l.y);
    }
    _mm_store_ps(l.state, level);
}

#else

void VactrolFollower::followLanes(VactrolFollower* const* followers, const SignalBlock* const* in,
                                  SignalBlock* const* out, const uint32_t* noiseSeeds, int count)
{
    NoiseGen& shared = globalNoise();
    const uint32_t kept = shared.seed;
    for (int k = 0; k < count; ++k)
    {
        shared.seed = noiseSeeds[k];
        *out[k] = (*followers[k])(*in[k]);
    }
    shared.seed = kept;
}

#endif

} // namespace ka
