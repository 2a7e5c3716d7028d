// Gallery pages of the buttons (every kind and state), the step display's modes, and the scope
// widget and scope dials showing sines drawn by the real "scope" proc.
#include "tools/gallery/Gallery.h"
#include "tools/gallery/Sheet.h"

#include "widgets/Button.h"
#include "widgets/ScopeDial.h"
#include "widgets/ScopeWidget.h"
#include "widgets/StepDisplay.h"

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace
{

// Pixels per grid unit, passed to every sheet in this file and to the resizeWidget and setGridUnit
// calls that do not ask for 96.
constexpr int kUnit = 48;

// A page's editor; widgets are placed at their pixel rectangles.
class Sheet : public velko::gallery::Sheet
{
public:
    Sheet(int width, int height) : velko::gallery::Sheet(width, height, kUnit, 20.0f, 900.0f) {}

    // The widget is registered with the sheet under an empty symbol before place takes its
    // unique_ptr; only the pointer moves, so the reference place returns still names the widget
    // made here and callers can go on setting it up after placing.
    template <typename W>
    W& add(const KARect& bounds, const char* caption)
    {
        auto widget = std::make_unique<W>(this);
        addWidget(widget.get(), ka::Symbol());
        return place(std::move(widget), bounds, caption);
    }
};

// A left arrow, as the header's picture buttons show.
std::unique_ptr<juce::Drawable> arrow()
{
    juce::Path p;
    // Points (0,10), (16,0) and (16,20) give a 16 x 20 triangle with its tip at the middle of the
    // left edge and its base on the right edge.
    p.addTriangle(0, 10, 16, 0, 16, 20);
    auto d = std::make_unique<juce::DrawablePath>();
    d->setPath(p);
    d->setFill(juce::Colour(0xff303030));
    return d;
}

// Holds a button down over itself, as between press and release.
void holdDown(juce::Component& c)
{
    const juce::Time now = juce::Time::getCurrentTime();
    const juce::Point<float> p(c.getWidth() / 2.0f, c.getHeight() / 2.0f);
    // Only mouseDown is sent and no mouseUp follows, so the button is still pressed when the
    // sheet's picture is taken; the point is the component's centre, so the pointer counts as over
    // the button, and the last flag is false because nothing was dragged.
    c.mouseDown(juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), p,
                                 juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier), 1.0f,
                                 0, 0, 0, 0, &c, &c, now, p, now, 1, false));
}

