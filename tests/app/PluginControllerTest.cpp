// The controller: host gestures, property changes, the three menus built from the per-user
// folders, their commands, the preset commands and what happens when answers come late.
#include "ControllerRig.h"
#include "core/Menu.h"
#include "support/DebugCapture.h"
#include "support/MenuLines.h"
#include "support/WindowManagerAtoms.h"
#include "widgets/Button.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{

using ka::Symbol;
using velko::test::ControllerRig;
using velko::test::DebugCapture;
using velko::test::ScopedTempHome;

// The gesture notifications a host receives, as "begin 3" / "end 3".
struct HostGestures : juce::AudioProcessorListener
{
    // The two change callbacks must be overridden but stay empty, so the log holds gesture begins
    // and ends and nothing else.
    void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int index) override
    {
        // Each entry carries the parameter index, so tests compare whole sequences built from
        // getParameterIndex. For example, index 4 gives "begin 4" then "end 4".
        log.push_back("begin " + std::to_string(index));
    }
    void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int index) override
    {
        log.push_back("end " + std::to_string(index));
    }
    std::vector<std::string> log;
};

// The menu is rebuilt before it is read, so its lines show the folders as they are at this moment.
// A name with no menu gives an empty vector instead of dereferencing null.
std::vector<std::string> menuText(KAPluginController& controller, const char* name)
{
    controller.rebuildMenu(Symbol(name));
    KAMenu* menu = controller.findMenuByName(Symbol(name));
    return menu != nullptr ? velko::test::menuLines(*menu->getJuceMenu())
                           : std::vector<std::string>();
}

// Reads every host parameter in index order. Two snapshots are equal only when each parameter
// matches, which is how the paste tests check that a patch came back whole.
std::vector<float> parameterValues(KAPluginProcessor& processor)
{
    std::vector<float> values;
    for (int i = 0; i < processor.getNumParameters(); ++i)
        values.push_back(processor.getParameter(i));
    return values;
}

// Every file below the folder, as relative paths.
std::vector<std::string> filesBelow(const juce::File& folder)
{
    std::vector<std::string> out;
    // The search is recursive and lists files only. A folder that holds no files adds nothing to
    // the listing.
    for (const auto& entry :
         juce::RangedDirectoryIterator(folder, true, "*", juce::File::findFiles))
        out.push_back(entry.getFile().getRelativePathFrom(folder).toStdString());
    // Sorted so that two listings of the same tree compare equal, whatever order the directory
    // iterator returns.
    std::sort(out.begin(), out.end());
    return out;
}

float environmentFloat(KAPluginProcessor& processor, const char* name)
{
    // Reads the environment model, not the patch, because the settings menu toggles values held
    // there.
    return processor.getEnvironmentModel().getFloatProperty(Symbol(name));
}

TEST(PluginController, TellsTheHostOneEditPerParameterHoweverManyWidgetsGesture)
{
    ControllerRig rig;
    rig.makeView();
    HostGestures host;
    rig.processor->addListener(&host);
    const int voices = rig.processor->getParameterIndex(Symbol("key_voices"));
    ASSERT_GE(voices, 0);
    const std::string begin = "begin " + std::to_string(voices);
    const std::string end = "end " + std::to_string(voices);
    KAPluginController& c = *rig.controller;
    const KAProperty none;

    // Two widgets begin a gesture on the same parameter and one of them ends. The host has seen
    // one begin and no end yet, because the end is reported only when the last open gesture
    // closes.
    c.onWidgetAction(nullptr, Symbol("begin_gesture"), Symbol("key_voices"), none);
    c.onWidgetAction(nullptr, Symbol("begin_gesture"), Symbol("key_voices"), none);
    c.onWidgetAction(nullptr, Symbol("end_gesture"), Symbol("key_voices"), none);
    EXPECT_EQ(host.log, (std::vector<std::string>{begin}));
    // This end closes the second begin, so the host hears the single end. The end that follows has
    // no open begin and adds nothing.
    c.onWidgetAction(nullptr, Symbol("end_gesture"), Symbol("key_voices"), none);
    c.onWidgetAction(nullptr, Symbol("end_gesture"), Symbol("key_voices"), none);
    EXPECT_EQ(host.log, (std::vector<std::string>{begin, end}))
        << "an end without a begin is dropped";

    // Names that are not parameters tell the host nothing.
    c.onWidgetAction(nullptr, Symbol("begin_gesture"), Symbol("preset"), none);
    // "preset" has no parameter index, so neither call reaches the host and the log stays at two
    // entries.
    c.onWidgetAction(nullptr, Symbol("end_gesture"), Symbol("preset"), none);
    EXPECT_EQ(host.log.size(), 2u);

    // Closing the editor mid-gesture still ends the edit, once.
    c.onWidgetAction(nullptr, Symbol("begin_gesture"), Symbol("key_voices"), none);
    // Removing the view while one gesture is open makes the controller close it. The log gains
    // exactly one begin and one end.
    c.setView(nullptr);
    EXPECT_EQ(host.log, (std::vector<std::string>{begin, end, begin, end}));
    // The listener is declared after the rig and is destroyed first. Removing it here keeps the
    // processor from holding a pointer to it.
    rig.processor->removeListener(&host);
}

