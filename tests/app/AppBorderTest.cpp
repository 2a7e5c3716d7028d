// The app border's grid maths, its resizer and background, and the sizes the constrainer allows.
#include "app/AppBorder.h"
#include "app/AppView.h"
#include "support/MessageThread.h"
#include "tools/gallery/CheckerboardView.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{

using velko::gallery::CheckerboardView;
using velko::test::ScopedMessageThread;

struct BorderRig
{
    ScopedMessageThread messageThread;
    CheckerboardView view;
    KAAppBorder border{&view};
};

struct BorderCase
{
    int width, height;
    int unit; // 0: the look-and-feel keeps its unit
    KARect content;
};

TEST(AppBorder, FitsWholeGridUnitsCentredForEverySize)
{
    const BorderCase cases[] = {
        {800, 600, 42, KARect(1, 27, 798, 546)},
        {1000, 500, 38, KARect(139, 3, 722, 494)},
        {526, 360, 27, KARect(6, 4, 513, 351)},
        {1300, 800, 61, KARect(70, 3, 1159, 793)},
        // Sizes that hold the grid exactly keep every column.
        {912, 624, 48, KARect(0, 0, 912, 624)},
        {1140, 780, 60, KARect(0, 0, 1140, 780)},
        {988, 676, 52, KARect(0, 0, 988, 676)},
        // Smaller than one unit, or nothing at all.
        {20, 10, 0, KARect(0, 0, 64, 64)},
        {0, 0, 0, KARect(0, 0, 64, 64)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        BorderRig rig;
        rig.view.getRootLookAndFeel().setGridUnitSize(24.0f);
        rig.border.setBounds(0, 0, c.width, c.height);
        rig.border.resized(); // a component that keeps its size (0 x 0) is not told
        EXPECT_EQ(rig.border.getStoredContentRect(), c.content);
        EXPECT_EQ(static_cast<int>(rig.view.getRootLookAndFeel().getGridUnitSize()),
                  c.unit != 0 ? c.unit : 24);
        EXPECT_EQ(rig.view.getBounds(),
                  juce::Rectangle<int>(static_cast<int>(c.content.x), static_cast<int>(c.content.y),
                                       static_cast<int>(c.content.z),
                                       static_cast<int>(c.content.w)));
        if (c.unit == 0)
        {
            EXPECT_EQ(rig.border.getBackgroundImageCount(), c.width > 0 ? 1 : 0)
                << "no background image for an empty border";
            continue;
        }
        // The last column's top cell (grid 18, 0) lies wholly inside the view.
        KAWidget* corner = nullptr;
        for (const auto& entry : rig.view.KAWidgetContainer::getChildren())
            if (entry.second->getGridBounds() == KARect(18, 0, 1, 1)) corner = entry.second;
        ASSERT_NE(corner, nullptr);
        const auto cell = corner->getComponent()->getBounds();
        EXPECT_EQ(cell, juce::Rectangle<int>(18 * c.unit, 0, c.unit, c.unit));
        EXPECT_LE(cell.getRight(), rig.view.getWidth());
    }
}

TEST(AppBorder, StartsWithTheProductGridAndRefusesAnEmptyOne)
{
    BorderRig rig;
    EXPECT_EQ(rig.border.getGridWidth(), 19);
    EXPECT_EQ(rig.border.getGridHeight(), 13);
    rig.border.setGridUnits(0, 13);
    EXPECT_EQ(rig.border.getGridWidth(), 19);
    rig.border.setBounds(0, 0, 800, 600);
    EXPECT_EQ(rig.border.getGridUnitSize(), 46);
}

TEST(AppBorder, ResizerSitsInTheCornerAndTheBackgroundIsMadeOncePerSize)
{
    BorderRig rig;
    juce::Component editor;
    rig.border.makeResizer(&editor);
    rig.border.setBounds(0, 0, 800, 600);
    ASSERT_NE(rig.border.getResizer(), nullptr);
    EXPECT_EQ(rig.border.getResizer()->getBounds(), juce::Rectangle<int>(784, 584, 16, 16));
    EXPECT_TRUE(rig.border.getResizer()->isAlwaysOnTop());
    const int made = rig.border.getBackgroundImageCount();
    EXPECT_GE(made, 1);
    rig.border.setBounds(0, 0, 800, 600);
    rig.border.resized();
    EXPECT_EQ(rig.border.getBackgroundImageCount(), made);
    rig.border.setBounds(0, 0, 1000, 500);
    EXPECT_EQ(rig.border.getBackgroundImageCount(), made + 1);
    EXPECT_EQ(rig.view.getRootLookAndFeel().getBackgroundImage().getWidth(), 1000);
}

struct SizeCase
{
    int width, height;
    int expectedWidth, expectedHeight;
};

TEST(BoundsConstrainer, KeepsTheGridProportionsInWholePixels)
{
    KABoundsConstrainer constrainer;
    constrainer.setGridUnits(19, 13);
    constrainer.setZoomable(false);
    const SizeCase cases[] = {
        {300, 200, 526, 360},
        {500, 500, 730, 500},
        {700, 400, 700, 478},
        {1000, 1000, 1461, 1000},
        {1300, 600, 1300, 889},
        {911, 624, 912, 624},
        {912, 624, 912, 624},
        // At the largest width, the height that drives that width (734665458, whose width
        // rounds down to the largest), not the width's height rounded down (734665457).
        {0x7FFFFFFF, 600, 0x3FFFFFFF, 734665458},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        juce::Rectangle<int> bounds(5, 7, c.width, c.height);
        constrainer.checkBounds(bounds, {}, {}, false, false, false, false);
        EXPECT_EQ(bounds, juce::Rectangle<int>(5, 7, c.expectedWidth, c.expectedHeight));
    }
}

// The corner handle at the editor's largest size, which the editor makes the limits (the width
// that the largest height on the screen drives): a pointer past either limit, moved along the
// screen's edge, always gives the largest size, whichever of width and height drives it.
TEST(BoundsConstrainer, PastALimitEveryProposalGivesTheLargestSize)
{
    const struct
    {
        juce::Point<int> limits, largest;
    } cases[] = {
        {{1381, 945}, {1381, 945}},  {{1420, 972}, {1420, 972}},   {{947, 648}, {947, 648}},
        {{1350, 924}, {1350, 924}},  {{2841, 1944}, {2841, 1944}}, {{971, 665}, {971, 665}},
        {{1381, 2000}, {1381, 945}}, // only the width limited
        {{1380, 945}, {1380, 944}},  // a width the grid's proportions never give from a height
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.limits.toString().toStdString());
        KABoundsConstrainer constrainer;
        constrainer.setGridUnits(19, 13);
        constrainer.setZoomable(false);
        constrainer.setSizeLimits(KABoundsConstrainer::kMinimumWidth,
                                  KABoundsConstrainer::kMinimumHeight, c.limits.x, c.limits.y);
        for (int w = c.largest.x - 60; w <= c.limits.x + 60; ++w)
            for (int h = c.largest.y - 60; h <= c.limits.y + 60; ++h)
            {
                if (w < c.limits.x && h < c.limits.y) continue;
                const juce::Point<int> size = constrainer.constrainSize(w, h);
                ASSERT_EQ(size, c.largest) << w << " x " << h;
            }
        // Below both limits nothing changes: the height still follows the width, rounded down.
        EXPECT_EQ(constrainer.constrainSize(700, 400), juce::Point<int>(700, 478));
    }
}

TEST(BoundsConstrainer, ZoomableSizesFromTheZoomHeightTakeAnyProportions)
{
    KABoundsConstrainer constrainer;
    constrainer.setGridUnits(19, 13);
    const SizeCase cases[] = {
        {1000, 1000, 1169, 1000},
        {1300, 600, 1300, 800},
        {700, 400, 700, 478},
        {1169, 300, 1169, 800},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        const auto size = constrainer.constrainSize(c.width, c.height);
        EXPECT_EQ(size, juce::Point<int>(c.expectedWidth, c.expectedHeight));
    }
    KABoundsConstrainer free;
    EXPECT_EQ(free.constrainSize(100, 5000), juce::Point<int>(480, 5000))
        << "without a grid only the limits hold";
}

} // namespace
