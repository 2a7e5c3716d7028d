// The modulation matrix's connection table, sums and registration.
#include "voice/Patcher.h"

#include "core/MathUtils.h"
#include "core/SignalBlock.h"

#include <algorithm>

namespace
{
KAProcRegistryEntry<KAProcPatcher> entry("patcher");
KAProcParam<KAProcPatcher> params("*");
KAProcInput<KAProcPatcher> inputs("*");

const ka::Symbol kInputs("inputs");
const ka::Symbol kOutputs("outputs");
const ka::Symbol kMatrix("matrix");

// What a parameter without a signal reads: the default signal.
const KASignal& nullSignal()
{
    static const KASignal null;
    return null;
}
} // namespace

KAProcPatcher::KAProcPatcher()
{
    for (auto& d : destinations_) d.setDims(ka::SignalBlock::kSize, 1, 1);
}

bool KAProcPatcher::isConnected(int source, int destination) const
{
    if (source < 0 || source >= kMaxSources || destination < 0 || destination >= kMaxDestinations)
        return false;
    return table_[source][destination] > 0.0f;
}

void KAProcPatcher::doParams()
{
    const int sources = getIntParam(kInputs);
    const int destinations = getIntParam(kOutputs);

    const KASignal& matrix = getSignalParam(kMatrix);
    // A matrix of other dimensions than the counts is ignored, not partly applied.
    if (!(matrix == nullSignal()) && matrix.getWidth() == sources &&
        matrix.getHeight() == destinations && matrix.getDepth() == 1)
    {
        for (auto& row : table_) std::fill(std::begin(row), std::end(row), 0.0f);
        const int width = std::min(sources, kMaxSources);
        const int height = std::min(destinations, kMaxDestinations);
        for (int k = 0; k < height; ++k)
            for (int j = 0; j < width; ++j)
                if (ka::saturatingFloatToInt(matrix(j, k)) != 0) table_[j][k] = 1.0f;
    }

    // Only sources the proc really has ports for are read.
    sourceCount_ = std::clamp(sources, 0, std::min(kMaxSources, getNumInputs()));
    destinationCount_ = std::clamp(destinations, 0, kMaxDestinations);
    sources_.fill(nullptr);
    for (int j = 0; j < sourceCount_; ++j) sources_[static_cast<std::size_t>(j)] = getInput(j + 1);
    silent_.fill(false);
}

void KAProcPatcher::process()
{
    if (takeParamsChanged()) doParams();
    for (int k = 0; k < destinationCount_; ++k)
    {
        const auto d = static_cast<std::size_t>(k);
        if (silent_[d]) continue;
        KASignal& sum = destinations_[d];
        // From +0, adding the sources in order, as fill(0) and add() would; whole blocks in
        // registers rather than through memory.
        ka::SignalBlock block;
        bool fed = false;
        for (int j = 0; j < sourceCount_; ++j)
        {
            const KASignal* source = sources_[static_cast<std::size_t>(j)];
            if (table_[j][k] > 0.0f && source != nullptr)
            {
                if (source->getSize() >= ka::SignalBlock::kSize)
                    block += ka::SignalBlock::load(source->getData());
                else
                    for (int i = 0; i < source->getSize(); ++i) block[i] += source->getData()[i];
                fed = true;
            }
        }
        block.store(sum.getData());
        sum.clearSettled();
        silent_[d] = !fed;
        // A destination nothing feeds stays 0 until the table changes.
        if (!fed) sum.markSettled(0.0f);
    }
}
