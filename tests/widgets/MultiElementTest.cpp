// Multi-button and multi-slider: clicks and painting drags over steps, strokes that fill every
// bar they pass, wheel runs as one gesture per step (named after the step), patterns, and bad
// values and degenerate sizes that must not reach the model as NaN.
#include "widgets/MultiButton.h"
#include "widgets/MultiSlider.h"

#include "DialRig.h"
#include "support/DebugCapture.h"
#include "support/SpecialFloats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace
{

using velko::test::DialRig;

// Reads the per-element value property built from "value" and the index; the tests also set these
// properties directly by name, as "value1" or "value5".
float element(const KAWidget& w, int i)
{
    return w.getFloatProperty(ka::textUtils::addFinalNumber(ka::Symbol("value"), i));
}

// Eight buttons in a row of 161 x 21 pixels: element i spans x = 20 i + 0.5 .. 20 i + 19.5,
// with a one-pixel gap at x = 20 i.
struct Buttons
{
    // The target property is the prefix of every recorded change: the drag test below expects
    // targets "seq_pulse2" to "seq_pulse5" for elements 2 to 5.
    explicit Buttons(DialRig& rig) : buttons(&rig.top)
    {
        buttons.setTargetProperty("seq_pulse");
        buttons.setNumButtons(8);
        rig.place(buttons, "pulses", KARect(0, 0, 161, 21));
    }
    // Centre of element i: x(2) = 50, midway between 40.5 and 59.5, so it always lands inside a
    // button and never in a gap.
    static float x(int i) { return 20.0f * (float)i + 10.0f; }
    KAMultiButton buttons;
};

// Sixteen bars of 19 pixels from x = 4.5, 100 pixels high: y = 98 is the bottom of the range and
// y = 2 the top.
struct Sliders
{
    // The width gives each bar 19 pixels plus 8 of margin: 16 bars make 312 pixels. The range 0 ..
    // 1 in steps of 0.01 is what the y() mapping and the expected values assume.
    explicit Sliders(DialRig& rig, int count = 16) : sliders(&rig.top)
    {
        sliders.setTargetProperty("seq_value");
        sliders.setNumSliders(count);
        sliders.setRange(0.0f, 1.0f, 0.01f);
        rig.place(sliders, "values", KARect(0, 0, 8.0f + 19.0f * (float)count, 100));
    }
    // Bar i starts at 4.5 + 19 i, so 14 + 19 i is its middle, e.g. bar 2 at 52.
    static float x(int i) { return 14.0f + 19.0f * (float)i; }
    // Maps a value to a row: 0 gives 98, 1 gives 2, and 0.5 gives 50.
    static float y(float v) { return 98.0f - 96.0f * v; }
    KAMultiSlider sliders;
};

// The targets of the changes, in order.
std::vector<std::string> targets(const DialRig& rig)
{
    // Only change_property actions are kept, so gesture begins and ends do not shift the expected
    // lists.
    std::vector<std::string> t;
    for (const auto& a : rig.recorder.actions)
        if (a.action == "change_property") t.push_back(a.target);
    return t;
}

} // namespace

