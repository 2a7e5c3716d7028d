// Helpers for the processor tests: a processor made as a host makes it, blocks of MIDI, and the
// events waiting in its queue.
#pragma once

#include "dsp/ControlEvent.h"
#include "plugin/VelkoProcessor.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct cJSON;

namespace velko::test
{

// The names of a JSON object's members, in their order.
std::vector<std::string> memberNames(const cJSON* object);

// A VelkoProcessor made by createPluginFilter (so it is initialised), or of the given kind.
std::unique_ptr<VelkoProcessor> makeProcessor();
template <typename P>
std::unique_ptr<P> makeProcessorOfKind()
{
    std::unique_ptr<P> processor(new P());
    processor->loadPluginDescription();
    return processor;
}

// One MIDI message at a sample of its block.
struct BlockMIDI
{
    std::vector<uint8_t> bytes;
    int sample;
};
juce::MidiBuffer midiBuffer(const std::vector<BlockMIDI>& messages);

// Runs numSamples samples in one block with the messages; returns the stereo output.
juce::AudioBuffer<float> processOneBlock(juce::AudioProcessor& processor, int numSamples,
                                         const std::vector<BlockMIDI>& messages = {});
// Runs total samples of silence-in in blocks of blockSize.
void processSamples(juce::AudioProcessor& processor, int total, int blockSize);

// Every event still queued for the engine, oldest first (nothing is consumed).
std::vector<KAControlEvent> queuedEvents(KAPluginProcessor& processor);

// The number of 64-sample chunks the engine has run since the last reset.
int64_t chunksRun(KAPluginProcessor& processor);

} // namespace velko::test
