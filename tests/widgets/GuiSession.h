// The JUCE message manager (and with it the display connection and the font list) made once for
// the whole widget test program, instead of once per test: setting them up takes about a second.
// A test holds a GuiSession while it makes widgets; in a program without the program-wide set-up
// (GuiSession.cpp, linked into the widget tests only) the session makes its own.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <functional>
#include <memory>

namespace juce
{
// JUCE's own step of its Linux message loop (no public header declares it): handles one pending
// message, or returns false when there is none.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace velko::test
{

class GuiSession
{
public:
    GuiSession() : initialiser_(std::make_unique<juce::ScopedJuceInitialiser_GUI>())
    {
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    }
    GuiSession(const GuiSession&) = delete;
    GuiSession& operator=(const GuiSession&) = delete;

    // Dispatches messages (timer callbacks among them) on this thread until done() returns true
    // or timeoutMs have passed, and returns done(). May be called any number of times.
    bool runUntil(const std::function<bool()>& done, int timeoutMs)
    {
        // JUCE's timer thread starts through a message; if it was made while no message manager
        // existed, that message was lost, and this asks for it again.
        juce::Timer::callPendingTimersSynchronously();
        const juce::uint32 deadline =
            juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(std::max(0, timeoutMs));
        while (!done() && juce::Time::getMillisecondCounter() < deadline)
            if (!juce::dispatchNextMessageOnSystemQueue(true)) juce::Thread::sleep(1);
        return done();
    }

private:
    // Nested in the program-wide one when that exists (JUCE counts them): cheap there.
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> initialiser_;
};

} // namespace velko::test
