// The synthesizer's panel and its header strip, built in one fixed order: pictures, header, page,
// patcher, then each section from left to right and top to bottom, and last the output scope.
#include "app/VelkoView.h"

#include "app/Outlet.h"
#include "app/Patcher.h"
#include "app/PluginController.h"
#include "core/Reporter.h"
#include "resources/Resources.h"
#include "widgets/Button.h"
#include "widgets/Dial.h"
#include "widgets/Drawing.h"
#include "widgets/Envelope.h"
#include "widgets/Label.h"
#include "widgets/MultiButton.h"
#include "widgets/MultiSlider.h"
#include "widgets/ScopeDial.h"
#include "widgets/ScopeWidget.h"
#include "widgets/StepDisplay.h"

#include <array>
#include <initializer_list>

namespace
{

// Used only for the shape dial's rotary angles, where ±kPi / 2 gives a half turn in all, a quarter
// on each side of zero.
constexpr float kPi = 3.14159265358979f;
// Passed as the fourth argument of the first envelope's sustain dial setRange; no other code here
// reads it.
constexpr float kNoZeroThreshold = -1000000000.0f;

// Builds a ka::Symbol from C text on each call. Every widget name, property and signal in this
// file goes through it.
ka::Symbol sym(const char* text)
{
    return ka::Symbol(text);
}

// A fully opaque colour from hue, saturation and brightness, each on JUCE's 0 to 1 scale. The
// palette and the colour scheme are both built with it.
juce::Colour hsv(float h, float s, float v)
{
    return juce::Colour::fromHSV(h, s, v, 1.0f);
}

// A grid rectangle of the given size centred on a point.
KARect centredOn(float cx, float cy, float size)
{
    // Example: centredOn(1, 4.5, 0.25) gives x 0.875, y 4.375 and a 0.25 by 0.25 square, so
    // outlets line up on their centre x along the row at 4.5.
    return KARect(cx - size * 0.5f, cy - size * 0.5f, size, size);
}

// One step of a line drawing: a line or arrow between two points, or a colour switch.
struct DrawStep
{
    // line and arrow use both points; the two colour kinds ignore a and b and only switch the
    // colour for the operations after them.
    enum Kind
    {
        line,
        arrow,
        firstColour,
        secondColour
    };
    Kind kind;
    Vec2 a;
    Vec2 b;
};

// Builds a plain segment step from (x0, y0) to (x1, y1).
DrawStep line(float x0, float y0, float x1, float y1)
{
    return {DrawStep::line, Vec2(x0, y0), Vec2(x1, y1)};
}
// Builds a segment step from (x0, y0) to (x1, y1) that is drawn with an arrowhead.
DrawStep arrow(float x0, float y0, float x1, float y1)
{
    return {DrawStep::arrow, Vec2(x0, y0), Vec2(x1, y1)};
}
// Shared colour-switch steps. The builders place them inside their step lists to change the colour
// of every line and arrow that follows.
const DrawStep first{DrawStep::firstColour, Vec2(), Vec2()};
const DrawStep second{DrawStep::secondColour, Vec2(), Vec2()};

// Turns a step list into one KADrawing on the view. Each line or arrow adds two fresh points even
// when an end meets the previous segment, so a drawing with n segments holds 2n points. A null
// name leaves the drawing under the name addDrawing gave it.
KADrawing* addLines(KAAppView& view, const KARect& rect, const char* name,
                    std::initializer_list<DrawStep> steps)
{
    KADrawing* drawing = view.addDrawing(rect);
    for (const DrawStep& s : steps)
    {
        switch (s.kind)
        {
        case DrawStep::firstColour:
            drawing->addOperation(KADrawing::opFirstColour);
            break;
        case DrawStep::secondColour:
            drawing->addOperation(KADrawing::opSecondColour);
            break;
        case DrawStep::line:
        case DrawStep::arrow:
        {
            // The indices that addPoint returns are what the operation refers to, so both points
            // must be added before the operation.
            const int a = drawing->addPoint(s.a);
            const int b = drawing->addPoint(s.b);
            // line becomes opLine and arrow becomes opArrow2; both take the same two point
            // indices.
            drawing->addOperation(
                s.kind == DrawStep::line ? KADrawing::opLine : KADrawing::opArrow2, a, b);
            break;
        }
        }
    }
    // The name lets the drawing be found again by name, as getWidget finds the other renamed
    // widgets in this file.
    if (name != nullptr) view.renameWidget(drawing, sym(name));
    return drawing;
}

// A section title at text scale 1.2. Its colour is read from the root look-and-feel at build time,
// so it follows the scheme that setupColors has already installed.
void addHeading(KAAppView& view, const char* text, const KARect& rect)
{
    KALabel* label = view.addLabel(text, rect, 1.2f, 2);
    label->setColour(KALabel::textColourId,
                     view.getRootLookAndFeel().findColour(KALookAndFeel::labelTextColourId));
}

// Gives every value in the list the same detent width.
void addDetents(KADial* dial, std::initializer_list<float> values, float width)
{
    for (float v : values) dial->addDetent(v, width);
}

// Every widget of the three protocol lists, and the label text of each protocol.
const std::array<std::vector<const char*>, 3>& protocolWidgets()
{
    // Index 0, 1 and 2 match the protocol numbers of kProtocolText: MIDI, MPE and OSC. A name may
    // sit in several lists, such as key_x_label in lists 1 and 2. The function-local static is
    // built once, on first use.
    static const std::array<std::vector<const char*>, 3> lists = {{
        {"key_after_label", "key_mod_label", "key_one_label", "key_two_label", "key_bend",
         "key_mod", "key_bend_label", "key_cc_label"},
        {"key_after_label", "key_mod_label", "key_x_label", "key_y_label", "key_bend", "key_mod",
         "key_bend_label", "key_cc_label"},
        {"t3d_light", "t3d_light_label", "key_z_label", "key_dy_label", "key_x_label",
         "key_y_label", "key_info_label"},
    }};
    // Returns the same array on every call.
    return lists;
}
// Indexed by the same protocol number as protocolWidgets; setupKeyLabelsForProtocol writes the
// chosen entry into protocol_label.
const char* const kProtocolText[3] = {"[MIDI]", "[MPE]", "[OSC]"};

} // namespace

// Returns the panel's shared section colours; every section builder reads its colours from here.
const VelkoView::Palette& VelkoView::getPalette()
{
    // Twelve colours, aggregate-initialised in the order of Palette's members. The function-local
    // static is built on the first call and shared by every VelkoView.
    static const Palette palette{
        hsv(0.97f, 0.7f, 0.85f),  hsv(0.54f, 0.55f, 0.95f), hsv(0.04f, 0.7f, 0.95f),
        hsv(0.05f, 0.1f, 0.8f),   hsv(0.09f, 0.45f, 0.85f), hsv(0.14f, 0.95f, 0.9f),
        hsv(0.24f, 0.26f, 0.85f), hsv(0.34f, 0.55f, 0.85f), hsv(0.45f, 0.45f, 0.85f),
        hsv(0.52f, 0.85f, 0.85f), hsv(0.58f, 0.5f, 0.95f),  hsv(0.65f, 0.1f, 0.85f)};
    return palette;
}

