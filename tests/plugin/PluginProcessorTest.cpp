// The processor without a host: what it answers, its preparation, host blocks in 64-sample
// chunks, MIDI into control events, reset, the host position, and no allocation or lock while
// processing.
#include "PluginTestSupport.h"
#include "support/AllocationHooks.h"

#include "dsp/ControlEventQueue.h"
#include "dsp/ProcHostPhasor.h"
#include "support/MessageThread.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace
{
using velko::test::BlockMIDI;
using velko::test::chunksRun;
using velko::test::makeProcessor;
using velko::test::processOneBlock;
using velko::test::processSamples;
using velko::test::queuedEvents;

constexpr double kRate = 44100.0;

bool allZero(const juce::AudioBuffer<float>& buffer)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (buffer.getSample(c, i) != 0.0f) return false;
    return true;
}

TEST(PluginProcessorTest, AnswersTheHostsQuestions)
{
    auto p = makeProcessor();
    EXPECT_EQ(p->getName(), "Velko");
    EXPECT_EQ(p->getTotalNumInputChannels(), 0);
    EXPECT_EQ(p->getTotalNumOutputChannels(), 2);
    EXPECT_EQ(p->getBusCount(false), 1);
    EXPECT_EQ(p->getBus(false, 0)->getName(), "Output");
    EXPECT_TRUE(p->acceptsMidi());
    EXPECT_FALSE(p->producesMidi());
    EXPECT_TRUE(p->supportsMPE());
    EXPECT_EQ(p->getTailLengthSeconds(), 0.0);
    EXPECT_EQ(p->getNumPrograms(), 1);
    EXPECT_EQ(p->getCurrentProgram(), 0); // the one program's index
    EXPECT_EQ(p->getProgramName(0), "");
    p->setCurrentProgram(0);
    p->changeProgramName(0, "x");
    EXPECT_EQ(p->getCurrentProgram(), 0);
    EXPECT_EQ(p->getProgramName(0), "");
    EXPECT_TRUE(p->hasEditor());
    // The editor lives above this library: without a factory installed there is none to make.
    EXPECT_EQ(p->createEditor(), nullptr);
    EXPECT_EQ(p->getOutputChannelName(0), "1");
    EXPECT_EQ(p->getOutputChannelName(1), "2");
    EXPECT_EQ(p->getInputChannelName(0), "1");
    EXPECT_TRUE(p->isOutputChannelStereoPair(0));
    EXPECT_TRUE(p->isInputChannelStereoPair(0));
    EXPECT_FALSE(p->supportsDoublePrecisionProcessing());
    EXPECT_EQ(p->getDefaultEditorSize().x, 912.0f);
    EXPECT_EQ(p->getDefaultEditorSize().y, 624.0f);
}