TEST(MultiButton, ClicksToggleAndDragsPaintTheOppositeOfTheFirstButton)
{
    {
        SCOPED_TRACE("drag from the third to the sixth");
        DialRig rig;
        Buttons b(rig);
        // The first button pressed is off, so the whole drag paints on; each button it passes is
        // changed once, in the order it is reached.
        rig.press(b.buttons, Buttons::x(2), 10);
        rig.dragTo(b.buttons, Buttons::x(5), 10);
        EXPECT_EQ(targets(rig), (std::vector<std::string>{"seq_pulse2", "seq_pulse3", "seq_pulse4",
                                                          "seq_pulse5"}));
        rig.release(b.buttons, Buttons::x(5), 10);
        EXPECT_EQ(rig.recorder.count("change_property"), 4);
        for (int i = 0; i < 8; ++i) EXPECT_EQ(element(b.buttons, i), i >= 2 && i <= 5) << i;
    }
    {
        SCOPED_TRACE("drag leftwards from an on button paints off");
        DialRig rig;
        Buttons b(rig);
        for (int i = 0; i < 8; ++i)
            b.buttons.setPropertyImmediate(ka::textUtils::addFinalNumber("value", i), 1.0f);
        rig.press(b.buttons, Buttons::x(6), 10);
        // x(20) = 410 lies far past the 161-pixel row, so no element changes and the painting
        // state survives for the next move.
        rig.dragTo(b.buttons, Buttons::x(20) /* beyond the row: ignored */, 10);
        rig.dragTo(b.buttons, Buttons::x(4), 10);
        rig.release(b.buttons, Buttons::x(4), 10);
        // Three changes, for elements 6, 5 and 4. Each is 0 because the first button was on, so
        // the stroke paints the opposite.
        EXPECT_EQ(rig.recorder.changes(), (std::vector<float>{0.0f, 0.0f, 0.0f}));
        for (int i = 0; i < 8; ++i) EXPECT_EQ(element(b.buttons, i), i < 4 || i > 6) << i;
    }
    {
        SCOPED_TRACE("click, click again, click in a gap");
        DialRig rig;
        Buttons b(rig);
        rig.click(b.buttons, Buttons::x(0), 10);
        EXPECT_EQ(element(b.buttons, 0), 1.0f);
        rig.click(b.buttons, Buttons::x(0), 10);
        EXPECT_EQ(element(b.buttons, 0), 0.0f);
        // x = 20 is the one-pixel gap between elements 0 and 1, so the click changes nothing and
        // only the two earlier toggles are recorded.
        rig.click(b.buttons, 20.0f, 10);
        EXPECT_EQ(rig.recorder.changes(), (std::vector<float>{1.0f, 0.0f}));
        EXPECT_EQ(rig.recorder.actions[0].target, "seq_pulse0");
    }
    {
        SCOPED_TRACE("disabled");
        DialRig rig;
        Buttons b(rig);
        b.buttons.setEnabled(false);
        rig.press(b.buttons, Buttons::x(1), 10);
        rig.dragTo(b.buttons, Buttons::x(3), 10);
        rig.release(b.buttons, Buttons::x(3), 10);
        // A disabled widget records nothing at all, not even a gesture begin.
        EXPECT_TRUE(rig.recorder.actions.empty());
    }
}

TEST(MultiButton, SelectedValuesAreClampedAndBadOnesIgnored)
{
    DialRig rig;
    Buttons b(rig);
    // 3 is clamped to the top of the range, 1. NaN, index 8 (one past the last element) and index
    // -1 are dropped. Element 3 is already 0, so setting 0 records no change.
    b.buttons.setSelectedValue(3.0f, 1);
    b.buttons.setSelectedValue(kNaN, 2);
    b.buttons.setSelectedValue(1.0f, 8);
    b.buttons.setSelectedValue(1.0f, -1);
    b.buttons.setSelectedValue(0.0f, 3); // missing counts as 0: no change
    EXPECT_EQ(rig.recorder.changes(), (std::vector<float>{1.0f}));
    EXPECT_EQ(element(b.buttons, 1), 1.0f);
}

TEST(MultiButton, OnButtonsDrawInTheOnColour)
{
    DialRig rig;
    Buttons b(rig);
    b.buttons.setFillColor(juce::Colours::red);
    b.buttons.setPropertyImmediate("value1", 1.0f);
    const juce::Image image = DialRig::snapshot(b.buttons);
    // Element 1 is on and element 2 off. The on pixel must be clearly red; the off pixel must be
    // opaque with red close to green.
    const juce::Colour on = image.getPixelAt((int)Buttons::x(1), 10);
    const juce::Colour off = image.getPixelAt((int)Buttons::x(2), 10);
    EXPECT_GT(on.getRed(), on.getGreen() + 40);
    EXPECT_NEAR(off.getRed(), off.getGreen(), 8);
    EXPECT_GT(off.getAlpha(), 200);
}

