// The application view's layout, label placement and names, bindings and window bounds, and the
// plug-in view's factories over the product's published parameters.
#include "app/AppView.h"
#include "ControllerRig.h"
#include "app/Outlet.h"
#include "core/Model.h"
#include "core/Reporter.h"
#include "support/DebugCapture.h"
#include "support/MessageThread.h"
#include "widgets/Button.h"
#include "widgets/Dial.h"
#include "widgets/Envelope.h"
#include "widgets/Label.h"
#include "widgets/MultiButton.h"
#include "widgets/MultiSlider.h"
#include "widgets/ScopeDial.h"
#include "widgets/ScopeWidget.h"
#include "widgets/StepDisplay.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{

using ka::Symbol;
using velko::test::ControllerRig;
using velko::test::DebugCapture;
using velko::test::ScopedMessageThread;

// A widget that records the layout calls it receives.
class RecordingWidget : public juce::Component, public KAWidget
{
public:
    // The log is held by reference, so every widget built with the same vector appends to one
    // shared record, in the order the layout calls reach them.
    RecordingWidget(KAWidgetContainer* parent, std::vector<std::string>& log, std::string tag)
        : KAWidget(parent), log_(log), tag_(std::move(tag))
    {
        // The widget is its own component, so the bounds the view hands out land on this very
        // object and the test can read them back with getBounds.
        setComponent(this);
    }
    // The tag is recorded before the base call, so the log shows the order in which the view lays
    // out its widgets; the base call still sets the bounds and grid unit that the test checks
    // afterwards.
    void resizeWidget(const KARect& bounds, int unit) override
    {
        log_.push_back(tag_);
        KAWidget::resizeWidget(bounds, unit);
    }

private:
    std::vector<std::string>& log_;
    std::string tag_;
};

// Records every action it hears.
struct ActionLog : KAWidget::Listener
{
    // Only the action and target names are kept, joined by one space, so the expected strings read
    // like "begin_gesture tune"; the widget and the value are ignored.
    void onWidgetAction(KAWidget*, Symbol action, Symbol target, const KAProperty&) override
    {
        actions.push_back(std::string(action.getText().getText()) + " " +
                          target.getText().getText());
    }
    std::vector<std::string> actions;
};

// The model ignores its own changes and only serves as a source of property changes for the
// reporter to pick up.
struct TestModel : KAModel
{
    void handlePropertyChange(Symbol, const KAProperty&) override {}
};

// Members are destroyed in reverse order, so the view goes first while the responder and reporter
// it was given are still alive, and the message thread outlives everything built on it.
struct ViewRig
{
    ScopedMessageThread messageThread;
    TestModel model;
    KAReporter reporter;
    ActionLog responder;
    std::unique_ptr<KAAppView> view;
    ViewRig()
    {
        // The reporter listens before the view is built, so any model change made in a test can
        // reach the view.
        reporter.listenTo(&model);
        view = std::make_unique<KAAppView>(&responder, &reporter);
    }
    // Model changes delivered as the reporter's timers would.
    void deliver()
    {
        // Both steps run in this order so that a value set on the model reaches the view's widgets
        // within one call to deliver.
        reporter.updateChangedProperties();
        reporter.fetchChangedProperties();
    }
};

// Laying out the view must also lay out its widgets, and widgets flagged as late must follow the
// others.
TEST(AppView, LaysChildrenOutInWholePixelsWithLateWidgetsLast)
{
    ViewRig rig;
    std::vector<std::string> log;
    auto* late = new RecordingWidget(rig.view.get(), log, "late");
    // This widget is added first and its name sorts first, so only the flag can explain why it is
    // laid out after the other one.
    late->setLayoutOrderFlag(true);
    rig.view->addWidgetToView(late, KARect(0, 0, 1, 1), Symbol("a_first_name"));
    auto* plain = new RecordingWidget(rig.view.get(), log, "plain");
    rig.view->addWidgetToView(plain, KARect(1.5f, 2.25f, 3.3f, 1.0f), Symbol("z_last_name"));
    // The unit is set before setBounds because setBounds triggers the layout that reads it.
    rig.view->getRootLookAndFeel().setGridUnitSize(37.0f);
    rig.view->setBounds(0, 0, 703, 481);
    // Grid bounds times the unit, rounded down: 1.5 × 37 = 55.5 → 55, 2.25 × 37 = 83.25 → 83, 3.3
    // × 37 = 122.1 → 122, 1 × 37 = 37.
    EXPECT_EQ(plain->getBounds(), juce::Rectangle<int>(55, 83, 122, 37));
    EXPECT_EQ(plain->getGridUnit(), 37);
    EXPECT_EQ(log, (std::vector<std::string>{"plain", "late"}));
    EXPECT_TRUE(plain->isVisible());
    EXPECT_EQ(plain->getParentComponent(), rig.view.get());
}

