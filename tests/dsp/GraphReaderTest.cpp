// Tests of the graph description reader: attribute values, building graphs from text, the exact
// messages of every failing element, published parameters and their groups, counting, and the
// limits that keep untrusted descriptions from crashing or exhausting memory.
#include "dsp/GraphReader.h"

#include "core/TextStream.h"
#include "dsp/ProcContainer.h"
#include "support/DebugCapture.h"
#include "support/GraphTestProcs.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace
{

using velko::test::DebugCapture;
using velko::test::GraphTestProc;

// A root container built from description text.
class Described
{
public:
    // Builds a root container from a fragment of description text. The fragment is wrapped in one
    // rootproc element so that several sibling elements form a single document. The root gets a
    // sample rate and vector size before the graph is built. If the parse fails, element stays
    // null and the root is left empty, so callers check element first.
    explicit Described(const std::string& body)
    {
        // The factory must know the test_graph_* classes before buildGraph asks it to create them.
        velko::test::registerGraphTestProcs();
        root.makeRoot(ka::Symbol("root"));
        root.setSampleRate(44100.0f);
        root.setVectorSize(64);
        // The wrapper tag is added here, so a body may itself open further rootproc elements,
        // which the nested-rootproc test relies on.
        element = ka::parseGraphDescription(juce::String("<rootproc>" + body + "</rootproc>"));
        // A refused description produces no graph at all rather than a partial one.
        if (element != nullptr) root.buildGraph(element.get());
    }

    // Returns whatever getProc gives, so tests compare the result with nullptr to show that a proc
    // was never built.
    KAProc* proc(const char* path) { return root.getProc(ka::Path(path)); }
    // The proc at path must exist, because its pointer is used without a check.
    float param(const char* path, const char* name)
    {
        return proc(path)->getFloatParam(ka::Symbol(name));
    }
    // Compiles, prepares, enables and processes one vector, in that order. process runs whatever
    // prepareToProcess returned, and that error code is handed back for the caller to assert on.
    int run()
    {
        root.compile();
        const int err = root.prepareToProcess();
        root.setEnabled(true);
        root.process();
        return err;
    }

    // The root built from the text, reached through getProc and its published parameters and
    // outputs.
    KAProcContainer root;
    // Keeps the parsed element alive for the object's lifetime so tests can check it against
    // nullptr and reuse its children.
    std::unique_ptr<juce::XmlElement> element;
};

// Pins how attribute text becomes numbers. Trailing text is ignored, non-numeric text gives zero,
// and out-of-range values saturate instead of wrapping.
TEST(GraphReader, IntegerAndRealAttributeValues)
{
    struct IntCase
    {
        const char* text;
        int value;
    };
    // "1." and "-12abc" stop at the first character that is not a digit. "0x10" reads only its
    // leading 0, so hex is not understood. Eleven-digit values clamp to INT_MAX or INT_MIN, while
    // the exact limits pass unchanged.
    const IntCase ints[] = {
        {"1.", 1},
        {"-12abc", -12},
        {"", 0},
        {"abc", 0},
        {" 7", 7},
        {"+3", 3},
        {"0x10", 0},
        {"99999999999", INT_MAX},
        {"-99999999999", INT_MIN},
        {"2147483647", INT_MAX},
        {"-2147483648", INT_MIN},
    };
    for (const IntCase& c : ints)
    {
        SCOPED_TRACE(c.text);
        // Each case is checked on its own, and SCOPED_TRACE names the failing text.
        EXPECT_EQ(ka::graphXml::parseInteger(c.text), c.value);
    }

    struct RealCase
    {
        const char* text;
        float value;
    };
    // "1e" ignores an exponent with no digits and gives 1. nan, inf and hex floats read as 0.
    // "1e39" exceeds float but still clamps to FLT_MAX, and an underflow such as "1e-400" gives 0.
    // "0.00001e5" must come out as exactly 1.0f. A long mantissa with e300 also clamps to FLT_MAX.
    const RealCase reals[] = {
        {"20000.", 20000.0f},
        {"1e3", 1000.0f},
        {"1e", 1.0f},
        {"-2.5e-1", -0.25f},
        {".5", 0.5f},
        {"abc", 0.0f},
        {"nan", 0.0f},
        {"inf", 0.0f},
        {"-", 0.0f},
        {"0x1p3", 0.0f},
        {"1e400", FLT_MAX},
        {"-1e400", -FLT_MAX},
        {"1e-400", 0.0f},
        {"1e39", FLT_MAX},
        {"-3.4028235e38", -FLT_MAX},
        {"440 Hz", 440.0f},
        {"0.00001e5", 1.0f},
        {"0.000001e-400", 0.0f},
        {"12345678901234567890123456789012345678901234567890e300", FLT_MAX},
    };
    for (const RealCase& c : reals)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ka::graphXml::parseReal(c.text), c.value);
    }
}

