// A message manager for tests of objects with JUCE timers, and a bounded run of its loop.
#include "support/MessageThread.h"

#include <juce_events/juce_events.h>

namespace velko::test
{

namespace
{
// Polls the condition on the message thread and stops the loop when it holds or time runs out.
class StopWhenDone : public juce::Timer
{
public:
    StopWhenDone(const std::function<bool()>& done, int timeoutMs)
        : done_(done), deadline_(juce::Time::getMillisecondCounter() + (juce::uint32)timeoutMs)
    {
        startTimer(2);
    }
    ~StopWhenDone() override { stopTimer(); }

    void timerCallback() override
    {
        if (done_() || juce::Time::getMillisecondCounter() >= deadline_)
        {
            stopTimer();
            juce::MessageManager::getInstance()->stopDispatchLoop();
        }
    }

private:
    const std::function<bool()>& done_;
    juce::uint32 deadline_;
};
} // namespace

struct ScopedMessageThread::State
{
    juce::ScopedJuceInitialiser_GUI initialiser;
    bool loopUsed = false;
};

ScopedMessageThread::ScopedMessageThread() : state_(new State)
{
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
}

ScopedMessageThread::~ScopedMessageThread() = default;

bool ScopedMessageThread::runUntil(const std::function<bool()>& done, int timeoutMs)
{
    if (state_->loopUsed || done()) return done();
    state_->loopUsed = true;
    StopWhenDone stopper(done, timeoutMs);
    // JUCE's timer thread starts through a message; if it was made while no message manager
    // existed (a timer started outside any message thread earlier in the process), that message
    // was lost, and this asks for it again.
    juce::Timer::callPendingTimersSynchronously();
    juce::MessageManager::getInstance()->runDispatchLoop();
    return done();
}

} // namespace velko::test
