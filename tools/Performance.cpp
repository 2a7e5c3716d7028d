// Building and reading performances: note and controller messages, the transport at a sample.
#include "tools/Performance.h"

#include <algorithm>

namespace velko::render
{

namespace
{
// Builds a three-byte channel message: the status is the kind ORed with channel minus 1 kept to
// four bits, so channel 1 gives 0x90 for a note-on and channel 17 wraps to the same byte; data
// bytes keep seven bits, so key 200 becomes 72.
MIDIEvent message(int64_t sample, int kind, int channel, int a, int b)
{
    MIDIEvent e;
    e.sample = sample;
    e.bytes[0] = static_cast<uint8_t>(kind | ((channel - 1) & 0x0F));
    e.bytes[1] = static_cast<uint8_t>(a & 0x7F);
    e.bytes[2] = static_cast<uint8_t>(b & 0x7F);
    e.size = 3;
    return e;
}
} // namespace

MIDIEvent noteOn(int64_t sample, int key, int velocity, int channel)
{
    return message(sample, 0x90, channel, key, velocity);
}

MIDIEvent noteOff(int64_t sample, int key, int channel)
{
    return message(sample, 0x80, channel, key, 0);
}

MIDIEvent controller(int64_t sample, int number, int value, int channel)
{
    return message(sample, 0xB0, channel, number, value);
}

Transport transportAt(const Performance& performance, int64_t sample, double sampleRate)
{
    Transport t;
    t.seconds = static_cast<double>(sample) / sampleRate;
    const auto& tempo = performance.tempo;
    // upper_bound finds the first point strictly after the sample, so the point before it is the
    // one at or before the sample, and a point exactly at the sample applies.
    const auto after =
        std::upper_bound(tempo.begin(), tempo.end(), sample,
                         [](int64_t s, const TempoPoint& p) { return s < p.sample; });
    if (after == tempo.begin())
    {
        // No point yet applies (or the map is empty), so the default 120 bpm counts from zero: 1 s
        // gives 2 quarters.
        t.ppq = t.seconds * t.bpm / 60.0;
        return t;
    }
    const TempoPoint& point = *(after - 1);
    t.bpm = point.bpm;
    // Quarters advance from the point's position at bpm / 60 per second: 24000 samples past a 90
    // bpm point at 48 kHz add 0.5 s × 1.5 = 0.75.
    t.ppq = point.ppq + static_cast<double>(sample - point.sample) / sampleRate * point.bpm / 60.0;
    return t;
}

} // namespace velko::render
