// The per-block sine of ka::SineGen.
#include "voice/SineGen.h"

#include "core/MathUtils.h"

#include "core/Simd.h"
#include "core/VectorMath.h"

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

#if VELKO_SSE2
// Four samples at a time: the increments, their running sum (integer sums wrap, so summing
// within the register first gives exactly the sample-by-sample phases) and the shaping. Kept
// only where every increment converted directly (no NaN, none beyond the int32 range): returns
// whether they did, and only then moves the phase; otherwise run() does the block again, sample
// by sample, from the same phase.
bool runSse2(const float* frequency, float scale, uint32_t& phase, float* out)
{
    __m128 inRange = _mm_castsi128_ps(_mm_set1_epi32(-1));
    __m128i running = _mm_set1_epi32(static_cast<int32_t>(phase));
    for (int i = 0; i < SignalBlock::kSize; i += 4)
    {
        const __m128 f = _mm_load_ps(frequency + i);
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
        _mm_store_ps(out + i, _mm_mul_ps(_mm_mul_ps(y, amplitude), bend));
    }
    if (_mm_movemask_ps(inRange) != 0xF) return false;
    phase = static_cast<uint32_t>(_mm_cvtsi128_si32(running));
    return true;
}
#endif

#if VELKO_AVX2_DISPATCH
// The four-lane loop of run() eight samples at a time, every operation the same. An increment
// converts directly exactly where the conversion does not give INT32_MIN (NaN, out of range and
// -2^31 itself give it), so one comparison stands for the range checks. Returns whether every
// increment converted; the phase is only moved then.
__attribute__((target("avx2"))) bool runAvx2(const float* frequency, float scale, uint32_t& phase,
                                             float* out)
{
    __m256i invalid = _mm256_setzero_si256();
    __m256i running = _mm256_set1_epi32(static_cast<int32_t>(phase));
    const __m256i top = _mm256_set1_epi32(7);
    for (int i = 0; i < SignalBlock::kSize; i += 8)
    {
        const __m256 f = _mm256_loadu_ps(frequency + i);
        const __m256 increment = _mm256_mul_ps(f, _mm256_set1_ps(scale));
        __m256i steps = _mm256_cvttps_epi32(increment);
        invalid = _mm256_or_si256(invalid, _mm256_cmpeq_epi32(steps, _mm256_set1_epi32(INT32_MIN)));
        // The running sum within each half, then the lower half's total added to the upper.
        steps = _mm256_add_epi32(steps, _mm256_slli_si256(steps, 4));
        steps = _mm256_add_epi32(steps, _mm256_slli_si256(steps, 8));
        const __m256i lowTotal = _mm256_permute2x128_si256(
            _mm256_shuffle_epi32(steps, _MM_SHUFFLE(3, 3, 3, 3)), steps, 0x08);
        steps = _mm256_add_epi32(steps, lowTotal);
        const __m256i p = _mm256_add_epi32(running, steps);
        running = _mm256_permutevar8x32_epi32(p, top);

        __m256 level =
            _mm256_mul_ps(_mm256_sub_ps(_mm256_set1_ps(18000.0f), f), _mm256_set1_ps(kLevelPerHz));
        level = _mm256_min_ps(_mm256_max_ps(level, _mm256_setzero_ps()), _mm256_set1_ps(1.0f));
        const __m256 amplitude = _mm256_mul_ps(level, _mm256_set1_ps(kPeakGain));
        const __m256 x =
            _mm256_add_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(p), _mm256_set1_ps(kPhaseToTriangle)),
                          _mm256_set1_ps(kSqrt2));
        const __m256 positive = _mm256_castsi256_ps(_mm256_cmpgt_epi32(p, _mm256_setzero_si256()));
        const __m256 y =
            _mm256_or_ps(_mm256_and_ps(positive, _mm256_sub_ps(_mm256_set1_ps(kTwoSqrt2), x)),
                         _mm256_andnot_ps(positive, x));
        const __m256 bend = _mm256_sub_ps(
            _mm256_set1_ps(1.0f), _mm256_mul_ps(_mm256_mul_ps(y, y), _mm256_set1_ps(kOneSixth)));
        _mm256_storeu_ps(out + i, _mm256_mul_ps(_mm256_mul_ps(y, amplitude), bend));
    }
    if (_mm256_movemask_epi8(invalid) != 0) return false;
    phase = static_cast<uint32_t>(_mm256_extract_epi32(running, 0));
    return true;
}
#endif

