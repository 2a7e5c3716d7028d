// KAPluginState: the processor's state in and out: host chunks, preset files, pasted text,
// legacy XML patches, MIDI programs and reverting to the patch last loaded or saved.
#pragma once

#include "core/Model.h"
#include "core/Symbol.h"
#include "plugin/AppState.h"
#include "plugin/FileCollection.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class KAPresetDialogs;

// Holds the JSON states of the patch and environment models, the three file collections
// ("scales", "presets", "midi_programs") and the preset commands. Text from outside (chunks,
// presets, pasted text, legacy XML) is parsed and checked completely before anything changes: a
// text that does not parse or is not a patch changes nothing, the saved state to revert to
// included, and writes a message to the debug stream. Preset names are paths relative to the
// presets folder and are refused when absolute, when they hold "..", empty parts or control
// characters. Files are written to a temporary file and renamed; a failed write is reported and
// changes nothing.
//
// After every successful chunk, default, preset load and preset save the patch state's stack
// holds exactly the patch as then loaded or saved.
//
// Every operation runs on the message thread, or on a host thread that the host serialises with
// it (chunks); none may run on the audio thread.
class KAPluginState
{
public:
    // What the state needs of the processor that owns it.
    class Owner
    {
    public:
        virtual ~Owner() = default;
        // Whether the graph is built, so that parameters can be told apart and reset.
        virtual bool isStateReady() const = 0;
        // Whether the name is the alias of a published parameter.
        virtual bool isPublishedParameter(ka::Symbol alias) const = 0;
        // Float parameters to their defaults and signal parameters to zero, with the listeners
        // told at once.
        virtual void resetParametersToDefaults() = 0;
        // A number read into the patch or the environment, limited to what the property can
        // take (a parameter's range, say); the number itself by default.
        virtual float limitPatchValue(ka::Symbol, float value) const { return value; }
        virtual float limitEnvironmentValue(ka::Symbol, float value) const { return value; }
        // Runs f holding whatever guards the models against the other threads that change them.
        // Answers of the dialogs come later, on the message thread, outside any caller's lock.
        virtual void withModelsLocked(const std::function<void()>& f) { f(); }
    };

    // The product's names and texts.
    struct Config
    {
        std::string makerName = "Kestrow Audio";
        std::string appName = "Velko";
        // The app name the environment state writes.
        std::string environmentAppName = "VelkoEditor";
        std::uint32_t version = KAAppState::kVersion;
        // The default patch and environment as chunk-form JSON text (not owned).
        const char* defaultState = nullptr;
        std::size_t defaultStateSize = 0;
        // Whether legacy patches carry the patcher matrix in "patcher_input_n" rows.
        bool readsLegacyPatcherMatrix = true;
    };

    static constexpr const char* kPresetExtension = ".kapreset";

    // States over the two models (not owned; the patch model's own listener is the processor's
    // bridge to the engine and the host), the patch state ignoring "receiving_t3d" and
    // "data_rate". The collections are empty until createFileCollections.
    KAPluginState(Owner& owner, KAModel& patch, KAModel& environment, const Config& config);
    ~KAPluginState();
    KAPluginState(const KAPluginState&) = delete;
    KAPluginState& operator=(const KAPluginState&) = delete;

    // The default patch and environment as chunk-form JSON text (not owned; it must outlive
    // this object).
    void setDefaultState(const char* text, std::size_t size)
    {
        config_.defaultState = text;
        config_.defaultStateSize = size;
    }

    KAAppState& getPatchState() { return patchState_; }
    KAAppState& getEnvironmentState() { return environmentState_; }
    const Config& getConfig() const { return config_; }

    // --- File collections ---
    // Makes the three collections over their per-user folders (made when missing) and points
    // the tuning scales at the scales folder.
    void createFileCollections();
    // Scans scales, presets and MIDI programs, in that order.
    void scanAllFileCollections();
    // Scans the scales folder again (the collection and its listeners stay).
    void rescanScales();
    void addFileCollectionListener(ka::KAFileCollection::Listener* listener);
    ka::KAFileCollection* getScales() const { return scales_.get(); }
    ka::KAFileCollection* getPresets() const { return presets_.get(); }
    ka::KAFileCollection* getMIDIPrograms() const { return midiPrograms_.get(); }

