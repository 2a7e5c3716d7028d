// The modulation matrix's connection table, sums and registration.
#include "voice/Patcher.h"

#include "core/MathUtils.h"
#include "core/SignalBlock.h"

#include <algorithm>

namespace
{
// Registers "patcher" with "*" for parameters and inputs, so any parameter name and any number of
// inputs "in1", "in2" ... are accepted.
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

// Each sum is exactly one block long, so the whole-block stores in doParams and process stay
// inside it.
KAProcPatcher::KAProcPatcher()
{
    for (auto& d : destinations_) d.setDims(ka::SignalBlock::kSize, 1, 1);
}

bool KAProcPatcher::isConnected(int source, int destination) const
{
    // The bound is kMaxDestinations, so the spare column of table_ is never reported as a
    // connection.
    if (source < 0 || source >= kMaxSources || destination < 0 || destination >= kMaxDestinations)
        return false;
    return table_[source][destination] > 0.0f;
}

// Keeps a sum's own mark and the sumSettled_/sumValues_ record in step; destination is below 64,
// so the shift stays inside the 64-bit word. Clearing a mark leaves sumValues_ unchanged, so that
// value means something only while the bit is set.
void KAProcPatcher::markSum(std::size_t destination, bool settled, float value)
{
    KASignal& sum = destinations_[destination];
    const std::uint64_t bit = std::uint64_t{1} << destination;
    if (settled)
    {
        sum.markSettled(value);
        sumSettled_ |= bit;
        sumValues_[destination] = value;
    }
    else
    {
        sum.clearSettled();
        sumSettled_ &= ~bit;
    }
}

void KAProcPatcher::doParams()
{
    const int sources = getIntParam(kInputs);
    const int destinations = getIntParam(kOutputs);

    // The null signal and any matrix of the wrong size keep the previous table. For "inputs" 3 and
    // "outputs" 2 the matrix must be 3 wide, 2 high and 1 deep; an entry whose integer part is 0
    // (0.7) is off, and one of 1 or -1.2 is on.
    const KASignal& matrix = getSignalParam(kMatrix);
    // A matrix of other dimensions than the counts is ignored, not partly applied.
    if (!(matrix == nullSignal()) && matrix.getWidth() == sources &&
        matrix.getHeight() == destinations && matrix.getDepth() == 1)
    {
        // An accepted matrix replaces the whole table, so connections outside the new counts go
        // too.
        for (auto& row : table_) std::fill(std::begin(row), std::end(row), 0.0f);
        // A matrix 40 wide with "inputs" 40 sets only the first 32 source columns.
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

    bool used[kMaxSources] = {};
    fedDestinationCount_ = 0;
    for (int k = 0; k < destinationCount_; ++k)
    {
        const auto d = static_cast<std::size_t>(k);
        int count = 0;
        // Sources are listed in ascending order, so every vector adds them in the same order. A
        // connected source whose port has no signal is left out.
        for (int j = 0; j < sourceCount_; ++j)
            if (table_[j][k] > 0.0f && sources_[static_cast<std::size_t>(j)] != nullptr)
            {
                feeds_[d][static_cast<std::size_t>(count++)] = static_cast<std::uint8_t>(j);
                used[j] = true;
            }
        feedCounts_[d] = static_cast<std::uint8_t>(count);
        if (count > 0)
            fedDestinations_[static_cast<std::size_t>(fedDestinationCount_++)] =
                static_cast<std::uint8_t>(k);
        else
        {
            // Nothing feeds it: 0 until the table changes.
            ka::SignalBlock().store(destinations_[d].getData());
            // process never visits an unfed destination, so it stays zeroed and marked at 0 until
            // doParams runs again.
            markSum(d, true, 0.0f);
        }
    }
    usedSourceCount_ = 0;
    // usedSources_ holds only sources that feed at least one destination, so process checks no
    // others.
    for (int j = 0; j < sourceCount_; ++j)
        if (used[j])
            usedSources_[static_cast<std::size_t>(usedSourceCount_++)] =
                static_cast<std::uint8_t>(j);
    // The sources may be other signals now: nothing counts as unchanged.
    lastSourceSettled_.fill(false);
    // Clearing the fed sums' marks defeats the shortcut in process, so each fed sum is computed on
    // the first vector after a change.
    for (int i = 0; i < fedDestinationCount_; ++i)
        markSum(fedDestinations_[static_cast<std::size_t>(i)], false, 0.0f);
}

void KAProcPatcher::process()
{
    if (takeParamsChanged()) doParams();
    for (int i = 0; i < usedSourceCount_; ++i)
    {
        const auto s = static_cast<std::size_t>(usedSources_[static_cast<std::size_t>(i)]);
        const KASignal* source = sources_[s];
        // A source shorter than a block never counts as settled, so a sum it feeds is never marked
        // settled.
        const bool settled = source->isSettled() && source->getSize() >= ka::SignalBlock::kSize;
        // A source is steady when it is settled now and was settled last vector at the same value.
        // This is computed before lastSourceValues_ takes this vector's value.
        sourceSteady_[s] =
            settled && lastSourceSettled_[s] && source->isSettledAt(lastSourceValues_[s]);
        lastSourceSettled_[s] = settled;
        if (settled) lastSourceValues_[s] = source->getSettledValue();
    }
    for (int i = 0; i < fedDestinationCount_; ++i)
    {
        const auto d = static_cast<std::size_t>(fedDestinations_[static_cast<std::size_t>(i)]);
        const std::uint8_t* feeds = feeds_[d].data();
        const int count = feedCounts_[d];
        KASignal& sum = destinations_[d];
        // A sum of settled sources that still hold last vector's values holds its result.
        if (sum.isSettled())
        {
            bool steady = true;
            for (int f = 0; f < count && steady; ++f) steady = sourceSteady_[feeds[f]];
            if (steady) continue;
        }
        // From +0, adding the sources in order, as fill(0) and add() would; whole blocks in
        // registers rather than through memory.
        ka::SignalBlock block;
        bool settled = true;
        for (int f = 0; f < count; ++f)
        {
            const KASignal* source = sources_[feeds[f]];
            if (source->getSize() >= ka::SignalBlock::kSize)
                block += ka::SignalBlock::load(source->getData());
            else
                for (int n = 0; n < source->getSize(); ++n) block[n] += source->getData()[n];
            settled = settled && lastSourceSettled_[feeds[f]];
        }
        block.store(sum.getData());
        // When every feed is settled, every sample equals block[0], so block[0] is the value the
        // sum is marked with.
        markSum(d, settled, block[0]);
    }
}
