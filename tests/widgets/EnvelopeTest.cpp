// Envelope shapes: the key times drawn for the parameters, the span of the time axis, the
// repeat bracket, and attributes that are not finite.
#include "DisplayRig.h"

#include "support/SpecialFloats.h"
#include "widgets/Envelope.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using velko::test::DisplayRig;

namespace
{

void setAttributes(KAEnvelope& e, const KAEnvelope::Parameters& p)
{
    e.setPropertyImmediate(ka::Symbol("delay"), p.delay);
    e.setPropertyImmediate(ka::Symbol("attack"), p.attack);
    e.setPropertyImmediate(ka::Symbol("sustain"), p.sustain);
    e.setPropertyImmediate(ka::Symbol("decay"), p.decay);
    e.setPropertyImmediate(ka::Symbol("release"), p.release);
    e.setPropertyImmediate(ka::Symbol("repeat"), p.repeat);
}

bool imagesEqual(const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds()) return false;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt(x, y) != b.getPixelAt(x, y)) return false;
    return true;
}
} // namespace

TEST(Envelope, KeyTimesAndSpan)
{
    struct Case
    {
        const char* name;
        KAEnvelope::Parameters p; // delay, attack, sustain, decay, release, repeat
        bool sustainIsSwitch;
        float s, t1, t2, t3, t4, t5, span, period;
    } cases[] = {
        // clang-format off
        // name, {delay, attack, sustain, decay, release, repeat}, switch,
        //     s, t1, t2, t3, t4, t5, span, period
        {"all zero", {}, false,
            0, 0, 0.0001f, 0.0002f, 1.0002f, 1.0003f, 1.0303f, 0},
        {"ADSR", {0.5f, 1, 0.5f, 2, 4, 0}, false,
            0.5f, 0.5f, 1.5001f, 2.5002f, 3.5002f, 5.5003f,
            1.0001f + 0.01f + 1.0001f + 1 + 2.0001f + 0.02f, 0},
        // The delay does not count towards the span without the switch ...
        {"delay only", {3, 0, 0, 0, 0, 0}, false,
            0, 3, 3.0001f, 3.0002f, 4.0002f, 4.0003f, 1.0303f, 0},
        // ... but does with it; the sustain switch on holds full level for one second.
        {"switch on", {0.5f, 1, 1, 7, 2, 0}, true,
            1, 0.5f, 1.5001f, 1.5001f, 2.5001f, 4.5002f,
            0.5f + 0.01f + 1.0001f + 1 + 2.0001f + 0.02f, 0},
        {"switch off", {0, 0, 0.4f, 0, 1, 0}, true,
            1, 0, 0.0001f, 0.0001f, 0.0001f, 1.0002f, 0.01f + 0.0001f + 1.0001f + 0.02f, 0},
        // A repeat of 2 per second spans at least the delay, one period and two margins.
        {"repeat", {1, 0, 0, 0, 0, 2}, false,
            0, 1, 1.0001f, 1.0002f, 2.0002f, 2.0003f, 1 + 0.01f + 1 / 2.0001f + 0.01f, 1 / 2.0001f},
        // A period too short to show leaves the span alone.
        {"fast repeat", {0, 0, 0, 0, 0, 5000}, false,
            0, 0, 0.0001f, 0.0002f, 1.0002f, 1.0003f, 1.0303f, 1 / 5000.0001f},
        // Negative times never make the span shorter than 0.01.
        {"negative", {0, -5, 0, 0, 0, 0}, false,
            0, 0, -4.9999f, -4.9998f, -3.9998f, -3.9997f, 0.01f, 0},
        // clang-format on
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const KAEnvelope::Shape s = KAEnvelope::computeShape(c.p, c.sustainIsSwitch);
        EXPECT_FLOAT_EQ(s.sustainLevel, c.s);
        EXPECT_NEAR(s.t1, c.t1, 1e-5);
        EXPECT_NEAR(s.t2, c.t2, 1e-5);
        EXPECT_NEAR(s.t3, c.t3, 1e-5);
        EXPECT_NEAR(s.t4, c.t4, 1e-5);
        EXPECT_NEAR(s.t5, c.t5, 1e-5);
        EXPECT_NEAR(s.span, c.span, 1e-5);
        EXPECT_NEAR(s.repeatPeriod, c.period, 1e-7);
    }
}

