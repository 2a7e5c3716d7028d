// Packing of signals with known lifetimes into shared buffers, as a container's compile does it.
#pragma once

#include <vector>

namespace ka
{

// One signal to pack: alive from the operation that writes it (first) to the last operation
// that reads it (last), both included, with the number of rows of its frames.
struct SignalLifetime
{
    int first = -1;
    int last = -1;
    int height = 1;
};

// Where each signal went: groupOf[i] is the buffer group of signal i; groupHeights the rows of
// each group's buffer, in the order the groups were made.
struct BufferPacking
{
    std::vector<int> groupOf;
    std::vector<int> groupHeights;
};

// Packs the signals in the given order. A signal of height below 2 goes into the first group
// whose signals it fits between without overlapping (never in front of a group's first signal);
// a taller signal, or one that fits nowhere, gets a new group. Two signals share a group only
// when one's last use is strictly before the other's first use.
BufferPacking packSignalBuffers(const std::vector<SignalLifetime>& signals);

} // namespace ka
