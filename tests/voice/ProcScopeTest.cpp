// Tests of the scope proc: exact pictures of the column, row, ring and X-Y layouts, the value
// scales, kept layouts, and that no parameters make it divide by zero or draw outside its
// picture.
#include "voice/ProcScope.h"

#include "support/DebugCapture.h"
#include "support/ProcHarness.h"
#include "support/SpecialFloats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace
{

using velko::test::DebugCapture;
using velko::test::ProcHarness;

// A scope in a harness with an input of its own: 64 samples per voice, one depth plane each.
class ScopeFixture
{
public:
    explicit ScopeFixture(int voices = 1) : h_("scope"), input_(64, 1, voices)
    {
        h_.proc().setInput(1, input_);
    }

    ProcHarness& harness() { return h_; }
    KAProcScope& scope() { return static_cast<KAProcScope&>(h_.proc()); }
    void set(const char* name, float value) { h_.setParam(name, KAProperty(value)); }
    // The layout ("scopemode"), line thickness and picture size.
    void layout(float mode, float thickness, float width, float height)
    {
        set("scopemode", mode);
        set("thickness", thickness);
        set("width", width);
        set("height", height);
    }
    // The values drawn at the two ends of a line.
    void range(float lo, float hi)
    {
        set("range_min", lo);
        set("range_max", hi);
    }

    // Every sample of the voice holds the value.
    void fillVoice(int voice, float value)
    {
        for (int i = 0; i < 64; ++i) input_(i, 0, voice) = value;
    }
    void setSample(int voice, int i, float value) { input_(i, 0, voice) = value; }

    int prepareAndDraw()
    {
        const int err = h_.prepare();
        if (err == 0) h_.proc().process();
        return err;
    }
    void draw() { h_.proc().process(); }

    const KASignal& picture() { return h_.outputSignal(1); }
    int pixel(int x, int y)
    {
        const KASignal& p = picture();
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(p.getData());
        return bytes[(y << p.getWidthBits()) + x];
    }
    std::vector<int> column(int x)
    {
        std::vector<int> c;
        for (int y = 0; y < picture().getHeight(); ++y) c.push_back(pixel(x, y));
        return c;
    }
    std::vector<int> row(int y)
    {
        std::vector<int> r;
        for (int x = 0; x < picture().getWidth(); ++x) r.push_back(pixel(x, y));
        return r;
    }
    // Nonzero bytes of the picture's storage that lie outside its width x height pixels.
    int bytesOutsidePicture()
    {
        const KASignal& p = picture();
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(p.getData());
        const int rowBytes = 1 << p.getWidthBits();
        const int totalBytes = p.getSize() * static_cast<int>(sizeof(float));
        int outside = 0;
        for (int i = 0; i < totalBytes; ++i)
        {
            const int x = i % rowBytes;
            const int y = i / rowBytes;
            if ((x >= p.getWidth() || y >= p.getHeight()) && bytes[i] != 0) ++outside;
        }
        return outside;
    }

private:
    ProcHarness h_;
    KASignal input_;
};

TEST(ScopeProc, PreparationMakesThePicture)
{
    ScopeFixture f;
    f.set("width", 20.0f);
    f.set("height", 5.0f);
    ASSERT_EQ(f.harness().prepare(), 0);
    const KASignal& p = f.picture();
    EXPECT_EQ(p.getWidth(), 20);
    EXPECT_EQ(p.getHeight(), 5);
    EXPECT_EQ(p.getDepth(), 1);
    EXPECT_EQ(p.getRate(), -1.0f);
}

TEST(ScopeProc, PictureSizesAreTruncatedAndCapped)
{
    const struct
    {
        float width, height;
        int expectedWidth, expectedHeight;
    } cases[] = {
        {7.9f, 3.2f, 7, 3},
        {-4.0f, kNaN, 0, 0},
        {1e12f, kInf, KAProcScope::kMaxPictureSide, KAProcScope::kMaxPictureSide},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height);
        ScopeFixture f;
        f.set("width", c.width);
        f.set("height", c.height);
        ASSERT_EQ(f.prepareAndDraw(), 0);
        EXPECT_EQ(f.picture().getWidth(), c.expectedWidth);
        EXPECT_EQ(f.picture().getHeight(), c.expectedHeight);
    }
}