TEST(GraphReader, BuildsAndRunsADescribedGraph)
{
    DebugCapture capture;
    // The value flows like this: the source's 0.5 enters voice through the alias pitch, which is
    // osc's in2. osc adds its offset of 20000, so it outputs 20000.5. That value leaves through
    // the alias audio into end and is also published as the root output out1. The comment and the
    // unknown element are skipped.
    Described d(R"(
        <!-- a source into a container that adds an offset -->
        <proc class="test_graph_source" name="src" value="0.5"/>
        <proc class="container" name="voice">
            <proc class="test_graph_add" name="osc" offset="20000."/>
            <input proc="osc" input="in2" alias="pitch"/>
            <output proc="osc" output="out" alias="audio"/>
        </proc>
        <proc class="test_graph_sink" name="end"/>
        <connect from="src" output="out" to="voice" input="pitch"/>
        <connect from="voice" output="audio" to="end" input="in"/>
        <output proc="voice" output="audio" alias="out1"/>
        <unknown_element><proc class="test_graph_source" name="hidden"/></unknown_element>
    )");
    ASSERT_NE(d.element, nullptr);
    // Neither the comment nor the unknown element may produce any message.
    EXPECT_EQ(capture.take(), "");
    // The trailing dot in "20000." does not stop the number from being read.
    EXPECT_EQ(d.param("voice/osc", "offset"), 20000.0f);
    // Procs inside an element the reader does not know are never created.
    EXPECT_EQ(d.proc("hidden"), nullptr);
    EXPECT_EQ(d.root.getNumOutputs(), 1);
    // A zero return means prepareToProcess reported no error.
    ASSERT_EQ(d.run(), 0);
    EXPECT_EQ(dynamic_cast<GraphTestProc*>(d.proc("end"))->lastInput, 20000.5f);
    // The single published output is read at index 1, and its first sample carries the same
    // 20000.5.
    EXPECT_EQ((*d.root.getOutput(1))(0), 20000.5f);
    // The nested container reaches the root's context and was set up once.
    auto* voice = dynamic_cast<KAProcContainer*>(d.proc("voice"));
    EXPECT_EQ(voice->getRootContext(), static_cast<KADSPContext*>(&d.root));
    // A count of one shows that preparing the root prepared the nested container's child exactly
    // once.
    EXPECT_EQ(dynamic_cast<GraphTestProc*>(d.proc("voice/osc"))->setups, 1);
    EXPECT_EQ(capture.take(), "");
}

