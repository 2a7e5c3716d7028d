// The per-block sine of ka::SineGen.
#include "voice/SineGen.h"

#include "core/MathUtils.h"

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

SignalBlock SineGen::operator()(const SignalBlock& frequency)
{
    const float scale = frequencyScale_ * 4294967296.0f;
    SignalBlock out;
    uint32_t phase = phase_;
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
    return out;
}

} // namespace ka
