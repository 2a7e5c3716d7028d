// What a dial draws: the filled sector by value and in bipolar mode, half alpha when disabled, the
// highlight ring, numbers that follow the look-and-feel's and the dial's switches, detent marks
// by width, a slider's thumb below its track, and nothing at all before the first layout.
#include "widgets/Dial.h"
#include "widgets/ScopeDial.h"

#include "DialRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{

using velko::test::DialRig;

using velko::test::kPi;
using velko::test::kValue;

// A rotary dial of 2 x 2 grid units at a unit of 96 pixels: centre (96, 96), diameter 144,
// line unit 0.5, tick length 14.4; filled blue.
struct BigKnob
{
    explicit BigKnob(DialRig& rig, float lo = 0.0f, float hi = 1.0f) : dial(&rig.top)
    {
        dial.setDialStyle(KADial::kRotary);
        dial.setRange(lo, hi, 0.01f, -131072.0f, KADial::kLinear);
        dial.setFillColor(juce::Colours::blue);
    }
    void place(DialRig& rig) { rig.place(dial, "knob", KARect(0, 0, 192, 192), 96); }
    juce::Point<int> at(float radius, float angle) const
    {
        return {(int)std::floor(dial.getCentre().x + radius * std::sin(angle)),
                (int)std::floor(dial.getCentre().y - radius * std::cos(angle))};
    }
    // The angle of a proportion of the sweep.
    float angle(float proportion) const
    {
        return dial.getStartAngle() + (dial.getEndAngle() - dial.getStartAngle()) * proportion;
    }
    KADial dial;
};

bool isBlue(juce::Colour c)
{
    return c.getBlue() > 150 && c.getRed() < 80 && c.getAlpha() > 200;
}

bool isGrey(juce::Colour c)
{
    return std::abs(c.getRed() - c.getBlue()) < 12 && c.getAlpha() > 200;
}

// The strongest alpha around the point, for thin antialiased lines.
int maxAlphaAround(const juce::Image& image, juce::Point<int> p)
{
    int a = 0;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            a = std::max(a, (int)image.getPixelAt(p.x + dx, p.y + dy).getAlpha());
    return a;
}

// Opaque dark pixels (the number's glyphs) inside the rectangle.
int darkPixels(const juce::Image& image, const KARect& r)
{
    int n = 0;
    for (int y = (int)r.top(); y < (int)r.bottom(); ++y)
        for (int x = (int)r.left(); x < (int)r.right(); ++x)
        {
            const juce::Colour c = image.getPixelAt(x, y);
            n += (c.getAlpha() > 200 && c.getBrightness() < 0.3f) ? 1 : 0;
        }
    return n;
}

} // namespace

