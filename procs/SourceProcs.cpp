// Clamps, constants and sources, and their registration.
#include "procs/SourceProcs.h"

#include "core/SignalBlock.h"

#include "core/Simd.h"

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

// min <= x ? (max < x ? max : x) : min in every lane: a NaN sample or bound falls to min.
template <int N>
VELKO_LANES_INLINE ka::simd::Floats<N> clamp(ka::simd::Floats<N> x, ka::simd::Floats<N> lo,
                                             ka::simd::Floats<N> hi)
{
    return ka::simd::select(lo <= x, ka::simd::select(hi < x, hi, x), lo);
}

SignalBlock clampBlock(const SignalBlock& x, const SignalBlock& lo, const SignalBlock& hi)
{
    SignalBlock r;
    ka::simd::dispatch<ka::simd::kBaseLanes>(
        [&](auto width) VELKO_LANES_KERNEL
        {
            using F = typename decltype(width)::F;
            for (int i = 0; i < SignalBlock::kSize; i += width.kLanes)
                clamp(F::load(x.v + i), F::load(lo.v + i), F::load(hi.v + i)).store(r.v + i);
        });
    return r;
}
} // namespace

bool KAProcClamp::isHeld() const
{
    const KASignal* const inputs[1] = {&in(1)};
    return !getParamsChanged() && settled_.unchanged(out(1), inputs);
}

void KAProcClamp::process()
{
    const bool changed = takeParamsChanged();
    if (changed)
    {
        min_ = getFloatParam(kMin);
        max_ = getFloatParam(kMax);
    }
    const KASignal* const inputs[1] = {&in(1)};
    KASignal& o = out(1);
    if (!changed && settled_.unchanged(o, inputs)) return;
    float* y = o.getData();
    const float* x = in(1).getData();
    const float low = min_;
    const float high = max_;
    ka::simd::dispatch<ka::simd::kBaseLanes>(
        [&](auto width) VELKO_LANES_KERNEL
        {
            // The bounds stay in registers.
            using F = typename decltype(width)::F;
            const F lo(low);
            const F hi(high);
            for (int i = 0; i < SignalBlock::kSize; i += width.kLanes)
                clamp(F::loadu(x + i), lo, hi).storeu(y + i);
        });
    settled_.record(this, o, inputs);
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
    KASignal& o = out(1);
    if (o.isSettledAt(value_)) return;
    o.fill(value_);
    if (o.isWrittenOnlyBy(this) && o.getSize() == SignalBlock::kSize) o.markSettled(value_);
}

bool KAProcConstant::isIdle() const
{
    const KASignal* o = getOutput(1);
    return o != nullptr && o->isWrittenOnlyBy(this) && o->isSettledAt(value_);
}

bool KAProcThru::isHeld() const
{
    const KASignal& input = in(1);
    const KASignal& output = out(1);
    return input.isSettled() && output.isWrittenOnlyBy(this) &&
           input.getSize() == KASignal::kInlineSize && output.getSize() == KASignal::kInlineSize &&
           output.isSettledAt(input.getSettledValue());
}

void KAProcThru::process()
{
    const KASignal& input = in(1);
    KASignal& output = out(1);
    // The copy is exact, so a settled one-vector input leaves the output settled at its value;
    // while it stays there, the output already holds it.
    const bool settled = input.isSettled() && output.isWrittenOnlyBy(this) &&
                         input.getSize() == KASignal::kInlineSize &&
                         output.getSize() == KASignal::kInlineSize;
    if (settled && output.isSettledAt(input.getSettledValue())) return;
    output.copyFrom(input);
    if (settled) output.markSettled(input.getSettledValue());
}

int KAProcParamToSignal::resize()
{
    glide_.setSampleRate(getContextSampleRate());
    glide_.setGlideTime(kGlideSeconds);
    return OK;
}

void KAProcParamToSignal::process()
{
    KASignal& o = out(1);
    // Only the arrived glide marks the output, so a mark of ours still there, with no parameter
    // change since, means the output holds the target. Checked first and alone, this reads just
    // the mark's corner of the signal, not the glide's state further into this object.
    if (o.isSettled() && !getParamsChanged() && o.isWrittenOnlyBy(this)) return;
    update(o);
}

bool KAProcParamToSignal::isIdle() const
{
    const KASignal* o = getOutput(1);
    return o != nullptr && o->isSettled() && !getParamsChanged() && o->isWrittenOnlyBy(this);
}

// Apart from process(), so that the check above, which most vectors end with, runs without the
// frame this part needs.
[[gnu::noinline]] void KAProcParamToSignal::update(KASignal& o)
{
    if (takeParamsChanged())
    {
        const float v = getFloatParam(kIn);
        // A NaN on either side counts as a change.
        if (!(v == glide_.getLastValue())) glide_.setTarget(v);
    }
    // An arrived glide gives its target in every sample, as it did the vector before.
    if (glide_.getCounter() <= 0 && o.isWrittenOnlyBy(this) && o.getSize() == SignalBlock::kSize)
    {
        const float target = glide_.getTarget();
        if (o.isSettledAt(target)) return;
        SignalBlock(target).store(o.getData());
        o.markSettled(target);
        return;
    }
    glide_().store(o.getData());
    o.clearSettled();
}

void KAProcSampleRate::process()
{
    const KADSPContext* context = getContext();
    out(1).fill(context != nullptr ? context->getSampleRate() : -1.0f);
    out(2).fill(context != nullptr ? context->getInverseSampleRate() : -1.0f);
}
