// The host-block loop: output independent of the host's block size and exactly 64 samples late,
// MIDI stamped at the sample it reaches the engine, chunks per block, reset, denormals and no
// allocation while processing.
#include "dsp/EngineDriver.h"

#include "support/AllocationHooks.h"
#include "dsp/DSPEngine.h"
#include "dsp/ProcInputToSignals.h"
#include "support/EngineRender.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <cmath>
#include <vector>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
// Defined only where SSE is available, so the denormal test, which reads and writes the control
// register through _mm_getcsr and _mm_setcsr, is compiled only there.
#define VELKO_TEST_HAS_MXCSR 1
#endif

namespace
{
using velko::test::EngineRenderSetup;
using velko::test::midiController;
using velko::test::midiNoteOff;
using velko::test::midiNoteOn;
using velko::test::midiPitchWheel;
using velko::test::renderEngine;
using velko::test::TimedMIDI;

// The input passed through, and three signals of the input stage.
const char* const kTimingGraph = R"(
<rootproc max_voices="4">
    <proc class="thru" name="through"/>
    <input proc="through" input="in" alias="in1"/>
    <output proc="through" output="out" alias="out1"/>
    <output proc="the_midi_inputs" output="gate1" alias="gate1"/>
    <output proc="the_midi_inputs" output="pitch2" alias="pitch2"/>
    <output proc="the_midi_inputs" output="moda1" alias="moda1"/>
</rootproc>)";

// One input channel and four outputs, one for each output element of kTimingGraph. beforePrepare
// sets two parameters on the input stage before the engine is prepared.
EngineRenderSetup timingSetup()
{
    EngineRenderSetup setup;
    setup.description = kTimingGraph;
    setup.inputChannels = 1;
    setup.outputChannels = 4;
    setup.beforePrepare = [](KADSPEngine& engine)
    {
        engine.getInputProc()->setParam(ka::Symbol("mod"), KAProperty(1.0f));
        engine.getInputProc()->setParam(ka::Symbol("bend"), KAProperty(2.0f));
    };
    return setup;
}

const std::vector<TimedMIDI>& timingMIDI()
{
    // The stamps are in samples and fall on both sides of chunk edges: for example, 2047 and 2048
    // straddle 32 * 64.
    static const std::vector<TimedMIDI> midi = {
        midiNoteOn(10, 60, 100),    midiNoteOn(100, 64, 127),   midiController(130, 1, 127),
        midiPitchWheel(777, 12000), midiNoteOff(900, 60),       midiNoteOn(1500, 67, 64),
        midiController(1901, 1, 0), midiNoteOff(2047, 64),      midiNoteOn(2048, 72, 90),
        midiNoteOff(2500, 67),      midiPitchWheel(2501, 8192),
    };
    return midi;
}

std::vector<float> testInput(int length)
{
    std::vector<float> in(static_cast<std::size_t>(length));
    // A sine input makes neighbouring samples differ, so any shift or repeat changes the output.
    for (int i = 0; i < length; ++i) in[static_cast<std::size_t>(i)] = std::sin(0.05f * i);
    return in;
}

// 3000 is not a multiple of 64, so the last chunk is only partly rendered.
constexpr int kLength = 3000;

TEST(EngineDriverTest, OutputDoesNotDependOnTheHostBlockSize)
{
    const EngineRenderSetup setup = timingSetup();
    const std::vector<std::vector<float>> input = {testInput(kLength)};
    // The render at 64-sample blocks is the reference, and every other block size must match it
    // exactly, sample for sample.
    const auto reference = renderEngine(setup, 64, input, timingMIDI(), kLength);
    for (int blockSize : {1, 37, 63, 65, 100, 512, 1000})
    {
        SCOPED_TRACE(blockSize);
        EXPECT_EQ(renderEngine(setup, blockSize, input, timingMIDI(), kLength), reference);
    }
    // Blocks longer than the engine was prepared for are processed in pieces.
    EngineRenderSetup small = setup;
    // Preparing for 64 while sending blocks of 300 and 1024 makes the driver split each block into
    // pieces.
    small.preparedBlockSize = 64;
    for (int blockSize : {300, 1024})
    {
        SCOPED_TRACE(blockSize);
        EXPECT_EQ(renderEngine(small, blockSize, input, timingMIDI(), kLength), reference);
    }
}

