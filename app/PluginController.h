// KAPluginController: the editor's controller. Every widget reports its actions here; model
// changes reach the widgets from here. It turns actions into patch-model changes, host gesture
// notifications, preset steps and pop-up menus, and owns the "preset", "key_scale" and
// "settings" menus and their commands.
#pragma once

#include "app/SignalReporter.h"
#include "core/Menu.h"
#include "core/Reporter.h"
#include "plugin/FileCollection.h"
#include "plugin/PresetDialogs.h"
#include "widgets/Widget.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class KAAlertDialogs;
class KAFileChooserWindow;
class KAAppView;
class KAPluginProcessor;

// The editor's questions, messages and file chooser. All answers are asynchronous: the caller
// keeps nothing alive for them and checks that it still exists when they come.
class KAEditorDialogs : public KAPresetDialogs
{
public:
    // chosen(file) with the confirmed file, or with an empty file when the user cancelled.
    virtual void chooseFileToSave(const juce::String& title, const juce::File& folder,
                                  const juce::String& pattern,
                                  std::function<void(const juce::File&)> chosen) = 0;
    // Closes every window still open: questions answer as Cancel, a chooser never answers.
    virtual void closeAll() {}
};

// The dialogs as JUCE windows drawn by the editor's look-and-feel; the file chooser is kept
// alive here until it answers or these dialogs go.
class KAEditorWindowDialogs : public KAEditorDialogs
{
public:
    explicit KAEditorWindowDialogs(juce::LookAndFeel& lookAndFeel,
                                   juce::Component* associated = nullptr);
    ~KAEditorWindowDialogs() override;

    void askOkCancel(const juce::String& question, std::function<void(bool)> answer) override;
    void showMessage(const juce::String& message) override;
    void chooseFileToSave(const juce::String& title, const juce::File& folder,
                          const juce::String& pattern,
                          std::function<void(const juce::File&)> chosen) override;
    void closeAll() override;
    // Open alert windows and file choosers.
    int getOpenWindowCount() const;

private:
    // The chooser needs the editor's look-and-feel and the editor as its alerts do.
    juce::WeakReference<juce::LookAndFeel> lookAndFeel_;
    juce::Component::SafePointer<juce::Component> associated_;
    std::unique_ptr<KAAlertDialogs> alerts_;
    std::unique_ptr<KAFileChooserWindow> chooser_;
    juce::WeakReference<KAEditorWindowDialogs>::Master masterReference;
    friend class juce::WeakReference<KAEditorWindowDialogs>;
};

