// Writing a property set as a JSON state object and reading one back, checked before it is set.
#include "plugin/AppState.h"

#include "core/Signal.h"
#include "core/TextStream.h"

#include <cfloat>
#include <cmath>
#include <cstring>

namespace
{

// Each key is built once, on first use, and shared by later calls.
const ka::Symbol& makerNameKey()
{
    static const ka::Symbol s("maker_name");
    return s;
}
const ka::Symbol& appNameKey()
{
    static const ka::Symbol s("app_name");
    return s;
}
const ka::Symbol& appVersionKey()
{
    static const ka::Symbol s("app_version");
    return s;
}

// A JSON number as a float property value: finite doubles beyond the float range saturate.
float toFloat(double value)
{
    // For example 1e40 becomes FLT_MAX and -1e40 becomes -FLT_MAX; a NaN fails both tests and
    // converts unchanged.
    if (value > static_cast<double>(FLT_MAX)) return FLT_MAX;
    if (value < -static_cast<double>(FLT_MAX)) return -FLT_MAX;
    return static_cast<float>(value);
}

enum class MemberKind
{
    number,
    text,
    signal,
    nested,
    other
};

MemberKind kindOf(const cJSON* member)
{
    if (cJSON_IsNumber(member)) return MemberKind::number;
    if (cJSON_IsString(member)) return MemberKind::text;
    // Anything but a number, a text or an object is other, and every walk below passes it over.
    if (!cJSON_IsObject(member)) return MemberKind::other;
    const cJSON* type = ka::json::findMember(member, "type");
    // An object without a type member is a group whose members are set as if they stood at the
    // top; one whose type is not "signal" is other.
    if (type == nullptr) return MemberKind::nested;
    if (cJSON_IsString(type) && std::strcmp(type->valuestring, "signal") == 0)
        return MemberKind::signal;
    return MemberKind::other;
}

// A dimension member: a whole number from 0 to the limit, or -1.
int readDimension(const cJSON* signal, const char* name, int limit)
{
    const cJSON* item = ka::json::findMember(signal, name);
    if (!cJSON_IsNumber(item)) return -1;
    const double v = item->valuedouble;
    // The negated range test also refuses NaN: 3.0 gives 3, while 2.5, -1 and anything above the
    // limit give -1.
    if (!(v >= 0.0 && v <= static_cast<double>(limit)) || std::floor(v) != v) return -1;
    return static_cast<int>(v);
}

struct SignalShape
{
    int width = -1, height = -1, depth = -1;
    int storedSize = 0; // floats of the padded storage; 0 when a dimension is unusable
};

SignalShape readShape(const cJSON* signal)
{
    SignalShape shape;
    shape.width = readDimension(signal, "width", KASignal::kMaxSize);
    shape.height = readDimension(signal, "height", KASignal::kMaxSize);
    shape.depth = readDimension(signal, "depth", KASignal::kMaxSize);
    if (shape.width < 0 || shape.height < 0 || shape.depth < 0) return shape;
    const int bits = KASignal::bitsForDimension(shape.width) +
                     KASignal::bitsForDimension(shape.height) +
                     KASignal::bitsForDimension(shape.depth);
    // Beyond kMaxSizeBits storedSize stays 0, which also keeps the shift in range; bits of 2, 1
    // and 0 give 8 floats.
    if (bits <= KASignal::kMaxSizeBits) shape.storedSize = 1 << bits;
    return shape;
}

// The count of the array's elements; -1 when one is not a finite number.
int countNumbers(const cJSON* array)
{
    int n = 0;
    // Stops at the first element that is not a finite number, so one bad value refuses the whole
    // array.
    for (const cJSON* e = array->child; e != nullptr; e = e->next)
    {
        if (!cJSON_IsNumber(e) || !std::isfinite(e->valuedouble)) return -1;
        ++n;
    }
    return n;
}

// The symbol of a member's name when the table already holds it, else the empty symbol. Names
// from outside are looked up this way, so that text that is checked and refused, or that names
// nothing the target holds, never grows the symbol table.
ka::Symbol existingKey(const cJSON* member)
{
    return ka::Symbol::find(member->string);
}

} // namespace

