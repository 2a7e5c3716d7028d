// ka::SignalBlock: one processing vector of 64 floats, the unit of the vector DSP helpers.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/Simd.h"

namespace ka
{

// 64 floats, 16-byte aligned, combined lane by lane. A block is a value: copied, returned by
// value, loaded from and stored to a 64-float signal's data. A 64 x 1 x 1 KASignal has exactly a
// block's layout and alignment.
struct alignas(16) SignalBlock
{
    static constexpr int kSize = 64;

    float v[kSize];

    // Zero in every lane.
    SignalBlock() : v() {}
    // The value in every lane.
    explicit SignalBlock(float value)
    {
        for (float& x : v) x = value;
    }

    static SignalBlock load(const float* src)
    {
        SignalBlock b;
        std::memcpy(b.v, src, sizeof b.v);
        return b;
    }
    void store(float* dst) const { std::memcpy(dst, v, sizeof v); }

    float& operator[](int i) { return v[i]; }
    float operator[](int i) const { return v[i]; }

    SignalBlock& operator+=(const SignalBlock& o)
    {
        for (int i = 0; i < kSize; ++i) v[i] += o.v[i];
        return *this;
    }
    SignalBlock& operator-=(const SignalBlock& o)
    {
        for (int i = 0; i < kSize; ++i) v[i] -= o.v[i];
        return *this;
    }
    SignalBlock& operator*=(const SignalBlock& o)
    {
        for (int i = 0; i < kSize; ++i) v[i] *= o.v[i];
        return *this;
    }
    SignalBlock& operator/=(const SignalBlock& o)
    {
        for (int i = 0; i < kSize; ++i) v[i] /= o.v[i];
        return *this;
    }
    SignalBlock& operator+=(float s) { return *this += SignalBlock(s); }
    SignalBlock& operator-=(float s) { return *this -= SignalBlock(s); }
    SignalBlock& operator*=(float s) { return *this *= SignalBlock(s); }
    SignalBlock& operator/=(float s) { return *this /= SignalBlock(s); }
};

// A lane-wise comparison result: all bits set where true, 0 where false.
struct alignas(16) BlockMask
{
    int32_t m[SignalBlock::kSize];

