// The look-and-feel's shapes and its drawing of JUCE's menus and alert windows.
#include "WidgetFixture.h"

#include "support/WindowManagerAtoms.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace
{

using velko::test::WidgetFixture;

// Renders draw into a fresh w×h ARGB image that starts fully transparent, so any pixel with alpha
// afterwards was inked by draw.
juce::Image paint(int w, int h, const std::function<void(juce::Graphics&)>& draw)
{
    juce::Image image(juce::Image::ARGB, w, h, true);
    juce::Graphics g(image);
    draw(g);
    return image;
}

// Counts every pixel with any alpha. On an image from paint, a count of zero means draw left no
// mark.
int inkedPixels(const juce::Image& image)
{
    int n = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x) n += image.getPixelAt(x, y).getAlpha() > 0;
    return n;
}

TEST(ButtonShape, PathSitsOnPixelCentresWithSquareOrRoundCorners)
{
    // Each case gives makeButtonPath a position, size, radius and flags, and states the bounds the
    // path must have and whether all four corners stay square.
    const struct
    {
        const char* name;
        float x, y, w, h, r;
        int flags;
        juce::Rectangle<float> bounds;
        bool rectangle; // four corners exactly
    } cases[] = {
        {"radius 0", 3.7f, 4.2f, 20.0f, 10.0f, 0.0f, 0, {3.5f, 4.5f, 19.0f, 9.0f}, true},
        {"square flags", 0.0f, 0.0f, 20.0f, 10.0f, 4.0f, 0xAA, {0.5f, 0.5f, 19.0f, 9.0f}, true},
        {"rounded", 0.0f, 0.0f, 20.0f, 10.0f, 4.0f, 0, {0.5f, 0.5f, 19.0f, 9.0f}, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        juce::Path p;
        // The expected bounds show the snapping. x 3.7 and y 4.2 round to 3 and 4, and adding 0.5
        // puts them on pixel centres at 3.5 and 4.5. Width 20 and height 10 each lose one pixel,
        // giving 19 and 9.
        KALookAndFeel::makeButtonPath(p, c.x, c.y, c.w, c.h, c.r, c.flags, 0.0f, 0.0f);
        EXPECT_EQ(p.getBounds(), c.bounds);
        const juce::Rectangle<float> b = c.bounds;
        for (auto corner : {b.getTopLeft(), b.getTopRight(), b.getBottomLeft(), b.getBottomRight()})
        {
            // A rounded corner leaves its exact corner point outside the path.
            const juce::Point<float> inside = corner + (b.getCentre() - corner) * 0.01f;
            // The probe sits 1% of the way from the corner toward the centre. It is inside the
            // path only for radius 0 or the 0xAA flags.
            EXPECT_EQ(p.contains(inside), c.rectangle);
        }
    }
}

TEST(ButtonShape, EachSquareFlagSquaresItsOwnCorner)
{
    // Corners in the order top-left, top-right, bottom-right, bottom-left.
    const struct
    {
        int flags;
        bool square[4];
    } cases[] = {{0x02, {true, false, false, false}},
                 {0x08, {false, true, false, false}},
                 {0x20, {false, false, true, false}},
                 {0x80, {false, false, false, true}}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.flags);
        juce::Path p;
        // With radius 6 on a 40×20 shape, each probe is one pixel in from its corner. That point
        // falls in a rounded corner's cut-off, so a probe is inside only where the flag squared
        // that corner.
        KALookAndFeel::makeButtonPath(p, 0.0f, 0.0f, 40.0f, 20.0f, 6.0f, c.flags, 0.0f, 0.0f);
        const juce::Point<float> corners[] = {
            {1.0f, 1.0f}, {38.0f, 1.0f}, {38.0f, 18.0f}, {1.0f, 18.0f}};
        for (int i = 0; i < 4; ++i) EXPECT_EQ(p.contains(corners[i]), c.square[i]) << i;
    }
}

