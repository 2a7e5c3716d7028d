// The voice filter's passes, blend and registration.
#include "voice/VelkoFilter.h"

#include "core/Lanes.h"
#include "core/SignalBlock.h"

#include <cmath>

namespace
{
KAProcRegistryEntry<KAProcVelkoFilter> entry("velko_filter");
KAProcParam<KAProcVelkoFilter> mode("mode");
KAProcInput<KAProcVelkoFilter> inIn("in");
KAProcInput<KAProcVelkoFilter> inFrequency("frequency");
KAProcInput<KAProcVelkoFilter> inQ("q");
KAProcInput<KAProcVelkoFilter> inMix("mix");
KAProcOutput<KAProcVelkoFilter> outOut("out");

constexpr int kPasses = 4;
} // namespace

void KAProcVelkoFilter::process()
{
    const KADSPContext* context = getContext();
    const float sr = context != nullptr ? context->getSampleRate() : -1.0f;
    const float inverseSr = context != nullptr ? context->getInverseSampleRate() : -1.0f;
    const float nyquist = 0.5f * sr;

    const float* input = in(1).getData();
    const float* frequency = in(2).getData();
    const float* q = in(3).getData();
    const float* mix = in(4).getData();
    float* output = out(1).getData();

    float low = low_;
    float band = band_;
    float x = lastInput_;
    for (int i = 0; i < ka::SignalBlock::kSize; ++i)
    {
        // 20 Hz up to half the rate; a NaN frequency counts as 20 Hz.
        const float f =
            frequency[i] >= 20.0f ? (frequency[i] < nyquist ? frequency[i] : nyquist) : 20.0f;
        // Damping 0 ... 0.9, never negative; a NaN q gives the least damping.
        const float kq = 1.0f - 0.95f * q[i];
        const float k = kq > 0.0f ? (kq < 0.9f ? kq : 0.9f) : 0.0f;
        const float w = f * 3.1415927f * inverseSr * 0.25f;
        const float g = 2.0f * (w - 0.15f * w * w * w);

        x = input[i];
        float high = 0.0f;
        for (int pass = 0; pass < kPasses; ++pass)
        {
            low = low + g * band;
            if (low > kLowpassBound) low = kLowpassBound;
            if (low < -kLowpassBound) low = -kLowpassBound;
            low = low - 0.001f * low * low * low;
            high = x - low - k * band;
            band = band + g * high;
        }

        const float m = mix[i];
        const float s = m < 0.0f ? low : (m > 0.0f ? band : 0.0f);
        output[i] = -high + std::fabs(m) * (s + high);
    }

    keepState(low, band, x);
}

void KAProcVelkoFilter::keepState(float low, float band, float lastInput)
{
    // A NaN or infinite input must not leave the filter silent for ever.
    if (std::isfinite(low) && std::isfinite(band))
    {
        low_ = low;
        band_ = band;
        lastInput_ = lastInput;
    }
    else
    {
        clear();
    }
}

#if VELKO_SSE2

bool KAProcVelkoFilter::hasLaneProcess() const
{
    return true;
}