TEST(PluginController, AControllerDeletedMidGestureEndsIt)
{
    ControllerRig rig;
    HostGestures host;
    rig.processor->addListener(&host);
    const int glide = rig.processor->getParameterIndex(Symbol("key_glide"));
    // No view is made here: gestures are counted by the controller alone.
    rig.controller->onWidgetAction(nullptr, Symbol("begin_gesture"), Symbol("key_glide"), {});
    EXPECT_EQ(rig.controller->getOpenGestureCount(glide), 1);
    // Destroying the controller with the gesture open must still send the matching end, so the
    // host never keeps an edit that does not finish.
    rig.controller.reset();
    EXPECT_EQ(host.log, (std::vector<std::string>{"begin " + std::to_string(glide),
                                                  "end " + std::to_string(glide)}));
    rig.processor->removeListener(&host);
}

TEST(PluginController, PropertyChangesReachTheModelAndTheHost)
{
    ControllerRig rig;
    rig.makeView();
    rig.controller->onWidgetAction(nullptr, Symbol("change_property"), Symbol("key_glide"),
                                   KAProperty(0.5f));
    // The change lands in the property model and in the host parameter, and both read back 0.5.
    EXPECT_FLOAT_EQ(rig.processor->getFloatProperty(Symbol("key_glide")), 0.5f);
    const int glide = rig.processor->getParameterIndex(Symbol("key_glide"));
    EXPECT_FLOAT_EQ(rig.processor->getParameter(glide), 0.5f);
    // A name the patch does not hold is not added.
    rig.controller->onWidgetAction(nullptr, Symbol("change_property"), Symbol("no_such"),
                                   KAProperty(1.0f));
    // An unknown name leaves the property undefined; the change does not create it.
    EXPECT_EQ(rig.processor->getProperty(Symbol("no_such")).getType(), KAProperty::kUndefined);
}

TEST(PluginController, TheTickRelaysChangesFromOtherThreadsWithOrWithoutAView)
{
    ControllerRig rig;
    KAPropertySet attributes;
    // The property set stands in for a widget's attributes. Mapping key_glide to its "value" shows
    // what the controller forwards without building any widget.
    rig.controller->addPropertyViewToMap(Symbol("key_glide"), &attributes, Symbol("value"));
    // A host thread changes the patch as the host does: under the model lock.
    std::thread host(
        [&]
        {
            // The lock is taken the way a host thread would take it, so the controller has to pick
            // the change up on its own tick and not at the moment of the write.
            const std::lock_guard<KAPluginProcessor::ModelLock> lock(rig.processor->getModelLock());
            rig.processor->setProperty(Symbol("key_glide"), 1.5f);
        });
    // Joined before the tick, so the write is finished when the message-thread side looks for
    // changes.
    host.join();
    // The tick and then the fetch carry the 1.5 written on the other thread into the mapped
    // attribute.
    rig.controller->timerCallback();
    rig.controller->fetchChangedProperties();
    EXPECT_FLOAT_EQ(attributes.getFloatProperty(Symbol("value")), 1.5f);
    // While there is no view the view-all flag stays set. The first tick after a view exists
    // therefore still sends every value.
    EXPECT_TRUE(rig.controller->getViewAllFlag()) << "no signals are sent before there is a view";
    rig.makeView();
    rig.controller->timerCallback();
    // Once a view exists, one tick sends everything and clears the flag.
    EXPECT_FALSE(rig.controller->getViewAllFlag());
}

