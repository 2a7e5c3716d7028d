// Tests of the reporter: delivery to bound widget attributes in binding order, coalescing, the
// full ring, updates from the models, destruction order, queueing from two threads at once, and
// the timer that delivers on the message thread.
#include "core/Reporter.h"
#include "core/Model.h"

#include "support/AllocationHooks.h"
#include "support/MessageThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace
{

using ka::Symbol;

// A concrete model that ignores its own changes.
class PlainModel : public KAModel
{
public:
    void handlePropertyChange(Symbol, const KAProperty&) override {}
};

// Records, in order, every attribute change a widget's property set handles.
class WidgetRecorder : public KAPropertyListener
{
public:
    explicit WidgetRecorder(KAPropertySet* widget) : KAPropertyListener(widget) {}
    void handlePropertyChange(Symbol attribute, const KAProperty& value) override
    {
        calls.emplace_back(attribute, value);
    }
    std::vector<std::pair<Symbol, KAProperty>> calls;
};

const Symbol kCutoff("rep_cutoff");
const Symbol kResonance("rep_resonance");
const Symbol kValue("value");
const Symbol kLabel("rep_label");

// A reporter on one model with one widget, made on a message thread as in the editor.
class ReporterTest : public testing::Test
{
protected:
    ReporterTest() { reporter.listenTo(&model); }

    velko::test::ScopedMessageThread messageThread; // first in, last out
    PlainModel model;
    KAReporter reporter;
    KAPropertySet widget;
    WidgetRecorder widgetCalls{&widget};
};

TEST_F(ReporterTest, TimerRunsAt33Milliseconds)
{
    EXPECT_EQ(reporter.getTimerInterval(), 33);
    EXPECT_EQ(reporter.getPendingCount(), 0);
}

TEST_F(ReporterTest, ImmediateChangeReachesTheWidgetAtTheNextTick)
{
    reporter.addPropertyViewToMap(kCutoff, &widget, kValue);
    model.setPropertyImmediate(kCutoff, 0.75f);
    EXPECT_TRUE(widgetCalls.calls.empty());
    EXPECT_EQ(reporter.getPendingCount(), 1);
    reporter.fetchChangedProperties();
    EXPECT_EQ(reporter.getPendingCount(), 0);
    ASSERT_EQ(widgetCalls.calls.size(), 1u);
    EXPECT_EQ(widgetCalls.calls[0].first, kValue);
    EXPECT_EQ(widgetCalls.calls[0].second.getFloatValue(), 0.75f);
    EXPECT_EQ(widget.getFloatProperty(kValue), 0.75f);
}

TEST_F(ReporterTest, OnePropertyDrivesAttributesInBindingOrder)
{
    struct Case
    {
        const char* name;
        std::vector<Symbol> attributes;
    };
    const Case cases[] = {{"value then label", {kValue, kLabel}},
                          {"label then value", {kLabel, kValue}}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        PlainModel m;
        KAReporter r;
        r.listenTo(&m);
        KAPropertySet w;
        WidgetRecorder calls(&w);
        for (Symbol attribute : c.attributes) r.addPropertyViewToMap(kCutoff, &w, attribute);
        m.setPropertyImmediate(kCutoff, ka::Text("saw"));
        r.fetchChangedProperties();
        ASSERT_EQ(calls.calls.size(), 2u);
        EXPECT_EQ(calls.calls[0].first, c.attributes[0]);
        EXPECT_EQ(calls.calls[1].first, c.attributes[1]);
        for (const auto& call : calls.calls)
            EXPECT_EQ(std::string(call.second.getTextValue().getText()), "saw");
    }
}

TEST_F(ReporterTest, EveryQueuedChangeIsDeliveredWithTheLatestValue)
{
    // Five immediate changes between two ticks: five deliveries, each with the fifth value. A
    // NaN is never equal to the value handled before it, so the widget handles every delivery of
    // it and the count shows.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    reporter.addPropertyViewToMap(kCutoff, &widget, kValue);
    for (float v : {1.0f, 2.0f, 3.0f, 4.0f, nan}) model.setPropertyImmediate(kCutoff, v);
    EXPECT_EQ(reporter.getPendingCount(), 5);
    reporter.fetchChangedProperties();
    ASSERT_EQ(widgetCalls.calls.size(), 5u);
    for (const auto& call : widgetCalls.calls)
        EXPECT_NE(call.second.getFloatValue(), call.second.getFloatValue());

    // With ordinary values the five deliveries carry 5, which the widget handles once.
    for (float v : {1.0f, 2.0f, 3.0f, 4.0f, 5.0f}) model.setPropertyImmediate(kCutoff, v);
    EXPECT_EQ(reporter.getPendingCount(), 5);
    reporter.fetchChangedProperties();
    ASSERT_EQ(widgetCalls.calls.size(), 6u);
    EXPECT_EQ(widgetCalls.calls[5].second.getFloatValue(), 5.0f);
}

TEST_F(ReporterTest, UnboundChangesEmptyTheRingWithoutEffect)
{
    reporter.addPropertyViewToMap(kCutoff, &widget, kValue);
    for (float v : {1.0f, 2.0f, 3.0f}) model.setPropertyImmediate(kResonance, v);
    EXPECT_EQ(reporter.getPendingCount(), 3);
    reporter.fetchChangedProperties();
    EXPECT_EQ(reporter.getPendingCount(), 0);
    EXPECT_TRUE(widgetCalls.calls.empty());
    EXPECT_TRUE(widget.getProperties().empty());
}

TEST_F(ReporterTest, ChangeThatFindsTheRingFullKeepsItsValue)
{
    KAPropertySet otherWidget;
    WidgetRecorder otherCalls(&otherWidget);
    reporter.addPropertyViewToMap(kCutoff, &widget, kValue);
    reporter.addPropertyViewToMap(kResonance, &otherWidget, kValue);
    for (int i = 1; i <= KAReporter::kRingSize; ++i)
        model.setPropertyImmediate(kCutoff, static_cast<float>(i));
    EXPECT_EQ(reporter.getPendingCount(), 1024);
    // The 1025th change, of another property, finds the ring full.
    model.setPropertyImmediate(kResonance, 0.5f);
    EXPECT_EQ(reporter.getPendingCount(), 1024);
    EXPECT_EQ(reporter.getQueuedValue(kResonance).getFloatValue(), 0.5f);
    reporter.fetchChangedProperties();
    EXPECT_TRUE(otherCalls.calls.empty());
    EXPECT_EQ(widget.getFloatProperty(kValue), 1024.0f);
    // Nothing is lost for good: the next queued change of that property delivers the latest
    // value held for it.
    reporter.enqueuePropertyChange(kResonance, reporter.getQueuedValue(kResonance));
    reporter.fetchChangedProperties();
    ASSERT_EQ(otherCalls.calls.size(), 1u);
    EXPECT_EQ(otherCalls.calls[0].second.getFloatValue(), 0.5f);
}

TEST_F(ReporterTest, DeferredChangesAreQueuedByTheReportersUpdate)
{
    reporter.addPropertyViewToMap(kCutoff, &widget, kValue);
    model.setProperty(kCutoff, 1.0f);
    model.setProperty(kCutoff, 2.0f);
    EXPECT_EQ(reporter.getPendingCount(), 0);
    model.setProperty(kCutoff, 3.0f);
    reporter.updateChangedProperties();
    EXPECT_EQ(reporter.getPendingCount(), 1);
    reporter.fetchChangedProperties();
    ASSERT_EQ(widgetCalls.calls.size(), 1u);
    EXPECT_EQ(widgetCalls.calls[0].second.getFloatValue(), 3.0f);
}

TEST_F(ReporterTest, UpdateAllDeliversEveryPropertyOfEveryModel)
{
    PlainModel environment;
    reporter.listenTo(&environment);
    const Symbol kZoom("rep_zoom"), kTheme("rep_theme");
    model.setProperty(kCutoff, 1.0f);
    model.setProperty(kResonance, 2.0f);
    environment.setProperty(kZoom, 3.0f);
    environment.setProperty(kTheme, ka::Text("dark"));
    const std::pair<Symbol, Symbol> bindings[] = {{kCutoff, Symbol("rep_w_cutoff")},
                                                  {kResonance, Symbol("rep_w_resonance")},
                                                  {kZoom, Symbol("rep_w_zoom")},
                                                  {kTheme, Symbol("rep_w_theme")}};
    for (const auto& b : bindings) reporter.addPropertyViewToMap(b.first, &widget, b.second);
    reporter.updateAllProperties();
    EXPECT_EQ(reporter.getPendingCount(), 4);
    reporter.fetchChangedProperties();
    EXPECT_EQ(widget.getFloatProperty(Symbol("rep_w_cutoff")), 1.0f);
    EXPECT_EQ(widget.getFloatProperty(Symbol("rep_w_resonance")), 2.0f);
    EXPECT_EQ(widget.getFloatProperty(Symbol("rep_w_zoom")), 3.0f);
    EXPECT_EQ(std::string(widget.getTextProperty(Symbol("rep_w_theme")).getText()), "dark");
    EXPECT_EQ(widgetCalls.calls.size(), 4u);
}

TEST_F(ReporterTest, EmptyOrNullBindingsAreIgnored)
{
    reporter.addPropertyViewToMap(Symbol(), &widget, kValue);
    reporter.addPropertyViewToMap(kCutoff, nullptr, kValue);
    reporter.addPropertyViewToMap(kCutoff, &widget, Symbol());
    model.setPropertyImmediate(kCutoff, 1.0f);
    reporter.enqueuePropertyChange(Symbol(), KAProperty(2.0f));
    reporter.fetchChangedProperties();
    EXPECT_TRUE(widget.getProperties().empty());
}

TEST_F(ReporterTest, BindingAddedDuringDeliveryWaitsForTheNextChange)
{
    // The widget binds a second attribute while the first is being delivered.
    class Binder : public KAPropertyListener
    {
    public:
        Binder(KAPropertySet* w, KAReporter* r) : KAPropertyListener(w), widget_(w), reporter_(r) {}
        void handlePropertyChange(Symbol, const KAProperty&) override
        {
            if (!bound_) reporter_->addPropertyViewToMap(kCutoff, widget_, kLabel);
            bound_ = true;
        }

    private:
        KAPropertySet* widget_;
        KAReporter* reporter_;
        bool bound_ = false;
    };
    Binder binder(&widget, &reporter);
    reporter.addPropertyViewToMap(kCutoff, &widget, kValue);
    model.setPropertyImmediate(kCutoff, 1.0f);
    reporter.fetchChangedProperties();
    EXPECT_EQ(widget.getFloatProperty(kValue), 1.0f);
    EXPECT_EQ(widget.getProperty(kLabel).getType(), KAProperty::kUndefined);
    model.setPropertyImmediate(kCutoff, 2.0f);
    reporter.fetchChangedProperties();
    EXPECT_EQ(widget.getFloatProperty(kLabel), 2.0f);
}

TEST_F(ReporterTest, QueueingAKnownPropertyAllocatesNothing)
{
    reporter.enqueuePropertyChange(kCutoff, KAProperty(0.0f));
    reporter.fetchChangedProperties();
    const KAProperty value(0.5f);
    const long before = velko::test::plainAllocationCount();
    for (int i = 0; i < 100; ++i) reporter.enqueuePropertyChange(kCutoff, value);
    EXPECT_EQ(velko::test::plainAllocationCount(), before);
    EXPECT_EQ(reporter.getPendingCount(), 100);
}

TEST(Reporter, DestructionOrderOfModelAndReporter)
{
    struct Case
    {
        const char* name;
        bool modelFirst;
    };
    for (const Case c : {Case{"model first", true}, Case{"reporter first", false}})
    {
        SCOPED_TRACE(c.name);
        velko::test::ScopedMessageThread messageThread;
        KAPropertySet widget;
        auto model = std::make_unique<PlainModel>();
        auto reporter = std::make_unique<KAReporter>();
        reporter->listenTo(model.get());
        reporter->addPropertyViewToMap(kCutoff, &widget, kValue);
        model->setProperty(kCutoff, 1.0f);
        if (c.modelFirst)
        {
            // The reporter's listener for the model is left inert.
            model.reset();
            reporter->updateChangedProperties();
            reporter->updateAllProperties();
            reporter->fetchChangedProperties();
            EXPECT_TRUE(widget.getProperties().empty());
            reporter.reset();
        }
        else
        {
            // The reporter's listeners leave the model; later changes reach nothing.
            reporter.reset();
            model->setPropertyImmediate(kCutoff, 2.0f);
            model->updateAllProperties();
            EXPECT_TRUE(widget.getProperties().empty());
            model.reset();
        }
    }
}

TEST(Reporter, WorksWithoutAMessageManager)
{
    // Made where no message manager exists (as in a command-line tool): the timer stays stopped,
    // queueing and delivering work.
    PlainModel model;
    KAReporter reporter;
    EXPECT_EQ(reporter.getTimerInterval(), 0);
    reporter.listenTo(&model);
    KAPropertySet widget;
    reporter.addPropertyViewToMap(kCutoff, &widget, kValue);
    model.setPropertyImmediate(kCutoff, 1.0f);
    reporter.fetchChangedProperties();
    EXPECT_EQ(widget.getFloatProperty(kValue), 1.0f);
}

TEST(Reporter, TimerDeliversOnTheMessageThread)
{
    velko::test::ScopedMessageThread messageThread;
    PlainModel model;
    KAReporter reporter;
    reporter.listenTo(&model);
    KAPropertySet widget;
    reporter.addPropertyViewToMap(kCutoff, &widget, kValue);
    model.setPropertyImmediate(kCutoff, 0.5f);
    EXPECT_TRUE(
        messageThread.runUntil([&] { return widget.getFloatProperty(kValue) == 0.5f; }, 20000));
    EXPECT_EQ(reporter.getPendingCount(), 0);
}

// Two threads change two models at once, one with floats and one with long texts (which a torn
// copy would corrupt), while the message thread keeps delivering.
TEST(Reporter, TwoThreadsQueueWhileTheMessageThreadDelivers)
{
    velko::test::ScopedMessageThread messageThread;
    constexpr int kChanges = 20000;
    PlainModel patch, environment;
    KAReporter reporter;
    reporter.listenTo(&patch);
    reporter.listenTo(&environment);
    KAPropertySet widget;
    const Symbol kNumber("rep_number"), kText("rep_text");
    reporter.addPropertyViewToMap(kNumber, &widget, kNumber);
    reporter.addPropertyViewToMap(kText, &widget, kText);

    // The widget checks every delivery: numbers never go backwards, texts are whole.
    struct Checker : public KAPropertyListener
    {
        using KAPropertyListener::KAPropertyListener;
        void handlePropertyChange(Symbol property, const KAProperty& value) override
        {
            if (value.getType() == KAProperty::kFloat)
            {
                if (value.getFloatValue() < lastNumber) ++errors;
                lastNumber = value.getFloatValue();
            }
            else
            {
                int n = -1;
                const ka::Text t = value.getTextValue();
                if (std::sscanf(t.getText(), "text number %d of the second thread", &n) != 1 ||
                    n < lastText)
                    ++errors;
                lastText = n;
            }
            (void)property;
        }
        float lastNumber = -1.0f;
        int lastText = -1;
        int errors = 0;
    };
    Checker checker(&widget);

    std::atomic<int> running{2};
    std::thread numbers(
        [&]
        {
            for (int i = 0; i < kChanges; ++i) patch.setPropertyImmediate(kNumber, float(i));
            --running;
        });
    std::thread texts(
        [&]
        {
            char buffer[64];
            for (int i = 0; i < kChanges; ++i)
            {
                std::snprintf(buffer, sizeof buffer, "text number %d of the second thread", i);
                environment.setPropertyImmediate(kText, buffer);
            }
            --running;
        });
    while (running.load() > 0) reporter.fetchChangedProperties();
    numbers.join();
    texts.join();
    // A starved message thread may leave the ring full, so the writers' last changes may not
    // have been queued (their values wait in the copy). One more change of each property
    // after the race, once the ring is drained, is always delivered.
    reporter.fetchChangedProperties();
    patch.setPropertyImmediate(kNumber, float(kChanges));
    environment.setPropertyImmediate(kText, "text number 20000 of the second thread");
    reporter.fetchChangedProperties();

    EXPECT_EQ(checker.errors, 0);
    EXPECT_EQ(widget.getFloatProperty(kNumber), float(kChanges));
    EXPECT_EQ(checker.lastText, kChanges);
    EXPECT_EQ(reporter.getPendingCount(), 0);
}

} // namespace
