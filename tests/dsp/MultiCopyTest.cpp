// Tests of multiples and their wrappers: copies and their numbers, paths with and without copy
// numbers, "enable" and the clearing it causes, summed outputs, forwarded parameters, taps
// gathered from all copies but the last, preparation errors, dumps and limits.
#include "dsp/MultiContainer.h"
#include "dsp/MultiProc.h"
#include "dsp/ProcMultiple.h"
#include "dsp/SignalTap.h"

#include "core/Simd.h"
#include "core/TextStream.h"
#include "dsp/GraphReader.h"
#include "procs/SourceProcs.h"
#include "support/DebugCapture.h"
#include "support/GraphTestProcs.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace
{

using velko::test::DebugCapture;
using velko::test::GraphTestProc;

// A root built from description text, compiled, prepared and enabled.
class Voices
{
public:
    explicit Voices(const std::string& body, int maxVoices = 4)
    {
        velko::test::registerGraphTestProcs();
        root.makeRoot(ka::Symbol("root"));
        root.setMaxVoices(maxVoices);
        root.setSampleRate(44100.0f);
        root.setVectorSize(64);
        element = ka::parseGraphDescription(juce::String("<rootproc>" + body + "</rootproc>"));
        if (element != nullptr) root.buildGraph(element.get());
    }

    int start()
    {
        root.compile();
        const int err = root.prepareToProcess();
        root.setEnabled(true);
        return err;
    }
    KAProc* proc(const char* path, int copy = 0)
    {
        ka::Path p(path);
        p.setCopyNumber(static_cast<std::uint8_t>(copy));
        return root.getProc(p);
    }
    GraphTestProc* testProc(const char* path, int copy = 0)
    {
        return dynamic_cast<GraphTestProc*>(proc(path, copy));
    }
    KAProcMultiple* multiple(const char* path = "voices")
    {
        return dynamic_cast<KAProcMultiple*>(proc(path));
    }
    KAMultiContainer* wrapper(const char* path = "voices/voice")
    {
        return dynamic_cast<KAMultiContainer*>(proc(path));
    }

    KAProcContainer root;
    std::unique_ptr<juce::XmlElement> element;
};

// Five copies of a voice whose "osc" adds the voice's pitch input and an offset of 1; the
// multiple publishes one pitch input per copy (copies 1 to 4) and the summed output.
const char* kFiveVoices = R"(
    <proc class="test_graph_voices" name="the_midi_inputs"/>
    <proc class="multiple" name="voices" copies="5">
        <proc class="container" name="voice">
            <proc class="test_graph_add" name="osc" offset="1"/>
            <input proc="osc" input="in1" alias="pitch"/>
            <output proc="osc" output="out" alias="out"/>
        </proc>
        <input proc="voice" input="pitch" alias="pitch1" copy="1"/>
        <input proc="voice" input="pitch" alias="pitch2" copy="2"/>
        <input proc="voice" input="pitch" alias="pitch3" copy="3"/>
        <input proc="voice" input="pitch" alias="pitch4" copy="4"/>
        <output proc="voice" output="out" alias="out"/>
    </proc>
    <connect from="the_midi_inputs" output="pitch1" to="voices" input="pitch1"/>
    <connect from="the_midi_inputs" output="pitch2" to="voices" input="pitch2"/>
    <connect from="the_midi_inputs" output="pitch3" to="voices" input="pitch3"/>
    <connect from="the_midi_inputs" output="pitch4" to="voices" input="pitch4"/>
    <output proc="voices" output="out" alias="out1"/>
)";

TEST(Multiple, EachChildBecomesAWrapperOfNumberedCopies)
{
    DebugCapture capture;
    Voices v(kFiveVoices);
    ASSERT_NE(v.element, nullptr);
    EXPECT_EQ(capture.take(), "");
    KAProcMultiple* m = v.multiple();
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->getProcList().size(), 1u);
    KAMultiContainer* w = v.wrapper();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(m->getProcList()[0], w);
    EXPECT_EQ(w->getName(), ka::Symbol("voice"));
    // The wrapper answers with its template's class.
    EXPECT_EQ(w->procInfo().getClassName(), ka::Symbol("container"));
    ASSERT_EQ(w->getNumCopies(), 5);
    for (int k = 0; k < 5; ++k)
    {
        SCOPED_TRACE(k);
        KAProc* copy = w->getCopy(k);
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->getName(), ka::Symbol("voice"));
        EXPECT_EQ(copy->getCopyIndex(), k + 1);
        EXPECT_EQ(copy->getContext(), static_cast<KADSPContext*>(w));
        EXPECT_NE(w->getCopyAsContainer(k)->getProc(ka::Path("osc")), nullptr);
    }
    EXPECT_EQ(w->getCopy(5), nullptr);
    EXPECT_EQ(w->getTemplate()->getCopyIndex(), 0);
    EXPECT_EQ(w->getEnabledCopies(), 0);
    // Every copy got the element's attributes and was set up once.
    EXPECT_EQ(v.proc("voices/voice/osc", 5)->getFloatParam(ka::Symbol("offset")), 1.0f);
    EXPECT_EQ(
        dynamic_cast<GraphTestProc*>(w->getCopyAsContainer(4)->getProc(ka::Path("osc")))->setups,
        1);
}

TEST(Multiple, PathsWithAndWithoutCopyNumbers)
{
    Voices v(kFiveVoices);
    KAMultiContainer* w = v.wrapper();
    ASSERT_NE(w, nullptr);
    auto oscOf = [&](int k) { return w->getCopyAsContainer(k - 1)->getProc(ka::Path("osc")); };
    struct Case
    {
        const char* path;
        int copy;
        KAProc* expected;
    };
    const Case cases[] = {
        {"voices/voice", 0, w},
        {"voices/voice", 3, w->getCopy(2)},
        {"voices/voice", 5, w->getCopy(4)},
        {"voices/voice", 6, w},
        {"voices/voice/osc", 0, oscOf(1)},
        {"voices/voice/osc", 2, oscOf(2)},
        {"voices/voice/osc", 6, nullptr},
        {"voices/nobody", 1, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.path) + " #" + std::to_string(c.copy));
        EXPECT_EQ(v.proc(c.path, c.copy), c.expected);
    }

    DebugCapture capture;
    EXPECT_EQ(w->getProc(ka::Path("osc")), nullptr);
    EXPECT_EQ(capture.take(), "*************** ACK:\tKAMultiContainer::getProc called!\n"
                              "path = /osc\n");
}

TEST(Multiple, EnableRunsTheFirstCopiesAndClearsOnEveryChange)
{
    Voices v(kFiveVoices);
    ASSERT_EQ(v.start(), 0);
    KAProcMultiple* m = v.multiple();
    KAMultiContainer* w = v.wrapper();
    auto osc = [&](int k) { return v.testProc("voices/voice/osc", k); };

    struct Step
    {
        float enable;
        int enabledCopies;
        std::vector<int> runs;   // processes of copies 1 to 5 after this step
        std::vector<int> clears; // clears of copies 1 to 5 after this step
    };
    std::vector<int> clearsBefore;
    for (int k = 1; k <= 5; ++k) clearsBefore.push_back(osc(k)->clears);
    const Step steps[] = {
        // The first vector applies the default "enable" of 1.
        {-1.0f, 1, {1, 0, 0, 0, 0}, {1, 0, 0, 0, 0}}, {3.0f, 3, {2, 1, 1, 0, 0}, {1, 1, 1, 0, 0}},
        {1.0f, 1, {3, 1, 1, 0, 0}, {1, 2, 2, 0, 0}},  {3.0f, 3, {4, 2, 2, 0, 0}, {1, 3, 3, 0, 0}},
        {9.0f, 5, {5, 3, 3, 1, 1}, {1, 3, 3, 1, 1}},
    };
    for (const Step& s : steps)
    {
        SCOPED_TRACE(s.enable);
        if (s.enable >= 0.0f) m->setParam(ka::Symbol("enable"), KAProperty(s.enable));
        v.root.process();
        EXPECT_EQ(w->getEnabledCopies(), s.enabledCopies);
        for (int k = 1; k <= 5; ++k)
        {
            SCOPED_TRACE(k);
            EXPECT_EQ(osc(k)->processes, s.runs[static_cast<std::size_t>(k - 1)]);
            EXPECT_EQ(osc(k)->clears - clearsBefore[static_cast<std::size_t>(k - 1)],
                      s.clears[static_cast<std::size_t>(k - 1)]);
            EXPECT_EQ(w->getCopyAsContainer(k - 1)->isEnabled(), k <= s.enabledCopies);
            EXPECT_EQ(w->isProcEnabled(w->getCopy(k - 1)), k <= s.enabledCopies);
        }
    }
}

