// KAControlEventQueue: the lock-free queue of control events between the MIDI converter and the
// engine's chunks, with the choice of the events due in a chunk.
#pragma once

#include "core/RingBuffer.h"
#include "dsp/ControlEvent.h"

#include <cstdint>
#include <vector>

// The events due in one chunk, in queue order: at most two runs of the queue's storage. Valid
// until the queue's reader consumes them or the queue is flushed or rebased.
class KAControlEventRange
{
public:
    KAControlEventRange() = default;
    KAControlEventRange(const KAControlEvent* first, int firstCount, const KAControlEvent* second,
                        int secondCount)
        : first_(first), second_(second), firstCount_(firstCount), secondCount_(secondCount)
    {
    }

    int size() const { return firstCount_ + secondCount_; }
    bool empty() const { return size() == 0; }
    const KAControlEvent& operator[](int i) const
    {
        return i < firstCount_ ? first_[i] : second_[i - firstCount_];
    }

private:
    const KAControlEvent* first_ = nullptr;
    const KAControlEvent* second_ = nullptr;
    int firstCount_ = 0;
    int secondCount_ = 0;
};

// A single-writer single-reader ring of control events. The processor writes (push) and the
// engine reads (getDueEvents, consume); both normally on the host's audio thread. The storage is
// made at construction, so neither side allocates.
class KAControlEventQueue
{
public:
    static constexpr int kDefaultCapacity = 1024;

    // Capacity: the smallest power of two at or above the argument (at least 1, at most 2^16).
    explicit KAControlEventQueue(int capacity = kDefaultCapacity);
    KAControlEventQueue(const KAControlEventQueue&) = delete;
    KAControlEventQueue& operator=(const KAControlEventQueue&) = delete;

    // Writer: appends the event; false (and the event dropped) when the queue is full.
    bool push(const KAControlEvent& event);

    // Reader: the events due in the chunk whose first sample is chunkStart. Going back from the
    // newest readable event, events stamped at or after chunkStart + 64 (compared as unsigned
    // 64-bit times) are skipped; the oldest readable event up to the newest one stamped before
    // the chunk's end are due. So an event stamped later that stands before a due one in the
    // queue goes with it, and nothing in time order waits longer than its chunk.
    KAControlEventRange getDueEvents(int64_t chunkStart);
    // Reader: drops the n oldest readable events (after handling the due ones).
    void consume(int n);

    // Reset support, only while neither side runs. flush() drops every queued event. rebase()
    // restamps them for a chunk clock that restarts: an event at oldChunkStart + d moves to
    // newChunkStart + d, and one stamped before oldChunkStart moves to newChunkStart, so no
    // event stamped on the old clock is left waiting for a time the new clock takes long to reach.
    void flush();
    void rebase(int64_t oldChunkStart, int64_t newChunkStart);

    int getCapacity() const { return state_.getBufferSize(); }
    int getReadAvailable() const { return state_.getReadAvailable(); }
    int getWriteAvailable() const { return state_.getWriteAvailable(); }

private:
    std::vector<KAControlEvent> storage_;
    KARingBufferState state_;
};
