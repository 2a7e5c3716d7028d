// The engine: building with its own procs, preparation and ring sizes, chunks and their events,
// the output fade-in, host channels and published signals.
#include "dsp/DSPEngine.h"

#include "core/Noise.h"
#include "dsp/ControlEventQueue.h"
#include "dsp/ProcHostPhasor.h"
#include "dsp/ProcInputToSignals.h"
#include "support/DebugCapture.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
using velko::test::DebugCapture;

// Writes the shared noise source's values, and remembers which generator that was.
class NoiseProbe : public KAProc
{
public:
    // Each process call sets this to the generator ka::globalNoise() returns at that moment, so
    // the noise test can compare it with an engine's own generator.
    static const ka::NoiseGen* lastSource;
    KAProcInfoBase& procInfo() override { return info_; }
    void process() override
    {
        lastSource = &ka::globalNoise();
        // Writes exactly 64 samples, the length of one engine chunk, with one value per sample
        // drawn from the shared noise source.
        for (int i = 0; i < 64; ++i) out(1)(i) = ka::nextNoiseValue();
    }

private:
    KAProcInfo<NoiseProbe> info_;
};
// Starts null, so a test can tell whether any probe has processed yet.
const ka::NoiseGen* NoiseProbe::lastSource = nullptr;
// Registering the class under this name lets a description create it with
// class="test_engine_noise_probe", and the output entry gives it the "out" output that graph
// publishes as out1.
KAProcRegistryEntry<NoiseProbe> noiseProbeEntry("test_engine_noise_probe");
KAProcOutput<NoiseProbe> noiseProbeOut("out");

// Only the engine's own procs.
const char* const kEmptyGraph = R"(<rootproc max_voices="4"/>)";

// A constant 1 on the first output.
const char* const kConstantGraph = R"(
<rootproc max_voices="4">
    <proc class="constant" name="one" in="1"/>
    <output proc="one" output="out" alias="out1"/>
</rootproc>)";

// A published voice signal of the input stage, and a level inside a container that can be
// switched off.
const char* const kSignalsGraph = R"(
<rootproc max_voices="4">
    <proc class="container" name="box">
        <proc class="constant" name="level" in="0.5"/>
    </proc>
    <signal proc="box/level" output="out" alias="box_level" length="64"/>
    <signal proc="the_midi_inputs" output="gate*" alias="gate*" length="128"/>
</rootproc>)";

// Builds, compiles and prepares an engine with outputs channels; the engine is left enabled.
void makeEngine(KADSPEngine& engine, const char* description, int outputs = 0, int bufferSize = 64)
{
    // The steps run in a fixed order: build, compile, set the channel counts, then prepare,
    // because preparation sizes the rings for the channel counts already set. A failing ASSERT
    // returns from this helper only, so the calling test continues.
    ASSERT_EQ(engine.buildGraphAndInputs(juce::String(description), true), 0);
    ASSERT_EQ(engine.compileEngine(), 0);
    engine.setInputChannels(0);
    engine.setOutputChannels(outputs);
    ASSERT_EQ(engine.prepareEngine(44100.0, bufferSize), 0);
    engine.setEnabled(true);
}

KAControlEvent noteOnAt(int64_t time, int key)
{
    // The key is passed both as an integer and as a float, so each queued note can be told apart
    // by its key.
    return KAControlEvent(kNoteOn, 1, key, time, static_cast<float>(key), 1.0f);
}

