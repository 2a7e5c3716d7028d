// Which instruction sets the block and lane code may use, the lane types its kernels are written
// in, and the one place that picks the widest lanes the processor runs.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

// VELKO_SSE2 is 1 where the SSE2 paths are compiled in: every x86-64 build, unless the build
// defines VELKO_NO_SIMD to test the portable scalar code that other targets run. Both paths give
// the same samples bit for bit.
#if defined(__SSE2__) && !defined(VELKO_NO_SIMD)
#define VELKO_SSE2 1
#include <emmintrin.h>
#else
#define VELKO_SSE2 0
#endif

// VELKO_AVX2_DISPATCH is 1 where block code may also carry wider loops (AVX2, AVX-512 registers)
// chosen when the program runs (ka::simd::dispatch); the SSE2 build stays the baseline every
// x86-64 processor runs.
#if VELKO_SSE2 && defined(__GNUC__) && defined(__x86_64__)
#define VELKO_AVX2_DISPATCH 1
#include <immintrin.h>
#else
#define VELKO_AVX2_DISPATCH 0
#endif

// How lane code is compiled. A kernel is a generic lambda or template over a lane width; its
// helpers are VELKO_LANES_INLINE, so that they always land inside the function that
// ka::simd::dispatch compiles for the width's instruction set (the wide lane types' operations
// carry that instruction set and cannot be inlined anywhere else; -O0 builds then call them from
// code of the same instruction set, so wide registers never cross a call between the two).
#define VELKO_LANES_INLINE inline __attribute__((always_inline))
// The same for a kernel written as a lambda, after its parameters: [&](auto width)
// VELKO_LANES_KERNEL { ... }. Without it an unoptimised build calls the lambda as a function of
// the base instruction set, and the wide registers passed to its operations go astray.
#define VELKO_LANES_KERNEL __attribute__((always_inline))
#if VELKO_AVX2_DISPATCH
#define VELKO_AVX2_TARGET __attribute__((target("avx2")))
#define VELKO_AVX512_TARGET __attribute__((target("avx512f,avx512vl,avx512dq")))
#endif

