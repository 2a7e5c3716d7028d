// Queueing model changes from any thread and delivering them to bound widget attributes.
#include "core/Reporter.h"

#include <juce_events/juce_events.h>

#include <thread>
#include <type_traits>

// The ring carries symbols as their 32-bit IDs.
static_assert(std::is_trivially_copyable<ka::Symbol>::value && sizeof(ka::Symbol) == 4,
              "symbols travel through the change ring as 4-byte IDs");

// Delivers the reporter's queued changes every 33 ms on the message thread.
class KAReporter::ReporterTimer : public juce::Timer
{
public:
    // Starts at once when a message manager exists to deliver the callbacks. Without one a
    // started JUCE timer could never fire, and would leave JUCE's timer thread waiting for a
    // start message that was lost, so it is left stopped.
    explicit ReporterTimer(KAReporter* reporter) : reporter_(reporter)
    {
        if (juce::MessageManager::getInstanceWithoutCreating() != nullptr)
            startTimer(kTimerIntervalMs);
    }
    ~ReporterTimer() override { stopTimer(); }
    void timerCallback() override { reporter_->fetchChangedProperties(); }

private:
    KAReporter* reporter_;
};

KAReporter::PropertyListener::PropertyListener(KAPropertySet* model, KAReporter* reporter)
    : KAPropertyListener(model), reporter_(reporter)
{
}

void KAReporter::PropertyListener::handlePropertyChange(ka::Symbol property,
                                                        const KAProperty& value)
{
    reporter_->enqueuePropertyChange(property, value);
}

KAReporter::KAReporter()
{
    ring_.initialize(static_cast<int>(sizeof(ka::Symbol)), kRingSize, ringStorage_);
    timer_.reset(new ReporterTimer(this));
}

KAReporter::~KAReporter()
{
    timer_.reset();
    // No model may reach the reporter once its parts start to go.
    listeners_.clear();
}

void KAReporter::listenTo(KAPropertySet* model)
{
    if (model == nullptr) return;
    listeners_.push_back(std::make_shared<PropertyListener>(model, this));
}

void KAReporter::addPropertyViewToMap(ka::Symbol property, KAPropertySet* widget,
                                      ka::Symbol attribute)
{
    if (property.isEmpty() || widget == nullptr || attribute.isEmpty()) return;
    views_[property].push_back(std::make_shared<KAPropertyView>(widget, attribute));
}

void KAReporter::lockValues() const
{
    // The holder only copies one value and writes one ring entry, so spinning is short; yield
    // now and then in case the holder was preempted.
    for (int attempt = 1;; ++attempt)
    {
        if (!valuesLocked_.load(std::memory_order_relaxed) &&
            !valuesLocked_.exchange(true, std::memory_order_acquire))
            return;
        if ((attempt & 63) == 0) std::this_thread::yield();
    }
}

void KAReporter::enqueuePropertyChange(ka::Symbol property, const KAProperty& value)
{
    lockValues();
    // A full ring stores nothing; the value is kept all the same for the next queued change.
    ring_.write(&property, 1);
    valueCopy_.setProperty(property, value);
    unlockValues();
}

void KAReporter::fetchChangedProperties()
{
    KAProperty value;
    ka::Symbol property;
    // The reader side of the ring belongs to this thread alone and needs no lock.
    while (ring_.read(&property, 1) == 1)
    {
        const auto found = views_.find(property);
        if (found == views_.end() || found->second.empty()) continue;

        lockValues();
        value = valueCopy_.getProperty(property);
        unlockValues();

        // Walk by index over the views present now: bindings added by a widget's reaction go to
        // the end of the list (which may move) and wait for the next change.
        auto& views = found->second;
        const std::size_t count = views.size();
        for (std::size_t i = 0; i < count; ++i) views[i]->view(value);
    }
}

void KAReporter::updateChangedProperties()
{
    for (std::size_t i = 0; i < listeners_.size(); ++i) listeners_[i]->updateChangedProperties();
}

void KAReporter::updateAllProperties()
{
    for (std::size_t i = 0; i < listeners_.size(); ++i) listeners_[i]->updateAllProperties();
}

KAProperty KAReporter::getQueuedValue(ka::Symbol property) const
{
    lockValues();
    KAProperty value = valueCopy_.getProperty(property);
    unlockValues();
    return value;
}

void KAReporter::stopTimer()
{
    if (timer_ != nullptr) timer_->stopTimer();
}

int KAReporter::getTimerInterval() const
{
    return timer_ != nullptr ? timer_->getTimerInterval() : 0;
}