TEST(PluginController, MenuItemsAreAtLeastTwelveAndAtMostOneHundredTwentyEightPixelsHigh)
{
    // Unit to expected height. Units 20 and 0 sit on the 12 floor, 400 is held to the 128 ceiling,
    // and 37 still gives 12 while 100 gives 35.
    const std::map<int, int> heights = {{20, 12}, {37, 12}, {100, 35}, {400, 128}, {0, 12}};
    for (const auto& [unit, height] : heights)
        EXPECT_EQ(KAPluginController::menuItemHeightForUnit(unit), height) << unit;
}

// A preset folder with product folders, MIDI programs (one in a sub-folder), samples and a
// loose file; a scale folder with a sub-folder.
struct FolderRig : ControllerRig
{
    // Files are written before makeView, so the first menu build already sees them.
    FolderRig()
    {
        const juce::File presets = home.getPresetsFolder();
        for (const char* path :
             {"Velko Factory/Bass One.kapreset", "Velko Factory/Pad.kapreset",
              "Velko Extras/Lead.kapreset", "MIDI Programs/Alpha.kapreset",
              "MIDI Programs/Beta.kapreset", "MIDI Programs/Sub/Gamma.kapreset",
              "MIDI Programs/Zeta.kapreset", "Samples/s.kapreset", "Loose.kapreset"})
            ScopedTempHome::writeFile(presets, path, rig_patch());
        ScopedTempHome::writeFile(home.getScalesFolder(), "just.scl", "! just\n");
        ScopedTempHome::writeFile(home.getScalesFolder(), "More/pyth.scl", "! pyth\n");
        makeView();
    }
    // Each preset file holds the processor's own patch text, so every one of them loads as a real
    // patch.
    std::string rig_patch() { return processor->getPatchStateAsText().toStdString(); }
};

TEST(PluginControllerMenus, PresetMenuShowsCommandsProductFoldersThenTheRest)
{
    FolderRig rig;
    // Item numbers count through the submenus in order. ">" opens a submenu, "<" closes it and
    // "---" is a separator. The product's folders come first and the Samples folder is left out.
    // MIDI programs show their number in brackets, counted depth-first, so Sub/Gamma is [2] and
    // Zeta is [3].
    EXPECT_EQ(menuText(*rig.controller, "preset"),
              (std::vector<std::string>{"1 Save as version", "2 Save", "3 Save as...",
                                        "4 Revert to saved", "---", "5 Copy to clipboard",
                                        "6 Paste from clipboard", "---",
                                        // the product's folders
                                        "Velko Extras>", "7 Lead", "<", "Velko Factory>",
                                        "8 Bass One", "9 Pad", "<", "---",
                                        // everything else but the samples
                                        "10 Loose", "MIDI Programs>", "11 [0] Alpha", "12 [1] Beta",
                                        "Sub>", "13 [2] Gamma", "<", "14 [3] Zeta", "<"}));

    // Each label names the file its program change loads.
    KAMenu* menu = rig.controller->findMenuByName(Symbol("preset"));
    // The program collection's index order must match the bracketed numbers shown in the menu.
    const ka::KAFileCollection* programs = rig.processor->getMIDIPrograms();
    const std::map<int, std::string> labelled = {
        {11, "Alpha"}, {12, "Beta"}, {13, "Sub/Gamma"}, {14, "Zeta"}};
    // std::map visits items 11 to 14 in ascending order, so program runs 0 to 3 alongside them.
    int program = 0;
    for (const auto& [item, path] : labelled)
    {
        // The full name keeps the folder path, so a nested file reads "MIDI Programs/Sub/Gamma".
        EXPECT_EQ(menu->getItemFullName(item), "MIDI Programs/" + path);
        EXPECT_EQ(programs->getFilePathByIndex(program++), path);
    }
}

TEST(PluginControllerMenus, ProgramsPastTheLastFileProgramGetNoNumber)
{
    ControllerRig rig;
    // 130 files, so the numbering runs past the last program a MIDI program change can reach.
    for (int i = 0; i < 130; ++i)
    {
        char name[64];
        std::snprintf(name, sizeof(name), "MIDI Programs/P%03d.kapreset", i);
        // Only the names matter here: the menu lists the files without loading them.
        ScopedTempHome::writeFile(rig.home.getPresetsFolder(), name);
    }
    // The view is made after the files exist, so the preset menu is built from all 130.
    rig.makeView();
    const auto text = menuText(*rig.controller, "preset");
    // Returns the label without its item number, from the first line that ends with the suffix.
    // For example, "130 [126] P126" gives "[126] P126". Three-digit names keep the suffixes
    // unique.
    const auto find = [&](const std::string& suffix)
    {
        for (const auto& line : text)
            if (line.size() >= suffix.size() &&
                line.compare(line.size() - suffix.size(), suffix.size(), suffix) == 0)
                return line.substr(line.find(' ') + 1);
        return std::string();
    };
    EXPECT_EQ(find("P000"), "[0] P000");
    EXPECT_EQ(find("P126"), "[126] P126");
    // P127 gets no bracket because program 127 has another use.
    EXPECT_EQ(find("P127"), "P127") << "program 127 reverts to the saved patch";
    EXPECT_EQ(find("P129"), "P129");
}

