// Gallery pages of the dial in every style and state, the multi-button and the multi-slider with
// its patterns, and actions.txt: scripted interactions (drags, a wheel run, a double-click, a
// ctrl-drag, toggles, a multi-slider stroke) with the actions the widgets sent and when.
#include "tools/gallery/Gallery.h"
#include "tools/gallery/Sheet.h"

#include "core/TextUtils.h"
#include "widgets/Dial.h"
#include "widgets/MultiButton.h"
#include "widgets/MultiSlider.h"

#include <cmath>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace
{

// Pixels per grid unit for every sheet in this file; DialSheet::add divides pixel bounds by it to
// get grid bounds.
constexpr int kUnit = 48;
constexpr float kPi = 3.14159265358979f;
// The property name shared by knob, setElement and the dials' value settings.
const ka::Symbol kValue("value");

// A page's editor; widgets are set up by the caller and placed as the view would.
class DialSheet : public velko::gallery::Sheet
{
public:
    DialSheet(int width, int height) : velko::gallery::Sheet(width, height, kUnit, 24.0f, 1000.0f)
    {
    }

    // Makes a widget, lets the caller set it up, then places it at the pixel rectangle (its grid
    // bounds in grid units) as the view would.
    template <typename W>
    W& add(const KARect& bounds, const char* caption, const std::function<void(W&)>& setUp = {})
    {
        // setUp runs after the widget joins the sheet but before its grid bounds are set and it is
        // placed, so the style, range and counts it sets are already in force when the widget is
        // laid out.
        auto widget = std::make_unique<W>(this);
        W& w = *widget;
        addWidget(&w, ka::Symbol());
        if (setUp) setUp(w);
        const float u = (float)kUnit;
        // Grid bounds always use kUnit here: the 72-pixel dials become 1.5 x 1.5 units and the 192
        // x 36 sliders 4 x 0.75.
        w.setGridBounds(KARect(bounds.x / u, bounds.y / u, bounds.z / u, bounds.w / u));
        return place(std::move(widget), bounds, caption);
    }
};

const juce::Colour kOrange(0xffe08030), kBlue(0xff4080d0), kGreen(0xff50b060), kRed(0xffd04040);

// Common setup for every dial in this file: rotary style, a linear range, the fill colour and the
// value; callers change the style or range after it when they need something else.
void knob(KADial& d, float lo, float hi, float interval, float v, juce::Colour c)
{
    d.setDialStyle(KADial::kRotary);
    d.setRange(lo, hi, interval, -131072.0f, KADial::kLinear);
    d.setFillColor(c);
    d.setPropertyImmediate(kValue, v);
}

bool dialsPage(const juce::File& folder)
{
    DialSheet sheet(1000, 760);
    using Setup = std::function<void(KADial&)>;
    const float size = 72.0f;

    sheet.title(8, "Rotary dials (style 3), 1.5 x 1.5 grid units");
    // Ten dials at x 20 + 96 i, so the last one starts at 884 and ends at 956, inside the
    // 1000-pixel sheet.
    const std::vector<std::pair<const char*, Setup>> rotary = {
        {"value 0", [](KADial& d) { knob(d, 0, 1, 0.01f, 0.0f, kOrange); }},
        {"value 0.5", [](KADial& d) { knob(d, 0, 1, 0.01f, 0.5f, kOrange); }},
        {"value 1", [](KADial& d) { knob(d, 0, 1, 0.01f, 1.0f, kOrange); }},
        {"disabled",
         [](KADial& d)
         {
             knob(d, 0, 1, 0.01f, 0.5f, kOrange);
             d.setEnabled(false);
         }},
        {"highlighted",
         [](KADial& d)
         {
             knob(d, 0, 1, 0.01f, 0.5f, kOrange);
             d.setPropertyImmediate(ka::Symbol("highlight"), 1.0f);
             d.setPropertyImmediate(ka::Symbol("highlight_color"),
                                    KASignal{1.0f, 0.85f, 0.2f, 1.0f});
         }},
        {"bipolar -0.5",
         [](KADial& d)
         {
             knob(d, -1, 1, 0.01f, -0.5f, kBlue);
             d.setBipolar(true);
         }},
        {"bipolar +0.5",
         [](KADial& d)
         {
             knob(d, -1, 1, 0.01f, 0.5f, kBlue);
             d.setBipolar(true);
         }},
        {"detents",
         [](KADial& d)
         {
             knob(d, 0, 4, 1.0f, 2.0f, kGreen);
             d.setTickCount(0);
             // Detents sit on each whole value from 0 to 4; the one at 2 gets 1.0 as its second
             // argument and the others 0.5.
             for (int i = 0; i <= 4; ++i) d.addDetent((float)i, i == 2 ? 1.0f : 0.5f);
         }},
        {"numbers off",
         [](KADial& d)
         {
             knob(d, 0, 1, 0.01f, 0.7f, kGreen);
             d.setShowNumbers(false);
         }},
        {"hidden at 0",
         [](KADial& d)
         {
             knob(d, 0, 1, 0.01f, 0.0f, kGreen);
             d.setHideNumberAtZero(true);
         }},
    };
    for (size_t i = 0; i < rotary.size(); ++i)
        sheet.add<KADial>(KARect(20.0f + 96.0f * (float)i, 36, size, size), rotary[i].first,
                          rotary[i].second);

    sheet.title(150,
                "More rotary dials: frequency and pitch modes, full turn, small knobs, big knob");
    const std::vector<std::pair<const char*, Setup>> more = {
        {"440 Hz (mode 4)",
         [](KADial& d)
         {
             knob(d, 20, 20000, 0.1f, 440.0f, kRed);
             // The second setRange replaces the linear range knob set with a logarithmic one over
             // the same bounds.
             d.setRange(20, 20000, 0.1f, 0.0f, KADial::kLogarithmic);
             d.setNumberMode(4);
         }},
        {"-6 dB (mode 6)",
         [](KADial& d)
         {
             knob(d, -60, 12, 1.0f, -6.0f, kRed);
             d.setNumberMode(6);
         }},
        {"3/4 (mode 8)",
         [](KADial& d)
         {
             knob(d, 0, 8, 0.01f, 0.75f, kRed);
             d.setNumberMode(8);
         }},
        {"full turn",
         [](KADial& d)
         {
             knob(d, 0, 1, 0.01f, 0.3f, kBlue);
             // The angles run from pi to 3 pi, a span of 2 pi, one whole turn.
             d.setRotaryAngles(kPi, 3.0f * kPi);
             d.setShowNumbers(false);
             d.setTickCount(0);
         }},
    };
    for (size_t i = 0; i < more.size(); ++i)
        sheet.add<KADial>(KARect(20.0f + 96.0f * (float)i, 178, size, size), more[i].first,
                          more[i].second);
    for (int i = 0; i < 3; ++i)
    {
        // The small knobs get 0, 0.5 and 1.
        const float v = 0.5f * (float)i;
        sheet.add<KADial>(KARect(420.0f + 60.0f * (float)i, 200, 24, 24),
                          i == 0   ? "small 0"
                          : i == 1 ? "small 0.5"
                                   : "small 1",
                          [v](KADial& d) { knob(d, 0, 1, 0.01f, v, kOrange); });
    }
    sheet.add<KADial>(KARect(640, 160, 120, 120), "3 x 2.5 units, 0.42",
                      [](KADial& d) { knob(d, 0, 1, 0.01f, 0.42f, kGreen); });

    sheet.title(310, "Horizontal sliders (style 0), 4 x 0.75 units");
    const std::vector<std::pair<const char*, Setup>> sliders = {
        {"value 0", [](KADial& d) { knob(d, 0, 1, 0.01f, 0.0f, kOrange); }},
        {"value 0.5", [](KADial& d) { knob(d, 0, 1, 0.01f, 0.5f, kOrange); }},
        {"value 1", [](KADial& d) { knob(d, 0, 1, 0.01f, 1.0f, kOrange); }},
        {"disabled",
         [](KADial& d)
         {
             knob(d, 0, 1, 0.01f, 0.5f, kOrange);
             d.setEnabled(false);
         }},
        {"bipolar 0.4",
         [](KADial& d)
         {
             knob(d, -1, 1, 0.01f, 0.4f, kBlue);
             d.setBipolar(true);
         }},
        {"alternate side",
         [](KADial& d)
         {
             knob(d, 0, 1, 0.01f, 0.3f, kBlue);
             d.setAlternateSide(true);
         }},
        {"numbers off",
         [](KADial& d)
         {
             knob(d, 0, 1, 0.01f, 0.6f, kGreen);
             d.setShowNumbers(false);
         }},
        {"small thumbs, detents",
         [](KADial& d)
         {
             knob(d, 0, 1, 0.25f, 0.75f, kGreen);
             d.setPropertyImmediate(ka::Symbol("small_thumbs"), 1.0f);
             for (int i = 0; i <= 4; ++i) d.addDetent(0.25f * (float)i, 1.0f);
         }},
    };
    for (size_t i = 0; i < sliders.size(); ++i)
    {
        // Four sliders per row: index 5 lands at x 260, y 402.
        const float x = 20.0f + 240.0f * (float)(i % 4);
        const float y = 338.0f + 64.0f * (float)(i / 4);
        // The lambda holds i and sliders by reference, which works because add calls it before
        // returning.
        sheet.add<KADial>(KARect(x, y, 192, 36), sliders[i].first,
                          [&](KADial& d)
                          {
                              sliders[i].second(d);
                              // The style is set after the list's setup because knob always makes
                              // the dial rotary.
                              d.setDialStyle(KADial::kHorizontal);
                          });
    }

    sheet.title(480, "Vertical sliders (style 1) and two-value sliders (styles 6 and 7)");
    for (int i = 0; i < 4; ++i)
    {
        static const char* names[] = {"0", "0.5", "1", "disabled"};
        sheet.add<KADial>(KARect(20.0f + 70.0f * (float)i, 506, 36, 192), names[i],
                          [i](KADial& d)
                          {
                              // Values 0, 0.5 and 1, with the disabled slider at 0.5.
                              knob(d, 0, 1, 0.01f, i == 3 ? 0.5f : 0.5f * (float)i, kOrange);
                              d.setDialStyle(KADial::kVertical);
                              if (i == 3) d.setEnabled(false);
                          });
    }
    sheet.add<KADial>(KARect(320, 540, 240, 60), "two-value 0.25 .. 0.7",
                      [](KADial& d)
                      {
                          // knob's value 0 is set first; the two ends of the range come from
                          // min_value and max_value after the style change.
                          knob(d, 0, 1, 0.01f, 0.0f, kBlue);
                          d.setDialStyle(KADial::kTwoValueHorizontal);
                          d.setPropertyImmediate(ka::Symbol("min_value"), 0.25f);
                          d.setPropertyImmediate(ka::Symbol("max_value"), 0.7f);
                      });
    sheet.add<KADial>(KARect(320, 640, 240, 60), "two-value, small thumbs",
                      [](KADial& d)
                      {
                          knob(d, 0, 1, 0.01f, 0.0f, kGreen);
                          d.setDialStyle(KADial::kTwoValueHorizontal);
                          d.setPropertyImmediate(ka::Symbol("small_thumbs"), 1.0f);
                          d.setPropertyImmediate(ka::Symbol("min_value"), 0.1f);
                          d.setPropertyImmediate(ka::Symbol("max_value"), 0.5f);
                      });
    sheet.add<KADial>(KARect(620, 506, 60, 192), "two-value vertical",
                      [](KADial& d)
                      {
                          knob(d, 0, 10, 0.1f, 0.0f, kRed);
                          d.setDialStyle(KADial::kTwoValueVertical);
                          d.setPropertyImmediate(ka::Symbol("min_value"), 2.0f);
                          d.setPropertyImmediate(ka::Symbol("max_value"), 7.5f);
                      });
    return velko::gallery::writePng(sheet.picture(), folder, "dials.png");
}

// Both the event time and the press time are now; mods are the raw modifier flags, and clicks
// defaults to 1 so that only the double-click passes 2.
juce::MouseEvent mouseEvent(juce::Component& c, juce::Point<float> p, juce::Point<float> down,
                            int mods, bool dragged, int clicks = 1)
{
    const juce::Time now = juce::Time::getCurrentTime();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), p,
                            juce::ModifierKeys(mods), 1.0f, 0, 0, 0, 0, &c, &c, now, down, now,
                            clicks, dragged);
}

