// Tests of containers built in code: procs by name and path, pipes, published ports and
// parameters, routing, signal taps, enabling, preparation, processing and the lookup of a proc's
// partner by the start of its name.
#include "dsp/ProcContainer.h"

#include "core/Clock.h"
#include "core/TextStream.h"
#include "core/TextUtils.h"
#include "dsp/SiblingLookup.h"
#include "procs/ProcRingBuffer.h"
#include "support/DebugCapture.h"
#include "support/GraphTestProcs.h"
#include "support/SpecialFloats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using velko::test::DebugCapture;
using velko::test::GraphTestProc;
using velko::test::processLog;

// A root container at 44100 Hz with vector size 64, enabled after preparation.
class Root
{
public:
    // Each Root registers the graph test proc classes first, so that addProc can create
    // "test_graph_*" procs by class name. LaneRunGraph builds two Roots, so this runs more than
    // once in a test.
    explicit Root(float rate = 44100.0f)
    {
        velko::test::registerGraphTestProcs();
        // The container is named "root". Expected debug messages such as "in container root" and
        // "*** proc root error" depend on this name.
        root.makeRoot(ka::Symbol("root"));
        root.setSampleRate(rate);
        // Vector size 64 matches the KASignal(64, 1, 1) signals the tests build and the width of
        // 64 checked on outputs.
        root.setVectorSize(64);
    }

    // Returns addProc's code unchanged: 0 on success, or an error such as KAProc::nameInUseErr or
    // KAProc::newProcErr, which the tests compare against.
    int add(const char* className, const char* name)
    {
        return root.addProc(ka::Symbol(className), ka::Symbol(name));
    }
    // Null when the path names nothing. A path that runs through a proc that is not a container
    // also prints a message, as FindingProcsByPath checks.
    KAProc* proc(const char* path) { return root.getProc(ka::Path(path)); }
    // The dynamic_cast yields null for procs that are not GraphTestProc, such as containers or
    // ring-buffer taps.
    GraphTestProc* testProc(const char* path) { return dynamic_cast<GraphTestProc*>(proc(path)); }
    KAProcContainer* container(const char* path)
    {
        return dynamic_cast<KAProcContainer*>(proc(path));
    }
    // Returns nothing. A failed pipe shows only as debug text and as an unchanged pipe list.
    void pipe(const char* src, const char* output, const char* dst, const char* input)
    {
        root.addPipe(ka::Path(src), ka::Symbol(output), ka::Path(dst), ka::Symbol(input));
    }
    // Compiles, prepares, then enables. Enabling happens even when preparation fails, so callers
    // must check the returned code; the tests ASSERT that it is 0.
    int compileAndPrepare()
    {
        root.compile();
        const int err = root.prepareToProcess();
        root.setEnabled(true);
        return err;
    }

    // Public so that tests can call the container API directly, beyond the helpers.
    KAProcContainer root;
};

// Names are copied in list order, so comparing the result checks both membership and order.
std::vector<std::string> names(const std::vector<KAProc*>& procs)
{
    std::vector<std::string> result;
    for (KAProc* p : procs) result.push_back(p->getName().getText().getText());
    return result;
}

TEST(Container, AddingANameTwiceKeepsTheFirstProc)
{
    Root g;
    ASSERT_EQ(g.add("test_graph_source", "lp"), 0);
    KAProc* first = g.proc("lp");
    DebugCapture capture;
    // The failed add leaves the original proc in place: the pointer still matches and the list
    // still holds one proc.
    EXPECT_EQ(g.add("test_graph_add", "lp"), KAProc::nameInUseErr);
    EXPECT_EQ(capture.take(), "KAProcContainer: addProc: name lp already in use!\n");
    EXPECT_EQ(g.proc("lp"), first);
    EXPECT_EQ(g.root.getProcList().size(), 1u);

    // The factory's message has no trailing newline, so it and the container's message run
    // together as one line of captured text.
    EXPECT_EQ(g.add("no_such_class", "x"), KAProc::newProcErr);
    EXPECT_EQ(capture.take(), "KAProcFactory::createProc: class no_such_class not found!!"
                              "KAProcContainer: newProc: couldn't create!\n");
    EXPECT_EQ(g.proc("x"), nullptr);
}

TEST(Container, NewProcsHaveTheContainersContextAndClassPorts)
{
    Root g;
    ASSERT_EQ(g.add("test_graph_add", "a"), 0);
    ASSERT_EQ(g.add("container", "inner"), 0);
    KAProc* a = g.proc("a");
    // A new proc's context is the container it was added to, viewed as a KADSPContext.
    EXPECT_EQ(a->getContext(), static_cast<KADSPContext*>(&g.root));
    EXPECT_EQ(a->getNumInputs(), 2);
    EXPECT_EQ(a->getNumOutputs(), 1);
    EXPECT_EQ(a->getName(), ka::Symbol("a"));
    // The class gives "test_graph_add" two inputs and one output, and the proc has been cleared
    // exactly once by the time addProc returns.
    EXPECT_EQ(dynamic_cast<GraphTestProc*>(a)->clears, 1);
    KAProcContainer* inner = g.container("inner");
    ASSERT_NE(inner, nullptr);
    // A nested container reports the outermost container as its root context; only the container
    // that had makeRoot called is root.
    EXPECT_EQ(inner->getRootContext(), static_cast<KADSPContext*>(&g.root));
    EXPECT_TRUE(g.root.isRoot());
    EXPECT_FALSE(inner->isRoot());
}

