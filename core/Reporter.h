// The reporter: carries changes of model properties to the widget attributes bound to them, from
// a 33 ms timer on the user-interface thread.
#pragma once

#include "core/PropertySet.h"
#include "core/RingBuffer.h"

#include <atomic>
#include <map>
#include <memory>
#include <vector>

// A binding of a model property to one attribute of a widget's property set (not owned).
class KAPropertyView
{
public:
    KAPropertyView(KAPropertySet* target, ka::Symbol attribute)
        : target_(target), attribute_(attribute)
    {
    }

    // Sets the attribute with an immediate change, so that the widget reacts at once.
    void view(const KAProperty& value) { target_->setPropertyImmediate(attribute_, value); }

    KAPropertySet* getTarget() const { return target_; }
    ka::Symbol getAttribute() const { return attribute_; }

private:
    KAPropertySet* target_;
    ka::Symbol attribute_;
};

// Listens to one or more models, queues the names of changed properties in a ring of 1024 entries
// with a copy of their latest values, and hands the queued values to the bound widget attributes
// every 33 ms. Every queued name is delivered, duplicates included, always with the latest value.
// A change that finds the ring full is not queued, but its value is kept for the next queued
// change of the same property.
//
// Threads: changes may be queued from any number of threads at once (the audio thread, the host's
// threads, the user-interface thread), while the timer delivers on the user-interface thread. The
// queueing side and the delivery share one short spin lock that covers only the storing or copying
// of one value and one ring write; nobody holds it across other work, so a queueing thread never
// waits for more than a value copy. Binding, updating and delivering run on the user-interface
// thread only. The models themselves are not guarded: each model is changed from one thread at a
// time.
class KAReporter
{
public:
    static constexpr int kRingSize = 1024;
    static constexpr int kTimerIntervalMs = 33;

    // The reporter's listener on one model: queues every change it handles.
    class PropertyListener : public KAPropertyListener
    {
    public:
        PropertyListener(KAPropertySet* model, KAReporter* reporter);
        void handlePropertyChange(ka::Symbol property, const KAProperty& value) override;

    private:
        KAReporter* reporter_;
    };

    // The 33 ms timer whose callback runs fetchChangedProperties; defined in the source file.
    class ReporterTimer;

    // Empty bindings and listeners, an empty ring, and the timer, started at 33 ms. Made where no
    // JUCE message manager exists (a command-line tool, a test), the timer stays stopped and the
    // reporter delivers only when fetchChangedProperties is called.
    KAReporter();
    // Stops the timer, unregisters the listeners from the models that still exist, then frees the
    // rest.
    virtual ~KAReporter();
    KAReporter(const KAReporter&) = delete;
    KAReporter& operator=(const KAReporter&) = delete;

    // Starts listening to a model (not owned).
    void listenTo(KAPropertySet* model);
    // Binds a model property to a widget attribute, after the bindings it already has. Nothing
    // happens when the property or attribute is empty or the widget is null. Bindings live as
    // long as the reporter.
    void addPropertyViewToMap(ka::Symbol property, KAPropertySet* widget, ka::Symbol attribute);

    // Queues the property's name and stores its value; safe from any thread.
    void enqueuePropertyChange(ka::Symbol property, const KAProperty& value);
    // Delivers every queued change to the views of its property, oldest first; changes queued
    // while it runs are delivered too. User-interface thread.
    void fetchChangedProperties();

    // Forgets every binding, so that nothing is delivered to widgets that are about to go.
    void clearPropertyViews() { views_.clear(); }
    // Stops the timer for good; fetchChangedProperties still delivers when called.
    void stopTimer();
    // Unregisters from every model now. The caller holds whatever guards those models.
    void stopListening() { listeners_.clear(); }

    // updateChangedProperties / updateAllProperties of every model listener, in order of listenTo.
    void updateChangedProperties();
    void updateAllProperties();

    // The number of queued, undelivered names.
    int getPendingCount() const { return ring_.getReadAvailable(); }
    // A copy of the latest value stored for the property (undefined if none); safe from any thread.
    KAProperty getQueuedValue(ka::Symbol property) const;
    // The timer's interval, 0 while it is stopped.
    int getTimerInterval() const;

private:
    void lockValues() const;
    void unlockValues() const { valuesLocked_.store(false, std::memory_order_release); }

    std::map<ka::Symbol, std::vector<std::shared_ptr<KAPropertyView>>> views_;
    std::vector<std::shared_ptr<PropertyListener>> listeners_;
    KAPropertySet valueCopy_;
    ka::Symbol ringStorage_[kRingSize] = {};
    KARingBufferState ring_;
    mutable std::atomic<bool> valuesLocked_{false};
    std::unique_ptr<ReporterTimer> timer_;
};
