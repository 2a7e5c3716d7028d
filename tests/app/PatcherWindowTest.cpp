// The patch-cord panel in a real window, driven through its native peer, so that JUCE's own mouse
// routing decides which component hears each event: a drag that starts on a port stays with the
// port, and the patcher must find the dial under it. Needs an X display; scripts/run-tests
// starts a virtual one. Without a display these tests are skipped.
#include "app/Patcher.h"

#include "support/MessageThread.h"
#include "support/WindowManagerAtoms.h"
#include "tools/gallery/PatcherPanel.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace
{

using ka::Symbol;

struct Recorder : KAWidget::Listener
{
    void onWidgetAction(KAWidget*, Symbol, Symbol, const KAProperty& value) override
    {
        sent.push_back(value.getSignalValue());
    }
    std::vector<KASignal> sent;
};

class PatcherWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        atoms = std::make_unique<velko::test::WindowManagerAtoms>();
        if (!atoms->ready()) GTEST_SKIP() << "no X display (scripts/run-tests starts one)";
        messageThread = std::make_unique<velko::test::ScopedMessageThread>();
        panel = std::make_unique<velko::gallery::PatcherPanel>();
        panel->layout(48);
        panel->patcher->addListener(&recorder);
        panel->page.addToDesktop(0);
        panel->page.setVisible(true);
        peer = panel->page.getPeer();
        ASSERT_NE(peer, nullptr);
    }
    void TearDown() override
    {
        if (panel != nullptr) panel->page.removeFromDesktop();
        panel.reset();
        messageThread.reset();
    }

    void mouse(juce::Point<float> p, bool buttonDown)
    {
        time += 20;
        peer->handleMouseEvent(
            juce::MouseInputSource::InputSourceType::mouse, p,
            juce::ModifierKeys().withFlags(buttonDown ? juce::ModifierKeys::leftButtonModifier : 0),
            juce::MouseInputSource::defaultPressure, 0.0f, time);
    }

    std::unique_ptr<velko::test::WindowManagerAtoms> atoms;
    std::unique_ptr<velko::test::ScopedMessageThread> messageThread;
    std::unique_ptr<velko::gallery::PatcherPanel> panel;
    juce::ComponentPeer* peer = nullptr;
    Recorder recorder;
    juce::int64 time = juce::Time::currentTimeMillis();
};

TEST_F(PatcherWindow, ACordDrawnFromAPortLandsOnTheDialUnderTheMouse)
{
    const auto from = panel->portCentre(3);
    const auto to = panel->dialCentre(31);
    // Straight to the press: a hover through the peer makes the X libraries keep allocations
    // that the leak checker of the sanitizer build reports.
    mouse(from, true);
    // Several steps, as a hand moves, past JUCE's drag threshold.
    for (int step = 1; step <= 5; ++step) mouse(from + (to - from) * (step / 5.0f), true);
    mouse(to, false);

    const auto& cords = panel->patcher->getCords();
    ASSERT_EQ(cords.size(), 1u);
    EXPECT_EQ(cords.front()->inputIndex, 3);
    EXPECT_EQ(cords.front()->outputIndex, 31);
    ASSERT_EQ(recorder.sent.size(), 1u);
    EXPECT_EQ(recorder.sent[0](2, 30), 1.0f);
    EXPECT_EQ(panel->patcher->getNewCord(), nullptr);

    // A press on the patcher's empty space takes the keyboard there, for the delete keys.
    const juce::Point<float> empty(570.0f, 300.0f);
    mouse(empty, true);
    mouse(empty, false);
    EXPECT_TRUE(panel->patcher->hasKeyboardFocus(false));
}

} // namespace
