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

namespace
{

// The loop of process() over four filters, filter k in lane k: the same operations in the same
// order on every lane, the clamps and choices as selections, so every lane's samples are its
// process()'s.
struct FilterLanes
{
    const float* input[4];
    const float* frequency[4];
    const float* q[4];
    const float* mix[4];
    __m128 nyquist, inverseRate, low, band, x;

    // One vector into y, a sample per register. Without kClamped the low-pass state's clamps are
    // left out: within the bound they change nothing, so the samples are process()'s unless the
    // state went beyond it in some lane, which the result (false then) tells.
    template <bool kClamped>
    bool run(__m128* y)
    {
        namespace L = ka::lanes;
        const __m128 bound = _mm_set1_ps(KAProcVelkoFilter::kLowpassBound);
        const __m128 negativeBound = _mm_set1_ps(-KAProcVelkoFilter::kLowpassBound);
        const __m128 milli = _mm_set1_ps(0.001f);
        const __m128 boundSquare = _mm_mul_ps(_mm_mul_ps(milli, bound), bound);
        const __m128 zero = _mm_setzero_ps();
        const __m128 one = _mm_set1_ps(1.0f);
        const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
        __m128 beyond = zero;
        for (int i = 0; i < ka::SignalBlock::kSize; i += 4)
        {
            __m128 xs[4], fs[4], qs[4], ms[4];
            L::gather4(input, i, xs);
            L::gather4(frequency, i, fs);
            L::gather4(q, i, qs);
            L::gather4(mix, i, ms);
            for (int n = 0; n < 4; ++n)
            {
                const __m128 fi = fs[n];
                const __m128 fc = L::select(_mm_cmpge_ps(fi, _mm_set1_ps(20.0f)),
                                            L::select(_mm_cmplt_ps(fi, nyquist), fi, nyquist),
                                            _mm_set1_ps(20.0f));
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
                    if (kClamped)
                    {
                        // The two clamps: min and max return their second operand for NaN, as
                        // the scalar comparisons keep it.
                        const __m128 clamped = _mm_max_ps(negativeBound, _mm_min_ps(bound, low));
                        // 0.001 low low of the clamped level, taken from the unclamped one so
                        // that it need not wait for the clamps: the product is even and never
                        // falls as |low| grows, so beyond the bound it is at least the bound's
                        // and the min gives the bound's, and within it the min changes nothing.
                        const __m128 square =
                            _mm_min_ps(boundSquare, _mm_mul_ps(_mm_mul_ps(milli, low), low));
                        low = _mm_sub_ps(clamped, _mm_mul_ps(square, clamped));
                    }
                    else
                    {
                        // Beside the path: whether |low| passed the bound (never for NaN, where
                        // the clamps keep the NaN, as here).
                        beyond = _mm_or_ps(beyond, _mm_cmplt_ps(bound, _mm_and_ps(magnitude, low)));
                        low = _mm_sub_ps(low,
                                         _mm_mul_ps(_mm_mul_ps(_mm_mul_ps(milli, low), low), low));
                    }
                    high = _mm_sub_ps(_mm_sub_ps(x, low), _mm_mul_ps(k, band));
                    band = _mm_add_ps(band, _mm_mul_ps(g, high));
                }

                const __m128 m = ms[n];
                const __m128 s = L::select(_mm_cmplt_ps(m, zero), low,
                                           L::select(_mm_cmpgt_ps(m, zero), band, zero));
                y[i + n] = _mm_add_ps(L::negate(high), _mm_mul_ps(L::abs(m), _mm_add_ps(s, high)));
            }
        }
        return _mm_movemask_ps(beyond) == 0;
    }
};

} // namespace

// Lanes beyond count repeat lane 0's inputs and keep nothing. The loop runs first without the
// clamps, which lengthen the recursion's path; a vector whose state went beyond the bound in any
// lane runs again from the same state with them.
void KAProcVelkoFilter::processLanes(KAProc* const* procs, const std::uint32_t*, int count)
{
    constexpr int kLanes = 4;
    KAProcVelkoFilter* f[kLanes];
    FilterLanes r;
    float sr[kLanes], inverseSr[kLanes], low0[kLanes], band0[kLanes];
    for (int k = 0; k < kLanes; ++k)
    {
        f[k] = static_cast<KAProcVelkoFilter*>(procs[k < count ? k : 0]);
        const KADSPContext* context = f[k]->getContext();
        sr[k] = context != nullptr ? context->getSampleRate() : -1.0f;
        inverseSr[k] = context != nullptr ? context->getInverseSampleRate() : -1.0f;
        r.input[k] = f[k]->in(1).getData();
        r.frequency[k] = f[k]->in(2).getData();
        r.q[k] = f[k]->in(3).getData();
        r.mix[k] = f[k]->in(4).getData();
        low0[k] = f[k]->low_;
        band0[k] = f[k]->band_;
    }
    r.nyquist = _mm_mul_ps(_mm_set1_ps(0.5f), _mm_loadu_ps(sr));
    r.inverseRate = _mm_loadu_ps(inverseSr);
    r.low = _mm_loadu_ps(low0);
    r.band = _mm_loadu_ps(band0);
    r.x = _mm_setzero_ps();
    __m128 y[ka::SignalBlock::kSize];
    if (!r.run<false>(y))
    {
        r.low = _mm_loadu_ps(low0);
        r.band = _mm_loadu_ps(band0);
        r.run<true>(y);
    }
    float* output[kLanes];
    alignas(16) float scratch[ka::SignalBlock::kSize];
    for (int k = 0; k < kLanes; ++k) output[k] = k < count ? f[k]->out(1).getData() : scratch;
    for (int i = 0; i < ka::SignalBlock::kSize; i += 4) ka::lanes::scatter4(y + i, i, output);

    alignas(16) float lowOut[kLanes], bandOut[kLanes], xOut[kLanes];
    _mm_store_ps(lowOut, r.low);
    _mm_store_ps(bandOut, r.band);
    _mm_store_ps(xOut, r.x);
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
