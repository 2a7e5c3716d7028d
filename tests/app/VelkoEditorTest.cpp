// The product editor on a real processor: the panel's inventory and bindings, the stored editor
// settings, the protocol labels, the sequencer's host-sync swap, and that opening it tells the
// host nothing.
#include "app/VelkoEditor.h"
#include "ControllerRig.h"
#include "app/AppBorder.h"
#include "app/Outlet.h"
#include "app/Patcher.h"
#include "app/VelkoView.h"
#include "core/TextUtils.h"
#include "dsp/PublishedParam.h"
#include "support/DebugCapture.h"
#include "support/WindowManagerAtoms.h"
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

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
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
    // Records the index of every parameter change the processor reports to the host.
    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float) override
    {
        changed.push_back(index);
    }
    // Other processor changes are not logged.
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
    // A gesture's start is logged as its parameter index.
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int index) override
    {
        gestures.push_back(index);
    }
    void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int index) override
    {
        // A gesture's end is logged as -index - 1, so the end for parameter 0 is -1 and never
        // reads as a start.
        gestures.push_back(-index - 1);
    }
    std::vector<int> changed;
    std::vector<int> gestures;
};

// A processor and, once open() ran, its editor.
struct EditorRig
{
    // dynamic_cast yields nullptr if the factory returns another processor type, which leaves
    // processor empty.
    EditorRig() { processor.reset(dynamic_cast<VelkoProcessor*>(createPluginFilter())); }
    // The editor goes before the processor it was made for, and both go while the message thread
    // and home members still exist.
    ~EditorRig()
    {
        editor.reset();
        processor.reset();
    }
    VelkoEditor& open()
    {
        // A second open replaces the first editor and deletes it; the factory returns a base
        // pointer, which is cast to the editor type it makes.
        editor.reset(static_cast<VelkoEditor*>(createVelkoEditor(processor.get())));
        return *editor;
    }
    // Valid only after open.
    VelkoView& view() { return *editor->getView(); }
    // Model changes through the controller's reporter to the widgets, as its timer would.
    void deliver()
    {
        {
            // Gathering the changed properties from the model needs the model lock; handing them
            // to the widgets runs afterwards without it, and must come second so that it has the
            // gathered changes.
            const std::lock_guard<KAPluginProcessor::ModelLock> lock(processor->getModelLock());
            editor->getController()->updateChangedProperties();
        }
        editor->getController()->fetchChangedProperties();
    }
    // Writes a setting into the environment model under the model lock; the editor notices it only
    // at its next tick.
    void setEnvironment(const char* name, const KAProperty& value)
    {
        const std::lock_guard<KAPluginProcessor::ModelLock> lock(processor->getModelLock());
        processor->getEnvironmentModel().setProperty(Symbol(name), value);
    }
    // The editor's environment timer, run once.
    void tick() { editor->timerCallback(); }

    // Declared first, so it is built before the processor and editor and destroyed after them.
    ScopedMessageThread messageThread;
    ScopedTempHome home;
    std::unique_ptr<VelkoProcessor> processor;
    std::unique_ptr<VelkoEditor> editor;
};

// Visits every non-null child before that child's own children, depth first, and descends only
// into widgets that report themselves as containers.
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

// Widgets of nested containers are found this way too, such as preset inside header; the result is
// nullptr for an unknown name.
KAWidget* find(VelkoView& view, const char* name)
{
    return view.getWidget(Symbol(name));
}

// False for an absent widget, for one without a component, and for one whose component is hidden.
bool shown(VelkoView& view, const char* name)
{
    KAWidget* w = find(view, name);
    return w != nullptr && w->getComponent() != nullptr && w->getComponent()->isVisible();
}

// The four numbers are x, y, width and height, the form editor_bounds takes; the tests read the
// width back as element 2.
KASignal bounds(float x, float y, float w, float h)
{
    return KASignal({x, y, w, h});
}

} // namespace

TEST(VelkoEditor, BuildsThePanelWithoutMissingNames)
{
    EditorRig rig;
    // The capture starts after the processor is built, so it holds what opening the editor prints.
    DebugCapture debug;
    rig.open();
    const std::string text = debug.text();
    // A widget or binding name that fails to resolve prints not found!; the captured text is shown
    // with the failure.
    EXPECT_EQ(text.find("not found!"), std::string::npos) << text;
    // The LFO's signals are not published by the engine; those three displays stay at rest.
    EXPECT_EQ(text, "KASignalReporter::addSignalViewToMap: no published signal lfo_level_out!\n"
                    "KASignalReporter::addSignalViewToMap: no published signal lfo_freq_out!\n"
                    "KASignalReporter::addSignalViewToMap: no published signal lfo_out!\n");
}

// The painted editor at a few sizes, for a person to look at (build/test-artifacts/).
TEST(VelkoEditor, PaintsTheWholePanel)
{
    EditorRig rig;
    VelkoEditor& editor = rig.open();
    // The pictures go to test-artifacts in the parent of the working directory.
    const juce::File dir =
        juce::File::getCurrentWorkingDirectory().getParentDirectory().getChildFile(
            "test-artifacts");
    dir.createDirectory();
    // The default size, the smallest size and a larger one.
    for (const auto& size :
         {std::make_pair(912, 624), std::make_pair(526, 360), std::make_pair(1300, 800)})
    {
        editor.setSize(size.first, size.second);
        const juce::Image image =
            editor.createComponentSnapshot(editor.getLocalBounds(), true, 1.0f);
        // Only the width is checked against the size that was asked for.
        ASSERT_EQ(image.getWidth(), size.first);
        juce::PNGImageFormat png;
        const juce::File file =
            dir.getChildFile("velko-editor-headless-" + juce::String(size.first) + "x" +
                             juce::String(size.second) + ".png");
        // juce::FileOutputStream appends to an existing file, so the old picture is deleted first.
        file.deleteFile();
        juce::FileOutputStream out(file);
        ASSERT_TRUE(png.writeImageToStream(image, out));
    }
}