namespace ka
{

// Whether the processor this runs on has AVX2 and its use is allowed (false where the build has
// no such loops).
bool cpuHasAvx2();
// Whether loops built for AVX-512 may run (those on its thirty-two registers with the same
// 128-bit operations, so the same bits, without spilling, and the sixteen-lane kernels): the
// processor has AVX-512 F/VL/DQ and wider code is allowed (allowAvx2 switches these too, and
// allowWideRegisters these alone).
bool cpuHasWideRegisters();
// Allows (the default) or forbids the eight-lane loops, so that the four-lane ones can be tested
// and timed on a processor that has AVX2. Call it while no audio runs.
void allowAvx2(bool allowed);
// Allows (the default) or forbids the AVX-512 loops alone, so that the eight-lane ones can be
// tested and timed on a processor that has AVX-512. Call it while no audio runs.
void allowWideRegisters(bool allowed);

namespace simd
{

// N floats, N 32-bit integers and N lane conditions side by side: N = 1 is the scalar form, 4 an
// SSE2 register, 8 an AVX2 one and 16 an AVX-512 one. Every operation gives, in each lane, the
// float the scalar code's operation gives (min and max return their second operand when the
// comparison fails, as "a < b ? a : b" does for NaN; toInts truncates as the conversion
// instructions do, giving INT32_MIN for NaN and values out of range). load and store take
// addresses aligned as a SignalBlock's samples (16 bytes), loadu and storeu any address.
template <int N>
struct Floats;
template <int N>
struct Ints;
template <int N>
struct Mask;

// The lane width a kernel runs at: the types it computes in.
template <int N>
struct Width
{
    static constexpr int kLanes = N;
    using F = Floats<N>;
    using I = Ints<N>;
    using M = Mask<N>;
};

// The scalar form, for builds without SSE2 and for code that reads one lane the same way.
template <>
struct Floats<1>
{
    float v;
    Floats() = default;
    Floats(float x) : v(x) {}
    static Floats load(const float* p) { return *p; }
    static Floats loadu(const float* p) { return *p; }
    // p[k / 2] in lane k: N / 2 values each twice, as doubling the sample rate by holding each
    // sample repeats them.
    static Floats loadEachTwice(const float* p) { return *p; }
    void store(float* p) const { *p = v; }
    void storeu(float* p) const { *p = v; }
};
template <>
struct Ints<1>
{
    int32_t v;
    Ints() = default;
    Ints(int32_t x) : v(x) {}
    static Ints load(const int32_t* p) { return *p; }
    void store(int32_t* p) const { *p = v; }
};
template <>
struct Mask<1>
{
    bool v;
};

VELKO_LANES_INLINE Floats<1> operator+(Floats<1> a, Floats<1> b)
{
    return a.v + b.v;
}
VELKO_LANES_INLINE Floats<1> operator-(Floats<1> a, Floats<1> b)
{
    return a.v - b.v;
}
VELKO_LANES_INLINE Floats<1> operator*(Floats<1> a, Floats<1> b)
{
    return a.v * b.v;
}
VELKO_LANES_INLINE Floats<1> operator/(Floats<1> a, Floats<1> b)
{
    return a.v / b.v;
}
VELKO_LANES_INLINE Floats<1> sqrt(Floats<1> a)
{
    return std::sqrt(a.v);
}
// |a| by the sign bit, as std::fabs (NaN stays NaN).
VELKO_LANES_INLINE Floats<1> abs(Floats<1> a)
{
    return std::fabs(a.v);
}
VELKO_LANES_INLINE Floats<1> min(Floats<1> a, Floats<1> b)
{
    return a.v < b.v ? a.v : b.v;
}
VELKO_LANES_INLINE Floats<1> max(Floats<1> a, Floats<1> b)
{
    return a.v > b.v ? a.v : b.v;
}
VELKO_LANES_INLINE Ints<1> asInts(Floats<1> a)
{
    int32_t i;
    std::memcpy(&i, &a.v, sizeof i);
    return i;
}
VELKO_LANES_INLINE Floats<1> asFloats(Ints<1> a)
{
    float f;
    std::memcpy(&f, &a.v, sizeof f);
    return f;
}
VELKO_LANES_INLINE Floats<1> toFloats(Ints<1> a)
{
    return static_cast<float>(a.v);
}
VELKO_LANES_INLINE Ints<1> toInts(Floats<1> a)
{
    return a.v > -2147483648.0f && a.v < 2147483648.0f ? static_cast<int32_t>(a.v) : INT32_MIN;
}
VELKO_LANES_INLINE Ints<1> operator+(Ints<1> a, Ints<1> b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a.v) + static_cast<uint32_t>(b.v));
}
VELKO_LANES_INLINE Ints<1> operator-(Ints<1> a, Ints<1> b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a.v) - static_cast<uint32_t>(b.v));
}
VELKO_LANES_INLINE Ints<1> operator*(Ints<1> a, Ints<1> b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a.v) * static_cast<uint32_t>(b.v));
}
VELKO_LANES_INLINE Ints<1> operator&(Ints<1> a, Ints<1> b)
{
    return a.v & b.v;
}
VELKO_LANES_INLINE Ints<1> operator|(Ints<1> a, Ints<1> b)
{
    return a.v | b.v;
}
VELKO_LANES_INLINE Ints<1> operator^(Ints<1> a, Ints<1> b)
{
    return a.v ^ b.v;
}
// ~a & b.
VELKO_LANES_INLINE Ints<1> andNot(Ints<1> a, Ints<1> b)
{
    return ~a.v & b.v;
}
template <int S>
VELKO_LANES_INLINE Ints<1> shiftLeft(Ints<1> a)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a.v) << S);
}
// Zeros in from the left, as on uint32_t.
template <int S>
VELKO_LANES_INLINE Ints<1> shiftRight(Ints<1> a)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a.v) >> S);
}
VELKO_LANES_INLINE Mask<1> operator==(Ints<1> a, Ints<1> b)
{
    return {a.v == b.v};
}
VELKO_LANES_INLINE Mask<1> operator>(Ints<1> a, Ints<1> b)
{
    return {a.v > b.v};
}
// The float comparisons are false where either operand is NaN.
VELKO_LANES_INLINE Mask<1> operator<(Floats<1> a, Floats<1> b)
{
    return {a.v < b.v};
}
VELKO_LANES_INLINE Mask<1> operator>(Floats<1> a, Floats<1> b)
{
    return {a.v > b.v};
}
VELKO_LANES_INLINE Mask<1> operator>=(Floats<1> a, Floats<1> b)
{
    return {a.v >= b.v};
}
VELKO_LANES_INLINE Mask<1> operator==(Floats<1> a, Floats<1> b)
{
    return {a.v == b.v};
}
VELKO_LANES_INLINE Mask<1> operator<=(Floats<1> a, Floats<1> b)
{
    return {a.v <= b.v};
}
VELKO_LANES_INLINE Mask<1> operator|(Mask<1> a, Mask<1> b)
{
    return {a.v || b.v};
}
VELKO_LANES_INLINE Mask<1> operator&(Mask<1> a, Mask<1> b)
{
    return {a.v && b.v};
}
VELKO_LANES_INLINE Mask<1> operator^(Mask<1> a, Mask<1> b)
{
    return {a.v != b.v};
}
// !a && b.
VELKO_LANES_INLINE Mask<1> andNot(Mask<1> a, Mask<1> b)
{
    return {!a.v && b.v};
}
VELKO_LANES_INLINE bool any(Mask<1> m)
{
    return m.v;
}
VELKO_LANES_INLINE bool all(Mask<1> m)
{
    return m.v;
}
// -1 where the condition holds, else 0.
VELKO_LANES_INLINE Ints<1> asInts(Mask<1> m)
{
    return m.v ? -1 : 0;
}
// c ? a : b, lane by lane.
VELKO_LANES_INLINE Floats<1> select(Mask<1> c, Floats<1> a, Floats<1> b)
{
    return c.v ? a : b;
}
// The sums of lanes 0 ... k in every lane k, wrapping; and the last lane in every lane.
VELKO_LANES_INLINE Ints<1> runningSum(Ints<1> a)
{
    return a;
}
VELKO_LANES_INLINE Ints<1> broadcastLast(Ints<1> a)
{
    return a;
}
VELKO_LANES_INLINE int32_t lane0(Ints<1> a)
{
    return a.v;
}

