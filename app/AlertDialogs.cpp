// The preset questions and messages as JUCE alert windows made by the editor's look-and-feel.
#include "app/AlertDialogs.h"

#include "core/TextStream.h"

namespace juce
{
// JUCE's own test of whether its message boxes must float above other windows.
bool juce_areThereAnyAlwaysOnTopWindows();
} // namespace juce

namespace
{

// Shows the window without blocking; it deletes itself when dismissed, after the callback.
void showAsync(juce::AlertWindow* window, juce::ModalComponentManager::Callback* callback)
{
    window->setAlwaysOnTop(juce::juce_areThereAnyAlwaysOnTopWindows());
    window->enterModalState(true, callback, true);
}

} // namespace

KAAlertDialogs::KAAlertDialogs(juce::LookAndFeel& lookAndFeel, juce::Component* associated)
    : lookAndFeel_(&lookAndFeel), associated_(associated)
{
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
    showAsync(window, juce::ModalCallbackFunction::create(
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
    if (window != nullptr) showAsync(window, nullptr);
}
