// Host chunks, preset files, pasted text, legacy XML and MIDI programs into and out of the patch
// and environment models.
#include "plugin/PluginState.h"

#include "core/Scale.h"
#include "core/TextStream.h"
#include "plugin/Json.h"
#include "plugin/LegacyPatch.h"
#include "plugin/PresetDialogs.h"
#include "plugin/PresetFiles.h"

#include <algorithm>
#include <cstring>

namespace
{

// A function-local static, so the symbol is built once, on first use, and shared by every later
// call.
const ka::Symbol& presetKey()
{
    static const ka::Symbol s("preset");
    return s;
}

const ka::Symbol& matrixKey()
{
    static const ka::Symbol s("patcher_matrix");
    return s;
}

// The four white-space characters of JSON; leading ones are skipped before a chunk is parsed.
bool isJsonSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Passes the byte count explicitly, so the text needs no terminating zero.
juce::String toJuce(const std::string& text)
{
    return juce::String::fromUTF8(text.data(), static_cast<int>(text.size()));
}

// The members of a chunk-form object; null for a member that is absent or not an object.
struct ChunkMembers
{
    const cJSON* patch = nullptr;
    const cJSON* environment = nullptr;
};

// A member that is present but not a JSON object stays null, so every caller treats it as absent.
ChunkMembers chunkMembers(const cJSON* root)
{
    ChunkMembers m;
    const cJSON* patch = ka::json::findMember(root, "patch");
    const cJSON* environment = ka::json::findMember(root, "environment");
    if (cJSON_IsObject(patch)) m.patch = patch;
    if (cJSON_IsObject(environment)) m.environment = environment;
    return m;
}

} // namespace

// lifeToken_ points back at this object; the weak copies held by pending dialog answers expire
// when this object is destroyed.
KAPluginState::KAPluginState(Owner& owner, KAModel& patch, KAModel& environment,
                             const Config& config)
    : owner_(owner), patch_(patch), environment_(environment), config_(config),
      patchState_(&patch, "patch", config.makerName, config.appName),
      environmentState_(&environment, "environment", config.makerName, config.environmentAppName),
      lifeToken_(std::make_shared<KAPluginState*>(this))
{
    // Every float read into either state passes through the owner's limits, so a stored value out
    // of range is clamped on loading.
    patchState_.setFloatLimit([this](ka::Symbol name, float value)
                              { return owner_.limitPatchValue(name, value); });
    environmentState_.setFloatLimit([this](ka::Symbol name, float value)
                                    { return owner_.limitEnvironmentValue(name, value); });
    patchState_.ignoreProperty(ka::Symbol("receiving_t3d"));
    patchState_.ignoreProperty(ka::Symbol("data_rate"));
}

// Destroying lifeToken_ here is what makes late dialog answers find their token expired.
KAPluginState::~KAPluginState() = default;

// --- File collections ---

void KAPluginState::createFileCollections()
{
    const juce::File scalesFolder =
        ka::getFileLocationForKind(1, config_.makerName, config_.appName);
    const juce::File presetsFolder =
        ka::getFileLocationForKind(0, config_.makerName, config_.appName);
    juce::File programsFolder;
    // The MIDI programs folder lies inside the presets folder, and only when that folder is known;
    // otherwise it stays an empty File. A failed creation is only logged, and the collection is
    // still made over it.
    if (presetsFolder != juce::File())
    {
        programsFolder = presetsFolder.getChildFile("MIDI Programs");
        if (!programsFolder.isDirectory() && !programsFolder.createDirectory().wasOk())
            debug() << "KAPluginProcessor: couldn't create the MIDI Programs folder!\n";
    }
    // The scale root is set before the collections are made.
    KAScale::setRootPath(ka::Text(scalesFolder.getFullPathName().toRawUTF8()));

    // Each call replaces the earlier collection, so listeners added before this call are not
    // carried over.
    scales_ = std::make_unique<ka::KAFileCollection>(ka::Symbol("scales"), scalesFolder, "scl");
    presets_ =
        std::make_unique<ka::KAFileCollection>(ka::Symbol("presets"), presetsFolder, "kapreset");
    midiPrograms_ = std::make_unique<ka::KAFileCollection>(ka::Symbol("midi_programs"),
                                                           programsFolder, "kapreset");
}

