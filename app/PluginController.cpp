// The controller: widget actions, host gestures, the tick that keeps the widgets current, and
// the menus with their preset, scale and settings commands.
#include "app/PluginController.h"

#include "app/AlertDialogs.h"
#include "app/AppView.h"
#include "core/TextStream.h"
#include "plugin/PluginProcessor.h"

#include <cmath>
#include <mutex>

namespace
{

// Action names compared in onWidgetAction, then the click targets, menu names and properties that
// the controller reads or sets. Each is built once, so each comparison is only a symbol
// comparison.
const ka::Symbol kClick("click");
const ka::Symbol kBeginGesture("begin_gesture");
const ka::Symbol kEndGesture("end_gesture");
const ka::Symbol kChangeProperty("change_property");
const ka::Symbol kShowMenu("show_menu");
const ka::Symbol kPrev("prev");
const ka::Symbol kNext("next");
const ka::Symbol kSettings("settings");
const ka::Symbol kPreset("preset");
const ka::Symbol kKeyScale("key_scale");
const ka::Symbol kValue("value");
const ka::Symbol kEditorNum("editor_num");
const ka::Symbol kEditorAnim("editor_anim");
const ka::Symbol kProtocol("protocol");
const ka::Symbol kOscPortOffset("osc_port_offset");

// The preset menu node whose leaves get program numbers, the name start that places a top-level
// preset entry in the first file section, and the scale item that doScaleMenu sends as text when
// item 1 is chosen.
const char* const kProgramsFolder = "MIDI Programs";
const char* const kProductPrefix = "Velko ";
const char* const kEqualTemperament = "12-equal";
// MIDI program 127 reverts to the saved patch; the others load files 0 to 126.
constexpr int kLastFileProgram = 126;

using ModelGuard = std::lock_guard<KAPluginProcessor::ModelLock>;

} // namespace

// --- KAEditorWindowDialogs ---

KAEditorWindowDialogs::KAEditorWindowDialogs(juce::LookAndFeel& lookAndFeel,
                                             juce::Component* associated)
    : lookAndFeel_(&lookAndFeel), associated_(associated),
      alerts_(std::make_unique<KAAlertDialogs>(lookAndFeel, associated))
{
}

// The weak references are cleared before the chooser goes, so a chooser callback that still
// arrives finds no owner and leaves chooser_ alone.
KAEditorWindowDialogs::~KAEditorWindowDialogs()
{
    masterReference.clear();
    closeAll();
}

// Alerts are closed through their own owner. After this, getOpenWindowCount counts only windows
// opened later.
void KAEditorWindowDialogs::closeAll()
{
    // The chooser's window goes with it, and its answer is never given.
    chooser_.reset();
    alerts_->closeAll();
}

// An open chooser counts as one window, on top of what the alerts report.
int KAEditorWindowDialogs::getOpenWindowCount() const
{
    return alerts_->getOpenWindowCount() + (chooser_ != nullptr ? 1 : 0);
}

void KAEditorWindowDialogs::askOkCancel(const juce::String& question,
                                        std::function<void(bool)> answer)
{
    alerts_->askOkCancel(question, std::move(answer));
}

void KAEditorWindowDialogs::showMessage(const juce::String& message)
{
    alerts_->showMessage(message);
}