namespace
{
// One entry per widget type the inventory checks; isKind maps each entry to a dynamic_cast.
enum Kind
{
    scopeDial,
    plainDial, // a KADial that is not a scope dial (mult and output dials, the sustain fader)
    toggle,
    multiSlider,
    multiButton,
    stepDisplay,
    outlet,
    envelope,
    scope,
    label,
    menuButton,
    pictureButton,
    drawing,
    subView,
    appView,
    patcher
};

bool isKind(KAWidget* w, Kind kind)
{
    switch (kind)
    {
    case scopeDial:
        return dynamic_cast<KAScopeDial*>(w) != nullptr;
    case plainDial:
        // Scope dials are excluded, so no widget matches both scopeDial and plainDial.
        return dynamic_cast<KADial*>(w) != nullptr && !dynamic_cast<KAScopeDial*>(w);
    case toggle:
        return dynamic_cast<KAToggleButton*>(w) != nullptr;
    case multiSlider:
        return dynamic_cast<KAMultiSlider*>(w) != nullptr;
    case multiButton:
        return dynamic_cast<KAMultiButton*>(w) != nullptr;
    case stepDisplay:
        return dynamic_cast<KAStepDisplay*>(w) != nullptr;
    case outlet:
        return dynamic_cast<KAOutlet*>(w) != nullptr;
    case envelope:
        return dynamic_cast<KAEnvelope*>(w) != nullptr;
    case scope:
        return dynamic_cast<KAScope*>(w) != nullptr;
    case label:
        return dynamic_cast<KALabel*>(w) != nullptr;
    case menuButton:
        return dynamic_cast<KAMenuButton*>(w) != nullptr;
    case pictureButton:
        return dynamic_cast<KADrawableButton*>(w) != nullptr;
    case drawing:
        return dynamic_cast<KADrawing*>(w) != nullptr;
    case subView:
        return dynamic_cast<KAPluginViewPrivate*>(w) != nullptr;
    case appView:
        return dynamic_cast<KAAppView*>(w) != nullptr;
    case patcher:
        return dynamic_cast<KAPatcher*>(w) != nullptr;
    }
    // Reached only for a value outside the enumeration.
    return false;
}

// One widget: its name, its kind, the name of the container it must sit in, and its grid rectangle
// in that container's units.
struct Row
{
    const char* name;
    Kind kind;
    // velko_view names the top view itself, which the test checks by address rather than by name.
    const char* container;
    float x, y, w, h;
};

// Every named widget of the panel, where it lies (grid units of its container) and what it is.
const Row kInventory[] = {
    {"header", appView, "velko_view", 0, 0, 19, 1},
    {"page0", subView, "velko_view", 0, 1, 19, 12},
    {"preset", menuButton, "header", 7, 0.1875f, 5, 0.625f},
    {"prev", pictureButton, "header", 6.5f, 0.25f, 0.5f, 0.5f},
    {"next", pictureButton, "header", 12, 0.25f, 0.5f, 0.5f},
    {"settings", pictureButton, "header", 18, 0.25f, 1, 0.5f},
    {"header_border", drawing, "header", 0, 1, 19, 0},
    {"patcher", patcher, "page0", 0, 4.5f, 19, 3},
    {"key_view", subView, "page0", 0, 0, 2, 4.75f},
    {"osc_view", subView, "page0", 0, 7.5f, 6, 4.5f},
    // Key
    {"key_lines", drawing, "key_view", 0, 0, 2, 4.5f},
    {"key_scale", menuButton, "key_view", 0.125f, 0.5f, 1.75f, 0.375f},
    {"key_voices", scopeDial, "key_view", 0.125f, 1.25f, 0.75f, 0.75f},
    {"protocol_label", label, "key_view", 0, 2.125f, 1, 0.25f},
    {"t3d_light", stepDisplay, "key_view", 0.875f, 3.25f, 0.25f, 0.25f},
    {"key_gate_out*", stepDisplay, "key_view", 0.125f, 2.375f, 0.75f, 0.25f},
    {"key_unison", toggle, "key_view", 1, 2.25f, 1, 0.5f},
    {"key_glide", scopeDial, "key_view", 1.125f, 1.25f, 0.75f, 0.75f},
    {"key_bend", scopeDial, "key_view", 0.125f, 3, 0.75f, 0.75f},
    {"key_mod", scopeDial, "key_view", 1.125f, 3, 0.75f, 0.75f},
    {"view_key_pitch_out*", outlet, "key_view", 0.125f, 4.375f, 0.25f, 0.25f},
    {"view_key_modc_out*", outlet, "key_view", 1.625f, 4.375f, 0.25f, 0.25f},
    // Sequencer
    {"seq_lines", drawing, "page0", 2, 0, 6, 4.5f},
    {"seq_value", multiSlider, "page0", 3.375f, 0.5f, 3.25f, 1.5625f},
    {"seq_pulse", multiButton, "page0", 3.375f, 2.375f, 3.25f, 0.25f},
    {"seq_step_out", stepDisplay, "page0", 3.375f, 2.125f, 3.25f, 0.25f},
    {"seq_host", toggle, "page0", 2.25f, 0.75f, 1, 0.5f},
    {"seq_loop", toggle, "page0", 2.25f, 1.5f, 1, 0.5f},
    {"seq_trig", toggle, "page0", 2.25f, 2.25f, 1, 0.5f},
    {"seq_steps", scopeDial, "page0", 3.625f, 3.625f, 0.75f, 0.75f},
    {"seq_offset", scopeDial, "page0", 4.375f, 3.625f, 0.75f, 0.75f},
    {"seq_rate", scopeDial, "page0", 2.25f, 3, 1, 1},
    {"seq_ratio", scopeDial, "page0", 2.25f, 3, 1, 1},
    {"seq_square", pictureButton, "page0", 3.475f, 2.875f, 0.25f, 0.25f},
    {"seq_sine", pictureButton, "page0", 3.875f, 2.875f, 0.25f, 0.25f},
    {"seq_saw", pictureButton, "page0", 4.275f, 2.875f, 0.25f, 0.25f},
    {"seq_random", pictureButton, "page0", 4.675f, 2.875f, 0.25f, 0.25f},
    {"seq_pw", scopeDial, "page0", 5.125f, 2.625f, 0.75f, 0.75f},
    {"seq_range", scopeDial, "page0", 6.875f, 0.75f, 0.75f, 0.75f},
    {"seq_quantize", toggle, "page0", 6.75f, 1.75f, 1, 0.5f},
    {"seq_glide", scopeDial, "page0", 6.875f, 2.625f, 0.75f, 0.75f},
    {"seq_pulse_delay", scopeDial, "page0", 5.575f, 3.625f, 0.75f, 0.75f},
    {"seq_value_delay", scopeDial, "page0", 6.425f, 3.625f, 0.75f, 0.75f},
    {"seq_rate_p", plainDial, "page0", 2.5f, 4.25f, 0.5f, 0.5f},
    {"view_seq_pulse_out", outlet, "page0", 5.375f, 4.375f, 0.25f, 0.25f},
    {"view_seq_value_out", outlet, "page0", 7.125f, 4.375f, 0.25f, 0.25f},
    // LFO, envelopes
    {"lfo_noise", scopeDial, "page0", 8.5f, 0.75f, 1, 1},
    {"lfo_level", scopeDial, "page0", 8.5f, 2, 1, 1},
    {"lfo_freq", scopeDial, "page0", 8.5f, 3.25f, 1, 1},
    {"lfo_freq_p", plainDial, "page0", 8.75f, 4.25f, 0.5f, 0.5f},
    {"view_lfo_out", outlet, "page0", 9.375f, 4.375f, 0.25f, 0.25f},
    {"env1_trig_select", toggle, "page0", 10.25f, 0.75f, 1, 0.5f},
    {"env1_xvel", toggle, "page0", 12.25f, 0.75f, 1, 0.5f},
    {"env1", envelope, "page0", 10.5f, 1.25f, 2.75f, 1.85f},
    {"env1_sustain", plainDial, "page0", 13.25f, 1.12f, 1.125f, 2.15f},
    {"env1_attack", scopeDial, "page0", 10.25f, 3.625f, 0.75f, 0.75f},
    {"env1_level", scopeDial, "page0", 13.375f, 3.625f, 0.75f, 0.75f},
    {"env1_release_p", plainDial, "page0", 12.5f, 4.25f, 0.5f, 0.5f},
    {"env2_trig_select", toggle, "page0", 14.75f, 0.75f, 1, 0.5f},
    {"env2_sustain", toggle, "page0", 14.75f, 1.5f, 1, 0.5f},
    {"env2_xvel", toggle, "page0", 16.75f, 0.75f, 1, 0.5f},
    {"env2_xenv1", toggle, "page0", 17.75f, 0.75f, 1, 0.5f},
    {"env2_repeat", scopeDial, "page0", 14.75f, 2.5f, 1, 1},
    {"env2_release", scopeDial, "page0", 17.875f, 3.625f, 0.75f, 0.75f},
    {"env2", envelope, "page0", 16, 1.25f, 2.5f, 1.85f},
    {"view_env2_out", outlet, "page0", 18.125f, 4.375f, 0.25f, 0.25f},
    // Oscillator
    {"osc_LINES", drawing, "osc_view", 0, 0, 6, 4.5f},
    {"osc_noise", scopeDial, "osc_view", 0.15f, 0.65f, 1.2f, 1.2f},
    {"osc_waveshape", scopeDial, "osc_view", 4.65f, 0.65f, 1.2f, 1.2f},
    {"osc_ratio", scopeDial, "osc_view", 0.65f, 1.97f, 1.7f, 1.6f},
    {"osc_pitch", scopeDial, "osc_view", 3.65f, 1.97f, 1.7f, 1.6f},
    {"osc_noise_p", plainDial, "page0", 0.5f, 7.25f, 0.5f, 0.5f},
    {"osc_pitch_lin_p", plainDial, "page0", 4.5f, 7.25f, 0.5f, 0.5f},
    // Gate, delay, filter, output
    {"osc_carrier_out", plainDial, "page0", 5.75f, 9.25f, 0.5f, 0.5f},
    {"gate_mode", toggle, "page0", 6.5f, 9.5f, 1, 0.5f},
    {"gate_level_p", plainDial, "page0", 6.75f, 7.25f, 0.5f, 0.5f},
    {"delay_freq", scopeDial, "page0", 8.05f, 10.75f, 4.9f, 0.75f},
    {"delay_freq_p", plainDial, "page0", 12.25f, 7.25f, 0.5f, 0.5f},
    {"filter_cutoff", scopeDial, "page0", 13.1f, 8.15f, 1.2f, 1.2f},
    {"filter_mix", scopeDial, "page0", 13.9f, 10.4f, 1.2f, 1.2f},
    {"delay_output_dry", plainDial, "page0", 12.75f, 10, 0.5f, 0.5f},
    {"output_pan", scopeDial, "page0", 16.05f, 9.5f, 2.9f, 0.75f},
    {"output_input_gain", plainDial, "page0", 15.75f, 8.25f, 0.5f, 0.5f},
    {"output_pan_p", plainDial, "page0", 18, 7.25f, 0.5f, 0.5f},
    {"out_to_scope", scope, "page0", 16.5f, 10.625f, 2, 0.75f},
};

// The published signals the panel shows; the engine publishes all but the LFO's three.
const char* const kSignals[] = {
    "key_gate_out*",     "key_pitch_out*",     "key_vel_out*",        "key_voice_out*",
    "key_after_out*",    "key_moda_out*",      "key_modb_out*",       "key_modc_out*",
    "seq_step_out",      "seq_steps_out",      "seq_offset_out",      "seq_rate_out",
    "seq_ratio_out",     "seq_pulse_out",      "seq_pulse_delay_out", "seq_value_delay_out",
    "seq_value_out",     "env1_attack_out",    "env1_decay_out",      "env1_release_out",
    "env1_out",          "env2_repeat_out",    "env2_delay_out",      "env2_attack_out",
    "env2_out",          "osc_noise_out",      "osc_timbre_out",      "osc_offset_out",
    "osc_index_out",     "osc_waveshape_out",  "osc_ratio_out",       "osc_pitch_out",
    "gate_level_out",    "delay_input_out",    "delay_peakfreq_out",  "delay_drive_out",
    "delay_peakres_out", "delay_feedback_out", "delay_freq_out",      "filter_cutoff_out",
    "filter_q_out",      "filter_mix_out",     "output_pan_out",      "output_reverb_out",
    "out_to_scope"};

} // namespace