void KAPluginState::scanAllFileCollections()
{
    // A collection is null until createFileCollections, so it is skipped rather than scanned.
    for (auto* collection : {scales_.get(), presets_.get(), midiPrograms_.get()})
        if (collection != nullptr) collection->processAllFiles();
}

void KAPluginState::rescanScales()
{
    if (scales_ != nullptr) scales_->processAllFiles();
}

void KAPluginState::addFileCollectionListener(ka::KAFileCollection::Listener* listener)
{
    // Adds the listener to each collection that exists now; called before createFileCollections,
    // it reaches none.
    for (auto* collection : {scales_.get(), presets_.get(), midiPrograms_.get()})
        if (collection != nullptr) collection->addListener(listener);
}

// --- Host chunk ---

std::string KAPluginState::getPatchAndEnvStatesAsText() const
{
    ka::json::Ptr root(cJSON_CreateObject());
    // Without a root object the text is empty, and the binary form then appends nothing.
    if (root == nullptr) return {};
    // A state whose save returns null is left out of the object; release hands ownership of the
    // member to root.
    if (ka::json::Ptr patch = patchState_.saveStateToStateFile())
        cJSON_AddItemToObject(root.get(), "patch", patch.release());
    if (ka::json::Ptr environment = environmentState_.saveStateToStateFile())
        cJSON_AddItemToObject(root.get(), "environment", environment.release());
    return ka::json::print(root.get());
}

void KAPluginState::getPatchAndEnvStatesAsBinary(juce::MemoryBlock& destination) const
{
    const std::string text = getPatchAndEnvStatesAsText();
    // Appends to whatever destination already holds; it is not cleared first.
    if (!text.empty()) destination.append(text.data(), text.size());
}

bool KAPluginState::setPatchAndEnvStatesFromBinary(const void* data, std::size_t size)
{
    // Null data or zero bytes change nothing, the saved state included.
    if (data == nullptr || size == 0)
    {
        debug() << "KAPluginProcessor::setPatchAndEnvStatesFromBinary: empty state!\n";
        return false;
    }
    // The binary XML form is a legacy patch; it goes through the same readiness and version checks
    // as setStateFromXML.
    if (ka::isBinaryXml(data, size))
    {
        const std::unique_ptr<juce::XmlElement> element = ka::getXmlFromBinary(data, size);
        if (element == nullptr || !setStateFromXML(*element)) return false;
        // Every property, not only those marked: a host write may have changed the engine
        // without the bridge seeing it, so a value equal to its last one must still go out.
        patch_.updateAllProperties();
        // The stack now holds the patch just loaded, so a later revert comes back here.
        resetSavedState();
        return true;
    }

    const char* bytes = static_cast<const char*>(data);
    std::size_t start = 0;
    while (start < size && isJsonSpace(bytes[start])) ++start;
    const ka::json::Ptr root = ka::json::parse(bytes + start, size - start);
    // Built before root is checked; with no root both members stay null and the test below rejects
    // it.
    const ChunkMembers members = chunkMembers(root.get());
    if (root == nullptr || !cJSON_IsObject(root.get()) ||
        (members.patch == nullptr && members.environment == nullptr))
    {
        debug() << "KAPluginProcessor::setPatchAndEnvStatesFromBinary: not a state, nothing "
                   "loaded!\n";
        return false;
    }
    // Both members are checked first, so a bad environment also keeps a good patch from loading.
    if ((members.patch != nullptr && !patchState_.checkStateJSON(members.patch)) ||
        (members.environment != nullptr && !environmentState_.checkStateJSON(members.environment)))
    {
        debug() << "KAPluginProcessor::setPatchAndEnvStatesFromBinary: nothing loaded!\n";
        return false;
    }

    // Each present member is applied and its own model then sends every property; a missing member
    // leaves its model as it was.
    if (members.patch != nullptr)
    {
        patchState_.setStateFromJSON(members.patch);
        patch_.updateAllProperties();
    }
    if (members.environment != nullptr)
    {
        environmentState_.setStateFromJSON(members.environment);
        environment_.updateAllProperties();
    }
    if (members.patch == nullptr || members.environment == nullptr)
        debug() << "KAPluginProcessor::setPatchAndEnvStatesFromBinary: couldn't load JSON!\n";
    // Runs whenever at least one member was applied, so revert returns to this patch.
    resetSavedState();
    return true;
}