TEST(ButtonShape, NotchPointsAtItsTarget)
{
    juce::Path p;
    // A notch in the top edge toward a point above the shape.
    KALookAndFeel::makeButtonPath(p, 0.0f, 10.0f, 40.0f, 20.0f, 0.0f, 0xAA | 0x04, 20.0f, 4.0f);
    EXPECT_FLOAT_EQ(p.getBounds().getY(), 3.5f); // the tip at (nx + 0.5, ny - 0.5)
    // (20.5, 6) lies between the tip and the top edge, so only the notch can cover it. (5, 6) is
    // at the same height but far from the notch, so it must stay outside.
    EXPECT_TRUE(p.contains(20.5f, 6.0f));
    EXPECT_FALSE(p.contains(5.0f, 6.0f));
}

TEST(ButtonShape, OutlineOnlyAboveItsThresholdAndNothingWithoutWidth)
{
    WidgetFixture f;
    KALookAndFeel& lf = f.root.lookAndFeel;
    const juce::Colour fill = juce::Colours::transparentBlack;
    const juce::Colour outline = juce::Colours::black;
    // The fill is transparent, so only the outline can ink the image. A 1-pixel line must show, a
    // 0.05 line is below the threshold, and a zero or negative width leaves no shape to stroke.
    const struct
    {
        float width, lineWidth;
        bool inked;
    } cases[] = {
        {20.0f, 1.0f, true}, {20.0f, 0.05f, false}, {0.0f, 1.0f, false}, {-5.0f, 1.0f, false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.lineWidth);
        const juce::Image image =
            paint(30, 30,
                  [&](juce::Graphics& g)
                  { lf.drawButtonShape(g, 2, 2, c.width, 20, 3, fill, outline, c.lineWidth, 0); });
        EXPECT_EQ(inkedPixels(image) > 0, c.inked);
    }
    // A rectangle with no height draws nothing either.
    const juce::Image flat = paint(
        30, 30,
        [&](juce::Graphics& g)
        { lf.drawButtonShape(g, KARect(2, 2, 20, 0), 3, juce::Colours::red, outline, 1.0f, 0); });
    // The KARect overload is checked on its own. A red fill would show if a zero-height rectangle
    // were filled at all.
    EXPECT_EQ(inkedPixels(flat), 0);
}

TEST(ButtonShape, SunkShadesTheTopDarkerThanPlain)
{
    WidgetFixture f;
    KALookAndFeel& lf = f.root.lookAndFeel;
    const juce::Colour fill = juce::Colour::fromHSV(0.6f, 0.4f, 0.9f, 1.0f);
    // Paints a 60×30 button with the given flags and reads the brightness of one pixel.
    auto brightnessAt = [&](int flags, int x, int y)
    {
        const juce::Image image = paint(
            60, 30,
            [&](juce::Graphics& g)
            { lf.drawButtonShape(g, 0, 0, 60, 30, 4, fill, juce::Colours::black, 1.0f, flags); });
        return image.getPixelAt(x, y).getBrightness();
    };
    EXPECT_NEAR(brightnessAt(0, 30, 15), fill.getBrightness(), 0.01f);
    // Flag 0x200 must make the pixel at y 3 darker by more than 0.05 than the same pixel without
    // it. It must also leave the centre below the fill's own brightness.
    EXPECT_LT(brightnessAt(0x200, 30, 3), brightnessAt(0, 30, 3) - 0.05f); // inner shadow
    EXPECT_LT(brightnessAt(0x200, 30, 15), fill.getBrightness());
}

// A button-like widget for the text helpers.
class TextWidget : public juce::Component, public KAWidget
{
public:
    // The widget and its juce::Component are one object, so the constructor hands KAWidget its own
    // component before the test adds it to the container.
    explicit TextWidget(KAWidgetContainer* parent) : KAWidget(parent) { setComponent(this); }
};

