// The oscilloscope display: its private graph takes the display's size and range, connects a
// signal only when needed, draws a real trace through the "scope" proc, and copies pictures into
// its image without reading or writing past either of them.
#include "widgets/ScopeWidget.h"

#include "ControlRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace
{

using velko::test::ControlRig;

float param(KAScope& scope, const char* name)
{
    KAProc* proc = scope.getGraph().findScopeProc();
    return proc != nullptr ? proc->getFloatParam(ka::Symbol(name)) : -12345.0f;
}

// Voice v of a reporter's buffer (width x 1 x voices) holds the value in every sample.
KASignal constantVoices(std::initializer_list<float> values, int width = 64)
{
    KASignal s(width, 1, static_cast<int>(values.size()));
    int v = 0;
    for (float value : values)
    {
        for (int i = 0; i < width; ++i) s(i, 0, v) = value;
        ++v;
    }
    return s;
}

// The row of the brightest pixel of a trace-image column.
int brightestRow(const juce::Image& image, int x)
{
    int best = -1;
    int bestLevel = -1;
    for (int y = 0; y < image.getHeight(); ++y)
    {
        const int level = image.getPixelAt(x, y).getAlpha();
        if (level > bestLevel)
        {
            bestLevel = level;
            best = y;
        }
    }
    return best;
}

} // namespace

TEST(ScopeWidget, TheGraphTakesTheDisplaysSizeAndRange)
{
    ControlRig rig;
    KAScope scope(&rig.top);
    scope.setRange(-1.0f, 1.0f);
    scope.setPropertyImmediate(ka::Symbol("scopemode"), 2.7f);
    EXPECT_FALSE(scope.isGraphBuilt()) << "nothing is built before the first resize";
    EXPECT_EQ(scope.getFloatProperty(ka::Symbol("range_min")), -1.0f);
    rig.place(scope, "scope", KARect(10, 10, 100, 40));
    ASSERT_TRUE(scope.isGraphBuilt());
    ASSERT_NE(scope.getGraph().findScopeProc(), nullptr) << "\"scope\" missing from the factory";
    EXPECT_EQ(param(scope, "width"), 100.0f);
    EXPECT_EQ(param(scope, "height"), 40.0f);
    EXPECT_EQ(param(scope, "scopemode"), 2.0f);
    EXPECT_EQ(param(scope, "range_min"), -1.0f);
    EXPECT_EQ(param(scope, "range_max"), 1.0f);
    EXPECT_EQ(param(scope, "thickness"), 1.0f);
    EXPECT_EQ(scope.getTraceImage().getWidth(), 98);
    EXPECT_EQ(scope.getTraceImage().getHeight(), 40);
    EXPECT_EQ(scope.getTraceImage().getFormat(), juce::Image::SingleChannel);
    // Once built, a new range goes straight to the proc.
    scope.setRange(0.0f, 2.0f);
    EXPECT_EQ(param(scope, "range_max"), 2.0f);
    // Too narrow for a trace: no image, and viewing draws nothing.
    scope.resizeWidget(KARect(0, 0, 2, 40), 48);
    EXPECT_FALSE(scope.getTraceImage().isValid());
    const KASignal signal = constantVoices({0.5f});
    scope.viewSignal(ka::Symbol("amplitude"), signal, 64, 1);
}

TEST(ScopeWidget, ConnectsASignalOnlyWhenItIsNewOrTheDisplayWasResized)
{
    ControlRig rig;
    KAScope scope(&rig.top);
    const KASignal first = constantVoices({0.0f});
    const KASignal second = constantVoices({0.0f});
    scope.viewSignal(ka::Symbol("amplitude"), first, 64, 1);
    EXPECT_EQ(scope.getConnectionCount(), 0) << "before the first resize nothing is built";
    EXPECT_EQ(scope.getPicture(), nullptr);

    rig.place(scope, "scope", KARect(0, 0, 60, 30));
    scope.viewSignal(ka::Symbol("amplitude"), first, 64, 1);
    scope.viewSignal(ka::Symbol("amplitude"), first, 64, 1);
    EXPECT_EQ(scope.getConnectionCount(), 1);
    ASSERT_NE(scope.getPicture(), nullptr);
    // The graph may hand the proc a buffer wider than the picture; the rows are what counts.
    EXPECT_GE(scope.getPicture()->getWidth(), 60);
    EXPECT_EQ(scope.getPicture()->getHeight(), 30);
    scope.viewSignal(ka::Symbol("other"), second, 64, 1);
    EXPECT_EQ(scope.getConnectionCount(), 2);
    scope.resizeWidget(KARect(0, 0, 80, 20), 48);
    scope.viewSignal(ka::Symbol("other"), second, 64, 1);
    EXPECT_EQ(scope.getConnectionCount(), 3);
    EXPECT_GE(scope.getPicture()->getWidth(), 80);
    EXPECT_EQ(scope.getPicture()->getHeight(), 20);
}

