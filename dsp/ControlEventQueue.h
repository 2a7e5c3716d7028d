// KAControlEventQueue: the lock-free queue of control events between the MIDI converter and the
// engine's chunks, with the choice of the events due in a chunk.
#pragma once

#include "core/RingBuffer.h"
#include "dsp/ControlEvent.h"

#include <array>
#include <cstdint>
#include <vector>

namespace ka
{
// Whether losing the event would leave sound on: a note-off, the sustain pedal going up, and the
// controllers all sound off (120) and all notes off (123) with the value 0 that makes them act.
bool isReleaseEvent(const KAControlEvent& event);
} // namespace ka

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

    // Writer, for events from outside (MIDI): releases are never lost. Other events leave
    // getReleaseReserve() places free, so that a block crowded with controller messages still
    // ends its notes on time; beyond that they are dropped (false). A release that finds the
    // queue full waits, merged with the other waiting releases of its channel (and key), and
    // goes in ahead of every later event as soon as there is room; while releases wait, other
    // events are dropped, so that none overtakes them. Returns whether the event was queued or
    // kept waiting.
    bool submit(const KAControlEvent& event);
    // Writer: moves waiting releases into the queue as far as there is room, stamped with the
    // time (the start of the block about to run); submit does this first too.
    void submitWaitingReleases(int64_t time);
    bool hasWaitingReleases() const { return waiting_.count > 0; }
    int getReleaseReserve() const { return getCapacity() / 4; }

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
    // Releases that found the queue full, merged per channel 1 ... 16 (and key), in the order
    // they go in: note-offs, sustain up, all notes off, all sound off. Writer side only.
    struct WaitingReleases
    {
        static constexpr int kChannels = 16;
        static constexpr int kKeys = 128;
        // The release velocity of a waiting note-off, negative when none waits.
        std::array<std::array<float, kKeys>, kChannels> noteOff;
        uint32_t channelsWithNoteOffs = 0; // bit c - 1 for channel c
        uint32_t sustainUp = 0;
        uint32_t allNotesOff = 0;
        uint32_t allSoundOff = 0;
        int count = 0;

        WaitingReleases();
        // False when the event cannot be kept (a channel outside 1 ... 16).
        bool add(const KAControlEvent& release);
    };

    std::vector<KAControlEvent> storage_;
    KARingBufferState state_;
    WaitingReleases waiting_;
};
