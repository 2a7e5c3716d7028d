// The renderer program: what it writes, that two runs in fresh processes agree with each other
// and with the render session, presets and saved chunks, and the clear refusal of bad input
// without any partial file.
#include "ProductRender.h"

#include "dsp/PublishedParam.h"
#include "plugin/PluginProcessor.h"
#include "support/SystemError.h"
#include "support/UserFolder.h"
#include "tools/MIDIFileEvents.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

using velko::test::ScopedUserFolder;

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
        // The system's reason. Under Wine a process that ended before the renderer ran also wrote
        // Wine's own message to this program's standard error (if WINEDEBUG lets it through).
        const std::string why = velko::test::lastSystemError();
        ADD_FAILURE() << "cannot start " << VELKO_RENDER_EXE << ": " << why;
        return result;
    }
    juce::String output = process.readAllProcessOutput();
    process.waitForProcessToFinish(120000);
    // On Windows the reader stops when it finds the pipe empty and the child gone: a child that
    // writes its last lines and exits between those two looks leaves them in the pipe. They are
    // read now that it has finished.
    output += process.readAllProcessOutput();
    result.output = output.toStdString();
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
    // The arguments with "IN" for the song, "OUT" for out.wav and "@name" for a file of the
    // folder.
    std::vector<std::string> resolve(const std::vector<std::string>& args) const
    {
        std::vector<std::string> resolved;
        for (const std::string& a : args)
            resolved.push_back(a == "IN"                   ? song.getFullPathName().toStdString()
                               : a == "OUT"                ? path("out.wav")
                               : !a.empty() && a[0] == '@' ? path(a.c_str() + 1)
                                                           : a);
        return resolved;
    }
    // Writes a file of the folder.
    void write(const char* name, const std::string& text) const
    {
        ASSERT_TRUE(
            folder.getChildFile(name).replaceWithText(juce::String::fromUTF8(text.c_str())));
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
    {
        const RunResult run =
            runRenderer({song.getFullPathName().toStdString(), path(name), "--tail", "0.5"});
        ASSERT_EQ(run.exitCode, 0) << run.output;
        EXPECT_EQ(run.output.find("LOADING"), std::string::npos)
            << "the processor's note for a host's log stays out of the summary";
    }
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
    const juce::File scales = ScopedUserFolder::makerFolderIn(folder).getChildFile("Scales");
    ASSERT_TRUE(scales.createDirectory());
    const juce::File source(juce::String(velko::test::sourceDir()) +
                            "tests/data/scales/equal5.scl");
    ASSERT_TRUE(source.copyFileTo(scales.getChildFile("equal5.scl")));
    const ScopedUserFolder user(folder); // for the renderers started here
    const RunResult run = runRenderer({song.getFullPathName().toStdString(), path("out.wav"),
                                       "--tail", "0", "--set", "key_scale=equal5"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output.find("engine:"), std::string::npos) << run.output;
}

// A program change in the file loads that MIDI program of the per-user folder, as in a host: the
// note then sounds as with the program's values set from the start (but for its first block).
TEST_F(RenderTool, LoadsTheMIDIProgramsThatTheFileChangesTo)
{
    const juce::File programs =
        ScopedUserFolder::makerFolderIn(folder).getChildFile("Velko/MIDI Programs");
    ASSERT_TRUE(programs.createDirectory());
    ASSERT_TRUE(programs.getChildFile("dark.kapreset").replaceWithText("{\"filter_cutoff\": 800}"));
    // The short song with program 1 (number 0) on channel 1 before its note.
    const unsigned char programSong[] = {
        'M', 'T',  'r', 'k', 0,    0,    0,    16, 0, 0xC0, 0, // program change at tick 0
        0,   0x90, 69,  100, 0x83, 0x60, 0x80, 69, 0, 0,    0xFF, 0x2F, 0};
    juce::MemoryBlock bytes(kShortSong, 14);
    bytes.append(programSong, sizeof(programSong));
    ASSERT_TRUE(
        folder.getChildFile("program.mid").replaceWithData(bytes.getData(), bytes.getSize()));

    std::vector<float> renders[3];
    const std::vector<std::string> runs[3] = {
        {path("program.mid"), path("out.wav")},
        {song.getFullPathName().toStdString(), path("out.wav"), "--set", "filter_cutoff=800"},
        {song.getFullPathName().toStdString(), path("out.wav")}};
    const ScopedUserFolder user(folder); // for the renderers started here
    for (int i = 0; i < 3; ++i)
    {
        std::vector<std::string> args = runs[i];
        args.insert(args.end(), {"--tail", "0", "--block-size", "64"});
        const RunResult run = runRenderer(args);
        EXPECT_EQ(run.exitCode, 0) << run.output;
        int rate = 0;
        renders[i] = wavSamples(folder.getChildFile("out.wav"), rate);
    }

    // The difference from each over the note, after its first tenth of a second.
    const auto difference = [&](const std::vector<float>& other)
    {
        double sum = 0.0;
        for (std::size_t i = 2 * 4800; i < 2 * 24000 && i < other.size(); ++i)
            sum += std::abs(static_cast<double>(renders[0][i]) - other[i]);
        return sum;
    };
    ASSERT_EQ(renders[0].size(), 2u * 24001u);
    ASSERT_EQ(renders[1].size(), renders[0].size());
    ASSERT_EQ(renders[2].size(), renders[0].size());
    EXPECT_GT(difference(renders[2]), 0.0) << "the program is audible";
    EXPECT_LT(difference(renders[1]), 0.01 * difference(renders[2]));
}

// A preset or a saved chunk changes the render exactly as setting the same values does, and a
// --set after it wins.
struct PatchRun
{
    const char* name;
    std::vector<std::string> args;                           // after IN OUT
    std::vector<std::pair<std::string, std::string>> sameAs; // the parameters that sound alike
};

// The shortest decimal text that reads back as the float.
std::string shortestText(float v)
{
    for (int digits = 1;; ++digits)
    {
        char text[64];
        std::snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(v));
        if (static_cast<float>(std::strtod(text, nullptr)) == v) return text;
    }
}