// The order of the first calls matters. The colour scheme and pictures must be in the
// look-and-feel before the header and the sections look up colours and pictures. The header takes
// grid row 0 and the page the twelve rows below it, a 19 by 13 grid in all.
VelkoView::VelkoView(KAPluginProcessor* processor, KAPluginController* controller)
    : KAPluginViewPrivate(processor, controller)
{
    setName("velko_view");
    setupColors();
    // Builds the shared palette now, on the first call, before any builder reads it.
    getPalette();
    registerPictures();
    getRootLookAndFeel().setGlobalTextScale(1.15f);

    // The header is a separate view, but it draws with this view's look-and-feel, as its
    // constructor sets up.
    header_ = new VelkoHeaderView(this, getResponder(), getReporter());
    addWidgetToView(header_, KARect(0, 0, 19, 1), sym("header"));

    // The page is a second view over the same processor and controller. It holds every section and
    // widget below the header, and so uses the root look-and-feel set just after it.
    auto* page = new KAPluginViewPrivate(processor, controller);
    addWidgetToView(page, KARect(0, 1, 19, 12), sym("page0"));
    page->setLookAndFeel(&getRootLookAndFeel());

    // The patcher is laid out after every other widget: its cords end on the final positions
    // of the outlets and output dials.
    auto* patcher = new KAPatcher(this);
    patcher->setLayoutOrderFlag(true);
    page->addWidgetToView(patcher, KARect(0, 4.5f, 19, 3), sym("patcher"));
    // The patcher's cords are kept in the "patcher_matrix" property. The property view added below
    // passes each change of it to the patcher's "matrix".
    patcher->setTargetProperty(sym("patcher_matrix"));
    // 14 inputs: the key section's outlets 1 to 7, the sequencer's 8 to 11, then the LFO at 12,
    // envelope 1 at 13 and envelope 2 at 14.
    patcher->setPropertyImmediate(sym("inputs"), 14.0f);
    // 31 outputs: sequencer 1–3, LFO 4–5, envelope 1 6–8, envelope 2 9–11, oscillator 12–19, gate
    // 20, delay 21–26, filter 27–29 and output 30–31.
    patcher->setPropertyImmediate(sym("outputs"), 31.0f);
    addPropertyView(sym("patcher_matrix"), patcher, sym("matrix"));

    // On a CPU without SSE2 the panel is still built, but the patcher, looked up by name, shows
    // the message in red.
    if (!juce::SystemStats::hasSSE2())
        if (auto* found = dynamic_cast<KAPatcher*>(getWidget(sym("patcher"))))
            found->showMessage("Sorry, Velko requires an SSE2-capable CPU.",
                               juce::Colour(0xFFFF0000), 0.0f);

    // Each builder numbers its patcher inputs and outputs to continue from the one before, so
    // changing this order or a builder's numbers moves the cords' ends.
    buildKeySection(*page, *patcher);
    buildSequencer(*page, *patcher);
    buildLFO(*page, *patcher);
    buildEnvelope1(*page, *patcher);
    buildEnvelope2(*page, *patcher);
    buildOscillator(*page, *patcher);
    buildGate(*page, *patcher);
    buildDelay(*page, *patcher);
    buildFilter(*page, *patcher);
    buildOutput(*page, *patcher);

    // A small scope at the page's bottom right, showing signal values between -0.666 and 0.666.
    KAScope* scope = page->addScope(KARect(16.5f, 10.625f, 2, 0.75f), sym("out_to_scope"));
    scope->setRange(-0.666f, 0.666f);
}

VelkoView::~VelkoView() = default;

// Loads the embedded pictures into the root look-and-feel under short names. The header, the
// sequencer's pattern buttons and the oscillator's labels fetch them later with getPicture.
void VelkoView::registerPictures()
{
    using namespace velko::resources;
    // A table of name, data and byte size for each picture; the size is cast to size_t for
    // addPicture.
    const struct
    {
        const char* name;
        const char* data;
        int size;
    } pictures[] = {
        {"masthead", mastheadPicture, mastheadPictureSize},
        {"arrowleft", arrowLeftPicture, arrowLeftPictureSize},
        {"arrowright", arrowRightPicture, arrowRightPictureSize},
        {"gear", gearPicture, gearPictureSize},
        {"waveforms", waveformsPicture, waveformsPictureSize},
        {"curves", curvesPicture, curvesPictureSize},
        {"square", squarePicture, squarePictureSize},
        {"sine", sinePicture, sinePictureSize},
        {"saw", sawPicture, sawPictureSize},
        {"random", randomPicture, randomPictureSize},
    };
    for (const auto& p : pictures)
        getRootLookAndFeel().addPicture(sym(p.name), p.data, static_cast<size_t>(p.size));
}

// Installs the panel's colour scheme in the root look-and-feel before any widget is made.
void VelkoView::setupColors()
{
    KALookAndFeel& laf = getRootLookAndFeel();
    laf.setBackgroundMode(1);
    // Every scheme colour shares hue 0.59; each look-and-feel colour id gets only its own
    // saturation and brightness.
    const struct
    {
        int id;
        float saturation, brightness;
    } scheme[] = {
        {0x10A0002, 0.4f, 0.68f},  {0x10A0001, 0.34f, 0.78f}, {0x10A000C, 0.33f, 0.85f},
        {0x10A0003, 0.35f, 0.95f}, {0x10A000D, 0.4f, 0.66f},  {0x10A000E, 0.95f, 0.16f},
        {0x10A000F, 0.95f, 0.16f}, {0x10A0009, 0.75f, 0.25f}, {0x10A0004, 0.95f, 0.05f},
        {0x10A0005, 0.76f, 0.44f}, {0x10A0016, 0.76f, 0.44f}, {0x10A0015, 0.99f, 0.3f},
        {0x10A0006, 0.96f, 0.26f}, {0x10A0008, 0.1f, 0.0f},   {0x10A0007, 0.1f, 0.7f},
    };
    // The ids are set one after another, and applySchemeToJuceColours runs only after the last of
    // them.
    for (const auto& c : scheme) laf.setColour(c.id, hsv(0.59f, c.saturation, c.brightness));
    laf.applySchemeToJuceColours();
}

