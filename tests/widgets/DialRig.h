// A small headless editor for the dial and multi-element tests: a message thread, the
// look-and-feel, a root view with its top container, a recorder of the actions widgets send (with
// their times), synthetic mouse and wheel events with modifiers, and a timed script of inputs run
// inside the message loop so that gesture timers fire between the steps as they would for a user.
#pragma once

#include "GuiSession.h"
#include "widgets/LookAndFeel.h"
#include "widgets/RootView.h"
#include "widgets/Widget.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <string>
#include <vector>

namespace velko::test
{

inline constexpr float kPi = 3.14159265358979f;
// The property a dial's value goes by.
inline const ka::Symbol kValue("value");

class DialRig : public KARootView
{
public:
    struct Action
    {
        std::string action;
        std::string target;
        KAProperty::Type type;
        float value;
        double ms; // since the rig was made
    };

    class Recorder : public KAWidget::Listener
    {
    public:
        explicit Recorder(DialRig& rig) : rig_(rig) {}
        void onWidgetAction(KAWidget*, ka::Symbol action, ka::Symbol target,
                            const KAProperty& value) override
        {
            actions.push_back({action.getText().getText(), target.getText().getText(),
                               value.getType(), value.getFloatValue(), rig_.now()});
        }
        // The action names in order, joined by spaces.
        std::string names() const
        {
            std::string all;
            for (const auto& a : actions) all += (all.empty() ? "" : " ") + a.action;
            return all;
        }
        int count(const std::string& action) const
        {
            int n = 0;
            for (const auto& a : actions) n += a.action == action ? 1 : 0;
            return n;
        }
        // The values of the "change_property" actions, in order.
        std::vector<float> changes() const
        {
            std::vector<float> v;
            for (const auto& a : actions)
                if (a.action == "change_property") v.push_back(a.value);
            return v;
        }
        std::vector<Action> actions;

    private:
        DialRig& rig_;
    };

    // The top container: a plain component that is its own widget.
    class Top : public juce::Component, public KAWidgetContainer
    {
    public:
        explicit Top(KARootView* root) : KAWidgetContainer(nullptr, root)
        {
            setComponent(this);
            setBounds(0, 0, 800, 600);
        }
    };

    DialRig()
    {
        top.setLookAndFeel(&lookAndFeel);
        lookAndFeel.makeBackgroundImage(KARect(0, 0, 800, 600), KARect(0, 0, 800, 600));
    }
    ~DialRig() override { top.setLookAndFeel(nullptr); }

    KALookAndFeel& getRootLookAndFeel() override { return lookAndFeel; }
    juce::Component* getRootComponent() override { return &top; }

    double now() const { return juce::Time::getMillisecondCounterHiRes() - start_; }

    // Adds the widget to the top container, listens to it and lays it out at the pixel
    // rectangle; the grid bounds are the rectangle in units of the grid unit.
    void place(KAWidget& w, const char* name, const KARect& bounds, int gridUnit = 48)
    {
        top.addWidget(&w, ka::Symbol(name));
        w.addListener(&recorder);
        const float u = (float)gridUnit;
        w.setGridBounds(KARect(bounds.x / u, bounds.y / u, bounds.z / u, bounds.w / u));
        w.setGridUnit(gridUnit);
        w.resizeWidget(bounds, gridUnit);
        if (juce::Component* c = w.getComponent()) c->setVisible(true);
    }

    static juce::ModifierKeys left(int extra = 0)
    {
        return juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier | extra);
    }

    static juce::MouseEvent event(juce::Component& c, juce::Point<float> position,
                                  juce::Point<float> downPosition, juce::ModifierKeys mods,
                                  bool dragged, int clicks = 1)
    {
        const juce::Time t = juce::Time::getCurrentTime();
        return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), position, mods,
                                juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &c,
                                &c, t, downPosition, t, clicks, dragged);
    }

    // The events of a press, as the component under the pointer sees them. A drag event counts
    // as moved since the press (past JUCE's drag threshold) unless told otherwise.
    void press(juce::Component& c, float x, float y, int mods = 0)
    {
        down_ = {x, y};
        c.mouseDown(event(c, down_, down_, left(mods), false));
    }
    void dragTo(juce::Component& c, float x, float y, int mods = 0, bool moved = true)
    {
        c.mouseDrag(event(c, {x, y}, down_, left(mods), moved));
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
    // A second click soon after a first: JUCE's order of events for it.
    void doubleClick(juce::Component& c, float x, float y)
    {
        click(c, x, y);
        down_ = {x, y};
        c.mouseDown(event(c, down_, down_, left(), false, 2));
        c.mouseDoubleClick(event(c, down_, down_, left(), false, 2));
        c.mouseUp(event(c, down_, down_, juce::ModifierKeys(), false, 2));
    }
    // One wheel event; mods may hold mouse buttons or shift.
    static void wheel(juce::Component& c, float deltaX, float deltaY, int mods = 0,
                      bool reversed = false, float x = 5.0f, float y = 5.0f)
    {
        juce::MouseWheelDetails w;
        w.deltaX = deltaX;
        w.deltaY = deltaY;
        w.isReversed = reversed;
        w.isSmooth = false;
        w.isInertial = false;
        c.mouseWheelMove(event(c, {x, y}, {x, y}, juce::ModifierKeys(mods), false), w);
    }

    // Runs the steps at their times (ms after the call) inside the message loop, then keeps the
    // loop running until done() holds or timeoutMs have passed. Returns done(). Timers started
    // by the steps are called back in between, as for a real user. Once per rig.
    bool runScript(const std::vector<std::pair<double, std::function<void()>>>& steps,
                   const std::function<bool()>& done, int timeoutMs = 3000)
    {
        struct Runner : juce::Timer
        {
            Runner(DialRig& r, const std::vector<std::pair<double, std::function<void()>>>& s)
                : rig(r), steps(s), t0(r.now())
            {
                startTimer(1);
            }
            ~Runner() override { stopTimer(); }
            void timerCallback() override
            {
                while (next < steps.size() && rig.now() - t0 >= steps[next].first)
                    steps[next++].second();
                if (next == steps.size()) stopTimer();
            }
            DialRig& rig;
            const std::vector<std::pair<double, std::function<void()>>>& steps;
            double t0;
            size_t next = 0;
        } runner(*this, steps);
        return messageThread.runUntil([&] { return runner.next == steps.size() && done(); },
                                      timeoutMs);
    }

    static juce::Image snapshot(juce::Component& c)
    {
        return c.createComponentSnapshot(c.getLocalBounds(), true, 1.0f);
    }

    GuiSession messageThread;
    KALookAndFeel lookAndFeel;
    Top top{this};
    Recorder recorder{*this};

private:
    double start_ = juce::Time::getMillisecondCounterHiRes();
    juce::Point<float> down_;
};

} // namespace velko::test
