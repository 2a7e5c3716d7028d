// What an offline render plays: timed MIDI messages, a tempo map and a length, in samples.
#pragma once

#include <cstdint>
#include <vector>

namespace velko::render
{

// One MIDI channel message (status byte first, at most three bytes) at an absolute sample.
struct MIDIEvent
{
    int64_t sample = 0;
    uint8_t bytes[3] = {};
    int size = 0;
};

// From this sample on the tempo is bpm; ppq is the quarter-note position at the sample.
struct TempoPoint
{
    int64_t sample = 0;
    double ppq = 0.0;
    double bpm = 120.0;
};

// The events sorted by sample (messages of one sample keep their order), the tempo map sorted by
// sample (empty: 120 bpm from the start) and the number of samples to render.
struct Performance
{
    std::vector<MIDIEvent> events;
    std::vector<TempoPoint> tempo;
    int64_t length = 0;
};

// Messages on a channel from 1 to 16; key, velocity and values are masked to 7 bits.
MIDIEvent noteOn(int64_t sample, int key, int velocity, int channel = 1);
MIDIEvent noteOff(int64_t sample, int key, int channel = 1);
MIDIEvent controller(int64_t sample, int number, int value, int channel = 1);

// The transport at a sample of the performance: seconds from the start, quarter-note position and
// tempo (the tempo point at or before the sample; 120 bpm before the first).
struct Transport
{
    double seconds = 0.0;
    double ppq = 0.0;
    double bpm = 120.0;
};
Transport transportAt(const Performance& performance, int64_t sample, double sampleRate);

} // namespace velko::render