bool buttonsPage(const juce::File& folder)
{
    Sheet sheet(760, 560);
    const juce::Colour colours[] = {juce::Colour(0xffe04040), juce::Colour(0xff40a0e0),
                                    juce::Colour(0xffe0c040)};
    // Switches: off, on, held, disabled, highlighted, in three colours.
    sheet.title(8, "KAToggleButton: off, on, held, disabled, highlighted; split off and on");
    // One row per colour, 58 pixels apart, so rows start at y 32, 90 and 148.
    for (int row = 0; row < 3; ++row)
    {
        const float y = 32.0f + row * 58.0f;
        // Seven states per row, 70 pixels apart, so columns start at x 20, 90, and so on up to
        // 440.
        for (int state = 0; state < 7; ++state)
        {
            static const char* names[] = {"off",       "on",        "held",    "disabled",
                                          "highlight", "split off", "split on"};
            auto& t =
                sheet.add<KAToggleButton>(KARect(20.0f + state * 70.0f, y, 41, 42), names[state]);
            t.setFillColor(colours[row]);
            // States 1, 3 and 6 store value 1, so the disabled switch is shown on and split on
            // differs from split off only in its value.
            if (state == 1 || state == 3 || state == 6)
                t.setPropertyImmediate(ka::Symbol("value"), 1.0f);
            if (state == 2) holdDown(t);
            if (state == 3) t.setEnabled(false);
            if (state == 4) t.setPropertyImmediate(ka::Symbol("highlight"), 1.0f);
            // States 5 and 6 both set split; only the value set above tells them apart.
            if (state >= 5) t.setPropertyImmediate(ka::Symbol("split"), 1.0f);
        }
    }
    sheet.title(212, "KATriToggleButton: values 0, 1, 2, disabled at 1");
    for (int state = 0; state < 4; ++state)
    {
        static const char* names[] = {"0", "1", "2", "disabled"};
        auto& t =
            sheet.add<KATriToggleButton>(KARect(20.0f + state * 70.0f, 236, 41, 42), names[state]);
        t.setFillColor(colours[0]);
        // The ternary gives values 0, 1, 2 and then 1 for the disabled button.
        t.setPropertyImmediate(ka::Symbol("value"), static_cast<float>(state == 3 ? 1 : state));
        if (state == 3) t.setEnabled(false);
    }
    sheet.title(
        300, "KAMenuButton: arrow style, text style, no shape; menu open; stripped path; disabled");
    const char* texts[] = {"Init", "Deep Bass", "Lead", "Deep Bass", "Basses/Deep 1.5", "Scales"};
    for (int i = 0; i < 6; ++i)
    {
        static const char* names[] = {"style 1",        "style 0", "style 2",
                                      "open (value 1)", "strip",   "disabled"};
        auto& m = sheet.add<KAMenuButton>(KARect(20.0f + i * 120.0f, 324, 110, 30), names[i]);
        m.setFillColor(colours[1]);
        // The views give buttons a text size in grid units through the size factor.
        m.setSizeFactor(0.4f);
        // Index 1 gets style 0 and index 2 style 2; every other button gets style 1, which matches
        // the captions.
        m.setMenuStyle(i == 1 ? 0 : i == 2 ? 2 : 1);
        // Only the button captioned strip gets the strip property, and its text is the one with a
        // slash in it.
        if (i == 4) m.setPropertyImmediate(ka::Symbol("strip"), 1.0f);
        m.setPropertyImmediate(ka::Symbol("text"), texts[i]);
        // The button captioned open is the only one given value 1.
        if (i == 3) m.setPropertyImmediate(ka::Symbol("value"), 1.0f);
        if (i == 5) m.setEnabled(false);
    }
    sheet.title(380, "KATextButton: up, held, disabled; KADrawableButton: up, held, disabled");
    for (int i = 0; i < 3; ++i)
    {
        static const char* names[] = {"up", "held", "disabled"};
        auto& b = sheet.add<KATextButton>(KARect(20.0f + i * 120.0f, 404, 110, 30), names[i]);
        b.setSizeFactor(0.4f);
        b.setPropertyImmediate(ka::Symbol("text"), "Settings");
        if (i == 1) holdDown(b);
        if (i == 2) b.setEnabled(false);
    }
    // One arrow drawable is handed by pointer to all three picture buttons.
    const auto picture = arrow();
    for (int i = 0; i < 3; ++i)
    {
        static const char* names[] = {"up", "held", "disabled"};
        auto& b = sheet.add<KADrawableButton>(KARect(400.0f + i * 70.0f, 404, 24, 24), names[i]);
        // toggle is set to 0 on each picture button, the same setting the momentary button gets in
        // the actions page.
        b.setPropertyImmediate(ka::Symbol("toggle"), 0.0f);
        b.setDrawable(picture.get());
        if (i == 1) holdDown(b);
        if (i == 2) b.setEnabled(false);
    }
    // Larger switches to see the shapes' details.
    sheet.title(460,
                "Toggle at size factor 2; three-state buttons at grid unit 96 (values 0, 1, 2)");
    for (int value = 0; value < 3; ++value)
    {
        // Three buttons 61 x 62 pixels at x 140, 220 and 300; the grid unit is set before
        // resizeWidget so both calls use 96.
        const KARect r(140.0f + value * 80.0f, 480, 61, 62);
        auto& t = sheet.add<KATriToggleButton>(r, value == 0 ? "0" : value == 1 ? "1" : "2");
        t.setFillColor(colours[0]);
        t.setPropertyImmediate(ka::Symbol("value"), static_cast<float>(value));
        t.setGridUnit(96);
        t.resizeWidget(r, 96);
    }
    auto& big = sheet.add<KAToggleButton>(KARect(20, 480, 81, 62), "toggle on, size 2");
    // Size factor 2 against the 0.4 the menu and text buttons get above.
    big.setSizeFactor(2.0f);
    big.setFillColor(colours[2]);
    big.setPropertyImmediate(ka::Symbol("value"), 1.0f);
    big.repaint();
    // The page succeeds only if writePng does.
    return velko::gallery::writePng(sheet.picture(), folder, "buttons.png");
}