TEST(VelkoEditor, EveryWidgetLiesInItsContainerAtItsGridRectangle)
{
    EditorRig rig;
    VelkoView& view = *rig.open().getView();
    // The view's component name is read through juce::Component, since KAWidget's own getName
    // gives a Symbol.
    EXPECT_EQ(view.juce::Component::getName(), juce::String("velko_view"));
    for (const Row& row : kInventory)
    {
        SCOPED_TRACE(row.name);
        KAWidget* w = find(view, row.name);
        ASSERT_NE(w, nullptr);
        EXPECT_TRUE(isKind(w, row.kind));
        ASSERT_NE(w->getParent(), nullptr);
        // The top view is compared by address; every other container is compared by its name.
        if (std::string(row.container) == "velko_view")
            EXPECT_EQ(w->getParent(), &view);
        else
            EXPECT_EQ(w->getParent()->getName(), Symbol(row.container));
        // Grid bounds are in the container's units, not in pixels.
        const KARect& r = w->getGridBounds();
        EXPECT_FLOAT_EQ(r.x, row.x);
        EXPECT_FLOAT_EQ(r.y, row.y);
        EXPECT_FLOAT_EQ(r.width(), row.w);
        EXPECT_FLOAT_EQ(r.height(), row.h);
    }

    // The patcher's ports and dials, numbered as the matrix is.
    auto* p = dynamic_cast<KAPatcher*>(find(view, "patcher"));
    ASSERT_NE(p, nullptr);
    // 14 inputs and 31 outputs; outlets and output dials are numbered from 1, so outlet 14 and
    // dial 31 are the last of each.
    EXPECT_EQ(p->getInputCount(), 14);
    EXPECT_EQ(p->getOutputCount(), 31);
    EXPECT_TRUE(p->getLayoutOrderFlag());
    EXPECT_EQ(p->getOutlet(1), find(view, "view_key_pitch_out*"));
    // The LFO's outlet sits in the patcher even though its signal is not published.
    EXPECT_EQ(p->getOutlet(12), find(view, "view_lfo_out"));
    EXPECT_EQ(p->getOutlet(14), find(view, "view_env2_out"));
    EXPECT_EQ(p->getOutputDial(1), find(view, "seq_rate_p"));
    EXPECT_EQ(p->getOutputDial(18), find(view, "osc_pitch_lin_p"));
    EXPECT_EQ(p->getOutputDial(31), find(view, "output_pan_p"));
    EXPECT_FALSE(p->getCords().empty()); // the default patch's cords

    // Labels: the paired protocol labels of outlets 4 to 7 all exist, and the headings.
    for (const char* name :
         {"key_after_label", "key_z_label", "key_mod_label", "key_dy_label", "key_one_label",
          "key_x_label", "key_two_label", "key_y_label", "rate_label", "ratio_label",
          "t3d_light_label", "key_bend_label", "key_cc_label"})
        EXPECT_NE(dynamic_cast<KALabel*>(find(view, name)), nullptr) << name;
    // A multiset keeps duplicate texts, so requiring each heading exactly once catches a heading
    // drawn twice as well as a missing one.
    std::multiset<std::string> texts;
    forEachWidget(view,
                  [&](KAWidget& w)
                  {
                      if (dynamic_cast<KALabel*>(&w) != nullptr)
                          texts.insert(w.getTextProperty(Symbol("text")).getText());
                  });
    for (const char* heading : {"KEY",
                                "SEQUENCER",
                                "LFO",
                                "ENVELOPE 1",
                                "ENVELOPE 2",
                                "GATE",
                                "WAVEGUIDE / DELAY",
                                "FILTER",
                                "OUTPUT",
                                "COMPLEX OSCILLATOR",
                                "MODULATOR",
                                "CARRIER",
                                "cutoff",
                                "low",
                                "high",
                                "band",
                                "delays",
                                "width",
                                "%",
                                "mod index",
                                "peak freq",
                                "peak gain"})
        EXPECT_EQ(texts.count(heading), 1u) << heading;

    // Dial settings the panel changes from the factory's.
    auto* sustain = dynamic_cast<KADial*>(find(view, "env1_sustain"));
    // The sustain fader stands vertical and the delay frequency dial lies horizontal; the
    // waveshape dial is bipolar, the filter mix hides its numbers, and only the second envelope's
    // sustain is a switch.
    EXPECT_EQ(sustain->getDialStyle(), KADial::kVertical);
    EXPECT_EQ(dynamic_cast<KADial*>(find(view, "delay_freq"))->getDialStyle(), KADial::kHorizontal);
    EXPECT_TRUE(dynamic_cast<KADial*>(find(view, "osc_waveshape"))->isBipolar());
    EXPECT_FALSE(dynamic_cast<KADial*>(find(view, "filter_mix"))->getShowNumbers());
    EXPECT_TRUE(dynamic_cast<KAEnvelope*>(find(view, "env2"))->getSustainIsSwitch());
    EXPECT_FALSE(dynamic_cast<KAEnvelope*>(find(view, "env1"))->getSustainIsSwitch());
}

