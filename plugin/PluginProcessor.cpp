// The processor: start-up from the graph description, preparation, host blocks in 64-sample
// chunks, MIDI into control events, and the bridge between host parameters, engine and model.
#include "plugin/PluginProcessor.h"

#include "core/MathUtils.h"
#include "core/TextStream.h"
#include "dsp/GraphReader.h"
#include "dsp/PublishedParam.h"
#include "plugin/HostParameter.h"

#include <algorithm>
#include <cmath>
#include <iostream>

namespace
{
// Type names that published parameters report; isFloatParameter, mirrorParametersInModel and
// resetParametersToDefaults compare against them.
const ka::Symbol kFloatType("float");
const ka::Symbol kTextType("text");
const ka::Symbol kSignalType("signal");
const ka::Symbol kProtocol("protocol");
const ka::Symbol kEditorBounds("editor_bounds");
const ka::Symbol kReceivingT3D("receiving_t3d");
const ka::Symbol kDataRate("data_rate");

// Messages of a block are handed to the converter in runs of this many.
constexpr int kMIDIRun = 256;
// Compared with the status byte's high nibble, so a program change on any of the 16 channels
// matches.
constexpr int kProgramChangeStatus = 0xc0;

// Hosts may report NaN or infinite positions; such a field takes the fallback, so the engine only
// ever sees finite times and tempos.
double finiteOr(double value, double fallback)
{
    return std::isfinite(value) ? value : fallback;
}
} // namespace

// Calls the processor's pending requests on the message thread.
class KAPluginProcessor::RequestTimer : public juce::Timer
{
public:
    explicit RequestTimer(KAPluginProcessor& owner) : owner_(owner) {}
    ~RequestTimer() override { stopTimer(); }
    void timerCallback() override
    {
        // Recorded on every tick, so isMessageThread recognizes this thread again after
        // editorClosed has cleared it.
        owner_.noteMessageThread();
        owner_.handlePendingRequests();
    }

private:
    KAPluginProcessor& owner_;
};

// Only a float "protocol" reaches the engine. The saturating conversion keeps a huge value from
// overflowing int, and setInputProtocol then clamps it to a known protocol.
void KAPluginProcessor::KAEnvironmentModel::handlePropertyChange(ka::Symbol property,
                                                                 const KAProperty& value)
{
    if (property == kProtocol && value.getType() == KAProperty::kFloat)
        owner_.setInputProtocol(ka::saturatingFloatToInt(value.getFloatValue()));
}

// state_ receives *environment_, so the environment must exist first; the destructor frees them in
// the reverse order.
KAPluginProcessor::KAPluginProcessor()
    : juce::AudioProcessor(
          BusesProperties().withOutput("Output", juce::AudioChannelSet::stereo(), true)),
      environment_(new KAEnvironmentModel(*this)),
      state_(new KAPluginState(*this, *this, *environment_, KAPluginState::Config()))
{
    // Also points the tuning scales at the scales folder.
    state_->createFileCollections();
    state_->scanAllFileCollections();
    // Without a message loop (tests, offline renders) the owner calls handlePendingRequests.
    requestTimer_.reset(new RequestTimer(*this));
    // No timer runs without a message manager; in that case nothing calls handlePendingRequests
    // unless the owner does.
    if (juce::MessageManager::getInstanceWithoutCreating() != nullptr)
    {
        noteMessageThread();
        requestTimer_->startTimer(kRequestIntervalMs);
    }
}

KAPluginProcessor::~KAPluginProcessor()
{
    // The timer stops first, so no callback can reach the state or the environment while they are
    // being destroyed. The state goes before the environment it refers to.
    requestTimer_.reset();
    state_.reset();
    environment_.reset();
}

// --- Start-up ---