TEST(MultiSlider, AFastStrokeFillsEveryBarItCrosses)
{
    DialRig rig;
    Sliders s(rig);
    // The press sets bar 2 to 0, which it already holds, so the first recorded change is on bar 3.
    rig.press(s.sliders, Sliders::x(2), Sliders::y(0.0f));
    rig.dragTo(s.sliders, Sliders::x(6), Sliders::y(1.0f));
    // The stroke from (bar 2, value 0) to (bar 6, value 1) is interpolated across the bars
    // between. Each bar adds 0.25, so bars 3 to 6 get 0.25, 0.5, 0.75 and 1.0, although the
    // pointer lands only on bar 6.
    EXPECT_EQ(targets(rig),
              (std::vector<std::string>{"seq_value3", "seq_value4", "seq_value5", "seq_value6"}));
    const float expected[] = {0.25f, 0.5f, 0.75f, 1.0f};
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(rig.recorder.changes()[(size_t)i], expected[i], 1e-6f);

    // Back over the same bars, downwards, from above the widget: the position is held inside.
    rig.dragTo(s.sliders, Sliders::x(4), -50.0f);
    EXPECT_EQ(element(s.sliders, 5), 1.0f);
    EXPECT_EQ(element(s.sliders, 4), 1.0f);
    rig.release(s.sliders, Sliders::x(4), -50.0f);
    // Each bar the stroke changed is one gesture, all ended at the release.
    EXPECT_EQ(rig.recorder.count("begin_gesture"), 4);
    EXPECT_EQ(rig.recorder.count("end_gesture"), 4);

    // A press outside every bar sets nothing on its first event.
    DialRig rig2;
    Sliders s2(rig2);
    // x = 1 is left of the first bar, which starts at 4.5.
    rig2.press(s2.sliders, 1.0f, Sliders::y(0.5f));
    EXPECT_TRUE(rig2.recorder.actions.empty());
}

TEST(MultiSlider, ValuesAreClampedAndTheZeroThresholdGivesExactlyZero)
{
    // Captures debug output so the NaN message below can be checked word for word; the name "seq"
    // set next appears in that message.
    velko::test::DebugCapture debug;
    DialRig rig;
    Sliders s(rig);
    s.sliders.juce::Component::setName("seq");
    s.sliders.setSelectedValue(1.0f, 0);
    // -0.5 is clamped to exactly +0, not -0, as the signbit check requires.
    s.sliders.setSelectedValue(-0.5f, 0);
    EXPECT_EQ(element(s.sliders, 0), 0.0f);
    EXPECT_FALSE(std::signbit(element(s.sliders, 0)));
    s.sliders.setSelectedValue(7.0f, 1);
    EXPECT_EQ(element(s.sliders, 1), 1.0f);
    // Index 16 is one past the last of 16 bars, and the recorded changes show it adds nothing.
    s.sliders.setSelectedValue(0.5f, 16); // no such element
    EXPECT_EQ(s.sliders.clampValue(kNaN), 0.0f);
    // At this point only the direct clampValue(NaN) call has produced output.
    EXPECT_EQ(debug.text(), "dial seq: not a number!\n");
    s.sliders.setSelectedValue(kNaN, 1);
    EXPECT_EQ(element(s.sliders, 1), 0.0f);
    // The changes recorded are: 1 on bar 0, then 0 on bar 0, then 1 on bar 1, then 0 on bar 1 from
    // the NaN. The out-of-range call and the message-only clamp add nothing.
    EXPECT_EQ(rig.recorder.changes(), (std::vector<float>{1.0f, 0.0f, 1.0f, 0.0f}));
}

