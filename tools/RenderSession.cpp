// The render session: the plug-in's processor made and driven as a host does, its patch set from
// presets, chunks and parameter texts, and the host-block loop.
#include "tools/RenderSession.h"

#include "core/Property.h"
#include "core/Symbol.h"
#include "core/Text.h"
#include "core/TextStream.h"
#include "dsp/DSPEngine.h"
#include "dsp/EngineDriver.h"
#include "dsp/PublishedParam.h"
#include "plugin/Json.h"
#include "plugin/LegacyPatch.h"
#include "plugin/PluginState.h"
#include "plugin/PresetFiles.h"
#include "plugin/VelkoProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <climits>
#include <cmath>
#include <iostream>
#include <locale>
#include <mutex>
#include <sstream>

namespace velko::render
{

namespace
{

std::string numberText(double v)
{
    std::ostringstream s;
    s.imbue(std::locale::classic());
    s << v;
    return s.str();
}

// The file at a path given on the command line, relative to the working folder.
juce::File fileAt(const std::string& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile(
        juce::String::fromUTF8(path.c_str()));
}

// The debug stream's text since it was last taken, as one line for a message.
std::string takeNotes()
{
    std::string text = debug().takeCollectedText();
    std::replace(text.begin(), text.end(), '\n', ' ');
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// The notes in brackets after a space, or nothing when there are none.
std::string withNotes(const std::string& notes)
{
    return notes.empty() ? std::string() : " (" + notes + ")";
}

// Keeps what the processor writes to the standard output (its note on loading the default patch
// for a host's log) out of the renderer's own output while it lives. Sessions may run on several
// threads at once: the first one in swaps the stream's buffer for one that keeps nothing (and so
// has no state the threads could race on), the last one out puts the original back.
class QuietStandardOutput
{
public:
    QuietStandardOutput()
    {
        const std::lock_guard<std::mutex> lock(shared().lock);
        if (shared().sessions++ == 0) shared().saved = std::cout.rdbuf(&shared().discard);
    }
    ~QuietStandardOutput()
    {
        const std::lock_guard<std::mutex> lock(shared().lock);
        if (--shared().sessions == 0)
        {
            std::cout.rdbuf(shared().saved);
            std::cout.clear();
        }
    }
    QuietStandardOutput(const QuietStandardOutput&) = delete;
    QuietStandardOutput& operator=(const QuietStandardOutput&) = delete;

private:
    class Discard : public std::streambuf
    {
    protected:
        int overflow(int c) override { return traits_type::not_eof(c); }
        std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
    };
    struct Shared
    {
        std::mutex lock;
        int sessions = 0;
        std::streambuf* saved = nullptr;
        Discard discard;
    };
    static Shared& shared()
    {
        static Shared s;
        return s;
    }
};

} // namespace

bool parseNumber(const std::string& text, double& value)
{
    if (text.empty() || std::isspace(static_cast<unsigned char>(text.front())) ||
        std::isspace(static_cast<unsigned char>(text.back())))
        return false;
    // Decimal numbers only: strtod would also take hexadecimal and "inf".
    for (const char c : text)
        if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '+' ||
              c == 'e' || c == 'E'))
            return false;
    std::istringstream s(text);
    s.imbue(std::locale::classic());
    double v = 0.0;
    s >> v;
    if (s.fail() || !s.eof() || !std::isfinite(v)) return false;
    value = v;
    return true;
}

// The transport the processor reads at the start of each block, as a host's play head. Outside
// the file's unnamed namespace: the session's state holds one.
class RenderPlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override { return info_; }

    void set(const Transport& transport, bool playing)
    {
        info_.setTimeInSeconds(transport.seconds);
        info_.setPpqPosition(transport.ppq);
        info_.setBpm(transport.bpm);
        info_.setIsPlaying(playing);
    }

private:
    PositionInfo info_;
};

struct RenderSession::Impl
{
    std::unique_ptr<VelkoProcessor> processor;
    RenderPlayHead playHead;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    bool prepared = false;
    double sampleRate = 0.0;
    int blockSize = 0;
    std::vector<float> left, right;

    // Plays one host block (or a piece of one) without carrying out the processor's requests.
    void play(const MIDIEvent* events, int numEvents, int64_t blockStart,
              const Transport& transport, float* left, float* right, int numSamples);

    // Reads a file for loadPreset and loadChunk; false with a message.
    static bool readFile(const std::string& path, const juce::File& file, std::string& bytes,
                         std::string& error);
};

