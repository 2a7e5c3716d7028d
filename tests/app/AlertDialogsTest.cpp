// The preset dialogs: windows of the editor's look-and-feel, answered without blocking.
#include "app/AlertDialogs.h"
#include "app/PluginController.h"

#include "support/MessageThread.h"
#include "support/WindowManagerAtoms.h"
#include "tools/gallery/ScriptTable.h"
#include "widgets/LookAndFeel.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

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
    EXPECT_NE(dynamic_cast<KAAlertWindow*>(window), nullptr) << "drawn as text runs";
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

template <typename T>
T* findChild(juce::Component& parent)
{
    for (juce::Component* c : parent.getChildren())
    {
        if (auto* found = dynamic_cast<T*>(c)) return found;
        if (auto* found = findChild<T>(*c)) return found;
    }
    return nullptr;
}

bool samePixels(const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds()) return false;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt(x, y) != b.getPixelAt(x, y)) return false;
    return true;
}

void writeArtifact(const juce::Image& image, const juce::String& name)
{
    const juce::File dir =
        juce::File::getCurrentWorkingDirectory().getParentDirectory().getChildFile(
            "test-artifacts");
    dir.createDirectory();
    const juce::File file = dir.getChildFile(name);
    file.deleteFile();
    juce::FileOutputStream out(file);
    juce::PNGImageFormat().writeImageToStream(image, out);
}

// What a chooser test needs around the chooser: the message thread, the editor's look-and-feel,
// an editor where a host puts it, and a new folder to save into, removed afterwards.
struct ChooserScene
{
    ChooserScene() { editor.setBounds(300, 200, 912, 624); }
    ~ChooserScene() { folder.deleteRecursively(); }

    velko::test::ScopedMessageThread thread;
    KALookAndFeel lookAndFeel;
    juce::Component editor;
    juce::File folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                            .getNonexistentChildFile("velko-chooser", "");
};

// "Save as..." opens the editor's own chooser: made and drawn by the editor's look-and-feel
// (never JUCE's default, which draws CJK as boxes), centred on the editor, answering once.
TEST(EditorWindowDialogs, TheSaveChooserIsTheEditorsAndDrawsEveryScript)
{
    velko::test::WindowManagerAtoms atoms;
    if (!atoms.ready()) GTEST_SKIP() << "needs a display (scripts/run-tests starts one)";
    ChooserScene scene;
    velko::test::ScopedMessageThread& thread = scene.thread;
    KALookAndFeel& lookAndFeel = scene.lookAndFeel;
    juce::Component& editor = scene.editor;
    const juce::File& folder = scene.folder;

    // The gallery's script table as preset files.
    ASSERT_TRUE(folder.createDirectory());
    int files = 0;
    for (const auto& row : velko::gallery::kScriptTexts)
        files += folder.getChildFile(juce::String::fromUTF8(row.text) + ".kapreset")
                     .replaceWithText("{}");
    ASSERT_EQ(files, static_cast<int>(std::size(velko::gallery::kScriptTexts)));

    KAEditorWindowDialogs dialogs(lookAndFeel, &editor);
    std::vector<juce::File> answers;
    auto choose = [&]
    {
        dialogs.chooseFileToSave("Save preset as...", folder, "*",
                                 [&](const juce::File& f) { answers.push_back(f); });
    };
    auto* manager = juce::ModalComponentManager::getInstance();
    auto openWindow = [&]
    {
        return manager->getNumModalComponents() == 1
                   ? dynamic_cast<juce::FileChooserDialogBox*>(manager->getModalComponent(0))
                   : nullptr;
    };
    choose();
    juce::FileChooserDialogBox* window = openWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(&window->getLookAndFeel(), static_cast<juce::LookAndFeel*>(&lookAndFeel));
    EXPECT_NEAR(window->getBounds().getCentreX(), editor.getBounds().getCentreX(), 1);
    EXPECT_NEAR(window->getBounds().getCentreY(), editor.getBounds().getCentreY(), 1);
    auto* browser = findChild<juce::FileBrowserComponent>(*window);
    ASSERT_NE(browser, nullptr);
    EXPECT_EQ(&browser->getLookAndFeel(), static_cast<juce::LookAndFeel*>(&lookAndFeel));
    auto* list = findChild<juce::ListBox>(*browser);
    auto* nameBox = findChild<juce::TextEditor>(*browser);
    ASSERT_TRUE(list != nullptr && nameBox != nullptr);

    // The scope runs one message loop: the steps below run inside it, each when its condition
    // holds.
    const juce::String cjk = juce::String::fromUTF8("\xe9\x9f\xb3\xe8\x89\xb2");
    const juce::String none =
        juce::String::charToString(0xFFFF) + juce::String::charToString(0xFFFF);
    juce::Image cjkName, noGlyphName;
    auto snapshotName = [&] { return nameBox->createComponentSnapshot(nameBox->getLocalBounds()); };
    juce::uint32 since = 0;
    auto after = [&](juce::uint32 ms)
    { return [&since, ms] { return juce::Time::getMillisecondCounter() - since >= ms; }; };
    auto mark = [&] { since = juce::Time::getMillisecondCounter(); };
    const struct Step
    {
        std::function<bool()> ready;
        std::function<void()> act;
    } steps[] = {
        // The folder is read in the background.
        {[&] { return list->getModel()->getNumRows() == files; },
         [&]
         {
             browser->setFileName(cjk + " Bass");
             mark();
         }},
        // The name box's change messages.
        {after(300),
         [&]
         {
             cjkName = snapshotName();
             browser->setFileName(none + " Bass");
             mark();
         }},
        {after(300),
         [&]
         {
             noGlyphName = snapshotName();
             browser->setFileName(juce::String::fromUTF8(velko::gallery::kScriptTexts[6].text));
             mark();
         }},
        {after(300),
         [&]
         {
             writeArtifact(window->createComponentSnapshot(window->getLocalBounds()),
                           "chooser-scripts.png");
             window->exitModalState(0); // Cancel
         }},
        {[&] { return !answers.empty(); },
         [&]
         {
             EXPECT_EQ(dialogs.getOpenWindowCount(), 0);
             choose();
             window = openWindow();
             if (window == nullptr) return;
             findChild<juce::FileBrowserComponent>(*window)->setFileName(cjk + " Bass");
             window->exitModalState(1); // Save
         }},
        {[&] { return answers.size() == 2; },
         [&]
         {
             // Closed with the editor: no answer.
             choose();
             dialogs.closeAll();
             mark();
         }},
        {after(300), [] {}},
    };
    size_t next = 0;
    EXPECT_TRUE(thread.runUntil(
        [&]
        {
            while (next < std::size(steps) && steps[next].ready()) steps[next++].act();
            return next == std::size(steps);
        },
        20000))
        << "stopped before step " << next;

    // The name box: a CJK name drawn with glyphs, not as the boxes of a name without any.
    EXPECT_FALSE(samePixels(cjkName, noGlyphName));
    // Cancelled: an empty file; saved: the name typed, in the folder shown; closed: nothing.
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0], juce::File());
    EXPECT_EQ(answers[1], folder.getChildFile(cjk + " Bass"));
    EXPECT_EQ(manager->getNumModalComponents(), 0);
    EXPECT_EQ(dialogs.getOpenWindowCount(), 0);
}

