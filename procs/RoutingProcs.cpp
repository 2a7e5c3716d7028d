// Routing and mixing procs and their registration.
#include "procs/RoutingProcs.h"

#include "core/SignalBlock.h"

#include <algorithm>

namespace
{
using ka::SignalBlock;

KAProcRegistryEntry<KAProcInterleave> interleaveEntry("interleave");
KAProcInput<KAProcInterleave> interleaveIn1("in1");
KAProcInput<KAProcInterleave> interleaveIn2("in2");
KAProcOutput<KAProcInterleave> interleaveOut("out");

KAProcRegistryEntry<KAProcMatrix> matrixEntry("matrix");
KAProcParam<KAProcMatrix> matrixInputs("inputs");
KAProcParam<KAProcMatrix> matrixOutputs("outputs");
KAProcParam<KAProcMatrix> matrixIn("in");
KAProcParam<KAProcMatrix> matrixOut("out");
KAProcInput<KAProcMatrix> matrixInputPorts("*");
KAProcOutput<KAProcMatrix> matrixOutputPorts("*");

KAProcRegistryEntry<KAProcFade> fadeEntry("fade");
KAProcInput<KAProcFade> fadeIn1("in1");
KAProcInput<KAProcFade> fadeIn2("in2");
KAProcInput<KAProcFade> fadeMix("mix");
KAProcOutput<KAProcFade> fadeOut("out");

KAProcRegistryEntry<KAProcFadeBipolar> fadeBipolarEntry("fade_bipolar");
KAProcInput<KAProcFadeBipolar> fadeBipolarIn1("in1");
KAProcInput<KAProcFadeBipolar> fadeBipolarIn2("in2");
KAProcInput<KAProcFadeBipolar> fadeBipolarIn3("in3");
KAProcInput<KAProcFadeBipolar> fadeBipolarMix("mix");
KAProcOutput<KAProcFadeBipolar> fadeBipolarOut("out");

const ka::Symbol kIn("in");
const ka::Symbol kOut("out");

SignalBlock load(const KASignal& s)
{
    return SignalBlock::load(s.getData());
}
} // namespace

void KAProcInterleave::process()
{
    // Gathered first: the output may share its buffer with an input.
    const SignalBlock a = load(in(1));
    const SignalBlock b = load(in(2));
    SignalBlock r;
    for (int i = 0; i < SignalBlock::kSize / 2; ++i)
    {
        r[2 * i] = a[2 * i];
        r[2 * i + 1] = b[2 * i];
    }
    r.store(out(1).getData());
}

KAProcMatrix::KAProcMatrix()
{
    info_.setParamProperty(kIn, KAProperty(0.0f));
    info_.setParamProperty(kOut, KAProperty(0.0f));
}

void KAProcMatrix::updateCounts()
{
    inputCount_ = std::min(getNumInputs(), kMaxInputs);
    outputCount_ = std::min(getNumOutputs(), kMaxOutputs);
}

int KAProcMatrix::resize()
{
    updateCounts();
    return OK;
}

bool KAProcMatrix::isConnected(int i, int o) const
{
    if (i < 1 || i > kMaxInputs || o < 1 || o > kMaxOutputs) return false;
    return i == connectedIn_ && o == connectedOut_;
}

void KAProcMatrix::doParams()
{
    const int selIn = getIntParam(kIn);
    const int selOut = getIntParam(kOut);
    if (selIn <= 0 && selOut <= 0) return;
    connectedIn_ = 0;
    connectedOut_ = 0;
    // Every output is made again from the new table.
    for (int o = 1; o <= outputCount_; ++o)
        if (KASignal* output = outputAt(o)) output->clearSettled();
    const int i = selIn >= 1 ? selIn : 1;
    const int o = selOut >= 1 ? selOut : 1;
    if (i <= inputCount_ && o <= outputCount_)
    {
        connectedIn_ = i;
        connectedOut_ = o;
    }
}