// Column layout with thickness 1: one line per column and one to spare, which is never drawn.
TEST(ScopeProc, ColumnsWithThicknessOneDrawExactlyEveryColumn)
{
    for (int width : {1, 7, 20, 63, 64, 100, 254})
    {
        SCOPED_TRACE(width);
        ScopeFixture f;
        f.layout(0.0f, 1.0f, static_cast<float>(width), 9.0f);
        f.range(-1.0f, 1.0f);
        f.fillVoice(0, 0.0f);
        ASSERT_EQ(f.prepareAndDraw(), 0);
        EXPECT_EQ(f.scope().getLineCount(), width + 1);
        EXPECT_EQ(f.scope().getLineLength(), 9);
        for (int x = 0; x < width; ++x)
            for (int y = 0; y < 9; ++y) ASSERT_GE(f.pixel(x, y), 1) << x << ", " << y;
        EXPECT_EQ(f.bytesOutsidePicture(), 0);
    }
}

TEST(ScopeProc, AWidePictureIsDrawnInItsFirstLinesOnly)
{
    ScopeFixture f;
    f.layout(0.0f, 1.0f, 300.0f, 300.0f);
    f.range(-1.0f, 1.0f);
    ASSERT_EQ(f.prepareAndDraw(), 0);
    EXPECT_EQ(f.scope().getLineCount(), KAProcScope::kMaxLines);
    EXPECT_EQ(f.scope().getLineLength(), KAProcScope::kMaxLines);
    // 255 lines of which the last is never drawn.
    EXPECT_EQ(f.pixel(253, 0), 1);
    EXPECT_EQ(f.pixel(253, 254), 1);
    EXPECT_EQ(f.pixel(253, 255), 0);
    EXPECT_EQ(f.pixel(254, 0), 0);
    EXPECT_EQ(f.pixel(299, 0), 0);
}

// A flat trace at position 3 of an 8-pixel line: a half-pixel pad on each side, the full step
// of 250 on the background of 1, and the partial pixels beside it.
TEST(ScopeProc, FlatTraceColumnAndTwoVoicesAddUpModulo256)
{
    const std::vector<int> oneVoice = {1, 126, 251, 126, 1, 1, 1, 1};
    const std::vector<int> twoVoices = {2, 252, 246, 252, 2, 2, 2, 2};
    for (int voices : {1, 2})
    {
        SCOPED_TRACE(voices);
        ScopeFixture f(2);
        f.layout(0.0f, 1.0f, 4.0f, 8.0f);
        f.set("flip", 1.0f); // range_min at 0: position = sample
        f.range(0.0f, 7.0f);
        f.set("voices", static_cast<float>(voices));
        f.fillVoice(0, 3.0f);
        f.fillVoice(1, 3.0f);
        ASSERT_EQ(f.prepareAndDraw(), 0);
        for (int x = 0; x < 4; ++x) EXPECT_EQ(f.column(x), voices == 1 ? oneVoice : twoVoices);
    }
}