// Every request gets an answer or a replaced chooser. Without a look-and-feel there is no window
// to show, so chosen gets an empty File at once, which saveAs's callback treats like a cancel.
void KAEditorWindowDialogs::chooseFileToSave(const juce::String& title, const juce::File& folder,
                                             const juce::String& pattern,
                                             std::function<void(const juce::File&)> chosen)
{
    juce::LookAndFeel* lf = lookAndFeel_.get();
    if (lf == nullptr)
    {
        debug() << "KAEditorWindowDialogs: the editor is closed; no chooser\n";
        if (chosen) chosen(juce::File());
        return;
    }
    // One chooser at a time; a new request replaces one still open, which then never answers.
    // No overwrite warning of the chooser's own: it would look for the name as typed, without
    // the extension the file gets, and ask in a window the editor does not own. The save asks.
    chooser_ = std::make_unique<KAFileChooserWindow>(*lf, title, folder, pattern,
                                                     associated_.getComponent());
    // The raw chooser pointer lets the callback tell its own chooser from a newer one. If a later
    // request replaced it, chooser_ is left as it is.
    const juce::WeakReference<KAEditorWindowDialogs> weak(this);
    KAFileChooserWindow* chooser = chooser_.get();
    chooser->launch(
        [weak, chooser, chosen](const juce::File& file)
        {
            // Answered: the chooser goes before the answer, which may open the next window.
            if (KAEditorWindowDialogs* self = weak.get())
                if (self->chooser_.get() == chooser) self->chooser_.reset();
            // The caller hears the answer even when the dialogs object is gone. The caller's own
            // weak reference decides whether to act on it.
            if (chosen) chosen(file);
        });
}

// --- KAPluginController ---

KAPluginController::KAPluginController(KAPluginProcessor* processor)
    : KASignalReporter(processor), processor_(processor)
{
    // All three menus exist from the start, so findMenuByName finds each before its first rebuild.
    createMenu(kKeyScale);
    createMenu(kPreset);
    createMenu(kSettings);
    if (processor_ != nullptr)
    {
        // The models are changed from the host's threads too; registering is a change of their
        // listener lists.
        const ModelGuard guard(processor_->getModelLock());
        listenTo(processor_);
        listenTo(&processor_->getEnvironmentModel());
    }
}

// Teardown order: the tick timer stops first, so timerCallback cannot run during teardown. Open
// edits end for the host, and view-bound state goes through setView. The weak references are
// cleared so pending menu callbacks find no controller, and listening stops under the model lock.
KAPluginController::~KAPluginController()
{
    juce::Timer::stopTimer();
    endAllGestures();
    setView(nullptr);
    masterReference.clear();
    menus_.clear();
    KAReporter::stopTimer();
    if (processor_ != nullptr)
    {
        const ModelGuard guard(processor_->getModelLock());
        stopListening();
    }
}

// Setting the same view again does nothing. A new view gets dialogs through installDialogs. With a
// null view, dialogs_ stays null after the old view's teardown.
void KAPluginController::setView(KAAppView* view)
{
    if (view == view_) return;
    if (view_ != nullptr)
    {
        // The widgets of the old view are about to go: the host hears the end of every edit it
        // was told of, nothing is delivered to them any more, and the processor stops asking
        // questions through windows of that view.
        endAllGestures();
        // Windows close before the dialogs object is released, so no chooser or alert outlives the
        // object that tracks it.
        closeWindows();
        KAReporter::stopTimer();
        clearPropertyViews();
        if (processor_ != nullptr) processor_->setPresetDialogs(nullptr);
        dialogs_ = nullptr;
        windowDialogs_.reset();
    }
    view_ = view;
    if (view_ != nullptr) installDialogs();
}

// Closes every window, dismisses our menu and gives clicks back at once, without waiting for a
// button release.
void KAPluginController::closeWindows()
{
    if (windowDialogs_ != nullptr) windowDialogs_->closeAll();
    if (menuOpen_)
    {
        // JUCE closes its menus only all together; one is open at a time, and it is ours.
        menuOpen_ = false;
        juce::PopupMenu::dismissAllActiveMenus();
    }
    unblockClicks();
}

