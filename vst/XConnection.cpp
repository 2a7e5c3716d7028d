// Keeps the host alive when the X server goes away while no editor is open.
//
// JUCE's VST wrapper on Linux starts its message thread, and with it the X connection, as soon as
// the host creates an instance, whether an editor ever opens or not. When that server ends, the
// next Xlib call on the connection finds it broken, and Xlib's answer is to end the process: its
// default I/O error handler calls exit(), and so does the exit handler after it. The host would
// die with the plug-in's connection. Xlib lets a program replace both: the I/O error handler
// (for the whole process: ours passes every other connection on to the handler it replaced, so
// the host's own connections behave as before) and, per connection, the exit handler (ours drops
// the connection from JUCE's message loop and returns). Later Xlib calls on the broken connection
// return without doing anything.
#include "vst/XConnection.h"

#if defined(__linux__) || defined(__FreeBSD__)

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <mutex>

namespace
{

using IOErrorHandler = int (*)(::Display*);
using IOErrorExitHandler = void (*)(::Display*, void*);
using SetIOErrorHandler = IOErrorHandler (*)(IOErrorHandler);
using SetIOErrorExitHandler = void (*)(::Display*, IOErrorExitHandler, void*);
using UnlockDisplay = void (*)(::Display*);

// Xlib as JUCE loaded it (the module does not link it, so that it loads on systems without X),
// held open by us while our handler is installed.
struct Guard
{
    std::mutex lock;
    void* xlib = nullptr;
    SetIOErrorHandler setIOErrorHandler = nullptr;
    SetIOErrorExitHandler setIOErrorExitHandler = nullptr;
    UnlockDisplay unlockDisplay = nullptr;
    IOErrorHandler previous = nullptr;
    std::atomic<::Display*> guarded{nullptr};

    // The handler goes when the module is unloaded: Xlib may outlive it in the host.
    ~Guard()
    {
        if (xlib == nullptr) return;
        IOErrorHandler ours = setIOErrorHandler(previous);
        // Someone replaced ours after us: theirs stays.
        if (ours != nullptr && ours != previous) setIOErrorHandler(ours);
        dlclose(xlib);
    }
};

Guard guard;

bool isPluginConnection(::Display* display)
{
    if (display == guard.guarded.load(std::memory_order_acquire)) return true;
    const juce::XWindowSystem* windowing = juce::XWindowSystem::getInstanceWithoutCreating();
    return windowing != nullptr && windowing->getDisplay() == display;
}

// Xlib's I/O error handler for the process, on the thread whose call found a connection broken.
int connectionBroken(::Display* display)
{
    if (!isPluginConnection(display))
        return guard.previous != nullptr ? guard.previous(display) : 0;
    std::fputs("Velko: the connection to the X server is lost; playing goes on without it.\n",
               stderr);
    return 0; // on to the connection's exit handler
}

// The exit handler of the plug-in's connection: the process carries on.
void keepRunning(::Display* display, void*)
{
    // Xlib takes the connection's user lock for the exit it expects and never gives it back: any
    // other thread's XLockDisplay (JUCE's, when it closes the connection) would wait for ever.
    guard.unlockDisplay(display);
    // The socket stays readable at its end for ever: without this, JUCE's message loop would
    // wake up for it at once, again and again.
    juce::LinuxEventLoop::unregisterFdCallback(ConnectionNumber(display));
}

} // namespace

namespace ka::vst
{

void keepHostAliveWhenXConnectionIsLost()
{
    const juce::XWindowSystem* windowing = juce::XWindowSystem::getInstanceWithoutCreating();
    ::Display* display = windowing != nullptr ? windowing->getDisplay() : nullptr;
    if (display == nullptr) return;

    const std::lock_guard<std::mutex> lock(guard.lock);
    if (guard.xlib == nullptr)
    {
        void* xlib = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
        if (xlib == nullptr) return;
        const auto setHandler =
            reinterpret_cast<SetIOErrorHandler>(dlsym(xlib, "XSetIOErrorHandler"));
        const auto setExitHandler =
            reinterpret_cast<SetIOErrorExitHandler>(dlsym(xlib, "XSetIOErrorExitHandler"));
        const auto unlock = reinterpret_cast<UnlockDisplay>(dlsym(xlib, "XUnlockDisplay"));
        // Without the exit handler (Xlib before 1.7) nothing can keep the process alive.
        if (setHandler == nullptr || setExitHandler == nullptr || unlock == nullptr)
        {
            dlclose(xlib);
            return;
        }
        guard.xlib = xlib;
        guard.setIOErrorHandler = setHandler;
        guard.setIOErrorExitHandler = setExitHandler;
        guard.unlockDisplay = unlock;
        guard.previous = setHandler(connectionBroken);
    }
    if (guard.guarded.exchange(display, std::memory_order_acq_rel) != display)
        guard.setIOErrorExitHandler(display, keepRunning, nullptr);
}

} // namespace ka::vst

#else

namespace ka::vst
{
void keepHostAliveWhenXConnectionIsLost() {}
} // namespace ka::vst

#endif