TEST(ButtonText, SizeFollowsTheSizeFactorOrTheHeightAndDisabledTextIsDimmed)
{
    WidgetFixture f;
    KALookAndFeel& lf = f.root.lookAndFeel;
    TextWidget w(&f.root.top);
    f.root.top.addWidget(&w, "button");
    w.setBounds(0, 0, 120, 30);
    w.setGridUnit(24);
    const struct
    {
        float factor;
        int size;
    } cases[] = {{1.0f, 15}, {0.1f, 6}, {5.0f, 48}, {0.0f, 19}, {-1.0f, 19}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.factor);
        w.setSizeFactor(c.factor);
        EXPECT_EQ(lf.getButtonTextSize(w), c.size);
    }

    w.setSizeFactor(1.0f);
    // The factor goes back to 1 before drawing. The drawn text is read from the widget's
    // "processed_text" property.
    w.setProperty("processed_text", "Init");
    // Returns the highest alpha of any pixel, a measure of the strongest stroke in the text.
    auto darkest = [&]
    {
        juce::Image image(juce::Image::ARGB, 120, 30, true);
        juce::Graphics g(image);
        lf.drawButtonText(g, w, juce::Colours::black);
        int alpha = 0;
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 120; ++x)
                alpha = std::max<int>(alpha, image.getPixelAt(x, y).getAlpha());
        return alpha;
    };
    EXPECT_GT(darkest(), 200);
    // Disabled text must draw at about a third of full ink, as 0.33 × 255 is about 84, under the
    // limit of 90.
    w.setEnabled(false);
    EXPECT_LE(darkest(), 90); // 0.33 of full ink
}

TEST(PopupMenuDrawing, SeparatorIsOneLineAndItemsMeasureFromTheStandardHeight)
{
    WidgetFixture f;
    KALookAndFeel& lf = f.root.lookAndFeel;
    const juce::Image image =
        paint(100, 12,
              [&](juce::Graphics& g)
              {
                  // With isSeparator set, the 12-pixel row must hold ink on y 5 only. That line
                  // starts inset from the left edge.
                  lf.drawPopupMenuItem(g, {0, 0, 100, 12}, true, true, false, false, false, {}, {},
                                       nullptr, nullptr);
              });
    // Counts rows that hold any ink. A separator drawn as a band, or drawn twice, would count more
    // than one.
    int rows = 0;
    for (int y = 0; y < 12; ++y)
    {
        bool inked = false;
        for (int x = 0; x < 100; ++x) inked = inked || image.getPixelAt(x, y).getAlpha() > 0;
        rows += inked;
        if (inked)
        {
            EXPECT_EQ(y, 5);
        }
    }
    EXPECT_EQ(rows, 1);
    EXPECT_EQ(image.getPixelAt(2, 5).getAlpha(), 0); // inset by 5
    EXPECT_GT(image.getPixelAt(5, 5).getAlpha(), 0);

    // At standardHeight 20 the item keeps that height. Its width is the text's width at height
    // 17.75, rounded up, plus 40.
    int w = 0, h = 0;
    lf.getIdealPopupMenuItemSize("Load preset", false, 20, w, h);
    EXPECT_EQ(h, 20);
    juce::Font font = lf.getPopupMenuFont();
    font.setHeight(17.75f);
    EXPECT_EQ(w, static_cast<int>(std::ceil(font.getStringWidthFloat("Load preset"))) + 40);
    // A standard height of zero must still give an item at least one pixel high.
    lf.getIdealPopupMenuItemSize("Load preset", false, 0, w, h);
    EXPECT_EQ(h, 1); // round(1.3 x 0.75)
}

