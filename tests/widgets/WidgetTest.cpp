// The widget base and the container: names, lookups, listeners and geometry.
#include "WidgetFixture.h"

#include "core/Signal.h"
#include "dsp/ProcFactory.h"
#include "support/DebugCapture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{

using velko::test::WidgetFixture;

// A widget with a component half, as the concrete widgets are made.
class PlainWidget : public juce::Component, public KAWidget
{
public:
    // Calling setComponent(this) ties the widget to its own component half, so that bounds,
    // visibility and parent-component queries have something to read; BareWidget skips this, and
    // its queries come back empty.
    explicit PlainWidget(KAWidgetContainer* parent) : KAWidget(parent) { setComponent(this); }

    // Counts each call that reaches the widget before handing it to the base, so a test can see
    // how many attribute changes got through.
    void handlePropertyChange(ka::Symbol property, const KAProperty& value) override
    {
        ++changes;
        KAWidget::handlePropertyChange(property, value);
    }
    int changes = 0;
};

// A widget without a component.
class BareWidget : public KAWidget
{
public:
    // It never calls setComponent, so getComponent stays nullptr and every geometry query on it
    // gives an empty rectangle.
    explicit BareWidget(KAWidgetContainer* parent) : KAWidget(parent) {}
};

// A nested container with a component.
class SubContainer : public juce::Component, public KAWidgetContainer
{
public:
    // It is given no root view of its own; the lookup test shows that it still reports the tree's
    // root view once it sits under the top container.
    explicit SubContainer(KAWidgetContainer* parent) : KAWidgetContainer(parent, nullptr)
    {
        setComponent(this);
    }
};

// A copy of one action as a listener heard it, with symbols turned into strings and the value into
// a float, so it can be checked after the call returns.
struct Heard
{
    KAWidget* sender;
    std::string action, target;
    float value;
};

class Recorder : public KAWidget::Listener
{
public:
    void onWidgetAction(KAWidget* sender, ka::Symbol action, ka::Symbol target,
                        const KAProperty& value) override
    {
        // Records first and only then runs the hook, so the hook can remove, delete or add
        // listeners, or delete the widget, while the send is still in progress.
        heard.push_back({sender, action.getText().getText(), target.getText().getText(),
                         value.getFloatValue()});
        if (onHeard) onHeard();
    }
    std::vector<Heard> heard;
    std::function<void()> onHeard;
};

std::string nameOf(const KAWidget& w)
{
    return w.getName().getText().getText();
}

