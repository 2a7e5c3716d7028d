// Gives a test a JUCE message manager on its own thread, so that objects owning timers can be
// made and destroyed as on the user-interface thread, and timer callbacks can be run on demand.
#pragma once

#include <functional>
#include <memory>

namespace velko::test
{

// While alive, a message manager exists and the constructing thread is its message thread.
// Timers started meanwhile are only called back inside runUntil. Destruction deletes JUCE's timer
// thread and the message manager again, so each scope starts afresh.
class ScopedMessageThread
{
public:
    ScopedMessageThread();
    ~ScopedMessageThread();
    ScopedMessageThread(const ScopedMessageThread&) = delete;
    ScopedMessageThread& operator=(const ScopedMessageThread&) = delete;

    // Dispatches messages (timer callbacks among them) on this thread until done() returns true
    // or timeoutMs have passed, and returns done(). Stopping the loop retires the message
    // manager's loop for good, so a scope can run it once; later calls only return done().
    bool runUntil(const std::function<bool()>& done, int timeoutMs);

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace velko::test