TEST(ScopeWidget, DrawsTheTraceOfEachVoiceAtItsLevel)
{
    ControlRig rig;
    KAScope scope(&rig.top);
    scope.setRange(-1.0f, 1.0f);
    rig.place(scope, "scope", KARect(0, 0, 100, 40));
    // Columns: range_max at the top row, range_min at row 39. 0.5 lies at 9.75, -0.5 at 29.25.
    const KASignal two = constantVoices({0.5f, -0.5f});
    scope.viewSignal(ka::Symbol("amplitude"), two, 64, 1);
    const juce::Image& trace = scope.getTraceImage();
    for (int x : {0, 20, 50, 97})
    {
        SCOPED_TRACE(x);
        const int row = brightestRow(trace, x);
        EXPECT_GE(row, 9);
        EXPECT_LE(row, 10);
        EXPECT_EQ(trace.getPixelAt(x, 29).getAlpha(), 1) << "the second voice is not asked for";
    }
    scope.viewSignal(ka::Symbol("amplitude"), two, 64, 2);
    EXPECT_GT(scope.getTraceImage().getPixelAt(20, 29).getAlpha(), 100);

    // On screen: the flat background in column 0, the trace colour one pixel in.
    const juce::Image shown = ControlRig::snapshot(scope);
    const juce::Colour background = scope.findColour(KAScope::backgroundColourId);
    const juce::Colour traceColour = scope.findColour(KAScope::traceColourId);
    EXPECT_EQ(shown.getPixelAt(0, 10), background);
    const juce::Colour lit = shown.getPixelAt(21, brightestRow(trace, 20));
    EXPECT_LT(std::abs(lit.getGreen() - traceColour.getGreen()), 40);
    EXPECT_NE(lit, background);
}

TEST(ScopeWidget, NarrowAndWideScopesReadTheirOwnRows)
{
    // The graph may give the proc a picture buffer wider than asked (rows of 64 bytes or more);
    // each scope must still find its trace at the level of the signal, on every row it has.
    for (int width : {20, 63, 64, 65, 300})
    {
        SCOPED_TRACE(width);
        ControlRig rig;
        KAScope scope(&rig.top);
        scope.setRange(0.0f, 1.0f);
        scope.setPropertyImmediate(ka::Symbol("scopemode"), 1.0f); // rows: time runs down
        rig.place(scope, "scope", KARect(0, 0, static_cast<float>(width), 30));
        const KASignal level = constantVoices({0.25f});
        scope.viewSignal(ka::Symbol("amplitude"), level, 64, 1);
        const juce::Image& trace = scope.getTraceImage();
        ASSERT_EQ(trace.getWidth(), width - 2);
        // Rows: range_min at the far end and range_max at 0; 0.25 lies at 0.75 of the way. A row
        // is one pixel longer than the picture, and the proc draws lines of at most 255 pixels.
        const int farEnd = std::min(width + 1, 255) - 1;
        const float expected = 0.75f * static_cast<float>(farEnd);
        for (int y : {0, 10, 25})
        {
            int best = -1, bestLevel = 0;
            for (int x = 0; x < trace.getWidth(); ++x)
                if (trace.getPixelAt(x, y).getAlpha() > bestLevel)
                {
                    bestLevel = trace.getPixelAt(x, y).getAlpha();
                    best = x;
                }
            EXPECT_NEAR(best, expected, 1.5f) << "row " << y;
        }
    }
}

TEST(ScopeWidget, PictureCopiesStayInsideThePictureAndTheImage)
{
    // A picture of w x h bytes, byte (x, y) = (x + 3y) mod 251 + 1, written into its storage.
    auto makePicture = [](int w, int h)
    {
        KASignal p(w, h, 1);
        p.setRate(-1.0f);
        auto* bytes = reinterpret_cast<std::uint8_t*>(p.getData());
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                bytes[(y << p.getWidthBits()) + x] =
                    static_cast<std::uint8_t>((x + 3 * y) % 251 + 1);
        return p;
    };
    const struct
    {
        const char* name;
        int pictureW, pictureH, imageW, imageH;
    } cases[] = {
        {"picture smaller than the image", 10, 5, 30, 20},
        {"picture larger than the image", 300, 50, 20, 10},
        {"odd sizes", 33, 17, 31, 19},
        {"one pixel", 1, 1, 1, 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const KASignal picture = makePicture(c.pictureW, c.pictureH);
        juce::Image image(juce::Image::SingleChannel, c.imageW, c.imageH, true);
        {
            juce::Image::BitmapData data(image, juce::Image::BitmapData::writeOnly);
            for (int y = 0; y < c.imageH; ++y) std::memset(data.getLinePointer(y), 0xEE, c.imageW);
        }
        ASSERT_TRUE(ka::copyScopePicture(picture, image));
        const juce::Image::BitmapData data(image, juce::Image::BitmapData::readOnly);
        for (int y = 0; y < c.imageH; ++y)
            for (int x = 0; x < c.imageW; ++x)
            {
                const bool copied = x < c.pictureW && y < c.pictureH;
                const int expected = copied ? (x + 3 * y) % 251 + 1 : 0xEE;
                ASSERT_EQ(data.getLinePointer(y)[x], expected) << x << ", " << y;
            }
    }
    // Nothing to copy from or into.
    juce::Image image(juce::Image::SingleChannel, 8, 8, true);
    KASignal refused;
    refused.setDims(-1, 1, 1);
    EXPECT_FALSE(ka::copyScopePicture(refused, image));
    juce::Image colour(juce::Image::ARGB, 8, 8, true);
    EXPECT_FALSE(ka::copyScopePicture(makePicture(8, 8), colour));
    juce::Image none;
    EXPECT_FALSE(ka::copyScopePicture(makePicture(8, 8), none));
}