// The loop of process() with voice k in lane k: the same operations in the same order on every
// lane, the clamps and choices as selections, so every lane's samples are its process()'s.
void KAProcVelkoFilter::processLanes(KAProc* const* procs, const std::uint32_t*, int count)
{
    namespace L = ka::lanes;
    constexpr int kLanes = 4;
    KAProcVelkoFilter* f[kLanes];
    const float* input[kLanes];
    const float* frequency[kLanes];
    const float* q[kLanes];
    const float* mix[kLanes];
    float* output[kLanes];
    // Lanes beyond count repeat lane 0's inputs into a scratch output and keep nothing.
    alignas(16) float scratch[ka::SignalBlock::kSize];
    float sr[kLanes], inverseSr[kLanes], low0[kLanes], band0[kLanes];
    for (int k = 0; k < kLanes; ++k)
    {
        f[k] = static_cast<KAProcVelkoFilter*>(procs[k < count ? k : 0]);
        const KADSPContext* context = f[k]->getContext();
        sr[k] = context != nullptr ? context->getSampleRate() : -1.0f;
        inverseSr[k] = context != nullptr ? context->getInverseSampleRate() : -1.0f;
        input[k] = f[k]->in(1).getData();
        frequency[k] = f[k]->in(2).getData();
        q[k] = f[k]->in(3).getData();
        mix[k] = f[k]->in(4).getData();
        output[k] = k < count ? f[k]->out(1).getData() : scratch;
        low0[k] = f[k]->low_;
        band0[k] = f[k]->band_;
    }
    const __m128 nyquist = _mm_mul_ps(_mm_set1_ps(0.5f), _mm_loadu_ps(sr));
    const __m128 inverseRate = _mm_loadu_ps(inverseSr);
    const __m128 bound = _mm_set1_ps(kLowpassBound);
    const __m128 negativeBound = _mm_set1_ps(-kLowpassBound);
    const __m128 milli = _mm_set1_ps(0.001f);
    const __m128 boundSquare = _mm_mul_ps(_mm_mul_ps(milli, bound), bound);
    const __m128 zero = _mm_setzero_ps();
    const __m128 one = _mm_set1_ps(1.0f);
    __m128 low = _mm_loadu_ps(low0);
    __m128 band = _mm_loadu_ps(band0);
    __m128 x = zero;

    for (int i = 0; i < ka::SignalBlock::kSize; i += 4)
    {
        __m128 xs[4], fs[4], qs[4], ms[4], ys[4];
        L::gather4(input, i, xs);
        L::gather4(frequency, i, fs);
        L::gather4(q, i, qs);
        L::gather4(mix, i, ms);
        for (int n = 0; n < 4; ++n)
        {
            const __m128 fi = fs[n];
            const __m128 fc =
                L::select(_mm_cmpge_ps(fi, _mm_set1_ps(20.0f)),
                          L::select(_mm_cmplt_ps(fi, nyquist), fi, nyquist), _mm_set1_ps(20.0f));
            const __m128 kq = _mm_sub_ps(one, _mm_mul_ps(_mm_set1_ps(0.95f), qs[n]));
            const __m128 k = L::select(
                _mm_cmpgt_ps(kq, zero),
                L::select(_mm_cmplt_ps(kq, _mm_set1_ps(0.9f)), kq, _mm_set1_ps(0.9f)), zero);
            const __m128 w =
                _mm_mul_ps(_mm_mul_ps(_mm_mul_ps(fc, _mm_set1_ps(3.1415927f)), inverseRate),
                           _mm_set1_ps(0.25f));
            const __m128 w3 = _mm_mul_ps(_mm_mul_ps(_mm_mul_ps(_mm_set1_ps(0.15f), w), w), w);
            const __m128 g = _mm_mul_ps(_mm_set1_ps(2.0f), _mm_sub_ps(w, w3));

            x = xs[n];
            __m128 high = zero;
            for (int pass = 0; pass < 4; ++pass)
            {
                low = _mm_add_ps(low, _mm_mul_ps(g, band));
                // The two clamps: min and max return their second operand for NaN, as the
                // scalar comparisons keep it.
                const __m128 clamped = _mm_max_ps(negativeBound, _mm_min_ps(bound, low));
                // 0.001 low low of the clamped level, taken from the unclamped one so that it
                // need not wait for the clamps: the product is even and never falls as |low|
                // grows, so beyond the bound it is at least the bound's and the min gives the
                // bound's, and within it the min changes nothing.
                const __m128 square =
                    _mm_min_ps(boundSquare, _mm_mul_ps(_mm_mul_ps(milli, low), low));
                low = _mm_sub_ps(clamped, _mm_mul_ps(square, clamped));
                high = _mm_sub_ps(_mm_sub_ps(x, low), _mm_mul_ps(k, band));
                band = _mm_add_ps(band, _mm_mul_ps(g, high));
            }

            const __m128 m = ms[n];
            const __m128 s =
                L::select(_mm_cmplt_ps(m, zero), low, L::select(_mm_cmpgt_ps(m, zero), band, zero));
            ys[n] = _mm_add_ps(L::negate(high), _mm_mul_ps(L::abs(m), _mm_add_ps(s, high)));
        }
        L::scatter4(ys, i, output);
    }

    alignas(16) float lowOut[kLanes], bandOut[kLanes], xOut[kLanes];
    _mm_store_ps(lowOut, low);
    _mm_store_ps(bandOut, band);
    _mm_store_ps(xOut, x);
    for (int k = 0; k < count; ++k) f[k]->keepState(lowOut[k], bandOut[k], xOut[k]);
}

#else

bool KAProcVelkoFilter::hasLaneProcess() const
{
    return false;
}

void KAProcVelkoFilter::processLanes(KAProc* const* procs, const std::uint32_t* noiseSeeds,
                                     int count)
{
    KAProc::processLanes(procs, noiseSeeds, count);
}

#endif

void KAProcVelkoFilter::clear()
{
    lastInput_ = 0.0f;
    low_ = 0.0f;
    band_ = 0.0f;
}
