// The matrix output stage's lookup, copies and registration.
#include "voice/PatcherOutput.h"

#include "core/SignalBlock.h"
#include "core/TextStream.h"
#include "dsp/SiblingLookup.h"
#include "voice/Patcher.h"

#include <algorithm>
#include <cstring>

namespace
{
KAProcRegistryEntry<KAProcPatcherOutput> entry("patcher_output");
KAProcParam<KAProcPatcherOutput> outputs("outputs");
KAProcInput<KAProcPatcherOutput> inputs("*");
KAProcOutput<KAProcPatcherOutput> outs("*");

const ka::Symbol kOutputs("outputs");

// Output i copies destination i: every output has a destination.
static_assert(KAProcPatcherOutput::kMaxOutputs <= KAProcPatcher::kMaxDestinations,
              "more outputs than destinations");
} // namespace

KAProcPatcherOutput::KAProcPatcherOutput()
{
    resizeOutputs(kMaxOutputs);
}

int KAProcPatcherOutput::resize()
{
    const int n = getIntParam(kOutputs);
    outputCount_ = n > 0 ? std::min(kMaxOutputs, n) : 1;
    return OK;
}

void KAProcPatcherOutput::doParams()
{
    ka::Path path;
    KAProc* found = ka::findSiblingByNamePrefix(*this, path);
    // Only a patcher has sums to copy; anything else leaves the previous source in place.
    auto* patcher = dynamic_cast<KAProcPatcher*>(found);
    if (patcher != nullptr)
        source_ = patcher;
    else
        debug() << "KAProcPatcherOutput::doParams: couldn't find delay proc " << path << "\n";
}

void KAProcPatcherOutput::process()
{
    if (takeParamsChanged()) doParams();
    if (source_ == nullptr) return;
    const int count = std::min(outputCount_, getNumOutputs());
    // The patcher's record of its sums' marks, which nothing changes while this runs.
    const std::uint64_t settledSums = source_->getSettledSums();
    const float* settledValues = source_->getSumSettledValues();
    for (int i = 0; i < count; ++i)
    {
        KASignal* output = outputAt(i + 1);
        if (output == nullptr) continue;
        // The count is at most kMaxOutputs, so i is a destination of the patcher.
        const int d = i;
        // Most sums stay settled at the value their copy holds: the cheapest test first, on the
        // patcher's record of the marks rather than in each sum. Only this proc marks its own
        // outputs, and only after a one-block copy.
        if (((settledSums >> d) & 1u) != 0 && output->isSettledAt(settledValues[d]) &&
            output->isWrittenOnlyBy(this))
            continue;
        const KASignal& sum = source_->getOutputSignal(d);
        // The usual one-block signals go as a block (a fixed-size copy the compiler inlines).
        if (output->getSize() == ka::SignalBlock::kSize &&
            sum.getSize() == ka::SignalBlock::kSize && output->getData() != sum.getData())
        {
            if (sum.isSettled() && output->isWrittenOnlyBy(this))
            {
                if (output->isSettledAt(sum.getSettledValue())) continue;
                std::memcpy(output->getData(), sum.getData(),
                            sizeof(float) * ka::SignalBlock::kSize);
                output->markSettled(sum.getSettledValue());
                continue;
            }
            std::memcpy(output->getData(), sum.getData(), sizeof(float) * ka::SignalBlock::kSize);
            output->clearSettled();
        }
        else
            output->copyFrom(sum);
    }
}