// Only "rate_ratio" is handled; the sequencer builder links it to "seq_host". Any non-zero value
// shows the ratio dial; zero shows the rate dial.
void VelkoView::handlePropertyChange(ka::Symbol property, const KAProperty& value)
{
    if (property == sym("rate_ratio")) showSeqRateOrRatio(value.getFloatValue() != 0.0f);
}

// The rate and ratio dials share one rectangle, so only one pair of dial and label is shown at a
// time. A missing widget is skipped.
void VelkoView::showSeqRateOrRatio(bool showRatio)
{
    for (const char* name : {"seq_rate", "rate_label"})
        if (KAWidget* w = getWidget(sym(name))) w->setWidgetVisible(!showRatio);
    for (const char* name : {"seq_ratio", "ratio_label"})
        if (KAWidget* w = getWidget(sym(name))) w->setWidgetVisible(showRatio);
}

// Hides every name of all three lists first, because one name can belong to several lists. It then
// shows only the chosen list and sets the protocol label. Example: protocol 1 shows key_x_label
// and key_y_label and writes "[MPE]".
void VelkoView::setupKeyLabelsForProtocol(int protocol)
{
    // The hiding pass covers all three lists, whatever protocol is asked for.
    const auto& lists = protocolWidgets();
    for (const auto& list : lists)
        for (const char* name : list)
            if (KAWidget* w = getWidget(sym(name))) w->setWidgetVisible(false);
    // Values outside the three protocols index nothing: everything stays hidden.
    if (protocol < 0 || protocol > 2) return;
    // Safe to index here only because out-of-range values returned above.
    for (const char* name : lists[static_cast<size_t>(protocol)])
        if (KAWidget* w = getWidget(sym(name))) w->setWidgetVisible(true);
    if (KAWidget* label = getWidget(sym("protocol_label")))
        label->setPropertyImmediate(sym("text"), kProtocolText[protocol]);
}

// The key section lives in its own subview at the page's top left, two cells wide. Its seven
// outlets along the bottom are patcher inputs 1 to 7.
void VelkoView::buildKeySection(KAPluginViewPrivate& page, KAPatcher& patcher)
{
    const Palette& p = getPalette();
    // The subview's grid starts at its own corner, so the rectangles below are relative to it.
    KAPluginViewPrivate* key = page.addSubView(KARect(0, 0, 2, 4.75f), sym("key_view"));
    addHeading(*key, "KEY", KARect(0.5f, 0, 1, 0.5f));
    addLines(*key, KARect(0, 0, 2, 4.5f), "key_lines",
             {second, line(0.5f, 4.125f, 0.5f, 4.5f), line(1, 4.125f, 1, 4.5f),
              line(1.5f, 4.125f, 1.5f, 4.5f)});

    // The scale menu starts with the text "12-equal", shown in text style.
    KAMenuButton* scale = key->addMenuButton("", KARect(0.125f, 0.5f, 1.75f, 0.375f), "key_scale",
                                             kDefaultWidgetColour);
    scale->setPropertyImmediate(sym("text"), "12-equal");
    scale->setMenuStyle(KAMenuButton::styleText);
    scale->setPropertyImmediate(sym("strip"), 1.0f);
    // Text sized from the button's own height: at the factory's size factor the scale name
    // would stand taller than this low button and show cut.
    scale->setSizeFactor(0.0f);

    KAScopeDial* voices = key->addDial("voices", KARect(0.125f, 1.25f, 0.75f, 0.75f),
                                       sym("key_voices"), p.keyColour, ka::Symbol());
    // Detents at 1, 2, 3 and 4 voices.
    addDetents(voices, {1, 2, 3, 4}, 0.5f);

    // The label starts as "[---]" until setupKeyLabelsForProtocol writes a protocol's text. It
    // keeps its rectangle, as resize-to-fit is turned off.
    KALabel* protocol = key->addLabel("[---]", KARect(0, 2.125f, 1, 0.25f), 0.8f, 2);
    protocol->setResizeToFit(false);
    key->renameWidget(protocol, sym("protocol_label"));

    KAStepDisplay* t3d =
        key->addStepDisplay(KARect(0.875f, 3.25f, 0.25f, 0.25f), ka::Symbol(), 1, p.keyColour);
    key->renameWidget(t3d, sym("t3d_light"));
    // The t3d light shows the "receiving_t3d" property. It and its label belong to the OSC list,
    // so they are shown only for protocol 2.
    key->addPropertyView(sym("receiving_t3d"), t3d, sym("value"));
    key->addLabelAbove(t3d, "t3d", sym("t3d_light_label"), 1.0f, Vec2(0, -0.1f));

    // Four cells laid out from the voice gate signals.
    KAStepDisplay* gates = key->addStepDisplay(KARect(0.125f, 2.375f, 0.75f, 0.25f),
                                               sym("key_gate_out*"), 4, p.keyColour);
    gates->setViewMode(1);
    gates->setLayoutOptions(0, 2, 0.125f);

    key->addToggleButton("unison", KARect(1, 2.25f, 1, 0.5f), "key_unison", p.keyColour, 1.0f);
    key->addDial("glide", KARect(1.125f, 1.25f, 0.75f, 0.75f), sym("key_glide"), p.keyColour,
                 ka::Symbol());
    KAScopeDial* bend = key->addDial("", KARect(0.125f, 3, 0.75f, 0.75f), sym("key_bend"),
                                     p.keyColour, ka::Symbol());
    key->addLabelAbove(bend, "bend", sym("key_bend_label"), 1.0f, Vec2());
    KAScopeDial* mod = key->addDial("", KARect(1.125f, 3, 0.75f, 0.75f), sym("key_mod"),
                                    p.keyColour, ka::Symbol());
    key->addLabelAbove(mod, "mod cc#", sym("key_cc_label"), 1.0f, Vec2());

    // Named labels are switched by protocol. Labels with a null name get an empty symbol and stay
    // visible under every protocol.
    struct LabelSpec
    {
        const char* text;
        const char* name;
        Vec2 offset;
    };
    struct OutletSpec
    {
        const char* signal;
        float cx;
        bool ranged;
        float lo, hi;
        std::vector<LabelSpec> labels;
    };
    // Two labels on one outlet share a place, and only one of them is shown per protocol. Example:
    // key_after_out* shows "after" under MIDI and MPE, and "z" under OSC.
    const OutletSpec outlets[] = {
        {"key_pitch_out*", 0.25f, true, -2, 2, {{"pitch", nullptr, Vec2(-0.03f, 0)}}},
        {"key_vel_out*", 0.5f, false, 0, 0, {{"vel", nullptr, Vec2(0, -0.25f)}}},
        {"key_voice_out*", 0.75f, false, 0, 0, {{"vox", nullptr, Vec2(0.02f, 0)}}},
        {"key_after_out*",
         1,
         true,
         0,
         0.25f,
         {{"after", "key_after_label", Vec2(0, -0.25f)}, {"z", "key_z_label", Vec2(0, -0.25f)}}},
        {"key_moda_out*",
         1.25f,
         true,
         0,
         0.25f,
         {{"mod", "key_mod_label", Vec2(0.01f, 0)}, {"dy", "key_dy_label", Vec2(0, 0)}}},
        {"key_modb_out*",
         1.5f,
         true,
         0,
         0.25f,
         {{"+1", "key_one_label", Vec2(0, -0.25f)}, {"x", "key_x_label", Vec2(0, -0.25f)}}},
        {"key_modc_out*",
         1.75f,
         true,
         0,
         0.25f,
         {{"+2", "key_two_label", Vec2(0, 0)}, {"y", "key_y_label", Vec2(0, 0)}}},
    };
    // Starts at 1 so that the seven outlets, in table order, take inputs 1 to 7; the sequencer
    // continues at 8.
    int input = 1;
    for (const OutletSpec& o : outlets)
    {
        KAOutlet* outlet = key->addOutlet("", centredOn(o.cx, 4.5f, 0.25f), o.signal, &patcher,
                                          input++, p.keyColour, 0.8f);
        // The vel and vox outlets are not ranged, so setRange is never called for them.
        if (o.ranged) outlet->setRange(o.lo, o.hi);
        for (const LabelSpec& l : o.labels)
            key->addLabelAbove(outlet, l.text, l.name != nullptr ? sym(l.name) : ka::Symbol(), 0.8f,
                               l.offset);
    }
}