// Nothing the chooser opens may outlive it: the editor closes it, then the host may unload the
// plug-in. JUCE's "New Folder" button opened an alert window of JUCE's own, drawn by JUCE's
// default look-and-feel and left on the screen when the chooser closed.
TEST(EditorWindowDialogs, NoWindowOfTheChooserOutlivesIt)
{
    velko::test::WindowManagerAtoms atoms;
    if (!atoms.ready()) GTEST_SKIP() << "needs a display (scripts/run-tests starts one)";
    ChooserScene scene;
    velko::test::ScopedMessageThread& thread = scene.thread;
    KALookAndFeel& lookAndFeel = scene.lookAndFeel;
    juce::Component& editor = scene.editor;
    const juce::File& folder = scene.folder;
    ASSERT_TRUE(folder.createDirectory());

    auto& desktop = juce::Desktop::getInstance();
    const int windowsBefore = desktop.getNumComponents();
    KAEditorWindowDialogs dialogs(lookAndFeel, &editor);
    dialogs.chooseFileToSave("Save preset as...", folder, "*", [](const juce::File&) {});
    auto* manager = juce::ModalComponentManager::getInstance();
    ASSERT_EQ(manager->getNumModalComponents(), 1);
    juce::Component* window = manager->getModalComponent(0);
    ASSERT_NE(window, nullptr);

    // Every button of the chooser but its answers, pressed (a click arrives as a message).
    std::function<void(juce::Component&)> press = [&](juce::Component& parent)
    {
        for (juce::Component* c : parent.getChildren())
        {
            if (auto* b = dynamic_cast<juce::TextButton*>(c); b != nullptr && b->isShowing() &&
                                                              b->getButtonText() != "Save" &&
                                                              b->getButtonText() != "Cancel")
                b->triggerClick();
            press(*c);
        }
    };
    press(*window);
    const juce::uint32 start = juce::Time::getMillisecondCounter();
    thread.runUntil([&] { return juce::Time::getMillisecondCounter() - start >= 300; }, 2000);
    // What any press opened was drawn by the editor's look-and-feel.
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* alert = dynamic_cast<juce::AlertWindow*>(desktop.getComponent(i)))
        {
            EXPECT_EQ(&alert->getLookAndFeel(), static_cast<juce::LookAndFeel*>(&lookAndFeel))
                << alert->getName();
        }

    dialogs.closeAll();
    EXPECT_EQ(desktop.getNumComponents(), windowsBefore);
    EXPECT_EQ(manager->getNumModalComponents(), 0);
    // Close whatever was left, so that no window reaches the next test.
    for (int i = desktop.getNumComponents(); --i >= windowsBefore;) delete desktop.getComponent(i);
}

// An alert about a CJK preset name, for a person to look at.
TEST(EditorWindowDialogs, PaintsAnAlertWithACJKName)
{
    velko::test::WindowManagerAtoms atoms;
    if (!atoms.ready()) GTEST_SKIP() << "needs a display (scripts/run-tests starts one)";
    velko::test::ScopedMessageThread thread;
    KALookAndFeel lookAndFeel;
    KAAlertDialogs dialogs(lookAndFeel);
    dialogs.askOkCancel("The preset \"" +
                            juce::String::fromUTF8(velko::gallery::kScriptTexts[7].text) +
                            "\" already exists. Overwrite?",
                        nullptr);
    juce::AlertWindow* window = openAlertWindow();
    ASSERT_NE(window, nullptr);
    writeArtifact(window->createComponentSnapshot(window->getLocalBounds()), "alert-cjk.png");
    dialogs.closeAll();
}

} // namespace