TEST(Multiple, TheWrappersOutputIsTheSumOfTheRunningCopies)
{
    Voices v(kFiveVoices);
    ASSERT_EQ(v.start(), 0);
    v.multiple()->setParam(ka::Symbol("enable"), KAProperty(2.0f));
    v.root.process();
    // Copies 1 and 2 hear pitches 1 and 2 and add 1 each.
    EXPECT_EQ((*v.root.getOutput(1))(0), 5.0f);
    EXPECT_EQ((*v.root.getOutput(1))(63), 5.0f);
    KAMultiContainer* w = v.wrapper();
    for (int k = 3; k <= 5; ++k)
    {
        SCOPED_TRACE(k);
        EXPECT_EQ((*w->getCopy(k - 1)->getOutput(1))(0), 0.0f);
    }
    v.multiple()->setParam(ka::Symbol("enable"), KAProperty(4.0f));
    v.root.process();
    EXPECT_EQ((*v.root.getOutput(1))(0), 14.0f);
}

TEST(Multiple, ParametersSetOnTheWrapperReachEveryCopyAndTheTemplate)
{
    Voices v(kFiveVoices);
    KAMultiContainer* w = v.wrapper();
    w->setParam(ka::Symbol("gain"), KAProperty(0.75f));
    for (int k = 0; k < 5; ++k)
        EXPECT_EQ(w->getCopy(k)->getFloatParam(ka::Symbol("gain")), 0.75f) << k;
    EXPECT_EQ(w->getTemplate()->getFloatParam(ka::Symbol("gain")), 0.75f);
    EXPECT_EQ(w->getFloatParam(ka::Symbol("gain")), 0.75f);

    // Routing from the root through the wrapper reaches the proc in every copy.
    v.root.routeParam(ka::Path("voices/voice/osc"), ka::Symbol("offset"), KAProperty(2.0f));
    for (int k = 1; k <= 5; ++k)
        EXPECT_EQ(v.proc("voices/voice/osc", k)->getFloatParam(ka::Symbol("offset")), 2.0f) << k;
}

TEST(Multiple, ParametersPublishedInsideTheChildKeepTheirRange)
{
    DebugCapture capture;
    Voices v(R"(
        <proc class="multiple" name="voices" copies="3">
            <proc class="container" name="voice">
                <proc class="test_graph_source" name="a"/>
                <proc class="test_graph_source" name="b"/>
                <param proc="a" param="value" alias="freq">
                    <range low="20" high="20000"/><default value="440"/>
                    <alsosets proc="b" param="value"/>
                </param>
            </proc>
        </proc>)");
    EXPECT_EQ(capture.take(), "");
    KAMultiContainer* w = v.wrapper();
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(w->getNumPublishedParams(), 1);
    // The address is added by every copy and once more by the wrapper.
    EXPECT_EQ(w->getParamPtr(0)->getAddresses().size(), 5u);
    for (int k = 1; k <= 3; ++k)
    {
        SCOPED_TRACE(k);
        EXPECT_EQ(v.proc("voices/voice/a", k)->getFloatParam(ka::Symbol("value")), 440.0f);
        EXPECT_EQ(v.proc("voices/voice/b", k)->getFloatParam(ka::Symbol("value")), 440.0f);
    }
    w->setPublishedParam(0, KAProperty(50000.0f));
    EXPECT_EQ(v.proc("voices/voice/b", 2)->getFloatParam(ka::Symbol("value")), 20000.0f);
}

TEST(Multiple, TapsInTheChildAreGatheredFromAllCopiesButTheLast)
{
    Voices v(kFiveVoices);
    v.root.addSignalBuffers(ka::Path("voices/voice/osc"), ka::Symbol("out"),
                            ka::Symbol("osc_scope"), 2, 64, 1);
    KAMultiContainer* w = v.wrapper();
    for (int k = 0; k < 5; ++k)
        EXPECT_NE(w->getCopyAsContainer(k)->getProc(ka::Path("osc_scope")), nullptr) << k;
    std::vector<KAProc*> taps;
    v.root.gatherSignalBuffers(ka::Path("voices/voice/osc"), ka::Symbol("osc_scope"), taps);
    ASSERT_EQ(taps.size(), 4u);
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(taps[static_cast<std::size_t>(k)],
                  w->getCopyAsContainer(k)->getProc(ka::Path("osc_scope")))
            << k;
    // The taps follow the tapped proc in each copy and only running copies' taps count.
    ASSERT_EQ(v.start(), 0);
    v.multiple()->setParam(ka::Symbol("enable"), KAProperty(2.0f));
    v.root.process();
    int enabled = 0;
    for (KAProc* tap : taps) enabled += tap->getContext()->isProcEnabled(tap) ? 1 : 0;
    EXPECT_EQ(enabled, 2);
    EXPECT_EQ(w->getCopyAsContainer(0)->getOperations()[1]->getName(), ka::Symbol("osc_scope"));
}

TEST(Multiple, AddingFailures)
{
    Voices v(R"(<proc class="multiple" name="voices" copies="2">
                    <proc class="container" name="voice"/>
                </proc>)");
    KAProcMultiple* m = v.multiple();
    ASSERT_NE(m, nullptr);
    DebugCapture capture;
    EXPECT_EQ(m->addProc(ka::Symbol("container"), ka::Symbol("voice")), KAProc::nameInUseErr);
    EXPECT_EQ(capture.take(), "KAProcMultiple: addProc: name voice already in use!\n");
    EXPECT_EQ(m->addProc(ka::Symbol("no_such_class"), ka::Symbol("x")), KAProc::newProcErr);
    EXPECT_EQ(capture.take(), "KAProcFactory::createProc: class no_such_class not found!!"
                              "KAProcContainer: newProc: couldn't create!\n"
                              "KAProcMultiple: addProc: couldn't make proc!\n");
    EXPECT_EQ(m->getProcList().size(), 1u);
}

TEST(Multiple, CopiesAreLimited)
{
    DebugCapture capture;
    Voices v(R"(<proc class="multiple" name="voices" copies="100000">
                    <proc class="test_graph_source" name="s"/>
                </proc>)");
    EXPECT_EQ(capture.take(), "KAMultProxy: 100000 copies of s are too many, making 64!\n");
    auto* w = dynamic_cast<KAMultiProc*>(v.proc("voices/s"));
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->getNumCopies(), KAMultProxy::kMaxCopies);
}

TEST(Multiple, ProxyWithoutTemplateOrContainer)
{
    KAMultiProc lonely;
    DebugCapture capture;
    lonely.setCopies(3);
    EXPECT_EQ(capture.take(), "KAMultProxy: no template for setCopies()!\n");
    EXPECT_EQ(lonely.getNumCopies(), 0);
    EXPECT_EQ(lonely.procInfo().getClassName(), ka::Symbol("multiproc"));
    EXPECT_EQ(capture.take(), "KAMultiProc::procInfo(): no template!\n");
    lonely.setEnabledCopies(2);
    EXPECT_EQ(lonely.getEnabledCopies(), 0);
}