void setElement(KAWidget& w, int i, float v)
{
    // Element i's property name is kValue with i added by addFinalNumber, so each step is set
    // alone.
    w.setPropertyImmediate(ka::textUtils::addFinalNumber(kValue, i), v);
}

bool multiPage(const juce::File& folder)
{
    DialSheet sheet(900, 640);
    sheet.title(8, "KAMultiButton: 16 steps in a row, 8 in two rows, square elements with margins");
    auto& row = sheet.add<KAMultiButton>(KARect(20, 36, 577, 33), "16 steps, every third on",
                                         [](KAMultiButton& b)
                                         {
                                             b.setNumButtons(16);
                                             b.setFillColor(kOrange);
                                         });
    // Steps 0, 3, 6, 9, 12 and 15 are switched on.
    for (int i = 0; i < 16; i += 3) setElement(row, i, 1.0f);
    // A press held on step 1 shows the pressed form.
    row.mouseDown(
        mouseEvent(row, {54, 16}, {54, 16}, juce::ModifierKeys::leftButtonModifier, false));
    auto& rows = sheet.add<KAMultiButton>(KARect(20, 100, 289, 65), "8 in two rows",
                                          [](KAMultiButton& b)
                                          {
                                              b.setNumButtons(8);
                                              b.setLayoutOrientation(KAElementLayout::kTwoRows);
                                              b.setFillColor(kBlue);
                                          });
    for (int i : {0, 3, 5, 6}) setElement(rows, i, 1.0f);
    auto& square = sheet.add<KAMultiButton>(KARect(340, 100, 400, 41), "square, margin 0.2",
                                            [](KAMultiButton& b)
                                            {
                                                b.setNumButtons(8);
                                                b.setLayoutFlags(KAElementLayout::kOddSizes |
                                                                 KAElementLayout::kSquare);
                                                b.setLayoutMargin(0.2f);
                                                b.setFillColor(kGreen);
                                            });
    for (int i : {1, 2, 7}) setElement(square, i, 1.0f);
    auto& disabled = sheet.add<KAMultiButton>(KARect(340, 170, 400, 21), "disabled",
                                              [](KAMultiButton& b)
                                              {
                                                  b.setNumButtons(8);
                                                  b.setFillColor(kGreen);
                                              });
    for (int i : {0, 4}) setElement(disabled, i, 1.0f);
    disabled.setEnabled(false);

    sheet.title(220, "KAMultiSlider: fillWithPattern 1 square, 2 sine, 3 ramp, 4 random; a stroke");
    static const char* names[] = {"pattern 1: square", "pattern 2: sine", "pattern 3: ramp",
                                  "pattern 4: random (seed 1)"};
    for (int p = 1; p <= 4; ++p)
    {
        // Two per row: pattern 3 lands at x 20, y 380 and pattern 4 at x 460, y 380.
        const float x = 20.0f + 440.0f * (float)((p - 1) % 2);
        const float y = 250.0f + 130.0f * (float)((p - 1) / 2);
        auto& s = sheet.add<KAMultiSlider>(KARect(x, y, 392, 96), names[p - 1],
                                           [](KAMultiSlider& m)
                                           {
                                               m.setNumSliders(16);
                                               m.setRange(-1.0f, 1.0f, 0.01f);
                                               m.setZeroThreshold(-2.0f);
                                               m.setFillColor(kOrange);
                                           });
        // The seed is set on every slider before fillWithPattern, even though only pattern 4 is
        // random.
        s.setRandomSeed(1u);
        s.fillWithPattern(p);
    }
    auto& stroke = sheet.add<KAMultiSlider>(KARect(20, 510, 392, 96),
                                            "stroke: step 2 at 0 to step 13 at 1 in one move",
                                            [](KAMultiSlider& m)
                                            {
                                                m.setNumSliders(16);
                                                m.setRange(0.0f, 1.0f, 0.01f);
                                                m.setFillColor(kBlue);
                                            });
    const float stepWidth = 392.0f / 16.0f;
    // Steps are 24.5 pixels wide, so the stroke runs from x 61.25 (middle of step 2) near the
    // bottom of the 96-pixel box to x 330.75 (middle of step 13) near its top, in one drag event.
    const juce::Point<float> from(2.5f * stepWidth, 94.0f), to(13.5f * stepWidth, 2.0f);
    stroke.mouseDown(mouseEvent(stroke, from, from, juce::ModifierKeys::leftButtonModifier, false));
    stroke.mouseDrag(mouseEvent(stroke, to, from, juce::ModifierKeys::leftButtonModifier, true));
    stroke.mouseUp(mouseEvent(stroke, to, from, 0, true));
    auto& off = sheet.add<KAMultiSlider>(KARect(460, 510, 392, 96), "disabled, ramp",
                                         [](KAMultiSlider& m)
                                         {
                                             m.setNumSliders(16);
                                             m.setFillColor(kGreen);
                                         });
    off.fillWithPattern(3);
    off.setEnabled(false);
    // The picture is taken while the row's press is still held; only after that does the release
    // end the gesture.
    const bool written = velko::gallery::writePng(sheet.picture(), folder, "multi.png");
    row.mouseUp(mouseEvent(row, {54, 16}, {54, 16}, 0, false));
    return written;
}