TEST(VelkoEditor, EachPublishedSignalIsRequestedOnce)
{
    EditorRig rig;
    rig.open();
    // One entry per bound view; the LFO's three failed bindings add none.
    const std::vector<Symbol>& names = rig.editor->getController()->getNames();
    std::multiset<std::string> requested;
    for (Symbol s : names) requested.insert(s.getText().getText());
    // The count equals the 45 listed signals, so with each counted once there are no extra or
    // doubled views.
    EXPECT_EQ(requested.size(), sizeof(kSignals) / sizeof(kSignals[0]));
    for (const char* signal : kSignals) EXPECT_EQ(requested.count(signal), 1u) << signal;
}

// Every published parameter but the three the panel has no control for reaches a widget: a
// distinctive value set in the patch model turns up in some widget attribute.
TEST(VelkoEditor, EveryPublishedParameterReachesItsWidget)
{
    EditorRig rig;
    VelkoView& view = *rig.open().getView();
    KAPluginProcessor& processor = *rig.processor;
    // These three have no control on the panel; they are still set and delivered but are not
    // checked.
    const std::set<std::string> unbound = {"seq_wave", "seq_local", "master_tune"};
    int checked = 0;
    for (int i = 0; i < processor.getNumParameters(); ++i)
    {
        const Symbol alias = processor.getParameterAlias(i);
        const std::string name = alias.getText().getText();
        SCOPED_TRACE(name);
        KAProperty value;
        {
            // The lock covers the reads and writes of the patch model for this parameter.
            const std::lock_guard<KAPluginProcessor::ModelLock> lock(processor.getModelLock());
            const KAProperty& current = processor.getProperty(alias);
            if (current.getType() == KAProperty::kFloat)
            {
                const auto param = processor.getParameterPtr(i);
                ASSERT_NE(param, nullptr);
                const float lo = param->getRangeLow(), hi = param->getRangeHigh();
                // A value no widget holds yet: away from both ends and from the default.
                float v = lo + (hi - lo) * 0.37f;
                if (param->getInterval() > 0)
                    v = lo + std::round((v - lo) / param->getInterval()) * param->getInterval();
                // If the snapped value equals the current one or an end of the range, 71 percent
                // is used instead, unsnapped.
                if (v == current.getFloatValue() || v == lo || v == hi) v = lo + (hi - lo) * 0.71f;
                processor.setProperty(alias, v);
            }
            else if (current.getType() == KAProperty::kText)
                processor.setProperty(alias, "19-equal");
            else if (current.getType() == KAProperty::kSignal)
            {
                // A signal property keeps its size, is cleared, and gets a 1 at element 3 when it
                // has more than three elements.
                KASignal m = current.getSignalValue();
                for (int k = 0; k < m.getSize(); ++k) m.getData()[k] = 0.0f;
                if (m.getSize() > 3) m.getData()[3] = 1.0f;
                processor.setProperty(alias, m);
            }
            // The value compared is the one the model holds after the write, not the one written.
            value = processor.getProperty(alias);
        }
        // Hands the change to the widgets outside this lock, since deliver takes the lock itself.
        rig.deliver();
        bool found = false;
        forEachWidget(view,
                      [&](KAWidget& w)
                      {
                          // Matches on any property of any widget, so the test needs no attribute
                          // names.
                          for (const auto& entry : w.getProperties())
                              if (entry.second == value) found = true;
                      });
        if (unbound.count(name) != 0) continue;
        EXPECT_TRUE(found);
        ++checked;
    }
    // The count is exactly three short of all parameters only if each of the three unbound names
    // is a parameter.
    EXPECT_EQ(checked, processor.getNumParameters() - 3);
}

