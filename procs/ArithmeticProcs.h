// The arithmetic procs: sample-by-sample combinations of signals, one IEEE float operation each.
#pragma once

#include "dsp/Proc.h"
#include "dsp/SettledInputs.h"

// "abs": out = |in| (the sign bit cleared).
class KAProcAbs : public KAProc
{
public:
    KAProcInfoBase& procInfo() override { return info_; }
    void process() override;

private:
    KAProcInfo<KAProcAbs> info_;
};

// "add": out = in1 + in2.
class KAProcAdd : public KAProc
{
public:
    KAProcInfoBase& procInfo() override { return info_; }
    void process() override;
    // Settled inputs give a settled output, computed once.
    bool marksSettledOutputs() const override { return true; }
    // Held while its settled inputs keep the values its output was made from.
    bool mayHold() const override { return true; }
    bool isHeld() const override;

private:
    // Read every vector: next to the base's fields, ahead of the large proc info.
    KASettledInputs<2> settled_;
    KAProcInfo<KAProcAdd> info_;
};

// "subtract": out = in1 - in2.
class KAProcSubtract : public KAProc
{
public:
    KAProcInfoBase& procInfo() override { return info_; }
    void process() override;
    // Settled inputs give a settled output, computed once.
    bool marksSettledOutputs() const override { return true; }
    // Held while its settled inputs keep the values its output was made from.
    bool mayHold() const override { return true; }
    bool isHeld() const override;

private:
    // Read every vector: next to the base's fields, ahead of the large proc info.
    KASettledInputs<2> settled_;
    KAProcInfo<KAProcSubtract> info_;
};

// "multiply": out = in1 x in2.
class KAProcMultiply : public KAProc
{
public:
    KAProcInfoBase& procInfo() override { return info_; }
    void process() override;
    // Settled inputs give a settled output, computed once.
    bool marksSettledOutputs() const override { return true; }
    // Held while its settled inputs keep the values its output was made from.
    bool mayHold() const override { return true; }
    bool isHeld() const override;

private:
    // Read every vector: next to the base's fields, ahead of the large proc info.
    KASettledInputs<2> settled_;
    KAProcInfo<KAProcMultiply> info_;
};

// "multiply_add": out = m1 x m2 + a1, rounded after the product and after the sum (never fused).
class KAProcMultiplyAdd : public KAProc
{
public:
    KAProcInfoBase& procInfo() override { return info_; }
    void process() override;
    // Settled inputs give a settled output, computed once.
    bool marksSettledOutputs() const override { return true; }
    // Held while its settled inputs keep the values its output was made from.
    bool mayHold() const override { return true; }
    bool isHeld() const override;

private:
    // Read every vector: next to the base's fields, ahead of the large proc info.
    KASettledInputs<3> settled_;
    KAProcInfo<KAProcMultiplyAdd> info_;
};

// "divide": out = in1 / in2, unguarded: 1 / 0 is +inf, 0 / 0 is NaN.
class KAProcDivide : public KAProc
{
public:
    KAProcInfoBase& procInfo() override { return info_; }
    void process() override;
    // Settled inputs give a settled output, computed once.
    bool marksSettledOutputs() const override { return true; }
    // Held while its settled inputs keep the values its output was made from.
    bool mayHold() const override { return true; }
    bool isHeld() const override;

private:
    // Read every vector: next to the base's fields, ahead of the large proc info.
    KASettledInputs<2> settled_;
    KAProcInfo<KAProcDivide> info_;
};

// "sum": out = ((0 + in1) + in2) + ... over any number of inputs "in1", "in2", ...
class KAProcSum : public KAProc
{
public:
    KAProcInfoBase& procInfo() override { return info_; }
    void process() override;

private:
    KAProcInfo<KAProcSum> info_;
};

// "pow": out = base raised to exponent, by the single-precision power function.
class KAProcPow : public KAProc
{
public:
    KAProcInfoBase& procInfo() override { return info_; }
    void process() override;

private:
    KAProcInfo<KAProcPow> info_;
};
