// The display views of the other products: levels clamped to the meter, grains drawn only above
// their threshold, and views that read only what their signals and properties really hold.
#include "app/DisplayViews.h"
#include "widgets/WidgetFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{

using ka::Symbol;
using velko::test::paintToImage;
using velko::test::WidgetFixture;

// Wraps one display view of type View, built with a null argument, registered under an empty
// Symbol on the fixture's top widget and made visible; the default 4 by 2 grid units at 48 pixels
// a unit give a 192 by 96 pixel rectangle.
template <typename View>
struct Placed
{
    explicit Placed(WidgetFixture& f, float w = 4, float h = 2)
    {
        f.root.top.addWidget(&view, Symbol());
        f.root.top.addAndMakeVisible(view);
        // The rectangle is in pixels (w * 48 by h * 48), with 48 passed again as the pixel size of
        // one grid unit.
        view.resizeWidget(KARect(0, 0, w * 48, h * 48), 48);
    }
    View view{nullptr};
};

// Pixels whose alpha exceeds the limit, in rows from y0 to y1 (exclusive).
int opaquePixels(const juce::Image& image, int y0, int y1, int alphaLimit = 0)
{
    int n = 0;
    // Rows run from y0 up to but not including y1, so passing the image height as y1 scans every
    // row, and y0 == y1 counts nothing; the test is strictly greater, so the default limit of 0
    // counts any pixel that is not fully transparent.
    for (int y = y0; y < y1; ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt(x, y).getAlpha() > alphaLimit) ++n;
    return n;
}

// The highest alpha anywhere in the image: 0 for a fully transparent image, 255 once any pixel is
// fully opaque.
int maxAlpha(const juce::Image& image)
{
    int a = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            a = std::max<int>(a, image.getPixelAt(x, y).getAlpha());
    return a;
}

} // namespace

TEST(PellisAudioLevels, LevelsStayOnTheMeter)
{
    WidgetFixture f;
    KAPellisAudioLevels meter(&f.root.top);
    f.root.top.addWidget(&meter, Symbol("meter"));
    meter.setBounds(0, 0, 132, 32);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Each row gives one signal's values and the level that both peak and comp_rms must then show:
    // -100 is raised to the -60 floor, 10 is cut to the 6 top, the largest of -12, -3 and -40
    // wins, and NaN or an empty signal both give the floor.
    const struct
    {
        std::vector<float> values;
        float expected;
    } cases[] = {
        {{-100.0f}, -60.0f}, {{10.0f}, 6.0f}, {{-12.0f, -3.0f, -40.0f}, -3.0f},
        {{nan}, -60.0f},     {{}, -60.0f},
    };
    for (const auto& c : cases)
    {
        // The first dimension is as long as the value list, so the empty case delivers a signal of
        // zero length.
        KASignal s(static_cast<int>(c.values.size()), 1, 1);
        for (std::size_t i = 0; i < c.values.size(); ++i) s.getData()[i] = c.values[i];
        // Peak and comp_rms get the same signal, so each row checks both levels against one
        // expectation.
        meter.viewSignal(Symbol("peak"), s, 1, 1);
        meter.viewSignal(Symbol("comp_rms"), s, 1, 1);
        EXPECT_EQ(meter.getPeak(), c.expected);
        EXPECT_EQ(meter.getCompRms(), c.expected);
    }
    // Another attribute changes no level.
    meter.viewSignal(Symbol("loudness"), KASignal({3.0f}), 1, 1);
    // Rms has not been delivered yet, so it must still be at the -60 floor.
    EXPECT_EQ(meter.getRms(), -60.0f);

    // The rms bar ends where its level lies: -6 dB on a 132-pixel meter is 108 pixels long.
    meter.viewSignal(Symbol("rms"), KASignal({-6.0f}), 1, 1);
    const juce::Image& image = meter.getImage();
    const int row = 4; // inside the top band, clear of the peak marker at the far left
    // The 108 follows from the -60 to 6 range: 132 * (-6 + 60) / 66 = 108. Pixel 100 lies inside
    // the bar and 115 past its end, so the end is tested from both sides.
    EXPECT_GT(image.getPixelAt(100, row).getAlpha(), image.getPixelAt(115, row).getAlpha());
}

