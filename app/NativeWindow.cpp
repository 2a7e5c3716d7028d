// A stroke of the mouse as the window system sees it. On X, through JUCE's own connection and its
// Xlib, which JUCE loads itself (the module does not link it).
#if defined(__linux__) || defined(__FreeBSD__)
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#endif
#include "app/NativeWindow.h"

#include <juce_gui_basics/juce_gui_basics.h>

#if JUCE_LINUX || JUCE_BSD
#include <dlfcn.h>
#endif

namespace ka::native
{

#if JUCE_LINUX || JUCE_BSD

namespace
{

using Predicate = Bool (*)(::Display*, XEvent*, XPointer);
using CheckIfEvent = Bool (*)(::Display*, XEvent*, Predicate, XPointer);

// Xlib's XCheckIfEvent, which JUCE's table of Xlib functions lacks: it looks through the events
// read but not yet handled, without waiting for more. Null when Xlib is not loaded.
CheckIfEvent checkIfEvent()
{
    static const CheckIfEvent function = []() -> CheckIfEvent
    {
        void* xlib = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
        if (xlib == nullptr) return nullptr;
        auto* found = reinterpret_cast<CheckIfEvent>(dlsym(xlib, "XCheckIfEvent"));
        // Held loaded for as long as the function may be called.
        if (found == nullptr) dlclose(xlib);
        return found;
    }();
    return function;
}

// Notes a button's release and takes no event from the queue.
Bool notesRelease(::Display*, XEvent* event, XPointer released)
{
    if (event->type == ButtonRelease) *reinterpret_cast<bool*>(released) = true;
    return False;
}

// JUCE reads the connection's events when data arrives on it, and then every event queued. A
// question to the server reads the events that came before its answer into the queue, where JUCE
// would not see them until more data came: the last release of a stroke could wait there for
// ever. An event of no meaning to JUCE, sent to the window, brings data.
void wakeJuceForQueuedEvents(juce::X11Symbols& x, ::Display* display, ::Window window)
{
    if (x.xEventsQueued(display, QueuedAlready) == 0) return;
    static const Atom wake = x.xInternAtom(display, "VELKO_READ_QUEUED_EVENTS", False);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = wake;
    event.xclient.format = 32;
    x.xSendEvent(display, window, False, NoEventMask, &event);
    x.xFlush(display);
}

} // namespace

bool strokeWasCutShort(const juce::ComponentPeer& peer)
{
    const juce::XWindowSystem* windowing = juce::XWindowSystem::getInstanceWithoutCreating();
    ::Display* display = windowing != nullptr ? windowing->getDisplay() : nullptr;
    const auto window = reinterpret_cast<::Window>(peer.getNativeHandle());
    const CheckIfEvent check = checkIfEvent();
    if (display == nullptr || window == 0 || check == nullptr) return false;
    juce::X11Symbols& x = *juce::X11Symbols::getInstance();
    const juce::XWindowSystemUtilities::ScopedXLock lock;
    bool cutShort = false;
    XWindowAttributes attributes{};
    // A window the host has destroyed cannot be seen either.
    if (x.xGetWindowAttributes(display, window, &attributes) == 0 ||
        attributes.map_state != IsViewable)
        cutShort = true;
    else
    {
        ::Window root = 0, child = 0;
        int rootX = 0, rootY = 0, windowX = 0, windowY = 0;
        unsigned int mask = 0;
        // Every event the server made before it answered is in the queue once the answer is
        // here: the release of a stroke in our window among them.
        if (x.xQueryPointer(display, x.xDefaultRootWindow(display), &root, &child, &rootX, &rootY,
                            &windowX, &windowY, &mask) &&
            (mask & (Button1Mask | Button2Mask | Button3Mask)) == 0)
        {
            bool released = false;
            XEvent unused;
            check(display, &unused, &notesRelease, reinterpret_cast<XPointer>(&released));
            cutShort = !released;
        }
    }
    wakeJuceForQueuedEvents(x, display, window);
    return cutShort;
}

#else

bool strokeWasCutShort(const juce::ComponentPeer&)
{
    return false;
}

#endif

} // namespace ka::native
