// The paged view's placement and slides, and the stand-alone window's bounds bookkeeping.
#include "app/AppWindow.h"
#include "support/MessageThread.h"
#include "support/WindowManagerAtoms.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{

using velko::test::ScopedMessageThread;

// The unit is set before the pages are added and before setBounds, so the first layout already
// spaces the three 380 × 260 pages with it.
struct PageRig
{
    ScopedMessageThread messageThread;
    KAPageView view{nullptr, nullptr};
    PageRig()
    {
        view.getRootLookAndFeel().setGridUnitSize(20.0f);
        for (int i = 0; i < 3; ++i) view.addPage(new juce::Component());
        view.setBounds(0, 0, 380, 260);
    }
};

TEST(PageView, PagesLieSideBySideOneUnitApartWithOnlyTheCurrentOneShown)
{
    PageRig rig;
    EXPECT_EQ(rig.view.getPage(0)->getBounds(), juce::Rectangle<int>(0, 0, 380, 260));
    // Pages are spaced a page width plus one unit apart: 380 + 20 = 400, so page 2 starts at 2 ×
    // 400 = 800.
    EXPECT_EQ(rig.view.getPage(2)->getBounds(), juce::Rectangle<int>(800, 0, 380, 260));
    EXPECT_TRUE(rig.view.getPage(0)->isVisible());
    EXPECT_FALSE(rig.view.getPage(1)->isVisible());

    // Page 7 is limited to the last page, 2; with no slide the whole row moves at once, so page 0
    // lands at −800.
    rig.view.goToPage(7, false, nullptr, nullptr);
    EXPECT_EQ(rig.view.getCurrentPage(), 2) << "limited to the pages there are";
    EXPECT_EQ(rig.view.getPage(2)->getBounds().getX(), 0);
    EXPECT_EQ(rig.view.getPage(0)->getBounds().getX(), -800);
    EXPECT_TRUE(rig.view.getPage(2)->isVisible());
    EXPECT_FALSE(rig.view.getPage(0)->isVisible());
}

TEST(PageView, ASlideEndsWithTheTargetInViewAndTheButtonsFaded)
{
    PageRig rig;
    juce::Component previous, next;
    rig.view.goToPage(2, true, &previous, &next);
    EXPECT_EQ(rig.view.getCurrentPage(), 2);
    juce::Component* target = rig.view.getPage(2);
    juce::Component* left = rig.view.getPage(0);
    // The slide runs on the message thread; this waits for its end state, with 5000 as the limit.
    // On the last page, "next" fades out while "previous" stays fully shown.
    EXPECT_TRUE(rig.messageThread.runUntil(
        [&] { return target->getX() == 0 && !left->isVisible() && next.getAlpha() == 0.0f; },
        5000));
    EXPECT_FALSE(rig.view.getPage(1)->isVisible());
    EXPECT_EQ(previous.getAlpha(), 1.0f);
}

TEST(AppWindow, StoresTheViewsBoundsWhenItMovesUnderADisplay)
{
    // The window test needs a reachable display and is skipped when there is none.
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs the virtual display";
    const velko::test::WindowManagerAtoms atoms;
    if (!atoms.ready()) GTEST_SKIP() << "the display cannot be reached";
    ScopedMessageThread messageThread;
    KAAppView view(nullptr, nullptr);
    view.setSaveBoundsFlag(true);
    {
        KAAppWindow window("Velko", &view, juce::DocumentWindow::closeButton);
        window.setContentNonOwned(&view, false);
        // With the save-bounds flag on, moving the window stores the view's bounds; the third
        // value is the width, 600.
        window.setBounds(40, 50, 600, 400);
        const KASignal& stored = view.getSignalProperty(ka::Symbol("view_bounds"));
        ASSERT_GE(stored.getWidth(), 4);
        EXPECT_EQ(stored(2), 600.0f);
        EXPECT_EQ(&window.getLookAndFeel(), &view.getRootLookAndFeel());
    }
    // The content was set as not owned, so closing the window leaves the view alive and detached
    // from any parent.
    EXPECT_EQ(view.getParentComponent(), nullptr) << "the window let go of its content";
}

} // namespace