    bool operator[](int i) const { return m[i] != 0; }
};

inline SignalBlock operator+(SignalBlock a, const SignalBlock& b)
{
    return a += b;
}
inline SignalBlock operator-(SignalBlock a, const SignalBlock& b)
{
    return a -= b;
}
inline SignalBlock operator*(SignalBlock a, const SignalBlock& b)
{
    return a *= b;
}
inline SignalBlock operator/(SignalBlock a, const SignalBlock& b)
{
    return a /= b;
}
inline SignalBlock operator+(SignalBlock a, float s)
{
    return a += s;
}
inline SignalBlock operator-(SignalBlock a, float s)
{
    return a -= s;
}
inline SignalBlock operator*(SignalBlock a, float s)
{
    return a *= s;
}
inline SignalBlock operator/(SignalBlock a, float s)
{
    return a /= s;
}
inline SignalBlock operator+(float s, const SignalBlock& b)
{
    return SignalBlock(s) + b;
}
inline SignalBlock operator-(float s, const SignalBlock& b)
{
    return SignalBlock(s) - b;
}
inline SignalBlock operator*(float s, const SignalBlock& b)
{
    return SignalBlock(s) * b;
}
inline SignalBlock operator/(float s, const SignalBlock& b)
{
    return SignalBlock(s) / b;
}
inline SignalBlock operator-(const SignalBlock& a)
{
    SignalBlock r;
    for (int i = 0; i < SignalBlock::kSize; ++i) r.v[i] = -a.v[i];
    return r;
}

inline SignalBlock sqrt(const SignalBlock& a)
{
    SignalBlock r;
    for (int i = 0; i < SignalBlock::kSize; ++i) r.v[i] = std::sqrt(a.v[i]);
    return r;
}
inline SignalBlock abs(const SignalBlock& a)
{
    SignalBlock r;
    for (int i = 0; i < SignalBlock::kSize; ++i) r.v[i] = std::fabs(a.v[i]);
    return r;
}
// Lane-wise minimum and maximum; where a lane of a is NaN the lane of b is taken.
inline SignalBlock min(const SignalBlock& a, const SignalBlock& b)
{
    SignalBlock r;
    for (int i = 0; i < SignalBlock::kSize; ++i) r.v[i] = a.v[i] < b.v[i] ? a.v[i] : b.v[i];
    return r;
}
inline SignalBlock max(const SignalBlock& a, const SignalBlock& b)
{
    SignalBlock r;
    for (int i = 0; i < SignalBlock::kSize; ++i) r.v[i] = a.v[i] > b.v[i] ? a.v[i] : b.v[i];
    return r;
}
// Each lane limited to [lo, hi]; a NaN lane becomes lo.
inline SignalBlock clamp(const SignalBlock& a, float lo, float hi)
{
    SignalBlock r;
    for (int i = 0; i < SignalBlock::kSize; ++i)
    {
        const float x = a.v[i] > lo ? a.v[i] : lo;
        r.v[i] = x < hi ? x : hi;
    }
    return r;
}

#define KA_BLOCK_COMPARE(op)                                                                       \
    inline BlockMask operator op(const SignalBlock& a, const SignalBlock& b)                       \
    {                                                                                              \
        BlockMask r;                                                                               \
        for (int i = 0; i < SignalBlock::kSize; ++i) r.m[i] = (a.v[i] op b.v[i]) ? -1 : 0;         \
        return r;                                                                                  \
    }
KA_BLOCK_COMPARE(<)
KA_BLOCK_COMPARE(<=)
KA_BLOCK_COMPARE(>)
KA_BLOCK_COMPARE(>=)
KA_BLOCK_COMPARE(==)
KA_BLOCK_COMPARE(!=)
#undef KA_BLOCK_COMPARE

inline BlockMask operator&(const BlockMask& a, const BlockMask& b)
{
    BlockMask r;
    for (int i = 0; i < SignalBlock::kSize; ++i) r.m[i] = a.m[i] & b.m[i];
    return r;
}
inline BlockMask operator|(const BlockMask& a, const BlockMask& b)
{
    BlockMask r;
    for (int i = 0; i < SignalBlock::kSize; ++i) r.m[i] = a.m[i] | b.m[i];
    return r;
}
inline BlockMask operator~(const BlockMask& a)
{
    BlockMask r;
    for (int i = 0; i < SignalBlock::kSize; ++i) r.m[i] = ~a.m[i];
    return r;
}

// Lane-wise select: a where the mask is set, b elsewhere.
inline SignalBlock select(const BlockMask& mask, const SignalBlock& a, const SignalBlock& b)
{
    SignalBlock r;
    for (int i = 0; i < SignalBlock::kSize; ++i) r.v[i] = mask.m[i] != 0 ? a.v[i] : b.v[i];
    return r;
}

// The first sample from which every sample of the block of 64 floats at x has exactly the bits of
// the last one: 0 when the whole block holds one value, 63 when the last two differ. Procs whose
// state settles use it to find where their inputs stop changing.
inline int constantTailStart(const float* x)
{
    constexpr int kSize = SignalBlock::kSize;
#if VELKO_SSE2
    uint32_t last;
    std::memcpy(&last, x + kSize - 1, sizeof last);
    const __m128i lastBits = _mm_set1_epi32(static_cast<int>(last));
    uint64_t same = 0;
    for (int i = 0; i < kSize; i += 4)
    {
        const __m128i bits = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i));
        const int lanes = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(bits, lastBits)));
        same |= static_cast<uint64_t>(lanes) << i;
    }
    const uint64_t differ = ~same;
    return differ == 0 ? 0 : kSize - __builtin_clzll(differ);
#else
    int from = kSize - 1;
    while (from > 0 && std::memcmp(x + from - 1, x + kSize - 1, sizeof(float)) == 0) --from;
    return from;
#endif
}

// out = the sum of the count blocks of 64 floats at data[0] ... data[count - 1], sample by sample
// from +0 in that order, as a zero block and += give. With the SIMD paths, half a block at a time
// in registers, so that no block is zeroed in memory and added to there.
inline void sumBlocks(const float* const* data, int count, float* out)
{
#if VELKO_SSE2
    constexpr int kSize = SignalBlock::kSize;
    constexpr int kRegisters = 8;
    for (int half = 0; half < kSize; half += 4 * kRegisters)
    {
        __m128 sum[kRegisters];
        for (__m128& r : sum) r = _mm_setzero_ps();
        for (int j = 0; j < count; ++j)
            for (int r = 0; r < kRegisters; ++r)
                sum[r] = _mm_add_ps(sum[r], _mm_loadu_ps(data[j] + half + 4 * r));
        for (int r = 0; r < kRegisters; ++r) _mm_storeu_ps(out + half + 4 * r, sum[r]);
    }
#else
    SignalBlock sum;
    for (int j = 0; j < count; ++j) sum += SignalBlock::load(data[j]);
    sum.store(out);
#endif
}

} // namespace ka
