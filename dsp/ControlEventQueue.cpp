// The control-event queue: pushing, the events due in a chunk, and flushing or rebasing on reset.
#include "dsp/ControlEventQueue.h"

#include <algorithm>

namespace
{
int roundUpToPowerOfTwo(int n)
{
    int size = 1;
    while (size < n && size < (1 << 16)) size <<= 1;
    return size;
}
} // namespace

KAControlEventQueue::KAControlEventQueue(int capacity)
    : storage_(static_cast<size_t>(roundUpToPowerOfTwo(capacity)))
{
    state_.initialize(static_cast<int>(sizeof(KAControlEvent)), static_cast<int>(storage_.size()),
                      storage_.data());
}

bool KAControlEventQueue::push(const KAControlEvent& event)
{
    return state_.write(&event, 1) == 1;
}

KAControlEventRange KAControlEventQueue::getDueEvents(int64_t chunkStart)
{
    void *d1, *d2;
    int n1, n2;
    const int readable = state_.getReadRegions(state_.getReadAvailable(), &d1, &n1, &d2, &n2);
    const auto* first = static_cast<const KAControlEvent*>(d1);
    const auto* second = static_cast<const KAControlEvent*>(d2);
    const uint64_t chunkEnd =
        static_cast<uint64_t>(chunkStart) + static_cast<uint64_t>(ka::kEventChunkSamples);

    int due = readable;
    while (due > 0)
    {
        const KAControlEvent& e = due <= n1 ? first[due - 1] : second[due - 1 - n1];
        if (static_cast<uint64_t>(e.time) < chunkEnd) break;
        --due;
    }
    return KAControlEventRange(first, std::min(due, n1), second, std::max(0, due - n1));
}

void KAControlEventQueue::consume(int n)
{
    state_.advanceReadIndex(n);
}

void KAControlEventQueue::flush()
{
    state_.flush();
}

void KAControlEventQueue::rebase(int64_t oldChunkStart, int64_t newChunkStart)
{
    void *d1, *d2;
    int n1, n2;
    state_.getReadRegions(state_.getReadAvailable(), &d1, &n1, &d2, &n2);
    const auto restamp = [&](KAControlEvent* events, int n)
    {
        for (int i = 0; i < n; ++i)
        {
            KAControlEvent& e = events[i];
            // Offsets on the old clock, measured without overflow and kept within int64.
            const uint64_t offset =
                e.time <= oldChunkStart
                    ? 0
                    : static_cast<uint64_t>(e.time) - static_cast<uint64_t>(oldChunkStart);
            const uint64_t room = static_cast<uint64_t>(INT64_MAX) -
                                  static_cast<uint64_t>(std::max<int64_t>(newChunkStart, 0));
            e.time = newChunkStart + static_cast<int64_t>(std::min(offset, room));
        }
    };
    restamp(static_cast<KAControlEvent*>(d1), n1);
    restamp(static_cast<KAControlEvent*>(d2), n2);
}
