// The renderer program: what it writes, that two runs in fresh processes agree with each other
// and with the render session, and the clear refusal of bad input without any partial file.
#include "ProductRender.h"

#include "tools/MIDIFileEvents.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

struct RunResult
{
    int exitCode = -1;
    std::string output; // standard output and error together
};

RunResult runRenderer(const std::vector<std::string>& args)
{
    juce::StringArray command;
    command.add(VELKO_RENDER_EXE);
    for (const std::string& a : args) command.add(juce::String::fromUTF8(a.c_str()));
    juce::ChildProcess process;
    RunResult result;
    if (!process.start(command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
    {
        ADD_FAILURE() << "cannot start " << VELKO_RENDER_EXE;
        return result;
    }
    result.output = process.readAllProcessOutput().toStdString();
    process.waitForProcessToFinish(120000);
    result.exitCode = static_cast<int>(process.getExitCode());
    return result;
}

// A one-track file: key 69 from tick 0 for a quarter note at 120 bpm (0.5 s), 480 ticks per
// quarter.
const unsigned char kShortSong[] = {
    'M',  'T',  'h', 'd', 0,    0,    0,    6,  0, 0, 0,    1,    0x01,
    0xE0,                                       // format 0, one track, 480 ticks
    'M',  'T',  'r', 'k', 0,    0,    0,    13, // 13 bytes of events
    0,    0x90, 69,  100, 0x83, 0x60, 0x80, 69, 0, 0, 0xFF, 0x2F, 0 // on, off after 480, end
};

class RenderTool : public testing::Test
{
protected:
    void SetUp() override
    {
        // A folder of this process's own: the test cases run in parallel processes.
        folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                     .getNonexistentChildFile("velko-render-test-" + juce::String(getpid()) + "-" +
                                                  juce::String(juce::Random().nextInt64()),
                                              "", false);
        ASSERT_TRUE(folder.createDirectory());
        song = folder.getChildFile("song.mid");
        ASSERT_TRUE(song.replaceWithData(kShortSong, sizeof(kShortSong)));
    }
    void TearDown() override { folder.deleteRecursively(); }

    std::string path(const char* name) const
    {
        return folder.getChildFile(name).getFullPathName().toStdString();
    }
    // The names in the folder besides the song.
    std::vector<std::string> otherFiles() const
    {
        std::vector<std::string> names;
        for (const auto& f : folder.findChildFiles(juce::File::findFilesAndDirectories, false))
            if (f != song) names.push_back(f.getFileName().toStdString());
        return names;
    }

    juce::File folder;
    juce::File song;
};

// The samples of a stereo 32-bit float WAV file, interleaved; empty when the header is not that.
std::vector<float> wavSamples(const juce::File& file, int& sampleRate)
{
    juce::MemoryBlock bytes;
    if (!file.loadFileAsData(bytes) || bytes.getSize() < 44) return {};
    const auto* d = static_cast<const unsigned char*>(bytes.getData());
    const auto u16 = [d](std::size_t at) { return d[at] | (d[at + 1] << 8); };
    const auto u32 = [d](std::size_t at)
    {
        return static_cast<uint32_t>(d[at] | (d[at + 1] << 8) | (d[at + 2] << 16)) |
               (uint32_t{d[at + 3]} << 24);
    };
    if (std::memcmp(d, "RIFF", 4) != 0 || std::memcmp(d + 8, "WAVE", 4) != 0) return {};
    std::vector<float> samples;
    std::size_t at = 12;
    bool floatStereo = false;
    while (at + 8 <= bytes.getSize())
    {
        const uint32_t size = u32(at + 4);
        if (std::memcmp(d + at, "fmt ", 4) == 0)
        {
            const int format = u16(at + 8);
            floatStereo =
                (format == 3 || format == 0xFFFE) && u16(at + 10) == 2 && u16(at + 22) == 32;
            sampleRate = static_cast<int>(u32(at + 12));
        }
        else if (std::memcmp(d + at, "data", 4) == 0 && floatStereo)
        {
            samples.resize(size / 4);
            std::memcpy(samples.data(), d + at + 8, samples.size() * 4);
            return samples;
        }
        at += 8 + size + (size & 1);
    }
    return {};
}

TEST_F(RenderTool, WritesTheSessionsRenderAsAStereoFloatWav)
{
    const RunResult run = runRenderer({song.getFullPathName().toStdString(), path("out.wav"),
                                       "--sample-rate", "44100", "--block-size", "100", "--tail",
                                       "0.25", "--set", "filter_cutoff=2000"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("wrote"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("peak"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("real time"), std::string::npos) << run.output;
    EXPECT_EQ(otherFiles(), std::vector<std::string>{"out.wav"}) << "no temporary file is left";

    int rate = 0;
    const std::vector<float> samples = wavSamples(folder.getChildFile("out.wav"), rate);
    EXPECT_EQ(rate, 44100);

    // The same through the session in this process.
    velko::render::Performance p;
    std::string error;
    ASSERT_TRUE(
        velko::render::readMIDIFile(song.getFullPathName().toStdString(), 44100.0, 0.25, p, error))
        << error;
    const auto audio = velko::test::renderProduct(p, 44100.0, 100, {{"filter_cutoff", "2000"}});
    ASSERT_EQ(samples.size(), 2 * audio.left.size());
    EXPECT_EQ(audio.left.size(), static_cast<std::size_t>(22050 + 1 + 11025));
    bool same = true;
    for (std::size_t i = 0; i < audio.left.size() && same; ++i)
        same = samples[2 * i] == audio.left[i] && samples[2 * i + 1] == audio.right[i];
    EXPECT_TRUE(same);
    EXPECT_GT(velko::test::peak(audio.left, 0, audio.left.size()), 0.01f);
}

TEST_F(RenderTool, WritesTheSameFileInTwoFreshProcesses)
{
    for (const char* name : {"a.wav", "b.wav"})
        ASSERT_EQ(runRenderer({song.getFullPathName().toStdString(), path(name), "--tail", "0.5"})
                      .exitCode,
                  0);
    juce::MemoryBlock a, b;
    ASSERT_TRUE(folder.getChildFile("a.wav").loadFileAsData(a));
    ASSERT_TRUE(folder.getChildFile("b.wav").loadFileAsData(b));
    EXPECT_GT(a.getSize(), 48000u * 8u);
    EXPECT_TRUE(a == b);
}

TEST_F(RenderTool, ShowsWhatTheEngineSaysAboutTheParametersSet)
{
    const RunResult run = runRenderer({song.getFullPathName().toStdString(), path("out.wav"),
                                       "--tail", "0", "--set", "key_scale=no-such-tuning"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("velko-render: engine: "), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("no-such-tuning"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("velko_lfo"), std::string::npos) << "the build's own notes stay out";
}

TEST_F(RenderTool, FindsTuningsInThePerUserScalesFolder)
{
    // HOME points the renderer (a child of this process) at a folder of our own.
    const juce::File scales = folder.getChildFile(".config/Kestrow Audio/Scales");
    ASSERT_TRUE(scales.createDirectory());
    const juce::File source(juce::String(velko::test::sourceDir()) +
                            "tests/data/scales/equal5.scl");
    ASSERT_TRUE(source.copyFileTo(scales.getChildFile("equal5.scl")));
    const char* home = std::getenv("HOME");
    const std::string savedHome = home != nullptr ? home : "";
    setenv("HOME", folder.getFullPathName().toRawUTF8(), 1);
    const RunResult run = runRenderer({song.getFullPathName().toStdString(), path("out.wav"),
                                       "--tail", "0", "--set", "key_scale=equal5"});
    if (home != nullptr)
        setenv("HOME", savedHome.c_str(), 1);
    else
        unsetenv("HOME");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output.find("engine:"), std::string::npos) << run.output;
}

// Bad command lines and inputs: the exit status, a word of the message, and no output file.
struct BadRun
{
    const char* name;
    std::vector<std::string> args; // "IN" and "OUT" stand for the song and the output
    int exitCode;
    const char* message;
};

class RenderToolRefuses : public RenderTool, public testing::WithParamInterface<BadRun>
{
};

TEST_P(RenderToolRefuses, BadInputWithAMessageAndNoFile)
{
    const BadRun& c = GetParam();
    ASSERT_TRUE(folder.getChildFile("text.mid").replaceWithText("just some text, no MIDI"));
    ASSERT_TRUE(folder.getChildFile("keep.wav").replaceWithText("kept"));
    std::vector<std::string> args;
    for (const std::string& a : c.args)
        args.push_back(a == "IN"     ? song.getFullPathName().toStdString()
                       : a == "OUT"  ? path("out.wav")
                       : a == "KEEP" ? path("keep.wav")
                       : a == "TEXT" ? path("text.mid")
                                     : a);
    const RunResult run = runRenderer(args);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
    EXPECT_NE(run.output.find("error"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    EXPECT_FALSE(folder.getChildFile("out.wav").exists());
    EXPECT_EQ(folder.getChildFile("keep.wav").loadFileAsString(), "kept");
    EXPECT_EQ(otherFiles().size(), 2u) << "only text.mid and keep.wav";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RenderToolRefuses,
    testing::Values(
        BadRun{"missing_input", {"nothing.mid", "OUT"}, 1, "no such file"},
        BadRun{"not_midi", {"TEXT", "OUT"}, 1, "not a standard MIDI file"},
        BadRun{"unknown_alias", {"IN", "OUT", "--set", "nope=1"}, 1, "unknown parameter"},
        BadRun{"above_range", {"IN", "OUT", "--set", "filter_cutoff=30000"}, 1, "out of its range"},
        BadRun{"below_range", {"IN", "KEEP", "--set", "filter_q=-0.5"}, 1, "out of its range"},
        BadRun{"not_a_number", {"IN", "OUT", "--set", "filter_cutoff=loud"}, 1, "not a number"},
        BadRun{"infinite", {"IN", "OUT", "--set", "filter_cutoff=1e999"}, 1, "not a number"},
        BadRun{"trailing_text", {"IN", "OUT", "--set", "osc_index=2x"}, 1, "not a number"},
        BadRun{"hexadecimal", {"IN", "OUT", "--set", "osc_index=0x2"}, 1, "not a number"},
        BadRun{"signal", {"IN", "OUT", "--set", "patcher_matrix=1"}, 1, "holds a signal"},
        BadRun{"set_without_value", {"IN", "OUT", "--set", "filter_q"}, 2, "ALIAS=VALUE"},
        BadRun{"rate_text", {"IN", "OUT", "--sample-rate", "fast"}, 2, "bad sample rate"},
        BadRun{"rate_fraction", {"IN", "OUT", "--sample-rate", "44100.5"}, 2, "bad sample rate"},
        BadRun{"rate_low", {"IN", "OUT", "--sample-rate", "1000"}, 2, "bad sample rate"},
        BadRun{"block_zero", {"IN", "OUT", "--block-size", "0"}, 2, "bad block size"},
        BadRun{"block_huge", {"IN", "OUT", "--block-size", "1000000"}, 2, "bad block size"},
        BadRun{"tail_negative", {"IN", "OUT", "--tail", "-1"}, 2, "bad tail"},
        BadRun{"tail_nan", {"IN", "OUT", "--tail=nan"}, 2, "bad tail"},
        BadRun{"option_without_value", {"IN", "OUT", "--tail"}, 2, "needs a value"},
        BadRun{"unknown_option", {"IN", "OUT", "--loud", "1"}, 2, "unknown option"},
        BadRun{"one_file", {"IN"}, 2, "give an input"},
        BadRun{"three_files", {"IN", "OUT", "KEEP"}, 2, "too many"},
        BadRun{
            "missing_folder", {"IN", "/nonexistent/folder/out.wav"}, 1, "folder does not exist"}),
    [](const testing::TestParamInfo<BadRun>& info) { return std::string(info.param.name); });

} // namespace
