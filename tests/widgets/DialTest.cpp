// The dial: range set-up, value mapping and snapping, drag and wheel steps, detents, absolute
// presses on knobs and sliders, two-value sliders, double-click and ctrl-drag to the default,
// and gestures that always end, 250 ms after the last input or at once when the dial goes away.
#include "widgets/Dial.h"

#include "DialRig.h"
#include "support/SpecialFloats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

namespace
{

using velko::test::DialRig;

using velko::test::kPi;
using velko::test::kValue;
const ka::Symbol kMin("min_value");
const ka::Symbol kMax("max_value");

// A rotary dial of 2 x 2 grid units (96 pixels at a unit of 48), range 0 .. 1 by 0.01, target
// "cutoff": large enough for absolute presses.
struct Knob
{
    explicit Knob(DialRig& rig, float value = 0.5f) : dial(&rig.top)
    {
        dial.setTargetProperty("cutoff");
        dial.setDialStyle(KADial::kRotary);
        dial.setRange(0.0f, 1.0f, 0.01f, -131072.0f, KADial::kLinear);
        dial.setPropertyImmediate(kValue, value);
        rig.place(dial, "knob", KARect(0, 0, 96, 96));
    }
    // A point at the radius and angle (radians clockwise from 12 o'clock) around the centre.
    juce::Point<float> at(float radius, float angle) const
    {
        return {dial.getCentre().x + radius * std::sin(angle),
                dial.getCentre().y - radius * std::cos(angle)};
    }
    KADial dial;
};

// A small rotary dial (half a grid unit high): every press edits relatively.
struct SmallKnob
{
    explicit SmallKnob(DialRig& rig, float value = 0.5f) : dial(&rig.top)
    {
        dial.setTargetProperty("depth");
        dial.setDialStyle(KADial::kRotary);
        dial.setRange(0.0f, 1.0f, 0.01f, -131072.0f, KADial::kLinear);
        dial.setPropertyImmediate(kValue, value);
        rig.place(dial, "small", KARect(0, 0, 24, 24));
    }
    KADial dial;
};

float value(const KADial& d, ka::Symbol key = kValue)
{
    return d.getFloatProperty(key);
}

} // namespace

TEST(Dial, SetRangeDerivesPrecisionsAndDigits)
{
    const struct
    {
        float lo, hi, interval;
        int entry, digits, precision;
        bool isSigned;
    } cases[] = {
        {0.0f, 1.0f, 0.01f, 2, 1, 2, false},
        {20.0f, 20000.0f, 1.0f, 0, 5, 0, false},
        {0.0f, 10.0f, 0.5f, 1, 2, 1, false},
        {0.0f, 1.0f, 0.15f, 2, 1, 1, false},
        {-24.0f, 24.0f, 0.1f, 1, 2, 1, true},
        {0.0f, 1000.0f, 100.0f, -2, 4, 0, false},
        // No interval given: steps of 0.001, never a division by zero.
        {0.0f, 1.0f, 0.0f, 3, 1, 3, false},
        {0.0f, 1.0f, -1.0f, 3, 1, 3, false},
        {0.0f, 1.0f, kNaN, 3, 1, 3, false},
        // Very fine intervals keep the display to at most 7 decimals; huge ones overflow nothing.
        {0.0f, 1.0f, 1e-12f, 7, 1, 7, false},
        {0.0f, 1e30f, 1e25f, 7, 15, 0, false},
    };
    DialRig rig;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.lo << " .. " << c.hi << " by " << c.interval);
        KADial d(&rig.top);
        d.setRange(c.lo, c.hi, c.interval, -131072.0f, KADial::kLinear);
        EXPECT_EQ(d.getEntryPrecision(), c.entry);
        EXPECT_EQ(d.getDisplayDigits(), c.digits);
        EXPECT_EQ(d.getDisplayPrecision(), c.precision);
        EXPECT_EQ(d.getDisplaySigned(), c.isSigned);
        EXPECT_GT(d.getInterval(), 0.0f);
    }
}

