// The model's self-listening construction and its (stopped) update timer.
#include "core/Model.h"

#include <juce_events/juce_events.h>

// Runs the model's deferred updates when started; nothing in the system starts it.
class KAModel::ModelTimer : public juce::Timer
{
public:
    explicit ModelTimer(KAModel* model) : model_(model) {}
    ~ModelTimer() override { stopTimer(); }
    void timerCallback() override { model_->updateChangedProperties(); }

private:
    KAModel* model_;
};

KAModel::KAModel() : KAPropertySet(), KAPropertyListener(this), timer_(new ModelTimer(this)) {}

KAModel::~KAModel()
{
    timer_.reset();
}