// A second call while blocks are held returns at once. Otherwise it would record the already
// blocked (false, false) settings and later restore them.
void KAPluginController::blockClicks()
{
    if (view_ == nullptr || !clickBlocks_.empty()) return;
    // A click outside an open menu closes it, and JUCE then hands the same click on to the
    // component under the pointer. While the menu is open, the view and its siblings (the
    // border with the corner handle) take no clicks, so that is the editor itself, which does
    // nothing with it.
    std::vector<juce::Component*> blocked;
    if (juce::Component* parent = view_->getParentComponent())
        for (int i = 0; i < parent->getNumChildComponents(); ++i)
            blocked.push_back(parent->getChildComponent(i));
    else
        blocked.push_back(view_);
    for (juce::Component* c : blocked)
    {
        ClickBlock block;
        block.component = c;
        // Each component's own settings are saved, so unblockClicks restores them exactly rather
        // than enabling clicks on everything.
        c->getInterceptsMouseClicks(block.allowClicks, block.allowChildClicks);
        c->setInterceptsMouseClicks(false, false);
        clickBlocks_.push_back(block);
    }
}

// Components deleted meanwhile are skipped through their safe pointers. The deferred-release flag
// is cleared too, so the tick does not unblock a second time.
void KAPluginController::unblockClicks()
{
    unblockOnRelease_ = false;
    for (const ClickBlock& block : clickBlocks_)
        if (juce::Component* c = block.component.getComponent())
            c->setInterceptsMouseClicks(block.allowClicks, block.allowChildClicks);
    clickBlocks_.clear();
}

// Dialogs given from outside win over window dialogs made for the view. The processor always gets
// the same pointer the controller uses, including null.
void KAPluginController::installDialogs()
{
    if (givenDialogs_ != nullptr)
        dialogs_ = givenDialogs_;
    else if (view_ != nullptr)
    {
        windowDialogs_ =
            std::make_unique<KAEditorWindowDialogs>(view_->getRootLookAndFeel(), view_);
        dialogs_ = windowDialogs_.get();
    }
    else
        dialogs_ = nullptr;
    if (processor_ != nullptr) processor_->setPresetDialogs(dialogs_);
}

// With no view and null dialogs nothing is reinstalled. With a view, null falls back to window
// dialogs for that view.
void KAPluginController::setDialogs(KAEditorDialogs* dialogs)
{
    givenDialogs_ = dialogs;
    if (view_ != nullptr || dialogs != nullptr) installDialogs();
}

void KAPluginController::initialize()
{
    startTimer(kTimerIntervalMs);
}

// Model changes are picked up under the lock on every tick, also without a view.
void KAPluginController::timerCallback()
{
    if (processor_ != nullptr)
    {
        const ModelGuard guard(processor_->getModelLock());
        updateChangedProperties();
    }
    // The deferred unblock happens only once no menu is open and every mouse button is up, so the
    // closing click cannot reach the view.
    if (unblockOnRelease_ && !menuOpen_ &&
        !juce::ModifierKeys::getCurrentModifiersRealtime().isAnyMouseButtonDown())
        unblockClicks();
    if (view_ == nullptr) return;
    // A pending view-all request replaces one round-robin step and is cleared first, so a request
    // made meanwhile is kept for the next tick.
    if (getViewAllFlag())
    {
        clearViewAllFlag();
        viewAllSignals();
    }
    else
        viewSignalsRoundRobin();
    timerUpdate();
}

// --- Actions ---

void KAPluginController::onWidgetAction(KAWidget* sender, ka::Symbol action, ka::Symbol target,
                                        const KAProperty& value)
{
    // Clicks without a processor are dropped. Only prev, next and settings clicks are handled;
    // other targets do nothing.
    if (action == kClick)
    {
        if (processor_ == nullptr) return;
        if (target == kPrev)
            processor_->advancePreset(-1);
        else if (target == kNext)
            processor_->advancePreset(1);
        else if (target == kSettings)
            showMenu(kSettings, kSettings);
    }
    else if (action == kBeginGesture)
        beginGesture(target);
    else if (action == kEndGesture)
        endGesture(target);
    else if (action == kChangeProperty)
    {
        if (processor_ == nullptr) return;
        const ModelGuard guard(processor_->getModelLock());
        // The sender is excluded from the change notification, so the widget that made the edit is
        // not sent its own value back.
        processor_->setPropertyImmediateExcludingListener(target, value,
                                                          static_cast<KAPropertyListener*>(sender));
    }
    else if (action == kShowMenu)
    {
        // The menu's instigator is the sending widget's name, which showMenu looks up to place the
        // popup. With no sender, the empty symbol finds no widget and nothing is shown.
        prepareMenu(target);
        showMenu(target, sender != nullptr ? sender->getName() : ka::Symbol());
    }
}