#if VELKO_SSE2
template <>
struct Floats<4>
{
    __m128 v;
    Floats() = default;
    VELKO_LANES_INLINE Floats(__m128 x) : v(x) {}
    VELKO_LANES_INLINE Floats(float x) : v(_mm_set1_ps(x)) {}
    VELKO_LANES_INLINE static Floats load(const float* p) { return _mm_load_ps(p); }
    VELKO_LANES_INLINE static Floats loadu(const float* p) { return _mm_loadu_ps(p); }
    VELKO_LANES_INLINE static Floats loadEachTwice(const float* p)
    {
        const __m128 x = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
        return _mm_unpacklo_ps(x, x);
    }
    VELKO_LANES_INLINE void store(float* p) const { _mm_store_ps(p, v); }
    VELKO_LANES_INLINE void storeu(float* p) const { _mm_storeu_ps(p, v); }
};
template <>
struct Ints<4>
{
    __m128i v;
    Ints() = default;
    VELKO_LANES_INLINE Ints(__m128i x) : v(x) {}
    VELKO_LANES_INLINE Ints(int32_t x) : v(_mm_set1_epi32(x)) {}
    VELKO_LANES_INLINE static Ints load(const int32_t* p)
    {
        return _mm_load_si128(reinterpret_cast<const __m128i*>(p));
    }
    VELKO_LANES_INLINE void store(int32_t* p) const
    {
        _mm_store_si128(reinterpret_cast<__m128i*>(p), v);
    }
};
template <>
struct Mask<4>
{
    __m128 v; // every bit of a lane set where its condition holds
};

VELKO_LANES_INLINE Floats<4> operator+(Floats<4> a, Floats<4> b)
{
    return _mm_add_ps(a.v, b.v);
}
VELKO_LANES_INLINE Floats<4> operator-(Floats<4> a, Floats<4> b)
{
    return _mm_sub_ps(a.v, b.v);
}
VELKO_LANES_INLINE Floats<4> operator*(Floats<4> a, Floats<4> b)
{
    return _mm_mul_ps(a.v, b.v);
}
VELKO_LANES_INLINE Floats<4> operator/(Floats<4> a, Floats<4> b)
{
    return _mm_div_ps(a.v, b.v);
}
VELKO_LANES_INLINE Floats<4> sqrt(Floats<4> a)
{
    return _mm_sqrt_ps(a.v);
}
VELKO_LANES_INLINE Floats<4> abs(Floats<4> a)
{
    return _mm_and_ps(a.v, _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF)));
}
VELKO_LANES_INLINE Floats<4> min(Floats<4> a, Floats<4> b)
{
    return _mm_min_ps(a.v, b.v);
}
VELKO_LANES_INLINE Floats<4> max(Floats<4> a, Floats<4> b)
{
    return _mm_max_ps(a.v, b.v);
}
VELKO_LANES_INLINE Ints<4> asInts(Floats<4> a)
{
    return _mm_castps_si128(a.v);
}
VELKO_LANES_INLINE Floats<4> asFloats(Ints<4> a)
{
    return _mm_castsi128_ps(a.v);
}
VELKO_LANES_INLINE Floats<4> toFloats(Ints<4> a)
{
    return _mm_cvtepi32_ps(a.v);
}
VELKO_LANES_INLINE Ints<4> toInts(Floats<4> a)
{
    return _mm_cvttps_epi32(a.v);
}
VELKO_LANES_INLINE Ints<4> operator+(Ints<4> a, Ints<4> b)
{
    return _mm_add_epi32(a.v, b.v);
}
VELKO_LANES_INLINE Ints<4> operator-(Ints<4> a, Ints<4> b)
{
    return _mm_sub_epi32(a.v, b.v);
}
// SSE2 multiplies 32-bit integers two at a time, into 64-bit products: the even lanes, then the
// odd ones, their low halves put back together. (Left to the compiler, a multiplication by a
// constant becomes a longer run of shifts and additions.)
VELKO_LANES_INLINE Ints<4> operator*(Ints<4> a, Ints<4> b)
{
    const __m128i even = _mm_mul_epu32(a.v, b.v);
    const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a.v, 32), _mm_srli_epi64(b.v, 32));
    return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                              _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}
