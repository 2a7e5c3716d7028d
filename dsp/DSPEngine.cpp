// The engine: building with its own procs, preparation, chunks behind ring buffers, and the
// table of published signals.
#include "dsp/DSPEngine.h"

#include "core/ScopedNoDenormals.h"
#include "core/TextStream.h"
#include "dsp/ControlEventQueue.h"
#include "dsp/GraphReader.h"
#include "dsp/ProcHostPhasor.h"
#include "dsp/ProcInputToSignals.h"
#include "dsp/SignalTap.h"
#include "dsp/VoiceAllocator.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <climits>
#include <cmath>

namespace
{
const ka::Symbol kEngineName("dspengine");
const ka::Symbol kRootName("root");
const ka::Symbol kMidiInputsName("the_midi_inputs");
const ka::Symbol kHostPhasorName("the_host_phasor");
const ka::Symbol kBufsize("bufsize");
const ka::Symbol kProtocol("protocol");
const ka::Symbol kLength("length");

constexpr int kDefaultMaxVoices = 8;
constexpr int kDefaultTapLength = 128;
constexpr int kNewestFramesMode = 2;
constexpr float kFadeInHz = 5.0f;

// One chunk of zeros, written into each output ring at preparation and in place of an output that
// is missing or shorter than a chunk.
const float kSilence[KADSPEngine::kChunkSize] = {};

// A shared ring with nothing in it, handed out by getInputRing and getOutputRing for a channel out
// of range, so callers still get a reference.
KARingBuffer& emptyRing()
{
    static KARingBuffer ring;
    return ring;
}
} // namespace

KADSPEngine::KADSPEngine()
{
    setName(kEngineName);
}

KADSPEngine::~KADSPEngine() = default;

// ---------------------------------------------------------------------------------------------
// Building

KAProc* KADSPEngine::buildOwnProc(const char* className, const char* name, int voices,
                                  bool withVoices)
{
    // Builds the proc the same way a description's proc element is built: a one-element
    // description with class, name and, only when asked, a voices attribute. The new proc is then
    // looked up by its name.
    juce::XmlElement element("proc");
    element.setAttribute("class", className);
    element.setAttribute("name", name);
    if (withVoices) element.setAttribute("voices", voices);
    // buildProc passes on addProc's error; then no proc is returned.
    if (buildProc(&element) != OK) return nullptr;
    return getProc(ka::Path(ka::Symbol(name)));
}

int KADSPEngine::buildGraphAndInputs(const juce::XmlElement* root, bool wantsMIDI)
{
    // buildStatus_ starts at kNotBuiltErr and becomes 0 only at the end of a build that had a
    // root, so a second call returns before clearing anything.
    if (buildStatus_ == 0)
    {
        debug() << "KADSPEngine::buildGraphAndInputs: the graph is already built!\n";
        return nameInUseErr;
    }
    // The pointers are reset before the container is cleared; they are set again only when
    // buildOwnProc succeeds and the cast matches.
    inputProc_ = nullptr;
    hostPhasor_ = nullptr;
    clear();

    if (root != nullptr)
    {
        makeRoot(kRootName);
        // For example max_voices="32" is clamped to KAVoiceAllocator::kMaxVoiceCount, 0 or a
        // negative value becomes 1, and a root without the attribute gets 8.
        const int voices = ka::graphXml::integerAttribute(*root, "max_voices", kDefaultMaxVoices);
        // The input stage serves at most this many voices; everything per voice follows it.
        setMaxVoices(std::clamp(voices, 1, static_cast<int>(KAVoiceAllocator::kMaxVoiceCount)));
    }

    // The description may connect these two by name, so they exist before it is read.
    if (wantsMIDI)
        inputProc_ = dynamic_cast<KAProcInputToSignals*>(
            buildOwnProc("midi_to_signals", "the_midi_inputs", getMaxVoices(), true));
    // dynamic_cast gives null when the proc was not built or is of another class; every later use
    // of inputProc_ and hostPhasor_ checks for null first.
    hostPhasor_ =
        dynamic_cast<KAProcHostPhasor*>(buildOwnProc("host_phasor", "the_host_phasor", 0, false));

    // With no root the engine's own procs exist, but buildStatus_ stays kNotBuiltErr, so
    // prepareEngine refuses and a later call can still build.
    if (root == nullptr) return kNotBuiltErr;

    buildGraph(root);
    // Signal elements are read after buildGraph so the procs they name exist; only direct children
    // of the root are looked at.
    for (const juce::XmlElement* child : root->getChildIterator())
    {
        if (child->isTextElement() || !ka::hasTag(*child, "signal")) continue;
        const ka::Path path = requiredPathAttribute(child, "proc");
        const ka::Symbol output = requiredAttribute(child, "output");
        const ka::Symbol alias = requiredAttribute(child, "alias");
        // An element missing proc, output or alias is skipped; the required-attribute readers have
        // already logged which one.
        if (path.getCount() == 0 || output.isEmpty() || alias.isEmpty()) continue;
        publishSignal(path, output, alias,
                      ka::graphXml::integerAttribute(*child, "length", kDefaultTapLength),
                      ka::graphXml::integerAttribute(*child, "frame_size", 1));
    }
    buildStatus_ = 0;
    return 0;
}