TEST(PluginProcessorTest, OnlyOneStereoOutputIsSupported)
{
    auto p = makeProcessor();
    using Set = juce::AudioChannelSet;
    const struct
    {
        const char* what;
        std::vector<Set> inputs, outputs;
        bool supported;
    } cases[] = {
        {"stereo out", {}, {Set::stereo()}, true},
        {"mono out", {}, {Set::mono()}, false},
        {"quadraphonic out", {}, {Set::quadraphonic()}, false},
        {"stereo in and out", {Set::stereo()}, {Set::stereo()}, false},
        {"two stereo outs", {}, {Set::stereo(), Set::stereo()}, false},
        {"no output", {}, {}, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        juce::AudioProcessor::BusesLayout layout;
        for (const Set& s : c.inputs) layout.inputBuses.add(s);
        for (const Set& s : c.outputs) layout.outputBuses.add(s);
        EXPECT_EQ(p->checkBusesLayoutSupported(layout), c.supported);
    }
}

TEST(PluginProcessorTest, LatencyIsOneChunkOncePrepared)
{
    auto p = makeProcessor();
    EXPECT_EQ(p->getLatencySamples(), 0);
    for (const int blockSize : {1, 32, 100, 512, 4096})
    {
        SCOPED_TRACE(blockSize);
        p->prepareToPlay(kRate, blockSize);
        EXPECT_EQ(p->getLatencySamples(), 64);
        EXPECT_TRUE(p->getEngine().isEnabled());
    }
}

TEST(PluginProcessorTest, BlocksOfOneHundredRunOneOrTwoChunks)
{
    auto p = makeProcessor();
    p->prepareToPlay(kRate, 100);
    // The engine is prepared for the block size raised to a power of two.
    EXPECT_EQ(p->getEngine().getBufferSize(), 128);
    const int expected[] = {1, 2, 1, 2, 1, 2, 1, 2, 2};
    for (int block = 0; block < 9; ++block)
    {
        SCOPED_TRACE(block);
        const int64_t before = chunksRun(*p);
        processOneBlock(*p, 100);
        EXPECT_EQ(chunksRun(*p) - before, expected[block]);
    }
    EXPECT_EQ(p->getDriver().getSamplesPending(), 900 - 14 * 64);
}

TEST(PluginProcessorTest, TheFirstBlockOf32IsSilentAndItsNoteReachesTheFirstChunk)
{
    auto p = makeProcessor();
    p->prepareToPlay(kRate, 32);
    const auto first = processOneBlock(*p, 32, {{{0x90, 60, 100}, 10}});
    EXPECT_TRUE(allZero(first));
    EXPECT_EQ(chunksRun(*p), 0);
    const auto waiting = queuedEvents(*p);
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_EQ(waiting[0].time, 10);
    EXPECT_EQ(waiting[0].type, kNoteOn);

    processOneBlock(*p, 32);
    EXPECT_EQ(chunksRun(*p), 1);
    EXPECT_TRUE(queuedEvents(*p).empty()); // handed to the engine with the first chunk
}

// Renders notes through a fresh processor in host blocks of one size.
std::vector<float> renderNotes(int blockSize, int length)
{
    auto p = makeProcessor();
    p->prepareToPlay(kRate, blockSize);
    const struct
    {
        int time;
        std::vector<uint8_t> bytes;
    } notes[] = {{3, {0x90, 60, 100}},   {700, {0x90, 64, 80}}, {1500, {0xb0, 1, 100}},
                 {2200, {0xe0, 0, 80}},  {4000, {0x80, 60, 0}}, {4001, {0x80, 64, 0}},
                 {5000, {0x90, 67, 127}}};
    std::vector<float> out;
    for (int start = 0; start < length; start += blockSize)
    {
        const int n = std::min(blockSize, length - start);
        std::vector<BlockMIDI> midi;
        for (const auto& note : notes)
            if (note.time >= start && note.time < start + n)
                midi.push_back({note.bytes, note.time - start});
        const auto block = processOneBlock(*p, n, midi);
        for (int i = 0; i < n; ++i)
        {
            out.push_back(block.getSample(0, i));
            out.push_back(block.getSample(1, i));
        }
    }
    return out;
}

TEST(PluginProcessorTest, OutputDoesNotDependOnTheHostBlockSize)
{
    const int length = 8000;
    const std::vector<float> reference = renderNotes(64, length);
    double energy = 0.0;
    for (const float v : reference) energy += double(v) * v;
    EXPECT_GT(energy, 1.0); // the notes sound
    for (const int blockSize : {1, 32, 100, 512})
    {
        SCOPED_TRACE(blockSize);
        EXPECT_EQ(renderNotes(blockSize, length), reference);
    }
}

TEST(PluginProcessorTest, MIDIMessagesBecomeControlEvents)
{
    const float f127 = 127.0f;
    const struct
    {
        const char* what;
        std::vector<uint8_t> bytes;
        int type, channel, id;
        float value, value2;
    } cases[] = {
        {"note on", {0x90, 60, 127}, kNoteOn, 1, 60, 60.0f, 1.0f},
        {"note on, velocity 0, channel 16", {0x9f, 61, 0}, kNoteOff, 16, 61, 61.0f, 0.0f},
        {"note off with release velocity", {0x80, 62, 64}, kNoteOff, 1, 62, 62.0f, 64 / f127},
        {"sustain at 63", {0xb0, 64, 63}, kSustainPedal, 1, 0, 0.0f, 0.0f},
        {"sustain at 64", {0xb0, 64, 64}, kSustainPedal, 1, 0, 1.0f, 0.0f},
        {"controller 1", {0xb0, 1, 127}, kController, 1, 0, 1.0f, 1.0f},
        {"controller 74", {0xb4, 74, 32}, kController, 5, 0, 74.0f, 32 / f127},
        {"pitch wheel centre", {0xe0, 0x00, 0x40}, kPitchWheel, 1, 0, 8192.0f, 0.0f},
        {"pitch wheel top", {0xe1, 0x7f, 0x7f}, kPitchWheel, 2, 0, 16383.0f, 0.0f},
        {"key pressure", {0xa2, 60, 64}, kNotePressure, 3, 60, 60.0f, 64 / f127},
        {"channel pressure", {0xd0, 100}, kChannelPressure, 1, 0, 100 / f127, 0.0f},
        {"program change 127 on channel 3", {0xc2, 127}, kProgramChange, 3, 3, 127.0f, 0.0f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        auto p = makeProcessor();
        p->prepareToPlay(kRate, 100);
        processSamples(*p, 1000, 100); // the next block starts at sample 1000
        // Sixteen samples run no chunk, so the event stays queued.
        processOneBlock(*p, 16, {{c.bytes, 5}});
        const auto events = queuedEvents(*p);
        ASSERT_EQ(events.size(), 1u);
        const KAControlEvent& e = events[0];
        EXPECT_EQ(e.time, 1005);
        EXPECT_EQ(e.type, c.type);
        EXPECT_EQ(e.channel, c.channel);
        EXPECT_EQ(e.id, c.id);
        EXPECT_EQ(e.value, c.value);
        EXPECT_EQ(e.value2, c.value2);
    }
}

TEST(PluginProcessorTest, SystemMessagesMakeNoEvent)
{
    auto p = makeProcessor();
    p->prepareToPlay(kRate, 16);
    processOneBlock(*p, 16,
                    {{{0x90, 60, 100}, 1},
                     {{0xf8}, 2},
                     {{0xf0, 0x7e, 0x7f, 0x06, 0x01, 0xf7}, 3},
                     {{0x80, 60, 0}, 4}});
    const auto events = queuedEvents(*p);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].type, kNoteOn);
    EXPECT_EQ(events[1].type, kNoteOff);
    EXPECT_EQ(events[1].time, 4);
}