VELKO_LANES_INLINE Ints<4> operator&(Ints<4> a, Ints<4> b)
{
    return _mm_and_si128(a.v, b.v);
}
VELKO_LANES_INLINE Ints<4> operator|(Ints<4> a, Ints<4> b)
{
    return _mm_or_si128(a.v, b.v);
}
VELKO_LANES_INLINE Ints<4> operator^(Ints<4> a, Ints<4> b)
{
    return _mm_xor_si128(a.v, b.v);
}
VELKO_LANES_INLINE Ints<4> andNot(Ints<4> a, Ints<4> b)
{
    return _mm_andnot_si128(a.v, b.v);
}
template <int S>
VELKO_LANES_INLINE Ints<4> shiftLeft(Ints<4> a)
{
    return _mm_slli_epi32(a.v, S);
}
template <int S>
VELKO_LANES_INLINE Ints<4> shiftRight(Ints<4> a)
{
    return _mm_srli_epi32(a.v, S);
}
VELKO_LANES_INLINE Mask<4> operator==(Ints<4> a, Ints<4> b)
{
    return {_mm_castsi128_ps(_mm_cmpeq_epi32(a.v, b.v))};
}
VELKO_LANES_INLINE Mask<4> operator>(Ints<4> a, Ints<4> b)
{
    return {_mm_castsi128_ps(_mm_cmpgt_epi32(a.v, b.v))};
}
VELKO_LANES_INLINE Mask<4> operator<(Floats<4> a, Floats<4> b)
{
    return {_mm_cmplt_ps(a.v, b.v)};
}
VELKO_LANES_INLINE Mask<4> operator>(Floats<4> a, Floats<4> b)
{
    return {_mm_cmpgt_ps(a.v, b.v)};
}
VELKO_LANES_INLINE Mask<4> operator>=(Floats<4> a, Floats<4> b)
{
    return {_mm_cmpge_ps(a.v, b.v)};
}
VELKO_LANES_INLINE Mask<4> operator==(Floats<4> a, Floats<4> b)
{
    return {_mm_cmpeq_ps(a.v, b.v)};
}
VELKO_LANES_INLINE Mask<4> operator<=(Floats<4> a, Floats<4> b)
{
    return {_mm_cmple_ps(a.v, b.v)};
}
VELKO_LANES_INLINE Mask<4> operator|(Mask<4> a, Mask<4> b)
{
    return {_mm_or_ps(a.v, b.v)};
}
VELKO_LANES_INLINE Mask<4> operator&(Mask<4> a, Mask<4> b)
{
    return {_mm_and_ps(a.v, b.v)};
}
VELKO_LANES_INLINE Mask<4> operator^(Mask<4> a, Mask<4> b)
{
    return {_mm_xor_ps(a.v, b.v)};
}
VELKO_LANES_INLINE Mask<4> andNot(Mask<4> a, Mask<4> b)
{
    return {_mm_andnot_ps(a.v, b.v)};
}
VELKO_LANES_INLINE bool any(Mask<4> m)
{
    return _mm_movemask_ps(m.v) != 0;
}
VELKO_LANES_INLINE bool all(Mask<4> m)
{
    return _mm_movemask_ps(m.v) == 0xF;
}
VELKO_LANES_INLINE Ints<4> asInts(Mask<4> m)
{
    return _mm_castps_si128(m.v);
}
VELKO_LANES_INLINE Floats<4> select(Mask<4> c, Floats<4> a, Floats<4> b)
{
    return _mm_or_ps(_mm_and_ps(c.v, a.v), _mm_andnot_ps(c.v, b.v));
}
VELKO_LANES_INLINE Ints<4> runningSum(Ints<4> a)
{
    a.v = _mm_add_epi32(a.v, _mm_slli_si128(a.v, 4));
    return _mm_add_epi32(a.v, _mm_slli_si128(a.v, 8));
}
VELKO_LANES_INLINE Ints<4> broadcastLast(Ints<4> a)
{
    return _mm_shuffle_epi32(a.v, _MM_SHUFFLE(3, 3, 3, 3));
}
VELKO_LANES_INLINE int32_t lane0(Ints<4> a)
{
    return _mm_cvtsi128_si32(a.v);
}
#endif

#if VELKO_AVX2_DISPATCH
// The wide forms carry their instruction set; ka::simd::dispatch inlines them into the kernel
// it compiles for that set.
#define VELKO_AVX2_LANES VELKO_AVX2_TARGET inline
#define VELKO_AVX512_LANES VELKO_AVX512_TARGET inline