// The default patch's way in: it checks neither state JSON nor the environment member, and leaves
// the listeners and the saved stack to the caller.
bool KAPluginState::setPatchStateFromBinary(const void* data, std::size_t size)
{
    const char* bytes = static_cast<const char*>(data);
    std::size_t start = 0;
    while (bytes != nullptr && start < size && isJsonSpace(bytes[start])) ++start;
    const ka::json::Ptr root =
        bytes != nullptr ? ka::json::parse(bytes + start, size - start) : nullptr;
    const ChunkMembers members = chunkMembers(root.get());
    if (members.patch == nullptr)
    {
        debug() << "KAPluginProcessor::setPatchStateFromBinary: couldn't load JSON!\n";
        return false;
    }
    return patchState_.setStateFromJSON(members.patch);
}

bool KAPluginState::loadDefaultPatchState()
{
    // With no default set, the data is null, and the call returns false.
    return setPatchStateFromBinary(config_.defaultState, config_.defaultStateSize);
}

bool KAPluginState::loadDefaultPatchAndEnvStates()
{
    // With no default set, this takes the empty-state branch and returns false.
    return setPatchAndEnvStatesFromBinary(config_.defaultState, config_.defaultStateSize);
}

// --- Patch text ---

juce::String KAPluginState::getPatchStateAsText() const
{
    return patchState_.getStateAsText();
}

bool KAPluginState::setPatchStateFromUTF8(const char* bytes, std::size_t length)
{
    // Null bytes act as empty text and end in the unknown-format branch.
    if (bytes == nullptr) length = 0;
    // A byte-order mark that an editor may have put in front is no part of the patch.
    if (length >= 3 && std::memcmp(bytes, "\xEF\xBB\xBF", 3) == 0)
    {
        bytes += 3;
        length -= 3;
    }
    // The format is chosen by the first byte after any byte-order mark, without skipping white
    // space, so "  {" counts as unknown.
    if (length > 0 && bytes[0] == '{')
    {
        const ka::json::Ptr root = ka::json::parse(bytes, length);
        if (root == nullptr || !cJSON_IsObject(root.get()))
        {
            debug() << "KAPluginProcessor::setPatchStateFromText: couldn't create JSON object!\n";
            return false;
        }
        // Both checks run before loadDefaultPatchState, so a text that fails them leaves the
        // current patch untouched.
        if (!patchState_.checkStateJSON(root.get())) return false;
        if (!patchState_.namesTargetProperty(root.get()))
        {
            debug() << "KAPluginProcessor::setPatchStateFromText: not a patch!\n";
            return false;
        }
        // The default goes in first, so members the text lacks take the default's values instead
        // of the previous patch's; its own result is not checked.
        loadDefaultPatchState();
        patchState_.setStateFromJSON(root.get());
    }
    else if (length > 0 && bytes[0] == '<')
    {
        const std::unique_ptr<juce::XmlElement> element = ka::parseLegacyXml(bytes, length);
        if (element == nullptr) return false;
        // The owner must be ready because applyLegacyElement resets parameters to their defaults.
        if (!owner_.isStateReady())
        {
            debug() << "KAPluginProcessor::setPatchStateFromText: no graph to load a patch into!\n";
            return false;
        }
        if (!ka::legacy::isReadablePatch(*element, toJuce(config_.appName), config_.version))
            return false;
        loadDefaultPatchState();
        applyLegacyElement(*element);
    }
    else
    {
        debug() << "KAPluginProcessor::setPatchStateFromText: unknown format for .kapreset "
                   "file!\n";
        return false;
    }
    // Every property, so listeners hear values that did not change as well.
    patch_.updateAllProperties();
    return true;
}