// An empty name becomes App. A null target is kept, but saving then returns null and loading
// returns false.
KAAppState::KAAppState(KAPropertySet* target, const std::string& name, const std::string& makerName,
                       const std::string& appName)
    : name_(name.empty() ? std::string("App") : name), makerName_(makerName), appName_(appName),
      target_(target)
{
    // The names of the state itself are written after the properties, never as properties.
    ignored_.insert(makerNameKey());
    ignored_.insert(appNameKey());
    ignored_.insert(appVersionKey());
}

ka::json::Ptr KAAppState::saveStateToStateFile() const
{
    ka::json::Ptr root(cJSON_CreateObject());
    // A null target gives no state at all rather than one holding only the names.
    if (root == nullptr || target_ == nullptr) return nullptr;
    for (const auto& [key, property] : target_->getProperties())
    {
        // Ignored keys include the three written after the loop, so those names appear only once.
        if (isIgnored(key)) continue;
        const char* name = key.getText().getText();
        switch (property.getType())
        {
        case KAProperty::kFloat:
            cJSON_AddNumberToObject(root.get(), name,
                                    static_cast<double>(property.getFloatValue()));
            break;
        case KAProperty::kText:
            cJSON_AddStringToObject(root.get(), name, property.getTextValue().getText());
            break;
        case KAProperty::kSignal:
        {
            const KASignal& s = property.getSignalValue();
            cJSON* object = cJSON_AddObjectToObject(root.get(), name);
            // Returning here drops every property already added, not just this signal.
            if (object == nullptr) return nullptr;
            cJSON_AddStringToObject(object, "type", "signal");
            cJSON_AddNumberToObject(object, "width", s.getWidth());
            cJSON_AddNumberToObject(object, "height", s.getHeight());
            cJSON_AddNumberToObject(object, "depth", s.getDepth());
            cJSON* data = cJSON_CreateFloatArray(s.getData(), s.getSize());
            // If the float array cannot be made, an empty one stands in so the object keeps its
            // data member.
            if (data == nullptr) data = cJSON_CreateArray();
            cJSON_AddItemToObject(object, "data", data);
            break;
        }
        default:
            debug() << "KAAppState::saveStateToStateFile(): undefined param type! \n";
            break;
        }
    }
    cJSON_AddStringToObject(root.get(), "maker_name", makerName_.c_str());
    cJSON_AddStringToObject(root.get(), "app_name", appName_.c_str());
    cJSON_AddNumberToObject(root.get(), "app_version", version_);
    return root;
}

std::string KAAppState::getStateAsUTF8() const
{
    const ka::json::Ptr root = saveStateToStateFile();
    // A failed save gives empty text rather than a partial one.
    if (root == nullptr)
    {
        debug() << "KAAppState::getStateAsText: couldn't create JSON object!\n";
        return {};
    }
    return ka::json::print(root.get());
}

juce::String KAAppState::getStateAsText() const
{
    const std::string text = getStateAsUTF8();
    // The length is passed, so the conversion does not rely on a terminating null byte.
    return juce::String::fromUTF8(text.data(), static_cast<int>(text.size()));
}

juce::MemoryBlock KAAppState::getStateAsBinary() const
{
    const std::string text = getStateAsUTF8();
    // The binary form is the same UTF-8 JSON text, without a terminating null byte.
    return juce::MemoryBlock(text.data(), text.size());
}