TEST(MultiProc, PlainChildrenAreCopiedAndSummed)
{
    DebugCapture capture;
    Voices v(R"(<proc class="test_graph_source" name="src" value="2"/>
                <proc class="multiple" name="voices" copies="3" enable="2">
                    <proc class="test_graph_add" name="osc" offset="1"/>
                </proc>
                <proc class="test_graph_sink" name="end"/>
                <connect from="src" output="out" to="voices" input="osc_in"/>)");
    // The multiple publishes no input "osc_in": the pipe reports, the copies still run.
    EXPECT_EQ(capture.take(),
              "getInputIndex: input osc_in of proc voices not found\n"
              "KAProcContainer::addPipe failed: no dest input osc_in of proc /voices in "
              "container root\n");
    auto* w = dynamic_cast<KAMultiProc*>(v.proc("voices/osc"));
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->procInfo().getClassName(), ka::Symbol("test_graph_add"));
    EXPECT_EQ(w->getNumInputs(), 2);
    EXPECT_EQ(w->getInputIndex(ka::Symbol("in2")), 2);
    EXPECT_EQ(w->getCopy(1)->getContext(), static_cast<KADSPContext*>(v.multiple()));
    EXPECT_EQ(v.proc("voices/osc", 3)->getFloatParam(ka::Symbol("offset")), 1.0f);

    // Wire the wrapper inside the multiple: each copy hears the same input.
    KASignal in(64, 1, 1);
    in.fill(0.5f);
    v.multiple()->publishInput(ka::Path("osc"), ka::Symbol("in1"), ka::Symbol("x"));
    v.multiple()->publishOutput(ka::Path("osc"), ka::Symbol("out"), ka::Symbol("y"));
    ASSERT_EQ(v.start(), 0);
    ASSERT_EQ(v.multiple()->setInput(1, in), 0);
    v.root.process();
    // Two copies run: (0.5 + 1) twice.
    EXPECT_EQ((*v.multiple()->getOutput(1))(0), 3.0f);
    EXPECT_EQ(v.testProc("voices/osc", 3)->processes, 0);

    // A plain copy has no switch: the message of a container-only lookup is not written, and
    // the copies that stop are cleared.
    const int clears = v.testProc("voices/osc", 2)->clears;
    v.multiple()->setParam(ka::Symbol("enable"), KAProperty(1.0f));
    v.root.process();
    EXPECT_EQ(capture.take(), "");
    EXPECT_EQ(v.testProc("voices/osc", 2)->clears, clears + 1);
    EXPECT_EQ((*v.multiple()->getOutput(1))(0), 1.5f);

    capture.take();
    EXPECT_EQ(w->getCopyAsContainer(0), nullptr);
    EXPECT_EQ(capture.take(),
              "KAMultProxy::getCopyAsContainer: error, copy 0 of template oscis not container!\n");
}

TEST(MultiProc, ASecondCopyThatFailsToPrepareStopsTheRest)
{
    Voices v(R"(<proc class="multiple" name="voices" copies="3">
                    <proc class="test_graph_fussy" name="f"/>
                </proc>)");
    auto* w = dynamic_cast<KAMultiProc*>(v.proc("voices/f"));
    ASSERT_NE(w, nullptr);
    w->resizeOutputs(1);
    w->setOutput(1, &v.root.getNullOutput());
    EXPECT_EQ(w->prepareToProcess(), KAProc::memErr);
    EXPECT_EQ(v.testProc("voices/f", 1)->resizes, 1);
    EXPECT_EQ(v.testProc("voices/f", 2)->resizes, 1);
    EXPECT_EQ(v.testProc("voices/f", 3)->resizes, 0);
}

TEST(Multiple, DumpsListEveryCopy)
{
    Voices v(R"(<proc class="multiple" name="voices" copies="2">
                    <proc class="container" name="voice"><proc class="test_graph_source" name="s"/>
                    </proc>
                    <proc class="test_graph_sink" name="plain"/>
                </proc>)");
    v.root.compile();
    DebugCapture capture;
    v.wrapper()->dumpGraph(0);
    std::string text = capture.take();
    EXPECT_NE(text.find("voice (multicontainer "), std::string::npos);
    const std::size_t copy1 = text.find(" copy 1: \n");
    const std::size_t copy2 = text.find(" copy 2: \n");
    ASSERT_NE(copy1, std::string::npos);
    ASSERT_NE(copy2, std::string::npos);
    EXPECT_LT(copy1, copy2);
    EXPECT_NE(text.find("    s (test_graph_source ", copy2), std::string::npos);

    v.proc("voices/plain")->dumpProc(1);
    text = capture.take();
    EXPECT_EQ(text.rfind("  plain (multiproc ", 0), 0u);
    EXPECT_NE(text.find("   copy 2: \n    plain (test_graph_sink "), std::string::npos);
}

TEST(Multiple, DisablingTheRootStopsTheVoices)
{
    Voices v(kFiveVoices);
    ASSERT_EQ(v.start(), 0);
    v.root.process();
    v.root.setEnabled(false);
    KAProcMultiple* m = v.multiple();
    EXPECT_FALSE(m->isEnabled());
    EXPECT_FALSE(v.wrapper()->isEnabled());
    EXPECT_FALSE(v.wrapper()->isProcEnabled(v.wrapper()->getCopy(0)));
    const int runs = v.testProc("voices/voice/osc", 1)->processes;
    v.root.process();
    EXPECT_EQ(v.testProc("voices/voice/osc", 1)->processes, runs);
    v.root.setEnabled(true);
    v.root.process();
    EXPECT_EQ(v.testProc("voices/voice/osc", 1)->processes, runs + 1);
    int count = 0;
    v.root.countEnabledProcs(count);
    // Root: voices and the_midi_inputs; voices: the wrapper; copy 1: osc.
    EXPECT_EQ(count, 4);
}

TEST(Multiple, CompilingTwiceKeepsTheVoicesRunningOnce)
{
    Voices v(kFiveVoices);
    v.root.compile();
    ASSERT_EQ(v.start(), 0);
    v.multiple()->setParam(ka::Symbol("enable"), KAProperty(2.0f));
    v.root.process();
    EXPECT_EQ(v.testProc("voices/voice/osc", 1)->processes, 1);
    EXPECT_EQ((*v.root.getOutput(1))(0), 5.0f);
}

// A full tap nobody reads may be skipped while the copies run, but every read must still find
// exactly the frames it would find with the tap run every vector: the oldest ones kept while the
// ring was full, then fresh ones from the vector after the read on. Each copy's tap keeps its
// own frames; a copy switched off and on again, and a second compile, change nothing of that.
TEST(Multiple, TapsThatNobodyReadsKeepTheirFramesUntilARead)
{
    Voices v(kFiveVoices);
    ASSERT_EQ(v.root.addSignalBuffers(ka::Path("voices/voice/osc"), ka::Symbol("out"),
                                      ka::Symbol("osc_scope"), 2, 128, 1),
              0);
    std::vector<KAProc*> taps;
    v.root.gatherSignalBuffers(ka::Path("voices/voice/osc"), ka::Symbol("osc_scope"), taps);
    ASSERT_EQ(taps.size(), 4u);
    ASSERT_EQ(v.start(), 0);
    v.multiple()->setParam(ka::Symbol("enable"), KAProperty(4.0f));
    KAMultiContainer* w = v.wrapper();
    EXPECT_EQ(w->runsCopiesSideBySide(), VELKO_SSE2 != 0);

    // Vector t writes copy k's pitch (k + 1) plus t into every sample of that copy's osc.
    int vector = 0;
    auto run = [&](int count)
    {
        for (int i = 0; i < count; ++i)
        {
            ++vector;
            for (int k = 0; k < 5; ++k)
                w->getCopyAsContainer(k)
                    ->getProc(ka::Path("osc"))
                    ->setParam(ka::Symbol("offset"), KAProperty(static_cast<float>(vector)));
            v.root.process();
        }
    };
    // Reads the newest 64 frames of copy k's tap: the vector they came from, or -1.
    auto readVector = [&](int k) -> int
    {
        KASignal frames(64, 1, 1);
        auto* tap = dynamic_cast<KASignalTap*>(taps[static_cast<std::size_t>(k)]);
        if (tap == nullptr || tap->readToSignal(frames, 64, 0) != 64) return -1;
        for (int i = 1; i < 64; ++i)
            if (frames(i) != frames(0)) return -1;
        return static_cast<int>(frames(0)) - (k + 1);
    };

    run(5);
    // A ring of two vectors filled by vectors 1 and 2 and full since.
    for (int k = 0; k < 4; ++k) EXPECT_EQ(readVector(k), 2) << k;
    run(1);
    EXPECT_EQ(readVector(0), 6);
    EXPECT_EQ(readVector(0), -1); // nothing more waiting
    run(6);
    EXPECT_EQ(readVector(0), 8);
    // Copy 2's tap was read after vector 5 only: it kept vectors 6 and 7.
    EXPECT_EQ(readVector(1), 7);
    EXPECT_EQ(readVector(1), -1);
    run(1);
    EXPECT_EQ(readVector(1), 13);

    // Copy 4 switched off and on: its tap neither writes nor loses frames meanwhile.
    // Copy 4's ring, last read after vector 5, holds vectors 6 and 7.
    run(3);
    v.multiple()->setParam(ka::Symbol("enable"), KAProperty(3.0f));
    run(1);
    EXPECT_EQ(readVector(3), 7);
    run(2);
    EXPECT_EQ(readVector(3), -1);
    v.multiple()->setParam(ka::Symbol("enable"), KAProperty(4.0f));
    run(2);
    EXPECT_EQ(readVector(3), vector);

    // A second compile and preparation start every ring empty, and the taps write again.
    v.root.compile();
    ASSERT_EQ(v.root.prepareToProcess(), 0);
    run(1);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(readVector(k), vector) << k;
}