TEST(DSPEngineTest, BuildsItsOwnProcsBeforeTheDescription)
{
    KADSPEngine engine;
    // Before a build the engine is named "dspengine"; building renames it to "root".
    EXPECT_EQ(engine.getName(), ka::Symbol("dspengine"));
    ASSERT_EQ(engine.buildGraphAndInputs(juce::String(kEmptyGraph), true), 0);
    EXPECT_EQ(engine.getName(), ka::Symbol("root"));
    EXPECT_EQ(engine.getMaxVoices(), 4);
    ASSERT_NE(engine.getInputProc(), nullptr);
    ASSERT_NE(engine.getHostPhasor(), nullptr);
    // The two procs the engine makes itself are reachable by path under fixed names, and the input
    // stage gets one voice for each of the four max_voices.
    EXPECT_EQ(engine.getProc(ka::Path(ka::Symbol("the_midi_inputs"))), engine.getInputProc());
    EXPECT_EQ(engine.getProc(ka::Path(ka::Symbol("the_host_phasor"))), engine.getHostPhasor());
    EXPECT_EQ(engine.getInputProc()->getVoiceCount(), 4);

    // Without MIDI there is no input stage; the voice count is limited to what it can serve.
    struct Case
    {
        const char* description;
        int maxVoices;
    };
    // Without an input stage: a missing max_voices gives 8, 40 is cut to 15, and -2 is raised to
    // 1.
    const Case cases[] = {{"<rootproc/>", 8},
                          {R"(<rootproc max_voices="40"/>)", 15},
                          {R"(<rootproc max_voices="-2"/>)", 1}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.description);
        KADSPEngine e;
        // Passing false builds no input stage, so the input proc is null while the host phasor is
        // still made.
        ASSERT_EQ(e.buildGraphAndInputs(juce::String(c.description), false), 0);
        EXPECT_EQ(e.getInputProc(), nullptr);
        EXPECT_NE(e.getHostPhasor(), nullptr);
        EXPECT_EQ(e.getMaxVoices(), c.maxVoices);
    }

    // A graph is built once.
    const DebugCapture capture;
    // A second build on the same engine fails with nameInUseErr and writes a debug message; the
    // test checks only that some message was written.
    EXPECT_EQ(engine.buildGraphAndInputs(juce::String(kEmptyGraph), true), KAProc::nameInUseErr);
    EXPECT_NE(capture.text(), "");
}

TEST(DSPEngineTest, ADocumentWithoutARootBuildsNothingAndCannotBePrepared)
{
    struct Case
    {
        const char* name;
        const char* text; // null: no element at all
    };
    const Case cases[] = {
        {"no element", nullptr}, {"empty text", ""}, {"text without elements", "just text"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const DebugCapture capture;
        KADSPEngine engine;
        // A null string and a string without any element are both tried, and all three cases give
        // kNotBuiltErr.
        const int built = c.text == nullptr
                              ? engine.buildGraphAndInputs(nullptr, true)
                              : engine.buildGraphAndInputs(juce::String(c.text), true);
        EXPECT_EQ(built, KADSPEngine::kNotBuiltErr);
        EXPECT_FALSE(engine.isBuilt());
        // The engine's own procs are made anyway.
        EXPECT_NE(engine.getInputProc(), nullptr);
        EXPECT_NE(engine.getHostPhasor(), nullptr);
        // Compiling an unbuilt engine still returns 0; only prepareEngine reports kNotBuiltErr.
        EXPECT_EQ(engine.compileEngine(), 0);
        engine.setOutputChannels(2);
        EXPECT_EQ(engine.prepareEngine(44100.0, 64), KADSPEngine::kNotBuiltErr);
    }
}

TEST(DSPEngineTest, PreparationNeedsACompiledGraphAndAUsableRate)
{
    KADSPEngine engine;
    ASSERT_EQ(engine.buildGraphAndInputs(juce::String(kEmptyGraph), true), 0);
    const DebugCapture capture;
    // Building alone is not enough: preparing before compileEngine also gives kNotBuiltErr.
    EXPECT_EQ(engine.prepareEngine(44100.0, 64), KADSPEngine::kNotBuiltErr);
    engine.compileEngine();
    // 1e300 is finite as a double but beyond float range, and it is rejected just like zero,
    // negative, NaN and infinite rates.
    for (double rate : {0.0, -44100.0, double(NAN), double(INFINITY), 1e300})
    {
        SCOPED_TRACE(rate);
        EXPECT_EQ(engine.prepareEngine(rate, 64), KAProc::inputRateErr);
    }
    EXPECT_EQ(engine.prepareEngine(48000.0, 64), 0);
    // The rate is kept as a float, so the 48000.0 passed in comes back as 48000.0f.
    EXPECT_EQ(engine.getSampleRate(), 48000.0f);
    EXPECT_EQ(engine.getVectorSize(), 64);
}

TEST(DSPEngineTest, RingsHoldABlockAndAChunkAndTheOutputStartsWithAChunkOfSilence)
{
    struct Case
    {
        int bufferSize;
        int ringSize;
    };
    // In every case the ring size is the smallest power of two holding the block plus a 64-sample
    // chunk: 37+64=101 gives 128, 100+64=164 gives 256, 512+64=576 gives 1024. Sizes of 0 and -5
    // give the same 128 as a block of 1.
    const Case cases[] = {{1, 128},   {37, 128},   {64, 128}, {100, 256},
                          {128, 256}, {512, 1024}, {0, 128},  {-5, 128}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.bufferSize);
        KADSPEngine engine;
        ASSERT_EQ(engine.buildGraphAndInputs(juce::String(kEmptyGraph), true), 0);
        engine.compileEngine();
        engine.setInputChannels(2);
        engine.setOutputChannels(3);
        ASSERT_EQ(engine.prepareEngine(44100.0, c.bufferSize), 0);
        for (int ch = 0; ch < 2; ++ch)
        {
            EXPECT_EQ(engine.getInputRing(ch).getState().getBufferSize(), c.ringSize);
            // Input rings start empty, while each output ring already holds 64 samples: the chunk
            // of silence that preparation writes.
            EXPECT_EQ(engine.getInputRing(ch).getReadAvailable(), 0);
        }
        for (int ch = 0; ch < 3; ++ch)
        {
            EXPECT_EQ(engine.getOutputRing(ch).getState().getBufferSize(), c.ringSize);
            EXPECT_EQ(engine.getOutputRing(ch).getReadAvailable(), 64);
        }
    }
}

