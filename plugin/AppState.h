// KAAppState: the properties of one property set as a JSON object and back, with a stack of
// saved states to revert to.
#pragma once

#include "core/PropertySet.h"
#include "core/Symbol.h"
#include "plugin/Json.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

// The JSON state of one property set (the target, not owned): one member per property in the
// order of the properties' symbol IDs (floats as numbers, texts as strings, signals as objects
// {"type": "signal", "width", "height", "depth", "data": the padded storage}), then "maker_name",
// "app_name" and "app_version".
//
// Reading takes numbers, strings and signal objects into the target with its ordinary (deferred)
// setter, flattens objects without a "type" and ignores everything else. Text from outside is
// checked as a whole before anything is set: a signal object whose dimensions are missing, differ
// from those of the property it would replace or exceed kMaxSignalSize, or whose "data" is not
// exactly one finite number per stored element; a member of another kind than the property it
// would replace (a text or a number for a signal, a number for a text, anything but a number for
// a float); or a number that is not finite (JSON text such as 1e999 parses as infinite) rejects
// the whole text with a message, and the target keeps every value.
//
// Member names are looked up without interning them: names that name nothing the target holds
// are never added to the symbol table, unless the target takes new properties.
//
// The state names ("maker_name", "app_name", "app_version") and every property given to
// ignoreProperty are neither written as properties nor read.
//
// Used on one thread at a time; the target is not locked.
class KAAppState
{
public:
    // The version written as "app_version" (0xMMmmpp), the product's version from CMake.
    static constexpr int kVersion = VELKO_VERSION_CODE;
    // The most floats a signal read from outside may hold when no property of that name exists
    // yet.
    static constexpr int kMaxSignalSize = 1 << 16;
    // How deeply objects without a "type" may nest inside a state.
    static constexpr int kMaxDepth = 32;

    // A state of the target's properties; the name is "App" when empty.
    KAAppState(KAPropertySet* target, const std::string& name, const std::string& makerName,
               const std::string& appName);
    KAAppState(const KAAppState&) = delete;
    KAAppState& operator=(const KAAppState&) = delete;

    const std::string& getName() const { return name_; }
    const std::string& getMakerName() const { return makerName_; }
    const std::string& getAppName() const { return appName_; }
    KAPropertySet* getTarget() const { return target_; }

    // The state object of the target's current properties; writes a message for each property of
    // the undefined kind (which is left out).
    ka::json::Ptr saveStateToStateFile() const;
    // The state object as formatted JSON text.
    juce::String getStateAsText() const;
    std::string getStateAsUTF8() const;
    // The text's UTF-8 bytes without a terminating zero.
    juce::MemoryBlock getStateAsBinary() const;

    // Whether the object can be read without error (see the class comment); writes the reason to
    // the debug stream when not.
    bool checkStateJSON(const cJSON* object) const;
    // Whether the object, flattened, holds a member that names one of the target's properties
    // (the ignored ones aside): a state of this target rather than some other JSON object.
    bool namesTargetProperty(const cJSON* object) const;
    // Reads the object into the target after checking it; false, changing nothing, when the
    // object is null, not an object or fails the check.
    bool setStateFromJSON(const cJSON* object, int depth = 0);
    // Parses the text and reads it; false, changing nothing and writing a message, when it does
    // not parse or fails the check.
    bool setStateFromText(const juce::String& text);
    bool setStateFromUTF8(const char* bytes, std::size_t length);
    bool setStateFromBinary(const juce::MemoryBlock& block);

    // Appends the current state to the saved states.
    void pushStateToStack();
    void clearStateStack();
    int getStackSize() const { return static_cast<int>(savedStates_.size()); }
    // Keeps only the oldest saved state and reads it back; nothing when none is saved.
    void revertToFirstSavedState();

    // Numbers read into float properties pass through the limit first (the property's name and
    // the number read; the result is stored), so that what is saved again is what plays.
    using FloatLimit = std::function<float(ka::Symbol, float)>;
    void setFloatLimit(FloatLimit limit) { floatLimit_ = std::move(limit); }

    // The property is neither written nor read from now on.
    void ignoreProperty(ka::Symbol property);
    bool isIgnored(ka::Symbol property) const;

private:
    bool checkMembers(const cJSON* object, int depth) const;
    bool checkSignal(const cJSON* member) const;
    bool checkValue(const cJSON* member, ka::Symbol key) const;
    void readMembers(const cJSON* object);
    bool namesPropertyIn(const cJSON* object, int depth) const;

    std::string name_;
    std::string makerName_;
    std::string appName_;
    int version_ = kVersion;
    KAPropertySet* target_;
    std::vector<juce::MemoryBlock> savedStates_;
    std::set<ka::Symbol> ignored_;
    FloatLimit floatLimit_;
};