TEST(EngineDriverTest, OutputIsTheGraphExactlySixtyFourSamplesLate)
{
    // Each impulse should be heard 64 samples later: 5, 300, 1001 and 2222 become 69, 364, 1065
    // and 2286.
    const int impulses[] = {5, 300, 1001, 2222};
    std::vector<float> input(kLength);
    for (int k : impulses) input[static_cast<std::size_t>(k)] = 1.0f;
    for (int blockSize : {1, 37, 64, 100, 512})
    {
        SCOPED_TRACE(blockSize);
        const auto out = renderEngine(timingSetup(), blockSize, {input}, timingMIDI(), kLength);
        std::vector<int> heard;
        for (int i = 0; i < kLength; ++i)
            if (out[0][static_cast<std::size_t>(i)] != 0.0f) heard.push_back(i);
        EXPECT_EQ(heard, (std::vector<int>{69, 364, 1065, 2286}));

        // Note on at 10, off at 900: the gate (scaled by the fade-in) opens at 74 and closes at
        // 964.
        const std::vector<float>& gate = out[1];
        EXPECT_EQ(gate[73], 0.0f);
        EXPECT_GT(gate[74], 0.0f);
        EXPECT_GT(gate[963], 0.0f);
        EXPECT_EQ(gate[964], 0.0f);
        // The second note reaches voice 2 at 100.
        EXPECT_EQ(out[2][163], 0.0f);
        EXPECT_NE(out[2][164], 0.0f);
    }
}

TEST(EngineDriverTest, EachBlockRunsTheChunksItCompletes)
{
    struct Case
    {
        int blockSize;
        std::vector<int> chunks; // per block
    };
    // With 100-sample blocks, the first block completes 1 chunk and leaves 36 over, the next has
    // 136 and completes 2, leaving 8, and so on. With 200, each block leaves 8 more than the last,
    // until the eighth has 56+200=256 and completes 4.
    const Case cases[] = {
        {100, {1, 2, 1, 2, 1, 2, 1, 2, 2}},
        {32, {0, 1, 0, 1, 0, 1}},
        {64, {1, 1, 1}},
        {1, {0, 0, 0}},
        {200, {3, 3, 3, 3, 3, 3, 3, 4}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.blockSize);
        KADSPEngine engine;
        ASSERT_EQ(engine.buildGraphAndInputs(juce::String(kTimingGraph), true), 0);
        engine.compileEngine();
        KAEngineDriver driver(engine);
        ASSERT_EQ(driver.prepare(44100.0, c.blockSize, 0, 2), 0);
        EXPECT_TRUE(engine.isEnabled());
        // The engine is prepared with the rounded size from engineBlockSize, not the host's size.
        EXPECT_EQ(engine.getBufferSize(), KAEngineDriver::engineBlockSize(c.blockSize));
        std::vector<float> left(static_cast<std::size_t>(c.blockSize), 7.0f);
        std::vector<float> right(left);
        float* outs[2] = {left.data(), right.data()};
        for (std::size_t b = 0; b < c.chunks.size(); ++b)
        {
            SCOPED_TRACE(b);
            const int64_t before = driver.getChunkClock();
            driver.processBlock(nullptr, 0, outs, 2, c.blockSize);
            // The chunk clock moves 64 samples for each chunk run.
            EXPECT_EQ(driver.getChunkClock() - before, 64 * c.chunks[b]);
            // The output never runs short: the first 64 samples are the silence of the latency.
            if (b == 0)
            {
                for (float x : left) EXPECT_EQ(x, 0.0f);
            }
        }
    }
}

