// Lane loops of the block approximations and shapers.
#include "core/VectorMath.h"

#include "core/Simd.h"

#include <atomic>

// Eight lanes at a time where the processor has AVX2, chosen when the program runs; the same
// operations in the same order as the four-lane code (no fused multiply-add), so the same bits.

namespace ka
{

#if VELKO_SSE2
namespace
{
// Four lanes of the scalar cosApprox and exp2Approx, operation for operation in the same order,
// so every lane gives exactly the scalar result. MINPS and MAXPS return their second operand
// when the comparison fails, as the scalar "a < b ? a : b" forms do for NaN.
inline __m128 cosApprox4(__m128 x)
{
    const __m128 a = _mm_and_ps(x, _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF)));
    __m128 t = _mm_mul_ps(a, _mm_set1_ps(1.2732395f));
    t = _mm_min_ps(t, _mm_set1_ps(2147483520.0f));
    __m128i j = _mm_cvttps_epi32(t);
    j = _mm_and_si128(_mm_add_epi32(j, _mm_set1_epi32(1)), _mm_set1_epi32(~1));
    const __m128 fj = _mm_cvtepi32_ps(j);
    const __m128 y = _mm_sub_ps(_mm_sub_ps(_mm_sub_ps(a, _mm_mul_ps(fj, _mm_set1_ps(0.78515625f))),
                                           _mm_mul_ps(fj, _mm_set1_ps(2.4187564849853515625e-4f))),
                                _mm_mul_ps(fj, _mm_set1_ps(3.77489497744594108e-8f)));
    const __m128 z = _mm_mul_ps(y, y);
    __m128 sine = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(-1.9515296e-4f), z), _mm_set1_ps(8.332161e-3f));
    sine = _mm_sub_ps(_mm_mul_ps(sine, z), _mm_set1_ps(0.16666655f));
    sine = _mm_add_ps(_mm_mul_ps(_mm_mul_ps(sine, z), y), y);
    __m128 cosine =
        _mm_sub_ps(_mm_mul_ps(_mm_set1_ps(2.4433157e-5f), z), _mm_set1_ps(1.3887316e-3f));
    cosine = _mm_add_ps(_mm_mul_ps(cosine, z), _mm_set1_ps(4.1666646e-2f));
    cosine = _mm_mul_ps(_mm_mul_ps(cosine, z), z);
    cosine = _mm_add_ps(_mm_sub_ps(cosine, _mm_mul_ps(_mm_set1_ps(0.5f), z)), _mm_set1_ps(1.0f));
    const __m128i jm2 = _mm_sub_epi32(j, _mm_set1_epi32(2));
    const __m128 useSine = _mm_castsi128_ps(
        _mm_cmpeq_epi32(_mm_and_si128(jm2, _mm_set1_epi32(2)), _mm_setzero_si128()));
    const __m128 p = _mm_or_ps(_mm_and_ps(useSine, sine), _mm_andnot_ps(useSine, cosine));
    const __m128i flip = _mm_slli_epi32(_mm_andnot_si128(jm2, _mm_set1_epi32(4)), 29);
    return _mm_xor_ps(p, _mm_castsi128_ps(flip));
}

inline __m128 exp2Approx4(__m128 x)
{
    __m128 t =
        _mm_add_ps(_mm_mul_ps(_mm_mul_ps(x, _mm_set1_ps(0.6931472f)), _mm_set1_ps(12102203.0f)),
                   _mm_set1_ps(1065353216.0f));
    t = _mm_max_ps(t, _mm_setzero_ps());
    t = _mm_min_ps(t, _mm_set1_ps(2139095040.0f));
    const __m128i i = _mm_cvttps_epi32(t);
    const __m128 m = _mm_castsi128_ps(
        _mm_or_si128(_mm_and_si128(i, _mm_set1_epi32(0x007FFFFF)), _mm_set1_epi32(0x3F800000)));
    const __m128 e = _mm_castsi128_ps(_mm_and_si128(i, _mm_set1_epi32(0x7F800000)));
    __m128 r = _mm_sub_ps(_mm_mul_ps(_mm_set1_ps(0.013671024f), m), _mm_set1_ps(0.0028809358f));
    r = _mm_add_ps(_mm_mul_ps(r, m), _mm_set1_ps(0.16814344f));
    r = _mm_add_ps(_mm_mul_ps(r, m), _mm_set1_ps(0.31067088f));
    r = _mm_add_ps(_mm_mul_ps(r, m), _mm_set1_ps(0.5103974f));
    return _mm_mul_ps(r, e);
}
} // namespace