// Names behave like base-26 digits with A as zero, where a leading zero digit is dropped. Index 26
// is 1·26 + 0, giving "BA", and 27 gives "BB", so "AA" never appears. Each name can also be looked
// up through the container.
TEST(WidgetContainer, GeneratedNamesRunThroughTheAlphabetAndSkipLeadingA)
{
    WidgetFixture f;
    std::vector<std::unique_ptr<BareWidget>> widgets;
    for (int i = 0; i < 28; ++i)
    {
        widgets.push_back(std::make_unique<BareWidget>(&f.root.top));
        f.root.top.addWidget(widgets.back().get(), ka::Symbol());
    }
    const struct
    {
        int index;
        const char* name;
    } cases[] = {{0, "A"}, {1, "B"}, {25, "Z"}, {26, "BA"}, {27, "BB"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(nameOf(*widgets[c.index]), c.name);
        EXPECT_EQ(f.root.top.getWidget(c.name), widgets[c.index].get());
    }
}

// Lookup checks a container's own children before it descends. From the top, "direct" finds the
// top's own child and not the widget of the same name one level down in outer. Asking outer finds
// its own "direct".
TEST(WidgetContainer, FindsNestedWidgetsDepthFirstAndNullForUnknownNames)
{
    WidgetFixture f;
    SubContainer outer(&f.root.top);
    SubContainer inner(&outer);
    PlainWidget direct(&f.root.top), deep(&inner), shadowed(&outer);
    f.root.top.addWidget(&outer, "outer");
    outer.addWidget(&inner, "inner");
    f.root.top.addWidget(&direct, "direct");
    inner.addWidget(&deep, "deep");
    outer.addWidget(&shadowed, "direct"); // the same name one level down

    EXPECT_EQ(f.root.top.getWidget("deep"), &deep);
    EXPECT_EQ(f.root.top.getWidget("inner"), &inner);
    EXPECT_EQ(f.root.top.getWidget("direct"), &direct); // a direct child wins
    EXPECT_EQ(outer.getWidget("direct"), &shadowed);
    EXPECT_EQ(f.root.top.getWidget("nowhere"), nullptr);
    EXPECT_EQ(direct.getWidget("deep"), nullptr); // a plain widget finds nothing

    // A nested container takes the tree's root view, so its widgets reach the look-and-feel.
    EXPECT_EQ(inner.getRootView(), &f.root);
    EXPECT_EQ(deep.getKALookAndFeel(), &f.root.lookAndFeel);
    EXPECT_EQ(&deep.getLookAndFeel(), static_cast<juce::LookAndFeel*>(&f.root.lookAndFeel));
    // Components follow the tree.
    EXPECT_EQ(deep.getParentComponent(), &inner);
    EXPECT_EQ(outer.getParentComponent(), &f.root.top);
}

// Standard output is captured to prove that the warning goes only to the debug stream. The widget
// that loses the name clash keeps its earlier name and its place in the tree.
TEST(WidgetContainer, DuplicateNameLeavesTheFirstRegisteredAndReportsOnTheDebugStream)
{
    WidgetFixture f;
    PlainWidget first(&f.root.top), second(&f.root.top);
    f.root.top.addWidget(&first, "cutoff");
    f.root.top.addWidget(&second, "other");

    velko::test::DebugCapture debug;
    testing::internal::CaptureStdout();
    f.root.top.addWidget(&second, "cutoff");
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(f.root.top.getWidget("cutoff"), &first);
    EXPECT_EQ(nameOf(second), "other"); // keeps its previous name
    EXPECT_EQ(second.getParentComponent(), &f.root.top);
    EXPECT_EQ(out, "") << "standard output belongs to the host";
    EXPECT_NE(debug.text().find("the name cutoff is taken"), std::string::npos) << debug.text();
}

TEST(WidgetContainer, RenameMovesTheEntryAndIgnoresStrangers)
{
    WidgetFixture f;
    // This widget has no parent, so renaming it through the top container must leave both the
    // container's map and the widget's own name untouched.
    PlainWidget child(&f.root.top), stranger(nullptr);
    f.root.top.addWidget(&child, "old");
    f.root.top.renameWidget(&child, "new");
    EXPECT_EQ(f.root.top.getWidget("old"), nullptr);
    EXPECT_EQ(f.root.top.getWidget("new"), &child);
    EXPECT_EQ(nameOf(child), "new");

    f.root.top.renameWidget(&stranger, "new");
    EXPECT_EQ(f.root.top.getWidget("new"), &child);
    EXPECT_TRUE(stranger.KAWidget::getName().isEmpty());
    EXPECT_EQ(f.root.top.KAWidgetContainer::getChildren().size(), 1u);
}

// The first half checks that a deleted child clears its map entry. The second half checks that a
// deleted container clears its children's parent pointer, so the orphan's window bounds are empty
// rather than read through freed memory.
TEST(WidgetContainer, WidgetDeletedFirstLeavesTheMapAndContainerDeletedFirstLeavesNoDanglingParent)
{
    WidgetFixture f;
    auto child = std::make_unique<PlainWidget>(&f.root.top);
    f.root.top.addWidget(child.get(), "gone");
    child.reset();
    EXPECT_EQ(f.root.top.getWidget("gone"), nullptr);
    EXPECT_TRUE(f.root.top.KAWidgetContainer::getChildren().empty());

    auto box = std::make_unique<SubContainer>(&f.root.top);
    f.root.top.addWidget(box.get(), "box");
    BareWidget orphan(box.get());
    box->addWidget(&orphan, "orphan");
    box.reset();
    EXPECT_EQ(orphan.getParent(), nullptr);
    EXPECT_EQ(orphan.getWidgetWindowBounds(), KARect());
    EXPECT_EQ(f.root.top.getWidget("orphan"), nullptr);
}

TEST(WidgetContainer, RefusesToAddAContainerToItselfOrBelowItself)
{
    WidgetFixture f;
    velko::test::DebugCapture debug;
    SubContainer outer(&f.root.top), inner(&outer);
    f.root.top.addWidget(&outer, "outer");
    outer.addWidget(&inner, "inner");

    // One call adds a container to itself and the other adds a container below itself. Both must
    // be refused, leave outer's parent unchanged and write "cannot be added" to the debug stream.
    outer.addWidget(&outer, "self");
    inner.addWidget(&outer, "loop");
    EXPECT_EQ(outer.getWidget("self"), nullptr);
    EXPECT_EQ(inner.getWidget("loop"), nullptr);
    EXPECT_EQ(outer.getParent(), &f.root.top);
    EXPECT_NE(debug.text().find("cannot be added"), std::string::npos);
    // Lookups and geometry still end.
    EXPECT_EQ(f.root.top.getWidget("nothing"), nullptr);
    (void)inner.getWidgetWindowBounds();
}

// Window bounds add the top's place (5, 7) to the box's place (100, 50). For the first case, w at
// (10, 20) ends up at (115, 77). Truncation goes toward zero, so -3.7 becomes -3 rather than -4,
// and 0.5 × 0.9 becomes 0 × 0.
TEST(Widget, ResizeTruncatesAndWindowBoundsAddEveryEnclosingContainer)
{
    WidgetFixture f;
    SubContainer box(&f.root.top);
    PlainWidget w(&box);
    f.root.top.addWidget(&box, "box");
    box.addWidget(&w, "w");
    f.root.top.setTopLeftPosition(5, 7); // the top container's own place counts too
    box.resizeWidget(KARect(100.0f, 50.0f, 300.0f, 200.0f), 24);

    const struct
    {
        KARect in;
        KARect bounds;
    } cases[] = {
        {{10.9f, 20.5f, 30.99f, 40.0f}, {10, 20, 30, 40}},
        {{0.0f, 0.0f, 0.5f, 0.9f}, {0, 0, 0, 0}},
        {{-3.7f, 2.2f, 10.0f, 10.0f}, {-3, 2, 10, 10}},
    };
    for (const auto& c : cases)
    {
        w.resizeWidget(c.in, 24);
        EXPECT_EQ(w.getWidgetBounds(), c.bounds);
        EXPECT_EQ(w.getWidgetLocalBounds(), KARect(0, 0, c.bounds.width(), c.bounds.height()));
        EXPECT_EQ(w.getWidgetWindowBounds(),
                  KARect(c.bounds.x + 105, c.bounds.y + 57, c.bounds.width(), c.bounds.height()));
    }
    // Root-view bounds are the top component's own bounds: the moved position and the fixture's
    // default 800 × 600.
    EXPECT_EQ(w.getRootViewBounds(), KARect(5, 7, 800, 600));
}

TEST(Widget, WithoutComponentEveryQueryIsEmptyAndEveryChangeIgnored)
{
    WidgetFixture f;
    BareWidget w(&f.root.top);
    f.root.top.addWidget(&w, "bare");
    w.resizeWidget(KARect(1, 2, 3, 4), 24);
    w.setWidgetVisible(true);
    EXPECT_EQ(w.getWidgetBounds(), KARect());
    EXPECT_EQ(w.getWidgetLocalBounds(), KARect());
    EXPECT_EQ(w.getWidgetWindowBounds(), KARect());
    EXPECT_EQ(w.getComponent(), nullptr);
    // Passing a signal to a widget without a component must simply return; the test checks only
    // that nothing fails.
    w.viewSignal("scope", KASignal(4, 1, 1), 1, 1); // the base ignores signals
    EXPECT_FLOAT_EQ(w.getLabelOffsetFactor(), 1.0f);
    EXPECT_FALSE(w.isContainer());
    EXPECT_TRUE(f.root.top.isContainer());
}

TEST(Widget, ListenersHearActionsInOrderAndTwiceWhenAddedTwice)
{
    WidgetFixture f;
    PlainWidget w(&f.root.top);
    w.sendAction("click", "next", KAProperty()); // nobody listens: nothing happens

    Recorder a, b;
    w.addListener(&a);
    w.addListener(&b);
    // Adding a twice registers it twice, so one send reaches it twice. The removeListener call
    // that follows drops both entries, because a still has only 2 entries after the next send.
    w.addListener(&a);
    w.sendAction("change_property", "cutoff", KAProperty(0.25f));
    ASSERT_EQ(a.heard.size(), 2u);
    ASSERT_EQ(b.heard.size(), 1u);
    EXPECT_EQ(a.heard[0].sender, &w);
    EXPECT_EQ(a.heard[0].action, "change_property");
    EXPECT_EQ(a.heard[0].target, "cutoff");
    EXPECT_FLOAT_EQ(a.heard[0].value, 0.25f);

    w.removeListener(&a);
    w.sendAction("click", "next", KAProperty());
    EXPECT_EQ(a.heard.size(), 2u);
    EXPECT_EQ(b.heard.size(), 2u);

    // A listener that removes (and deletes) a later one, and adds another: the removed one is
    // not called, the added one hears only the next action.
    auto doomed = std::make_unique<Recorder>();
    // The remover runs before the doomed listener. It removes and deletes the doomed listener
    // during the send, so the walk must skip it. The listener it adds joins only from the next
    // send on.
    Recorder remover, added;
    w.addListener(&remover);
    w.addListener(doomed.get());
    remover.onHeard = [&]
    {
        w.removeListener(doomed.get());
        doomed.reset();
        w.addListener(&added);
        // Clearing the hook makes the second send an ordinary one, which the added listener hears
        // once.
        remover.onHeard = nullptr;
    };
    w.sendAction("click", "prev", KAProperty());
    EXPECT_EQ(remover.heard.size(), 1u);
    EXPECT_TRUE(added.heard.empty());
    w.sendAction("click", "prev", KAProperty());
    EXPECT_EQ(added.heard.size(), 1u);
}

TEST(Widget, AListenerThatDeletesTheWidgetStopsTheWalk)
{
    WidgetFixture f;
    auto w = std::make_unique<PlainWidget>(&f.root.top);
    f.root.top.addWidget(w.get(), "doomed");
    Recorder killer, after;
    // Deleting the widget from inside its own dispatch must stop the walk before `after` is
    // called. The widget's destructor also removes its "doomed" entry from the top container.
    killer.onHeard = [&] { w.reset(); };
    w->addListener(&killer);
    w->addListener(&after);
    w->sendAction("click", "settings", KAProperty());
    EXPECT_EQ(killer.heard.size(), 1u);
    EXPECT_TRUE(after.heard.empty());
    EXPECT_EQ(f.root.top.getWidget("doomed"), nullptr);
}

TEST(Widget, AttributesReachTheWidgetOnlyWhenTheyChange)
{
    WidgetFixture f;
    PlainWidget w(&f.root.top);
    Recorder actions;
    w.addListener(&actions);
    // The repeated 0.5 is filtered out before it reaches handlePropertyChange, so three sets give
    // 2 changes. None of them sends an action to the listener.
    w.setPropertyImmediate("value", 0.5f);
    w.setPropertyImmediate("value", 0.5f);
    w.setPropertyImmediate("value", 0.75f);
    EXPECT_EQ(w.changes, 2);
    EXPECT_TRUE(actions.heard.empty()); // attributes never send actions
}

TEST(WidgetProcs, TheProcClassesWidgetsBuildTheirGraphsFromAreRegistered)
{
    // Scope widgets and scope dials run private graphs of these classes; a static library that
    // dropped their registration would leave every scope blank without another symptom.
    for (const char* name : {"scope"})
    {
        SCOPED_TRACE(name);
        // Asks the factory singleton whether the proc class named here is registered; the loop
        // checks only "scope".
        EXPECT_TRUE(KAProcFactory::theFactory().isRegistered(name));
    }
}

} // namespace
