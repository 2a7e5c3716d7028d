// Control events, the held-note table helpers and the held-note stack.
#include "dsp/ControlEvent.h"

#include <algorithm>

namespace ka
{

// The early return keeps the unsigned difference below always positive. For example, with
// chunkStart 1000, an event at 1010 gives 10, one at 1070 gives 70 and is clamped to 63, and one
// at 990 gives 0.
int eventOffsetInChunk(int64_t eventTime, int64_t chunkStart)
{
    // Computed without overflow for any pair of times.
    if (eventTime <= chunkStart) return 0;
    // This line is reached only when eventTime is after chunkStart, so the unsigned difference is
    // the true gap even when it exceeds INT64_MAX.
    const uint64_t offset = static_cast<uint64_t>(eventTime) - static_cast<uint64_t>(chunkStart);
    if (offset >= static_cast<uint64_t>(kEventChunkSamples)) return kEventChunkSamples - 1;
    return static_cast<int>(offset);
}

} // namespace ka

int KAControlEvent::findFreeEvent(const std::vector<KAControlEvent>& table)
{
    // The first null slot wins, so lower slots are reused before higher ones.
    for (size_t i = 0; i < table.size(); ++i)
        if (table[i].isNull()) return static_cast<int>(i);
    return -1;
}

void KAControlEvent::clearEventsMatchingID(std::vector<KAControlEvent>& table, int id)
{
    // Every match is cleared, duplicates included.
    for (KAControlEvent& e : table)
        if (e.id == id) e.clear();
}

// A negative capacity gives an empty stack that drops every push.
KAControlEventStack::KAControlEventStack(int capacity)
    : events_(static_cast<size_t>(std::max(capacity, 0))), count_(0)
{
}

void KAControlEventStack::push(const KAControlEvent& event)
{
    if (count_ < getCapacity()) events_[static_cast<size_t>(count_++)] = event;
}

KAControlEvent KAControlEventStack::pop()
{
    if (count_ == 0) return KAControlEvent();
    // Clearing the slot after copying it keeps every slot at or above the count null, which
    // removeEventsMatchingID and clear also keep.
    KAControlEvent& top = events_[static_cast<size_t>(--count_)];
    const KAControlEvent e = top;
    top.clear();
    return e;
}

void KAControlEventStack::removeEventsMatchingID(int id)
{
    // This compacts in place. Since kept never passes i, no event is overwritten before it is
    // read. For example, ids [5,7,5,9] with 5 removed give [7,9], slots 2 and 3 null, and count 2.
    int kept = 0;
    for (int i = 0; i < count_; ++i)
    {
        const KAControlEvent e = events_[static_cast<size_t>(i)];
        if (e.id != id) events_[static_cast<size_t>(kept++)] = e;
    }
    for (int i = kept; i < count_; ++i) events_[static_cast<size_t>(i)].clear();
    count_ = kept;
}

void KAControlEventStack::clear()
{
    for (KAControlEvent& e : events_) e.clear();
    count_ = 0;
}