TEST(GranulatorView, GrainsAboveTheThresholdAreDrawnAtTheirAmplitude)
{
    WidgetFixture f;
    f.root.lookAndFeel.setAnimate(true);
    Placed<KAGranulatorView> g(f);
    std::vector<float> wave(100, 0.5f);
    // An empty sample keeps its lane and draws nothing.
    std::vector<KAGranulatorView::Sample> samples = {
        {wave.data(), 100}, {nullptr, 0}, {wave.data(), 0}};
    // Three lanes: a 100-frame wave at 0.5, a null buffer and a non-null buffer of length 0.
    g.view.setSampleSet(&samples);
    paintToImage(g.view);

    // Amplitude 0.05 must draw nothing while 0.06 appears at about alpha 15, so the threshold lies
    // between them; 1.0 reaches full alpha and 7.0 is held at 255. EXPECT_NEAR allows one step of
    // rounding.
    const struct
    {
        float amplitude;
        int alpha;
    } cases[] = {{0.05f, 0}, {0.06f, 15}, {1.0f, 255}, {7.0f, 255}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.amplitude);
        // Only element 2 changes from case to case, with elements 0 and 1 fixed at 0.5 and 0, so
        // any change in the highest alpha follows the amplitude alone.
        KASignal grains(4, 1, 1);
        grains(0, 0) = 0.5f;
        grains(1, 0) = 0.0f;
        grains(2, 0) = c.amplitude;
        g.view.viewSignal(Symbol("grains"), grains, 4, 1);
        EXPECT_NEAR(maxAlpha(g.view.getGrainImage()), c.alpha, 1);
    }

    // A delivery that claims more voices and frames than the signal holds reads only what it has.
    KASignal small(4, 1, 1);
    small(2, 0) = 1.0f;
    // The claimed counts of 4096 and 64 far exceed the 4 by 1 signal; a non-zero alpha shows that
    // element 2 was still read.
    g.view.viewSignal(Symbol("grains"), small, 4096, 64);
    EXPECT_GT(maxAlpha(g.view.getGrainImage()), 0);
}

