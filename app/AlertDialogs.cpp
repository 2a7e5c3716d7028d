// The preset questions and messages as JUCE alert windows.
#include "app/AlertDialogs.h"

#include <juce_gui_basics/juce_gui_basics.h>

void KAAlertDialogs::askOkCancel(const juce::String& question, std::function<void(bool)> answer)
{
    juce::AlertWindow::showOkCancelBox(juce::MessageBoxIconType::NoIcon, juce::String(), question,
                                       "OK", "Cancel", nullptr,
                                       juce::ModalCallbackFunction::create(
                                           [answer = std::move(answer)](int result)
                                           {
                                               if (answer) answer(result != 0);
                                           }));
}

void KAAlertDialogs::showMessage(const juce::String& message)
{
    juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::NoIcon, juce::String(),
                                           message, "OK");
}
