// Tests of published parameters: defaults, ranges, storing values, host-position conversions,
// and parameter groups.
#include "dsp/PublishedParam.h"

#include "dsp/ParamGroups.h"
#include "support/SpecialFloats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

namespace
{

// The lowest finite float, so no stored value can fall under it as a threshold.
constexpr float kReaderZt = -3.4028235e38f; // what the reader passes when "zt" is absent

KAPublishedParam make()
{
    // The type symbol is default-constructed, and the constructed parameter reports "float" for
    // it, as ConstructedDefaults shows.
    return KAPublishedParam(ka::Path("voice/env1"), ka::Symbol("attack"), ka::Symbol("env1_attack"),
                            ka::Symbol(), 3);
}

TEST(PublishedParam, ConstructedDefaults)
{
    const KAPublishedParam p = make();
    EXPECT_EQ(p.getType(), ka::Symbol("float"));
    EXPECT_EQ(p.getAlias(), ka::Symbol("env1_attack"));
    EXPECT_EQ(p.getIndex(), 3);
    EXPECT_EQ(p.getValueProperty(), KAProperty(0.0f));
    EXPECT_EQ(p.getRangeLow(), 0.0f);
    EXPECT_EQ(p.getRangeHigh(), 1.0f);
    EXPECT_EQ(p.getInterval(), 0.01f);
    // The constructor's default threshold, -131072, differs from the reader's value, which is why
    // both appear in the tables.
    EXPECT_EQ(p.getZeroThreshold(), -131072.0f);
    EXPECT_EQ(p.getOffset(), 0.0f);
    EXPECT_EQ(p.getDefault(), 0.0f);
    EXPECT_FALSE(p.getFlip());
    EXPECT_TRUE(p.getAutomatable());
    EXPECT_EQ(p.getWarp(), KAPublishedParam::kLinear);
    EXPECT_EQ(p.getGroup(), -1);
    ASSERT_EQ(p.getAddresses().size(), 1u);
    EXPECT_EQ(p.getAddresses()[0].param, ka::Symbol("attack"));
    // The single address splits "voice/env1" into two components.
    EXPECT_EQ(p.getAddresses()[0].proc.getCount(), 2);

    const KAPublishedParam text(ka::Path("seq"), ka::Symbol("scale"), ka::Symbol("key_scale"),
                                ka::Symbol("text"), 0);
    EXPECT_EQ(text.getType(), ka::Symbol("text"));
}

TEST(PublishedParam, RangesAsTheReaderGivesThem)
{
    const struct
    {
        const char* what;
        float low, high, interval;
        bool log;
        float zt, offset;
        // stored
        float low2, zt2;
        bool flip;
    } cases[] = {
        {"reader defaults", 0, 1, 0.01f, false, kReaderZt, 0, 0, kReaderZt, false},
        {"log from 0 with zt 5", 0, 20000, 4, true, 5, 0, 4, 5, false},
        {"log from 0 without zt", 0, 20, 0.001f, true, kReaderZt, 0, 0.001f, kReaderZt, false},
        {"log from 0 with zt 0", 0, 20, 0.5f, true, 0, 0, 0.5f, 0.5f, false},
        {"linear from 0 keeps 0", 0, 20, 0.5f, false, 0, 0, 0, 0, false},
        {"reversed", 1, 0, 0.01f, false, kReaderZt, 0.25f, 1, kReaderZt, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        KAPublishedParam p = make();
        p.setRange(c.low, c.high, c.interval, c.log, c.zt, c.offset);
        EXPECT_EQ(p.getRangeLow(), c.low2);
        EXPECT_EQ(p.getRangeHigh(), c.high);
        EXPECT_EQ(p.getInterval(), c.interval);
        EXPECT_EQ(p.getZeroThreshold(), c.zt2);
        EXPECT_EQ(p.getOffset(), c.offset);
        EXPECT_EQ(p.getFlip(), c.flip);
        EXPECT_EQ(p.getWarp(), c.log ? KAPublishedParam::kLog : KAPublishedParam::kLinear);
    }
}

TEST(PublishedParam, StoringFloatsLimitsAndThresholds)
{
    const struct
    {
        const char* what;
        float low, high, zt;
        float value, stored;
    } cases[] = {
        {"inside", 0, 1, kReaderZt, 0.25f, 0.25f},
        {"above", 0, 1, kReaderZt, 7.5f, 1.0f},
        {"below", 0, 1, kReaderZt, -3.0f, 0.0f},
        {"NaN gives high", 0, 1, kReaderZt, kNaN, 1.0f},
        {"within the threshold", -1, 1, 0.1f, -0.05f, 0.0f},
        {"beyond the threshold", -1, 1, 0.1f, -0.2f, -0.2f},
        {"log: 0 limited up then thresholded", 0.005f, 5, 0.006f, 0.0f, 0.0f},
        {"log: above the threshold", 0.005f, 5, 0.006f, 0.007f, 0.007f},
        {"reversed range: below low gives low", 1, 0, kReaderZt, 0.5f, 1.0f},
        {"reversed range: the rest gives high", 1, 0, kReaderZt, 3.0f, 0.0f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        KAPublishedParam p = make();
        // Every row uses linear warp, interval 0.01 and offset 0, so only the limits and the
        // threshold shape the stored value.
        p.setRange(c.low, c.high, 0.01f, false, c.zt, 0);
        p.setValueProperty(KAProperty(c.value));
        EXPECT_EQ(p.getValue(), c.stored);
        EXPECT_EQ(p.getValueProperty(), KAProperty(c.stored));
    }
}

TEST(PublishedParam, TextsSignalsAndUndefinedValues)
{
    KAPublishedParam p = make();
    p.setValueProperty(KAProperty(0.5f));
    p.setValueProperty(KAProperty());
    // An undefined property is dropped, so 0.5 stays the stored float.
    EXPECT_EQ(p.getValueProperty(), KAProperty(0.5f)); // undefined changes nothing

    p.setValueProperty(KAProperty(ka::Text("12-tone equal temperament")));
    EXPECT_EQ(p.getValueProperty().getTextValue(), ka::Text("12-tone equal temperament"));
    EXPECT_EQ(p.getValue(), 0.5f); // the float slot stays

    // A 14 by 31 signal checks that the stored property keeps the signal as it was given.
    const KASignal matrix(14, 31, 1);
    p.setValueProperty(KAProperty(matrix));
    EXPECT_EQ(p.getValueProperty().getType(), KAProperty::kSignal);
    EXPECT_EQ(p.getValueProperty().getSignalValue(), matrix);
}

TEST(PublishedParam, HostPositionConversions)
{
    const struct
    {
        const char* what;
        float low, high;
        bool log;
        float zt, offset;
        float x;         // host position given
        float value;     // setValueFromNormalized's result
        float tolerance; // for value
    } cases[] = {
        {"linear", 0, 1, false, kReaderZt, 0, 0.25f, 0.25f, 0},
        {"linear wide", -10, 30, false, kReaderZt, 0, 0.75f, 20.0f, 0},
        {"offset", 0, 1, false, kReaderZt, 0.5f, 1.0f, 0.5f, 0},
        {"reversed", 1, 0, false, kReaderZt, 0, 0.25f, 0.25f, 0},
        {"log bottom below threshold", 0.005f, 5, true, 0.006f, 0, 0.0f, 0.0f, 0},
        {"log top", 0.005f, 5, true, 0.006f, 0, 1.0f, 5.0f, 1e-5f},
        {"log middle", 0.005f, 5, true, 0.006f, 0, 0.5f, 0.158113883f, 1e-6f},
        {"log not limited", 0.005f, 5, true, 0.006f, 0, 1.5f, 158.113883f, 1e-3f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        KAPublishedParam p = make();
        p.setRange(c.low, c.high, 0.01f, c.log, c.zt, c.offset);
        const float v = p.setValueFromNormalized(c.x);
        EXPECT_NEAR(v, c.value, c.tolerance);
        EXPECT_EQ(p.getValue(), v); // stored as given
    }
}

TEST(PublishedParam, ValuesBackToHostPositions)
{
    const struct
    {
        const char* what;
        float low, high;
        bool log;
        float zt, offset;
        float value; // stored through setValueProperty
        float position;
        float tolerance;
    } cases[] = {
        {"linear", 0, 1, false, kReaderZt, 0, 0.25f, 0.25f, 0},
        {"offset", 0, 1, false, kReaderZt, 0.5f, 0.5f, 1.0f, 0},
        {"reversed", 1, 0, false, kReaderZt, 0, 0.25f, 1.0f, 0}, // stored as low, 1
        {"log top", 0.005f, 5, true, 0.006f, 0, 5.0f, 1.0f, 1e-6f},
        {"log middle", 0.005f, 5, true, 0.006f, 0, 0.158113883f, 0.5f, 1e-6f},
        // 0 reads as the threshold: ln(0.006 / 0.005) / ln(1000).
        {"log zero reads as the threshold", 0.005f, 5, true, 0.006f, 0, 0.0f, 0.0263937525f, 1e-7f},
        {"no width", 2, 2, false, kReaderZt, 0, 2.0f, 0.0f, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        KAPublishedParam p = make();
        p.setRange(c.low, c.high, 0.01f, c.log, c.zt, c.offset);
        p.setValueProperty(KAProperty(c.value));
        EXPECT_NEAR(p.getValueAsNormalized(), c.position, c.tolerance);
    }

    // A value outside a linear range is not limited on the way out.
    KAPublishedParam p = make();
    // The default 0 to 1 range stores 1.5 unlimited through this path and reads it back unchanged.
    p.setValueFromNormalized(1.5f);
    EXPECT_EQ(p.getValueAsNormalized(), 1.5f);
    // Reversed range: positions are read back reversed.
    p.setRange(1, 0, 0.01f, false, kReaderZt, 0);
    p.setValueFromNormalized(0.25f);
    EXPECT_EQ(p.getValue(), 0.25f);
    EXPECT_EQ(p.getValueAsNormalized(), 0.25f);
}

TEST(PublishedParam, ConversionsAloneStoreNothing)
{
    KAPublishedParam p = make();
    p.setRange(0.005f, 5, 0.01f, true, 0.006f, 0);
    p.setValueProperty(KAProperty(1.0f));
    KAPublishedParam twin = make();
    twin.setRange(0.005f, 5, 0.01f, true, 0.006f, 0);
    for (const float x : {0.0f, 0.5f, 1.0f, 1.5f})
    {
        SCOPED_TRACE(x);
        // The twin stores each position in turn. p only computes, so p's value stays 1.0
        // throughout the loop.
        EXPECT_EQ(p.valueForNormalized(x), twin.setValueFromNormalized(x));
        EXPECT_EQ(p.normalizedForValue(twin.getValue()), twin.getValueAsNormalized());
    }
    EXPECT_EQ(p.getValue(), 1.0f);
}

TEST(PublishedParam, ValuesSetFromOneThreadReadFromAnother)
{
    KAPublishedParam p = make();
    // The range covers every value written, so no limiting hides a torn or out-of-order read.
    p.setRange(0, 100000, 1, false, kReaderZt, 0);
    std::thread writer(
        [&]
        {
            for (int i = 0; i <= 100000; ++i) p.setValueProperty(KAProperty(static_cast<float>(i)));
        });
    float last = 0.0f;
    for (int i = 0; i < 100000; ++i)
    {
        const float v = p.getValue();
        // The writer only counts up, so any drop would mean a read saw a partial or stale value.
        ASSERT_GE(v, last);
        last = v;
    }
    writer.join();
    EXPECT_EQ(p.getValue(), 100000.0f);
}

TEST(ParamGroups, NamesAndCurrentGroup)
{
    KAParamGroups groups;
    // The list always starts with "null" at index 0, and no group is current.
    EXPECT_EQ(groups.getNames(), std::vector<ka::Text>{ka::Text("null")});
    EXPECT_EQ(groups.getCurrent(), -1);

    KAPublishedParam ungrouped = make();
    // With no current group, the parameter keeps group -1.
    groups.addParamToCurrentGroup(ungrouped);
    EXPECT_EQ(ungrouped.getGroup(), -1);

    KAPublishedParam a = make(), b = make(), c = make();
    groups.setGroup(ka::Symbol("key"));
    groups.addParamToCurrentGroup(a);
    groups.setGroup(ka::Symbol("seq"));
    groups.addParamToCurrentGroup(b);
    groups.setGroup(ka::Symbol("key")); // known: not appended again
    groups.addParamToCurrentGroup(c);
    EXPECT_EQ(groups.getNames(),
              (std::vector<ka::Text>{ka::Text("null"), ka::Text("key"), ka::Text("seq")}));
    // A group number is the name's position in the list, so returning to "key" gives 1 again.
    EXPECT_EQ(a.getGroup(), 1);
    EXPECT_EQ(b.getGroup(), 2);
    EXPECT_EQ(c.getGroup(), 1);

    groups.setGroup(ka::Symbol("null"));
    // Selecting "null" by name makes index 0 current. clear then brings the list back to just
    // "null" with no current group.
    EXPECT_EQ(groups.getCurrent(), 0);
    groups.clear();
    EXPECT_EQ(groups.getNames().size(), 1u);
    EXPECT_EQ(groups.getCurrent(), -1);
}

} // namespace