bool KAPluginState::setPatchStateFromText(const juce::String& text)
{
    // toRawUTF8 is zero-terminated, so strlen stops at the first zero byte.
    const char* utf8 = text.toRawUTF8();
    return setPatchStateFromUTF8(utf8, std::strlen(utf8));
}

// --- Legacy XML ---

bool KAPluginState::setStateFromXML(const juce::XmlElement& element)
{
    // Readiness is tested before readability; neither this nor applyLegacyElement sends the
    // properties out, which its callers do.
    if (!owner_.isStateReady() ||
        !ka::legacy::isReadablePatch(element, toJuce(config_.appName), config_.version))
        return false;
    return applyLegacyElement(element);
}

bool KAPluginState::applyLegacyElement(const juce::XmlElement& element)
{
    // Reset first, so parameters the element does not name fall back to their defaults instead of
    // keeping the previous patch's values.
    owner_.resetParametersToDefaults();
    const auto assignments = ka::legacy::readParameters(
        element, [this](ka::Symbol name) { return owner_.isPublishedParameter(name); });
    for (const auto& [name, value] : assignments)
    {
        // Float values are limited to the parameter's range; values of any other type are set as
        // read.
        if (value.getType() == KAProperty::kFloat)
            patch_.setProperty(name, owner_.limitPatchValue(name, value.getFloatValue()));
        else
            patch_.setProperty(name, value);
    }
    if (config_.readsLegacyPatcherMatrix)
        patch_.setProperty(matrixKey(), ka::legacy::readPatcherMatrix(element));
    // Returns true once reached; every refusal happens in the callers' checks.
    return true;
}

// --- Presets ---

void KAPluginState::resetSavedState()
{
    // Clearing and then pushing leaves exactly one entry: the current patch.
    patchState_.clearStateStack();
    patchState_.pushStateToStack();
}

std::string KAPluginState::getPresetName() const
{
    const ka::Text name = patch_.getTextProperty(presetKey());
    // Takes the length from lengthInBytes rather than from a terminating zero.
    return std::string(name.getText(), static_cast<std::size_t>(name.lengthInBytes()));
}

bool KAPluginState::loadPresetFile(const juce::File& file)
{
    // An empty path or a missing file returns false without a message.
    if (file.getFullPathName().isEmpty() || !file.existsAsFile()) return false;
    // The comparison is exact, so "Pad.KAPRESET" is refused.
    if (file.getFileExtension() != kPresetExtension)
    {
        debug() << "KAPluginProcessor::loadPresetFile: " << file.getFullPathName().toStdString()
                << " is not a preset file!\n";
        return false;
    }
    std::string text;
    if (!ka::readPresetFile(file, text)) return false;
    if (!setPatchStateFromUTF8(text.data(), text.size())) return false;
    // Only after a successful load, so a failed one keeps the earlier revert point.
    resetSavedState();
    return true;
}

bool KAPluginState::loadPresetByRelativePath(const std::string& relativePath)
{
    if (relativePath.empty() || presets_ == nullptr) return false;
    // The path is checked before the collection resolves it into a file.
    if (!ka::isSafeRelativePath(relativePath))
    {
        debug() << "KAPluginProcessor::loadPresetByRelativePath: refused the name " << relativePath
                << "\n";
        return false;
    }
    const juce::File file = presets_->getFileByPath(relativePath);
    if (file.getFullPathName().isEmpty() || !file.existsAsFile()) return false;
    std::string text;
    if (file.getFileExtension() != kPresetExtension || !ka::readPresetFile(file, text) ||
        !setPatchStateFromUTF8(text.data(), text.size()))
        return false;
    // Set after the text is applied, so the name stored in the file gives way to the path it was
    // loaded from.
    patch_.setProperty(presetKey(), ka::Text(relativePath.c_str()));
    resetSavedState();
    return true;
}