TEST(Dial, ProportionsOfLinearLogarithmicAndDegenerateRanges)
{
    const struct
    {
        const char* name;
        float lo, hi, zeroThreshold;
        int warp;
        float v, proportion;
    } cases[] = {
        {"linear middle", 0.0f, 10.0f, -131072.0f, KADial::kLinear, 2.5f, 0.25f},
        {"reversed", 10.0f, 0.0f, -131072.0f, KADial::kLinear, 7.5f, 0.25f},
        {"log middle", 20.0f, 20000.0f, 0.0f, KADial::kLogarithmic, 632.4555f, 0.5f},
        {"log clamps below", 20.0f, 20000.0f, 0.0f, KADial::kLogarithmic, 10.0f, 0.0f},
        {"at the zero threshold", 0.0f, 1.0f, 0.25f, KADial::kLinear, 0.25f, 0.0f},
        // lo = hi: no division by zero.
        {"empty range", 3.0f, 3.0f, -131072.0f, KADial::kLinear, 3.0f, 0.0f},
        // A log warp through 0 cannot be drawn: it falls back to linear.
        {"log from zero", 0.0f, 100.0f, -1.0f, KADial::kLogarithmic, 25.0f, 0.25f},
        {"log from negative", -10.0f, 10.0f, -131072.0f, KADial::kLogarithmic, 0.0f, 0.5f},
        {"NaN", 0.0f, 1.0f, -131072.0f, KADial::kLinear, kNaN, 0.0f},
    };
    DialRig rig;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        KADial d(&rig.top);
        d.setRange(c.lo, c.hi, 0.01f, c.zeroThreshold, c.warp);
        const float p = d.valueToProportion(c.v);
        EXPECT_NEAR(p, c.proportion, 1e-4f);
        if (c.v == c.v && c.lo != c.hi && c.v > c.zeroThreshold && p > 0.0f)
        {
            EXPECT_NEAR(d.proportionToValue(p), c.v, std::fabs(c.v) * 1e-4f + 1e-5f);
        }
        for (float q : {0.0f, 0.5f, 1.0f, kNaN})
            EXPECT_TRUE(std::isfinite(d.proportionToValue(q))) << q;
    }
}

TEST(Dial, ConstrainSnapsToTheIntervalAndClampsIntoTheRange)
{
    const struct
    {
        float lo, hi, interval, zeroThreshold, in, out;
    } cases[] = {
        {0.0f, 10.0f, 0.5f, -131072.0f, 3.3f, 3.5f},   {0.0f, 10.0f, 0.5f, -131072.0f, -2.0f, 0.0f},
        {0.0f, 10.0f, 0.5f, -131072.0f, 12.0f, 10.0f}, {10.0f, 0.0f, 0.5f, -131072.0f, 3.3f, 3.5f},
        {10.0f, 0.0f, 0.5f, -131072.0f, -2.0f, 0.0f},  {0.0f, 1.0f, 0.0001f, 0.001f, 0.0005f, 0.0f},
        {0.0f, 1.0f, 0.01f, -131072.0f, kInf, 1.0f},   {0.0f, 1.0f, 0.01f, -131072.0f, -kInf, 0.0f},
        {0.0f, 1.0f, 0.01f, -131072.0f, kNaN, 0.0f},
    };
    DialRig rig;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.lo << " .. " << c.hi << ": " << c.in);
        KADial d(&rig.top);
        d.setRange(c.lo, c.hi, c.interval, c.zeroThreshold, KADial::kLinear);
        EXPECT_NEAR(d.constrainValue(c.in), c.out, 1e-6f);
    }
}