// Collection scans need no action from the editor.
void KAPluginController::handleCollectionAction(ka::Symbol, const juce::File&,
                                                const ka::KAFileCollection&, int, int)
{
    // The processor's collections ("scales", "presets", "midi_programs") ask nothing of the
    // editor when they are scanned.
}

// --- Gestures ---

void KAPluginController::beginGesture(ka::Symbol target)
{
    // openGestures_ counts open edits per parameter index. Example: a dial begins (count 1, host
    // told), then a slider begins (count 2, nothing sent). The dial ends (1), and the slider ends
    // (0, entry erased, host told).
    if (processor_ == nullptr) return;
    const int index = processor_->getParameterIndex(target);
    auto* parameter = index >= 0 ? processor_->getParameters()[index] : nullptr;
    if (parameter == nullptr) return;
    // Two widgets may edit one parameter at once (a dial and a slider); the host hears one edit.
    if (openGestures_[index]++ == 0) parameter->beginChangeGesture();
}

void KAPluginController::endGesture(ka::Symbol target)
{
    if (processor_ == nullptr) return;
    const int index = processor_->getParameterIndex(target);
    const auto open = openGestures_.find(index);
    // Indices never begun, including -1 for an unknown name, find no entry.
    if (open == openGestures_.end()) return; // an end without a begin tells the host nothing
    if (--open->second > 0) return;
    openGestures_.erase(open);
    if (auto* parameter = processor_->getParameters()[index]) parameter->endChangeGesture();
}

// The map is emptied before the host is told. Any gesture call made during endChangeGesture then
// starts from an empty count.
void KAPluginController::endAllGestures()
{
    const auto open = std::move(openGestures_);
    openGestures_.clear();
    if (processor_ == nullptr) return;
    for (const auto& entry : open)
        if (auto* parameter = processor_->getParameters()[entry.first])
            parameter->endChangeGesture();
}

int KAPluginController::getOpenGestureCount(int parameterIndex) const
{
    const auto found = openGestures_.find(parameterIndex);
    return found != openGestures_.end() ? found->second : 0;
}

// --- Menus ---

KAMenu* KAPluginController::createMenu(ka::Symbol name)
{
    // A second menu with the same name replaces the first. The raw pointer stays valid only while
    // the map holds that entry.
    auto menu = std::make_shared<KAMenu>(name);
    menus_[name] = menu;
    return menu.get();
}

KAMenu* KAPluginController::findMenuByName(ka::Symbol name) const
{
    const auto found = menus_.find(name);
    return found != menus_.end() ? found->second.get() : nullptr;
}

// A menu never rebuilt has generation 0.
int KAPluginController::getMenuGeneration(ka::Symbol name) const
{
    const auto found = menuGenerations_.find(name);
    return found != menuGenerations_.end() ? found->second : 0;
}

// The height is 0.35 of the grid unit, truncated and kept within 12 to 128. Example: unit 40 gives
// 14, unit 20 gives 7 and then 12, and unit 400 gives 140 and then 128.
int KAPluginController::menuItemHeightForUnit(int gridUnit)
{
    const int height = static_cast<int>(static_cast<float>(gridUnit) * 0.35f);
    return juce::jlimit(12, 128, height);
}

