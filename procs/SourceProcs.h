// Clamps, constants and sources: procs that limit or copy signals, or make signals from values.
#pragma once

#include "core/LinearGlide.h"
#include "dsp/Proc.h"
#include "dsp/SettledInputs.h"

// "clamp": in limited to the parameters "min" and "max", read at the start of every vector. A
// sample that is not at least min (NaN included) gives min; otherwise max when above it.
class KAProcClamp : public KAProc
{
public:
    KAProcInfoBase& procInfo() override { return info_; }
    void process() override;
    // A settled input gives a settled output, computed once per change of it or the bounds.
    KAProcContract contract() const override
    {
        return {KAProcContract::marksSettled | KAProcContract::mayHold};
    }
    // Held while its settled input keeps the value its output was made from.
    bool isHeld() const override;

private:
    // Read every vector: next to the base's fields, ahead of the large proc info.
    KASettledInputs<1> settled_;
    // "min" and "max", read again when a parameter changes.
    float min_ = 0.0f;
    float max_ = 0.0f;
    KAProcInfo<KAProcClamp> info_;
};

// "clamp_signal": as "clamp", with the bounds taken sample by sample from inputs "min" and "max".
class KAProcClampSignal : public KAProc
{
public:
    KAProcInfoBase& procInfo() override { return info_; }
    void process() override;

private:
    KAProcInfo<KAProcClampSignal> info_;
};

// "constant": every element of "out" is the parameter "in" as it was at the last preparation.
class KAProcConstant : public KAProc
{
public:
    KAProcInfoBase& procInfo() override { return info_; }
    int prepareToProcess() override;
    // Writes its output only when the output does not already hold the value.
    void process() override;
    KAProcContract contract() const override
    {
        return {KAProcContract::marksSettled | KAProcContract::mayIdle};
    }
    // Idle while its own output is settled at the value: process() would not touch it until a
    // preparation (which raises the params-changed flag) or a clear, both of which wake it.
    bool isIdle() const override;
    void clear() override { wakeIdleProcs(); }

    float getValue() const { return value_; }

private:
    // Read every vector: next to the base's fields, ahead of the large proc info.
    float value_ = 0.0f;
    KAProcInfo<KAProcConstant> info_;
};

// "thru": copies "in" to "out".
class KAProcThru : public KAProc
{
public:
    KAProcInfoBase& procInfo() override { return info_; }
    void process() override;
    // A settled input passes its mark on, so that the procs behind a thru can skip held values.
    KAProcContract contract() const override
    {
        return {KAProcContract::marksSettled | KAProcContract::mayHold};
    }
    // Held while its settled input keeps the value its output holds.
    bool isHeld() const override;

private:
    KAProcInfo<KAProcThru> info_;
};

// "param_to_sig": the parameter "in" as a signal that glides linearly to each new value over
// 0.05 s (a whole number of vectors, at least one).
class KAProcParamToSignal : public KAProc
{
public:
    KAProcInfoBase& procInfo() override { return info_; }
    // Sets the glide's rate and time; its level, target and progress stay.
    int resize() override;
    // Once the glide has arrived, writes its output only when the output does not already hold
    // the target.
    void process() override;
    KAProcContract contract() const override
    {
        return {KAProcContract::marksSettled | KAProcContract::mayIdle};
    }
    // Idle exactly while process() would return at its first check: the glide has arrived, its
    // own output is marked settled and no parameter change waits. A parameter change by any
    // route raises the params-changed flag, and a clear or new output wakes it, so that it
    // runs again from the next vector.
    bool isIdle() const override;
    void clear() override { wakeIdleProcs(); }

    const ka::LinearGlide& getGlide() const { return glide_; }

private:
    // Takes a parameter change, then writes the glide's next block or its held target into o.
    void update(KASignal& o);

    KAProcInfo<KAProcParamToSignal> info_;
    ka::LinearGlide glide_;
};

// "sample_rate": "out" is the context's sample rate and "inv_out" its stored inverse; -1 for both
// without a context.
class KAProcSampleRate : public KAProc
{
public:
    KAProcInfoBase& procInfo() override { return info_; }
    void process() override;

private:
    KAProcInfo<KAProcSampleRate> info_;
};