// A value text takes every value the parameter's range holds, its documented ends included,
// and nothing beyond them.
TEST(RenderSession, SetAcceptsEveryValueTheRangeHolds)
{
    velko::render::RenderSession session;
    std::string error;
    ASSERT_TRUE(session.build(error)) << error;
    const struct
    {
        const char* alias;
        const char* value;
        bool accepted;
    } cases[] = {
        {"osc_waveshape", "0.9", true},     {"delay_feedback", "1.05", true},
        {"osc_waveshape", "0.9001", false}, {"delay_feedback", "1.0501", false},
        {"filter_cutoff", "20000", true},   {"filter_cutoff", "20000.01", false},
        {"filter_cutoff", "1e39", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.alias) + "=" + c.value);
        EXPECT_EQ(session.setParameter(c.alias, c.value, error), c.accepted) << error;
    }

    // Both ends of every float parameter, written as a person would write them.
    KAPluginProcessor& processor = session.getProcessor();
    for (int i = 0; i < processor.getNumParameters(); ++i)
    {
        const auto param = processor.getParameterPtr(i);
        if (param->getType() != ka::Symbol("float")) continue;
        for (const float end : {param->getRangeLow(), param->getRangeHigh()})
        {
            const std::string alias = param->getAlias().getText().getText();
            SCOPED_TRACE(alias + "=" + shortestText(end));
            EXPECT_TRUE(session.setParameter(alias, shortestText(end), error)) << error;
        }
    }
}

