// Tests of control events, the held-note table helpers, the held-note stack, and the event queue:
// the events due in a chunk, offsets in the chunk, flushing or rebasing on reset, and the room
// kept for releases.
#include "dsp/ControlEvent.h"
#include "dsp/ControlEventQueue.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

namespace
{

KAControlEvent note(int key, int64_t time = 0)
{
    return KAControlEvent(kNoteOn, 1, key, time, static_cast<float>(key), 0.5f);
}

std::vector<int> ids(const KAControlEventStack& stack)
{
    std::vector<int> out;
    for (int i = 0; i < stack.getCount(); ++i) out.push_back(stack[i].id);
    return out;
}

TEST(ControlEvent, NullEventHasEveryFieldZero)
{
    KAControlEvent e(kController, 3, 7, 123456789012LL, 1.5f, 0.25f);
    EXPECT_EQ(e.time, 123456789012LL);
    EXPECT_EQ(e.type, kController);
    EXPECT_EQ(e.channel, 3);
    EXPECT_EQ(e.id, 7);
    EXPECT_FALSE(e.isNull());
    e.clear();
    for (const KAControlEvent& n : {e, KAControlEvent()})
    {
        EXPECT_EQ(n.time, 0);
        EXPECT_EQ(n.type, kNullEvent);
        EXPECT_EQ(n.channel, 0);
        EXPECT_EQ(n.id, 0);
        EXPECT_EQ(n.value, 0.0f);
        EXPECT_EQ(n.value2, 0.0f);
        EXPECT_TRUE(n.isNull());
    }
}

TEST(ControlEvent, TableOfHeldNotes)
{
    std::vector<KAControlEvent> table(16);
    EXPECT_EQ(KAControlEvent::findFreeEvent(table), 0);
    for (int i = 0; i < 16; ++i) table[static_cast<size_t>(i)] = note(60 + i % 8);
    // Sixteen notes down: no free slot.
    EXPECT_EQ(KAControlEvent::findFreeEvent(table), -1);

    // Keys 61 sit at slots 1 and 9; both go, the others stay.
    KAControlEvent::clearEventsMatchingID(table, 61);
    EXPECT_EQ(KAControlEvent::findFreeEvent(table), 1);
    EXPECT_TRUE(table[9].isNull());
    int held = 0;
    for (const KAControlEvent& e : table) held += e.isNull() ? 0 : 1;
    EXPECT_EQ(held, 14);
    EXPECT_EQ(KAControlEvent::findFreeEvent(std::vector<KAControlEvent>()), -1);
}

TEST(ControlEventStack, PushPopAndOverflow)
{
    KAControlEventStack stack(3);
    EXPECT_TRUE(stack.isEmpty());
    EXPECT_TRUE(stack.pop().isNull());
    for (int key : {60, 62, 64, 65}) stack.push(note(key));
    // The fourth is dropped, not the oldest.
    EXPECT_EQ(ids(stack), (std::vector<int>{60, 62, 64}));
    EXPECT_EQ(stack.pop().id, 64);
    EXPECT_EQ(stack.pop().id, 62);
    stack.push(note(67));
    EXPECT_EQ(ids(stack), (std::vector<int>{60, 67}));
    stack.clear();
    EXPECT_TRUE(stack.isEmpty());
    EXPECT_TRUE(stack.pop().isNull());
}

TEST(ControlEventStack, RemoveEventsMatchingID)
{
    const struct
    {
        std::vector<int> keys;
        int id;
        std::vector<int> left;
    } cases[] = {
        {{60, 60, 62}, 60, {62}},
        {{62, 60, 64, 60, 65}, 60, {62, 64, 65}},
        {{60, 62}, 61, {60, 62}},
        {{60}, 60, {}},
        {{}, 60, {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "remove " << c.id << " from " << c.keys.size());
        KAControlEventStack stack(16);
        for (int key : c.keys) stack.push(note(key));
        stack.removeEventsMatchingID(c.id);
        EXPECT_EQ(ids(stack), c.left);
        // The slots freed at the top hold the null event.
        for (int i = stack.getCount(); i < static_cast<int>(c.keys.size()); ++i)
            EXPECT_TRUE(stack[i].isNull()) << i;
    }
}

TEST(ControlEvent, OffsetInChunkIsClampedToTheChunk)
{
    const struct
    {
        int64_t time, chunkStart;
        int offset;
    } cases[] = {
        {128, 128, 0},
        {191, 128, 63},
        {150, 128, 22},
        {192, 128, 63},
        {100000, 128, 63},
        {127, 128, 0},
        {-5, 0, 0},
        {LLONG_MAX, 0, 63},
        {LLONG_MAX, LLONG_MIN, 63},
        {LLONG_MIN, 64, 0},
        {LLONG_MAX - 1, LLONG_MAX - 10, 9},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.time << " in chunk " << c.chunkStart);
        EXPECT_EQ(ka::eventOffsetInChunk(c.time, c.chunkStart), c.offset);
    }
}

// The times of the due events of the chunk that starts at chunkStart.
std::vector<int64_t> dueTimes(KAControlEventQueue& queue, int64_t chunkStart)
{
    std::vector<int64_t> times;
    const KAControlEventRange due = queue.getDueEvents(chunkStart);
    for (int i = 0; i < due.size(); ++i) times.push_back(due[i].time);
    return times;
}

TEST(ControlEventQueue, DueEventsAtTheChunkEdges)
{
    const struct
    {
        const char* name;
        int64_t chunkStart;
        std::vector<int64_t> queued;
        std::vector<int64_t> due;
    } cases[] = {
        {"empty", 128, {}, {}},
        {"last sample of the chunk", 128, {191}, {191}},
        {"first sample of the next", 128, {192}, {}},
        {"both edges", 128, {128, 191, 192, 255}, {128, 191}},
        {"first chunk", 0, {0, 63, 64}, {0, 63}},
        {"stamped before the chunk", 128, {5, 127}, {5, 127}},
        {"later one ahead of a due one goes along", 128, {300, 150, 400}, {300, 150}},
        {"nothing due behind a later one", 128, {300, 150, 400, 500}, {300, 150}},
        {"negative times count as unsigned", 128, {-1}, {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        KAControlEventQueue queue;
        for (int64_t t : c.queued) ASSERT_TRUE(queue.push(note(60, t)));
        EXPECT_EQ(dueTimes(queue, c.chunkStart), c.due);
        // Looking does not consume; consuming the due ones leaves the rest queued.
        EXPECT_EQ(queue.getReadAvailable(), static_cast<int>(c.queued.size()));
        queue.consume(static_cast<int>(c.due.size()));
        EXPECT_EQ(queue.getReadAvailable(), static_cast<int>(c.queued.size() - c.due.size()));
    }
}

TEST(ControlEventQueue, DueEventsAcrossTheEndOfTheStorage)
{
    KAControlEventQueue queue(8);
    ASSERT_EQ(queue.getCapacity(), 8);
    // Move the read position to slot 6, so that the next events wrap around.
    for (int i = 0; i < 6; ++i) queue.push(note(0, 0));
    queue.consume(6);
    for (int64_t t : {10, 20, 30, 70, 80}) ASSERT_TRUE(queue.push(note(static_cast<int>(t), t)));
    const KAControlEventRange due = queue.getDueEvents(0);
    ASSERT_EQ(due.size(), 3);
    EXPECT_EQ(due[0].id, 10);
    EXPECT_EQ(due[1].id, 20);
    EXPECT_EQ(due[2].id, 30);
    queue.consume(due.size());
    EXPECT_EQ(dueTimes(queue, 64), (std::vector<int64_t>{70, 80}));
}

TEST(ControlEventQueue, HoldsItsCapacityAndDropsTheRest)
{
    const struct
    {
        int asked, capacity;
    } cases[] = {{1024, 1024}, {1000, 1024}, {1, 1}, {0, 1}, {-4, 1}, {1 << 20, 1 << 16}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.asked);
        KAControlEventQueue queue(c.asked);
        ASSERT_EQ(queue.getCapacity(), c.capacity);
        for (int i = 0; i < c.capacity; ++i) ASSERT_TRUE(queue.push(note(1, i)));
        EXPECT_FALSE(queue.push(note(2, 0)));
        EXPECT_EQ(queue.getWriteAvailable(), 0);
        queue.consume(1);
        EXPECT_TRUE(queue.push(note(3, 0)));
    }
    EXPECT_EQ(KAControlEventQueue().getCapacity(), 1024);
}

// A reset restarts the chunk clock at 0. Events stamped on the old clock must not wait for the
// new clock to reach their old times.
TEST(ControlEventQueue, RebaseRestampsForANewClock)
{
    const int64_t oldStart = 1000000;
    KAControlEventQueue queue;
    for (int64_t t : {oldStart - 500, oldStart + 10, oldStart + 70}) queue.push(note(60, t));

    // Unrebased, nothing would be due for a long time.
    EXPECT_TRUE(queue.getDueEvents(0).empty());

    queue.rebase(oldStart, 0);
    EXPECT_EQ(dueTimes(queue, 0), (std::vector<int64_t>{0, 10}));
    queue.consume(2);
    EXPECT_EQ(dueTimes(queue, 64), (std::vector<int64_t>{70}));

    // Extreme clocks neither overflow nor wrap.
    KAControlEventQueue extremes;
    extremes.push(note(1, LLONG_MAX));
    extremes.push(note(2, LLONG_MIN));
    extremes.rebase(LLONG_MIN, 100);
    EXPECT_TRUE(extremes.getDueEvents(0).empty());
    EXPECT_EQ(dueTimes(extremes, 64), (std::vector<int64_t>{LLONG_MAX, 100}));
}

TEST(ControlEventQueue, FlushDropsEveryQueuedEvent)
{
    KAControlEventQueue queue;
    for (int i = 0; i < 1024; ++i) queue.push(note(60, 5000000 + i));
    queue.flush();
    EXPECT_EQ(queue.getReadAvailable(), 0);
    EXPECT_EQ(queue.getWriteAvailable(), 1024);
    ASSERT_TRUE(queue.push(note(61, 3)));
    EXPECT_EQ(dueTimes(queue, 0), (std::vector<int64_t>{3}));
}

TEST(ControlEventQueue, WhichEventsAreReleases)
{
    const struct
    {
        const char* name;
        KAControlEvent event;
        bool release;
    } cases[] = {
        {"note off", KAControlEvent(kNoteOff, 1, 60, 0, 60.0f, 0.5f), true},
        {"note on", note(60), false},
        {"sustain up", KAControlEvent(kSustainPedal, 2, 0, 0, 0.0f, 0.0f), true},
        {"sustain down", KAControlEvent(kSustainPedal, 2, 0, 0, 1.0f, 0.0f), false},
        {"all notes off", KAControlEvent(kController, 3, 0, 0, 123.0f, 0.0f), true},
        {"all sound off", KAControlEvent(kController, 3, 0, 0, 120.0f, 0.0f), true},
        {"all notes off with a value, which does nothing",
         KAControlEvent(kController, 3, 0, 0, 123.0f, 0.5f), false},
        {"modulation wheel", KAControlEvent(kController, 1, 0, 0, 1.0f, 0.0f), false},
        {"pitch wheel", KAControlEvent(kPitchWheel, 1, 0, 0, 0.0f, 0.0f), false},
        {"program change", KAControlEvent(kProgramChange, 1, 1, 0, 0.0f, 0.0f), false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ka::isReleaseEvent(c.event), c.release);
    }
}

// The types, channels and ids queued, oldest first, consuming them.
struct Queued
{
    int type, channel, id;
    int64_t time;
    float value;
    bool operator==(const Queued& o) const
    {
        return type == o.type && channel == o.channel && id == o.id && time == o.time &&
               value == o.value;
    }
};
std::ostream& operator<<(std::ostream& out, const Queued& q)
{
    return out << "{" << q.type << ", " << q.channel << ", " << q.id << ", " << q.time << ", "
               << q.value << "}";
}
std::vector<Queued> takeAll(KAControlEventQueue& queue)
{
    std::vector<Queued> out;
    const KAControlEventRange due = queue.getDueEvents(INT64_MAX - 64);
    for (int i = 0; i < due.size(); ++i)
        out.push_back({due[i].type, due[i].channel, due[i].id, due[i].time, due[i].value});
    queue.consume(due.size());
    return out;
}

// A block crowded with controller messages must still end its notes: other events leave a
// quarter of the queue to releases, and releases that find even that full wait, merged, and go
// in first when there is room.
TEST(ControlEventQueue, ReleasesAreNeverDropped)
{
    KAControlEventQueue queue(16); // 4 places kept for releases
    ASSERT_EQ(queue.getReleaseReserve(), 4);
    const auto controller = [](int64_t t)
    { return KAControlEvent(kController, 1, 0, t, 7.0f, 0.5f); };
    const auto off = [](int channel, int key, int64_t t)
    { return KAControlEvent(kNoteOff, channel, key, t, static_cast<float>(key), 0.25f); };

    int accepted = 0;
    for (int i = 0; i < 20; ++i) accepted += queue.submit(controller(i)) ? 1 : 0;
    EXPECT_EQ(accepted, 12);
    EXPECT_EQ(queue.getWriteAvailable(), 4);

    // Four releases fill the reserve; the rest wait, merged per channel and key.
    const KAControlEvent releases[] = {
        off(1, 60, 20),
        off(1, 61, 21),
        off(2, 60, 22),
        KAControlEvent(kSustainPedal, 1, 0, 23, 0.0f, 0.0f),
        off(3, 70, 24),
        off(3, 70, 25),
        off(1, 62, 26),
        KAControlEvent(kController, 2, 0, 27, 120.0f, 0.0f),
        KAControlEvent(kController, 2, 0, 28, 123.0f, 0.0f),
        KAControlEvent(kSustainPedal, 2, 0, 29, 0.0f, 0.0f),
        KAControlEvent(kSustainPedal, 2, 0, 30, 0.0f, 0.0f),
    };
    for (const KAControlEvent& r : releases) EXPECT_TRUE(queue.submit(r));
    EXPECT_EQ(queue.getWriteAvailable(), 0);
    EXPECT_TRUE(queue.hasWaitingReleases());
    // While releases wait nothing else goes in, so that nothing overtakes them.
    EXPECT_FALSE(queue.submit(note(60, 31)));
    EXPECT_FALSE(queue.submit(KAControlEvent(kSustainPedal, 1, 0, 32, 1.0f, 0.0f)));

    const std::vector<Queued> first = takeAll(queue);
    ASSERT_EQ(first.size(), 16u);
    EXPECT_EQ(first[12], (Queued{kNoteOff, 1, 60, 20, 60.0f}));
    EXPECT_EQ(first[15], (Queued{kSustainPedal, 1, 0, 23, 0.0f}));

    // The next block: the waiting releases go in first, stamped with its start, in the order
    // note-offs, sustain up, all notes off, all sound off per channel.
    queue.submitWaitingReleases(1000);
    EXPECT_FALSE(queue.hasWaitingReleases());
    EXPECT_TRUE(queue.submit(note(64, 1001)));
    const std::vector<Queued> expected = {
        {kNoteOff, 1, 62, 1000, 62.0f},    {kSustainPedal, 2, 0, 1000, 0.0f},
        {kController, 2, 0, 1000, 123.0f}, {kController, 2, 0, 1000, 120.0f},
        {kNoteOff, 3, 70, 1000, 70.0f},    {kNoteOn, 1, 64, 1001, 64.0f},
    };
    EXPECT_EQ(takeAll(queue), expected);

    // A flush forgets waiting releases with the queued events.
    for (int i = 0; i < 16; ++i) queue.submit(off(4, i, 0));
    queue.submit(off(4, 100, 0));
    ASSERT_TRUE(queue.hasWaitingReleases());
    queue.flush();
    EXPECT_FALSE(queue.hasWaitingReleases());
    EXPECT_EQ(queue.getReadAvailable(), 0);
}

} // namespace