// A note held through 1,100 controller messages of one host block (a dense controller stream in
// an offline block of 8192) ends as it does without them: the controllers that do not fit are
// dropped, never the note-off behind them.
TEST(PluginProcessorTest, ABlockCrowdedWithControllersStillEndsItsNotes)
{
    const int blockSize = 8192;
    const auto render = [&](int controllers, bool noteOff = true)
    {
        auto p = makeProcessor();
        p->prepareToPlay(kRate, blockSize);
        std::vector<BlockMIDI> first = {{{0x90, 60, 100}, 0}};
        // Controller 100 drives nothing in the default patch, so only the queue sees it.
        for (int i = 0; i < controllers; ++i)
            first.push_back(
                {{0xb0, 100, static_cast<uint8_t>(i % 128)}, 1 + i * 6000 / controllers});
        if (noteOff) first.push_back({{0x80, 60, 0}, 7000});
        std::vector<float> out;
        for (int block = 0; block < 6; ++block)
        {
            const auto b =
                processOneBlock(*p, blockSize, block == 0 ? first : std::vector<BlockMIDI>{});
            out.insert(out.end(), b.getReadPointer(0), b.getReadPointer(0) + blockSize);
        }
        return out;
    };
    const std::vector<float> plain = render(0);
    const auto rms = [&](const std::vector<float>& x, int block)
    {
        double sum = 0.0;
        for (int i = block * blockSize; i < (block + 1) * blockSize; ++i)
            sum += double(x[std::size_t(i)]) * x[std::size_t(i)];
        return std::sqrt(sum / blockSize);
    };
    ASSERT_GT(rms(plain, 0), 0.01);     // the note sounds
    ASSERT_NE(render(0, false), plain); // and its note-off tells
    for (const int controllers : {700, 1100, 3000})
    {
        SCOPED_TRACE(controllers);
        EXPECT_EQ(render(controllers), plain);
    }
}