TEST(PopupMenuDrawing, HighlightedItemFillsWithTheHighlightColour)
{
    WidgetFixture f;
    KALookAndFeel& lf = f.root.lookAndFeel;
    const juce::Image image =
        paint(120, 20,
              [&](juce::Graphics& g)
              {
                  // Here the item is not a separator and is active, highlighted, ticked and has a
                  // submenu. Only the one-pixel border at the edge stays unfilled.
                  lf.drawPopupMenuItem(g, {0, 0, 120, 20}, false, true, true, true, true, "Init",
                                       "", nullptr, nullptr);
              });
    EXPECT_EQ(image.getPixelAt(0, 0).getAlpha(), 0); // inset by 1
    EXPECT_EQ(image.getPixelAt(60, 1),
              lf.findColour(juce::PopupMenu::highlightedBackgroundColourId));
}

// U+FFFF has no glyph in any face: every face draws its missing-glyph box for it. A text that
// paints exactly as a row of those boxes was drawn in a face without its glyphs.
juce::String noGlyphs(int count)
{
    // Appends count copies of U+FFFF.
    juce::String text;
    for (int i = 0; i < count; ++i) text += juce::String::charToString(0xFFFF);
    return text;
}

const juce::String kCJK = juce::String::fromUTF8("\xe9\x9f\xb3\xe8\x89\xb2");   // two ideographs
const juce::String kNotes = juce::String::fromUTF8("\xe2\x99\xaa\xe2\x99\xab"); // two notes

// Images of different sizes count as different before any pixel is read. A test expecting a
// difference must compare images of equal bounds, or it passes for the wrong reason.
bool samePixels(const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds()) return false;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt(x, y) != b.getPixelAt(x, y)) return false;
    return true;
}

std::unique_ptr<juce::AlertWindow> alert(KALookAndFeel& lf, const juce::String& title,
                                         const juce::String& message,
                                         juce::Component* associated = nullptr)
{
    // Builds the alert through the look-and-feel's own factory, with "OK" and "Cancel" and no
    // icon. numButtons is 2, so the empty third label is not used. The raw pointer returned is
    // owned by the unique_ptr.
    return std::unique_ptr<juce::AlertWindow>(lf.createAlertWindow(
        title, message, "OK", "Cancel", {}, juce::MessageBoxIconType::NoIcon, 2, associated));
}

std::vector<juce::TextButton*> buttonsOf(juce::Component& window)
{
    // Collects only the TextButton children, in child order.
    std::vector<juce::TextButton*> buttons;
    for (juce::Component* c : window.getChildren())
        if (auto* b = dynamic_cast<juce::TextButton*>(c)) buttons.push_back(b);
    return buttons;
}