TEST(DialPainting, FilledSectorFollowsTheValueAndBipolarFillsFromZero)
{
    const struct
    {
        const char* name;
        float lo, value;
        bool bipolar;
        bool twelveFilled, nineFilled;
    } cases[] = {
        {"value 0", 0.0f, 0.0f, false, false, false},
        {"value 1", 0.0f, 1.0f, false, true, true},
        {"value 0.5 of -1 .. 1", -1.0f, 0.5f, false, true, true},
        {"bipolar 0.5 of -1 .. 1", -1.0f, 0.5f, true, true, false},
        {"bipolar -1 of -1 .. 1", -1.0f, -1.0f, true, false, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        DialRig rig;
        BigKnob k(rig, c.lo, 1.0f);
        k.dial.setBipolar(c.bipolar);
        k.dial.setPropertyImmediate(kValue, c.value);
        k.place(rig);
        const juce::Image image = DialRig::snapshot(k.dial);
        const juce::Colour twelve = image.getPixelAt(k.at(40, -0.05f).x, k.at(40, -0.05f).y);
        const juce::Colour nine =
            image.getPixelAt(k.at(40, -0.5f * kPi).x, k.at(40, -0.5f * kPi).y);
        EXPECT_EQ(isBlue(twelve), c.twelveFilled) << twelve.toString();
        EXPECT_EQ(isBlue(nine), c.nineFilled) << nine.toString();
        EXPECT_TRUE(isBlue(twelve) || isGrey(twelve)) << twelve.toString();
    }
}

TEST(DialPainting, DisabledDialDrawsAtHalfAlpha)
{
    DialRig rig;
    BigKnob k(rig);
    k.dial.setPropertyImmediate(kValue, 1.0f);
    k.place(rig);
    const juce::Point<int> p = k.at(40, -0.05f);
    EXPECT_EQ(DialRig::snapshot(k.dial).getPixelAt(p.x, p.y).getAlpha(), 255);
    rig.top.setEnabled(false); // a disabled parent disables the dial
    EXPECT_NEAR(DialRig::snapshot(k.dial).getPixelAt(p.x, p.y).getAlpha(), 128, 3);
}

TEST(DialPainting, HighlightRingOnlyWhenHighlighted)
{
    for (float highlight : {0.0f, 1.0f})
    {
        SCOPED_TRACE(highlight);
        DialRig rig;
        BigKnob k(rig);
        k.dial.setPropertyImmediate(ka::Symbol("highlight"), highlight);
        k.dial.setPropertyImmediate(ka::Symbol("highlight_color"),
                                    KASignal{1.0f, 0.0f, 0.0f, 1.0f});
        k.place(rig);
        const juce::Image image = DialRig::snapshot(k.dial);
        // The ring is 10 line units (5 pixels) wide just outside the pie of radius 72.
        const juce::Point<int> p = k.at(74.5f, 0.0f);
        const juce::Colour c = image.getPixelAt(p.x, p.y);
        if (highlight != 0.0f)
        {
            EXPECT_GT(c.getRed(), 150) << c.toString();
            EXPECT_LT(c.getBlue(), 60) << c.toString();
        }
        else
            EXPECT_LT(c.getAlpha(), 80) << c.toString();
    }
}

TEST(DialPainting, NumbersFollowTheSwitches)
{
    const struct
    {
        const char* name;
        bool lookAndFeelNumbers, dialNumbers, hideAtZero;
        float value;
        bool drawn;
    } cases[] = {
        {"shown", true, true, false, 0.5f, true},
        {"look-and-feel off", false, true, false, 0.5f, false},
        {"dial off", true, false, false, 0.5f, false},
        {"hidden at zero", true, true, true, 0.0f, false},
        {"hide at zero, not zero", true, true, true, 0.25f, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        DialRig rig;
        BigKnob k(rig);
        k.dial.setShowNumbers(c.dialNumbers);
        k.dial.setHideNumberAtZero(c.hideAtZero);
        k.dial.setPropertyImmediate(kValue, c.value);
        k.place(rig);
        const KARect box(96, 96, 48, 30);
        // Switching the look-and-feel's numbers after a first paint takes effect at the next
        // repaint, which the editor asks for when it switches them.
        DialRig::snapshot(k.dial);
        rig.lookAndFeel.setShowNumbers(c.lookAndFeelNumbers);
        k.dial.repaint();
        const juce::Image image = DialRig::snapshot(k.dial);
        EXPECT_EQ(darkPixels(image, box) > 10, c.drawn);
    }
}

TEST(DialPainting, DetentMarksShortenWithTheirWidthAndSkipTheEnds)
{
    const struct
    {
        const char* name;
        float value, width;
        bool inner, outer;
    } cases[] = {
        {"full width", 0.5f, 1.0f, true, true},
        {"half width: outer half", 0.5f, 0.5f, false, true},
        {"no width", 0.5f, 0.0f, false, false},
        {"at the start", 0.0f, 1.0f, false, false},
        {"at the end", 1.0f, 1.0f, false, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        DialRig rig;
        BigKnob k(rig);
        k.dial.setTickCount(0);
        k.dial.addDetent(c.value, c.width);
        k.place(rig);
        const juce::Image image = DialRig::snapshot(k.dial);
        const float a = k.angle(c.value);
        // The full mark runs from the rim (72) to 72 + 0.875 x 14.4 = 84.6.
        EXPECT_EQ(maxAlphaAround(image, k.at(75.0f, a)) > 100, c.inner);
        EXPECT_EQ(maxAlphaAround(image, k.at(82.5f, a)) > 100, c.outer);
    }
}

TEST(DialPainting, OneValueSliderDrawsItsThumbBelowTheTrackNotchingUp)
{
    for (bool alternate : {false, true})
    {
        SCOPED_TRACE(alternate ? "alternate side" : "below");
        DialRig rig;
        KADial d(&rig.top);
        d.setDialStyle(KADial::kHorizontal);
        d.setRange(0.0f, 1.0f, 0.01f, -131072.0f, KADial::kLinear);
        d.setFillColor(juce::Colours::red);
        d.setShowNumbers(false);
        d.setAlternateSide(alternate);
        d.setPropertyImmediate(kValue, 0.5f);
        rig.place(d, "slider", KARect(0, 0, 200, 40));
        const juce::Image image = DialRig::snapshot(d);
        const KARect track = d.getTrackRect();
        const KARect thumb = d.getPartBounds(KADial::kPartValue);
        const juce::Point<float> thumbCentre(thumb.getCenter().x, thumb.getCenter().y);
        EXPECT_EQ(thumb.top() > track.top(), !alternate);
        const juce::Colour fill = image.getPixelAt((int)thumbCentre.x, (int)thumbCentre.y);
        EXPECT_GT(fill.getRed(), fill.getGreen() + 60) << fill.toString();
        // The notch reaches into the track at the value; beside it the track shows.
        const int trackY = (int)track.getCenter().y;
        const juce::Colour notch = image.getPixelAt((int)thumbCentre.x, trackY);
        const juce::Colour beside = image.getPixelAt((int)thumbCentre.x + 30, trackY);
        EXPECT_GT(notch.getRed(), notch.getGreen() + 60) << notch.toString();
        EXPECT_NEAR(beside.getRed(), beside.getGreen(), 12) << beside.toString();
    }
}

TEST(DialPainting, NothingIsDrawnBeforeTheFirstLayout)
{
    DialRig rig;
    for (int style : {KADial::kRotary, KADial::kHorizontal, KADial::kTwoValueVertical})
    {
        KADial d(&rig.top);
        d.setDialStyle(style);
        d.setPropertyImmediate(kValue, 0.5f);
        d.setSize(60, 60);
        const juce::Image image = DialRig::snapshot(d);
        for (int y = 0; y < 60; y += 7)
            for (int x = 0; x < 60; x += 7) EXPECT_EQ(image.getPixelAt(x, y).getAlpha(), 0);
    }
}

namespace
{

// Premultiplied brightness: what a layer of the given alpha over it darkens.
float premultipliedLevel(juce::Colour c)
{
    return (c.getFloatRed() + c.getFloatGreen() + c.getFloatBlue()) / 3.0f * c.getFloatAlpha();
}

// The opacity of black text over an even ground inside the box (inset by a pixel): one minus the
// darkest level over the lightest.
float textOpacity(const juce::Image& image, const KARect& box)
{
    float darkest = 1.0f, lightest = 0.0f;
    for (int y = (int)box.top() + 1; y < (int)box.bottom() - 1; ++y)
        for (int x = (int)box.left() + 1; x < (int)box.right() - 1; ++x)
        {
            const float level = premultipliedLevel(image.getPixelAt(x, y));
            darkest = std::min(darkest, level);
            lightest = std::max(lightest, level);
        }
    return lightest > 0.0f ? 1.0f - darkest / lightest : 0.0f;
}

struct PartAlphas
{
    float part;   // a tick (rotary) or a thumb's body (linear), as an alpha
    float number; // the number's opacity
};

PartAlphas probe(bool scope, int style, bool enabled)
{
    DialRig rig;
    rig.lookAndFeel.setAnimate(true);
    std::unique_ptr<KADial> dial =
        scope ? std::make_unique<KAScopeDial>(&rig.top) : std::make_unique<KADial>(&rig.top);
    dial->setDialStyle(style);
    dial->setRange(0.0f, 1.0f, 0.01f, -131072.0f, KADial::kLinear);
    dial->setFillColor(juce::Colours::white);
    dial->setPropertyImmediate(kValue, 0.5f);
    dial->setPropertyImmediate(ka::Symbol("min_value"), 0.25f);
    dial->setPropertyImmediate(ka::Symbol("max_value"), 0.75f);
    const bool rotary = style == KADial::kRotary;
    const KARect bounds = rotary                     ? KARect(0, 0, 192, 192)
                          : !dial->isVerticalStyle() ? KARect(0, 0, 288, 96)
                                                     : KARect(0, 0, 192, 288);
    rig.place(*dial, "dial", bounds, 96);
    if (scope)
    {
        KASignal rising(64, 1, 1);
        for (int i = 0; i < 64; ++i) rising(i, 0, 0) = static_cast<float>(i) / 63.0f;
        static_cast<KAScopeDial&>(*dial).viewSignal(ka::Symbol("amplitude"), rising, 64, 1);
    }
    dial->setEnabled(enabled);
    const juce::Image image = DialRig::snapshot(*dial);

    PartAlphas alphas{};
    if (rotary)
    {
        // The tick at the end of the sweep, beyond the pie and the shadow rings.
        const float r =
            0.5f * static_cast<float>(dial->getDiameter()) + 0.6f * dial->getTickLength();
        const float a = dial->getEndAngle();
        const juce::Point<int> tick(
            static_cast<int>(std::floor(dial->getCentre().x + r * std::sin(a))),
            static_cast<int>(std::floor(dial->getCentre().y - r * std::cos(a))));
        alphas.part = maxAlphaAround(image, tick) / 255.0f;
        alphas.number = textOpacity(image, dial->getNumberRect());
    }
    else
    {
        const KARect thumb =
            dial->getPartBounds(dial->isTwoValue() ? KADial::kPartMinThumb : KADial::kPartValue);
        // A corner of the thumb's body, away from its number and outline.
        alphas.part =
            image.getPixelAt((int)thumb.left() + 3, (int)thumb.bottom() - 4).getFloatAlpha();
        alphas.number = textOpacity(
            image, KARect(thumb.x + 2.0f, thumb.y + 2.0f, thumb.z - 4.0f, thumb.w - 4.0f));
    }
    return alphas;
}

} // namespace

// A disabled dial draws its images at half alpha and its numbers faded: a rotary number at 0.4,
// a thumb's number in the half-alpha outline colour at opacity 0.4. So does every style, and a
// scope dial's trace changes none of it.
TEST(DialPainting, DisabledDialsDrawEveryPartAtItsAlpha)
{
    const int styles[] = {KADial::kHorizontal,          KADial::kVertical,
                          KADial::kHorizontal2,         KADial::kRotary,
                          KADial::kTwoValueHorizontal,  KADial::kTwoValueVertical,
                          KADial::kTwoValueHorizontal2, KADial::kTwoValueVertical2,
                          KADial::kHorizontal3,         KADial::kVertical2};
    for (bool scope : {false, true})
        for (int style : styles)
        {
            SCOPED_TRACE(::testing::Message()
                         << (scope ? "scope dial" : "dial") << ", style " << style);
            const PartAlphas on = probe(scope, style, true);
            const PartAlphas off = probe(scope, style, false);
            EXPECT_GT(on.part, 0.4f);
            EXPECT_GT(on.number, 0.5f);
            EXPECT_NEAR(off.part / on.part, 0.5f, 0.06f);
            EXPECT_NEAR(off.number / on.number, style == KADial::kRotary ? 0.4f : 0.2f, 0.06f);
        }
}

// A dial's images are made at its first paint, without being cleared on the way: each must be
// cleared before it is drawn into. Blocks of the images' size filled with opaque white and freed
// just before are what the allocator hands out next, so a dial drawn over them must still look
// exactly like one drawn on fresh memory.
TEST(DialPainting, NewImagesShowNothingOfTheMemoryTheyReuse)
{
    for (int style : {KADial::kRotary, KADial::kHorizontal})
    {
        SCOPED_TRACE(style);
        DialRig rig;
        const auto makeDial = [&rig, style](const char* name)
        {
            auto d = std::make_unique<KADial>(&rig.top);
            d->setDialStyle(style);
            d->setRange(0.0f, 1.0f, 0.01f, -131072.0f, KADial::kLinear);
            d->setFillColor(juce::Colours::blue);
            d->setShowNumbers(false);
            d->setPropertyImmediate(kValue, 0.3f);
            rig.place(*d, name, KARect(0, 0, 96, 48));
            return d;
        };
        const std::unique_ptr<KADial> clean = makeDial("clean");
        const juce::Image expected = DialRig::snapshot(*clean);

        const std::unique_ptr<KADial> reused = makeDial("reused");
        const std::size_t imageBytes =
            static_cast<std::size_t>(reused->getWidth() + 1) * 4 * (reused->getHeight() + 1);
        {
            std::vector<std::vector<unsigned char>> junk;
            for (int i = 0; i < 8; ++i) junk.emplace_back(imageBytes, 0xff);
        }
        const juce::Image image = DialRig::snapshot(*reused);
        ASSERT_EQ(image.getBounds(), expected.getBounds());
        int differing = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                differing += image.getPixelAt(x, y) != expected.getPixelAt(x, y) ? 1 : 0;
        EXPECT_EQ(differing, 0);
        EXPECT_EQ(image.getPixelAt(0, 0).getAlpha(), 0);
    }
}
