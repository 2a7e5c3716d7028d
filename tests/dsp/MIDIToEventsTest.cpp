// Tests of the MIDI-to-event conversion: the event of each kind of message, stamping with any
// host block size, and the room kept for releases.
#include "dsp/MIDIToEvents.h"
#include "dsp/ControlEventQueue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <vector>

namespace
{

struct Conversion
{
    const char* name;
    std::vector<uint8_t> bytes;
    bool makesEvent;
    int type, channel, id;
    float value, value2;
};

TEST(MIDIToEvents, EventOfEachMessage)
{
    const Conversion cases[] = {
        {"note on", {0x90, 60, 100}, true, kNoteOn, 1, 60, 60.0f, 100.0f / 127.0f},
        {"note on, channel 16, velocity 127", {0x9f, 0, 127}, true, kNoteOn, 16, 0, 0.0f, 1.0f},
        {"note on with velocity 0", {0x92, 64, 0}, true, kNoteOff, 3, 64, 64.0f, 0.0f},
        {"note off with release velocity", {0x83, 64, 127}, true, kNoteOff, 4, 64, 64.0f, 1.0f},
        {"note off, release 0", {0x80, 127, 0}, true, kNoteOff, 1, 127, 127.0f, 0.0f},
        {"sustain at 63 is up", {0xb0, 64, 63}, true, kSustainPedal, 1, 0, 0.0f, 0.0f},
        {"sustain at 64 is down", {0xb0, 64, 64}, true, kSustainPedal, 1, 0, 1.0f, 0.0f},
        {"sustain at 127", {0xb5, 64, 127}, true, kSustainPedal, 6, 0, 1.0f, 0.0f},
        {"sustain at 0", {0xb0, 64, 0}, true, kSustainPedal, 1, 0, 0.0f, 0.0f},
        {"mod wheel", {0xb0, 1, 127}, true, kController, 1, 0, 1.0f, 1.0f},
        {"controller 74", {0xb1, 74, 64}, true, kController, 2, 0, 74.0f, 64.0f / 127.0f},
        {"all notes off", {0xb0, 123, 0}, true, kController, 1, 0, 123.0f, 0.0f},
        {"controller 65 is not the pedal", {0xb0, 65, 127}, true, kController, 1, 0, 65.0f, 1.0f},
        {"pitch wheel centre", {0xe0, 0x00, 0x40}, true, kPitchWheel, 1, 0, 8192.0f, 0.0f},
        {"pitch wheel top", {0xe7, 0x7f, 0x7f}, true, kPitchWheel, 8, 0, 16383.0f, 0.0f},
        {"pitch wheel bottom", {0xe0, 0x00, 0x00}, true, kPitchWheel, 1, 0, 0.0f, 0.0f},
        {"pitch wheel low byte first", {0xe0, 0x01, 0x02}, true, kPitchWheel, 1, 0, 257.0f, 0.0f},
        {"key pressure", {0xa2, 60, 64}, true, kNotePressure, 3, 60, 60.0f, 64.0f / 127.0f},
        {"channel pressure", {0xd5, 127}, true, kChannelPressure, 6, 0, 1.0f, 0.0f},
        {"channel pressure 0", {0xd0, 0}, true, kChannelPressure, 1, 0, 0.0f, 0.0f},
        {"program change", {0xc9, 5}, true, kProgramChange, 10, 10, 5.0f, 0.0f},
        {"data bytes read as 7 bits",
         {0x90, 0xbc, 0xe4},
         true,
         kNoteOn,
         1,
         60,
         60.0f,
         100.0f / 127.0f},
        {"timing clock", {0xf8}, false, 0, 0, 0, 0, 0},
        {"system exclusive", {0xf0, 0x7e, 0x7f, 0xf7}, false, 0, 0, 0, 0, 0},
        {"song position", {0xf2, 0x10, 0x20}, false, 0, 0, 0, 0, 0},
        {"note on cut short", {0x90, 60}, false, 0, 0, 0, 0, 0},
        {"program change cut short", {0xc0}, false, 0, 0, 0, 0, 0},
        {"no status byte", {0x3c, 0x64, 0x00}, false, 0, 0, 0, 0, 0},
        {"empty", {}, false, 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        KAControlEvent e(kController, 99, 99, 99, 99.0f, 99.0f);
        ASSERT_EQ(ka::midiMessageToEvent(c.bytes.data(), static_cast<int>(c.bytes.size()), 4242, e),
                  c.makesEvent);
        if (!c.makesEvent)
        {
            EXPECT_EQ(e.id, 99); // untouched
            continue;
        }
        EXPECT_EQ(e.time, 4242);
        EXPECT_EQ(e.type, c.type);
        EXPECT_EQ(e.channel, c.channel);
        EXPECT_EQ(e.id, c.id);
        EXPECT_EQ(e.value, c.value);
        EXPECT_EQ(e.value2, c.value2);

        // Through the queue: one event, or none.
        KAControlEventQueue queue;
        const ka::MIDIMessageView m{c.bytes.data(), static_cast<int>(c.bytes.size()), 0};
        EXPECT_EQ(ka::convertMIDIToEvents(&m, 1, 64, 0, queue), 1);
        EXPECT_EQ(queue.getReadAvailable(), 1);
    }
}

TEST(MIDIToEvents, NullDataMakesNoEvent)
{
    KAControlEvent e;
    EXPECT_FALSE(ka::midiMessageToEvent(nullptr, 3, 0, e));
    KAControlEventQueue queue;
    EXPECT_EQ(ka::convertMIDIToEvents(nullptr, 4, 64, 0, queue), 0);
    const ka::MIDIMessageView m{nullptr, 3, 0};
    EXPECT_EQ(ka::convertMIDIToEvents(&m, 1, 64, 0, queue), 0);
    EXPECT_EQ(queue.getReadAvailable(), 0);
}

TEST(MIDIToEvents, StampsInOrderWithClampedOffsets)
{
    const uint8_t on[] = {0x90, 60, 100}, off[] = {0x80, 60, 0}, clock[] = {0xf8};
    const struct
    {
        int offset;
        const uint8_t* bytes;
        int size;
        int64_t time; // -1: no event
    } cases[] = {
        {0, on, 3, 1000},    {10, off, 3, 1010}, {5, on, 3, 1005}, // buffer order, not time order
        {-7, off, 3, 1000},  {99, on, 3, 1099},  {100, off, 3, 1099},
        {5000, on, 3, 1099}, {20, clock, 1, -1},
    };
    std::vector<ka::MIDIMessageView> messages;
    for (const auto& c : cases) messages.push_back({c.bytes, c.size, c.offset});
    KAControlEventQueue queue;
    EXPECT_EQ(ka::convertMIDIToEvents(messages.data(), static_cast<int>(messages.size()), 100, 1000,
                                      queue),
              7);
    const KAControlEventRange events = queue.getDueEvents(1000 + 64);
    ASSERT_EQ(events.size(), 7);
    int i = 0;
    for (const auto& c : cases)
    {
        if (c.time < 0) continue;
        SCOPED_TRACE(testing::Message() << "offset " << c.offset);
        EXPECT_EQ(events[i].time, c.time);
        EXPECT_EQ(events[i].type, c.bytes == on ? kNoteOn : kNoteOff);
        ++i;
    }
}

// Releases keep a quarter of the queue: a block of 1,025 note-ons queues 768 of them, and the
// releases after them still go in.
TEST(MIDIToEvents, OtherMessagesLeaveRoomForReleases)
{
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 1025; ++i)
    {
        bytes.push_back(0x90);
        bytes.push_back(static_cast<uint8_t>(i % 128));
        bytes.push_back(static_cast<uint8_t>(1 + i % 127));
    }
    std::vector<ka::MIDIMessageView> messages;
    for (int i = 0; i < 1025; ++i) messages.push_back({&bytes[3 * static_cast<size_t>(i)], 3, 0});

    KAControlEventQueue queue;
    const int kept = queue.getCapacity() - queue.getReleaseReserve();
    ASSERT_EQ(kept, 768);
    EXPECT_EQ(ka::convertMIDIToEvents(messages.data(), 1025, 64, 0, queue), kept);
    EXPECT_EQ(queue.getReadAvailable(), kept);
    const KAControlEventRange events = queue.getDueEvents(0);
    EXPECT_EQ(events[kept - 1].id, (kept - 1) % 128); // the first ones kept, the rest gone
    EXPECT_EQ(events[kept - 1].value2, (1.0f + (kept - 1) % 127) / 127.0f);

    const struct
    {
        const char* name;
        std::vector<uint8_t> bytes;
        bool queued;
    } after[] = {
        {"note off", {0x80, 60, 0}, true},
        {"note on with velocity 0", {0x91, 61, 0}, true},
        {"sustain up", {0xb0, 64, 0}, true},
        {"all notes off", {0xb0, 123, 0}, true},
        {"all sound off", {0xb5, 120, 0}, true},
        {"sustain down", {0xb0, 64, 127}, false},
        {"modulation wheel", {0xb0, 1, 64}, false},
        {"note on", {0x90, 60, 100}, false},
    };
    for (const auto& c : after)
    {
        SCOPED_TRACE(c.name);
        const ka::MIDIMessageView m = {c.bytes.data(), static_cast<int>(c.bytes.size()), 1};
        const int before = queue.getReadAvailable();
        EXPECT_EQ(ka::convertMIDIToEvents(&m, 1, 64, 0, queue), c.queued ? 1 : 0);
        EXPECT_EQ(queue.getReadAvailable(), before + (c.queued ? 1 : 0));
    }
}

// The host's blocks need not be multiples of the 64-sample chunk. The caller stamps a block with
// the chunk clock plus the samples still pending, so every event reaches the chunk that processes
// its sample, at that sample's offset, whatever the block size.
TEST(MIDIToEvents, EventsKeepTheirSampleWithAnyBlockSize)
{
    const int64_t noteSamples[] = {0, 1, 36, 63, 64, 99, 100, 127, 128, 500, 1000, 1023, 2047};
    const int total = 2048;
    for (int blockSize : {1, 37, 64, 100, 512, 2048})
    {
        SCOPED_TRACE(testing::Message() << "block size " << blockSize);
        KAControlEventQueue queue;
        std::vector<int64_t> delivered; // chunk start + offset of each note, in order
        int64_t chunkClock = 0;
        int pending = 0;
        std::vector<uint8_t> bytes;
        for (int64_t s : noteSamples)
            bytes.insert(bytes.end(), {0x90, static_cast<uint8_t>(s % 128), 100});

        for (int blockStart = 0; blockStart < total; blockStart += blockSize)
        {
            const int length = std::min(blockSize, total - blockStart);
            std::vector<ka::MIDIMessageView> messages;
            for (size_t i = 0; i < std::size(noteSamples); ++i)
                if (noteSamples[i] >= blockStart && noteSamples[i] < blockStart + length)
                    messages.push_back(
                        {&bytes[3 * i], 3, static_cast<int>(noteSamples[i] - blockStart)});
            ka::convertMIDIToEvents(messages.data(), static_cast<int>(messages.size()), length,
                                    chunkClock + pending, queue);
            pending += length;
            while (pending >= 64)
            {
                const KAControlEventRange due = queue.getDueEvents(chunkClock);
                for (int i = 0; i < due.size(); ++i)
                    delivered.push_back(chunkClock +
                                        ka::eventOffsetInChunk(due[i].time, chunkClock));
                queue.consume(due.size());
                chunkClock += 64;
                pending -= 64;
            }
        }
        EXPECT_EQ(delivered, std::vector<int64_t>(std::begin(noteSamples), std::end(noteSamples)));
    }
}

} // namespace
