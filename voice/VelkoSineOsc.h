// A sine oscillator with a 32-bit fixed-point phase, for graphs that want a plain sine.
#pragma once

#include "core/SignalBlock.h"
#include "dsp/Proc.h"

#include <cstdint>

// "velko_sine_osc": input "frequency" (Hz), output "out", a sine from a folded triangle and a
// cubic, peak 1 at low frequencies and falling linearly to 0 at 18000 Hz. The parameter "gain"
// is stored but not read.
class KAProcVelkoSineOsc : public KAProc
{
public:
    // The phase at which the output is 0 and rising.
    static constexpr uint32_t kStartPhase = 0xC0000000u;

    KAProcInfoBase& procInfo() override { return info_; }
    void process() override;
    // Returns the phase to its start, so the output starts from 0 and rises.
    void clear() override;

    uint32_t getPhase() const { return phase_; }

private:
    KAProcInfo<KAProcVelkoSineOsc> info_;
    float s_ = 1.4142135f;
    float fourS_ = 4.0f * 1.4142135f;
    float normaliser_ = 1.0f / (1.4142135f - 1.4142135f * 1.4142135f * 1.4142135f / 6.0f);
    uint32_t phase_ = kStartPhase;
    ka::SignalBlock phases_;
    ka::SignalBlock amplitudes_;
};