// The sequencer's 16-step value slider, pulse buttons and step display sit in one column above the
// timing dials. Its patcher outputs are 1 to 3 and its outlets are inputs 8 to 11.
void VelkoView::buildSequencer(KAPluginViewPrivate& page, KAPatcher& patcher)
{
    const Palette& p = getPalette();
    addHeading(page, "SEQUENCER", KARect(2.25f, 0, 5.5f, 0.5f));
    addLines(page, KARect(2, 0, 6, 4.5f), "seq_lines",
             {first, line(0.1f, 0, 0.1f, 4.5f), second, arrow(3.5f, 3.375f, 3.5f, 4.45f),
              line(3.5f, 3.5f, 3.75f, 3.5f), line(3.75f, 3.5f, 3.875f, 3.625f),
              arrow(5.25f, 3.375f, 5.25f, 4.45f), line(5.25f, 3.5f, 5, 3.5f),
              line(5, 3.5f, 4.875f, 3.625f), arrow(4, 4.25f, 4, 4.45f),
              arrow(4.75f, 4.25f, 4.75f, 4.45f), arrow(0.75f, 4.5f, 0.75f, 3.95f)});

    // 16 sliders, one per step, matching the 16 pulse buttons and 16 step lights below.
    page.addMultiSlider("", KARect(3.375f, 0.5f, 3.25f, 1.5625f), sym("seq_value"), 16,
                        p.seqValueColour);
    KAMultiButton* pulses = page.addMultiButton("", KARect(3.375f, 2.375f, 3.25f, 0.25f),
                                                sym("seq_pulse"), 16, p.seqTimeColour);
    pulses->setLayoutOrientation(0);
    pulses->setLayoutFlags(2);
    pulses->setLayoutMargin(0.125f);
    // The step display sits just above the pulse buttons, with 16 cells to follow the current
    // step.
    KAStepDisplay* steps = page.addStepDisplay(KARect(3.375f, 2.125f, 3.25f, 0.25f),
                                               sym("seq_step_out"), 16, p.seqValueColour);
    steps->setViewMode(0);
    steps->setLayoutOptions(0, 2, 0.25f);

    // A split toggle between internal and host timing. Its property also drives which of rate or
    // ratio is shown.
    KAToggleButton* host = page.addToggleButton("int / host", KARect(2.25f, 0.75f, 1, 0.5f),
                                                "seq_host", p.seqTimeColour, 1.0f);
    host->setPropertyImmediate(sym("split"), 1.0f);
    page.addToggleButton("loop", KARect(2.25f, 1.5f, 1, 0.5f), "seq_loop", p.seqTimeColour, 1.0f);
    page.addToggleButton("key trig", KARect(2.25f, 2.25f, 1, 0.5f), "seq_trig", p.seqTimeColour,
                         1.0f);
    page.addDial("steps", KARect(3.625f, 3.625f, 0.75f, 0.75f), sym("seq_steps"), p.seqTimeColour,
                 sym("seq_steps_out"));
    page.addDial("offset", KARect(4.375f, 3.625f, 0.75f, 0.75f), sym("seq_offset"), p.seqTimeColour,
                 sym("seq_offset_out"));
    // The rate dial and the ratio dial take the same rectangle; showSeqRateOrRatio decides which
    // one is visible.
    KAScopeDial* rate = page.addDial("", KARect(2.25f, 3, 1, 1), sym("seq_rate"), p.seqTimeColour,
                                     sym("seq_rate_out"));
    page.addLabelAbove(rate, "rate", sym("rate_label"), 1.0f, Vec2());
    KAScopeDial* ratio = page.addDial("", KARect(2.25f, 3, 1, 1), sym("seq_ratio"), p.seqTimeColour,
                                      sym("seq_ratio_out"));
    // Fifteen detents, from 1/4 up to 8, at the usual tempo ratios.
    addDetents(ratio,
               {1.0f / 4, 1.0f / 3, 1.0f / 2, 2.0f / 3, 3.0f / 4, 1, 4.0f / 3, 3.0f / 2, 2, 3, 4, 5,
                6, 7, 8},
               0.5f);
    ratio->setNumberMode(8);
    page.addLabelAbove(ratio, "ratio", sym("ratio_label"), 1.0f, Vec2());
    // Links "seq_host" to this view's "rate_ratio", so toggling the host button runs
    // handlePropertyChange and swaps the dials.
    addPropertyView(sym("seq_host"), this, sym("rate_ratio"));

    const struct
    {
        const char* name;
        float x;
    } patterns[] = {
        {"seq_square", 3.475f}, {"seq_sine", 3.875f}, {"seq_saw", 4.275f}, {"seq_random", 4.675f}};
    // Skipping four characters drops "seq_" to name the picture. Example: "seq_sine" + 4 is
    // "sine", which registerPictures added.
    for (const auto& b : patterns)
        page.addDrawableButton(KARect(b.x, 2.875f, 0.25f, 0.25f), b.name,
                               getRootLookAndFeel().getPicture(sym(b.name + 4)));

    KAScopeDial* width = page.addDial("", KARect(5.125f, 2.625f, 0.75f, 0.75f), sym("seq_pw"),
                                      p.seqTimeColour, ka::Symbol());
    page.addLabelAbove(width, "width", ka::Symbol(), 1.0f, Vec2(0.8f, 0.34f));
    page.addLabelAbove(width, "%", ka::Symbol(), 1.0f, Vec2(0.6f, 0.6f));
    KAScopeDial* range = page.addDial("range", KARect(6.875f, 0.75f, 0.75f, 0.75f),
                                      sym("seq_range"), p.seqValueColour, ka::Symbol());
    range->setBipolar(true);
    page.addToggleButton("quant", KARect(6.75f, 1.75f, 1, 0.5f), "seq_quantize", p.seqValueColour,
                         1.0f);
    page.addDial("glide", KARect(6.875f, 2.625f, 0.75f, 0.75f), sym("seq_glide"), p.seqValueColour,
                 ka::Symbol());
    KAScopeDial* pulseDelay = page.addDial("", KARect(5.575f, 3.625f, 0.75f, 0.75f),
                                           sym("seq_pulse_delay"), p.seqTimeColour, ka::Symbol());
    KAScopeDial* valueDelay = page.addDial("", KARect(6.425f, 3.625f, 0.75f, 0.75f),
                                           sym("seq_value_delay"), p.seqValueColour, ka::Symbol());
    // 17 detents each, at 0, 0.5, 1 and so on up to 8.
    for (int k = 0; k <= 16; ++k)
    {
        pulseDelay->addDetent(0.5f * static_cast<float>(k), 0.5f);
        valueDelay->addDetent(0.5f * static_cast<float>(k), 0.5f);
    }
    page.addLabelAbove(valueDelay, "delays", ka::Symbol(), 1.0f, Vec2(-0.4f, 0));

    // Output dials 1 to 3; the LFO continues at 4.
    page.addPatcherOutputDial(sym("seq_rate_p"), KARect(2.5f, 4.25f, 0.5f, 0.5f), true, &patcher,
                              1);
    page.addPatcherOutputDial(sym("seq_steps_p"), KARect(3.75f, 4.25f, 0.5f, 0.5f), true, &patcher,
                              2);
    page.addPatcherOutputDial(sym("seq_offset_p"), KARect(4.5f, 4.25f, 0.5f, 0.5f), true, &patcher,
                              3);
    // Outlets 8 to 11 continue the key section's inputs 1 to 7.
    page.addOutlet("", centredOn(5.5f, 4.5f, 0.25f), "seq_pulse_out", &patcher, 8, p.seqTimeColour,
                   0.8f);
    page.addOutlet("", centredOn(6, 4.5f, 0.25f), "seq_pulse_delay_out", &patcher, 9,
                   p.seqTimeColour, 0.8f);
    page.addOutlet("", centredOn(6.75f, 4.5f, 0.25f), "seq_value_delay_out", &patcher, 10,
                   p.seqValueColour, 0.8f);
    page.addOutlet("", centredOn(7.25f, 4.5f, 0.25f), "seq_value_out", &patcher, 11,
                   p.seqValueColour, 0.8f);
}

