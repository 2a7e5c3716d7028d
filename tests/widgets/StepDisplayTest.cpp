// The step display: which lamps each view mode lights from a per-voice signal, lamps bound to
// "value", signals with fewer voice planes than voices, values that are no number, and lamp
// images that keep a usable size.
#include "widgets/StepDisplay.h"

#include "ControlRig.h"
#include "support/SpecialFloats.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace
{

using velko::test::ControlRig;

// A reporter's buffer of 64 samples per voice, each voice holding its value in every sample.
KASignal voiceValues(const std::vector<float>& values)
{
    KASignal s(64, 1, static_cast<int>(values.size()));
    for (int v = 0; v < static_cast<int>(values.size()); ++v)
        for (int i = 0; i < 64; ++i) s(i, 0, v) = values[static_cast<size_t>(v)];
    return s;
}

std::vector<int> frames(const KAStepDisplay& d)
{
    std::vector<int> f;
    for (int i = 0; i < d.getNumSteps(); ++i) f.push_back(d.getLampFrame(i));
    return f;
}

} // namespace

TEST(StepDisplay, ViewModesLightTheLampsTheirSignalsName)
{
    const struct
    {
        const char* name;
        int mode;
        int lamps;
        std::vector<float> voices;
        int voiceCount; // handed to viewSignal; may exceed the planes the signal has
        std::vector<int> frames;
    } cases[] = {
        {"steps 2, 2, 5", 0, 16, {2, 2, 5}, 3, {0, 0, 15, 0, 0, 15, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"steps wrap at the lamp count", 0, 4, {5, 7.9f}, 2, {0, 15, 0, 15}},
        {"negative steps light nothing", 0, 4, {-1, -6, 0}, 3, {15, 0, 0, 0}},
        {"steps that are no number light nothing",
         0,
         4,
         {kNaN, kInf, -kInf, 3e9f},
         4,
         {15, 0, 0, 0}},
        {"gates of two voices over four lamps", 1, 4, {1, 0.00005f, 1, 1}, 2, {15, 0, 0, 0}},
        {"gate threshold", 1, 4, {0.0002f, 0.0001f, -1, kNaN}, 4, {15, 0, 0, 0}},
        {"more voices than lamps", 1, 2, {1, 1, 1}, 3, {15, 15}},
        {"levels", 2, 4, {0, 0.5f, 1, 0.99f}, 4, {0, 8, 15, 15}},
        {"levels out of range and no number", 2, 4, {-3, 7, kNaN, kInf}, 4, {0, 15, 0, 0}},
        {"more voices asked for than the signal has", 2, 4, {1, 1}, 200, {15, 15, 0, 0}},
        {"voices asked for with an empty signal", 0, 4, {}, 8, {0, 0, 0, 0}},
    };
    ControlRig rig;
    int serial = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        KAStepDisplay display(&rig.top);
        display.setNumSteps(c.lamps);
        display.setViewMode(c.mode);
        const std::string name = "steps" + std::to_string(++serial);
        rig.place(display, name.c_str(), KARect(0, 0, 20.0f * c.lamps + 1, 21));
        const KASignal signal = c.voices.empty() ? KASignal() : voiceValues(c.voices);
        display.viewSignal(ka::Symbol("step"), signal, 64, c.voiceCount);
        EXPECT_EQ(frames(display), c.frames);
    }
}

TEST(StepDisplay, OnlyTheStepAttributeIsShown)
{
    ControlRig rig;
    KAStepDisplay display(&rig.top);
    display.setNumSteps(4);
    rig.place(display, "steps", KARect(0, 0, 81, 21));
    display.viewSignal(ka::Symbol("amplitude"), voiceValues({1}), 64, 1);
    EXPECT_EQ(frames(display), std::vector<int>({0, 0, 0, 0}));
    display.viewSignal(ka::Symbol("step"), voiceValues({1}), 64, 1);
    EXPECT_EQ(frames(display), std::vector<int>({0, 15, 0, 0}));
    // A new position puts the old lamp out.
    display.viewSignal(ka::Symbol("step"), voiceValues({3}), 64, 1);
    EXPECT_EQ(frames(display), std::vector<int>({0, 0, 0, 15}));
}

TEST(StepDisplay, ASingleLampFollowsItsValue)
{
    const struct
    {
        float value;
        int frame;
    } cases[] = {{0.5f, 8}, {1.0f, 15}, {0.0f, 0}, {0.99f, 15}, {2.0f, 15}, {-1.0f, 0}, {kNaN, 0}};
    ControlRig rig;
    KAStepDisplay lamp(&rig.top);
    rig.place(lamp, "lamp", KARect(0, 0, 25, 25));
    ASSERT_EQ(lamp.getNumSteps(), 1);
    ASSERT_EQ(lamp.getLamps().getNumInstances(), 1);
    EXPECT_EQ(lamp.getStepValue(0), 0.0f);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.value);
        lamp.setPropertyImmediate(ka::Symbol("value"), c.value);
        EXPECT_EQ(lamp.getLampFrame(0), c.frame);
    }
    // A value that is not a float changes nothing.
    lamp.setPropertyImmediate(ka::Symbol("value"), 1.0f);
    lamp.setPropertyImmediate(ka::Symbol("value"), "on");
    EXPECT_EQ(lamp.getLampFrame(0), 15);
}

TEST(StepDisplay, LampImagesKeepAUsableSize)
{
    ControlRig rig;
    KAStepDisplay display(&rig.top);
    display.setNumSteps(16);
    // Painting before the first layout has no lamps to draw, and must not fail.
    EXPECT_EQ(display.getLampFrame(0), -1);
    display.setSize(40, 10);
    ControlRig::snapshot(display);
    // Elements of 2 x 3 pixels still get 8 x 8 lamp images.
    rig.place(display, "steps", KARect(0, 0, 33, 4));
    EXPECT_EQ(display.getLamps().getFrameWidth(), 8);
    EXPECT_EQ(display.getLamps().getFrameHeight(), 8);
    EXPECT_EQ(display.getLamps().getNumFrames(), 16);
    EXPECT_EQ(display.getLamps().getNumInstances(), 16);
    ControlRig::snapshot(display);
    // No lamps at all is one lamp.
    display.setNumSteps(0);
    EXPECT_EQ(display.getNumSteps(), 1);
}

TEST(StepDisplay, LitLampsShowTheOnColour)
{
    ControlRig rig;
    KAStepDisplay display(&rig.top);
    display.setNumSteps(4);
    display.setFillColor(juce::Colours::red);
    rig.place(display, "steps", KARect(0, 0, 81, 21));
    display.viewSignal(ka::Symbol("step"), voiceValues({2}), 64, 1);
    const juce::Image image = ControlRig::snapshot(display);
    auto centre = [&](int i)
    {
        const KARect r = display.getLayout().getElementBounds(i);
        return image.getPixelAt(static_cast<int>(r.x + r.z / 2), static_cast<int>(r.y + r.w / 2));
    };
    const juce::Colour lit = centre(2);
    const juce::Colour dark = centre(1);
    EXPECT_GT(lit.getRed(), 200);
    EXPECT_GT(lit.getBrightness(), dark.getBrightness() + 0.2f);
    EXPECT_EQ(centre(0), centre(3));
}
