// MIDI program changes in a host that renders offline: the plug-in carries them out inside the
// block, right after the 64-sample chunk that holds them, so that every render of the same MIDI
// is the same whatever the host's block size, and the change lands where the MIDI puts it.
#include "HostedEffect.h"
#include "support/UserFolder.h"

#include <pluginterfaces/vst2.x/aeffectx.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace offline_render
{
namespace
{

constexpr float kOfflineRate = 44100.0f;

struct MIDIMessage
{
    int time;
    unsigned char bytes[3];
};

// Renders length samples of the left output in host blocks of blockSize, each message handed to
// the plug-in before the block that holds its time.
std::vector<float> renderOffline(int blockSize, int length, const std::vector<MIDIMessage>& file)
{
    velko::test::HostedEffect instance(velko::test::offlineHostCallback);
    if (instance.get() == nullptr) return {};
    instance.start(kOfflineRate, blockSize);
    std::vector<float> out(static_cast<std::size_t>(length));
    std::vector<float> left(static_cast<std::size_t>(blockSize));
    std::vector<float> right(static_cast<std::size_t>(blockSize));
    float* outputs[2] = {left.data(), right.data()};
    std::vector<VstMidiEvent> midi(file.size());
    std::vector<VstEvent*> pointers(file.size());
    for (int start = 0; start < length; start += blockSize)
    {
        const int n = std::min(blockSize, length - start);
        std::size_t count = 0;
        for (const MIDIMessage& m : file)
        {
            if (m.time < start || m.time >= start + n) continue;
            VstMidiEvent& e = midi[count];
            std::memset(&e, 0, sizeof(e));
            e.type = kVstMidiType;
            e.byteSize = sizeof(VstMidiEvent);
            e.deltaFrames = m.time - start;
            std::memcpy(e.midiData, m.bytes, 3);
            pointers[count++] = reinterpret_cast<VstEvent*>(&e);
        }
        if (count > 0)
        {
            // The host's layout: the count, padding, then as many event pointers as it has.
            std::vector<char> events(sizeof(VstEvents) + count * sizeof(VstEvent*));
            auto* block = reinterpret_cast<VstEvents*>(events.data());
            block->numEvents = static_cast<int>(count);
            std::memcpy(block->events, pointers.data(), count * sizeof(VstEvent*));
            instance.dispatch(effProcessEvents, 0, 0, block);
        }
        instance.get()->processReplacing(instance.get(), nullptr, outputs, n);
        std::copy(left.begin(), left.begin() + n, out.begin() + start);
    }
    return out;
}

double rms(const std::vector<float>& x, int from, int to)
{
    double sum = 0.0;
    for (int i = from; i < to; ++i) sum += double(x[std::size_t(i)]) * x[std::size_t(i)];
    return std::sqrt(sum / std::max(1, to - from));
}

// The first sample at which two renders differ; their length when they do not.
int firstDifference(const std::vector<float>& a, const std::vector<float>& b)
{
    std::size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    return static_cast<int>(i);
}

TEST(VSTOfflineProgramTest, ProgramChangesLandWhereTheMIDIPutsThemAtEveryBlockSize)
{
    // MIDI programs 0 and 1: the presets of the MIDI programs folder in name order, the first
    // muting the voice, the second the default patch. The instances made below find them.
    const velko::test::TemporaryUserFolder user("velko-offline-user");
    const juce::File programs = user.getPresetsFolder().getChildFile("MIDI Programs");
    velko::test::TemporaryUserFolder::writeFile(programs, "A muted.kapreset",
                                                "{\"output_input_gain\": 0}\n");
    velko::test::TemporaryUserFolder::writeFile(programs, "B default.kapreset",
                                                "{\"output_input_gain\": 1}\n");

    const int length = static_cast<int>(kOfflineRate);
    // Neither change falls on a block or chunk boundary.
    const int mute = 12345;   // program 0
    const int unmute = 27001; // program 1
    // A note before the changes, one while muted and one after.
    const int mutedNote = 14000;
    const int lastNote = 29000;
    const std::vector<MIDIMessage> notes = {{0, {0x90, 60, 100}},
                                            {8000, {0x80, 60, 0}},
                                            {mutedNote, {0x90, 64, 100}},
                                            {mutedNote + 6000, {0x80, 64, 0}},
                                            {lastNote, {0x90, 67, 100}}};
    std::vector<MIDIMessage> file = notes;
    file.push_back({mute, {0xc0, 0, 0}});
    file.push_back({unmute, {0xc1, 1, 0}});

    const std::vector<float> reference = renderOffline(64, length, file);
    ASSERT_EQ(reference.size(), static_cast<std::size_t>(length));
    for (const int blockSize : {512, 64, 100})
    {
        SCOPED_TRACE(blockSize);
        EXPECT_EQ(renderOffline(blockSize, length, file), reference);
    }

    // The same note without the program changes plays alike up to the end of the chunk that
    // holds the first change, plus the plug-in's latency, and differs right after it.
    const std::vector<float> unchanged = renderOffline(512, length, notes);
    const int takesEffect = (mute / 64 + 1) * 64 + 64;
    const int differs = firstDifference(reference, unchanged);
    EXPECT_GE(differs, takesEffect);
    EXPECT_LT(differs, takesEffect + 64);

    // The note played while muted is quiet, the one after sounds as without changes.
    EXPECT_GT(rms(unchanged, mutedNote, mutedNote + 6000), 0.01);
    EXPECT_LT(rms(reference, mutedNote, mutedNote + 6000),
              0.1 * rms(unchanged, mutedNote, mutedNote + 6000));
    EXPECT_NEAR(rms(reference, lastNote + 2000, length), rms(unchanged, lastNote + 2000, length),
                0.1 * rms(unchanged, lastNote + 2000, length));
}

} // namespace
} // namespace offline_render
