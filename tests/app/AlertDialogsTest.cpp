// The preset dialogs: windows of the editor's look-and-feel, answered without blocking.
#include "app/AlertDialogs.h"

#include "support/MessageThread.h"
#include "support/WindowManagerAtoms.h"
#include "widgets/LookAndFeel.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace
{

juce::AlertWindow* openAlertWindow()
{
    auto* manager = juce::ModalComponentManager::getInstance();
    return manager->getNumModalComponents() > 0
               ? dynamic_cast<juce::AlertWindow*>(manager->getModalComponent(0))
               : nullptr;
}

TEST(AlertDialogs, QuestionsUseTheEditorsLookAndFeelAndAnswerAsTheButtonSays)
{
    velko::test::WindowManagerAtoms atoms;
    if (!atoms.ready()) GTEST_SKIP() << "needs a display (scripts/run-tests starts one)";
    velko::test::ScopedMessageThread thread;
    KALookAndFeel lookAndFeel;
    KAAlertDialogs dialogs(lookAndFeel);

    std::optional<bool> first, second;
    dialogs.askOkCancel("Overwrite the preset?", [&](bool ok) { first = ok; });
    juce::AlertWindow* window = openAlertWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(&window->getLookAndFeel(), static_cast<juce::LookAndFeel*>(&lookAndFeel));
    EXPECT_NE(&window->getLookAndFeel(), &juce::LookAndFeel::getDefaultLookAndFeel());
    EXPECT_GE(window->getHeight(), KALookAndFeel::minimumAlertWindowHeight);
    window->exitModalState(1); // OK
    dialogs.askOkCancel("Really?", [&](bool ok) { second = ok; });
    ASSERT_NE(openAlertWindow(), nullptr);
    openAlertWindow()->exitModalState(0); // Cancel or escape

    EXPECT_TRUE(thread.runUntil([&] { return first.has_value() && second.has_value(); }, 5000));
    EXPECT_EQ(first, std::optional<bool>(true));
    EXPECT_EQ(second, std::optional<bool>(false));
}

TEST(AlertDialogs, WithoutTheLookAndFeelNothingIsShownAndQuestionsAreDeclined)
{
    velko::test::ScopedMessageThread thread;
    auto lookAndFeel = std::make_unique<KALookAndFeel>();
    KAAlertDialogs dialogs(*lookAndFeel);
    lookAndFeel.reset();

    std::optional<bool> answer;
    dialogs.askOkCancel("Overwrite the preset?", [&](bool ok) { answer = ok; });
    dialogs.showMessage("Could not save.");
    EXPECT_EQ(answer, std::optional<bool>(false));
    EXPECT_EQ(openAlertWindow(), nullptr);
}

} // namespace
