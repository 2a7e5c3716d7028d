// The plug-in module's entry: JUCE's VST wrapper behind a thin dispatcher layer that gives the
// host Velko's own answers where the wrapper would answer otherwise, keeps from the wrapper the
// host events it would crash on, and has it make room for a large block's MIDI before the audio
// thread needs it.

// This target renames JUCE's entry so that the real name is ours.
#undef VSTPluginMain

#include "app/VelkoEditor.h"
#include "plugin/VSTAnswers.h"
#include "plugin/VelkoProcessor.h"
#if !defined(_WIN32)
#include "vst/XConnection.h"
#endif

#include <pluginterfaces/vst2.x/aeffectx.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

extern "C" AEffect* velkoJuceVSTPluginMain(audioMasterCallback host);

// The module's one exported name: on Linux by its visibility (with the version script), on
// Windows through the module's export list.
#if defined(_WIN32)
#define VELKO_EXPORT
#else
#define VELKO_EXPORT __attribute__((visibility("default")))
#endif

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

// Each instance's host callback, behind ours. The wrapper calls the host from the audio thread
// too (the time of every block), so it is found without a lock: a few slots read atomically,
// written (rarely: an instance made or closed) under a lock.
struct HostSlot
{
    std::atomic<AEffect*> effect{nullptr};
    std::atomic<audioMasterCallback> host{nullptr};
};
constexpr int kHostSlots = 256;
HostSlot hostSlots[kHostSlots];
std::mutex hostSlotsLock;
// The host of the instance being made on this thread, before its slot is taken.
thread_local audioMasterCallback hostBeingMade = nullptr;

audioMasterCallback hostOf(AEffect* effect)
{
    if (effect != nullptr)
        for (HostSlot& slot : hostSlots)
            if (slot.effect.load(std::memory_order_acquire) == effect)
                return slot.host.load(std::memory_order_acquire);
    return hostBeingMade;
}

// Marks a slot taken for an instance still being made.
AEffect slotBeingFilled;

// A slot for an instance about to be made; null when every slot is taken (that instance then
// talks to its host directly).
HostSlot* takeHostSlot(audioMasterCallback host)
{
    const std::lock_guard<std::mutex> guard(hostSlotsLock);
    for (HostSlot& slot : hostSlots)
        if (slot.effect.load(std::memory_order_relaxed) == nullptr)
        {
            slot.host.store(host, std::memory_order_release);
            slot.effect.store(&slotBeingFilled, std::memory_order_release);
            return &slot;
        }
    return nullptr;
}

void fillHostSlot(HostSlot& slot, AEffect* effect)
{
    const std::lock_guard<std::mutex> guard(hostSlotsLock);
    slot.effect.store(effect, std::memory_order_release);
}

void forgetHost(AEffect* effect)
{
    const std::lock_guard<std::mutex> guard(hostSlotsLock);
    for (HostSlot& slot : hostSlots)
        if (slot.effect.load(std::memory_order_relaxed) == effect)
            slot.effect.store(nullptr, std::memory_order_release);
}

// On Linux the wrapper asks the host for a new editor size when the editor changes size, and
// again when its own X window, which it resized itself, reports that size back a moment later.
// The host hears each size once: a request for the size the host last accepted for this open
// editor is answered here. The size is noted before the host is asked, so that a second request
// made meanwhile (the wrapper's X window may report back on another thread) is answered too.
std::mutex hostSizesLock;
std::map<AEffect*, std::pair<int, VstIntPtr>> hostSizes;

void forgetHostSize(AEffect* effect)
{
    const std::lock_guard<std::mutex> guard(hostSizesLock);
    hostSizes.erase(effect);
}

VstIntPtr hostForWrapper(AEffect* effect, int opcode, int index, VstIntPtr value, void* ptr,
                         float opt)
{
    const audioMasterCallback host = hostOf(effect);
    if (host == nullptr) return 0;
    if (opcode != audioMasterSizeWindow || effect == nullptr)
        return host(effect, opcode, index, value, ptr, opt);
    const std::pair<int, VstIntPtr> size(index, value);
    {
        const std::lock_guard<std::mutex> guard(hostSizesLock);
        const auto found = hostSizes.find(effect);
        if (found != hostSizes.end() && found->second == size) return 1;
        hostSizes[effect] = size;
    }
    // Not under the lock: the host may call back into the plug-in from here.
    const VstIntPtr accepted = host(effect, opcode, index, value, ptr, opt);
    if (accepted == 0)
    {
        const std::lock_guard<std::mutex> guard(hostSizesLock);
        const auto found = hostSizes.find(effect);
        if (found != hostSizes.end() && found->second == size) hostSizes.erase(found);
    }
    return accepted;
}