TEST(Envelope, AttributesThatAreNotFiniteCountAsZero)
{
    DisplayRig rig;
    KAEnvelope broken(&rig.top);
    KAEnvelope zero(&rig.top);
    setAttributes(broken, {kNaN, kInf, -kInf, kNaN, kInf, kNaN});
    setAttributes(zero, {});
    const KAEnvelope::Parameters p = broken.getParameters();
    for (float v : {p.delay, p.attack, p.sustain, p.decay, p.release, p.repeat}) EXPECT_EQ(v, 0.0f);
    rig.place(broken, KARect(0, 0, 120, 60));
    rig.place(zero, KARect(0, 0, 120, 60));
    EXPECT_TRUE(imagesEqual(DisplayRig::paintToImage(broken), DisplayRig::paintToImage(zero)));
}

TEST(Envelope, PaintsCurveMarksAndRepeatBracket)
{
    DisplayRig rig;
    rig.lookAndFeel.setGridUnitSize(32.0f); // m = 2
    const juce::Colour outline(0xff000000);
    rig.lookAndFeel.setColour(KALookAndFeel::outlineColourId, outline);
    KAEnvelope env(&rig.top);
    rig.place(env, KARect(0, 0, 201, 101), 96); // W = 200, H = 100, line width 1
    EXPECT_FLOAT_EQ(env.getLineWidth(), 1.0f);

    // Attack 1 s, full sustain held 1 s, release 1 s: span 3.0304 s.
    setAttributes(env, {0, 1, 1, 0, 1, 0});
    const KAEnvelope::Shape s = KAEnvelope::computeShape(env.getParameters(), false);
    auto x = [&](float t) { return 2.0f + t * (200.0f - 6.0f) / s.span; };
    juce::Image image = DisplayRig::paintToImage(env);
    // The top line (floor(m) + 0.5) between the peak and the release, the faint fill under
    // the curve, nothing right of its end at x(T) = 196.
    const int mid = static_cast<int>(x(1.5f));
    EXPECT_EQ(DisplayRig::alphaAt(image, mid, 2), 255);
    EXPECT_EQ(DisplayRig::alphaAt(image, mid, 1), 0);
    const int inside = DisplayRig::alphaAt(image, mid, 50);
    EXPECT_NEAR(inside, 32, 2);
    EXPECT_EQ(DisplayRig::alphaAt(image, 198, 50), 0);
    // The half-width mark at the end of the attack reaches down to the bottom.
    EXPECT_GT(DisplayRig::alphaAt(image, static_cast<int>(x(s.t2)), 80), inside);
    // No repeat, no bracket left of the curve.
    EXPECT_EQ(DisplayRig::alphaAt(image, 0, 96), 0);

    // Sustain 0: the hold lies on the bottom line, floor(H - m) + 0.5.
    setAttributes(env, {0, 1, 0, 0.1f, 0, 0});
    image = DisplayRig::paintToImage(env);
    const KAEnvelope::Shape low = KAEnvelope::computeShape(env.getParameters(), false);
    const int holdX = static_cast<int>(2.0f + 0.5f * (low.t3 + low.t4) * 194.0f / low.span);
    EXPECT_EQ(DisplayRig::alphaAt(image, holdX, 98), 255);
    EXPECT_EQ(DisplayRig::alphaAt(image, holdX, 96), 0);

    // Repeat 2 per second: a 4 px bracket whose left leg stands at floor(x(0) - m / 4) = 1,
    // from floor(H - 2.5 m) = 95 down to 98, and whose right leg stands after one period.
    setAttributes(env, {0, 1, 1, 0, 1, 2});
    image = DisplayRig::paintToImage(env);
    for (int y = 95; y <= 97; ++y) EXPECT_EQ(DisplayRig::alphaAt(image, 0, y), 255) << y;
    EXPECT_EQ(DisplayRig::alphaAt(image, 0, 90), 0);
    const int right = static_cast<int>(std::floor(x(0.01f + 1 / 2.0001f) + 0.5f));
    EXPECT_EQ(DisplayRig::alphaAt(image, right, 96), 255);
    EXPECT_EQ(DisplayRig::alphaAt(image, right + 4, 96), DisplayRig::alphaAt(image, right + 4, 60));
}

TEST(Envelope, TakesNoClicks)
{
    DisplayRig rig;
    KAEnvelope env(&rig.top);
    env.setInterceptsMouseClicks(true, true);
    env.setColour(KALookAndFeel::outlineColourId, juce::Colours::red);
    bool clicks = true, childClicks = true;
    env.getInterceptsMouseClicks(clicks, childClicks);
    EXPECT_FALSE(clicks);
    EXPECT_FALSE(childClicks);
    EXPECT_FALSE(env.isOpaque());
}
