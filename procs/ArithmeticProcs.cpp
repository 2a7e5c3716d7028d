// The arithmetic procs and their registration.
#include "procs/ArithmeticProcs.h"

#include "core/MathUtils.h"
#include "core/SignalBlock.h"

#include <cmath>

namespace
{
using ka::SignalBlock;

KAProcRegistryEntry<KAProcAbs> absEntry("abs");
KAProcInput<KAProcAbs> absIn("in");
KAProcOutput<KAProcAbs> absOut("out");

KAProcRegistryEntry<KAProcAdd> addEntry("add");
KAProcInput<KAProcAdd> addIn1("in1");
KAProcInput<KAProcAdd> addIn2("in2");
KAProcOutput<KAProcAdd> addOut("out");

KAProcRegistryEntry<KAProcSubtract> subtractEntry("subtract");
KAProcInput<KAProcSubtract> subtractIn1("in1");
KAProcInput<KAProcSubtract> subtractIn2("in2");
KAProcOutput<KAProcSubtract> subtractOut("out");

KAProcRegistryEntry<KAProcMultiply> multiplyEntry("multiply");
KAProcInput<KAProcMultiply> multiplyIn1("in1");
KAProcInput<KAProcMultiply> multiplyIn2("in2");
KAProcOutput<KAProcMultiply> multiplyOut("out");

KAProcRegistryEntry<KAProcMultiplyAdd> multiplyAddEntry("multiply_add");
KAProcInput<KAProcMultiplyAdd> multiplyAddM1("m1");
KAProcInput<KAProcMultiplyAdd> multiplyAddM2("m2");
KAProcInput<KAProcMultiplyAdd> multiplyAddA1("a1");
KAProcOutput<KAProcMultiplyAdd> multiplyAddOut("out");

KAProcRegistryEntry<KAProcDivide> divideEntry("divide");
KAProcInput<KAProcDivide> divideIn1("in1");
KAProcInput<KAProcDivide> divideIn2("in2");
KAProcOutput<KAProcDivide> divideOut("out");

KAProcRegistryEntry<KAProcSum> sumEntry("sum");
KAProcInput<KAProcSum> sumIn("*");
KAProcOutput<KAProcSum> sumOut("out");

KAProcRegistryEntry<KAProcPow> powEntry("pow");
KAProcInput<KAProcPow> powBase("base");
KAProcInput<KAProcPow> powExponent("exponent");
KAProcOutput<KAProcPow> powOut("out");

SignalBlock load(const KASignal& s)
{
    return SignalBlock::load(s.getData());
}

// The combinations run straight over the signals' data: one operation per sample, in the order
// written, as the block operators do, without the blocks' copies.
constexpr int kSize = SignalBlock::kSize;

// out = op(a, b) sample by sample; nothing is done while both inputs hold what they held when
// out was last made.
template <typename Op>
void combine(KAProc* proc, const KASignal& a, const KASignal& b, KASignal& out,
             KASettledInputs<2>& settled, Op op)
{
    const KASignal* const inputs[2] = {&a, &b};
    if (settled.unchanged(out, inputs)) return;
    const float* x = a.getData();
    const float* y = b.getData();
    float* r = out.getData();
    for (int i = 0; i < kSize; ++i) r[i] = op(x[i], y[i]);
    settled.record(proc, out, inputs);
}

// Whether combine would return at once.
bool combineHeld(const KASignal& a, const KASignal& b, const KASignal& out,
                 const KASettledInputs<2>& settled)
{
    const KASignal* const inputs[2] = {&a, &b};
    return settled.unchanged(out, inputs);
}
} // namespace

void KAProcAbs::process()
{
    const SignalBlock x = load(in(1));
    SignalBlock r;
    for (int i = 0; i < SignalBlock::kSize; ++i)
        r[i] = ka::floatFromBits(ka::bitsFromFloat(x[i]) & 0x7fffffffu);
    r.store(out(1).getData());
}

bool KAProcAdd::isHeld() const
{
    return combineHeld(in(1), in(2), out(1), settled_);
}

void KAProcAdd::process()
{
    combine(this, in(1), in(2), out(1), settled_, [](float a, float b) { return a + b; });
}

bool KAProcSubtract::isHeld() const
{
    return combineHeld(in(1), in(2), out(1), settled_);
}

void KAProcSubtract::process()
{
    combine(this, in(1), in(2), out(1), settled_, [](float a, float b) { return a - b; });
}

bool KAProcMultiply::isHeld() const
{
    return combineHeld(in(1), in(2), out(1), settled_);
}

void KAProcMultiply::process()
{
    combine(this, in(1), in(2), out(1), settled_, [](float a, float b) { return a * b; });
}

bool KAProcMultiplyAdd::isHeld() const
{
    const KASignal* const inputs[3] = {&in(1), &in(2), &in(3)};
    return settled_.unchanged(out(1), inputs);
}

void KAProcMultiplyAdd::process()
{
    const KASignal* const inputs[3] = {&in(1), &in(2), &in(3)};
    KASignal& o = out(1);
    if (settled_.unchanged(o, inputs)) return;
    // Two roundings: the build never contracts a product and a sum into a fused operation.
    const float* m1 = in(1).getData();
    const float* m2 = in(2).getData();
    const float* a1 = in(3).getData();
    float* y = o.getData();
    for (int i = 0; i < kSize; ++i) y[i] = m1[i] * m2[i] + a1[i];
    settled_.record(this, o, inputs);
}

bool KAProcDivide::isHeld() const
{
    return combineHeld(in(1), in(2), out(1), settled_);
}

void KAProcDivide::process()
{
    combine(this, in(1), in(2), out(1), settled_, [](float a, float b) { return a / b; });
}

void KAProcSum::process()
{
    KASignal& o = out(1);
    o.fill(0.0f);
    SignalBlock r = load(o);
    for (int port = 1; port <= getNumInputs(); ++port)
        if (const KASignal* s = getInput(port)) r += load(*s);
    r.store(o.getData());
}

void KAProcPow::process()
{
    const SignalBlock base = load(in(1));
    const SignalBlock exponent = load(in(2));
    SignalBlock r;
    for (int i = 0; i < SignalBlock::kSize; ++i) r[i] = std::pow(base[i], exponent[i]);
    r.store(out(1).getData());
}