SignalBlock cosApprox(const SignalBlock& x)
{
    SignalBlock r;
    for (int i = 0; i < SignalBlock::kSize; i += 4)
        _mm_store_ps(r.v + i, cosApprox4(_mm_load_ps(x.v + i)));
    return r;
}

void exp2Approx(const SignalBlock& x, SignalBlock& out)
{
    for (int i = 0; i < SignalBlock::kSize; i += 4)
        _mm_store_ps(out.v + i, exp2Approx4(_mm_load_ps(x.v + i)));
}

#if VELKO_AVX2_DISPATCH
namespace
{

// cosApprox4 on eight lanes.
__attribute__((target("avx2"))) inline __m256 cosApprox8(__m256 x)
{
    const __m256 a = _mm256_and_ps(x, _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF)));
    __m256 t = _mm256_mul_ps(a, _mm256_set1_ps(1.2732395f));
    t = _mm256_min_ps(t, _mm256_set1_ps(2147483520.0f));
    __m256i j = _mm256_cvttps_epi32(t);
    j = _mm256_and_si256(_mm256_add_epi32(j, _mm256_set1_epi32(1)), _mm256_set1_epi32(~1));
    const __m256 fj = _mm256_cvtepi32_ps(j);
    const __m256 y = _mm256_sub_ps(
        _mm256_sub_ps(_mm256_sub_ps(a, _mm256_mul_ps(fj, _mm256_set1_ps(0.78515625f))),
                      _mm256_mul_ps(fj, _mm256_set1_ps(2.4187564849853515625e-4f))),
        _mm256_mul_ps(fj, _mm256_set1_ps(3.77489497744594108e-8f)));
    const __m256 z = _mm256_mul_ps(y, y);
    __m256 sine = _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(-1.9515296e-4f), z),
                                _mm256_set1_ps(8.332161e-3f));
    sine = _mm256_sub_ps(_mm256_mul_ps(sine, z), _mm256_set1_ps(0.16666655f));
    sine = _mm256_add_ps(_mm256_mul_ps(_mm256_mul_ps(sine, z), y), y);
    __m256 cosine = _mm256_sub_ps(_mm256_mul_ps(_mm256_set1_ps(2.4433157e-5f), z),
                                  _mm256_set1_ps(1.3887316e-3f));
    cosine = _mm256_add_ps(_mm256_mul_ps(cosine, z), _mm256_set1_ps(4.1666646e-2f));
    cosine = _mm256_mul_ps(_mm256_mul_ps(cosine, z), z);
    cosine = _mm256_add_ps(_mm256_sub_ps(cosine, _mm256_mul_ps(_mm256_set1_ps(0.5f), z)),
                           _mm256_set1_ps(1.0f));
    const __m256i jm2 = _mm256_sub_epi32(j, _mm256_set1_epi32(2));
    const __m256 useSine = _mm256_castsi256_ps(
        _mm256_cmpeq_epi32(_mm256_and_si256(jm2, _mm256_set1_epi32(2)), _mm256_setzero_si256()));
    const __m256 p = _mm256_or_ps(_mm256_and_ps(useSine, sine), _mm256_andnot_ps(useSine, cosine));
    const __m256i flip = _mm256_slli_epi32(_mm256_andnot_si256(jm2, _mm256_set1_epi32(4)), 29);
    return _mm256_xor_ps(p, _mm256_castsi256_ps(flip));
}