TEST(MultiSlider, Patterns)
{
    const struct
    {
        int pattern, count;
        std::vector<float> expected;
    } cases[] = {
        {1, 4, {0, 0, 1, 1}}, {2, 4, {0.5f, 0, 0.5f, 1}}, {3, 4, {0, 1.0f / 3.0f, 2.0f / 3.0f, 1}},
        {3, 1, {0}},          {0, 3, {0.5f, 0.5f, 0.5f}}, {9, 2, {0.5f, 0.5f}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "pattern " << c.pattern << ", " << c.count);
        DialRig rig;
        Sliders s(rig, c.count);
        s.sliders.fillWithPattern(c.pattern);
        for (int i = 0; i < c.count; ++i)
            EXPECT_NEAR(element(s.sliders, i), c.expected[(size_t)i], 1e-6f) << i;
    }

    // Sixteen steps: the ramp and the square of the sequencer's shape buttons.
    DialRig rig;
    Sliders s(rig, 16);
    s.sliders.fillWithPattern(3);
    // With sixteen bars, the ramp is i / 15 and the square is 0 for the first eight bars and 1 for
    // the rest.
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(element(s.sliders, i), (float)i / 15.0f, 1e-6f);
    s.sliders.fillWithPattern(1);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(element(s.sliders, i), i < 8 ? 0.0f : 1.0f);

    // Random values come from the slider's own seed: the same seed, the same row, all in range.
    std::vector<float> first, second;
    // The seed is reset before each fill, so both rows must match exactly.
    for (auto* out : {&first, &second})
    {
        s.sliders.setRandomSeed(1234u);
        s.sliders.fillWithPattern(4);
        for (int i = 0; i < 16; ++i) out->push_back(element(s.sliders, i));
    }
    EXPECT_EQ(first, second);
    int above = 0;
    for (float v : first)
    {
        EXPECT_GE(v, 0.0f);
        EXPECT_LE(v, 1.0f);
        above += v > 0.0f ? 1 : 0;
    }
    // At least one value above 0 rules out a fill that leaves the row all zero.
    EXPECT_GT(above, 0);
}