template <>
struct Floats<8>
{
    __m256 v;
    Floats() = default;
    VELKO_AVX2_LANES Floats(__m256 x) : v(x) {}
    VELKO_AVX2_LANES Floats(float x) : v(_mm256_set1_ps(x)) {}
    VELKO_AVX2_LANES static Floats load(const float* p) { return _mm256_loadu_ps(p); }
    VELKO_AVX2_LANES static Floats loadu(const float* p) { return _mm256_loadu_ps(p); }
    VELKO_AVX2_LANES static Floats loadEachTwice(const float* p)
    {
        return _mm256_permutevar8x32_ps(_mm256_castps128_ps256(_mm_loadu_ps(p)),
                                        _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3));
    }
    VELKO_AVX2_LANES void store(float* p) const { _mm256_storeu_ps(p, v); }
    VELKO_AVX2_LANES void storeu(float* p) const { _mm256_storeu_ps(p, v); }
};
template <>
struct Ints<8>
{
    __m256i v;
    Ints() = default;
    VELKO_AVX2_LANES Ints(__m256i x) : v(x) {}
    VELKO_AVX2_LANES Ints(int32_t x) : v(_mm256_set1_epi32(x)) {}
    VELKO_AVX2_LANES static Ints load(const int32_t* p)
    {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    }
    VELKO_AVX2_LANES void store(int32_t* p) const
    {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
    }
};
template <>
struct Mask<8>
{
    __m256 v;
};

VELKO_AVX2_LANES Floats<8> operator+(Floats<8> a, Floats<8> b)
{
    return _mm256_add_ps(a.v, b.v);
}
VELKO_AVX2_LANES Floats<8> operator-(Floats<8> a, Floats<8> b)
{
    return _mm256_sub_ps(a.v, b.v);
}
VELKO_AVX2_LANES Floats<8> operator*(Floats<8> a, Floats<8> b)
{
    return _mm256_mul_ps(a.v, b.v);
}
VELKO_AVX2_LANES Floats<8> operator/(Floats<8> a, Floats<8> b)
{
    return _mm256_div_ps(a.v, b.v);
}
VELKO_AVX2_LANES Floats<8> sqrt(Floats<8> a)
{
    return _mm256_sqrt_ps(a.v);
}
VELKO_AVX2_LANES Floats<8> abs(Floats<8> a)
{
    return _mm256_and_ps(a.v, _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF)));
}
VELKO_AVX2_LANES Floats<8> min(Floats<8> a, Floats<8> b)
{
    return _mm256_min_ps(a.v, b.v);
}
VELKO_AVX2_LANES Floats<8> max(Floats<8> a, Floats<8> b)
{
    return _mm256_max_ps(a.v, b.v);
}
VELKO_AVX2_LANES Ints<8> asInts(Floats<8> a)
{
    return _mm256_castps_si256(a.v);
}
VELKO_AVX2_LANES Floats<8> asFloats(Ints<8> a)
{
    return _mm256_castsi256_ps(a.v);
}
VELKO_AVX2_LANES Floats<8> toFloats(Ints<8> a)
{
    return _mm256_cvtepi32_ps(a.v);
}
VELKO_AVX2_LANES Ints<8> toInts(Floats<8> a)
{
    return _mm256_cvttps_epi32(a.v);
}
VELKO_AVX2_LANES Ints<8> operator+(Ints<8> a, Ints<8> b)
{
    return _mm256_add_epi32(a.v, b.v);
}
VELKO_AVX2_LANES Ints<8> operator-(Ints<8> a, Ints<8> b)
{
    return _mm256_sub_epi32(a.v, b.v);
}
VELKO_AVX2_LANES Ints<8> operator*(Ints<8> a, Ints<8> b)
{
    return _mm256_mullo_epi32(a.v, b.v);
}
VELKO_AVX2_LANES Ints<8> operator&(Ints<8> a, Ints<8> b)
{
    return _mm256_and_si256(a.v, b.v);
}
VELKO_AVX2_LANES Ints<8> operator|(Ints<8> a, Ints<8> b)
{
    return _mm256_or_si256(a.v, b.v);
}
VELKO_AVX2_LANES Ints<8> operator^(Ints<8> a, Ints<8> b)
{
    return _mm256_xor_si256(a.v, b.v);
}
VELKO_AVX2_LANES Ints<8> andNot(Ints<8> a, Ints<8> b)
{
    return _mm256_andnot_si256(a.v, b.v);
}
template <int S>
VELKO_AVX2_LANES Ints<8> shiftLeft(Ints<8> a)
{
    return _mm256_slli_epi32(a.v, S);
}
template <int S>
VELKO_AVX2_LANES Ints<8> shiftRight(Ints<8> a)
{
    return _mm256_srli_epi32(a.v, S);
}
VELKO_AVX2_LANES Mask<8> operator==(Ints<8> a, Ints<8> b)
{
    return {_mm256_castsi256_ps(_mm256_cmpeq_epi32(a.v, b.v))};
}
VELKO_AVX2_LANES Mask<8> operator>(Ints<8> a, Ints<8> b)
{
    return {_mm256_castsi256_ps(_mm256_cmpgt_epi32(a.v, b.v))};
}
VELKO_AVX2_LANES Mask<8> operator<(Floats<8> a, Floats<8> b)
{
    return {_mm256_cmp_ps(a.v, b.v, _CMP_LT_OQ)};
}
VELKO_AVX2_LANES Mask<8> operator>(Floats<8> a, Floats<8> b)
{
    return {_mm256_cmp_ps(a.v, b.v, _CMP_GT_OQ)};
}
VELKO_AVX2_LANES Mask<8> operator>=(Floats<8> a, Floats<8> b)
{
    return {_mm256_cmp_ps(a.v, b.v, _CMP_GE_OQ)};
}
VELKO_AVX2_LANES Mask<8> operator==(Floats<8> a, Floats<8> b)
{
    return {_mm256_cmp_ps(a.v, b.v, _CMP_EQ_OQ)};
}
VELKO_AVX2_LANES Mask<8> operator<=(Floats<8> a, Floats<8> b)
{
    return {_mm256_cmp_ps(a.v, b.v, _CMP_LE_OQ)};
}
VELKO_AVX2_LANES Mask<8> operator|(Mask<8> a, Mask<8> b)
{
    return {_mm256_or_ps(a.v, b.v)};
}
VELKO_AVX2_LANES Mask<8> operator&(Mask<8> a, Mask<8> b)
{
    return {_mm256_and_ps(a.v, b.v)};
}
VELKO_AVX2_LANES Mask<8> operator^(Mask<8> a, Mask<8> b)
{
    return {_mm256_xor_ps(a.v, b.v)};
}
VELKO_AVX2_LANES Mask<8> andNot(Mask<8> a, Mask<8> b)
{
    return {_mm256_andnot_ps(a.v, b.v)};
}
VELKO_AVX2_LANES bool any(Mask<8> m)
{
    return _mm256_movemask_ps(m.v) != 0;
}
VELKO_AVX2_LANES bool all(Mask<8> m)
{
    return _mm256_movemask_ps(m.v) == 0xFF;
}
VELKO_AVX2_LANES Ints<8> asInts(Mask<8> m)
{
    return _mm256_castps_si256(m.v);
}
VELKO_AVX2_LANES Floats<8> select(Mask<8> c, Floats<8> a, Floats<8> b)
{
    return _mm256_or_ps(_mm256_and_ps(c.v, a.v), _mm256_andnot_ps(c.v, b.v));
}
// Within each half, then the lower half's total added to the upper.
VELKO_AVX2_LANES Ints<8> runningSum(Ints<8> a)
{
    __m256i s = _mm256_add_epi32(a.v, _mm256_slli_si256(a.v, 4));
    s = _mm256_add_epi32(s, _mm256_slli_si256(s, 8));
    const __m256i lowTotal =
        _mm256_permute2x128_si256(_mm256_shuffle_epi32(s, _MM_SHUFFLE(3, 3, 3, 3)), s, 0x08);
    return _mm256_add_epi32(s, lowTotal);
}
VELKO_AVX2_LANES Ints<8> broadcastLast(Ints<8> a)
{
    return _mm256_permutevar8x32_epi32(a.v, _mm256_set1_epi32(7));
}
VELKO_AVX2_LANES int32_t lane0(Ints<8> a)
{
    return _mm256_extract_epi32(a.v, 0);
}