bool RenderSession::Impl::readFile(const std::string& path, const juce::File& file,
                                   std::string& bytes, std::string& error)
{
    if (!file.existsAsFile())
    {
        error = "cannot read " + path + ": no such file";
        return false;
    }
    debug().clear();
    if (!ka::readPresetFile(file, bytes))
    {
        error = "cannot read " + path + withNotes(takeNotes());
        return false;
    }
    return true;
}

RenderSession::RenderSession() : impl_(std::make_unique<Impl>()) {}

RenderSession::~RenderSession()
{
    if (impl_->processor != nullptr) impl_->processor->setPlayHead(nullptr);
}

bool RenderSession::build(std::string& error)
{
    if (impl_->processor != nullptr) return true;
    // Made as the plug-in's entry makes it.
    std::unique_ptr<juce::AudioProcessor> made(createPluginFilter());
    auto* velko = dynamic_cast<VelkoProcessor*>(made.get());
    if (velko == nullptr || !velko->isInitialised())
    {
        error = "the embedded graph description does not build";
        return false;
    }
    made.release();
    impl_->processor.reset(velko);
    velko->setPlayHead(&impl_->playHead);
    return true;
}

bool RenderSession::loadPreset(const std::string& path, std::string& error)
{
    if (impl_->processor == nullptr)
    {
        error = "the processor is not made";
        return false;
    }
    const juce::File file = fileAt(path);
    std::string bytes;
    if (!Impl::readFile(path, file, bytes, error)) return false;
    if (file.getFileExtension() != KAPluginState::kPresetExtension)
    {
        error =
            path + " is not a preset file: its name must end in " + KAPluginState::kPresetExtension;
        return false;
    }
    debug().clear();
    if (!impl_->processor->loadPresetFile(file))
    {
        error = path + " is not a Velko patch" + withNotes(takeNotes());
        return false;
    }
    return true;
}

bool RenderSession::loadChunk(const std::string& path, std::string& error)
{
    if (impl_->processor == nullptr)
    {
        error = "the processor is not made";
        return false;
    }
    std::string bytes;
    if (!Impl::readFile(path, fileAt(path), bytes, error)) return false;

    KAPluginProcessor& processor = *impl_->processor;
    const std::lock_guard<KAPluginProcessor::ModelLock> lock(processor.getModelLock());
    debug().clear();
    // A JSON chunk must hold a patch that names the product's parameters; the processor itself
    // would also take one that holds only the editor's environment.
    if (!ka::isBinaryXml(bytes.data(), bytes.size()))
    {
        const auto start = bytes.find_first_not_of(" \t\r\n");
        const ka::json::Ptr root =
            start == std::string::npos
                ? nullptr
                : ka::json::parse(bytes.data() + start, bytes.size() - start);
        if (root == nullptr || !cJSON_IsObject(root.get()))
        {
            error = path + " is not a saved chunk: it does not parse as JSON or binary XML" +
                    withNotes(takeNotes());
            return false;
        }
        const cJSON* patch = ka::json::findMember(root.get(), "patch");
        if (!cJSON_IsObject(patch) || !processor.getPatchState().namesTargetProperty(patch))
        {
            error = path + " is not a Velko patch: it holds no \"patch\" with its parameters";
            return false;
        }
    }
    if (!processor.getState().setPatchAndEnvStatesFromBinary(bytes.data(), bytes.size()))
    {
        error = path + " is not a Velko patch" + withNotes(takeNotes());
        return false;
    }
    return true;
}