TEST_F(RenderTool, PlaysPresetsAndSavedChunksAsTheValuesTheyHold)
{
    constexpr double kRate = 48000.0;
    constexpr double kTail = 0.25;
    velko::render::Performance p;
    std::string error;
    ASSERT_TRUE(
        velko::render::readMIDIFile(song.getFullPathName().toStdString(), kRate, kTail, p, error))
        << error;
    const auto render = [&](const std::vector<std::pair<std::string, std::string>>& params)
    { return velko::test::renderProduct(p, kRate, 512, params); };

    // What the plug-in saves after the cutoff was set to 800: a preset and a host chunk.
    {
        velko::render::RenderSession session;
        ASSERT_TRUE(session.build(error)) << error;
        ASSERT_TRUE(session.setParameter("filter_cutoff", "800", error)) << error;
        write("cutoff.kapreset", session.getProcessor().getPatchStateAsText().toStdString());
        juce::MemoryBlock chunk;
        session.getProcessor().getStateInformation(chunk);
        ASSERT_TRUE(
            folder.getChildFile("cutoff.chunk").replaceWithData(chunk.getData(), chunk.getSize()));
    }
    // A preset written by hand holds only what it changes.
    write("partial.kapreset", "{\"filter_cutoff\": 800, \"output_pan\": 0}");

    const auto defaultRender = render({});
    const auto cutoffRender = render({{"filter_cutoff", "800"}});
    EXPECT_GT(velko::test::peak(cutoffRender.left, 0, cutoffRender.left.size()), 0.01f);
    EXPECT_FALSE(cutoffRender.left == defaultRender.left) << "the cutoff is audible";

    const PatchRun cases[] = {
        {"saved_preset", {"--preset", "@cutoff.kapreset"}, {{"filter_cutoff", "800"}}},
        {"saved_chunk", {"--chunk", "@cutoff.chunk"}, {{"filter_cutoff", "800"}}},
        {"hand_written_preset", {"--preset=@partial.kapreset"}, {{"filter_cutoff", "800"}}},
        {"set_after_preset",
         {"--preset", "@cutoff.kapreset", "--set", "filter_cutoff=2000"},
         {{"filter_cutoff", "2000"}}},
        {"set_after_chunk",
         {"--chunk", "@cutoff.chunk", "--set", "filter_q=0.5"},
         {{"filter_cutoff", "800"}, {"filter_q", "0.5"}}},
    };
    for (const PatchRun& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"IN", "OUT", "--tail", "0.25"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // "--preset=@name" keeps its file token after the equals sign.
        for (std::string& a : args)
            if (const auto at = a.find("=@"); at != std::string::npos)
                a = a.substr(0, at + 1) + path(a.c_str() + at + 2);
        const RunResult run = runRenderer(resolve(args));
        ASSERT_EQ(run.exitCode, 0) << run.output;
        EXPECT_EQ(run.output.find("LOADING"), std::string::npos) << run.output;
        int rate = 0;
        const std::vector<float> samples = wavSamples(folder.getChildFile("out.wav"), rate);
        const auto expected = c.sameAs == cases[0].sameAs ? cutoffRender : render(c.sameAs);
        ASSERT_EQ(samples.size(), 2 * expected.left.size());
        bool same = true;
        for (std::size_t i = 0; i < expected.left.size() && same; ++i)
            same = samples[2 * i] == expected.left[i] && samples[2 * i + 1] == expected.right[i];
        EXPECT_TRUE(same);
        ASSERT_TRUE(folder.getChildFile("out.wav").deleteFile());
    }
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
    // Files that are no MIDI file, preset or chunk, each in its own way.
    const std::vector<std::pair<const char*, std::string>> inputs = {
        {"text.mid", "just some text, no MIDI"},
        {"keep.wav", "kept"},
        {"broken.kapreset", "{\"filter_cutoff\": 800,"},
        {"other.kapreset", "{\"colour\": \"blue\", \"size\": 3}"},
        {"matrix.kapreset", "{\"patcher_matrix\": {\"type\": \"signal\", \"width\": 2, "
                            "\"height\": 1, \"depth\": 1, \"data\": [1, 0]}}"},
        {"settings.chunk", "{\"environment\": {\"protocol\": 0}}"},
        {"list.chunk", "[1, 2, 3]"},
        {"matrix.chunk",
         "{\"patch\": {\"filter_q\": 0.5, \"patcher_matrix\": {\"type\": "
         "\"signal\", \"width\": 2, \"height\": 1, \"depth\": 1, \"data\": [1, 0]}}}"},
        {"blank.chunk", " \n"},
        {"latin1.kapreset", "{\"filter_cutoff\": 800, \"preset\": \"Caf\xE9\"}"},
        {"latin1.chunk", "{\"patch\": {\"filter_cutoff\": 800, \"preset\": \"Caf\xE9\"}}"},
    };
    for (const auto& [name, text] : inputs) write(name, text);
    std::vector<std::string> args;
    for (const std::string& a : c.args)
        args.push_back(a == "KEEP" ? path("keep.wav") : a == "TEXT" ? path("text.mid") : a);
    const RunResult run = runRenderer(resolve(args));
    EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
    EXPECT_NE(run.output.find("error"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    EXPECT_FALSE(folder.getChildFile("out.wav").exists());
    EXPECT_EQ(folder.getChildFile("keep.wav").loadFileAsString(), "kept");
    EXPECT_EQ(otherFiles().size(), inputs.size()) << "only the inputs";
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
        BadRun{"missing_folder", {"IN", "/nonexistent/folder/out.wav"}, 1, "folder does not exist"},
        BadRun{"missing_preset", {"IN", "OUT", "--preset", "@none.kapreset"}, 1, "no such file"},
        BadRun{"preset_not_parsing",
               {"IN", "OUT", "--preset", "@broken.kapreset"},
               1,
               "not a Velko patch"},
        BadRun{"preset_not_a_patch",
               {"IN", "OUT", "--preset", "@other.kapreset"},
               1,
               "not a Velko patch"},
        BadRun{"preset_bad_matrix",
               {"IN", "OUT", "--preset", "@matrix.kapreset"},
               1,
               "not a Velko patch"},
        BadRun{"preset_not_utf8",
               {"IN", "OUT", "--preset", "@latin1.kapreset"},
               1,
               "the text is not UTF-8"},
        BadRun{"preset_extension", {"IN", "OUT", "--preset", "@text.mid"}, 1, ".kapreset"},
        BadRun{"missing_chunk", {"IN", "OUT", "--chunk", "@none.chunk"}, 1, "no such file"},
        BadRun{"chunk_not_parsing", {"IN", "OUT", "--chunk", "@text.mid"}, 1, "does not parse"},
        BadRun{"chunk_list", {"IN", "OUT", "--chunk", "@list.chunk"}, 1, "does not parse"},
        BadRun{"chunk_blank", {"IN", "OUT", "--chunk", "@blank.chunk"}, 1, "does not parse"},
        BadRun{"chunk_not_utf8",
               {"IN", "OUT", "--chunk", "@latin1.chunk"},
               1,
               "the text is not UTF-8"},
        BadRun{"chunk_without_patch",
               {"IN", "OUT", "--chunk", "@settings.chunk"},
               1,
               "not a Velko patch"},
        BadRun{
            "chunk_bad_matrix", {"IN", "OUT", "--chunk", "@matrix.chunk"}, 1, "not a Velko patch"},
        BadRun{"preset_and_chunk",
               {"IN", "OUT", "--preset", "@other.kapreset", "--chunk", "@list.chunk"},
               2,
               "not more"},
        BadRun{"preset_without_name", {"IN", "OUT", "--preset="}, 2, "needs a file name"},
        BadRun{"set_after_bad_preset",
               {"IN", "OUT", "--preset", "@other.kapreset", "--set", "filter_q=0.5"},
               1,
               "not a Velko patch"}),
    [](const testing::TestParamInfo<BadRun>& info) { return std::string(info.param.name); });

} // namespace