#if VELKO_AVX2_DISPATCH
// The loop of runAvx2 sixteen samples at a time where the processor has AVX-512, every
// operation the same; the lane choices by mask registers. The zero-masking forms over every lane
// are the same instructions (GCC 12's unmasked ones leave an unset operand that -Wuninitialized
// reports).
__attribute__((target("avx512f"))) bool runAvx512(const float* frequency, float scale,
                                                  uint32_t& phase, float* out)
{
    const __mmask16 all = 0xFFFF;
    __mmask16 invalid = 0;
    __m512i running = _mm512_set1_epi32(static_cast<int32_t>(phase));
    const __m512i zero = _mm512_setzero_si512();
    const __m512i top = _mm512_set1_epi32(15);
    for (int i = 0; i < SignalBlock::kSize; i += 16)
    {
        const __m512 f = _mm512_loadu_ps(frequency + i);
        const __m512 increment = _mm512_mul_ps(f, _mm512_set1_ps(scale));
        __m512i steps = _mm512_maskz_cvttps_epi32(all, increment);
        invalid |= _mm512_cmpeq_epi32_mask(steps, _mm512_set1_epi32(INT32_MIN));
        // The running sum by shifts of one, two, four and eight lanes across the register.
        steps = _mm512_add_epi32(steps, _mm512_maskz_alignr_epi32(all, steps, zero, 15));
        steps = _mm512_add_epi32(steps, _mm512_maskz_alignr_epi32(all, steps, zero, 14));
        steps = _mm512_add_epi32(steps, _mm512_maskz_alignr_epi32(all, steps, zero, 12));
        steps = _mm512_add_epi32(steps, _mm512_maskz_alignr_epi32(all, steps, zero, 8));
        const __m512i p = _mm512_add_epi32(running, steps);
        running = _mm512_maskz_permutexvar_epi32(all, top, p);

        __m512 level =
            _mm512_mul_ps(_mm512_sub_ps(_mm512_set1_ps(18000.0f), f), _mm512_set1_ps(kLevelPerHz));
        level = _mm512_maskz_min_ps(all, _mm512_maskz_max_ps(all, level, _mm512_setzero_ps()),
                                    _mm512_set1_ps(1.0f));
        const __m512 amplitude = _mm512_mul_ps(level, _mm512_set1_ps(kPeakGain));
        const __m512 x = _mm512_add_ps(
            _mm512_mul_ps(_mm512_maskz_cvtepi32_ps(all, p), _mm512_set1_ps(kPhaseToTriangle)),
            _mm512_set1_ps(kSqrt2));
        const __mmask16 positive = _mm512_cmpgt_epi32_mask(p, zero);
        const __m512 y =
            _mm512_mask_blend_ps(positive, x, _mm512_sub_ps(_mm512_set1_ps(kTwoSqrt2), x));
        const __m512 bend = _mm512_sub_ps(
            _mm512_set1_ps(1.0f), _mm512_mul_ps(_mm512_mul_ps(y, y), _mm512_set1_ps(kOneSixth)));
        _mm512_storeu_ps(out + i, _mm512_mul_ps(_mm512_mul_ps(y, amplitude), bend));
    }
    if (invalid != 0) return false;
    alignas(64) int32_t last[16];
    _mm512_store_si512(last, running);
    phase = static_cast<uint32_t>(last[0]);
    return true;
}
#endif
} // namespace

void SineGen::run(const SignalBlock& frequency, SignalBlock& out)
{
    const float scale = frequencyScale_ * 4294967296.0f;
    uint32_t phase = phase_;
#if VELKO_AVX2_DISPATCH
    const bool converted = cpuHasWideRegisters() ? runAvx512(frequency.v, scale, phase_, out.v)
                           : cpuHasAvx2()        ? runAvx2(frequency.v, scale, phase_, out.v)
                                                 : runSse2(frequency.v, scale, phase_, out.v);
    if (converted) return;
#elif VELKO_SSE2
    if (runSse2(frequency.v, scale, phase_, out.v)) return;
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