TEST(EngineDriverTest, PreparationRaisesTheBlockSizeToAPowerOfTwo)
{
    struct Case
    {
        int hostBlock;
        int engineBlock;
        int ring;
    };
    // The host block is raised to the next power of two, and 0 or -3 become 1. Ring sizes follow
    // the engine block as in the engine test: 64 gives 128, 128 gives 256.
    const Case cases[] = {{1, 1, 128},      {37, 64, 128}, {64, 64, 128}, {100, 128, 256},
                          {512, 512, 1024}, {0, 1, 128},   {-3, 1, 128}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.hostBlock);
        EXPECT_EQ(KAEngineDriver::engineBlockSize(c.hostBlock), c.engineBlock);
        KADSPEngine engine;
        ASSERT_EQ(engine.buildGraphAndInputs(juce::String(kTimingGraph), true), 0);
        engine.compileEngine();
        KAEngineDriver driver(engine);
        ASSERT_EQ(driver.prepare(48000.0, c.hostBlock, 1, 4), 0);
        EXPECT_EQ(engine.getInputRing(0).getState().getBufferSize(), c.ring);
        EXPECT_EQ(engine.getOutputRing(3).getState().getBufferSize(), c.ring);
        // The output ring starts holding kLatencySamples of silence.
        EXPECT_EQ(engine.getOutputRing(3).getReadAvailable(), KAEngineDriver::kLatencySamples);
    }
}

TEST(EngineDriverTest, MIDIIsStampedWithTheTimeItsSampleReachesTheEngine)
{
    struct Case
    {
        int blockSize;
        int blocksBefore;
        int offset;
    };
    // For example, 5 blocks of 37 plus offset 36 should give a stamp of 185 + 36 = 221, and 70
    // blocks of 1 with offset 0 a stamp of 70.
    const Case cases[] = {{37, 0, 10},  {37, 1, 10}, {37, 5, 36},
                          {100, 3, 99}, {64, 2, 0},  {1, 70, 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message()
                     << c.blockSize << " x " << c.blocksBefore << " + " << c.offset);
        KADSPEngine engine;
        ASSERT_EQ(engine.buildGraphAndInputs(juce::String(kTimingGraph), true), 0);
        engine.compileEngine();
        KAEngineDriver driver(engine);
        ASSERT_EQ(driver.prepare(44100.0, c.blockSize, 0, 1), 0);
        std::vector<float> out(static_cast<std::size_t>(c.blockSize));
        float* outPtr = out.data();
        for (int b = 0; b < c.blocksBefore; ++b)
            driver.processBlock(nullptr, 0, &outPtr, 1, c.blockSize);
        const TimedMIDI m = midiNoteOn(0, 60, 100);
        const ka::MIDIMessageView view{m.bytes.data(), 3, c.offset};
        ASSERT_EQ(driver.queueMIDI(&view, 1, c.blockSize), 1);
        // Asking with a time of 2^40 makes every queued event due, so the queue can be inspected.
        const KAControlEventRange queued = driver.getEventQueue().getDueEvents(int64_t(1) << 40);
        ASSERT_EQ(queued.size(), 1);
        EXPECT_EQ(queued[0].time, static_cast<int64_t>(c.blockSize) * c.blocksBefore + c.offset);
    }
}

TEST(EngineDriverTest, ResetRestartsTheClockWithoutStrandingQueuedEvents)
{
    KADSPEngine engine;
    ASSERT_EQ(engine.buildGraphAndInputs(juce::String(kTimingGraph), true), 0);
    engine.compileEngine();
    KAEngineDriver driver(engine);
    ASSERT_EQ(driver.prepare(44100.0, 64, 0, 2), 0);
    std::vector<float> left(64), gate(64);
    float* outs[2] = {left.data(), gate.data()};
    for (int b = 0; b < 100; ++b) driver.processBlock(nullptr, 0, outs, 2, 64);
    // 100 blocks of 64 advance the clock to 6400.
    ASSERT_EQ(driver.getChunkClock(), 6400);

    // A note queued for the next block, then a reset before that block runs.
    const TimedMIDI m = midiNoteOn(0, 60, 100);
    const ka::MIDIMessageView view{m.bytes.data(), 3, 30};
    ASSERT_EQ(driver.queueMIDI(&view, 1, 64), 1);
    // The note was queued at 6400 + 30 = 6430, before the reset set the clock back to 0; after the
    // reset it still plays at sample 30, and the queue ends empty.
    driver.reset();
    EXPECT_EQ(driver.getChunkClock(), 0);
    // Two blocks are run because the first returns the 64 samples of latency; the second holds the
    // first chunk after the reset.
    driver.processBlock(nullptr, 0, outs, 2, 64);
    driver.processBlock(nullptr, 0, outs, 2, 64);
    // It plays at its own sample of the first chunk after the reset, 64 samples later.
    EXPECT_EQ(gate[29], 0.0f);
    EXPECT_GT(gate[30], 0.0f);
    EXPECT_EQ(driver.getEventQueue().getReadAvailable(), 0);
}

