// The buttons: what each kind sends for a press, where a press and a release must both lie over
// the button, the three-position step, the menu button's shown name, ignored presses, and what
// the switches draw for their states.
#include "widgets/Button.h"

#include "ControlRig.h"
#include "support/SpecialFloats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>

namespace
{

using velko::test::ControlRig;

// The float property that holds a button's state; the tests set it with setPropertyImmediate to
// stand for a value coming from the model.
const ka::Symbol kValueName("value");
const ka::Symbol kToggle("toggle");

// A toggle, a momentary button and a menu button, each 40 x 20 pixels, placed in the rig.
struct Buttons
{
    explicit Buttons(ControlRig& rig)
        : toggle(&rig.top), momentary(&rig.top), menu(&rig.top), text(&rig.top)
    {
        toggle.setTargetProperty("seq_loop");
        momentary.setTargetProperty("next");
        // With toggle at 0 this button sends a "click" on release and leaves its value alone, as
        // MomentaryButtonsSendClickAndKeepTheirValue checks.
        momentary.setPropertyImmediate(kToggle, 0.0f);
        menu.setTargetProperty("preset");
        text.setTargetProperty("settings");
        // Each place call also makes rig.recorder a listener, so every action of these four
        // buttons lands in rig.recorder.actions.
        rig.place(toggle, "toggle", KARect(10, 10, 40, 20));
        rig.place(momentary, "momentary", KARect(60, 10, 40, 20));
        rig.place(menu, "menu", KARect(110, 10, 40, 20));
        rig.place(text, "text", KARect(160, 10, 40, 20));
    }
    // Members are built in this order, which the constructor's initialiser list follows.
    KAToggleButton toggle;
    KADrawableButton momentary;
    KAMenuButton menu;
    KATextButton text;
};

} // namespace

// Each case gets a fresh rig, so the recorder starts empty; for {2, 5} the value starts at 2, the
// first click sends 5 and the second sends 2 again.
TEST(Button, ToggleSendsItsOnAndOffValuesInTurn)
{
    const struct
    {
        float off, on;
    } cases[] = {{0.0f, 1.0f}, {2.0f, 5.0f}, {-1.0f, -0.5f}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.off << " / " << c.on);
        ControlRig rig;
        Buttons b(rig);
        b.toggle.setOffOnValues(c.off, c.on);
        // Starting from the off value makes the first click send the on value.
        b.toggle.setPropertyImmediate(kValueName, c.off);
        rig.click(b.toggle, 5, 5);
        rig.click(b.toggle, 5, 5);
        // changes() keeps only "change_property", so any gesture begin and end actions the toggle
        // sends are not counted here.
        ASSERT_EQ(rig.recorder.changes().size(), 2u);
        for (const auto& a : rig.recorder.changes())
        {
            EXPECT_EQ(a.action, "change_property");
            EXPECT_EQ(a.target, "seq_loop");
            EXPECT_EQ(a.type, KAProperty::kFloat);
        }
        EXPECT_EQ(rig.recorder.changes()[0].value, c.on);
        EXPECT_EQ(rig.recorder.changes()[1].value, c.off);
        // After two clicks the stored value is back at off, so the button keeps what it sends.
        EXPECT_EQ(b.toggle.getFloatProperty(kValueName), c.off);
    }
}

TEST(Button, ModelValuesSetTheStateWithoutSendingAnything)
{
    const struct
    {
        float value;
        bool on;
    } cases[] = {{0.5f, true}, {1.0f, true}, {0.0f, false}, {-3.0f, false}, {kNaN, false}};
    ControlRig rig;
    Buttons b(rig);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.value);
        b.toggle.setPropertyImmediate(kValueName, c.value);
        EXPECT_EQ(b.toggle.getToggleState(), c.on);
    }
    // Values set through setPropertyImmediate change the state without any action reaching the
    // listener.
    EXPECT_TRUE(rig.recorder.actions.empty());
    // The next click turns the shown state over, whatever value made it.
    b.toggle.setPropertyImmediate(kValueName, 0.5f);
    rig.click(b.toggle, 5, 5);
    ASSERT_EQ(rig.recorder.changes().size(), 1u);
    // Turning over from on sends the off value, 0 unless set otherwise, not anything worked out
    // from the stored 0.5.
    EXPECT_EQ(rig.recorder.changes()[0].value, 0.0f);
}

