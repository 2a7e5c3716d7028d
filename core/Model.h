// KAModel: a property set that listens to itself, so that a concrete model reacts in one place to
// every change of its own properties.
#pragma once

#include "core/PropertySet.h"

#include <memory>

// A property set that is also a listener of itself. Concrete models (the patch model, the
// environment model) implement handlePropertyChange. Immediate changes reach it at once; deferred
// changes wait for its owner to call updateChangedProperties on it.
class KAModel : public KAPropertySet, public KAPropertyListener
{
public:
    // A timer whose callback runs the model's updateChangedProperties. The model makes it but does
    // not start it; defined in the source file so that this header stays free of JUCE.
    class ModelTimer;

    KAModel();
    // Deletes the timer, then the listener part unregisters from the model's own set.
    ~KAModel() override;

private:
    std::unique_ptr<ModelTimer> timer_;
};