// cosApprox4 on sixteen lanes, for processors with AVX-512: the lane choices by mask registers,
// every lane the same operations as the four-lane form. Half the instructions of the eight-lane
// loop for a block.
__attribute__((target("avx512f"))) inline __m512 cosApprox16(__m512 x)
{
    // Every lane, through the zero-masking forms: the same instructions, and GCC 12's unmasked
    // forms leave an unset operand that -Wuninitialized reports.
    const __mmask16 kAll = 0xFFFF;
    const __m512 a = _mm512_castsi512_ps(
        _mm512_and_si512(_mm512_castps_si512(x), _mm512_set1_epi32(0x7FFFFFFF)));
    __m512 t = _mm512_mul_ps(a, _mm512_set1_ps(1.2732395f));
    t = _mm512_maskz_min_ps(kAll, t, _mm512_set1_ps(2147483520.0f));
    __m512i j = _mm512_maskz_cvttps_epi32(kAll, t);
    j = _mm512_and_si512(_mm512_add_epi32(j, _mm512_set1_epi32(1)), _mm512_set1_epi32(~1));
    const __m512 fj = _mm512_maskz_cvtepi32_ps(kAll, j);
    const __m512 y = _mm512_sub_ps(
        _mm512_sub_ps(_mm512_sub_ps(a, _mm512_mul_ps(fj, _mm512_set1_ps(0.78515625f))),
                      _mm512_mul_ps(fj, _mm512_set1_ps(2.4187564849853515625e-4f))),
        _mm512_mul_ps(fj, _mm512_set1_ps(3.77489497744594108e-8f)));
    const __m512 z = _mm512_mul_ps(y, y);
    __m512 sine = _mm512_add_ps(_mm512_mul_ps(_mm512_set1_ps(-1.9515296e-4f), z),
                                _mm512_set1_ps(8.332161e-3f));
    sine = _mm512_sub_ps(_mm512_mul_ps(sine, z), _mm512_set1_ps(0.16666655f));
    sine = _mm512_add_ps(_mm512_mul_ps(_mm512_mul_ps(sine, z), y), y);
    __m512 cosine = _mm512_sub_ps(_mm512_mul_ps(_mm512_set1_ps(2.4433157e-5f), z),
                                  _mm512_set1_ps(1.3887316e-3f));
    cosine = _mm512_add_ps(_mm512_mul_ps(cosine, z), _mm512_set1_ps(4.1666646e-2f));
    cosine = _mm512_mul_ps(_mm512_mul_ps(cosine, z), z);
    cosine = _mm512_add_ps(_mm512_sub_ps(cosine, _mm512_mul_ps(_mm512_set1_ps(0.5f), z)),
                           _mm512_set1_ps(1.0f));
    const __m512i jm2 = _mm512_sub_epi32(j, _mm512_set1_epi32(2));
    const __mmask16 useSine = _mm512_cmpeq_epi32_mask(_mm512_and_si512(jm2, _mm512_set1_epi32(2)),
                                                      _mm512_setzero_si512());
    const __m512 p = _mm512_mask_blend_ps(useSine, cosine, sine);
    const __m512i flip = _mm512_maskz_slli_epi32(
        kAll, _mm512_maskz_andnot_epi32(kAll, jm2, _mm512_set1_epi32(4)), 29);
    return _mm512_castsi512_ps(_mm512_xor_si512(_mm512_castps_si512(p), flip));
}

__attribute__((target("avx512f"))) void cosOfPhaseAvx512(const float* x, float* out)
{
    for (int i = 0; i < SignalBlock::kSize; i += 16)
    {
        const __m512 phase =
            _mm512_sub_ps(_mm512_mul_ps(_mm512_set1_ps(6.2831855f), _mm512_loadu_ps(x + i)),
                          _mm512_set1_ps(3.1415927f));
        _mm512_storeu_ps(out + i, cosApprox16(phase));
    }
}