// The LFO column: output dials 4 and 5 for level and frequency, and outlet 12 with a range of 0 to
// 1.
void VelkoView::buildLFO(KAPluginViewPrivate& page, KAPatcher& patcher)
{
    const Palette& p = getPalette();
    addHeading(page, "LFO", KARect(8, 0, 2, 0.5f));
    addLines(page, KARect(8, 0, 1, 4.5f), nullptr,
             {first, line(0, 0, 0, 4.5f), second, line(0.375f, 4.5f, 0.375f, 3.1f),
              arrow(0.375f, 3.1f, 0.625f, 2.85f)});
    page.addDial("noise", KARect(8.5f, 0.75f, 1, 1), sym("lfo_noise"), p.lfoColour, ka::Symbol());
    page.addDial("level", KARect(8.5f, 2, 1, 1), sym("lfo_level"), p.lfoColour,
                 sym("lfo_level_out"));
    page.addDial("freq", KARect(8.5f, 3.25f, 1, 1), sym("lfo_freq"), p.lfoColour,
                 sym("lfo_freq_out"));
    page.addPatcherOutputDial(sym("lfo_level_p"), KARect(8.125f, 4.25f, 0.5f, 0.5f), true, &patcher,
                              4);
    page.addPatcherOutputDial(sym("lfo_freq_p"), KARect(8.75f, 4.25f, 0.5f, 0.5f), true, &patcher,
                              5);
    KAOutlet* lfo = page.addOutlet("", centredOn(9.5f, 4.5f, 0.25f), "lfo_out", &patcher, 12,
                                   p.lfoColour, 0.8f);
    lfo->setRange(0, 1);
}

// Envelope 1: an envelope display, a vertical sustain slider, output dials 6 to 8 and outlet 13.
void VelkoView::buildEnvelope1(KAPluginViewPrivate& page, KAPatcher& patcher)
{
    const Palette& p = getPalette();
    addHeading(page, "ENVELOPE 1", KARect(10, 0, 4.4f, 0.5f));
    addLines(page, KARect(10, 0, 1, 4.5f), nullptr, {line(0, 0, 0, 4.5f)});
    page.addToggleButton("key / seq", KARect(10.25f, 0.75f, 1, 0.5f), "env1_trig_select",
                         p.env1Colour, 1.0f)
        ->setPropertyImmediate(sym("split"), 1.0f);
    page.addToggleButton("*vel", KARect(12.25f, 0.75f, 1, 0.5f), "env1_xvel", p.env1Colour, 1.0f);
    page.addEnvelope(KARect(10.5f, 1.25f, 2.75f, 1.85f), sym("env1"));
    KADial* sustain = page.addDial("sustain", KARect(13.25f, 1.12f, 1.125f, 2.15f),
                                   sym("env1_sustain"), p.env1Colour);
    sustain->setDialStyle(KADial::kVertical);
    // A vertical, linear slider from 0 to 1.
    sustain->setRange(0, 1, 0.01f, kNoZeroThreshold, KADial::kLinear);
    page.addDial("attack", KARect(10.25f, 3.625f, 0.75f, 0.75f), sym("env1_attack"), p.env1Colour,
                 sym("env1_attack_out"));
    page.addDial("decay", KARect(11.375f, 3.625f, 0.75f, 0.75f), sym("env1_decay"), p.env1Colour,
                 sym("env1_decay_out"));
    page.addDial("release", KARect(12.375f, 3.625f, 0.75f, 0.75f), sym("env1_release"),
                 p.env1Colour, sym("env1_release_out"));
    page.addDial("level", KARect(13.375f, 3.625f, 0.75f, 0.75f), sym("env1_level"), p.env1Colour,
                 ka::Symbol());
    page.addPatcherOutputDial(sym("env1_attack_p"), KARect(10.5f, 4.25f, 0.5f, 0.5f), true,
                              &patcher, 6);
    page.addPatcherOutputDial(sym("env1_decay_p"), KARect(11.5f, 4.25f, 0.5f, 0.5f), true, &patcher,
                              7);
    page.addPatcherOutputDial(sym("env1_release_p"), KARect(12.5f, 4.25f, 0.5f, 0.5f), true,
                              &patcher, 8);
    page.addOutlet("", centredOn(13.75f, 4.5f, 0.25f), "env1_out", &patcher, 13, p.env1Colour,
                   0.8f);
}

