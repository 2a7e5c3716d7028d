// Tests of KAModel: a set that hears its own changes, alongside other listeners, and that can be
// destroyed before or after them.
#include "core/Model.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace
{

using ka::Symbol;

// A model that records the changes it handles and keeps "mdl_level" at or below 1.
class LevelModel : public KAModel
{
public:
    void handlePropertyChange(Symbol property, const KAProperty& value) override
    {
        handled.push_back(value.getFloatValue());
        if (property == Symbol("mdl_level") && value.getFloatValue() > 1.0f)
            setPropertyImmediate(property, 1.0f);
    }
    std::vector<float> handled;
};

class Recorder : public KAPropertyListener
{
public:
    explicit Recorder(KAPropertySet* owner) : KAPropertyListener(owner) {}
    void handlePropertyChange(Symbol, const KAProperty& value) override
    {
        handled.push_back(value.getFloatValue());
    }
    std::vector<float> handled;
};

const Symbol kLevel("mdl_level");
const Symbol kMode("mdl_mode");

TEST(Model, HearsItsOwnChanges)
{
    LevelModel model;
    model.setPropertyImmediate(kMode, 0.5f);
    EXPECT_EQ(model.handled, std::vector<float>{0.5f});
    // A deferred change waits for the owner to update the model: its timer is never started.
    model.setProperty(kMode, 0.25f);
    EXPECT_EQ(model.handled.size(), 1u);
    model.updateChangedProperties();
    EXPECT_EQ(model.handled, (std::vector<float>{0.5f, 0.25f}));
    EXPECT_EQ(model.getOwner(), &model);
}

TEST(Model, ClampingItsOwnValueReachesEveryListener)
{
    LevelModel model;
    Recorder view(&model);
    model.setPropertyImmediate(kLevel, 4.0f);
    EXPECT_EQ(model.getFloatProperty(kLevel), 1.0f);
    EXPECT_EQ(model.handled, (std::vector<float>{4.0f, 1.0f}));
    // The clamp ran inside the model's reaction, before the view heard of 4: the view only ever
    // handles the clamped value, and handles it once per notification it is given.
    EXPECT_EQ(view.handled, (std::vector<float>{1.0f}));
    model.setPropertyImmediate(kLevel, 1.0f);
    EXPECT_EQ(model.handled.size(), 2u);
    EXPECT_EQ(view.handled.size(), 1u);
}

TEST(Model, DestructionOrderWithOtherListeners)
{
    struct Case
    {
        const char* name;
        bool modelFirst;
    };
    for (const Case c : {Case{"model first", true}, Case{"listener first", false}})
    {
        SCOPED_TRACE(c.name);
        auto model = std::make_unique<LevelModel>();
        auto view = std::make_unique<Recorder>(model.get());
        model->setPropertyImmediate(kMode, 1.0f);
        if (c.modelFirst)
        {
            model.reset();
            EXPECT_EQ(view->getOwner(), nullptr);
            view->updateAllProperties(); // inert
            EXPECT_EQ(view->handled.size(), 1u);
            view.reset();
        }
        else
        {
            view.reset();
            model->setPropertyImmediate(kMode, 2.0f); // must not reach the destroyed view
            EXPECT_EQ(model->handled, (std::vector<float>{1.0f, 2.0f}));
            model.reset();
        }
    }
}

} // namespace