TEST(DSPEngineTest, ChannelCountsAreLimitedToEight)
{
    struct Case
    {
        int requested;
        int kept;
    };
    // A negative count clamps to 0 and anything above 8 to 8, and preparation has to succeed at
    // every count.
    const Case cases[] = {{-1, 0}, {0, 0}, {2, 2}, {8, 8}, {9, 8}, {1000, 8}};
    KADSPEngine engine;
    ASSERT_EQ(engine.buildGraphAndInputs(juce::String(kEmptyGraph), true), 0);
    engine.compileEngine();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.requested);
        engine.setInputChannels(c.requested);
        engine.setOutputChannels(c.requested);
        EXPECT_EQ(engine.getInputChannels(), c.kept);
        EXPECT_EQ(engine.getOutputChannels(), c.kept);
        ASSERT_EQ(engine.prepareEngine(44100.0, 64), 0);
    }
}

TEST(DSPEngineTest, EventsAreDueWhenStampedBeforeTheChunksEnd)
{
    struct Case
    {
        const char* name;
        int64_t chunkStart;          // of the first chunk run
        std::vector<int64_t> stamps; // queued in this order, note 60, 61, ...
        // Per note: the chunk (counted from the first) and the sample at which its voice's gate
        // opens.
        std::vector<std::pair<int, int>> opens;
    };
    // In the fourth case 70 is queued ahead of 10. The chunk ending at 64 takes 10 at sample 10
    // and takes 70 along with it at sample 63. In the fifth case, starting at 640, the stamps 650,
    // 700 and 800 fall at samples 10 and 60 of chunk 0 and at 800-640=160, which is sample 32 of
    // chunk 2.
    const Case cases[] = {
        {"first sample", 0, {0}, {{0, 0}}},
        {"last sample", 0, {63}, {{0, 63}}},
        {"next chunk", 0, {64}, {{1, 0}}},
        {"later but before a due one: taken along, at the chunk's end",
         0,
         {70, 10},
         {{0, 63}, {0, 10}}},
        {"in time order", 640, {650, 700, 800}, {{0, 10}, {0, 60}, {2, 32}}},
        {"stamped before the chunk: its first sample", 640, {100}, {{0, 0}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        KADSPEngine engine;
        makeEngine(engine, kEmptyGraph);
        KAControlEventQueue queue;
        for (std::size_t i = 0; i < c.stamps.size(); ++i)
            ASSERT_TRUE(queue.push(noteOnAt(c.stamps[i], 60 + static_cast<int>(i))));

        KAProcInputToSignals& input = *engine.getInputProc();
        // Voice v's gate, by chunk.
        std::vector<std::vector<std::vector<float>>> gates(4);
        for (int chunk = 0; chunk < 3; ++chunk)
        {
            // Chunk start times step by 64, the buffer size makeEngine prepared.
            engine.processSignalsAndEvents(queue, c.chunkStart + 64 * chunk);
            for (int v = 0; v < 4; ++v)
            {
                const KASignal& g = *input.getOutput(v * 8 + 2);
                // Each voice's gate is copied after every chunk, so that all three chunks can be
                // checked afterwards by overall sample.
                gates[static_cast<std::size_t>(v)].emplace_back(g.getData(), g.getData() + 64);
            }
        }
        // Every stamp in the cases falls within the three chunks run, so the queue has to end
        // empty.
        EXPECT_EQ(queue.getReadAvailable(), 0);
        for (std::size_t i = 0; i < c.opens.size(); ++i)
        {
            SCOPED_TRACE(i);
            // Voices are taken round robin from the first; a gate read by its overall sample.
            const auto gateAt = [&](int overall)
            {
                return gates[i][static_cast<std::size_t>(overall / 64)]
                            [static_cast<std::size_t>(overall % 64)];
            };
            // Overall sample = 64 * chunk + sample; for example (2, 32) gives 160.
            const int opens = 64 * c.opens[i].first + c.opens[i].second;
            EXPECT_EQ(gateAt(opens), 1.0f);
            // A gate opening at overall sample 0 has no earlier sample to check as closed.
            if (opens > 0)
            {
                EXPECT_EQ(gateAt(opens - 1), 0.0f);
            }
        }
    }
}

TEST(DSPEngineTest, EventsAreConsumedAlsoWithoutAnInputStage)
{
    KADSPEngine engine;
    ASSERT_EQ(engine.buildGraphAndInputs(juce::String(kEmptyGraph), false), 0);
    engine.compileEngine();
    engine.setOutputChannels(0);
    ASSERT_EQ(engine.prepareEngine(44100.0, 64), 0);
    engine.setEnabled(true);
    KAControlEventQueue queue;
    queue.push(noteOnAt(10, 60));
    queue.push(noteOnAt(100, 61));
    // With no input stage the queue is still drained by time: the chunk ending at 64 takes only
    // the event at 10, and the event at 100 waits for the next chunk.
    engine.processSignalsAndEvents(queue, 0);
    EXPECT_EQ(queue.getReadAvailable(), 1);
    engine.processSignalsAndEvents(queue, 64);
    EXPECT_EQ(queue.getReadAvailable(), 0);
}

TEST(DSPEngineTest, OutputFadesInAtFiveHertzOnceAfterTheEngineIsMade)
{
    KADSPEngine engine;
    makeEngine(engine, kConstantGraph, 1);
    KAControlEventQueue queue;
    float block[64];
    float* blockPtr = block;
    // No inputs and one output pointer, so readOutputRingBuffers copies channel 0 into block.
    engine.setIOPtrs(nullptr, 0, &blockPtr, 1);
    int64_t time = 0;
    std::vector<float> out;
    // Each step runs one chunk, then reads 64 samples from the ring. Because preparation put 64
    // samples of silence in the ring, each read returns the chunk before the one just run.
    const auto step = [&]
    {
        engine.processSignalsAndEvents(queue, time);
        time += 64;
        engine.readOutputRingBuffers(64);
        out.insert(out.end(), block, block + 64);
    };
    // 700 chunks are 44800 samples, a little over one second at 44100.
    for (int i = 0; i < 700; ++i) step();

    // A chunk of silence, then the constant 1 rising along 1 - a^(n + 1).
    for (int i = 0; i < 64; ++i) EXPECT_EQ(out[static_cast<std::size_t>(i)], 0.0f);
    // a is the pole of a one-pole smoother at 5 Hz, so the first sample after the silence should
    // be 1 - a, the next 1 - a^2, and so on.
    const double a = std::exp(-2.0 * M_PI * 5.0 / 44100.0);
    for (int i = 0; i < 64; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_NEAR(out[static_cast<std::size_t>(64 + i)], 1.0 - std::pow(a, i + 1), 5e-6);
    }
    // One time constant (about 32 ms) in: 1 - 1/e; a second later settled (as near 1 as a
    // float one-pole gets).
    EXPECT_NEAR(out[64 + 1407], 1.0 - std::exp(-1.0), 0.005);
    // The last sample read is taken as the settled gain.
    const float settled = out.back();
    EXPECT_NEAR(settled, 1.0f, 1e-4f);
    // The last chunk starts and ends on the same value, so the gain had stopped moving in float.
    EXPECT_EQ(out[out.size() - 64], settled);

    // A new preparation keeps the settled gain: no second fade-in.
    ASSERT_EQ(engine.prepareEngine(44100.0, 64), 0);
    out.clear();
    time = 0;
    step();
    step();
    EXPECT_EQ(out[64], settled);
}

TEST(DSPEngineTest, OutputRingsShortOfABlockGiveSilence)
{
    KADSPEngine engine;
    makeEngine(engine, kConstantGraph, 2);
    std::vector<float> left(100, 7.0f), right(100, 7.0f);
    float* outs[2] = {left.data(), right.data()};
    engine.setIOPtrs(nullptr, 0, outs, 2);
    // With only the 64 prepared samples waiting, a read of 100 zero-fills both buffers and takes
    // nothing, which is why 64 are still available afterwards.
    engine.readOutputRingBuffers(100); // 64 waiting: too few
    for (float x : left) EXPECT_EQ(x, 0.0f);
    for (float x : right) EXPECT_EQ(x, 0.0f);
    EXPECT_EQ(engine.getOutputRing(0).getReadAvailable(), 64);
}

TEST(DSPEngineTest, ChannelsBeyondThePublishedOutputsStaySilent)
{
    KADSPEngine engine;
    // Three output channels, but the graph publishes only out1. After 40 chunks, channel 0 has
    // faded well above 0.5 and the other two are all zeros.
    makeEngine(engine, kConstantGraph, 3);
    KAControlEventQueue queue;
    std::vector<std::vector<float>> out(3, std::vector<float>(64, 7.0f));
    float* outs[3] = {out[0].data(), out[1].data(), out[2].data()};
    engine.setIOPtrs(nullptr, 0, outs, 3);
    for (int64_t t = 0; t < 64 * 40; t += 64)
    {
        engine.processSignalsAndEvents(queue, t);
        engine.readOutputRingBuffers(64);
    }
    EXPECT_GT(out[0][63], 0.5f);
    for (int c = 1; c < 3; ++c)
        for (float x : out[static_cast<std::size_t>(c)]) EXPECT_EQ(x, 0.0f);
}

TEST(DSPEngineTest, InputProtocolReachesTheInputStage)
{
    KADSPEngine engine;
    makeEngine(engine, kEmptyGraph);
    KAControlEventQueue queue;
    for (int protocol : {kInputProtocolMPE, kInputProtocolOSC, kInputProtocolMIDI})
    {
        SCOPED_TRACE(protocol);
        // The protocol is checked after a chunk has run, so the test sees the value the input
        // stage holds once processing has happened.
        engine.setInputProtocol(protocol);
        engine.processSignalsAndEvents(queue, 0);
        EXPECT_EQ(engine.getInputProc()->getProtocol(), protocol);
    }
}

TEST(DSPEngineTest, PublishedSignalsReadTheEnabledTapsIntoTheirPlanes)
{
    KADSPEngine engine;
    makeEngine(engine, kSignalsGraph);
    // box_level is a single tap, while the gate* wildcard matches one gate per input-stage voice,
    // giving 4. Each buffer size comes from the element's length attribute.
    EXPECT_EQ(engine.getPublishedSignalVoices(ka::Symbol("box_level")), 1);
    EXPECT_EQ(engine.getPublishedSignalVoices(ka::Symbol("gate*")), 4);
    EXPECT_EQ(engine.getPublishedSignalBufferSize(ka::Symbol("box_level")), 64);
    EXPECT_EQ(engine.getPublishedSignalBufferSize(ka::Symbol("gate*")), 128);

    KAControlEventQueue queue;
    queue.push(noteOnAt(0, 60));
    queue.push(noteOnAt(0, 62));
    // Both notes are stamped at 0, so they take voices 0 and 1. Four chunks (256 samples) more
    // than fill the 128-sample buffer.
    for (int64_t t = 0; t < 64 * 4; t += 64) engine.processSignalsAndEvents(queue, t);

    // Four voice taps into four planes: the two voices playing read 1.
    KASignal gates(128, 1, 4);
    // The return value is the number of samples read into the destination.
    EXPECT_EQ(engine.readPublishedSignal(ka::Symbol("gate*"), gates), 128);
    for (int v = 0; v < 4; ++v) EXPECT_EQ(gates(127, 0, v), v < 2 ? 1.0f : 0.0f) << v;

    // A destination with fewer planes gets only those it has.
    for (int64_t t = 256; t < 64 * 8; t += 64) engine.processSignalsAndEvents(queue, t);
    KASignal two(128, 1, 2);
    EXPECT_EQ(engine.readPublishedSignal(ka::Symbol("gate*"), two), 128);
    EXPECT_EQ(two(127, 0, 1), 1.0f);

    KASignal level(64, 1, 1);
    // Pre-filling with 9 shows that the read overwrites the destination rather than leaving old
    // values.
    level.fill(9.0f);
    EXPECT_EQ(engine.readPublishedSignal(ka::Symbol("box_level"), level), 64);
    EXPECT_EQ(level(63), 0.5f);
    EXPECT_EQ(engine.getPublishedSignalVoicesEnabled(ka::Symbol("box_level")), 1);

    // Switched off: nothing to read, and the destination is all zeros.
    auto* box = dynamic_cast<KADSPContext*>(engine.getProc(ka::Path(ka::Symbol("box"))));
    ASSERT_NE(box, nullptr);
    box->setEnabled(false);
    // Disabling leaves the tap counted (1) but not enabled (0); the read then returns
    // kNoSignalData and still writes zeros.
    EXPECT_EQ(engine.getPublishedSignalVoices(ka::Symbol("box_level")), 1);
    EXPECT_EQ(engine.getPublishedSignalVoicesEnabled(ka::Symbol("box_level")), 0);
    level.fill(9.0f);
    EXPECT_EQ(engine.readPublishedSignal(ka::Symbol("box_level"), level),
              KADSPEngine::kNoSignalData);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(level(i), 0.0f);

    // An unknown alias.
    level.fill(9.0f);
    // An unknown alias is treated the same way: kNoSignalData, a zeroed destination, and zero for
    // every count and size.
    EXPECT_EQ(engine.readPublishedSignal(ka::Symbol("nothing"), level), KADSPEngine::kNoSignalData);
    EXPECT_EQ(level(0), 0.0f);
    EXPECT_EQ(engine.getPublishedSignalVoices(ka::Symbol("nothing")), 0);
    EXPECT_EQ(engine.getPublishedSignalVoicesEnabled(ka::Symbol("nothing")), 0);
    EXPECT_EQ(engine.getPublishedSignalBufferSize(ka::Symbol("nothing")), 0);
}

TEST(DSPEngineTest, EachEngineProcessesWithItsOwnNoiseThatTestsCanReseed)
{
    const char* const graph = R"(
<rootproc max_voices="4">
    <proc class="test_engine_noise_probe" name="noise"/>
    <output proc="noise" output="out" alias="out1"/>
</rootproc>)";
    // The first chunk of the noise after the latency, from an engine seeded with seed.
    const auto firstNoise = [&](KADSPEngine& engine, uint32_t seed)
    {
        makeEngine(engine, graph, 1);
        // The seed is set after makeEngine, so it is the one in force when the first chunk runs.
        engine.getNoise().seed = seed;
        KAControlEventQueue queue;
        std::vector<float> out(64);
        float* outPtr = out.data();
        engine.setIOPtrs(nullptr, 0, &outPtr, 1);
        engine.processSignalsAndEvents(queue, 0);
        engine.readOutputRingBuffers(64);
        engine.readOutputRingBuffers(64);
        return out;
    };
    // The thread's generator is given a known seed so the test can later show that it was left
    // unchanged.
    ka::globalNoise().seed = 77;
    KADSPEngine a, b, c;
    const std::vector<float> first = firstNoise(a, 5);
    // While a processed, the probe saw a's own generator and not the thread's.
    EXPECT_EQ(NoiseProbe::lastSource, &a.getNoise());
    // The same seed on a different engine reproduces the same values, and a different seed changes
    // them.
    EXPECT_EQ(firstNoise(b, 5), first);
    EXPECT_NE(firstNoise(c, 6), first);
    EXPECT_EQ(NoiseProbe::lastSource, &c.getNoise());
    // The thread's own generator was neither used nor replaced.
    EXPECT_EQ(ka::globalNoise().seed, 77u);
    EXPECT_NE(&ka::globalNoise(), &c.getNoise());
}

TEST(DSPEngineTest, SignalElementsWithoutOutputOrAliasAreSkippedWithAMessage)
{
    const DebugCapture capture;
    KADSPEngine engine;
    // The first signal element has no output and the second has no alias; the build still returns
    // 0.
    ASSERT_EQ(engine.buildGraphAndInputs(juce::String(R"(
<rootproc max_voices="4">
    <proc class="constant" name="c"/>
    <signal proc="c" alias="a"/>
    <signal proc="c" output="out"/>
</rootproc>)"),
                                         true),
              0);
    // The expected text includes the space before the newline, and the match is on the exact text.
    EXPECT_NE(capture.text().find("signal: required attribute output missing \n"),
              std::string::npos)
        << capture.text();
    EXPECT_NE(capture.text().find("signal: required attribute alias missing \n"),
              std::string::npos);
    // The skipped element publishes nothing under its alias "a".
    EXPECT_EQ(engine.getPublishedSignalVoices(ka::Symbol("a")), 0);
}

} // namespace
