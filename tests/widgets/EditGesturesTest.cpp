// What a host can record from the controls: every edit of a toggle, a three-position switch, a
// row of step buttons, a stroke over the bars or a pattern lies between a begin and an end of its
// own parameter's gesture; and a press of any button but the primary one edits nothing.
#include "widgets/Button.h"
#include "widgets/Dial.h"
#include "widgets/MultiButton.h"
#include "widgets/MultiSlider.h"

#include "DialRig.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace
{

using velko::test::DialRig;

// Checks the host's view of the actions: every change of a target lies inside an open gesture
// of that target, every begin is ended once, and returns the targets changed, in order.
std::vector<std::string> checkBracketed(const DialRig& rig)
{
    std::map<std::string, int> open;
    std::vector<std::string> changed;
    for (const auto& a : rig.recorder.actions)
    {
        if (a.action == "begin_gesture")
            EXPECT_EQ(open[a.target]++, 0) << "a second begin of " << a.target;
        else if (a.action == "end_gesture")
            EXPECT_EQ(open[a.target]--, 1) << "an end without a begin of " << a.target;
        else if (a.action == "change_property")
        {
            EXPECT_EQ(open[a.target], 1) << "a change outside a gesture of " << a.target;
            changed.push_back(a.target);
        }
    }
    for (const auto& entry : open) EXPECT_EQ(entry.second, 0) << entry.first << " left open";
    return changed;
}

// Eight step buttons, 20 pixels each, and sixteen bars of 19 pixels, 100 high.
struct Rows
{
    explicit Rows(DialRig& rig) : buttons(&rig.top), sliders(&rig.top)
    {
        buttons.setTargetProperty("seq_pulse");
        buttons.setNumButtons(8);
        rig.place(buttons, "pulses", KARect(0, 0, 161, 21)); // events go straight to each
        sliders.setTargetProperty("seq_value");
        sliders.setNumSliders(16);
        sliders.setRange(0.0f, 1.0f, 0.01f);
        rig.place(sliders, "values", KARect(0, 0, 8.0f + 19.0f * 16.0f, 100));
    }
    static float buttonX(int i) { return 20.0f * (float)i + 10.0f; }
    static float barX(int i) { return 14.0f + 19.0f * (float)i; }
    static float barY(float v) { return 98.0f - 96.0f * v; }
    KAMultiButton buttons;
    KAMultiSlider sliders;
};

} // namespace

TEST(EditGestures, SwitchesBracketEachClick)
{
    DialRig rig;
    KAToggleButton toggle(&rig.top);
    toggle.setTargetProperty("seq_loop");
    rig.place(toggle, "toggle", KARect(0, 0, 40, 20));
    KATriToggleButton three(&rig.top);
    three.setTargetProperty("osc_mode");
    rig.place(three, "three", KARect(50, 0, 40, 20));
    rig.click(toggle, 5, 5);
    rig.click(three, 5, 5);
    EXPECT_EQ(rig.recorder.names(), "begin_gesture change_property end_gesture begin_gesture "
                                    "change_property end_gesture");
    EXPECT_EQ(checkBracketed(rig), (std::vector<std::string>{"seq_loop", "osc_mode"}));
}