// A reporter's buffer: 64 samples in each of the voices, width x 1 x voices.
KASignal voices(int count, const std::function<float(int voice, int sample)>& f)
{
    // The buffer holds 64 x 1 x count values, filled by calling f once per voice and sample;
    // voices(3, f) makes 192 calls.
    KASignal s(64, 1, count);
    for (int v = 0; v < count; ++v)
        for (int i = 0; i < 64; ++i) s(i, 0, v) = f(v, i);
    return s;
}

bool stepDisplayPage(const juce::File& folder)
{
    Sheet sheet(640, 330);
    // The lambda ignores the sample index, so each voice holds one step number in all 64 samples:
    // voices 0 and 1 at step 2, voice 2 at step 5.
    const KASignal steps = voices(3, [](int v, int) { return v == 2 ? 5.0f : 2.0f; });
    sheet.title(8, "KAStepDisplay mode 0: 16 steps, three voices at steps 2, 2 and 5");
    auto& positions = sheet.add<KAStepDisplay>(KARect(20, 30, 321, 21), "mode 0");
    positions.setNumSteps(16);
    // The step count is set before resizeWidget and the signal is shown only after, so the layout
    // is made for 16 steps.
    positions.resizeWidget(KARect(20, 30, 321, 21), kUnit);
    // The last two arguments match the buffer: 64 samples and 3 voices.
    positions.viewSignal(ka::Symbol("step"), steps, 64, 3);

    sheet.title(80, "mode 1: 8 voices, gates of voices 0, 1, 3 open");
    const KASignal gates =
        voices(8, [](int v, int) { return (v == 0 || v == 1 || v == 3) ? 1.0f : 0.0f; });
    auto& gate = sheet.add<KAStepDisplay>(KARect(20, 102, 161, 21), "mode 1");
    gate.setNumSteps(8);
    gate.setViewMode(KAStepDisplay::kVoiceGate);
    gate.setFillColor(juce::Colour(0xff40c040));
    gate.resizeWidget(KARect(20, 102, 161, 21), kUnit);
    gate.viewSignal(ka::Symbol("step"), gates, 64, 8);

    sheet.title(150, "mode 2: 16 voices, levels 0 to 1 (every frame), two rows with a margin");
    // Levels rise evenly with the voice: voice 0 gives 0, voice 6 gives 0.4 and voice 15 gives 1.
    const KASignal levels = voices(16, [](int v, int) { return v / 15.0f; });
    auto& level = sheet.add<KAStepDisplay>(KARect(20, 172, 321, 41), "mode 2");
    level.setNumSteps(16);
    level.setViewMode(KAStepDisplay::kVoiceLevel);
    level.setLayoutOptions(2, 3, 0.15f);
    level.setFillColor(juce::Colour(0xff4080ff));
    level.resizeWidget(KARect(20, 172, 321, 41), kUnit);
    level.viewSignal(ka::Symbol("step"), levels, 64, 16);

    sheet.title(240, "single lamps bound to \"value\": 0, 0.5, 1");
    for (int i = 0; i < 3; ++i)
    {
        static const char* names[] = {"0", "0.5", "1"};
        auto& lamp = sheet.add<KAStepDisplay>(KARect(20.0f + i * 60.0f, 262, 25, 25), names[i]);
        // The three lamps get 0, 0.5 and 1.
        lamp.setPropertyImmediate(ka::Symbol("value"), i * 0.5f);
    }
    return velko::gallery::writePng(sheet.picture(), folder, "step-display.png");
}