TEST(MultiSlider, DegenerateRangesAndSizesGiveFiniteValues)
{
    const struct
    {
        const char* name;
        float lo, hi, height;
    } cases[] = {
        {"lo = hi", 0.5f, 0.5f, 100.0f},
        {"reversed", 1.0f, 0.0f, 100.0f},
        {"three pixels high", 0.0f, 1.0f, 3.0f},
        {"one pixel high", 0.0f, 1.0f, 1.0f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        DialRig rig;
        KAMultiSlider s(&rig.top);
        s.setNumSliders(4);
        s.setRange(c.lo, c.hi, 0.01f);
        rig.place(s, "s", KARect(0, 0, 80, c.height));
        // The press near the top-left and the drag to the bottom-right, the wheel and pattern 2
        // each push values through the degenerate range or height.
        rig.press(s, 5, 1);
        rig.dragTo(s, 75, c.height);
        DialRig::wheel(s, 0, 0.5f, 0, false, 45, 1);
        s.fillWithPattern(2);
        for (int i = 0; i < 4; ++i)
        {
            const float v = element(s, i);
            EXPECT_TRUE(std::isfinite(v)) << i;
            // A value passes if it is 0 or lies between the two ends, whichever way round they
            // were given.
            EXPECT_TRUE(v == 0.0f || (v >= std::min(c.lo, c.hi) && v <= std::max(c.lo, c.hi)));
        }
        for (const auto& a : rig.recorder.actions) EXPECT_TRUE(std::isfinite(a.value));
        const juce::Image image = DialRig::snapshot(s);
        // Every case here is at least one pixel high, so each snapshot must be a valid image.
        EXPECT_TRUE(image.isValid() || c.height < 1.0f);
        // Ends the wheel's gesture while the slider still exists in this iteration.
        s.endPendingGesture();
    }
}

TEST(MultiSliderGesture, AWheelRunIsOneGesturePerStep)
{
    DialRig rig;
    Sliders s(rig);
    DialRig::wheel(s.sliders, 0, 0.1f, 0, false, Sliders::x(3), 50);
    DialRig::wheel(s.sliders, 0, 0.1f, 0, false, Sliders::x(3), 50);
    // Two notches of 0.1 on bar 3 take it from 0 to 0.22, so each notch adds 0.11.
    EXPECT_NEAR(element(s.sliders, 3), 0.22f, 1e-6f);
    // Moving to another step ends the first edit and begins the next.
    DialRig::wheel(s.sliders, 0, 0.1f, 0, false, Sliders::x(5), 50);
    // The modifier argument carries a held left button, so this notch is dropped, and the bar-5
    // gesture stays open until endPendingGesture.
    DialRig::wheel(s.sliders, 0, 0.1f, juce::ModifierKeys::leftButtonModifier, false, Sliders::x(6),
                   50); // a button is held: ignored
    s.sliders.endPendingGesture();
    EXPECT_EQ(rig.recorder.names(), "begin_gesture change_property change_property end_gesture "
                                    "begin_gesture change_property end_gesture");
    // Both bar-3 notches are recorded changes inside one gesture; bar 5 gets one.
    EXPECT_EQ(targets(rig), (std::vector<std::string>{"seq_value3", "seq_value3", "seq_value5"}));
    EXPECT_NEAR(element(s.sliders, 5), 0.11f, 1e-6f);
}

TEST(MultiSliderGesture, EndsAQuarterSecondAfterTheLastNotchOrWhenDestroyed)
{
    DialRig rig;
    Sliders s(rig);
    double lastNotch = 0.0;
    // Notches at 0 and 80 ms on the same bar; the script runs until an end_gesture appears.
    rig.runScript({{0.0, [&] { DialRig::wheel(s.sliders, 0, 0.1f, 0, false, Sliders::x(1), 50); }},
                   {80.0,
                    [&]
                    {
                        lastNotch = rig.now();
                        DialRig::wheel(s.sliders, 0, 0.1f, 0, false, Sliders::x(1), 50);
                    }}},
                  [&] { return rig.recorder.count("end_gesture") > 0; });
    EXPECT_EQ(rig.recorder.names(), "begin_gesture change_property change_property end_gesture");
    // The end must come at least 250 ms after the second notch, so the first notch's timer did not
    // close the gesture early.
    EXPECT_GE(rig.recorder.actions.back().ms - lastNotch, 250.0);

    DialRig rig2;
    auto destroyed = std::make_unique<KAMultiSlider>(&rig2.top);
    destroyed->setTargetProperty("seq_value");
    destroyed->setNumSliders(4);
    rig2.place(*destroyed, "s", KARect(0, 0, 80, 100));
    DialRig::wheel(*destroyed, 0, 0.1f, 0, false, 30, 50);
    // Destroying the slider mid-gesture must still record its end_gesture for the same step.
    destroyed.reset();
    EXPECT_EQ(rig2.recorder.names(), "begin_gesture change_property end_gesture");
    EXPECT_EQ(rig2.recorder.actions.back().target, "seq_value1");
}

TEST(MultiSlider, BarsFillFromTheBottomToTheValue)
{
    DialRig rig;
    Sliders s(rig, 8);
    s.sliders.setFillColor(juce::Colours::blue);
    s.sliders.setPropertyImmediate("value5", 0.5f);
    const juce::Image image = DialRig::snapshot(s.sliders);
    const int x = (int)Sliders::x(5);
    // Row 80 maps to about 0.19 and row 20 to about 0.81. With value 0.5, the lower pixel lies
    // inside the fill and must be blue; the upper one must not be.
    const juce::Colour low = image.getPixelAt(x, 80);
    const juce::Colour high = image.getPixelAt(x, 20);
    EXPECT_GT(low.getBlue(), low.getRed() + 40);
    EXPECT_NEAR(high.getBlue(), high.getRed(), 10);
}
