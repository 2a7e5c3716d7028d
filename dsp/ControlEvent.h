// KAControlEvent: the fixed-size record of one control input (note, controller, wheel, pressure,
// pedal), the table helpers over held notes, and the stack of held notes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The kinds of control event. 0 marks a free slot.
enum KAControlEventType : int32_t
{
    kNullEvent = 0,
    kNoteOff = 1,         // value = id = key, value2 = release velocity / 127
    kNoteOn = 2,          // value = id = key, value2 = velocity / 127
    kNoteSustain = 3,     // a note-off while the pedal is down; never queued
    kController = 4,      // value = controller number, value2 = controller value / 127
    kPitchWheel = 5,      // value = 14-bit wheel position, centre 8192
    kNotePressure = 6,    // value = id = key, value2 = pressure / 127
    kChannelPressure = 7, // value = pressure / 127
    kProgramChange = 8,   // value = program, id = channel
    kSustainPedal = 9     // value = 1 for pedal down, 0 for up
};

namespace ka
{
// Control events are handed out per chunk of this many samples.
constexpr int kEventChunkSamples = 64;

// The offset of an event in the chunk that starts at chunkStart, clamped to 0 ... 63: an event
// that stands before a due one in the queue goes into this chunk (at its end) instead of being
// lost, and a stale one stamped before the chunk takes effect at its first sample.
int eventOffsetInChunk(int64_t eventTime, int64_t chunkStart);
} // namespace ka

// One control event, 32 bytes. The null event (every field 0) is a free slot in a table.
struct KAControlEvent
{
    int64_t time;    // sample time on the chunk clock; an offset in the chunk once handed out
    int32_t type;    // a KAControlEventType
    int32_t channel; // MIDI channel 1 ... 16, 0 for messages without one
    int32_t id;      // the key number of note events and key pressure
    float value;
    float value2;

    KAControlEvent() : time(0), type(kNullEvent), channel(0), id(0), value(0.0f), value2(0.0f) {}
    KAControlEvent(int type_, int channel_, int id_, int64_t time_, float value_, float value2_)
        : time(time_), type(type_), channel(channel_), id(id_), value(value_), value2(value2_)
    {
    }

    void clear() { *this = KAControlEvent(); }
    bool isNull() const { return type == kNullEvent; }

    // Index of the first null event in the table, -1 when there is none.
    static int findFreeEvent(const std::vector<KAControlEvent>& table);
    // Makes every event of the table with that id the null event.
    static void clearEventsMatchingID(std::vector<KAControlEvent>& table, int id);
};

static_assert(sizeof(KAControlEvent) == 32, "control events are 32-byte records");

// A stack of events of fixed capacity; the top is at index count - 1. Pushing onto a full stack
// drops the event.
class KAControlEventStack
{
public:
    explicit KAControlEventStack(int capacity);

    void push(const KAControlEvent& event);
    // Removes and returns the top event; the null event when empty.
    KAControlEvent pop();
    bool isEmpty() const { return count_ == 0; }
    int getCount() const { return count_; }
    int getCapacity() const { return static_cast<int>(events_.size()); }
    // The event at index i (0 is the bottom), for i below the count.
    const KAControlEvent& operator[](int i) const { return events_[static_cast<std::size_t>(i)]; }
    // Removes every event with that id; those above each move down one place in order, and the
    // slots freed at the top hold the null event.
    void removeEventsMatchingID(int id);
    // Every slot null, count 0.
    void clear();

private:
    std::vector<KAControlEvent> events_;
    int32_t count_;
};