TEST(PluginProcessorTest, ResetRestartsTheClockAndKeepsQueuedEvents)
{
    auto p = makeProcessor();
    p->prepareToPlay(kRate, 100);
    processSamples(*p, 1000, 100);
    processOneBlock(*p, 16, {{{0x90, 60, 100}, 2}, {{0x90, 64, 100}, 9}});
    const int64_t clockBefore = p->getDriver().getChunkClock();
    const int pendingBefore = p->getDriver().getSamplesPending();
    const auto before = queuedEvents(*p);
    ASSERT_EQ(before.size(), 2u);

    p->reset();
    EXPECT_EQ(p->getDriver().getChunkClock(), 0);
    EXPECT_EQ(p->getDriver().getSamplesPending(), pendingBefore);
    const auto after = queuedEvents(*p);
    ASSERT_EQ(after.size(), 2u);
    for (std::size_t i = 0; i < after.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(after[i].type, before[i].type);
        EXPECT_EQ(after[i].time, before[i].time - clockBefore); // same place after the clock
    }
    // They reach the engine with the next chunk.
    processOneBlock(*p, 16);
    EXPECT_TRUE(queuedEvents(*p).empty());
}

TEST(PluginProcessorTest, UnpreparedProcessorOutputsSilenceAndLeavesTheMIDI)
{
    auto p = makeProcessor();
    juce::AudioBuffer<float> buffer(2, 64);
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill(buffer.getWritePointer(c), 1.0f, 64);
    juce::MidiBuffer midi = velko::test::midiBuffer({{{0x90, 60, 100}, 0}});
    p->processBlock(buffer, midi);
    EXPECT_TRUE(allZero(buffer));
    EXPECT_EQ(midi.getNumEvents(), 1);
    EXPECT_TRUE(queuedEvents(*p).empty());
    EXPECT_EQ(chunksRun(*p), 0);
}

// A play head that reports a fixed position, or none.
class FixedPlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> position;
    juce::Optional<PositionInfo> getPosition() const override { return position; }
};