// Copies whose voice holds a container with one output copied at the end of its vector ("b",
// which "a" reads before it runs) and one written in place ("c"): both reach their readers in
// every copy, and "a" still reads the vector before's "b", not what reuses the port's buffer.
TEST(Multiple, NestedContainersPublishTheirOutputsInEveryCopy)
{
    Voices v(R"(
        <proc class="multiple" name="voices" copies="5">
            <proc class="container" name="voice">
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
            </proc>
            <output proc="voice" output="out" alias="out"/>
        </proc>
        <output proc="voices" output="out" alias="out1"/>
    )");
    ASSERT_EQ(v.start(), 0);
    v.multiple()->setParam(ka::Symbol("enable"), KAProperty(4.0f));
    EXPECT_EQ(v.wrapper()->runsCopiesSideBySide(), VELKO_SSE2 != 0);
    for (int vector = 1; vector <= 3; ++vector)
    {
        SCOPED_TRACE(vector);
        v.root.process();
        EXPECT_EQ((*v.root.getOutput(1))(0), vector == 1 ? 0.0f : 20.0f);
        for (int k = 0; k < 4; ++k)
        {
            KAProcContainer* copy = v.wrapper()->getCopyAsContainer(k);
            EXPECT_EQ(dynamic_cast<GraphTestProc*>(copy->getProc(ka::Path("sink_b")))->lastInput,
                      5.0f)
                << k;
            EXPECT_EQ(dynamic_cast<GraphTestProc*>(copy->getProc(ka::Path("sink_c")))->lastInput,
                      6.0f)
                << k;
        }
    }
}

// A proc that runs a hook of the test when it processes: a parameter set from inside the graph
// in the middle of a vector.
class IdleTestSetter : public KAProc
{
public:
    KAProcInfoBase& procInfo() override { return info_; }
    void process() override
    {
        if (hook()) hook()(this);
    }
    static std::function<void(KAProc*)>& hook()
    {
        static std::function<void(KAProc*)> f;
        return f;
    }

private:
    KAProcInfo<IdleTestSetter> info_;
};
KAProcRegistryEntry<IdleTestSetter> idleTestSetterEntry("test_idle_setter");
KAProcOutput<IdleTestSetter> idleTestSetterOut("out");

