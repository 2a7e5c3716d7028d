// Controls in a real window, driven through its native peer, so that JUCE's own mouse handling
// decides what the controls see: its double-click counting and its drag threshold (4 pixels, or
// a press held for 300 ms). Needs an X display; scripts/run-tests starts a virtual one. Without a
// display these tests are skipped.
#include "widgets/Button.h"
#include "widgets/Dial.h"

#include "ControlRig.h"
#include "support/WindowManagerAtoms.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace
{

using velko::test::ControlRig;

// JUCE unloads the X library when its window system shuts down at the end of each test; what
// the library still held then looks leaked to the leak checker of the sanitizer build. One
// handle kept for the life of the process keeps the library, and its state, where they are.
void keepXLibraryLoaded()
{
    static void* const handle = dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
    (void)handle;
}

// The rig's top container shown in a window of its own; events go in through the window's peer
// with times the test chooses.
class RealWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        keepXLibraryLoaded();
        atoms = std::make_unique<velko::test::WindowManagerAtoms>();
        if (!atoms->ready()) GTEST_SKIP() << "no X display (scripts/run-tests starts one)";
        rig = std::make_unique<ControlRig>();
        rig->top.setBounds(0, 0, 600, 300);
        rig->top.addToDesktop(0);
        rig->top.setVisible(true);
        peer = rig->top.getPeer();
        ASSERT_NE(peer, nullptr);
    }
    void TearDown() override
    {
        if (rig != nullptr) rig->top.removeFromDesktop();
        rig.reset();
    }

    // A mouse event at a point of the window, ms after the test's time origin.
    void mouse(float x, float y, bool buttonDown, juce::int64 ms,
               juce::ModifierKeys extra = juce::ModifierKeys())
    {
        const int buttons = buttonDown ? juce::ModifierKeys::leftButtonModifier : 0;
        peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, {x, y},
                               extra.withFlags(buttons), juce::MouseInputSource::defaultPressure,
                               0.0f, origin + ms);
    }
    int count(const char* action) const
    {
        return static_cast<int>(std::count_if(rig->recorder.actions.begin(),
                                              rig->recorder.actions.end(),
                                              [&](const auto& a) { return a.action == action; }));
    }

    // Keeps the window manager's atoms alive on a bare X server while the window exists.
    std::unique_ptr<velko::test::WindowManagerAtoms> atoms;
    std::unique_ptr<ControlRig> rig;
    juce::ComponentPeer* peer = nullptr;
    const juce::int64 origin = juce::Time::currentTimeMillis();
};

TEST_F(RealWindow, AButtonClicksOnlyWhenReleasedOverItself)
{
    const struct
    {
        const char* name;
        std::vector<std::pair<float, float>> moves; // while held, from the press at (20, 20)
        int clicks;
    } cases[] = {
        {"still", {}, 1},
        {"moved inside", {{30, 25}}, 1},
        {"moved out", {{120, 20}}, 0},
        {"moved out and back", {{120, 20}, {25, 22}}, 1},
    };
    KAToggleButton button(&rig->top);
    button.setTargetProperty("seq_loop");
    rig->place(button, "loop", KARect(10, 10, 41, 42));
    juce::int64 t = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        rig->recorder.actions.clear();
        mouse(200, 200, false, t += 1000); // well away, and long after the last click
        mouse(20, 20, true, t += 10);
        float x = 20, y = 20;
        for (const auto& m : c.moves)
        {
            std::tie(x, y) = m;
            mouse(x, y, true, t += 20);
        }
        mouse(x, y, false, t += 20);
        EXPECT_EQ(count("change_property"), c.clicks);
        EXPECT_FALSE(button.isDown());
    }
}

TEST_F(RealWindow, ADoubleClickSetsADialToItsDefaultAndEveryGestureEnds)
{
    KADial dial(&rig->top);
    dial.setTargetProperty("cutoff");
    dial.setDialStyle(KADial::kRotary);
    dial.setRange(0.0f, 1.0f, 0.25f, -131072.0f, KADial::kLinear);
    dial.setDefault(0.25f);
    dial.setPropertyImmediate(KADial::valueSymbol(), 0.75f);
    dial.setGridBounds(KARect(2, 1, 2, 2));
    rig->place(dial, "cutoff", KARect(100, 50, 96, 96));
    // Clicks at the dial's centre set nothing by themselves: only the double-click edits.
    const float cx = dial.getX() + dial.getCentre().x;
    const float cy = dial.getY() + dial.getCentre().y;
    mouse(cx, cy, false, 0);
    mouse(cx, cy, true, 10);
    mouse(cx, cy, false, 60);
    EXPECT_EQ(dial.getFloatProperty(KADial::valueSymbol()), 0.75f) << "one click is no edit";
    mouse(cx, cy, true, 150);
    mouse(cx, cy, false, 200);
    EXPECT_EQ(dial.getFloatProperty(KADial::valueSymbol()), 0.25f);
    ASSERT_EQ(count("change_property"), 1);

    // Each gesture ends 250 ms after its last input, once.
    ASSERT_TRUE(rig->messageThread.runUntil(
        [&] { return count("end_gesture") == count("begin_gesture"); }, 3000));
    EXPECT_GE(count("begin_gesture"), 1);
    const auto& last = rig->recorder.actions.back();
    EXPECT_EQ(last.action, "end_gesture");
    EXPECT_EQ(last.target, "cutoff");
}

TEST_F(RealWindow, ADialDragTurnsRelativeAtJucesDragThreshold)
{
    // A horizontal slider of 0 .. 1000 in steps of 1: a press on the track sets the value from
    // the position; once JUCE counts the press as a drag, movement steps the value instead (each
    // pixel at least 1 % of the travel, here 10), which an absolute mapping never does.
    struct Move
    {
        float dx;
        juce::int64 ms;
    };
    const struct
    {
        const char* name;
        std::vector<Move> moves;
        bool relative;
    } cases[] = {
        {"three pixels at once", {{3, 20}}, false},
        {"four pixels", {{4, 20}}, true},
        {"one pixel after a long hold", {{1, 400}}, true},
    };
    juce::int64 t = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        KADial dial(&rig->top);
        dial.setTargetProperty(c.name);
        dial.setDialStyle(KADial::kHorizontal);
        dial.setRange(0.0f, 1000.0f, 1.0f, -131072.0f, KADial::kLinear);
        dial.setPropertyImmediate(KADial::valueSymbol(), 0.0f);
        rig->place(dial, c.name, KARect(50, 150, 400, 48));
        const KARect track = dial.getTrackRect();
        const float x0 = dial.getX() + track.x + track.z / 2.0f;
        const float y0 = dial.getY() + track.y + track.w / 2.0f;
        mouse(x0, y0, false, t += 2000);
        mouse(x0, y0, true, t += 10);
        const float pressed = dial.getFloatProperty(KADial::valueSymbol());
        EXPECT_NEAR(pressed, 500.0f, 20.0f) << "the press sets the value from its position";
        float x = x0;
        for (const auto& m : c.moves)
        {
            x += m.dx;
            mouse(x, y0, true, t += m.ms);
        }
        const float moved = dial.getFloatProperty(KADial::valueSymbol()) - pressed;
        const float pixels = x - x0;
        if (c.relative)
            EXPECT_GE(moved, 10.0f * pixels) << "steps of at least 1 % per pixel";
        else
            EXPECT_LT(moved, 10.0f * pixels) << "still the absolute position";
        mouse(x, y0, false, t += 10);
        dial.endPendingGesture();
        rig->top.removeChildComponent(&dial);
    }
}

} // namespace