int KADSPEngine::buildGraphAndInputs(const juce::String& descriptionText, bool wantsMIDI)
{
    // parseGraphDescription gives null for text that fails its checks or does not parse, and the
    // call below turns that into kNotBuiltErr.
    const std::unique_ptr<juce::XmlElement> root = ka::parseGraphDescription(descriptionText);
    return buildGraphAndInputs(root.get(), wantsMIDI);
}

int KADSPEngine::compileEngine()
{
    // compiled_ is set whatever compile() did; prepareEngine requires it as well as a built graph.
    compile();
    compiled_ = true;
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Channels and preparation

void KADSPEngine::setInputChannels(int n)
{
    // The graph's inputs must never point at the signals about to go.
    for (int port = 1; port <= getNumInputs(); ++port)
    {
        // Each port is cleared and pointed at the null input, so no port refers to a signal in
        // inputSignals_ while that vector is emptied below.
        clearInput(port);
        setInput(port, getNullInput());
    }
    inputChannels_ = std::clamp(n, 0, kMaxChannels);
    inputSignals_.clear();
    inputRings_.clear();
    for (int i = 0; i < inputChannels_; ++i)
    {
        // Each input signal holds one chunk; prepareEngine sets its rate before attaching it to
        // graph input port i + 1.
        inputSignals_.push_back(std::make_shared<KASignal>(kChunkSize, 1, 1));
        inputRings_.push_back(std::make_unique<KARingBuffer>());
    }
}

void KADSPEngine::setOutputChannels(int n)
{
    // Clamped to 0 to 8, so for example 12 becomes 8, matching the kMaxChannels pointers setIOPtrs
    // keeps.
    outputChannels_ = std::clamp(n, 0, kMaxChannels);
    outputRings_.clear();
    for (int i = 0; i < outputChannels_; ++i)
        outputRings_.push_back(std::make_unique<KARingBuffer>());
}

int KADSPEngine::prepareEngine(double sampleRate, int bufferSize)
{
    // Both flags are checked, so a built graph that was never compiled is refused too.
    if (buildStatus_ != 0 || !compiled_)
    {
        debug() << "KADSPEngine::prepareEngine: no graph built and compiled!\n";
        return kNotBuiltErr;
    }
    const float rate = static_cast<float>(sampleRate);
    // Written as !(rate > 0) so NaN is refused as well; a double too large for a float becomes
    // infinity after the cast and fails isfinite.
    if (!(rate > 0.0f) || !std::isfinite(rate))
    {
        debug() << "KADSPEngine::prepareEngine: bad sample rate " << sampleRate << "!\n";
        return inputRateErr;
    }
    // For example a block size of 0 becomes 1, and one of 2^21 becomes 2^20.
    bufferSize = std::clamp(bufferSize, 1, kMaxBlockSize);

    setContext(this);
    for (int port = 1; port <= getNumInputs(); ++port)
    {
        clearInput(port);
        // Port p takes inputSignals_[p - 1]; ports beyond the host's input channels get the null
        // input.
        if (port - 1 < inputChannels_)
        {
            KASignal& signal = *inputSignals_[static_cast<std::size_t>(port - 1)];
            signal.setRate(rate);
            const int err = setInput(port, signal);
            if (err != OK)
            {
                printErr(err);
                return err;
            }
        }
        else
        {
            setInput(port, getNullInput());
        }
    }

    // A host block may arrive while up to a chunk's remainder is still waiting, so every ring
    // holds a block plus a chunk; the output rings start with one chunk of silence.
    const int ringSize = bufferSize + kChunkSize;
    for (auto& ring : inputRings_)
        if (ring->resize(ringSize) == 0)
        {
            printErr(memErr);
            return memErr;
        }
    for (auto& ring : outputRings_)
    {
        if (ring->resize(ringSize) == 0)
        {
            printErr(memErr);
            return memErr;
        }
        // This chunk of silence is the 64-sample latency: the first samples read out come from it,
        // before the chunk that holds them has run.
        ring->write(kSilence, kChunkSize);
    }

    setSampleRate(rate);
    setVectorSize(kChunkSize);
    bufferSize_ = bufferSize;

    if (inputProc_ != nullptr)
    {
        // The input stage is told the largest block and then resized.
        inputProc_->setParam(kBufsize, KAProperty(static_cast<float>(bufferSize)));
        inputProc_->resize();
    }

    // The gain's state is kept: only a new engine fades in.
    gainFilter_.inverseSampleRate = 1.0f / rate;
    gainFilter_.setOnePole(kFadeInHz);
    if (gainSignal_.setDims(kChunkSize, 1, 1) == nullptr)
    {
        printErr(memErr);
        return memErr;
    }

    // Procs are prepared, then the whole graph is cleared; a preparation error is logged and
    // returned only after the clearing.
    const int err = KAProcContainer::prepareToProcess();
    clear();
    if (err != OK) printErr(err);
    return err;
}

// ---------------------------------------------------------------------------------------------
// Host blocks and chunks

void KADSPEngine::setIOPtrs(const float* const* inputs, int numInputs, float* const* outputs,
                            int numOutputs)
{
    for (int i = 0; i < kMaxChannels; ++i)
    {
        // Channels past the counts, or every channel when an array is null, become null, and the
        // ring copies skip those.
        inputPtrs_[i] = inputs != nullptr && i < numInputs ? inputs[i] : nullptr;
        outputPtrs_[i] = outputs != nullptr && i < numOutputs ? outputs[i] : nullptr;
    }
}

void KADSPEngine::writeInputRingBuffers(int n)
{
    if (n <= 0) return;
    // Only channels with both a ring and a host array are written.
    for (int c = 0; c < static_cast<int>(inputRings_.size()); ++c)
        if (inputPtrs_[c] != nullptr)
            inputRings_[static_cast<std::size_t>(c)]->write(inputPtrs_[c], n);
}

void KADSPEngine::processSignalsAndEvents(KAControlEventQueue& events, int64_t startTime)
{
    // For the length of one chunk: audio-thread logging, denormals off, and the engine's noise
    // generator bound.
    KATextStream::AudioThreadScope audioThread;
    ka::ScopedNoDenormals noDenormals;
    ka::ScopedNoiseSource noiseSource(noise_);

    for (std::size_t c = 0; c < inputRings_.size(); ++c)
    {
        KASignal& signal = *inputSignals_[c];
        // A short read is only logged; the chunk is processed anyway.
        if (inputRings_[c]->read(signal.getData(), kChunkSize) < kChunkSize)
            debug() << "KADSPEngine: input ringbuffer out of data!"
                    << "\n";
    }

    // Only events due before this chunk ends are handed over, for the length of process().
    // Afterwards the stage gets an empty range and exactly that many events are consumed, so
    // events queued later stay.
    const KAControlEventRange due = events.getDueEvents(startTime);
    if (inputProc_ != nullptr) inputProc_->setChunkEvents(startTime, due);

    // A constant gain, smoothed sample by sample by the one-pole filter, so the first chunks after
    // construction and any change of outputGain_ ramp instead of stepping.
    gainSignal_.fill(outputGain_);
    gainFilter_.processSignal(gainSignal_);

    KAProcContainer::process();

    if (inputProc_ != nullptr) inputProc_->setChunkEvents(startTime, KAControlEventRange());
    events.consume(due.size());

    for (int c = 0; c < static_cast<int>(outputRings_.size()); ++c)
    {
        // Host channel c shows graph output c + 1; a missing output, or one shorter than a chunk,
        // becomes silence.
        KASignal* out = c < getNumOutputs() ? getOutput(c + 1) : nullptr;
        if (out != nullptr && out->getSize() < kChunkSize) out = nullptr;
        // Two channels showing one signal scale it once.
        bool shown = false;
        // For example when channels 0 and 1 show the same signal, channel 1 finds it at channel 0
        // and does not multiply it a second time.
        for (int earlier = 0; earlier < c && !shown; ++earlier)
            shown = earlier < getNumOutputs() && getOutput(earlier + 1) == out;
        if (out != nullptr && !shown) out->multiply(gainSignal_);
        outputRings_[static_cast<std::size_t>(c)]->write(out != nullptr ? out->getData() : kSilence,
                                                         kChunkSize);
    }
}

void KADSPEngine::readOutputRingBuffers(int n)
{
    if (n <= 0) return;
    const int channels = static_cast<int>(outputRings_.size());
    for (int c = 0; c < channels; ++c)
        if (outputRings_[static_cast<std::size_t>(c)]->getReadAvailable() < n)
        {
            for (int d = 0; d < channels; ++d)
                if (outputPtrs_[d] != nullptr) std::fill(outputPtrs_[d], outputPtrs_[d] + n, 0.0f);
            return;
        }
    for (int c = 0; c < channels; ++c)
    {
        KARingBuffer& ring = *outputRings_[static_cast<std::size_t>(c)];
        if (outputPtrs_[c] == nullptr)
        {
            // A channel the host gave no array still advances by n, staying in step with the
            // others.
            ring.getState().advanceReadIndex(n);
            continue;
        }
        if (ring.read(outputPtrs_[c], n) < n)
            debug() << "KADSPEngine: output ringbuffer out of data!"
                    << "\n";
    }
}

void KADSPEngine::setInputProtocol(int protocol)
{
    if (inputProc_ != nullptr)
        inputProc_->setParam(kProtocol, KAProperty(static_cast<float>(protocol)));
}

void KADSPEngine::setTimeAndRate(double seconds, double ppqPosition, double bpm, bool isPlaying)
{
    if (hostPhasor_ != nullptr) hostPhasor_->setTimeAndRate(seconds, ppqPosition, bpm, isPlaying);
}

const KARingBuffer& KADSPEngine::getInputRing(int channel) const
{
    if (channel < 0 || channel >= static_cast<int>(inputRings_.size())) return emptyRing();
    return *inputRings_[static_cast<std::size_t>(channel)];
}

const KARingBuffer& KADSPEngine::getOutputRing(int channel) const
{
    if (channel < 0 || channel >= static_cast<int>(outputRings_.size())) return emptyRing();
    return *outputRings_[static_cast<std::size_t>(channel)];
}

// ---------------------------------------------------------------------------------------------
// Published signals

namespace
{
bool isTapEnabled(const KAProc* proc)
{
    // A tap counts as enabled only when it has a context and that context reports its proc
    // enabled.
    return proc != nullptr && proc->getContext() != nullptr &&
           proc->getContext()->isProcEnabled(proc);
}
} // namespace

void KADSPEngine::publishSignal(const ka::Path& procPath, ka::Symbol outputName, ka::Symbol alias,
                                int length, int frameSize)
{
    // Each published signal keeps the newest frames; a non-zero result from addSignalBuffers
    // publishes nothing.
    if (addSignalBuffers(procPath, outputName, alias, kNewestFramesMode, length, frameSize) != 0)
        return;
    std::vector<KAProc*> procs;
    gatherSignalBuffers(procPath, alias, procs);
    if (procs.empty()) return;
    std::vector<Tap> taps;
    // reader is null for a proc that is not a KASignalTap; readPublishedSignal then reads 0 frames
    // from it.
    for (KAProc* p : procs) taps.push_back({p, dynamic_cast<KASignalTap*>(p)});
    // Publishing an alias again replaces its earlier taps.
    publishedSignals_[alias] = std::move(taps);
}

int KADSPEngine::getPublishedSignalVoices(ka::Symbol alias) const
{
    const auto found = publishedSignals_.find(alias);
    if (found == publishedSignals_.end()) return 0;
    return static_cast<int>(std::count_if(found->second.begin(), found->second.end(),
                                          [](const Tap& t) { return t.proc != nullptr; }));
}

int KADSPEngine::getPublishedSignalVoicesEnabled(ka::Symbol alias) const
{
    const auto found = publishedSignals_.find(alias);
    if (found == publishedSignals_.end()) return 0;
    return static_cast<int>(std::count_if(found->second.begin(), found->second.end(),
                                          [](const Tap& t) { return isTapEnabled(t.proc); }));
}

int KADSPEngine::readPublishedSignal(ka::Symbol alias, KASignal& out)
{
    // Zeroed first, so planes left unread, and every plane for an unknown alias, hold silence.
    out.fill(0.0f);
    const auto found = publishedSignals_.find(alias);
    if (found == publishedSignals_.end()) return kNoSignalData;
    int plane = 0;
    int fewest = INT_MAX;
    for (const Tap& tap : found->second)
    {
        if (!isTapEnabled(tap.proc)) continue;
        // plane counts only enabled taps, so the n-th enabled tap fills plane n - 1.
        if (plane >= out.getDepth()) break; // no plane left to write
        const int frames =
            tap.reader != nullptr ? tap.reader->readToSignal(out, out.getWidth(), plane) : 0;
        // The result is the smallest count among the planes read; for example taps giving 128, 128
        // and 0 frames return 0.
        fewest = std::min(fewest, frames);
        ++plane;
    }
    // plane stays 0 when no tap is enabled, or when out has no depth and the first enabled tap
    // breaks the loop.
    return plane == 0 ? kNoSignalData : fewest;
}

int KADSPEngine::getPublishedSignalBufferSize(ka::Symbol alias) const
{
    const auto found = publishedSignals_.find(alias);
    if (found == publishedSignals_.end() || found->second.empty() ||
        found->second.front().proc == nullptr)
        return 0;
    // Only the first tap is asked: its "length" parameter, or 0 when it has none.
    return found->second.front().proc->getIntParam(kLength, 0);
}