// Knobs whose glide has arrived, and constants, are skipped while nothing can change what they
// write, in the voices' walk and in a plain container. Every way of changing one (the proc
// itself, a route from the root, a published parameter, a proc earlier in the same vector, a
// clear, a preparation, a compile) must be heard when it is heard without the skip: sample for
// sample what the same procs run by hand every vector write.
TEST(Multiple, SkippedKnobsHearEveryChangeWhenTheyDidBefore)
{
    Voices v(R"(
        <proc class="test_idle_setter" name="rs"/>
        <proc class="param_to_sig" name="rk" in="0.25"/>
        <proc class="constant" name="rc" in="2"/>
        <proc class="test_graph_add" name="ra"/>
        <proc class="test_graph_add" name="rb"/>
        <connect from="rk" output="out" to="ra" input="in1"/>
        <connect from="rc" output="out" to="rb" input="in1"/>
        <proc class="multiple" name="voices" copies="4">
            <proc class="container" name="voice">
                <proc class="test_idle_setter" name="s"/>
                <proc class="param_to_sig" name="knob" in="0.25"/>
                <proc class="constant" name="c" in="2"/>
                <proc class="test_graph_add" name="a"/>
                <proc class="test_graph_add" name="b"/>
                <connect from="knob" output="out" to="a" input="in1"/>
                <connect from="c" output="out" to="b" input="in1"/>
                <output proc="a" output="out" alias="out"/>
                <output proc="b" output="out" alias="out_c"/>
            </proc>
            <output proc="voice" output="out" alias="out"/>
        </proc>
        <output proc="voices" output="out" alias="out1"/>
        <output proc="ra" output="out" alias="out2"/>
        <output proc="rb" output="out" alias="out3"/>
        <param proc="voices/voice/knob" param="in" alias="level">
            <range low="-1" high="1"/>
            <default value="0.25"/>
        </param>
        <param proc="rk" param="in" alias="root_level">
            <range low="-1" high="1"/>
            <default value="0.25"/>
        </param>
    )");
    ASSERT_EQ(v.start(), 0);
    v.multiple()->setParam(ka::Symbol("enable"), KAProperty(4.0f));
    const ka::Symbol in("in");
    KAMultiContainer* w = v.wrapper();

    // Index 0 ... 3: the knob and constant of each copy; 4: those of the root.
    constexpr int kKnobs = 5;
    struct Knob
    {
        KAProc* knob = nullptr;
        KAProc* constant = nullptr;
        // The reference: a knob and a constant of the same context run every vector by hand.
        KAProcParamToSignal refKnob;
        KASignal refOut{64, 1, 1};
        KAProcConstant refConstant;
        KASignal refConstantOut{64, 1, 1};
    };
    std::vector<std::unique_ptr<Knob>> knobs;
    for (int k = 0; k < kKnobs; ++k)
    {
        auto r = std::make_unique<Knob>();
        KADSPContext* context = k < 4 ? static_cast<KADSPContext*>(w->getCopyAsContainer(k))
                                      : static_cast<KADSPContext*>(&v.root);
        r->knob = k < 4 ? v.proc("voices/voice/knob", k + 1) : v.proc("rk");
        r->constant = k < 4 ? v.proc("voices/voice/c", k + 1) : v.proc("rc");
        ASSERT_NE(r->knob, nullptr);
        ASSERT_NE(r->constant, nullptr);
        r->refKnob.setContext(context);
        r->refKnob.setOutput(1, &r->refOut);
        r->refOut.setSoleWriter(&r->refKnob);
        r->refKnob.setParam(in, KAProperty(0.25f));
        ASSERT_EQ(r->refKnob.prepareToProcess(), 0);
        r->refConstant.setContext(context);
        r->refConstant.setOutput(1, &r->refConstantOut);
        r->refConstantOut.setSoleWriter(&r->refConstant);
        r->refConstant.setParam(in, KAProperty(2.0f));
        ASSERT_EQ(r->refConstant.prepareToProcess(), 0);
        knobs.push_back(std::move(r));
    }

    // Changes of the references wait until the graph has run its next vector: setting them
    // wakes idle procs too, which must not stand in for a wake the graph's own route misses.
    std::vector<std::function<void()>> queued;
    int vector = 0;
    auto run = [&](int count)
    {
        for (int i = 0; i < count; ++i)
        {
            ++vector;
            SCOPED_TRACE(vector);
            v.root.process();
            for (const auto& q : queued) q();
            queued.clear();
            for (int k = 0; k < kKnobs; ++k)
            {
                SCOPED_TRACE(k);
                Knob& r = *knobs[static_cast<std::size_t>(k)];
                r.refKnob.process();
                r.refConstant.process();
                const KASignal& got = *r.knob->getOutput(1);
                ASSERT_EQ(std::memcmp(got.getData(), r.refOut.getData(), 64 * sizeof(float)), 0)
                    << got(0) << " " << r.refOut(0) << " " << got(63) << " " << r.refOut(63);
                const KASignal& gotC = *r.constant->getOutput(1);
                ASSERT_EQ(
                    std::memcmp(gotC.getData(), r.refConstantOut.getData(), 64 * sizeof(float)), 0);
                // What the knob's reader published.
                const KASignal& published =
                    k < 4 ? *w->getCopy(k)->getOutput(1) : *v.root.getOutput(2);
                ASSERT_EQ(published(0), r.refOut(0));
                ASSERT_EQ(published(63), r.refOut(63));
            }
        }
    };
    // The same change on the procs and on the references.
    auto setRef = [&](int k, float value)
    {
        queued.push_back(
            [&knobs, in, k, value]
            { knobs[static_cast<std::size_t>(k)]->refKnob.setParam(in, KAProperty(value)); });
    };
    auto setVoices = [&](float value)
    {
        for (int k = 0; k < 4; ++k) setRef(k, value);
    };
    auto setRoot = [&](float value) { setRef(4, value); };
    // Long enough for a glide to arrive and the knobs to be skipped again.
    const int settle = 40;

    run(settle);
    for (int k = 0; k < kKnobs; ++k)
    {
        EXPECT_TRUE(knobs[static_cast<std::size_t>(k)]->knob->isIdle()) << k;
        EXPECT_TRUE(knobs[static_cast<std::size_t>(k)]->constant->isIdle()) << k;
    }

    // Copy 3's knob itself: only that copy glides. Then the root's knob itself.
    knobs[2]->knob->setParam(in, KAProperty(0.7f));
    setRef(2, 0.7f);
    run(settle);
    knobs[4]->knob->setParam(in, KAProperty(0.7f));
    setRoot(0.7f);
    run(settle);
    // Routes from the root reach every copy, and the root's own knob.
    v.root.routeParam(ka::Path("voices/voice/knob"), in, KAProperty(-0.5f));
    setVoices(-0.5f);
    run(settle);
    v.root.routeParam(ka::Path("rk"), in, KAProperty(-0.5f));
    setRoot(-0.5f);
    run(settle);
    // The published parameters.
    v.root.setPublishedParam(v.root.getParamIndex(ka::Symbol("level")), KAProperty(0.9f));
    setVoices(0.9f);
    run(settle);
    v.root.setPublishedParam(v.root.getParamIndex(ka::Symbol("root_level")), KAProperty(0.9f));
    setRoot(0.9f);
    run(settle);
    // A route given to the wrapper reaches the knob of every copy.
    w->routeParam(ka::Path("knob"), in, KAProperty(0.125f));
    setVoices(0.125f);
    run(2);
    // The same value again, and a new one while the glide runs.
    v.root.routeParam(ka::Path("voices/voice/knob"), in, KAProperty(0.125f));
    setVoices(0.125f);
    run(1);
    v.root.routeParam(ka::Path("voices/voice/knob"), in, KAProperty(0.0f));
    setVoices(0.0f);
    run(settle);

    // Set by a proc that runs before the knob in the same vector: heard in that vector. The
    // reference runs after the graph, so it gets the value before it runs too.
    const std::vector<KAProc*>& rootOps = v.root.getOperations();
    auto position = [&](const std::vector<KAProc*>& ops, const KAProc* p)
    { return std::find(ops.begin(), ops.end(), p) - ops.begin(); };
    ASSERT_LT(position(rootOps, v.proc("rs")), position(rootOps, v.proc("rk")));
    const std::vector<KAProc*>& copyOps = w->getCopyAsContainer(1)->getOperations();
    ASSERT_LT(position(copyOps, v.proc("voices/voice/s", 2)),
              position(copyOps, v.proc("voices/voice/knob", 2)));
    // One at a time, so that neither's change wakes the other's knob before it runs.
    KAProc* const copy2Setter = v.proc("voices/voice/s", 2);
    IdleTestSetter::hook() = [&](KAProc* self)
    {
        if (self == copy2Setter) knobs[1]->knob->setParam(in, KAProperty(-0.75f));
    };
    setRef(1, -0.75f);
    run(1);
    IdleTestSetter::hook() = nullptr;
    run(settle);
    KAProc* const rootSetter = v.proc("rs");
    IdleTestSetter::hook() = [&](KAProc* self)
    {
        if (self == rootSetter) knobs[4]->knob->setParam(in, KAProperty(-0.75f));
    };
    setRoot(-0.75f);
    run(1);
    IdleTestSetter::hook() = nullptr;
    run(settle);

    // A clear zeroes the outputs; the knobs write their targets again in the next vector.
    v.root.clearProc();
    queued.push_back(
        [&knobs]
        {
            for (auto& r : knobs)
            {
                r->refKnob.clearProc();
                r->refConstant.clearProc();
            }
        });
    run(2);
    // One knob or one constant cleared alone, so that no other clear wakes it (a knob whose
    // target is not 0, so that the clear is heard).
    knobs[1]->knob->clearProc();
    queued.push_back([&knobs] { knobs[1]->refKnob.clearProc(); });
    run(2);
    knobs[4]->constant->clearProc();
    queued.push_back([&knobs] { knobs[4]->refConstant.clearProc(); });
    run(2);
    // Constants take a new value only at a preparation, which must wake them; a knob's change
    // waiting at a preparation glides from the vector after it.
    v.root.routeParam(ka::Path("voices/voice/c"), in, KAProperty(3.0f));
    v.root.routeParam(ka::Path("rc"), in, KAProperty(3.0f));
    run(3);
    EXPECT_EQ((*knobs[4]->constant->getOutput(1))(0), 2.0f);
    v.root.routeParam(ka::Path("voices/voice/knob"), in, KAProperty(0.5f));
    v.root.routeParam(ka::Path("rk"), in, KAProperty(0.5f));
    ASSERT_EQ(v.root.prepareToProcess(), 0);
    auto prepareRefs = [&knobs, in](float knob, float constant)
    {
        for (auto& r : knobs)
        {
            r->refKnob.setParam(in, KAProperty(knob));
            r->refConstant.setParam(in, KAProperty(constant));
            EXPECT_EQ(r->refKnob.prepareToProcess(), 0);
            EXPECT_EQ(r->refConstant.prepareToProcess(), 0);
        }
    };
    queued.push_back([&] { prepareRefs(0.5f, 3.0f); });
    run(settle);
    EXPECT_EQ((*knobs[3]->constant->getOutput(1))(0), 3.0f);
    EXPECT_EQ((*knobs[4]->constant->getOutput(1))(0), 3.0f);
    // A compile hands the buffers out again, then a preparation.
    v.root.compile();
    v.root.routeParam(ka::Path("voices/voice/knob"), in, KAProperty(-0.25f));
    v.root.routeParam(ka::Path("rk"), in, KAProperty(-0.25f));
    ASSERT_EQ(v.root.prepareToProcess(), 0);
    queued.push_back([&] { prepareRefs(-0.25f, 3.0f); });
    run(settle);
}

