// KAPluginProcessor: the processor the host drives: the engine, the patch model that mirrors its
// parameters, and the bridge that carries values between host, engine and model.
#pragma once

#include "core/Geometry.h"
#include "core/Model.h"
#include "dsp/DSPEngine.h"
#include "dsp/EngineDriver.h"
#include "plugin/PluginState.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class KAPublishedParam;

// The library's generic processor; a product derives from it and supplies its graph description,
// default patch and editor. The processor is also the patch model: one property per published
// parameter (named by its alias), plus properties that are not parameters.
//
// Start-up: construct, then loadPluginDescription() (createPluginFilter does both), which builds
// and compiles the graph, makes one host parameter per "param" element and fills the patch model.
// After that the patch model accepts no new properties.
//
// Threads:
// - The audio thread runs processBlock under JUCE's callback lock, which prepareToPlay and reset
//   take too. It never allocates, never waits for a lock and never touches the models.
// - Host parameter writes (any thread, the audio thread among them) reach the engine at once,
//   lock-free. Non-float parameters (the patcher matrix, the scale name) ignore host writes.
// - The patch and environment models are not thread-safe: every change of them holds
//   getModelLock(). A host write's model update happens at once on the message thread and is
//   otherwise left to the message thread, as are MIDI program changes, which the audio thread
//   only queues. handlePendingRequests() carries both out; the processor's own timer calls it
//   on the message thread, and callers without a message loop call it themselves. When the host
//   renders offline, the audio thread carries program changes out itself, right after the
//   engine has run the 64-sample chunk that holds them, so that every offline render is the
//   same whatever the block size.
// - The host is never called while the model lock is held: what it must hear about parameter
//   changes made under the lock is sent, in order, once the outermost holder releases it.
class KAPluginProcessor : public juce::AudioProcessor, public KAModel, private KAPluginState::Owner
{
public:
    // The model of the editor's settings and of the input protocol. Its float "protocol" selects
    // the processor's input protocol. Once the default environment is loaded it takes no new
    // properties, so members a chunk brings beyond its own are neither kept nor saved again.
    class KAEnvironmentModel : public KAModel
    {
    public:
        explicit KAEnvironmentModel(KAPluginProcessor& owner) : owner_(owner) {}
        void handlePropertyChange(ka::Symbol property, const KAProperty& value) override;
        void closeToNewProperties() { mAllowNewProperties = false; }

    private:
        KAPluginProcessor& owner_;
    };

    static constexpr int kLatencySamples = KAEngineDriver::kLatencySamples;
    // MIDI program changes waiting for the message thread; more in between are dropped.
    static constexpr int kProgramRequestCapacity = 64;
    // How often the message thread looks for pending requests.
    static constexpr int kRequestIntervalMs = 20;

    // One stereo output bus "Output", no input bus; nothing built yet.
    KAPluginProcessor();
    ~KAPluginProcessor() override;

    // Host listeners (juce::AudioProcessorListener) and patch-model listeners
    // (KAPropertyListener) register through the same names.
    using juce::AudioProcessor::addListener;
    using juce::AudioProcessor::removeListener;
    using KAPropertySet::addListener;
    using KAPropertySet::removeListener;

    // Builds and compiles the graph from the product's description, makes the host parameters
    // and fills the patch model (see the class comment). Runs once, right after construction.
    void loadPluginDescription();
    // Whether the graph was built and compiled.
    bool isInitialised() const { return engine_.isCompiled(); }

