// Tests of the patcher's source ports: amplitude frames, ranges, placement, the ring and the
// mouse forwarding.
#include "app/Outlet.h"

#include "support/MessageThread.h"
#include "tools/gallery/PatcherPanel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{

using ka::Symbol;

// Logs each forwarded call as a letter (p for down, d for drag, u for up) with its coordinates, so
// whole sequences can be compared with operator==.
struct Forwarded : KAOutlet::Listener
{
    void handleOutletMouseDrag(KAOutlet*, int x, int y) override { log.push_back({'d', x, y}); }
    void handleOutletMouseDown(KAOutlet*, int x, int y) override { log.push_back({'p', x, y}); }
    void handleOutletMouseUp(KAOutlet*, int x, int y) override { log.push_back({'u', x, y}); }
    struct Entry
    {
        char what;
        int x, y;
        bool operator==(const Entry& o) const { return what == o.what && x == o.x && y == o.y; }
    };
    std::vector<Entry> log;
};

// The panel is laid out at 48 pixels a unit before each test. The message thread is declared
// first, so it is built before the panel and destroyed after it.
class OutletRig : public ::testing::Test
{
public:
    void SetUp() override { panel.layout(48); }

    // Shows one sample per voice on the port and returns the frame it picked.
    static int frameFor(KAOutlet& port, std::vector<float> voices)
    {
        // Each voice fills one slot of the third dimension, which is at least 1 so that an empty
        // voice list still builds a signal; the voice count passed on is the true size, 0 in that
        // case.
        KASignal s(4, 1, static_cast<int>(std::max<size_t>(1, voices.size())));
        for (size_t v = 0; v < voices.size(); ++v) s(0, 0, static_cast<int>(v)) = voices[v];
        port.viewSignal(Symbol("amplitude"), s, 4, static_cast<int>(voices.size()));
        return port.getFrameIndex();
    }

    static juce::Image paint(KAOutlet& port)
    {
        // A transparent ARGB image the size of the port, painted by the port's own paint alone.
        juce::Image image(juce::Image::ARGB, port.getWidth(), port.getHeight(), true);
        juce::Graphics g(image);
        port.paint(g);
        return image;
    }

    velko::test::ScopedMessageThread messageThread;
    velko::gallery::PatcherPanel panel;
};

TEST_F(OutletRig, PeakAmplitudePicksTheFrame)
{
    KAOutlet& pitch = *panel.outlets[0];    // range -2 .. 2
    KAOutlet& velocity = *panel.outlets[1]; // the default range 0 .. 1
    // The cases map a range onto frames 0 to 15: the middle gives 8, a quarter gives 4 and the top
    // gives 15.
    ASSERT_EQ(pitch.getFrames().getNumFrames(), KAOutlet::kFrameCount);
    const float nan = std::nanf("");
    const float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        const char* name;
        KAOutlet* port;
        std::vector<float> voices;
        int frame;
    };
    // In -2 .. 2 the middle value, 0, lands on frame 8. Magnitudes are taken first, so -2 and 2
    // both reach 15 and -0.25 in 0 .. 1 gives frame 4. Values above the top, infinity included,
    // stay at 15. NaN voices are skipped, and with none left, or with no voices at all, the frame
    // is 0.
    const Case cases[] = {
        {"zero in -2 .. 2", &pitch, {0.0f}, 8},
        {"the top of the range", &pitch, {2.0f}, 15},
        {"beyond it", &pitch, {3.5f}, 15},
        {"rectified", &pitch, {-2.0f}, 15},
        {"the largest voice wins", &pitch, {0.0f, -1.0f, 2.0f, 0.5f}, 15},
        {"a NaN voice is passed over", &pitch, {nan, 2.0f}, 15},
        {"only NaN", &pitch, {nan}, 0},
        {"infinite", &pitch, {inf}, 15},
        {"no voices", &pitch, {}, 0},
        {"half way in 0 .. 1", &velocity, {0.5f}, 8},
        {"a quarter, rectified", &velocity, {-0.25f}, 4},
        {"full", &velocity, {1.0f}, 15},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        frameFor(*c.port, {0.3f}); // away from the expected frame first
        EXPECT_EQ(frameFor(*c.port, c.voices), c.frame);
    }

    // Other attributes are not amplitudes.
    frameFor(velocity, {0.0f});
    KASignal s(4, 1, 1);
    s(0) = 1.0f;
    velocity.viewSignal(Symbol("step"), s, 4, 1);
    // After frame 0 is set, a value of 1 under the step attribute leaves the frame at 0.
    EXPECT_EQ(velocity.getFrameIndex(), 0);
}

