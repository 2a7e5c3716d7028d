// Tests of the modulation matrix: connections from the matrix parameter, sums of sources, matrices
// that are ignored, counts beyond the table or the proc's ports.
#include "voice/Patcher.h"

#include "core/MathUtils.h"
#include "support/ProcHarness.h"
#include "support/SpecialFloats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <limits>
#include <utility>
#include <vector>

namespace
{

using velko::test::ProcHarness;

// A matrix of sources x destinations with the given entries set (source, destination, value).
KASignal matrix(int sources, int destinations,
                std::initializer_list<std::tuple<int, int, float>> entries)
{
    KASignal m(sources, destinations, 1);
    for (const auto& [j, k, v] : entries) m(j, k) = v;
    return m;
}

// The constant that source j (from 0) holds: distinct powers of two for the first 16, so every
// sum tells which sources it holds, and small enough that sums of 32 are exact.
float sourceValue(int j)
{
    return float(1 << (j % 16));
}

// A patcher as the product's voice makes it: 14 sources, 31 destinations, source j + 1 holding
// sourceValue(j).
struct Patcher
{
    explicit Patcher(int sources = 14, int destinations = 31, int ports = 14) : h("patcher")
    {
        h.setParam("inputs", KAProperty(float(sources)));
        h.setParam("outputs", KAProperty(float(destinations)));
        for (int j = 0; j < ports; ++j)
        {
            const std::string name = "in" + std::to_string(j + 1);
            h.feedConstant(name.c_str(), sourceValue(j));
        }
        EXPECT_EQ(h.prepare(), 0);
    }
    KAProcPatcher& p() { return static_cast<KAProcPatcher&>(h.proc()); }
    void setMatrix(const KASignal& m) { h.setParam("matrix", KAProperty(m)); }
    // The sum at a destination after one more vector.
    float sumAt(int destination)
    {
        const KASignal& s = p().getOutputSignal(destination);
        for (int i = 1; i < 64; ++i) EXPECT_EQ(s(i), s(0));
        return s(0);
    }

