// Line drawings: placement, points that follow the grid unit, and what each operation paints.
#include "DisplayRig.h"

#include "widgets/Drawing.h"

#include <gtest/gtest.h>

using velko::test::DisplayRig;

namespace
{
const juce::Colour kFirst(0xffff0000);
const juce::Colour kSecond(0xff0000ff);

// A drawing 100 x 100 pixels at grid unit 48 with points at the four corners of a 1-unit
// square at (0.5, 0.5) grid units: 0 top-left (24, 24), 1 top-right (72, 24), 2 bottom-left
// (24, 72), 3 bottom-right (72, 72). Its colours are pure red and pure blue.
struct DrawingRig
{
    DrawingRig()
    {
        rig.lookAndFeel.setGridUnitSize(48.0f);
        rig.lookAndFeel.setColour(KALookAndFeel::drawingColourId, kFirst);
        rig.lookAndFeel.setColour(KALookAndFeel::drawingSecondColourId, kSecond);
        drawing = std::make_unique<KADrawing>(&rig.top);
        drawing->addPoint(Vec2(0.5f, 0.5f));
        drawing->addPoint(Vec2(1.5f, 0.5f));
        drawing->addPoint(Vec2(0.5f, 1.5f));
        drawing->addPoint(Vec2(1.5f, 1.5f));
    }
    juce::Image paint()
    {
        rig.place(*drawing, KARect(0, 0, 100, 100), 48);
        return DisplayRig::paintToImage(*drawing);
    }
    DisplayRig rig;
    std::unique_ptr<KADrawing> drawing;
};

int countPainted(const juce::Image& image)
{
    int n = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x) n += image.getPixelAt(x, y).getAlpha() > 0;
    return n;
}
} // namespace

TEST(Drawing, PlacementAndPoints)
{
    DisplayRig rig;
    KADrawing drawing(&rig.top);
    EXPECT_EQ(drawing.addPoint(Vec2(1.0f, 2.0f)), 0);
    EXPECT_EQ(drawing.addPoint(Vec2(0.25f, 0.5f)), 1);
    drawing.setOffset(Vec2(3.0f, -2.0f));
    struct Case
    {
        KARect rect;
        juce::Rectangle<int> bounds;
    } cases[] = {
        {KARect(10, 20, 0, 0), {13, 18, 1, 1}}, // a side of 0 becomes 1
        {KARect(10.7f, 20.2f, 30.9f, 0.5f), {13, 18, 30, 0}},
        {KARect(0, 0, 50, 60), {3, -2, 50, 60}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.rect);
        rig.place(drawing, c.rect, 20);
        EXPECT_EQ(drawing.getBounds(), c.bounds);
    }
    EXPECT_EQ(drawing.getPixelPoints()[0], Vec2(20.0f, 40.0f));
    EXPECT_EQ(drawing.getPixelPoints()[1], Vec2(5.0f, 10.0f));
    EXPECT_EQ(drawing.getGridPoints()[1], Vec2(0.25f, 0.5f));
    // A point added after the layout is scaled by the unit of the last resize at once.
    EXPECT_EQ(drawing.addPoint(Vec2(1.5f, 2.0f)), 2);
    EXPECT_EQ(drawing.getPixelPoints()[2], Vec2(30.0f, 40.0f));
    EXPECT_FALSE(drawing.isOpaque());
    // Its strokes are drawn at every paint: a picture of a large, mostly empty area costs more.
    EXPECT_EQ(drawing.getCachedComponentImage(), nullptr);
}

TEST(Drawing, LinesUseTheCurrentColour)
{
    DrawingRig r;
    r.drawing->addOperation(KADrawing::opLine, 0, 1); // red, along y = 24.5
    r.drawing->addOperation(KADrawing::opSecondColour);
    r.drawing->addOperation(KADrawing::opLine, 0, 2); // blue, along x = 24.5
    r.drawing->addOperation(KADrawing::opFirstColour);
    r.drawing->addOperation(KADrawing::opLine, 1, 3); // red again, x = 72.5
    const juce::Image image = r.paint();
    // Line width 48 / 64 = 0.75 px on a pixel centre: one row or column, mostly covered.
    EXPECT_EQ(image.getPixelAt(48, 24).getRed(), 255);
    EXPECT_GT(image.getPixelAt(48, 24).getAlpha(), 128);
    EXPECT_EQ(image.getPixelAt(24, 48).getBlue(), 255);
    EXPECT_GT(image.getPixelAt(24, 48).getAlpha(), 128);
    EXPECT_EQ(image.getPixelAt(72, 48).getRed(), 255);
    EXPECT_EQ(image.getPixelAt(48, 23).getAlpha(), 0);
    EXPECT_EQ(image.getPixelAt(48, 48).getAlpha(), 0);
    // The stored colour does not leak from one paint into the next.
    EXPECT_EQ(r.paint().getPixelAt(48, 24).getRed(), 255);
}

