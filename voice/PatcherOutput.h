// The modulation matrix's output stage: hands the destinations the patcher's sums.
#pragma once

#include "dsp/Proc.h"

class KAProcPatcher;

// "patcher_output": finds the patcher of its container by the part of its own name before the
// first "_" ("patcher_output" reads "patcher") and copies the patcher's destination sums to its
// outputs "out1", "out2" ... (up to 64; the parameter "outputs" says how many). Declared before
// the patcher in a graph, it runs first in every vector and so hands on the sums of the vector
// before: the one-vector delay that breaks the modulation loop.
class KAProcPatcherOutput : public KAProc
{
public:
    static constexpr int kMaxOutputs = 64;

    // With 64 output ports, none connected yet.
    KAProcPatcherOutput();

    KAProcInfoBase& procInfo() override { return info_; }
    // The number of outputs copied: min(64, "outputs"), or 1 when that is not above 0.
    int resize() override;
    // An output whose sum is settled is copied only when it does not hold that value already.
    void process() override;
    void clear() override {}
    KAProcContract contract() const override { return {KAProcContract::marksSettled}; }

    const KAProcPatcher* getSource() const { return source_; }
    int getOutputCount() const { return outputCount_; }

private:
    void doParams();

    KAProcInfo<KAProcPatcherOutput> info_;
    KAProcPatcher* source_ = nullptr;
    int outputCount_ = 1;
};