TEST_F(OutletRig, RangesWithoutWidthOrWithNonFiniteEndsKeepThePreviousOne)
{
    KAOutlet& port = *panel.outlets[1];
    port.setRange(0.0f, 0.25f);
    // 0.125 is half of 0.25, so frame 8. Each rejected range below, one with no width, an infinite
    // end or a NaN end, must leave 0 .. 0.25 in force and the answer at 8.
    EXPECT_EQ(frameFor(port, {0.125f}), 8);
    for (auto range : {std::pair<float, float>{1.0f, 1.0f},
                       {0.0f, std::numeric_limits<float>::infinity()},
                       {std::nanf(""), 1.0f}})
    {
        port.setRange(range.first, range.second);
        EXPECT_EQ(frameFor(port, {0.125f}), 8);
    }
}

TEST_F(OutletRig, PortsAreOddSquaresCentredOnTheirGridRectangle)
{
    // Port 3 is centred on (0.75, 4.5) grid units, 0.25 units wide, at 48 pixels a unit.
    EXPECT_EQ(panel.outlets[2]->getBounds(), juce::Rectangle<int>(30, 210, 13, 13));
    // At 48 the expected rectangle checks out: 30 + 13 / 2 = 36.5 = 0.75 * 48 + 0.5, and 210 + 6.5
    // = 216.5 = 4.5 * 48 + 0.5. An odd width is what lets the centre fall on the middle of a
    // pixel; at 37 the test checks only that rule and a centre within one pixel.
    panel.layout(37);
    const auto b = panel.outlets[2]->getBounds();
    EXPECT_EQ(b.getWidth() % 2, 1);
    EXPECT_EQ(b.getWidth(), b.getHeight());
    EXPECT_NEAR(b.toFloat().getCentreX(), 0.75f * 37.0f + 0.5f, 1.0f);
    EXPECT_NEAR(b.toFloat().getCentreY(), 4.5f * 37.0f + 0.5f, 1.0f);
    // Laying out again leaves the frame count unchanged.
    EXPECT_EQ(panel.outlets[2]->getFrames().getNumFrames(), KAOutlet::kFrameCount);
}

TEST_F(OutletRig, TheRingShowsWhileHighlightedAndTheDotGrowsWithTheAmplitude)
{
    KAOutlet& port = *panel.outlets[1];
    const int c = port.getWidth() / 2;
    const int ringX = c + 4; // the ring's radius: one line unit plus half the port's radius
    frameFor(port, {0.0f});
    const juce::Image quiet = paint(port);
    // With the port quiet and not highlighted, the ring's pixel is fully transparent.
    EXPECT_EQ(quiet.getPixelAt(ringX, c).getAlpha(), 0);
    port.setHighlight(true);
    EXPECT_GT(paint(port).getPixelAt(ringX, c).getAlpha(), 0);
    // The highlight is turned off again so the colour checks below read the port without its ring.
    port.setHighlight(false);

    // The full frame is tinted with the port's colour, the empty one is not.
    frameFor(port, {1.0f});
    const juce::Colour full = paint(port).getPixelAt(c, c);
    const juce::Colour tint = port.findColour(KAOutlet::ringColourId);
    const juce::Colour empty = quiet.getPixelAt(c, c);
    const auto distance = [](juce::Colour a, juce::Colour b)
    {
        return std::abs(a.getRed() - b.getRed()) + std::abs(a.getGreen() - b.getGreen()) +
               std::abs(a.getBlue() - b.getBlue());
    };
    // The distance is the sum of the red, green and blue differences; the full frame's centre must
    // lie nearer the ring colour than the quiet frame's centre.
    EXPECT_LT(distance(full, tint), distance(empty, tint));
}

TEST_F(OutletRig, MouseGoesToTheListenerUnlessThePortIsDisabled)
{
    KAOutlet& port = *panel.outlets[4];
    Forwarded listener;
    port.setListener(&listener);
    port.setListener(nullptr); // ignored
    // Passing nullptr keeps the earlier listener, so a listener cannot be cleared this way.
    EXPECT_EQ(port.getListener(), &listener);

    const juce::Time now = juce::Time::getCurrentTime();
    // A left-button event at (x, y) with the port as both event and origin component, the same
    // time for the event and the press, and a single click.
    const auto event = [&](float x, float y)
    {
        return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), {x, y},
                                juce::ModifierKeys::leftButtonModifier,
                                juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f,
                                &port, &port, now, {x, y}, now, 1, false);
    };
    port.mouseDown(event(3, 4));
    port.mouseDrag(event(30, 40));
    port.mouseUp(event(31, 41));
    // A press is logged as p and then again as a drag d at the same point, so the three calls
    // yield four entries.
    EXPECT_EQ(listener.log, (std::vector<Forwarded::Entry>{
                                {'p', 3, 4}, {'d', 3, 4}, {'d', 30, 40}, {'u', 31, 41}}));

    listener.log.clear();
    panel.page.setEnabled(false);
    port.mouseDown(event(3, 4));
    port.mouseUp(event(3, 4));
    EXPECT_TRUE(listener.log.empty()) << "a disabled parent disables the port";
    panel.page.setEnabled(true);
    // The port is handed back to the panel's patcher, because nullptr cannot clear the local
    // listener, and the port must not keep pointing at it after the test.
    port.setListener(panel.patcher.get());
}

} // namespace