TEST(Container, FindingProcsByPath)
{
    Root g;
    ASSERT_EQ(g.add("test_graph_source", "src"), 0);
    ASSERT_EQ(g.add("container", "outer"), 0);
    ASSERT_EQ(g.container("outer")->addProc(ka::Symbol("container"), ka::Symbol("middle")), 0);
    ASSERT_EQ(
        g.container("outer/middle")->addProc(ka::Symbol("test_graph_sink"), ka::Symbol("deep")), 0);

    struct Case
    {
        const char* path;
        bool found;
        const char* message;
    };
    // Missing procs give null without any message. Only a path whose head is not a container
    // prints something.
    const Case cases[] = {
        {"src", true, ""},
        {"outer/middle/deep", true, ""},
        {"missing", false, ""},
        {"outer/missing", false, ""},
        {"src/deeper", false, "ack, head proc in name is not container!\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path);
        DebugCapture capture;
        EXPECT_EQ(g.proc(c.path) != nullptr, c.found);
        EXPECT_EQ(capture.take(), c.message);
    }
    // An empty path finds nothing.
    EXPECT_EQ(g.root.getProc(ka::Path()), nullptr);
}

TEST(Container, ConnectingProcsChecksPortsAndContexts)
{
    Root g;
    ASSERT_EQ(g.add("test_graph_source", "src"), 0);
    ASSERT_EQ(g.add("test_graph_add", "dst"), 0);
    ASSERT_EQ(g.add("container", "inner"), 0);
    ASSERT_EQ(g.container("inner")->addProc(ka::Symbol("test_graph_add"), ka::Symbol("other")), 0);
    KAProc* src = g.proc("src");
    KAProc* dst = g.proc("dst");
    // Here the signal is only given as a source to connect; its contents are never read.
    KASignal signal(64, 1, 1);
    src->setOutput(1, &signal);

    // Ports count from 1 in connectProcs: output 0 or input 0 is refused with code 19.
    EXPECT_EQ(g.root.connectProcs(src, 0, dst, 1), 19);
    EXPECT_EQ(g.root.connectProcs(src, 1, dst, 0), 19);
    // A destination inside a nested container is out of the root's scope and is refused with
    // connectScopeErr, even though the ports exist.
    EXPECT_EQ(g.root.connectProcs(src, 1, g.proc("inner/other"), 1), KAProc::connectScopeErr);
    EXPECT_EQ(g.root.connectProcs(src, 1, dst, 2), 0);
    EXPECT_EQ(dst->getInput(2), &signal);
    // A port beyond the class's inputs is made on connection.
    EXPECT_EQ(g.root.connectProcs(src, 1, dst, 5), 0);
    // Connecting to input 5 makes the input count 5, so the unused ports 3 and 4 are created too.
    EXPECT_EQ(dst->getNumInputs(), 5);
}

TEST(Container, PipeFailuresNameWhatIsMissing)
{
    Root g;
    ASSERT_EQ(g.add("test_graph_source", "src"), 0);
    ASSERT_EQ(g.add("test_graph_add", "dst"), 0);
    struct Case
    {
        const char* src;
        const char* output;
        const char* dst;
        const char* input;
        const char* message;
    };
    // When both procs are missing, both faults are joined with ": " in one message. Bad port names
    // print the proc's own lookup message first, then the container's.
    const Case cases[] = {
        {"x", "out", "dst", "in1",
         "KAProcContainer::addPipe failed: no src proc /x in container root\n"},
        {"src", "out", "y", "in1",
         "KAProcContainer::addPipe failed: no dest proc /y in container root\n"},
        {"x", "out", "y", "in1",
         "KAProcContainer::addPipe failed: no src proc /x in container root: no dest proc /y in "
         "container root\n"},
        {"src", "nope", "dst", "in1",
         "KAProc::getOutputIndex: null output index!\n"
         "KAProcContainer::addPipe failed: no src output nope of proc /src in container root\n"},
        {"src", "out", "dst", "nope",
         "KAProc::getInputIndex: proc dst has no input nope\n"
         "KAProcContainer::addPipe failed: no dest input nope of proc /dst in container root\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.message);
        DebugCapture capture;
        g.pipe(c.src, c.output, c.dst, c.input);
        EXPECT_EQ(capture.take(), c.message);
    }
    // None of the failing calls added a pipe.
    EXPECT_TRUE(g.root.getPipes().empty());
    g.pipe("src", "out", "dst", "in2");
    ASSERT_EQ(g.root.getPipes().size(), 1u);
    // Port names are stored as indices: "out" is output 1 and "in2" is input 2.
    EXPECT_EQ(g.root.getPipes()[0]->output, 1);
    EXPECT_EQ(g.root.getPipes()[0]->input, 2);
}

TEST(Container, PublishedInputsBecomeTheContainersPorts)
{
    Root g;
    ASSERT_EQ(g.add("container", "voice"), 0);
    KAProcContainer* voice = g.container("voice");
    ASSERT_EQ(voice->addProc(ka::Symbol("test_graph_add"), ka::Symbol("osc")), 0);
    ASSERT_EQ(voice->addProc(ka::Symbol("test_graph_sink"), ka::Symbol("env")), 0);
    // Published aliases become the container's inputs in publishing order: pitch1 is input 1 and
    // vel1 is input 2.
    voice->publishInput(ka::Path("osc"), ka::Symbol("in2"), ka::Symbol("pitch1"));
    voice->publishInput(ka::Path("env"), ka::Symbol("in"), ka::Symbol("vel1"));
    EXPECT_EQ(voice->getNumInputs(), 2);
    EXPECT_EQ(voice->getInputIndex(ka::Symbol("vel1")), 2);

    KASignal s(64, 1, 1);
    // Only the two published inputs exist, so 3 is out of bounds. Index 0 is accepted with code 0.
    EXPECT_EQ(voice->setInput(3, s), KAProc::inputBoundsErr);
    EXPECT_EQ(voice->setInput(0, s), 0);
    EXPECT_EQ(voice->setInput(2, s), 0);
    EXPECT_EQ(voice->getInput(2), &s);
    // Setting the container's input 2 reaches the proc behind the alias: env's input 1.
    EXPECT_EQ(voice->getProc(ka::Path("env"))->getInput(1), &s);
    // Clearing also passes through to the inner proc.
    voice->clearInput(2);
    EXPECT_EQ(voice->getInput(2), nullptr);
    EXPECT_EQ(voice->getProc(ka::Path("env"))->getInput(1), nullptr);

    DebugCapture capture;
    // An unknown alias gives index 0 with a message. With nothing published, any output name does
    // the same.
    EXPECT_EQ(voice->getInputIndex(ka::Symbol("gate1")), 0);
    EXPECT_EQ(voice->getOutputIndex(ka::Symbol("out")), 0);
    // Publishing from a missing proc only logs; no port is added.
    voice->publishInput(ka::Path("nothing"), ka::Symbol("in"), ka::Symbol("x"));
    voice->publishOutput(ka::Path("nothing"), ka::Symbol("out"), ka::Symbol("x"));
    EXPECT_EQ(capture.take(),
              "getInputIndex: input gate1 of proc voice not found\n"
              "KAProcContainer::getOutputIndex: output out of proc voice not found\n"
              "KAProcContainer::publishInput: proc /nothing not found in container voice!\n"
              "KAProcContainer::publishOutput: proc /nothing not found in container voice!\n");
}

TEST(Container, PublishingOutputs)
{
    Root g;
    ASSERT_EQ(g.add("test_graph_pair", "p"), 0);
    // Outputs take indices in publishing order, so "neg" is 1 and "pos" is 2.
    g.root.publishOutput(ka::Path("p"), ka::Symbol("b"), ka::Symbol("neg"));
    g.root.publishOutput(ka::Path("p"), ka::Symbol("a"), ka::Symbol("pos"));
    EXPECT_EQ(g.root.getNumOutputs(), 2);
    EXPECT_EQ(g.root.getOutputIndex(ka::Symbol("pos")), 2);

    DebugCapture capture;
    // A reused alias is refused. An unknown source output fails its lookup and is reported under
    // the root's name as error 19. Neither call adds an output.
    g.root.publishOutput(ka::Path("p"), ka::Symbol("a"), ka::Symbol("neg"));
    g.root.publishOutput(ka::Path("p"), ka::Symbol("c"), ka::Symbol("other"));
    EXPECT_EQ(capture.take(),
              "KAProcContainer::publishOutput: alias neg already in map for container root!\n"
              "KAProc::getOutputIndex: null output index!\n"
              "*** proc root error: unknown error 19\n");
    EXPECT_EQ(g.root.getNumPublishedOutputs(), 2);
}

TEST(Container, RoutingParameters)
{
    Root g;
    ASSERT_EQ(g.add("test_graph_source", "src"), 0);
    ASSERT_EQ(g.add("container", "inner"), 0);
    ASSERT_EQ(g.container("inner")->addProc(ka::Symbol("test_graph_add"), ka::Symbol("a")), 0);
    struct Case
    {
        const char* path;
        const char* param;
        float value;
        const char* message;
    };
    const Case cases[] = {
        {"src", "value", 2.5f, ""},
        {"inner/a", "offset", -1.0f, ""},
        {"this", "anything", 4.0f, ""},
        {"inner/this", "gain", 3.0f, ""},
        {"nowhere", "value", 1.0f,
         "KAProcContainer::routeParam: proc nowhere not found in container root!\n"},
        {"src/deeper", "value", 1.0f, "ack, head proc in param address is not container!\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path);
        DebugCapture capture;
        g.root.routeParam(ka::Path(c.path), ka::Symbol(c.param), KAProperty(c.value));
        EXPECT_EQ(capture.take(), c.message);
    }
    EXPECT_EQ(g.proc("src")->getFloatParam(ka::Symbol("value")), 2.5f);
    EXPECT_EQ(g.proc("inner/a")->getFloatParam(ka::Symbol("offset")), -1.0f);
    EXPECT_EQ(g.root.getFloatParam(ka::Symbol("anything")), 4.0f);
    EXPECT_EQ(g.container("inner")->getFloatParam(ka::Symbol("gain")), 3.0f);
    // A parameter set on a container through "this" marks that container's parameters as changed.
    EXPECT_TRUE(g.container("inner")->getParamsChanged());
}

TEST(Container, PublishedParametersLimitAndRouteTheirValue)
{
    Root g;
    ASSERT_EQ(g.add("test_graph_source", "s1"), 0);
    ASSERT_EQ(g.add("test_graph_source", "s2"), 0);
    // publishParam returns a handle to the published entry. An empty type symbol gives type
    // "float", and the entries are indexed from 0 in publishing order.
    auto level =
        g.root.publishParam(ka::Path("s1"), ka::Symbol("value"), ka::Symbol("level"), ka::Symbol());
    // Addresses are served in the order added: s1, then the missing "gone", then s2.
    g.root.addParamAddress(level, ka::Path("gone"), ka::Symbol("value"));
    g.root.addParamAddress(level, ka::Path("s2"), ka::Symbol("value"));
    auto name = g.root.publishParam(ka::Path("s1"), ka::Symbol("label"), ka::Symbol("name"),
                                    ka::Symbol("text"));
    EXPECT_EQ(g.root.getNumPublishedParams(), 2);
    EXPECT_EQ(level->getType(), ka::Symbol("float"));
    EXPECT_EQ(level->getIndex(), 0);
    EXPECT_EQ(name->getIndex(), 1);

    DebugCapture capture;
    // 7.5 comes back as 1.0 in the stored value and at both procs, so the value is limited before
    // it is stored and routed.
    g.root.setPublishedParam(0, KAProperty(7.5f));
    // The missing address reports; the ones around it are served.
    EXPECT_EQ(capture.take(),
              "KAProcContainer::routeParam: proc gone not found in container root!\n");
    EXPECT_EQ(g.root.getParamByIndex(0), 1.0f);
    EXPECT_EQ(g.proc("s1")->getFloatParam(ka::Symbol("value")), 1.0f);
    EXPECT_EQ(g.proc("s2")->getFloatParam(ka::Symbol("value")), 1.0f);

    // Out-of-range indices, high or negative, are ignored without a message.
    g.root.setPublishedParam(5, KAProperty(0.5f));
    g.root.setPublishedParam(-1, KAProperty(0.5f));
    EXPECT_EQ(capture.take(), "");
    EXPECT_EQ(g.root.getParamIndex(ka::Symbol("name")), 1);
    EXPECT_EQ(g.root.getParamIndex(ka::Symbol("unknown")), -1);
    EXPECT_EQ(capture.take(), "");
    EXPECT_FALSE(g.root.getParamPtr(2));
    EXPECT_FALSE(g.root.getParamPtr(-1));
    EXPECT_EQ(g.root.getParamPtr(1), name);
    // getParamByIndex is the only one of these calls that reports its range error; it returns 0.0.
    EXPECT_EQ(g.root.getParamByIndex(2), 0.0f);
    EXPECT_EQ(capture.take(), "KAProcContainer::getParamByIndex *** param index out of range!\n");

    // An alias published again is found at its new index; both stay in the array.
    g.root.publishParam(ka::Path("s2"), ka::Symbol("value"), ka::Symbol("level"), ka::Symbol());
    // Republishing "level" appends a third entry at index 2. Lookup by alias now finds the new
    // one, while index 0 still holds the old one.
    EXPECT_EQ(g.root.getParamIndex(ka::Symbol("level")), 2);
    EXPECT_EQ(g.root.getNumPublishedParams(), 3);

    // getParam falls back to the container's own parameter.
    g.root.routeParam(ka::Path("this"), ka::Symbol("copies"), KAProperty(5.0f));
    EXPECT_EQ(g.root.getParam(ka::Symbol("copies")), 5.0f);
    // "name" is published as a text parameter, and getParam reads it as 0.0.
    EXPECT_EQ(g.root.getParam(ka::Symbol("name")), 0.0f);
}

TEST(Container, TextParametersPassUnchanged)
{
    Root g;
    ASSERT_EQ(g.add("test_graph_source", "a"), 0);
    ASSERT_EQ(g.add("container", "b"), 0);
    auto scale = g.root.publishParam(ka::Path("a"), ka::Symbol("value"), ka::Symbol("scale"),
                                     ka::Symbol("text"));
    // The second address is a container, so the value lands in that container's own "scale"
    // parameter.
    g.root.addParamAddress(scale, ka::Path("b"), ka::Symbol("scale"));
    // Text values are passed to every address as given, with no limiting; the published entry
    // keeps the same text.
    g.root.setPublishedParam(0, KAProperty(ka::Text("just/7-limit.scl")));
    EXPECT_EQ(g.container("b")->getParamProperty(ka::Symbol("scale")).getTextValue(),
              ka::Text("just/7-limit.scl"));
    EXPECT_EQ(scale->getValueProperty().getTextValue(), ka::Text("just/7-limit.scl"));
}

TEST(Container, AddingAProcAfterAnother)
{
    Root g;
    ASSERT_EQ(g.add("test_graph_source", "a"), 0);
    ASSERT_EQ(g.add("test_graph_source", "c"), 0);
    DebugCapture capture;
    // addProcAfter places the new proc right after the named one, between a and c.
    EXPECT_EQ(g.root.addProcAfter(ka::Symbol("test_graph_sink"), ka::Symbol("b"), ka::Symbol("a")),
              0);
    EXPECT_EQ(names(g.root.getProcList()), (std::vector<std::string>{"a", "b", "c"}));
    // A missing anchor returns 22 and logs. An existing name is refused even when the anchor
    // exists.
    EXPECT_EQ(g.root.addProcAfter(ka::Symbol("test_graph_sink"), ka::Symbol("d"), ka::Symbol("z")),
              22);
    EXPECT_EQ(g.root.addProcAfter(ka::Symbol("test_graph_sink"), ka::Symbol("b"), ka::Symbol("c")),
              KAProc::nameInUseErr);
    EXPECT_EQ(capture.take(), "KAProcContainer::addProcAfter: z not found in container root!\n"
                              "KAProcContainer: addProcAfter: name b already in use!\n");
}

TEST(Container, PerVoiceTapsFollowTheTappedProc)
{
    Root g;
    // The voice count is set before the taps are added. The wildcard symbols expand to one tap per
    // voice, numbered 1 to 4.
    g.root.setMaxVoices(4);
    ASSERT_EQ(g.add("test_graph_voices", "the_midi_inputs"), 0);
    ASSERT_EQ(g.add("test_graph_sink", "after"), 0);
    DebugCapture capture;
    EXPECT_EQ(g.root.addSignalBuffers(ka::Path("the_midi_inputs"), ka::Symbol("pitch*"),
                                      ka::Symbol("key_pitch_out*"), 2, 32, 1),
              0);
    // Each tap is inserted directly after the tapped proc, pushing earlier taps down, so the list
    // reads 4, 3, 2, 1 before "after".
    EXPECT_EQ(names(g.root.getProcList()),
              (std::vector<std::string>{"the_midi_inputs", "key_pitch_out4", "key_pitch_out3",
                                        "key_pitch_out2", "key_pitch_out1", "after"}));
    EXPECT_EQ(capture.take(), "");

    std::vector<KAProc*> taps;
    // Gathering returns the taps in voice order 1 to 4, whatever their place in the proc list.
    g.root.gatherSignalBuffers(ka::Path("the_midi_inputs"), ka::Symbol("key_pitch_out*"), taps);
    EXPECT_EQ(names(taps), (std::vector<std::string>{"key_pitch_out1", "key_pitch_out2",
                                                     "key_pitch_out3", "key_pitch_out4"}));
    // The arguments 2, 32, 1 become the ring buffer's mode 2, length 32 and frame_size 1.
    EXPECT_EQ(taps[0]->getFloatParam(ka::Symbol("length")), 32.0f);
    EXPECT_EQ(taps[0]->getFloatParam(ka::Symbol("mode")), 2.0f);
    EXPECT_EQ(taps[0]->getFloatParam(ka::Symbol("frame_size")), 1.0f);

    // Each tap hears its own voice once the graph runs.
    ASSERT_EQ(g.compileAndPrepare(), 0);
    g.root.process();
    for (int v = 0; v < 4; ++v)
    {
        SCOPED_TRACE(v);
        KASignal out(32, 1, 1);
        auto* ring = dynamic_cast<KAProcRingBuffer*>(taps[static_cast<std::size_t>(v)]);
        ASSERT_NE(ring, nullptr);
        EXPECT_EQ(ring->readToSignal(out, 32, 0), 32);
        // After one vector, the last sample read from voice v's tap is v + 1, so each tap carries
        // only its own voice.
        EXPECT_EQ(out(31), static_cast<float>(v + 1));
    }
}

TEST(Container, TapsInNestedContainersAndTheirFailures)
{
    Root g;
    ASSERT_EQ(g.add("container", "voice"), 0);
    ASSERT_EQ(g.add("test_graph_source", "plain"), 0);
    ASSERT_EQ(g.container("voice")->addProc(ka::Symbol("test_graph_source"), ka::Symbol("env")), 0);
    DebugCapture capture;
    // The tap for "voice/env" is made inside "voice", next to env, not in the root.
    g.root.addSignalBuffers(ka::Path("voice/env"), ka::Symbol("out"), ka::Symbol("env_out"), 2, 128,
                            1);
    g.root.addSignalBuffers(ka::Path("gone"), ka::Symbol("out"), ka::Symbol("x"), 2, 128, 1);
    g.root.addSignalBuffers(ka::Path("plain/x"), ka::Symbol("out"), ka::Symbol("x"), 2, 128, 1);
    // A tap named like a proc that exists is refused.
    g.root.addSignalBuffers(ka::Path("voice/env"), ka::Symbol("out"), ka::Symbol("env"), 2, 128, 1);
    EXPECT_EQ(capture.take(),
              "KAProcContainer::addSignalBuffers: proc gone not found in container root!\n"
              "KAProcContainer::addSignalBuffers: ack, head proc plain is not container!\n"
              "KAProcContainer: addProcAfter: name env already in use!\n");
    // Of the four requests only the first made a tap; the failures leave both lists unchanged.
    EXPECT_EQ(names(g.container("voice")->getProcList()),
              (std::vector<std::string>{"env", "env_out"}));

    std::vector<KAProc*> taps;
    g.root.gatherSignalBuffers(ka::Path("voice/env"), ka::Symbol("env_out"), taps);
    // A tap name that matches nothing adds nothing and logs nothing. Missing or non-container
    // paths log the same way addSignalBuffers does.
    g.root.gatherSignalBuffers(ka::Path("voice/env"), ka::Symbol("not_a_tap"), taps);
    g.root.gatherSignalBuffers(ka::Path("gone"), ka::Symbol("env_out"), taps);
    g.root.gatherSignalBuffers(ka::Path("plain/x"), ka::Symbol("env_out"), taps);
    EXPECT_EQ(names(taps), (std::vector<std::string>{"env_out"}));
    EXPECT_EQ(capture.take(),
              "KAProcContainer::gatherSignalBuffers: proc gone not found in container root!\n"
              "KAProcContainer::gatherSignalBuffers: ack, head proc plain is not container!\n");
}

TEST(Container, TapSizesFromOutsideAreLimited)
{
    Root g;
    ASSERT_EQ(g.add("test_graph_source", "src"), 0);
    DebugCapture capture;
    // 1 << 30 is 1073741824 and 1 << 20 is 1048576. The tap is still made, with both sizes cut
    // down to the container's limits of 65536 and 4096.
    g.root.addSignalBuffers(ka::Path("src"), ka::Symbol("out"), ka::Symbol("huge"), 2, 1 << 30,
                            1 << 20);
    EXPECT_EQ(capture.take(), "KAProcContainer::addBufferProcAfter: tap huge of length 1073741824 "
                              "and frame size 1048576 limited to 65536 and 4096!\n");
    KAProc* tap = g.proc("huge");
    ASSERT_NE(tap, nullptr);
    EXPECT_EQ(tap->getFloatParam(ka::Symbol("length")),
              static_cast<float>(KAProcContainer::kMaxTapLength));
    EXPECT_EQ(tap->getFloatParam(ka::Symbol("frame_size")),
              static_cast<float>(KAProcContainer::kMaxTapFrameSize));
}

TEST(Container, DisablingTheRootReachesNestedContainers)
{
    Root g;
    ASSERT_EQ(g.add("container", "a"), 0);
    ASSERT_EQ(g.container("a")->addProc(ka::Symbol("container"), ka::Symbol("b")), 0);
    KAProcContainer* b = g.container("a/b");
    ASSERT_NE(b, nullptr);
    // Enabling the root reaches the container two levels down. isProcEnabled accepts a null proc
    // here and reports true.
    g.root.setEnabled(true);
    EXPECT_TRUE(b->isEnabled());
    EXPECT_TRUE(b->isProcEnabled(nullptr));
    // Disabling the root turns off every nested container as well.
    g.root.setEnabled(false);
    EXPECT_FALSE(b->isEnabled());
    EXPECT_FALSE(g.container("a")->isEnabled());
    EXPECT_FALSE(g.root.isEnabled());
}

TEST(Container, ProcessingRunsOperationsAndCopiesOutputs)
{
    Root g;
    ASSERT_EQ(g.add("test_graph_source", "src"), 0);
    ASSERT_EQ(g.add("test_graph_add", "add"), 0);
    // src outputs 3.0 and add adds its offset of 1.0, so after one process the published output
    // holds 3 + 1 = 4.
    g.proc("src")->setParam(ka::Symbol("value"), KAProperty(3.0f));
    g.proc("add")->setParam(ka::Symbol("offset"), KAProperty(1.0f));
    g.pipe("src", "out", "add", "in1");
    g.root.publishOutput(ka::Path("add"), ka::Symbol("out"), ka::Symbol("main"));
    ASSERT_EQ(g.compileAndPrepare(), 0);
    processLog().clear();
    g.root.process();
    // The operations ran once each, in the order the procs were added, which is also the pipe's
    // direction.
    EXPECT_EQ(processLog(), (std::vector<std::string>{"src", "add"}));
    // The published alias "main" is root output 1. It has the vector width of 64 and the root's
    // rate.
    ASSERT_NE(g.root.getOutput(1), nullptr);
    EXPECT_EQ((*g.root.getOutput(1))(63), 4.0f);
    EXPECT_EQ(g.root.getOutput(1)->getWidth(), 64);
    EXPECT_EQ(g.root.getOutput(1)->getRate(), 44100.0f);

    int count = 0;
    // The count is 2: the two procs.
    g.root.countEnabledProcs(count);
    EXPECT_EQ(count, 2);
}

TEST(Container, ADisabledContainerDoesNothing)
{
    Root g;
    ASSERT_EQ(g.add("test_graph_source", "src"), 0);
    g.proc("src")->setParam(ka::Symbol("value"), KAProperty(2.0f));
    g.root.publishOutput(ka::Path("src"), ka::Symbol("out"), ka::Symbol("main"));
    ASSERT_EQ(g.compileAndPrepare(), 0);
    g.root.process();
    // The clock reading after one enabled vector serves as the baseline for the disabled one.
    const std::uint64_t before = g.root.getClock().now();
    g.proc("src")->setParam(ka::Symbol("value"), KAProperty(9.0f));
    g.root.setEnabled(false);
    processLog().clear();
    g.root.process();
    // A disabled root runs no operations and does not advance its clock. Its output keeps the 2.0
    // of the last enabled vector, not the new 9.0.
    EXPECT_TRUE(processLog().empty());
    EXPECT_EQ(g.root.getClock().now(), before);
    EXPECT_EQ((*g.root.getOutput(1))(0), 2.0f);
    int count = 0;
    g.root.countEnabledProcs(count);
    EXPECT_EQ(count, 0);
}

TEST(Container, TheClockAdvancesOneVectorPerProcess)
{
    Root g;
    ASSERT_EQ(g.compileAndPrepare(), 0);
    // Even with the clock not reported as running, now() advances by one vectorTime(44100) per
    // process call: two calls give twice that.
    EXPECT_FALSE(g.root.getClock().isRunning());
    const std::uint64_t start = g.root.getClock().now();
    g.root.process();
    g.root.process();
    EXPECT_EQ(g.root.getClock().now() - start, 2 * ka::vectorTime(44100));
}

TEST(Container, PreparationCopiesRateAndSizeIntoNestedContexts)
{
    // 48000 Hz set on the root is copied during preparation into the nested container, its null
    // input and its procs' outputs.
    Root g(48000.0f);
    ASSERT_EQ(g.add("container", "inner"), 0);
    ASSERT_EQ(g.container("inner")->addProc(ka::Symbol("test_graph_source"), ka::Symbol("s")), 0);
    ASSERT_EQ(g.compileAndPrepare(), 0);
    KAProcContainer* inner = g.container("inner");
    EXPECT_EQ(inner->getSampleRate(), 48000.0f);
    EXPECT_EQ(inner->getVectorSize(), 64);
    EXPECT_EQ(inner->getNullInput().getWidth(), 64);
    EXPECT_EQ(inner->getNullInput().getRate(), 48000.0f);
    EXPECT_EQ(inner->getProc(ka::Path("s"))->getOutput(1)->getRate(), 48000.0f);
}

TEST(Container, PreparationErrorsAreReportedAndReturned)
{
    Root g;
    ASSERT_EQ(g.add("container", "inner"), 0);
    KAProcContainer* inner = g.container("inner");
    ASSERT_EQ(inner->addProc(ka::Symbol("test_graph_tall"), ka::Symbol("t")), 0);
    g.root.compile();
    // A vector size no signal can hold makes the output sizing fail.
    g.root.setVectorSize(1 << 23);
    DebugCapture capture;
    EXPECT_EQ(g.root.prepareToProcess(), KAProc::memErr);
    // The error is reported first by the inner container and then by the root, and the root
    // returns memErr.
    EXPECT_EQ(capture.take(), "*** proc inner error: memErr\n*** proc root error: memErr\n");
}

TEST(Container, ClearingZeroesOutputsAndClearsEveryProc)
{
    Root g;
    ASSERT_EQ(g.add("test_graph_source", "src"), 0);
    g.proc("src")->setParam(ka::Symbol("value"), KAProperty(5.0f));
    g.root.publishOutput(ka::Path("src"), ka::Symbol("out"), ka::Symbol("main"));
    ASSERT_EQ(g.compileAndPrepare(), 0);
    g.root.process();
    // The value before clearing is kept so that exactly one more clear per proc can be checked.
    const int clearsBefore = g.testProc("src")->clears;
    g.root.clear();
    EXPECT_EQ(g.testProc("src")->clears, clearsBefore + 1);
    // Clearing also zeroes the output that the last process left at 5.0.
    EXPECT_EQ((*g.proc("src")->getOutput(1))(0), 0.0f);
}

TEST(Container, DumpListsTheOperations)
{
    Root g;
    ASSERT_EQ(g.add("test_graph_source", "src"), 0);
    ASSERT_EQ(g.add("container", "inner"), 0);
    g.root.compile();
    DebugCapture capture;
    g.root.dumpGraph(0);
    const std::string text = capture.take();
    std::ostringstream nullInput;
    // The dump prints the null input's address, so the expected text is built from that same
    // pointer.
    nullInput << "null input: (" << static_cast<const void*>(&g.root.getNullInput()) << ") \n";
    EXPECT_NE(text.find(nullInput.str()), std::string::npos);
    // The root's list holds two operations in order of adding; the nested container's own empty
    // list is printed indented beneath it.
    EXPECT_NE(text.find("ops list: 2 elements: \n0:\n  src (test_graph_source "),
              std::string::npos);
    EXPECT_NE(text.find("1:\n  inner (container "), std::string::npos);
    EXPECT_NE(text.find("  ops list: 0 elements: \n"), std::string::npos);
}

TEST(Container, TheGraphHasAProcBudget)
{
    Root g;
    ASSERT_EQ(g.add("container", "inner"), 0);
    KAProcContainer* inner = g.container("inner");
    // made starts at 1 to count "inner". Sinks are added to inner under distinct numbered names
    // until the graph holds kMaxProcsPerGraph procs.
    int made = 1;
    while (made < KAProcContainer::kMaxProcsPerGraph &&
           inner->addProc(ka::Symbol("test_graph_sink"),
                          ka::textUtils::addFinalNumber("s", made)) == 0)
        ++made;
    EXPECT_EQ(made, KAProcContainer::kMaxProcsPerGraph);
    DebugCapture capture;
    // The limit counts procs in nested containers too, so one more proc in the root is refused
    // with newProcErr and two messages.
    EXPECT_EQ(g.add("test_graph_sink", "one_more"), KAProc::newProcErr);
    EXPECT_EQ(capture.take(), "KAProcContainer: newProc: more than 65536 procs in the graph of "
                              "root!\nKAProcContainer: newProc: couldn't create!\n");
}

// The partner lookup of delay outputs and patcher outputs.
TEST(SiblingLookup, FindsThePrefixInTheProcsOwnContainer)
{
    // The lookup strips the part of the name from the underscore on, and searches the proc's own
    // container for that prefix, writing the path it tried.
    Root g;
    ASSERT_EQ(g.add("test_graph_source", "delay1"), 0);
    ASSERT_EQ(g.add("test_graph_sink", "delay1_out"), 0);
    ASSERT_EQ(g.add("test_graph_sink", "feedback"), 0);
    ASSERT_EQ(g.add("test_graph_sink", "_x"), 0);
    ASSERT_EQ(g.add("container", "voice"), 0);
    KAProcContainer* voice = g.container("voice");
    ASSERT_EQ(voice->addProc(ka::Symbol("test_graph_source"), ka::Symbol("patcher")), 0);
    ASSERT_EQ(voice->addProc(ka::Symbol("test_graph_sink"), ka::Symbol("patcher_output")), 0);
    ASSERT_EQ(voice->addProc(ka::Symbol("test_graph_sink"), ka::Symbol("delay1_out")), 0);

    struct Case
    {
        KAProc* proc;
        KAProc* expected;
        const char* path;
    };
    const Case cases[] = {
        {g.proc("delay1_out"), g.proc("delay1"), "/delay1"},
        {g.proc("voice/patcher_output"), g.proc("voice/patcher"), "/patcher"},
        // Only the proc's own container is searched.
        {g.proc("voice/delay1_out"), nullptr, "/delay1"},
        {g.proc("feedback"), nullptr, "/"},
        {g.proc("_x"), nullptr, "/"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path);
        ASSERT_NE(c.proc, nullptr);
        ka::Path path;
        EXPECT_EQ(ka::findSiblingByNamePrefix(*c.proc, path), c.expected);
        std::ostringstream text;
        text << path;
        EXPECT_EQ(text.str(), c.path);
    }

    // A proc without a container context finds nothing.
    KAProc* loose = KAProcFactory::theFactory().createProc(ka::Symbol("test_graph_sink"), nullptr);
    ASSERT_NE(loose, nullptr);
    loose->setName(ka::Symbol("delay1_out"));
    ka::Path path;
    EXPECT_EQ(ka::findSiblingByNamePrefix(*loose, path), nullptr);
    delete loose;
}

// Neighbouring one-poles and biquads run side by side in lanes where neither touches the
// other's signals; a chain (the next reading the last's output) runs one after another. Every
// proc must get the very samples and state it gets when the operations run one by one: with
// controls that hold (the lanes) or move within a vector (alone), a mode and a frequency changed
// mid-run, and NaN, infinite and denormal input.
class LaneRunGraph
{
public:
    // Both graphs in the test are built by this same constructor, so their procs, ports and
    // operation order match.
    LaneRunGraph()
    {
        // The rate is changed from Root's 44100 before preparing, so filters are set up at 48000
        // Hz.
        g.root.setSampleRate(48000.0f);
        // Operation order as added: bp1 | bp2 run together, bp3 reads bp2, then lp1 | lp2,
        // lp3 reads lp2, lp4 | lp5 | lp6 | lp7 | lp8 fill one register and start another.
        const char* biquads[] = {"bp1", "bp2", "bp3"};
        // Three biquads and eight one-poles make the eleven operations the test expects, in this
        // order.
        for (const char* name : biquads) EXPECT_EQ(g.add("biquad", name), 0);
        const char* poles[] = {"lp1", "lp2", "lp3", "lp4", "lp5", "lp6", "lp7", "lp8"};
        for (const char* name : poles) EXPECT_EQ(g.add("onepole", name), 0);
        g.proc("bp1")->setParam(ka::Symbol("mode"), KAProperty(2.0f));
        g.proc("bp2")->setParam(ka::Symbol("mode"), KAProperty(4.0f));
        g.proc("bp3")->setParam(ka::Symbol("mode"), KAProperty(0.0f));
        // The frequencies cover edge cases: 30000 lies above half of 48000, and 3 Hz is very low.
        const float frequencies[] = {5000.0f, 20.0f, 700.0f,  30000.0f,
                                     1000.0f, 3.0f,  9000.0f, 400.0f};
        for (int k = 0; k < 8; ++k)
            g.proc(poles[k])->setParam(ka::Symbol("frequency"), KAProperty(frequencies[k]));
        publish("bp1", "in", "x1");
        publish("bp2", "in", "x2");
        publish("bp1", "frequency", "f1");
        publish("bp1", "q", "q1");
        publish("bp2", "frequency", "f2");
        publish("bp2", "q", "q2");
        publish("bp2", "gain", "g2");
        // bp3 reuses the aliases f1 and q2, so its ports are wired straight to the signals already
        // made for bp1 and bp2.
        publish("bp3", "frequency", "f1");
        publish("bp3", "q", "q2");
        g.pipe("bp2", "out", "bp3", "in");
        g.pipe("bp1", "out", "lp1", "in");
        publish("lp2", "in", "x2");
        g.pipe("lp2", "out", "lp3", "in");
        // For k from 3 to 7 the even values take x1: lp5 and lp7 read x1, while lp4, lp6 and lp8
        // read x2.
        for (int k = 3; k < 8; ++k) publish(poles[k], "in", k % 2 == 0 ? "x1" : "x2");
        // EXPECT rather than ASSERT, because gtest's ASSERT cannot return from a constructor.
        EXPECT_EQ(g.compileAndPrepare(), 0);
    }

    // The input of that alias for this vector, the same in every graph.
    void setInputs(int vector)
    {
        // signals_[n] belongs to aliases_[n], and both follow publishing order, which is the same
        // in both graphs.
        for (std::size_t n = 0; n < aliases_.size(); ++n)
        {
            KASignal& s = *signals_[n];
            const std::string& alias = aliases_[n];
            // The seed depends only on the vector and the alias position, so both graphs get
            // identical inputs on every vector.
            std::uint32_t seed = static_cast<std::uint32_t>(977 * vector + 31 * n + 5);
            for (int i = 0; i < 64; ++i)
            {
                // A linear congruential step; unsigned arithmetic wraps modulo 2^32.
                seed = seed * 1664525u + 1013904223u;
                // The top 24 bits divided by 2^23 give a value in [0, 2); subtracting 1 gives
                // noise in [-1, 1).
                const float noise = static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;
                float v = noise;
                // When vector % 3 == 1 the frequency sweeps 300 + 40 i, from 300 to 2820 across
                // the vector. Otherwise it holds at 1400 + 100 × (vector % 4); vector 5, for
                // example, gives 1500.
                if (alias[0] == 'f') // held, or sweeping within the vector
                    v = vector % 3 == 1 ? 300.0f + 40.0f * i : 1400.0f + 100.0f * (vector % 4);
                else if (alias[0] == 'q')
                    v = vector % 5 == 2 ? 0.25f + 0.01f * i : 0.25f + 0.5f * (vector % 2);
                else if (alias[0] == 'g')
                    v = 0.5f + 0.25f * (vector % 3);
                s(i) = v;
            }
            // Special values then overwrite the noise: a NaN at sample 20 of x1 on vector 7,
            // infinity on x2 on vector 9, a vector of denormals, and a constant 0.25 on x2 for
            // vectors 16 to 21.
            if (alias == "x1" && vector == 7) s(20) = kNaN;
            if (alias == "x2" && vector == 9) s(3) = kInf;
            if (alias == "x1" && vector == 14) s.fill(kDenormal);
            if (alias == "x2" && vector >= 16 && vector < 22) s.fill(0.25f);
        }
    }

    Root g;

private:
    // The first use of an alias publishes it and gives it a fresh signal. Later uses connect the
    // proc's port directly to that signal.
    void publish(const char* proc, const char* input, const char* alias)
    {
        const auto found = std::find(aliases_.begin(), aliases_.end(), alias);
        if (found == aliases_.end())
        {
            g.root.publishInput(ka::Path(proc), ka::Symbol(input), ka::Symbol(alias));
            aliases_.push_back(alias);
            signals_.push_back(std::make_unique<KASignal>(64, 1, 1));
            // After the push the size equals the alias's 1-based input number, which matches the
            // order in which inputs are published.
            g.root.setInput(static_cast<int>(aliases_.size()), *signals_.back());
            return;
        }
        // A second proc on the same signal: connected straight to it.
        KAProc* p = g.proc(proc);
        const int port = p->getInputIndex(ka::Symbol(input));
        // The port is made to exist before it is set.
        p->ensureInputs(port);
        p->setInput(port, *signals_[static_cast<std::size_t>(found - aliases_.begin())]);
    }

    std::vector<std::string> aliases_;
    // The container keeps the address passed to setInput, so each signal lives behind a unique_ptr
    // whose address stays fixed as the vector grows.
    std::vector<std::unique_ptr<KASignal>> signals_;
};

TEST(Container, NeighbouringFiltersInLanesGiveTheSamplesOfOneByOne)
{
    LaneRunGraph lanes, alone;
    // Identical construction gives both graphs the same operation order, so index k names the same
    // proc in each.
    const std::vector<KAProc*>& ops = lanes.g.root.getOperations();
    const std::vector<KAProc*>& reference = alone.g.root.getOperations();
    ASSERT_EQ(ops.size(), 11u);
    for (int vector = 0; vector < 50; ++vector)
    {
        // A pipe between two members of a run, compiled without a new preparation: the run
        // must not go on in lanes.
        if (vector == 40)
            for (LaneRunGraph* graph : {&lanes, &alone})
            {
                graph->g.pipe("lp4", "out", "lp5", "in");
                // Only compile runs, with no new preparation, so the compiled graph must stop
                // treating lp4 and lp5 as parallel.
                graph->g.root.compile();
            }
        lanes.setInputs(vector);
        alone.setInputs(vector);
        if (vector == 12)
            for (LaneRunGraph* graph : {&lanes, &alone})
            {
                // Mode and frequency change on vector 12 in both graphs, between input setup and
                // processing.
                graph->g.proc("bp2")->setParam(ka::Symbol("mode"), KAProperty(5.0f));
                graph->g.proc("lp5")->setParam(ka::Symbol("frequency"), KAProperty(12000.0f));
            }
        lanes.g.root.process();
        // The reference graph runs its operations one at a time, framed by the vector start and
        // the output publishing that process would otherwise do.
        alone.g.root.beginVector();
        for (KAProc* op : reference) op->process();
        alone.g.root.publishOutputs();
        for (std::size_t k = 0; k < ops.size(); ++k)
        {
            // Output 1 of every operation is compared, including intermediate procs, not only the
            // published outputs.
            const float* x = reference[k]->getOutput(1)->getData();
            const float* y = ops[k]->getOutput(1)->getData();
            for (int i = 0; i < 64; ++i)
                ASSERT_EQ(soundBits(x[i]), soundBits(y[i]))
                    << ops[k]->getName() << " vector " << vector << " sample " << i;
        }
    }
}

} // namespace
