// Tests of settled signals: what clears a signal's mark, which buffers compile hands to procs
// that mark them, and that skipping settled vectors gives the samples of computing every one.
#include "core/MathUtils.h"
#include "core/Signal.h"
#include "dsp/ProcContainer.h"
#include "dsp/SettledInputs.h"
#include "support/GraphTestProcs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace
{

// A settled 64-sample signal of its sole writer.
struct Marked
{
    int writer = 0;
    KASignal s;
    Marked() : s(64, 1, 1)
    {
        s.setSoleWriter(&writer);
        s.fill(2.0f);
        s.markSettled(2.0f);
    }
};

TEST(SettledSignals, EveryWriteThroughTheSignalClearsItsMark)
{
    const KASignal other(64, 1, 1);
    const std::vector<std::pair<const char*, std::function<void(KASignal&)>>> writes = {
        {"fill", [](KASignal& s) { s.fill(2.0f); }},
        {"add a value", [](KASignal& s) { s.add(0.0f); }},
        {"scale", [](KASignal& s) { s.scale(1.0f); }},
        {"add a signal", [&](KASignal& s) { s.add(other); }},
        {"multiply", [&](KASignal& s) { s.multiply(other); }},
        {"copyFrom", [&](KASignal& s) { s.copyFrom(other); }},
        {"new dimensions", [](KASignal& s) { s.setDims(32, 1, 1); }},
        {"assigned", [&](KASignal& s) { s = other; }},
        {"another sole writer", [](KASignal& s) { s.setSoleWriter(nullptr); }},
    };
    for (const auto& w : writes)
    {
        SCOPED_TRACE(w.first);
        Marked m;
        ASSERT_TRUE(m.s.isSettledAt(2.0f));
        w.second(m.s);
        EXPECT_FALSE(m.s.isSettled());
    }
    // The same dimensions keep the storage and what it holds.
    Marked m;
    m.s.setDims(64, 1, 1);
    EXPECT_TRUE(m.s.isSettledAt(2.0f));
    // Values compare bit for bit: -0 is not 0, a NaN is itself.
    EXPECT_FALSE(m.s.isSettledAt(-2.0f));
    m.s.markSettled(-0.0f);
    EXPECT_FALSE(m.s.isSettledAt(0.0f));
    m.s.markSettled(std::numeric_limits<float>::quiet_NaN());
    EXPECT_TRUE(m.s.isSettledAt(std::numeric_limits<float>::quiet_NaN()));
}

TEST(SettledSignals, InputsRecordAndCompareTheirValues)
{
    int writer = 0;
    Marked a, b;
    KASignal out(64, 1, 1);
    KASettledInputs<2> settled;
    const KASignal* const inputs[2] = {&a.s, &b.s};

    // Not the sole writer: never marked.
    settled.record(&writer, out, inputs);
    EXPECT_FALSE(out.isSettled());
    EXPECT_FALSE(settled.unchanged(out, inputs));

    out.setSoleWriter(&writer);
    out.fill(4.0f);
    settled.record(&writer, out, inputs);
    EXPECT_TRUE(out.isSettledAt(4.0f));
    EXPECT_TRUE(settled.unchanged(out, inputs));

    // An input at another value, or no longer settled, is a change.
    b.s.markSettled(3.0f);
    EXPECT_FALSE(settled.unchanged(out, inputs));
    b.s.markSettled(2.0f);
    EXPECT_TRUE(settled.unchanged(out, inputs));
    a.s.clearSettled();
    EXPECT_FALSE(settled.unchanged(out, inputs));
    settled.record(&writer, out, inputs);
    EXPECT_FALSE(out.isSettled());
}

// ---------------------------------------------------------------------------------------------
// Graphs of the arithmetic, source and filter procs.

class Graph
{
public:
    Graph()
    {
        root.makeRoot(ka::Symbol("root"));
        root.setSampleRate(44100.0f);
        root.setVectorSize(64);
    }
    void add(const char* className, const char* name)
    {
        ASSERT_EQ(root.addProc(ka::Symbol(className), ka::Symbol(name)), 0) << name;
    }
    void pipe(const char* src, const char* output, const char* dst, const char* input)
    {
        root.addPipe(ka::Path(src), ka::Symbol(output), ka::Path(dst), ka::Symbol(input));
    }
    void set(const char* proc, const char* param, float value)
    {
        root.routeParam(ka::Path(proc), ka::Symbol(param), KAProperty(value));
    }
    KAProc* proc(const char* name) { return root.getProc(ka::Path(name)); }
    KASignal* out(const char* name, int port = 1) { return proc(name)->getOutput(port); }
    int prepare()
    {
        const int err = root.prepareToProcess();
        root.setEnabled(true);
        return err;
    }
    KAProcContainer root;
};

// Knobs through a chain of every proc that skips settled vectors, with a published output.
void buildChain(Graph& g)
{
    for (const char* p2s : {"a", "b", "c"}) g.add("param_to_sig", p2s);
    g.add("constant", "k");
    g.add("constant", "k2");
    g.add("multiply", "kk");
    g.add("multiply_add", "ma");
    g.add("clamp", "cl");
    g.add("exp2", "e");
    g.add("onepole", "lp");
    g.add("divide", "dv");
    g.add("multiply", "mu");
    g.add("add", "ad");
    g.add("subtract", "sb");
    g.add("thru", "th");
    g.add("matrix", "mx");
    g.add("add", "mxs");
    g.pipe("a", "out", "ma", "m1");
    g.pipe("b", "out", "ma", "m2");
    g.pipe("c", "out", "ma", "a1");
    g.pipe("ma", "out", "cl", "in");
    g.pipe("cl", "out", "e", "in");
    g.pipe("e", "out", "lp", "in");
    g.pipe("k", "out", "kk", "in1");
    g.pipe("k2", "out", "kk", "in2");
    g.pipe("kk", "out", "dv", "in1");
    g.pipe("lp", "out", "dv", "in2");
    g.pipe("dv", "out", "mu", "in1");
    g.pipe("a", "out", "mu", "in2");
    g.pipe("mu", "out", "ad", "in1");
    g.pipe("b", "out", "ad", "in2");
    g.pipe("ad", "out", "sb", "in1");
    g.pipe("c", "out", "sb", "in2");
    // A knob through a thru and a matrix whose selection moves between its inputs and outputs.
    g.pipe("a", "out", "th", "in");
    g.pipe("th", "out", "mx", "in1");
    g.pipe("ma", "out", "mx", "in2");
    g.pipe("mx", "out1", "mxs", "in1");
    g.pipe("mx", "out2", "mxs", "in2");
    g.root.publishOutput(ka::Path("sb"), ka::Symbol("out"), ka::Symbol("out"));
    g.set("mx", "in", 1.0f);
    g.set("mx", "out", 1.0f);
    g.set("k", "in", 3.0f);
    g.set("k2", "in", 0.5f);
    g.set("cl", "min", -4.0f);
    g.set("cl", "max", 4.0f);
    g.set("lp", "frequency", 3000.0f);
}

const char* const kChainProcs[] = {"a",  "b",  "c",  "k",  "k2", "kk", "ma", "cl", "e",
                                   "lp", "dv", "mu", "ad", "sb", "th", "mx", "mxs"};

TEST(SettledSignals, CompileGivesMarkingProcsBuffersOfTheirOwn)
{
    velko::test::registerGraphTestProcs();
    Graph g;
    buildChain(g);
    g.add("test_graph_source", "src");
    g.add("test_graph_add", "t1");
    g.add("test_graph_add", "t2");
    g.add("test_graph_add", "t3");
    g.pipe("src", "out", "t1", "in1");
    g.pipe("t1", "out", "t2", "in1");
    g.pipe("t2", "out", "t3", "in1");
    g.root.compile();
    for (const char* name : kChainProcs)
    {
        SCOPED_TRACE(name);
        const KASignal* buffer = g.out(name);
        for (KAProc* op : g.root.getOperations())
        {
            if (op == g.proc(name)) continue;
            for (int port = 1; port <= op->getNumOutputs(); ++port)
                EXPECT_NE(op->getOutput(port), buffer) << op->getName();
        }
        // A published output is the container's too.
        EXPECT_EQ(buffer->isWrittenOnlyBy(g.proc(name)), std::string(name) != "sb");
    }
    // Procs that never mark keep sharing, and name no sole writer.
    EXPECT_EQ(g.out("src"), g.out("t2"));
    EXPECT_EQ(g.out("t1")->getSoleWriter(), nullptr);
}

// Runs the chain, changing knobs, clearing and feeding odd values on a schedule; after every
// vector, the outputs of every proc. With clearMarks, every mark is taken away after each
// vector, so that no proc finds its output settled and every one computes every vector.
std::vector<std::vector<float>> runChain(bool clearMarks, int& settledVectors)
{
    Graph g;
    buildChain(g);
    g.root.compile();
    EXPECT_EQ(g.prepare(), 0);
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Change
    {
        int vector;
        const char* proc;
        const char* param;
        float value;
    };
    const std::vector<Change> changes = {
        {0, "a", "in", 1.0f},
        {0, "b", "in", 2.0f},
        {0, "c", "in", 0.5f},
        {40, "a", "in", 1.5f},
        {41, "b", "in", -0.0f},
        {80, "c", "in", nan},
        {120, "c", "in", 0.25f},
        {125, "cl", "max", 0.5f},
        {170, "a", "in", inf},
        {210, "a", "in", 2.0f},
        {212, "lp", "frequency", 100.0f},
        {250, "k", "in", -1.0f}, // read at the next preparation
        {251, "b", "in", 1e-40f},
        {38, "mx", "in", 2.0f},
        {79, "mx", "out", 2.0f},
        {158, "mx", "in", 1.0f},
        {205, "mx", "out", 1.0f},
    };
    std::vector<std::vector<float>> record;
    settledVectors = 0;
    for (int v = 0; v < 300; ++v)
    {
        for (const Change& c : changes)
            if (c.vector == v) g.set(c.proc, c.param, c.value);
        if (v == 160) g.root.clearProc();
        if (v == 230 || v == 260)
        {
            EXPECT_EQ(g.prepare(), 0);
        }
        g.root.process();
        if (g.out("ad")->isSettled() && g.out("mxs")->isSettled()) ++settledVectors;
        for (KAProc* op : g.root.getOperations())
        {
            const KASignal* s = op->getOutput(1);
            record.emplace_back(s->getData(), s->getData() + 64);
        }
        if (clearMarks)
            for (KAProc* op : g.root.getOperations()) op->getOutput(1)->clearSettled();
    }
    return record;
}

TEST(SettledSignals, SkippingGivesTheSamplesOfComputingEveryVector)
{
    int skipping = 0, computing = 0;
    const auto fast = runChain(false, skipping);
    const auto full = runChain(true, computing);
    ASSERT_EQ(fast.size(), full.size());
    // The chain settles between the changes: otherwise this test would show nothing.
    EXPECT_GT(skipping, 25);
    for (std::size_t i = 0; i < fast.size(); ++i)
        for (int n = 0; n < 64; ++n)
            ASSERT_EQ(ka::bitsFromFloat(fast[i][n]), ka::bitsFromFloat(full[i][n]))
                << "record " << i << " sample " << n;
}

} // namespace
