// Helpers for the processor tests.
#include "PluginTestSupport.h"

#include "dsp/ControlEventQueue.h"

#include <cjson/cJSON.h>

#include <algorithm>

namespace velko::test
{

// Takes ownership of what createPluginFilter returns; the static_cast is unchecked, so it relies
// on that function building a VelkoProcessor.
std::unique_ptr<VelkoProcessor> makeProcessor()
{
    return std::unique_ptr<VelkoProcessor>(static_cast<VelkoProcessor*>(createPluginFilter()));
}

juce::MidiBuffer midiBuffer(const std::vector<BlockMIDI>& messages)
{
    juce::MidiBuffer midi;
    // Each message keeps its own byte count and goes at its own sample offset, so one block can
    // carry events at, say, samples 0 and 5.
    for (const BlockMIDI& m : messages)
        midi.addEvent(m.bytes.data(), static_cast<int>(m.bytes.size()), m.sample);
    return midi;
}

juce::AudioBuffer<float> processOneBlock(juce::AudioProcessor& processor, int numSamples,
                                         const std::vector<BlockMIDI>& messages)
{
    // Two cleared channels, so the processor is fed silence and the returned buffer holds only
    // what it wrote.
    juce::AudioBuffer<float> buffer(2, numSamples);
    buffer.clear();
    juce::MidiBuffer midi = midiBuffer(messages);
    processor.processBlock(buffer, midi);
    return buffer;
}

void processSamples(juce::AudioProcessor& processor, int total, int blockSize)
{
    juce::AudioBuffer<float> buffer(2, blockSize);
    juce::MidiBuffer midi;
    for (int done = 0; done < total; done += blockSize)
    {
        // The last block is shortened: a total of 1000 in blocks of 256 runs 256, 256, 256 and
        // 232, and setSize is asked not to reallocate as it shrinks.
        const int n = std::min(blockSize, total - done);
        buffer.setSize(2, n, false, false, true);
        buffer.clear();
        processor.processBlock(buffer, midi);
    }
}

std::vector<KAControlEvent> queuedEvents(KAPluginProcessor& processor)
{
    // Everything stamped before the far future is due; reading does not consume.
    const KAControlEventRange due =
        processor.getDriver().getEventQueue().getDueEvents(int64_t(1) << 60);
    std::vector<KAControlEvent> events;
    for (int i = 0; i < due.size(); ++i) events.push_back(due[i]);
    return events;
}

int64_t chunksRun(KAPluginProcessor& processor)
{
    // Integer division drops a partly run chunk: with 64-sample chunks, a clock of 130 counts as
    // 2.
    return processor.getDriver().getChunkClock() / KADSPEngine::kChunkSize;
}

std::vector<std::string> memberNames(const cJSON* object)
{
    std::vector<std::string> names;
    // Walks the child list through next, taking each member's key; object must not be null.
    for (const cJSON* m = object->child; m != nullptr; m = m->next) names.push_back(m->string);
    return names;
}

} // namespace velko::test