TEST(PluginControllerMenus, ScaleMenuOffersEqualTemperamentThenTheFolder)
{
    FolderRig rig;
    // Equal temperament is always item 1, ahead of the folder's files and sub-folders.
    EXPECT_EQ(menuText(*rig.controller, "key_scale"),
              (std::vector<std::string>{"1 12-equal", "2 just", "More>", "3 pyth", "<"}));
    // Item 3 is pyth inside More. It is stored as its relative path without the extension.
    rig.controller->menuItemChosen(Symbol("key_scale"), 3);
    EXPECT_EQ(rig.processor->getTextProperty(Symbol("key_scale")), ka::Text("More/pyth"));
    rig.controller->menuItemChosen(Symbol("key_scale"), 1);
    EXPECT_EQ(rig.processor->getTextProperty(Symbol("key_scale")), ka::Text("12-equal"));
    // An item number with no entry leaves the scale as it was.
    rig.controller->menuItemChosen(Symbol("key_scale"), 99);
    EXPECT_EQ(rig.processor->getTextProperty(Symbol("key_scale")), ka::Text("12-equal"));
}

TEST(PluginControllerMenus, SettingsMenuTicksAndTogglesTheEnvironment)
{
    ControllerRig rig;
    rig.makeView();
    auto& environment = rig.processor->getEnvironmentModel();
    // Known starting values, so every tick and toggle below has a predictable result.
    environment.setPropertyImmediate(Symbol("editor_num"), 0.0f);
    environment.setPropertyImmediate(Symbol("editor_anim"), 1.0f);
    environment.setPropertyImmediate(Symbol("protocol"), 1.0f);
    EXPECT_EQ(
        menuText(*rig.controller, "settings"),
        (std::vector<std::string>{"1 Show numbers", "2 Animate dials ticked", "3 Reset editor size",
                                  "---", "Input protocol>", "4 MIDI", "5 MIDI MPE ticked", "<"}));
    // The bounds are pinned at 3 and 5 while the protocol entries show as 4 and 5. Reordering the
    // menu must keep these in step.
    EXPECT_EQ(rig.controller->getProtocolItemFirst(), 3);
    EXPECT_EQ(rig.controller->getProtocolItemLast(), 5);

    KAPluginController& c = *rig.controller;
    // Item 1 flips editor_num: 0 becomes 1, and choosing it again gives 0.
    c.menuItemChosen(Symbol("settings"), 1);
    EXPECT_EQ(environmentFloat(*rig.processor, "editor_num"), 1.0f);
    c.menuItemChosen(Symbol("settings"), 1);
    EXPECT_EQ(environmentFloat(*rig.processor, "editor_num"), 0.0f);
    c.menuItemChosen(Symbol("settings"), 2);
    EXPECT_EQ(environmentFloat(*rig.processor, "editor_anim"), 0.0f);
    // A protocol item sets the value instead of toggling it. Item 4 gives 0 and item 5 gives 1.
    c.menuItemChosen(Symbol("settings"), 4);
    EXPECT_EQ(environmentFloat(*rig.processor, "protocol"), 0.0f);
    c.menuItemChosen(Symbol("settings"), 5);
    EXPECT_EQ(environmentFloat(*rig.processor, "protocol"), 1.0f);
    // The editor is set to 1300 by 800 first, so the reset is seen to replace the current size.
    rig.processor->setEditorSize(1300, 800);
    c.menuItemChosen(Symbol("settings"), 3);
    // The reset writes width and height into elements 2 and 3 of editor_bounds: 912 and 624 here.
    const KASignal& bounds = environment.getSignalProperty(Symbol("editor_bounds"));
    ASSERT_GE(bounds.getWidth(), 4);
    EXPECT_EQ(bounds(2), 912.0f);
    EXPECT_EQ(bounds(3), 624.0f);
}

