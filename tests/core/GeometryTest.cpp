// Tests of the geometry values: vector arithmetic, magnitudes, rectangles and printing.
#include "core/Geometry.h"

#include <gtest/gtest.h>

#include <limits>
#include <sstream>

namespace
{

void expectRect(const KARect& r, float left, float top, float width, float height)
{
    // A KARect keeps left, top, width and height in x, y, z and w.
    EXPECT_EQ(r.x, left);
    EXPECT_EQ(r.y, top);
    EXPECT_EQ(r.z, width);
    EXPECT_EQ(r.w, height);
}

TEST(KAVec, ComponentWiseArithmetic)
{
    const KAVec a(1.0f, 2.0f, 3.0f, 4.0f), b(2.0f, 4.0f, 8.0f, 16.0f);
    const struct
    {
        const char* name;
        // getIntPart truncates toward zero: -1.7 gives -1 and -0.2 gives 0.
        KAVec result, expected;
    } cases[] = {{"+", a + b, KAVec(3, 6, 11, 20)},
                 {"-", b - a, KAVec(1, 2, 5, 12)},
                 {"* vec", a * b, KAVec(2, 8, 24, 64)},
                 {"/ vec", b / a, KAVec(2, 2, 8.0f / 3.0f, 4)},
                 {"* s", a * 0.5f, KAVec(0.5f, 1, 1.5f, 2)},
                 {"/ s", b / 2.0f, KAVec(1, 2, 4, 8)},
                 {"int part", KAVec(1.7f, -1.7f, -0.2f, 3.0f).getIntPart(), KAVec(1, -1, 0, 3)}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.result, c.expected);
    }
    KAVec c = a;
    c += b;
    EXPECT_EQ(c, KAVec(3, 6, 11, 20));
    // A default KAVec is all zeros.
    EXPECT_EQ(KAVec(), KAVec(0, 0, 0, 0));
}

TEST(KAVec, EqualityComparesAllFourAndNaNIsNeverEqual)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE(KAVec(1, 2, 3, 4) == KAVec(1, 2, 3, 4));
    EXPECT_TRUE(KAVec(1, 2, 3, 4) != KAVec(1, 2, 3, 5));
    EXPECT_TRUE(KAVec(1, 2, 3, 4) != KAVec(0, 2, 3, 4));
    const KAVec n(nan, 0, 0, 0);
    // A NaN in any component makes == false even against itself, and != true.
    EXPECT_FALSE(n == n);
    EXPECT_TRUE(n != n);
}

TEST(KAVec, MagnitudeDependsOnTheType)
{
    const Vec2 v(3.0f, 4.0f);
    const KAVec& asVec = v;
    const KARect r(0.0f, 0.0f, 3.0f, 4.0f);
    const KARect r2(1.0f, 2.0f, 2.0f, 4.0f);
    const struct
    {
        const char* name;
        float magnitude, expected;
    } cases[] = {{"Vec2", v.magnitude(), 5.0f},
                 {"Vec2 through base", asVec.magnitude(), 5.0f},
                 {"KARect", r.magnitude(), 5.0f},
                 {"KARect all four", r2.magnitude(), 5.0f},
                 {"KAVec", KAVec(1, 1, 1, 1).magnitude(), 2.0f},
                 {"three components", KAVec(2, 3, 6, 100).magnitude3(), 7.0f}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_FLOAT_EQ(c.magnitude, c.expected);
    }
}

TEST(KARect, SpannedByTwoCorners)
{
    const struct
    {
        Vec2 a, b;
        KARect expected;
    } cases[] = {{Vec2(10, 20), Vec2(4, 2), KARect(4, 2, 6, 18)},
                 {Vec2(4, 2), Vec2(10, 20), KARect(4, 2, 6, 18)},
                 {Vec2(-1, 5), Vec2(3, -5), KARect(-1, -5, 4, 10)},
                 {Vec2(2, 2), Vec2(2, 2), KARect(2, 2, 0, 0)}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.expected);
        EXPECT_EQ(KARect(c.a, c.b), c.expected);
    }
}

