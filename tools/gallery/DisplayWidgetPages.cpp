// Gallery pages of the display widgets: labels, line drawings, envelope shapes, image-bank
// frames, trigger inputs, separators and progress bars, each painted on the editor's background
// as a musician would see them.
#include "tools/gallery/Gallery.h"

#include "core/Signal.h"
#include "widgets/Drawing.h"
#include "widgets/Envelope.h"
#include "widgets/FrameImageCache.h"
#include "widgets/Label.h"
#include "widgets/LookAndFeel.h"
#include "widgets/ProgressBar.h"
#include "widgets/RootView.h"
#include "widgets/Separator.h"
#include "widgets/TriggerInput.h"

#include <limits>
#include <memory>
#include <vector>

namespace
{

// Every grid value is multiplied by this to get pixels, so a 12.5 by 9 scene becomes 600 by 432
// pixels (12.5 * 48 = 600, 9 * 48 = 432).
constexpr int kUnit = 48; // pixels per grid unit: large enough to see the details

// A small editor: the look-and-feel, a top container that paints the background, and the
// widgets of one page, placed in grid units.
class Scene : public KARootView
{
public:
    // The one parent of every widget and component on a page: it is both the JUCE component that
    // gets painted and the widget container that widgets are added to, and it paints the
    // look-and-feel's background before its children paint over it.
    class Top : public juce::Component, public KAWidgetContainer
    {
    public:
        explicit Top(Scene& scene) : KAWidgetContainer(nullptr, &scene), scene_(scene)
        {
            // Ties the container to this component here in the body, before Scene::add makes any
            // widget with &top as its parent.
            setComponent(this);
        }
        void paint(juce::Graphics& g) override
        {
            // Draws the background image that Scene's constructor prepared with
            // makeBackgroundImage; render() reaches this through createComponentSnapshot.
            scene_.lookAndFeel.drawEntireBackground(g, getWidgetLocalBounds());
        }

    private:
        // The scene owns top, so this reference is valid for as long as top exists.
        Scene& scene_;
    };

    // Sizes top and its background from grid units: Scene(10, 6) gives 480 by 288 pixels, and
    // Scene(12, 7.5) gives 576 by 360; the casts truncate any fractional pixel.
    Scene(float gridWidth, float gridHeight)
    {
        const int w = static_cast<int>(gridWidth * kUnit);
        const int h = static_cast<int>(gridHeight * kUnit);
        // Same unit as kUnit, so the look-and-feel's grid measures agree with the pixel rectangles
        // that add() gives widgets.
        lookAndFeel.setGridUnitSize(static_cast<float>(kUnit));
        top.setLookAndFeel(&lookAndFeel);
        top.setBounds(0, 0, w, h);
        // Both rectangles cover the whole top area, so the background is built with no border
        // around the view.
        lookAndFeel.makeBackgroundImage(KARect(0, 0, static_cast<float>(w), static_cast<float>(h)),
                                        KARect(0, 0, static_cast<float>(w), static_cast<float>(h)));
    }
    // Children are destroyed first, then top drops the look-and-feel, so nothing still points at
    // lookAndFeel when it, the first-declared member, is destroyed last.
    ~Scene() override
    {
        widgets.clear();
        components.clear();
        top.setLookAndFeel(nullptr);
    }

    // Widgets reach the look-and-feel and the top component through these root overrides.
    KALookAndFeel& getRootLookAndFeel() override { return lookAndFeel; }
    juce::Component* getRootComponent() override { return &top; }