TEST(SolvikNoiseView, PeakCountsBeyondTheCapDrawLikeTheCap)
{
    WidgetFixture f;
    // Two views with the same falloff and width, so their images can differ only through the peak
    // count.
    Placed<KASolvikNoiseView> a(f), b(f);
    a.view.setPropertyImmediate(Symbol("falloff"), 0.2f);
    b.view.setPropertyImmediate(Symbol("falloff"), 0.2f);
    a.view.setPropertyImmediate(Symbol("width"), 0.5f);
    b.view.setPropertyImmediate(Symbol("width"), 0.5f);

    // Painted before any peaks value is set; this is the baseline that later counts are compared
    // with.
    const juce::Image none = paintToImage(a.view);
    a.view.setPropertyImmediate(Symbol("peaks"), 64.0f);
    // 64 and 1e9 must give identical images, so the cap lies at or below 64 and anything above it
    // draws like it.
    b.view.setPropertyImmediate(Symbol("peaks"), 1.0e9f);
    const juce::Image capped = paintToImage(a.view);
    const juce::Image huge = paintToImage(b.view);
    // ASSERT stops at the first differing pixel and reports its x and y.
    for (int y = 0; y < capped.getHeight(); ++y)
        for (int x = 0; x < capped.getWidth(); ++x)
            ASSERT_EQ(capped.getPixelAt(x, y), huge.getPixelAt(x, y)) << x << "," << y;

    // Three peaks must add opaque pixels over the baseline, which shows that peaks are drawn at
    // all.
    a.view.setPropertyImmediate(Symbol("peaks"), 3.0f);
    EXPECT_GT(opaquePixels(paintToImage(a.view), 0, none.getHeight()),
              opaquePixels(none, 0, none.getHeight()));

    // No peaks and a count that is not a number both leave the frame and the envelope only.
    b.view.setPropertyImmediate(Symbol("peaks"), std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(opaquePixels(paintToImage(b.view), 0, none.getHeight()),
              opaquePixels(none, 0, none.getHeight()));
}

TEST(PellisFormantsView, FormantCountsAreCutToTheRowsASignalHolds)
{
    // Each case builds a 1 by height by 4 signal with the stated count in element (0, 0, 0). The
    // expected results are consistent with two leading rows plus two rows per formant: (10 - 2) /
    // 2 = 4 and, by integer division, (11 - 2) / 2 = 4, so 100 and 1e30 are both cut to 4. Height
    // 2 leaves no room, so its count is 0, and a negative count also gives 0.
    const struct
    {
        int height;
        float stated;
        int expected;
    } cases[] = {{10, 4, 4}, {10, 100, 4}, {11, 100, 4}, {2, 3, 0}, {10, -5, 0}, {10, 1e30f, 4}};
    for (const auto& c : cases)
    {
        KASignal s(1, c.height, 4);
        s(0, 0, 0) = c.stated;
        EXPECT_EQ(KAPellisFormantsView::formantCount(s), c.expected) << c.height << " " << c.stated;
    }
    // A default-constructed signal holds no rows, so its count is 0.
    EXPECT_EQ(KAPellisFormantsView::formantCount(KASignal()), 0);
}

TEST(PellisFormantsView, ManyFormantsDrawAsLinesAndAStatedCountBeyondTheSignalReadsNoFurther)
{
    WidgetFixture f;
    Placed<KAPellisFormantsView> v(f, 6, 3);
    // Builds a 1 by (2 + 2 * count) signal, the shape the row rule above allows: element 0 holds
    // the stated count, element 1 holds 10, and formant k fills a pair of rows with 100 * (k + 1)
    // and 0.5.
    const auto formants = [](int count, int stated)
    {
        KASignal s(1, 2 + 2 * count, 1);
        s(0, 0, 0) = static_cast<float>(stated);
        s(0, 1, 0) = 10.0f;
        for (int k = 0; k < count; ++k)
        {
            s(0, 2 + 2 * k, 0) = 100.0f * static_cast<float>(k + 1);
            s(0, 3 + 2 * k, 0) = 0.5f;
        }
        return s;
    };
    const int h = v.view.getHeight();
    // For the 6 by 3 placement h is 144, so 3 * (143 / 5) = 3 * 28 = 84, and the counts below scan
    // rows 85 to 142.
    const int bottomBand = 3 * ((h - 1) / 5);
    // Bells fill at low alpha; lines are drawn at full alpha only.
    v.view.viewSignal(Symbol("analysis"), formants(32, 32), 1, 1);
    v.view.viewSignal(Symbol("synthesis"), formants(32, 32), 1, 1);
    const int bellFill = opaquePixels(paintToImage(v.view), bottomBand + 1, h - 1);
    v.view.viewSignal(Symbol("analysis"), formants(33, 33), 1, 1);
    v.view.viewSignal(Symbol("synthesis"), formants(33, 33), 1, 1);
    const int lineFill = opaquePixels(paintToImage(v.view), bottomBand + 1, h - 1);
    EXPECT_GT(bellFill, lineFill);

    // Analysis states 100000 formants but holds 2, and synthesis states 0 but holds 1; the paint
    // that follows must read only the rows that exist, and its image is not checked.
    v.view.viewSignal(Symbol("analysis"), formants(2, 100000), 1, 1);
    v.view.viewSignal(Symbol("synthesis"), formants(1, 0), 1, 1);
    paintToImage(v.view);
    // A signal named q is stored as the view's float property of that name.
    v.view.viewSignal(Symbol("q"), KASignal({4.0f}), 1, 1);
    EXPECT_EQ(v.view.getFloatProperty(Symbol("q")), 4.0f);
}

TEST(PellisLFOView, AnUnknownShapeIsAFlatLineAtZero)
{
    WidgetFixture f;
    Placed<KAPellisLFOView> v(f);
    // A ramp shape that maps t to itself, so a known shape clearly leaves the baseline.
    v.view.addShape(Symbol("ramp"), [](float t) { return t; });
    const int h = v.view.getHeight();
    const int m = (h - 1) / 24;
    // With the default height of 96, m = 95 / 24 = 3 and the baseline row is 95 - 3 = 92.
    const int baseline = (h - 1) - m;

    v.view.setPropertyImmediate(Symbol("shape"), "nothing like it");
    const juce::Image flat = paintToImage(v.view);
    EXPECT_EQ(opaquePixels(flat, 0, baseline - 4), 0);
    // The band from baseline - 2 through baseline + 2 must hold the flat line, while everything
    // above baseline - 4 stays empty.
    EXPECT_GT(opaquePixels(flat, baseline - 2, baseline + 3), 0);

    v.view.setPropertyImmediate(Symbol("shape"), "ramp");
    EXPECT_GT(opaquePixels(paintToImage(v.view), 0, baseline - 4), 0);
}