// Every action a widget sends, with the time since the script began.
class Timeline : public KAWidget::Listener
{
public:
    void onWidgetAction(KAWidget* sender, ka::Symbol action, ka::Symbol target,
                        const KAProperty& value) override
    {
        // The sender's name comes from renameWidget in the actions page, and float values get four
        // decimals.
        juce::String line = stamp() + "    " + juce::String(sender->getName().getText().getText()) +
                            " sends " + action.getText().getText() + " " +
                            target.getText().getText();
        if (value.getType() == KAProperty::kFloat)
            line << " " << juce::String(value.getFloatValue(), 4);
        text << line << "\n";
    }
    void note(const juce::String& what) { text << stamp() << "  " << what << "\n"; }
    juce::String stamp() const
    {
        // Milliseconds since start with one decimal, padded to eight characters so the times line
        // up.
        return juce::String(juce::Time::getMillisecondCounterHiRes() - start, 1)
                   .paddedLeft(' ', 8) +
               " ms";
    }
    double start = juce::Time::getMillisecondCounterHiRes();
    juce::String text;
};

// Runs the steps at their times inside JUCE's message loop, so that the widgets' gesture timers
// call back between them as they would for a user, and stops the loop after the last step. The
// loop can be run once per process: this page is the gallery's only user of it.
class Script : public juce::Timer
{
public:
    explicit Script(std::vector<std::pair<double, std::function<void()>>> steps)
        : steps_(std::move(steps)), start_(juce::Time::getMillisecondCounterHiRes())
    {
        startTimer(1);
    }
    ~Script() override { stopTimer(); }
    // Runs, in order, every step whose time has passed; the loop stops at the first step not yet
    // due, so steps must be listed in time order.
    void timerCallback() override
    {
        const double t = juce::Time::getMillisecondCounterHiRes() - start_;
        while (next_ < steps_.size() && t >= steps_[next_].first) steps_[next_++].second();
        if (next_ == steps_.size())
        {
            stopTimer();
            // Stopping the dispatch loop is what lets runDispatchLoop in actionsPage return.
            juce::MessageManager::getInstance()->stopDispatchLoop();
        }
    }

private:
    std::vector<std::pair<double, std::function<void()>>> steps_;
    double start_;
    // Index of the next step to run; when it equals the number of steps, the script is over.
    size_t next_ = 0;
};

