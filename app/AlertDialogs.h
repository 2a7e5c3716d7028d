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

// The "Save as..." chooser: JUCE's file browser in its dialog box, made and drawn by the editor's
// look-and-feel (given here) rather than JUCE's process-wide default, so that its file list, name
// box and buttons draw every script as the editor does. Never the system's own chooser: that one
// would be neither drawn by the editor nor closed with it. Nor does it open any window of JUCE's:
// no "New Folder" button (a name with a folder in it saves there).
//
// Deleting it closes the window without an answer.
class KAFileChooserWindow : private juce::FileBrowserListener
{
public:
    // Files matching the pattern in the folder, for a name to save under; the window is centred on
    // the associated component (the editor) when there is one.
    KAFileChooserWindow(juce::LookAndFeel& lookAndFeel, const juce::String& title,
                        const juce::File& folder, const juce::String& pattern,
                        juce::Component* associated);
    ~KAFileChooserWindow() override;
    KAFileChooserWindow(const KAFileChooserWindow&) = delete;
    KAFileChooserWindow& operator=(const KAFileChooserWindow&) = delete;

    // Shows the window without blocking. chosen(file) with the confirmed file, or with an empty
    // file when the user cancelled; after it the window is hidden.
    void launch(std::function<void(const juce::File&)> chosen);

    juce::FileChooserDialogBox& getWindow() { return window_; }
    juce::FileBrowserComponent& getBrowser() { return browser_; }
    // The box the name is typed into.
    juce::TextEditor* getNameBox() const;

private:
    void selectionChanged() override;
    void fileClicked(const juce::File&, const juce::MouseEvent&) override {}
    void fileDoubleClicked(const juce::File&) override {}
    void browserRootChanged(const juce::File&) override {}
    void styleNameBox();
    void removeNewFolderButton();

    juce::Component::SafePointer<juce::Component> associated_;
    juce::WildcardFileFilter filter_;
    juce::FileBrowserComponent browser_;
    // After the browser, which it shows: it goes first.
    juce::FileChooserDialogBox window_;
};