bool RenderSession::setParameter(const std::string& alias, const std::string& value,
                                 std::string& error)
{
    if (impl_->processor == nullptr)
    {
        error = "the processor is not made";
        return false;
    }
    KAPluginProcessor& processor = *impl_->processor;
    const ka::Symbol name(alias.c_str());
    const int index = alias.empty() ? -1 : processor.getParameterIndex(name);
    const auto param = processor.getParameterPtr(index);
    if (index < 0 || !param)
    {
        error = "unknown parameter \"" + alias + "\"";
        return false;
    }
    const ka::Symbol type = param->getType();
    const std::lock_guard<KAPluginProcessor::ModelLock> lock(processor.getModelLock());
    if (type == ka::Symbol("text"))
    {
        processor.setPropertyImmediate(name, ka::Text(value.c_str()));
        return true;
    }
    if (type != ka::Symbol("float"))
    {
        error = "parameter " + alias + " holds a signal and cannot be set from text";
        return false;
    }
    double v = 0.0;
    if (!parseNumber(value, v))
    {
        error = "bad value \"" + value + "\" for " + alias + ": not a number";
        return false;
    }
    // Compared as the float the parameter stores: the range's ends are floats, and a decimal end
    // such as 0.9 lies just above or below its float.
    const float low = std::min(param->getRangeLow(), param->getRangeHigh());
    const float high = std::max(param->getRangeLow(), param->getRangeHigh());
    const float f = std::abs(v) <= static_cast<double>(FLT_MAX) ? static_cast<float>(v) : 0.0f;
    if (std::abs(v) > static_cast<double>(FLT_MAX) || f < low || f > high)
    {
        error = "value " + value + " for " + alias + " is out of its range " + numberText(low) +
                " ... " + numberText(high);
        return false;
    }
    processor.setPropertyImmediate(name, f);
    return true;
}

bool RenderSession::prepare(double sampleRate, int blockSize, std::string& error,
                            uint32_t noiseSeed)
{
    if (impl_->processor == nullptr)
    {
        error = "the processor is not made";
        return false;
    }
    if (!(sampleRate >= kMinSampleRate && sampleRate <= kMaxSampleRate))
    {
        error = "sample rate " + numberText(sampleRate) + " is out of range " +
                numberText(kMinSampleRate) + " ... " + numberText(kMaxSampleRate);
        return false;
    }
    if (blockSize < 1 || blockSize > kMaxBlockSize)
    {
        error = "block size " + std::to_string(blockSize) + " is out of range 1 ... " +
                std::to_string(kMaxBlockSize);
        return false;
    }
    KAPluginProcessor& processor = *impl_->processor;
    impl_->left.assign(static_cast<std::size_t>(blockSize), 0.0f);
    impl_->right.assign(static_cast<std::size_t>(blockSize), 0.0f);
    // Room for the most events a block takes, each a time stamp, a size and three bytes.
    impl_->midi.clear();
    impl_->midi.ensureSize(static_cast<std::size_t>(kMaxEventsPerBlock) * 16);
    {
        const QuietStandardOutput quiet;
        processor.setRateAndBufferSizeDetails(sampleRate, blockSize);
        processor.prepareToPlay(sampleRate, blockSize);
    }
    if (!processor.getEngine().isEnabled())
    {
        impl_->prepared = false;
        error = "the processor cannot be prepared";
        return false;
    }
    processor.reset();
    processor.getEngine().getNoise().seed = noiseSeed;
    impl_->sampleRate = sampleRate;
    impl_->blockSize = blockSize;
    impl_->prepared = true;

    // The pre-roll: silence with the transport stopped.
    const auto chunks = static_cast<int64_t>(std::ceil(kPreRollSeconds * sampleRate / 64.0));
    float* channels[2] = {impl_->left.data(), impl_->right.data()};
    impl_->playHead.set(Transport{}, false);
    for (int64_t done = 0, total = chunks * 64; done < total;)
    {
        const int n = static_cast<int>(std::min<int64_t>(blockSize, total - done));
        impl_->midi.clear();
        impl_->buffer.setDataToReferTo(channels, 2, n);
        processor.processBlock(impl_->buffer, impl_->midi);
        done += n;
    }
    return true;
}

void RenderSession::processBlock(const MIDIEvent* events, int numEvents, int64_t blockStart,
                                 const Transport& transport, float* left, float* right,
                                 int numSamples)
{
    impl_->play(events, numEvents, blockStart, transport, left, right, numSamples);
    // What the processor's message thread does between blocks; nothing when nothing waits.
    impl_->processor->handlePendingRequests();
}

void RenderSession::Impl::play(const MIDIEvent* events, int numEvents, int64_t blockStart,
                               const Transport& transport, float* left, float* right,
                               int numSamples)
{
    KAPluginProcessor& processor = *this->processor;
    juce::MidiBuffer& midi = this->midi;
    midi.clear();
    for (int i = 0; i < numEvents; ++i)
    {
        const int64_t offset = std::max<int64_t>(events[i].sample - blockStart, 0);
        midi.addEvent(events[i].bytes, events[i].size,
                      static_cast<int>(std::min<int64_t>(offset, numSamples - 1)));
    }
    playHead.set(transport, true);
    float* channels[2] = {left, right};
    buffer.setDataToReferTo(channels, 2, numSamples);
    processor.processBlock(buffer, midi);
}

