// The preset questions and messages as JUCE alert windows made by the editor's look-and-feel.
#include "app/AlertDialogs.h"

#include "core/TextStream.h"
#include "widgets/LookAndFeel.h"

#include <algorithm>

namespace juce
{
// JUCE's own test of whether its message boxes must float above other windows.
bool juce_areThereAnyAlwaysOnTopWindows();
} // namespace juce

KAAlertDialogs::KAAlertDialogs(juce::LookAndFeel& lookAndFeel, juce::Component* associated)
    : lookAndFeel_(&lookAndFeel), associated_(associated)
{
}

KAAlertDialogs::~KAAlertDialogs()
{
    closeAll();
}

void KAAlertDialogs::closeAll()
{
    // Deleting a modal window ends its modal state at once (so that nothing of ours is modal when
    // the host closes the editor); JUCE then calls its callback with 0, Cancel, and does not
    // delete it again.
    auto windows = std::move(windows_);
    windows_.clear();
    for (auto& window : windows) delete window.getComponent();
}

int KAAlertDialogs::getOpenWindowCount() const
{
    int count = 0;
    for (const auto& window : windows_)
        if (window != nullptr) ++count;
    return count;
}

// Shows the window without blocking; it deletes itself when dismissed, after the callback.
void KAAlertDialogs::show(juce::AlertWindow* window,
                          juce::ModalComponentManager::Callback* callback)
{
    windows_.erase(std::remove_if(windows_.begin(), windows_.end(),
                                  [](const auto& w) { return w == nullptr; }),
                   windows_.end());
    windows_.emplace_back(window);
    window->setAlwaysOnTop(juce::juce_areThereAnyAlwaysOnTopWindows());
    window->enterModalState(true, callback, true);
}

void KAAlertDialogs::askOkCancel(const juce::String& question, std::function<void(bool)> answer)
{
    juce::LookAndFeel* lf = lookAndFeel_.get();
    if (lf == nullptr)
    {
        debug() << "KAAlertDialogs: the editor is closed; not asking: " << question.toStdString()
                << "\n";
        if (answer) answer(false);
        return;
    }
    // With two buttons the first returns 1 and the second (and the escape key) 0.
    juce::AlertWindow* window =
        lf->createAlertWindow({}, question, "OK", "Cancel", {}, juce::MessageBoxIconType::NoIcon, 2,
                              associated_.getComponent());
    if (window == nullptr)
    {
        if (answer) answer(false);
        return;
    }
    show(window, juce::ModalCallbackFunction::create(
                     [answer = std::move(answer)](int result)
                     {
                         if (answer) answer(result != 0);
                     }));
}

void KAAlertDialogs::showMessage(const juce::String& message)
{
    juce::LookAndFeel* lf = lookAndFeel_.get();
    if (lf == nullptr)
    {
        debug() << "KAAlertDialogs: the editor is closed; not showing: " << message.toStdString()
                << "\n";
        return;
    }
    juce::AlertWindow* window = lf->createAlertWindow(
        {}, message, "OK", {}, {}, juce::MessageBoxIconType::NoIcon, 1, associated_.getComponent());
    if (window != nullptr) show(window, nullptr);
}

// --- KAFileChooserWindow ---

KAFileChooserWindow::KAFileChooserWindow(juce::LookAndFeel& lookAndFeel, const juce::String& title,
                                         const juce::File& folder, const juce::String& pattern,
                                         juce::Component* associated)
    : associated_(associated),
      // Files only, as JUCE's own chooser filters them for a file to save.
      filter_(pattern, {}, {}),
      browser_(juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles,
               folder, &filter_, nullptr),
      window_(title, {}, browser_, false,
              lookAndFeel.findColour(juce::AlertWindow::backgroundColourId), nullptr)
{
    browser_.setLookAndFeel(&lookAndFeel);
    window_.setLookAndFeel(&lookAndFeel);
    removeNewFolderButton();
    // The browser tells its listeners of every change of the name box, typed or not.
    browser_.addListener(this);
    styleNameBox();
}

KAFileChooserWindow::~KAFileChooserWindow()
{
    browser_.removeListener(this);
}

void KAFileChooserWindow::removeNewFolderButton()
{
    // JUCE's "New Folder" asks for the name in an alert window of its own: drawn by JUCE's default
    // look-and-feel (CJK as boxes), and neither owned nor closed by us, so it would outlive the
    // editor and the plug-in. The button goes instead: a name typed with a folder in it
    // ("Basses/Deep 1.5") already saves into that folder, made when missing. Taken out of its
    // parent rather than hidden, since the dialog box shows it again on every selection change.
    juce::Component* content = window_.getContentComponent();
    if (content == nullptr) return;
    for (juce::Component* child : content->getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*>(child);
            button != nullptr && button->getButtonText() == TRANS("New Folder"))
        {
            content->removeChildComponent(button);
            return;
        }
}

juce::TextEditor* KAFileChooserWindow::getNameBox() const
{
    for (juce::Component* child : browser_.getChildren())
        if (auto* box = dynamic_cast<juce::TextEditor*>(child)) return box;
    return nullptr;
}

void KAFileChooserWindow::selectionChanged()
{
    styleNameBox();
}

void KAFileChooserWindow::styleNameBox()
{
    juce::TextEditor* box = getNameBox();
    if (auto* lf = dynamic_cast<KALookAndFeel*>(&browser_.getLookAndFeel()); lf && box)
        lf->applyTextRuns(*box, box->getFont());
}

void KAFileChooserWindow::launch(std::function<void(const juce::File&)> chosen)
{
    // JUCE's own size for its chooser without a preview.
    window_.centreAroundComponent(associated_.getComponent(), 600, 500);
    window_.setAlwaysOnTop(juce::juce_areThereAnyAlwaysOnTopWindows());
    // The window may be gone (and the browser with it) by the time JUCE calls back.
    const juce::Component::SafePointer<juce::FileChooserDialogBox> window(&window_);
    juce::FileBrowserComponent* browser = &browser_;
    window_.enterModalState(true,
                            juce::ModalCallbackFunction::create(
                                [window, browser, chosen = std::move(chosen)](int result)
                                {
                                    if (window == nullptr) return;
                                    const juce::File file =
                                        result != 0 && browser->getNumSelectedFiles() > 0
                                            ? browser->getSelectedFile(0)
                                            : juce::File();
                                    window->setVisible(false);
                                    if (chosen) chosen(file);
                                }),
                            false);
}