    // Makes a widget for the top container and places it at the grid rectangle.
    template <typename W, typename... Args>
    W& add(const KARect& grid, Args&&... args)
    {
        // Each widget gets top as its first constructor argument, followed by the caller's
        // arguments. The unique_ptr keeps ownership in widgets, and the returned reference stays
        // valid as the vector grows because the vector holds pointers.
        auto owned = std::make_unique<W>(&top, std::forward<Args>(args)...);
        W& w = *owned;
        // Registered under an empty symbol; no page looks a widget up by name.
        top.addWidget(&w, ka::Symbol());
        w.setGridBounds(grid);
        w.setGridUnit(kUnit);
        // Pixel bounds are the grid rectangle times kUnit, with z and w as width and height:
        // KARect(0.5, 1, 2, 0.5) becomes x 24, y 48, 96 by 24 pixels.
        w.resizeWidget(KARect(grid.x * kUnit, grid.y * kUnit, grid.z * kUnit, grid.w * kUnit),
                       kUnit);
        w.setVisible(true);
        widgets.push_back(std::move(owned));
        return w;
    }

    // A caption in the label font, left-aligned in the grid rectangle.
    KALabel& caption(const KARect& grid, const char* text, float size = 1.0f)
    {
        KALabel& label = add<KALabel>(grid, text);
        // Without fit-to-size the label keeps the caller's rectangle, so left justification has
        // room to show.
        label.setResizeToFit(false);
        label.setJustification(juce::Justification::centredLeft);
        label.setSizeFactor(size);
        // Laid out again because the fit flag, justification and size factor were set after add()
        // had already sized the label.
        label.resizeWidget(KARect(grid.x * kUnit, grid.y * kUnit, grid.z * kUnit, grid.w * kUnit),
                           kUnit);
        return label;
    }

    // A plain component (not a widget) at a pixel rectangle.
    template <typename C>
    C& addComponent(const juce::Rectangle<int>& bounds)
    {
        // For JUCE components that are not widgets, such as separators: they get the scene's
        // look-and-feel and pixel bounds instead of grid bounds. The destructor detaches the
        // look-and-feel by clearing components before lookAndFeel goes.
        auto owned = std::make_unique<C>();
        C& c = *owned;
        c.setLookAndFeel(&lookAndFeel);
        top.addAndMakeVisible(c);
        c.setBounds(bounds);
        components.push_back(std::move(owned));
        return c;
    }

    // Paints top and all its children into a new image at scale 1, so its size is the pixel size
    // set in the constructor; the true flag clips the picture to top's bounds.
    juce::Image render() { return top.createComponentSnapshot(top.getLocalBounds(), true, 1.0f); }

