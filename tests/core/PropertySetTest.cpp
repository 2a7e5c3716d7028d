// Tests of property sets and listeners: storing and reading, immediate and deferred notification,
// filtering of unchanged values, update order, a set destroyed first, and listeners that change
// the listener list (or destroy themselves) while they are called.
#include "core/PropertySet.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace
{

using ka::Symbol;

struct Call
{
    Symbol property;
    KAProperty value;
};

// Records every change it handles; an optional reaction runs after recording.
class SetRecorder : public KAPropertyListener
{
public:
    explicit SetRecorder(KAPropertySet* owner) : KAPropertyListener(owner) {}
    void handlePropertyChange(Symbol property, const KAProperty& value) override
    {
        calls.push_back({property, value});
        if (reaction) reaction(property, value);
    }
    std::vector<float> floats() const
    {
        std::vector<float> out;
        for (const Call& c : calls) out.push_back(c.value.getFloatValue());
        return out;
    }
    std::vector<Call> calls;
    std::function<void(Symbol, const KAProperty&)> reaction;
};

// A set whose new-key rule a test can turn off.
class ClosedSet : public KAPropertySet
{
public:
    void closeToNewProperties() { mAllowNewProperties = false; }
};

const Symbol kGain("pst_gain");

TEST(PropertySet, StoresEveryValueKind)
{
    KAPropertySet set;
    set.setProperty(Symbol("pst_float"), 0.5f);
    set.setProperty(Symbol("pst_int"), 3);
    set.setProperty(Symbol("pst_true"), true);
    set.setProperty(Symbol("pst_false"), false);
    set.setProperty(Symbol("pst_text"), ka::Text("saw"));
    set.setProperty(Symbol("pst_literal"), "square");
    set.setProperty(Symbol("pst_signal"), KASignal{1.0f, 2.0f});
    set.setProperty(Symbol("pst_property"), KAProperty(-2.0f));
    struct Case
    {
        const char* key;
        KAProperty::Type type;
        float value;
    };
    const Case cases[] = {
        {"pst_float", KAProperty::kFloat, 0.5f},   {"pst_int", KAProperty::kFloat, 3.0f},
        {"pst_true", KAProperty::kFloat, 1.0f},    {"pst_false", KAProperty::kFloat, 0.0f},
        {"pst_text", KAProperty::kText, 0.0f},     {"pst_literal", KAProperty::kText, 0.0f},
        {"pst_signal", KAProperty::kSignal, 0.0f}, {"pst_property", KAProperty::kFloat, -2.0f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(set.getProperty(Symbol(c.key)).getType(), c.type);
        EXPECT_EQ(set.getFloatProperty(Symbol(c.key)), c.value);
    }
    EXPECT_EQ(std::string(set.getTextProperty(Symbol("pst_literal")).getText()), "square");
    EXPECT_EQ(set.getSignalProperty(Symbol("pst_signal")).getWidth(), 2);
    EXPECT_EQ(set.getProperties().size(), 8u);
}

TEST(PropertySet, ReadingMissingAndMismatchedKinds)
{
    KAPropertySet set;
    const Symbol missing("pst_missing");
    EXPECT_EQ(&set.getProperty(missing), &KAProperty::getNullProperty());
    EXPECT_EQ(set.getFloatProperty(missing), 0.0f);
    EXPECT_EQ(set.getTextProperty(missing).lengthInBytes(), 0);
    EXPECT_EQ(&set.getSignalProperty(missing), &KAProperty::getNullSignal());

    // The float of a text property is its float slot: 0, or a float set earlier.
    const Symbol text("pst_text_only");
    set.setProperty(text, "abc");
    EXPECT_EQ(set.getFloatProperty(text), 0.0f);
    const Symbol wasFloat("pst_was_float");
    set.setProperty(wasFloat, 4.0f);
    set.setProperty(wasFloat, "abc");
    EXPECT_EQ(set.getFloatProperty(wasFloat), 4.0f);
    EXPECT_EQ(set.getTextProperty(wasFloat).lengthInBytes(), 3);

    // The signal of a float property is the shared null signal; the text of a float is empty.
    set.setProperty(kGain, 1.0f);
    EXPECT_EQ(&set.getSignalProperty(kGain), &KAProperty::getNullSignal());
    EXPECT_EQ(set.getSignalProperty(kGain).getWidth(), 0);
    EXPECT_EQ(set.getTextProperty(kGain).lengthInBytes(), 0);
}

TEST(PropertySet, ClosedSetIgnoresNewKeysButStoresKnownOnes)
{
    ClosedSet set;
    set.setProperty(kGain, 1.0f);
    SetRecorder r(&set);
    set.closeToNewProperties();
    const Symbol unknown("pst_unknown");
    set.setPropertyImmediate(unknown, 2.0f);
    EXPECT_EQ(set.getProperties().count(unknown), 0u);
    EXPECT_TRUE(r.calls.empty());
    set.setPropertyImmediate(kGain, 3.0f);
    EXPECT_EQ(set.getFloatProperty(kGain), 3.0f);
    EXPECT_EQ(r.floats(), std::vector<float>{3.0f});
}

// How many times a listener handles a property that is set to the value it already has.
TEST(PropertySet, SameValueIsNotHandledAgain)
{
    struct Case
    {
        const char* name;
        bool immediate;
    };
    for (const Case c : {Case{"immediate", true}, Case{"deferred", false}})
    {
        SCOPED_TRACE(c.name);
        KAPropertySet set;
        SetRecorder r(&set);
        auto change = [&](float v)
        {
            if (c.immediate)
                set.setPropertyImmediate(kGain, v);
            else
                set.setProperty(kGain, v);
        };
        change(0.5f);
        r.updateChangedProperties();
        const std::size_t handled = r.calls.size();
        change(0.5f);
        r.updateChangedProperties();
        change(0.5f);
        EXPECT_EQ(r.calls.size(), handled);
        EXPECT_EQ(r.calls.back().value.getFloatValue(), 0.5f);
    }
}

TEST(PropertySet, NaNIsHandledEveryTime)
{
    // A NaN equals nothing, not even the NaN handled last.
    KAPropertySet set;
    SetRecorder r(&set);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    set.setPropertyImmediate(kGain, nan);
    set.setPropertyImmediate(kGain, nan);
    EXPECT_EQ(r.calls.size(), 2u);
}

TEST(PropertySet, NotificationCountsForImmediateAndDeferredChanges)
{
    enum Op
    {
        kImmediate,
        kDeferred,
        kUpdate
    };
    struct Step
    {
        Op op;
        float value;
    };
    struct Case
    {
        const char* name;
        std::vector<Step> steps;
        std::vector<float> handled;
    };
    const Case cases[] = {
        // First met through an immediate change: handled at once and again at the next update,
        // because a new state starts marked; later immediate changes are not repeated.
        {"first immediate",
         {{kImmediate, 1.0f}, {kUpdate, 0}, {kImmediate, 2.0f}, {kUpdate, 0}},
         {1.0f, 1.0f, 2.0f}},
        // Three deferred changes before an update: one call with the last value.
        {"three deferred",
         {{kDeferred, 1.0f}, {kDeferred, 2.0f}, {kDeferred, 3.0f}, {kUpdate, 0}},
         {3.0f}},
        // Back to the last handled value before the update: still one call, with that value.
        {"deferred back",
         {{kDeferred, 1.0f}, {kUpdate, 0}, {kDeferred, 2.0f}, {kDeferred, 1.0f}, {kUpdate, 0}},
         {1.0f, 1.0f}},
        // An update with nothing marked handles nothing.
        {"idle update", {{kDeferred, 1.0f}, {kUpdate, 0}, {kUpdate, 0}}, {1.0f}},
        // An immediate change after a deferred one handles the current value and leaves the mark.
        {"deferred then immediate",
         {{kUpdate, 0}, {kDeferred, 1.0f}, {kImmediate, 2.0f}, {kUpdate, 0}},
         {2.0f, 2.0f}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        KAPropertySet set;
        SetRecorder r(&set);
        for (const Step& step : c.steps)
        {
            switch (step.op)
            {
            case kImmediate:
                set.setPropertyImmediate(kGain, step.value);
                break;
            case kDeferred:
                set.setProperty(kGain, step.value);
                break;
            case kUpdate:
                r.updateChangedProperties();
                break;
            }
        }
        EXPECT_EQ(r.floats(), c.handled);
    }
}

TEST(PropertySet, DeferredChangeIsHandledWithTheValueAtUpdateTime)
{
    KAPropertySet set;
    SetRecorder r(&set);
    set.setProperty(kGain, 1.0f);
    // A change the listener does not hear of (no listener is told) still shows at the update.
    set.setPropertyImmediateExcludingListener(kGain, 7.0f, &r);
    r.updateChangedProperties();
    EXPECT_EQ(r.floats(), std::vector<float>{7.0f});
}

TEST(PropertySet, ListenersAreToldInRegistrationOrder)
{
    KAPropertySet set;
    std::vector<int> order;
    SetRecorder a(&set), b(&set), c(&set);
    a.reaction = [&](Symbol, const KAProperty&) { order.push_back(1); };
    b.reaction = [&](Symbol, const KAProperty&) { order.push_back(2); };
    c.reaction = [&](Symbol, const KAProperty&) { order.push_back(3); };
    set.setPropertyImmediate(kGain, 1.0f);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));

    // Excluding one listener: the others are told, at once.
    order.clear();
    set.setPropertyImmediateExcludingListener(kGain, 2.0f, &b);
    EXPECT_EQ(order, (std::vector<int>{1, 3}));
    order.clear();
    set.setProperty(kGain, 3.0f);
    set.broadcastPropertyExcludingListener(kGain, &a);
    EXPECT_EQ(order, (std::vector<int>{2, 3}));
    EXPECT_EQ(c.calls.back().value.getFloatValue(), 3.0f);
}

TEST(PropertySet, UpdateAllHandlesEveryPropertyInSymbolIDOrder)
{
    // Interned in this order, so their IDs ascend in this order whatever the set order is.
    const Symbol first("pst_order_zulu"), second("pst_order_alpha"), third("pst_order_mike");
    KAPropertySet set;
    set.setProperty(third, 3.0f);
    set.setProperty(first, 1.0f);
    set.setProperty(second, 2.0f);
    SetRecorder r(&set);
    SetRecorder other(&set);
    r.updateAllProperties();
    ASSERT_EQ(r.calls.size(), 3u);
    EXPECT_EQ(r.calls[0].property, first);
    EXPECT_EQ(r.calls[1].property, second);
    EXPECT_EQ(r.calls[2].property, third);
    // The other listener was told too: its properties are marked, so its update handles them.
    EXPECT_TRUE(other.calls.empty());
    other.updateChangedProperties();
    EXPECT_EQ(other.calls.size(), 3u);
    // A second updateAll handles everything again, even unchanged values.
    r.updateAllProperties();
    EXPECT_EQ(r.calls.size(), 6u);
}

TEST(PropertySet, SetDestroyedFirstLeavesListenersInert)
{
    auto set = std::make_unique<KAPropertySet>();
    SetRecorder r(set.get());
    set->setProperty(kGain, 1.0f);
    set.reset();
    EXPECT_EQ(r.getOwner(), nullptr);
    r.updateChangedProperties();
    r.updateAllProperties();
    r.propertyChanged(kGain, true);
    EXPECT_TRUE(r.calls.empty());
    // r's destructor must not touch the destroyed set (the address sanitizer checks this).
}

TEST(PropertySet, ListenerDestroyedFirstIsNoLongerCalled)
{
    KAPropertySet set;
    auto r = std::make_unique<SetRecorder>(&set);
    SetRecorder kept(&set);
    r.reset();
    set.setPropertyImmediate(kGain, 1.0f);
    EXPECT_EQ(kept.calls.size(), 1u);
}

// A listener that changes the listener list, or destroys listeners, while it is being called.
TEST(PropertySet, ListenersMayChangeTheListWhileCalled)
{
    using Listeners = std::unique_ptr<SetRecorder>[3];
    using Added = std::vector<std::unique_ptr<SetRecorder>>;
    struct Outcome
    {
        int firstCalls, secondCalls, thirdCalls; // -1: destroyed
        int addedCalls;                          // of the first listener added, 0 if none
    };
    struct Case
    {
        const char* name;
        // Runs inside the second listener's reaction to the first change.
        std::function<void(KAPropertySet&, Listeners&, Added&)> action;
        Outcome afterFirst, afterSecond;
    };
    const Case cases[] = {
        {"removes itself",
         [](KAPropertySet& s, Listeners& l, Added&) { s.removeListener(l[1].get()); },
         {1, 1, 1, 0},
         {2, 1, 2, 0}},
        {"removes a later one",
         [](KAPropertySet& s, Listeners& l, Added&) { s.removeListener(l[2].get()); },
         {1, 1, 0, 0},
         {2, 2, 0, 0}},
        {"removes an earlier one",
         [](KAPropertySet& s, Listeners& l, Added&) { s.removeListener(l[0].get()); },
         {1, 1, 1, 0},
         {1, 2, 2, 0}},
        {"destroys itself",
         [](KAPropertySet&, Listeners& l, Added&) { l[1].reset(); },
         {1, -1, 1, 0},
         {2, -1, 2, 0}},
        {"destroys a later one",
         [](KAPropertySet&, Listeners& l, Added&) { l[2].reset(); },
         {1, 1, -1, 0},
         {2, 2, -1, 0}},
        // An added listener is first told of the next change.
        {"adds one",
         [](KAPropertySet& s, Listeners&, Added& a)
         { a.push_back(std::make_unique<SetRecorder>(&s)); },
         {1, 1, 1, 0},
         {2, 2, 2, 1}},
        // Many additions move the list's storage while it is being walked.
        {"adds many",
         [](KAPropertySet& s, Listeners&, Added& a)
         {
             for (int i = 0; i < 100; ++i) a.push_back(std::make_unique<SetRecorder>(&s));
         },
         {1, 1, 1, 0},
         {2, 2, 2, 1}},
        // Removing itself and adding itself back moves it to the end of the list.
        {"re-registers",
         [](KAPropertySet& s, Listeners& l, Added&)
         {
             s.removeListener(l[1].get());
             s.addListener(l[1].get());
         },
         {1, 1, 1, 0},
         {2, 2, 2, 0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        KAPropertySet set;
        Listeners listeners;
        for (auto& l : listeners) l = std::make_unique<SetRecorder>(&set);
        Added added;
        bool acted = false;
        listeners[1]->reaction = [&](Symbol, const KAProperty&)
        {
            if (acted) return;
            acted = true;
            c.action(set, listeners, added);
        };
        auto count = [&](int i) { return listeners[i] ? int(listeners[i]->calls.size()) : -1; };
        auto expectOutcome = [&](const Outcome& o)
        {
            EXPECT_EQ(count(0), o.firstCalls);
            EXPECT_EQ(count(1), o.secondCalls);
            EXPECT_EQ(count(2), o.thirdCalls);
            EXPECT_EQ(added.empty() ? 0 : int(added[0]->calls.size()), o.addedCalls);
        };
        set.setPropertyImmediate(kGain, 1.0f);
        expectOutcome(c.afterFirst);
        set.setPropertyImmediate(kGain, 2.0f);
        expectOutcome(c.afterSecond);
        // Every listener added is told of the second change.
        for (const auto& a : added) EXPECT_EQ(a->calls.size(), 1u);
    }
}

TEST(PropertySet, ListenerDestroyedDuringItsUpdate)
{
    KAPropertySet set;
    auto r = std::make_unique<SetRecorder>(&set);
    SetRecorder other(&set);
    set.setProperty(Symbol("pst_upd_a"), 1.0f);
    set.setProperty(Symbol("pst_upd_b"), 2.0f);
    int reactions = 0;
    r->reaction = [&](Symbol, const KAProperty&)
    {
        ++reactions;
        r.reset(); // the update must stop here without touching the destroyed listener
    };
    r->updateChangedProperties();
    EXPECT_EQ(reactions, 1);
    EXPECT_EQ(r, nullptr);
    set.setPropertyImmediate(Symbol("pst_upd_a"), 3.0f);
    EXPECT_EQ(other.calls.size(), 1u);
}

TEST(PropertySet, SetDestroyedWhileNotifying)
{
    auto set = std::make_unique<KAPropertySet>();
    SetRecorder a(set.get()), b(set.get());
    a.reaction = [&](Symbol, const KAProperty&) { set.reset(); };
    set->setPropertyImmediate(kGain, 1.0f);
    EXPECT_EQ(set, nullptr);
    EXPECT_EQ(a.calls.size(), 1u);
    EXPECT_TRUE(b.calls.empty()); // the notification stops with the set
    EXPECT_EQ(b.getOwner(), nullptr);
}

TEST(PropertySet, ReactionThatChangesItsOwnPropertyKeepsTheNewerValue)
{
    // A reaction that clamps the value it was told of changes the property again, inside the
    // notification; the listener must remember the clamped value as the last one it handled.
    KAPropertySet set;
    SetRecorder clamp(&set);
    clamp.reaction = [&](Symbol key, const KAProperty& v)
    {
        if (v.getFloatValue() > 1.0f) set.setPropertyImmediate(key, 1.0f);
    };
    set.setPropertyImmediate(kGain, 5.0f);
    EXPECT_EQ(set.getFloatProperty(kGain), 1.0f);
    EXPECT_EQ(clamp.floats(), (std::vector<float>{5.0f, 1.0f}));
    set.setPropertyImmediate(kGain, 1.0f); // unchanged from what it handled last
    EXPECT_EQ(clamp.calls.size(), 2u);

    // The same through a deferred update: the clamp made during the update is marked anew.
    KAPropertySet set2;
    SetRecorder deferred(&set2);
    deferred.reaction = [&](Symbol key, const KAProperty& v)
    {
        if (v.getFloatValue() > 1.0f) set2.setProperty(key, 1.0f);
    };
    set2.setProperty(kGain, 5.0f);
    deferred.updateChangedProperties();
    deferred.updateChangedProperties();
    EXPECT_EQ(deferred.floats(), (std::vector<float>{5.0f, 1.0f}));
}

} // namespace