// Every case compares the full captured text, so a change to any message's wording, its trailing
// space or its newline breaks this test.
TEST(GraphReader, EveryFailingElementSaysWhy)
{
    struct Case
    {
        const char* name;
        const char* body;
        const char* messages;
    };
    // Tag names are matched without regard to case (CONNECT, PROC), but attribute names are not,
    // so Class gives an empty class name. The factory's message has no newline, so the container's
    // message follows it on the same line. An empty required attribute skips its element silently,
    // while a missing one is reported with the tag as written.
    const Case cases[] = {
        {"unregistered class, then a pipe from it",
         R"(<proc class="velko_lfo" name="lfo"/>
            <proc class="test_graph_add" name="a"/>
            <connect from="lfo" output="out" to="a" input="in1"/>)",
         "KAProcFactory::createProc: class velko_lfo not found!!"
         "KAProcContainer: newProc: couldn't create!\n"
         "KAProcContainer::addPipe failed: no src proc /lfo in container root\n"},
        {"duplicate name",
         R"(<proc class="test_graph_source" name="a" value="1"/>
            <proc class="test_graph_source" name="a" value="2"/>)",
         "KAProcContainer: addProc: name a already in use!\n"},
        {"input without alias",
         R"(<proc class="test_graph_add" name="a"/><input proc="a" input="in1"/>)",
         "input: required attribute alias missing \n"},
        {"output without proc and output", R"(<output alias="x"/>)",
         "output: required path attribute proc missing \n"
         "output: required attribute output missing \n"},
        {"connect without from, tag written in capitals",
         R"(<CONNECT output="out" to="a" input="in1"/>)",
         "CONNECT: required path attribute from missing \n"},
        {"empty required attributes skip silently",
         R"(<proc class="test_graph_add" name="a"/>
            <input proc="" input="in1" alias="x"/>
            <connect from="a" output="" to="a" input="in1"/>
            <paramgroup name=""/>)",
         ""},
        {"paramgroup without name",
         R"(<paramgroup><proc class="test_graph_source" name="inside"/></paramgroup>)",
         "paramgroup: required attribute name missing \n"},
        {"param naming a missing proc is published and routed",
         R"(<param proc="gone" param="value" alias="level"/>)",
         "KAProcContainer::routeParam: proc gone not found in container root!\n"},
        {"param without alias", R"(<param proc="a" param="value"/>)",
         "param: required attribute alias missing \n"},
        {"outputs and inputs of missing procs",
         R"(<output proc="gone" output="out" alias="o"/><input proc="gone" input="in" alias="i"/>)",
         "KAProcContainer::publishOutput: proc /gone not found in container root!\n"
         "KAProcContainer::publishInput: proc /gone not found in container root!\n"},
        {"an attribute named Class is not the class",
         R"(<PROC Class="test_graph_source" name="a"/>)",
         "KAProcFactory::createProc: class  not found!!"
         "KAProcContainer: newProc: couldn't create!\n"},
        {"a port number no proc can have",
         R"(<proc class="test_graph_source" name="a"/><proc class="sum" name="s"/>
            <connect from="a" output="out" to="s" input="in99999999"/>)",
         "KAProcContainer::addPipe failed: no dest input in99999999 of proc /s in container "
         "root\n"},
    };
    // Each case gets a fresh capture and a fresh Described, so no message or proc leaks from one
    // case into the next.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        DebugCapture capture;
        Described d(c.body);
        ASSERT_NE(d.element, nullptr);
        EXPECT_EQ(capture.take(), c.messages);
    }
}

// A second proc with a taken name is dropped together with its children. The first keeps its class
// and its value.
TEST(GraphReader, TheFirstOfTwoProcsOfOneNameStays)
{
    Described d(R"(<proc class="test_graph_source" name="a" value="1"/>
                   <proc class="test_graph_add" name="a" value="2">
                       <proc class="test_graph_source" name="child"/>
                   </proc>)");
    EXPECT_EQ(d.param("a", "value"), 1.0f);
    // A size of one shows that neither the second a nor its child was added.
    EXPECT_EQ(d.root.getProcList().size(), 1u);
    EXPECT_EQ(d.proc("a")->procInfo().getClassName(), ka::Symbol("test_graph_source"));
}

