// The engine renderer for tests: a fresh engine fed block by block through the engine driver.
#include "support/EngineRender.h"

#include "dsp/DSPEngine.h"
#include "dsp/EngineDriver.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <algorithm>

namespace velko::test
{

namespace
{
// The kind fills the high nibble and channels 1 to 16 become 0 to 15. The mask wraps anything
// else, so channel 17 gives the same byte as channel 1.
uint8_t status(int kind, int channel)
{
    return static_cast<uint8_t>(kind | ((channel - 1) & 0x0F));
}
// Keeps the low seven bits so a data byte never has the high bit that marks a status byte; 200
// becomes 72.
uint8_t data(int value)
{
    return static_cast<uint8_t>(value & 0x7F);
}
} // namespace

TimedMIDI midiNoteOn(int64_t time, int key, int velocity, int channel)
{
    return {time, {status(0x90, channel), data(key), data(velocity)}};
}

TimedMIDI midiNoteOff(int64_t time, int key, int channel)
{
    // The note off carries velocity 0.
    return {time, {status(0x80, channel), data(key), 0}};
}

TimedMIDI midiController(int64_t time, int number, int value, int channel)
{
    return {time, {status(0xB0, channel), data(number), data(value)}};
}

TimedMIDI midiPitchWheel(int64_t time, int position, int channel)
{
    // Splits the 14-bit position into its low and high seven bits; the centre 8192 gives the bytes
    // 0x00, 0x40.
    return {time, {status(0xE0, channel), data(position), data(position >> 7)}};
}

std::vector<std::vector<float>> renderEngine(const EngineRenderSetup& setup, int blockSize,
                                             const std::vector<std::vector<float>>& inputs,
                                             const std::vector<TimedMIDI>& midi, int length)
{
    std::vector<std::vector<float>> out(static_cast<std::size_t>(setup.outputChannels),
                                        std::vector<float>(static_cast<std::size_t>(length)));
    KADSPEngine engine;
    // EXPECT_EQ only reports the failure, so compilation and preparation still run on a graph that
    // failed to build.
    EXPECT_EQ(engine.buildGraphAndInputs(juce::String(setup.description), true), 0);
    engine.compileEngine();
    if (setup.beforePrepare) setup.beforePrepare(engine);
    KAEngineDriver driver(engine);
    // Without a preparedBlockSize the engine is prepared for the render's own block size. A larger
    // prepared size lets tests feed blocks smaller than the engine expects.
    const int err = driver.prepare(
        setup.sampleRate, setup.preparedBlockSize > 0 ? setup.preparedBlockSize : blockSize,
        setup.inputChannels, setup.outputChannels);
    EXPECT_EQ(err, 0);
    // On a failed prepare the caller still gets full-size outputs, all zeros.
    if (err != 0) return out;

    // Inputs padded with zeros to the whole render.
    std::vector<std::vector<float>> in(static_cast<std::size_t>(setup.inputChannels),
                                       std::vector<float>(static_cast<std::size_t>(length)));
    // Input vectors beyond inputChannels are ignored, and samples past length are cut off.
    for (std::size_t c = 0; c < in.size() && c < inputs.size(); ++c)
        std::copy_n(inputs[c].begin(), std::min(inputs[c].size(), in[c].size()), in[c].begin());

    std::vector<const float*> inPtrs(in.size());
    std::vector<float*> outPtrs(out.size());
    std::vector<ka::MIDIMessageView> views;
    for (int start = 0; start < length; start += blockSize)
    {
        // The last block may be short: length 100 with blockSize 64 gives blocks of 64 and 36.
        const int n = std::min(blockSize, length - start);
        for (std::size_t c = 0; c < in.size(); ++c) inPtrs[c] = in[c].data() + start;
        for (std::size_t c = 0; c < out.size(); ++c) outPtrs[c] = out[c].data() + start;
        views.clear();
        // Each message goes to the block holding its time, at an offset from that block's start;
        // time 70 lands at offset 6 of the block starting at 64. Messages keep the order of the
        // midi vector. Any message timed before 0 or at length or later is never sent. The views
        // point into midi's own bytes, which stay alive for the whole call.
        for (const TimedMIDI& m : midi)
            if (m.time >= start && m.time < start + n)
                views.push_back({m.bytes.data(), static_cast<int>(m.bytes.size()),
                                 static_cast<int>(m.time - start)});
        driver.processBlock(inPtrs.data(), static_cast<int>(inPtrs.size()), outPtrs.data(),
                            static_cast<int>(outPtrs.size()), n, views.data(),
                            static_cast<int>(views.size()));
    }
    return out;
}

} // namespace velko::test
