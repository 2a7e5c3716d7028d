// The per-block ramp of ka::FixedPhasor.
#include "voice/FixedPhasor.h"

#include "core/MathUtils.h"
#include "core/Simd.h"

namespace ka
{

namespace
{
// phase x 2^-32 + 0.5 of the signed phases, as the ramp reads them.
template <int N>
VELKO_LANES_INLINE simd::Floats<N> rampReading(simd::Ints<N> phase)
{
    using F = simd::Floats<N>;
    return simd::toFloats(phase) * F(0x1p-32f) + F(0.5f);
}

// Whether every frequency of the block has the bits of the first.
template <int N>
VELKO_LANES_INLINE bool steady(const float* frequency)
{
    using F = simd::Floats<N>;
    using I = simd::Ints<N>;
    const I first(static_cast<int32_t>(bitsFromFloat(frequency[0])));
    simd::Mask<N> same = simd::asInts(F::load(frequency)) == first;
    for (int i = N; i < SignalBlock::kSize; i += N)
        same = same & (simd::asInts(F::load(frequency + i)) == first);
    return simd::all(same);
}

// The block N samples at a time: their increments, summed into the running phase within the
// register (wrapping as the scalar sum does), then read out as the scalar code reads them.
// Returns the phase after the block.
template <int N>
VELKO_LANES_INLINE uint32_t rampLanes(const float* frequency, float scale, uint32_t phase,
                                      float* out)
{
    using F = simd::Floats<N>;
    using I = simd::Ints<N>;
    // A steady frequency (a held clock rate) has one increment, so the running phases are its
    // multiples past the phase: the same wrapping sums without a conversion per sample.
    if (steady<N>(frequency))
    {
        const uint32_t step = wrappingFloatToUint32(scale * frequency[0]);
        const I nSteps(static_cast<int32_t>(static_cast<uint32_t>(N) * step));
        I running =
            I(static_cast<int32_t>(phase)) + simd::runningSum(I(static_cast<int32_t>(step)));
        for (int i = 0; i < SignalBlock::kSize; i += N)
        {
            rampReading(running).store(out + i);
            running = running + nSteps;
        }
        return phase + static_cast<uint32_t>(SignalBlock::kSize) * step;
    }
    I running(static_cast<int32_t>(phase));
    for (int i = 0; i < SignalBlock::kSize; i += N)
    {
        const F x = F(scale) * F::load(frequency + i);
        I step = simd::toInts(x);
        // Increments beyond the int32 range, and NaN, convert to INT32_MIN: the scalar
        // conversion wraps them (or gives 0) as the plain loop does.
        if (simd::any(step == I(INT32_MIN)))
        {
            alignas(64) float xs[N];
            alignas(64) int32_t steps[N];
            x.store(xs);
            for (int j = 0; j < N; ++j)
                steps[j] = static_cast<int32_t>(wrappingFloatToUint32(xs[j]));
            step = I::load(steps);
        }
        running = running + simd::runningSum(step);
        rampReading(running).store(out + i);
        running = simd::broadcastLast(running);
    }
    return static_cast<uint32_t>(simd::lane0(running));
}
} // namespace

SignalBlock FixedPhasor::operator()(const SignalBlock& frequency)
{
    const float scale = inverseSampleRate_ * 4294967296.0f;
    SignalBlock out;
    phase_ = simd::dispatch<simd::kBaseLanes>(
        [&](auto width) VELKO_LANES_KERNEL
        { return rampLanes<width.kLanes>(frequency.v, scale, phase_, out.v); });
    return out;
}

} // namespace ka