void KAPluginProcessor::loadPluginDescription()
{
    if (descriptionLoaded_) return;
    const juce::String description = getPluginDescriptionText();
    if (description.isEmpty())
    {
        debug() << "KAPluginProcessor: couldn't load plugin description!\n";
        return;
    }
    // Set even when the description then fails to parse, so a broken description is reported once
    // and not reloaded on each call.
    descriptionLoaded_ = true;

    if (const std::unique_ptr<juce::XmlElement> root = ka::parseGraphDescription(description))
        parameterCount_ = KAProcContainer::countParamElements(root.get());
    else
        debug() << "KAPluginProcessor: error loading plugin description!\n";

    engine_.buildGraphAndInputs(description, wantsMIDI());
    engine_.compileEngine();

    // Never negative, which also tells the compiler the flag array's size is sane.
    const std::size_t count = parameterCount_ > 0 ? static_cast<std::size_t>(parameterCount_) : 0;
    params_.assign(count, nullptr);
    for (int i = 0; i < parameterCount_; ++i)
        params_[static_cast<std::size_t>(i)] = engine_.getParamPtr(i).get();
    // One flag per parameter, set by host writes that arrive off the message thread and cleared by
    // mirrorPendingHostWrites.
    hostWritePending_.reset(new std::atomic<bool>[count]);
    for (int i = 0; i < parameterCount_; ++i) hostWritePending_[i].store(false);
    for (int i = 0; i < parameterCount_; ++i) addParameter(new KAHostParameter(*this, i));

    {
        const std::lock_guard<ModelLock> lock(modelLock_);
        mirrorParametersInModel();
        loadDefaultPatchAndEnvStates();
        setPropertyImmediate(kReceivingT3D, false);
        setPropertyImmediate(kDataRate, 1000.0f);
        // From here on the patch and the environment accept only properties that already exist.
        mAllowNewProperties = false;
        environment_->closeToNewProperties();
    }
    // Only writes from now on count: they keep the first preparation from loading the default
    // patch over them.
    parametersSet_.store(false, std::memory_order_release);
}

void KAPluginProcessor::mirrorParametersInModel()
{
    for (int i = 0; i < parameterCount_; ++i)
    {
        const KAPublishedParam* p = publishedAt(i);
        if (p == nullptr) continue;
        KAProperty value = p->getValueProperty();
        // A text parameter whose value is not text enters the model as empty text, so the model's
        // property always has the declared type. No echo means the engine is not written back to.
        if (p->getType() == kTextType && value.getType() != KAProperty::kText)
            value = KAProperty(ka::Text());
        setPropertyWithoutEcho(p->getAlias(), value);
    }
}

// --- Preparation and blocks ---

void KAPluginProcessor::prepareToPlay(double sampleRate, int samplesPerBlock)
{
    if (!descriptionLoaded_ || !isInitialised()) return;
#if JUCE_INTEL
    if (!juce::SystemStats::hasSSE2()) return;
#endif
    // Holding the callback lock keeps processBlock from running while the engine is prepared and
    // the state is applied.
    const juce::ScopedLock callbackLock(getCallbackLock());

    // Prepares and clears the engine and enables it when that worked.
    const int error = driver_.prepare(sampleRate, samplesPerBlock, getTotalNumInputChannels(),
                                      getTotalNumOutputChannels());
    // Program changes kept from an earlier offline run are moved onto the clock as it stands after
    // preparation.
    makeOfflineProgramsDueNow();
    if (getLatencySamples() != kLatencySamples) setLatencySamples(kLatencySamples);
    if (error != 0) debug() << "KAPluginProcessor: prepareToPlay error: \n";

    // A state that arrived before preparation is applied now. Otherwise the default patch is
    // loaded, but only if the host has written no parameter since the description was loaded.
    if (pendingState_.getSize() == 0)
    {
        if (!haveParametersBeenSet())
        {
            std::cout << " KAPluginProcessor::prepareToPlay: LOADING default preset \n";
            const std::lock_guard<ModelLock> lock(modelLock_);
            loadDefaultPatchAndEnvStates();
        }
    }
    else
    {
        setPatchAndEnvStatesFromBinary(pendingState_.getData(),
                                       static_cast<int>(pendingState_.getSize()));
        pendingState_.reset();
    }

    if (!firstPrepareDone_)
    {
        initializeOnFirstPrepare();
        firstPrepareDone_ = true;
    }
}

void KAPluginProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    // Marks this thread as the audio thread for the debug stream while the block runs.
    KATextStream::AudioThreadScope audioThread;
    if (!engine_.isEnabled() || isSuspended())
    {
        buffer.clear();
        return;
    }
    const int numSamples = buffer.getNumSamples();
    if (numSamples <= 0) return;

    const KAEngineDriver::HostPosition position = readHostPosition();
    const bool offline = isNonRealtime();
    // When the host switches from offline to real-time rendering, the changes still held for
    // sample positions go to the message thread instead.
    if (!offline && offlineProgramCount_ > 0) handOfflineProgramsToMessageThread();
    queueBlockMIDI(midi, numSamples, offline);
    // Cleared after queuing, so the host receives no MIDI back from the block.
    midi.clear();

    const int numInputs = std::min(getTotalNumInputChannels(), buffer.getNumChannels());
    // Offline rendering with program changes pending splits the block at their due times; every
    // other block goes to the driver whole.
    if (offlineProgramCount_ > 0)
    {
        processOfflineBlock(buffer, numInputs, position);
        return;
    }
    driver_.processBlock(buffer.getArrayOfReadPointers(), numInputs,
                         buffer.getArrayOfWritePointers(), buffer.getNumChannels(), numSamples,
                         nullptr, 0, &position);
}

void KAPluginProcessor::processOfflineBlock(juce::AudioBuffer<float>& buffer, int numInputs,
                                            const KAEngineDriver::HostPosition& position)
{
    const int numSamples = buffer.getNumSamples();
    const int numChannels = std::min(buffer.getNumChannels(), KADSPEngine::kMaxChannels);
    const int64_t blockStart = driver_.getNextBlockStartTime();
    // The fallback rate keeps the time advance below from dividing by zero.
    const double rate = getSampleRate() > 0.0 ? getSampleRate() : 44100.0;
    const float* inputs[KADSPEngine::kMaxChannels] = {};
    float* outputs[KADSPEngine::kMaxChannels] = {};
    for (int pos = 0;;)
    {
        int end = numSamples;
        if (offlineProgramCount_ > 0)
        {
            const int64_t due = offlinePrograms_[0].due - blockStart;
            // A due time already passed gives end == pos, so no audio runs; the counting below
            // then carries out that change and loop progress is kept. For example, with blockStart
            // 1000 and due 1128, the first piece is samples 0 to 128.
            if (due < end) end = static_cast<int>(std::max<int64_t>(due, pos));
        }
        if (end > pos)
        {
            for (int c = 0; c < numChannels; ++c)
            {
                inputs[c] = buffer.getReadPointer(c, pos);
                outputs[c] = buffer.getWritePointer(c, pos);
            }
            // The transport moves on with the piece, as it would between host blocks.
            KAEngineDriver::HostPosition piece = position;
            if (position.isPlaying)
            {
                // Each piece starts later in the transport by its offset. At 48000 Hz and 120 bpm,
                // pos 128 adds about 0.00267 s and 0.00533 quarter notes.
                const double seconds = pos / rate;
                piece.seconds += seconds;
                piece.ppqPosition += seconds * position.bpm / 60.0;
            }
            driver_.processBlock(inputs, std::min(numInputs, numChannels), outputs, numChannels,
                                 end - pos, nullptr, 0, &piece);
            pos = end;
        }
        // Every change whose chunk the engine has now run, in the order they came.
        int done = 0;
        while (done < offlineProgramCount_ && offlinePrograms_[done].due - blockStart <= pos)
            ++done;
        if (done > 0)
        {
            {
                const std::lock_guard<ModelLock> lock(modelLock_);
                // Host writes are mirrored before the program changes, so a loaded program
                // replaces them and is not overwritten by them afterwards.
                mirrorPendingHostWrites();
                for (int i = 0; i < done; ++i) carryOutProgramChange(offlinePrograms_[i].request);
            }
            // The requests not yet due move to the front, in their order, for the next piece or
            // block.
            std::copy(offlinePrograms_.begin() + done,
                      offlinePrograms_.begin() + offlineProgramCount_, offlinePrograms_.begin());
            offlineProgramCount_ -= done;
        }
        if (pos >= numSamples) break;
    }
}