TEST(VelkoEditor, StoredBoundsSizeTheEditorWithinLimits)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Sizes as the corner handle makes them: the panel's 19:13, from 526 x 360 up to 8192 wide.
    const struct
    {
        // Each case stores w by h and expects the size shown on a large enough screen: the width
        // is kept and the height follows at 13/19, so 2000 gives 1368.4, hence 1368, and a 1e9
        // width is cut to 8192, giving 5605; a NaN or infinite dimension gives the default 912 x
        // 624, and zero, negative or tiny sizes give the smallest, 526 x 360.
        float w, h;
        int expectedW, expectedH;
    } cases[] = {
        {1140, 780, 1140, 780},
        {nan, 780, 912, 624},
        {1140, std::numeric_limits<float>::infinity(), 912, 624},
        {0, 0, 526, 360},
        {-5, -5, 526, 360},
        {10, 10, 526, 360},
        {-5000, 300, 526, 360},
        {2000, 300, 2000, 1368},
        {3800, 2600, 3800, 2600},
        {1e9f, 1e9f, 8192, 5605},
    };
    EditorRig rig;
    VelkoEditor& editor = rig.open();
    // 912 x 624 is 19 x 13 units of 48 pixels.
    EXPECT_EQ(editor.getWidth(), 912);
    EXPECT_EQ(editor.getHeight(), 624);
    // On a screen, the editor is shown within it (a display of the tests' is 1920 x 1080).
    const juce::Rectangle<int> screen = editor.getScreenArea();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
        // The position 100, 200 does not matter to the size.
        rig.setEnvironment("editor_bounds", bounds(100, 200, c.w, c.h));
        rig.tick();
        // On a screen too small for the expected size, fitSizeWithin gives the smaller size that
        // is shown instead.
        const juce::Point<int> shown = VelkoEditor::fitSizeWithin(c.expectedW, c.expectedH, screen);
        EXPECT_EQ(editor.getWidth(), shown.x);
        EXPECT_EQ(editor.getHeight(), shown.y);
        // The height is the width times 13/19, to within a pixel.
        EXPECT_NEAR(editor.getWidth() * 13.0 / 19.0, editor.getHeight(), 1.0);
        if (!screen.isEmpty())
        {
            EXPECT_TRUE(screen.withZeroOrigin().contains(editor.getLocalBounds()));
        }
        // A size shown smaller for the screen stays stored for a larger one.
        const std::lock_guard<KAPluginProcessor::ModelLock> lock(rig.processor->getModelLock());
        const KASignal& stored =
            rig.processor->getEnvironmentModel().getSignalProperty(Symbol("editor_bounds"));
        ASSERT_EQ(stored.getWidth(), 4);
        // When the screen shrank the shown size, the stored width is still the one written, so the
        // larger size comes back on a larger screen.
        if (shown != juce::Point<int>(c.expectedW, c.expectedH))
        {
            EXPECT_EQ(stored(2), c.w);
        }
    }
    // On 1920 x 1080 the editor's area is 1728 x 972; 3800 x 2600 then fits to a height of 972,
    // and 972 x 19/13 = 1420.6 gives a width of 1420.
    if (screen.getWidth() == 1728 && screen.getHeight() == 972) // a 1920 x 1080 display
    {
        EXPECT_EQ(VelkoEditor::fitSizeWithin(3800, 2600, screen), juce::Point<int>(1420, 972));
    }

    // 1140 / 19 and 780 / 13 are both 60.
    rig.setEnvironment("editor_bounds", bounds(0, 0, 1140, 780));
    rig.tick();
    // At 1140 x 780 the panel is 19 x 13 units of 60 pixels.
    const KARect& grid = rig.view().getGridBounds();
    EXPECT_FLOAT_EQ(grid.width(), 19);
    EXPECT_FLOAT_EQ(grid.height(), 13);
    EXPECT_EQ(rig.view().getWidth(), 1140);
    EXPECT_EQ(rig.view().getHeight(), 780);
    EXPECT_EQ(static_cast<int>(rig.view().getRootLookAndFeel().getGridUnitSize()), 60);
    // A value that is not four numbers is ignored.
    rig.setEnvironment("editor_bounds", KAProperty(3.0f));
    rig.tick();
    EXPECT_EQ(editor.getWidth(), 1140);
}

// A host puts its frame (a title bar and a toolbar of 40 to 54 pixels) around the editor: the
// largest editor leaves room for it on every screen, so that the corner handle stays in reach.
TEST(VelkoEditor, TheLargestSizeLeavesRoomForAHostsFrame)
{
    // The tallest host frame the comment above allows for.
    constexpr int kHostFrame = 54;
    const struct
    {
        // The largest editor for each user area; heights and widths keep 19:13, so a height of 648
        // gives 648 x 19/13 = 947.1, hence 947, and on the portrait screen the width is the limit
        // instead.
        juce::Rectangle<int> userArea;
        juce::Point<int> largest;
    } cases[] = {
        {{0, 0, 1280, 720}, {947, 648}},    {{0, 0, 1920, 1080}, {1420, 972}},
        {{0, 0, 1680, 1050}, {1381, 945}},  {{0, 24, 1680, 1026}, {1350, 924}},
        {{0, 0, 3840, 2160}, {2841, 1944}}, {{1920, 0, 1080, 1920}, {971, 665}},
        {{0, 0, 500, 300}, {526, 360}}, // smaller than the smallest panel: the smallest
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.userArea.toString().toStdString());
        // areaForEditor must lie within the user area it is given.
        const juce::Rectangle<int> area = VelkoEditor::areaForEditor(c.userArea);
        EXPECT_TRUE(c.userArea.contains(area));
        // Asking for 8192 x 8192 gives the largest size that fits the area.
        const juce::Point<int> largest = VelkoEditor::fitSizeWithin(8192, 8192, area);
        EXPECT_EQ(largest, c.largest);
        // A user area shorter than the constrainer's minimum height, such as 500 x 300, still gets
        // the smallest panel, so the frame check is skipped.
        if (c.userArea.getHeight() < KABoundsConstrainer::kMinimumHeight) continue;
        EXPECT_LE(largest.y + kHostFrame, c.userArea.getHeight());
        EXPECT_LE(largest.x, c.userArea.getWidth());
    }

    // The editor itself: a stored size far beyond the screen is shown with room for the frame.
    EditorRig rig;
    VelkoEditor& editor = rig.open();
    const juce::Displays::Display* display =
        juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    // Without a display, the screen-dependent part cannot run.
    if (display == nullptr) GTEST_SKIP() << "no display";
    rig.setEnvironment("editor_bounds", bounds(0, 0, 5000, 4000));
    rig.tick();
    EXPECT_LE(editor.getHeight() + kHostFrame, display->userArea.getHeight());
    EXPECT_LE(editor.getWidth(), display->userArea.getWidth());
    // After a stored size far too large, the shown size is the editor's largest size.
    EXPECT_EQ(juce::Point<int>(editor.getWidth(), editor.getHeight()), editor.getLargestSize());
}