    // --- juce::AudioProcessor ---
    void prepareToPlay(double sampleRate, int samplesPerBlock) override;
    void releaseResources() override {}
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    // Resets the chunk clock and clears the engine; queued events keep their place.
    void reset() override;
    // Only one stereo output bus and no input.
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    bool supportsMPE() const override { return true; }
    int getNumPrograms() override { return 1; }
    // The one program is program 0.
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}
    // The host chunk: the patch and environment as JSON text. A chunk that arrives before
    // initialisation waits for the next prepareToPlay.
    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;
    // "1" for channel 0, "2" for channel 1 ...
    const juce::String getInputChannelName(int channelIndex) const override;
    const juce::String getOutputChannelName(int channelIndex) const override;
    bool isInputChannelStereoPair(int) const override { return true; }
    bool isOutputChannelStereoPair(int) const override { return true; }

    // --- The host's parameter table by index, in plain values (the host itself uses the host
    // parameter objects, which work in positions 0 ... 1). Indices outside 0 ... count - 1 give
    // the empty text, 0, "0.00" or false and change nothing. ---
    int getNumParameters() override { return parameterCount_; }
    // The alias; "param" + index while the engine publishes no parameters.
    const juce::String getParameterName(int index) override;
    float getParameter(int index) override;
    // The plain value with two decimals: "0.50", "440.00", "-1.00".
    const juce::String getParameterText(int index) override;
    float getParameterDefaultValue(int index) override;
    // Writes the float to the engine, then the value passed to the patch model, without echo
    // back to the engine or the host. A value that is not finite changes nothing.
    void setParameter(int index, float value) override;
    bool isParameterAutomatable(int index) const override;

    // --- Parameters by index and alias ---
    // The value as a host position; out of range: 0 and a warning on the debug stream.
    float getParameterNormalized(int index) const;
    // A host position: the engine gets the value the position maps to, the patch model the
    // engine's value after limiting (without echo). Non-float parameters, indices out of range
    // and positions that are not finite change nothing.
    void setParameterNormalized(int index, float position);
    std::shared_ptr<KAPublishedParam> getParameterPtr(int index) const;
    ka::Symbol getParameterAlias(int index) const;
    int getParameterIndex(ka::Symbol alias) const;
    // Write a value to the published parameter of the alias; unknown aliases are ignored.
    void setParamFloat(ka::Symbol alias, float value);
    void setParamText(ka::Symbol alias, const ka::Text& value);
    void setParamSignal(ka::Symbol alias, const KASignal& value);
    // Float parameters back to their defaults (limited as limitPatchValue limits a number read
    // from a chunk) and signal parameters to zero, through the patch model (so the engine and the
    // host follow); text parameters keep their values.
    void resetParametersToDefaults();
    // The input protocols: 0 MIDI, 1 MPE, 2 touches.
    static constexpr int kLastProtocol = 2;
    // Passes a changed protocol (0 MIDI, 1 MPE, 2 touches) to the engine's input stage; one
    // outside them selects the nearest.
    void setInputProtocol(int protocol);
    int getInputProtocol() const { return inputProtocol_.load(std::memory_order_acquire); }
    // Stores the editor's size in the environment as "editor_bounds" (0, 0, width, height).
    void setEditorSize(int width, int height);
    int getPublishedSignalVoicesEnabled(ka::Symbol alias) const;
    // Whether a parameter was written since initialisation.
    bool haveParametersBeenSet() const { return parametersSet_.load(std::memory_order_acquire); }

    // The patch model's reaction to its own changes: parameters go to the engine, and a float
    // also to the host (its position inside the VST wrapper, its plain value elsewhere).
    void handlePropertyChange(ka::Symbol property, const KAProperty& value) override;

    // --- Threads ---
    // The recursive lock that guards the patch and environment models. Changes made under it
    // that the host must hear about wait until the outermost holder on the thread releases it,
    // so that a host calling back from another thread into a locked path cannot deadlock. It is
    // no std::recursive_mutex itself, so that nothing can take the mutex past this bookkeeping.
    class ModelLock
    {
    public:
        explicit ModelLock(KAPluginProcessor& owner) : owner_(owner) {}
        void lock();
        bool try_lock();
        void unlock();
        // Whether this thread holds the lock through this class.
        bool isHeldByThisThread() const;

    private:
        friend class KAPluginProcessor;
        struct HostNotification
        {
            int index;
            float value;
        };
        KAPluginProcessor& owner_;
        std::recursive_mutex mutex_;
        std::atomic<std::thread::id> holder_{};
        int depth_ = 0; // only the holder touches it
        std::vector<HostNotification> waiting_;
    };
    // Held by every change of the patch or environment model.
    ModelLock& getModelLock() { return modelLock_; }
    // Message thread: applies host writes still missing from the patch model and carries out the
    // MIDI program changes queued by the audio thread.
    void handlePendingRequests();
    // The editor tells when it opens and closes, on the message thread: under a host that drives
    // the editor's events, the host's thread is the message thread only while an editor is open.
    // JUCE's own message thread ends before one opens, and a new one starts after it closes, so
    // the thread remembered before is gone and its id free for the next new thread. Opening
    // remembers this thread; closing forgets it, and the next request tick remembers whichever
    // thread runs it.
    void editorOpened();
    void editorClosed();

    // --- What a product supplies ---
    // The default patch (and environment) into the models.
    virtual void loadDefaultPatchState() = 0;
    virtual void loadDefaultPatchAndEnvStates() = 0;

    // --- State, presets and files (each takes the model lock; see KAPluginState) ---
    // A saved host chunk into both models; bad input changes nothing.
    virtual void setPatchAndEnvStatesFromBinary(const void* data, int size);
    // MIDI program 127: back to the patch last loaded or saved; others: the preset file of that
    // number. Called on the message thread under the model lock.
    virtual void revertToSavedPreset();
    virtual void loadMIDIProgram(int program);
    void getPatchAndEnvStatesAsBinary(juce::MemoryBlock& destination);
    bool setPatchStateFromBinary(const void* data, int size);
    juce::String getPatchStateAsText();
    bool setPatchStateFromText(const juce::String& text);
    bool setStateFromXML(const juce::XmlElement& element, bool unused = true);
    bool loadPresetFile(const juce::File& file);
    bool loadPresetByRelativePath(const std::string& relativePath);
    bool savePresetToRelativePath(const std::string& relativePath);
    void savePresetToFile(const std::string& fullPath);
    bool savePreset();
    bool savePresetAsNewVersion();
    bool advancePreset(int delta);
    bool nextPreset() { return advancePreset(1); }
    bool prevPreset() { return advancePreset(-1); }
    void rescanScales();
    void scanAllFileCollections();
    void addFileCollectionListener(ka::KAFileCollection::Listener* listener);
    // The questions and messages of saving presets (not owned; the editor sets them).
    void setPresetDialogs(KAPresetDialogs* dialogs);
    KAPluginState& getState() { return *state_; }
    KAAppState& getPatchState() { return state_->getPatchState(); }
    KAAppState& getEnvironmentState() { return state_->getEnvironmentState(); }
    ka::KAFileCollection* getScales() const { return state_->getScales(); }
    ka::KAFileCollection* getPresets() const { return state_->getPresets(); }
    ka::KAFileCollection* getMIDIPrograms() const { return state_->getMIDIPrograms(); }
    // Runs once, at the end of the first prepareToPlay.
    virtual void initializeOnFirstPrepare() {}
    // Whether the engine gets a MIDI input stage.
    virtual bool wantsMIDI() const { return true; }
    virtual Vec2 getDefaultEditorSize() const = 0;

    KADSPEngine& getEngine() { return engine_; }
    KAEngineDriver& getDriver() { return driver_; }
    KAEnvironmentModel& getEnvironmentModel() { return *environment_; }