bool scopePage(const juce::File& folder)
{
    Sheet sheet(760, 590);
    // Animation is on for the whole page; the dial loop below turns it off only around the one
    // dial that asks for it.
    sheet.lookAndFeel.setAnimate(true);
    constexpr float kTwoPi = 6.28318530718f;
    // One cycle of a sine per 64 samples; each voice shifted in phase and smaller.
    const KASignal one = voices(1, [&](int, int i) { return 0.9f * std::sin(kTwoPi * i / 64.0f); });
    // Voices 0 to 3 get amplitudes 0.9, 0.7, 0.5 and 0.3 and start 0, 0.8, 1.6 and 2.4 radians
    // into the cycle.
    const KASignal four =
        voices(4, [&](int v, int i)
               { return (0.9f - 0.2f * v) * std::sin(kTwoPi * i / 64.0f + v * 0.8f); });

    sheet.title(8, "KAScope: a sine through the scope proc, one voice and four voices (columns)");
    auto& single = sheet.add<KAScope>(KARect(20, 30, 240, 100), "one voice, range -1 .. 1");
    single.setRange(-1.0f, 1.0f);
    single.resizeWidget(KARect(20, 30, 240, 100), kUnit);
    single.viewSignal(ka::Symbol("amplitude"), one, 64, 1);
    auto& many = sheet.add<KAScope>(KARect(290, 30, 240, 100), "four voices");
    many.setRange(-1.0f, 1.0f);
    many.resizeWidget(KARect(290, 30, 240, 100), kUnit);
    many.viewSignal(ka::Symbol("amplitude"), four, 64, 4);
    auto& xy = sheet.add<KAScope>(KARect(560, 30, 100, 100), "X-Y (mode 2)");
    xy.setPropertyImmediate(ka::Symbol("scopemode"), 2.0f);
    xy.setRange(-1.0f, 1.0f);
    // The layout follows the attributes at the next resize.
    xy.resized();
    const KASignal circle = voices(1,
                                   [&](int, int i)
                                   {
                                       // Integer division pairs the samples, so samples 2k and
                                       // 2k+1 hold the cosine and the sine of one angle 2 pi k /
                                       // 32: 32 points on a circle of radius 0.8.
                                       const float a = kTwoPi * (i / 2) / 32.0f;
                                       return 0.8f * (i % 2 == 0 ? std::cos(a) : std::sin(a));
                                   });
    xy.viewSignal(ka::Symbol("amplitude"), circle, 64, 1);

    // The dials' parameters move in four voices as sines around the middle of their range.
    const KASignal sines =
        voices(4, [&](int v, int i)
               { return 0.5f + (0.45f - 0.08f * v) * std::sin(kTwoPi * i / 64.0f + v * 0.9f); });
    sheet.title(160, "KAScopeDial: rotary (rings), horizontal (rows), vertical (columns); "
                     "disabled; animation off");
    // One row of the dial table; style is the number passed to setDialStyle and unit is the grid
    // unit in pixels used to lay that dial out.
    struct DialCase
    {
        int style;
        KARect bounds;
        const char* caption;
        bool disabled;
        bool still;
        int unit;
    };
    const DialCase dials[] = {
        {3, KARect(20, 190, 110, 110), "rotary", false, false, kUnit},
        {3, KARect(140, 190, 110, 110), "rotary, value 0.7", false, false, kUnit},
        {0, KARect(270, 190, 300, 96), "horizontal, grid unit 96", false, false, 96},
        {1, KARect(620, 184, 96, 220), "vertical, grid unit 96", false, false, 96},
        {3, KARect(20, 320, 96, 96), "disabled", true, false, kUnit},
        {3, KARect(140, 320, 96, 96), "not animated", false, true, kUnit},
        {0, KARect(270, 320, 300, 96), "horizontal, disabled", true, false, 96},
        {1, KARect(20, 440, 96, 130), "vertical, disabled", true, false, 48},
    };
    for (const auto& d : dials)
    {
        auto& dial = sheet.add<KAScopeDial>(d.bounds, d.caption);
        dial.setDialStyle(d.style);
        dial.setFillColor(juce::Colour(0xffe07030));
        dial.setRange(0.0f, 1.0f, 0.01f, -131072.0f, 0);
        // Only rotary dials right of x 100 get 0.7: the second dial and the "not animated" one at
        // x 140; every other dial gets 0.35.
        dial.setPropertyImmediate(ka::Symbol("value"),
                                  d.style == 3 && d.bounds.x > 100 ? 0.7f : 0.35f);
        // Four voices, matching the four voices in sines.
        dial.setMaxVoices(4);
        dial.setGridUnit(d.unit);
        // The place on the editor's grid decides between the full dial (ticks, shadow rings)
        // and the small one, as in the plug-in view.
        const float u = static_cast<float>(d.unit);
        // Pixel bounds divided by the dial's own unit: the first rotary dial (20, 190, 110, 110)
        // at 48 becomes about (0.42, 3.96, 2.29, 2.29), and the horizontal one (270, 190, 300, 96)
        // at 96 becomes (2.81, 1.98, 3.13, 1).
        dial.setGridBounds(KARect(d.bounds.x / u, d.bounds.y / u, d.bounds.z / u, d.bounds.w / u));
        dial.resizeWidget(d.bounds, d.unit);
        if (d.disabled) dial.setEnabled(false);
        // Animation is read while the signal is taken in, so it is turned off just before
        // viewSignal and turned back on straight after, leaving every other dial animated.
        if (d.still) sheet.lookAndFeel.setAnimate(false);
        dial.viewSignal(ka::Symbol("amplitude"), sines, 64, 4);
        sheet.lookAndFeel.setAnimate(true);
    }
    return velko::gallery::writePng(sheet.picture(), folder, "scopes.png");
}