// A drag of the corner handle past the largest size: the editor grows step by step to the
// largest size and stays there, in the panel's proportions, never beyond the screen, and the
// stored size is the size shown. The environment timer runs between the steps, as it does
// while a hand drags.
TEST(VelkoEditor, ACornerDragPastTheScreenStopsAtTheLargestSize)
{
    EditorRig rig;
    VelkoEditor& editor = rig.open();
    const juce::Displays::Display* display =
        juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    if (display == nullptr) GTEST_SKIP() << "no display";
    const juce::Rectangle<int> screen = display->userArea;
    // The handle's mouse reactions, through the component's public face.
    juce::Component* handle = editor.getBorder()->getResizer();
    ASSERT_NE(handle, nullptr);
    // Builds a left-button event at (8, 8) plus the drag offset, with the press at (8, 8) and one
    // click, marked as dragged when the offset is not zero.
    const auto event = [&](float dx, float dy)
    {
        const juce::Point<float> down(8.0f, 8.0f);
        const juce::Time now = juce::Time::getCurrentTime();
        return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(),
                                down + juce::Point<float>(dx, dy),
                                juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier),
                                juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f,
                                handle, handle, now, down, now, 1, dx != 0.0f || dy != 0.0f);
    };
    const auto storedSize = [&]
    {
        const std::lock_guard<KAPluginProcessor::ModelLock> lock(rig.processor->getModelLock());
        const KASignal& s =
            rig.processor->getEnvironmentModel().getSignalProperty(Symbol("editor_bounds"));
        // Width and height are elements 2 and 3; anything other than four numbers reads as 0, 0.
        return s.getWidth() == 4 ? juce::Point<int>(static_cast<int>(s(2)), static_cast<int>(s(3)))
                                 : juce::Point<int>();
    };

    handle->mouseDown(event(0, 0));
    std::vector<juce::Point<int>> sizes;
    // Each step drags 20 pixels across and 14 down from the press; at step 1 the width 932 gives
    // 932 x 13/19 = 637.7, hence 638.
    for (int step = 1; step <= 60; ++step)
    {
        SCOPED_TRACE(step);
        handle->mouseDrag(event(20.0f * step, 14.0f * step));
        const juce::Point<int> dragged(editor.getWidth(), editor.getHeight());
        // The tick runs between drag steps, as it does while a hand drags.
        rig.tick();
        const juce::Point<int> shown(editor.getWidth(), editor.getHeight());
        EXPECT_EQ(dragged, shown) << "the timer changed the size the drag made";
        EXPECT_EQ(storedSize(), shown);
        EXPECT_LE(shown.x, screen.getWidth());
        EXPECT_LE(shown.y, screen.getHeight());
        EXPECT_NEAR(shown.x * 13.0 / 19.0, shown.y, 1.0);
        if (!sizes.empty())
        {
            // The size never shrinks from one step to the next.
            EXPECT_GE(shown.x, sizes.back().x);
            EXPECT_GE(shown.y, sizes.back().y);
        }
        sizes.push_back(shown);
    }
    // The release comes at the last step's offset, 1200 by 840 pixels from the press.
    handle->mouseUp(event(20.0f * 60, 14.0f * 60));
    EXPECT_EQ(sizes.back(), editor.getLargestSize());
    EXPECT_EQ(sizes.front(), juce::Point<int>(932, 638)); // one step from 912 x 624
}

// A host that closes the editor in the middle of a stroke (the button still down on a dial):
// the first press in the editor opened next is a press, which begins an edit.
TEST(VelkoEditor, AStrokeCutShortByClosingLeavesTheNextClickWorking)
{
    // The presses go through the editor's window peer, which needs an X display.
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs the virtual display";
    const velko::test::WindowManagerAtoms atoms;
    if (!atoms.ready()) GTEST_SKIP() << "the display cannot be reached";
    EditorRig rig;
    HostLog host;
    rig.processor->addListener(&host);
    juce::int64 time = juce::Time::currentTimeMillis();
    // A press on the cutoff dial through the editor's window, as the X events bring it: JUCE
    // keeps the buttons held in its modifier keys.
    const auto press = [&](VelkoEditor& editor, bool down)
    {
        KAWidget* dial = find(rig.view(), "filter_cutoff");
        juce::Component* c = dial != nullptr ? dial->getComponent() : nullptr;
        ASSERT_NE(c, nullptr);
        // The dial's centre in the editor's own coordinates, which the editor's peer takes.
        const juce::Point<int> centre = editor.getLocalPoint(c, c->getLocalBounds().getCentre());
        juce::ModifierKeys& mods = juce::ModifierKeys::currentModifiers;
        mods = down ? mods.withFlags(juce::ModifierKeys::leftButtonModifier)
                    : mods.withoutMouseButtons();
        time += 20;
        editor.getPeer()->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse,
                                           centre.toFloat(), mods,
                                           juce::MouseInputSource::defaultPressure, 0.0f, time);
    };
    // Putting the editor on the desktop gives it the window peer the events go through.
    const auto openOnScreen = [&]() -> VelkoEditor&
    {
        VelkoEditor& editor = rig.open();
        editor.addToDesktop(0);
        editor.setVisible(true);
        return editor;
    };

    VelkoEditor& first = openOnScreen();
    ASSERT_NE(first.getPeer(), nullptr);
    press(first, true);
    // The press on the dial starts a gesture that the host hears.
    ASSERT_FALSE(host.gestures.empty()) << "the press began an edit";
    // The editor is destroyed with the global modifiers still holding the left button, since no
    // release is sent.
    rig.editor.reset(); // closed with the button down; its release goes to no window of ours
    host.gestures.clear();

    VelkoEditor& second = openOnScreen();
    ASSERT_NE(second.getPeer(), nullptr);
    // The modifiers still hold the left button from the earlier press when this one arrives.
    press(second, true);
    EXPECT_FALSE(host.gestures.empty()) << "the first press after opening began an edit";
    press(second, false);
    // The window is taken off the desktop before the editor is destroyed.
    second.removeFromDesktop();
    rig.editor.reset();
    rig.processor->removeListener(&host);
}

TEST(VelkoEditor, AStoredSizeAppliesWhenTheEditorOpens)
{
    EditorRig rig;
    // The size is stored before the editor exists, so only the editor's construction can apply it.
    rig.setEnvironment("editor_bounds", bounds(40, 50, 1140, 780));
    VelkoEditor& editor = rig.open();
    EXPECT_EQ(editor.getWidth(), 1140);
    EXPECT_EQ(editor.getHeight(), 780);
    // The stored x of 40 does not move the editor.
    EXPECT_EQ(editor.getX(), 0); // the position stays the editor's own
}