TEST(Dial, NextValueStepsPerPixelAndFineSteps)
{
    // Each row: a fresh dial, the deltas given one after another, and the value after the last.
    const struct
    {
        const char* name;
        float lo, hi, interval, start;
        std::vector<float> deltas;
        bool fine;
        float expected;
    } cases[] = {
        {"1 pixel, 1 %", 0.0f, 1.0f, 0.01f, 0.0f, {1}, false, 0.01f},
        {"10 pixels", 0.0f, 1.0f, 0.01f, 0.0f, {10}, false, 0.1f},
        {"shift: 7 pixels are not a step", 0.0f, 1.0f, 0.01f, 0.0f, {7}, true, 0.0f},
        {"shift: 8 pixels, one 0.01 step", 0.0f, 1.0f, 0.01f, 0.0f, {4, 4}, true, 0.01f},
        {"3 intervals: 31 pixels", 0.0f, 3.0f, 1.0f, 0.0f, {31}, false, 0.0f},
        {"3 intervals: 32 pixels", 0.0f, 3.0f, 1.0f, 0.0f, {31, 1}, false, 1.0f},
        {"3 intervals, shift: 255 pixels", 0.0f, 3.0f, 1.0f, 0.0f, {255}, true, 0.0f},
        {"3 intervals, shift: 256 pixels", 0.0f, 3.0f, 1.0f, 0.0f, {255, 1}, true, 1.0f},
        {"wide range: 1 % of the travel", 0.0f, 1000.0f, 1.0f, 500.0f, {3}, false, 530.0f},
        {"wide range, shift: one unit", 0.0f, 1000.0f, 1.0f, 500.0f, {3}, true, 503.0f},
        {"downward", 0.0f, 1.0f, 0.01f, 0.5f, {-10}, false, 0.4f},
        {"reversed range follows the knob", 1.0f, 0.0f, 0.01f, 0.5f, {10}, false, 0.4f},
        {"huge delta saturates", 0.0f, 1.0f, 0.01f, 0.5f, {1e30f}, false, 1.0f},
        {"huge negative delta", 0.0f, 1.0f, 0.01f, 0.5f, {-1e30f}, false, 0.0f},
        {"NaN delta changes nothing", 0.0f, 1.0f, 0.01f, 0.5f, {kNaN}, false, 0.5f},
    };
    DialRig rig;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        KADial d(&rig.top);
        d.setRange(c.lo, c.hi, c.interval, -131072.0f, KADial::kLinear);
        float v = c.start;
        for (float delta : c.deltas) v = d.getNextValue(v, delta, c.fine);
        EXPECT_NEAR(d.constrainValue(v), c.expected, 1e-5f);
    }
}

TEST(Dial, DetentsMoveOneDetentPerSixteenUnitsAndStayInRange)
{
    DialRig rig;
    KADial d(&rig.top);
    d.setRange(0.0f, 1.0f, 0.01f, -131072.0f, KADial::kLinear);
    for (float v : {0.0f, 0.25f, 0.5f, 0.75f, 1.0f}) d.addDetent(v, 1.0f);

    EXPECT_EQ(d.getNearestDetentIndex(0.4f), 2);
    EXPECT_EQ(d.getNextValue(0.5f, 15.0f, false), 0.5f);
    EXPECT_EQ(d.getNextValue(0.5f, 1.0f, false), 0.75f);
    EXPECT_EQ(d.getCurrentDetentIndex(), 3);
    EXPECT_EQ(d.getNextValue(0.75f, 1000.0f, false), 1.0f);
    EXPECT_EQ(d.getCurrentDetentIndex(), 4);
    EXPECT_EQ(d.getNextValue(1.0f, -1e9f, false), 0.0f);
    EXPECT_EQ(d.getCurrentDetentIndex(), 0);
    // Shift steps finely past the detents.
    EXPECT_NEAR(d.getNextValue(0.0f, 8.0f, true), 0.01f, 1e-6f);
}

TEST(Dial, WheelOnDetentsMovesOneDetentPerNotchOrSixteenSmallSteps)
{
    DialRig rig;
    SmallKnob k(rig, 0.5f);
    for (float v : {0.0f, 0.25f, 0.5f, 0.75f, 1.0f}) k.dial.addDetent(v, 1.0f);

    DialRig::wheel(k.dial, 0.0f, 1.0f);
    EXPECT_EQ(value(k.dial), 0.75f);
    // |delta| below 1/8 is one unit: sixteen of them make a detent.
    for (int i = 0; i < 15; ++i) DialRig::wheel(k.dial, 0.0f, -0.05f);
    EXPECT_EQ(value(k.dial), 0.75f);
    DialRig::wheel(k.dial, 0.0f, -0.05f);
    EXPECT_EQ(value(k.dial), 0.5f);
    EXPECT_EQ(rig.recorder.count("begin_gesture"), 1);
}

