// velko-render: plays a standard MIDI file through the plug-in's own processor, as a host plays it,
// with its default patch (or a preset or a saved chunk) and writes the result as a stereo WAV file
// of 32-bit float samples.
#include "core/TextStream.h"
#include "tools/MIDIFileEvents.h"
#include "tools/RenderSession.h"
#include "tools/WavFile.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace
{

using velko::render::parseNumber;

// Printed to stdout for --help and to stderr after any command-line error.
constexpr const char* kUsage =
    "usage: velko-render IN.mid OUT.wav [--sample-rate HZ] [--block-size N] [--tail SECONDS]\n"
    "                    [--preset FILE.kapreset | --chunk FILE] [--set ALIAS=VALUE ...]\n"
    "\n"
    "Plays a standard MIDI file through the Velko plug-in's processor, as a host plays it, and\n"
    "writes a stereo WAV file of 32-bit float samples. The patch is the default patch, then the\n"
    "preset or chunk over it, then each --set in order.\n"
    "\n"
    "  --sample-rate HZ    the sample rate, a whole number from 8000 to 384000 (default 48000)\n"
    "  --block-size N      the host block size, 1 to 65536 samples (default 512)\n"
    "  --tail SECONDS      time rendered after the file's last event, 0 to 600 (default 2)\n"
    "  --preset FILE       loads a preset file (.kapreset) over the default patch\n"
    "  --chunk FILE        loads a host chunk saved from the plug-in (its patch and settings)\n"
    "  --set ALIAS=VALUE   sets a published parameter, e.g. --set filter_cutoff=800\n"
    "                      (repeat for more)\n";

// Upper bound for --tail; the MIDI reader then also checks the file's length plus this tail
// against its own limit.
constexpr double kMaxTailSeconds = 600.0;

// Starts from the defaults and is filled in by parseOptions; preset and chunk are exclusive, and
// parameters keep their command-line order.
struct Options
{
    std::string input;
    std::string output;
    double sampleRate = 48000.0;
    int blockSize = 512;
    double tail = 2.0;
    std::string preset;
    std::string chunk;
    std::vector<std::pair<std::string, std::string>> parameters;
    bool help = false;
};

// Reads the command line; false with a message for anything it does not understand.
bool parseOptions(int argc, char** argv, Options& o, std::string& error)
{
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i)
    {
        std::string arg = argv[i];
        // Help returns at once, so later arguments, even bad ones, and the count of file names are
        // not checked.
        if (arg == "-h" || arg == "--help")
        {
            o.help = true;
            return true;
        }
        // Anything not starting with "--", and a bare "--", is taken as a file name, so "-x"
        // counts as a file.
        if (arg.rfind("--", 0) != 0 || arg.size() == 2)
        {
            positional.push_back(arg);
            continue;
        }
        std::string value;
        // The value comes after '=' in the same argument, or else the next argument is consumed
        // whatever it looks like: "--tail --set" takes "--set" as the tail and fails on it.
        const auto equals = arg.find('=');
        if (equals != std::string::npos)
        {
            value = arg.substr(equals + 1);
            arg = arg.substr(0, equals);
        }
        else if (i + 1 < argc)
            value = argv[++i];
        else
        {
            error = "option " + arg + " needs a value";
            return false;
        }

        double number = 0.0;
        if (arg == "--sample-rate")
        {
            // The floor test refuses fractions such as 44100.5; the bounds come from
            // RenderSession, while the message spells them out.
            if (!parseNumber(value, number) || number != std::floor(number) ||
                number < velko::render::RenderSession::kMinSampleRate ||
                number > velko::render::RenderSession::kMaxSampleRate)
            {
                error = "bad sample rate \"" + value + "\": a whole number from 8000 to 384000";
                return false;
            }
            o.sampleRate = number;
        }
        else if (arg == "--block-size")
        {
            // Whole numbers only, so "512.0" passes and "512.5" does not.
            if (!parseNumber(value, number) || number != std::floor(number) || number < 1 ||
                number > velko::render::RenderSession::kMaxBlockSize)
            {
                error = "bad block size \"" + value + "\": a whole number from 1 to 65536";
                return false;
            }
            o.blockSize = static_cast<int>(number);
        }
        else if (arg == "--tail")
        {
            // The tail may be fractional, e.g. 0.25 s.
            if (!parseNumber(value, number) || number < 0.0 || number > kMaxTailSeconds)
            {
                error = "bad tail \"" + value + "\": seconds from 0 to 600";
                return false;
            }
            o.tail = number;
        }
        else if (arg == "--preset" || arg == "--chunk")
        {
            // A second --preset or --chunk is refused, even one of the same kind.
            if (!o.preset.empty() || !o.chunk.empty())
            {
                error = "give one --preset or one --chunk, not more";
                return false;
            }
            if (value.empty())
            {
                error = "option " + arg + " needs a file name";
                return false;
            }
            (arg == "--preset" ? o.preset : o.chunk) = value;
        }
        else if (arg == "--set")
        {
            // Splits at the first '=', so the value may hold more '=' signs; an empty alias is
            // refused but an empty value is kept.
            const auto at = value.find('=');
            if (at == std::string::npos || at == 0)
            {
                error = "bad --set \"" + value + "\": write ALIAS=VALUE";
                return false;
            }
            o.parameters.emplace_back(value.substr(0, at), value.substr(at + 1));
        }
        else
        {
            error = "unknown option " + arg;
            return false;
        }
    }
    // Exactly two file names; with more, the third is named in the message.
    if (positional.size() != 2)
    {
        error = positional.size() < 2 ? "give an input MIDI file and an output WAV file"
                                      : "too many arguments: " + positional[2];
        return false;
    }
    o.input = positional[0];
    o.output = positional[1];
    return true;
}