namespace
{

bool isProgramChange(const MIDIEvent& e)
{
    return e.size >= 2 && (e.bytes[0] & 0xF0) == 0xC0;
}

} // namespace

bool RenderSession::render(const Performance& performance, const AudioSink& sink,
                           const ProgressFn& progress, int64_t progressInterval)
{
    if (!impl_->prepared) return false;
    const auto& events = performance.events;
    std::size_t next = 0;
    float* left = impl_->left.data();
    float* right = impl_->right.data();
    const KAEngineDriver& driver = impl_->processor->getDriver();
    // Where the program changes waiting in the processor are carried out; -1: none waits.
    int64_t programDue = -1;
    for (int64_t start = 0; start < performance.length;)
    {
        const int n =
            static_cast<int>(std::min<int64_t>(impl_->blockSize, performance.length - start));
        const int64_t end = start + n;
        // The block in pieces: a program change is carried out, as the message thread would,
        // right after the engine has run the 64-sample chunk that holds it, so that it takes
        // effect from the same chunk whatever the block size. In an unsorted performance a late
        // event plays at its piece's start.
        for (int64_t pos = start; pos < end;)
        {
            if (programDue < 0)
                for (std::size_t k = next; k < events.size() && events[k].sample < end; ++k)
                    if (isProgramChange(events[k]))
                    {
                        const int64_t at = std::max(events[k].sample, pos);
                        const int64_t engineTime = driver.getNextBlockStartTime() + (at - pos);
                        programDue = at + 64 - engineTime % 64;
                        break;
                    }
            const int64_t pieceEnd = programDue > pos && programDue < end ? programDue : end;
            const std::size_t first = next;
            while (next < events.size() && events[next].sample < pieceEnd) ++next;
            const int numEvents = static_cast<int>(std::min<std::size_t>(next - first, INT_MAX));
            const auto offset = static_cast<std::size_t>(pos - start);
            impl_->play(events.data() + first, numEvents, pos,
                        transportAt(performance, pos, impl_->sampleRate), left + offset,
                        right + offset, static_cast<int>(pieceEnd - pos));
            pos = pieceEnd;
            if (programDue < 0 || programDue == pos)
            {
                impl_->processor->handlePendingRequests();
                programDue = -1;
            }
        }
        if (sink && !sink(left, right, n)) return false;
        if (progress && progressInterval > 0 && end / progressInterval != start / progressInterval)
            progress(end, performance.length);
        start = end;
    }
    if (progress) progress(performance.length, performance.length);
    return true;
}

double RenderSession::getSampleRate() const
{
    return impl_->sampleRate;
}

int RenderSession::getBlockSize() const
{
    return impl_->blockSize;
}

KADSPEngine& RenderSession::getEngine()
{
    return impl_->processor->getEngine();
}

KAPluginProcessor& RenderSession::getProcessor()
{
    return *impl_->processor;
}

bool openSession(RenderSession& session, const RenderSettings& settings, std::string& error)
{
    if (!session.build(error)) return false;
    if (!settings.presetFile.empty() && !settings.chunkFile.empty())
    {
        error = "give a preset or a chunk, not both";
        return false;
    }
    if (!settings.presetFile.empty() && !session.loadPreset(settings.presetFile, error))
        return false;
    if (!settings.chunkFile.empty() && !session.loadChunk(settings.chunkFile, error)) return false;
    for (const auto& [alias, value] : settings.parameters)
        if (!session.setParameter(alias, value, error)) return false;
    return session.prepare(settings.sampleRate, settings.blockSize, error, settings.noiseSeed);
}

bool renderPerformance(const RenderSettings& settings, const Performance& performance,
                       StereoAudio& out, std::string& error)
{
    RenderSession session;
    if (!openSession(session, settings, error)) return false;
    const auto length = static_cast<std::size_t>(std::max<int64_t>(performance.length, 0));
    out.left.assign(length, 0.0f);
    out.right.assign(length, 0.0f);
    std::size_t done = 0;
    session.render(performance,
                   [&out, &done](const float* l, const float* r, int n)
                   {
                       std::copy_n(l, n, out.left.begin() + static_cast<std::ptrdiff_t>(done));
                       std::copy_n(r, n, out.right.begin() + static_cast<std::ptrdiff_t>(done));
                       done += static_cast<std::size_t>(n);
                       return true;
                   });
    return true;
}

} // namespace velko::render
