// The window manager's atoms on a bare X server, through libX11 loaded at run time (JUCE loads
// it the same way, so the tests link no X library).
#include "support/WindowManagerAtoms.h"

#include <dlfcn.h>

#include <chrono>
#include <cstdlib>
#include <initializer_list>
#include <thread>

namespace velko::test
{

WindowManagerAtoms::WindowManagerAtoms()
{
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0') return;
    library_ = dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
    if (library_ == nullptr) return;
    using Open = void* (*)(const char*);
    using Intern = unsigned long (*)(void*, const char*, int);
    auto open = reinterpret_cast<Open>(dlsym(library_, "XOpenDisplay"));
    auto intern = reinterpret_cast<Intern>(dlsym(library_, "XInternAtom"));
    if (open == nullptr || intern == nullptr) return;
    // An X server resets itself when its last client leaves (unless started with -noreset), and
    // refuses connections while it does: the test before may just have closed the last one.
    for (int attempt = 0; display_ == nullptr && attempt < 50; ++attempt)
    {
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        display_ = open(nullptr);
    }
    if (display_ == nullptr) return;
    for (const char* atom :
         {"WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "WM_CHANGE_STATE", "WM_STATE",
          "_NET_WM_PING", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN", "_NET_WM_STATE_FULLSCREEN",
          "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_COMBO",
          "_NET_WM_ALLOWED_ACTIONS", "_NET_FRAME_EXTENTS", "_MOTIF_WM_HINTS", "_WIN_HINTS",
          "KWM_WIN_DECORATION", "_KDE_NET_WM_WINDOW_TYPE_OVERRIDE"})
        intern(display_, atom, 0); // a round trip each: the atoms exist on return
}

WindowManagerAtoms::~WindowManagerAtoms()
{
    using Close = int (*)(void*);
    if (display_ != nullptr)
        if (auto close = reinterpret_cast<Close>(dlsym(library_, "XCloseDisplay"))) close(display_);
    // The library stays loaded: JUCE uses it too, and unloading it would hide the names of
    // anything still allocated in it from the leak checker.
}

} // namespace velko::test