// Single-slot write into the FIFO. When it is full, the request is not stored and false is
// returned.
bool KAPluginProcessor::queueProgramForMessageThread(const ProgramRequest& request)
{
    int start1, size1, start2, size2;
    programFifo_.prepareToWrite(1, start1, size1, start2, size2);
    if (size1 <= 0) return false;
    programRequests_[static_cast<std::size_t>(start1)] = request;
    programFifo_.finishedWrite(1);
    return true;
}

void KAPluginProcessor::handOfflineProgramsToMessageThread()
{
    for (int i = 0; i < offlineProgramCount_; ++i)
        if (!queueProgramForMessageThread(offlinePrograms_[i].request)) break;
    offlineProgramCount_ = 0;
}

void KAPluginProcessor::makeOfflineProgramsDueNow()
{
    // Due where the next block starts: a time on the engine's clock like any other, so that the
    // distance from a block's start neither overflows nor keeps them waiting.
    const int64_t now = driver_.getNextBlockStartTime();
    for (int i = 0; i < offlineProgramCount_; ++i) offlinePrograms_[i].due = now;
}

void KAPluginProcessor::reset()
{
    // Under the callback lock so that the reset cannot overlap a block.
    const juce::ScopedLock callbackLock(getCallbackLock());
    driver_.reset();
    makeOfflineProgramsDueNow();
}

bool KAPluginProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    // The plug-in takes no audio input buses and exactly one stereo output.
    return layouts.inputBuses.isEmpty() && layouts.outputBuses.size() == 1 &&
           layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo();
}

KAEngineDriver::HostPosition KAPluginProcessor::readHostPosition()
{
    KAEngineDriver::HostPosition position; // stopped at 0, 120 beats per minute
    if (juce::AudioPlayHead* playHead = getPlayHead())
    {
        // getPosition may give nothing; the defaults then stand.
        if (const auto info = playHead->getPosition())
        {
            position.seconds = finiteOr(info->getTimeInSeconds().orFallback(0.0), 0.0);
            position.ppqPosition = finiteOr(info->getPpqPosition().orFallback(0.0), 0.0);
            position.bpm = finiteOr(info->getBpm().orFallback(120.0), 120.0);
            position.isPlaying = info->getIsPlaying();
        }
    }
    return position;
}