// The instance whose dispatcher call is running on this thread: the wrapper makes the editor
// inside effEditOpen or effEditGetRect.
thread_local AEffect* effectInDispatch = nullptr;

// Each instance's processor, learnt when the wrapper first makes its editor.
std::mutex processorsLock;
std::map<AEffect*, KAPluginProcessor*> processors;

juce::AudioProcessorEditor* makeEditorForHost(KAPluginProcessor* processor)
{
    if (effectInDispatch != nullptr && processor != nullptr)
    {
        const std::lock_guard<std::mutex> guard(processorsLock);
        processors[effectInDispatch] = processor;
    }
    return createVelkoEditor(processor);
}

// The instance's open editor, when this is the message thread (where the editor lives); forget
// drops the instance's processor from the table.
VelkoEditor* editorOnMessageThread(AEffect* effect, bool forget = false)
{
    KAPluginProcessor* processor = nullptr;
    {
        const std::lock_guard<std::mutex> guard(processorsLock);
        const auto found = processors.find(effect);
        if (found == processors.end()) return nullptr;
        processor = found->second;
        if (forget) processors.erase(found);
    }
    if (!juce::MessageManager::getInstance()->isThisTheMessageThread()) return nullptr;
    return dynamic_cast<VelkoEditor*>(processor->getActiveEditor());
}

// Before the wrapper closes an editor (effEditClose, effClose), the editor closes its windows:
// the wrapper would find one of them modal and put the editor's deletion off, to a moment when
// the host may already be deleting the plug-in. Runs on the message thread, as those calls do.
void closeEditorWindows(AEffect* effect, bool forget)
{
    if (VelkoEditor* editor = editorOnMessageThread(effect, forget)) editor->closeWindows();
}

// Before the wrapper lets JUCE read the window system's events (effEditIdle), the editor ends a
// stroke that the host cut short while it hid the editor: a host may give no idle calls while the
// editor is hidden, and the first click after it is shown again would otherwise be read as that
// stroke going on.
void endStrokeCutShort(AEffect* effect)
{
    if (VelkoEditor* editor = editorOnMessageThread(effect)) editor->endStrokeCutShort();
}

// Marks the thread as running the instance's dispatcher call.
class DispatchScope
{
public:
    explicit DispatchScope(AEffect* effect) : previous_(effectInDispatch)
    {
        effectInDispatch = effect;
    }
    ~DispatchScope() { effectInDispatch = previous_; }
    DispatchScope(const DispatchScope&) = delete;
    DispatchScope& operator=(const DispatchScope&) = delete;

private:
    AEffect* previous_;
};

// The host's events reach the wrapper in runs of at most this many.
constexpr int kEventRun = 64;

// Whether the wrapper may see the event. System exclusive never: the wrapper copies every dump
// into its MIDI buffer (and crashes on a null one, or grows the buffer on the audio thread for a
// large one), and the processor makes nothing of them anyway.
bool passesToWrapper(const VstEvent* event)
{
    return event != nullptr && event->type != kVstSysExType;
}

// effProcessEvents: the host's events without those the wrapper must not see, handed on in runs
// (the wrapper adds each run to the block's MIDI buffer). Nothing is allocated.
VstIntPtr forwardEvents(AEffect* effect, int opcode, int index, VstIntPtr value, void* ptr,
                        float opt)
{
    const auto* events = static_cast<const VstEvents*>(ptr);
    if (events == nullptr) return 0;
    // A VstEvents header followed by room for a run's pointers.
    alignas(
        VstEvents) unsigned char storage[sizeof(VstEvents) + kEventRun * sizeof(VstEvent*)] = {};
    auto* run = reinterpret_cast<VstEvents*>(storage);
    for (int i = 0; i < events->numEvents; ++i)
    {
        VstEvent* event = events->events[i];
        if (!passesToWrapper(event)) continue;
        run->events[run->numEvents++] = event;
        if (run->numEvents == kEventRun)
        {
            forward(effect, opcode, index, value, run, opt);
            run->numEvents = 0;
        }
    }
    if (run->numEvents > 0) forward(effect, opcode, index, value, run, opt);
    return 1;
}

