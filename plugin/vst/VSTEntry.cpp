// The plug-in module's entry: JUCE's VST wrapper behind a thin dispatcher layer that gives the
// host Velko's own answers where the wrapper would answer otherwise.

// This target renames JUCE's entry so that the real name is ours.
#undef VSTPluginMain

#include "app/VelkoEditor.h"
#include "plugin/VSTAnswers.h"
#include "plugin/VelkoProcessor.h"

#include <pluginterfaces/vst2.x/aeffectx.h>

#include <atomic>
#include <cstring>

extern "C" AEffect* velkoJuceVSTPluginMain(audioMasterCallback host);

namespace
{
// JUCE's dispatcher, the same function for every instance.
std::atomic<AEffectDispatcherProc> juceDispatcher{nullptr};

VstIntPtr forward(AEffect* effect, int opcode, int index, VstIntPtr value, void* ptr, float opt)
{
    return juceDispatcher.load(std::memory_order_acquire)(effect, opcode, index, value, ptr, opt);
}

// Lets JUCE write a text into a buffer of ours and hands the host at most maxBytes of it.
VstIntPtr forwardText(AEffect* effect, int opcode, int index, VstIntPtr value, void* ptr, float opt,
                      int maxBytes)
{
    char text[1024] = {};
    const VstIntPtr result = forward(effect, opcode, index, value, text, opt);
    if (ptr != nullptr)
    {
        const std::size_t n = strnlen(text, static_cast<std::size_t>(maxBytes));
        std::memcpy(ptr, text, n);
        static_cast<char*>(ptr)[n] = '\0';
    }
    return result;
}

VstIntPtr velkoDispatcher(AEffect* effect, int opcode, int index, VstIntPtr value, void* ptr,
                          float opt)
{
    switch (opcode)
    {
    case effGetVendorVersion:
        return ka::vstVendorVersion(VelkoProcessor::kVersionCode);
    case effCanDo:
        return ka::vstCanDo(static_cast<const char*>(ptr), true);
    case effGetPlugCategory:
        return ka::VSTAnswers::kCategorySynth;
    case effGetParamName:
        return forwardText(effect, opcode, index, value, ptr, opt,
                           ka::VSTAnswers::kMaxParamNameBytes);
    case effGetParamDisplay:
        return forwardText(effect, opcode, index, value, ptr, opt,
                           ka::VSTAnswers::kMaxParamTextBytes);
    case effGetParamLabel:
        return forwardText(effect, opcode, index, value, ptr, opt,
                           ka::VSTAnswers::kMaxParamLabelBytes);
    default:
        return forward(effect, opcode, index, value, ptr, opt);
    }
}
} // namespace

extern "C" __attribute__((visibility("default"))) AEffect* VSTPluginMain(audioMasterCallback host)
{
    // The module is the one program that has both the processor and its editor.
    installVelkoEditor();
    AEffect* effect = velkoJuceVSTPluginMain(host);
    if (effect == nullptr) return nullptr;
    juceDispatcher.store(effect->dispatcher, std::memory_order_release);
    effect->dispatcher = velkoDispatcher;
    effect->version = ka::vstVendorVersion(VelkoProcessor::kVersionCode);
    if (!VelkoProcessor::kHasEditor) effect->flags &= ~effFlagsHasEditor;
    return effect;
}