// Envelope 2: output dials 9 to 11 and outlet 14, the last of the patcher's 14 inputs.
void VelkoView::buildEnvelope2(KAPluginViewPrivate& page, KAPatcher& patcher)
{
    const Palette& p = getPalette();
    addHeading(page, "ENVELOPE 2", KARect(14.5f, 0, 4.5f, 0.5f));
    addLines(page, KARect(14.5f, 0, 1, 4.5f), nullptr,
             {line(0, 0, 0, 4.5f), second, arrow(0.75f, 4.5f, 0.75f, 3.4f)});
    page.addToggleButton("key / seq", KARect(14.75f, 0.75f, 1, 0.5f), "env2_trig_select",
                         p.env2Colour, 1.0f)
        ->setPropertyImmediate(sym("split"), 1.0f);
    page.addToggleButton("hold", KARect(14.75f, 1.5f, 1, 0.5f), "env2_sustain", p.env2Colour, 1.0f);
    page.addToggleButton("*vel", KARect(16.75f, 0.75f, 1, 0.5f), "env2_xvel", p.env2Colour, 1.0f);
    page.addToggleButton("*env1", KARect(17.75f, 0.75f, 1, 0.5f), "env2_xenv1", p.env2Colour, 1.0f);
    // The repeat dial's number mode is changed on the dial that addDial returns.
    page.addDial("repeat", KARect(14.75f, 2.5f, 1, 1), sym("env2_repeat"), p.env2Colour,
                 sym("env2_repeat_out"))
        ->setNumberMode(1);
    page.addDial("delay", KARect(15.625f, 3.625f, 0.75f, 0.75f), sym("env2_delay"), p.env2Colour,
                 sym("env2_delay_out"));
    page.addDial("attack", KARect(16.75f, 3.625f, 0.75f, 0.75f), sym("env2_attack"), p.env2Colour,
                 sym("env2_attack_out"));
    page.addDial("release", KARect(17.875f, 3.625f, 0.75f, 0.75f), sym("env2_release"),
                 p.env2Colour, ka::Symbol());
    page.addPatcherOutputDial(sym("env2_repeat_p"), KARect(15, 4.25f, 0.5f, 0.5f), true, &patcher,
                              9);
    page.addPatcherOutputDial(sym("env2_delay_p"), KARect(16, 4.25f, 0.5f, 0.5f), true, &patcher,
                              10);
    page.addPatcherOutputDial(sym("env2_attack_p"), KARect(17, 4.25f, 0.5f, 0.5f), true, &patcher,
                              11);
    page.addOutlet("", centredOn(18.25f, 4.5f, 0.25f), "env2_out", &patcher, 14, p.env2Colour,
                   0.8f);
    // A hold envelope: its display draws the sustain segment at full level.
    page.addEnvelope(KARect(16, 1.25f, 2.5f, 1.85f), sym("env2"))->setSustainIsSwitch(true);
}

