// Turns the raw MIDI messages of a host block into control events on the event queue.
#pragma once

#include "dsp/ControlEvent.h"

#include <cstdint>

class KAControlEventQueue;

namespace ka
{

// One raw MIDI message of a host block: its bytes (status byte first) and the sample offset in
// the block at which it happens.
struct MIDIMessageView
{
    const uint8_t* data;
    int size;
    int sampleOffset;
};

// Makes the control event of one MIDI message, stamped with time. Channel messages carry the
// channel (low nibble + 1). Note-on with a velocity: note on; note-off, or note-on with
// velocity 0: note off; controller 64: sustain pedal (down at 64 and above); other controllers,
// pitch wheel, key and channel pressure and program change: their own types. Returns false
// (event untouched) for every other message, for a message shorter than its kind needs, and for
// bytes without a status byte first. Data bytes are read as 7-bit values.
bool midiMessageToEvent(const uint8_t* data, int size, int64_t time, KAControlEvent& event);

// Appends one event per message that makes one, in the order given, stamped with
// blockStartTime + the message's sample offset. blockStartTime is the time at which the block's
// first sample reaches the engine: the start time of the next chunk to process plus the samples
// still pending from earlier blocks, so that events keep their exact sample with any host block
// size. Offsets are clamped to 0 ... blockLength - 1. Events go in through the queue's submit:
// releases are never lost, other events are dropped when the queue is nearly full. Returns the
// number of events queued (or, for releases, kept waiting).
int convertMIDIToEvents(const MIDIMessageView* messages, int count, int blockLength,
                        int64_t blockStartTime, KAControlEventQueue& queue);

} // namespace ka