// A running sum of "in" whose lanes take a "test_lane_scaler" reading its "out" along: the pair
// is noted (its lane count), then the two run one after the other as the base runs them.
class LaneSum : public GraphTestProc
{
public:
    KAProcInfoBase& procInfo() override { return info_; }
    void process() override
    {
        logProcess();
        for (int i = 0; i < 64; ++i)
        {
            sum_ += in(1)(i);
            out(1)(i) = sum_;
        }
    }
    KAProcContract contract() const override { return {KAProcContract::lanes}; }
    bool runsLanesWith(const KAProc& next) const override;
    void processLanesWith(KAProc* const* procs, const std::uint32_t* seeds,
                          KAProc* const* nextProcs, const std::uint32_t* nextSeeds,
                          int count) override
    {
        pairs().push_back(count);
        KAProc::processLanesWith(procs, seeds, nextProcs, nextSeeds, count);
    }
    static std::vector<int>& pairs()
    {
        static std::vector<int> p;
        return p;
    }

private:
    KAProcInfo<LaneSum> info_;
    float sum_ = 0.0f;
};
KAProcRegistryEntry<LaneSum> laneSumEntry("test_lane_sum");
KAProcInput<LaneSum> laneSumIn("in");
KAProcOutput<LaneSum> laneSumOut("out");

// out = 2 in1 + in2.
class LaneScaler : public GraphTestProc
{
public:
    KAProcInfoBase& procInfo() override { return info_; }
    void process() override
    {
        logProcess();
        for (int i = 0; i < 64; ++i) out(1)(i) = 2.0f * in(1)(i) + in(2)(i);
    }
    KAProcContract contract() const override { return {KAProcContract::lanes}; }

private:
    KAProcInfo<LaneScaler> info_;
};
KAProcRegistryEntry<LaneScaler> laneScalerEntry("test_lane_scaler");
KAProcInput<LaneScaler> laneScalerIn1("in1");
KAProcInput<LaneScaler> laneScalerIn2("in2");
KAProcOutput<LaneScaler> laneScalerOut("out");

bool LaneSum::runsLanesWith(const KAProc& next) const
{
    return dynamic_cast<const LaneScaler*>(&next) != nullptr && next.getInput(1) != nullptr &&
           next.getInput(1) == getOutput(1);
}

// A lane step whose proc takes a later one along runs at the later one's place, so what lies
// between must neither read what it writes nor write what it reads: a signal tap reading it
// waits for the pair, a proc that reads it keeps the two apart. Either way every reader sees
// this vector's sums, and the sums go on while the container holding the later proc is off in
// every copy or in some.
TEST(Multiple, LaneStepsTakeALaterProcAlongOnlyWhereNothingBetweenSeesTheDifference)
{
    struct Variant
    {
        const char* name;
        const char* between; // procs between the sum and the container of the scaler
        bool paired;
    };
    const Variant variants[] = {
        {"nothing between", "", true},
        {"a reader between",
         R"(<proc class="test_graph_add" name="reader"/>
            <connect from="sum" output="out" to="reader" input="in1"/>)",
         false},
        // A lane step of its own between, whose search for a partner passes the pair.
        {"another lane step between",
         R"(<proc class="test_lane_sum" name="other"/>
            <connect from="src" output="out" to="other" input="in"/>)",
         true},
    };
    for (const Variant& variant : variants)
    {
        SCOPED_TRACE(variant.name);
        Voices v(std::string(R"(
            <proc class="multiple" name="voices" copies="5">
                <proc class="container" name="voice">
                    <proc class="test_graph_source" name="src" value="1"/>
                    <proc class="test_lane_sum" name="sum"/>
                    <connect from="src" output="out" to="sum" input="in"/>)") +
                 variant.between + R"(
                    <proc class="container" name="c">
                        <proc class="test_graph_source" name="k" value="10"/>
                        <proc class="test_lane_scaler" name="scaler"/>
                        <connect from="k" output="out" to="scaler" input="in2"/>
                        <input proc="scaler" input="in1" alias="in"/>
                        <output proc="scaler" output="out" alias="out"/>
                    </proc>
                    <connect from="sum" output="out" to="c" input="in"/>
                    <output proc="c" output="out" alias="out"/>
                </proc>
                <output proc="voice" output="out" alias="out"/>
            </proc>
            <output proc="voices" output="out" alias="out"/>)");
        // Two scopes on the sums, made before the walk is planned so that they lie between.
        ASSERT_EQ(v.root.addSignalBuffers(ka::Path("voices/voice/sum"), ka::Symbol("out"),
                                          ka::Symbol("sum_scope"), 4, 64, 1),
                  0);
        ASSERT_EQ(v.root.addSignalBuffers(ka::Path("voices/voice/sum"), ka::Symbol("out"),
                                          ka::Symbol("sum_meter"), 4, 64, 1),
                  0);
        std::vector<KAProc*> taps;
        v.root.gatherSignalBuffers(ka::Path("voices/voice/sum"), ka::Symbol("sum_scope"), taps);
        ASSERT_EQ(taps.size(), 4u);
        ASSERT_EQ(v.start(), 0);
        v.multiple()->setParam(ka::Symbol("enable"), KAProperty(4.0f));
        KAMultiContainer* w = v.wrapper();
        auto container = [&](int k)
        { return static_cast<KAProcContainer*>(w->getCopyAsContainer(k)->getProc(ka::Path("c"))); };

        // Vector t's sums run from 64 (t - 1) + 1 to 64 t.
        int vector = 0;
        auto expectVector = [&](const std::vector<bool>& scaled)
        {
            ++vector;
            LaneSum::pairs().clear();
            v.root.process();
            const float first = 64.0f * static_cast<float>(vector - 1) + 1.0f;
            for (int k = 0; k < 4; ++k)
            {
                SCOPED_TRACE("vector " + std::to_string(vector) + " copy " + std::to_string(k));
                KAProcContainer* voice = w->getCopyAsContainer(k);
                EXPECT_EQ(voice->getProc(ka::Path("sum"))->getOutput(1)->getData()[0], first);
                if (KAProc* reader = voice->getProc(ka::Path("reader")))
                {
                    EXPECT_EQ(static_cast<GraphTestProc*>(reader)->lastInput, first);
                }
                KASignal frames(64, 1, 1);
                auto* tap = dynamic_cast<KASignalTap*>(taps[static_cast<std::size_t>(k)]);
                ASSERT_NE(tap, nullptr);
                ASSERT_EQ(tap->readToSignal(frames, 64, 0), 64);
                EXPECT_EQ(frames(0), first);
                EXPECT_EQ(frames(63), first + 63.0f);
                const float* scaler = voice->getProc(ka::Path("c/scaler"))->getOutput(1)->getData();
                if (scaled[static_cast<std::size_t>(k)])
                {
                    EXPECT_EQ(scaler[5], 2.0f * (first + 5.0f) + 10.0f);
                }
            }
        };

        const std::vector<bool> all(4, true);
        expectVector(all);
        EXPECT_EQ(LaneSum::pairs(),
                  (variant.paired && VELKO_SSE2 ? std::vector<int>{4} : std::vector<int>{}));
        expectVector(all);
        // The scaler's container off in copy 1: the two sets differ, each runs its own.
        container(1)->setEnabled(false);
        expectVector({true, false, true, true});
        EXPECT_TRUE(LaneSum::pairs().empty());
        // Off in every copy: the sums still run, from the container's skipped enter.
        for (int k = 0; k < 4; ++k) container(k)->setEnabled(false);
        expectVector({false, false, false, false});
        expectVector({false, false, false, false});
        for (int k = 0; k < 4; ++k) container(k)->setEnabled(true);
        expectVector(all);
        expectVector(all);
    }
}

// A proc that says it is held when the test says so, and counts its vectors.
class HoldCounter : public GraphTestProc
{
public:
    KAProcInfoBase& procInfo() override { return info_; }
    void process() override { ++processes; }
    KAProcContract contract() const override { return {KAProcContract::mayHold}; }
    bool isHeld() const override { return held; }
    bool held = false;

private:
    KAProcInfo<HoldCounter> info_;
};
KAProcRegistryEntry<HoldCounter> holdCounterEntry("test_hold_counter");
KAProcInput<HoldCounter> holdCounterIn("in");
KAProcOutput<HoldCounter> holdCounterOut("out");

