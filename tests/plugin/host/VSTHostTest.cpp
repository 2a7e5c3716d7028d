// A small VST 2.4 host of ours: loads the built Velko.so, creates instances through
// VSTPluginMain and checks everything the host is told, MIDI rendering at several block sizes,
// parameter writes from a second thread while the audio thread renders, hostile events and
// values, and a host whose X server goes away.
#if VELKO_TEST_COUNTS_HEAP_CALLS
#include "HeapCalls.h"
#include "support/AllocationHooks.h"
#endif

#include "HostedEffect.h"

#include <pluginterfaces/vst2.x/aeffectx.h>

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace
{

constexpr int kExpectedParams = 130;
constexpr float kPlayerRate = 44100.0f;

// What the host side saw: automation messages from the plug-in.
std::atomic<int> automationMessages{0};
// Whether our host answers the version query (a host that does not gets no plug-in).
std::atomic<bool> answerVersion{true};

VstIntPtr playerHostCallback(AEffect*, int opcode, int, VstIntPtr, void*, float)
{
    switch (opcode)
    {
    case audioMasterVersion:
        return answerVersion.load() ? 2400 : 0;
    case audioMasterAutomate:
        ++automationMessages;
        return 0;
    case audioMasterGetCurrentProcessLevel:
        return kVstProcessLevelRealtime;
    default:
        return 0; // no time information, nothing else supported
    }
}

class PlayerInstance : public velko::test::HostedEffect
{
public:
    PlayerInstance() : HostedEffect(playerHostCallback) {}

    // A text the plug-in writes into a generous, pre-filled buffer.
    std::string text(int opcode, int index = 0)
    {
        char buffer[512];
        std::memset(buffer, 'x', sizeof(buffer));
        buffer[sizeof(buffer) - 1] = '\0';
        dispatch(opcode, index, 0, buffer);
        return std::string(buffer);
    }

    void start(int blockSize) { HostedEffect::start(kPlayerRate, blockSize); }
};

// A block's MIDI in the layout hosts use: the event count, padding, then event pointers.
struct MIDIBlock
{
    int numEvents = 0;
    VstIntPtr reserved = 0;
    VstEvent* events[8] = {};
};

struct MIDINote
{
    int64_t time;
    unsigned char bytes[3];
};

// Renders length samples of both outputs in host blocks of blockSize, handing each note to the
// plug-in before the block that holds its time.
std::vector<std::vector<float>> render(PlayerInstance& instance, int blockSize, int length,
                                       const std::vector<MIDINote>& notes)
{
    std::vector<std::vector<float>> out(2, std::vector<float>(static_cast<std::size_t>(length)));
    std::vector<float> left(static_cast<std::size_t>(blockSize));
    std::vector<float> right(static_cast<std::size_t>(blockSize));
    float* outputs[2] = {left.data(), right.data()};
    std::vector<VstMidiEvent> midi(8);
    for (int start = 0; start < length; start += blockSize)
    {
        const int n = std::min(blockSize, length - start);
        MIDIBlock block;
        for (const MIDINote& note : notes)
        {
            if (note.time < start || note.time >= start + n || block.numEvents == 8) continue;
            VstMidiEvent& e = midi[static_cast<std::size_t>(block.numEvents)];
            std::memset(&e, 0, sizeof(e));
            e.type = kVstMidiType;
            e.byteSize = sizeof(VstMidiEvent);
            e.deltaFrames = static_cast<int>(note.time - start);
            std::memcpy(e.midiData, note.bytes, 3);
            block.events[block.numEvents++] = reinterpret_cast<VstEvent*>(&e);
        }
        if (block.numEvents > 0) instance.dispatch(effProcessEvents, 0, 0, &block);
        instance.get()->processReplacing(instance.get(), nullptr, outputs, n);
        for (int c = 0; c < 2; ++c)
            std::copy(outputs[c], outputs[c] + n, out[static_cast<std::size_t>(c)].begin() + start);
    }
    return out;
}

double rms(const std::vector<float>& x, int from, int to)
{
    double sum = 0.0;
    for (int i = from; i < to; ++i) sum += double(x[std::size_t(i)]) * x[std::size_t(i)];
    return std::sqrt(sum / std::max(1, to - from));
}

bool allFinite(const std::vector<std::vector<float>>& channels)
{
    for (const auto& c : channels)
        for (const float v : c)
            if (!std::isfinite(v)) return false;
    return true;
}

TEST(VSTHostTest, TheEffectRecordDescribesAStereoSynthWithoutInputs)
{
    PlayerInstance instance;
    const AEffect* e = instance.get();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->magic, kEffectMagic);
    EXPECT_EQ(e->uniqueID, ('V' << 24) | ('e' << 16) | ('l' << 8) | 'k');
    EXPECT_EQ(e->version, 183);
    EXPECT_EQ(e->numParams, kExpectedParams);
    EXPECT_EQ(e->numPrograms, 1);
    EXPECT_EQ(e->numInputs, 0);
    EXPECT_EQ(e->numOutputs, 2);
    // An editor, replacing processing, program chunks, a synthesizer; no double precision.
    EXPECT_EQ(e->flags,
              effFlagsHasEditor | effFlagsCanReplacing | effFlagsProgramChunks | effFlagsIsSynth);
    EXPECT_NE(e->processReplacing, nullptr);
}

