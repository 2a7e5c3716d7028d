// Procs side by side in the lanes of the lane types: gathering their fields and signals into
// lanes and back, the biquad, and the shared noise recurrence stepped in every lane. Each
// operation gives, in each lane, exactly the float the scalar code gives for that proc.
#pragma once

#include "core/Simd.h"

#include <cstdint>
#include <utility>

namespace ka
{
namespace lanes
{

// The procs (or any objects) of one lane call, lane k computing for procs[k]: their fields
// gathered into lanes and the results scattered back. A call may hold fewer objects than lanes;
// the lanes past the last repeat the first, so that they compute on real state, and what they
// compute is never stored.
template <typename P, int N = simd::kBaseLanes>
class LaneProcs
{
public:
    static constexpr int kLanes = N;

    // procs[0 .. count - 1], 1 <= count <= N.
    LaneProcs(P* const* procs, int count) : count_(count)
    {
        for (int k = 0; k < N; ++k) procs_[k] = procs[k < count ? k : 0];
    }

    int count() const { return count_; }
    // The object lane k computes for (the first where lane k is past the last).
    P& operator[](int k) const { return *procs_[k]; }

    // value(object) in every lane: a float member (&P::x_) or a function of the object.
    template <typename Value>
    simd::Floats<N> gather(Value value) const
    {
        alignas(16) float v[N];
        for (int k = 0; k < N; ++k) v[k] = read(value, k);
        return simd::Floats<N>::load(v);
    }
    template <typename Value>
    simd::Ints<N> gatherInts(Value value) const
    {
        alignas(16) std::int32_t v[N];
        for (int k = 0; k < N; ++k) v[k] = static_cast<std::int32_t>(read(value, k));
        return simd::Ints<N>::load(v);
    }
    // values[k] in lane k, values given one per object in the call's order (noise seeds, say).
    simd::Ints<N> gatherSeeds(const std::uint32_t* values) const
    {
        alignas(16) std::int32_t v[N];
        for (int k = 0; k < N; ++k) v[k] = static_cast<std::int32_t>(values[k < count_ ? k : 0]);
        return simd::Ints<N>::load(v);
    }
    // The pointers value(object) gives (a port's samples, say), one per lane.
    template <typename Pointer, typename Value>
    void gatherPointers(Value value, Pointer* out) const
    {
        for (int k = 0; k < N; ++k) out[k] = read(value, k);
    }

    // Lane k of x into the member of the k-th object, for the real objects only.
    template <typename T>
    void scatter(simd::Floats<N> x, T P::*member) const
    {
        alignas(16) float v[N];
        x.store(v);
        for (int k = 0; k < count_; ++k) procs_[k]->*member = v[k];
    }
    // The same for an integer member (an enum or a flag, say).
    template <typename T>
    void scatterInts(simd::Ints<N> x, T P::*member) const
    {
        alignas(16) std::int32_t v[N];
        x.store(v);
        for (int k = 0; k < count_; ++k) procs_[k]->*member = static_cast<T>(v[k]);
    }

private:
    template <typename T>
    T read(T P::*member, int k) const
    {
        return procs_[k]->*member;
    }
    template <typename Fn>
    auto read(const Fn& fn, int k) const -> decltype(fn(std::declval<P&>()))
    {
        return fn(*procs_[k]);
    }

    P* procs_[N];
    int count_;
};

// N direct-form-I biquads, one per lane, as y = b0 x + b1 x1 + b2 x2 + c1 y1 + c2 y2 summed in
// that order, as the scalar loops sum it.
template <int N = simd::kBaseLanes>
struct BiquadLanes
{
    using Floats = simd::Floats<N>;