TEST(VelkoEditor, NumberSettingHidesEveryDialsNumbers)
{
    EditorRig rig;
    VelkoEditor& editor = rig.open();
    auto* cutoff = dynamic_cast<KADial*>(find(rig.view(), "filter_cutoff"));
    ASSERT_NE(cutoff, nullptr);
    // Pictures only the cutoff dial, without child components.
    const auto snapshot = [&]
    { return cutoff->createComponentSnapshot(cutoff->getLocalBounds(), false); };
    const juce::Image withNumbers = snapshot();
    // editor_num 0 turns the numbers off at the next tick.
    rig.setEnvironment("editor_num", KAProperty(0.0f));
    rig.tick();
    EXPECT_FALSE(rig.view().getRootLookAndFeel().getShowNumbers());
    const juce::Image without = snapshot();
    rig.setEnvironment("editor_num", KAProperty(1.0f));
    rig.tick();
    EXPECT_TRUE(rig.view().getRootLookAndFeel().getShowNumbers());

    // Two images differ if their sizes differ or if any pixel does.
    const auto differs = [](const juce::Image& a, const juce::Image& b)
    {
        if (a.getBounds() != b.getBounds()) return true;
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt(x, y) != b.getPixelAt(x, y)) return true;
        return false;
    };
    EXPECT_TRUE(differs(withNumbers, without));
    // With numbers on again, the dial paints exactly as it did at first.
    EXPECT_FALSE(differs(withNumbers, snapshot()));

    // editor_anim 0 turns animation off at the next tick.
    rig.setEnvironment("editor_anim", KAProperty(0.0f));
    rig.tick();
    EXPECT_FALSE(rig.view().getRootLookAndFeel().getAnimate());
    (void)editor;
}

TEST(VelkoEditor, EachProtocolShowsItsKeyLabels)
{
    // Every protocol-dependent widget; each case lists those it shows, and all the rest must be
    // hidden.
    const std::vector<const char*> all = {
        "key_after_label", "key_mod_label",   "key_one_label", "key_two_label", "key_bend",
        "key_mod",         "key_bend_label",  "key_cc_label",  "key_x_label",   "key_y_label",
        "t3d_light",       "t3d_light_label", "key_z_label",   "key_dy_label"};
    const struct
    {
        // Protocols 0, 1 and 2 each show their own set and label; the other values show nothing
        // and leave the label as the case before them set it, [OSC], so they must come after the
        // protocol-2 case.
        float protocol;
        const char* text;
        std::set<std::string> visible;
    } cases[] = {
        {0,
         "[MIDI]",
         {"key_after_label", "key_mod_label", "key_one_label", "key_two_label", "key_bend",
          "key_mod", "key_bend_label", "key_cc_label"}},
        {1,
         "[MPE]",
         {"key_after_label", "key_mod_label", "key_x_label", "key_y_label", "key_bend", "key_mod",
          "key_bend_label", "key_cc_label"}},
        {2,
         "[OSC]",
         {"t3d_light", "t3d_light_label", "key_z_label", "key_dy_label", "key_x_label",
          "key_y_label"}},
        // Values of no protocol hide all and index nothing.
        {3, "[OSC]", {}},
        {-1, "[OSC]", {}},
        {1e20f, "[OSC]", {}},
        {std::numeric_limits<float>::quiet_NaN(), "[OSC]", {}},
    };
    EditorRig rig;
    rig.open();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.protocol);
        // protocol is an environment setting, applied at the tick.
        rig.setEnvironment("protocol", KAProperty(c.protocol));
        rig.tick();
        for (const char* name : all)
            EXPECT_EQ(shown(rig.view(), name), c.visible.count(name) != 0) << name;
        EXPECT_EQ(find(rig.view(), "protocol_label")->getTextProperty(Symbol("text")).getText(),
                  std::string(c.text));
    }
}

TEST(VelkoEditor, HostSyncSwapsTheSequencerRateForItsRatio)
{
    EditorRig rig;
    VelkoView& view = *rig.open().getView();
    // Without host sync, the rate dial and its label show while the ratio dial and its label are
    // hidden; both dials share one grid rectangle.
    EXPECT_TRUE(shown(view, "seq_rate"));
    EXPECT_TRUE(shown(view, "rate_label"));
    EXPECT_FALSE(shown(view, "seq_ratio"));
    EXPECT_FALSE(shown(view, "ratio_label"));
    {
        const std::lock_guard<KAPluginProcessor::ModelLock> lock(rig.processor->getModelLock());
        // seq_host is a patch property, so it reaches the panel through deliver rather than
        // through a tick.
        rig.processor->setProperty(Symbol("seq_host"), 1.0f);
    }
    rig.deliver();
    EXPECT_FALSE(shown(view, "seq_rate"));
    EXPECT_FALSE(shown(view, "rate_label"));
    EXPECT_TRUE(shown(view, "seq_ratio"));
    EXPECT_TRUE(shown(view, "ratio_label"));
}

TEST(VelkoEditor, OpeningAndClosingTellTheHostNothing)
{
    EditorRig rig;
    HostLog host;
    rig.processor->addListener(&host);
    rig.open();
    // deliver and tick run the open editor's update paths once each.
    rig.deliver();
    rig.tick();
    {
        // The patch model's own deferred updates, which would reach the host.
        const std::lock_guard<KAPluginProcessor::ModelLock> lock(rig.processor->getModelLock());
        // Flushing the models' deferred updates while the editor is still open makes any change
        // the editor caused reach the listener before the check.
        rig.processor->updateChangedProperties();
        rig.processor->getEnvironmentModel().updateChangedProperties();
    }
    rig.editor.reset();
    // Neither parameter changes nor gestures reached the host.
    EXPECT_TRUE(host.changed.empty());
    EXPECT_TRUE(host.gestures.empty());
    rig.processor->removeListener(&host);
}

TEST(VelkoEditor, PatternButtonsFillTheSequencerValues)
{
    EditorRig rig;
    VelkoView& view = *rig.open().getView();
    auto* values = dynamic_cast<KAMultiSlider*>(find(view, "seq_value"));
    ASSERT_NE(values, nullptr);
    const auto snapshot = [&]
    {
        std::vector<float> v;
        // The 16 step values are the properties addFinalNumber names from value and 0 to 15.
        for (int i = 0; i < 16; ++i)
            v.push_back(
                values->getFloatProperty(ka::textUtils::addFinalNumber(Symbol("value"), i)));
        return v;
    };
    const std::vector<float> before = snapshot();
    // A click on the saw button, delivered as the controller's widget action.
    rig.editor->getController()->onWidgetAction(find(view, "seq_saw"), Symbol("click"),
                                                Symbol("seq_saw"), KAProperty(1.0f));
    EXPECT_NE(snapshot(), before);
}