__attribute__((target("avx2"))) void cosOfPhaseAvx2(const float* x, float* out)
{
    for (int i = 0; i < SignalBlock::kSize; i += 8)
    {
        const __m256 phase =
            _mm256_sub_ps(_mm256_mul_ps(_mm256_set1_ps(6.2831855f), _mm256_loadu_ps(x + i)),
                          _mm256_set1_ps(3.1415927f));
        _mm256_storeu_ps(out + i, cosApprox8(phase));
    }
}
} // namespace
#endif

void cosOfPhase(const SignalBlock& x, SignalBlock& out)
{
#if VELKO_AVX2_DISPATCH
    if (cpuHasWideRegisters())
    {
        cosOfPhaseAvx512(x.v, out.v);
        return;
    }
    if (cpuHasAvx2())
    {
        cosOfPhaseAvx2(x.v, out.v);
        return;
    }
#endif
    for (int i = 0; i < SignalBlock::kSize; i += 4)
    {
        const __m128 phase = _mm_sub_ps(_mm_mul_ps(_mm_set1_ps(6.2831855f), _mm_load_ps(x.v + i)),
                                        _mm_set1_ps(3.1415927f));
        _mm_store_ps(out.v + i, cosApprox4(phase));
    }
}
#else
SignalBlock cosApprox(const SignalBlock& x)
{
    SignalBlock r;
    for (int i = 0; i < SignalBlock::kSize; ++i) r.v[i] = cosApprox(x.v[i]);
    return r;
}

void exp2Approx(const SignalBlock& x, SignalBlock& out)
{
    for (int i = 0; i < SignalBlock::kSize; ++i) out.v[i] = exp2Approx(x.v[i]);
}

void cosOfPhase(const SignalBlock& x, SignalBlock& out)
{
    for (int i = 0; i < SignalBlock::kSize; ++i)
        out.v[i] = cosApprox(6.2831855f * x.v[i] - 3.1415927f);
}
#endif

SignalBlock exp2Approx(const SignalBlock& x)
{
    SignalBlock r;
    exp2Approx(x, r);
    return r;
}

SignalBlock cosOfPhase(const SignalBlock& x)
{
    SignalBlock r;
    cosOfPhase(x, r);
    return r;
}

SignalBlock cubicShaperMix(const SignalBlock& x, const SignalBlock& amount)
{
    SignalBlock r;
    cubicShaperMix(x, amount, r);
    return r;
}

void cubicShaperMix(const SignalBlock& x, const SignalBlock& amount, SignalBlock& r)
{
    for (int i = 0; i < SignalBlock::kSize; ++i)
    {
        const float v = x.v[i];
        r.v[i] = v + (0.5f * v * (3.0f - v * v) - v) * amount.v[i];
    }
}

SignalBlock sqrtShapeMix(const SignalBlock& a, const SignalBlock& b, const SignalBlock& c)
{
    SignalBlock r;
    sqrtShapeMix(a, b, c, r);
    return r;
}

void sqrtShapeMix(const SignalBlock& a, const SignalBlock& b, const SignalBlock& c, SignalBlock& r)
{
#if VELKO_SSE2
    // SQRTPS rounds exactly as the scalar square root does (and gives NaN below 0).
    for (int i = 0; i < SignalBlock::kSize; i += 4)
    {
        const __m128 cv = _mm_load_ps(c.v + i);
        const __m128 root = _mm_sqrt_ps(_mm_mul_ps(_mm_set1_ps(0.5f), cv));
        const __m128 shape = _mm_add_ps(cv, _mm_mul_ps(_mm_set1_ps(0.5f), root));
        _mm_store_ps(r.v + i,
                     _mm_add_ps(_mm_load_ps(a.v + i), _mm_mul_ps(_mm_load_ps(b.v + i), shape)));
    }
#else
    for (int i = 0; i < SignalBlock::kSize; ++i)
        r.v[i] = a.v[i] + b.v[i] * (c.v[i] + 0.5f * std::sqrt(0.5f * c.v[i]));
#endif
}