// Each line the engine wrote to its debug stream, as a note on the error stream.
void showEngineNotes(const std::string& text)
{
    // Splits on newlines, skips empty lines and still shows a last line with no newline: "a\n\nb"
    // gives two notes.
    std::size_t start = 0;
    while (start < text.size())
    {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (end > start)
            std::fprintf(stderr, "velko-render: engine: %s\n",
                         text.substr(start, end - start).c_str());
        start = end + 1;
    }
}

// Status 1 for failures after the options are read; main uses 2 for command-line errors.
int fail(const std::string& message, int status = 1)
{
    std::fprintf(stderr, "velko-render: error: %s\n", message.c_str());
    return status;
}

// Shows how far a render is, on one line rewritten in a terminal, once a render takes a while.
class ProgressLine
{
public:
    // On a terminal the line is rewritten with carriage returns; otherwise each report is a line
    // of its own.
    explicit ProgressLine(double sampleRate)
        : sampleRate_(sampleRate), start_(Clock::now()), interactive_(isatty(STDERR_FILENO) != 0)
    {
    }
    // Ends a rewritten line so later output starts on a fresh line.
    ~ProgressLine()
    {
        if (shown_ && interactive_) std::fputc('\n', stderr);
    }

    void operator()(int64_t done, int64_t total)
    {
        const double elapsed = secondsSince(start_);
        // Nothing is shown in the first second; after that at most every 0.25 s on a terminal or
        // every 5 s otherwise.
        if (elapsed < 1.0 || (shown_ && secondsSince(last_) < (interactive_ ? 0.25 : 5.0))) return;
        last_ = Clock::now();
        shown_ = true;
        // The total is taken as at least 1 so an empty render cannot divide by zero; 24000 of
        // 96000 samples at 48 kHz prints " 25% (0.5 of 2.0 s)".
        std::fprintf(stderr, "%srendering: %3d%% (%.1f of %.1f s)%s", interactive_ ? "\r" : "",
                     static_cast<int>(100.0 * static_cast<double>(done) /
                                      static_cast<double>(std::max<int64_t>(total, 1))),
                     static_cast<double>(done) / sampleRate_,
                     static_cast<double>(total) / sampleRate_, interactive_ ? "" : "\n");
        std::fflush(stderr);
    }

private:
    using Clock = std::chrono::steady_clock;
    static double secondsSince(Clock::time_point t)
    {
        return std::chrono::duration<double>(Clock::now() - t).count();
    }

    double sampleRate_;
    Clock::time_point start_;
    Clock::time_point last_;
    bool interactive_;
    bool shown_ = false;
};

} // namespace