TEST(Button, MomentaryButtonsSendClickAndKeepTheirValue)
{
    ControlRig rig;
    Buttons b(rig);
    b.momentary.setPropertyImmediate(kValueName, 0.25f);
    // (20, 10) is the middle of the 40 x 20 button in its own coordinates.
    rig.press(b.momentary, 20, 10);
    EXPECT_TRUE(rig.recorder.actions.empty()) << "fires on release";
    rig.release(b.momentary, 20, 10);
    ASSERT_EQ(rig.recorder.actions.size(), 1u);
    EXPECT_EQ(rig.recorder.actions[0].action, "click");
    EXPECT_EQ(rig.recorder.actions[0].target, "next");
    EXPECT_EQ(rig.recorder.actions[0].type, KAProperty::kUndefined);
    // The click leaves the value it was given untouched.
    EXPECT_EQ(b.momentary.getFloatProperty(kValueName), 0.25f);
}

TEST(Button, APressCountsOnlyWhenPressAndReleaseAreOverTheButton)
{
    // Steps: 'p' press, 'd' drag, 'r' release, each at a point of the 40 x 20 button; 'x'
    // disables the button and 'e' enables it again.
    struct Step
    {
        char kind;
        float x, y;
    };
    const struct
    {
        const char* name;
        std::vector<Step> steps;
        // The rows fix the hit area at x 0 to 39 and y 0 to 19: x 40 misses and (39, 19) hits. A
        // press that the last drag took outside stays cancelled even when released inside; only a
        // drag back inside restores it. Disabling while held cancels the press, and enabling again
        // does not bring it back.
        int clicks;
    } cases[] = {
        {"inside", {{'p', 5, 5}, {'r', 6, 6}}, 1},
        {"released outside", {{'p', 5, 5}, {'r', 45, 5}}, 0},
        {"pressed outside", {{'p', -3, 5}, {'r', 5, 5}}, 0},
        {"dragged out and back", {{'p', 5, 5}, {'d', 60, 5}, {'d', 30, 15}, {'r', 30, 15}}, 1},
        {"dragged out, released inside", {{'p', 5, 5}, {'d', 5, 40}, {'r', 5, 5}}, 0},
        {"on the right edge", {{'p', 40, 5}, {'r', 40, 5}}, 0},
        {"on the last column", {{'p', 39, 19}, {'r', 39, 19}}, 1},
        {"disabled while held", {{'p', 5, 5}, {'x', 0, 0}, {'e', 0, 0}, {'r', 5, 5}}, 0},
        {"two clicks", {{'p', 5, 5}, {'r', 5, 5}, {'p', 9, 9}, {'r', 9, 9}}, 2},
    };
    // Every kind that completes a press on release: toggle, three-state, picture and text.
    ControlRig rig;
    // Kinds 0 to 3 as listed above; the unique_ptr ends each button's life at the end of its case.
    auto make = [&](int kind) -> std::unique_ptr<KAButton>
    {
        if (kind == 0) return std::make_unique<KAToggleButton>(&rig.top);
        if (kind == 1) return std::make_unique<KATriToggleButton>(&rig.top);
        if (kind == 2) return std::make_unique<KADrawableButton>(&rig.top);
        return std::make_unique<KATextButton>(&rig.top);
    };
    // One rig holds every case of every kind (36 buttons), so each placement gets its own name
    // from this counter.
    int serial = 0;
    for (int kind = 0; kind < 4; ++kind)
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE(::testing::Message() << "kind " << kind << ": " << c.name);
            std::unique_ptr<KAButton> button = make(kind);
            const std::string name = "button" + std::to_string(++serial);
            rig.place(*button, name.c_str(), KARect(10, 10, 40, 20));
            // The switches sit one pixel in; give every kind the same 40 x 20 area.
            button->setBounds(10, 10, 40, 20);
            // The recorder is shared across cases; clearing it leaves only this case's actions to
            // count.
            rig.recorder.actions.clear();
            for (const auto& s : c.steps)
            {
                if (s.kind == 'p') rig.press(*button, s.x, s.y);
                if (s.kind == 'd') rig.dragTo(*button, s.x, s.y);
                if (s.kind == 'r') rig.release(*button, s.x, s.y);
                if (s.kind == 'x') button->setEnabled(false);
                if (s.kind == 'e') button->setEnabled(true);
            }
            // A click of a switch is a change between the begin and end of a gesture.
            const auto clicks = std::count_if(
                rig.recorder.actions.begin(), rig.recorder.actions.end(),
                [](const auto& a) { return a.action.find("gesture") == std::string::npos; });
            EXPECT_EQ(static_cast<int>(clicks), c.clicks);
            // No sequence, not even a release outside or a disable while held, leaves the button
            // drawn as down.
            EXPECT_FALSE(button->isDown());
        }
    }
}