TEST(Drawing, LineWidthOperationScalesFollowingLines)
{
    DrawingRig r;
    r.drawing->addOperation(KADrawing::opLine, 0, 1);
    r.drawing->addOperation(KADrawing::opLineWidth, 8, 0); // 8 x 48 / 64 = 6 px
    r.drawing->addOperation(KADrawing::opLine, 2, 3);
    const juce::Image image = r.paint();
    EXPECT_FLOAT_EQ(r.drawing->getLineWidthFactor(), 8.0f);
    // Thin line: nothing two rows away. Thick line, 69.5 .. 75.5: rows 70 to 74 covered,
    // half of rows 69 and 75.
    EXPECT_EQ(image.getPixelAt(48, 26).getAlpha(), 0);
    for (int y = 70; y <= 74; ++y) EXPECT_EQ(image.getPixelAt(48, y).getAlpha(), 255) << y;
    EXPECT_NEAR(image.getPixelAt(48, 69).getAlpha(), 128, 2);
    EXPECT_NEAR(image.getPixelAt(48, 75).getAlpha(), 128, 2);
    EXPECT_EQ(image.getPixelAt(48, 76).getAlpha(), 0);
}

TEST(Drawing, ArrowheadSitsOnTheEndPointAndPointsAway)
{
    DrawingRig r;
    r.drawing->addOperation(KADrawing::opArrow2, 0, 2); // downwards, tip on (24.5, 72.5)
    r.drawing->addOperation(KADrawing::opArrow, 3, 1);  // upwards, tip on (72.5, 24.5)
    const juce::Image image = r.paint();
    // Arrow size 1: the head is 4.5 px wide at 5.5 px behind the tip.
    EXPECT_GT(image.getPixelAt(23, 68).getAlpha(), 0);
    EXPECT_GT(image.getPixelAt(25, 68).getAlpha(), 0);
    EXPECT_EQ(image.getPixelAt(24, 75).getAlpha(), 0); // nothing beyond the tip
    EXPECT_GT(image.getPixelAt(71, 28).getAlpha(), 0);
    EXPECT_GT(image.getPixelAt(73, 28).getAlpha(), 0);
    EXPECT_EQ(image.getPixelAt(72, 21).getAlpha(), 0);
}

TEST(Drawing, DotIsFilledAroundItsPoint)
{
    DrawingRig r;
    r.drawing->addOperation(KADrawing::opDot, 3, 0); // radius 48 / 24 = 2 around (72.5, 72.5)
    const juce::Image image = r.paint();
    EXPECT_EQ(image.getPixelAt(72, 72).getAlpha(), 255);
    EXPECT_EQ(image.getPixelAt(72, 72).getRed(), 255);
    EXPECT_EQ(image.getPixelAt(72, 76).getAlpha(), 0);
    EXPECT_LE(countPainted(image), 25);
}

TEST(Drawing, UnknownOperationsAndMissingPointsDrawNothing)
{
    struct Case
    {
        const char* name;
        int type, a, b;
    } cases[] = {
        {"type 3", 3, 0, 1},
        {"type 8", 8, 0, 1},
        {"negative type", -1, 0, 1},
        {"negative first point", KADrawing::opLine, -1, 1},
        {"second point beyond the points", KADrawing::opLine, 0, 4},
        {"arrow to a missing point", KADrawing::opArrow, 0, 1000000},
        {"dot on a missing point", KADrawing::opDot, 4, 0},
        {"dot on a negative point", KADrawing::opDot, -2147483647 - 1, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        DrawingRig r;
        r.drawing->addOperation(c.type, c.a, c.b);
        EXPECT_EQ(countPainted(r.paint()), 0);
    }
}