// buildProc returns 0 on success, nameInUseErr for a repeated name and newProcErr for an unknown
// class. setProcParams on a proc that was never built reports, and buildGraph(nullptr) does
// nothing silently.
TEST(GraphReader, BuildProcReturnsTheErrorOfAdding)
{
    velko::test::registerGraphTestProcs();
    KAProcContainer root;
    root.makeRoot(ka::Symbol("root"));
    auto element = ka::parseGraphDescription(
        "<r><proc class='test_graph_source' name='a'/><proc class='nothing' name='b'/></r>");
    ASSERT_NE(element, nullptr);
    DebugCapture capture;
    EXPECT_EQ(root.buildProc(element->getChildElement(0)), 0);
    EXPECT_EQ(root.buildProc(element->getChildElement(0)), KAProc::nameInUseErr);
    EXPECT_EQ(root.buildProc(element->getChildElement(1)), KAProc::newProcErr);
    // Discards the messages of the two failed builds so that the next comparison sees only
    // setProcParams.
    capture.take();
    root.setProcParams(ka::Path("b"), element->getChildElement(1));
    EXPECT_EQ(capture.take(), "KAProcContainer::setProcParams: getProc failed!\n");
    root.buildGraph(nullptr);
    EXPECT_EQ(capture.take(), "");
}

// Traces how a range element is repaired. A log warp with low 0 raises low to the interval, for
// example 4. A log range without zt leaves the zero threshold at -FLT_MAX, and zt="0" becomes the
// raised low of 0.5. Intervals of 0.0001 and -3 both become 0.001. low above high is kept as given
// and sets flip. With no range element, the default is low 0, high 1 and interval 0.01.
TEST(GraphReader, RangesAndTheirRepairs)
{
    struct Case
    {
        const char* range;
        float low, high, interval, zeroThreshold;
        int warp;
        bool flip;
    };
    const Case cases[] = {
        {R"(<range low="0" high="20000" interval="4" log="1" zt="5"/>)", 4.0f, 20000.0f, 4.0f, 5.0f,
         KAPublishedParam::kLog, false},
        {R"(<range low="0" high="20" interval="0.001" log="1"/>)", 0.001f, 20.0f, 0.001f, -FLT_MAX,
         KAPublishedParam::kLog, false},
        {R"(<range low="0" high="2" interval="0.5" log="1" zt="0"/>)", 0.5f, 2.0f, 0.5f, 0.5f,
         KAPublishedParam::kLog, false},
        {R"(<range low="-1" high="1" interval="0.0001"/>)", -1.0f, 1.0f, 0.001f, -FLT_MAX,
         KAPublishedParam::kLinear, false},
        {R"(<range high="0.5" interval="-3"/>)", 0.0f, 0.5f, 0.001f, -FLT_MAX,
         KAPublishedParam::kLinear, false},
        {R"(<range low="10" high="1"/>)", 10.0f, 1.0f, 0.01f, -FLT_MAX, KAPublishedParam::kLinear,
         true},
        {"", 0.0f, 1.0f, 0.01f, -131072.0f, KAPublishedParam::kLinear, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.range);
        // The only published parameter is p, so it is read at index 0.
        Described d(std::string(R"(<proc class="test_graph_source" name="s"/>
                                   <param proc="s" param="value" alias="p">)") +
                    c.range + "</param>");
        auto p = d.root.getParamPtr(0);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->getRangeLow(), c.low);
        EXPECT_EQ(p->getRangeHigh(), c.high);
        EXPECT_EQ(p->getInterval(), c.interval);
        EXPECT_EQ(p->getZeroThreshold(), c.zeroThreshold);
        EXPECT_EQ(p->getWarp(), c.warp);
        EXPECT_EQ(p->getFlip(), c.flip);
    }
}

TEST(GraphReader, FloatParametersRouteTheirDefaultAtOnce)
{
    DebugCapture capture;
    // level's default of 5 is clamped to its range high of 1. alsosets adds s2 as a second
    // address, and automatable="0" clears the flag. The unknown ignored child is passed over
    // without a message. other has no default, so its value 0 is routed to s1 after level's.
    Described d(R"(<proc class="test_graph_source" name="s1"/>
                   <proc class="test_graph_source" name="s2"/>
                   <param proc="s1" param="value" alias="level">
                       <range low="0" high="1"/>
                       <default value="5"/>
                       <alsosets proc="s2" param="value"/>
                       <automatable value="0"/>
                       <ignored/>
                   </param>
                   <param proc="s1" param="value" alias="other" type="float"/>)");
    EXPECT_EQ(capture.take(), "");
    auto level = d.root.getParamPtr(0);
    ASSERT_TRUE(level);
    // A parameter with no type attribute is published as float.
    EXPECT_EQ(level->getType(), ka::Symbol("float"));
    EXPECT_EQ(level->getDefault(), 5.0f);
    // The value is the default clamped to the range, so 5 becomes 1, while getDefault keeps 5.
    EXPECT_EQ(level->getValue(), 1.0f);
    EXPECT_FALSE(level->getAutomatable());
    EXPECT_EQ(level->getAddresses().size(), 2u);
    // The clamped value also reaches the alsosets target.
    EXPECT_EQ(d.param("s2", "value"), 1.0f);
    // The second parameter's default (0) reached s1 last.
    EXPECT_EQ(d.param("s1", "value"), 0.0f);
    // Without an automatable child, a parameter is automatable.
    EXPECT_TRUE(d.root.getParamPtr(1)->getAutomatable());
}

