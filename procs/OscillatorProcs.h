// Oscillator procs: a ramp phasor, sines on a 32-bit integer phase or on a phase signal, and a
// fixed test tone.
#pragma once

#include "dsp/Proc.h"

#include <cstdint>

// "phasor": "out" ramps from 0 to 1 at "frequency" Hz (at most half the sample rate; negative
// frequencies run it backwards) and "period" is 1 / that frequency in seconds. A phase of exactly
// 1 stays; the wrap happens above 1. The "reset" input and the "mode" parameter have no effect.
class KAProcPhasor : public KAProc
{
public:
    KAProcInfoBase& procInfo() override { return info_; }
    void process() override;
    void clear() override { phase_ = 0.0f; }

    float getPhase() const { return phase_; }

private:
    KAProcInfo<KAProcPhasor> info_;
    float phase_ = 0.0f;
};

// "sine_osc": a sine (close to the cosine of its phase, so 1 at phase 0) at "frequency" Hz on a
// wrapping 32-bit phase, shaped from a triangle by a cubic. The "gain" parameter has no effect.
class KAProcSineOsc : public KAProc
{
public:
    KAProcInfoBase& procInfo() override { return info_; }
    void process() override;
    void clear() override { phase_ = 0; }

    uint32_t getPhase() const { return phase_; }
    // The phase step per hertz: 2^32 / the whole sample rate.
    float getStepPerHertz() const { return stepPerHertz_; }

private:
    KAProcInfo<KAProcSineOsc> info_;
    uint32_t phase_ = 0;
    float stepPerHertz_ = 0.0f;
};

// "sine_phase": close to -cos(2 pi "phase"): -1 at whole cycles, 1 at half cycles; stateless.
// Phases below -32 cycles leave the range -1 to 1. The "gain" parameter has no effect.
class KAProcSinePhase : public KAProc
{
public:
    KAProcSinePhase();
    KAProcInfoBase& procInfo() override { return info_; }
    void process() override;

private:
    KAProcInfo<KAProcSinePhase> info_;
    float s_, fourS_, g_;
};

// "test_tone": a fixed 440 Hz sine by the algorithm of "sine_osc". The "mode" parameter has no
// effect.
class KAProcTestTone : public KAProc
{
public:
    KAProcTestTone();
    KAProcInfoBase& procInfo() override { return info_; }
    void process() override;
    void clear() override { phase_ = 0; }

    uint32_t getPhase() const { return phase_; }

private:
    KAProcInfo<KAProcTestTone> info_;
    float s_, fourS_, g_;
    uint32_t phase_ = 0;
};