// Each known menu is rescanned and refilled, then its generation rises. An unknown name returns
// before the count, so its generation stays as it was.
void KAPluginController::rebuildMenu(ka::Symbol menuName)
{
    if (processor_ == nullptr) return;
    if (menuName == kKeyScale)
    {
        processor_->rescanScales();
        if (auto* scales = processor_->getScales()) populateScaleMenu(*scales);
    }
    else if (menuName == kPreset)
    {
        // The MIDI programs are scanned too, so that each program label names the file a
        // program change loads now.
        if (auto* programs = processor_->getMIDIPrograms()) programs->processAllFiles();
        if (auto* presets = processor_->getPresets())
        {
            presets->processAllFiles();
            populatePresetMenu(*presets);
            numberMIDIProgramItems();
        }
    }
    else if (menuName == kSettings)
        populateSettingsMenu();
    else
        return;
    ++menuGenerations_[menuName];
}

// The menu is rebuilt on every show, so it lists the files present now. The generation is taken
// after the rebuild and identifies this exact numbering.
void KAPluginController::showMenu(ka::Symbol menuName, ka::Symbol instigator)
{
    if (view_ == nullptr) return;
    rebuildMenu(menuName);
    KAMenu* menu = findMenuByName(menuName);
    if (menu == nullptr) return;
    menu->setInstigator(instigator);
    KAWidget* widget = view_->getWidget(instigator);
    if (widget == nullptr || widget->getComponent() == nullptr) return;

    const auto popup = menu->getJuceMenu();
    popup->setLookAndFeel(&view_->getRootLookAndFeel());
    const auto options = juce::PopupMenu::Options()
                             .withTargetComponent(widget->getComponent())
                             .withStandardItemHeight(menuItemHeightForUnit(widget->getGridUnit()));
    juce::WeakReference<KAPluginController> weak(this);
    const int generation = getMenuGeneration(menuName);
    // Clicks are blocked before the asynchronous show. The callback undoes the block only once the
    // menu has closed.
    menuOpen_ = true;
    blockClicks();
    popup->showMenuAsync(
        options,
        [weak, menuName, generation](int result)
        {
            // Only a living controller clears its menu state. menuItemChosenCallback is still
            // called and handles the null reference itself.
            if (KAPluginController* controller = weak.get())
            {
                controller->menuOpen_ = false;
                // A button still down may be the closing click, on its way.
                if (juce::ModifierKeys::getCurrentModifiersRealtime().isAnyMouseButtonDown())
                    controller->unblockOnRelease_ = true;
                else
                    controller->unblockClicks();
            }
            menuItemChosenCallback(result, weak, menuName, generation);
        });
}

// The instigator's value goes back to 0 on every close, including a dismissal and a stale
// generation, so the button never stays pressed.
void KAPluginController::menuItemChosenCallback(int result,
                                                juce::WeakReference<KAPluginController> weak,
                                                ka::Symbol menuName, int generation)
{
    KAPluginController* controller = weak.get();
    if (controller == nullptr)
    {
        debug() << "    null KAPluginController ref!\n";
        return;
    }
    KAMenu* menu = controller->findMenuByName(menuName);
    if (menu == nullptr) return;
    if (controller->view_ != nullptr)
        if (KAWidget* instigator = controller->view_->getWidget(menu->getInstigator()))
            instigator->setPropertyImmediate(kValue, 0.0f);
    // A number means something only in the menu it was chosen from.
    if (generation != controller->getMenuGeneration(menuName)) return;
    controller->menuItemChosen(menuName, result);
}

void KAPluginController::menuItemChosen(ka::Symbol menuName, int result)
{
    // Results below 1 mean the menu was dismissed without a choice.
    if (result < 1 || view_ == nullptr) return;
    if (menuName == kPreset)
        doPresetMenu(result);
    else if (menuName == kKeyScale)
        doScaleMenu(result);
    else if (menuName == kSettings)
        doSettingsMenu(result);
}