bool KAAppState::checkSignal(const cJSON* member) const
{
    const char* name = member->string;
    // Checks run in order: the shape, then the target's current property, then the data array; the
    // first failure refuses.
    const SignalShape shape = readShape(member);
    if (shape.storedSize == 0)
    {
        debug() << "KAAppState::setStateFromJSON: signal " << name
                << " has no usable width, height and depth!\n";
        return false;
    }
    const ka::Symbol key = existingKey(member);
    // Names the symbol table lacks are looked up as the null property, like names the target
    // lacks.
    const KAProperty& current =
        key.isEmpty() ? KAProperty::getNullProperty() : target_->getProperty(key);
    // An existing signal is replaced only by one of identical dimensions: 4 x 2 x 1 cannot
    // overwrite 2 x 4 x 1.
    if (current.getType() == KAProperty::kSignal)
    {
        const KASignal& s = current.getSignalValue();
        if (s.getWidth() != shape.width || s.getHeight() != shape.height ||
            s.getDepth() != shape.depth)
        {
            debug() << "KAAppState::setStateFromJSON: signal " << name << " is " << shape.width
                    << " x " << shape.height << " x " << shape.depth << ", not " << s.getWidth()
                    << " x " << s.getHeight() << " x " << s.getDepth() << "!\n";
            return false;
        }
    }
    else if (current.getType() != KAProperty::kUndefined)
    {
        debug() << "KAAppState::setStateFromJSON: " << name << " is not a signal!\n";
        return false;
    }
    else if (shape.storedSize > kMaxSignalSize)
    {
        // The size limit applies only to signals the target does not hold yet.
        debug() << "KAAppState::setStateFromJSON: signal " << name << " is too large!\n";
        return false;
    }
    const cJSON* data = ka::json::findMember(member, "data");
    // The array must fill the padded storage exactly: for a stored size of 8, an array of 6 or 9
    // numbers is refused.
    if (!cJSON_IsArray(data) || countNumbers(data) != shape.storedSize)
    {
        debug() << "KAAppState::setStateFromJSON: wrong array size!\n";
        return false;
    }
    return true;
}

bool KAAppState::checkValue(const cJSON* member, ka::Symbol key) const
{
    const int type = key.isEmpty() ? KAProperty::kUndefined : target_->getProperty(key).getType();
    // stored tells whether the value could reach the target: a property it holds, or any name when
    // it takes new properties.
    const bool stored = type != KAProperty::kUndefined || target_->acceptsNewProperties();
    const char* takes = nullptr;
    // In order: a text property needs a string, a signal property refuses any number or text, a
    // float property needs a number, and any number that could be stored must be finite.
    if (type == KAProperty::kText && !cJSON_IsString(member))
        takes = "a text";
    else if (type == KAProperty::kSignal)
        takes = "a signal";
    // A float holds only finite numbers: a text or an overflowing number there would reach the
    // engine, and every later save, as something else.
    else if ((type == KAProperty::kFloat && !cJSON_IsNumber(member)) ||
             (stored && cJSON_IsNumber(member) && !std::isfinite(member->valuedouble)))
        takes = "a finite number";
    if (takes == nullptr) return true;
    debug() << "KAAppState::setStateFromJSON: " << member->string << " takes " << takes << "!\n";
    return false;
}

bool KAAppState::checkMembers(const cJSON* object, int depth) const
{
    // This limit also bounds the reading walk, which runs only on objects that passed this check.
    if (depth > kMaxDepth)
    {
        debug() << "KAAppState::setStateFromJSON: objects nested too deeply!\n";
        return false;
    }
    for (const cJSON* member = object->child; member != nullptr; member = member->next)
    {
        // Unnamed members are passed over here and in every other walk.
        if (member->string == nullptr) continue;
        const ka::Symbol key = existingKey(member);
        // Ignored names are never checked, so a malformed maker_name cannot refuse a state.
        if (isIgnored(key)) continue;
        switch (kindOf(member))
        {
        case MemberKind::number:
        case MemberKind::text:
            if (!checkValue(member, key)) return false;
            break;
        case MemberKind::signal:
            if (!checkSignal(member)) return false;
            break;
        case MemberKind::nested:
            if (!checkMembers(member, depth + 1)) return false;
            break;
        default:
            break;
        }
    }
    return true;
}

bool KAAppState::checkStateJSON(const cJSON* object) const
{
    if (target_ == nullptr || !cJSON_IsObject(object)) return false;
    return checkMembers(object, 0);
}

bool KAAppState::namesPropertyIn(const cJSON* object, int depth) const
{
    // Too deep counts as naming nothing.
    if (depth > kMaxDepth) return false;
    for (const cJSON* member = object->child; member != nullptr; member = member->next)
    {
        if (member->string == nullptr) continue;
        const ka::Symbol key = existingKey(member);
        if (isIgnored(key)) continue;
        const MemberKind kind = kindOf(member);
        if (kind == MemberKind::nested)
        {
            // A property found inside a group counts as much as one at the top.
            if (namesPropertyIn(member, depth + 1)) return true;
        }
        else if (kind != MemberKind::other && !key.isEmpty() &&
                 target_->getProperty(key).getType() != KAProperty::kUndefined)
            return true;
    }
    return false;
}