bool KAPluginState::writePreset(const juce::File& file, const std::string& presetName)
{
    const KAProperty previous = patch_.getProperty(presetKey());
    // The name goes in before the state is written, so the file carries its own name.
    patch_.setProperty(presetKey(), ka::Text(presetName.c_str()));
    const std::string text = patchState_.getStateAsUTF8();
    if (!ka::replaceFileAtomically(file, text))
    {
        // On a failed write the earlier name is put back, so the patch keeps the name of the file
        // it came from.
        if (previous.getType() != KAProperty::kUndefined) patch_.setProperty(presetKey(), previous);
        return false;
    }
    // A successful save becomes the revert point.
    resetSavedState();
    return true;
}

void KAPluginState::reportSaveError(const juce::String& path)
{
    debug() << "KAPluginProcessor: error saving file to " << path.toStdString() << "\n";
    // The message always goes to the debug stream, and to the dialogs only when they are set.
    if (dialogs_ != nullptr) dialogs_->showMessage("Error saving file to " + path);
}

bool KAPluginState::savePresetToRelativePath(const std::string& relativePath)
{
    if (presets_ == nullptr) return false;
    if (!ka::isSafeRelativePath(relativePath))
    {
        debug() << "KAPluginProcessor::savePresetToRelativePath: refused the name " << relativePath
                << "\n";
        return false;
    }
    // The name given keeps no extension; the file it maps to has ".kapreset" added.
    const juce::File file = presets_->fileForRelativePath(relativePath + kPresetExtension);
    if (file.getFullPathName().isEmpty())
    {
        reportSaveError(toJuce(relativePath + kPresetExtension));
        return false;
    }
    // The relative path without extension becomes the preset's name, the same form
    // loadPresetByRelativePath stores.
    if (!writePreset(file, relativePath))
    {
        reportSaveError(file.getFullPathName());
        return false;
    }
    // The arrows step through the list: it holds the new file from now on.
    presets_->processAllFiles();
    return true;
}

void KAPluginState::askThenRun(const juce::String& question,
                               std::function<void(KAPluginState&)> action)
{
    // Without dialogs the action is dropped without asking.
    if (dialogs_ == nullptr) return;
    // Only a weak copy is captured, so the pending answer does not keep this object alive.
    const std::weak_ptr<KAPluginState*> token = lifeToken_;
    dialogs_->askOkCancel(question,
                          [token, action = std::move(action)](bool ok)
                          {
                              if (!ok) return;
                              const auto alive = token.lock();
                              if (alive == nullptr) return;
                              KAPluginState& self = **alive;
                              // The answer arrives long after the caller's lock was released, so
                              // the action takes the models' lock here.
                              self.owner_.withModelsLocked([&] { action(self); });
                          });
}

void KAPluginState::savePresetToFile(const std::string& fullPath)
{
    // An empty path saves nothing.
    if (presets_ == nullptr || fullPath.empty()) return;
    // The chooser may hand back the name with the extension already on it.
    std::string path = fullPath;
    const std::string extension = kPresetExtension;
    // Example: "/x/Pad.kapreset" becomes "/x/Pad"; a path that is exactly ".kapreset" is not
    // shortened, since its size must exceed the extension's.
    if (path.size() > extension.size() &&
        path.compare(path.size() - extension.size(), extension.size(), extension) == 0)
        path.erase(path.size() - extension.size());

    const std::string relative = presets_->getRelativePathFromName(path + kPresetExtension);
    // An empty relative path sends the save to saveOutsidePresets.
    if (relative.empty())
    {
        saveOutsidePresets(path);
        return;
    }
    // The file the save really writes: the name as typed (as the presets are listed) plus the
    // extension.
    const juce::File target(toJuce(path + kPresetExtension));
    // A missing file is written at once, with no question.
    if (!target.exists())
    {
        savePresetToRelativePath(relative);
        return;
    }
    if (dialogs_ == nullptr)
    {
        debug() << "KAPluginProcessor::savePresetToFile: " << path << kPresetExtension
                << " exists and no one can be asked; nothing saved\n";
        return;
    }
    // Named as the preset menu names it: its path below the preset folder, without the
    // extension; the folder itself lies hidden in the user's settings.
    askThenRun("The preset \"" + toJuce(relative) + "\" already exists. Overwrite?",
               [relative](KAPluginState& self) { self.savePresetToRelativePath(relative); });
}