// --- The preset menu ---

void KAPluginController::populatePresetMenu(ka::KAFileCollection& presets)
{
    // Fixed commands come first. The files follow in two sections: top-level entries whose names
    // start with the product prefix, then all other top-level entries except "Samples". Deeper
    // nodes always pass the filter, so a folder that is kept keeps its whole subtree.
    KAMenu* menu = findMenuByName(kPreset);
    if (menu == nullptr)
    {
        debug() << "KAPluginController::populatePresetMenu(): menu not found!\n";
        return;
    }
    menu->clear();
    menu->addItem("Save as version");
    menu->addItem("Save");
    menu->addItem("Save as...");
    menu->addItem("Revert to saved");
    menu->addSeparator();
    menu->addItem("Copy to clipboard");
    menu->addItem("Paste from clipboard");
    menu->addSeparator();

    const juce::String prefix(kProductPrefix);
    auto isProductEntry = [prefix](const ka::KAFileCollection::Tree::const_iterator& it)
    { return juce::String::fromUTF8(it.getName().getText().getText()).startsWith(prefix); };
    menu->appendMenu(presets.buildMenu([&](const ka::KAFileCollection::Tree::const_iterator& it)
                                       { return it.getDepth() > 1 || isProductEntry(it); }));
    menu->addSeparator();
    const ka::Symbol samples("Samples");
    menu->appendMenu(presets.buildMenu(
        [&](const ka::KAFileCollection::Tree::const_iterator& it)
        { return it.getDepth() > 1 || (!isProductEntry(it) && it.getName() != samples); }));
    // The index is built after every item is appended, so getItemFullName can map any chosen
    // number to a path.
    menu->buildIndex();
}

// Labels come from the collection scanned just before in rebuildMenu. Without a programs node or
// with an empty one, nothing is labelled.
void KAPluginController::numberMIDIProgramItems()
{
    KAMenu* menu = findMenuByName(kPreset);
    if (menu == nullptr || processor_ == nullptr) return;
    const auto programsNode = menu->getItem(kProgramsFolder);
    if (programsNode == nullptr || programsNode->countItems(0) < 1) return;
    const ka::KAFileCollection* programs = processor_->getMIDIPrograms();

    // Each entry gets the number of the program change that loads its file, as the processor
    // numbers the MIDI programs folder; entries that no program reaches get no number.
    std::function<void(KAMenu::Node&, const std::string&)> label =
        [&](KAMenu::Node& node, const std::string& path)
    {
        for (const std::string& name : node.order)
        {
            if (name == KAMenu::kSeparator) continue;
            const auto child = node.getChild(name);
            if (child == nullptr) continue;
            // Paths are relative to the programs folder and joined with "/". Example: leaf "Deep"
            // in folder "Bass" is looked up as "Bass/Deep", and index 5 shows "[5] ".
            const std::string childPath = path.empty() ? name : path + "/" + name;
            if (!child->isLeaf())
            {
                label(*child, childPath);
                continue;
            }
            const int program = programs != nullptr ? programs->getFileIndexByPath(childPath) : -1;
            // Indices above 126 and -1 (not found) get empty text. This also clears a label left
            // from an earlier rebuild.
            if (program >= 0 && program <= kLastFileProgram)
                child->displayText = ka::Text(("[" + std::to_string(program) + "] ").c_str());
            else
                child->displayText = ka::Text();
        }
    };
    label(*programsNode, std::string());
}

// Any number that is not a fixed command is taken as a preset file.
void KAPluginController::doPresetMenu(int item)
{
    if (processor_ == nullptr) return;
    switch (item)
    {
    case kSaveAsVersion:
        processor_->savePresetAsNewVersion();
        break;
    case kSave:
        processor_->savePreset();
        break;
    case kSaveAs:
        saveAs();
        break;
    case kRevert:
        processor_->revertToSavedPreset();
        break;
    case kCopy:
        copyPatchToClipboard();
        break;
    case kPaste:
        pastePatchFromClipboard();
        break;
    default:
        loadPresetFromMenu(item);
        break;
    }
}