    // --- Host chunk ---
    // Appends the chunk: {"patch": ..., "environment": ...} as formatted JSON, UTF-8 without a
    // terminating zero.
    void getPatchAndEnvStatesAsBinary(juce::MemoryBlock& destination) const;
    std::string getPatchAndEnvStatesAsText() const;
    // Applies a chunk: JUCE's binary XML form (a legacy patch) or JSON text after any white
    // space. Both members are checked before either is applied; a chunk with neither, or one
    // that does not parse, changes nothing. Returns whether anything was applied.
    bool setPatchAndEnvStatesFromBinary(const void* data, std::size_t size);
    // Only the "patch" member of a chunk-form text, without telling the models' listeners and
    // without touching the saved state (the default patch's way in).
    bool setPatchStateFromBinary(const void* data, std::size_t size);
    // The default patch's "patch" member, as above.
    bool loadDefaultPatchState();
    // The whole default state, as setPatchAndEnvStatesFromBinary.
    bool loadDefaultPatchAndEnvStates();

    // --- Patch text (clipboard, presets) ---
    juce::String getPatchStateAsText() const;
    // A patch as JSON ("{" first: a patch object, or a chunk-form text) or as a legacy XML patch
    // ("<" first). Once the text has parsed and proved a patch, the default patch is loaded and
    // the text applied over it, so members it lacks take the default's values; then the patch
    // model's listener takes every property. False, changing nothing, otherwise.
    bool setPatchStateFromText(const juce::String& text);
    bool setPatchStateFromUTF8(const char* bytes, std::size_t length);

    // --- Legacy XML ---
    // A legacy patch element over the current patch: nothing unless its tag is the product's name,
    // its version is not newer than this one and the owner is ready; then parameters to their
    // defaults, the scale, the preset name, the parameters named by attributes and the patcher
    // matrix, each set on the patch model (deferred). Returns whether it was applied.
    bool setStateFromXML(const juce::XmlElement& element);

    // --- Presets ---
    // Loads a ".kapreset" file (extension compared exactly): false, changing nothing, for a
    // missing file, another extension or a text that is not a patch.
    bool loadPresetFile(const juce::File& file);
    // Loads the preset of that relative path (without extension) of the presets collection and
    // names it the current preset ("preset", dots and all).
    bool loadPresetByRelativePath(const std::string& relativePath);
    // Saves the patch, named relativePath, as relativePath + ".kapreset" below the presets
    // folder. A refused name or a failed write changes nothing (the message goes to the debug
    // stream and, for a failed write, to the dialogs).
    bool savePresetToRelativePath(const std::string& relativePath);
    // Saves to a full path (".kapreset" added unless it ends so): inside the presets folder as
    // savePresetToRelativePath, outside it after the dialogs' question whether to save outside
    // the folder. A file of that name (extension included) is replaced only after the dialogs'
    // "Overwrite?" is answered OK. A failed write is reported through the dialogs. Without
    // dialogs nothing is saved outside the folder, and nothing is replaced.
    void savePresetToFile(const std::string& fullPath);
    bool savePreset();
    bool savePresetAsNewVersion();
    // Loads the preset delta places from the current one in the collection's list, wrapping at
    // both ends; the first one when the current one is not listed.
    bool advancePreset(int delta);
    bool nextPreset() { return advancePreset(1); }
    bool prevPreset() { return advancePreset(-1); }
    // Back to the patch last loaded or saved; the patch model's listener takes every property.
    void revertToSavedPreset();
    // Loads file number program (clamped to 0 ... 126) of the MIDI programs collection.
    bool loadMIDIProgram(int program);
    // A MIDI program change: 127 reverts to the saved patch, any other number loads that MIDI
    // program.
    void handleProgramChange(int program);

    // The questions and messages of saving (not owned); null shows none.
    void setDialogs(KAPresetDialogs* dialogs) { dialogs_ = dialogs; }

    // The current "preset" text.
    std::string getPresetName() const;

private:
    // The saved-state stack holds the current patch alone.
    void resetSavedState();
    bool applyLegacyElement(const juce::XmlElement& element);
    bool writePreset(const juce::File& file, const std::string& presetName);
    void reportSaveError(const juce::String& path);
    void saveOutsidePresets(const std::string& fullPath);
    // Asks the dialogs; on OK, runs action with the models locked, if this object still lives.
    void askThenRun(const juce::String& question, std::function<void(KAPluginState&)> action);

    Owner& owner_;
    KAModel& patch_;
    KAModel& environment_;
    Config config_;
    KAAppState patchState_;
    KAAppState environmentState_;
    std::unique_ptr<ka::KAFileCollection> scales_, presets_, midiPrograms_;
    KAPresetDialogs* dialogs_ = nullptr;
    // Answers of dialogs that arrive after this object is gone find the token expired.
    std::shared_ptr<KAPluginState*> lifeToken_;
};