// The value scales: where a flat trace lands on a 16-pixel column (flip: range_min at 0).
TEST(ScopeProc, ValueScales)
{
    const std::vector<int> atZero = {126, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    const std::vector<int> atThree = {1, 126, 251, 126, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    const std::vector<int> atTop = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 126, 251, 1};
    const std::vector<int> nothing(16, 1);
    const struct
    {
        const char* what;
        float logMode, lo, hi, sample;
        std::vector<int> expected;
    } cases[] = {
        {"linear", 0, 0, 15, 3, atThree},
        {"linear: below the range draws nothing", 0, 0, 15, -5, nothing},
        {"linear: NaN draws nothing", 0, 0, 15, kNaN, nothing},
        {"log: range_min", 1, 1, 100, 1, atZero},
        {"log: below range_min lands on range_min", 1, 1, 100, 0.01f, atZero},
        {"log: range_max", 1, 1, 100, 100, atTop},
        {"log: above range_max lands on range_max", 1, 1, 100, 1e6f, atTop},
        {"log over a range that holds 0 falls back to linear", 1, 0, 15, 3, atThree},
        {"log over a negative range falls back to linear", 1, -15, 0, -12, atThree},
        {"equal ends: every sample at range_min", 0, 5, 5, 9, atZero},
        {"equal ends in log scale", 1, 5, 5, 9, atZero},
        {"infinite range", 0, 0, kInf, 3, atZero},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ScopeFixture f;
        f.layout(0.0f, 1.0f, 2.0f, 16.0f);
        f.set("flip", 1.0f);
        f.set("logmode", c.logMode);
        f.range(c.lo, c.hi);
        f.fillVoice(0, c.sample);
        ASSERT_EQ(f.prepareAndDraw(), 0);
        EXPECT_EQ(f.column(0), c.expected);
        EXPECT_EQ(f.column(1), c.expected);
    }
}

TEST(ScopeProc, WithoutFlipRangeMinIsAtTheFarEnd)
{
    ScopeFixture f;
    f.layout(0.0f, 1.0f, 1.0f, 8.0f);
    f.range(0.0f, 7.0f);
    f.fillVoice(0, 7.0f); // range_max: position 0
    ASSERT_EQ(f.prepareAndDraw(), 0);
    EXPECT_EQ(f.column(0), (std::vector<int>{126, 1, 1, 1, 1, 1, 1, 1}));
}

// Rows: the line is one pixel longer than the picture is wide, so range_min (the far end without
// flip) lies just outside it; that pixel must not spill into the next row.
TEST(ScopeProc, RowsNeverSpillIntoTheNextRow)
{
    ScopeFixture f;
    f.layout(1.0f, 1.0f, 8.0f, 4.0f);
    f.range(0.0f, 8.0f);
    f.fillVoice(0, 0.0f);
    ASSERT_EQ(f.prepareAndDraw(), 0);
    EXPECT_EQ(f.scope().getLineCount(), 4);
    EXPECT_EQ(f.scope().getLineLength(), 9);
    const std::vector<int> drawn = {1, 1, 1, 1, 1, 1, 126, 251};
    EXPECT_EQ(f.row(0), drawn);
    EXPECT_EQ(f.row(1), drawn);
    EXPECT_EQ(f.row(2), drawn);
    // With thickness 1 the last of the four lines is not drawn.
    EXPECT_EQ(f.row(3), std::vector<int>(8, 0));
    EXPECT_EQ(f.bytesOutsidePicture(), 0);
}

TEST(ScopeProc, PlainRowsUseThePictureWidth)
{
    ScopeFixture f;
    f.layout(4.0f, 0.5f, 8.0f, 4.0f);
    f.set("flip", 1.0f);
    f.range(0.0f, 7.0f);
    f.fillVoice(0, 3.0f);
    ASSERT_EQ(f.prepareAndDraw(), 0);
    EXPECT_EQ(f.scope().getLineLength(), 8);
    for (int y = 0; y < 4; ++y)
        EXPECT_EQ(f.row(y), (std::vector<int>{1, 126, 251, 126, 1, 1, 1, 1}));
}

TEST(ScopeProc, XYPlotsSamplePairs)
{
    ScopeFixture f(2);
    f.set("scopemode", 2.0f);
    f.set("width", 16.0f);
    f.set("height", 16.0f);
    f.range(-1.0f, 1.0f);
    f.set("voices", 2.0f);
    // Voice 0: the centre (every pair is (0, 0)) and the top-left corner; voice 1: a point off
    // the right edge and one at (12, 11).
    f.fillVoice(0, 0.0f);
    f.setSample(0, 10, -1.0f);
    f.setSample(0, 11, 1.0f);
    f.fillVoice(1, 0.0f);
    f.setSample(1, 0, 1.0f);
    f.setSample(1, 1, -1.0f);
    f.setSample(1, 2, 0.5f);
    f.setSample(1, 3, -0.5f);
    ASSERT_EQ(f.prepareAndDraw(), 0);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
        {
            const bool lit = (x == 8 && y == 7) || (x == 0 && y == 0) || (x == 12 && y == 11);
            ASSERT_EQ(f.pixel(x, y), lit ? 255 : 1) << x << ", " << y;
        }
    EXPECT_EQ(f.bytesOutsidePicture(), 0);
}

// One ring of radius 1 (four entries, no sweep steps between start and end) draws its points
// without dividing by zero.
TEST(ScopeProc, RingOfRadiusOne)
{
    ScopeFixture f;
    f.layout(3.0f, 0.5f, 16.0f, 16.0f);
    f.set("radius", 1.0f);
    f.set("cx", 8.0f);
    f.set("cy", 8.0f);
    f.set("rstart", 0.0f);
    f.set("rend", 1.5707964f); // a quarter turn clockwise from the top
    f.range(0.0f, 3.0f);
    f.fillVoice(0, 3.0f); // range_max: position 0 of the ring
    ASSERT_EQ(f.prepareAndDraw(), 0);
    EXPECT_EQ(f.scope().getLineCount(), 1);
    EXPECT_EQ(f.scope().getLineLength(), 4);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
        {
            // Entry 0 at the top carries the trace; entries 1 and 2 (both at the end angle) add
            // their background of 1 each; entry 3 is not drawn.
            const int expected = (x == 8 && y == 7) ? 126 : (x == 9 && y == 8) ? 2 : 0;
            ASSERT_EQ(f.pixel(x, y), expected) << x << ", " << y;
        }
}

TEST(ScopeProc, RingsStayInsideThePicture)
{
    const struct
    {
        const char* what;
        float radius, cx, cy, rstart, rend;
    } cases[] = {
        {"centred", 6, 8, 8, -2, 2},
        {"larger than the picture", 40, 8, 8, 0, 6.3f},
        {"centre outside the picture", 5, 300, -40, 0, 3},
        {"centre not a number", 5, kNaN, 8, 0, 3},
        {"angles not numbers", 5, 8, 8, kNaN, kInf},
        {"many rings", 300, 8, 8, 0, 6},
        {"negative radius", -3, 8, 8, 0, 6},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        DebugCapture capture;
        ScopeFixture f;
        f.layout(3.0f, 0.2f, 13.0f, 11.0f);
        f.set("radius", c.radius);
        f.set("cx", c.cx);
        f.set("cy", c.cy);
        f.set("rstart", c.rstart);
        f.set("rend", c.rend);
        f.range(-1.0f, 1.0f);
        ASSERT_EQ(f.prepareAndDraw(), 0);
        EXPECT_EQ(f.bytesOutsidePicture(), 0);
    }
}

TEST(ScopeProc, ALayoutOutsideTheTableKeepsThePreviousOne)
{
    ScopeFixture f;
    f.layout(0.0f, 1.0f, 6.0f, 8.0f);
    f.set("flip", 1.0f);
    f.range(0.0f, 7.0f);
    f.fillVoice(0, 3.0f);
    ASSERT_EQ(f.prepareAndDraw(), 0);
    const std::vector<int> before = f.column(2);
    for (float mode : {7.0f, -1.0f, kNaN})
    {
        SCOPED_TRACE(mode);
        f.set("scopemode", mode);
        f.draw();
        EXPECT_EQ(f.scope().getLineCount(), 7);
        EXPECT_EQ(f.column(2), before);
    }

    ScopeFixture fresh;
    fresh.set("scopemode", 9.0f);
    fresh.set("thickness", 1.0f);
    fresh.set("width", 6.0f);
    fresh.set("height", 8.0f);
    ASSERT_EQ(fresh.prepareAndDraw(), 0);
    EXPECT_EQ(fresh.scope().getLineCount(), 0);
    for (int x = 0; x < 6; ++x) EXPECT_EQ(fresh.column(x), std::vector<int>(8, 0));
}

TEST(ScopeProc, EveryRunStartsFromAnEmptyPicture)
{
    ScopeFixture f;
    f.layout(0.0f, 1.0f, 3.0f, 8.0f);
    f.set("flip", 1.0f);
    f.range(0.0f, 7.0f);
    f.fillVoice(0, 3.0f);
    ASSERT_EQ(f.prepareAndDraw(), 0);
    const std::vector<int> first = f.column(1);
    f.draw();
    f.draw();
    EXPECT_EQ(f.column(1), first);
}

// A new width or height before the next preparation changes the layout but not the picture:
// the longer lines must stay inside the old picture.
TEST(ScopeProc, ASizeChangeBeforePreparationStaysInsideThePicture)
{
    for (float mode : {0.0f, 1.0f, 2.0f, 3.0f, 4.0f})
    {
        SCOPED_TRACE(mode);
        ScopeFixture f;
        f.layout(mode, 0.3f, 8.0f, 8.0f);
        f.set("radius", 3.0f);
        f.set("cx", 4.0f);
        f.set("cy", 4.0f);
        f.range(-1.0f, 1.0f);
        ASSERT_EQ(f.prepareAndDraw(), 0);
        f.set("width", 200.0f);
        f.set("height", 150.0f);
        f.set("radius", 60.0f);
        f.set("cx", 100.0f);
        f.set("cy", 70.0f);
        f.draw();
        EXPECT_EQ(f.picture().getWidth(), 8);
        EXPECT_EQ(f.bytesOutsidePicture(), 0);
    }
}

// Parameters and samples from anywhere: no layout divides by zero, converts out of range or
// draws outside the picture (the sanitizer build checks the first two).
TEST(ScopeProc, NoParametersDrawOutsideThePicture)
{
    const struct
    {
        const char* what;
        float width, height, thickness, lo, hi, logMode, radius, cx, cy, voices, sample;
    } cases[] = {
        {"plain", 10, 7, 1, -1, 1, 0, 3, 5, 3, 1, 0.5f},
        {"empty picture", 0, 0, 1, -1, 1, 0, 2, 0, 0, 1, 0},
        {"one pixel", 1, 1, 1, -1, 1, 1, 1, 0, 0, 1, 0.5f},
        {"zero-width range", 9, 9, 1, 2, 2, 0, 4, 4, 4, 1, 2},
        {"log range through zero", 9, 9, 1, 0, 10, 1, 4, 4, 4, 1, 3},
        {"reversed log range", 9, 9, 1, 100, 1, 1, 4, 4, 4, 1, 3},
        {"thickness 0", 9, 9, 0, -1, 1, 0, 4, 4, 4, 1, 0.3f},
        {"negative thickness", 9, 9, -2, -1, 1, 0, 4, 4, 4, 1, 0.3f},
        {"thickness not a number", 9, 9, kNaN, -1, 1, 0, 4, 4, 4, 1, 0.3f},
        {"huge thickness", 9, 9, 1e30f, -1, 1, 0, 4, 4, 4, 1, 0.3f},
        {"samples far outside", 9, 9, 0.5f, -1, 1, 0, 4, 4, 4, 1, 1e30f},
        {"infinite samples", 9, 9, 0.5f, -1, 1, 0, 4, 4, 4, 1, -kInf},
        {"NaN samples", 9, 9, 0.5f, -1, 1, 1, 4, 4, 4, 1, kNaN},
        {"NaN range", 9, 9, 1, kNaN, 1, 0, 4, 4, 4, 1, 0},
        {"more voices than planes", 9, 9, 1, -1, 1, 0, 4, 4, 4, 100, 0},
        {"negative voices", 9, 9, 1, -1, 1, 0, 4, 4, 4, -3, 0},
        {"power-of-two width", 16, 8, 0.25f, -1, 1, 0, 20, 8, 4, 3, 0.9f},
        {"tall picture", 3, 400, 0.3f, -1, 1, 0, 300, 1, 200, 2, -0.9f},
        {"wide picture", 400, 3, 0.3f, -1, 1, 0, 300, 200, 1, 2, 0.2f},
        {"bad sizes", kNaN, -7, 1, -1, 1, 0, kNaN, kNaN, kNaN, kNaN, 0},
    };
    for (const auto& c : cases)
        for (float mode : {0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f})
        {
            SCOPED_TRACE(::testing::Message() << c.what << ", mode " << mode);
            DebugCapture capture;
            ScopeFixture f(3);
            f.set("scopemode", mode);
            f.set("width", c.width);
            f.set("height", c.height);
            f.set("thickness", c.thickness);
            f.range(c.lo, c.hi);
            f.set("logmode", c.logMode);
            f.set("radius", c.radius);
            f.set("cx", c.cx);
            f.set("cy", c.cy);
            f.set("rend", 6.0f);
            f.set("voices", c.voices);
            for (int v = 0; v < 3; ++v) f.fillVoice(v, c.sample);
            f.setSample(1, 5, -c.sample);
            ASSERT_EQ(f.prepareAndDraw(), 0);
            f.draw();
            EXPECT_EQ(f.bytesOutsidePicture(), 0);
        }
}

TEST(ScopeProc, AShortInputFrameIsReadWithinItsStorage)
{
    ProcHarness h("scope");
    ASSERT_TRUE(h.ok());
    KASignal input(4, 1, 2); // four samples per voice
    for (int v = 0; v < 2; ++v)
        for (int i = 0; i < 4; ++i) input(i, 0, v) = 0.5f;
    h.proc().setInput(1, input);
    h.setParam("scopemode", KAProperty(0.0f));
    h.setParam("thickness", KAProperty(1.0f));
    h.setParam("width", KAProperty(8.0f));
    h.setParam("height", KAProperty(8.0f));
    h.setParam("range_min", KAProperty(-1.0f));
    h.setParam("range_max", KAProperty(1.0f));
    h.setParam("voices", KAProperty(2.0f));
    ASSERT_EQ(h.prepare(), 0);
    h.proc().process();
    // Every column is drawn: the samples past the frame read as 0, inside the range too.
    const KASignal& picture = h.outputSignal(1);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(picture.getData());
    for (int x = 0; x < 8; ++x) EXPECT_GE(bytes[x], 1) << x;
}

} // namespace