// Properties are pulled under the lock even when the number names no item, so the widgets show the
// loaded preset without waiting for the tick.
void KAPluginController::loadPresetFromMenu(int item)
{
    KAMenu* menu = findMenuByName(kPreset);
    if (menu == nullptr || processor_ == nullptr) return;
    const std::string fullName = menu->getItemFullName(item);
    if (fullName != KAMenu::kNullItem) processor_->loadPresetByRelativePath(fullName);
    const ModelGuard guard(processor_->getModelLock());
    updateChangedProperties();
}

void KAPluginController::saveAs()
{
    if (processor_ == nullptr) return;
    const auto& config = processor_->getState().getConfig();
    // Kind 0 is resolved from the config's maker and app names. An empty File means the folder
    // could not be had, and only the error message is shown.
    const juce::File folder = ka::getFileLocationForKind(0, config.makerName, config.appName);
    if (folder == juce::File())
    {
        if (dialogs_ != nullptr)
            dialogs_->showMessage(
                "Error: user presets folder did not exist and could not be created.");
        return;
    }
    if (dialogs_ == nullptr) return;
    juce::WeakReference<KAPluginController> weak(this);
    // The callback holds a weak reference because the dialog can answer after the controller is
    // gone. An empty File, a cancel, saves nothing.
    dialogs_->chooseFileToSave("Save preset as...", folder, "*",
                               [weak](const juce::File& file)
                               {
                                   KAPluginController* controller = weak.get();
                                   if (controller == nullptr)
                                   {
                                       debug() << "    null KAPluginController ref!\n";
                                       return;
                                   }
                                   if (file == juce::File() || controller->processor_ == nullptr)
                                       return;
                                   controller->processor_->savePresetToFile(
                                       file.getFullPathName().toStdString());
                               });
}

void KAPluginController::copyPatchToClipboard()
{
    if (processor_ == nullptr) return;
    juce::SystemClipboard::copyTextToClipboard(processor_->getPatchStateAsText());
}

void KAPluginController::pastePatchFromClipboard()
{
    pastePatchText(juce::SystemClipboard::getTextFromClipboard());
}

// Leading whitespace is dropped and the UTF-8 length checked before any parsing. Text that is too
// long or that the processor refuses returns false and leaves the widgets as they are.
bool KAPluginController::pastePatchText(const juce::String& text)
{
    if (processor_ == nullptr) return false;
    const juce::String trimmed = text.trimStart();
    if (trimmed.getNumBytesAsUTF8() > static_cast<size_t>(kMaxPasteBytes))
    {
        debug() << "KAPluginController: the pasted text is too long to be a patch.\n";
        return false;
    }
    if (!processor_->setPatchStateFromText(trimmed)) return false;
    const ModelGuard guard(processor_->getModelLock());
    updateChangedProperties();
    return true;
}

// --- The scale menu ---

void KAPluginController::populateScaleMenu(ka::KAFileCollection& scales)
{
    // The equal-temperament entry is always item 1, which doScaleMenu turns into its name
    // directly, without the index.
    KAMenu* menu = findMenuByName(kKeyScale);
    if (menu == nullptr) return;
    menu->clear();
    menu->addItem(kEqualTemperament);
    menu->appendMenu(scales.buildMenu());
    menu->buildIndex();
}

void KAPluginController::doScaleMenu(int item)
{
    KAMenu* menu = findMenuByName(kKeyScale);
    if (menu == nullptr || processor_ == nullptr) return;
    const std::string name =
        item == 1 ? std::string(kEqualTemperament) : menu->getItemFullName(item);
    if (name == KAMenu::kNullItem) return;
    const ModelGuard guard(processor_->getModelLock());
    // The scale name is set as text under the model lock.
    processor_->setPropertyImmediate(kKeyScale, ka::Text(name.c_str()));
}

