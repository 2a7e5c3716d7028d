// The scope dial: no graph until a delivery arrives while the editor animates, the scope proc's
// layout per dial style, reconnection after a resize, and a trace drawn from the real proc.
#include "widgets/ScopeDial.h"

#include "ControlRig.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{

using velko::test::ControlRig;

// Returns -12345 when no scope proc exists, so a missing proc fails the comparison instead of
// dereferencing null.
float param(KAScopeDial& dial, const char* name)
{
    KAProc* proc = dial.getGraph().findScopeProc();
    return proc != nullptr ? proc->getFloatParam(ka::Symbol(name)) : -12345.0f;
}

// Each voice is a ramp over 64 samples: sample i holds i / 63, from 0 to exactly 1.
KASignal rising(int voices)
{
    KASignal s(64, 1, voices);
    for (int v = 0; v < voices; ++v)
        for (int i = 0; i < 64; ++i) s(i, 0, v) = static_cast<float>(i) / 63.0f;
    return s;
}

int litPixels(const juce::Image& image)
{
    int lit = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x) lit += image.getPixelAt(x, y).getAlpha() > 1;
    return lit;
}

} // namespace

TEST(ScopeDial, NothingIsBuiltUntilASignalArrivesWhileAnimating)
{
    ControlRig rig;
    KAScopeDial dial(&rig.top);
    dial.setDialStyle(KADial::kRotary);
    rig.place(dial, "attack", KARect(0, 0, 96, 96));
    const KASignal signal = rising(2);
    dial.viewSignal(ka::Symbol("amplitude"), signal, 64, 2);
    // With animation off, the first delivery builds nothing.
    EXPECT_FALSE(dial.isViewActive());
    EXPECT_FALSE(dial.getGraph().isBuilt());
    EXPECT_FALSE(dial.getTraceImage().isValid());

    rig.lookAndFeel.setAnimate(true);
    dial.viewSignal(ka::Symbol("amplitude"), signal, 64, 2);
    EXPECT_TRUE(dial.isViewActive());
    ASSERT_NE(dial.getGraph().findScopeProc(), nullptr) << "\"scope\" missing from the factory";
    ASSERT_NE(dial.getGraph().getPicture(), nullptr);
    EXPECT_GT(litPixels(dial.getTraceImage()), 20);
    // Both voices of the delivered signal are passed to the proc.
    EXPECT_EQ(param(dial, "voices"), 2.0f);

    // While animation is off, deliveries are ignored and the trace is not drawn.
    const juce::Image animated = ControlRig::snapshot(dial);
    rig.lookAndFeel.setAnimate(false);
    dial.repaint();
    const juce::Image still = ControlRig::snapshot(dial);
    int differing = 0;
    for (int y = 0; y < still.getHeight(); ++y)
        for (int x = 0; x < still.getWidth(); ++x)
            differing += still.getPixelAt(x, y) != animated.getPixelAt(x, y);
    // Turning animation off drops the trace from the painted dial, so at least 20 pixels must
    // differ from the animated snapshot.
    EXPECT_GT(differing, 20);
}

TEST(ScopeDial, TheScopeProcFollowsTheDialsStyleAndGeometry)
{
    const struct
    {
        int style;
        float mode, flip;
        bool picturesTheTrack;
        int extraHeight;
    } cases[] = {
        {KADial::kHorizontal, 1, 1, true, 1},
        {KADial::kVertical, 0, 0, true, 0},
        {KADial::kRotary, 3, 1, false, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.style);
        ControlRig rig;
        rig.lookAndFeel.setAnimate(true);
        KAScopeDial dial(&rig.top);
        dial.setDialStyle(c.style);
        dial.setRange(20.0f, 20000.0f, 1.0f, 0.0f, KADial::kLogarithmic);
        dial.setMaxVoices(8);
        const KARect bounds = c.style == KADial::kVertical     ? KARect(0, 0, 48, 160)
                              : c.style == KADial::kHorizontal ? KARect(0, 0, 200, 48)
                                                               : KARect(0, 0, 96, 96);
        rig.place(dial, "cutoff", bounds);
        const KASignal signal = rising(1);
        dial.viewSignal(ka::Symbol("amplitude"), signal, 64, 1);
        ASSERT_TRUE(dial.getGraph().isBuilt());
        // Linear styles picture only the track rect; rotary pictures the full widget.
        const int w =
            c.picturesTheTrack ? static_cast<int>(dial.getTrackRect().width()) : dial.getWidth();
        const int h =
            c.picturesTheTrack ? static_cast<int>(dial.getTrackRect().height()) : dial.getHeight();
        EXPECT_EQ(param(dial, "scopemode"), c.mode);
        EXPECT_EQ(param(dial, "flip"), c.flip);
        EXPECT_EQ(param(dial, "logmode"), 1.0f);
        EXPECT_EQ(param(dial, "range_min"), 20.0f);
        EXPECT_EQ(param(dial, "range_max"), 20000.0f);
        EXPECT_EQ(param(dial, "width"), static_cast<float>(w));
        EXPECT_EQ(param(dial, "height"), static_cast<float>(h + c.extraHeight));
        EXPECT_EQ(dial.getTraceImage().getWidth(), w);
        EXPECT_EQ(dial.getTraceImage().getHeight(), h);
        if (c.style == KADial::kRotary)
        {
            EXPECT_EQ(param(dial, "cx"), dial.getCentre().x);
            // The rotary centre is raised by one pixel, and the radius is one pixel less than half
            // the diameter.
            EXPECT_EQ(param(dial, "cy"), dial.getCentre().y - 1.0f);
            EXPECT_EQ(param(dial, "radius"), dial.getDiameter() / 2.0f - 1.0f);
            EXPECT_EQ(param(dial, "rstart"), dial.getStartAngle());
            EXPECT_EQ(param(dial, "rend"), dial.getEndAngle());
        }
    }
}

TEST(ScopeDial, AResizeMakesANewEmptyTraceAndReconnects)
{
    ControlRig rig;
    rig.lookAndFeel.setAnimate(true);
    KAScopeDial dial(&rig.top);
    dial.setDialStyle(KADial::kRotary);
    rig.place(dial, "decay", KARect(0, 0, 96, 96));
    const KASignal signal = rising(1);
    dial.viewSignal(ka::Symbol("amplitude"), signal, 64, 1);
    ASSERT_GT(litPixels(dial.getTraceImage()), 0);

    // A resize replaces the trace with an empty one and passes the new width to the proc.
    dial.resizeWidget(KARect(0, 0, 120, 120), 48);
    EXPECT_EQ(litPixels(dial.getTraceImage()), 0);
    EXPECT_EQ(param(dial, "width"), static_cast<float>(dial.getWidth()));
    // Another attribute only reconnects: the picture takes the new size, nothing is drawn.
    dial.viewSignal(ka::Symbol("other"), signal, 64, 1);
    ASSERT_NE(dial.getGraph().getPicture(), nullptr);
    EXPECT_GE(dial.getGraph().getPicture()->getWidth(), dial.getWidth());
    EXPECT_EQ(dial.getGraph().getPicture()->getHeight(), dial.getHeight());
    EXPECT_EQ(litPixels(dial.getTraceImage()), 0);
    dial.viewSignal(ka::Symbol("amplitude"), signal, 64, 1);
    EXPECT_GT(litPixels(dial.getTraceImage()), 0);
}
