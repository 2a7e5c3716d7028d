// Lets JUCE open real windows on a bare X server (the Xvfb of scripts/run-tests, which runs no
// window manager).
#pragma once

namespace velko::test
{

// JUCE looks up the window manager's atoms without creating them, and a bare X server has none:
// the first window then fails with BadAtom and the process exits. While alive, this holds an X
// connection that created those atoms, so the server keeps them. ready() is false when there is
// no display (DISPLAY unset or unreachable): tests that need one skip.
class WindowManagerAtoms
{
public:
    WindowManagerAtoms();
    ~WindowManagerAtoms();
    WindowManagerAtoms(const WindowManagerAtoms&) = delete;
    WindowManagerAtoms& operator=(const WindowManagerAtoms&) = delete;

    bool ready() const { return display_ != nullptr; }

private:
    void* library_ = nullptr;
    void* display_ = nullptr;
};

} // namespace velko::test
