// Tests of compile: operation order, signal lifetimes, first-fit buffer sharing, fan-out, tall
// signals, unread outputs, published ports and compiling twice.
#include "dsp/BufferPacking.h"
#include "dsp/ProcContainer.h"

#include "core/TextStream.h"
#include "dsp/GraphReader.h"
#include "support/DebugCapture.h"
#include "support/GraphTestProcs.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace
{

using velko::test::DebugCapture;
using velko::test::GraphTestProc;
using velko::test::processLog;

// ---------------------------------------------------------------------------------------------
// Packing alone, on lifetimes given in packing order.

struct PackingCase
{
    const char* name;
    std::vector<ka::SignalLifetime> signals;
    std::vector<int> groupOf;
    std::vector<int> groupHeights;
};

TEST(BufferPacking, FirstFitAndOneEach)
{
    const std::vector<PackingCase> cases = {
        {"empty", {}, {}, {}},
        {"A still read when B is written", {{0, 1, 1}, {1, 2, 1}}, {0, 1}, {1, 1}},
        {"C fits after A", {{0, 1, 1}, {1, 2, 1}, {2, 3, 1}}, {0, 1, 0}, {1, 1}},
        {"A never goes in front of C", {{2, 3, 1}, {0, 1, 1}, {1, 2, 1}}, {0, 1, 2}, {1, 1, 1}},
        {"fits into a gap between two", {{0, 0, 1}, {4, 5, 1}, {1, 3, 1}}, {0, 0, 0}, {1}},
        {"touching lifetimes never share", {{0, 2, 1}, {2, 4, 1}}, {0, 1}, {1, 1}},
        {"a tall signal gets a group of its own",
         {{0, 9000, 4}, {1, 2, 1}, {3, 4, 1}},
         {0, 1, 1},
         {4, 1}},
        {"a short tall signal is still never shared", {{0, 1, 2}, {5, 6, 1}}, {0, 1}, {2, 1}},
        {"second group taken when the first is busy",
         {{0, 5, 1}, {0, 1, 1}, {2, 3, 1}},
         {0, 1, 1},
         {1, 1}},
    };
    for (const PackingCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        const ka::BufferPacking p = ka::packSignalBuffers(c.signals);
        EXPECT_EQ(p.groupOf, c.groupOf);
        EXPECT_EQ(p.groupHeights, c.groupHeights);
    }
}

// ---------------------------------------------------------------------------------------------
// Whole graphs.

// A root container at 44100 Hz, vector size 64, of test procs.
class Graph
{
public:
    Graph()
    {
        velko::test::registerGraphTestProcs();
        // Signal names are packed in the order of their symbols: make the first letters come
        // in alphabetical order, as they do in a program that compiles before naming them.
        for (const char* letter : {"A", "B", "C", "D", "E", "F", "G", "H"}) ka::Symbol s(letter);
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
    KAProc* proc(const char* path) { return root.getProc(ka::Path(path)); }
    KASignal* out(const char* path, int port = 1) { return proc(path)->getOutput(port); }
    int prepare()
    {
        const int err = root.prepareToProcess();
        root.setEnabled(true);
        return err;
    }

    KAProcContainer root;
};

bool lettersInOrder()
{
    return ka::Symbol("A") < ka::Symbol("B") && ka::Symbol("B") < ka::Symbol("C") &&
           ka::Symbol("C") < ka::Symbol("D");
}

// One graph: procs in order (class, name), pipes "src.out>dst.in", the output ports expected to
// share one buffer, and those expected to have buffers of their own.
struct GraphCase
{
    const char* name;
    std::vector<std::pair<const char*, const char*>> procs;
    std::vector<std::string> pipes;
    std::vector<std::pair<std::string, std::string>> shared;
    std::vector<std::pair<std::string, std::string>> separate;
    int poolBuffers;
};

// "proc.port" into a proc name and a port number.
std::pair<std::string, int> portOf(const std::string& text)
{
    const std::size_t dot = text.find('.');
    return {text.substr(0, dot), std::stoi(text.substr(dot + 1))};
}

TEST(Compile, BufferSharingInSmallGraphs)
{
    const std::vector<GraphCase> cases = {
        {"chain of three: A is still read when B is written",
         {{"test_graph_source", "p1"}, {"test_graph_add", "p2"}, {"test_graph_add", "p3"}},
         {"p1.out>p2.in1", "p2.out>p3.in1"},
         {},
         {{"p1.1", "p2.1"}, {"p1.1", "p3.1"}, {"p2.1", "p3.1"}},
         // two shared buffers, one of its own for p3's unread output
         3},
        {"chain of four: C goes after A",
         {{"test_graph_source", "p1"},
          {"test_graph_add", "p2"},
          {"test_graph_add", "p3"},
          {"test_graph_add", "p4"}},
         {"p1.out>p2.in1", "p2.out>p3.in1", "p3.out>p4.in1"},
         {{"p1.1", "p3.1"}},
         {{"p1.1", "p2.1"}, {"p2.1", "p3.1"}, {"p3.1", "p4.1"}},
         3},
        {"fan-out: one signal alive until its last reader",
         {{"test_graph_source", "src"},
          {"test_graph_add", "r1"},
          {"test_graph_add", "r2"},
          {"test_graph_add", "r3"},
          {"test_graph_sink", "end"}},
         {"src.out>r1.in1", "src.out>r2.in1", "src.out>r3.in1", "r1.out>end.in"},
         {},
         {{"src.1", "r1.1"}},
         // src, r1, and the unread outputs of r2 and r3
         4},
        {"a tall signal keeps its own buffer",
         {{"test_graph_source", "a"},
          {"test_graph_tall", "t"},
          {"test_graph_sink", "s1"},
          {"test_graph_source", "b"},
          {"test_graph_sink", "s2"}},
         {"a.out>t.in", "t.out>s1.in", "b.out>s2.in"},
         {},
         {{"t.1", "a.1"}, {"t.1", "b.1"}},
         2},
        {"two outputs of one proc never share",
         {{"test_graph_source", "s"},
          {"test_graph_pair", "p"},
          {"test_graph_add", "m"},
          {"test_graph_sink", "end"}},
         {"s.out>p.in", "p.a>m.in1", "p.b>m.in2", "m.out>end.in"},
         {{"s.1", "m.1"}},
         {{"p.1", "p.2"}, {"p.1", "m.1"}, {"p.2", "m.1"}},
         3},
    };
    for (const GraphCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        Graph g;
        if (!lettersInOrder()) GTEST_SKIP() << "signal names were interned out of order";
        for (const auto& p : c.procs) g.add(p.first, p.second);
        for (const std::string& pipe : c.pipes)
        {
            const std::size_t arrow = pipe.find('>');
            const std::string from = pipe.substr(0, arrow);
            const std::string to = pipe.substr(arrow + 1);
            const std::size_t fd = from.find('.');
            const std::size_t td = to.find('.');
            g.pipe(from.substr(0, fd).c_str(), from.substr(fd + 1).c_str(),
                   to.substr(0, td).c_str(), to.substr(td + 1).c_str());
        }
        DebugCapture capture;
        g.root.compile();
        EXPECT_EQ(capture.take(), "");
        EXPECT_EQ(g.root.getNumPoolBuffers(), c.poolBuffers);
        auto buffer = [&](const std::string& text)
        {
            const auto [name, port] = portOf(text);
            return g.out(name.c_str(), port);
        };
        for (const auto& s : c.shared)
            EXPECT_EQ(buffer(s.first), buffer(s.second)) << s.first << " " << s.second;
        for (const auto& s : c.separate)
            EXPECT_NE(buffer(s.first), buffer(s.second)) << s.first << " " << s.second;
        // Every output has a buffer of its own pool, never the null output.
        for (const auto& p : c.procs)
            for (int port = 1; port <= g.proc(p.second)->getNumOutputs(); ++port)
            {
                EXPECT_NE(g.out(p.second, port), nullptr);
                EXPECT_NE(g.out(p.second, port), &g.root.getNullOutput());
            }
    }
}

TEST(Compile, FanOutReadersShareOneSignal)
{
    Graph g;
    g.add("test_graph_source", "src");
    g.add("test_graph_add", "r1");
    g.add("test_graph_add", "r2");
    g.add("test_graph_add", "r3");
    g.pipe("src", "out", "r1", "in1");
    g.pipe("src", "out", "r2", "in2");
    g.pipe("src", "out", "r3", "in1");
    g.root.compile();
    const KASignal* s = g.out("src");
    EXPECT_EQ(g.proc("r1")->getInput(1), s);
    EXPECT_EQ(g.proc("r2")->getInput(2), s);
    EXPECT_EQ(g.proc("r3")->getInput(1), s);
    // The readers' outputs are written while the source is still read.
    EXPECT_NE(g.out("r1"), s);
    EXPECT_NE(g.out("r2"), s);
}

TEST(Compile, TallSignalsGetAFullBuffer)
{
    Graph g;
    g.add("test_graph_source", "a");
    g.add("test_graph_tall", "t");
    g.add("test_graph_sink", "s");
    g.pipe("a", "out", "t", "in");
    g.pipe("t", "out", "s", "in");
    g.root.compile();
    EXPECT_EQ(g.out("t")->getWidth(), 64);
    EXPECT_EQ(g.out("t")->getHeight(), 4);
    g.proc("a")->setParam(ka::Symbol("value"), KAProperty(2.0f));
    ASSERT_EQ(g.prepare(), 0);
    g.root.process();
    EXPECT_EQ((*g.out("t"))(5, 3), 8.0f);
}

TEST(Compile, PublishedOutputsStayAliveToTheEnd)
{
    // Operation 2's output, read at 3, is published in a container of six: it is then alive
    // [2, 5], so the signal written at 4 cannot take its buffer. Unpublished it ends at 3 and the
    // later signal shares its buffer.
    for (bool published : {false, true})
    {
        SCOPED_TRACE(published);
        Graph g;
        if (!lettersInOrder()) GTEST_SKIP() << "signal names were interned out of order";
        g.add("test_graph_sink", "idle0");
        g.add("test_graph_sink", "idle1");
        g.add("test_graph_source", "p2");
        g.add("test_graph_add", "r3");
        g.add("test_graph_source", "q4");
        g.add("test_graph_sink", "s5");
        g.pipe("p2", "out", "r3", "in1");
        g.pipe("q4", "out", "s5", "in");
        if (published) g.root.publishOutput(ka::Path("p2"), ka::Symbol("out"), ka::Symbol("o"));
        g.root.compile();
        EXPECT_EQ(g.out("p2") == g.out("q4"), !published);
        if (published)
        {
            EXPECT_EQ(g.root.getOutput(1), g.out("p2"));
        }
    }
}

TEST(Compile, OperationsFollowTheProcList)
{
    Graph g;
    g.add("test_graph_sink", "late_reader");
    g.add("test_graph_source", "writer");
    g.add("container", "inner");
    g.pipe("writer", "out", "late_reader", "in");
    auto* inner = dynamic_cast<KAProcContainer*>(g.proc("inner"));
    ASSERT_EQ(inner->addProc(ka::Symbol("test_graph_source"), ka::Symbol("deep")), 0);
    g.root.compile();
    ASSERT_EQ(g.root.getOperations().size(), 3u);
    EXPECT_EQ(g.root.getOperations()[0]->getName(), ka::Symbol("late_reader"));
    ASSERT_EQ(inner->getOperations().size(), 1u);
    g.proc("writer")->setParam(ka::Symbol("value"), KAProperty(6.0f));
    ASSERT_EQ(g.prepare(), 0);
    processLog().clear();
    g.root.process();
    // A reader that runs first hears the previous vector.
    EXPECT_EQ(processLog(), (std::vector<std::string>{"late_reader", "writer", "deep"}));
    EXPECT_EQ(dynamic_cast<GraphTestProc*>(g.proc("late_reader"))->lastInput, 0.0f);
    g.root.process();
    EXPECT_EQ(dynamic_cast<GraphTestProc*>(g.proc("late_reader"))->lastInput, 6.0f);
}

TEST(Compile, CompilingTwiceRunsEveryOperationOnce)
{
    Graph g;
    g.add("test_graph_source", "src");
    g.add("test_graph_add", "add");
    g.add("container", "inner");
    auto* inner = dynamic_cast<KAProcContainer*>(g.proc("inner"));
    ASSERT_EQ(inner->addProc(ka::Symbol("test_graph_source"), ka::Symbol("deep")), 0);
    g.pipe("src", "out", "add", "in1");
    g.root.publishOutput(ka::Path("add"), ka::Symbol("out"), ka::Symbol("main"));
    g.proc("src")->setParam(ka::Symbol("value"), KAProperty(1.5f));
    g.root.compile();
    const int buffers = g.root.getNumPoolBuffers();
    g.root.compile();
    EXPECT_EQ(g.root.getNumPoolBuffers(), buffers);
    EXPECT_EQ(g.root.getOperations().size(), 3u);
    EXPECT_EQ(inner->getOperations().size(), 1u);
    ASSERT_EQ(g.prepare(), 0);
    processLog().clear();
    g.root.process();
    EXPECT_EQ(processLog(), (std::vector<std::string>{"src", "add", "deep"}));
    EXPECT_EQ((*g.root.getOutput(1))(0), 1.5f);
    EXPECT_EQ(g.proc("add")->getInput(1), g.out("src"));
}

TEST(Compile, UnreadOutputsNeverShareWhatAnotherProcResizes)
{
    // A display-like proc sizes its unread output to 256 x 2 and fills it; the procs prepared
    // after it size theirs to 64 x 1. Sharing one stand-in buffer would shrink the display's
    // under it (the sanitizer run catches the overflow).
    Graph g;
    g.add("test_graph_wide", "scope");
    g.add("test_graph_source", "a");
    g.add("test_graph_pair", "p");
    g.pipe("a", "out", "p", "in");
    g.root.compile();
    ASSERT_EQ(g.prepare(), 0);
    g.root.process();
    EXPECT_EQ(g.out("scope")->getWidth(), 256);
    EXPECT_EQ(g.out("scope")->getHeight(), 2);
    EXPECT_EQ((*g.out("scope"))(255, 1), 7.0f);
    std::set<const KASignal*> unread = {g.out("scope"), g.out("p", 1), g.out("p", 2)};
    EXPECT_EQ(unread.size(), 3u);
    EXPECT_EQ(unread.count(&g.root.getNullOutput()), 0u);
    EXPECT_EQ(unread.count(g.out("a")), 0u);
}

TEST(Compile, AnUnmappedPublishedOutputKeepsItsPort)
{
    Graph g;
    g.add("container", "inner");
    g.add("test_graph_source", "top");
    auto* inner = dynamic_cast<KAProcContainer*>(g.proc("inner"));
    ASSERT_EQ(inner->addProc(ka::Symbol("test_graph_source"), ka::Symbol("deep")), 0);
    g.proc("inner/deep")->setParam(ka::Symbol("value"), KAProperty(2.0f));
    g.proc("top")->setParam(ka::Symbol("value"), KAProperty(3.0f));
    // The first publication names a proc of the child: it cannot be mapped here.
    g.root.publishOutput(ka::Path("inner/deep"), ka::Symbol("out"), ka::Symbol("nested"));
    g.root.publishOutput(ka::Path("top"), ka::Symbol("out"), ka::Symbol("direct"));
    DebugCapture capture;
    g.root.compile();
    EXPECT_EQ(capture.take(), "compile error: can\u2019t connect output for proc deep !\n");
    EXPECT_EQ(g.root.getOutput(2), g.out("top"));
    ASSERT_NE(g.root.getOutput(1), nullptr);
    EXPECT_NE(g.root.getOutput(1), g.out("top"));
    ASSERT_EQ(g.prepare(), 0);
    g.root.process();
    EXPECT_EQ((*g.root.getOutput(2))(0), 3.0f);
    // Processing still copies the nested proc's output into its port.
    EXPECT_EQ((*g.root.getOutput(1))(0), 2.0f);
}

TEST(Compile, ProblemsAreReportedAndSkipped)
{
    Graph g;
    g.add("container", "inner");
    g.add("test_graph_add", "a");
    auto* inner = dynamic_cast<KAProcContainer*>(g.proc("inner"));
    ASSERT_EQ(inner->addProc(ka::Symbol("test_graph_source"), ka::Symbol("x")), 0);
    ASSERT_EQ(inner->addProc(ka::Symbol("test_graph_add"), ka::Symbol("y")), 0);
    // A pipe between procs of the child, recorded here through longer paths.
    g.pipe("inner/x", "out", "inner/y", "in1");
    // An input published on a proc of the child, and one naming an input the proc lacks.
    g.root.publishInput(ka::Path("inner/y"), ka::Symbol("in2"), ka::Symbol("deep_in"));
    DebugCapture capture;
    g.root.publishInput(ka::Path("a"), ka::Symbol("nope"), ka::Symbol("bad_in"));
    capture.take();
    g.root.compile();
    EXPECT_EQ(capture.take(), "error: KAProcContainer root ::compile(): no compile op named y\n"
                              "error: KAProcContainer root ::compile(): bad input for a\n"
                              "compile(): NULL operation!\n");
    EXPECT_EQ(g.proc("inner/y")->getInput(1), nullptr);
    ASSERT_EQ(g.prepare(), 0);
    // Left unconnected, it reads the null input.
    EXPECT_EQ(g.proc("inner/y")->getInput(1), &inner->getNullInput());
}

TEST(Compile, PublishedInputsReachTheProcsInside)
{
    Graph g;
    g.add("test_graph_source", "src");
    g.add("container", "voice");
    g.add("test_graph_sink", "after");
    auto* voice = dynamic_cast<KAProcContainer*>(g.proc("voice"));
    ASSERT_EQ(voice->addProc(ka::Symbol("test_graph_add"), ka::Symbol("osc")), 0);
    voice->publishInput(ka::Path("osc"), ka::Symbol("in2"), ka::Symbol("pitch"));
    voice->publishOutput(ka::Path("osc"), ka::Symbol("out"), ka::Symbol("audio"));
    g.pipe("src", "out", "voice", "pitch");
    g.pipe("voice", "audio", "after", "in");
    g.proc("src")->setParam(ka::Symbol("value"), KAProperty(0.25f));
    g.proc("voice/osc")->setParam(ka::Symbol("offset"), KAProperty(1.0f));
    g.root.compile();
    EXPECT_EQ(g.proc("voice/osc")->getInput(2), g.out("src"));
    ASSERT_EQ(g.prepare(), 0);
    g.root.process();
    EXPECT_EQ(dynamic_cast<GraphTestProc*>(g.proc("after"))->lastInput, 1.25f);
}

TEST(Compile, ATallPublishedOutputKeepsItsRowsThroughPreparation)
{
    Graph g;
    g.add("test_graph_source", "a");
    g.add("test_graph_tall", "t");
    g.pipe("a", "out", "t", "in");
    g.root.publishOutput(ka::Path("t"), ka::Symbol("out"), ka::Symbol("rows"));
    g.proc("a")->setParam(ka::Symbol("value"), KAProperty(1.0f));
    g.root.compile();
    ASSERT_EQ(g.prepare(), 0);
    EXPECT_EQ(g.root.getOutput(1)->getHeight(), 4);
    g.root.process();
    EXPECT_EQ((*g.root.getOutput(1))(63, 3), 4.0f);
}

// A child container's published output may be written straight into its port's buffer instead
// of being copied there at the end of the child's vector, but only where nobody can tell: here
// "b" is also read by "a", which runs before it and so reads the vector before's value. The
// buffer of the port of "b" is taken by "q" and "s" between the child's vectors, so writing "b"
// into it would feed "a" the 7 of "q". "c", read only after it runs, is written in place.
TEST(Compile, ChildOutputsWrittenInPlaceOnlyWhereNothingInsideTellsTheDifference)
{
    velko::test::registerGraphTestProcs();
    KAProcContainer root;
    root.makeRoot(ka::Symbol("root"));
    root.setSampleRate(44100.0f);
    root.setVectorSize(64);
    const auto element = ka::parseGraphDescription(juce::String(R"(<rootproc>
        <proc class="container" name="box">
            <proc class="test_graph_add" name="a"/>
            <proc class="test_graph_source" name="b" value="5"/>
            <proc class="test_graph_add" name="c" offset="1"/>
            <connect from="b" output="out" to="a" input="in1"/>
            <connect from="b" output="out" to="c" input="in1"/>
            <output proc="a" output="out" alias="a_out"/>
            <output proc="b" output="out" alias="b_out"/>
            <output proc="c" output="out" alias="c_out"/>
        </proc>
        <proc class="test_graph_sink" name="sink_b"/>
        <proc class="test_graph_sink" name="sink_c"/>
        <proc class="test_graph_source" name="q" value="7"/>
        <proc class="test_graph_sink" name="s"/>
        <connect from="box" output="b_out" to="sink_b" input="in"/>
        <connect from="box" output="c_out" to="sink_c" input="in"/>
        <connect from="q" output="out" to="s" input="in"/>
        <output proc="box" output="a_out" alias="out"/>
    </rootproc>)"));
    ASSERT_NE(element, nullptr);
    root.buildGraph(element.get());
    root.compile();
    ASSERT_EQ(root.prepareToProcess(), 0);
    root.setEnabled(true);
    auto* box = dynamic_cast<KAProcContainer*>(root.getProc(ka::Path("box")));
    ASSERT_NE(box, nullptr);
    auto* sinkB = dynamic_cast<GraphTestProc*>(root.getProc(ka::Path("sink_b")));
    auto* sinkC = dynamic_cast<GraphTestProc*>(root.getProc(ka::Path("sink_c")));
    ASSERT_NE(sinkB, nullptr);
    ASSERT_NE(sinkC, nullptr);

    for (int vector = 1; vector <= 3; ++vector)
    {
        SCOPED_TRACE(vector);
        root.process();
        EXPECT_EQ((*root.getOutput(1))(0), vector == 1 ? 0.0f : 5.0f);
        EXPECT_EQ(sinkB->lastInput, 5.0f);
        EXPECT_EQ(sinkC->lastInput, 6.0f);
    }
    EXPECT_EQ(box->getProc(ka::Path("c"))->getOutput(1), box->getOutput(3));
    EXPECT_NE(box->getProc(ka::Path("b"))->getOutput(1), box->getOutput(2));
}

} // namespace