    // Declared before top, so it exists before top's constructor uses it, and it is destroyed
    // after top.
    KALookAndFeel lookAndFeel;
    // Built from a reference to the scene, which its constructor only stores for later painting.
    Top top{*this};
    std::vector<std::unique_ptr<KAWidget>> widgets;
    std::vector<std::unique_ptr<juce::Component>> components;
};

// Sets the six envelope properties by name, one after another. The values are passed as given,
// including the NaN and infinity of the last shape on the envelopes page.
void setEnvelope(KAEnvelope& e, float delay, float attack, float decay, float sustain,
                 float release, float repeat)
{
    e.setPropertyImmediate(ka::Symbol("delay"), delay);
    e.setPropertyImmediate(ka::Symbol("attack"), attack);
    e.setPropertyImmediate(ka::Symbol("decay"), decay);
    e.setPropertyImmediate(ka::Symbol("sustain"), sustain);
    e.setPropertyImmediate(ka::Symbol("release"), release);
    e.setPropertyImmediate(ka::Symbol("repeat"), repeat);
}

bool writeLabels(const juce::File& folder)
{
    // 600 by 432 pixels: a row of size factors, a column of fonts, justification, padding,
    // disabled, two-line and picture labels.
    Scene scene(12.5f, 9);
    scene.caption(KARect(0.25f, 0.1f, 11, 0.5f),
                  "Labels: size factors, fonts, justification, padding, pictures", 1.5f);

    const float sizes[] = {0.75f, 1.0f, 1.5f, 2.0f};
    float x = 0.5f;
    for (float s : sizes)
    {
        KALabel& l = scene.add<KALabel>(KARect(x, 1.0f, 2, 0.5f), "Cutoff");
        // Each label is resized again after the factor changes so the new factor is used; x steps
        // 2.8 units, so the four labels start at 0.5, 3.3, 6.1 and 8.9.
        l.setSizeFactor(s);
        l.resizeWidget(KARect(x * kUnit, 1.0f * kUnit, 2.0f * kUnit, 0.5f * kUnit), kUnit);
        // juce::String(s, 2) writes two decimals, so 0.75 gives "size 0.75" and 1 gives "size
        // 1.00".
        scene.caption(KARect(x, 1.6f, 2.5f, 0.3f),
                      juce::String("size " + juce::String(s, 2)).toRawUTF8(), 0.75f);
        x += 2.8f;
    }

    const char* fontNames[] = {"font 0", "font 1", "font 2", "font 3", "font 4", "font 5"};
    for (int i = 0; i < 6; ++i)
    {
        // Fonts 0 to 5 stack 0.55 units apart from 2.2, so the last row is at 2.2 + 0.55 * 5 =
        // 4.95 units; i indexes both getFont and fontNames, which must stay six long.
        const float y = 2.2f + 0.55f * static_cast<float>(i);
        KALabel& l = scene.add<KALabel>(KARect(0.5f, y, 5.5f, 0.5f), "Resonance 0123 AaBbQq");
        l.setFont(scene.lookAndFeel.getFont(i));
        l.setResizeToFit(false);
        l.setJustification(juce::Justification::centredLeft);
        l.setSizeFactor(1.5f);
        l.resizeWidget(KARect(0.5f * kUnit, y * kUnit, 5.5f * kUnit, 0.5f * kUnit), kUnit);
        scene.caption(KARect(5.6f, y, 1.2f, 0.5f), fontNames[i], 0.75f);
    }

    // Justification inside fixed rectangles; a separator under each shows the rectangle's width.
    const std::pair<juce::Justification, const char*> justs[] = {
        {juce::Justification::centredLeft, "left"},
        {juce::Justification::centred, "centred"},
        {juce::Justification::centredRight, "right"},
    };
    // Starts at the same 2.2 as the font rows, so the justification column lines up with them.
    float y = 2.2f;
    for (const auto& [j, name] : justs)
    {
        KALabel& l = scene.add<KALabel>(KARect(7.2f, y, 3, 0.5f), name);
        l.setResizeToFit(false);
        l.setJustification(j);
        l.setSizeFactor(1.25f);
        l.resizeWidget(KARect(7.2f * kUnit, y * kUnit, 3.0f * kUnit, 0.5f * kUnit), kUnit);
        // One pixel high, just under the label: for y = 2.2 it lands at (2.2 + 0.5) * 48 = 129.6,
        // truncated to 129, and x 7.2 * 48 = 345.6 becomes 345.
        scene.addComponent<KASeparator>(
            {static_cast<int>(7.2f * kUnit), static_cast<int>((y + 0.5f) * kUnit), 3 * kUnit, 1});
        y += 0.8f;
    }

    KALabel& padded = scene.add<KALabel>(KARect(7.2f, 4.7f, 3, 0.8f), "padding 10");
    padded.setResizeToFit(false);
    // Top-left placement puts the text in the corner, where the padding of 10 shows as a gap from
    // the edges.
    padded.setJustification(juce::Justification::topLeft);
    padded.setPropertyImmediate(ka::Symbol("padding"), 10.0f);
    padded.resizeWidget(KARect(7.2f * kUnit, 4.7f * kUnit, 3.0f * kUnit, 0.8f * kUnit), kUnit);

    // caption returns the label, so it can be disabled after it is made.
    KALabel& disabled = scene.caption(KARect(7.2f, 5.6f, 3, 0.5f), "disabled label", 1.25f);
    disabled.setEnabled(false);

    // Two-line text in a fixed rectangle: at most two lines are drawn.
    KALabel& twoLines = scene.add<KALabel>(KARect(0.5f, 5.7f, 3, 0.9f),
                                           "A caption long enough to wrap on two lines and more");
    // Resized again after fit-to-size is turned off so the fixed 3 by 0.9 unit rectangle is kept.
    twoLines.setResizeToFit(false);
    twoLines.resizeWidget(KARect(0.5f * kUnit, 5.7f * kUnit, 3.0f * kUnit, 0.9f * kUnit), kUnit);

    // A label with a picture: a small speaker symbol, fitted and centred.
    juce::DrawablePath symbol;
    // The symbol must stay alive until render() below, since the label is given only its address.
    juce::Path p;
    p.addRectangle(0.0f, 6.0f, 6.0f, 8.0f);
    // A 6 by 8 body and a cone from x 6 to 14 and 20 high; the second rectangle overlaps the
    // cone's base. The label fits this 14 by 20 path into its 72 by 72 pixel rectangle.
    p.addTriangle(6.0f, 6.0f, 14.0f, 0.0f, 14.0f, 20.0f);
    p.addRectangle(6.0f, 6.0f, 8.0f, 8.0f);
    symbol.setPath(p);
    symbol.setFill(scene.lookAndFeel.findColour(KALookAndFeel::markingColourId));
    // Empty text, so only the picture is drawn.
    KALabel& pictured = scene.add<KALabel>(KARect(4.5f, 6.9f, 1.5f, 1.5f), "");
    pictured.setDrawable(&symbol);
    pictured.resizeWidget(KARect(4.5f * kUnit, 6.9f * kUnit, 1.5f * kUnit, 1.5f * kUnit), kUnit);
    scene.caption(KARect(0.5f, 7.3f, 4, 0.5f), "picture label (fitted, centred):", 1.0f);

    // The page succeeds or fails with the PNG write.
    return velko::gallery::writePng(scene.render(), folder, "labels.png");
}

bool writeDrawings(const juce::File& folder)
{
    // 480 by 288 pixels, one drawing widget filling most of it.
    Scene scene(10, 6);
    scene.caption(KARect(0.25f, 0.1f, 9, 0.5f),
                  "Drawings: lines, arrows, second colour, line width, dots", 1.5f);

    // A small signal-flow sketch: oscillator -> filter -> amplifier with a modulation arrow.
    KADrawing& d = scene.add<KADrawing>(KARect(0.5f, 0.8f, 9, 4.5f));
    // Points are in the drawing's own coordinates; addPoint's return value is what the operations
    // below name each point by.
    const int a = d.addPoint(Vec2(0.5f, 1.0f));
    const int b = d.addPoint(Vec2(3.0f, 1.0f));
    const int c = d.addPoint(Vec2(5.5f, 1.0f));
    const int e = d.addPoint(Vec2(8.0f, 1.0f));
    const int f = d.addPoint(Vec2(3.0f, 3.5f));
    const int g = d.addPoint(Vec2(5.5f, 3.5f));
    const int h = d.addPoint(Vec2(0.5f, 3.5f));
    const int i = d.addPoint(Vec2(8.0f, 3.5f));
    d.addOperation(KADrawing::opLine, a, b);
    d.addOperation(KADrawing::opArrow2, b, c);
    d.addOperation(KADrawing::opArrow, c, e);
    // Colour and line width are states applied in the order operations are added: the two upward
    // arrows and the thick line use the second colour until opFirstColour switches back for the
    // dots.
    d.addOperation(KADrawing::opSecondColour);
    d.addOperation(KADrawing::opArrow2, f, b);
    d.addOperation(KADrawing::opArrow2, g, c);
    // 3 is the width factor the caption calls "width x 3".
    d.addOperation(KADrawing::opLineWidth, 3, 0);
    d.addOperation(KADrawing::opLine, h, i);
    d.addOperation(KADrawing::opFirstColour);
    // A dot needs one point; the second argument is given as 0.
    d.addOperation(KADrawing::opDot, b, 0);
    d.addOperation(KADrawing::opDot, c, 0);
    d.addOperation(KADrawing::opDot, f, 0);
    d.addOperation(KADrawing::opDot, g, 0);
    // Operations that draw nothing: an unknown type and points that do not exist.
    d.addOperation(3, a, b);
    d.addOperation(KADrawing::opLine, -1, b);
    d.addOperation(KADrawing::opLine, a, 99);

    scene.caption(
        KARect(0.5f, 5.4f, 9, 0.5f),
        "first colour: lines, arrows, dots; second colour: arrows up, thick line (width x 3)",
        0.9f);
    return velko::gallery::writePng(scene.render(), folder, "drawings.png");
}

bool writeEnvelopes(const juce::File& folder)
{
    // 576 by 360 pixels for nine envelopes in three rows of three.
    Scene scene(12, 7.5f);
    scene.caption(KARect(0.25f, 0.1f, 11, 0.5f),
                  "Envelopes (delay, attack, decay, sustain, release, repeat)", 1.5f);
    // Fields follow setEnvelope's parameter order, plus whether sustain is drawn as a switch.
    struct Shape
    {
        const char* name;
        float delay, attack, decay, sustain, release, repeat;
        bool isSwitch;
    } shapes[] = {
        {"all zero", 0, 0, 0, 0, 0, 0, false},
        {"A 0.1 D 0.5 S 0.6 R 1", 0, 0.1f, 0.5f, 0.6f, 1, 0, false},
        {"A 1 D 1 S 0.3 R 2", 0, 1, 1, 0.3f, 2, 0, false},
        {"plucked: A 0 D 2 S 0 R 0.5", 0, 0, 2, 0, 0.5f, 0, false},
        {"repeat 2 Hz", 0, 0.05f, 0.2f, 0.5f, 0.3f, 2, false},
        {"repeat 0.5 Hz, delay 0.3", 0.3f, 0.2f, 0.5f, 0.7f, 0.5f, 0.5f, false},
        {"switch on: D 0.3 A 0.5 R 1", 0.3f, 0.5f, 0, 1, 1, 0, true},
        {"switch off: A 0.5 R 1", 0, 0.5f, 0, 0, 1, 0, true},
        {"NaN attack, inf release", 0, std::numeric_limits<float>::quiet_NaN(), 0.5f, 0.5f,
         std::numeric_limits<float>::infinity(), 0, false},
    };
    int n = 0;
    for (const Shape& s : shapes)
    {
        const float x = 0.5f + 3.8f * static_cast<float>(n % 3);
        // Three per row: n = 4 gives column 1 and row 1, so x = 0.5 + 3.8 = 4.3 and y = 0.9 + 2.2
        // = 3.1.
        const float y = 0.9f + 2.2f * static_cast<float>(n / 3);
        KAEnvelope& env = scene.add<KAEnvelope>(KARect(x, y, 3.2f, 1.5f));
        env.setSustainIsSwitch(s.isSwitch);
        setEnvelope(env, s.delay, s.attack, s.decay, s.sustain, s.release, s.repeat);
        scene.caption(KARect(x, y + 1.55f, 3.5f, 0.4f), s.name, 0.85f);
        ++n;
    }
    return velko::gallery::writePng(scene.render(), folder, "envelopes.png");
}

bool writeImageBank(const juce::File& folder)
{
    // Unlike the other pages, the scene supplies only the background and title: the frame cache is
    // not a widget, so its frames and instances are painted straight into the snapshot taken
    // below.
    Scene scene(15, 5);
    scene.caption(KARect(0.25f, 0.1f, 14.5f, 0.5f),
                  "Image bank: 16 frames (top) and instances showing values 0 .. 1", 1.5f);
    juce::Image canvas = scene.render();

    // 16 frames of a small level meter: a ring that fills with the value.
    KAFrameImageCache bank;
    bank.resetFrameCount();
    // The loop below reads the count back from getNumFrames instead of assuming one.
    bank.setFrameSize(40, 40);
    const juce::Colour outline = scene.lookAndFeel.findColour(KALookAndFeel::outlineColourId);
    const juce::Colour fill = scene.lookAndFeel.findColour(KALookAndFeel::spectrumGreenColourId);
    for (int i = 0; i < bank.getNumFrames(); ++i)
    {
        juce::Graphics g(bank.getFrame(i));
        // Spreads frames evenly over 0 .. 1: with 16 frames, frame 0 is 0, frame 15 is 1 and frame
        // 5 is 5 / 15, about 0.333.
        const float v = static_cast<float>(i) / static_cast<float>(bank.getNumFrames() - 1);
        // Painted back to front: dark disc, then the filled arc, then the outline on top, so the
        // ring's edge is not covered by the fill.
        g.setColour(scene.lookAndFeel.findColour(KALookAndFeel::slightlyDarkColourId));
        g.fillEllipse(2.5f, 2.5f, 36.0f, 36.0f);
        juce::Path arc;
        // From angle 0 to v full turns, with an inner hole of half the size, giving a ring
        // segment: empty at v = 0, a full ring at v = 1.
        arc.addPieSegment(4.5f, 4.5f, 32.0f, 32.0f, 0.0f, v * juce::MathConstants<float>::twoPi,
                          0.5f);
        g.setColour(fill);
        g.fillPath(arc);
        g.setColour(outline);
        g.drawEllipse(2.5f, 2.5f, 36.0f, 36.0f, 1.0f);
    }
    // The frames themselves, one row.
    {
        juce::Graphics g(canvas);
        // Frames are 40 pixels wide and 43 apart from x 20; the 16th ends at 20 + 43 * 15 + 40 =
        // 705, inside the 720 pixel canvas.
        for (int i = 0; i < bank.getNumFrames(); ++i)
            g.drawImageAt(bank.getFrame(i), 20 + 43 * i, 50);
    }
    // Instances at two rows, values 0, 0.1 .. 1 and out-of-range values.
    const float values[] = {
        0.0f, 0.1f, 0.2f, 0.3f, 0.4f,  0.5f, 0.6f,
        0.7f, 0.8f, 0.9f, 1.0f, -1.0f, 2.0f, std::numeric_limits<float>::quiet_NaN()};
    for (int i = 0; i < 14; ++i)
    {
        // Seven per row, 60 pixels apart: instance 9 is at x 20 + 60 * 2 = 140, y 110 + 60 = 170.
        // setInstanceValue is given i, the same position as the addInstance call just made.
        bank.addInstance(Vec2(20.0f + 60.0f * static_cast<float>(i % 7),
                              110.0f + 60.0f * static_cast<float>(i / 7)));
        bank.setInstanceValue(i, values[i]);
    }
    {
        juce::Graphics g(canvas);
        // Instances are drawn before their names, so the text lies on top.
        bank.drawInstances(g);
        g.setColour(scene.lookAndFeel.findColour(KALookAndFeel::markingColourId));
        g.setFont(scene.lookAndFeel.getFont(KALookAndFeel::fontSmall));
        const char* names[] = {"0",   "0.1", "0.2", "0.3", "0.4", "0.5", "0.6",
                               "0.7", "0.8", "0.9", "1",   "-1",  "2",   "NaN"};
        for (int i = 0; i < 14; ++i)
            g.drawText(names[i], 20 + 60 * (i % 7), 152 + 60 * (i / 7), 41, 12,
                       juce::Justification::centred);
    }
    // Writes canvas, which holds the frames and instances; a new render() would not have them.
    return velko::gallery::writePng(canvas, folder, "image_bank.png");
}

bool writeTriggerInputs(const juce::File& folder)
{
    // 384 by 144 pixels, five inputs in a row.
    Scene scene(8, 3);
    scene.caption(KARect(0.25f, 0.1f, 7.5f, 0.5f), "Trigger inputs", 1.5f);
    struct Input
    {
        const char* name;
        bool bottom, highlight;
        // An empty KASignal means no colour: the colour property is only sent when the signal has
        // at least four values.
        KASignal colour;
    } inputs[] = {
        {"up", false, false, KASignal()},
        {"down", true, false, KASignal()},
        {"up, lit red", false, true, KASignal{1.0f, 0.2f, 0.1f, 1.0f}},
        {"down, lit green", true, true, KASignal{0.1f, 0.9f, 0.2f, 0.8f}},
        {"lit, no colour", false, true, KASignal()},
    };
    int n = 0;
    for (const Input& in : inputs)
    {
        // 1.5 units apart: the five inputs start at 0.5, 2.0, 3.5, 5.0 and 6.5, the last ending at
        // 7.5 of the 8 unit width.
        const float x = 0.5f + 1.5f * static_cast<float>(n);
        KATriggerInput& t = scene.add<KATriggerInput>(KARect(x, 0.9f, 1, 1));
        // The flags are sent as float properties, 1 for true and 0 for false.
        t.setPropertyImmediate(ka::Symbol("bottom"), in.bottom ? 1.0f : 0.0f);
        t.setPropertyImmediate(ka::Symbol("highlight"), in.highlight ? 1.0f : 0.0f);
        // So the last input is lit without any colour ever being set.
        if (in.colour.getSize() >= 4)
            t.setPropertyImmediate(ka::Symbol("highlight_color"), in.colour);
        // 0.2 units wider on each side than the 1 unit input, to leave room for the longer names.
        scene.caption(KARect(x - 0.2f, 2.0f, 1.6f, 0.4f), in.name, 0.8f);
        ++n;
    }
    return velko::gallery::writePng(scene.render(), folder, "trigger_inputs.png");
}

bool writeSeparatorsAndProgress(const juce::File& folder)
{
    // 384 by 240 pixels: three separators above, six progress bars below.
    Scene scene(8, 5);
    scene.caption(KARect(0.25f, 0.1f, 7.5f, 0.5f), "Separators and progress bars", 1.5f);
    // Pixel rectangles: 7 * 48 = 336 wide; the vertical one is 9 wide and 144 high at x 7 * 48 +
    // 20 = 356.
    scene.addComponent<KASeparator>({24, 48, 7 * kUnit, 1});
    scene.addComponent<KASeparator>({24, 60, 7 * kUnit, 9}); // drawn across its middle row
    scene.addComponent<KASeparator>({7 * kUnit + 20, 80, 9, 3 * kUnit});
    scene.caption(KARect(0.5f, 1.4f, 5, 0.4f),
                  "horizontal 1 px and 9 px high; vertical at the right", 0.85f);

    const float progress[] = {0.0f, 0.25f, 0.5f,
                              1.0f, 1.7f,  std::numeric_limits<float>::quiet_NaN()};
    // Parallel to progress; the loop count of 6 must match both arrays.
    const char* names[] = {"0", "0.25", "0.5", "1", "1.7 (limited to 1)", "NaN (counts as 0)"};
    for (int i = 0; i < 6; ++i)
    {
        // 0.45 units apart from 2.0: the last bar starts at 4.25 and ends at 4.55, inside the 5
        // unit height.
        const float y = 2.0f + 0.45f * static_cast<float>(i);
        KAProgressBar& bar = scene.add<KAProgressBar>(KARect(0.5f, y, 3.5f, 0.3f));
        bar.setPropertyImmediate(ka::Symbol("progress"), progress[i]);
        // Raised by 0.05 so the 0.4 high caption shares the bar's centre: bar y + 0.15, caption y
        // - 0.05 + 0.2 = y + 0.15.
        scene.caption(KARect(4.2f, y - 0.05f, 2.8f, 0.4f), names[i], 0.85f);
    }
    return velko::gallery::writePng(scene.render(), folder, "separators_progress.png");
}

// Static objects register these pages at start-up in this order; main writes them in registration
// order and prints these names.
const velko::gallery::Registration labels{"labels", writeLabels};
const velko::gallery::Registration drawings{"drawings", writeDrawings};
const velko::gallery::Registration envelopes{"envelopes", writeEnvelopes};
const velko::gallery::Registration imageBank{"image bank", writeImageBank};
const velko::gallery::Registration triggerInputs{"trigger inputs", writeTriggerInputs};
const velko::gallery::Registration separators{"separators and progress",
                                              writeSeparatorsAndProgress};

} // namespace