// --- The settings menu ---

float KAPluginController::getEnvironmentFloat(ka::Symbol name) const
{
    // Without a processor this reads 0, which the menu shows as unchecked.
    if (processor_ == nullptr) return 0.0f;
    const ModelGuard guard(processor_->getModelLock());
    return processor_->getEnvironmentModel().getFloatProperty(name);
}

void KAPluginController::setEnvironmentProperty(ka::Symbol name, float value)
{
    if (processor_ == nullptr) return;
    const ModelGuard guard(processor_->getModelLock());
    processor_->getEnvironmentModel().setPropertyImmediate(name, value);
}

// The three commands come first, matching cases 1 to 3 of doSettingsMenu.
void KAPluginController::populateSettingsMenu()
{
    KAMenu* menu = findMenuByName(kSettings);
    if (menu == nullptr) return;
    menu->clear();
    menu->addItem("Show numbers", true, getEnvironmentFloat(kEditorNum) != 0.0f);
    menu->addItem("Animate dials", true, getEnvironmentFloat(kEditorAnim) != 0.0f);
    menu->addItem("Reset editor size");
    menu->addSeparator();

    const float protocolValue = getEnvironmentFloat(kProtocol);
    // Non-finite or very large values count as protocol 0, so the cast to int stays defined.
    const int protocol = std::isfinite(protocolValue) && std::abs(protocolValue) < 1.0e6f
                             ? static_cast<int>(protocolValue)
                             : 0;
    auto protocols = std::make_shared<KAMenu>();
    protocols->addItem("MIDI", true, protocol == 0);
    protocols->addItem("MIDI MPE", true, protocol == 1);
    // The item counts before and after the submenu bound its numbers. If countItems reports 3
    // beforehand, first is 3, so "MIDI" is 4 (protocol 0) and "MIDI MPE" is 5 (protocol 1), by
    // item - first - 1.
    protocolItemFirst_ = menu->getRoot()->countItems(0);
    menu->addSubMenu(protocols, "Input protocol");
    protocolItemLast_ = menu->getRoot()->countItems(0);
    menu->buildIndex();
}

void KAPluginController::doSettingsMenu(int item)
{
    if (processor_ == nullptr) return;
    switch (item)
    {
    case 1:
        // A toggle sets 1 when the value is 0 and 0 otherwise, so any non-zero value reads as on.
        setEnvironmentProperty(kEditorNum, getEnvironmentFloat(kEditorNum) == 0.0f ? 1.0f : 0.0f);
        return;
    case 2:
        setEnvironmentProperty(kEditorAnim, getEnvironmentFloat(kEditorAnim) == 0.0f ? 1.0f : 0.0f);
        return;
    case 3:
    {
        const Vec2 size = processor_->getDefaultEditorSize();
        // A non-finite default size changes nothing. Otherwise each side is kept within 0 to 1e9
        // before the cast.
        if (!std::isfinite(size.x) || !std::isfinite(size.y)) return;
        // Saturated: a product's size never comes near int's limits, but a cast may not overflow.
        const auto toInt = [](float v) { return static_cast<int>(juce::jlimit(0.0f, 1.0e9f, v)); };
        const ModelGuard guard(processor_->getModelLock());
        processor_->setEditorSize(toInt(size.x), toInt(size.y));
        return;
    }
    default:
        break;
    }
    // Numbers at or below protocolItemFirst_, other than the three commands, do nothing.
    if (item <= protocolItemFirst_) return;
    if (item <= protocolItemLast_)
        setEnvironmentProperty(kProtocol, static_cast<float>(item - protocolItemFirst_ - 1));
    else
        setEnvironmentProperty(kOscPortOffset, static_cast<float>(item - protocolItemLast_ - 1));
}
