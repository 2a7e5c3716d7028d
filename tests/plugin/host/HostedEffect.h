// One instance of the built Velko.so, made and opened as a host does and closed when done. The
// module is loaded once for the whole test program and never unloaded (JUCE's threads live on).
#pragma once

#include <pluginterfaces/vst2.x/aeffectx.h>

namespace velko::test
{

using EntryFunction = AEffect* (*)(audioMasterCallback);

// The module's VSTPluginMain; null (and the test has failed) when it cannot be loaded.
EntryFunction vstEntryPoint();

// A host that renders offline: it gives its version and says it is offline (so program changes
// take effect at their event, the same every time); it offers nothing else.
VstIntPtr offlineHostCallback(AEffect*, int opcode, int, VstIntPtr, void*, float);

class HostedEffect
{
public:
    // The effect is null (and the test has failed) when the module or its entry cannot be found.
    explicit HostedEffect(audioMasterCallback hostCallback);
    ~HostedEffect();
    HostedEffect(const HostedEffect&) = delete;
    HostedEffect& operator=(const HostedEffect&) = delete;

    AEffect* get() const { return effect_; }

    VstIntPtr dispatch(int opcode, int index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                       float opt = 0.0f)
    {
        return effect_->dispatcher(effect_, opcode, index, value, ptr, opt);
    }

    // Sample rate and block size, then resume, as a host starts playing.
    void start(float sampleRate, int blockSize);

private:
    AEffect* effect_ = nullptr;
};

} // namespace velko::test