TEST(PluginControllerMenus, AnswersComeOnlyFromTheMenuAsShownAndOnlyWhileTheControllerLives)
{
    ControllerRig rig;
    KAPluginView& view = rig.makeView();
    KAMenuButton* button =
        view.addMenuButton("", KARect(0, 0, 4, 1), "settings", juce::Colours::grey);
    KAMenu* menu = rig.controller->findMenuByName(Symbol("settings"));
    // Callbacks get a weak reference, so a menu answer arriving after the controller is deleted
    // can tell that it is gone.
    juce::WeakReference<KAPluginController> weak(rig.controller.get());

    // Dismissed: the button returns to normal and nothing else changes.
    rig.controller->rebuildMenu(Symbol("settings"));
    // Naming the instigator ties the menu to its button, so the button can be returned to normal
    // when the menu closes.
    menu->setInstigator(Symbol("settings"));
    // The button is marked pressed, as it is while its menu is open.
    button->setPropertyImmediate(Symbol("value"), 1.0f);
    const float before = environmentFloat(*rig.processor, "editor_num");
    int generation = rig.controller->getMenuGeneration(Symbol("settings"));
    // Result 0 is a dismissal. It releases the button and runs no command.
    KAPluginController::menuItemChosenCallback(0, weak, Symbol("settings"), generation);
    EXPECT_EQ(button->getFloatProperty(Symbol("value")), 0.0f);
    EXPECT_EQ(environmentFloat(*rig.processor, "editor_num"), before);

    // A number from a menu that was rebuilt since means nothing.
    rig.controller->rebuildMenu(Symbol("settings"));
    KAPluginController::menuItemChosenCallback(1, weak, Symbol("settings"), generation);
    EXPECT_EQ(environmentFloat(*rig.processor, "editor_num"), before);
    generation = rig.controller->getMenuGeneration(Symbol("settings"));
    // The same item with the current generation runs and toggles editor_num.
    KAPluginController::menuItemChosenCallback(1, weak, Symbol("settings"), generation);
    EXPECT_NE(environmentFloat(*rig.processor, "editor_num"), before);

    // After the controller is gone only a message remains.
    rig.controller->setView(nullptr);
    rig.view.reset();
    rig.controller.reset();
    DebugCapture capture;
    // With the controller gone the callback only prints the debug line, which the capture checks
    // word for word.
    KAPluginController::menuItemChosenCallback(1, weak, Symbol("settings"), generation);
    EXPECT_EQ(capture.take(), "    null KAPluginController ref!\n");
}

TEST(PluginControllerPresets, ArrowsStepThroughThePresetsAndWrap)
{
    ControllerRig rig;
    const std::string patch = rig.processor->getPatchStateAsText().toStdString();
    for (const char* name : {"A.kapreset", "Folder/B.kapreset"})
        ScopedTempHome::writeFile(rig.home.getPresetsFolder(), name, patch);
    // The files were written after the rig was made, so the collections are scanned again before
    // the arrows can see them.
    rig.processor->scanAllFileCollections();
    rig.makeView();
    // Clicks an arrow and returns the preset name the processor now holds.
    const auto click = [&](const char* arrow)
    {
        rig.controller->onWidgetAction(nullptr, Symbol("click"), Symbol(arrow), {});
        return std::string(rig.processor->getTextProperty(Symbol("preset")).getText());
    };
    // The order is A, then Folder/B. "next" after the last wraps to A, and "prev" from A wraps to
    // Folder/B.
    EXPECT_EQ(click("next"), "A");
    EXPECT_EQ(click("next"), "Folder/B");
    EXPECT_EQ(click("next"), "A");
    EXPECT_EQ(click("prev"), "Folder/B");
}

TEST(PluginControllerPresets, CopyThenPasteRestoresEveryParameter)
{
    ControllerRig rig;
    rig.makeView();
    const juce::String copied = rig.processor->getPatchStateAsText();
    const std::vector<float> original = parameterValues(*rig.processor);
    rig.controller->onWidgetAction(nullptr, Symbol("change_property"), Symbol("key_glide"),
                                   KAProperty(2.5f));
    rig.controller->onWidgetAction(nullptr, Symbol("change_property"), Symbol("key_voices"),
                                   KAProperty(3.0f));
    ASSERT_NE(parameterValues(*rig.processor), original);
    // The copied text comes after leading spaces, a newline and a tab, and the paste still
    // succeeds.
    EXPECT_TRUE(rig.controller->pastePatchText("  \n\t" + copied));
    EXPECT_EQ(parameterValues(*rig.processor), original);
}