void KAPluginProcessor::queueBlockMIDI(const juce::MidiBuffer& midi, int numSamples, bool offline)
{
    std::array<ka::MIDIMessageView, kMIDIRun> run;
    int n = 0;
    const int64_t blockStart = driver_.getNextBlockStartTime();
    for (const juce::MidiMessageMetadata message : midi)
    {
        const juce::uint8* data = message.data;
        if (data == nullptr || message.numBytes <= 0) continue;
        if (message.numBytes >= 2 && (data[0] & 0xf0) == kProgramChangeStatus)
        {
            // The channel becomes 1 to 16 and the program 0 to 127. The message is also queued for
            // the engine below, like every other message.
            const ProgramRequest request{(data[0] & 0x0f) + 1, data[1] & 0x7f};
            if (!offline)
                queueProgramForMessageThread(request);
            else if (offlineProgramCount_ < kProgramRequestCapacity)
            {
                // Due at the end of the chunk that holds the event, where the event queue puts it.
                const int64_t at =
                    blockStart + juce::jlimit(0, numSamples - 1, message.samplePosition);
                const int64_t chunk = KADSPEngine::kChunkSize;
                offlinePrograms_[static_cast<std::size_t>(offlineProgramCount_++)] = {
                    request, (at / chunk + 1) * chunk};
            }
        }
        run[static_cast<std::size_t>(n++)] = {data, message.numBytes, message.samplePosition};
        // A full run is handed over at once and the array is reused, so a block of any length
        // needs no allocation.
        if (n == kMIDIRun)
        {
            driver_.queueMIDI(run.data(), n, numSamples);
            n = 0;
        }
    }
    if (n > 0) driver_.queueMIDI(run.data(), n, numSamples);
}

const juce::String KAPluginProcessor::getInputChannelName(int channelIndex) const
{
    // Channels are named by number from 1.
    return juce::String(channelIndex + 1);
}

const juce::String KAPluginProcessor::getOutputChannelName(int channelIndex) const
{
    return juce::String(channelIndex + 1);
}

// --- The host's parameter table ---

KAPublishedParam* KAPluginProcessor::publishedAt(int index) const
{
    // Checked against params_, so an index out of range or a parameter the engine did not publish
    // gives null.
    if (index < 0 || index >= static_cast<int>(params_.size())) return nullptr;
    return params_[static_cast<std::size_t>(index)];
}

bool KAPluginProcessor::isFloatParameter(const KAPublishedParam* p) const
{
    return p != nullptr && p->getType() == kFloatType;
}

const juce::String KAPluginProcessor::getParameterName(int index)
{
    if (index < 0 || index >= parameterCount_) return {};
    // Before the engine publishes any parameter, the host still sees a name for each slot, such as
    // "param3".
    if (engine_.getNumPublishedParams() == 0) return "param" + juce::String(index);
    const KAPublishedParam* p = publishedAt(index);
    return p != nullptr ? juce::String::fromUTF8(p->getAlias().getText().getText())
                        : juce::String();
}

float KAPluginProcessor::getParameter(int index)
{
    const KAPublishedParam* p = publishedAt(index);
    return p != nullptr ? p->getValue() : 0.0f;
}

const juce::String KAPluginProcessor::getParameterText(int index)
{
    return ka::twoDecimalText(engine_.getParamByIndex(index));
}

float KAPluginProcessor::getParameterDefaultValue(int index)
{
    const KAPublishedParam* p = publishedAt(index);
    return p != nullptr ? p->getDefault() : 0.0f;
}

bool KAPluginProcessor::isParameterAutomatable(int index) const
{
    const KAPublishedParam* p = publishedAt(index);
    return p != nullptr && p->getAutomatable();
}

void KAPluginProcessor::setParameter(int index, float value)
{
    KAPublishedParam* p = publishedAt(index);
    // A host's NaN would land on the top of the range (output level and cutoff at maximum).
    if (!isFloatParameter(p) || !std::isfinite(value)) return;
    KATextStream::AudioThreadScope mayBeAudioThread;
    writeToEngine(index, KAProperty(value));
    passHostWriteToModel(index, value);
}

float KAPluginProcessor::getParameterNormalized(int index) const
{
    if (index < 0 || index >= parameterCount_)
    {
        KATextStream::AudioThreadScope mayBeAudioThread;
        debug() << "WARNING: param " << index << " does not exist!\n";
        return 0.0f;
    }
    const KAPublishedParam* p = publishedAt(index);
    return p != nullptr ? p->getValueAsNormalized() : 0.0f;
}

