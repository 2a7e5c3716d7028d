// The demo played through the built module as a host plays it. The Linux build keeps its render in
// its test artifacts; the Windows build, run under Wine after it, must render the same samples bit
// for bit: both compile the same code with IEEE arithmetic (no contraction, no fast-math) and
// their own copies of the C library's functions give the same results on the demo.
#include "HostedEffect.h"
#include "tools/MIDIFileEvents.h"

#include <pluginterfaces/vst2.x/aeffectx.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace
{

constexpr double kRate = 48000.0;
constexpr int kBlockSize = 512;

// Left and right interleaved, the whole performance in host blocks of kBlockSize.
std::vector<float> renderThroughTheModule(const velko::render::Performance& performance)
{
    // The module is loaded with the offline host callback; if it cannot be loaded the result is
    // empty, and the caller's size check then fails without a crash.
    velko::test::HostedEffect effect(velko::test::offlineHostCallback);
    if (effect.get() == nullptr) return {};
    effect.start(static_cast<float>(kRate), kBlockSize);

    std::vector<float> out;
    // Two floats per frame, one left and one right, so the render holds twice the performance
    // length.
    out.reserve(static_cast<std::size_t>(performance.length) * 2);
    std::vector<float> left(kBlockSize), right(kBlockSize);
    float* outputs[2] = {left.data(), right.data()};
    std::vector<VstMidiEvent> midi;
    std::vector<unsigned char> eventList;
    // next carries over from block to block, so each event is taken once, in list order, in the
    // first block that reaches its sample.
    std::size_t next = 0;
    for (int64_t start = 0; start < performance.length; start += kBlockSize)
    {
        // The last block may be short: a length of 1000 gives one block of 512 frames and one of
        // 488.
        const int n = static_cast<int>(std::min<int64_t>(kBlockSize, performance.length - start));
        midi.clear();
        for (; next < performance.events.size() && performance.events[next].sample < start + n;
             ++next)
        {
            const velko::render::MIDIEvent& source = performance.events[next];
            VstMidiEvent e{};
            e.type = kVstMidiType;
            e.byteSize = sizeof(VstMidiEvent);
            // An event whose sample lies before the block's start plays at the block's first frame
            // instead of getting a negative offset.
            e.deltaFrames = static_cast<int>(std::max<int64_t>(0, source.sample - start));
            // Only the three status and data bytes are copied; the other fields stay zero from the
            // value initialization.
            std::memcpy(e.midiData, source.bytes, 3);
            midi.push_back(e);
        }
        if (!midi.empty())
        {
            // A VstEvents header followed by as many event pointers as the block has.
            eventList.assign(sizeof(VstEvents) + midi.size() * sizeof(VstEvent*), 0);
            // The event pointers point into midi, which is not changed again until the next block,
            // after both the dispatch and the process call.
            auto* events = reinterpret_cast<VstEvents*>(eventList.data());
            events->numEvents = static_cast<int>(midi.size());
            for (std::size_t i = 0; i < midi.size(); ++i)
                events->events[i] = reinterpret_cast<VstEvent*>(&midi[i]);
            // Events go to the module before the same block is processed, so their deltaFrames
            // offsets fall inside that block.
            effect.dispatch(effProcessEvents, 0, 0, events);
        }
        // The two output buffers are overwritten on each call; the loop below copies their first n
        // frames out, interleaved.
        effect.get()->processReplacing(effect.get(), nullptr, outputs, n);
        for (int i = 0; i < n; ++i)
        {
            out.push_back(left[static_cast<std::size_t>(i)]);
            out.push_back(right[static_cast<std::size_t>(i)]);
        }
    }
    return out;
}

// Writes the floats' raw bytes with no header, in the machine's byte order; readFloats reads them
// back the same way.
bool writeFloats(const std::string& path, const std::vector<float>& samples)
{
    std::error_code ignored;
    // A failure here is not reported; it shows instead as a failed open and a false result from
    // good().
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(samples.data()),
               static_cast<std::streamsize>(samples.size() * sizeof(float)));
    return file.good();
}

#if defined(VELKO_LINUX_DEMO_RENDER)
bool readFloats(const std::string& path, std::vector<float>& samples)
{
    // Opening at the end lets tellg give the file's size in bytes.
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file) return false;
    const std::streamoff bytes = file.tellg();
    // Trailing bytes that do not make a whole float are left unread.
    samples.assign(static_cast<std::size_t>(bytes) / sizeof(float), 0.0f);
    file.seekg(0);
    file.read(reinterpret_cast<char*>(samples.data()),
              static_cast<std::streamsize>(samples.size() * sizeof(float)));
    return file.good();
}
#endif

TEST(VSTDemoRender, TheModuleRendersTheDemoAsTheLinuxModuleDoes)
{
    const char* sourceDir = std::getenv("VELKO_SOURCE_DIR");
    ASSERT_NE(sourceDir, nullptr) << "VELKO_SOURCE_DIR names the source tree";
    velko::render::Performance demo;
    std::string error;
    ASSERT_TRUE(velko::render::readMIDIFile(std::string(sourceDir) + "/examples/demo.mid", kRate,
                                            1.0, demo, error))
        << error;

    const std::vector<float> render = renderThroughTheModule(demo);
    ASSERT_EQ(render.size(), static_cast<std::size_t>(demo.length) * 2);
    // A peak above 0.1 shows that the demo was not rendered as silence.
    EXPECT_GT(*std::max_element(render.begin(), render.end()), 0.1f) << "the demo sounds";
    EXPECT_TRUE(
        std::all_of(render.begin(), render.end(), [](float x) { return std::isfinite(x); }));
    EXPECT_TRUE(writeFloats(VELKO_DEMO_RENDER, render)) << "cannot write " << VELKO_DEMO_RENDER;

#if defined(VELKO_LINUX_DEMO_RENDER)
    std::vector<float> onLinux;
    // A missing Linux render skips the comparison, so this test still passes when it runs before
    // that render exists.
    if (!readFloats(VELKO_LINUX_DEMO_RENDER, onLinux))
        GTEST_SKIP() << "no render of the Linux module at " << VELKO_LINUX_DEMO_RENDER
                     << " (its host tests write it)";
    ASSERT_EQ(render.size(), onLinux.size());
    std::size_t differing = 0, first = 0;
    for (std::size_t i = 0; i < render.size(); ++i)
        if (std::memcmp(&render[i], &onLinux[i], sizeof(float)) != 0 && differing++ == 0) first = i;
    // Samples are interleaved: sample index 5 is frame 2, right channel.
    EXPECT_EQ(differing, 0u) << "first at frame " << first / 2 << " ("
                             << (first % 2 == 0 ? "left" : "right") << "): " << render[first]
                             << " here, " << onLinux[first] << " on Linux";
#endif
}

} // namespace