protected:
    // The product's graph description.
    virtual juce::String getPluginDescriptionText() const = 0;

    // A host state that arrived before initialisation, applied by the next prepareToPlay.
    juce::MemoryBlock pendingState_;

private:
    class RequestTimer;
    struct ProgramRequest
    {
        int channel;
        int program;
    };
    // A program change of an offline render, due once the engine's time reaches the end of the
    // chunk that holds it.
    struct OfflineProgram
    {
        ProgramRequest request;
        int64_t due;
    };

    // The published parameter at a host index, or null.
    KAPublishedParam* publishedAt(int index) const;
    bool isFloatParameter(const KAPublishedParam* p) const;
    // The engine write shared by every parameter write.
    void writeToEngine(int index, const KAProperty& value);
    // A host write's value into the patch model: now on the message thread, else later.
    void passHostWriteToModel(int index, float value);
    // Host writes still missing from the patch model into it (under the model lock).
    void mirrorPendingHostWrites();
    // Fills the patch model from the engine's published values, without echo to the engine.
    void mirrorParametersInModel();
    // Sets a patch property to a value the engine already has and tells every listener at once,
    // without the processor sending it back to the engine and the host. Under the model lock.
    void setPropertyWithoutEcho(ka::Symbol alias, const KAProperty& value);
    // The block's MIDI into the event queue; program changes also into the request queue, or,
    // offline, into the block's own list.
    void queueBlockMIDI(const juce::MidiBuffer& midi, int numSamples, bool offline);
    // An offline block in pieces that end where program changes fall due, each carried out
    // between the pieces.
    void processOfflineBlock(juce::AudioBuffer<float>& buffer, int numInputs,
                             const KAEngineDriver::HostPosition& position);
    // Program changes of an offline render still waiting go to the message thread instead.
    // False when the queue is full: the request is then dropped.
    bool queueProgramForMessageThread(const ProgramRequest& request);
    void handOfflineProgramsToMessageThread();
    // Offline program changes still waiting fall due at the start of the next block (the
    // engine's clock has moved under them).
    void makeOfflineProgramsDueNow();
    // Tells the host about parameter changes collected under the model lock, in order.
    void sendHostNotification(int index, float value);
    void sendHostNotifications(const std::vector<ModelLock::HostNotification>& notifications);
    // The thread id as the message thread's when it is JUCE's message thread now.
    void noteMessageThread();
    bool isMessageThread() const;
    KAEngineDriver::HostPosition readHostPosition();
    // --- KAPluginState::Owner ---
    bool isStateReady() const override { return isInitialised(); }
    void withModelsLocked(const std::function<void()>& f) override;
    bool isPublishedParameter(ka::Symbol alias) const override;
    float limitPatchValue(ka::Symbol alias, float value) const override;
    float limitEnvironmentValue(ka::Symbol name, float value) const override;
    void carryOutProgramChange(const ProgramRequest& request);

    KADSPEngine engine_;
    KAEngineDriver driver_{engine_};
    std::atomic<int> inputProtocol_{-1};
    bool descriptionLoaded_ = false;
    int parameterCount_ = 0;
    std::vector<KAPublishedParam*> params_; // the engine's published parameters by host index
    std::atomic<bool> parametersSet_{false};
    bool firstPrepareDone_ = false;
    std::unique_ptr<KAEnvironmentModel> environment_;
    std::unique_ptr<KAPluginState> state_;

    ModelLock modelLock_{*this};
    // JUCE's message thread as last seen (at construction, by the editor opening and by the
    // request timer), or none while it changes; compared without a lock.
    std::atomic<std::thread::id> messageThread_{};
    // The property setPropertyWithoutEcho is setting (under the model lock), or none.
    ka::Symbol propertyWithoutEcho_;
    // Host writes whose model update waits for the message thread, one flag per index.
    std::unique_ptr<std::atomic<bool>[]> hostWritePending_;
    std::atomic<bool> anyHostWritePending_{false};
    // MIDI program changes from the audio thread (one writer) to the message thread.
    juce::AbstractFifo programFifo_{kProgramRequestCapacity};
    std::array<ProgramRequest, kProgramRequestCapacity> programRequests_{};
    // Offline program changes not yet due, oldest first; only touched under the callback lock.
    std::array<OfflineProgram, kProgramRequestCapacity> offlinePrograms_{};
    int offlineProgramCount_ = 0;

    std::unique_ptr<RequestTimer> requestTimer_;
};
