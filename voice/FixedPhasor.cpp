// The per-block ramp of ka::FixedPhasor.
#include "voice/FixedPhasor.h"

#include "core/MathUtils.h"

namespace ka
{

SignalBlock FixedPhasor::operator()(const SignalBlock& frequency)
{
    const float scale = inverseSampleRate_ * 4294967296.0f;
    const float toUnit = 0x1p-32f;
    SignalBlock out;
#if VELKO_SSE2
    // Four samples at a time: their increments, summed into the running phase by two shifted
    // adds (wrapping as the scalar sum does), then read out as the scalar code reads them.
    const __m128 scale4 = _mm_set1_ps(scale);
    const __m128i outOfRange = _mm_set1_epi32(INT32_MIN);
    __m128i phase = _mm_set1_epi32(static_cast<int32_t>(phase_));
    // A steady frequency (a held clock rate) has one increment, so the running phases are its
    // multiples past the phase: the same wrapping sums without a conversion per sample.
    const __m128i first = _mm_set1_epi32(static_cast<int32_t>(bitsFromFloat(frequency.v[0])));
    __m128i same = _mm_set1_epi32(-1);
    for (int i = 0; i < SignalBlock::kSize; i += 4)
        same = _mm_and_si128(
            same, _mm_cmpeq_epi32(_mm_castps_si128(_mm_load_ps(frequency.v + i)), first));
    if (_mm_movemask_epi8(same) == 0xFFFF)
    {
        const uint32_t step = wrappingFloatToUint32(scale * frequency.v[0]);
        __m128i steps = _mm_set1_epi32(static_cast<int32_t>(step));
        steps = _mm_add_epi32(steps, _mm_slli_si128(steps, 4));
        steps = _mm_add_epi32(steps, _mm_slli_si128(steps, 8));
        const __m128i fourSteps = _mm_set1_epi32(static_cast<int32_t>(4u * step));
        phase = _mm_add_epi32(phase, steps);
        for (int i = 0; i < SignalBlock::kSize; i += 4)
        {
            _mm_store_ps(out.v + i,
                         _mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(phase), _mm_set1_ps(toUnit)),
                                    _mm_set1_ps(0.5f)));
            phase = _mm_add_epi32(phase, fourSteps);
        }
        phase_ += static_cast<uint32_t>(SignalBlock::kSize) * step;
        return out;
    }
    for (int i = 0; i < SignalBlock::kSize; i += 4)
    {
        const __m128 x = _mm_mul_ps(scale4, _mm_load_ps(frequency.v + i));
        __m128i step = _mm_cvttps_epi32(x);
        // Increments beyond the int32 range, and NaN, convert to INT32_MIN: the scalar
        // conversion wraps them (or gives 0) as the plain loop does.
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(step, outOfRange)) != 0)
        {
            alignas(16) float xs[4];
            alignas(16) uint32_t steps[4];
            _mm_store_ps(xs, x);
            for (int j = 0; j < 4; ++j) steps[j] = wrappingFloatToUint32(xs[j]);
            step = _mm_load_si128(reinterpret_cast<const __m128i*>(steps));
        }
        step = _mm_add_epi32(step, _mm_slli_si128(step, 4));
        step = _mm_add_epi32(step, _mm_slli_si128(step, 8));
        phase = _mm_add_epi32(_mm_shuffle_epi32(phase, _MM_SHUFFLE(3, 3, 3, 3)), step);
        _mm_store_ps(out.v + i, _mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(phase), _mm_set1_ps(toUnit)),
                                           _mm_set1_ps(0.5f)));
    }
    phase_ =
        static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(phase, _MM_SHUFFLE(3, 3, 3, 3))));
#else
    uint32_t phase = phase_;
    for (int i = 0; i < SignalBlock::kSize; ++i)
    {
        phase += wrappingFloatToUint32(scale * frequency[i]);
        out[i] = static_cast<float>(signedPhase(phase)) * toUnit + 0.5f;
    }
    phase_ = phase;
#endif
    return out;
}

} // namespace ka
