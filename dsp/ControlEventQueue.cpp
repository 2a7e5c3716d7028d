// The control-event queue: pushing, the events due in a chunk, and flushing or rebasing on reset.
#include "dsp/ControlEventQueue.h"

#include <algorithm>

namespace
{
int roundUpToPowerOfTwo(int n)
{
    // The result is 1 for n of 1 or less, 1024 for 1000, and stops at 65536 for anything larger.
    int size = 1;
    while (size < n && size < (1 << 16)) size <<= 1;
    return size;
}
} // namespace

KAControlEventQueue::KAControlEventQueue(int capacity)
    : storage_(static_cast<size_t>(roundUpToPowerOfTwo(capacity)))
{
    // The ring state keeps storage_'s data pointer, so storage_ must never be resized after this.
    state_.initialize(static_cast<int>(sizeof(KAControlEvent)), static_cast<int>(storage_.size()),
                      storage_.data());
}

bool KAControlEventQueue::push(const KAControlEvent& event)
{
    // write returns how many events went in, which is 0 when the ring is full.
    return state_.write(&event, 1) == 1;
}

namespace ka
{
bool isReleaseEvent(const KAControlEvent& event)
{
    switch (event.type)
    {
    case kNoteOff:
        return true;
    case kSustainPedal:
        return event.value == 0.0f;
    case kController:
        return (event.value == 120.0f || event.value == 123.0f) && event.value2 == 0.0f;
    default:
        return false;
    }
}
} // namespace ka

namespace
{
constexpr float kAllSoundOff = 120.0f;
constexpr float kAllNotesOff = 123.0f;
} // namespace

KAControlEventQueue::WaitingReleases::WaitingReleases()
{
    // A value of -1 means no note-off waits for that key.
    for (auto& keys : noteOff) keys.fill(-1.0f);
}

bool KAControlEventQueue::WaitingReleases::add(const KAControlEvent& release)
{
    // Checking the channel first keeps the shift below within bits 0 to 15.
    if (release.channel < 1 || release.channel > kChannels) return false;
    const int c = release.channel - 1;
    const uint32_t bit = 1u << c;
    // Each flag counts once per channel, so repeated pedal-ups or all-offs on one channel merge
    // into one waiting event.
    const auto flag = [&](uint32_t& set)
    {
        if ((set & bit) == 0) ++count;
        set |= bit;
    };
    switch (release.type)
    {
    case kNoteOff:
    {
        if (release.id < 0 || release.id >= kKeys) return false;
        float& velocity =
            noteOff[static_cast<std::size_t>(c)][static_cast<std::size_t>(release.id)];
        // A second note-off for a key that already waits only replaces the velocity; count does
        // not grow.
        if (velocity < 0.0f) ++count;
        // A negative velocity is stored as 0 so that it does not read as "none waiting".
        velocity = release.value2 >= 0.0f ? release.value2 : 0.0f;
        channelsWithNoteOffs |= bit;
        return true;
    }
    case kSustainPedal:
        flag(sustainUp);
        return true;
    default:
        // add is only reached from submit with release events, so this case sees only controllers
        // 120 and 123.
        flag(release.value == kAllSoundOff ? allSoundOff : allNotesOff);
        return true;
    }
}

void KAControlEventQueue::submitWaitingReleases(int64_t time)
{
    WaitingReleases& w = waiting_;
    for (int c = 0; c < WaitingReleases::kChannels && w.count > 0; ++c)
    {
        const uint32_t bit = 1u << c;
        const int channel = c + 1;
        if ((w.channelsWithNoteOffs & bit) != 0)
        {
            auto& keys = w.noteOff[static_cast<std::size_t>(c)];
            for (int key = 0; key < WaitingReleases::kKeys; ++key)
            {
                float& velocity = keys[static_cast<std::size_t>(key)];
                if (velocity < 0.0f) continue;
                // If the push fails, this entry and every later one stay waiting. A later call
                // resumes here, because entries are cleared only after they are pushed.
                if (!push(KAControlEvent(kNoteOff, channel, key, time, static_cast<float>(key),
                                         velocity)))
                    return;
                velocity = -1.0f;
                --w.count;
            }
            // The channel bit is dropped only once all of its keys went in.
            w.channelsWithNoteOffs &= ~bit;
        }
        const struct
        {
            uint32_t& set;
            KAControlEvent event;
        } flags[] = {
            {w.sustainUp, KAControlEvent(kSustainPedal, channel, 0, time, 0.0f, 0.0f)},
            {w.allNotesOff, KAControlEvent(kController, channel, 0, time, kAllNotesOff, 0.0f)},
            {w.allSoundOff, KAControlEvent(kController, channel, 0, time, kAllSoundOff, 0.0f)},
        };
        for (const auto& f : flags)
        {
            if ((f.set & bit) == 0) continue;
            if (!push(f.event)) return;
            f.set &= ~bit;
            --w.count;
        }
    }
}

bool KAControlEventQueue::submit(const KAControlEvent& event)
{
    // Waiting releases get the incoming event's time and enter ahead of it.
    if (waiting_.count > 0) submitWaitingReleases(event.time);
    if (ka::isReleaseEvent(event))
    {
        // A release is pushed directly only when nothing waits, so it never overtakes older
        // waiting releases.
        if (waiting_.count == 0 && push(event)) return true;
        return waiting_.add(event);
    }
    // With capacity 1024, the reserve is 256, so a non-release is refused once 256 or fewer places
    // are free.
    if (waiting_.count > 0 || getWriteAvailable() <= getReleaseReserve()) return false;
    return push(event);
}

KAControlEventRange KAControlEventQueue::getDueEvents(int64_t chunkStart)
{
    void *d1, *d2;
    int n1, n2;
    // The readable events may wrap around the end of storage_, which yields two runs.
    const int readable = state_.getReadRegions(state_.getReadAvailable(), &d1, &n1, &d2, &n2);
    const auto* first = static_cast<const KAControlEvent*>(d1);
    const auto* second = static_cast<const KAControlEvent*>(d2);
    const uint64_t chunkEnd =
        static_cast<uint64_t>(chunkStart) + static_cast<uint64_t>(ka::kEventChunkSamples);

    int due = readable;
    while (due > 0)
    {
        // Index due-1 is mapped onto the run that holds it. With n1 3 and due 5, it is second[1].
        const KAControlEvent& e = due <= n1 ? first[due - 1] : second[due - 1 - n1];
        if (static_cast<uint64_t>(e.time) < chunkEnd) break;
        --due;
    }
    // With n1 3 and due 5, the range takes all 3 events of the first run and 2 of the second.
    return KAControlEventRange(first, std::min(due, n1), second, std::max(0, due - n1));
}

void KAControlEventQueue::consume(int n)
{
    state_.advanceReadIndex(n);
}

void KAControlEventQueue::flush()
{
    state_.flush();
    // Waiting releases are discarded too, with every key back at -1.
    waiting_ = WaitingReleases();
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
            // Capping the offset at room keeps newChunkStart + offset within int64. For example,
            // with old start 1000 and new start 0, an event at 1010 becomes 10 and one at 900
            // becomes 0.
            const uint64_t room = static_cast<uint64_t>(INT64_MAX) -
                                  static_cast<uint64_t>(std::max<int64_t>(newChunkStart, 0));
            e.time = newChunkStart + static_cast<int64_t>(std::min(offset, room));
        }
    };
    restamp(static_cast<KAControlEvent*>(d1), n1);
    restamp(static_cast<KAControlEvent*>(d2), n2);
}