// An alert window is as large as its text and buttons need, with them inside, and a long
// message is wrapped to lines no wider than the window's text may be.
TEST(AlertWindows, SizedToTheirTextWithTheButtonsInside)
{
    // JUCE sizes an alert window from the screen it will appear on.
    velko::test::WindowManagerAtoms atoms;
    // Without a window manager the test is skipped rather than failed.
    if (!atoms.ready()) GTEST_SKIP() << "needs a display (scripts/run-tests starts one)";
    WidgetFixture f;
    KALookAndFeel& lf = f.root.lookAndFeel;
    juce::String longMessage;
    // Twenty copies of one sentence make a message long enough to need several lines.
    for (int i = 0; i < 20; ++i) longMessage << "The preset folder could not be written. ";
    // An unbroken 120-character name makes a word longer than any line, and the wrapping must
    // still split it.
    const juce::String path = "/home/someone/.config/Kestrow Audio/Velko/" +
                              juce::String(std::string(120, 'x')) + ".kapreset";
    const struct
    {
        const char* name;
        juce::String title, message;
        int minLines, maxLines, maxHeight;
    } cases[] = {
        {"short", {}, "Overwrite?", 1, 1, 120},
        {"title", "Error", "Could not save.", 1, 1, 160},
        {"long", {}, longMessage, 3, 40, 600},
        {"a path longer than a line", {}, "The file " + path + " already exists.", 2, 10, 250},
        {"CJK", {}, kCJK + kCJK + kCJK + " " + kNotes, 1, 1, 120},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto window = alert(lf, c.title, c.message);
        // The window must be the look-and-feel's own subclass, whose message lines and message
        // area are read below.
        auto* ka = dynamic_cast<KAAlertWindow*>(window.get());
        ASSERT_NE(ka, nullptr);
        EXPECT_EQ(&window->getLookAndFeel(), static_cast<juce::LookAndFeel*>(&lf));
        EXPECT_LE(window->getHeight(), c.maxHeight);
        EXPECT_GE(ka->getMessageLines().size(), c.minLines);
        EXPECT_LE(ka->getMessageLines().size(), c.maxLines);
        // Spaces are removed on both sides because wrapping may consume the space at each break.
        // Every other character must survive, in order.
        EXPECT_EQ(ka->getMessageLines().joinIntoString("").removeCharacters(" "),
                  c.message.removeCharacters(" "))
            << "the lines hold the whole message";
        const juce::Font font = lf.getAlertWindowMessageFont();
        // Each wrapped line, measured in the message font, must fit within the message area's
        // width.
        for (const juce::String& line : ka->getMessageLines())
            EXPECT_LE(lf.getTextRunsWidth(line, font),
                      static_cast<float>(ka->getMessageArea().getWidth()))
                << line;
        EXPECT_TRUE(window->getLocalBounds().contains(ka->getMessageArea()));
        const auto buttons = buttonsOf(*window);
        ASSERT_EQ(buttons.size(), 2u);
        EXPECT_EQ(buttons[0]->getButtonText(), "OK");
        EXPECT_LT(buttons[0]->getRight(), buttons[1]->getX()) << "OK at the left, as JUCE has it";
        for (juce::TextButton* b : buttons)
        {
            // Each button must lie wholly inside the window and start at or below the message
            // area's bottom.
            EXPECT_TRUE(window->getLocalBounds().contains(b->getBounds()));
            EXPECT_GE(b->getY(), ka->getMessageArea().getBottom());
        }
    }
}

// The window stands on the middle of the component it belongs to (the editor), not lower.
TEST(AlertWindows, CentredOnTheirComponent)
{
    velko::test::WindowManagerAtoms atoms;
    if (!atoms.ready()) GTEST_SKIP() << "needs a display (scripts/run-tests starts one)";
    WidgetFixture f;
    KALookAndFeel& lf = f.root.lookAndFeel;
    juce::Component editor;
    // The editor is placed away from the origin, so a window centred on the screen or on the
    // origin would not pass.
    editor.setBounds(300, 200, 912, 624);
    for (const juce::String& message : {juce::String("Overwrite?"), kCJK + " already exists."})
    {
        SCOPED_TRACE(message);
        auto window = alert(lf, {}, message, &editor);
        // The one-pixel tolerance covers rounding an odd size difference to whole pixels.
        EXPECT_NEAR(window->getBounds().getCentreX(), editor.getBounds().getCentreX(), 1);
        EXPECT_NEAR(window->getBounds().getCentreY(), editor.getBounds().getCentreY(), 1);
    }
}

// The title, the message and the button texts draw CJK and symbols with glyphs of a face that
// has them, not as the message font's missing-glyph boxes.
TEST(AlertWindows, TitleMessageAndButtonsDrawEveryScript)
{
    velko::test::WindowManagerAtoms atoms;
    if (!atoms.ready()) GTEST_SKIP() << "needs a display (scripts/run-tests starts one)";
    WidgetFixture f;
    KALookAndFeel& lf = f.root.lookAndFeel;
    for (const juce::String& text : {kCJK, kNotes})
    {
        SCOPED_TRACE(text);
        // The same window but for the text: boxes where the glyphs are missing.
        auto drawn = alert(lf, text, text);
        // The box window gets the drawn window's bounds, because samePixels calls snapshots of
        // different sizes different without comparing them.
        auto boxes = alert(lf, noGlyphs(2), noGlyphs(2));
        boxes->setBounds(drawn->getBounds());
        EXPECT_FALSE(samePixels(drawn->createComponentSnapshot(drawn->getLocalBounds()),
                                boxes->createComponentSnapshot(boxes->getLocalBounds())));

        juce::TextButton button(text), boxButton(noGlyphs(2));
        // Both buttons use the look-and-feel and the same 80×20 size, so their snapshots compare
        // pixel by pixel.
        for (juce::TextButton* b : {&button, &boxButton})
        {
            b->setLookAndFeel(&lf);
            b->setSize(80, 20);
        }
        EXPECT_FALSE(samePixels(button.createComponentSnapshot(button.getLocalBounds()),
                                boxButton.createComponentSnapshot(boxButton.getLocalBounds())));
        // The look-and-feel is detached before the buttons go out of scope.
        for (juce::TextButton* b : {&button, &boxButton}) b->setLookAndFeel(nullptr);
    }
}

