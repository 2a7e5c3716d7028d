// The render session: engine, default patch, parameter texts and the host-block loop.
#include "tools/RenderSession.h"

#include "core/Property.h"
#include "core/Scale.h"
#include "core/Signal.h"
#include "core/Symbol.h"
#include "core/Text.h"
#include "dsp/DSPEngine.h"
#include "dsp/EngineDriver.h"
#include "dsp/MIDIToEvents.h"
#include "resources/Resources.h"

#include <cjson/cJSON.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <locale>
#include <sstream>

namespace velko::render
{

namespace
{

struct JsonDeleter
{
    void operator()(cJSON* json) const { cJSON_Delete(json); }
};

std::string numberText(double v)
{
    std::ostringstream s;
    s.imbue(std::locale::classic());
    s << v;
    return s.str();
}

// The signal of a patch member {"type": "signal", "width", "height", "depth", "data"}: data must
// hold the whole padded storage.
bool signalFromJson(const cJSON* object, KASignal& signal)
{
    const cJSON* width = cJSON_GetObjectItemCaseSensitive(object, "width");
    const cJSON* height = cJSON_GetObjectItemCaseSensitive(object, "height");
    const cJSON* depth = cJSON_GetObjectItemCaseSensitive(object, "depth");
    const cJSON* data = cJSON_GetObjectItemCaseSensitive(object, "data");
    if (!cJSON_IsNumber(width) || !cJSON_IsNumber(height) || !cJSON_IsNumber(depth) ||
        !cJSON_IsArray(data))
        return false;
    const auto dim = [](const cJSON* n) { return n->valuedouble >= 0 && n->valuedouble <= 4096; };
    if (!dim(width) || !dim(height) || !dim(depth)) return false;
    float* storage = signal.setDims(width->valueint, height->valueint, depth->valueint);
    if (storage == nullptr || cJSON_GetArraySize(data) != signal.getSize()) return false;
    int i = 0;
    for (const cJSON* v = data->child; v != nullptr; v = v->next)
    {
        if (!cJSON_IsNumber(v)) return false;
        storage[i++] = static_cast<float>(v->valuedouble);
    }
    return true;
}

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

struct RenderSession::Impl
{
    KADSPEngine engine;
    KAEngineDriver driver{engine};
    bool built = false;
    bool prepared = false;
    double sampleRate = 0.0;
    int blockSize = 0;
    std::vector<float> left, right;
    std::vector<ka::MIDIMessageView> views;

