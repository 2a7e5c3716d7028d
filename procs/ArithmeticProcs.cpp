// The arithmetic procs and their registration.
#include "procs/ArithmeticProcs.h"

#include "core/MathUtils.h"
#include "core/SignalBlock.h"

#include <cmath>

namespace
{
using ka::SignalBlock;

// These namespace-scope objects are built before any proc runs; each one ties a name to the proc
// type in its template argument.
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
// Sum declares a single input named "*"; process() walks however many inputs getNumInputs reports.
KAProcInput<KAProcSum> sumIn("*");
KAProcOutput<KAProcSum> sumOut("out");

KAProcRegistryEntry<KAProcPow> powEntry("pow");
KAProcInput<KAProcPow> powBase("base");
KAProcInput<KAProcPow> powExponent("exponent");
KAProcOutput<KAProcPow> powOut("out");

// Reads a whole block of the signal's samples into one SignalBlock value.
SignalBlock load(const KASignal& s)
{
    return SignalBlock::load(s.getData());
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

void KAProcSum::process()
{
    KASignal& o = out(1);
    // The output is zeroed first and loaded as the accumulator, so with no input present the
    // result is all zeros.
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
    // std::pow on floats: a negative base with a non-integer exponent gives NaN, and any base to
    // the power 0 gives 1.
    for (int i = 0; i < SignalBlock::kSize; ++i) r[i] = std::pow(base[i], exponent[i]);
    r.store(out(1).getData());
}