// The sixteen-lane forms take their operands through the zero-masking instructions over every
// lane where GCC 12's unmasked ones leave an unset operand that -Wuninitialized reports: the
// same instructions.
constexpr __mmask16 kAllLanes = 0xFFFF;

template <>
struct Floats<16>
{
    __m512 v;
    Floats() = default;
    VELKO_AVX512_LANES Floats(__m512 x) : v(x) {}
    VELKO_AVX512_LANES Floats(float x) : v(_mm512_set1_ps(x)) {}
    VELKO_AVX512_LANES static Floats load(const float* p) { return _mm512_loadu_ps(p); }
    VELKO_AVX512_LANES static Floats loadu(const float* p) { return _mm512_loadu_ps(p); }
    VELKO_AVX512_LANES static Floats loadEachTwice(const float* p)
    {
        return _mm512_maskz_permutexvar_ps(
            kAllLanes, _mm512_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7),
            _mm512_maskz_loadu_ps(0x00FF, p));
    }
    VELKO_AVX512_LANES void store(float* p) const { _mm512_storeu_ps(p, v); }
    VELKO_AVX512_LANES void storeu(float* p) const { _mm512_storeu_ps(p, v); }
};
template <>
struct Ints<16>
{
    __m512i v;
    Ints() = default;
    VELKO_AVX512_LANES Ints(__m512i x) : v(x) {}
    VELKO_AVX512_LANES Ints(int32_t x) : v(_mm512_set1_epi32(x)) {}
    VELKO_AVX512_LANES static Ints load(const int32_t* p) { return _mm512_loadu_si512(p); }
    VELKO_AVX512_LANES void store(int32_t* p) const { _mm512_storeu_si512(p, v); }
};
template <>
struct Mask<16>
{
    __mmask16 v;
};

