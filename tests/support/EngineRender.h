// Renders through a whole engine the way the plug-in does, in host blocks of a chosen size, for
// tests that compare block sizes, timing and output.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class KADSPEngine;

namespace velko::test
{

// One MIDI message at an absolute host sample.
struct TimedMIDI
{
    int64_t time;
    std::vector<uint8_t> bytes;
};

// Note on, note off, controller and pitch wheel messages on a channel (1 ... 16).
TimedMIDI midiNoteOn(int64_t time, int key, int velocity, int channel = 1);
TimedMIDI midiNoteOff(int64_t time, int key, int channel = 1);
TimedMIDI midiController(int64_t time, int number, int value, int channel = 1);
TimedMIDI midiPitchWheel(int64_t time, int position, int channel = 1);

// What a render takes: the graph description, the host channels, and a hook that may set up the
// built and compiled engine before it is prepared.
struct EngineRenderSetup
{
    std::string description;
    int inputChannels = 0;
    int outputChannels = 1;
    double sampleRate = 44100.0;
    // The host block size the engine is prepared for; 0: the render's block size.
    int preparedBlockSize = 0;
    std::function<void(KADSPEngine&)> beforePrepare;
};

// Builds, compiles and prepares a fresh engine, then feeds it length samples of the inputs (one
// vector per input channel, zeros past their end) and the MIDI messages in host blocks of
// blockSize samples; returns length samples of each output channel. Test failures are reported
// when the engine cannot be built or prepared.
std::vector<std::vector<float>> renderEngine(const EngineRenderSetup& setup, int blockSize,
                                             const std::vector<std::vector<float>>& inputs,
                                             const std::vector<TimedMIDI>& midi, int length);

} // namespace velko::test
