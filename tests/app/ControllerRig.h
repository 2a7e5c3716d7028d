// A small editor for controller and view tests: a message thread, a temporary HOME with the
// per-user folders below it, a product processor, its controller and a plug-in view, and
// dialogs that tests answer without a window.
#pragma once

#include "app/AppView.h"
#include "app/PluginController.h"
#include "plugin/VelkoProcessor.h"
#include "support/MessageThread.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velko::test
{

// While alive, HOME names a fresh temporary folder (deleted afterwards).
class ScopedTempHome
{
public:
    ScopedTempHome()
    {
        if (const char* home = std::getenv("HOME")) previous_ = home;
        // The process id keeps test programs that run side by side out of each other's folders.
        home_ =
            juce::File::getSpecialLocation(juce::File::tempDirectory)
                .getNonexistentChildFile("velko-editor-home-" + juce::String(getpid()), "", false);
        home_.createDirectory();
        setenv("HOME", home_.getFullPathName().toRawUTF8(), 1);
    }
    ~ScopedTempHome()
    {
        if (previous_.empty())
            unsetenv("HOME");
        else
            setenv("HOME", previous_.c_str(), 1);
        home_.deleteRecursively();
    }
    const juce::File& getHome() const { return home_; }
    juce::File getVendorFolder() const { return home_.getChildFile(".config/Kestrow Audio"); }
    juce::File getPresetsFolder() const { return getVendorFolder().getChildFile("Velko"); }
    juce::File getScalesFolder() const { return getVendorFolder().getChildFile("Scales"); }
    static void writeFile(const juce::File& folder, const std::string& relativePath,
                          const std::string& text = "{}")
    {
        const juce::File file = folder.getChildFile(relativePath);
        file.getParentDirectory().createDirectory();
        file.replaceWithText(text);
    }

private:
    juce::File home_;
    std::string previous_;
};

// Dialogs whose answers the test gives: questions answer `okAnswer`, the file chooser answers
// `chosenFile` (an empty file is a cancel). Everything shown is recorded.
class ScriptedDialogs : public KAEditorDialogs
{
public:
    void askOkCancel(const juce::String& question, std::function<void(bool)> answer) override
    {
        shown.push_back("ask: " + question.toStdString());
        answer(okAnswer);
    }
    void showMessage(const juce::String& message) override
    {
        shown.push_back("message: " + message.toStdString());
    }
    void chooseFileToSave(const juce::String& title, const juce::File& folder,
                          const juce::String& pattern,
                          std::function<void(const juce::File&)> chosen) override
    {
        shown.push_back("choose: " + title.toStdString() + " in " +
                        folder.getFileName().toStdString() + " " + pattern.toStdString());
        if (deferChoice)
            pendingChoice = std::move(chosen);
        else
            chosen(chosenFile);
    }

    bool okAnswer = true;
    juce::File chosenFile;
    bool deferChoice = false;
    std::function<void(const juce::File&)> pendingChoice;
    std::vector<std::string> shown;
};

// The processor is made after HOME points at the temporary folder, so its folders lie there.
struct ControllerRig
{
    ControllerRig()
    {
        processor.reset(dynamic_cast<VelkoProcessor*>(createPluginFilter()));
        controller = std::make_unique<KAPluginController>(processor.get());
        controller->setDialogs(&dialogs);
    }
    ~ControllerRig()
    {
        if (controller != nullptr) controller->setView(nullptr);
        view.reset();
        controller.reset();
    }
    // A plug-in view for the controller, given to it.
    KAPluginView& makeView()
    {
        view = std::make_unique<KAPluginViewPrivate>(processor.get(), controller.get());
        view->setBounds(0, 0, 912, 624);
        controller->setView(view.get());
        return *view;
    }

    ScopedMessageThread messageThread;
    ScopedTempHome home;
    std::unique_ptr<VelkoProcessor> processor;
    ScriptedDialogs dialogs;
    std::unique_ptr<KAPluginController> controller;
    std::unique_ptr<KAPluginViewPrivate> view;
};

} // namespace velko::test