    ProcHarness h;
};

TEST(Patcher, SumsTheConnectedSources)
{
    Patcher f;
    f.setMatrix(matrix(14, 31, {{0, 0, 1}, {1, 0, 1}, {1, 5, 1}, {13, 30, 1}}));
    f.h.run(1);
    EXPECT_EQ(f.sumAt(0), 3.0f); // a constant 1 and a constant 2 give 3
    EXPECT_EQ(f.sumAt(5), 2.0f);
    EXPECT_EQ(f.sumAt(30), 8192.0f);
    EXPECT_EQ(f.sumAt(1), 0.0f); // no connection
    EXPECT_EQ(f.p().getSourceCount(), 14);
    EXPECT_EQ(f.p().getDestinationCount(), 31);
}

TEST(Patcher, EntriesConnectWhereTheirIntegerPartIsNotZero)
{
    const struct
    {
        float value;
        bool connects;
    } cases[] = {{1, true},      {-1, true}, {2.5f, true},  {1e30f, true}, {0.5f, false},
                 {-0.9f, false}, {0, false}, {kNaN, false}, {-1e30f, true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.value);
        Patcher f;
        f.setMatrix(matrix(14, 31, {{2, 3, c.value}}));
        f.h.run(1);
        EXPECT_EQ(f.p().isConnected(2, 3), c.connects);
        EXPECT_EQ(f.sumAt(3), c.connects ? 4.0f : 0.0f);
    }
}

TEST(Patcher, MatricesThatChangeNothing)
{
    const struct
    {
        const char* what;
        KAProperty value;
        bool keeps;
    } cases[] = {
        {"zeros clear every connection", KAProperty(KASignal(14, 31, 1)), false},
        {"the null signal keeps them", KAProperty(KASignal()), true},
        {"swapped dimensions are ignored", KAProperty(matrix(31, 14, {})), true},
        {"too narrow is ignored", KAProperty(matrix(13, 31, {})), true},
        {"a second plane is ignored", KAProperty(KASignal(14, 31, 2)), true},
        {"a float is no signal", KAProperty(0.0f), true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        Patcher f;
        f.setMatrix(matrix(14, 31, {{0, 0, 1}, {3, 7, 1}}));
        f.h.run(1);
        f.h.setParam("matrix", c.value);
        f.h.run(1);
        EXPECT_EQ(f.sumAt(0), c.keeps ? 1.0f : 0.0f);
        EXPECT_EQ(f.sumAt(7), c.keeps ? 8.0f : 0.0f);
    }
}

TEST(Patcher, CountsAreLimitedToTheTableAndThePorts)
{
    const struct
    {
        const char* what;
        int sources, destinations, ports;
        int usedSources, usedDestinations;
    } cases[] = {
        {"more inputs than ports", 14, 31, 3, 3, 31},
        {"beyond the table", 40, 70, 40, 32, 64},
        {"negative", -3, -1, 2, 0, 0},
        {"none", 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        Patcher f(c.sources, c.destinations, c.ports);
        if (c.sources > 0 && c.destinations > 0)
        {
            KASignal m(c.sources, c.destinations, 1);
            m.fill(1.0f);
            f.setMatrix(m);
        }
        f.h.run(1);
        EXPECT_EQ(f.p().getSourceCount(), c.usedSources);
        EXPECT_EQ(f.p().getDestinationCount(), c.usedDestinations);
        if (c.usedDestinations > 0)
        {
            // Every destination sums every source the proc has.
            float all = 0.0f;
            for (int j = 0; j < c.usedSources; ++j) all += sourceValue(j);
            EXPECT_EQ(f.sumAt(0), all);
            EXPECT_EQ(f.sumAt(c.usedDestinations - 1), all);
        }
    }
}

TEST(Patcher, NaNCountsUseNothing)
{
    ProcHarness h("patcher");
    h.setParam("inputs", KAProperty(kNaN));
    h.setParam("outputs", KAProperty(kNaN));
    h.feedConstant("in1", 1.0f);
    ASSERT_EQ(h.prepare(), 0);
    h.run(1);
    auto& p = static_cast<KAProcPatcher&>(h.proc());
    EXPECT_EQ(p.getSourceCount(), 0);
    EXPECT_EQ(p.getDestinationCount(), 0);
}

TEST(Patcher, DestinationIndexesAreClamped)
{
    Patcher f(14, 64);
    f.setMatrix(matrix(14, 64, {{0, 0, 1}, {1, 63, 1}}));
    f.h.run(1);
    EXPECT_EQ(&f.p().getOutputSignal(-5), &f.p().getOutputSignal(0));
    EXPECT_EQ(&f.p().getOutputSignal(100), &f.p().getOutputSignal(63));
    EXPECT_EQ(f.sumAt(63), 2.0f);
    EXPECT_FALSE(f.p().isConnected(-1, 0));
    EXPECT_FALSE(f.p().isConnected(0, 64));
}

TEST(Patcher, FollowsTheSourcesSampleBySample)
{
    ProcHarness h("patcher");
    h.setParam("inputs", KAProperty(2.0f));
    h.setParam("outputs", KAProperty(1.0f));
    h.setParam("matrix", KAProperty(matrix(2, 1, {{0, 0, 1}, {1, 0, 1}})));
    std::vector<float> a(128), b(128);
    for (std::size_t i = 0; i < 128; ++i)
    {
        a[i] = float(i);
        b[i] = -0.5f * float(i);
    }
    h.feed("in1", a);
    h.feed("in2", b);
    ASSERT_EQ(h.prepare(), 0);
    auto& p = static_cast<KAProcPatcher&>(h.proc());
    for (int v = 0; v < 2; ++v)
    {
        h.run(1);
        for (int i = 0; i < 64; ++i) ASSERT_EQ(p.getOutputSignal(0)(i), 0.5f * float(v * 64 + i));
    }
}

// A sum of settled sources is kept while they hold their values; every change of a value, of a
// mark or of the table must still reach the sum, bit for bit what summing again gives.
TEST(Patcher, SettledSourcesAreSummedOnlyWhenTheyChange)
{
    ProcHarness h("patcher");
    h.setParam("inputs", KAProperty(2.0f));
    h.setParam("outputs", KAProperty(2.0f));
    h.setParam("matrix", KAProperty(matrix(2, 2, {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}})));
    KASignal& a = h.connect("in1");
    KASignal& b = h.connect("in2");
    ASSERT_EQ(h.prepare(), 0);
    auto& p = static_cast<KAProcPatcher&>(h.proc());

    // Each step sets the sources (a ramp where a value is not settled), may change the table,
    // and runs one vector.
    const struct
    {
        float a;
        bool aSettled;
        float b;
        bool bSettled;
        bool disconnectB; // the table from here on: a feeds destination 0 alone
    } steps[] = {
        {1.0f, true, 2.0f, true, false},  // both settled: the sum is settled
        {1.0f, true, 2.0f, true, false},  // unchanged: kept
        {1.0f, true, 4.0f, true, false},  // a new settled value
        {1.0f, true, 4.0f, false, false}, // b moves sample by sample
        {1.0f, true, 4.0f, true, false},  // and settles again at its old value
        {kNaN, true, 4.0f, true, false},  // a NaN that stays is still the same
        {kNaN, true, 4.0f, true, false},
        {-0.0f, true, 0.0f, true, false}, // signed zeros: -0 + +0 is +0
        {-0.0f, true, -0.0f, true, false},
        {3.0f, true, 5.0f, true, true}, // the table changes under settled sources
        {3.0f, true, 5.0f, true, true},
    };
    bool disconnected = false;
    for (std::size_t s = 0; s < std::size(steps); ++s)
    {
        SCOPED_TRACE(s);
        const auto& st = steps[s];
        for (int i = 0; i < 64; ++i)
        {
            a(i) = st.aSettled ? st.a : st.a + float(i);
            b(i) = st.bSettled ? st.b : st.b - 0.25f * float(i);
        }
        if (st.aSettled)
            a.markSettled(st.a);
        else
            a.clearSettled();
        if (st.bSettled)
            b.markSettled(st.b);
        else
            b.clearSettled();
        if (st.disconnectB && !disconnected)
        {
            h.setParam("matrix", KAProperty(matrix(2, 2, {{0, 0, 1}})));
            disconnected = true;
        }
        h.run(1);
        for (int i = 0; i < 64; ++i)
        {
            const float sum0 = disconnected ? 0.0f + a(i) : (0.0f + a(i)) + b(i);
            const float sum1 = disconnected ? 0.0f : 0.0f + b(i);
            ASSERT_EQ(ka::bitsFromFloat(p.getOutputSignal(0)(i)), ka::bitsFromFloat(sum0)) << i;
            ASSERT_EQ(ka::bitsFromFloat(p.getOutputSignal(1)(i)), ka::bitsFromFloat(sum1)) << i;
        }
        EXPECT_EQ(p.getOutputSignal(0).isSettled(), st.aSettled && (disconnected || st.bSettled));
        EXPECT_TRUE(p.getOutputSignal(1).isSettled() == (disconnected || st.bSettled));
        // The record the output stage reads agrees with every sum's own mark.
        for (int d = 0; d < KAProcPatcher::kMaxDestinations; ++d)
        {
            const KASignal& sum = p.getOutputSignal(d);
            ASSERT_EQ(p.isSumSettled(d), sum.isSettled()) << d;
            if (sum.isSettled())
            {
                ASSERT_EQ(ka::bitsFromFloat(p.getSumSettledValue(d)),
                          ka::bitsFromFloat(sum.getSettledValue()))
                    << d;
            }
        }
    }
}

} // namespace