VELKO_AVX512_LANES Floats<16> operator+(Floats<16> a, Floats<16> b)
{
    return _mm512_add_ps(a.v, b.v);
}
VELKO_AVX512_LANES Floats<16> operator-(Floats<16> a, Floats<16> b)
{
    return _mm512_sub_ps(a.v, b.v);
}
VELKO_AVX512_LANES Floats<16> operator*(Floats<16> a, Floats<16> b)
{
    return _mm512_mul_ps(a.v, b.v);
}
VELKO_AVX512_LANES Floats<16> operator/(Floats<16> a, Floats<16> b)
{
    return _mm512_div_ps(a.v, b.v);
}
VELKO_AVX512_LANES Floats<16> sqrt(Floats<16> a)
{
    return _mm512_maskz_sqrt_ps(kAllLanes, a.v);
}
VELKO_AVX512_LANES Floats<16> abs(Floats<16> a)
{
    return _mm512_and_ps(a.v, _mm512_castsi512_ps(_mm512_set1_epi32(0x7FFFFFFF)));
}
VELKO_AVX512_LANES Floats<16> min(Floats<16> a, Floats<16> b)
{
    return _mm512_maskz_min_ps(kAllLanes, a.v, b.v);
}
VELKO_AVX512_LANES Floats<16> max(Floats<16> a, Floats<16> b)
{
    return _mm512_maskz_max_ps(kAllLanes, a.v, b.v);
}
VELKO_AVX512_LANES Ints<16> asInts(Floats<16> a)
{
    return _mm512_castps_si512(a.v);
}
VELKO_AVX512_LANES Floats<16> asFloats(Ints<16> a)
{
    return _mm512_castsi512_ps(a.v);
}
VELKO_AVX512_LANES Floats<16> toFloats(Ints<16> a)
{
    return _mm512_maskz_cvtepi32_ps(kAllLanes, a.v);
}
VELKO_AVX512_LANES Ints<16> toInts(Floats<16> a)
{
    return _mm512_maskz_cvttps_epi32(kAllLanes, a.v);
}
VELKO_AVX512_LANES Ints<16> operator+(Ints<16> a, Ints<16> b)
{
    return _mm512_add_epi32(a.v, b.v);
}
VELKO_AVX512_LANES Ints<16> operator-(Ints<16> a, Ints<16> b)
{
    return _mm512_sub_epi32(a.v, b.v);
}
VELKO_AVX512_LANES Ints<16> operator*(Ints<16> a, Ints<16> b)
{
    return _mm512_mullo_epi32(a.v, b.v);
}
VELKO_AVX512_LANES Ints<16> operator&(Ints<16> a, Ints<16> b)
{
    return _mm512_and_si512(a.v, b.v);
}
VELKO_AVX512_LANES Ints<16> operator|(Ints<16> a, Ints<16> b)
{
    return _mm512_or_si512(a.v, b.v);
}
VELKO_AVX512_LANES Ints<16> operator^(Ints<16> a, Ints<16> b)
{
    return _mm512_xor_si512(a.v, b.v);
}
VELKO_AVX512_LANES Ints<16> andNot(Ints<16> a, Ints<16> b)
{
    return _mm512_maskz_andnot_epi32(kAllLanes, a.v, b.v);
}
template <int S>
VELKO_AVX512_LANES Ints<16> shiftLeft(Ints<16> a)
{
    return _mm512_maskz_slli_epi32(kAllLanes, a.v, S);
}
template <int S>
VELKO_AVX512_LANES Ints<16> shiftRight(Ints<16> a)
{
    return _mm512_maskz_srli_epi32(kAllLanes, a.v, S);
}
VELKO_AVX512_LANES Mask<16> operator==(Ints<16> a, Ints<16> b)
{
    return {_mm512_cmpeq_epi32_mask(a.v, b.v)};
}
VELKO_AVX512_LANES Mask<16> operator>(Ints<16> a, Ints<16> b)
{
    return {_mm512_cmpgt_epi32_mask(a.v, b.v)};
}
VELKO_AVX512_LANES Mask<16> operator<(Floats<16> a, Floats<16> b)
{
    return {_mm512_cmp_ps_mask(a.v, b.v, _CMP_LT_OQ)};
}
VELKO_AVX512_LANES Mask<16> operator>(Floats<16> a, Floats<16> b)
{
    return {_mm512_cmp_ps_mask(a.v, b.v, _CMP_GT_OQ)};
}
VELKO_AVX512_LANES Mask<16> operator>=(Floats<16> a, Floats<16> b)
{
    return {_mm512_cmp_ps_mask(a.v, b.v, _CMP_GE_OQ)};
}
VELKO_AVX512_LANES Mask<16> operator==(Floats<16> a, Floats<16> b)
{
    return {_mm512_cmp_ps_mask(a.v, b.v, _CMP_EQ_OQ)};
}
VELKO_AVX512_LANES Mask<16> operator<=(Floats<16> a, Floats<16> b)
{
    return {_mm512_cmp_ps_mask(a.v, b.v, _CMP_LE_OQ)};
}
VELKO_AVX512_LANES Mask<16> operator|(Mask<16> a, Mask<16> b)
{
    return {static_cast<__mmask16>(a.v | b.v)};
}
VELKO_AVX512_LANES Mask<16> operator&(Mask<16> a, Mask<16> b)
{
    return {static_cast<__mmask16>(a.v & b.v)};
}
VELKO_AVX512_LANES Mask<16> operator^(Mask<16> a, Mask<16> b)
{
    return {static_cast<__mmask16>(a.v ^ b.v)};
}
VELKO_AVX512_LANES Mask<16> andNot(Mask<16> a, Mask<16> b)
{
    return {static_cast<__mmask16>(~a.v & b.v)};
}
VELKO_AVX512_LANES bool any(Mask<16> m)
{
    return m.v != 0;
}
VELKO_AVX512_LANES bool all(Mask<16> m)
{
    return m.v == kAllLanes;
}
VELKO_AVX512_LANES Ints<16> asInts(Mask<16> m)
{
    return _mm512_movm_epi32(m.v);
}
VELKO_AVX512_LANES Floats<16> select(Mask<16> c, Floats<16> a, Floats<16> b)
{
    return _mm512_mask_blend_ps(c.v, b.v, a.v);
}
// By shifts of one, two, four and eight lanes across the register.
VELKO_AVX512_LANES Ints<16> runningSum(Ints<16> a)
{
    const __m512i zero = _mm512_setzero_si512();
    __m512i s = _mm512_add_epi32(a.v, _mm512_maskz_alignr_epi32(kAllLanes, a.v, zero, 15));
    s = _mm512_add_epi32(s, _mm512_maskz_alignr_epi32(kAllLanes, s, zero, 14));
    s = _mm512_add_epi32(s, _mm512_maskz_alignr_epi32(kAllLanes, s, zero, 12));
    return _mm512_add_epi32(s, _mm512_maskz_alignr_epi32(kAllLanes, s, zero, 8));
}
VELKO_AVX512_LANES Ints<16> broadcastLast(Ints<16> a)
{
    return _mm512_maskz_permutexvar_epi32(kAllLanes, _mm512_set1_epi32(15), a.v);
}
VELKO_AVX512_LANES int32_t lane0(Ints<16> a)
{
    alignas(64) int32_t lanes[16];
    _mm512_store_si512(lanes, a.v);
    return lanes[0];
}