void KAPluginProcessor::setParameterNormalized(int index, float position)
{
    KAPublishedParam* p = publishedAt(index);
    // Positions that are not numbers (or infinite) mean nothing: they change nothing.
    if (!isFloatParameter(p) || !std::isfinite(position)) return;
    // Any host thread may come here, the audio thread among them: messages of the engine (a
    // parameter addressing a missing proc) go through the stream's lock-free queue.
    KATextStream::AudioThreadScope mayBeAudioThread;
    // A parameter of whole steps (a voice count) takes the nearest whole value, as it does from
    // a chunk or a preset, so that what plays is what is saved and loaded again.
    const float value = limitPatchValue(p->getAlias(), p->setValueFromNormalized(position));
    writeToEngine(index, KAProperty(value));
    passHostWriteToModel(index, p->getValue());
}

void KAPluginProcessor::writeToEngine(int index, const KAProperty& value)
{
    engine_.setPublishedParam(index, value);
    // Marks that the host has written a parameter, which keeps prepareToPlay from loading the
    // default patch over it.
    parametersSet_.store(true, std::memory_order_release);
}

void KAPluginProcessor::passHostWriteToModel(int index, float value)
{
    if (isMessageThread())
    {
        const std::lock_guard<ModelLock> lock(modelLock_);
        // Clearing the flag first means an older write, still flagged from another thread, cannot
        // replace this one later.
        hostWritePending_[index].store(false, std::memory_order_relaxed);
        setPropertyWithoutEcho(params_[static_cast<std::size_t>(index)]->getAlias(), value);
        return;
    }
    // Off the message thread the model is left alone. The flag for the parameter is set before the
    // summary flag, so whoever sees the summary flag also finds this one.
    hostWritePending_[index].store(true, std::memory_order_release);
    anyHostWritePending_.store(true, std::memory_order_release);
}

// --- Parameters by alias ---

std::shared_ptr<KAPublishedParam> KAPluginProcessor::getParameterPtr(int index) const
{
    if (index < 0 || index >= parameterCount_) return {};
    return engine_.getParamPtr(index);
}

ka::Symbol KAPluginProcessor::getParameterAlias(int index) const
{
    const KAPublishedParam* p = publishedAt(index);
    return p != nullptr ? p->getAlias() : ka::Symbol();
}

int KAPluginProcessor::getParameterIndex(ka::Symbol alias) const
{
    return engine_.getParamIndex(alias);
}

void KAPluginProcessor::setParamFloat(ka::Symbol alias, float value)
{
    const int index = getParameterIndex(alias);
    // Aliases that no published parameter has are ignored.
    if (index >= 0 && index < parameterCount_) writeToEngine(index, KAProperty(value));
}

void KAPluginProcessor::setParamText(ka::Symbol alias, const ka::Text& value)
{
    const int index = getParameterIndex(alias);
    if (index >= 0 && index < parameterCount_) writeToEngine(index, KAProperty(value));
}

void KAPluginProcessor::setParamSignal(ka::Symbol alias, const KASignal& value)
{
    const int index = getParameterIndex(alias);
    if (index >= 0 && index < parameterCount_) writeToEngine(index, KAProperty(value));
}

void KAPluginProcessor::resetParametersToDefaults()
{
    if (!isInitialised()) return;
    const std::lock_guard<ModelLock> lock(modelLock_);
    for (int i = 0; i < parameterCount_; ++i)
    {
        const KAPublishedParam* p = publishedAt(i);
        if (p == nullptr) continue;
        // Float parameters go back to their limited defaults. Signal parameters become a new
        // signal of the same width, height and depth; other types and signals missing from the
        // model are skipped.
        if (p->getType() == kFloatType)
        {
            // Limited as a number read from a chunk is: a default below its parameter's zero
            // threshold would otherwise stay in the patch, and in every chunk saved from it,
            // as a value the engine does not play.
            setPropertyImmediate(p->getAlias(), limitPatchValue(p->getAlias(), p->getDefault()));
        }
        else if (p->getType() == kSignalType)
        {
            const KAProperty& current = getProperty(p->getAlias());
            if (current.getType() != KAProperty::kSignal) continue;
            const KASignal& s = current.getSignalValue();
            setPropertyImmediate(p->getAlias(),
                                 KASignal(s.getWidth(), s.getHeight(), s.getDepth()));
        }
    }
}

