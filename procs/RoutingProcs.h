// Routing and mixing procs: interleave two signals, route inputs to outputs, crossfade.
#pragma once

#include "dsp/Proc.h"

// "interleave": out takes the even-numbered samples of in1 and in2 in turn
// (out[2i] = in1[2i], out[2i + 1] = in2[2i]); odd-numbered input samples are never read.
class KAProcInterleave : public KAProc
{
public:
    KAProcInfoBase& procInfo() override { return info_; }
    void process() override;

private:
    KAProcInfo<KAProcInterleave> info_;
};

// "matrix": up to 32 inputs ("in1", "in2", ...) summed at unity gain into up to 64 outputs
// ("out1", ...) through a table of connections. The parameters "in" and "out" select a single
// connection (input "in" to output "out", either one standing for 1 when 0 or less); with both
// at 0 or less the previous connection stays. "inputs" and "outputs" are stored but unused: the
// port counts come from the connections.
class KAProcMatrix : public KAProc
{
public:
    static constexpr int kMaxInputs = 32;
    static constexpr int kMaxOutputs = 64;

    KAProcMatrix();

    KAProcInfoBase& procInfo() override { return info_; }
    // Stores the input and output counts from the port lists (capped); returns OK.
    int resize() override;
    void process() override;
    // A one-vector output whose inputs all hold settled values is marked settled, and left
    // alone while they keep them.
    KAProcContract contract() const override
    {
        return {KAProcContract::marksSettled | KAProcContract::mayHold};
    }
    // Held while every output it reaches is settled and the connected input, if any, keeps the
    // value its output was made from.
    bool isHeld() const override;
    // Applies the "in" / "out" selection against the current port counts. Audio thread.
    void doParams();

    int getInputCount() const { return inputCount_; }
    int getOutputCount() const { return outputCount_; }
    // Whether input i feeds output o (both from 1); false out of range.
    bool isConnected(int i, int o) const;

private:
    void updateCounts();

    // What every vector reads, kept together ahead of the large members. A selection makes at
    // most one connection: input connectedIn_ to output connectedOut_ (from 1; 0 for none).
    int inputCount_ = 0;
    int outputCount_ = 0;
    int connectedIn_ = 0;
    int connectedOut_ = 0;
    // The connected input's settled value when the outputs were last made, and whether it was
    // settled.
    float lastValue_ = 0.0f;
    bool lastSettled_ = false;
    KAProcInfo<KAProcMatrix> info_;
};

// "fade": out = in1 + (in2 - in1) x mix; mix is not clamped, so values outside 0 to 1
// extrapolate.
class KAProcFade : public KAProc
{
public:
    KAProcInfoBase& procInfo() override { return info_; }
    void process() override;

private:
    KAProcInfo<KAProcFade> info_;
};

// "fade_bipolar": mix -1 gives in1, 0 gives in2, +1 gives in3, straight lines in between;
// |mix| above 1 extrapolates.
class KAProcFadeBipolar : public KAProc
{
public:
    KAProcInfoBase& procInfo() override { return info_; }
    void process() override;

private:
    KAProcInfo<KAProcFadeBipolar> info_;
};