TEST(VSTHostTest, ReturnsNoPluginToAHostThatGivesNoVersion)
{
    const velko::test::EntryFunction entry = velko::test::vstEntryPoint();
    ASSERT_NE(entry, nullptr);
    answerVersion = false;
    AEffect* e = entry(playerHostCallback);
    answerVersion = true;
    EXPECT_EQ(e, nullptr);
}

TEST(VSTHostTest, AnswersEveryTextAndNumberQuery)
{
    PlayerInstance instance;
    ASSERT_NE(instance.get(), nullptr);
    struct TextCase
    {
        const char* name;
        int opcode;
        int index;
        const char* text;
    };
    const TextCase texts[] = {
        {"effect name", effGetEffectName, 0, "Velko"},
        {"product", effGetProductString, 0, "Velko"},
        {"vendor", effGetVendorString, 0, "Kestrow Audio"},
        {"program name", effGetProgramName, 0, ""},
        {"first parameter", effGetParamName, 0, "key_voices"},
        {"sequencer value 0", effGetParamName, 23, "seq_value0"},
        {"sequencer pulse 15", effGetParamName, 54, "seq_pulse15"},
        {"name cut to 16 bytes", effGetParamName, 122, "output_input_gai"},
        {"last parameter", effGetParamName, 129, "master_tune"},
        {"display of key_voices", effGetParamDisplay, 0, "4.00"},
        {"display of osc_pitch", effGetParamDisplay, 86, "220.00"},
        {"display of master_tune", effGetParamDisplay, 129, "440.00"},
        {"no label", effGetParamLabel, 86, ""},
    };
    for (const TextCase& c : texts)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(instance.text(c.opcode, c.index), c.text);
    }

    struct NumberCase
    {
        const char* name;
        int opcode;
        int index;
        VstIntPtr answer;
    };
    const NumberCase numbers[] = {
        {"vendor version", effGetVendorVersion, 0, 183},
        {"category synthesizer", effGetPlugCategory, 0, kPlugCategSynth},
        {"current program, the only one", effGetProgram, 0, 0},
        {"VST version", effGetVstVersion, 0, kVstVersion},
        {"automatable knob", effCanBeAutomated, 0, 1},
        {"patcher matrix not automatable", effCanBeAutomated, 127, 0},
        {"scale not automatable", effCanBeAutomated, 128, 0},
        {"master tune not automatable", effCanBeAutomated, 129, 0},
    };
    for (const NumberCase& c : numbers)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(instance.dispatch(c.opcode, c.index), c.answer);
    }

    // One program, number 0 and without a name, whatever the host asks of it.
    char newName[] = "Mine";
    instance.dispatch(effSetProgram, 0, 0);
    instance.dispatch(effSetProgramName, 0, 0, newName);
    EXPECT_EQ(instance.dispatch(effGetProgram), 0);
    EXPECT_EQ(instance.text(effGetProgramName), "");
    EXPECT_EQ(instance.text(effGetProgramNameIndexed, 0), "");

    // The display text of a written value: the plain value with two decimals.
    struct DisplayCase
    {
        int index;
        float position;
        const char* text;
    };
    const DisplayCase displays[] = {
        {117, 0.5f, "0.50"},  // filter_q, 0 ... 1
        {117, 1.0f, "1.00"},  // filter_q
        {118, 0.0f, "-1.00"}, // filter_mix, -1 ... 1
        {118, 0.75f, "0.50"}, // filter_mix
    };
    for (const DisplayCase& c : displays)
    {
        SCOPED_TRACE(std::to_string(c.index) + " at " + std::to_string(c.position));
        instance.get()->setParameter(instance.get(), c.index, c.position);
        EXPECT_EQ(instance.text(effGetParamDisplay, c.index), c.text);
        EXPECT_NEAR(instance.get()->getParameter(instance.get(), c.index), c.position, 1e-6f);
    }

    // Every parameter name fits 16 bytes, every display text 24.
    for (int i = 0; i < kExpectedParams; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_LE(instance.text(effGetParamName, i).size(), 16u);
        EXPECT_FALSE(instance.text(effGetParamName, i).empty());
        EXPECT_LE(instance.text(effGetParamDisplay, i).size(), 24u);
    }
}