// The alert windows of the editor's questions and messages hold pointers to the editor and its
// look-and-feel: they close with the editor, and a question left open answers as Cancel.
TEST(VelkoEditor, ClosingTheEditorClosesItsAlertWindows)
{
    velko::test::WindowManagerAtoms atoms;
    if (!atoms.ready()) GTEST_SKIP() << "needs a display (scripts/run-tests starts one)";
    EditorRig rig;
    rig.open();
    KAEditorDialogs* dialogs = rig.editor->getController()->getDialogs();
    ASSERT_NE(dialogs, nullptr);
    std::optional<bool> answer;
    // The question's callback records its answer.
    dialogs->askOkCancel("Overwrite?", [&](bool ok) { answer = ok; });
    dialogs->showMessage("Error saving file");
    auto* manager = juce::ModalComponentManager::getInstance();
    // The question and the message are both modal.
    EXPECT_EQ(manager->getNumModalComponents(), 2);

    rig.editor.reset();
    // Destroying the editor closes both windows, and no alert window remains on the desktop.
    EXPECT_EQ(manager->getNumModalComponents(), 0);
    for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
        EXPECT_EQ(dynamic_cast<juce::AlertWindow*>(juce::Desktop::getInstance().getComponent(i)),
                  nullptr);
    // The test runs the message thread until the question's callback has run or the limit passes.
    EXPECT_TRUE(rig.messageThread.runUntil([&] { return answer.has_value(); }, 5000));
    // A question closed without an answer answers false, as Cancel does.
    EXPECT_EQ(answer, std::optional<bool>(false));
}

// The host's threads change the environment model (its listener list among it) while the editor
// closes; the editor leaves that list under the model lock. The thread sanitizer build sees a
// walk of the list without it.
TEST(VelkoEditor, ClosingWhileAHostThreadChangesTheEnvironmentIsSafe)
{
    EditorRig rig;
    // Another listener of the environment comes and goes on the host's thread too, so that the
    // list itself changes (and moves) under an editor that leaves it without the lock.
    struct OtherListener : KAPropertyListener
    {
        using KAPropertyListener::KAPropertyListener;
        // Does nothing; it exists only to join and leave the listener list.
        void handlePropertyChange(Symbol, const KAProperty&) override {}
    };
    auto& environment = rig.processor->getEnvironmentModel();
    int listenersBefore = 0;
    {
        const std::lock_guard<KAPluginProcessor::ModelLock> lock(rig.processor->getModelLock());
        // The count is read under the lock, since the host thread changes the list.
        listenersBefore = environment.getNumListeners();
    }
    std::atomic<bool> stop{false};
    // Written under the lock on the host thread and read only after the join.
    float lastValue = -1.0f; // the host's last write; read once it has ended
    std::thread host(
        [&]
        {
            float value = 0.0f;
            std::vector<std::unique_ptr<OtherListener>> others;
            // Each pass writes editor_num, switching between 0 and 1, and adds a listener until
            // eight exist, then removes all eight, so the list keeps growing and shrinking.
            while (!stop.load())
            {
                const std::lock_guard<KAPluginProcessor::ModelLock> lock(
                    rig.processor->getModelLock());
                environment.setProperty(Symbol("editor_num"), value);
                lastValue = value;
                value = 1.0f - value;
                if (others.size() < 8)
                    others.push_back(std::make_unique<OtherListener>(&environment));
                else
                    others.clear();
            }
            // The remaining listeners leave under the lock before the thread ends, so the count
            // can return to its starting value.
            const std::lock_guard<KAPluginProcessor::ModelLock> lock(rig.processor->getModelLock());
            others.clear();
        });
    // Five editors open and close while the host thread runs.
    for (int round = 0; round < 5; ++round)
    {
        rig.open();
        rig.editor.reset();
    }
    stop = true;
    host.join();
    // Every listener left the list, the editors among them, and the host's last write stands.
    EXPECT_EQ(rig.editor, nullptr);
    // The count matches the start only if every editor left the list.
    EXPECT_EQ(environment.getNumListeners(), listenersBefore);
    EXPECT_EQ(environment.getFloatProperty(Symbol("editor_num")), lastValue);
}

// Under a host that runs the editor's events, the host's thread becomes the message thread when
// the editor opens, and stops being it after the editor closes. While the editor is open, host
// writes on that thread reach the patch model at once; once it has closed they wait for the
// message thread, whichever that is then.
TEST(VelkoEditor, TheThreadThatOpensTheEditorIsTheMessageThreadUntilItCloses)
{
    EditorRig rig;
    KAPluginProcessor& p = *rig.processor;
    const Symbol alias("env1_decay");
    // The test needs the index of a published parameter, here env1_decay.
    const int index = p.getParameterIndex(alias);
    ASSERT_GE(index, 0);
    const float initial = p.getFloatProperty(alias);
    float engineWhileOpen = 0.0f, modelWhileOpen = 0.0f;
    float engineAfterClose = 0.0f, modelAfterClose = 0.0f;
    std::thread host(
        [&]
        {
            // The host thread makes itself the message thread before it opens the editor.
            juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
            rig.open();
            // While the editor is open, the write reaches the patch model at once, so model and
            // engine agree.
            p.setParameterNormalized(index, 0.25f);
            engineWhileOpen = p.getParameterPtr(index)->getValue();
            modelWhileOpen = p.getFloatProperty(alias);
            rig.editor.reset();
            // After the close, the engine takes the new value but the model keeps the old one
            // until pending requests are handled.
            p.setParameterNormalized(index, 0.75f);
            engineAfterClose = p.getParameterPtr(index)->getValue();
            modelAfterClose = p.getFloatProperty(alias);
        });
    host.join();
    // The main thread takes the message thread back before it handles the requests.
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    ASSERT_NE(engineWhileOpen, initial);
    ASSERT_NE(engineAfterClose, engineWhileOpen);
    EXPECT_EQ(modelWhileOpen, engineWhileOpen);
    EXPECT_EQ(modelAfterClose, engineWhileOpen);
    // Handling the pending requests on the message thread brings the model up to the engine's
    // value.
    p.handlePendingRequests();
    EXPECT_EQ(p.getFloatProperty(alias), engineAfterClose);
}

// A resize empties the scopes' pictures: every signal is read and drawn again at the next tick,
// not only those that change (before a note plays, none does).
TEST(VelkoEditor, AResizeRedrawsEverySignalAtTheNextTick)
{
    EditorRig rig;
    VelkoEditor& editor = rig.open();
    // Clearing the flag first shows that the resize is what sets it.
    editor.getController()->clearViewAllFlag();
    editor.setSize(1140, 780);
    EXPECT_TRUE(editor.getController()->getViewAllFlag());
}
