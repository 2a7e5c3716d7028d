// The per-block sine of ka::SineGen.
#include "voice/SineGen.h"

#include "core/MathUtils.h"

#include "core/Simd.h"

namespace ka
{

namespace
{
// The constants are exact float bit patterns.
const float kLevelPerHz = 5.5555556e-05f;                  // 1 / 18000
const float kPeakGain = floatFromBits(0x3F87C3B6u);        // 1.0606601, makes the peak 1
const float kPhaseToTriangle = floatFromBits(0x30B50505u); // 2 sqrt(2) / 2^31
const float kSqrt2 = floatFromBits(0x3FB50505u);
const float kTwoSqrt2 = floatFromBits(0x40350505u);
const float kOneSixth = 0.16666667f;
} // namespace

void SineGen::run(const SignalBlock& frequency, SignalBlock& out)
{
    const float scale = frequencyScale_ * 4294967296.0f;
    uint32_t phase = phase_;
#if VELKO_SSE2
    // Four samples at a time: the increments, their running sum (integer sums wrap, so summing
    // within the register first gives exactly the sample-by-sample phases) and the shaping. Kept
    // only where every increment converted directly (no NaN, none beyond the int32 range);
    // otherwise the loop below does the block again from the same phase.
    __m128 inRange = _mm_castsi128_ps(_mm_set1_epi32(-1));
    __m128i running = _mm_set1_epi32(static_cast<int32_t>(phase));
    for (int i = 0; i < SignalBlock::kSize; i += 4)
    {
        const __m128 f = _mm_load_ps(frequency.v + i);
        const __m128 increment = _mm_mul_ps(f, _mm_set1_ps(scale));
        inRange = _mm_and_ps(inRange, _mm_cmpgt_ps(increment, _mm_set1_ps(-2147483648.0f)));
        inRange = _mm_and_ps(inRange, _mm_cmplt_ps(increment, _mm_set1_ps(2147483648.0f)));
        __m128i steps = _mm_cvttps_epi32(increment);
        steps = _mm_add_epi32(steps, _mm_slli_si128(steps, 4));
        steps = _mm_add_epi32(steps, _mm_slli_si128(steps, 8));
        const __m128i p = _mm_add_epi32(running, steps);
        running = _mm_shuffle_epi32(p, _MM_SHUFFLE(3, 3, 3, 3));

        __m128 level = _mm_mul_ps(_mm_sub_ps(_mm_set1_ps(18000.0f), f), _mm_set1_ps(kLevelPerHz));
        level = _mm_min_ps(_mm_max_ps(level, _mm_setzero_ps()), _mm_set1_ps(1.0f));
        const __m128 amplitude = _mm_mul_ps(level, _mm_set1_ps(kPeakGain));
        const __m128 x = _mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(p), _mm_set1_ps(kPhaseToTriangle)),
                                    _mm_set1_ps(kSqrt2));
        const __m128 positive = _mm_castsi128_ps(_mm_cmpgt_epi32(p, _mm_setzero_si128()));
        const __m128 y = _mm_or_ps(_mm_and_ps(positive, _mm_sub_ps(_mm_set1_ps(kTwoSqrt2), x)),
                                   _mm_andnot_ps(positive, x));
        const __m128 bend =
            _mm_sub_ps(_mm_set1_ps(1.0f), _mm_mul_ps(_mm_mul_ps(y, y), _mm_set1_ps(kOneSixth)));
        _mm_store_ps(out.v + i, _mm_mul_ps(_mm_mul_ps(y, amplitude), bend));
    }
    if (_mm_movemask_ps(inRange) == 0xF)
    {
        phase_ = static_cast<uint32_t>(_mm_cvtsi128_si32(running));
        return;
    }
#endif
    for (int i = 0; i < SignalBlock::kSize; ++i)
    {
        const float f = frequency[i];
        // A NaN lane gives no level: 0 < NaN is false.
        float level = (18000.0f - f) * kLevelPerHz;
        level = level > 0.0f ? level : 0.0f;
        level = level < 1.0f ? level : 1.0f;
        const float amplitude = level * kPeakGain;

        phase += wrappingFloatToUint32(f * scale);
        const int32_t p = signedPhase(phase);
        const float x = static_cast<float>(p) * kPhaseToTriangle + kSqrt2;
        const float y = p > 0 ? kTwoSqrt2 - x : x;
        out[i] = (y * amplitude) * (1.0f - y * y * kOneSixth);
    }
    phase_ = phase;
}

} // namespace ka