TEST(VSTHostTest, CapabilityQueries)
{
    PlayerInstance instance;
    ASSERT_NE(instance.get(), nullptr);
    struct Case
    {
        const char* query;
        VstIntPtr answer;
    };
    const Case cases[] = {
        {"receiveVstEvents", 1},
        {"receiveVstMidiEvent", 1},
        {"receiveVstMidiEvents", 1},
        {"sendVstEvents", -1},
        {"sendVstMidiEvent", -1},
        {"sendVstMidiEvents", -1},
        {"receiveVstTimeInfo", 1},
        {"conformsToWindowRules", 1},
        {"bypass", 1},
        {"openCloseAnyThread", -1},
        {"MPE", 1},
        {"supportsViewDpiScaling", 0},
        {"hasCockosExtensions", 0},
        {"offline", 0},
        {"", 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(instance.dispatch(effCanDo, 0, 0, const_cast<char*>(c.query)), c.answer);
    }
}

TEST(VSTHostTest, LatencyIsOneChunkOnceStarted)
{
    PlayerInstance instance;
    ASSERT_NE(instance.get(), nullptr);
    instance.start(256);
    EXPECT_EQ(instance.get()->initialDelay, 64);
}

TEST(VSTHostTest, NotesSoundTheSameAtEveryBlockSize)
{
    const int length = static_cast<int>(kPlayerRate * 0.5f);
    const int noteOff = static_cast<int>(kPlayerRate * 0.3f);
    const std::vector<MIDINote> notes = {{0, {0x90, 60, 100}},
                                         {5000, {0x90, 67, 90}},
                                         {noteOff, {0x80, 60, 0}},
                                         {noteOff + 1, {0x80, 67, 0}}};

    std::vector<std::vector<float>> reference;
    {
        PlayerInstance instance;
        ASSERT_NE(instance.get(), nullptr);
        instance.start(64);
        reference = render(instance, 64, length, notes);
    }
    ASSERT_TRUE(allFinite(reference));
    // The notes sound: loud while held, far quieter without notes.
    EXPECT_GT(rms(reference[0], 2000, noteOff), 0.01);
    {
        PlayerInstance silent;
        ASSERT_NE(silent.get(), nullptr);
        silent.start(64);
        const auto quiet = render(silent, 64, length, {});
        EXPECT_LT(rms(quiet[0], 0, length), 0.001);
    }

    for (const int blockSize : {1, 32, 100, 512})
    {
        SCOPED_TRACE(blockSize);
        PlayerInstance instance;
        ASSERT_NE(instance.get(), nullptr);
        instance.start(blockSize);
        const auto out = render(instance, blockSize, length, notes);
        EXPECT_EQ(out, reference);
    }
}

TEST(VSTHostTest, ParametersSetFromAnotherThreadWhileRendering)
{
    PlayerInstance instance;
    ASSERT_NE(instance.get(), nullptr);
    AEffect* e = instance.get();
    instance.start(128);
    automationMessages = 0;

    std::atomic<bool> done{false};
    std::thread writer(
        [&]
        {
            for (int round = 0; !done.load(); ++round)
            {
                for (int i = 0; i < kExpectedParams; ++i)
                    e->setParameter(e, i, static_cast<float>((round + i) % 11) / 10.0f);
                char text[64];
                instance.dispatch(effGetParamDisplay, round % kExpectedParams, 0, text);
            }
        });
    const std::vector<MIDINote> notes = {{0, {0x90, 60, 100}}, {3000, {0x90, 64, 100}}};
    const auto out = render(instance, 128, static_cast<int>(kPlayerRate), notes);
    done = true;
    writer.join();
    EXPECT_TRUE(allFinite(out));

    // The host's last write is what it reads back, and no write came back as automation. Reading
    // the chunk takes every write still waiting for the message thread into the patch model at
    // once, on this thread, so that an echo could not come later than the check.
    e->setParameter(e, 117, 0.25f);
    EXPECT_NEAR(e->getParameter(e, 117), 0.25f, 1e-6f);
    void* data = nullptr;
    ASSERT_GT(instance.dispatch(effGetChunk, 0, 0, &data), 0);
    EXPECT_EQ(automationMessages.load(), 0);
}

TEST(VSTHostTest, TheStateIsSavedAndLoadedWhileRendering)
{
    PlayerInstance instance;
    ASSERT_NE(instance.get(), nullptr);
    AEffect* e = instance.get();
    instance.start(100);

    // The audio thread plays while another host thread automates parameters and this one, the
    // host's main thread, saves the project's chunk and loads it back, over and over.
    std::atomic<bool> done{false};
    std::vector<std::vector<float>> out;
    std::thread audio(
        [&]
        {
            const std::vector<MIDINote> notes = {{0, {0x90, 60, 100}}, {2000, {0x90, 67, 100}}};
            out = render(instance, 100, static_cast<int>(kPlayerRate * 0.75f), notes);
            done = true;
        });
    std::thread automation(
        [&]
        {
            for (int round = 0; !done.load(); ++round)
                for (int i = 0; i < kExpectedParams; ++i)
                    e->setParameter(e, i, static_cast<float>((round * 3 + i) % 7) / 6.0f);
        });
    int loads = 0;
    while (!done.load())
    {
        void* data = nullptr;
        const VstIntPtr size = instance.dispatch(effGetChunk, 0, 0, &data);
        ASSERT_GT(size, 0);
        const std::string chunk(static_cast<const char*>(data), static_cast<std::size_t>(size));
        instance.dispatch(effSetChunk, 0, size, const_cast<char*>(chunk.data()));
        ++loads;
    }
    audio.join();
    automation.join();
    EXPECT_GT(loads, 0);
    EXPECT_TRUE(allFinite(out));

    // Quiet again, a chunk still comes back whole.
    e->setParameter(e, 117, 0.25f);
    void* data = nullptr;
    const VstIntPtr size = instance.dispatch(effGetChunk, 0, 0, &data);
    const std::string chunk(static_cast<const char*>(data), static_cast<std::size_t>(size));
    e->setParameter(e, 117, 0.75f);
    instance.dispatch(effSetChunk, 0, size, const_cast<char*>(chunk.data()));
    EXPECT_NEAR(e->getParameter(e, 117), 0.25f, 1e-6f);
}

TEST(VSTHostTest, AChunkFromOneInstanceRestoresAnother)
{
    PlayerInstance a;
    PlayerInstance b;
    AEffect* ea = a.get();
    AEffect* eb = b.get();
    ASSERT_NE(ea, nullptr);
    ASSERT_NE(eb, nullptr);
    EXPECT_NE(ea->flags & effFlagsProgramChunks, 0);
    for (int i = 0; i < kExpectedParams; ++i)
        ea->setParameter(ea, i, static_cast<float>((i * 7) % 13) / 12.0f);

    void* data = nullptr;
    const VstIntPtr size = a.dispatch(effGetChunk, 0, 0, &data);
    ASSERT_GT(size, 0);
    ASSERT_NE(data, nullptr);
    std::string chunk(static_cast<const char*>(data), static_cast<std::size_t>(size));
    EXPECT_EQ(chunk.rfind("{\n\t\"patch\":\t{\n", 0), 0u);
    b.dispatch(effSetChunk, 0, size, chunk.data());
    for (int i = 0; i < kExpectedParams; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_NEAR(eb->getParameter(eb, i), ea->getParameter(ea, i), 1e-5f);
    }

    // A chunk cut short changes nothing.
    eb->setParameter(eb, 117, 0.125f);
    const float before = eb->getParameter(eb, 117);
    chunk.resize(chunk.size() / 2);
    b.dispatch(effSetChunk, 0, static_cast<VstIntPtr>(chunk.size()), chunk.data());
    EXPECT_EQ(eb->getParameter(eb, 117), before);
    automationMessages = 0; // a restored chunk tells the host of every value
}

// --- Events as hosts send them, well-formed or not ---

// A block's events in the layout hosts use, of any kind: MIDI, system exclusive, null pointers.
class HostEvents
{
public:
    void midi(int sample, std::initializer_list<unsigned char> bytes)
    {
        VstMidiEvent& e = midi_.emplace_back();
        std::memset(&e, 0, sizeof(e));
        e.type = kVstMidiType;
        e.byteSize = sizeof(VstMidiEvent);
        e.deltaFrames = sample;
        std::copy(bytes.begin(), bytes.end(), e.midiData);
        pointers_.push_back(reinterpret_cast<VstEvent*>(&e));
    }
    void sysex(int sample, const char* dump, VstIntPtr size)
    {
        VstMidiSysexEvent& e = sysex_.emplace_back();
        std::memset(&e, 0, sizeof(e));
        e.type = kVstSysExType;
        e.byteSize = sizeof(VstMidiSysexEvent);
        e.deltaFrames = sample;
        e.dumpBytes = size;
        e.sysexDump = const_cast<char*>(dump);
        pointers_.push_back(reinterpret_cast<VstEvent*>(&e));
    }
    void nullEvent() { pointers_.push_back(nullptr); }
    bool empty() const { return pointers_.empty(); }

    // The header and the pointers, valid until the next change.
    VstEvents* get()
    {
        storage_.assign(sizeof(VstEvents) + pointers_.size() * sizeof(VstEvent*), 0);
        auto* events = reinterpret_cast<VstEvents*>(storage_.data());
        events->numEvents = static_cast<int>(pointers_.size());
        std::copy(pointers_.begin(), pointers_.end(), events->events);
        return events;
    }

private:
    std::deque<VstMidiEvent> midi_;
    std::deque<VstMidiSysexEvent> sysex_;
    std::vector<VstEvent*> pointers_;
    std::vector<VstIntPtr> storage_; // aligned for the header's pointers
};

// Renders blocks of blockSize; events(block, e) fills each block's events. Left channel only.
std::vector<float> renderEvents(PlayerInstance& instance, int blockSize, int blocks,
                                const std::function<void(int, HostEvents&)>& events)
{
    std::vector<float> left(static_cast<std::size_t>(blockSize));
    std::vector<float> right(static_cast<std::size_t>(blockSize));
    float* outputs[2] = {left.data(), right.data()};
    std::vector<float> out;
    for (int block = 0; block < blocks; ++block)
    {
        HostEvents e;
        events(block, e);
        if (!e.empty()) instance.dispatch(effProcessEvents, 0, 0, e.get());
        instance.get()->processReplacing(instance.get(), nullptr, outputs, blockSize);
        out.insert(out.end(), left.begin(), left.end());
    }
    return out;
}

// A note held for a while, in blocks of 256.
void heldNote(int block, HostEvents& e)
{
    if (block == 0) e.midi(3, {0x90, 60, 100});
    if (block == 20) e.midi(100, {0x80, 60, 0});
}

// Events that JUCE's wrapper would crash on, or copy on the audio thread, never reach it: system
// exclusive (the processor makes nothing of it) is dropped before the wrapper sees it, with null
// event pointers and a missing event list. The notes around them sound as without them.
TEST(VSTHostTest, EventsTheWrapperCannotTakeAreDropped)
{
    std::vector<float> plain;
    {
        PlayerInstance instance;
        ASSERT_NE(instance.get(), nullptr);
        instance.start(256);
        plain = renderEvents(instance, 256, 40, heldNote);
    }
    static const char dump[] = {'\xf0', 0x7e, 0x7f, 0x06, 0x01, '\xf7'};
    static const std::vector<char> large = []
    {
        std::vector<char> bytes(200000, 0);
        bytes.front() = '\xf0';
        bytes.back() = '\xf7';
        return bytes;
    }();
    const struct
    {
        const char* name;
        std::function<void(HostEvents&)> add;
    } cases[] = {
        {"system exclusive without a dump", [](HostEvents& e) { e.sysex(10, nullptr, 64); }},
        {"a dump of negative size", [](HostEvents& e) { e.sysex(10, dump, -5); }},
        {"a well-formed dump", [](HostEvents& e) { e.sysex(10, dump, sizeof(dump)); }},
        {"a dump of 200,000 bytes",
         [](HostEvents& e) { e.sysex(10, large.data(), static_cast<VstIntPtr>(large.size())); }},
        {"a null event pointer", [](HostEvents& e) { e.nullEvent(); }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        PlayerInstance instance;
        ASSERT_NE(instance.get(), nullptr);
        instance.start(256);
        EXPECT_EQ(instance.dispatch(effProcessEvents, 0, 0, nullptr), 0); // no list at all
        const auto out = renderEvents(instance, 256, 40,
                                      [&](int block, HostEvents& e)
                                      {
                                          c.add(e);
                                          heldNote(block, e);
                                          c.add(e);
                                      });
        EXPECT_EQ(out, plain);
    }
}

#if VELKO_TEST_COUNTS_HEAP_CALLS // the C library's heap calls are counted on Linux only
// Heap blocks made on this thread so far: operator new, and the C library's calls where they are
// counted (JUCE grows its buffers with realloc).
long heapBlocksMade()
{
    const long c = velko::test::heapCallCount();
    return velko::test::allocationCount() + (c > 0 ? c : 0);
}

// JUCE's wrapper keeps the block's MIDI in a buffer that holds about 230 messages after it
// resumes and grows on the audio thread beyond that; the entry has it make room for thousands
// while it resumes. Allocations are counted on the thread that hands over the events and
// processes, which is this one.
TEST(VSTHostTest, ABlockOfThousandsOfMessagesAllocatesNothing)
{
    if (velko::test::heapCallCount() < 0)
        GTEST_SKIP() << "the C library's heap is not counted here";
    {
        // The hooks see the module's allocations, through both ways.
        PlayerInstance instance;
        ASSERT_NE(instance.get(), nullptr);
        const long before = velko::test::allocationCount();
        const long heapBefore = velko::test::heapCallCount();
        void* data = nullptr;
        instance.dispatch(effGetChunk, 0, 0, &data);
        ASSERT_GT(velko::test::allocationCount() - before, 0);
        ASSERT_GT(velko::test::heapCallCount() - heapBefore, 0);
    }
    for (const int messages : {300, 1000, 4000})
    {
        SCOPED_TRACE(messages);
        PlayerInstance instance;
        ASSERT_NE(instance.get(), nullptr);
        instance.start(512);
        renderEvents(instance, 512, 8, heldNote); // first-use set-up out of the way
        HostEvents crowded;
        for (int i = 0; i < messages; ++i)
            crowded.midi(i * 500 / messages, {0xb0, 100, static_cast<unsigned char>(i % 128)});
        crowded.midi(511, {0x80, 60, 0});
        VstEvents* events = crowded.get();
        std::vector<float> left(512), right(512);
        float* outputs[2] = {left.data(), right.data()};
        const long before = heapBlocksMade();
        instance.dispatch(effProcessEvents, 0, 0, events);
        instance.get()->processReplacing(instance.get(), nullptr, outputs, 512);
        EXPECT_EQ(heapBlocksMade() - before, 0);
    }
}
#endif

// A host that writes NaN or an infinity changes no parameter (a NaN used to put output level and
// cutoff at the top of their ranges), and the sound stays as it was.
TEST(VSTHostTest, NonFiniteParameterWritesChangeNothing)
{
    std::vector<float> plain;
    {
        PlayerInstance instance;
        ASSERT_NE(instance.get(), nullptr);
        instance.start(256);
        plain = renderEvents(instance, 256, 40, heldNote);
    }
    const float inf = std::numeric_limits<float>::infinity();
    for (const float value : {std::numeric_limits<float>::quiet_NaN(), inf, -inf})
    {
        SCOPED_TRACE(value);
        PlayerInstance instance;
        ASSERT_NE(instance.get(), nullptr);
        AEffect* e = instance.get();
        std::vector<float> before;
        for (int i = 0; i < kExpectedParams; ++i) before.push_back(e->getParameter(e, i));
        for (int i = 0; i < kExpectedParams; ++i) e->setParameter(e, i, value);
        for (int i = 0; i < kExpectedParams; ++i)
            EXPECT_EQ(e->getParameter(e, i), before[static_cast<std::size_t>(i)]) << i;
        instance.start(256);
        EXPECT_EQ(renderEvents(instance, 256, 40, heldNote), plain);
    }
}

// --- The X server (Linux: Windows hosts have none) ---
#if !defined(_WIN32)

std::string findOnPath(const char* program)
{
    const char* path = std::getenv("PATH");
    std::string paths = path != nullptr ? path : "/usr/bin:/bin";
    for (std::size_t start = 0; start <= paths.size();)
    {
        const std::size_t end = std::min(paths.find(':', start), paths.size());
        const std::string candidate = paths.substr(start, end - start) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return {};
}

// A private X server (Xvfb) on a display number it finds free itself.
class PrivateXServer
{
public:
    explicit PrivateXServer(const std::string& program)
    {
        int pipeEnds[2];
        if (pipe2(pipeEnds, O_CLOEXEC) != 0) return;
        pid_ = fork();
        if (pid_ == 0)
        {
            // The server gets the pipe's write end as descriptor 3 and nothing else of ours (a
            // descriptor it kept open would keep the test's own pipes from closing).
            if (pipeEnds[1] == 3)
                fcntl(3, F_SETFD, 0);
            else
                dup2(pipeEnds[1], 3);
            closefrom(4);
            const int quiet = open("/dev/null", O_WRONLY);
            dup2(quiet, 1);
            dup2(quiet, 2);
            execl(program.c_str(), program.c_str(), "-displayfd", "3", "-nolisten", "tcp",
                  "-screen", "0", "64x64x24", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(pipeEnds[1]);
        // The server writes its display number once it accepts connections.
        char number[32] = {};
        std::size_t got = 0;
        pollfd wait = {pipeEnds[0], POLLIN, 0};
        while (got < sizeof(number) - 1 && poll(&wait, 1, 20000) > 0)
        {
            const ssize_t n = read(pipeEnds[0], number + got, sizeof(number) - 1 - got);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
            if (std::memchr(number, '\n', got) != nullptr) break;
        }
        close(pipeEnds[0]);
        if (got > 0 && number[0] >= '0' && number[0] <= '9')
            display_ = ":" + std::string(number, std::strcspn(number, "\n"));
    }
    ~PrivateXServer() { stop(); }

    const std::string& display() const { return display_; }
    // Ends the server at once, as a crash or a closed session does; the socket and lock file it
    // had no time to remove go too, rather than stay on the machine.
    void stop()
    {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
        if (display_.empty()) return;
        const std::string number = display_.substr(1);
        unlink(("/tmp/.X11-unix/X" + number).c_str());
        unlink(("/tmp/.X" + number + "-lock").c_str());
    }

private:
    pid_t pid_ = -1;
    std::string display_;
};

// Runs a host in this (fresh) process with DISPLAY at the given server (or at one that does not
// exist), which loses that server while it plays if asked; exits 0 when the host lived through
// it all, 1 when a check failed, 2 when no server could be started.
[[noreturn]] void runHostAroundTheXServer(const std::string& xvfb, bool withServer, bool loseServer)
{
    alarm(60); // a host that hangs fails too, and soon
    std::unique_ptr<PrivateXServer> server;
    if (withServer)
    {
        server = std::make_unique<PrivateXServer>(xvfb);
        if (server->display().empty())
        {
            server->stop();
            _exit(2);
        }
        setenv("DISPLAY", server->display().c_str(), 1);
    }
    else
    {
        setenv("DISPLAY", ":9731", 1); // no server there
    }
    bool fine = true;
    {
        PlayerInstance instance;
        if (instance.get() == nullptr) _exit(1);
        AEffect* e = instance.get();
        instance.start(256);
        fine = fine && !renderEvents(instance, 256, 20, heldNote).empty();
        if (loseServer) server->stop();
        // Playing, automating and saving go on while JUCE's message thread finds the
        // connection gone (Xlib's default answer would end the process there).
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        for (int round = 0; std::chrono::steady_clock::now() < until; ++round)
        {
            e->setParameter(e, 117, static_cast<float>(round % 10) / 10.0f);
            fine = fine && !renderEvents(instance, 256, 4, heldNote).empty();
            void* data = nullptr;
            fine = fine && instance.dispatch(effGetChunk, 0, 0, &data) > 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    if (server != nullptr) server->stop(); // _exit runs no destructors
    _exit(fine ? 0 : 1);
}

// Loading, rendering and state calls need no display; a host without an X server, or whose X
// server goes away while no editor is open, keeps running. Each case runs in a fresh process.
TEST(VSTHostTest, TheHostOutlivesItsXServer)
{
    const std::string xvfb = findOnPath("Xvfb");
    if (xvfb.empty()) GTEST_SKIP() << "Xvfb is not installed";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct
    {
        const char* name;
        bool withServer, loseServer;
    } cases[] = {
        {"no X server", false, false},
        {"the X server stays", true, false},
        {"the X server goes away while playing", true, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(runHostAroundTheXServer(xvfb, c.withServer, c.loseServer),
                    testing::ExitedWithCode(0), "");
    }
}
#endif

} // namespace