// The voices of one engine, their procs "h" held while the test says so.
struct HeldVoices
{
    explicit HeldVoices(const std::string& voice)
        : v(R"(
        <proc class="multiple" name="voices" copies="4">
            <proc class="container" name="voice">)" +
            voice + R"(
                <output proc="h" output="out" alias="out"/>
            </proc>
            <output proc="voice" output="out" alias="out"/>
        </proc>
    )")
    {
    }
    // Starts the engine with every other held proc held; false when it does not start.
    bool start()
    {
        if (v.start() != 0) return false;
        v.multiple()->setParam(ka::Symbol("enable"), KAProperty(4.0f));
        for (int k = 0; k < 4; ++k)
        {
            h[k] = dynamic_cast<HoldCounter*>(v.proc("voices/voice/h", k + 1));
            if (h[k] == nullptr) return false;
            if (auto* other = dynamic_cast<HoldCounter*>(v.proc("voices/voice/h2", k + 1)))
                other->held = true;
        }
        // Knobs arrive at their values.
        for (int i = 0; i < 60; ++i) v.root.process();
        return true;
    }
    void hold(bool held)
    {
        for (HoldCounter* p : h) p->held = held;
    }
    // How many vectors each copy's proc ran in the next count vectors.
    std::vector<int> run(int count)
    {
        int before[4];
        for (int k = 0; k < 4; ++k) before[k] = h[k]->processes;
        for (int i = 0; i < count; ++i) v.root.process();
        std::vector<int> ran;
        for (int k = 0; k < 4; ++k) ran.push_back(h[k]->processes - before[k]);
        return ran;
    }

    Voices v;
    HoldCounter* h[4] = {};
};

// The voices' walk skips a proc that said it was held, and runs it again once a settled mark of
// one of its engine's signals comes, goes or changes its value, an input port is pointed
// elsewhere or a parameter is set; nothing else wakes it, and nothing done in another engine.
// The voice holds it alone, or in a row with an idle knob and another held proc, which the walk
// passes over at once while all are quiet.
void checkHeldSkips(const std::string& voice)
{
    HeldVoices voices(voice), otherEngine(voice);
    ASSERT_TRUE(voices.start());
    ASSERT_TRUE(otherEngine.start());
    Voices& v = voices.v;
    HoldCounter* const* h = voices.h;
    auto run = [&](int count) { return voices.run(count); };
    const std::vector<int> none = {0, 0, 0, 0};
    const std::vector<int> once = {1, 1, 1, 1};
    EXPECT_EQ(run(3), std::vector<int>({3, 3, 3, 3}));
    voices.hold(true);
    otherEngine.hold(true);
    // Copies run one after another (builds without the SIMD paths) run every proc every vector.
    ASSERT_EQ(v.wrapper()->runsCopiesSideBySide(), VELKO_SSE2 != 0);
    if (!v.wrapper()->runsCopiesSideBySide())
    {
        EXPECT_EQ(run(3), std::vector<int>({3, 3, 3, 3}));
        return;
    }
    // Each runs once more, and says then that it is held.
    EXPECT_EQ(run(1), once);
    EXPECT_EQ(run(5), none);
    EXPECT_EQ(otherEngine.run(1), once);
    EXPECT_EQ(otherEngine.run(1), none);

    // A signal of this engine, as its containers make them, and one of the other engine.
    int writer = 0;
    KASignal s(64, 1, 1);
    s.setSoleWriter(&writer);
    s.reportChangesTo(&v.root.getEngineCounts().settledChanges);
    KASignal elsewhere(64, 1, 1);
    elsewhere.setSoleWriter(&writer);
    elsewhere.reportChangesTo(&otherEngine.v.root.getEngineCounts().settledChanges);
    const KASignal other(64, 1, 1);
    // Whose held procs a change wakes.
    enum Wakes
    {
        nobody,
        thisEngine,
        theOther
    };
    struct Change
    {
        const char* what;
        // Done, with a vector after it, before the change.
        std::function<void()> before;
        std::function<void()> make;
        Wakes wakes;
    };
    const std::vector<Change> changes = {
        {"a mark comes", nullptr, [&] { s.markSettled(1.0f); }, thisEngine},
        {"the same mark again", nullptr, [&] { s.markSettled(1.0f); }, nobody},
        {"the mark takes another value", nullptr, [&] { s.markSettled(-1.0f); }, thisEngine},
        {"the mark takes -0 for +0", [&] { s.markSettled(0.0f); }, [&] { s.markSettled(-0.0f); },
         thisEngine},
        {"a settled signal is filled", nullptr, [&] { s.fill(0.0f); }, thisEngine},
        {"an unsettled one is filled", nullptr, [&] { s.fill(0.0f); }, nobody},
        {"a mark is cleared", [&] { s.markSettled(2.0f); }, [&] { s.clearSettled(); }, thisEngine},
        {"a mark that is not there is cleared", nullptr, [&] { s.clearSettled(); }, nobody},
        {"a settled signal is copied over", [&] { s.markSettled(3.0f); },
         [&] { s.copyFrom(other); }, thisEngine},
        {"it gets another sole writer", [&] { s.markSettled(3.0f); },
         [&] { s.setSoleWriter(nullptr); }, thisEngine},
        {"an input is connected", nullptr, [&] { h[2]->setInput(1, other); }, thisEngine},
        {"a parameter is set", nullptr, [&] { h[0]->setParam(ka::Symbol("x"), KAProperty(1.0f)); },
         thisEngine},
        {"a mark of the other engine comes", nullptr, [&] { elsewhere.markSettled(1.0f); },
         theOther},
        {"a proc of the other engine gets a parameter", nullptr,
         [&] { otherEngine.h[0]->setParam(ka::Symbol("x"), KAProperty(1.0f)); }, theOther},
        {"a proc of the other engine gets an input", nullptr,
         [&] { otherEngine.h[1]->setInput(1, other); }, theOther},
    };
    for (const Change& c : changes)
    {
        SCOPED_TRACE(c.what);
        if (c.before)
        {
            c.before();
            v.root.process();
        }
        c.make();
        EXPECT_EQ(run(1), c.wakes == thisEngine ? once : none);
        EXPECT_EQ(run(3), none);
        EXPECT_EQ(otherEngine.run(1), c.wakes == theOther ? once : none);
        EXPECT_EQ(otherEngine.run(3), none);
    }

    // A copy whose proc is no longer held runs every vector; the others stay skipped.
    h[1]->held = false;
    s.markSettled(7.0f);
    EXPECT_EQ(run(1), once);
    EXPECT_EQ(run(4), std::vector<int>({0, 4, 0, 0}));
    // The copies that are not running are not run.
    h[1]->held = true;
    v.multiple()->setParam(ka::Symbol("enable"), KAProperty(2.0f));
    v.root.process();
    s.markSettled(8.0f);
    EXPECT_EQ(run(2), std::vector<int>({1, 1, 0, 0}));
}

TEST(Multiple, HeldProcsAreSkippedOnlyWhileNothingTheyMayReadCanHaveChanged)
{
    {
        SCOPED_TRACE("alone");
        checkHeldSkips(R"(
            <proc class="test_graph_add" name="a"/>
            <proc class="test_hold_counter" name="h"/>
            <connect from="a" output="out" to="h" input="in"/>)");
    }
    {
        SCOPED_TRACE("in a row");
        checkHeldSkips(R"(
            <proc class="test_graph_add" name="a"/>
            <proc class="param_to_sig" name="knob" in="0.5"/>
            <proc class="test_hold_counter" name="h2"/>
            <proc class="test_hold_counter" name="h"/>
            <connect from="knob" output="out" to="h2" input="in"/>
            <connect from="a" output="out" to="h" input="in"/>)");
    }
}