struct LabelCase
{
    const char* what;
    float textScale;
    KARect widget;
    float size;
    bool dial;
    KARect label;
};

TEST(AppView, PlacesLabelsAboveWidgetsOnEighthUnits)
{
    // The label is one unit wide, centred over the widget, and sits a quarter unit above it for
    // size 1 or an eighth for size 0.5. Its height is 0.2625 × size × text scale. For the dial: x
    // = 2 + (1.5 − 1) / 2 = 2.25 and y = 3 − 0.25 = 2.75. For the small toggle: x = 4 + (0.5 − 1)
    // / 2 = 3.75, y = 4 − 0.125 = 3.875, and the height is 0.2625 × 0.5 = 0.13125. With a text
    // scale of 1.15: 0.2625 × 1.15 = 0.301875.
    const LabelCase cases[] = {
        {"dial", 1.0f, KARect(2, 3, 1.5f, 1.5f), 1.0f, true, KARect(2.25f, 2.75f, 1, 0.2625f)},
        {"small toggle", 1.0f, KARect(4, 4, 0.5f, 0.5f), 0.5f, false,
         KARect(3.75f, 3.875f, 1, 0.13125f)},
        {"dial, product text scale", 1.15f, KARect(2, 3, 1, 1), 1.0f, true,
         KARect(2, 2.75f, 1, 0.301875f)},
        {"toggle, product text scale", 1.15f, KARect(6, 5, 1, 1), 1.0f, false,
         KARect(6, 4.75f, 1, 0.301875f)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ViewRig rig;
        rig.view->getRootLookAndFeel().setGlobalTextScale(c.textScale);
        // The cast gives both branches of the conditional the same pointer type.
        KAWidget* w = c.dial ? static_cast<KAWidget*>(rig.view->addDial(
                                   "Tune", c.widget, Symbol("tune"), juce::Colours::red))
                             : rig.view->addToggleButton("Loop", c.widget, Symbol("seq_loop"),
                                                         juce::Colours::red, c.size);
        ASSERT_NE(w, nullptr);
        // A dial's label is looked up under a generated name, while a toggle's label takes its
        // target's name with "_label" added.
        const Symbol labelName = c.dial ? Symbol("A") : Symbol("seq_loop_label");
        auto* label = dynamic_cast<KALabel*>(rig.view->getWidget(labelName));
        ASSERT_NE(label, nullptr) << "a dial's label gets a generated name, a toggle's its own";
        const KARect& r = label->getGridBounds();
        EXPECT_FLOAT_EQ(r.x, c.label.x);
        EXPECT_FLOAT_EQ(r.y, c.label.y);
        EXPECT_FLOAT_EQ(r.z, c.label.z);
        EXPECT_FLOAT_EQ(r.w, c.label.w);
        EXPECT_FLOAT_EQ(label->getSizeFactor(), c.size);
        EXPECT_EQ(label->getProperty(Symbol("text")).getTextValue(),
                  ka::Text(c.dial ? "Tune" : "Loop"));
        // Labels made by the factories use the look-and-feel's condensed font.
        EXPECT_EQ(
            label->getFont().getTypefaceName(),
            rig.view->getRootLookAndFeel().getFont(KALookAndFeel::fontCondensed).getTypefaceName());
    }
}

// A multi-button binds one attribute to each numbered parameter, a menu button shows placeholder
// text until its target's text arrives, and a multi-slider with a count of zero still yields a
// widget.
TEST(AppView, FactoriesBindIndexedAttributesAndMenuTexts)
{
    ViewRig rig;
    auto* buttons = rig.view->addMultiButton("", KARect(0, 0, 8, 1), Symbol("seq_pulse"), 16,
                                             juce::Colours::blue);
    auto* none = rig.view->addMultiSlider("", KARect(0, 1, 8, 1), Symbol("seq_value"), 0,
                                          juce::Colours::blue);
    auto* menu = rig.view->addMenuButton("", KARect(0, 2, 4, 1), "preset", juce::Colours::grey);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(menu->getProperty(Symbol("text")).getTextValue(), ka::Text("---"));
    EXPECT_EQ(menu->getTargetProperty(), Symbol("preset"));
    EXPECT_EQ(rig.view->getWidget(Symbol("preset")), menu);

    // The values i % 3 cycle through 0, 1 and 2, so a button that took the wrong index would show
    // a different number.
    for (int i = 0; i < 16; ++i)
        rig.model.setProperty(ka::textUtils::addFinalNumber(Symbol("seq_pulse"), i),
                              static_cast<float>(i % 3));
    rig.model.setProperty(Symbol("preset"), "Basses/Deep");
    // Nothing reaches the widgets until this call; the checks below depend on it.
    rig.deliver();
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(buttons->getFloatProperty(ka::textUtils::addFinalNumber(Symbol("value"), i)),
                  static_cast<float>(i % 3))
            << "seq_pulse" << i;
    EXPECT_EQ(menu->getProperty(Symbol("text")).getTextValue(), ka::Text("Basses/Deep"));
}

TEST(AppView, LabelsTakeTheFontOfTheirIndex)
{
    ViewRig rig;
    KALookAndFeel& lf = rig.view->getRootLookAndFeel();
    // The out-of-range indexes -1 and 99 are compared with whatever the look-and-feel returns for
    // the same index, so the test only requires that the label asks for that index.
    for (const int index : {0, 3, 5, 6, -1, 99})
    {
        SCOPED_TRACE(index);
        KALabel* label = rig.view->addLabel("Text", KARect(0, 0, 2, 1), 1.5f, index);
        EXPECT_EQ(label->getFont().getTypefaceName(), lf.getFont(index).getTypefaceName());
        EXPECT_FLOAT_EQ(label->getSizeFactor(), 1.5f);
    }
    // An empty text skips the settings: the size factor stays at 1 even though 1.5 is passed.
    KALabel* empty = rig.view->addLabel("", KARect(0, 0, 2, 1), 1.5f, 5);
    EXPECT_FLOAT_EQ(empty->getSizeFactor(), 1.0f) << "an empty label keeps its defaults";
}

// With no window, none of these calls has a peer to move, and each must return without failing on
// NaN, values far beyond the screen, or a signal with only two values.
TEST(AppView, WindowBoundsIgnoreWhatIsNotAFiniteSignal)
{
    ViewRig rig;
    // Without a window nothing can move; none of these may fail.
    rig.view->setProperty(Symbol("view_bounds"), 3.0f);
    // This stored value is the reference for the final check: storeViewBounds must leave it as it
    // is.
    rig.view->setPropertyImmediate(Symbol("view_bounds"), KASignal{100.0f, 50.0f, 800.9f, 600.0f});
    rig.view->setPeerBounds(KASignal{std::numeric_limits<float>::quiet_NaN(), 0, 10, 10});
    rig.view->setPeerBounds(KASignal{1e30f, -1e30f, 1e30f, 10});
    rig.view->setPeerBounds(KASignal{1, 2});
    rig.view->storeViewBounds();
    EXPECT_EQ(rig.view->getProperty(Symbol("view_bounds")).getSignalValue(),
              (KASignal{100.0f, 50.0f, 800.9f, 600.0f}))
        << "storing without the save-bounds flag changes nothing";
}

// Destroying a dial in the middle of a gesture must close the gesture for the listener, so the
// responder hears a begin and a matching end.
TEST(AppView, ADialStillInAGestureEndsItWhenTheViewGoes)
{
    ViewRig rig;
    KADial* dial = rig.view->addDial("", KARect(0, 0, 1, 1), Symbol("tune"), juce::Colours::red);
    dial->beginGesture();
    // The responder outlives this reset, so it can still record the end message that the destroyed
    // dial sends.
    rig.view.reset();
    EXPECT_EQ(rig.responder.actions,
              (std::vector<std::string>{"begin_gesture tune", "end_gesture tune"}));
}

// Each take returns only the messages printed since the previous take, as the successive
// expectations show. A dial copies its range, warp and default from the published parameter of the
// same name.
TEST(PluginView, CopiesRangesFromPublishedParametersAndNamesMissingOnes)
{
    ControllerRig rig;
    KAPluginView& view = rig.makeView();
    DebugCapture capture;

    KADial* glide =
        view.addDial("Glide", KARect(0, 0, 1, 1), Symbol("key_glide"), juce::Colours::red);
    EXPECT_FLOAT_EQ(glide->getLo(), 0.005f);
    EXPECT_FLOAT_EQ(glide->getHi(), 5.0f);
    EXPECT_EQ(glide->getWarp(), 1);
    ASSERT_TRUE(glide->hasDefaultValue());
    EXPECT_FLOAT_EQ(glide->getDefaultValue(), 0.01f);

    KAToggleButton* loop =
        view.addToggleButton("Loop", KARect(1, 0, 1, 1), "seq_loop", juce::Colours::red, 1.0f);
    EXPECT_EQ(loop->getOffValue(), 0.0f);
    EXPECT_EQ(loop->getOnValue(), 1.0f);
    KAMultiSlider* values =
        view.addMultiSlider("", KARect(0, 1, 8, 1), Symbol("seq_value"), 16, juce::Colours::red);
    EXPECT_FLOAT_EQ(values->getHi(), 1.0f);
    EXPECT_FLOAT_EQ(values->getInterval(), 0.01f);
    EXPECT_EQ(capture.take(), "");

    // A missing parameter prints a message from addDial and from addMultDial in turn; the dial
    // then falls back to 0 to 1 in steps of 0.01 with its numbers hidden.
    KADial* mult = view.addMultDial(KARect(2, 0, 1, 1), Symbol("nope"), juce::Colours::red);
    EXPECT_EQ(capture.take(), "KAPluginView::addDial: parameter nope not found!\n"
                              "KAPluginView::addMultDial: parameter nope not found!\n");
    EXPECT_FLOAT_EQ(mult->getLo(), 0.0f);
    EXPECT_FLOAT_EQ(mult->getHi(), 1.0f);
    EXPECT_FLOAT_EQ(mult->getInterval(), 0.01f);
    EXPECT_FALSE(mult->getShowNumbers());

    // Without a published parameter, an output dial falls back to a bipolar range starting at -1
    // with 0 as its default.
    KADial* output =
        view.addPatcherOutputDial(Symbol("nope_out"), KARect(3, 0, 1, 1), true, nullptr, 1);
    EXPECT_EQ(capture.take(),
              "KAPluginView::addPatcherOutputDial: parameter nope_out not found!\n");
    EXPECT_FLOAT_EQ(output->getLo(), -1.0f);
    EXPECT_TRUE(output->isBipolar());
    EXPECT_TRUE(output->hasDefaultValue());
    EXPECT_FLOAT_EQ(output->getDefaultValue(), 0.0f);

    view.addMultiButton("", KARect(0, 2, 8, 1), Symbol("nope_pulse"), 16, juce::Colours::red);
    EXPECT_EQ(capture.take(), "KAPluginView::addMultiButton: parameter nope_pulse not found!\n");
    view.addToggleButton("", KARect(4, 0, 1, 1), "nope_toggle", juce::Colours::red, 1.0f);
    EXPECT_EQ(capture.take(), "KAPluginView::addToggleButton: parameter nope_toggle not found!\n");
}

// A sub-view and its widgets must share the editor's single look-and-feel and grid unit, and its
// widgets must be found from the root view.
TEST(PluginView, SubViewsDrawWithTheEditorsOneLookAndFeel)
{
    ControllerRig rig;
    KAPluginView& view = rig.makeView();
    KAPluginViewPrivate* sub = view.addSubView(KARect(0, 1, 19, 4), Symbol("sub"));
    KADial* dial = sub->addDial("", KARect(0, 0, 1, 1), Symbol("key_glide"), juce::Colours::red);
    EXPECT_EQ(&sub->getRootLookAndFeel(), &view.getRootLookAndFeel());
    EXPECT_EQ(dial->getKALookAndFeel(), &view.getRootLookAndFeel());
    EXPECT_EQ(&dial->getLookAndFeel(), &view.getRootLookAndFeel());
    EXPECT_EQ(view.getWidget(Symbol("key_glide")), dial) << "found through the sub-view";
    view.getRootLookAndFeel().setGridUnitSize(48.0f);
    view.resized();
    // At a unit of 48, the sub-view's grid rectangle (0, 1, 19, 4) becomes 0, 48, 19 × 48 = 912
    // wide and 4 × 48 = 192 high.
    EXPECT_EQ(sub->getBounds(), juce::Rectangle<int>(0, 48, 912, 192));
    EXPECT_EQ(dial->getBounds().getWidth(), 48) << "the sub-view lays out with the root's unit";
}

TEST(PluginView, DisplayWidgetsAreNamedAndBoundToSignalsAndParameters)
{
    ControllerRig rig;
    KAPluginView& view = rig.makeView();
    DebugCapture capture;
    KAEnvelope* envelope = view.addEnvelope(KARect(0, 0, 3, 1), Symbol("env1"));
    KAScope* scope = view.addScope(KARect(0, 1, 3, 2), Symbol("out_to_scope"));
    KAStepDisplay* steps =
        view.addStepDisplay(KARect(0, 3, 8, 1), Symbol("seq_step_out"), 16, juce::Colours::red);
    KAOutlet* outlet = view.addOutlet("Rate", KARect(4, 0, 0.5f, 0.5f), "seq_rate_out", nullptr, 1,
                                      juce::Colours::red, 1.0f);
    KAScopeDial* dial = view.addDial("Glide", KARect(5, 0, 1, 1), Symbol("key_glide"),
                                     juce::Colours::red, Symbol("seq_ratio_out"));
    EXPECT_EQ(capture.take(), "") << "every name is published";

    EXPECT_EQ(view.getWidget(Symbol("env1")), envelope);
    EXPECT_EQ(view.getWidget(Symbol("out_to_scope")), scope);
    EXPECT_EQ(view.getWidget(Symbol("seq_step_out")), steps);
    // An outlet is registered under its signal name with "view_" in front, and its label under
    // that name with "_label" added.
    EXPECT_EQ(view.getWidget(Symbol("view_seq_rate_out")), outlet);
    EXPECT_NE(view.getWidget(Symbol("view_seq_rate_out_label")), nullptr);
    EXPECT_NE(view.getWidget(Symbol("key_glide_label")), nullptr);
    EXPECT_FLOAT_EQ(dial->getHi(), 5.0f);
    const auto& names = rig.controller->getNames();
    // Every signal a display widget reads must have been published to the controller under its own
    // name.
    for (const char* signal : {"out_to_scope", "seq_step_out", "seq_rate_out", "seq_ratio_out"})
        EXPECT_NE(std::find(names.begin(), names.end(), Symbol(signal)), names.end()) << signal;

    // The envelope's six attributes follow the patch.
    rig.controller->onWidgetAction(nullptr, Symbol("change_property"), Symbol("env1_attack"),
                                   KAProperty(0.25f));
    // The change is only applied to the envelope once the controller fetches it.
    rig.controller->fetchChangedProperties();
    EXPECT_FLOAT_EQ(envelope->getFloatProperty(Symbol("attack")), 0.25f);
}

} // namespace