// Unlike the other kinds, the menu button acts on the press itself and not on the release.
TEST(Button, MenuButtonOpensItsMenuOnThePress)
{
    ControlRig rig;
    Buttons b(rig);
    // (10, 10) lies inside the 40 x 20 menu button placed at (110, 10).
    rig.press(b.menu, 10, 10);
    ASSERT_EQ(rig.recorder.actions.size(), 1u);
    EXPECT_EQ(rig.recorder.actions[0].action, "show_menu");
    EXPECT_EQ(rig.recorder.actions[0].target, "preset");
    EXPECT_EQ(rig.recorder.actions[0].type, KAProperty::kUndefined);
    // Shown pressed while the menu is open, until the controller sets it back.
    EXPECT_EQ(b.menu.getFloatProperty(kValueName), 1.0f);
    EXPECT_TRUE(b.menu.getToggleState());
    rig.release(b.menu, 10, 10);
    EXPECT_EQ(rig.recorder.actions.size(), 1u) << "the release sends nothing more";
    b.menu.setPropertyImmediate(kValueName, 0.0f);
    EXPECT_FALSE(b.menu.getToggleState());
    // A press outside (handed on by a parent) opens nothing.
    rig.press(b.menu, 50, 10);
    EXPECT_EQ(rig.recorder.actions.size(), 1u);
}

TEST(Button, ThreeStateButtonStepsThroughItsPositions)
{
    const struct
    {
        float stored;
        float next;
    } cases[] = {
        {0.0f, 1.0f},   {1.0f, 2.0f},
        {2.0f, 0.0f},   {1.7f, 2.0f},
        {2.99f, 0.0f},  {3.0f, 0.0f},
        {7.0f, 0.0f},   {-0.5f, 1.0f},
        {-1.0f, 0.0f},  {-5.0f, 0.0f},
        {kNaN, 1.0f},   {1e30f, 0.0f},
        {-1e30f, 0.0f}, {std::numeric_limits<float>::infinity(), 0.0f},
    };
    ControlRig rig;
    KATriToggleButton tri(&rig.top);
    tri.setTargetProperty("filter_mode");
    rig.place(tri, "tri", KARect(10, 10, 30, 30));
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.stored);
        // The same button and rig serve every row, so the recorder is cleared before each click.
        rig.recorder.actions.clear();
        tri.setPropertyImmediate(kValueName, c.stored);
        rig.click(tri, 10, 10);
        ASSERT_EQ(rig.recorder.changes().size(), 1u);
        EXPECT_EQ(rig.recorder.changes()[0].action, "change_property");
        EXPECT_EQ(rig.recorder.changes()[0].target, "filter_mode");
        EXPECT_EQ(rig.recorder.changes()[0].value, c.next);
        // The stepped value is stored as well as sent, so the next click steps from it.
        EXPECT_EQ(tri.getFloatProperty(kValueName), c.next);
    }
}