    bool applyDefaultPatch(std::string& error);
};

bool RenderSession::Impl::applyDefaultPatch(std::string& error)
{
    std::unique_ptr<cJSON, JsonDeleter> json(cJSON_ParseWithLength(
        velko::resources::defaultPatch, static_cast<size_t>(velko::resources::defaultPatchSize)));
    const cJSON* patch = cJSON_GetObjectItemCaseSensitive(json.get(), "patch");
    if (!cJSON_IsObject(patch))
    {
        error = "the embedded default patch does not parse";
        return false;
    }
    for (const cJSON* member = patch->child; member != nullptr; member = member->next)
    {
        const std::string name = member->string != nullptr ? member->string : "";
        if (name == "preset") continue; // the patch's name, not a parameter
        const int index = engine.getParamIndex(ka::Symbol(name.c_str()));
        if (index < 0)
        {
            error = "the default patch names " + name + ", which the engine does not publish";
            return false;
        }
        if (cJSON_IsNumber(member))
            engine.setPublishedParam(index, KAProperty(static_cast<float>(member->valuedouble)));
        else if (cJSON_IsString(member))
            engine.setPublishedParam(index, KAProperty(ka::Text(member->valuestring)));
        else
        {
            KASignal signal;
            const cJSON* type = cJSON_GetObjectItemCaseSensitive(member, "type");
            if (!cJSON_IsString(type) || std::string(type->valuestring) != "signal" ||
                !signalFromJson(member, signal))
            {
                error = "the default patch's " + name + " is no number, text or signal";
                return false;
            }
            engine.setPublishedParam(index, KAProperty(signal));
        }
    }
    return true;
}

RenderSession::RenderSession() : impl_(std::make_unique<Impl>()) {}

RenderSession::~RenderSession() = default;

bool RenderSession::build(std::string& error)
{
    if (impl_->built) return true;
    // Tunings are found where the plug-in finds them, unless the process chose a folder.
    if (KAScale::getRootPath().lengthInBytes() == 0)
        KAScale::setRootPath(KAScale::getDefaultRootPath());
    const juce::String description = juce::String::fromUTF8(velko::resources::graphDescription,
                                                            velko::resources::graphDescriptionSize);
    if (impl_->engine.buildGraphAndInputs(description, true) != 0)
    {
        error = "the embedded graph description does not build";
        return false;
    }
    impl_->engine.compileEngine();
    if (!impl_->applyDefaultPatch(error)) return false;
    impl_->built = true;
    return true;
}

bool RenderSession::setParameter(const std::string& alias, const std::string& value,
                                 std::string& error)
{
    KADSPEngine& engine = impl_->engine;
    const int index = engine.getParamIndex(ka::Symbol(alias.c_str()));
    const auto param = engine.getParamPtr(index);
    if (alias.empty() || index < 0 || !param)
    {
        error = "unknown parameter \"" + alias + "\"";
        return false;
    }
    const ka::Symbol type = param->getType();
    if (type == ka::Symbol("text"))
    {
        engine.setPublishedParam(index, KAProperty(ka::Text(value.c_str())));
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
    const double low = std::min(param->getRangeLow(), param->getRangeHigh());
    const double high = std::max(param->getRangeLow(), param->getRangeHigh());
    if (v < low || v > high)
    {
        error = "value " + value + " for " + alias + " is out of its range " + numberText(low) +
                " ... " + numberText(high);
        return false;
    }
    engine.setPublishedParam(index, KAProperty(static_cast<float>(v)));
    return true;
}

bool RenderSession::prepare(double sampleRate, int blockSize, std::string& error,
                            uint32_t noiseSeed)
{
    if (!impl_->built)
    {
        error = "the engine is not built";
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
    impl_->left.assign(static_cast<std::size_t>(blockSize), 0.0f);
    impl_->right.assign(static_cast<std::size_t>(blockSize), 0.0f);
    impl_->views.assign(kMaxEventsPerBlock, ka::MIDIMessageView{nullptr, 0, 0});
    const int err = impl_->driver.prepare(sampleRate, blockSize, 0, 2);
    if (err != 0)
    {
        impl_->prepared = false;
        error = "the engine cannot be prepared (error " + std::to_string(err) + ")";
        return false;
    }
    impl_->driver.reset();
    impl_->engine.getNoise().seed = noiseSeed;
    impl_->sampleRate = sampleRate;
    impl_->blockSize = blockSize;
    impl_->prepared = true;

    const auto chunks = static_cast<int64_t>(std::ceil(kPreRollSeconds * sampleRate / 64.0));
    float* outputs[2] = {impl_->left.data(), impl_->right.data()};
    const KAEngineDriver::HostPosition stopped;
    for (int64_t done = 0, total = chunks * 64; done < total;)
    {
        const int n = static_cast<int>(std::min<int64_t>(blockSize, total - done));
        impl_->driver.processBlock(nullptr, 0, outputs, 2, n, nullptr, 0, &stopped);
        done += n;
    }
    return true;
}

void RenderSession::processBlock(const MIDIEvent* events, int numEvents, int64_t blockStart,
                                 const Transport& transport, float* left, float* right,
                                 int numSamples)
{
    const int count = std::min(numEvents, kMaxEventsPerBlock);
    for (int i = 0; i < count; ++i)
        impl_->views[static_cast<std::size_t>(i)] = {
            events[i].bytes, events[i].size, static_cast<int>(events[i].sample - blockStart)};
    KAEngineDriver::HostPosition position;
    position.seconds = transport.seconds;
    position.ppqPosition = transport.ppq;
    position.bpm = transport.bpm;
    position.isPlaying = true;
    float* outputs[2] = {left, right};
    impl_->driver.processBlock(nullptr, 0, outputs, 2, numSamples, impl_->views.data(), count,
                               &position);
}

bool RenderSession::render(const Performance& performance, const AudioSink& sink,
                           const ProgressFn& progress, int64_t progressInterval)
{
    if (!impl_->prepared) return false;
    const auto& events = performance.events;
    std::size_t next = 0;
    float* left = impl_->left.data();
    float* right = impl_->right.data();
    for (int64_t start = 0; start < performance.length;)
    {
        const int n =
            static_cast<int>(std::min<int64_t>(impl_->blockSize, performance.length - start));
        const int64_t end = start + n;
        // The block's events; in an unsorted performance a late one plays at the block's start.
        const std::size_t first = next;
        while (next < events.size() && events[next].sample < end) ++next;
        const Transport transport = transportAt(performance, start, impl_->sampleRate);
        const MIDIEvent* blockEvents = events.data() + first;
        const int numEvents = static_cast<int>(std::min<std::size_t>(next - first, INT_MAX));
        processBlock(blockEvents, numEvents, start, transport, left, right, n);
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
    return impl_->engine;
}

bool openSession(RenderSession& session, const RenderSettings& settings, std::string& error)
{
    if (!session.build(error)) return false;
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
