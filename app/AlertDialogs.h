// KAAlertDialogs: the preset questions and messages as JUCE's asynchronous alert windows.
#pragma once

#include "plugin/PresetDialogs.h"

#include <juce_gui_basics/juce_gui_basics.h>

// Shows each question as an OK/Cancel alert window without icon or title and each message as an
// alert window with one "OK" button; neither blocks the message thread. The windows are made and
// drawn by the editor's look-and-feel, given here, never by JUCE's process-wide default (other
// plug-in instances in the same host have their own).
class KAAlertDialogs : public KAPresetDialogs
{
public:
    // The look-and-feel must be the editor's; the dialogs hold it weakly and show nothing once it
    // is gone. The optional component (the editor) is the one the windows are centred on.
    explicit KAAlertDialogs(juce::LookAndFeel& lookAndFeel, juce::Component* associated = nullptr);

    // Without the look-and-feel, answers false at once.
    void askOkCancel(const juce::String& question, std::function<void(bool)> answer) override;
    void showMessage(const juce::String& message) override;

private:
    juce::WeakReference<juce::LookAndFeel> lookAndFeel_;
    juce::Component::SafePointer<juce::Component> associated_;
};
