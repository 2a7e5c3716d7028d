// Reads a standard MIDI file into a performance: its channel messages at their samples and its
// tempo map.
#pragma once

#include "tools/Performance.h"

#include <string>

namespace velko::render
{

// The longest performance a file may describe, in seconds.
constexpr double kMaxPerformanceSeconds = 3600.0;

// Reads the file (type 0, 1 or 2; ticks per quarter note or SMPTE frames), merges its tracks and
// turns tick times into samples at the rate through the file's tempo events (120 bpm until the
// first). Channel messages become events in time order, and at one tick in the file's order
// (track after track, each in its own order: a note struck and released at one tick ends); meta
// and system messages only place tempo and length. The length
// is the sample of the file's last event of any kind plus tailSeconds. Returns false with a
// message (naming the file) when it is missing, unreadable, not a MIDI file, or holds a zero
// tempo or time division or lasts longer than kMaxPerformanceSeconds; out is then unchanged.
bool readMIDIFile(const std::string& path, double sampleRate, double tailSeconds, Performance& out,
                  std::string& error);

// The same for the bytes of a file held in memory; name only appears in messages.
bool readMIDIData(const void* data, std::size_t size, const std::string& name, double sampleRate,
                  double tailSeconds, Performance& out, std::string& error);

} // namespace velko::render