TEST(GraphReader, TextAndSignalParametersAreNotRouted)
{
    DebugCapture capture;
    // A text parameter takes an empty Text. A signal of 14 by 31 gets depth 1. A size of 100000 in
    // each dimension is reported and leaves that parameter's value a float. The unknown type
    // colour ignores its range child.
    Described d(R"(<proc class="test_graph_source" name="s"/>
                   <param proc="s" param="scale" alias="key_scale" type="text"><length/></param>
                   <param proc="s" param="matrix" alias="patcher_matrix" type="signal">
                       <size width="14" height="31"/>
                   </param>
                   <param proc="s" param="big" alias="huge" type="signal">
                       <size width="100000" height="100000" depth="100000"/>
                   </param>
                   <param proc="s" param="x" alias="odd" type="colour"><range high="9"/></param>)");
    EXPECT_EQ(capture.take(), "size: size 100000 x 100000 x 100000 of huge is out of range\n");
    ASSERT_EQ(d.root.getNumPublishedParams(), 4);
    auto text = d.root.getParamPtr(0);
    // A text parameter's value starts as an empty Text.
    EXPECT_EQ(text->getValueProperty().getType(), KAProperty::kText);
    EXPECT_EQ(text->getValueProperty().getTextValue(), ka::Text());
    auto matrix = d.root.getParamPtr(1);
    const KAProperty matrixValue = matrix->getValueProperty();
    const KASignal& m = matrixValue.getSignalValue();
    EXPECT_EQ(m.getWidth(), 14);
    EXPECT_EQ(m.getHeight(), 31);
    EXPECT_EQ(m.getDepth(), 1);
    // An oversized signal does not get a signal value.
    EXPECT_EQ(d.root.getParamPtr(2)->getValueProperty().getType(), KAProperty::kFloat);
    // An unknown type stays published with its constructed defaults.
    auto odd = d.root.getParamPtr(3);
    EXPECT_EQ(odd->getRangeHigh(), 1.0f);
    EXPECT_EQ(odd->getGroup(), -1);
    // Nothing was routed to the proc.
    EXPECT_EQ(d.proc("s")->getParamProperty(ka::Symbol("value")).getType(), KAProperty::kUndefined);
    // Parameters declared outside any paramgroup have group -1.
    EXPECT_EQ(text->getGroup(), -1);
}

TEST(GraphReader, ParameterGroups)
{
    // The list of group names starts with "null" at index 0, and each new name is appended after
    // it. A parameter keeps the group most recently opened, even after that group's element
    // closes, so after lands in seq (2). Reopening key as an empty element reuses index 1 for k2.
    // A proc inside a paramgroup is still built.
    Described d(R"(<proc class="test_graph_source" name="s"/>
                   <param proc="s" param="value" alias="before"/>
                   <paramgroup name="key">
                       <param proc="s" param="value" alias="k1"/>
                       <proc class="test_graph_source" name="in_group"/>
                   </paramgroup>
                   <paramgroup name="seq"><param proc="s" param="value" alias="s1"/></paramgroup>
                   <param proc="s" param="value" alias="after" type="text"/>
                   <paramgroup name="key"/>
                   <param proc="s" param="value" alias="k2"/>)");
    EXPECT_EQ(d.root.getParamGroups().getNames(),
              (std::vector<ka::Text>{ka::Text("null"), ka::Text("key"), ka::Text("seq")}));
    struct Case
    {
        const char* alias;
        int group;
    };
    // The group is reached through the parameter's index by alias, so each alias must have been
    // published.
    for (const Case& c :
         {Case{"before", -1}, Case{"k1", 1}, Case{"s1", 2}, Case{"after", 2}, Case{"k2", 1}})
    {
        SCOPED_TRACE(c.alias);
        EXPECT_EQ(d.root.getParamPtr(d.root.getParamIndex(ka::Symbol(c.alias)))->getGroup(),
                  c.group);
    }
    EXPECT_NE(d.proc("in_group"), nullptr);
}

