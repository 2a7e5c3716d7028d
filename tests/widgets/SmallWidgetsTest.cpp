// The panel, the trigger input, the progress bar and the separator: placement and the pixels
// each one paints.
#include "DisplayRig.h"

#include "core/Signal.h"
#include "widgets/Panel.h"
#include "widgets/ProgressBar.h"
#include "widgets/Separator.h"
#include "widgets/TriggerInput.h"

#include <gtest/gtest.h>

#include <limits>

using velko::test::DisplayRig;

namespace
{
int countPainted(const juce::Image& image)
{
    int n = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x) n += image.getPixelAt(x, y).getAlpha() > 0;
    return n;
}

// The painted pixels' bounding box.
juce::Rectangle<int> paintedArea(const juce::Image& image)
{
    juce::Rectangle<int> area;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt(x, y).getAlpha() > 0)
                area = area.isEmpty() ? juce::Rectangle<int>(x, y, 1, 1)
                                      : area.getUnion(juce::Rectangle<int>(x, y, 1, 1));
    return area;
}

} // namespace

TEST(Panel, TakesItsRectangleAndPaintsNothing)
{
    DisplayRig rig;
    KAPanel panel(&rig.top);
    rig.place(panel, KARect(10.9f, 20.5f, 30.99f, 40.0f));
    EXPECT_EQ(panel.getBounds(), juce::Rectangle<int>(10, 20, 30, 40));
    EXPECT_EQ(countPainted(DisplayRig::paintToImage(panel)), 0);
}

TEST(TriggerInput, BecomesAnOddSquareAroundTheGridCentre)
{
    struct Case
    {
        KARect grid;
        int unit;
        KARect pixels;
        juce::Rectangle<int> bounds;
    } cases[] = {
        // 20 x 12 pixels: radius 6, a 13 x 13 square whose top-left is the centre less 6.
        {KARect(1, 1, 20.0f / 24, 0.5f), 24, KARect(24, 24, 20, 12), {28, 24, 13, 13}},
        {KARect(2, 3, 1, 1), 10, KARect(20, 30, 10, 10), {20, 30, 11, 11}},
        {KARect(0, 0, 0, 0), 24, KARect(0, 0, 0, 0), {0, 0, 1, 1}},
    };
    DisplayRig rig;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.pixels);
        KATriggerInput input(&rig.top);
        input.setGridBounds(c.grid);
        rig.place(input, c.pixels, c.unit);
        EXPECT_EQ(input.getBounds(), c.bounds);
        EXPECT_FLOAT_EQ(input.getLineWidth(), static_cast<float>(c.unit) / 48.0f);
    }
}

TEST(TriggerInput, PointsUpOrDownAndLightsUp)
{
    DisplayRig rig;
    const juce::Colour deep(0xff203040);
    KATriggerInput input(&rig.top);
    input.setColour(KALookAndFeel::deepColourId, deep);
    input.setGridBounds(KARect(1, 1, 1, 1));
    rig.place(input, KARect(20, 20, 20, 20), 20); // 21 x 21, a = 4, base on y = 10.5 - 0.5
    ASSERT_EQ(input.getWidth(), 21);

    // Up: the base on the line y = 10, the apex 4 px above it, 8 px wide about x = 10.5.
    juce::Image image = DisplayRig::paintToImage(input);
    EXPECT_EQ(image.getPixelAt(10, 8), deep);
    EXPECT_EQ(paintedArea(image), juce::Rectangle<int>(6, 6, 9, 4));
    // Down: the same triangle turned about the centre.
    input.setPropertyImmediate(ka::Symbol("bottom"), 1.0f);
    image = DisplayRig::paintToImage(input);
    EXPECT_EQ(image.getPixelAt(10, 11), deep);
    EXPECT_EQ(paintedArea(image), juce::Rectangle<int>(6, 10, 9, 4));
    const juce::Image down = image;

    // Lit without a colour: the highlight is transparent and changes nothing.
    input.setPropertyImmediate(ka::Symbol("highlight"), 1.0f);
    image = DisplayRig::paintToImage(input);
    EXPECT_EQ(image.getPixelAt(10, 11), deep);
    // Lit with an opaque red: red over the whole triangle.
    input.setPropertyImmediate(ka::Symbol("highlight_color"), KASignal{1.0f, 0.0f, 0.0f, 1.0f});
    image = DisplayRig::paintToImage(input);
    EXPECT_EQ(image.getPixelAt(10, 11), juce::Colour(0xffff0000));
    EXPECT_EQ(paintedArea(image), paintedArea(down));
    // Not lit: the colour is kept but not drawn.
    input.setPropertyImmediate(ka::Symbol("highlight"), 0.0f);
    EXPECT_EQ(DisplayRig::paintToImage(input).getPixelAt(10, 11), deep);
}

