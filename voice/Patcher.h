// The voice's modulation matrix: sums of the source signals connected to each destination.
#pragma once

#include "core/Signal.h"
#include "dsp/Proc.h"

#include <array>
#include <cstdint>

// "patcher": variable inputs "in1", "in2" ... (the sources) and no outputs. For each destination
// it sums the sources whose connection is on, into signals of its own that the patcher output
// stage copies. Parameters (any name is accepted): "inputs" and "outputs", the numbers of
// sources and destinations, and "matrix", a signal of sources (width) by destinations (height)
// whose entries connect where their integer part is not 0.
class KAProcPatcher : public KAProc
{
public:
    static constexpr int kMaxSources = 32;
    static constexpr int kMaxDestinations = 64;

    KAProcPatcher();

    KAProcInfoBase& procInfo() override { return info_; }
    void process() override;

    // The sum for a destination from 0; indexes outside 0 ... 63 are clamped. A sum that
    // nothing feeds is marked settled at 0, and one whose sources are all settled at the value
    // of its first sample.
    const KASignal& getOutputSignal(int destination) const
    {
        return destinations_[static_cast<std::size_t>(
            destination < 0
                ? 0
                : (destination > kMaxDestinations - 1 ? kMaxDestinations - 1 : destination))];
    }
    // The marks of the sums side by side, kept with every change of a sum's mark: the output
    // stage checks all of them every vector, and these few lines spare it a look into each sum.
    // For a destination from 0 ... 63: whether its sum is settled, and at which value.
    bool isSumSettled(int destination) const
    {
        return ((sumSettled_ >> static_cast<unsigned>(destination)) & 1u) != 0;
    }
    float getSumSettledValue(int destination) const
    {
        return sumValues_[static_cast<std::size_t>(destination)];
    }
    // The same record whole: bit d for destination d, and the values by destination.
    std::uint64_t getSettledSums() const { return sumSettled_; }
    const float* getSumSettledValues() const { return sumValues_.data(); }
    // Whether source j feeds destination k (both from 0); false outside the table.
    bool isConnected(int source, int destination) const;
    int getSourceCount() const { return sourceCount_; }
    int getDestinationCount() const { return destinationCount_; }

private:
    void doParams();
    // Marks the sum settled at value, or clears its mark, here and in the side-by-side record.
    void markSum(std::size_t destination, bool settled, float value);

    KAProcInfo<KAProcPatcher> info_;
    // Sources by destinations, 1 (on) or 0 (off), with one spare destination column.
    float table_[kMaxSources][kMaxDestinations + 1] = {};
    // The counts in use: the parameters limited to the table and, for sources, to the inputs.
    int sourceCount_ = 0;
    int destinationCount_ = 0;
    std::array<const KASignal*, kMaxSources> sources_ = {};
    std::array<KASignal, kMaxDestinations> destinations_;
    // Worked out from the table when the parameters change, so that a vector walks only what
    // is connected: for each destination the sources feeding it in order, the destinations
    // with at least one source, and the sources feeding any destination.
    std::array<std::array<std::uint8_t, kMaxSources>, kMaxDestinations> feeds_ = {};
    std::array<std::uint8_t, kMaxDestinations> feedCounts_ = {};
    std::array<std::uint8_t, kMaxDestinations> fedDestinations_ = {};
    int fedDestinationCount_ = 0;
    std::array<std::uint8_t, kMaxSources> usedSources_ = {};
    int usedSourceCount_ = 0;
    // Each source's settled value the vector before (when it was settled then), and whether it
    // is settled now at the same bits: a settled sum of such sources needs no summing again.
    std::array<float, kMaxSources> lastSourceValues_ = {};
    std::array<bool, kMaxSources> lastSourceSettled_ = {};
    std::array<bool, kMaxSources> sourceSteady_ = {};
    // The sums' marks side by side (bit d: destination d settled) and their values.
    std::uint64_t sumSettled_ = 0;
    std::array<float, kMaxDestinations> sumValues_ = {};
};