    BiquadLanes() = default;
    // Lane k from *filters[k] (N pointers; repeat one to fill lanes nobody uses). F is any biquad
    // with the nine float members of these lanes.
    template <typename F>
    explicit BiquadLanes(const F* const* filters)
    {
        const LaneProcs<const F, N> f(filters, N);
        b0 = f.gather(&F::b0);
        b1 = f.gather(&F::b1);
        b2 = f.gather(&F::b2);
        c1 = f.gather(&F::c1);
        c2 = f.gather(&F::c2);
        x1 = f.gather(&F::x1);
        x2 = f.gather(&F::x2);
        y1 = f.gather(&F::y1);
        y2 = f.gather(&F::y2);
    }

    VELKO_LANES_INLINE Floats step(Floats x)
    {
        return advance(x, b0 * x + b1 * x1 + b2 * x2 + c1 * y1 + c2 * y2);
    }
    // The same for feedback coefficients kept as they are (c1 = a1, c2 = a2) and subtracted:
    // y = b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2. The sums differ from step()'s with the
    // coefficients negated only in the sign of a NaN, but that sign is part of the samples.
    VELKO_LANES_INLINE Floats stepSubtracting(Floats x)
    {
        return advance(x, b0 * x + b1 * x1 + b2 * x2 - c1 * y1 - c2 * y2);
    }

    // The state of lanes 0 .. count - 1 back into their biquads.
    template <typename F>
    void storeState(F* const* filters, int count) const
    {
        const LaneProcs<F, N> f(filters, count);
        f.scatter(x1, &F::x1);
        f.scatter(x2, &F::x2);
        f.scatter(y1, &F::y1);
        f.scatter(y2, &F::y2);
    }

    Floats b0, b1, b2, c1, c2, x1, x2, y1, y2;

private:
    VELKO_LANES_INLINE Floats advance(Floats x, Floats y)
    {
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};
template <typename F>
BiquadLanes(const F* const*) -> BiquadLanes<simd::kBaseLanes>;

// Samples i ... i + N - 1 of N signals (one per lane) as N registers, register n holding sample
// i + n of every lane; and the reverse, register n into sample i + n of the N signals.
VELKO_LANES_INLINE void gatherSamples(const float* const* signals, int i, simd::Floats<1>* out)
{
    out[0] = signals[0][i];
}
VELKO_LANES_INLINE void scatterSamples(const simd::Floats<1>* in, int i, float* const* signals)
{
    signals[0][i] = in[0].v;
}

// Whether every lane of bits is 0 (or-ing asInts(v - v) over a run, which is 0 for every finite
// v and a NaN for infinities and NaN, leaves 0 exactly when every v was finite).
template <int N>
VELKO_LANES_INLINE bool allZero(simd::Ints<N> bits)
{
    const simd::Ints<N> zero(0);
    return !simd::any((bits > zero) | (zero > bits));
}

} // namespace lanes
} // namespace ka

namespace ka
{
namespace lanes
{

// ka::stepNoise's value on reaching state, and the step itself, in every lane, each lane with its
// own state; the integer arithmetic wraps as on uint32_t.
template <int N>
VELKO_LANES_INLINE simd::Floats<N> noiseValue(simd::Ints<N> state)
{
    using F = simd::Floats<N>;
    using I = simd::Ints<N>;
    return simd::asFloats(simd::shiftRight<9>(state) | I(0x3F800000)) * F(2.0f) - F(3.0f);
}
template <int N>
VELKO_LANES_INLINE simd::Floats<N> stepNoise(simd::Ints<N>& state)
{
    using I = simd::Ints<N>;
    state = state * I(1664525) + I(1013904223);
    return noiseValue(state);
}

// Where x is infinite or NaN: its magnitude's bits above the largest finite float's.
template <int N>
VELKO_LANES_INLINE simd::Mask<N> nonFinite(simd::Floats<N> x)
{
    using I = simd::Ints<N>;
    return (simd::asInts(x) & I(0x7FFFFFFF)) > I(0x7F7FFFFF);
}

// Samples i ... i + 3 of the lanes' signals (signals[k] for lane k) as four values, value n
// holding sample i + n of every lane; and the reverse.
VELKO_LANES_INLINE void gather4(const float* const* signals, int i, simd::Floats<1> out[4])
{
    for (int n = 0; n < 4; ++n) out[n] = signals[0][i + n];
}
VELKO_LANES_INLINE void scatter4(const simd::Floats<1> in[4], int i, float* const* signals)
{
    for (int n = 0; n < 4; ++n) signals[0][i + n] = in[n].v;
}
#if VELKO_SSE2
VELKO_LANES_INLINE void gather4(const float* const* signals, int i, simd::Floats<4> out[4])
{
    __m128 r0 = _mm_loadu_ps(signals[0] + i);
    __m128 r1 = _mm_loadu_ps(signals[1] + i);
    __m128 r2 = _mm_loadu_ps(signals[2] + i);
    __m128 r3 = _mm_loadu_ps(signals[3] + i);
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    out[0] = r0;
    out[1] = r1;
    out[2] = r2;
    out[3] = r3;
}
VELKO_LANES_INLINE void scatter4(const simd::Floats<4> in[4], int i, float* const* signals)
{
    __m128 r0 = in[0].v;
    __m128 r1 = in[1].v;
    __m128 r2 = in[2].v;
    __m128 r3 = in[3].v;
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    _mm_storeu_ps(signals[0] + i, r0);
    _mm_storeu_ps(signals[1] + i, r1);
    _mm_storeu_ps(signals[2] + i, r2);
    _mm_storeu_ps(signals[3] + i, r3);
}
VELKO_LANES_INLINE void gatherSamples(const float* const* signals, int i, simd::Floats<4>* out)
{
    gather4(signals, i, out);
}
VELKO_LANES_INLINE void scatterSamples(const simd::Floats<4>* in, int i, float* const* signals)
{
    scatter4(in, i, signals);
}

// Four successive states of ka::stepNoise's recurrence in the four lanes, stepped four at a
// time: x -> mul x + add skipped ahead one to four steps. The integer arithmetic wraps as the
// one-step form's does, so every value is the one ka::stepNoise gives.
struct NoiseQuads
{
    using I = simd::Ints<4>;