TEST(PluginControllerPresets, TextThatIsNotAPatchChangesNothing)
{
    ControllerRig rig;
    rig.makeView();
    rig.controller->onWidgetAction(nullptr, Symbol("change_property"), Symbol("key_glide"),
                                   KAProperty(2.5f));
    const juce::String before = rig.processor->getPatchStateAsText();
    // The fixed seed makes the noise the same on every run. nextInt gives codes 32 to 126, all
    // printable.
    juce::Random random(20);
    juce::String noise;
    for (int i = 0; i < 300; ++i)
        noise +=
            juce::String::charToString(static_cast<juce::juce_wchar>(random.nextInt({32, 127})));
    // Valid JSON padded past the limit: 15 leading characters plus kMaxPasteBytes spaces plus the
    // closing brace make kMaxPasteBytes + 16 bytes.
    const juce::String huge =
        "{\"key_glide\": 1" +
        juce::String::repeatedString(" ", KAPluginController::kMaxPasteBytes) + "}";
    // Empty text, an empty object, noise, cut-off JSON, oversized JSON and an unclosed tag. None
    // of them may change the patch.
    for (const juce::String& text :
         {juce::String(), juce::String("{}"), noise, juce::String("{\"key_glide\": "), huge,
          juce::String("<Velko version=\"1\"")})
    {
        // The first 40 characters name the failing input without printing the huge one whole.
        SCOPED_TRACE(text.substring(0, 40).toStdString());
        rig.controller->pastePatchText(text);
        EXPECT_EQ(rig.processor->getPatchStateAsText(), before);
    }
}

TEST(PluginControllerPresets, SaveNeverWritesOutsideThePresetFolder)
{
    ControllerRig rig;
    rig.makeView();
    // A host chunk whose preset name climbs out of the folder.
    juce::MemoryBlock chunk;
    rig.processor->getStateInformation(chunk);
    juce::var state = juce::JSON::parse(chunk.toString());
    ASSERT_TRUE(state.isObject());
    auto* patch = state["patch"].getDynamicObject();
    ASSERT_NE(patch, nullptr);
    // The host chunk is edited by hand so that the preset name climbs one folder up.
    patch->setProperty("preset", "../x");
    const juce::String text = juce::JSON::toString(state);
    rig.processor->setStateInformation(text.toRawUTF8(),
                                       static_cast<int>(text.getNumBytesAsUTF8()));
    // Loading the state keeps the name exactly as given, so both save commands below receive
    // "../x".
    ASSERT_EQ(rig.processor->getTextProperty(Symbol("preset")), ka::Text("../x"));

    const auto before = filesBelow(rig.home.getHome());
    // Neither save nor save-as-version may create a file anywhere below the temporary home.
    rig.controller->menuItemChosen(Symbol("preset"), KAPluginController::kSave);
    rig.controller->menuItemChosen(Symbol("preset"), KAPluginController::kSaveAsVersion);
    EXPECT_EQ(filesBelow(rig.home.getHome()), before);
    // Checks directly the file the name would reach if it were joined to the presets folder.
    EXPECT_FALSE(rig.home.getVendorFolder().getChildFile("x.kapreset").exists());
}

TEST(PluginControllerPresets, SaveAsWritesTheChosenFileAndACancelChangesNothing)
{
    ControllerRig rig;
    rig.makeView();
    const juce::File presets = rig.home.getPresetsFolder();
    const auto before = filesBelow(presets);
    const juce::String patch = rig.processor->getPatchStateAsText();

    // An empty file stands for a cancelled dialog.
    rig.dialogs.chosenFile = juce::File();
    rig.controller->menuItemChosen(Symbol("preset"), KAPluginController::kSaveAs);
    // The dialog was shown once, but nothing was written and the patch is unchanged.
    EXPECT_EQ(rig.dialogs.shown,
              (std::vector<std::string>{"choose: Save preset as... in Velko *"}));
    EXPECT_EQ(filesBelow(presets), before);
    EXPECT_EQ(rig.processor->getPatchStateAsText(), patch);

    rig.dialogs.chosenFile = presets.getChildFile("Mine.kapreset");
    rig.controller->menuItemChosen(Symbol("preset"), KAPluginController::kSaveAs);
    EXPECT_TRUE(presets.getChildFile("Mine.kapreset").existsAsFile());

    // A choice that comes after the controller is gone saves nothing.
    rig.dialogs.deferChoice = true;
    rig.controller->menuItemChosen(Symbol("preset"), KAPluginController::kSaveAs);
    ASSERT_TRUE(rig.dialogs.pendingChoice != nullptr);
    rig.controller->setView(nullptr);
    rig.view.reset();
    rig.controller.reset();
    DebugCapture capture;
    // This late answer must not write Late.kapreset; it only produces the debug line.
    rig.dialogs.pendingChoice(presets.getChildFile("Late.kapreset"));
    EXPECT_FALSE(presets.getChildFile("Late.kapreset").exists());
    EXPECT_EQ(capture.take(), "    null KAPluginController ref!\n");
}

