// A small VST 2.4 host of ours: loads the built Velko.so, creates instances through
// VSTPluginMain and checks everything the host is told, MIDI rendering at several block sizes,
// and parameter writes from a second thread while the audio thread renders.
#include <pluginterfaces/vst2.x/aeffectx.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace
{

using EntryFunction = AEffect* (*)(audioMasterCallback);

constexpr int kExpectedParams = 130;
constexpr float kSampleRate = 44100.0f;

// What the host side saw: automation messages from the plug-in.
std::atomic<int> automationMessages{0};
// Whether our host answers the version query (a host that does not gets no plug-in).
std::atomic<bool> answerVersion{true};

VstIntPtr hostCallback(AEffect*, int opcode, int, VstIntPtr, void*, float)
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

// The module, loaded once for the whole program and never unloaded (JUCE's threads live on).
EntryFunction entryPoint()
{
    static EntryFunction entry = []() -> EntryFunction
    {
        void* module = dlopen(VELKO_VST_MODULE, RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr)
        {
            ADD_FAILURE() << "cannot load " << VELKO_VST_MODULE << ": " << dlerror();
            return nullptr;
        }
        return reinterpret_cast<EntryFunction>(dlsym(module, "VSTPluginMain"));
    }();
    return entry;
}

// One plug-in instance, opened like a host opens it and closed when done.
class Instance
{
public:
    Instance()
    {
        const EntryFunction entry = entryPoint();
        if (entry == nullptr) return;
        effect_ = entry(hostCallback);
        if (effect_ != nullptr) dispatch(effOpen);
    }
    ~Instance()
    {
        if (effect_ == nullptr) return;
        dispatch(effMainsChanged, 0, 0);
        dispatch(effClose);
    }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    AEffect* get() const { return effect_; }

    VstIntPtr dispatch(int opcode, int index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                       float opt = 0.0f)
    {
        return effect_->dispatcher(effect_, opcode, index, value, ptr, opt);
    }

    // A text the plug-in writes into a generous, pre-filled buffer.
    std::string text(int opcode, int index = 0)
    {
        char buffer[512];
        std::memset(buffer, 'x', sizeof(buffer));
        buffer[sizeof(buffer) - 1] = '\0';
        dispatch(opcode, index, 0, buffer);
        return std::string(buffer);
    }

    void start(int blockSize)
    {
        dispatch(effSetSampleRate, 0, 0, nullptr, kSampleRate);
        dispatch(effSetBlockSize, 0, blockSize);
        dispatch(effMainsChanged, 0, 1);
    }

private:
    AEffect* effect_ = nullptr;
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
std::vector<std::vector<float>> render(Instance& instance, int blockSize, int length,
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
    Instance instance;
    const AEffect* e = instance.get();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->magic, kEffectMagic);
    EXPECT_EQ(e->uniqueID, ('V' << 24) | ('e' << 16) | ('l' << 8) | 'k');
    EXPECT_EQ(e->version, 183);
    EXPECT_EQ(e->numParams, kExpectedParams);
    EXPECT_EQ(e->numPrograms, 1);
    EXPECT_EQ(e->numInputs, 0);
    EXPECT_EQ(e->numOutputs, 2);
    // Replacing processing, program chunks, a synthesizer; no double precision, and no editor
    // until there is one.
    EXPECT_EQ(e->flags, effFlagsHasEditor | effFlagsCanReplacing | effFlagsProgramChunks | effFlagsIsSynth);
    EXPECT_NE(e->processReplacing, nullptr);
}

TEST(VSTHostTest, ReturnsNoPluginToAHostThatGivesNoVersion)
{
    const EntryFunction entry = entryPoint();
    ASSERT_NE(entry, nullptr);
    answerVersion = false;
    AEffect* e = entry(hostCallback);
    answerVersion = true;
    EXPECT_EQ(e, nullptr);
}

TEST(VSTHostTest, AnswersEveryTextAndNumberQuery)
{
    Instance instance;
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
    Instance instance;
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
    Instance instance;
    ASSERT_NE(instance.get(), nullptr);
    instance.start(256);
    EXPECT_EQ(instance.get()->initialDelay, 64);
}

TEST(VSTHostTest, NotesSoundTheSameAtEveryBlockSize)
{
    const int length = static_cast<int>(kSampleRate * 0.5f);
    const int noteOff = static_cast<int>(kSampleRate * 0.3f);
    const std::vector<MIDINote> notes = {{0, {0x90, 60, 100}},
                                         {5000, {0x90, 67, 90}},
                                         {noteOff, {0x80, 60, 0}},
                                         {noteOff + 1, {0x80, 67, 0}}};

    std::vector<std::vector<float>> reference;
    {
        Instance instance;
        ASSERT_NE(instance.get(), nullptr);
        instance.start(64);
        reference = render(instance, 64, length, notes);
    }
    ASSERT_TRUE(allFinite(reference));
    // The notes sound: loud while held, far quieter without notes.
    EXPECT_GT(rms(reference[0], 2000, noteOff), 0.01);
    {
        Instance silent;
        ASSERT_NE(silent.get(), nullptr);
        silent.start(64);
        const auto quiet = render(silent, 64, length, {});
        EXPECT_LT(rms(quiet[0], 0, length), 0.001);
    }

    for (const int blockSize : {1, 32, 100, 512})
    {
        SCOPED_TRACE(blockSize);
        Instance instance;
        ASSERT_NE(instance.get(), nullptr);
        instance.start(blockSize);
        const auto out = render(instance, blockSize, length, notes);
        EXPECT_EQ(out, reference);
    }
}

TEST(VSTHostTest, ParametersSetFromAnotherThreadWhileRendering)
{
    Instance instance;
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
    const auto out = render(instance, 128, static_cast<int>(kSampleRate), notes);
    done = true;
    writer.join();
    EXPECT_TRUE(allFinite(out));

    // The host's last write is what it reads back, and no write came back as automation.
    e->setParameter(e, 117, 0.25f);
    EXPECT_NEAR(e->getParameter(e, 117), 0.25f, 1e-6f);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(automationMessages.load(), 0);
}

TEST(VSTHostTest, TheStateIsSavedAndLoadedWhileRendering)
{
    Instance instance;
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
            out = render(instance, 100, static_cast<int>(kSampleRate * 0.75f), notes);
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
    Instance a;
    Instance b;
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

} // namespace