void KAPluginState::saveOutsidePresets(const std::string& path)
{
    const juce::String fullPath = toJuce(path);
    // Bytes below 0x20 and DEL count as control characters; bytes of multi-byte UTF-8 characters
    // are 0x80 or above and pass.
    const bool controlCharacters =
        std::any_of(path.begin(), path.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
    if (!juce::File::isAbsolutePath(fullPath) || controlCharacters)
    {
        debug() << "KAPluginProcessor::savePresetToFile: refused the path " << path << "\n";
        return;
    }
    if (dialogs_ == nullptr)
    {
        debug() << "KAPluginProcessor::savePresetToFile: no one to ask about saving outside the "
                   "presets folder, nothing saved\n";
        return;
    }

    const juce::String question = "Note: the location " + fullPath + " is outside of the " +
                                  toJuce(config_.appName) +
                                  " folder. The saved file will not appear in the preset menu. "
                                  "Save anyway?";
    // The preset's name is the file's own, after the system's last separator (on Windows '\\'
    // or '/').
    const std::string name = juce::File(fullPath).getFileName().toStdString();
    // The file's existence is tested when the first answer arrives, not when it is asked; an
    // existing file brings a second question before write runs.
    askThenRun(question,
               [name, fullPath](KAPluginState& self)
               {
                   const juce::File file(fullPath + kPresetExtension);
                   auto write = [file, name, fullPath](KAPluginState& state)
                   {
                       if (!state.writePreset(file, name)) state.reportSaveError(fullPath);
                   };
                   if (!file.exists())
                       write(self);
                   else
                       self.askThenRun("The file " + file.getFullPathName() +
                                           " already exists. Overwrite?",
                                       write);
               });
}

bool KAPluginState::savePreset()
{
    // Saves under the name stored in "preset", so the file the patch came from is replaced.
    return savePresetToRelativePath(getPresetName());
}

bool KAPluginState::savePresetAsNewVersion()
{
    return savePresetToRelativePath(ka::nextPresetVersionName(getPresetName()));
}

bool KAPluginState::advancePreset(int delta)
{
    if (presets_ == nullptr) return false;
    const int count = presets_->getFileCount();
    const int current = presets_->getFileIndexByPath(getPresetName());
    // long long keeps current + delta from overflowing. Example with 5 presets: current 4 and
    // delta 1 gives 0; current 0 and delta -1 gives 4; an unlisted current one gives 0 whatever
    // delta is.
    long long target = current < 0 ? 0 : static_cast<long long>(current) + delta;
    // Any overshoot moves to the other end rather than wrapping by the remainder: current 1 and
    // delta 7 with 5 presets gives 0, not 3.
    if (target < 0) target = count - 1;
    if (target >= count) target = 0;
    return loadPresetByRelativePath(presets_->getFilePathByIndex(static_cast<int>(target)));
}

void KAPluginState::revertToSavedPreset()
{
    // Goes to the first entry of the stack, which resetSavedState leaves as the only one.
    patchState_.revertToFirstSavedState();
    patch_.updateAllProperties();
}

bool KAPluginState::loadMIDIProgram(int program)
{
    if (midiPrograms_ == nullptr) return false;
    // Example: program 200 loads file 126 and -3 loads file 0.
    return loadPresetFile(midiPrograms_->getFileByIndex(juce::jlimit(0, 126, program)));
}

void KAPluginState::handleProgramChange(int program)
{
    // Program 127 is set aside for reverting, which is why loadMIDIProgram clamps to 126.
    if (program == 127)
        revertToSavedPreset();
    else
        loadMIDIProgram(program);
}
