// KAAlertDialogs: the preset questions and messages as JUCE's asynchronous alert windows.
#pragma once

#include "plugin/PresetDialogs.h"

// Shows each question as an OK/Cancel alert window without icon or title and each message as an
// alert window with one "OK" button; neither blocks the message thread.
class KAAlertDialogs : public KAPresetDialogs
{
public:
    void askOkCancel(const juce::String& question, std::function<void(bool)> answer) override;
    void showMessage(const juce::String& message) override;
};
