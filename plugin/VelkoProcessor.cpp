// Velko's graph description, its default patch, and the processor factory.
#include "plugin/VelkoProcessor.h"

#include "core/TextStream.h"
#include "resources/Resources.h"

#include <cjson/cJSON.h>

#include <memory>
#include <string>

namespace
{
struct JSONDeleter
{
    void operator()(cJSON* json) const { cJSON_Delete(json); }
};

// The largest signal a default member may ask for, in elements.
constexpr double kMaxSignalDimension = 4096.0;

// A signal member {"type": "signal", "width", "height", "depth", "data"} whose data holds the
// whole padded storage, into signal. False for anything else.
bool signalFromJSON(const cJSON* member, KASignal& signal)
{
    const cJSON* type = cJSON_GetObjectItemCaseSensitive(member, "type");
    if (!cJSON_IsString(type) || std::string(type->valuestring) != "signal") return false;
    const cJSON* dims[3] = {cJSON_GetObjectItemCaseSensitive(member, "width"),
                            cJSON_GetObjectItemCaseSensitive(member, "height"),
                            cJSON_GetObjectItemCaseSensitive(member, "depth")};
    for (const cJSON* d : dims)
        if (!cJSON_IsNumber(d) || !(d->valuedouble >= 1.0 && d->valuedouble <= kMaxSignalDimension))
            return false;
    const cJSON* data = cJSON_GetObjectItemCaseSensitive(member, "data");
    float* storage = signal.setDims(dims[0]->valueint, dims[1]->valueint, dims[2]->valueint);
    if (storage == nullptr || !cJSON_IsArray(data) || cJSON_GetArraySize(data) != signal.getSize())
        return false;
    int i = 0;
    for (const cJSON* v = data->child; v != nullptr; v = v->next)
    {
        if (!cJSON_IsNumber(v)) return false;
        storage[i++] = static_cast<float>(v->valuedouble);
    }
    return true;
}

// Sets every number, text and signal member of the object as the model's property of that name,
// telling the listeners at once, so that the engine follows.
void applyMembers(const cJSON* object, KAPropertySet& model)
{
    for (const cJSON* member = object != nullptr ? object->child : nullptr; member != nullptr;
         member = member->next)
    {
        if (member->string == nullptr) continue;
        const ka::Symbol name(member->string);
        KASignal signal;
        if (cJSON_IsNumber(member))
            model.setPropertyImmediate(name, static_cast<float>(member->valuedouble));
        else if (cJSON_IsString(member))
            model.setPropertyImmediate(name, ka::Text(member->valuestring));
        else if (signalFromJSON(member, signal))
            model.setPropertyImmediate(name, signal);
        else
            debug() << "VelkoProcessor: default patch member " << member->string
                    << " is no number, text or signal\n";
    }
}

// The embedded default patch and environment, parsed.
std::unique_ptr<cJSON, JSONDeleter> parseDefaults()
{
    std::unique_ptr<cJSON, JSONDeleter> json(cJSON_ParseWithLength(
        velko::resources::defaultPatch, static_cast<size_t>(velko::resources::defaultPatchSize)));
    if (json == nullptr) debug() << "VelkoProcessor: the default patch does not parse\n";
    return json;
}
} // namespace

void VelkoProcessor::loadDefaultPatchState()
{
    const auto json = parseDefaults();
    const std::lock_guard<ModelLock> lock(getModelLock());
    applyMembers(cJSON_GetObjectItemCaseSensitive(json.get(), "patch"), *this);
}

void VelkoProcessor::loadDefaultPatchAndEnvStates()
{
    const auto json = parseDefaults();
    const std::lock_guard<ModelLock> lock(getModelLock());
    applyMembers(cJSON_GetObjectItemCaseSensitive(json.get(), "patch"), *this);
    applyMembers(cJSON_GetObjectItemCaseSensitive(json.get(), "environment"),
                 getEnvironmentModel());
}

juce::String VelkoProcessor::getPluginDescriptionText() const
{
    return juce::String::fromUTF8(velko::resources::graphDescription,
                                  velko::resources::graphDescriptionSize);
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    auto* processor = new VelkoProcessor();
    processor->loadPluginDescription();
    return processor;
}