TEST(ProgressBar, FillsTheFractionInsideAnOutline)
{
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    constexpr float kInf = std::numeric_limits<float>::infinity();
    struct Case
    {
        const char* name;
        bool set;
        float progress;
        int filledColumns; // columns filled all the way down
    } cases[] = {
        {"half", true, 0.5f, 50}, {"missing", false, 0, 0},    {"zero", true, 0, 0},
        {"full", true, 1, 100},   {"above one", true, 7, 100}, {"negative", true, -1, 0},
        {"NaN", true, kNaN, 0},   {"infinite", true, kInf, 0},
    };
    DisplayRig rig;
    const juce::Colour marking(0xff101010);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        KAProgressBar bar(&rig.top);
        bar.setColour(KALookAndFeel::markingColourId, marking);
        if (c.set) bar.setPropertyImmediate(ka::Symbol("progress"), c.progress);
        rig.place(bar, KARect(0, 0, 100, 10));
        const juce::Image image = DisplayRig::paintToImage(bar);
        int filled = 0;
        for (int x = 0; x < 100; ++x) filled += image.getPixelAt(x, 5) == marking;
        // The outline's left and right columns are always there.
        const int expected = c.filledColumns + (c.filledColumns == 0) + (c.filledColumns < 100);
        EXPECT_EQ(filled, expected);
        EXPECT_EQ(image.getPixelAt(50, 0), marking);
        EXPECT_EQ(image.getPixelAt(50, 9), marking);
        EXPECT_EQ(image.getPixelAt(49, 5) == marking, c.filledColumns >= 50);
    }
}

TEST(Separator, DrawsOneLineAcrossItsMiddle)
{
    struct Case
    {
        int w, h;
        juce::Rectangle<int> line;
    } cases[] = {
        {1, 30, {0, 0, 1, 30}}, // vertical at W / 2 = 0
        {30, 1, {0, 0, 30, 1}}, // horizontal at H / 2 = 0
        {10, 30, {5, 0, 1, 30}},
        {30, 30, {0, 15, 30, 1}}, // square: horizontal
        {0, 0, {}},
        {0, 5, {}}, // vertical, W / 2 = 0 but nothing to fill in: width 0 clips it
    };
    DisplayRig rig;
    const juce::Colour line(0xff00ff00);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
        KASeparator separator;
        separator.setColour(KASeparator::lineColourId, line);
        separator.setSize(c.w, c.h);
        // Painted into an image of at least 40 x 40 so that nothing outside the line hides.
        juce::Image image(juce::Image::ARGB, 40, 40, true);
        {
            juce::Graphics g(image);
            g.reduceClipRegion(0, 0, c.w, c.h);
            separator.paint(g);
        }
        EXPECT_EQ(paintedArea(image), c.line);
        if (!c.line.isEmpty())
        {
            EXPECT_EQ(image.getPixelAt(c.line.getX(), c.line.getY()), line);
        }
    }
}

TEST(Separator, TakesItsLineColourFromTheLookAndFeel)
{
    DisplayRig rig;
    KASeparator separator;
    separator.setLookAndFeel(&rig.lookAndFeel);
    EXPECT_EQ(separator.findColour(KASeparator::lineColourId),
              rig.lookAndFeel.findColour(KALookAndFeel::textColourId));
    separator.setLookAndFeel(nullptr);
}