// The oscillator lives in a subview at the page's lower left. Its eight patcher output dials are
// placed on the page at row 7.25, above the subview, and take outputs 12 to 19.
void VelkoView::buildOscillator(KAPluginViewPrivate& page, KAPatcher& patcher)
{
    const Palette& p = getPalette();
    KAPluginViewPrivate* osc = page.addSubView(KARect(0, 7.5f, 6, 4.5f), sym("osc_view"));
    addHeading(*osc, "COMPLEX OSCILLATOR", KARect(0, 4, 6, 0.5f));
    addLines(*osc, KARect(0, 0, 6, 4.5f), "osc_LINES",
             {second, line(2.25f, 3.25f, 2.5f, 3.5f), line(2.5f, 3.5f, 5.25f, 3.5f),
              arrow(5.25f, 3.5f, 6.25f, 2.5f), arrow(5.25f, 2.75f, 6.25f, 1.75f),
              arrow(2.33f, 2.35f, 3.73f, 2.35f), second, arrow(1.5f, 0.25f, 1.5f, 1.5f),
              arrow(4.45f, 0.25f, 4.45f, 1.5f), arrow(3, 0.25f, 3, 1.9f),
              arrow(4.55f, 0.25f, 4.55f, 1.5f)});
    osc->addDial("noise", KARect(0.15f, 0.65f, 1.2f, 1.2f), sym("osc_noise"), p.modulatorColour,
                 sym("osc_noise_out"));
    osc->addDial("timbre", KARect(3.15f, 0.65f, 1.2f, 1.2f), sym("osc_timbre"), p.carrierColour,
                 sym("osc_timbre_out"));
    osc->addDial("offset", KARect(1.6f, 0.65f, 1.2f, 1.2f), sym("osc_offset"), p.modulatorColour,
                 sym("osc_offset_out"))
        ->setBipolar(true);
    KAScopeDial* index = osc->addDial("", KARect(2.5f, 2.35f, 1, 1), sym("osc_index"),
                                      p.carrierColour, sym("osc_index_out"));
    osc->addLabelAbove(index, "mod index", ka::Symbol(), 1.0f, Vec2(0, -0.135f));
    KAScopeDial* shape =
        osc->addDial("shape", KARect(4.65f, 0.65f, 1.2f, 1.2f), sym("osc_waveshape"),
                     p.carrierColour, sym("osc_waveshape_out"));
    shape->setBipolar(true);
    shape->setShowNumbers(false);
    shape->setRotaryAngles(-kPi / 2, kPi / 2);
    KAScopeDial* ratio = osc->addDial("", KARect(0.65f, 1.97f, 1.7f, 1.6f), sym("osc_ratio"),
                                      p.modulatorColour, sym("osc_ratio_out"));
    osc->addLabelAbove(ratio, "ratio", ka::Symbol(), 1.0f, Vec2(0, -0.05f));
    // Detents at 0, 0.25 and 0.5, then at every whole ratio from 1 to 16.
    addDetents(ratio, {0, 0.25f, 0.5f, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
               0.5f);
    KAScopeDial* pitch = osc->addDial("", KARect(3.65f, 1.97f, 1.7f, 1.6f), sym("osc_pitch"),
                                      p.carrierColour, sym("osc_pitch_out"));
    osc->addLabelAbove(pitch, "pitch", ka::Symbol(), 1.0f, Vec2(0, -0.05f));
    pitch->setNumberMode(4);
    // Octave detents: 27.5 doubled seven times, up to 3520.
    addDetents(pitch, {27.5f, 55, 110, 220, 440, 880, 1760, 3520}, 0.5f);
    osc->addLabel("", KARect(4.75f, 1.25f, 1, 0.25f), 1.0f, 3)
        ->setDrawable(getRootLookAndFeel().getPicture(sym("waveforms")));
    osc->addLabel("", KARect(4, 0.22f, 1, 0.2f), 1.0f, 3)
        ->setDrawable(getRootLookAndFeel().getPicture(sym("curves")));
    osc->addLabel("MODULATOR", KARect(0, 3.625f, 3, 0.25f), 1.0f, 4);
    osc->addLabel("CARRIER", KARect(3, 3.625f, 3, 0.25f), 1.0f, 4);

    const struct
    {
        const char* parameter;
        float x;
        bool bipolar;
    } outputs[] = {{"osc_noise_p", 0.5f, true},      {"osc_ratio_p", 1.25f, true},
                   {"osc_offset_p", 2, true},        {"osc_index_p", 2.75f, true},
                   {"osc_timbre_p", 3.5f, true},     {"osc_pitch_exp_p", 4, true},
                   {"osc_pitch_lin_p", 4.5f, false}, {"osc_waveshape_p", 5, true}};
    // Continues after envelope 2's output 11: the eight entries take 12 to 19, leaving 20 for the
    // gate.
    int output = 12;
    for (const auto& o : outputs)
        page.addPatcherOutputDial(sym(o.parameter), KARect(o.x, 7.25f, 0.5f, 0.5f), o.bipolar,
                                  &patcher, output++);
}

// The gate column: carrier and modulator mult dials on its left edge, level and decay dials, and
// output dial 20, the only non-bipolar one in its section.
void VelkoView::buildGate(KAPluginViewPrivate& page, KAPatcher& patcher)
{
    const Palette& p = getPalette();
    addHeading(page, "GATE", KARect(6, 11.5f, 2, 0.5f));
    addLines(page, KARect(6, 7.5f, 0.5f, 4.5f), nullptr,
             {line(0, 0, 0, 4.5f), second, arrow(0, 2, 0.375f, 2), arrow(0, 2.75f, 0.375f, 2.75f)});
    page.addMultDial(KARect(5.75f, 9.25f, 0.5f, 0.5f), sym("osc_carrier_out"), p.carrierColour);
    page.addMultDial(KARect(5.75f, 10, 0.5f, 0.5f), sym("osc_mod_out"), p.modulatorColour);
    page.addDial("level", KARect(6.4f, 8.15f, 1.2f, 1.2f), sym("gate_level"), p.gateColour,
                 sym("gate_level_out"));
    page.addToggleButton("lopass", KARect(6.5f, 9.5f, 1, 0.5f), "gate_mode", p.gateColour, 1.0f);
    page.addDial("decay", KARect(6.4f, 10.4f, 1.2f, 1.2f), sym("gate_decay"), p.gateColour,
                 ka::Symbol());
    page.addPatcherOutputDial(sym("gate_level_p"), KARect(6.75f, 7.25f, 0.5f, 0.5f), false,
                              &patcher, 20);
}

// The delay section: five dials over a horizontal frequency slider, with output dials 21 to 26.
void VelkoView::buildDelay(KAPluginViewPrivate& page, KAPatcher& patcher)
{
    const Palette& p = getPalette();
    addHeading(page, "WAVEGUIDE / DELAY", KARect(8, 11.5f, 5, 0.5f));
    addLines(page, KARect(8, 7.5f, 5, 4.5f), nullptr,
             {line(0, 0, 0, 4.5f), second, line(4.5f, 0, 4.5f, 3), arrow(4.5f, 3, 4.25f, 3.25f),
              line(4.625f, 2, 5, 2), line(4.625f, 2.75f, 5, 2.75f), arrow(0.75f, 0, 0.75f, 1.5f),
              arrow(2.25f, 0, 2.25f, 1.5f), arrow(3.75f, 0, 3.75f, 1.5f)});
    page.addDial("input", KARect(8.15f, 9.4f, 1.2f, 1.2f), sym("delay_input"), p.delayColour,
                 sym("delay_input_out"));
    KAScopeDial* peakFreq =
        page.addDial("", KARect(8.85f, 8.15f, 1.2f, 1.2f), sym("delay_peakfreq"), p.delayColour,
                     sym("delay_peakfreq_out"));
    page.addLabelAbove(peakFreq, "peak freq", ka::Symbol(), 1.0f, Vec2(0.05f, 0));
    page.addDial("drive", KARect(9.65f, 9.4f, 1.2f, 1.2f), sym("delay_drive"), p.delayColour,
                 sym("delay_drive_out"));
    KAScopeDial* peakRes = page.addDial("", KARect(10.35f, 8.15f, 1.2f, 1.2f), sym("delay_peakres"),
                                        p.delayColour, sym("delay_peakres_out"));
    peakRes->setBipolar(true);
    page.addLabelAbove(peakRes, "peak gain", ka::Symbol(), 1.0f, Vec2(0.05f, 0));
    page.addDial("feedback", KARect(11.15f, 9.4f, 1.2f, 1.2f), sym("delay_feedback"), p.delayColour,
                 sym("delay_feedback_out"));
    KAScopeDial* freq = page.addDial("frequency (Hz)", KARect(8.05f, 10.75f, 4.9f, 0.75f),
                                     sym("delay_freq"), p.delayColour, sym("delay_freq_out"));
    freq->setDialStyle(KADial::kHorizontal);
    // Octave detents: 3520 halved twelve times down to 0.859375 (3520 / 4096).
    addDetents(
        freq,
        {0.859375f, 1.71875f, 3.4375f, 6.875f, 13.75f, 27.5f, 55, 110, 220, 440, 880, 1760, 3520},
        0.5f);
    const char* outputs[] = {"delay_input_p",   "delay_peakfreq_p", "delay_drive_p",
                             "delay_peakres_p", "delay_feedback_p", "delay_freq_p"};
    // Output i goes to x = 8.5 + 0.75 i and number 21 + i; i = 5 gives x 12.25 and output 26.
    for (int i = 0; i < 6; ++i)
        page.addPatcherOutputDial(sym(outputs[i]),
                                  KARect(8.5f + 0.75f * static_cast<float>(i), 7.25f, 0.5f, 0.5f),
                                  true, &patcher, 21 + i);
}

// The filter section: cutoff, Q and mix dials, the delay's wet and dry mult dials, and output
// dials 27 to 29.
void VelkoView::buildFilter(KAPluginViewPrivate& page, KAPatcher& patcher)
{
    const Palette& p = getPalette();
    addHeading(page, "FILTER", KARect(13, 11.5f, 3, 0.5f));
    addLines(page, KARect(13, 7.5f, 3, 4.5f), nullptr,
             {line(0, 0, 0, 4.5f), second, arrow(1.5f, 0, 1.5f, 2.75f), second,
              arrow(2.25f, 0, 2.25f, 1.25f), second, line(2.625f, 1, 3, 1), arrow(0, 2, 0.375f, 2),
              arrow(0, 2.75f, 0.375f, 2.75f)});
    KAScopeDial* cutoff = page.addDial("", KARect(13.1f, 8.15f, 1.2f, 1.2f), sym("filter_cutoff"),
                                       p.filterColour, sym("filter_cutoff_out"));
    page.addLabelAbove(cutoff, "cutoff", ka::Symbol(), 1.0f, Vec2(0.05f, 0));
    page.addDial(" Q", KARect(14.65f, 9.15f, 1.2f, 1.2f), sym("filter_q"), p.filterColour,
                 sym("filter_q_out"));
    KAScopeDial* mix = page.addDial("", KARect(13.9f, 10.4f, 1.2f, 1.2f), sym("filter_mix"),
                                    p.filterColour, sym("filter_mix_out"));
    mix->setShowNumbers(false);
    // Three detents, at -1, 0 and 1, for the three mixes; snapping is then turned off, so values
    // in between stay reachable.
    addDetents(mix, {-1, 0, 1}, 1.0f);
    mix->setSnapToDetents(false);
    // The three labels are placed around the mix dial by their offsets, and its own numbers are
    // hidden.
    page.addLabelAbove(mix, "low", ka::Symbol(), 0.9f, Vec2(-0.65f, 1.1f));
    page.addLabelAbove(mix, "high", ka::Symbol(), 0.9f, Vec2(-0.32f, -0.05f));
    page.addLabelAbove(mix, "band", ka::Symbol(), 0.9f, Vec2(0.9f, 0.65f));
    KADial* wet =
        page.addMultDial(KARect(12.75f, 9.25f, 0.5f, 0.5f), sym("delay_output_wet"), p.delayColour);
    page.addLabelAbove(wet, "wet", ka::Symbol(), 0.8f, Vec2(-0.25f, 0));
    KADial* dry =
        page.addMultDial(KARect(12.75f, 10, 0.5f, 0.5f), sym("delay_output_dry"), p.gateColour);
    page.addLabelAbove(dry, "dry", ka::Symbol(), 0.8f, Vec2(-0.25f, 0));
    page.addPatcherOutputDial(sym("filter_cutoff_p"), KARect(13.5f, 7.25f, 0.5f, 0.5f), true,
                              &patcher, 27);
    page.addPatcherOutputDial(sym("filter_mix_p"), KARect(14.25f, 7.25f, 0.5f, 0.5f), true,
                              &patcher, 28);
    page.addPatcherOutputDial(sym("filter_q_p"), KARect(15, 7.25f, 0.5f, 0.5f), true, &patcher, 29);
}

// The output section: a horizontal bipolar pan slider, an input gain mult dial and a reverb dial,
// with output dials 30 and 31, the last two of the patcher's 31.
void VelkoView::buildOutput(KAPluginViewPrivate& page, KAPatcher& patcher)
{
    const Palette& p = getPalette();
    addHeading(page, "OUTPUT", KARect(16, 11.5f, 3, 0.5f));
    addLines(page, KARect(16, 7.5f, 3, 4.5f), nullptr,
             {line(0, 0, 0, 4.5f), second, line(2.25f, 0, 2.25f, 1.75f), arrow(2.25f, 1.75f, 2, 2),
              second, arrow(0, 1, 0.375f, 1)});
    KAScopeDial* pan = page.addDial("pan", KARect(16.05f, 9.5f, 2.9f, 0.75f), sym("output_pan"),
                                    p.outputColour, sym("output_pan_out"));
    pan->setDialStyle(KADial::kHorizontal);
    pan->setBipolar(true);
    page.addMultDial(KARect(15.75f, 8.25f, 0.5f, 0.5f), sym("output_input_gain"), p.filterColour);
    page.addDial("reverb.", KARect(16.9f, 8.15f, 1.2f, 1.2f), sym("output_reverb"), p.outputColour,
                 sym("output_reverb_out"));
    page.addPatcherOutputDial(sym("output_reverb_p"), KARect(17.25f, 7.25f, 0.5f, 0.5f), true,
                              &patcher, 30);
    page.addPatcherOutputDial(sym("output_pan_p"), KARect(18, 7.25f, 0.5f, 0.5f), true, &patcher,
                              31);
}

// --- VelkoHeaderView ---

VelkoHeaderView::VelkoHeaderView(VelkoView* parent, KAWidget::Listener* responder,
                                 KAReporter* reporter)
    : KAAppView(responder, reporter), parentView_(parent)
{
    // The header draws with the panel's look-and-feel and finds its pictures there.
    setRootView(parent);
    setLookAndFeel(&parent->getRootLookAndFeel());
    // From here on the header's pictures and colours come from the panel's look-and-feel, which
    // already holds the registered pictures.
    KALookAndFeel& laf = getRootLookAndFeel();

    // The masthead picture in a label that keeps its rectangle and does not resize.
    KALabel* masthead = addLabel("", KARect(0.25f, 0.125f, 5, 0.75f), 1.0f, 3);
    masthead->setDrawable(laf.getPicture(sym("masthead")));
    masthead->setResizeToFit(false);

    // The preset menu takes the look-and-feel's JUCE text-button colour rather than a palette
    // colour.
    KAMenuButton* presets = addMenuButton("", KARect(7, 0.1875f, 5, 0.625f), "preset",
                                          laf.findColour(juce::TextButton::buttonColourId));
    presets->setPropertyImmediate(sym("strip"), 1.0f);

    // Previous and next arrows sit either side of the preset menu, at x 6.5 and 12; the gear
    // button is at the far right.
    addDrawableButton(KARect(6.5f, 0.25f, 0.5f, 0.5f), "prev", laf.getPicture(sym("arrowleft")));
    addDrawableButton(KARect(12, 0.25f, 0.5f, 0.5f), "next", laf.getPicture(sym("arrowright")));
    addDrawableButton(KARect(18, 0.25f, 1, 0.5f), "settings", laf.getPicture(sym("gear")));

    // A zero-height drawing along the header's bottom edge, named so that it can be found by name.
    KADrawing* border = addDrawing(KARect(0, 1, 19, 0));
    renameWidget(border, sym("header_border"));
    // The right point is added first, so it gets the first index; the line is still drawn from
    // left to right by passing the indices in that order.
    const int right = border->addPoint(Vec2(19, 0));
    const int left = border->addPoint(Vec2(0, 0));
    border->addOperation(KADrawing::opLine, left, right);
    border->setOffset(KAVec(0, -1, 0, 0));
}

VelkoHeaderView::~VelkoHeaderView() = default;