void KAPluginProcessor::setInputProtocol(int protocol)
{
    // A number beyond the protocols would leave the input stage deaf to every message.
    protocol = juce::jlimit(0, kLastProtocol, protocol);
    // The engine is told only when the protocol actually changes; a value of -5, for example,
    // becomes 0.
    if (inputProtocol_.exchange(protocol, std::memory_order_acq_rel) != protocol)
        engine_.setInputProtocol(protocol);
}

void KAPluginProcessor::setEditorSize(int width, int height)
{
    const std::lock_guard<ModelLock> lock(modelLock_);
    // Stored as the rectangle 0, 0, width, height in the environment, not in the patch.
    environment_->setProperty(kEditorBounds, KASignal({0.0f, 0.0f, static_cast<float>(width),
                                                       static_cast<float>(height)}));
}

int KAPluginProcessor::getPublishedSignalVoicesEnabled(ka::Symbol alias) const
{
    return engine_.getPublishedSignalVoicesEnabled(alias);
}

// --- The patch model's own changes ---

void KAPluginProcessor::setPropertyWithoutEcho(ka::Symbol alias, const KAProperty& value)
{
    // Every listener is told, the processor too, so that it remembers the value as handled: a
    // later change back to the value it last saw must still reach the engine. Only its reaction
    // to this very change is skipped.
    const ka::Symbol outer = propertyWithoutEcho_;
    propertyWithoutEcho_ = alias;
    setPropertyImmediate(alias, value);
    propertyWithoutEcho_ = outer;
}

void KAPluginProcessor::handlePropertyChange(ka::Symbol property, const KAProperty& value)
{
    // An empty alias means no change is being suppressed, so nothing is skipped for it.
    if (property == propertyWithoutEcho_ && !property.isEmpty()) return; // no echo to the engine
    const int index = getParameterIndex(property);
    if (index < 0 || index >= parameterCount_) return;
    switch (value.getType())
    {
    case KAProperty::kFloat:
        if (const KAPublishedParam* p = publishedAt(index))
        {
            setParamFloat(property, value.getFloatValue());
            // VST hosts are told the normalized position, other wrappers the plain value.
            const float forHost =
                wrapperType == wrapperType_VST ? p->getValueAsNormalized() : value.getFloatValue();
            // While this thread holds the model lock, the notification waits until unlock, so host
            // listeners are never called under the lock.
            if (modelLock_.isHeldByThisThread())
                modelLock_.waiting_.push_back({index, forHost});
            else
                sendHostNotification(index, forHost);
        }
        break;
    case KAProperty::kText:
        setParamText(property, value.getTextValue());
        break;
    case KAProperty::kSignal:
        setParamSignal(property, value.getSignalValue());
        break;
    default:
        break;
    }
}

// --- Requests for the message thread ---

void KAPluginProcessor::handlePendingRequests()
{
    const bool hostWrites = anyHostWritePending_.load(std::memory_order_acquire);
    // Cheap check without the lock for the usual tick, when nothing is waiting.
    if (!hostWrites && programFifo_.getNumReady() == 0) return;
    const std::lock_guard<ModelLock> lock(modelLock_);
    mirrorPendingHostWrites();
    // Drains every queued request, in arrival order.
    for (;;)
    {
        int start1, size1, start2, size2;
        programFifo_.prepareToRead(1, start1, size1, start2, size2);
        if (size1 <= 0) break;
        const ProgramRequest request = programRequests_[static_cast<std::size_t>(start1)];
        programFifo_.finishedRead(1);
        carryOutProgramChange(request);
    }
}

