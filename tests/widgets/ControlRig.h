// A small editor for headless tests of controls: a message thread, the look-and-feel, a root
// view with its top container, a recorder of the actions widgets send, and synthetic mouse
// events handed straight to a component.
#pragma once

#include "GuiSession.h"
#include "widgets/LookAndFeel.h"
#include "widgets/RootView.h"
#include "widgets/Widget.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>
#include <vector>

namespace velko::test
{

// One action as a listener heard it, with the time since the recorder was made.
struct RecordedAction
{
    std::string action;
    std::string target;
    KAProperty::Type type;
    float value;
    double ms;
};

class ActionRecorder : public KAWidget::Listener
{
public:
    void onWidgetAction(KAWidget*, ka::Symbol action, ka::Symbol target,
                        const KAProperty& value) override
    {
        actions.push_back({action.getText().getText(), target.getText().getText(), value.getType(),
                           value.getFloatValue(),
                           juce::Time::getMillisecondCounterHiRes() - start_});
    }
    // The action names in order, joined by spaces.
    std::string names() const
    {
        std::string all;
        for (const auto& a : actions) all += (all.empty() ? "" : " ") + a.action;
        return all;
    }
    // The "change_property" actions, in order.
    std::vector<RecordedAction> changes() const
    {
        std::vector<RecordedAction> c;
        for (const auto& a : actions)
            if (a.action == "change_property") c.push_back(a);
        return c;
    }
    std::vector<RecordedAction> actions;

private:
    double start_ = juce::Time::getMillisecondCounterHiRes();
};

// The top container of the test editor: a plain component that is its own widget.
class RigContainer : public juce::Component, public KAWidgetContainer
{
public:
    explicit RigContainer(KARootView* root) : KAWidgetContainer(nullptr, root)
    {
        setComponent(this);
        setBounds(0, 0, 800, 600);
    }
};

class ControlRig : public KARootView
{
public:
    ControlRig()
    {
        top.setLookAndFeel(&lookAndFeel);
        lookAndFeel.makeBackgroundImage(KARect(0, 0, 800, 600), KARect(0, 0, 800, 600));
    }
    ~ControlRig() override { top.setLookAndFeel(nullptr); }

    KALookAndFeel& getRootLookAndFeel() override { return lookAndFeel; }
    juce::Component* getRootComponent() override { return &top; }

    // Adds the widget to the top container, listens to it and places it at the pixel rectangle.
    void place(KAWidget& w, const char* name, const KARect& bounds, int gridUnit = 48)
    {
        top.addWidget(&w, ka::Symbol(name));
        w.addListener(&recorder);
        w.setGridUnit(gridUnit);
        w.resizeWidget(bounds, gridUnit);
        if (juce::Component* c = w.getComponent()) c->setVisible(true);
    }

    static juce::MouseEvent event(juce::Component& c, juce::Point<float> position,
                                  juce::Point<float> downPosition, juce::ModifierKeys mods,
                                  bool dragged, int clicks = 1)
    {
        const juce::Time now = juce::Time::getCurrentTime();
        return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), position, mods,
                                juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &c,
                                &c, now, downPosition, now, clicks, dragged);
    }

    // A press, a drag to each point and a release at the last one, as a component sees them.
    void press(juce::Component& c, float x, float y)
    {
        down_ = {x, y};
        c.mouseDown(event(c, down_, down_, left(), false));
    }
    void dragTo(juce::Component& c, float x, float y)
    {
        c.mouseDrag(event(c, {x, y}, down_, left(), true));
    }
    void release(juce::Component& c, float x, float y)
    {
        c.mouseUp(event(c, {x, y}, down_, juce::ModifierKeys(), x != down_.x || y != down_.y));
    }
    void click(juce::Component& c, float x, float y)
    {
        press(c, x, y);
        release(c, x, y);
    }

    // Paints the component (and its children) into an ARGB image of its size.
    static juce::Image snapshot(juce::Component& c)
    {
        return c.createComponentSnapshot(c.getLocalBounds(), true, 1.0f);
    }

    GuiSession messageThread;
    KALookAndFeel lookAndFeel;
    RigContainer top{this};
    ActionRecorder recorder;

private:
    static juce::ModifierKeys left()
    {
        return juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier);
    }
    juce::Point<float> down_;
};

} // namespace velko::test