TEST(Dial, RotaryPressSetsTheValueFromTheAngleExceptInTheGapAndAtTheCentre)
{
    const struct
    {
        const char* name;
        float radius, angle;
        float expected;
    } cases[] = {
        {"12 o'clock", 30.0f, 0.0f, 0.6f},
        {"9 o'clock", 30.0f, -0.5f * kPi, 0.2f},
        {"gap at 6 o'clock", 30.0f, kPi, 0.5f},
        {"within 3 pixels of the centre", 2.0f, 0.0f, 0.5f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        DialRig rig;
        Knob k(rig, 0.5f);
        const juce::Point<float> p = k.at(c.radius, c.angle);
        rig.press(k.dial, p.x, p.y);
        EXPECT_NEAR(value(k.dial), c.expected, 1e-6f);
        EXPECT_EQ(rig.recorder.count("begin_gesture"), 1);
        EXPECT_EQ(rig.recorder.count("change_property"), c.expected != 0.5f ? 1 : 0);
    }
}

TEST(Dial, SmallRotaryAndLaterEventsOfAPressEditRelatively)
{
    DialRig rig;
    SmallKnob small(rig, 0.5f);
    // A press at 12 o'clock of a small knob does not jump there.
    rig.press(small.dial, 12.0f, 1.0f);
    EXPECT_EQ(value(small.dial), 0.5f);
    rig.dragTo(small.dial, 12.0f, -9.0f);
    EXPECT_NEAR(value(small.dial), 0.6f, 1e-6f);
    rig.dragTo(small.dial, 12.0f, -4.0f);
    EXPECT_NEAR(value(small.dial), 0.55f, 1e-6f);
    // Shift: eight pixels per 0.01.
    rig.dragTo(small.dial, 12.0f, -12.0f, juce::ModifierKeys::shiftModifier);
    EXPECT_NEAR(value(small.dial), 0.56f, 1e-6f);
    rig.release(small.dial, 12.0f, -12.0f);
    EXPECT_EQ(rig.recorder.names(),
              "begin_gesture change_property change_property change_property");

    // A drag-blocked dial only begins its gesture.
    DialRig rig2;
    SmallKnob blocked(rig2, 0.5f);
    blocked.dial.setDragBlocked(true);
    rig2.press(blocked.dial, 12.0f, 12.0f);
    rig2.dragTo(blocked.dial, 12.0f, -30.0f);
    EXPECT_EQ(value(blocked.dial), 0.5f);
    EXPECT_EQ(rig2.recorder.names(), "begin_gesture");
}

TEST(Dial, RotaryGrowsToHoldItsNumberBox)
{
    // A knob of 36 pixels at a unit of 48: centre (18, 18), a number box 24 pixels wide that
    // starts at the centre.
    const struct
    {
        const char* name;
        bool numbers;
        Vec2 gridOffset;
        KARect bounds;
        float centreX;
    } cases[] = {
        {"box reaches past the right edge", true, {0, 0}, {10, 10, 42, 36}, 18},
        {"box moved right by half a unit", true, {0.5f, 0}, {10, 10, 66, 36}, 18},
        {"box moved left of the knob", true, {-1.0f, 0}, {-20, 10, 66, 36}, 48},
        {"no numbers: the given bounds", false, {0.5f, 0}, {10, 10, 36, 36}, 18},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        DialRig rig;
        KADial d(&rig.top);
        d.setDialStyle(KADial::kRotary);
        d.setShowNumbers(c.numbers);
        d.setGridOffset(c.gridOffset);
        rig.place(d, "knob", KARect(10, 10, 36, 36));
        EXPECT_EQ(d.getBounds(), ka::toJuceRectInt(c.bounds));
        EXPECT_EQ(d.getCentre().x, c.centreX);
        // The knob itself stays where it was given: its centre on screen does not move.
        EXPECT_EQ(d.getX() + d.getCentre().x, 28.0f);
    }
}

TEST(Dial, HorizontalSliderThumbAndTrack)
{
    DialRig rig;
    KADial d(&rig.top);
    d.setTargetProperty("pan");
    d.setDialStyle(KADial::kHorizontal);
    d.setRange(0.0f, 1.0f, 0.01f, -131072.0f, KADial::kLinear);
    d.setPropertyImmediate(kValue, 0.5f);
    rig.place(d, "slider", KARect(0, 0, 200, 40));

    // The one thumb lies below the track and its notch points up into it.
    const KARect track = d.getTrackRect();
    const KARect thumb = d.getPartBounds(KADial::kPartValue);
    EXPECT_GT(track.width(), 100.0f);
    EXPECT_GE(thumb.top(), track.bottom() - 1.0f);
    EXPECT_LT(d.getNotchTarget(KADial::kPartValue).y, track.bottom());
    EXPECT_GT(d.getNotchTarget(KADial::kPartValue).y, track.top());

    // A press on the track beside the thumb sets the value from the press position at once.
    const float x = track.left() + 0.25f * track.width();
    rig.press(d, x, track.getCenter().y);
    EXPECT_NEAR(value(d), 0.25f, 0.011f);
    EXPECT_EQ(rig.recorder.names(), "begin_gesture change_property");
    // Later events of the press move it relatively: 10 pixels right, ten steps up.
    const float before = value(d);
    rig.dragTo(d, x + 10.0f, track.getCenter().y);
    EXPECT_NEAR(value(d), before + 0.1f, 1e-5f);
}

TEST(Dial, VerticalSliderMeasuresFromTheBottom)
{
    DialRig rig;
    KADial d(&rig.top);
    d.setDialStyle(KADial::kVertical);
    d.setRange(0.0f, 1.0f, 0.01f, -131072.0f, KADial::kLinear);
    d.setPropertyImmediate(kValue, 0.0f);
    rig.place(d, "slider", KARect(0, 0, 40, 200));
    const KARect track = d.getTrackRect();
    EXPECT_GT(d.valueToPosition(0.0f), d.valueToPosition(1.0f));
    rig.press(d, track.getCenter().x, track.top() + 0.25f * track.height());
    EXPECT_NEAR(value(d), 0.75f, 0.011f);
}

TEST(Dial, TwoValueSliderKeepsMinBelowMaxAndReportsEachEnd)
{
    DialRig rig;
    KADial d(&rig.top);
    d.setTargetProperty("range");
    d.setDialStyle(KADial::kTwoValueHorizontal);
    d.setRange(0.0f, 1.0f, 0.01f, -131072.0f, KADial::kLinear);
    d.setPropertyImmediate(kMin, 0.25f);
    d.setPropertyImmediate(kMax, 0.75f);
    rig.place(d, "range", KARect(0, 0, 200, 60));

    // The hit test looks one pixel up and left: a thumb's leftmost column misses it, the column
    // just right of it hits it.
    const KARect minThumb = d.getPartBounds(KADial::kPartMinThumb);
    const float y = minThumb.getCenter().y;
    EXPECT_EQ(d.getPartAtPoint(std::floor(minThumb.left()), y), KADial::kPartNone);
    EXPECT_EQ(d.getPartAtPoint(std::floor(minThumb.right()), y), KADial::kPartMinThumb);

    // Dragging the min thumb far right stops it at max.
    rig.press(d, minThumb.getCenter().x, y);
    rig.dragTo(d, minThumb.getCenter().x + 150.0f, y);
    rig.release(d, minThumb.getCenter().x + 150.0f, y);
    EXPECT_EQ(value(d, kMin), 0.75f);
    EXPECT_EQ(value(d, kMax), 0.75f);
    ASSERT_EQ(rig.recorder.actions.size(), 2u);
    EXPECT_EQ(rig.recorder.actions[1].target, "range_min_value");
    EXPECT_EQ(rig.recorder.actions[1].value, 0.75f);

    // A press on the track moves the nearer thumb there.
    d.setPropertyImmediate(kMin, 0.25f);
    const KARect track = d.getTrackRect();
    rig.press(d, track.left() + 0.6f * track.width(), track.getCenter().y);
    EXPECT_NEAR(value(d, kMax), 0.6f, 0.011f);
    EXPECT_EQ(value(d, kMin), 0.25f);
    EXPECT_EQ(rig.recorder.actions.back().target, "range_max_value");
}

TEST(Dial, CtrlDragAndDoubleClickGoToTheDefault)
{
    DialRig rig;
    SmallKnob k(rig, 0.8f);
    k.dial.setDefault(0.333f);

    // Ctrl-drag takes the default as stored, without a new gesture.
    rig.press(k.dial, 12.0f, 12.0f);
    rig.dragTo(k.dial, 12.0f, 2.0f, juce::ModifierKeys::ctrlModifier);
    EXPECT_EQ(value(k.dial), 0.333f);
    rig.release(k.dial, 12.0f, 2.0f);
    EXPECT_EQ(rig.recorder.names(), "begin_gesture change_property");

    // A double-click snaps it to the interval and brackets it in a gesture of its own; every
    // gesture begun is ended.
    k.dial.setPropertyImmediate(kValue, 0.8f);
    rig.doubleClick(k.dial, 12.0f, 12.0f);
    EXPECT_NEAR(value(k.dial), 0.33f, 1e-6f);
    k.dial.endPendingGesture();
    EXPECT_EQ(rig.recorder.count("begin_gesture"), rig.recorder.count("end_gesture"));
    EXPECT_EQ(rig.recorder.changes().back(), value(k.dial));

    // A default outside the range does nothing.
    DialRig rig2;
    SmallKnob out(rig2, 0.5f);
    out.dial.setDefault(2.0f);
    out.dial.mouseDoubleClick(DialRig::event(out.dial, {12, 12}, {12, 12}, DialRig::left(), false));
    EXPECT_EQ(value(out.dial), 0.5f);
    EXPECT_TRUE(rig2.recorder.actions.empty());
}

TEST(Dial, WheelEditsAndHandsTheEventOnWhenItMayNot)
{
    struct Parent : juce::Component
    {
        void mouseWheelMove(const juce::MouseEvent&, const juce::MouseWheelDetails&) override
        {
            ++wheels;
        }
        int wheels = 0;
    };

    DialRig rig;
    Parent parent;
    SmallKnob k(rig, 0.5f);
    parent.addAndMakeVisible(k.dial);

    DialRig::wheel(k.dial, 0.0f, 0.1f);
    EXPECT_NEAR(value(k.dial), 0.51f, 1e-6f);
    DialRig::wheel(k.dial, 0.0f, 0.1f, 0, true);
    EXPECT_NEAR(value(k.dial), 0.50f, 1e-6f);
    // While a button is held the wheel changes nothing and is not handed on.
    DialRig::wheel(k.dial, 0.0f, 0.5f, juce::ModifierKeys::leftButtonModifier);
    EXPECT_NEAR(value(k.dial), 0.50f, 1e-6f);
    EXPECT_EQ(parent.wheels, 0);
    // Zero deltas do nothing at all.
    DialRig::wheel(k.dial, 0.0f, 0.0f);
    EXPECT_EQ(parent.wheels, 0);

    k.dial.setWheelEnabled(false);
    DialRig::wheel(k.dial, 0.0f, 0.5f);
    EXPECT_EQ(parent.wheels, 1);
    k.dial.setWheelEnabled(true);
    k.dial.setEnabled(false);
    DialRig::wheel(k.dial, 0.0f, 0.5f);
    EXPECT_EQ(parent.wheels, 2);
    EXPECT_NEAR(value(k.dial), 0.50f, 1e-6f);
    parent.removeChildComponent(&k.dial);
}

TEST(Dial, UserValuesAreConstrainedAndNonFiniteOnesDropped)
{
    DialRig rig;
    SmallKnob k(rig, 0.5f);
    for (float bad : {kNaN, kInf, -kInf}) k.dial.setSelectedValue(bad);
    EXPECT_EQ(value(k.dial), 0.5f);
    EXPECT_TRUE(rig.recorder.actions.empty());

    k.dial.setSelectedValue(0.503f);
    EXPECT_EQ(value(k.dial), 0.5f);
    EXPECT_TRUE(rig.recorder.actions.empty());
    k.dial.setSelectedValue(0.777f);
    EXPECT_NEAR(value(k.dial), 0.78f, 1e-6f);
    EXPECT_EQ(rig.recorder.names(), "change_property");

    // A value from the model is shown and sends nothing.
    k.dial.setPropertyImmediate(kValue, 0.1f);
    EXPECT_EQ(rig.recorder.names(), "change_property");
}

TEST(Dial, TextConversions)
{
    DialRig rig;
    KADial d(&rig.top);
    d.setUnitsSuffix(" Hz");
    d.setRange(0.0f, 100.0f, 0.01f, -131072.0f, KADial::kLinear);
    const struct
    {
        const char* text;
        float value;
    } toValue[] = {
        {"+12.5 Hz", 12.5f}, {"++7 Hz", 7.0f}, {"-3.25", -3.25f}, {"no digits", 0.0f}, {"", 0.0f}};
    for (const auto& c : toValue) EXPECT_EQ(d.textToValue(c.text), c.value) << c.text;
    EXPECT_EQ(d.valueToText(12.5f), "12.50 Hz");
    d.setRange(0.0f, 100.0f, 1.0f, -131072.0f, KADial::kLinear);
    EXPECT_EQ(d.valueToText(12.6f), "13 Hz");
}

TEST(Dial, RotaryAnglesAreNormalised)
{
    DialRig rig;
    KADial d(&rig.top);
    EXPECT_NEAR(d.getStartAngle(), 1.25f * kPi, 1e-5f);
    EXPECT_NEAR(d.getEndAngle(), 2.5f * kPi, 1e-5f);
    d.setRotaryAngles(kPi, 3.0f * kPi);
    EXPECT_NEAR(d.getStartAngle(), kPi, 1e-5f);
    EXPECT_NEAR(d.getEndAngle(), 3.0f * kPi, 1e-5f);
    d.setRotaryAngles(kNaN, 1.0f);
    d.setRotaryAngles(1.0f, kInf);
    EXPECT_NEAR(d.getStartAngle(), kPi, 1e-5f);
    // A start far below zero is brought up in one step.
    d.setRotaryAngles(-1e30f, 0.0f);
    EXPECT_GE(d.getStartAngle(), 0.0f);
    EXPECT_LT(d.getStartAngle(), 2.0f * kPi);
    EXPECT_GE(d.getEndAngle(), d.getStartAngle());
}

// Gestures: every begin reaches the listeners with exactly one end.

TEST(DialGesture, EndsAQuarterSecondAfterTheRelease)
{
    DialRig rig;
    SmallKnob k(rig, 0.5f);
    double releasedAt = 0.0;
    const bool ended = rig.runScript({{0.0,
                                       [&]
                                       {
                                           rig.press(k.dial, 12, 12);
                                           rig.dragTo(k.dial, 12, 2);
                                           // Read before the input: the handler's own time
                                           // (slow under the sanitizers) is not the user's.
                                           releasedAt = rig.now();
                                           rig.release(k.dial, 12, 2);
                                       }}},
                                     [&] { return rig.recorder.count("end_gesture") > 0; });
    ASSERT_TRUE(ended);
    EXPECT_EQ(rig.recorder.names(), "begin_gesture change_property end_gesture");
    EXPECT_GE(rig.recorder.actions.back().ms - releasedAt, 250.0);
    EXPECT_FALSE(k.dial.isInGesture());
}

TEST(DialGesture, ANewPressEndsThePreviousGestureAndItsTimer)
{
    DialRig rig;
    SmallKnob k(rig, 0.5f);
    double secondRelease = 0.0;
    // The second press comes 100 ms after the first release and is held for 300 ms: the first
    // timer must not end the second gesture while the button is still down.
    rig.runScript({{0.0, [&] { rig.click(k.dial, 12, 12); }},
                   {100.0, [&] { rig.press(k.dial, 12, 12); }},
                   {400.0,
                    [&]
                    {
                        secondRelease = rig.now();
                        rig.release(k.dial, 12, 12);
                    }}},
                  [&] { return rig.recorder.count("end_gesture") >= 2; });
    EXPECT_EQ(rig.recorder.names(), "begin_gesture end_gesture begin_gesture end_gesture");
    ASSERT_EQ(rig.recorder.actions.size(), 4u);
    // The first gesture ended no later than the second began; the second one only after its own
    // release, never while the button was held.
    EXPECT_LE(rig.recorder.actions[1].ms, rig.recorder.actions[2].ms);
    EXPECT_GE(rig.recorder.actions[3].ms - secondRelease, 250.0);
}

TEST(DialGesture, AWheelRunIsOneGestureEndingAfterTheLastNotch)
{
    DialRig rig;
    SmallKnob k(rig, 0.5f);
    double lastNotch = 0.0;
    rig.runScript({{0.0, [&] { DialRig::wheel(k.dial, 0, 0.1f); }},
                   {40.0, [&] { DialRig::wheel(k.dial, 0, 0.1f); }},
                   {80.0,
                    [&]
                    {
                        lastNotch = rig.now();
                        DialRig::wheel(k.dial, 0, 0.1f);
                    }}},
                  [&] { return rig.recorder.count("end_gesture") > 0; });
    EXPECT_EQ(rig.recorder.names(),
              "begin_gesture change_property change_property change_property end_gesture");
    EXPECT_GE(rig.recorder.actions.back().ms - lastNotch, 250.0);
    EXPECT_NEAR(value(k.dial), 0.53f, 1e-6f);
}

TEST(DialGesture, EndsWhenTheDialIsDestroyedDisabledOrAskedTo)
{
    const struct
    {
        const char* name;
        std::function<void(DialRig&, std::unique_ptr<KADial>&)> afterPress;
    } cases[] = {
        {"destroyed during a drag", [](DialRig&, std::unique_ptr<KADial>& d) { d.reset(); }},
        {"destroyed within 250 ms of its release",
         [](DialRig& rig, std::unique_ptr<KADial>& d)
         {
             rig.release(*d, 12, 2);
             d.reset();
         }},
        {"disabled during a drag",
         [](DialRig& rig, std::unique_ptr<KADial>& d)
         {
             d->setEnabled(false);
             rig.release(*d, 12, 2);
         }},
        {"view ends pending gestures before closing",
         [](DialRig& rig, std::unique_ptr<KADial>& d)
         {
             rig.release(*d, 12, 2);
             d->endPendingGesture();
         }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        DialRig rig;
        auto dial = std::make_unique<KADial>(&rig.top);
        dial->setTargetProperty("cutoff");
        dial->setDialStyle(KADial::kRotary);
        dial->setRange(0.0f, 1.0f, 0.01f, -131072.0f, KADial::kLinear);
        rig.place(*dial, "knob", KARect(0, 0, 24, 24));
        rig.press(*dial, 12, 12);
        rig.dragTo(*dial, 12, 2);
        c.afterPress(rig, dial);
        EXPECT_EQ(rig.recorder.names(), "begin_gesture change_property end_gesture");
        EXPECT_EQ(rig.recorder.actions.back().target, "cutoff");
        // Nothing more arrives later: the timer was stopped with the gesture.
        rig.messageThread.runUntil([] { return false; }, 350);
        EXPECT_EQ(rig.recorder.count("end_gesture"), 1);
        dial.reset();
        EXPECT_EQ(rig.recorder.count("end_gesture"), 1);
    }
}