bool actionsPage(const juce::File& folder)
{
    DialSheet sheet(600, 300);
    Timeline timeline;
    // A 24-pixel dial whose default of 0.5 is what the double-click below goes back to.
    auto& depth = sheet.add<KADial>(KARect(20, 20, 24, 24), "",
                                    [](KADial& d)
                                    {
                                        knob(d, 0, 1, 0.01f, 0.5f, kOrange);
                                        d.setDefault(0.5f);
                                    });
    // Names each widget, so that the timeline can show it as the sender.
    sheet.renameWidget(&depth, ka::Symbol("depth"));
    depth.setTargetProperty("depth");
    auto& cutoff = sheet.add<KADial>(KARect(80, 20, 96, 96), "",
                                     [](KADial& d)
                                     {
                                         knob(d, 20, 20000, 1.0f, 1000.0f, kOrange);
                                         d.setRange(20, 20000, 1.0f, 0.0f, KADial::kLogarithmic);
                                     });
    sheet.renameWidget(&cutoff, ka::Symbol("cutoff"));
    cutoff.setTargetProperty("cutoff");
    auto& pan = sheet.add<KADial>(KARect(200, 20, 192, 36), "",
                                  [](KADial& d)
                                  {
                                      knob(d, -1, 1, 0.01f, 0.0f, kBlue);
                                      d.setDialStyle(KADial::kHorizontal);
                                      d.setBipolar(true);
                                  });
    sheet.renameWidget(&pan, ka::Symbol("pan"));
    pan.setTargetProperty("pan");
    auto& pulses = sheet.add<KAMultiButton>(KARect(20, 140, 161, 21), "",
                                            [](KAMultiButton& b) { b.setNumButtons(8); });
    sheet.renameWidget(&pulses, ka::Symbol("pulses"));
    pulses.setTargetProperty("seq_pulse");
    auto& values = sheet.add<KAMultiSlider>(KARect(20, 180, 160, 100), "",
                                            [](KAMultiSlider& m)
                                            {
                                                m.setNumSliders(8);
                                                m.setRange(0.0f, 1.0f, 0.01f);
                                            });
    sheet.renameWidget(&values, ka::Symbol("values"));
    values.setTargetProperty("seq_value");
    for (KAWidget* w : std::initializer_list<KAWidget*>{&depth, &cutoff, &pan, &pulses, &values})
        w->addListener(&timeline);

    const int left = juce::ModifierKeys::leftButtonModifier;
    // Each press stores its point here and the drags and release that follow report it as their
    // press point, so each gesture keeps its start.
    juce::Point<float> down;
    auto press = [&](juce::Component& c, float x, float y, const char* what)
    {
        timeline.note(juce::String("input: ") + what);
        down = {x, y};
        c.mouseDown(mouseEvent(c, down, down, left, false));
    };
    // Extra modifiers are added to the left button, as in the ctrl-drag below.
    auto drag = [&](juce::Component& c, float x, float y, int mods = 0) {
        c.mouseDrag(mouseEvent(c, {x, y}, down, left | mods, true));
    };
    auto release = [&](juce::Component& c, float x, float y)
    {
        timeline.note("input: release");
        c.mouseUp(mouseEvent(c, {x, y}, down, 0, true));
    };
    auto wheel = [&](juce::Component& c, float x, float y, float dy)
    {
        timeline.note("input: wheel notch " + juce::String(dy));
        // Only the vertical movement is set; the wheel event is not reversed, smooth or inertial.
        juce::MouseWheelDetails w{0.0f, dy, false, false, false};
        c.mouseWheelMove(mouseEvent(c, {x, y}, {x, y}, 0, false), w);
    };
    const float step = 20.0f; // the multi-slider's step pitch
    // Groups of steps are about 500 ms apart, leaving time for the widgets' gesture timers to fire
    // between one gesture and the next.
    std::vector<std::pair<double, std::function<void()>>> steps = {
        {0, [&] { press(depth, 12, 12, "press on depth, drag up 12 pixels in three moves"); }},
        {20, [&] { drag(depth, 12, 8); }},
        {40, [&] { drag(depth, 12, 4); }},
        {60, [&] { drag(depth, 12, 0); }},
        {80, [&] { release(depth, 12, 0); }},
        {600, [&] { wheel(depth, 12, 12, 0.1f); }},
        {680, [&] { wheel(depth, 12, 12, 0.1f); }},
        {760, [&] { wheel(depth, 12, 12, -0.3f); }},
        {1300,
         [&]
         {
             timeline.note("input: double-click on depth (default 0.5)");
             // The second press carries a click count of 2, and mouseDoubleClick is sent between
             // that press and its release.
             for (int click = 1; click <= 2; ++click)
             {
                 const juce::Point<float> p(12, 12);
                 depth.mouseDown(mouseEvent(depth, p, p, left, false, click));
                 if (click == 2) depth.mouseDoubleClick(mouseEvent(depth, p, p, left, false, 2));
                 depth.mouseUp(mouseEvent(depth, p, p, 0, false, click));
             }
         }},
        {1900, [&] { press(depth, 12, 12, "press on depth, drag up, then ctrl-drag"); }},
        {1920, [&] { drag(depth, 12, 2); }},
        {1940, [&] { drag(depth, 12, 0, juce::ModifierKeys::ctrlModifier); }},
        {1960, [&] { release(depth, 12, 0); }},
        {2500, [&] { press(cutoff, 48, 18, "press on cutoff at 12 o'clock (absolute), release"); }},
        {2560, [&] { release(cutoff, 48, 18); }},
        {3100, [&]
         { press(pan, 60, 10, "press on pan's track left of the thumb, drag 20 pixels right"); }},
        {3120, [&] { drag(pan, 80, 10); }},
        {3140, [&] { release(pan, 80, 10); }},
        {3700, [&] { press(pulses, 10, 10, "click on step 0"); }},
        {3710, [&] { release(pulses, 10, 10); }},
        {3760, [&] { press(pulses, 10, 10, "click on step 0 again"); }},
        {3770, [&] { release(pulses, 10, 10); }},
        {3820, [&] { press(pulses, 50, 10, "press on step 2, drag to step 5"); }},
        {3840, [&] { drag(pulses, 110, 10); }},
        {3860, [&] { release(pulses, 110, 10); }},
        {4400,
         [&]
         {
             // Steps are 20 pixels wide: x 30 is the middle of step 1 and x 130 the middle of step
             // 6; y 98 and y 2 are near the bottom and the top of the 100-pixel box.
             press(values, 10 + step, 98,
                   "multi-slider: press step 1 at the bottom, one move to step 6 at the top");
         }},
        {4420, [&] { drag(values, 10 + 6 * step, 2); }},
        {4440, [&] { release(values, 10 + 6 * step, 2); }},
        {4500, [&] { wheel(values, 10 + 3 * step, 50, 0.1f); }},
        {4560, [&] { wheel(values, 10 + 3 * step, 50, 0.1f); }},
        {4620, [&] { wheel(values, 10 + 5 * step, 50, 0.1f); }},
        {5200, [&] { timeline.note("end of script"); }},
    };
    timeline.note("script: every action the widgets sent, with the time since the script began");
    // The timer starts here and the first step at time 0 runs on the first callback inside the
    // loop below.
    Script script(std::move(steps));
    // JUCE's timer thread starts through a message; ask for it again in case that one was lost.
    juce::Timer::callPendingTimersSynchronously();
    // Blocks until the script's last step stops the loop; only then is the timeline written.
    juce::MessageManager::getInstance()->runDispatchLoop();
    return velko::gallery::writeText(timeline.text, folder, "actions.txt");
}

// The three pages are registered under these names when the program starts.
velko::gallery::Registration dialsRegistration{"dials", dialsPage};
velko::gallery::Registration multiRegistration{"multi-widgets", multiPage};
velko::gallery::Registration actionsRegistration{"actions", actionsPage};

} // namespace