TEST(PluginProcessorTest, TheHostPositionReachesThePhasor)
{
    const double nan = std::nan("");
    const struct
    {
        const char* what;
        bool hasPlayHead, delivers, playing;
        double bpm, ppq;
        double tempoSeen, positionSeen;
    } cases[] = {
        {"playing", true, true, true, 96.0, 2.25, 96.0, 2.25},
        {"stopped", true, true, false, 96.0, 2.25, 0.0, 0.0},
        {"no position", true, false, true, 96.0, 2.25, 0.0, 0.0},
        {"no play head", false, false, true, 96.0, 2.25, 0.0, 0.0},
        {"tempo not a number", true, true, true, nan, 1.0, 120.0, 1.0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        auto p = makeProcessor();
        FixedPlayHead playHead;
        if (c.delivers)
        {
            juce::AudioPlayHead::PositionInfo info;
            info.setIsPlaying(c.playing);
            info.setBpm(c.bpm);
            info.setPpqPosition(c.ppq);
            info.setTimeInSeconds(1.0);
            playHead.position = info;
        }
        if (c.hasPlayHead) p->setPlayHead(&playHead);
        p->prepareToPlay(kRate, 64);
        processOneBlock(*p, 64);
        const KAProcHostPhasor* phasor = p->getEngine().getHostPhasor();
        ASSERT_NE(phasor, nullptr);
        EXPECT_EQ(phasor->getTempo(), c.tempoSeen);
        EXPECT_EQ(phasor->getPosition(), c.positionSeen);
        p->setPlayHead(nullptr);
    }
}

// Also with a JUCE message thread alive, which host writes on the audio thread must not ask JUCE
// about (its answer takes a lock).
TEST(PluginProcessorTest, ProcessingNeitherAllocatesNorLocks)
{
    {
        // The hooks see what they count.
        const long allocations = velko::test::allocationCount();
#if VELKO_TEST_COUNTS_LOCKS
        const long locks = velko::test::lockCount();
#endif
        auto* block = new std::vector<int>(100);
        std::mutex m;
        m.lock();
        m.unlock();
        delete block;
        ASSERT_GE(velko::test::allocationCount() - allocations, 1);
#if VELKO_TEST_COUNTS_LOCKS
        ASSERT_GE(velko::test::lockCount() - locks, 1);
#endif
    }

    velko::test::ScopedMessageThread messageThread;
    auto p = makeProcessor();
    p->prepareToPlay(kRate, 256);
    std::vector<long> allocationsByBlock, locksByBlock;
    std::thread audio(
        [&]
        {
            processSamples(*p, 4096, 256); // first-use set-up out of the way
            juce::AudioBuffer<float> buffer(2, 256);
            // Notes, a controller, the pitch wheel, a program change and a system exclusive
            // message.
            juce::MidiBuffer midi =
                velko::test::midiBuffer({{{0x90, 60, 100}, 0},
                                         {{0xb0, 1, 64}, 10},
                                         {{0xe0, 0, 70}, 20},
                                         {{0xc0, 5}, 30},
                                         {{0xf0, 0x7e, 0x7f, 0x06, 0x01, 0xf7}, 40},
                                         {{0x80, 60, 0}, 200}});
            const juce::MidiBuffer copy = midi;
            allocationsByBlock.reserve(50);
            locksByBlock.reserve(50);
            for (int block = 0; block < 50; ++block)
            {
                midi =
                    copy; // copying into the kept storage allocates nothing once it is big enough
                const long allocations = velko::test::allocationCount();
#if VELKO_TEST_COUNTS_LOCKS
                const long locks = velko::test::lockCount();
#endif
                p->processBlock(buffer, midi);
                // A host writing parameters on the audio thread between blocks: every parameter,
                // by each of the three ways in (the sequencer's parameters reach a proc whose
                // parameter names are open-ended).
                for (int i = 0; i < p->getNumParameters(); ++i)
                {
                    const float position = 0.01f * static_cast<float>((block + i) % 100);
                    p->setParameterNormalized(i, position);
                    p->getParameters()[i]->setValue(1.0f - position);
                    p->setParameter(i, p->getParameterDefaultValue(i));
                }
                allocationsByBlock.push_back(velko::test::allocationCount() - allocations);
#if VELKO_TEST_COUNTS_LOCKS
                locksByBlock.push_back(velko::test::lockCount() - locks);
#endif
            }
        });
    audio.join();
    ASSERT_EQ(allocationsByBlock.size(), 50u);
    for (std::size_t block = 0; block < allocationsByBlock.size(); ++block)
    {
        EXPECT_EQ(allocationsByBlock[block], 0) << "block " << block;
#if VELKO_TEST_COUNTS_LOCKS
        EXPECT_EQ(locksByBlock[block], 0) << "block " << block;
#endif
    }
}

// Records which MIDI programs reach it, and on which thread.
class RecordingProcessor : public VelkoProcessor
{
public:
    struct Call
    {
        int program; // 127 for a revert
        std::thread::id thread;
        int64_t time; // where the engine's clock stood
    };

    void loadMIDIProgram(int program) override { record(program); }
    void revertToSavedPreset() override { record(127); }
    void record(int program)
    {
        calls.push_back({program, std::this_thread::get_id(), getDriver().getNextBlockStartTime()});
    }

    std::vector<Call> calls;
};

TEST(PluginProcessorTest, ProgramChangesAreCarriedOutOnTheMessageThread)
{
    velko::test::ScopedMessageThread messageThread;
    auto p = velko::test::makeProcessorOfKind<RecordingProcessor>();
    p->prepareToPlay(kRate, 64);
    std::thread::id audioThread;
    std::thread audio(
        [&]
        {
            audioThread = std::this_thread::get_id();
            processOneBlock(*p, 64, {{{0xc2, 5}, 3}, {{0xc0, 127}, 9}, {{0xcf, 200 & 0x7f}, 10}});
        });
    audio.join();
    ASSERT_TRUE(messageThread.runUntil([&] { return p->calls.size() >= 3; }, 5000));
    ASSERT_EQ(p->calls.size(), 3u);
    EXPECT_EQ(p->calls[0].program, 5);
    EXPECT_EQ(p->calls[1].program, 127);
    EXPECT_EQ(p->calls[2].program, 72);
    for (const auto& call : p->calls)
    {
        EXPECT_EQ(call.thread, std::this_thread::get_id());
        EXPECT_NE(call.thread, audioThread);
    }
}

TEST(PluginProcessorTest, WithoutAMessageLoopTheOwnerCarriesOutProgramChanges)
{
    auto p = velko::test::makeProcessorOfKind<RecordingProcessor>();
    p->prepareToPlay(kRate, 64);
    processOneBlock(*p, 64, {{{0xc0, 9}, 0}});
    EXPECT_TRUE(p->calls.empty());
    p->handlePendingRequests();
    ASSERT_EQ(p->calls.size(), 1u);
    EXPECT_EQ(p->calls[0].program, 9);
}

TEST(PluginProcessorTest, ProgramChangesBeyondTheQueueAreDropped)
{
    auto p = velko::test::makeProcessorOfKind<RecordingProcessor>();
    p->prepareToPlay(kRate, 64);
    std::vector<BlockMIDI> messages;
    for (int i = 0; i < KAPluginProcessor::kProgramRequestCapacity + 10; ++i)
        messages.push_back({{0xc0, static_cast<uint8_t>(i % 100)}, 0});
    processOneBlock(*p, 64, messages);
    p->handlePendingRequests();
    // The queue keeps one slot free to tell full from empty.
    EXPECT_EQ(p->calls.size(),
              static_cast<std::size_t>(KAPluginProcessor::kProgramRequestCapacity - 1));
}

// Offline, a change waits for the end of its chunk, which may lie beyond its block. When the
// host stops and starts the plug-in again (prepareToPlay on resume) or resets it in between, the
// engine's clock moves under the changes still waiting: they are carried out before the next
// block plays anything, and the changes that come later still follow them in order.
TEST(PluginProcessorTest, OfflineChangesWaitingAcrossARestartAreAllCarriedOutInOrder)
{
    const std::vector<std::pair<const char*, std::function<void(KAPluginProcessor&)>>> restarts = {
        {"prepareToPlay", [](KAPluginProcessor& p) { p.prepareToPlay(kRate, 100); }},
        {"reset", [](KAPluginProcessor& p) { p.reset(); }},
    };
    for (const auto& [name, restart] : restarts)
    {
        SCOPED_TRACE(name);
        auto p = velko::test::makeProcessorOfKind<RecordingProcessor>();
        p->setNonRealtime(true);
        p->prepareToPlay(kRate, 100);
        processSamples(*p, 100, 100);
        // Samples 193 and 195 lie in the chunk that ends at 256, after this block's end.
        processOneBlock(*p, 100, {{{0xc0, 5}, 93}, {{0xc1, 6}, 95}});
        EXPECT_TRUE(p->calls.empty());

        restart(*p);
        const int64_t restartedAt = p->getDriver().getNextBlockStartTime();
        ASSERT_GT(restartedAt, 0); // a clock that has moved on, samples still pending
        processOneBlock(*p, 100, {{{0xc0, 7}, 10}});
        processSamples(*p, 200, 100);

        ASSERT_EQ(p->calls.size(), 3u);
        EXPECT_EQ(p->calls[0].program, 5);
        EXPECT_EQ(p->calls[1].program, 6);
        EXPECT_EQ(p->calls[2].program, 7);
        EXPECT_EQ(p->calls[0].time, restartedAt);
        EXPECT_EQ(p->calls[1].time, restartedAt);
        const int64_t chunk = KADSPEngine::kChunkSize;
        EXPECT_EQ(p->calls[2].time, ((restartedAt + 10) / chunk + 1) * chunk);
    }
}

} // namespace
