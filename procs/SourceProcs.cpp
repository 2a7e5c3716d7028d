// Clamps, constants and sources, and their registration.
#include "procs/SourceProcs.h"

#include "core/SignalBlock.h"

namespace
{
using ka::SignalBlock;

KAProcRegistryEntry<KAProcClamp> clampEntry("clamp");
KAProcParam<KAProcClamp> clampMin("min");
KAProcParam<KAProcClamp> clampMax("max");
KAProcInput<KAProcClamp> clampIn("in");
KAProcOutput<KAProcClamp> clampOut("out");

KAProcRegistryEntry<KAProcClampSignal> clampSignalEntry("clamp_signal");
KAProcInput<KAProcClampSignal> clampSignalIn("in");
KAProcInput<KAProcClampSignal> clampSignalMin("min");
KAProcInput<KAProcClampSignal> clampSignalMax("max");
KAProcOutput<KAProcClampSignal> clampSignalOut("out");

KAProcRegistryEntry<KAProcConstant> constantEntry("constant");
KAProcParam<KAProcConstant> constantIn("in");
KAProcOutput<KAProcConstant> constantOut("out");

KAProcRegistryEntry<KAProcThru> thruEntry("thru");
KAProcInput<KAProcThru> thruIn("in");
KAProcOutput<KAProcThru> thruOut("out");

KAProcRegistryEntry<KAProcParamToSignal> paramToSignalEntry("param_to_sig");
KAProcParam<KAProcParamToSignal> paramToSignalIn("in");
KAProcOutput<KAProcParamToSignal> paramToSignalOut("out");

KAProcRegistryEntry<KAProcSampleRate> sampleRateEntry("sample_rate");
KAProcOutput<KAProcSampleRate> sampleRateOut("out");
KAProcOutput<KAProcSampleRate> sampleRateInverseOut("inv_out");

const ka::Symbol kMin("min");
const ka::Symbol kMax("max");
const ka::Symbol kIn("in");

constexpr float kGlideSeconds = 0.05f;

SignalBlock load(const KASignal& s)
{
    return SignalBlock::load(s.getData());
}

// min <= x ? (max < x ? max : x) : min, lane by lane: a NaN sample or bound falls to min.
SignalBlock clampBlock(const SignalBlock& x, const SignalBlock& lo, const SignalBlock& hi)
{
    return ka::select(lo <= x, ka::select(hi < x, hi, x), lo);
}
} // namespace

void KAProcClamp::process()
{
    const SignalBlock lo(getFloatParam(kMin));
    const SignalBlock hi(getFloatParam(kMax));
    clampBlock(load(in(1)), lo, hi).store(out(1).getData());
}

void KAProcClampSignal::process()
{
    clampBlock(load(in(1)), load(in(2)), load(in(3))).store(out(1).getData());
}

int KAProcConstant::prepareToProcess()
{
    const int err = KAProc::prepareToProcess();
    value_ = getFloatParam(kIn);
    return err;
}

void KAProcConstant::process()
{
    out(1).fill(value_);
}

void KAProcThru::process()
{
    out(1).copyFrom(in(1));
}

int KAProcParamToSignal::resize()
{
    glide_.setSampleRate(getContextSampleRate());
    glide_.setGlideTime(kGlideSeconds);
    return OK;
}

void KAProcParamToSignal::process()
{
    if (takeParamsChanged())
    {
        const float v = getFloatParam(kIn);
        // A NaN on either side counts as a change.
        if (!(v == glide_.getLastValue())) glide_.setTarget(v);
    }
    glide_().store(out(1).getData());
}

void KAProcSampleRate::process()
{
    const KADSPContext* context = getContext();
    out(1).fill(context != nullptr ? context->getSampleRate() : -1.0f);
    out(2).fill(context != nullptr ? context->getInverseSampleRate() : -1.0f);
}
