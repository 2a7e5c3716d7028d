// MIDI messages to control events.
#include "dsp/MIDIToEvents.h"

#include "dsp/ControlEventQueue.h"

#include <algorithm>

namespace ka
{

namespace
{
// A 7-bit data value as a fraction of 127.
float fraction(uint8_t byte)
{
    // Masks the byte to its 7 data bits before dividing, so 127 gives 1.0 and 64 gives about
    // 0.504.
    return static_cast<float>(byte & 0x7f) / 127.0f;
}
} // namespace

// Decodes one channel voice message into event and returns whether it did; system messages,
// messages without a leading status byte and messages shorter than their kind needs give false and
// leave event untouched.
bool midiMessageToEvent(const uint8_t* data, int size, int64_t time, KAControlEvent& event)
{
    if (data == nullptr || size < 1) return false;
    const uint8_t status = data[0];
    if (status < 0x80 || status >= 0xf0) return false; // no status, or a system message
    const int kind = status & 0xf0;
    const int channel = (status & 0x0f) + 1;
    // Program change and channel pressure carry one data byte; every other channel kind carries
    // two.
    const int needed = (kind == 0xc0 || kind == 0xd0) ? 2 : 3;
    if (size < needed) return false;
    const int d1 = data[1] & 0x7f;
    const int d2 = needed == 3 ? (data[2] & 0x7f) : 0;

    switch (kind)
    {
    case 0x90:
        // A note-on with velocity zero is read as a note-off with zero velocity.
        if (d2 > 0)
        {
            event =
                KAControlEvent(kNoteOn, channel, d1, time, static_cast<float>(d1), fraction(d2));
            return true;
        }
        event = KAControlEvent(kNoteOff, channel, d1, time, static_cast<float>(d1), 0.0f);
        return true;
    case 0x80:
        event = KAControlEvent(kNoteOff, channel, d1, time, static_cast<float>(d1), fraction(d2));
        return true;
    case 0xb0:
        // Controller 64 becomes a sustain pedal event: values 64 to 127 read as on (1.0), lower
        // values as off.
        if (d1 == 64)
            event = KAControlEvent(kSustainPedal, channel, 0, time, d2 >= 64 ? 1.0f : 0.0f, 0.0f);
        else
            event =
                KAControlEvent(kController, channel, 0, time, static_cast<float>(d1), fraction(d2));
        return true;
    case 0xe0:
        // The second data byte is the high seven bits: d1 = 0 and d2 = 64 give 8192.
        event =
            KAControlEvent(kPitchWheel, channel, 0, time, static_cast<float>((d2 << 7) | d1), 0.0f);
        return true;
    case 0xa0:
        event =
            KAControlEvent(kNotePressure, channel, d1, time, static_cast<float>(d1), fraction(d2));
        return true;
    case 0xd0:
        event = KAControlEvent(kChannelPressure, channel, 0, time, fraction(data[1]), 0.0f);
        return true;
    case 0xc0:
        event =
            KAControlEvent(kProgramChange, channel, channel, time, static_cast<float>(d1), 0.0f);
        return true;
    default:
        return false;
    }
}

int convertMIDIToEvents(const MIDIMessageView* messages, int count, int blockLength,
                        int64_t blockStartTime, KAControlEventQueue& queue)
{
    if (messages == nullptr) return 0;
    // Offsets are clamped into the block: with blockLength 64, offset 70 becomes 63 and -5 becomes
    // 0; an empty block puts every event at offset 0.
    const int lastOffset = std::max(blockLength - 1, 0);
    int queued = 0;
    for (int i = 0; i < count; ++i)
    {
        const MIDIMessageView& m = messages[i];
        const int offset = std::min(std::max(m.sampleOffset, 0), lastOffset);
        KAControlEvent event;
        if (!midiMessageToEvent(m.data, m.size, blockStartTime + offset, event)) continue;
        // Only events the queue accepts are counted; messages that do not decode are skipped.
        if (queue.submit(event)) ++queued;
    }
    return queued;
}

} // namespace ka
