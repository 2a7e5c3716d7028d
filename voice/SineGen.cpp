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

// The block in lanes: the increments, their running sum (integer sums wrap, so summing within
// the register first gives exactly the sample-by-sample phases) and the shaping. Kept only where
// every increment converted directly: returns whether they did, and only then moves the phase;
// otherwise run() does the block again, sample by sample, from the same phase. An increment
// converts directly exactly where the conversion does not give INT32_MIN (NaN, out of range and
// -2^31 itself give it), so one comparison stands for the range checks.
template <int N>
VELKO_LANES_INLINE bool runLanes(const float* frequency, float scale, uint32_t& phase, float* out)
{
    using F = simd::Floats<N>;
    using I = simd::Ints<N>;
    simd::Mask<N> invalid{};
    I running(static_cast<int32_t>(phase));
    for (int i = 0; i < SignalBlock::kSize; i += N)
    {
        const F f = F::load(frequency + i);
        const I steps = simd::toInts(f * F(scale));
        invalid = invalid | (steps == I(INT32_MIN));
        const I p = running + simd::runningSum(steps);
        running = simd::broadcastLast(p);

        const F level = simd::min(simd::max((F(18000.0f) - f) * F(kLevelPerHz), F(0.0f)), F(1.0f));
        const F amplitude = level * F(kPeakGain);
        const F x = simd::toFloats(p) * F(kPhaseToTriangle) + F(kSqrt2);
        const F y = simd::select(p > I(0), F(kTwoSqrt2) - x, x);
        const F bend = F(1.0f) - y * y * F(kOneSixth);
        ((y * amplitude) * bend).store(out + i);
    }
    if (simd::any(invalid)) return false;
    phase = static_cast<uint32_t>(simd::lane0(running));
    return true;
}
} // namespace

void SineGen::run(const SignalBlock& frequency, SignalBlock& out)
{
    const float scale = frequencyScale_ * 4294967296.0f;
    uint32_t phase = phase_;
    const bool converted =
        simd::dispatch<16>([&](auto width) VELKO_LANES_KERNEL
                           { return runLanes<width.kLanes>(frequency.v, scale, phase_, out.v); });
    if (converted) return;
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