TEST(GraphReader, NestedRootprocsReadIntoTheSameContainer)
{
    // Together with the wrapper, this makes three levels of rootproc, and every level adds its
    // procs directly to the one root.
    Described d(R"(<rootproc><proc class="test_graph_source" name="a"/>
                   <rootproc><proc class="test_graph_source" name="b"/></rootproc></rootproc>)");
    EXPECT_NE(d.proc("a"), nullptr);
    EXPECT_NE(d.proc("b"), nullptr);
}

TEST(GraphReader, CountingPublishedParameters)
{
    // Counted: params directly under rootproc, under paramgroups at any depth, and under nested
    // rootprocs, which makes four. The param inside a container proc is not counted.
    const char* text = R"(<?xml version="1.0" encoding="UTF-8"?>
        <!DOCTYPE KAProcessorDescription>
        <rootproc max_voices="4">
            <param proc="a" param="p" alias="one"/>
            <paramgroup name="g"><param proc="a" param="p" alias="two"/>
                <paramgroup name="h"><param proc="a" param="p" alias="three"/></paramgroup>
            </paramgroup>
            <rootproc><param proc="a" param="p" alias="four"/></rootproc>
            <proc class="container" name="c"><param proc="x" param="p" alias="inside"/></proc>
        </rootproc>)";
    // Starting from -1 shows that the count is assigned, not added to.
    int count = -1;
    KAProcContainer::countDescriptionParams(juce::String(text), count);
    EXPECT_EQ(count, 4);
    juce::XmlDocument document{juce::String(text)};
    count = -1;
    // The XmlDocument overload must agree with the string overload.
    KAProcContainer::countDescriptionParams(document, count);
    EXPECT_EQ(count, 4);

    DebugCapture capture;
    count = 17;
    // A parse failure leaves count at its earlier value of 17 and logs a message that begins with
    // the fixed prefix.
    juce::XmlDocument broken{juce::String("<rootproc><param></rootproc>")};
    KAProcContainer::countDescriptionParams(broken, count);
    EXPECT_EQ(count, 17);
    // rfind with position 0 tests only for the prefix, since the parser's own wording follows it.
    EXPECT_EQ(capture.take().rfind("description parse error: ", 0), 0u);
    KAProcContainer::countDescriptionParams(juce::String("not xml"), count);
    EXPECT_EQ(count, 17);
    EXPECT_EQ(capture.take().rfind("description parse error: ", 0), 0u);
}

