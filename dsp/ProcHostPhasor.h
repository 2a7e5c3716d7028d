// KAProcHostPhasor: the host's transport as a ramp from 0 to 1 once per quarter note.
#pragma once

#include "dsp/Proc.h"

#include <cstdint>

// Registered as "host_phasor": no inputs, output "out", no parameters. The processor passes the
// host's position once per host block (setTimeAndRate, on the audio thread, before the block's
// chunks run); between updates the ramp runs on at the rate the position moved over the samples
// run since the previous update, and each accepted update snaps the phase to the host's position.
// While the host is stopped, or its position does not move, the output is -0.0001.
class KAProcHostPhasor : public KAProc
{
public:
    KAProcHostPhasor() = default;

    KAProcInfoBase& procInfo() override { return info_; }
    // Writes 64 samples of the ramp into "out".
    void process() override;
    // Position, tempo and phase become 0; the increment, last phase and sample count stay.
    void clear() override;

    // Takes one host position: time in seconds, position in quarter notes, tempo in beats per
    // minute (0 while stopped), whether the transport plays. A NaN or infinite value is reported
    // and changes nothing.
    void setTimeAndRate(double seconds, double ppqPosition, double bpm, bool isPlaying);

    float getPhase() const { return phase_; }
    double getPosition() const { return position_; }
    double getTempo() const { return tempo_; }
    double getPhaseIncrement() const { return phaseIncrement_; }
    double getLastPhase() const { return lastPhase_; }
    int getSamplesSinceUpdate() const { return samplesSinceUpdate_; }

private:
    KAProcInfo<KAProcHostPhasor> info_;
    float phase_ = 0.0f;
    double position_ = 0.0;
    double tempo_ = 0.0;
    double phaseIncrement_ = 0.0;
    double lastPhase_ = 0.0;
    std::int32_t samplesSinceUpdate_ = 0;
};