SignalBlock bipolarCrossfade(const SignalBlock& a, const SignalBlock& b, const SignalBlock& c,
                             const SignalBlock& d)
{
    SignalBlock r;
    bipolarCrossfade(a, b, c, d, r);
    return r;
}

void bipolarCrossfade(const SignalBlock& a, const SignalBlock& b, const SignalBlock& c,
                      const SignalBlock& d, SignalBlock& r)
{
#if VELKO_SSE2
    for (int i = 0; i < SignalBlock::kSize; i += 4)
    {
        const __m128 dv = _mm_load_ps(d.v + i);
        const __m128 bv = _mm_load_ps(b.v + i);
        const __m128 positive = _mm_cmpgt_ps(dv, _mm_setzero_ps());
        const __m128 s = _mm_or_ps(_mm_and_ps(positive, _mm_load_ps(c.v + i)),
                                   _mm_andnot_ps(positive, _mm_load_ps(a.v + i)));
        const __m128 amount = _mm_and_ps(dv, _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF)));
        _mm_store_ps(r.v + i, _mm_add_ps(bv, _mm_mul_ps(_mm_sub_ps(s, bv), amount)));
    }
#else
    for (int i = 0; i < SignalBlock::kSize; ++i)
    {
        const float s = d.v[i] > 0.0f ? c.v[i] : a.v[i];
        r.v[i] = b.v[i] + (s - b.v[i]) * std::fabs(d.v[i]);
    }
#endif
}

void upsample2xHalf(const SignalBlock& in, int half, SignalBlock& out)
{
    const float* from = in.v + half * (SignalBlock::kSize / 2);
#if VELKO_SSE2
    for (int j = 0; j < SignalBlock::kSize / 2; j += 4)
    {
        const __m128 v = _mm_load_ps(from + j);
        _mm_store_ps(out.v + 2 * j, _mm_unpacklo_ps(v, v));
        _mm_store_ps(out.v + 2 * j + 4, _mm_unpackhi_ps(v, v));
    }
#else
    for (int j = 0; j < SignalBlock::kSize / 2; ++j) out.v[2 * j] = out.v[2 * j + 1] = from[j];
#endif
}

SignalBlock upsample2xLowerHalf(const SignalBlock& in)
{
    SignalBlock r;
    upsample2xHalf(in, 0, r);
    return r;
}
SignalBlock upsample2xUpperHalf(const SignalBlock& in)
{
    SignalBlock r;
    upsample2xHalf(in, 1, r);
    return r;
}

namespace
{
std::atomic<bool> avx2Allowed{true};
std::atomic<bool> wideAllowed{true};
} // namespace

bool cpuHasAvx2()
{
#if VELKO_AVX2_DISPATCH
    static const bool has = __builtin_cpu_supports("avx2");
    return has && avx2Allowed.load(std::memory_order_relaxed);
#else
    return false;
#endif
}

bool cpuHasWideRegisters()
{
#if VELKO_AVX2_DISPATCH
    static const bool has = __builtin_cpu_supports("avx512f") &&
                            __builtin_cpu_supports("avx512vl") &&
                            __builtin_cpu_supports("avx512dq");
    return has && wideAllowed.load(std::memory_order_relaxed) && cpuHasAvx2();
#else
    return false;
#endif
}

void allowAvx2(bool allowed)
{
    avx2Allowed.store(allowed, std::memory_order_relaxed);
}

void allowWideRegisters(bool allowed)
{
    wideAllowed.store(allowed, std::memory_order_relaxed);
}

} // namespace ka