TEST(GraphReader, TheProductsDescriptionParses)
{
    // The source directory comes from the environment, and the test fails at once if it is not
    // set.
    const char* source = std::getenv("VELKO_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    std::ifstream file(std::string(source) + "/resources/velko.xml");
    ASSERT_TRUE(file);
    std::stringstream text;
    text << file.rdbuf();
    DebugCapture capture;
    auto element = ka::parseGraphDescription(juce::String::fromUTF8(text.str().c_str()));
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(capture.take(), "");
    int count = 0;
    KAProcContainer::countDescriptionParams(juce::String::fromUTF8(text.str().c_str()), count);
    // The pinned total must change whenever parameters are added to or removed from that
    // description.
    EXPECT_EQ(count, 130);
}

TEST(GraphReader, UnsafeTextIsRefused)
{
    struct Case
    {
        const char* name;
        std::string text;
        const char* message;
    };
    // 100000 opening tags with no closing tags, far beyond the depth limit.
    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += "<a>";
    std::string justDeepEnough;
    // Exactly kMaxDescriptionDepth levels, opened and then closed, is the deepest text that is
    // still accepted.
    for (int i = 0; i < ka::kMaxDescriptionDepth; ++i) justDeepEnough += "<a>";
    for (int i = 0; i < ka::kMaxDescriptionDepth; ++i) justDeepEnough += "</a>";
    // Markup inside comments, attribute values and CDATA does not count as nesting or as an
    // element. Comments, an XML declaration and a document type may come before the root element.
    // A processing instruction anywhere after the first element is refused, including one that is
    // unterminated or that follows the root.
    const Case cases[] = {
        {"deep nesting", deep, "description parse error: elements are nested too deeply\n"},
        {"entity declarations", "<!DOCTYPE r [<!ENTITY a \"&a;&a;\">]><r>&a;</r>",
         "description parse error: entity declarations are not accepted\n"},
        {"a byte that is not UTF-8", "<o>\xFF", "description parse error: the text is not UTF-8\n"},
        {"a sequence cut short in a value", "<r a=\"x\xE2\x82\">",
         "description parse error: the text is not UTF-8\n"},
        {"a processing instruction in content", "<r><proc></proc><?xml version?>...?></r>",
         "description parse error: a processing instruction after the first element\n"},
        {"an unterminated processing instruction in content", "<r><a/><?x",
         "description parse error: a processing instruction after the first element\n"},
        {"a processing instruction after the document", "<r/><?x?>",
         "description parse error: a processing instruction after the first element\n"},
        {"just deep enough", justDeepEnough, ""},
        {"comments, declaration and document type",
         "<!-- first --><?xml version=\"1.0\"?><!DOCTYPE KAProcessorDescription>"
         "<!-- <a><a><a> -->\n<r attr='>' other=\"/>\"><a/><![CDATA[<b><b>]]></r>",
         ""},
        {"text that looks like a processing instruction",
         "<?xml version=\"1.0\"?><r a='<?x?>'><!-- <?x?> --><![CDATA[<?x?>]]>caf\xC3\xA9</r>", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        DebugCapture capture;
        auto element = ka::parseGraphDescription(juce::String::fromUTF8(c.text.c_str()));
        // An element is returned exactly when no message is expected, so a refusal never produces
        // a partial tree.
        EXPECT_EQ(element != nullptr, std::string(c.message).empty());
        EXPECT_EQ(capture.take(), c.message);
    }
}

// The guard reads the text as the parser does: a closing tag ends at its first '>' even inside
// quotes, and an element the parser stops reading (a stray quote) leaves the rest to its parent
// as text. What the parser would loop on, recurse into or read past the end of is refused, and
// the rest is parsed.
TEST(GraphReader, TheGuardReadsTheTextAsTheParserDoes)
{
    // Behind a quote in a closing tag: a processing instruction followed by text (the parser
    // loops for ever there), in 90 bytes, and 50,000 nested elements (150 KB; the parser's
    // recursion overflows the stack).
    const std::string hiddenInstruction = "<rootproc><proc class=\"container\" name=\"c\"></proc "
                                          "'><?x?>text that follows it'></rootproc>";
    // 50,000 opening tags sit inside the quote that the closing tag leaves open.
    std::string hiddenNest = "<rootproc><proc class=\"container\" name=\"c\"></proc '>";
    for (int i = 0; i < 50000; ++i) hiddenNest += "<a>";
    hiddenNest += "'></rootproc>";
    // Every refusal here logs the same prefix followed by the reason. Character references to
    // zero, to a surrogate or beyond U+10FFFF are refused. Names outside ASCII and brackets that
    // hide a document type's subset are refused too.
    const struct
    {
        const char* name;
        std::string text;
        const char* reason; // empty: parsed
    } cases[] = {
        {"a processing instruction behind a quoted closing tag", hiddenInstruction,
         "a processing instruction after the first element"},
        {"elements nested behind a quoted closing tag", hiddenNest,
         "elements are nested too deeply"},
        {"a processing instruction behind a stray quote in a tag",
         "<r><a x=\"1\" \"><?x?>y<b>\"</a></r>",
         "a processing instruction after the first element"},
        {"a character reference that ends the text", "<r>&#x", "a character reference cut short"},
        {"a character reference in a value that ends the text", "<r a='&#X1f",
         "a character reference cut short"},
        // An '&' with no ';' after it ends the parser's reading of a value at once, but in text
        // it reads on to the text's end, through every '&' there.
        {"a character reference that ends the text after a stray '&'", "<a>&&#x",
         "a character reference cut short"},
        {"a character reference cut short in text that goes on after a stray '&'",
         "<r>fish & chips &amp &#x", "a character reference cut short"},
        {"a stray '&' in a value, then a reference cut short", "<r a='&&#x", ""},
        {"a character reference to a surrogate in text", "<r>&#xD800;</r>",
         "a character reference to no character"},
        {"a character reference beyond U+10FFFF in a value", "<r a='&#1114112;'/>",
         "a character reference to no character"},
        {"a character reference to zero", "<r>&#0;</r>", "a character reference to no character"},
        {"character references summed as the parser sums them",
         "<r a='&#1\xC3\xA9; &#x41\xC3\xA9'>&#x10FFFF;</r>", ""},
        {"an entity name the parser reads as elements", "<r>&<a><a>;</r>",
         "an entity reference holding markup"},
        {"a name beyond ASCII", "<r><a \xC3\xA9='1'/></r>", "a name that is not ASCII"},
        {"a document type whose brackets hide its subset",
         "<!DOCTYPE r <b> [<!ENTITY e \"<x>\">]><r>&e;</r>",
         "entity declarations are not accepted"},
        {"quotes and '>' inside values, text beyond ASCII",
         "<r a='</r>' b=\"<?x?>\">caf\xC3\xA9 &amp; &#x41; &#66;<c/></r>", ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        DebugCapture capture;
        const auto element = ka::parseGraphDescription(juce::String::fromUTF8(c.text.c_str()));
        const std::string reason(c.reason);
        // As in the previous test, a tree is returned only when no reason is expected.
        EXPECT_EQ(element != nullptr, reason.empty());
        EXPECT_EQ(capture.take(),
                  reason.empty() ? "" : "description parse error: " + reason + "\n");
    }
    // These checks hold the two constructed texts to the sizes given in the comment above.
    EXPECT_EQ(hiddenInstruction.size(), 90u);
    EXPECT_GT(hiddenNest.size(), 150000u);
}

TEST(GraphReader, DeepContainerNestingStopsWithAMessage)
{
    std::string body;
    // Eight levels past the limit make sure some containers are actually skipped.
    const int levels = KAProcContainer::kMaxNestingDepth + 8;
    for (int i = 0; i < levels; ++i)
        body += "<proc class=\"container\" name=\"c" + std::to_string(i) + "\">";
    for (int i = 0; i < levels; ++i) body += "</proc>";
    DebugCapture capture;
    Described d(body);
    ASSERT_NE(d.element, nullptr);
    // One message is logged for the whole skipped subtree, not one per level.
    EXPECT_EQ(capture.take(), "proc: elements nested deeper than 32 levels are skipped\n");
    // Containers down to the limit were built; the graph still compiles and runs.
    KAProcContainer* c = &d.root;
    // Starting from the root and following c0, c1 and so on for kMaxNestingDepth steps ends at the
    // deepest container that was built.
    for (int i = 0; i < KAProcContainer::kMaxNestingDepth && c != nullptr; ++i)
        c = dynamic_cast<KAProcContainer*>(c->getProc(ka::Path(("c" + std::to_string(i)).c_str())));
    ASSERT_NE(c, nullptr);
    // That deepest container is empty, because its child lay past the limit and was skipped.
    EXPECT_TRUE(c->getProcList().empty());
    // The truncated graph still compiles and prepares without error.
    EXPECT_EQ(d.run(), 0);
}

} // namespace
