// Generators and converters: white noise, powers of two, an FM bandwidth formula and a phasor
// derived from a master phasor at a ratio.
#pragma once

#include "core/Noise.h"
#include "dsp/Proc.h"
#include "dsp/SettledInputs.h"
#include "procs/RatioPhasor.h"

// "noise": white noise in [-1, 1) from a generator of its own that starts from seed 0, so every
// instance plays the same sequence. The "gain" parameter has no effect. Clearing does not rewind.
class KAProcNoise : public KAProc
{
public:
    KAProcInfoBase& procInfo() override { return info_; }
    void process() override;

private:
    ka::NoiseGen generator_;
    KAProcInfo<KAProcNoise> info_;
};

// "exp2": 2 to the power of "in". By default a cubic fit on the fraction times a power of two
// built in the exponent bits (inputs of 128 and above, and NaN, give infinity; -127 and below
// give 0); exactly with the standard power function when "precise" is not 0.
class KAProcExp2 : public KAProc
{
public:
    KAProcInfoBase& procInfo() override { return info_; }
    void process() override;
    // A settled input gives a settled output, computed once per change of it or of "precise".
    KAProcContract contract() const override
    {
        return {KAProcContract::marksSettled | KAProcContract::mayHold};
    }
    // Held while its settled input keeps the value its output was made from.
    bool isHeld() const override;

    bool isPrecise() const { return precise_; }

private:
    // Read every vector: next to the base's fields, ahead of the large proc info.
    KASettledInputs<1> settled_;
    bool precise_ = false;
    KAProcInfo<KAProcExp2> info_;
};

// "fm_bandwidth": "c" + "m" x ("i" + 0.5 sqrt(0.5 "i")), a carrier, a modulator and an index
// combined into one frequency. A negative index gives NaN.
class KAProcFMBandwidth : public KAProc
{
public:
    KAProcInfoBase& procInfo() override { return info_; }
    void process() override;

private:
    KAProcInfo<KAProcFMBandwidth> info_;
};

// "rate": a phasor that follows the master phasor "in" at the ratio "ratio" (its last sample in
// each vector), locked to the master when the ratio is a small fraction, with a time constant of
// ratio / 10 seconds. A vector whose first master sample is negative gives -0.0001 throughout and
// rewinds the phase.
class KAProcRate : public KAProc
{
public:
    KAProcInfoBase& procInfo() override { return info_; }
    void process() override;
    // Rewinds the phase; the master's last sample and the ratio stay.
    void clear() override { phasor_.phase = 0.0f; }

    const ka::RatioPhasor& getPhasor() const { return phasor_; }

private:
    KAProcInfo<KAProcRate> info_;
    ka::RatioPhasor phasor_;
};