TEST(Button, MenuButtonShowsTheBareNameOfAPathWhenStripped)
{
    const struct
    {
        const char* text;
        bool strip;
        const char* shown;
    } cases[] = {
        {"Basses/Deep 1.5", true, "Deep 1.5"},
        {"Basses/Deep.kapreset", true, "Deep"},
        {"Leads/Old/Saw v2.0", true, "Saw v2.0"},
        {"/home/u/.config/Scales/just.scl", true, "just"},
        {"maps/white keys.kbm", true, "white keys"},
        {"Init", true, "Init"},
        {"Pads/", true, ""},
        {"", true, ""},
        {"Basses/Deep.kapreset", false, "Basses/Deep.kapreset"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        ControlRig rig;
        KAMenuButton menu(&rig.top);
        rig.place(menu, "preset", KARect(0, 0, 100, 20));
        // strip is set before the text, so the text arrives with stripping already on.
        if (c.strip) menu.setPropertyImmediate(ka::Symbol("strip"), 1.0f);
        menu.setPropertyImmediate(ka::Symbol("text"), c.text);
        const ka::Text shown = menu.getTextProperty(ka::Symbol("processed_text"));
        EXPECT_EQ(std::string(shown.getText(), shown.lengthInBytes()), c.shown);
    }
}

// Without strip, processed_text is the text unchanged, and a click sends a change to the target.
TEST(Button, TextButtonShowsItsText)
{
    ControlRig rig;
    Buttons b(rig);
    b.text.setPropertyImmediate(ka::Symbol("text"), "Basses/Deep.kapreset");
    EXPECT_EQ(b.text.getTextProperty(ka::Symbol("processed_text")),
              ka::Text("Basses/Deep.kapreset"));
    rig.click(b.text, 5, 5);
    ASSERT_EQ(rig.recorder.changes().size(), 1u);
    // A text button is a toggle unless told otherwise.
    EXPECT_EQ(rig.recorder.changes()[0].target, "settings");
}

TEST(Button, PressesAreIgnoredWhileDisabledHiddenOrBlocked)
{
    enum Block
    {
        disabled,
        parentDisabled,
        hidden,
        modal
    };
    // Each block gets a fresh rig, and the buttons are moved into holder so that disabling holder
    // reaches them.
    for (Block block : {disabled, parentDisabled, hidden, modal})
    {
        SCOPED_TRACE(block);
        ControlRig rig;
        juce::Component holder;
        holder.setBounds(0, 0, 200, 100);
        holder.setVisible(true);
        rig.top.addAndMakeVisible(holder);
        KAToggleButton toggle(&rig.top);
        KAMenuButton menu(&rig.top);
        rig.place(toggle, "toggle", KARect(10, 10, 40, 20));
        rig.place(menu, "menu", KARect(60, 10, 40, 20));
        holder.addAndMakeVisible(toggle);
        holder.addAndMakeVisible(menu);
        juce::Component blocker;
        if (block == disabled)
        {
            toggle.setEnabled(false);
            menu.setEnabled(false);
        }
        if (block == parentDisabled) holder.setEnabled(false);
        if (block == hidden)
        {
            toggle.setVisible(false);
            menu.setVisible(false);
        }
        if (block == modal)
        {
            rig.top.addAndMakeVisible(blocker);
            blocker.enterModalState(false);
        }
        // rig.click hands events straight to mouseDown and mouseUp, past JUCE's own dispatch, so
        // nothing is ignored unless the buttons check enabled, visible and modal state themselves.
        rig.click(toggle, 5, 5);
        rig.click(menu, 5, 5);
        EXPECT_TRUE(rig.recorder.actions.empty());
        EXPECT_FALSE(toggle.isDown());
        EXPECT_EQ(toggle.getFloatProperty(kValueName), 0.0f);
        // blocker leaves the modal state before it goes out of scope at the end of the iteration.
        if (block == modal) blocker.exitModalState(0);
    }
}

TEST(Button, DrawableButtonKeepsItsOwnCopy)
{
    ControlRig rig;
    Buttons b(rig);
    {
        auto source = std::make_unique<juce::DrawableRectangle>();
        source->setRectangle(juce::Parallelogram<float>(juce::Rectangle<float>(0, 0, 10, 10)));
        source->setFill(juce::Colours::red);
        b.momentary.setDrawable(source.get());
    }
    ASSERT_NE(b.momentary.getDrawable(), nullptr);
    // Not opaque, so pixels the drawable does not cover stay transparent in the snapshot.
    b.momentary.setOpaque(false);
    const juce::Image up = ControlRig::snapshot(b.momentary);
    // Fitted into 40 x 20 keeping its proportions: a red square in the middle.
    EXPECT_EQ(up.getPixelAt(20, 10).getRed(), 255);
    EXPECT_EQ(up.getPixelAt(20, 10).getGreen(), 0);
    EXPECT_EQ(up.getPixelAt(2, 10).getAlpha(), 0);
    b.momentary.setDrawable(nullptr);
    EXPECT_EQ(b.momentary.getDrawable(), nullptr);
}

namespace
{

// The colour at the middle of the switch's square.
juce::Colour switchCentre(const juce::Image& image, int side, int x)
{
    // The same centring as the left edge in the test below; for a 48-pixel height and a side of
    // 20, top is 24 - 10 - 1 = 13 and the sampled row is 23.
    const int top = image.getHeight() / 2 - side / 2 - 1;
    return image.getPixelAt(x, top + side / 2);
}

} // namespace

TEST(Button, SwitchesLightThePartThatShowsTheirState)
{
    ControlRig rig;
    KAToggleButton toggle(&rig.top);
    toggle.setFillColor(juce::Colours::red);
    // The bounds are 49 x 50 at grid unit 96, but the toggle settles at 48 x 48, as the next two
    // lines require.
    rig.place(toggle, "toggle", KARect(0, 0, 49, 50), 96);
    ASSERT_EQ(toggle.getWidth(), 48);
    ASSERT_EQ(toggle.getHeight(), 48);
    const int side = toggle.getShapeSide();
    ASSERT_EQ(side, 20); // 2 x (int(96 x 0.22) / 2)
    // With width 48 and side 20: left = 24 - 10 - 1 = 13, leftQuarter = 18, rightQuarter = 28.
    const int left = toggle.getWidth() / 2 - side / 2 - 1;
    const int leftQuarter = left + side / 4;
    const int rightQuarter = left + 3 * side / 4;
    auto isRed = [](juce::Colour c) { return c.getRed() > 200 && c.getGreen() < 120; };

    const juce::Image off = ControlRig::snapshot(toggle);
    toggle.setPropertyImmediate(kValueName, 1.0f);
    const juce::Image on = ControlRig::snapshot(toggle);
    EXPECT_FALSE(isRed(switchCentre(off, side, leftQuarter)));
    // Plain, on lights both halves and off lights neither; with split on, on lights only the right
    // half and off only the left.
    EXPECT_TRUE(isRed(switchCentre(on, side, leftQuarter)));
    EXPECT_TRUE(isRed(switchCentre(on, side, rightQuarter)));

    toggle.setPropertyImmediate(ka::Symbol("split"), 1.0f);
    const juce::Image splitOn = ControlRig::snapshot(toggle);
    toggle.setPropertyImmediate(kValueName, 0.0f);
    const juce::Image splitOff = ControlRig::snapshot(toggle);
    EXPECT_TRUE(isRed(switchCentre(splitOn, side, rightQuarter)));
    EXPECT_FALSE(isRed(switchCentre(splitOn, side, leftQuarter)));
    EXPECT_TRUE(isRed(switchCentre(splitOff, side, leftQuarter)));
    EXPECT_FALSE(isRed(switchCentre(splitOff, side, rightQuarter)));

    KATriToggleButton tri(&rig.top);
    tri.setFillColor(juce::Colours::red);
    rig.place(tri, "tri", KARect(0, 60, 49, 50), 96);
    const int tleft = tri.getWidth() / 2 - side / 2 - 1;
    for (int position = 0; position < 3; ++position)
    {
        SCOPED_TRACE(position);
        tri.setPropertyImmediate(kValueName, static_cast<float>(position));
        const juce::Image image = ControlRig::snapshot(tri);
        for (int third = 0; third < 3; ++third)
        {
            // side * third / 3 is 0, 6 and 13 for a side of 20, plus side / 6 = 3, so the samples
            // fall 3, 9 and 16 pixels past tleft, one in each third.
            const int x = tleft + side * third / 3 + side / 6;
            EXPECT_EQ(isRed(switchCentre(image, side, x)), third == position) << "third " << third;
        }
    }
}
