// The product editor on a real processor: the panel's inventory and bindings, the stored editor
// settings, the protocol labels, the sequencer's host-sync swap, and that opening it tells the
// host nothing.
#include "ControllerRig.h"
#include "app/AppBorder.h"
#include "app/Outlet.h"
#include "app/Patcher.h"
#include "app/VelkoEditor.h"
#include "app/VelkoView.h"
#include "dsp/PublishedParam.h"
#include "support/DebugCapture.h"
#include "widgets/Button.h"
#include "widgets/Dial.h"
#include "widgets/Drawing.h"
#include "widgets/Envelope.h"
#include "widgets/Label.h"
#include "widgets/MultiButton.h"
#include "widgets/MultiSlider.h"
#include "widgets/ScopeDial.h"
#include "widgets/ScopeWidget.h"
#include "widgets/StepDisplay.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace
{

using ka::Symbol;
using velko::test::DebugCapture;
using velko::test::ScopedMessageThread;
using velko::test::ScopedTempHome;

// What the host hears from the processor.
struct HostLog : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float) override
    {
        changed.push_back(index);
    }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int index) override
    {
        gestures.push_back(index);
    }
    void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int index) override
    {
        gestures.push_back(-index - 1);
    }
    std::vector<int> changed;
    std::vector<int> gestures;
};

// A processor and, once open() ran, its editor.
struct EditorRig
{
    EditorRig() { processor.reset(dynamic_cast<VelkoProcessor*>(createPluginFilter())); }
    ~EditorRig()
    {
        editor.reset();
        processor.reset();
    }
    VelkoEditor& open()
    {
        editor.reset(static_cast<VelkoEditor*>(createVelkoEditor(processor.get())));
        return *editor;
    }
    VelkoView& view() { return *editor->getView(); }
    // Model changes through the controller's reporter to the widgets, as its timer would.
    void deliver()
    {
        {
            const std::lock_guard<KAPluginProcessor::ModelLock> lock(processor->getModelLock());
            editor->getController()->updateChangedProperties();
        }
        editor->getController()->fetchChangedProperties();
    }
    void setEnvironment(const char* name, const KAProperty& value)
    {
        const std::lock_guard<KAPluginProcessor::ModelLock> lock(processor->getModelLock());
        processor->getEnvironmentModel().setProperty(Symbol(name), value);
    }
    // The editor's environment timer, run once.
    void tick() { editor->timerCallback(); }

    ScopedMessageThread messageThread;
    ScopedTempHome home;
    std::unique_ptr<VelkoProcessor> processor;
    std::unique_ptr<VelkoEditor> editor;
};

void forEachWidget(KAWidgetContainer& c, const std::function<void(KAWidget&)>& f)
{
    for (const auto& entry : c.getChildren())
    {
        if (entry.second == nullptr) continue;
        f(*entry.second);
        if (entry.second->isContainer())
            forEachWidget(*static_cast<KAWidgetContainer*>(entry.second), f);
    }
}

KAWidget* find(VelkoView& view, const char* name)
{
    return view.getWidget(Symbol(name));
}

bool shown(VelkoView& view, const char* name)
{
    KAWidget* w = find(view, name);
    return w != nullptr && w->getComponent() != nullptr && w->getComponent()->isVisible();
}

KASignal bounds(float x, float y, float w, float h)
{
    return KASignal({x, y, w, h});
}

} // namespace

TEST(VelkoEditor, BuildsThePanelWithoutMissingNames)
{
    EditorRig rig;
    DebugCapture debug;
    rig.open();
    const std::string text = debug.text();
    EXPECT_EQ(text.find("not found!"), std::string::npos) << text;
    std::cout << text;
}

// The painted editor at a few sizes, for a person to look at (build/test-artifacts/).
TEST(VelkoEditor, PaintsTheWholePanel)
{
    EditorRig rig;
    VelkoEditor& editor = rig.open();
    const juce::File dir =
        juce::File::getCurrentWorkingDirectory().getParentDirectory().getChildFile("test-artifacts");
    dir.createDirectory();
    for (const auto& size : {std::make_pair(912, 624), std::make_pair(526, 360),
                             std::make_pair(1300, 800)})
    {
        editor.setSize(size.first, size.second);
        const juce::Image image = editor.createComponentSnapshot(editor.getLocalBounds(), true, 1.0f);
        ASSERT_EQ(image.getWidth(), size.first);
        juce::PNGImageFormat png;
        const juce::File file = dir.getChildFile("velko-editor-headless-" +
                                                 juce::String(size.first) + "x" +
                                                 juce::String(size.second) + ".png");
        file.deleteFile();
        juce::FileOutputStream out(file);
        ASSERT_TRUE(png.writeImageToStream(image, out));
    }
}
