// Element layout: steps, odd and square sizes, centring, two rows, shared edges, the element
// under a point, and degenerate counts and bounds.
#include "widgets/ElementLayout.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{

KAElementLayout makeLayout(const KARect& bounds, int count, int orientation, int flags,
                           float margin = 0.0f)
{
    KAElementLayout l;
    l.setBounds(bounds);
    l.setElementCount(count);
    l.setOrientation(orientation);
    l.setFlags(flags);
    l.setMargin(margin);
    return l;
}

void expectVec(const Vec2& v, float x, float y)
{
    EXPECT_EQ(v.x, x);
    EXPECT_EQ(v.y, y);
}

} // namespace

TEST(ElementLayout, StepsSizesAndCentring)
{
    const struct
    {
        const char* name;
        KARect bounds;
        int count, orientation, flags;
        float margin;
        Vec2 grid, step, size, centring;
    } cases[] = {
        {"16 in a row, odd sizes",
         {0, 0, 161, 21},
         16,
         0,
         1,
         0.0f,
         {16, 1},
         {10, 20},
         {9, 19},
         {0, 0}},
        {"16 in two rows", {0, 0, 161, 41}, 16, 2, 1, 0.0f, {8, 2}, {20, 20}, {19, 19}, {0, 0}},
        {"4 square in a row", {0, 0, 100, 20}, 4, 0, 2, 0.0f, {4, 1}, {19, 19}, {19, 19}, {12, 0}},
        {"column", {0, 0, 21, 81}, 4, 1, 1, 0.0f, {1, 4}, {20, 20}, {19, 19}, {0, 0}},
        {"shared edges", {0, 0, 41, 11}, 4, 0, 8, 0.0f, {4, 1}, {11, 11}, {11, 11}, {0, 0}},
        {"margin", {0, 0, 81, 21}, 4, 0, 0, 0.25f, {4, 1}, {20, 20}, {15, 15}, {0, 0}},
        // Too few elements count as one; two rows of one element are a row; an odd count in
        // two rows rounds the columns up.
        {"no elements", {0, 0, 21, 21}, 0, 0, 1, 0.0f, {1, 1}, {20, 20}, {19, 19}, {0, 0}},
        {"negative count", {0, 0, 21, 21}, -5, 2, 1, 0.0f, {1, 1}, {20, 20}, {19, 19}, {0, 0}},
        {"two rows of one", {0, 0, 21, 41}, 1, 2, 1, 0.0f, {1, 1}, {20, 40}, {19, 39}, {0, 0}},
        {"five in two rows", {0, 0, 61, 41}, 5, 2, 1, 0.0f, {3, 2}, {20, 20}, {19, 19}, {0, 0}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const KAElementLayout l = makeLayout(c.bounds, c.count, c.orientation, c.flags, c.margin);
        expectVec(l.getGrid(), c.grid.x, c.grid.y);
        expectVec(l.getStep(), c.step.x, c.step.y);
        expectVec(l.getElementSize(), c.size.x, c.size.y);
        expectVec(l.getCentringOffset(), c.centring.x, c.centring.y);
        // Every element's outline, drawn on pixel centres, lies inside the bounds.
        for (int i = 0; i < l.getElementCount(); ++i)
        {
            const KARect r = l.getElementBounds(i);
            EXPECT_GE(r.left(), 0.0f) << i;
            EXPECT_GE(r.top(), 0.0f) << i;
            EXPECT_LE(r.right() - 0.5f, c.bounds.width()) << i;
            EXPECT_LE(r.bottom() - 0.5f, c.bounds.height()) << i;
        }
    }
}

TEST(ElementLayout, PositionsAndTheElementUnderAPoint)
{
    const KAElementLayout row = makeLayout({0, 0, 161, 21}, 16, 0, 1);
    const KARect first = row.getElementBounds(0);
    EXPECT_EQ(first, KARect(0.5f, 0.5f, 9, 19));
    EXPECT_EQ(row.getElementBounds(15), KARect(150.5f, 0.5f, 9, 19));
    EXPECT_EQ(row.getTotalBounds(), KARect(0.5f, 0.5f, 159, 19));

    const struct
    {
        float x, y;
        int index;
    } points[] = {
        {0.5f, 0.5f, 0},   {9.4f, 10.0f, 0},    {9.5f, 10.0f, -1}, // right edge is outside
        {5.0f, 19.5f, -1},                                         // bottom edge is outside
        {10.5f, 10.0f, 1}, {155.0f, 10.0f, 15}, {170.0f, 10.0f, -1}, {-1.0f, 10.0f, -1},
    };
    for (const auto& p : points)
        EXPECT_EQ(row.getElementIndexAtPoint(Vec2(p.x, p.y)), p.index) << p.x << ", " << p.y;

    // Two rows: element 9 of 16 is in column 1 of row 1.
    const KAElementLayout twoRows = makeLayout({0, 0, 161, 41}, 16, 2, 1);
    expectVec(twoRows.getElementGridOffset(9), 20.5f, 20.5f);
    EXPECT_EQ(twoRows.getElementIndexAtPoint(Vec2(25.0f, 25.0f)), 9);

    // Shared edges: neighbours overlap by a pixel, and the first one wins there.
    const KAElementLayout shared = makeLayout({0, 0, 41, 11}, 4, 0, 8);
    EXPECT_EQ(shared.getElementIndexAtPoint(Vec2(11.0f, 5.0f)), 0);
    EXPECT_EQ(shared.getElementIndexAtPoint(Vec2(11.5f, 5.0f)), 1);
}

TEST(ElementLayout, DegenerateBoundsGiveNoElementUnderAnyPoint)
{
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    for (const KARect& bounds :
         {KARect(0, 0, 0, 0), KARect(0, 0, -50, 10), KARect(0, 0, 3, 3), KARect(0, 0, kNaN, kNaN)})
    {
        SCOPED_TRACE(::testing::Message() << bounds);
        const KAElementLayout l = makeLayout(bounds, 16, 2, 1);
        for (float x : {0.0f, 1.0f, 2.0f, 10.0f})
            EXPECT_EQ(l.getElementIndexAtPoint(Vec2(x, x)), -1);
    }
}