    NoiseQuads()
    {
        std::uint32_t m = 1664525u, a = 1013904223u;
        for (int k = 0; k < 4; ++k)
        {
            mul[k] = m;
            add[k] = a;
            a = a * 1664525u + 1013904223u;
            m *= 1664525u;
        }
        mul4 = I(static_cast<std::int32_t>(mul[3]));
        add4 = I(static_cast<std::int32_t>(add[3]));
    }

    // The states one to four steps after state.
    I start(std::uint32_t state) const
    {
        alignas(16) std::int32_t v[4];
        for (int k = 0; k < 4; ++k) v[k] = static_cast<std::int32_t>(mul[k] * state + add[k]);
        return I::load(v);
    }
    // The four states after these.
    I next(I s) const { return s * mul4 + add4; }
    // The values ka::stepNoise returns on reaching these states.
    static simd::Floats<4> values(I s) { return noiseValue(s); }
    // The last of the four states.
    static std::uint32_t last(I s)
    {
        return static_cast<std::uint32_t>(simd::lane0(simd::broadcastLast(s)));
    }

    std::uint32_t mul[4], add[4];
    I mul4, add4;
};

// count successive values of ka::stepNoise from state (count a positive multiple of 4) into out,
// and state moved past them.
inline void noiseRun(std::uint32_t& state, float* out, int count)
{
    const NoiseQuads quads;
    NoiseQuads::I s = quads.start(state);
    for (int i = 0; i < count; i += 4)
    {
        if (i > 0) s = quads.next(s);
        NoiseQuads::values(s).storeu(out + i);
    }
    state = NoiseQuads::last(s);
}
#endif

} // namespace lanes
} // namespace ka