// Needs this order: options, the MIDI file (converted at the chosen rate), session build, preset
// or chunk, parameters, prepare, writer, render, commit, then the report.
int main(int argc, char** argv)
{
    Options options;
    std::string error;
    if (!parseOptions(argc, argv, options, error))
    {
        std::fprintf(stderr, "velko-render: error: %s\n\n%s", error.c_str(), kUsage);
        return 2;
    }
    if (options.help)
    {
        std::fputs(kUsage, stdout);
        return 0;
    }

    velko::render::Performance performance;
    // The file is read before the session is built, so a bad file fails without building it.
    if (!velko::render::readMIDIFile(options.input, options.sampleRate, options.tail, performance,
                                     error))
        return fail(error);

    velko::render::RenderSession session;
    if (!session.build(error)) return fail(error);
    // parseOptions lets at most one of these two be given.
    if (!options.preset.empty() && !session.loadPreset(options.preset, error)) return fail(error);
    if (!options.chunk.empty() && !session.loadChunk(options.chunk, error)) return fail(error);
    // What the engine says about the parameters set here (a tuning that cannot be found, a
    // parameter that reaches no proc) is worth showing; the build's own notes are not.
    debug().clear();
    // Applied in command-line order, so for a repeated alias the later value is set last.
    for (const auto& [alias, value] : options.parameters)
        if (!session.setParameter(alias, value, error)) return fail(error);
    showEngineNotes(debug().takeCollectedText());
    // Prepared only after the patch and parameters are in place.
    if (!session.prepare(options.sampleRate, options.blockSize, error)) return fail(error);

    velko::render::WavFileWriter writer;
    // Opened before rendering so each block can be written as it arrives; the file is finished
    // only by commit.
    if (!writer.open(options.output, options.sampleRate, error)) return fail(error);

    // Shared with the block callback and kept across all blocks for the summary.
    float peak = 0.0f;
    int64_t nonFinite = 0;
    bool written = true;
    const auto started = std::chrono::steady_clock::now();
    {
        // The scope ends the progress object before the summary, so its closing newline comes
        // first.
        ProgressLine progress(options.sampleRate);
        session.render(
            performance,
            [&](const float* left, const float* right, int n)
            {
                for (int i = 0; i < n; ++i)
                {
                    // Both channels of each frame are checked; values that are not finite are
                    // counted and left out of the peak.
                    for (const float x : {left[i], right[i]})
                    {
                        if (!std::isfinite(x))
                            ++nonFinite;
                        else
                            peak = std::max(peak, std::abs(x));
                    }
                }
                // The writer's result goes back to the session, and written keeps it so a write
                // failure is reported once rendering returns.
                written = writer.write(left, right, n, error);
                return written;
            },
            std::ref(progress), static_cast<int64_t>(options.sampleRate));
    }
    const double renderSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // error holds the writer's message from either the last write or the commit.
    if (!written || !writer.commit(error)) return fail(error);

    const double audioSeconds = static_cast<double>(performance.length) / options.sampleRate;
    // Silence gives minus infinity; a peak of 0.5 gives about -6.0 dBFS.
    const double peakDb = peak > 0.0f ? 20.0 * std::log10(static_cast<double>(peak)) : -INFINITY;
    std::printf("velko-render: wrote %s: %.2f s of stereo 32-bit float at %.0f Hz\n",
                options.output.c_str(), audioSeconds, options.sampleRate);
    // The real-time factor is 0 when no elapsed time was measured, so it never divides by zero.
    std::printf("  peak %.4f (%.1f dBFS), %zu MIDI events, rendered in %.2f s (%.0f x real time)\n",
                static_cast<double>(peak), peakDb, performance.events.size(), renderSeconds,
                renderSeconds > 0.0 ? audioSeconds / renderSeconds : 0.0);
    // Warnings go to stderr after the summary on stdout, and the exit status stays 0.
    if (performance.events.empty())
        std::fprintf(stderr, "velko-render: warning: %s holds no channel message: silence\n",
                     options.input.c_str());
    // A float file keeps samples above 1.0, so this only warns.
    if (peak > 1.0f)
        std::fprintf(stderr,
                     "velko-render: warning: the peak is above full scale (kept in the float "
                     "file, clipped by fixed-point players)\n");
    // A count of single sample values across both channels, not of frames.
    if (nonFinite > 0)
        std::fprintf(stderr, "velko-render: warning: %lld samples are not finite numbers\n",
                     static_cast<long long>(nonFinite));
    return 0;
}