void KAPluginProcessor::mirrorPendingHostWrites()
{
    if (!anyHostWritePending_.load(std::memory_order_acquire)) return;
    // Callers that already hold the lock (handlePendingRequests, processOfflineBlock) enter again
    // here; ModelLock counts the nesting in depth_.
    const std::lock_guard<ModelLock> lock(modelLock_);
    // A write that sets the flag after this exchange is handled on the next call instead of being
    // lost.
    if (!anyHostWritePending_.exchange(false, std::memory_order_acq_rel)) return;
    for (int i = 0; i < parameterCount_; ++i)
    {
        if (!hostWritePending_[i].exchange(false, std::memory_order_acq_rel)) continue;
        const KAPublishedParam* p = publishedAt(i);
        // The engine's value now: the newest of the writes that came meanwhile.
        if (p != nullptr) setPropertyWithoutEcho(p->getAlias(), p->getValue());
    }
}

void KAPluginProcessor::carryOutProgramChange(const ProgramRequest& request)
{
    // Program 127 returns to the saved preset; every other number loads the MIDI program of that
    // number.
    if (request.program == 127)
        revertToSavedPreset();
    else
        loadMIDIProgram(request.program);
}

// --- Threads ---

void KAPluginProcessor::noteMessageThread()
{
    // Records the thread only when it is the message thread, so a call from any other thread
    // leaves the mark unchanged.
    if (juce::MessageManager::existsAndIsCurrentThread())
        messageThread_.store(std::this_thread::get_id(), std::memory_order_release);
}

void KAPluginProcessor::editorOpened()
{
    noteMessageThread();
}

void KAPluginProcessor::editorClosed()
{
    // Until the message thread is seen again, host writes leave the model to the request timer.
    messageThread_.store(std::thread::id(), std::memory_order_release);
}

bool KAPluginProcessor::isMessageThread() const
{
    // JUCE's own test takes a lock, and host writes come from the audio thread too.
    return messageThread_.load(std::memory_order_acquire) == std::this_thread::get_id();
}

void KAPluginProcessor::sendHostNotification(int index, float value)
{
    // JUCE's Array gives null for an index out of range, so no listener is called for it.
    if (auto* parameter = getParameters()[index])
        parameter->sendValueChangedMessageToListeners(value);
}

void KAPluginProcessor::sendHostNotifications(
    const std::vector<ModelLock::HostNotification>& notifications)
{
    for (const auto& n : notifications) sendHostNotification(n.index, n.value);
}

void KAPluginProcessor::ModelLock::lock()
{
    mutex_.lock();
    // Only the outermost lock records the holder; nested locks only count.
    if (depth_++ == 0) holder_.store(std::this_thread::get_id(), std::memory_order_relaxed);
}

bool KAPluginProcessor::ModelLock::try_lock()
{
    if (!mutex_.try_lock()) return false;
    if (depth_++ == 0) holder_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    return true;
}

void KAPluginProcessor::ModelLock::unlock()
{
    // An inner unlock, or one with nothing waiting, simply releases. The outermost unlock with
    // notifications waiting takes them out first, releases, and only then calls the host, so
    // listeners that call back into the processor can take the lock.
    if (--depth_ > 0 || waiting_.empty())
    {
        if (depth_ == 0) holder_.store(std::thread::id(), std::memory_order_relaxed);
        mutex_.unlock();
        return;
    }
    std::vector<HostNotification> notifications;
    notifications.swap(waiting_);
    holder_.store(std::thread::id(), std::memory_order_relaxed);
    mutex_.unlock();
    owner_.sendHostNotifications(notifications);
}

bool KAPluginProcessor::ModelLock::isHeldByThisThread() const
{
    // Relaxed order is enough: a thread only compares the holder with its own id, and it always
    // sees its own stores.
    return holder_.load(std::memory_order_relaxed) == std::this_thread::get_id();
}