#undef VELKO_AVX2_LANES
#undef VELKO_AVX512_LANES
#endif

// The lane width every processor this build runs on has: SSE2's four, or one without SIMD.
constexpr int kBaseLanes = VELKO_SSE2 ? 4 : 1;

namespace detail
{
template <typename Kernel>
__attribute__((flatten)) inline auto runBase(Kernel& kernel)
{
    return kernel(Width<kBaseLanes>{});
}
#if VELKO_AVX2_DISPATCH
template <int N, typename Kernel>
VELKO_AVX2_TARGET __attribute__((flatten)) inline auto runAvx2(Kernel& kernel)
{
    return kernel(Width<N>{});
}
template <int N, typename Kernel>
VELKO_AVX512_TARGET __attribute__((flatten)) inline auto runAvx512(Kernel& kernel)
{
    return kernel(Width<N>{});
}
#endif
} // namespace detail

// Runs kernel (a generic lambda taking a Width, marked VELKO_LANES_KERNEL) at the widest lane width
// up to MaxLanes that this processor allows, in a function compiled for that width's instruction
// set; the base width is always there. Every width gives the same bits, so which one ran never
// shows.
template <int MaxLanes, typename Kernel>
inline auto dispatch(Kernel&& kernel)
{
#if VELKO_AVX2_DISPATCH
    if constexpr (MaxLanes >= 16)
        if (cpuHasWideRegisters()) return detail::runAvx512<16>(kernel);
    if constexpr (MaxLanes >= 8)
        if (cpuHasAvx2()) return detail::runAvx2<8>(kernel);
#endif
    return detail::runBase(kernel);
}

// Runs kernel at the base width, but compiled for the widest instruction set allowed: the same
// four-lane operations on AVX-512's thirty-two registers, for kernels whose state would spill
// from SSE2's sixteen, or else in AVX2's three-operand forms, which save the copies of
// registers that SSE2's two-operand forms need.
template <typename Kernel>
inline auto dispatchRegisters(Kernel&& kernel)
{
#if VELKO_AVX2_DISPATCH
    if (cpuHasWideRegisters()) return detail::runAvx512<kBaseLanes>(kernel);
    if (cpuHasAvx2()) return detail::runAvx2<kBaseLanes>(kernel);
#endif
    return detail::runBase(kernel);
}

} // namespace simd
} // namespace ka