// A file list row draws a CJK file name and its size with glyphs: the size is Latin, which the
// CJK name's face has no glyphs for.
TEST(FileBrowserRows, NameAndSizeDrawEveryScript)
{
    WidgetFixture f;
    KALookAndFeel& lf = f.root.lookAndFeel;
    // The browser opens files with no starting file, filter or preview. Only its display component
    // is used, as drawFileBrowserRow takes it as an argument.
    juce::FileBrowserComponent browser(juce::FileBrowserComponent::openMode |
                                           juce::FileBrowserComponent::canSelectFiles,
                                       juce::File(), nullptr, nullptr);
    juce::DirectoryContentsDisplayComponent* list = browser.getDisplayComponent();
    ASSERT_NE(list, nullptr);
    auto row = [&](const juce::String& name, const juce::String& size)
    {
        return paint(300, 20,
                     [&](juce::Graphics& g)
                     {
                         lf.drawFileBrowserRow(g, 300, 20, juce::File(), name, nullptr, size, {},
                                               false, false, 0, *list);
                     });
    };
    // One box, a space and five boxes mirror the shape of "2 bytes", so only the glyphs differ.
    const juce::String noSize = noGlyphs(1) + " " + noGlyphs(5);
    EXPECT_FALSE(samePixels(row(kCJK, "2 bytes"), row(noGlyphs(2), "2 bytes"))) << "the name";
    // Each comparison changes only one of the two texts, so each text must draw with real glyphs
    // on its own.
    EXPECT_FALSE(samePixels(row(kCJK, "2 bytes"), row(kCJK, noSize))) << "the size";
}

// A text editor given its runs draws each character in a face that has it, keeps its text,
// and types new text in the font given.
TEST(TextEditorRuns, EachRunInAFaceThatHasItsGlyphs)
{
    WidgetFixture f;
    KALookAndFeel& lf = f.root.lookAndFeel;
    // The small font at height 14 is both set on the editor and passed as the run font. After
    // applyTextRuns, the editor's text and font must be unchanged.
    const juce::Font font = lf.getFont(KALookAndFeel::fontSmall).withHeight(14.0f);
    auto paintBox = [&](const juce::String& text)
    {
        juce::TextEditor box;
        box.setLookAndFeel(&lf);
        box.setSize(200, 20);
        box.setFont(font);
        box.setText(text, false);
        lf.applyTextRuns(box, font);
        EXPECT_EQ(box.getText(), text);
        EXPECT_EQ(box.getFont(), font);
        const juce::Image image = box.createComponentSnapshot(box.getLocalBounds());
        // The look-and-feel is detached before the editor goes out of scope.
        box.setLookAndFeel(nullptr);
        return image;
    };
    for (const juce::String& text : {kCJK, kNotes})
    {
        SCOPED_TRACE(text);
        EXPECT_FALSE(samePixels(paintBox("Bass " + text), paintBox("Bass " + noGlyphs(2))));
    }
    EXPECT_TRUE(samePixels(paintBox("Bass"), paintBox("Bass"))) << "the comparison itself";
}

} // namespace