TEST(EngineDriverTest, ADisabledEngineGivesSilenceAndTakesNothing)
{
    KADSPEngine engine;
    ASSERT_EQ(engine.buildGraphAndInputs(juce::String(kTimingGraph), true), 0);
    engine.compileEngine();
    KAEngineDriver driver(engine);
    ASSERT_EQ(driver.prepare(44100.0, 64, 0, 2), 0);
    // The engine is disabled after preparation. The MIDI passed with the block is dropped, the
    // clock and pending count stay at 0, and all three outputs are zeroed.
    engine.setEnabled(false);
    std::vector<float> a(64, 7.0f), b(64, 7.0f), c(64, 7.0f);
    float* outs[3] = {a.data(), b.data(), c.data()};
    const TimedMIDI m = midiNoteOn(0, 60, 100);
    const ka::MIDIMessageView view{m.bytes.data(), 3, 0};
    driver.processBlock(nullptr, 0, outs, 3, 64, &view, 1);
    for (const auto* v : {&a, &b, &c})
        for (float x : *v) EXPECT_EQ(x, 0.0f);
    EXPECT_EQ(driver.getChunkClock(), 0);
    EXPECT_EQ(driver.getSamplesPending(), 0);
    EXPECT_EQ(driver.getEventQueue().getReadAvailable(), 0);

    // A graph that cannot be prepared leaves the engine disabled.
    KADSPEngine unbuilt;
    KAEngineDriver unbuiltDriver(unbuilt);
    // Preparing an engine that was never built fails, and the engine is left disabled.
    EXPECT_NE(unbuiltDriver.prepare(44100.0, 64, 0, 2), 0);
    EXPECT_FALSE(unbuilt.isEnabled());
}

#ifdef VELKO_TEST_HAS_MXCSR
TEST(EngineDriverTest, DenormalsAreFlushedWhileBlocksRunAndTheThreadsModeIsKept)
{
    constexpr unsigned kFlushBits = 0x8040; // flush-to-zero and denormals-are-zero
    const unsigned before = _mm_getcsr();
    // The flush bits are cleared first, so any flushing seen during the blocks comes from the
    // driver itself.
    _mm_setcsr(before & ~kFlushBits);

    KADSPEngine engine;
    ASSERT_EQ(engine.buildGraphAndInputs(juce::String(R"(
<rootproc max_voices="4">
    <proc class="constant" name="tiny" in="1e-39"/>
    <output proc="tiny" output="out" alias="out1"/>
</rootproc>)"),
                                         true),
              0);
    engine.compileEngine();
    KAEngineDriver driver(engine);
    ASSERT_EQ(driver.prepare(44100.0, 64, 0, 1), 0);
    EXPECT_EQ(_mm_getcsr() & kFlushBits, 0u); // preparing leaves the thread's mode alone

    std::vector<float> out(64);
    float* outPtr = out.data();
    for (int b = 0; b < 4; ++b)
    {
        driver.processBlock(nullptr, 0, &outPtr, 1, 64);
        for (float x : out) EXPECT_EQ(x, 0.0f); // a denormal times the gain: flushed
        // After each block the flush bits are cleared again, as they were before it.
        EXPECT_EQ(_mm_getcsr() & kFlushBits, 0u);
    }
    // Restores the thread's original mode for the tests that follow.
    _mm_setcsr(before);
}
#endif