bool KAProcMatrix::isHeld() const
{
    // process() would find the same counts and no selection to apply ...
    if (getParamsChanged() || inputCount_ != std::min(getNumInputs(), kMaxInputs) ||
        outputCount_ != std::min(getNumOutputs(), kMaxOutputs))
        return false;
    const KASignal* input = nullptr;
    if (connectedIn_ >= 1 && connectedIn_ <= inputCount_) input = getInput(connectedIn_);
    const bool held = input != nullptr && input->isSettled() &&
                      input->getSize() >= SignalBlock::kSize && lastSettled_ &&
                      input->isSettledAt(lastValue_);
    // ... and then leave every output alone.
    for (int o = 1; o <= getNumOutputs(); ++o)
    {
        const KASignal* output = outputAt(o);
        if (output == nullptr || output->getData() == nullptr) continue;
        if (o > outputCount_ || output->getSize() != SignalBlock::kSize) return false;
        const bool fed = input != nullptr && o == connectedOut_;
        if ((fed && !held) || !output->isSettled()) return false;
    }
    return true;
}

void KAProcMatrix::process()
{
    const int oldInputs = inputCount_;
    const int oldOutputs = outputCount_;
    updateCounts();
    const bool reshaped = oldInputs != inputCount_ || oldOutputs != outputCount_;
    if (takeParamsChanged()) doParams();

    // The one connected input, when the ports still reach it: settled now, and settled at the
    // value it had when the outputs were last made.
    const KASignal* input = nullptr;
    if (connectedIn_ >= 1 && connectedIn_ <= inputCount_) input = getInput(connectedIn_);
    const bool settledNow =
        input != nullptr && input->isSettled() && input->getSize() >= SignalBlock::kSize;
    const bool held = !reshaped && settledNow && lastSettled_ && input->isSettledAt(lastValue_);

    for (int o = 1; o <= getNumOutputs(); ++o)
    {
        KASignal* output = outputAt(o);
        if (output == nullptr || output->getData() == nullptr) continue;
        // Every element to 0 first: outputs past the last one the table can reach are silent
        // too, never left holding another signal's samples. A one-block output reached by the
        // table is written whole below.
        if (o > outputCount_ || output->getSize() != SignalBlock::kSize) output->fill(0.0f);
        if (o > outputCount_) continue;
        // An output without its input is a sum of nothing: 0, and settled.
        const bool fed = input != nullptr && o == connectedOut_;
        // The sum of an input that still holds the value it was made from.
        if ((!fed || held) && output->isSettled()) continue;
        // From +0, as the sum of the connected inputs is, so that a -0 input gives +0.
        SignalBlock sum;
        if (fed) sum += load(*input);
        sum.store(output->getData());
        if ((!fed || settledNow) && output->isWrittenOnlyBy(this) &&
            output->getSize() == SignalBlock::kSize)
            output->markSettled(sum[0]);
        else
            output->clearSettled();
    }

    lastSettled_ = settledNow;
    if (settledNow) lastValue_ = input->getSettledValue();
}

void KAProcFade::process()
{
    const SignalBlock a = load(in(1));
    const SignalBlock b = load(in(2));
    const SignalBlock mix = load(in(3));
    SignalBlock r;
    for (int n = 0; n < SignalBlock::kSize; ++n) r[n] = a[n] + (b[n] - a[n]) * mix[n];
    r.store(out(1).getData());
}

void KAProcFadeBipolar::process()
{
    const SignalBlock a = load(in(1));
    const SignalBlock b = load(in(2));
    const SignalBlock c = load(in(3));
    const SignalBlock mix = load(in(4));
    SignalBlock r;
    for (int n = 0; n < SignalBlock::kSize; ++n)
    {
        const float m = mix[n];
        const float s = (m > 0.0f ? 1.0f : 0.0f) * c[n] + (m < 0.0f ? 1.0f : 0.0f) * a[n];
        r[n] = b[n] + std::fabs(m) * (s - b[n]);
    }
    r.store(out(1).getData());
}
