// Tests of the routing and mixing procs: the matrix's single selection and its silent outputs,
// crossfades with extrapolation and NaN, and the interleave of even samples.
#include "procs/RoutingProcs.h"

#include "core/MathUtils.h"
#include "support/ProcHarness.h"
#include "support/SpecialFloats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

namespace
{

using velko::test::ProcHarness;

// Input k of a matrix plays 100 k + n at sample n, so every output names its source.
std::vector<float> inputSamples(int k)
{
    std::vector<float> s(64);
    for (int n = 0; n < 64; ++n) s[static_cast<std::size_t>(n)] = 100.0f * k + n;
    return s;
}

// Connects input k of a matrix to a signal that holds inputSamples(k) in every vector.
void connectInput(ProcHarness& h, int k)
{
    KASignal& s = h.connect(("in" + std::to_string(k)).c_str());
    const std::vector<float> samples = inputSamples(k);
    for (int n = 0; n < 64; ++n) s(n) = samples[static_cast<std::size_t>(n)];
}

// Connects inputs in1 ... inN.
void feedMatrix(ProcHarness& h, int inputs)
{
    for (int k = 1; k <= inputs; ++k) connectInput(h, k);
}

// Which input each output shows in the last recorded vector: k for input k, 0 for silence, -1
// for anything else.
int sourceOf(const std::vector<float>& out)
{
    if (out.size() < 64) return -1;
    const std::size_t base = out.size() - 64;
    bool zeros = true;
    for (std::size_t n = 0; n < 64; ++n) zeros = zeros && out[base + n] == 0.0f;
    if (zeros) return 0;
    const int k = static_cast<int>(out[base] / 100.0f);
    for (std::size_t n = 0; n < 64; ++n)
        if (out[base + n] != 100.0f * k + static_cast<float>(n)) return -1;
    return k;
}

TEST(MatrixProc, SelectionsConnectOneInputToOneOutput)
{
    const struct
    {
        const char* what;
        int inputs, outputs;
        bool setIn, setOut;
        float in, out;
        std::vector<int> expected; // source of out1, out2, ...
    } cases[] = {
        {"in 2 feeds out1", 2, 1, true, true, 2, 0, {2}},
        {"in 1.9 truncates to 1", 2, 1, true, true, 1.9f, 0, {1}},
        {"out 3 with in 0 takes input 1", 1, 3, true, true, 0, 3, {0, 0, 1}},
        {"a new matrix is silent", 2, 2, false, false, 0, 0, {0, 0}},
        {"an input beyond the ports connects nothing", 2, 1, true, true, 3, 0, {0}},
        {"an output beyond the ports connects nothing", 2, 2, true, true, 1, 3, {0, 0}},
        {"both at 0 or less change nothing", 2, 1, true, true, -1, -4, {0}},
        {"in 2 to out 2", 2, 2, true, true, 2, 2, {0, 2}},
        {"NaN reads as 0", 2, 1, true, true, kNaN, kNaN, {0}},
        {"a huge selection saturates and connects nothing", 2, 1, true, true, 1e30f, 0, {0}},
        {"a huge negative one counts as 1", 2, 2, true, true, -1e30f, 2, {0, 1}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ProcHarness h("matrix");
        ASSERT_TRUE(h.ok());
        feedMatrix(h, c.inputs);
        if (c.setIn) h.setParam("in", KAProperty(c.in));
        if (c.setOut) h.setParam("out", KAProperty(c.out));
        ASSERT_EQ(h.prepare(c.outputs), 0);
        h.run(1);
        auto& m = static_cast<KAProcMatrix&>(h.proc());
        EXPECT_EQ(m.getInputCount(), c.inputs);
        EXPECT_EQ(m.getOutputCount(), c.outputs);
        for (int o = 1; o <= c.outputs; ++o)
            EXPECT_EQ(sourceOf(h.output(o)), c.expected[static_cast<std::size_t>(o - 1)])
                << "out" << o;
    }
}

TEST(MatrixProc, ASelectionStaysUntilAnotherOneArrives)
{
    ProcHarness h("matrix");
    ASSERT_TRUE(h.ok());
    feedMatrix(h, 2);
    h.setParam("in", KAProperty(2.0f));
    ASSERT_EQ(h.prepare(1), 0);

    const struct
    {
        const char* what;
        float in;
        int expected;
    } steps[] = {
        {"in 2 selected", 2, 2},          {"in 0 keeps the connection", 0, 2},
        {"in 1 replaces it", 1, 1},       {"in 3 clears it and makes none", 3, 0},
        {"in 0 keeps the silence", 0, 0}, {"in 2 again", 2, 2},
    };
    for (const auto& s : steps)
    {
        SCOPED_TRACE(s.what);
        h.setParam("in", KAProperty(s.in));
        h.run(1);
        EXPECT_EQ(sourceOf(h.output(1)), s.expected);
    }
    // The parameters "inputs" and "outputs" are stored and never change the routing.
    h.setParam("inputs", KAProperty(7.0f));
    h.setParam("outputs", KAProperty(9.0f));
    h.run(1);
    EXPECT_EQ(sourceOf(h.output(1)), 2);
    EXPECT_EQ(h.proc().getFloatParam(ka::Symbol("inputs")), 7.0f);
}

TEST(MatrixProc, EveryOutputIsWrittenNeverLeftStale)
{
    // Buffers are shared between procs: an output that is not connected must still be cleared,
    // also past the 64 the table can reach.
    ProcHarness h("matrix");
    ASSERT_TRUE(h.ok());
    feedMatrix(h, 1);
    h.setParam("out", KAProperty(2.0f));
    ASSERT_EQ(h.prepare(66), 0);
    for (int o = 1; o <= 66; ++o) h.outputSignal(o).fill(-7.0f);
    h.run(1);
    EXPECT_EQ(static_cast<KAProcMatrix&>(h.proc()).getOutputCount(), 64);
    for (int o = 1; o <= 66; ++o)
    {
        SCOPED_TRACE(o);
        EXPECT_EQ(sourceOf(h.output(o)), o == 2 ? 1 : 0);
        const KASignal& s = h.outputSignal(o);
        for (int i = 64; i < s.getSize(); ++i) ASSERT_EQ(s(i), 0.0f);
    }
}

TEST(MatrixProc, PreparationReappliesTheSelectionToTheFinalPorts)
{
    // A selection that named a port the matrix did not have yet takes effect once the port is
    // there and the graph is prepared again.
    ProcHarness h("matrix");
    ASSERT_TRUE(h.ok());
    h.setParam("in", KAProperty(2.0f));
    feedMatrix(h, 1);
    ASSERT_EQ(h.prepare(1), 0);
    h.run(1);
    EXPECT_EQ(sourceOf(h.output(1)), 0);

    connectInput(h, 2);
    ASSERT_EQ(h.prepare(1), 0);
    h.run(1);
    EXPECT_EQ(sourceOf(h.output(1)), 2);
}

TEST(MatrixProc, SettledInputsPassTheirMarkAndHeldOnesAreNotCopiedAgain)
{
    // Outputs with a sole writer, as a compiled graph gives them: the connected output follows
    // its input (as the sum 0 + x) and its mark, every other output is +0 and settled; while a
    // settled input keeps its value the output is left alone, and every change shows at once.
    ProcHarness h("matrix");
    ASSERT_TRUE(h.ok());
    KASignal& a = h.connect("in1");
    KASignal& b = h.connect("in2");
    h.setParam("in", KAProperty(1.0f));
    h.setParam("out", KAProperty(1.0f));
    ASSERT_EQ(h.prepare(2), 0);
    for (int o = 1; o <= 2; ++o) h.outputSignal(o).setSoleWriter(&h.proc());

    const struct
    {
        float a;
        bool aSettled;
        float b;
        int selIn, selOut; // 0: no new selection
    } steps[] = {
        {1.0f, true, 5.0f, 0, 0},  {1.0f, true, 5.0f, 0, 0}, {-0.0f, true, 5.0f, 0, 0},
        {-0.0f, true, 5.0f, 0, 0}, {kNaN, true, 5.0f, 0, 0}, {kNaN, true, 5.0f, 0, 0},
        {2.0f, false, 5.0f, 0, 0}, {2.0f, true, 5.0f, 0, 0}, {2.0f, true, 6.0f, 2, 0},
        {2.0f, true, 6.0f, 0, 0},  {2.0f, true, 6.0f, 1, 2}, {3.0f, true, 6.0f, 0, 0},
    };
    int connectedIn = 1, connectedOut = 1;
    for (std::size_t st = 0; st < std::size(steps); ++st)
    {
        SCOPED_TRACE(st);
        const auto& s = steps[st];
        for (int i = 0; i < 64; ++i)
        {
            a(i) = s.aSettled ? s.a : s.a + float(i);
            b(i) = s.b;
        }
        if (s.aSettled)
            a.markSettled(s.a);
        else
            a.clearSettled();
        b.markSettled(s.b);
        if (s.selIn > 0)
        {
            h.setParam("in", KAProperty(float(s.selIn)));
            h.setParam("out", KAProperty(float(s.selOut)));
            connectedIn = s.selIn;
            connectedOut = s.selOut > 0 ? s.selOut : 1;
        }
        h.run(1);
        const KASignal& x = connectedIn == 1 ? a : b;
        for (int o = 1; o <= 2; ++o)
        {
            const KASignal& y = h.outputSignal(o);
            const bool fed = o == connectedOut;
            for (int i = 0; i < 64; ++i)
                ASSERT_EQ(ka::bitsFromFloat(y(i)), ka::bitsFromFloat(fed ? 0.0f + x(i) : 0.0f))
                    << "out" << o << " sample " << i;
            EXPECT_EQ(y.isSettled(), !fed || x.isSettled()) << "out" << o;
        }
    }
}

TEST(FadeProcs, CrossfadesAndExtrapolates)
{
    const struct
    {
        const char* what;
        const char* proc;
        float in1, in2, in3, mix, expected;
    } cases[] = {
        {"fade: mix 0 gives in1", "fade", 2, 6, 0, 0, 2},
        {"fade: mix 1 gives in2", "fade", 2, 6, 0, 1, 6},
        {"fade: mix 0.5 gives the mean", "fade", 2, 6, 0, 0.5f, 4},
        {"fade: mix 2 gives 2 in2 - in1", "fade", 2, 6, 0, 2, 10},
        {"fade: mix -1 extrapolates below", "fade", 2, 6, 0, -1, -2},
        {"bipolar: -1 gives in1", "fade_bipolar", 2, 6, 10, -1, 2},
        {"bipolar: -0.5 gives (in1 + in2) / 2", "fade_bipolar", 2, 6, 10, -0.5f, 4},
        {"bipolar: 0 gives in2", "fade_bipolar", 2, 6, 10, 0, 6},
        {"bipolar: 0.5 between in2 and in3", "fade_bipolar", 2, 6, 10, 0.5f, 8},
        {"bipolar: +1 gives in3", "fade_bipolar", 2, 6, 10, 1, 10},
        {"bipolar: 2 extrapolates past in3", "fade_bipolar", 2, 6, 10, 2, 14},
        {"bipolar: 0 with in3 infinite is NaN (0 x inf)", "fade_bipolar", 2, 6, kInf, 0, kNaN},
        {"bipolar: -1 with in3 infinite is NaN too (0 x inf)", "fade_bipolar", 2, 6, kInf, -1,
         kNaN},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ProcHarness h(c.proc);
        ASSERT_TRUE(h.ok());
        const bool bipolar = std::string(c.proc) == "fade_bipolar";
        h.feedConstant("in1", c.in1);
        h.feedConstant("in2", c.in2);
        if (bipolar) h.feedConstant("in3", c.in3);
        h.feedConstant("mix", c.mix);
        ASSERT_EQ(h.prepare(), 0);
        h.run(1);
        for (float y : h.output(1))
        {
            if (std::isnan(c.expected))
                ASSERT_TRUE(std::isnan(y)) << y;
            else
                ASSERT_EQ(y, c.expected);
        }
    }
}

TEST(InterleaveProc, TakesTheEvenSamplesOfBothInputsInTurn)
{
    ProcHarness h("interleave");
    ASSERT_TRUE(h.ok());
    std::vector<float> a(64), b(64);
    for (int n = 0; n < 64; ++n)
    {
        a[static_cast<std::size_t>(n)] = static_cast<float>(n);
        b[static_cast<std::size_t>(n)] = 100.0f + n;
    }
    h.feed("in1", a);
    h.feed("in2", b);
    ASSERT_EQ(h.prepare(), 0);
    h.run(1);
    const std::vector<float>& out = h.output(1);
    for (int i = 0; i < 32; ++i)
    {
        EXPECT_EQ(out[static_cast<std::size_t>(2 * i)], 2.0f * i);
        EXPECT_EQ(out[static_cast<std::size_t>(2 * i + 1)], 100.0f + 2.0f * i);
    }
}

} // namespace