TEST(EditGestures, AStrokeOrAPatternIsOneGesturePerElementAllEndedAtTheEnd)
{
    {
        SCOPED_TRACE("a stroke over the bars, back over some of them");
        DialRig rig;
        Rows r(rig);
        rig.press(r.sliders, Rows::barX(2), Rows::barY(0.5f));
        rig.dragTo(r.sliders, Rows::barX(5), Rows::barY(1.0f));
        rig.dragTo(r.sliders, Rows::barX(3), Rows::barY(0.0f));
        EXPECT_EQ(rig.recorder.count("end_gesture"), 0) << "nothing ends before the release";
        rig.release(r.sliders, Rows::barX(3), Rows::barY(0.0f));
        checkBracketed(rig);
        EXPECT_EQ(rig.recorder.count("begin_gesture"), 4); // bars 2 to 5
        EXPECT_EQ(rig.recorder.names().substr(rig.recorder.names().rfind("change_property")),
                  "change_property end_gesture end_gesture end_gesture end_gesture");
    }
    {
        SCOPED_TRACE("a drag over the step buttons, and a click");
        DialRig rig;
        Rows r(rig);
        rig.press(r.buttons, Rows::buttonX(1), 10);
        rig.dragTo(r.buttons, Rows::buttonX(4), 10);
        rig.release(r.buttons, Rows::buttonX(4), 10);
        rig.click(r.buttons, Rows::buttonX(7), 10);
        EXPECT_EQ(checkBracketed(rig),
                  (std::vector<std::string>{"seq_pulse1", "seq_pulse2", "seq_pulse3", "seq_pulse4",
                                            "seq_pulse7"}));
    }
    {
        SCOPED_TRACE("a pattern");
        DialRig rig;
        Rows r(rig);
        r.sliders.fillWithPattern(3);
        EXPECT_EQ(checkBracketed(rig).size(), 15u); // the first bar of the ramp stays 0
    }
    {
        SCOPED_TRACE("the editor closes mid-stroke");
        DialRig rig;
        Rows r(rig);
        rig.press(r.sliders, Rows::barX(0), Rows::barY(0.5f));
        rig.dragTo(r.sliders, Rows::barX(2), Rows::barY(0.5f));
        rig.press(r.buttons, Rows::buttonX(0), 10);
        r.sliders.endPendingGesture();
        r.buttons.endPendingGesture();
        checkBracketed(rig);
        EXPECT_EQ(rig.recorder.count("begin_gesture"),
                  3); // bars 0 to 2; a button changes on release
        // The rest of the stroke, if its events still came, edits nothing.
        const std::size_t before = rig.recorder.actions.size();
        rig.dragTo(r.sliders, Rows::barX(6), Rows::barY(1.0f));
        EXPECT_EQ(rig.recorder.actions.size(), before);
    }
}

// Right and middle presses, drags and double-clicks on every kind of control change nothing and
// tell the host nothing.
TEST(EditGestures, OnlyThePrimaryButtonEdits)
{
    for (const int button :
         {juce::ModifierKeys::rightButtonModifier, juce::ModifierKeys::middleButtonModifier})
    {
        SCOPED_TRACE(button);
        DialRig rig;
        KADial dial(&rig.top);
        dial.setTargetProperty("cutoff");
        dial.setDialStyle(KADial::kRotary);
        dial.setRange(0.0f, 1.0f, 0.01f, -131072.0f, KADial::kLinear);
        dial.setDefault(0.25f);
        dial.setPropertyImmediate(ka::Symbol("value"), 0.5f);
        rig.place(dial, "knob", KARect(400, 0, 96, 96));
        KAToggleButton toggle(&rig.top);
        toggle.setTargetProperty("seq_loop");
        rig.place(toggle, "toggle", KARect(400, 300, 40, 20));
        Rows r(rig);

        const juce::ModifierKeys mods(button);
        const auto pressDragRelease =
            [&](juce::Component& c, juce::Point<float> from, juce::Point<float> to)
        {
            c.mouseDown(DialRig::event(c, from, from, mods, false));
            c.mouseDrag(DialRig::event(c, to, from, mods, true));
            c.mouseUp(DialRig::event(c, to, from, mods, true));
            c.mouseDoubleClick(DialRig::event(c, to, from, mods, false, 2));
        };
        // The dial: a press off its centre would jump to the pointer's angle.
        pressDragRelease(dial, {10.0f, 48.0f}, {10.0f, 90.0f});
        pressDragRelease(toggle, {5.0f, 5.0f}, {5.0f, 5.0f});
        pressDragRelease(r.sliders, {Rows::barX(1), Rows::barY(1.0f)},
                         {Rows::barX(6), Rows::barY(1.0f)});
        pressDragRelease(r.buttons, {Rows::buttonX(1), 10.0f}, {Rows::buttonX(5), 10.0f});
        EXPECT_EQ(rig.recorder.names(), "");
        EXPECT_EQ(dial.getFloatProperty(ka::Symbol("value")), 0.5f);
    }
}