TEST(EngineDriverTest, ProcessingAllocatesNothingOncePrepared)
{
    KADSPEngine engine;
    // The graph reaches the input stage, the host phasor and two published signals, so their
    // processing paths are all counted.
    ASSERT_EQ(engine.buildGraphAndInputs(juce::String(R"(
<rootproc max_voices="4">
    <proc class="thru" name="through"/>
    <proc class="add" name="mix"/>
    <connect from="the_midi_inputs" output="gate1" to="mix" input="in1"/>
    <connect from="the_host_phasor" output="out" to="mix" input="in2"/>
    <input proc="through" input="in" alias="in1"/>
    <output proc="through" output="out" alias="out1"/>
    <output proc="mix" output="out" alias="out2"/>
    <signal proc="the_midi_inputs" output="pitch*" alias="pitch*"/>
    <signal proc="mix" output="out" alias="mix" length="256"/>
</rootproc>)"),
                                         true),
              0);
    engine.compileEngine();
    KAEngineDriver driver(engine);
    ASSERT_EQ(driver.prepare(44100.0, 256, 1, 2), 0);

    std::vector<float> in(1024, 0.25f), left(1024), right(1024);
    const float* ins[1] = {in.data()};
    float* outs[2] = {left.data(), right.data()};
    std::vector<TimedMIDI> midi;
    for (int i = 0; i < 40; ++i)
    {
        // Every stamp is below 50, so each message falls inside even the smallest blocks' first
        // chunk. Notes cycle over channels 1 to 4.
        midi.push_back(midiNoteOn(i % 50, 40 + i, 100, 1 + i % 4));
        midi.push_back(midiController(i % 50, i % 3 + 1, i * 3));
        midi.push_back(midiPitchWheel(i % 50, i * 400));
    }
    // Standard MIDI controllers 64 (sustain on, then off), 123 and 120, then raw program change,
    // channel pressure and polyphonic pressure status bytes.
    midi.push_back(midiController(60, 64, 127));
    midi.push_back(midiNoteOff(61, 41));
    midi.push_back(midiController(62, 64, 0));
    midi.push_back(midiController(63, 123, 0));
    midi.push_back(midiController(63, 120, 0));
    midi.push_back({63, {0xC0, 5}});
    midi.push_back({63, {0xD0, 99}});
    midi.push_back({63, {0xA0, 45, 99}});
    std::vector<ka::MIDIMessageView> views;
    for (const TimedMIDI& m : midi)
        views.push_back(
            {m.bytes.data(), static_cast<int>(m.bytes.size()), static_cast<int>(m.time)});
    KAEngineDriver::HostPosition position;
    position.isPlaying = true;

    // One block first, so that everything made on first use exists.
    driver.processBlock(ins, 1, outs, 2, 256, views.data(), static_cast<int>(views.size()),
                        &position);

    // The counter sees allocations at all.
    const long probe = velko::test::allocationCount();
    // A volatile static pointer keeps the allocation from being removed as unused.
    static int* volatile sink = nullptr;
    sink = new int(1);
    delete sink;
    ASSERT_GT(velko::test::allocationCount(), probe);

    const long before = velko::test::allocationCount();
    // Sizes of 1000 are larger than the 256 prepared for, so splitting is counted too.
    int blockSizes[] = {256, 1, 37, 100, 64, 1000, 255};
    for (int round = 0; round < 3; ++round)
    {
        engine.setInputProtocol(round); // MIDI, MPE, touches
        for (int n : blockSizes)
        {
            position.ppqPosition += 0.1;
            position.seconds += 0.05;
            driver.processBlock(ins, 1, outs, 2, n, views.data(), static_cast<int>(views.size()),
                                &position);
        }
    }
    // Reset, and a block with no MIDI and no host position, are counted as well.
    driver.reset();
    driver.processBlock(ins, 1, outs, 2, 64, nullptr, 0, nullptr);
    EXPECT_EQ(velko::test::allocationCount() - before, 0);
}

} // namespace