class KAPluginController : public juce::Timer,
                           public KAWidget::Listener,
                           public ka::KAFileCollection::Listener,
                           public KAReporter,
                           public KASignalReporter
{
public:
    static constexpr int kTimerIntervalMs = 50;
    // The most text a paste takes: a patch is a few kilobytes.
    static constexpr int kMaxPasteBytes = 1 << 20;

    // The preset menu's commands, by item number.
    enum PresetCommand
    {
        kSaveAsVersion = 1,
        kSave = 2,
        kSaveAs = 3,
        kRevert = 4,
        kCopy = 5,
        kPaste = 6,
        kFirstPresetItem = 7
    };

    explicit KAPluginController(KAPluginProcessor* processor);
    // Ends every gesture the host was told of, forgets the view, then goes.
    ~KAPluginController() override;

    // A null view (the editor closing) ends every open gesture, stops delivering to widgets and
    // takes the editor's dialogs away from the processor. A new view gets window dialogs drawn
    // by its look-and-feel unless dialogs were given.
    void setView(KAAppView* view);
    // Closes every alert window, file chooser and pop-up menu the controller opened, so that no
    // window of the editor's is left, nor modal, when the host closes it.
    void closeWindows();
    bool isMenuOpen() const { return menuOpen_; }
    // Whether the editor's controls are kept from clicks: while a menu of ours is open, the click
    // that closes it reaches no control.
    bool areClicksBlocked() const { return !clickBlocks_.empty(); }
    KAAppView* getView() const { return view_; }
    KAPluginProcessor* getProcessor() const { return processor_; }

    // Starts the 50 ms tick.
    virtual void initialize();
    void timerCallback() override;
    // Runs at the end of every tick.
    virtual void timerUpdate() {}

    void onWidgetAction(KAWidget* sender, ka::Symbol action, ka::Symbol target,
                        const KAProperty& value) override;
    void handleCollectionAction(ka::Symbol action, const juce::File& file,
                                const ka::KAFileCollection& collection, int index,
                                int fileCount) override;

    // --- Menus ---
    virtual void prepareMenu(ka::Symbol) {}
    // Rebuilds the menu and pops it up at the instigating widget, without waiting for it.
    virtual void showMenu(ka::Symbol menuName, ka::Symbol instigator);
    virtual void menuItemChosen(ka::Symbol menuName, int result);
    // Rebuilds the menu from current data (the scale folder, the preset folder, the settings).
    void rebuildMenu(ka::Symbol menuName);
    KAMenu* createMenu(ka::Symbol name);
    KAMenu* findMenuByName(ka::Symbol name) const;
    // How often the menu was rebuilt; a result is taken only for the building it was chosen from.
    int getMenuGeneration(ka::Symbol name) const;
    // The pop-up's answer: nothing once the controller is gone (a message says so), nothing when
    // the menu was rebuilt since it was shown; otherwise the instigator's "value" back to 0 and
    // the result to menuItemChosen.
    static void menuItemChosenCallback(int result,
                                       juce::WeakReference<KAPluginController> controller,
                                       ka::Symbol menuName, int generation);
    // The pixel height of a menu item for a widget of that grid unit.
    static int menuItemHeightForUnit(int gridUnit);

    void populatePresetMenu(ka::KAFileCollection& presets);
    void numberMIDIProgramItems();
    void populateScaleMenu(ka::KAFileCollection& scales);
    void populateSettingsMenu();
    void doPresetMenu(int item);
    void doScaleMenu(int item);
    void doSettingsMenu(int item);
    void loadPresetFromMenu(int item);

    // --- Preset commands ---
    // Asks for a file in the user preset folder and saves there when the user confirms.
    void saveAs();
    void copyPatchToClipboard();
    void pastePatchFromClipboard();
    // The paste itself: leading white space trimmed, at most kMaxPasteBytes; a text that is not
    // a patch changes nothing. Returns whether the patch changed.
    bool pastePatchText(const juce::String& text);

    // The dialogs the controller and the processor use (not owned); null restores the window
    // dialogs made for the view.
    void setDialogs(KAEditorDialogs* dialogs);
    KAEditorDialogs* getDialogs() const { return dialogs_; }

    // Open gestures of the host parameter (begins not yet ended).
    int getOpenGestureCount(int parameterIndex) const;
    int getProtocolItemFirst() const { return protocolItemFirst_; }
    int getProtocolItemLast() const { return protocolItemLast_; }

private:
    void beginGesture(ka::Symbol target);
    void endGesture(ka::Symbol target);
    void endAllGestures();
    // Sets an environment property under the model lock, with the listeners told at once.
    void setEnvironmentProperty(ka::Symbol name, float value);
    float getEnvironmentFloat(ka::Symbol name) const;
    void installDialogs();
    // Keeps clicks from the children of the view's parent (the editor) while a menu is open.
    void blockClicks();
    void unblockClicks();

    KAAppView* view_ = nullptr;
    KAPluginProcessor* processor_;
    std::map<ka::Symbol, std::shared_ptr<KAMenu>> menus_;
    std::map<ka::Symbol, int> menuGenerations_;
    int protocolItemFirst_ = 0;
    int protocolItemLast_ = 0;
    std::map<int, int> openGestures_;
    bool menuOpen_ = false;
    // The components kept from clicks, with the settings they had.
    struct ClickBlock
    {
        juce::Component::SafePointer<juce::Component> component;
        bool allowClicks = true;
        bool allowChildClicks = true;
    };
    std::vector<ClickBlock> clickBlocks_;
    // The menu closed while a button was down: the block holds until it is released.
    bool unblockOnRelease_ = false;
    std::unique_ptr<KAEditorDialogs> windowDialogs_;
    KAEditorDialogs* givenDialogs_ = nullptr;
    KAEditorDialogs* dialogs_ = nullptr;

    juce::WeakReference<KAPluginController>::Master masterReference;
    friend class juce::WeakReference<KAPluginController>;
};