// Hears the actions of the scripted presses and writes them with the time since the script began.
class ActionLog : public KAWidget::Listener
{
public:
    // Writes one line per action with the time in milliseconds since start, the action and the
    // target; the value is added only when it is a float.
    void onWidgetAction(KAWidget*, ka::Symbol action, ka::Symbol target,
                        const KAProperty& value) override
    {
        text << juce::String::formatted("  %7.1f ms  ",
                                        juce::Time::getMillisecondCounterHiRes() - start)
             << action.getText().getText() << " " << target.getText().getText();
        if (value.getType() == KAProperty::kFloat)
            text << " " << juce::String(value.getFloatValue());
        text << "\n";
    }
    // Adds a line of script text with no time, marking which presses produce the actions logged
    // after it.
    void step(const juce::String& what) { text << what << "\n"; }

    juce::String text;
    // Set when the log is built, which is just before the listeners are added and the presses
    // begin.
    double start = juce::Time::getMillisecondCounterHiRes();
};

// kind 0 sends a press, 1 a drag and 2 a release; the release has no button in its modifiers, and
// both drag and release are marked as dragged.
void mouseAt(juce::Component& c, int kind, float x, float y, juce::Point<float> down)
{
    const juce::Time now = juce::Time::getCurrentTime();
    const juce::ModifierKeys mods(kind == 2 ? 0 : juce::ModifierKeys::leftButtonModifier);
    const juce::MouseEvent e(juce::Desktop::getInstance().getMainMouseSource(), {x, y}, mods, 1.0f,
                             0, 0, 0, 0, &c, &c, now, down, now, 1, kind != 0);
    if (kind == 0) c.mouseDown(e);
    if (kind == 1) c.mouseDrag(e);
    if (kind == 2) c.mouseUp(e);
}