// The wrapper's MIDI buffer holds about 230 three-byte messages after it resumes, and grows on
// the audio thread when a block brings more. Right after it resumes (on the host's thread that
// starts processing), one harmless system exclusive dump of this size makes it grow to hold a
// block of this many messages; the buffer keeps that room, and the processor ignores the dump,
// which reaches it with the first block.
constexpr int kReservedMessages = 4096;
constexpr int kBytesPerMessage = 9; // JUCE's time stamp and size, and three bytes
constexpr std::size_t kReserveDumpBytes =
    static_cast<std::size_t>(kReservedMessages) * kBytesPerMessage;

void reserveMIDIBuffer(AEffect* effect)
{
    static const std::array<char, kReserveDumpBytes> dump = []
    {
        std::array<char, kReserveDumpBytes> bytes{};
        bytes.front() = static_cast<char>(0xf0);
        bytes.back() = static_cast<char>(0xf7);
        return bytes;
    }();
    VstMidiSysexEvent event{};
    event.type = kVstSysExType;
    event.byteSize = sizeof(event);
    event.dumpBytes = static_cast<VstIntPtr>(dump.size());
    event.sysexDump = const_cast<char*>(dump.data());
    alignas(VstEvents) unsigned char storage[sizeof(VstEvents) + sizeof(VstEvent*)] = {};
    auto* events = reinterpret_cast<VstEvents*>(storage);
    events->numEvents = 1;
    events->events[0] = reinterpret_cast<VstEvent*>(&event);
    forward(effect, effProcessEvents, 0, 0, events, 0.0f);
}

VstIntPtr velkoDispatcher(AEffect* effect, int opcode, int index, VstIntPtr value, void* ptr,
                          float opt)
{
    const DispatchScope scope(effect);
    switch (opcode)
    {
    case effEditOpen:
        forgetHostSize(effect);
        return forward(effect, opcode, index, value, ptr, opt);
    case effEditIdle:
        endStrokeCutShort(effect);
        return forward(effect, opcode, index, value, ptr, opt);
    case effEditClose:
        closeEditorWindows(effect, false);
        forgetHostSize(effect);
        return forward(effect, opcode, index, value, ptr, opt);
    case effClose:
        closeEditorWindows(effect, true);
        forgetHostSize(effect);
        // A host may close the plug-in with its editor still open. The wrapper would then delete
        // the editor while JUCE's own message thread runs and repaints it; closing the editor
        // first deletes it with that thread stopped, as effEditClose always does.
        forward(effect, effEditClose, 0, 0, nullptr, 0.0f);
        {
            const VstIntPtr result = forward(effect, opcode, index, value, ptr, opt);
            forgetHost(effect);
            return result;
        }
    case effProcessEvents:
        return forwardEvents(effect, opcode, index, value, ptr, opt);
    case effMainsChanged:
    {
        const VstIntPtr result = forward(effect, opcode, index, value, ptr, opt);
        if (value != 0) reserveMIDIBuffer(effect);
        return result;
    }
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

extern "C" VELKO_EXPORT AEffect* VSTPluginMain(audioMasterCallback host)
{
    // The module is the one program that has both the processor and its editor.
    VelkoProcessor::setEditorFactory(&makeEditorForHost);
    if (host == nullptr) return nullptr;
    HostSlot* slot = takeHostSlot(host);
    hostBeingMade = host;
    AEffect* effect = velkoJuceVSTPluginMain(slot != nullptr ? &hostForWrapper : host);
    hostBeingMade = nullptr;
    if (slot != nullptr) fillHostSlot(*slot, effect); // a failed instance frees its slot
    if (effect == nullptr) return nullptr;
    juceDispatcher.store(effect->dispatcher, std::memory_order_release);
    effect->dispatcher = velkoDispatcher;
    effect->version = ka::vstVendorVersion(VelkoProcessor::kVersionCode);
    if (!VelkoProcessor::kHasEditor) effect->flags &= ~effFlagsHasEditor;
#if !defined(_WIN32)
    // The wrapper has just opened its X connection (or found it open).
    ka::vst::keepHostAliveWhenXConnectionIsLost();
#endif
    return effect;
}
