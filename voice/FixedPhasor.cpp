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
    uint32_t phase = phase_;
    for (int i = 0; i < SignalBlock::kSize; ++i)
    {
        phase += wrappingFloatToUint32(scale * frequency[i]);
        out[i] = static_cast<float>(signedPhase(phase)) * toUnit + 0.5f;
    }
    phase_ = phase;
    return out;
}

} // namespace ka
