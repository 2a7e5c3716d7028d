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

// An arithmetic proc whose output is one IEEE operation on the same sample of its N inputs
// (Op::apply, rounded once per operation, never fused). Settled inputs give a settled output,
// computed once; while they keep the values it was made from, process() does nothing and the
// proc says it is held.
template <int N, typename Op>
class KAHeldArithmetic : public KAProc
{
public:
    void process() override
    {
        const Inputs inputs = readInputs();
        KASignal& o = out(1);
        if (settled_.unchanged(o, inputs.signals)) return;
        const float* a = inputs.signals[0]->getData();
        const float* b = inputs.signals[1]->getData();
        float* y = o.getData();
        if constexpr (N == 2)
        {
            for (int i = 0; i < kVectorSize; ++i) y[i] = Op::apply(a[i], b[i]);
        }
        else
        {
            const float* c = inputs.signals[2]->getData();
            for (int i = 0; i < kVectorSize; ++i) y[i] = Op::apply(a[i], b[i], c[i]);
        }
        settled_.record(this, o, inputs.signals);
    }
    KAProcContract contract() const override
    {
        return {KAProcContract::marksSettled | KAProcContract::mayHold};
    }
    bool isHeld() const override { return settled_.unchanged(out(1), readInputs().signals); }

private:
    static_assert(N == 2 || N == 3, "two or three inputs");
    static constexpr int kVectorSize = 64;
    struct Inputs
    {
        const KASignal* signals[N];
    };
    Inputs readInputs() const
    {
        Inputs inputs;
        for (int k = 0; k < N; ++k) inputs.signals[k] = &in(k + 1);
        return inputs;
    }

    // Read every vector: next to the base's fields, ahead of the large proc info.
    KASettledInputs<N> settled_;
};

namespace ka::arithmetic
{
struct Add
{
    static float apply(float a, float b) { return a + b; }
};
struct Subtract
{
    static float apply(float a, float b) { return a - b; }
};
struct Multiply
{
    static float apply(float a, float b) { return a * b; }
};
// Two roundings: the build never contracts a product and a sum into a fused operation.
struct MultiplyAdd
{
    static float apply(float m1, float m2, float a1) { return m1 * m2 + a1; }
};
struct Divide
{
    static float apply(float a, float b) { return a / b; }
};
} // namespace ka::arithmetic

// "add": out = in1 + in2.
class KAProcAdd : public KAHeldArithmetic<2, ka::arithmetic::Add>
{
public:
    KAProcInfoBase& procInfo() override { return info_; }

private:
    KAProcInfo<KAProcAdd> info_;
};

// "subtract": out = in1 - in2.
class KAProcSubtract : public KAHeldArithmetic<2, ka::arithmetic::Subtract>
{
public:
    KAProcInfoBase& procInfo() override { return info_; }

private:
    KAProcInfo<KAProcSubtract> info_;
};

// "multiply": out = in1 x in2.
class KAProcMultiply : public KAHeldArithmetic<2, ka::arithmetic::Multiply>
{
public:
    KAProcInfoBase& procInfo() override { return info_; }

private:
    KAProcInfo<KAProcMultiply> info_;
};

// "multiply_add": out = m1 x m2 + a1, rounded after the product and after the sum (never fused).
class KAProcMultiplyAdd : public KAHeldArithmetic<3, ka::arithmetic::MultiplyAdd>
{
public:
    KAProcInfoBase& procInfo() override { return info_; }

private:
    KAProcInfo<KAProcMultiplyAdd> info_;
};

// "divide": out = in1 / in2, unguarded: 1 / 0 is +inf, 0 / 0 is NaN.
class KAProcDivide : public KAHeldArithmetic<2, ka::arithmetic::Divide>
{
public:
    KAProcInfoBase& procInfo() override { return info_; }

private:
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