// Presses scripted on each button kind, and what they sent.
bool buttonActionsPage(const juce::File& folder)
{
    Sheet sheet(400, 100);
    ActionLog log;
    auto& toggle = sheet.add<KAToggleButton>(KARect(10, 10, 41, 42), "");
    auto& tri = sheet.add<KATriToggleButton>(KARect(60, 10, 41, 42), "");
    auto& momentary = sheet.add<KADrawableButton>(KARect(110, 10, 24, 24), "");
    auto& menu = sheet.add<KAMenuButton>(KARect(150, 10, 110, 30), "");
    // Each button is given its own target name, so every line in the log shows which button sent
    // it.
    toggle.setTargetProperty("seq_loop");
    toggle.setOffOnValues(0.0f, 1.0f);
    tri.setTargetProperty("filter_type");
    momentary.setTargetProperty("next");
    momentary.setPropertyImmediate(ka::Symbol("toggle"), 0.0f);
    menu.setTargetProperty("preset");
    // All four buttons report to the one log.
    for (KAWidget* w : std::initializer_list<KAWidget*>{&toggle, &tri, &momentary, &menu})
        w->addListener(&log);

    // A press at (x, y) and a release at (upX, upY); a drag is sent only when the two points
    // differ, so a plain click is just a press and a release.
    auto click = [&](juce::Component& c, float x, float y, float upX, float upY)
    {
        mouseAt(c, 0, x, y, {x, y});
        if (upX != x || upY != y) mouseAt(c, 1, upX, upY, {x, y});
        mouseAt(c, 2, upX, upY, {x, y});
    };
    log.step("toggle button seq_loop: click, click");
    click(toggle, 20, 20, 20, 20);
    click(toggle, 20, 20, 20, 20);
    log.step("toggle button: press, drag out, release outside (nothing)");
    // The release at x 80 is well outside the 41-pixel-wide toggle.
    click(toggle, 20, 20, 80, 20);
    log.step("three-state button filter_type: four clicks from 0");
    for (int i = 0; i < 4; ++i) click(tri, 20, 20, 20, 20);
    log.step("three-state button with a stored 7 (not a position): click");
    // 7 is stored directly, bypassing clicks, to see what the next click does from a value that is
    // not one of its positions.
    tri.setPropertyImmediate(ka::Symbol("value"), 7.0f);
    click(tri, 20, 20, 20, 20);
    log.step("picture button next (momentary): click; press and release outside (nothing)");
    click(momentary, 10, 10, 10, 10);
    // The release at x 50 is outside the 24-pixel-wide picture button.
    click(momentary, 10, 10, 50, 10);
    log.step("menu button preset: press (the menu opens on the press), release");
    mouseAt(menu, 0, 30, 10, {30, 10});
    // The value is read between the press and the release, while the menu is open.
    log.text << "  value while the menu is open: " << menu.getFloatProperty(ka::Symbol("value"))
             << "\n";
    mouseAt(menu, 2, 30, 10, {30, 10});
    log.step("disabled toggle: click (nothing)");
    // The disabled toggle gets the same click as before, so any line logged after this step would
    // come from a disabled button.
    toggle.setEnabled(false);
    click(toggle, 20, 20, 20, 20);
    return velko::gallery::writeText(log.text, folder, "button-actions.txt");
}

// Each registration pairs a page name with the function that draws it; as namespace-scope objects
// they are built before main runs.
velko::gallery::Registration buttons{"buttons", buttonsPage};
velko::gallery::Registration buttonActions{"button actions", buttonActionsPage};
velko::gallery::Registration stepDisplays{"step displays", stepDisplayPage};
velko::gallery::Registration scopes{"scopes", scopePage};

} // namespace
