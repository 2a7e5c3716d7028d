// KAAlertDialogs: the preset questions and messages as JUCE's asynchronous alert windows.
#pragma once

#include "plugin/PresetDialogs.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

// Shows each question as an OK/Cancel alert window without icon or title and each message as an
// alert window with one "OK" button; neither blocks the message thread. The windows are made and
// drawn by the editor's look-and-feel, given here, never by JUCE's process-wide default (other
// plug-in instances in the same host have their own).
//
// The windows belong to these dialogs: the editor's dialogs go before the editor, and a window
// left open then would keep pointers to the editor and its look-and-feel. A window closed that
// way answers as Cancel, later, on the message thread.
class KAAlertDialogs : public KAPresetDialogs
{
public:
    // The look-and-feel must be the editor's; the dialogs hold it weakly and show nothing once it
    // is gone. The optional component (the editor) is the one the windows are centred on.
    explicit KAAlertDialogs(juce::LookAndFeel& lookAndFeel, juce::Component* associated = nullptr);
    // Closes every window still open.
    ~KAAlertDialogs() override;
    KAAlertDialogs(const KAAlertDialogs&) = delete;
    KAAlertDialogs& operator=(const KAAlertDialogs&) = delete;

    // Without the look-and-feel, answers false at once.
    void askOkCancel(const juce::String& question, std::function<void(bool)> answer) override;
    void showMessage(const juce::String& message) override;

    // Closes every window still open; their questions answer as Cancel.
    void closeAll();
    int getOpenWindowCount() const;

private:
    void show(juce::AlertWindow* window, juce::ModalComponentManager::Callback* callback);

    juce::WeakReference<juce::LookAndFeel> lookAndFeel_;
    juce::Component::SafePointer<juce::Component> associated_;
    // The windows shown; each deletes itself when answered, which empties its pointer.
    std::vector<juce::Component::SafePointer<juce::AlertWindow>> windows_;
};
