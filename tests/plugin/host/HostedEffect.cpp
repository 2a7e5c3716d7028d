/*
 * Loads the built VST module once per program, makes an effect through its VSTPluginMain entry and
 * drives it through the effect's dispatcher as a host does. effOpen runs on creation, and start
 * sets the sample rate and block size before resuming. The destructor suspends before effClose. A
 * minimal callback answers as an offline host.
 */
#include "HostedEffect.h"

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace velko::test
{

EntryFunction vstEntryPoint()
{
    // Runs once, on the first call, and its result is kept even when null, so a failed load is
    // reported once and later calls just return null.
    static EntryFunction entry = []() -> EntryFunction
    {
#if defined(_WIN32)
        HMODULE module = LoadLibraryA(VELKO_VST_MODULE);
        if (module == nullptr)
        {
            ADD_FAILURE() << "cannot load " << VELKO_VST_MODULE << ": error " << GetLastError();
            return nullptr;
        }
        return reinterpret_cast<EntryFunction>(
            reinterpret_cast<void*>(GetProcAddress(module, "VSTPluginMain")));
#else
        void* module = dlopen(VELKO_VST_MODULE, RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr)
        {
            ADD_FAILURE() << "cannot load " << VELKO_VST_MODULE << ": " << dlerror();
            return nullptr;
        }
        return reinterpret_cast<EntryFunction>(dlsym(module, "VSTPluginMain"));
#endif
    }();
    return entry;
}

HostedEffect::HostedEffect(audioMasterCallback hostCallback)
{
    const EntryFunction entry = vstEntryPoint();
    if (entry == nullptr) return;
    effect_ = entry(hostCallback);
    if (effect_ != nullptr) dispatch(effOpen);
}

HostedEffect::~HostedEffect()
{
    if (effect_ == nullptr) return;
    // Suspend first, since start may have resumed the effect.
    dispatch(effMainsChanged, 0, 0);
    dispatch(effClose);
}

void HostedEffect::start(float sampleRate, int blockSize)
{
    dispatch(effSetSampleRate, 0, 0, nullptr, sampleRate);
    dispatch(effSetBlockSize, 0, blockSize);
    dispatch(effMainsChanged, 0, 1);
}

VstIntPtr offlineHostCallback(AEffect*, int opcode, int, VstIntPtr, void*, float)
{
    switch (opcode)
    {
    case audioMasterVersion:
        return 2400;
    case audioMasterGetCurrentProcessLevel:
        return kVstProcessLevelOffline;
    default:
        return 0;
    }
}

} // namespace velko::test