TEST(KARect, CornersCentreAndMoves)
{
    const KARect r(10, 10, 4, 2);
    EXPECT_EQ(r.getTopLeft(), Vec2(10, 10));
    EXPECT_EQ(r.getBottomRight(), Vec2(14, 12));
    // The bottom right is left + width and top + height: 10 + 4 and 10 + 2. The centre is halfway:
    // (12, 11).
    EXPECT_EQ(r.getCenter(), Vec2(12, 11));
    expectRect(r.withCenter(0, 0), -2, -1, 4, 2);
    expectRect(r.withCenter(Vec2(1, 1)), -1, 0, 4, 2);
    expectRect(r.withTopLeft(3, 4), 3, 4, 4, 2);
    expectRect(r.translated(Vec2(-5, 1)), 5, 11, 4, 2);

    KARect m = r;
    m.setCenter(Vec2(0, 0));
    expectRect(m, -2, -1, 4, 2);
    m.centerInRect(KARect(0, 0, 100, 50));
    // The centre of (0, 0, 100, 50) is (50, 25). Subtracting half the size, (2, 1), gives the
    // origin (48, 24).
    expectRect(m, 48, 24, 4, 2);
    EXPECT_FALSE(r.isEmpty());
    EXPECT_TRUE(KARect(1, 1, 0, 5).isEmpty());
    // A width of zero or below makes the rectangle empty.
    EXPECT_TRUE(KARect(1, 1, -2, 5).isEmpty());
}

TEST(KARect, UnionTestsOnlyThisRectsEmptiness)
{
    const struct
    {
        const char* name;
        KARect a, b, expected;
    } cases[] = {{"empty with rect", KARect(0, 0, 0, 0), KARect(5, 5, 2, 2), KARect(5, 5, 2, 2)},
                 {"rect with empty", KARect(5, 5, 2, 2), KARect(0, 0, 0, 0), KARect(0, 0, 7, 7)},
                 {"overlapping", KARect(0, 0, 4, 4), KARect(2, 1, 4, 6), KARect(0, 0, 6, 7)},
                 {"apart", KARect(0, 0, 1, 1), KARect(9, 9, 1, 1), KARect(0, 0, 10, 10)},
                 {"inside", KARect(0, 0, 10, 10), KARect(2, 2, 1, 1), KARect(0, 0, 10, 10)}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.a.unionWith(c.b), c.expected);
        KARect grown = c.a;
        grown.expandToInclude(c.b);
        EXPECT_EQ(grown, c.expected);
    }
}

TEST(KARect, IntersectionAndOverlapTest)
{
    const struct
    {
        const char* name;
        KARect a, b, expected;
        bool intersects;
    } cases[] = {
        {"overlapping", KARect(0, 0, 4, 4), KARect(2, 1, 4, 6), KARect(2, 1, 2, 3), true},
        {"shared edge", KARect(0, 0, 4, 4), KARect(4, 0, 4, 4), KARect(0, 0, 0, 0), false},
        {"shared corner", KARect(0, 0, 4, 4), KARect(4, 4, 1, 1), KARect(0, 0, 0, 0), false},
        {"apart", KARect(0, 0, 1, 1), KARect(5, 5, 1, 1), KARect(0, 0, 0, 0), false},
        {"inside", KARect(0, 0, 10, 10), KARect(2, 3, 1, 2), KARect(2, 3, 1, 2), true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.a.intersect(c.b), c.expected);
        EXPECT_EQ(c.b.intersect(c.a), c.expected);
        EXPECT_EQ(c.a.intersects(c.b), c.intersects);
    }
}

TEST(Geometry, PixelCentres)
{
    // Each coordinate is floored and then moved half a pixel: 3.7 gives 3.5 and -0.2 gives -0.5.
    // The rectangle form moves only the origin and keeps width and height.
    EXPECT_EQ(ka::pixelCentre(Vec2(3.7f, -0.2f)), Vec2(3.5f, -0.5f));
    EXPECT_EQ(ka::pixelCentre(KAVec(2, 5, 9, 9)), Vec2(2.5f, 5.5f));
    EXPECT_EQ(ka::pixelCentreRect(KARect(1.9f, -1.1f, 3.3f, 4.4f)),
              KARect(1.5f, -1.5f, 3.3f, 4.4f));
}

TEST(Geometry, StreamingWritesAllFourComponents)
{
    const struct
    {
        KAVec v;
        const char* text;
    } cases[] = {{Vec2(1, 2), "[1, 2, 0, 0]"},
                 {KARect(0.5f, 1, 2, 3), "[0.5, 1, 2, 3]"},
                 {KAVec(-1, 0, 1e6f, 2.25f), "[-1, 0, 1e+06, 2.25]"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        std::ostringstream out;
        out << c.v;
        EXPECT_EQ(out.str(), c.text);
    }
}

} // namespace