TEST(PluginControllerPresets, ClosingTakesTheDialogsAwayFromTheProcessor)
{
    ControllerRig rig;
    rig.makeView();
    // Closing the editor must also detach the dialogs from the processor.
    rig.controller->setView(nullptr);
    // Saving outside the folder asks through the dialogs; with none it does not happen.
    const juce::File outside = rig.home.getHome().getChildFile("outside.kapreset");
    // A path outside the presets folder would need a dialog. With none attached, nothing is asked
    // and nothing is written.
    rig.processor->savePresetToFile(outside.getFullPathName().toStdString());
    EXPECT_TRUE(rig.dialogs.shown.empty());
    EXPECT_FALSE(outside.exists());
}

TEST(PluginControllerPresets, ClipboardRoundTripUnderADisplay)
{
    // The system clipboard needs the X display; without one the test is skipped.
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs the virtual display";
    ControllerRig rig;
    rig.makeView();
    const std::vector<float> original = parameterValues(*rig.processor);
    // Copy, then change a parameter, then paste. The values must equal the first snapshot.
    rig.controller->menuItemChosen(Symbol("preset"), KAPluginController::kCopy);
    rig.controller->onWidgetAction(nullptr, Symbol("change_property"), Symbol("key_glide"),
                                   KAProperty(2.5f));
    rig.controller->menuItemChosen(Symbol("preset"), KAPluginController::kPaste);
    EXPECT_EQ(parameterValues(*rig.processor), original);
}

TEST(PluginControllerMenus, AMenuShownAtItsButtonAnswersWhenDismissedUnderADisplay)
{
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs the virtual display";
    // DISPLAY can be set while the server is still unreachable, so the connection itself is
    // checked too.
    const velko::test::WindowManagerAtoms atoms;
    if (!atoms.ready()) GTEST_SKIP() << "the display cannot be reached";
    ControllerRig rig;
    KAPluginView& view = rig.makeView();
    KAMenuButton* button =
        view.addMenuButton("", KARect(0, 0, 4, 1), "settings", juce::Colours::grey);
    // Sets a grid unit and lays out, so the button has real bounds on screen for the menu to open
    // at.
    view.getRootLookAndFeel().setGridUnitSize(48.0f);
    view.resized();
    view.addToDesktop(0);
    view.setVisible(true);
    // Pressed, as a click on the button would leave it.
    button->setPropertyImmediate(Symbol("value"), 1.0f);
    const float before = environmentFloat(*rig.processor, "editor_num");

    rig.controller->onWidgetAction(button, Symbol("show_menu"), Symbol("settings"), {});
    // Showing the menu builds it for the first time here, so its generation is 1 and its
    // instigator is the button's menu name.
    EXPECT_EQ(rig.controller->getMenuGeneration(Symbol("settings")), 1);
    EXPECT_EQ(rig.controller->findMenuByName(Symbol("settings"))->getInstigator(),
              Symbol("settings"));
    // Dismisses the open menus repeatedly until the asynchronous answer has released the button,
    // with 5000 as the limit.
    EXPECT_TRUE(rig.messageThread.runUntil(
        [&]
        {
            juce::PopupMenu::dismissAllActiveMenus();
            return button->getFloatProperty(Symbol("value")) == 0.0f;
        },
        5000));
    // Dismissing the menu ran no command.
    EXPECT_EQ(environmentFloat(*rig.processor, "editor_num"), before);
    // The window is removed from the desktop before the rig is torn down.
    view.removeFromDesktop();
}

} // namespace
