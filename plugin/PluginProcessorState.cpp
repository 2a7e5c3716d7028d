// The processor's state, presets and file collections: each a call into its KAPluginState under
// the model lock.
#include "plugin/PluginProcessor.h"

#include "dsp/PublishedParam.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace
{

// Converts a host's int byte count to size_t, mapping zero and any negative count to 0, so -5
// becomes an empty state rather than a huge unsigned size.
std::size_t byteCount(int size)
{
    return size > 0 ? static_cast<std::size_t>(size) : 0;
}

} // namespace

void KAPluginProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    // The host's latest writes belong in the chunk even when the message thread has not taken
    // them into the patch model yet.
    mirrorPendingHostWrites();
    // Takes the model lock itself, so the chunk is built while no other thread changes the models.
    getPatchAndEnvStatesAsBinary(destData);
}

void KAPluginProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    // Before initialisation the chunk is not applied: it goes into pendingState_, replacing
    // whatever was held there, and the models stay as they are.
    if (!isInitialised())
    {
        pendingState_.replaceAll(data, byteCount(sizeInBytes));
        return;
    }
    // A negative size reaches the state as 0, which it rejects as an empty state without changing
    // anything.
    setPatchAndEnvStatesFromBinary(data, sizeInBytes);
}

// Each forwarding method below holds the model lock for exactly one call into state_, so that
// call's parsing, checking and applying are one step against the other threads.
void KAPluginProcessor::getPatchAndEnvStatesAsBinary(juce::MemoryBlock& destination)
{
    const std::lock_guard<ModelLock> lock(getModelLock());
    state_->getPatchAndEnvStatesAsBinary(destination);
}

void KAPluginProcessor::setPatchAndEnvStatesFromBinary(const void* data, int size)
{
    const std::lock_guard<ModelLock> lock(getModelLock());
    state_->setPatchAndEnvStatesFromBinary(data, byteCount(size));
}

bool KAPluginProcessor::setPatchStateFromBinary(const void* data, int size)
{
    const std::lock_guard<ModelLock> lock(getModelLock());
    return state_->setPatchStateFromBinary(data, byteCount(size));
}

juce::String KAPluginProcessor::getPatchStateAsText()
{
    const std::lock_guard<ModelLock> lock(getModelLock());
    return state_->getPatchStateAsText();
}

bool KAPluginProcessor::setPatchStateFromText(const juce::String& text)
{
    const std::lock_guard<ModelLock> lock(getModelLock());
    return state_->setPatchStateFromText(text);
}

// The second argument is ignored.
bool KAPluginProcessor::setStateFromXML(const juce::XmlElement& element, bool)
{
    const std::lock_guard<ModelLock> lock(getModelLock());
    if (!state_->setStateFromXML(element)) return false;
    // Runs only after a successful apply, still under the lock, so every property goes out even
    // when its value did not change.
    updateAllProperties();
    return true;
}

bool KAPluginProcessor::loadPresetFile(const juce::File& file)
{
    const std::lock_guard<ModelLock> lock(getModelLock());
    return state_->loadPresetFile(file);
}

bool KAPluginProcessor::loadPresetByRelativePath(const std::string& relativePath)
{
    const std::lock_guard<ModelLock> lock(getModelLock());
    return state_->loadPresetByRelativePath(relativePath);
}

bool KAPluginProcessor::savePresetToRelativePath(const std::string& relativePath)
{
    const std::lock_guard<ModelLock> lock(getModelLock());
    return state_->savePresetToRelativePath(relativePath);
}

void KAPluginProcessor::savePresetToFile(const std::string& fullPath)
{
    const std::lock_guard<ModelLock> lock(getModelLock());
    state_->savePresetToFile(fullPath);
}

bool KAPluginProcessor::savePreset()
{
    const std::lock_guard<ModelLock> lock(getModelLock());
    return state_->savePreset();
}

bool KAPluginProcessor::savePresetAsNewVersion()
{
    const std::lock_guard<ModelLock> lock(getModelLock());
    return state_->savePresetAsNewVersion();
}

bool KAPluginProcessor::advancePreset(int delta)
{
    const std::lock_guard<ModelLock> lock(getModelLock());
    return state_->advancePreset(delta);
}

void KAPluginProcessor::revertToSavedPreset()
{
    const std::lock_guard<ModelLock> lock(getModelLock());
    state_->revertToSavedPreset();
}

void KAPluginProcessor::loadMIDIProgram(int program)
{
    const std::lock_guard<ModelLock> lock(getModelLock());
    state_->loadMIDIProgram(program);
}

// This and the next three calls take no model lock: they touch only the file collections, their
// listeners and the dialogs pointer.
void KAPluginProcessor::rescanScales()
{
    state_->rescanScales();
}

void KAPluginProcessor::scanAllFileCollections()
{
    state_->scanAllFileCollections();
}

void KAPluginProcessor::addFileCollectionListener(ka::KAFileCollection::Listener* listener)
{
    state_->addFileCollectionListener(listener);
}

// The owner's lock hook; the state runs the answers of its dialogs through it, since those answers
// arrive after the asking call has returned.
void KAPluginProcessor::withModelsLocked(const std::function<void()>& f)
{
    const std::lock_guard<ModelLock> lock(getModelLock());
    f();
}

void KAPluginProcessor::setPresetDialogs(KAPresetDialogs* dialogs)
{
    state_->setDialogs(dialogs);
}

// Clamps a number read into the patch to its published float parameter's range; any other alias,
// or a parameter that is not a float, keeps the number unchanged.
float KAPluginProcessor::limitPatchValue(ka::Symbol alias, float value) const
{
    const KAPublishedParam* p = publishedAt(getParameterIndex(alias));
    if (!isFloatParameter(p)) return value;
    // Low and high are ordered here, so a range given from 8 down to 1 still clamps to 1 ... 8.
    const float low = std::min(p->getRangeLow(), p->getRangeHigh());
    const float high = std::max(p->getRangeLow(), p->getRangeHigh());
    float limited = std::min(std::max(value, low), high);
    // A parameter that steps by whole numbers from a whole number (a voice count) holds one.
    const float interval = p->getInterval();
    // Example: interval 1 over 1 ... 8, value 3.6 stays 3.6 after the clamp and rounds to 4; a log
    // warp or an interval of 0.5 keeps 3.6.
    if (p->getWarp() != KAPublishedParam::kLog && interval >= 1.0f &&
        std::floor(interval) == interval && std::floor(low) == low)
        limited = std::min(std::max(std::round(limited), low), high);
    // A value at or below a parameter's zero threshold plays as 0 (a log range that can be off):
    // keep what the parameter itself takes.
    if (std::fabs(limited) <= p->getZeroThreshold()) limited = 0.0f;
    return limited;
}

float KAPluginProcessor::limitEnvironmentValue(ka::Symbol name, float value) const
{
    // Only the "protocol" property is limited, to 0 ... kLastProtocol; with a last protocol of 2,
    // a 9 becomes 2, and every other name keeps its number.
    if (name != ka::Symbol("protocol")) return value;
    return std::min(std::max(value, 0.0f), static_cast<float>(kLastProtocol));
}

bool KAPluginProcessor::isPublishedParameter(ka::Symbol alias) const
{
    const int index = getParameterIndex(alias);
    // Any index outside 0 ... parameterCount_ - 1, negative ones included, counts as not
    // published.
    return index >= 0 && index < parameterCount_;
}
