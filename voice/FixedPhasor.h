// ka::FixedPhasor: a free-running phase ramp kept as a wrapping 32-bit fixed-point phase.
#pragma once

#include "core/SignalBlock.h"

#include <cstdint>

namespace ka
{

// A ramp from 0 to 1 per cycle at a frequency given sample by sample. The phase is a 32-bit
// integer (a full circle is 2^32) that wraps, so it never drifts or loses precision.
class FixedPhasor
{
public:
    void setInverseSampleRate(float inverseSampleRate) { inverseSampleRate_ = inverseSampleRate; }
    float getInverseSampleRate() const { return inverseSampleRate_; }

    // The raw phase; 0 after construction. Its output reading is phase x 2^-32 + 0.5 (signed).
    uint32_t getPhase() const { return phase_; }
    void setPhase(uint32_t phase) { phase_ = phase; }

    // Advances the phase by each sample's increment before reading it; frequencies in Hz.
    // Frequencies whose increment lies beyond the 32-bit range wrap (the same aliased angle);
    // NaN and infinities do not move the phase.
    SignalBlock operator()(const SignalBlock& frequency);

private:
    uint32_t phase_ = 0;
    float inverseSampleRate_ = 0.0f;
};

} // namespace ka