bool KAAppState::namesTargetProperty(const cJSON* object) const
{
    // True when the object names at least one property the target already holds, searched through
    // groups up to kMaxDepth; ignored names and other kinds do not count.
    return target_ != nullptr && cJSON_IsObject(object) && namesPropertyIn(object, 0);
}

void KAAppState::readMembers(const cJSON* object)
{
    for (const cJSON* member = object->child; member != nullptr; member = member->next)
    {
        if (member->string == nullptr) continue;
        // Not const: a new name may be turned into a symbol below.
        ka::Symbol key = existingKey(member);
        if (isIgnored(key)) continue;
        const MemberKind kind = kindOf(member);
        // A name the table does not hold names no property; only a target that takes new
        // properties makes it a symbol. Nested objects are read whatever their name.
        if (key.isEmpty() && kind != MemberKind::nested)
        {
            // Empty names are never made into properties.
            if (!target_->acceptsNewProperties() || member->string[0] == '\0') continue;
            // The only place a name from outside enters the symbol table, and only after the whole
            // object passed checkMembers.
            key = ka::Symbol(member->string);
        }
        switch (kind)
        {
        case MemberKind::number:
        {
            const float value = toFloat(member->valuedouble);
            // floatLimit_, when set, may replace each value before it is stored; it sees the
            // already saturated value.
            target_->setProperty(key, floatLimit_ ? floatLimit_(key, value) : value);
            break;
        }
        case MemberKind::text:
            target_->setProperty(key, ka::Text(member->valuestring));
            break;
        case MemberKind::signal:
        {
            const SignalShape shape = readShape(member);
            KASignal signal(shape.width, shape.height, shape.depth);
            if (signal.getSize() != shape.storedSize) break; // storage could not be had
            float* out = signal.getData();
            // checkSignal has already required data to be an array of exactly storedSize finite
            // numbers, so this walk fills the storage to its end.
            for (const cJSON* e = ka::json::findMember(member, "data")->child; e != nullptr;
                 e = e->next)
                *out++ = toFloat(e->valuedouble);
            target_->setProperty(key, signal);
            break;
        }
        case MemberKind::nested:
            // Groups need no depth test here, since checkMembers already refused any object nested
            // too deeply.
            readMembers(member);
            break;
        case MemberKind::other:
            break;
        }
    }
}

bool KAAppState::setStateFromJSON(const cJSON* object, int depth)
{
    if (target_ == nullptr || !cJSON_IsObject(object)) return false;
    // The whole tree is checked before anything is set, so a refused state leaves the target
    // unchanged.
    if (!checkMembers(object, depth)) return false;
    readMembers(object);
    return true;
}

bool KAAppState::setStateFromUTF8(const char* bytes, std::size_t length)
{
    const ka::json::Ptr root = ka::json::parse(bytes, length);
    if (root == nullptr || !cJSON_IsObject(root.get()))
    {
        debug() << "KAAppState::setStateFromText: couldn't create JSON object!\n";
        return false;
    }
    return setStateFromJSON(root.get());
}

bool KAAppState::setStateFromText(const juce::String& text)
{
    const char* utf8 = text.toRawUTF8();
    return setStateFromUTF8(utf8, std::strlen(utf8));
}

bool KAAppState::setStateFromBinary(const juce::MemoryBlock& block)
{
    return setStateFromUTF8(static_cast<const char*>(block.getData()), block.getSize());
}

void KAAppState::pushStateToStack()
{
    // Each push stores a full copy of the current state as binary text.
    savedStates_.push_back(getStateAsBinary());
}

void KAAppState::clearStateStack()
{
    savedStates_.clear();
}

void KAAppState::revertToFirstSavedState()
{
    if (savedStates_.empty()) return;
    // Later saves are dropped and the first stays on the stack, so reverting again returns to it.
    savedStates_.resize(1);
    // The result is not passed on; on refusal the target keeps its values and the stack still
    // holds the first state.
    setStateFromBinary(savedStates_.front());
}

void KAAppState::ignoreProperty(ka::Symbol property)
{
    ignored_.insert(property);
}

bool KAAppState::isIgnored(ka::Symbol property) const
{
    return ignored_.count(property) != 0;
}