// A source whose output is marked settled at a value the test sets, without a parameter.
class SettledSource : public GraphTestProc
{
public:
    KAProcInfoBase& procInfo() override { return info_; }
    void process() override
    {
        KASignal& o = out(1);
        for (int i = 0; i < 64; ++i) o(i) = value;
        if (o.isWrittenOnlyBy(this)) o.markSettled(value);
    }
    KAProcContract contract() const override { return {KAProcContract::marksSettled}; }
    float value = 0.5f;

private:
    KAProcInfo<SettledSource> info_;
};
KAProcRegistryEntry<SettledSource> settledSourceEntry("test_settled_source");
KAProcOutput<SettledSource> settledSourceOut("out");

// The held procs of the voices write, vector for vector, what the same procs run every vector
// write from the same input signals: when a settled value changes without any parameter, when
// a signal is written from outside, when an input is reconnected and when a parameter changes.
TEST(Multiple, HeldArithmeticGivesTheSamplesOfRunningEveryVector)
{
    Voices v(R"(
        <proc class="multiple" name="voices" copies="4">
            <proc class="container" name="voice">
                <proc class="test_settled_source" name="src"/>
                <proc class="param_to_sig" name="knob" in="0.25"/>
                <proc class="constant" name="c" in="3"/>
                <proc class="thru" name="t"/>
                <proc class="multiply_add" name="ma"/>
                <proc class="multiply" name="mu"/>
                <proc class="exp2" name="e"/>
                <proc class="clamp" name="cl" min="0" max="4"/>
                <proc class="matrix" name="mx" inputs="2" outputs="1"/>
                <proc class="divide" name="d"/>
                <proc class="add" name="ad"/>
                <proc class="subtract" name="sb"/>
                <connect from="src" output="out" to="t" input="in"/>
                <connect from="t" output="out" to="ma" input="m1"/>
                <connect from="knob" output="out" to="ma" input="m2"/>
                <connect from="c" output="out" to="ma" input="a1"/>
                <connect from="ma" output="out" to="mu" input="in1"/>
                <connect from="knob" output="out" to="mu" input="in2"/>
                <connect from="mu" output="out" to="e" input="in"/>
                <connect from="e" output="out" to="cl" input="in"/>
                <connect from="cl" output="out" to="mx" input="in1"/>
                <connect from="knob" output="out" to="mx" input="in2"/>
                <connect from="mx" output="out1" to="d" input="in1"/>
                <connect from="c" output="out" to="d" input="in2"/>
                <connect from="d" output="out" to="ad" input="in1"/>
                <connect from="t" output="out" to="ad" input="in2"/>
                <connect from="ad" output="out" to="sb" input="in1"/>
                <connect from="knob" output="out" to="sb" input="in2"/>
                <output proc="sb" output="out" alias="out"/>
            </proc>
            <output proc="voice" output="out" alias="out"/>
        </proc>
    )");
    ASSERT_EQ(v.start(), 0);
    v.multiple()->setParam(ka::Symbol("enable"), KAProperty(4.0f));
    const ka::Symbol in("in"), out("out"), min("min"), max("max");
    v.root.routeParam(ka::Path("voices/voice/mx"), in, KAProperty(1.0f));
    v.root.routeParam(ka::Path("voices/voice/mx"), out, KAProperty(1.0f));

    // Each held proc of each copy beside a proc of its class that reads the same signals into
    // its own output, which it never marks, and so computes every vector.
    const char* const names[] = {"t", "ma", "mu", "e", "cl", "mx", "d", "ad", "sb"};
    struct Twin
    {
        std::string name;
        int copy = 0;
        KAProc* proc = nullptr;
        KAProc* ref = nullptr;
        KASignal refOut{64, 1, 1};
    };
    std::vector<std::unique_ptr<Twin>> twins;
    std::vector<std::unique_ptr<KAProc>> refs;
    for (int k = 0; k < 4; ++k)
        for (const char* name : names)
        {
            auto t = std::make_unique<Twin>();
            t->name = name;
            t->copy = k + 1;
            t->proc = v.proc((std::string("voices/voice/") + name).c_str(), k + 1);
            ASSERT_NE(t->proc, nullptr) << name;
            ASSERT_TRUE(t->proc->mayHold()) << name;
            refs.emplace_back(KAProcFactory::theFactory().createProc(
                t->proc->procInfo().getClassName(), t->proc->getContext()));
            t->ref = refs.back().get();
            ASSERT_NE(t->ref, nullptr) << name;
            t->ref->resizeInputs(t->proc->getNumInputs());
            t->ref->setOutput(1, &t->refOut);
            if (t->name == "cl")
            {
                t->ref->setParam(min, KAProperty(0.0f));
                t->ref->setParam(max, KAProperty(4.0f));
            }
            if (t->name == "mx")
            {
                t->ref->setParam(in, KAProperty(1.0f));
                t->ref->setParam(out, KAProperty(1.0f));
            }
            ASSERT_EQ(t->ref->prepareToProcess(), 0) << name;
            twins.push_back(std::move(t));
        }
    int vector = 0;
    auto run = [&](int count)
    {
        for (int i = 0; i < count; ++i)
        {
            ++vector;
            SCOPED_TRACE(vector);
            v.root.process();
            for (auto& t : twins)
            {
                SCOPED_TRACE(t->name + " of copy " + std::to_string(t->copy));
                for (int port = 1; port <= t->proc->getNumInputs(); ++port)
                    t->ref->setInput(port, *t->proc->getInput(port));
                t->ref->process();
                const KASignal& got = *t->proc->getOutput(1);
                for (int n = 0; n < 64; ++n)
                    ASSERT_EQ(ka::bitsFromFloat(got(n)), ka::bitsFromFloat(t->refOut(n)))
                        << "sample " << n << ": " << got(n) << " " << t->refOut(n);
            }
        }
    };
    auto source = [&](int copy)
    { return dynamic_cast<SettledSource*>(v.proc("voices/voice/src", copy)); };
    // Long enough for a knob's glide to arrive.
    const int settle = 60;

    run(settle);
    // The chain is held between changes, otherwise this test would show nothing; all but its
    // end, whose output the voice publishes and so is never marked.
    for (auto& t : twins)
        EXPECT_EQ(t->proc->isHeld(), t->name != "sb") << t->name << " " << t->copy;
    // A source's value changes, marked and without a parameter: in one copy, then in all.
    source(2)->value = 0.75f;
    run(3);
    for (int k = 1; k <= 4; ++k) source(k)->value = -2.0f;
    run(3);
    // NaN, infinity and a denormal through the chain.
    source(1)->value = std::numeric_limits<float>::quiet_NaN();
    source(3)->value = std::numeric_limits<float>::infinity();
    source(4)->value = 1e-40f;
    run(3);
    // A knob's output is written from outside: the procs that read it must see the samples.
    v.proc("voices/voice/knob", 3)->getOutput(1)->fill(2.0f);
    run(1);
    // Reconnected: copy 4's multiply reads another settled signal, then its own source again.
    int writer = 0;
    KASignal elsewhere(64, 1, 1);
    elsewhere.setSoleWriter(&writer);
    elsewhere.fill(1.5f);
    elsewhere.markSettled(1.5f);
    KAProc* mu4 = v.proc("voices/voice/mu", 4);
    const KASignal* knob4 = mu4->getInput(2);
    v.root.process();
    mu4->setInput(2, elsewhere);
    run(3);
    mu4->setInput(2, *knob4);
    run(3);
    // The bounds of the clamp, by parameter, and the matrix's selection.
    v.root.routeParam(ka::Path("voices/voice/cl"), max, KAProperty(1.0f));
    for (auto& t : twins)
        if (t->name == "cl") t->ref->setParam(max, KAProperty(1.0f));
    run(3);
    v.root.routeParam(ka::Path("voices/voice/mx"), in, KAProperty(2.0f));
    for (auto& t : twins)
        if (t->name == "mx") t->ref->setParam(in, KAProperty(2.0f));
    run(3);
    // A knob glides to a new value.
    v.root.routeParam(ka::Path("voices/voice/knob"), in, KAProperty(-0.5f));
    run(settle);
}

} // namespace
