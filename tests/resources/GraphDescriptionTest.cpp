// Tests of the embedded graph description as text: its form, every proc, connection, published
// input, output, parameter and signal, in the order the graph reader depends on.
#include "GraphText.h"

#include "resources/Resources.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace
{

using velko::test::attr;
using velko::test::childrenTagged;
using velko::test::findProc;
using velko::test::isContainer;
using velko::test::isWholeNumber;
using velko::test::realAttr;

// The reader's zero threshold when a range leaves it out.
constexpr float kAbsentZt = -3.4028235e38f;
// Readable names for the log column of kParams, so each row states its scale as kLog or kLin.
constexpr bool kLog = true;
// Used in kParams rows for ranges read as linear, including those that leave the log attribute
// out.
constexpr bool kLin = false;

// Procs the engine adds to the root before it reads the description.
const std::set<std::string> kEngineProcs = {"the_midi_inputs", "the_host_phasor"};

// Every proc element with the slash-separated path of the container that holds it ("" for the
// root), in document order.
void collectProcs(const juce::XmlElement& container, const std::string& path,
                  std::vector<std::pair<std::string, const juce::XmlElement*>>& out)
{
    // Depth first, with each proc recorded before its children, so order within each container
    // follows the document. The "env1" proc inside voices/voice is recorded with path
    // "voices/voice", and its own procs with "voices/voice/env1".
    for (auto* proc : childrenTagged(container, "proc"))
    {
        out.emplace_back(path, proc);
        // Only container procs are descended into. Procs inside any other element are not
        // collected.
        if (isContainer(*proc))
            collectProcs(
                *proc, path.empty() ? attr(*proc, "name") : path + "/" + attr(*proc, "name"), out);
    }
}

// The container element at a path ("" is the root).
const juce::XmlElement* container(const juce::XmlElement& root, const std::string& path)
{
    // The root has no name to look up, so the empty path stands for it directly; any other path
    // goes through findProc.
    return path.empty() ? &root : findProc(root, path);
}

// A proc's settings: its attributes other than class and name, as "key=value" in order.
std::string settingsOf(const juce::XmlElement& proc)
{
    std::string text;
    // Attributes are taken in the order the element reports them. The patcher proc therefore reads
    // "inputs=14 outputs=31", and a proc with only class and name gives an empty string.
    for (int i = 0; i < proc.getNumAttributes(); ++i)
    {
        const auto key = proc.getAttributeName(i).toStdString();
        if (key == "class" || key == "name") continue;
        // Pairs are separated by single spaces, with no leading or trailing space, so strings
        // compare exactly with kProcTable.
        if (!text.empty()) text += " ";
        text += key + "=" + proc.getAttributeValue(i).toStdString();
    }
    return text;
}

// A connection as "from.output > to.input".
std::string connectionOf(const juce::XmlElement& c)
{
    // A connection from voices.out_l to sum_l.in1 reads "voices.out_l > sum_l.in1".
    return attr(c, "from") + "." + attr(c, "output") + " > " + attr(c, "to") + "." +
           attr(c, "input");
}

// A published input or output as "alias = proc.port", with "#copy" when it has a copy number.
std::string publishedOf(const juce::XmlElement& e, const char* portAttribute)
{
    // portAttribute picks the "input" or "output" attribute, so one function serves both published
    // kinds.
    std::string text = attr(e, "alias") + " = " + attr(e, "proc") + "." + attr(e, portAttribute);
    // The suffix appears only when copy is present. The voices container's "sync = voice.sync" has
    // none, while "pitch2 = voice.pitch #2" does.
    if (e.hasAttribute("copy")) text += " #" + attr(e, "copy");
    return text;
}

template <typename Fn>
std::vector<std::string> describeChildren(const juce::XmlElement& parent, const char* tag, Fn fn)
{
    std::vector<std::string> out;
    // Only direct children with the tag are described, in document order. Other tags and deeper
    // elements are ignored.
    for (auto* e : childrenTagged(parent, tag)) out.push_back(fn(*e));
    return out;
}

class GraphDescription : public testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure here makes gtest skip the test body, so no test runs on a null root.
        root = velko::test::parseGraphDescription();
        ASSERT_NE(root, nullptr) << "the graph description does not parse";
    }
    std::unique_ptr<juce::XmlElement> root;
};

TEST(GraphDescriptionText, ParsesAsOneRootProcForFourVoices)
{
    // The text is built with the embedded size, so it includes everything up to that size even
    // past an early NUL.
    const std::string text(velko::resources::graphDescription,
                           static_cast<size_t>(velko::resources::graphDescriptionSize));
    // strlen stops at the first NUL. Equality with the size means the first NUL is the one just
    // past the end.
    EXPECT_EQ(std::strlen(velko::resources::graphDescription), text.size())
        << "no NUL inside the text";
    // rfind from position 0 can only match at the start. The declaration, with its newline, must
    // therefore be the very first bytes.
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", 0), 0u);
    const auto doctype = text.find("<!DOCTYPE KAProcessorDescription>");
    ASSERT_NE(doctype, std::string::npos);
    // The doctype has to come before the root element.
    EXPECT_LT(doctype, text.find("<rootproc"));

    // The document is parsed as UTF-8 with the explicit size rather than as a C string.
    juce::XmlDocument document(juce::String::fromUTF8(velko::resources::graphDescription,
                                                      velko::resources::graphDescriptionSize));
    const auto root = document.getDocumentElement();
    ASSERT_NE(root, nullptr) << document.getLastParseError();
    // Parsing must be clean, not merely produce an element.
    EXPECT_TRUE(document.getLastParseError().isEmpty());
    EXPECT_EQ(root->getTagName(), "rootproc");
    EXPECT_EQ(attr(*root, "max_voices"), "4");
    // max_voices must be the root's only attribute.
    EXPECT_EQ(root->getNumAttributes(), 1);
}

// The reader skips unknown tags and ignores unknown attributes without a word, so a misspelt
// element would silently vanish from the sound: only the known vocabulary may appear.
struct Vocabulary
{
    // The tag is the key used when the table is turned into a map.
    const char* tag;
    // Attributes allowed on the element. Proc settings are exempt, since any attribute other than
    // class and name is a setting.
    std::set<std::string> attributes;
    // Attributes whose values must pass isWholeNumber.
    std::set<std::string> numeric;
    // Tags allowed as direct children. For a proc, these apply only when it is a container.
    std::set<std::string> children;
};

void checkVocabulary(const juce::XmlElement& e, const std::map<std::string, Vocabulary>& words,
                     const std::string& where, int& checked)
{
    const auto tag = e.getTagName().toStdString();
    // A breadcrumb for failure messages, built from the name or alias. A proc named voices
    // directly under the root reads "/rootproc[]/proc[voices]", since the root has neither name
    // nor alias.
    const auto here = where + "/" + tag + "[" + attr(e, "name") + attr(e, "alias") + "]";
    const auto found = words.find(tag);
    // An unknown element fails once and its subtree is neither walked nor counted. Misplaced known
    // elements, by contrast, are still descended into.
    if (found == words.end())
    {
        ADD_FAILURE() << "unknown element " << here;
        return;
    }
    // Only elements of known tags are counted. The total at the end therefore shows how far the
    // walk reached.
    ++checked;
    const auto& w = found->second;
    for (int i = 0; i < e.getNumAttributes(); ++i)
    {
        const auto name = e.getAttributeName(i).toStdString();
        const auto value = e.getAttributeValue(i).toStdString();
        // On a proc, every attribute besides class and name is a setting, such as copies=5 or
        // time=0.00476. Settings may have any name but must pass isWholeNumber.
        const bool procSetting = tag == "proc" && name != "class" && name != "name";
        if (!procSetting && w.attributes.count(name) == 0)
            ADD_FAILURE() << here << ": unknown attribute " << name;
        if ((procSetting || w.numeric.count(name) != 0) && !isWholeNumber(value))
            ADD_FAILURE() << here << ": " << name << "=\"" << value << "\" is not a number";
        // An empty value fails whatever the attribute, even one that is otherwise allowed.
        if (value.empty()) ADD_FAILURE() << here << ": empty attribute " << name;
    }
    std::set<std::string> children = w.children;
    // A proc that is not a container may hold no children at all, whatever the table lists for
    // proc.
    if (tag == "proc" && !isContainer(e)) children.clear();
    for (auto* child : e.getChildIterator())
    {
        if (children.count(child->getTagName().toStdString()) == 0)
            ADD_FAILURE() << here << " may not hold " << child->getTagName();
        // The walk goes on into a child even after reporting that it is misplaced, so deeper
        // errors are still reported.
        checkVocabulary(*child, words, here, checked);
    }
}

TEST_F(GraphDescription, UsesOnlyTheReadersElementsAndAttributes)
{
    // Parameters and signals belong to the root: published anywhere else, the host would never
    // see them.
    const std::set<std::string> inContainer = {"proc", "connect", "input", "output"};
    // Only the root may hold paramgroup and signal elements. It lists no input, so a published
    // input at the root fails; containers get the inContainer set instead.
    const std::vector<Vocabulary> table = {
        {"rootproc",
         {"max_voices"},
         {"max_voices"},
         {"proc", "connect", "output", "paramgroup", "signal"}},
        {"proc", {"class", "name"}, {}, inContainer},
        {"connect", {"from", "output", "to", "input"}, {}, {}},
        {"input", {"proc", "input", "alias", "copy"}, {"copy"}, {}},
        {"output", {"proc", "output", "alias"}, {}, {}},
        {"paramgroup", {"name"}, {}, {"param"}},
        {"param",
         {"proc", "param", "alias", "type"},
         {},
         {"range", "default", "alsosets", "automatable", "size"}},
        {"range",
         {"low", "high", "interval", "log", "zt"},
         {"low", "high", "interval", "log", "zt"},
         {}},
        {"default", {"value"}, {"value"}, {}},
        {"alsosets", {"proc", "param"}, {}, {}},
        {"automatable", {"value"}, {"value"}, {}},
        {"size", {"width", "height"}, {"width", "height"}, {}},
        {"signal", {"proc", "output", "alias", "length"}, {"length"}, {}},
    };
    std::map<std::string, Vocabulary> words;
    // Rows are keyed by tag. A tag listed twice would keep only its first row, because emplace
    // does not replace.
    for (const auto& w : table) words.emplace(w.tag, w);

    int checked = 0;
    checkVocabulary(*root, words, "", checked);
    // 836 is the number of known elements in the description, the root included.
    EXPECT_EQ(checked, 836) << "the walk reached every element";
}

// Procs of one container, in document order: name, registered class, settings.
struct ProcRow
{
    // Matches the proc's name attribute.
    const char* name;
    // Matches the proc's class attribute.
    const char* cls;
    // Expected settingsOf text for the proc: empty when it has only class and name.
    const char* settings;
};

struct ContainerProcs
{
    // A slash-separated container path as collectProcs builds it, with "" for the root.
    const char* path;
    // Expected procs in document order; order counts in the comparison.
    std::vector<ProcRow> procs;
};

// Nine containers holding 113 procs in all. A container missing from this table, or a proc added
// anywhere, fails the test below.
const std::vector<ContainerProcs> kProcTable = {
    {"",
     {{"voices", "multiple", "copies=5"},
      {"reverb", "container", ""},
      {"sum_l", "add", ""},
      {"sum_r", "add", ""},
      {"sum", "add", ""}}},
    {"voices", {{"voice", "container", ""}}},
    {"voices/voice",
     {{"vel_thru", "thru", ""},
      {"trig_input", "thru", ""},
      {"patcher_output", "patcher_output", "outputs=31"},
      {"seq", "sequencer", "steps=16"},
      {"lfo", "velko_lfo", ""},
      {"env1", "container", ""},
      {"env2", "container", ""},
      {"osc", "velko_oscillator", ""},
      {"gate", "container", ""},
      {"delay", "velko_delay", ""},
      {"filter", "container", ""},
      {"output", "container", ""},
      {"patcher", "patcher", "inputs=14 outputs=31"}}},
    {"voices/voice/env1",
     {{"attack_patcher_knob_to_sig", "param_to_sig", ""},
      {"attack_knob_to_sig", "param_to_sig", ""},
      {"attack_mul_add", "multiply_add", ""},
      {"decay_patcher_knob_to_sig", "param_to_sig", ""},
      {"decay_knob_to_sig", "param_to_sig", ""},
      {"decay_mul_add", "multiply_add", ""},
      {"sustain_knob_to_sig", "param_to_sig", ""},
      {"release_patcher_knob_to_sig", "param_to_sig", ""},
      {"release_knob_to_sig", "param_to_sig", ""},
      {"release_mul_add", "multiply_add", ""},
      {"trig_in_selector", "matrix", "inputs=2 outputs=1"},
      {"env", "envelope", ""},
      {"level_knob_to_sig", "param_to_sig", ""},
      {"env_mul", "multiply", ""},
      {"peak", "peak", ""}}},
    {"voices/voice/env2",
     {{"delay_patcher_knob_to_sig", "param_to_sig", ""},
      {"delay_knob_to_sig", "param_to_sig", ""},
      {"delay_mul_add", "multiply_add", ""},
      {"attack_patcher_knob_to_sig", "param_to_sig", ""},
      {"attack_knob_to_sig", "param_to_sig", ""},
      {"attack_mul_add", "multiply_add", ""},
      {"sustain_button_to_sig", "param_to_sig", ""},
      {"release_knob_to_sig", "param_to_sig", ""},
      {"repeat_patcher_knob_to_sig", "param_to_sig", ""},
      {"repeat_exp_mul", "multiply", ""},
      {"repeat_exp", "exp2", ""},
      {"repeat_knob_to_sig", "param_to_sig", ""},
      {"repeat_knob_lp", "onepole", "frequency=100"},
      {"repeat_mul", "multiply", ""},
      {"repeat_clamp", "clamp", "min=0 max=1000"},
      {"const_one", "constant", "in=1"},
      {"repeat_div", "divide", ""},
      {"trig_in_selector", "matrix", "inputs=2 outputs=1"},
      {"env", "envelope", ""},
      {"const_1", "constant", "in=1"},
      {"x_env_selector", "matrix", "inputs=2 outputs=1"},
      {"x_env", "multiply", ""},
      {"peak", "peak", ""}}},
    {"voices/voice/gate",
     {{"level_patcher_knob_to_sig", "param_to_sig", ""},
      {"level_knob_to_sig", "param_to_sig", ""},
      {"level_mul_add", "multiply_add", ""},
      {"level_clamp", "clamp", "min=0 max=1"},
      {"v1", "vactrol", ""},
      {"lpg", "lopass_gate", ""}}},
    {"voices/voice/filter",
     {{"cutoff_patcher_knob_to_sig", "param_to_sig", ""},
      {"cutoff_exp_mul", "multiply", ""},
      {"cutoff_exp", "exp2", ""},
      {"cutoff_knob_to_sig", "param_to_sig", ""},
      {"cutoff_mul", "multiply", ""},
      {"q_patcher_knob_to_sig", "param_to_sig", ""},
      {"q_knob_to_sig", "param_to_sig", ""},
      {"q_mul_add", "multiply_add", ""},
      {"mix_patcher_knob_to_sig", "param_to_sig", ""},
      {"mix_knob_to_sig", "param_to_sig", ""},
      {"mix_mul_add", "multiply_add", ""},
      {"f", "velko_filter", ""}}},
    {"voices/voice/output",
     {{"gain_knob_to_sig", "param_to_sig", ""},
      {"input_mul", "multiply", ""},
      {"reverb_patcher_knob_to_sig", "param_to_sig", ""},
      {"reverb_knob_to_sig", "param_to_sig", ""},
      {"reverb_mul_add", "multiply_add", ""},
      {"pan_patcher_knob_to_sig", "param_to_sig", ""},
      {"pan_knob_to_sig", "param_to_sig", ""},
      {"pan_mul_add", "multiply_add", ""},
      {"pan", "pan", ""},
      {"reverb_out_mul", "multiply", ""}}},
    {"reverb",
     {{"lp1", "onepole", "frequency=5000"},
      {"ap1", "allpass", "time=0.00476 gain=0.75"},
      {"ap2", "allpass", "time=0.00358 gain=0.7"},
      {"ap3", "allpass2", "time=0.00973 gain=0.6255"},
      {"ap4", "allpass2", "time=0.0083 gain=0.625"},
      {"tf1", "constant", "in=0.035"},
      {"tf2", "constant", "in=0.044"},
      {"delay1_out", "delay_output", "backwards=1"},
      {"delay2_out", "delay_output", "backwards=1"},
      {"a1", "add", ""},
      {"a2", "add", ""},
      {"ap5", "allpass", "time=0.029 gain=0.7"},
      {"ap6", "allpass", "time=0.021 gain=0.7"},
      {"ap7", "allpass", "time=0.078 gain=0.6"},
      {"ap8", "allpass", "time=0.09 gain=0.6"},
      {"lp2", "onepole", "frequency=5000"},
      {"lp3", "onepole", "frequency=5000"},
      {"fb_mult", "constant", "in=0.66"},
      {"m1", "multiply", ""},
      {"m2", "multiply", ""},
      {"ap9", "allpass", "time=0.111 gain=0.5"},
      {"ap10", "allpass", "time=0.096 gain=0.5"},
      {"delay1", "delay_input", "length=1"},
      {"delay2", "delay_input", "length=1"},
      {"bandpass_freq", "constant", "in=1400"},
      {"bandpass_q", "constant", "in=0.25"},
      {"out_bp1", "biquad", "mode=2"},
      {"out_bp2", "biquad", "mode=2"}}},
};

TEST_F(GraphDescription, DeclaresEveryProcWithItsClassAndSettingsInOrder)
{
    std::vector<std::pair<std::string, const juce::XmlElement*>> all;
    // Every proc in the tree, each paired with the path of the container holding it.
    collectProcs(*root, "", all);

    std::map<std::string, std::vector<std::string>> actual;
    for (const auto& [path, proc] : all)
        actual[path].push_back(attr(*proc, "name") + " : " + attr(*proc, "class") + " : " +
                               settingsOf(*proc));

    size_t expectedCount = 0;
    std::set<std::string> expectedContainers;
    for (const auto& c : kProcTable)
    {
        SCOPED_TRACE(std::string("container \"") + c.path + "\"");
        expectedContainers.insert(c.path);
        std::vector<std::string> expected;
        for (const auto& p : c.procs)
            expected.push_back(std::string(p.name) + " : " + p.cls + " : " + p.settings);
        // Indexing with operator[] inserts an empty list for a container that does not exist. A
        // missing container therefore fails as an empty list instead of crashing.
        EXPECT_EQ(actual[c.path], expected);
        expectedCount += expected.size();
    }
    // The total catches procs the per-container comparison cannot see, such as those in containers
    // the table leaves out.
    EXPECT_EQ(all.size(), expectedCount);
    // Every container path found in the tree must be one the table names.
    for (const auto& [path, procs] : actual)
        EXPECT_EQ(expectedContainers.count(path), 1u) << "unexpected container " << path;
}

// The patcher's modulation sources wired inside the voice: patcher input number and source.
// Inputs 1 and 3 to 7 are the voice's published inputs, 2 the velocity.
const std::vector<std::pair<int, const char*>> kPatcherSources = {
    {8, "seq.pulse"}, {9, "seq.pulse_delay"}, {10, "seq.value_delay"}, {11, "seq.value"},
    {12, "lfo.out"},  {13, "env1.out"},       {14, "env2.out"},
};

// The patcher's destinations: entry k is fed by patcher_output.out(k + 1), the matrix row k.
const std::vector<const char*> kPatcherDestinations = {
    "seq.rate",        "seq.steps",      "seq.offset",    "lfo.level",     "lfo.freq",
    "env1.attack",     "env1.decay",     "env1.release",  "env2.repeat",   "env2.delay",
    "env2.attack",     "osc.noise",      "osc.ratio",     "osc.offset",    "osc.index",
    "osc.timbre",      "osc.pitch_exp",  "osc.pitch_lin", "osc.waveshape", "gate.level",
    "delay.input",     "delay.peakfreq", "delay.drive",   "delay.peakres", "delay.feedback",
    "delay.frequency", "filter.cutoff",  "filter.mix",    "filter.q",      "output.reverb",
    "output.pan",
};

// 8 fixed connections plus 8 per voice for 4 voices gives the 40 the connection test expects for
// the root.
std::vector<std::string> rootConnections()
{
    std::vector<std::string> c = {
        "voices.reverb_send > reverb.in",
        "voices.out_l > sum_l.in1",
        "voices.out_r > sum_r.in1",
        "reverb.out_l > sum_l.in2",
        "reverb.out_r > sum_r.in2",
        "sum_l.out > sum.in1",
        "sum_r.out > sum.in2",
        "the_host_phasor.out > voices.sync",
    };
    // Pairs of MIDI output prefix and voices input prefix. Only "gate" changes its name, feeding
    // "trig".
    const std::vector<std::pair<std::string, std::string>> perVoice = {
        {"pitch", "pitch"}, {"vel", "vel"},   {"voice", "voice"}, {"moda", "moda"},
        {"modb", "modb"},   {"modc", "modc"}, {"after", "after"}, {"gate", "trig"},
    };
    // Voice 1's eight connections all come before voice 2's. For example, n = 3 with the gate pair
    // gives "the_midi_inputs.gate3 > voices.trig3".
    for (int n = 1; n <= 4; ++n)
        for (const auto& [from, to] : perVoice)
            c.push_back("the_midi_inputs." + from + std::to_string(n) + " > voices." + to +
                        std::to_string(n));
    return c;
}

// 9 fixed connections, 7 patcher sources, 31 patcher destinations and 4 audio links make the 51
// expected for the voice.
std::vector<std::string> voiceConnections()
{
    std::vector<std::string> c = {
        "vel_thru.out > env1.vel",        "vel_thru.out > env2.vel",
        "vel_thru.out > patcher.in2",     "trig_input.out > env1.key_trig",
        "trig_input.out > env2.key_trig", "trig_input.out > seq.trig",
        "seq.pulse > env1.seq_trig",      "seq.pulse_delay > env2.seq_trig",
        "env1.out > env2.x_in",
    };
    for (const auto& [input, source] : kPatcherSources)
        c.push_back(std::string(source) + " > patcher.in" + std::to_string(input));
    for (size_t k = 0; k < kPatcherDestinations.size(); ++k)
        c.push_back("patcher_output.out" + std::to_string(k + 1) + " > " + kPatcherDestinations[k]);
    // The audio chain comes last: oscillator, gate, delay, filter, output.
    for (const char* link : {"osc.out > gate.in", "gate.out > delay.in", "delay.out > filter.in",
                             "filter.out > output.in"})
        c.push_back(link);
    return c;
}

// Built during static initialisation by rootConnections and voiceConnections. These read
// kPatcherSources and kPatcherDestinations, which are constructed first because they are defined
// earlier in this file, and they must stay above this table.
const std::vector<std::pair<const char*, std::vector<std::string>>> kConnections = {
    {"", rootConnections()},
    {"voices", {}},
    {"voices/voice", voiceConnections()},
    {"voices/voice/env1",
     {"attack_patcher_knob_to_sig.out > attack_mul_add.m2",
      "attack_knob_to_sig.out > attack_mul_add.a1",
      "decay_patcher_knob_to_sig.out > decay_mul_add.m2",
      "decay_knob_to_sig.out > decay_mul_add.a1",
      "release_patcher_knob_to_sig.out > release_mul_add.m2",
      "release_knob_to_sig.out > release_mul_add.a1", "attack_mul_add.out > env.attack",
      "decay_mul_add.out > env.decay", "sustain_knob_to_sig.out > env.sustain",
      "release_mul_add.out > env.release", "trig_in_selector.out1 > env.in",
      "level_knob_to_sig.out > env_mul.in1", "env.out > env_mul.in2", "env_mul.out > peak.in"}},
    {"voices/voice/env2",
     {"delay_patcher_knob_to_sig.out > delay_mul_add.m2",
      "delay_knob_to_sig.out > delay_mul_add.a1",
      "attack_patcher_knob_to_sig.out > attack_mul_add.m2",
      "attack_knob_to_sig.out > attack_mul_add.a1",
      "repeat_patcher_knob_to_sig.out > repeat_exp_mul.in2",
      "repeat_exp_mul.out > repeat_exp.in",
      "repeat_knob_to_sig.out > repeat_knob_lp.in",
      "repeat_knob_lp.out > repeat_mul.in1",
      "repeat_exp.out > repeat_mul.in2",
      "repeat_mul.out > repeat_clamp.in",
      "const_one.out > repeat_div.in1",
      "repeat_clamp.out > repeat_div.in2",
      "const_1.out > x_env_selector.in1",
      "x_env_selector.out1 > x_env.in1",
      "env.out > x_env.in2",
      "repeat_div.out > env.repeat",
      "delay_mul_add.out > env.delay",
      "attack_mul_add.out > env.attack",
      "release_knob_to_sig.out > env.decay",
      "sustain_button_to_sig.out > env.sustain",
      "release_knob_to_sig.out > env.release",
      "trig_in_selector.out1 > env.in",
      "x_env.out > peak.in"}},
    {"voices/voice/gate",
     {"level_patcher_knob_to_sig.out > level_mul_add.m2",
      "level_knob_to_sig.out > level_mul_add.a1", "level_mul_add.out > level_clamp.in",
      "level_clamp.out > v1.in", "v1.out > lpg.level"}},
    {"voices/voice/filter",
     {"cutoff_patcher_knob_to_sig.out > cutoff_exp_mul.in2", "cutoff_exp_mul.out > cutoff_exp.in",
      "cutoff_knob_to_sig.out > cutoff_mul.in1", "cutoff_exp.out > cutoff_mul.in2",
      "q_patcher_knob_to_sig.out > q_mul_add.m2", "q_knob_to_sig.out > q_mul_add.a1",
      "mix_patcher_knob_to_sig.out > mix_mul_add.m2", "mix_knob_to_sig.out > mix_mul_add.a1",
      "cutoff_mul.out > f.frequency", "q_mul_add.out > f.q", "mix_mul_add.out > f.mix"}},
    {"voices/voice/output",
     {"gain_knob_to_sig.out > input_mul.in1", "reverb_patcher_knob_to_sig.out > reverb_mul_add.m2",
      "reverb_knob_to_sig.out > reverb_mul_add.a1", "pan_patcher_knob_to_sig.out > pan_mul_add.m2",
      "pan_knob_to_sig.out > pan_mul_add.a1", "pan_mul_add.out > pan.pan", "input_mul.out > pan.in",
      "input_mul.out > reverb_out_mul.in1", "reverb_mul_add.out > reverb_out_mul.in2"}},
    {"reverb",
     {"lp1.out > ap1.in",
      "ap1.out > ap2.in",
      "ap2.out > ap3.in",
      "ap3.out > ap4.in",
      "tf1.out > delay1_out.delay_time",
      "tf2.out > delay2_out.delay_time",
      "ap4.out > a1.in1",
      "ap4.out > a2.in1",
      "delay1_out.out > a1.in2",
      "delay2_out.out > a2.in2",
      "a1.out > ap5.in",
      "a2.out > ap6.in",
      "ap5.out > ap7.in",
      "ap6.out > ap8.in",
      "ap7.out > lp2.in",
      "ap8.out > lp3.in",
      "lp2.out > m1.in1",
      "lp3.out > m2.in1",
      "fb_mult.out > m1.in2",
      "fb_mult.out > m2.in2",
      "m1.out > ap9.in",
      "m2.out > ap10.in",
      "ap9.out > delay2.in",
      "ap10.out > delay1.in",
      "m1.out > out_bp1.in",
      "m2.out > out_bp2.in",
      "bandpass_freq.out > out_bp1.frequency",
      "bandpass_q.out > out_bp1.q",
      "bandpass_freq.out > out_bp2.frequency",
      "bandpass_q.out > out_bp2.q"}},
};

TEST_F(GraphDescription, ConnectsEachContainerInOrder)
{
    // The counts are kept apart from the tables, so a table and the description cannot drift
    // together unnoticed.
    const std::map<std::string, size_t> counts = {
        {"", 40},
        {"voices", 0},
        {"voices/voice", 51},
        {"voices/voice/env1", 14},
        {"voices/voice/env2", 23},
        {"voices/voice/gate", 5},
        {"voices/voice/filter", 11},
        {"voices/voice/output", 9},
        {"reverb", 30},
    };
    size_t total = 0;
    for (const auto& [path, expected] : kConnections)
    {
        SCOPED_TRACE(std::string("container \"") + path + "\"");
        const auto* c = container(*root, path);
        ASSERT_NE(c, nullptr);
        // Connections are compared in document order, not as a set.
        const auto actual = describeChildren(*c, "connect", connectionOf);
        EXPECT_EQ(actual.size(), counts.at(path));
        // The expected table is held to the count as well, which guards the table itself.
        EXPECT_EQ(expected.size(), counts.at(path)) << "the table itself";
        EXPECT_EQ(actual, expected);
        total += actual.size();
    }
    // 183 is the sum of the per-container counts: 40 + 0 + 51 + 14 + 23 + 5 + 11 + 9 + 30.
    EXPECT_EQ(total, 183u);
}

// The reader resolves "connect", "input" and "output" when it meets them, so each may only name
// procs declared before it in the same container (the root also sees the engine's own procs).
void checkDeclaredBeforeUse(const juce::XmlElement& c, const std::string& path,
                            std::set<std::string> known)
{
    // Each child is handled in document order, so a name becomes known only after its proc element
    // has been passed.
    for (auto* e : c.getChildIterator())
    {
        const auto tag = e->getTagName().toStdString();
        std::vector<std::string> named;
        if (tag == "proc")
        {
            // A proc name may appear once per container. A repeat fails even when its class
            // differs.
            EXPECT_EQ(known.count(attr(*e, "name")), 0u)
                << path << ": proc name used twice: " << attr(*e, "name");
            known.insert(attr(*e, "name"));
            // A nested container starts with an empty set. Neither the engine's procs nor names
            // from outer containers count as declared inside it.
            if (isContainer(*e)) checkDeclaredBeforeUse(*e, path + "/" + attr(*e, "name"), {});
        }
        else if (tag == "connect")
            named = {attr(*e, "from"), attr(*e, "to")};
        else if (tag == "input" || tag == "output")
            named = {attr(*e, "proc")};
        for (const auto& name : named)
            EXPECT_EQ(known.count(name), 1u)
                << path << ": " << tag << " names " << name << " before it is declared";
    }
}

TEST_F(GraphDescription, NamesOnlyProcsDeclaredBeforeInTheSameContainer)
{
    // The root is seeded with the engine's procs. "the_host_phasor.out > voices.sync" passes even
    // though the description never declares the_host_phasor.
    checkDeclaredBeforeUse(*root, "", kEngineProcs);
}

// Published inputs and outputs per container, in order, as "alias = proc.port #copy".
std::vector<std::string> voicesInputs()
{
    // One sync input plus 8 ports for each of 4 copies gives 33 entries.
    std::vector<std::string> in = {"sync = voice.sync"};
    // The copy is the outer loop, so copy 1's eight ports all come first. Within a copy, the port
    // order differs from rootConnections.
    for (int copy = 1; copy <= 4; ++copy)
        for (const char* port : {"pitch", "vel", "voice", "after", "moda", "modb", "modc", "trig"})
            in.push_back(std::string(port) + std::to_string(copy) + " = voice." + port + " #" +
                         std::to_string(copy));
    return in;
}

struct PublishedPorts
{
    // A container path as container() resolves it, with "" for the root.
    const char* path;
    // Expected published inputs in document order, in publishedOf's form.
    std::vector<std::string> inputs;
    // Expected published outputs in document order, in publishedOf's form.
    std::vector<std::string> outputs;
};

// The root publishes outputs only; the vocabulary test forbids input elements on it.
const std::vector<PublishedPorts> kPublished = {
    {"", {}, {"out1 = sum_l.out", "out2 = sum_r.out"}},
    {"voices",
     voicesInputs(),
     {"out_l = voice.out_l", "out_r = voice.out_r", "reverb_send = voice.reverb_send"}},
    {"voices/voice",
     {"pitch = patcher.in1", "vel = vel_thru.in", "voice = patcher.in3", "after = patcher.in4",
      "moda = patcher.in5", "modb = patcher.in6", "modc = patcher.in7", "trig = trig_input.in",
      "sync = seq.sync"},
     {"out_l = output.out_l", "out_r = output.out_r", "reverb_send = output.reverb_send"}},
    {"voices/voice/env1",
     {"vel = env.vel", "attack = attack_mul_add.m1", "decay = decay_mul_add.m1",
      "release = release_mul_add.m1", "key_trig = trig_in_selector.in1",
      "seq_trig = trig_in_selector.in2"},
     {"out = env_mul.out"}},
    {"voices/voice/env2",
     {"vel = env.vel", "delay = delay_mul_add.m1", "attack = attack_mul_add.m1",
      "repeat = repeat_exp_mul.in1", "key_trig = trig_in_selector.in1",
      "seq_trig = trig_in_selector.in2", "x_in = x_env_selector.in2"},
     {"out = x_env.out"}},
    {"voices/voice/gate", {"in = lpg.in", "level = level_mul_add.m1"}, {"out = lpg.out"}},
    {"voices/voice/filter",
     {"cutoff = cutoff_exp_mul.in1", "q = q_mul_add.m1", "mix = mix_mul_add.m1", "in = f.in"},
     {"out = f.out"}},
    {"voices/voice/output",
     {"in = input_mul.in2", "reverb = reverb_mul_add.m1", "pan = pan_mul_add.m1"},
     {"out_l = pan.out_l", "out_r = pan.out_r", "reverb_send = reverb_out_mul.out"}},
    {"reverb", {"in = lp1.in"}, {"out_l = out_bp1.out", "out_r = out_bp2.out"}},
};

TEST_F(GraphDescription, PublishesEachContainersInputsAndOutputsInOrder)
{
    for (const auto& p : kPublished)
    {
        SCOPED_TRACE(std::string("container \"") + p.path + "\"");
        const auto* c = container(*root, p.path);
        ASSERT_NE(c, nullptr);
        // Inputs and outputs are compared separately, each in its own document order. How the two
        // kinds interleave is not checked.
        EXPECT_EQ(describeChildren(*c, "input",
                                   [](const juce::XmlElement& e)
                                   { return publishedOf(e, "input"); }),
                  p.inputs);
        EXPECT_EQ(describeChildren(*c, "output",
                                   [](const juce::XmlElement& e)
                                   { return publishedOf(e, "output"); }),
                  p.outputs);
    }
}

// One published parameter as the graph reader will see it. Range values are the effective
// ones: an attribute left out reads as the reader's default (low 0, high 1, interval 0.01,
// linear, no zero threshold). "alsoSets" is "proc: param" of the further address, if any.
struct ParamRow
{
    // The row's position in kParams, which must equal its own index.
    int index;
    const char* alias;
    // A slash path to the proc, or the name of an engine proc such as the_midi_inputs.
    const char* proc;
    const char* param;
    // Effective values: the interval is already floored at 0.001, the same way storedValue does
    // it.
    float low, high, interval;
    bool log;
    // kAbsentZt when the range has no zt attribute.
    float zt;
    // Unused for the text parameter, which has no default element.
    float def;
    // "float" for a parameter element without a type attribute.
    const char* type;
    // Empty when the parameter has no alsosets element. Several are joined with "; ".
    const char* alsoSets;
    // True when the automatable element is absent or holds a nonzero value.
    bool automatable;
};

// clang-format off
const ParamRow kParams[] = {
    {0, "key_voices", "voices", "enable", 1.0f, 4.0f, 1.0f, kLin, kAbsentZt, 1.0f, "float", "the_midi_inputs: voices", true},
    {1, "key_mod", "the_midi_inputs", "mod", 1.0f, 127.0f, 1.0f, kLin, kAbsentZt, 1.0f, "float", "", true},
    {2, "key_bend", "the_midi_inputs", "bend", 0.0f, 48.0f, 1.0f, kLin, kAbsentZt, 7.0f, "float", "", true},
    {3, "key_unison", "the_midi_inputs", "unison", 0.0f, 1.0f, 1.0f, kLin, kAbsentZt, 0.0f, "float", "", true},
    {4, "key_glide", "the_midi_inputs", "glide", 0.005f, 5.0f, 0.01f, kLog, 0.006f, 0.01f, "float", "", true},
    {5, "seq_wave", "voices/voice/seq", "wave", 0.0f, 3.0f, 1.0f, kLin, kAbsentZt, 0.0f, "float", "", true},
    {6, "seq_local", "voices/voice/seq", "in", 0.0f, 1.0f, 1.0f, kLin, kAbsentZt, 1.0f, "float", "", true},
    {7, "seq_host", "voices/voice/seq", "sync", 0.0f, 1.0f, 1.0f, kLin, kAbsentZt, 0.0f, "float", "", true},
    {8, "seq_loop", "voices/voice/seq", "loop", 0.0f, 1.0f, 1.0f, kLin, kAbsentZt, 1.0f, "float", "", true},
    {9, "seq_trig", "voices/voice/seq", "retrig", 0.0f, 1.0f, 1.0f, kLin, kAbsentZt, 0.0f, "float", "", true},
    {10, "seq_rate", "voices/voice/seq", "rate_knob_to_sig", 0.001f, 13.75f, 0.001f, kLog, 0.001f, 0.25f, "float", "", true},
    {11, "seq_ratio", "voices/voice/seq", "ratio_dial_to_sig", 0.25f, 8.0f, 0.01f, kLog, 0.001f, 1.0f, "float", "", true},
    {12, "seq_rate_p", "voices/voice/seq", "rate_patcher_knob_to_sig", -4.0f, 4.0f, 0.01f, kLin, kAbsentZt, 0.0f, "float", "", true},
    {13, "seq_steps", "voices/voice/seq", "steps_knob_to_sig", 0.0f, 16.0f, 1.0f, kLin, kAbsentZt, 16.0f, "float", "", true},
    {14, "seq_steps_p", "voices/voice/seq", "steps_patcher_knob_to_sig", -15.0f, 15.0f, 1.0f, kLin, kAbsentZt, 0.0f, "float", "", true},
    {15, "seq_offset", "voices/voice/seq", "offset_knob_to_sig", 0.0f, 15.0f, 1.0f, kLin, kAbsentZt, 0.0f, "float", "", true},
    {16, "seq_offset_p", "voices/voice/seq", "offset_patcher_knob_to_sig", -15.0f, 15.0f, 1.0f, kLin, kAbsentZt, 0.0f, "float", "", true},
    {17, "seq_range", "voices/voice/seq", "range", -48.0f, 48.0f, 1.0f, kLin, kAbsentZt, 12.0f, "float", "", true},
    {18, "seq_quantize", "voices/voice/seq", "quantize", 0.0f, 1.0f, 1.0f, kLin, kAbsentZt, 0.0f, "float", "", true},
    {19, "seq_glide", "voices/voice/seq", "glide", 0.0f, 1.0f, 0.01f, kLin, kAbsentZt, 0.0f, "float", "", true},
    {20, "seq_pw", "voices/voice/seq", "pw", 0.0f, 100.0f, 1.0f, kLin, kAbsentZt, 50.0f, "float", "", true},
    {21, "seq_value_delay", "voices/voice/seq", "value_delay", 0.0f, 8.0f, 0.1f, kLin, kAbsentZt, 0.0f, "float", "", true},
    {22, "seq_pulse_delay", "voices/voice/seq", "pulse_delay", 0.0f, 8.0f, 0.1f, kLin, kAbsentZt, 0.0f, "float", "", true},
    {23, "seq_value0", "voices/voice/seq", "value0", 0.0f, 1.0f, 0.01f, kLin, kAbsentZt, 0.0f, "float", "", true},
    {24, "seq_value1", "voices/voice/seq", "value1", 0.0f, 1.0f, 0.01f, kLin, kAbsentZt, 0.0f, "float", "", true},
    {25, "seq_value2", "voices/voice/seq", "value2", 0.0f, 1.0f, 0.01f, kLin, kAbsentZt, 0.0f, "float", "", true},
    {26, "seq_value3", "voices/voice/seq", "value3", 0.0f, 1.0f, 0.01f, kLin, kAbsentZt, 0.0f, "float", "", true},
    {27, "seq_value4", "voices/voice/seq", "value4", 0.0f, 1.0f, 0.01f, kLin, kAbsentZt, 0.0f, "float", "", true},
    {28, "seq_value5", "voices/voice/seq", "value5", 0.0f, 1.0f, 0.01f, kLin, kAbsentZt, 0.0f, "float", "", true},
    {29, "seq_value6", "voices/voice/seq", "value6", 0.0f, 1.0f, 0.01f, kLin, kAbsentZt, 0.0f, "float", "", true},
    {30, "seq_value7", "voices/voice/seq", "value7", 0.0f, 1.0f, 0.01f, kLin, kAbsentZt, 0.0f, "float", "", true},
    {31, "seq_value8", "voices/voice/seq", "value8", 0.0f, 1.0f, 0.01f, kLin, kAbsentZt, 0.0f, "float", "", true},
    {32, "seq_value9", "voices/voice/seq", "value9", 0.0f, 1.0f, 0.01f, kLin, kAbsentZt, 0.0f, "float", "", true},
    {33, "seq_value10", "voices/voice/seq", "value10", 0.0f, 1.0f, 0.01f, kLin, kAbsentZt, 0.0f, "float", "", true},
    {34, "seq_value11", "voices/voice/seq", "value11", 0.0f, 1.0f, 0.01f, kLin, kAbsentZt, 0.0f, "float", "", true},
    {35, "seq_value12", "voices/voice/seq", "value12", 0.0f, 1.0f, 0.01f, kLin, kAbsentZt, 0.0f, "float", "", true},
    {36, "seq_value13", "voices/voice/seq", "value13", 0.0f, 1.0f, 0.01f, kLin, kAbsentZt, 0.0f, "float", "", true},
    {37, "seq_value14", "voices/voice/seq", "value14", 0.0f, 1.0f, 0.01f, kLin, kAbsentZt, 0.0f, "float", "", true},
    {38, "seq_value15", "voices/voice/seq", "value15", 0.0f, 1.0f, 0.01f, kLin, kAbsentZt, 0.0f, "float", "", true},
    {39, "seq_pulse0", "voices/voice/seq", "pulse0", 0.0f, 1.0f, 0.01f, kLin, kAbsentZt, 0.0f, "float", "", true},
    {40, "seq_pulse1", "voices/voice/seq", "pulse1", 0.0f, 1.0f, 0.01f, kLin, kAbsentZt, 0.0f, "float", "", true},
    {41, "seq_pulse2", "voices/voice/seq", "pulse2", 0.0f, 1.0f, 0.01f, kLin, kAbsentZt, 0.0f, "float", "", true},
    {42, "seq_pulse3", "voices/voice/seq", "pulse3", 0.0f, 1.0f, 0.01f, kLin, kAbsentZt, 0.0f, "float", "", true},
    {43, "seq_pulse4", "voices/voice/seq", "pulse4", 0.0f, 1.0f, 0.01f, kLin, kAbsentZt, 0.0f, "float", "", true},
    {44, "seq_pulse5", "voices/voice/seq", "pulse5", 0.0f, 1.0f, 0.01f, kLin, kAbsentZt, 0.0f, "float", "", true},
    {45, "seq_pulse6", "voices/voice/seq", "pulse6", 0.0f, 1.0f, 0.01f, kLin, kAbsentZt, 0.0f, "float", "", true},
    {46, "seq_pulse7", "voices/voice/seq", "pulse7", 0.0f, 1.0f, 0.01f, kLin, kAbsentZt, 0.0f, "float", "", true},
    {47, "seq_pulse8", "voices/voice/seq", "pulse8", 0.0f, 1.0f, 0.01f, kLin, kAbsentZt, 0.0f, "float", "", true},
    {48, "seq_pulse9", "voices/voice/seq", "pulse9", 0.0f, 1.0f, 0.01f, kLin, kAbsentZt, 0.0f, "float", "", true},
    {49, "seq_pulse10", "voices/voice/seq", "pulse10", 0.0f, 1.0f, 0.01f, kLin, kAbsentZt, 0.0f, "float", "", true},
    {50, "seq_pulse11", "voices/voice/seq", "pulse11", 0.0f, 1.0f, 0.01f, kLin, kAbsentZt, 0.0f, "float", "", true},
    {51, "seq_pulse12", "voices/voice/seq", "pulse12", 0.0f, 1.0f, 0.01f, kLin, kAbsentZt, 0.0f, "float", "", true},
    {52, "seq_pulse13", "voices/voice/seq", "pulse13", 0.0f, 1.0f, 0.01f, kLin, kAbsentZt, 0.0f, "float", "", true},
    {53, "seq_pulse14", "voices/voice/seq", "pulse14", 0.0f, 1.0f, 0.01f, kLin, kAbsentZt, 0.0f, "float", "", true},
    {54, "seq_pulse15", "voices/voice/seq", "pulse15", 0.0f, 1.0f, 0.01f, kLin, kAbsentZt, 0.0f, "float", "", true},
    {55, "lfo_freq", "voices/voice/lfo", "freq_knob_to_sig", 0.001f, 110.0f, 0.001f, kLog, kAbsentZt, 1.0f, "float", "", true},
    {56, "lfo_noise", "voices/voice/lfo", "noise_knob_to_sig", 0.0f, 1.0f, 0.01f, kLin, kAbsentZt, 0.0f, "float", "", true},
    {57, "lfo_level", "voices/voice/lfo", "level_knob_to_sig", 0.0f, 1.0f, 0.01f, kLin, kAbsentZt, 0.0f, "float", "", true},
    {58, "lfo_level_p", "voices/voice/lfo", "level_patcher_knob_to_sig", -2.0f, 2.0f, 0.01f, kLin, kAbsentZt, 0.0f, "float", "", true},
    {59, "lfo_freq_p", "voices/voice/lfo", "freq_patcher_knob_to_sig", -4.0f, 4.0f, 0.01f, kLin, kAbsentZt, 0.0f, "float", "", true},
    {60, "env1_attack", "voices/voice/env1/attack_knob_to_sig", "in", 0.0f, 20.0f, 0.001f, kLog, kAbsentZt, 0.001f, "float", "", true},
    {61, "env1_decay", "voices/voice/env1/decay_knob_to_sig", "in", 0.0f, 20.0f, 0.01f, kLog, kAbsentZt, 1.0f, "float", "", true},
    {62, "env1_sustain", "voices/voice/env1/sustain_knob_to_sig", "in", 0.0f, 1.0f, 0.01f, kLin, kAbsentZt, 0.5f, "float", "", true},
    {63, "env1_release", "voices/voice/env1/release_knob_to_sig", "in", 0.0f, 20.0f, 0.01f, kLog, kAbsentZt, 0.5f, "float", "", true},
    {64, "env1_level", "voices/voice/env1/level_knob_to_sig", "in", 0.0f, 1.0f, 0.01f, kLin, kAbsentZt, 1.0f, "float", "", true},
    {65, "env1_xvel", "voices/voice/env1/env", "xvel", 0.0f, 1.0f, 0.01f, kLin, kAbsentZt, 1.0f, "float", "", true},
    {66, "env1_trig_select", "voices/voice/env1/trig_in_selector", "in", 1.0f, 2.0f, 0.01f, kLin, kAbsentZt, 1.0f, "float", "voices/voice/env1/env: trig_select", true},
    {67, "env1_attack_p", "voices/voice/env1/attack_patcher_knob_to_sig", "in", -1.0f, 1.0f, 0.01f, kLin, kAbsentZt, 0.0f, "float", "", true},
    {68, "env1_decay_p", "voices/voice/env1/decay_patcher_knob_to_sig", "in", -1.0f, 1.0f, 0.01f, kLin, kAbsentZt, 0.0f, "float", "", true},
    {69, "env1_release_p", "voices/voice/env1/release_patcher_knob_to_sig", "in", -1.0f, 1.0f, 0.01f, kLin, kAbsentZt, 0.0f, "float", "", true},
    {70, "env2_repeat", "voices/voice/env2/repeat_knob_to_sig", "in", 0.4296875f, 220.0f, 0.1f, kLog, 0.4296875f, 0.4296875f, "float", "", true},
    {71, "env2_delay", "voices/voice/env2/delay_knob_to_sig", "in", 0.0f, 1.0f, 0.001f, kLin, kAbsentZt, 0.0f, "float", "", true},
    {72, "env2_attack", "voices/voice/env2/attack_knob_to_sig", "in", 0.0f, 20.0f, 0.001f, kLog, kAbsentZt, 0.001f, "float", "", true},
    {73, "env2_sustain", "voices/voice/env2/sustain_button_to_sig", "in", 0.0f, 1.0f, 0.01f, kLin, kAbsentZt, 0.0f, "float", "", true},
    {74, "env2_release", "voices/voice/env2/release_knob_to_sig", "in", 0.0f, 20.0f, 0.01f, kLog, kAbsentZt, 0.01f, "float", "", true},
    {75, "env2_xvel", "voices/voice/env2/env", "xvel", 0.0f, 1.0f, 0.01f, kLin, kAbsentZt, 0.0f, "float", "", true},
    {76, "env2_trig_select", "voices/voice/env2/trig_in_selector", "in", 1.0f, 2.0f, 0.01f, kLin, kAbsentZt, 1.0f, "float", "voices/voice/env2/env: trig_select", true},
    {77, "env2_xenv1", "voices/voice/env2/x_env_selector", "in", 1.0f, 2.0f, 0.01f, kLin, kAbsentZt, 1.0f, "float", "", true},
    {78, "env2_delay_p", "voices/voice/env2/delay_patcher_knob_to_sig", "in", -1.0f, 1.0f, 0.01f, kLin, kAbsentZt, 0.0f, "float", "", true},
    {79, "env2_attack_p", "voices/voice/env2/attack_patcher_knob_to_sig", "in", -1.0f, 1.0f, 0.01f, kLin, kAbsentZt, 0.0f, "float", "", true},
    {80, "env2_repeat_p", "voices/voice/env2/repeat_patcher_knob_to_sig", "in", -4.0f, 4.0f, 0.01f, kLin, kAbsentZt, 1.0f, "float", "", true},
    {81, "osc_noise", "voices/voice/osc", "noise_knob_to_sig", 0.0f, 1.0f, 0.01f, kLin, kAbsentZt, 0.0f, "float", "", true},
    {82, "osc_ratio", "voices/voice/osc", "ratio_knob_to_sig", 0.0f, 16.0f, 0.001f, kLin, kAbsentZt, 1.0f, "float", "", true},
    {83, "osc_offset", "voices/voice/osc", "offset_knob_to_sig", -200.0f, 200.0f, 0.1f, kLin, kAbsentZt, 0.0f, "float", "", true},
    {84, "osc_index", "voices/voice/osc", "index_knob_to_sig", 0.0f, 11.0f, 0.01f, kLin, kAbsentZt, 0.0f, "float", "", true},
    {85, "osc_timbre", "voices/voice/osc", "timbre_knob_to_sig", 0.0f, 1.0f, 0.01f, kLin, kAbsentZt, 0.0f, "float", "", true},
    {86, "osc_pitch", "voices/voice/osc", "pitch_ref_knob_to_sig", 27.5f, 3520.0f, 0.1f, kLog, kAbsentZt, 220.0f, "float", "", true},
    {87, "osc_waveshape", "voices/voice/osc", "waveshape_knob_to_sig", -0.9f, 0.9f, 0.01f, kLin, kAbsentZt, 0.0f, "float", "", true},
    {88, "osc_noise_p", "voices/voice/osc", "noise_patcher_knob_to_sig", -1.0f, 1.0f, 0.01f, kLin, kAbsentZt, 0.0f, "float", "", true},
    {89, "osc_ratio_p", "voices/voice/osc", "ratio_patcher_knob_to_sig", -4.0f, 4.0f, 0.01f, kLin, kAbsentZt, 0.0f, "float", "", true},
    {90, "osc_offset_p", "voices/voice/osc", "offset_patcher_knob_to_sig", -200.0f, 200.0f, 1.0f, kLin, kAbsentZt, 0.0f, "float", "", true},
    {91, "osc_index_p", "voices/voice/osc", "index_patcher_knob_to_sig", -10.0f, 10.0f, 0.01f, kLin, kAbsentZt, 0.0f, "float", "", true},
    {92, "osc_timbre_p", "voices/voice/osc", "timbre_patcher_knob_to_sig", -1.0f, 1.0f, 0.01f, kLin, kAbsentZt, 0.0f, "float", "", true},
    {93, "osc_pitch_exp_p", "voices/voice/osc", "pitch_exp_patcher_knob_to_sig", -4.0f, 4.0f, 0.01f, kLin, kAbsentZt, 1.0f, "float", "", true},
    {94, "osc_pitch_lin_p", "voices/voice/osc", "pitch_lin_patcher_knob_to_sig", 0.0f, 20000.0f, 4.0f, kLog, 5.0f, 4.0f, "float", "", true},
    {95, "osc_waveshape_p", "voices/voice/osc", "waveshape_patcher_knob_to_sig", -1.0f, 1.0f, 0.01f, kLin, kAbsentZt, 0.0f, "float", "", true},
    {96, "osc_carrier_out", "voices/voice/osc", "carrier_out_knob_to_sig", 0.0f, 1.0f, 0.01f, kLin, kAbsentZt, 0.5f, "float", "", true},
    {97, "osc_mod_out", "voices/voice/osc", "mod_out_knob_to_sig", 0.0f, 1.0f, 0.01f, kLin, kAbsentZt, 0.0f, "float", "", true},
    {98, "gate_level", "voices/voice/gate/level_knob_to_sig", "in", 0.0f, 1.0f, 0.01f, kLin, kAbsentZt, 0.0f, "float", "", true},
    {99, "gate_mode", "voices/voice/gate/lpg", "mode", 0.0f, 1.0f, 0.01f, kLin, kAbsentZt, 0.0f, "float", "", true},
    {100, "gate_decay", "voices/voice/gate/v1", "decay", 0.0f, 2.0f, 0.01f, kLin, kAbsentZt, 1.0f, "float", "", true},
    {101, "gate_level_p", "voices/voice/gate/level_patcher_knob_to_sig", "in", 0.0f, 1.0f, 0.01f, kLin, kAbsentZt, 1.0f, "float", "", true},
    {102, "delay_input", "voices/voice/delay", "input_knob_to_sig", 0.0f, 1.0f, 0.01f, kLin, kAbsentZt, 0.0f, "float", "", true},
    {103, "delay_peakfreq", "voices/voice/delay", "peakfreq_knob_to_sig", 100.0f, 10000.0f, 1.0f, kLog, kAbsentZt, 1000.0f, "float", "", true},
    {104, "delay_drive", "voices/voice/delay", "drive_knob_to_sig", 0.0f, 1.0f, 0.01f, kLin, kAbsentZt, 0.5f, "float", "", true},
    {105, "delay_peakres", "voices/voice/delay", "peakres_knob_to_sig", -6.0f, 6.0f, 0.01f, kLin, kAbsentZt, 0.0f, "float", "", true},
    {106, "delay_feedback", "voices/voice/delay", "feedback_knob_to_sig", 0.0f, 1.05f, 0.01f, kLin, kAbsentZt, 0.0f, "float", "", true},
    {107, "delay_freq", "voices/voice/delay", "freq_knob_to_sig", 0.859375f, 3520.0f, 0.01f, kLog, kAbsentZt, 110.0f, "float", "", true},
    {108, "delay_input_p", "voices/voice/delay", "input_patcher_knob_to_sig", -1.0f, 1.0f, 0.01f, kLin, kAbsentZt, 0.5f, "float", "", true},
    {109, "delay_peakfreq_p", "voices/voice/delay", "peakfreq_patcher_knob_to_sig", -4.0f, 4.0f, 0.01f, kLin, kAbsentZt, 1.0f, "float", "", true},
    {110, "delay_drive_p", "voices/voice/delay", "drive_patcher_knob_to_sig", -1.0f, 1.0f, 0.01f, kLin, kAbsentZt, 0.0f, "float", "", true},
    {111, "delay_peakres_p", "voices/voice/delay", "peakres_patcher_knob_to_sig", -4.0f, 4.0f, 0.01f, kLin, kAbsentZt, 0.0f, "float", "", true},
    {112, "delay_feedback_p", "voices/voice/delay", "feedback_patcher_knob_to_sig", -1.0f, 1.0f, 0.01f, kLin, kAbsentZt, 0.0f, "float", "", true},
    {113, "delay_freq_p", "voices/voice/delay", "freq_patcher_knob_to_sig", -4.0f, 4.0f, 0.01f, kLin, kAbsentZt, 1.0f, "float", "", true},
    {114, "delay_output_wet", "voices/voice/delay", "gain_wet_to_sig", 0.0f, 4.0f, 0.01f, kLin, kAbsentZt, 2.0f, "float", "", true},
    {115, "delay_output_dry", "voices/voice/delay", "gain_dry_to_sig", 0.0f, 2.0f, 0.01f, kLin, kAbsentZt, 1.0f, "float", "", true},
    {116, "filter_cutoff", "voices/voice/filter/cutoff_knob_to_sig", "in", 20.0f, 20000.0f, 1.0f, kLog, kAbsentZt, 20000.0f, "float", "", true},
    {117, "filter_q", "voices/voice/filter/q_knob_to_sig", "in", 0.0f, 1.0f, 0.01f, kLin, kAbsentZt, 0.0f, "float", "", true},
    {118, "filter_mix", "voices/voice/filter/mix_knob_to_sig", "in", -1.0f, 1.0f, 0.01f, kLin, kAbsentZt, -1.0f, "float", "", true},
    {119, "filter_cutoff_p", "voices/voice/filter/cutoff_patcher_knob_to_sig", "in", -4.0f, 4.0f, 0.01f, kLin, kAbsentZt, 1.0f, "float", "", true},
    {120, "filter_q_p", "voices/voice/filter/q_patcher_knob_to_sig", "in", -1.0f, 1.0f, 0.01f, kLin, kAbsentZt, 0.0f, "float", "", true},
    {121, "filter_mix_p", "voices/voice/filter/mix_patcher_knob_to_sig", "in", -1.0f, 1.0f, 0.01f, kLin, kAbsentZt, 0.0f, "float", "", true},
    {122, "output_input_gain", "voices/voice/output/gain_knob_to_sig", "in", 0.0f, 2.0f, 0.01f, kLin, kAbsentZt, 1.0f, "float", "", true},
    {123, "output_reverb", "voices/voice/output/reverb_knob_to_sig", "in", 0.0f, 1.0f, 0.01f, kLin, kAbsentZt, 0.0f, "float", "", true},
    {124, "output_pan", "voices/voice/output/pan_knob_to_sig", "in", -1.0f, 1.0f, 0.01f, kLin, kAbsentZt, 0.0f, "float", "", true},
    {125, "output_reverb_p", "voices/voice/output/reverb_patcher_knob_to_sig", "in", -1.0f, 1.0f, 0.01f, kLin, kAbsentZt, 0.0f, "float", "", true},
    {126, "output_pan_p", "voices/voice/output/pan_patcher_knob_to_sig", "in", -1.0f, 1.0f, 0.01f, kLin, kAbsentZt, 0.0f, "float", "", true},
    {127, "patcher_matrix", "voices/voice/patcher", "matrix", 0.0f, 1.0f, 1.0f, kLin, kAbsentZt, 0.0f, "signal", "", false},
    {128, "key_scale", "the_midi_inputs", "scale", 0.0f, 0.0f, 0.0f, kLin, kAbsentZt, 0.0f, "text", "voices/voice/seq: scale", false},
    {129, "master_tune", "voices/voice/osc", "master_tune", 430.0f, 450.0f, 0.001f, kLin, kAbsentZt, 440.0f, "float", "voices/voice/delay: master_tune", false},
};
// clang-format on

TEST_F(GraphDescription, PublishesTheParametersInIndexOrderWithTheirRanges)
{
    // Taken in the order publishedParams returns them. Row i of kParams is checked against
    // parameter i.
    const auto params = velko::test::publishedParams(*root);
    ASSERT_EQ(params.size(), std::size(kParams));
    // Both the table and the description must have exactly 130 parameters.
    ASSERT_EQ(params.size(), 130u);

    std::set<std::string> aliases;
    for (size_t i = 0; i < params.size(); ++i)
    {
        const auto& row = kParams[i];
        const auto& p = *params[i];
        SCOPED_TRACE(testing::Message() << "param " << i << " " << row.alias);
        // Guards the table: a row inserted or removed without renumbering fails here.
        ASSERT_EQ(row.index, static_cast<int>(i)) << "the table itself";

        EXPECT_EQ(attr(p, "alias"), row.alias);
        // Aliases must be unique across all parameters, not just within a group.
        EXPECT_TRUE(aliases.insert(attr(p, "alias")).second) << "alias used twice";
        EXPECT_EQ(attr(p, "proc"), row.proc);
        EXPECT_EQ(attr(p, "param"), row.param);
        // A parameter without a type attribute reads as "float".
        EXPECT_EQ(p.hasAttribute("type") ? attr(p, "type") : "float", row.type);

        std::map<std::string, int> childCount;
        for (auto* child : p.getChildIterator()) ++childCount[child->getTagName().toStdString()];
        // Each of these child tags may appear at most once. alsosets is left out because a
        // parameter may have several.
        for (const char* once : {"range", "default", "automatable", "size"})
            EXPECT_LE(childCount[once], 1) << once << " given twice: the last would win";

        const auto* range = p.getChildByName("range");
        const auto* def = p.getChildByName("default");
        // The text parameter, key_scale, may have neither a range nor a default.
        if (std::string(row.type) == "text")
        {
            EXPECT_EQ(range, nullptr) << "a text parameter has no range";
            EXPECT_EQ(def, nullptr) << "a text parameter has no default";
        }
        else
        {
            ASSERT_NE(range, nullptr);
            ASSERT_NE(def, nullptr);
            EXPECT_EQ(realAttr(*range, "low", 0.0f), row.low);
            EXPECT_EQ(realAttr(*range, "high", 1.0f), row.high);
            // The same floor as storedValue. A range written with interval 0.0005 would compare as
            // 0.001.
            EXPECT_EQ(std::max(realAttr(*range, "interval", 0.01f), 0.001f), row.interval);
            EXPECT_EQ(realAttr(*range, "log", 0.0f) != 0.0f, row.log);
            // Compared exactly as floats, so kAbsentZt must match the fallback bit for bit.
            EXPECT_EQ(realAttr(*range, "zt", kAbsentZt), row.zt);
            // The vocabulary allows no offset on a range, so this holds only when the attribute is
            // absent.
            EXPECT_EQ(realAttr(*range, "offset", 0.0f), 0.0f);
            EXPECT_EQ(realAttr(*def, "value", 0.0f), row.def);
        }

        std::string alsoSets;
        // key_voices gives "the_midi_inputs: voices". A second alsosets element would be appended
        // after "; ".
        for (auto* a : childrenTagged(p, "alsosets"))
            alsoSets +=
                (alsoSets.empty() ? "" : "; ") + attr(*a, "proc") + ": " + attr(*a, "param");
        EXPECT_EQ(alsoSets, row.alsoSets);

        const auto* automatable = p.getChildByName("automatable");
        // An absent automatable element means automatable. Only patcher_matrix, key_scale and
        // master_tune are marked false, so each must carry a zero value.
        EXPECT_EQ(automatable == nullptr || realAttr(*automatable, "value", 0.0f) != 0.0f,
                  row.automatable);
    }
}

TEST_F(GraphDescription, GroupsTheParametersInTwelveGroups)
{
    struct Group
    {
        const char* name;
        // Inclusive indices into kParams of the group's first and last parameter.
        int first, last;
    };
    // The groups must appear in this order. Together they cover indices 0 to 129 with no gap or
    // overlap.
    const Group groups[] = {
        {"key", 0, 4},        {"seq", 5, 54},       {"lfo", 55, 59},       {"env1", 60, 69},
        {"env2", 70, 80},     {"osc", 81, 97},      {"gate", 98, 101},     {"delay", 102, 115},
        {"filter", 116, 121}, {"output", 122, 126}, {"patcher", 127, 127}, {"scale", 128, 129},
    };
    const auto elements = childrenTagged(*root, "paramgroup");
    ASSERT_EQ(elements.size(), std::size(groups));
    // The running index of the next parameter. A group must start where the previous one ended;
    // "seq" starts at 5 and holds 50 parameters, up to 54.
    int next = 0;
    for (size_t g = 0; g < elements.size(); ++g)
    {
        SCOPED_TRACE(groups[g].name);
        EXPECT_EQ(attr(*elements[g], "name"), groups[g].name);
        EXPECT_EQ(next, groups[g].first);
        const auto params = childrenTagged(*elements[g], "param");
        // The group's size comes from its inclusive bounds, so a group holding one parameter such
        // as "patcher" has first equal to last.
        EXPECT_EQ(static_cast<int>(params.size()), groups[g].last - groups[g].first + 1);
        next += static_cast<int>(params.size());
    }
    // All 130 parameters sit inside the twelve groups.
    EXPECT_EQ(next, 130);
}

TEST_F(GraphDescription, PatcherMatrixIsAFourteenByThirtyOneSignal)
{
    for (const auto* p : velko::test::publishedParams(*root))
    {
        const auto* size = p->getChildByName("size");
        // Only patcher_matrix may carry a size child. Any other parameter with one fails.
        if (attr(*p, "alias") != "patcher_matrix")
        {
            EXPECT_EQ(size, nullptr) << attr(*p, "alias") << " is no signal";
            continue;
        }
        EXPECT_EQ(attr(*p, "type"), "signal");
        ASSERT_NE(size, nullptr);
        // The stored size must agree with the patcher proc's own input and output counts, checked
        // below.
        EXPECT_EQ(attr(*size, "width"), "14") << "one column per patcher source";
        EXPECT_EQ(attr(*size, "height"), "31") << "one row per patcher destination";
        // The proc path comes from the parameter itself, so this follows whatever proc the
        // description names.
        const auto* patcher = findProc(*root, attr(*p, "proc"));
        ASSERT_NE(patcher, nullptr);
        EXPECT_EQ(attr(*patcher, "inputs"), "14");
        EXPECT_EQ(attr(*patcher, "outputs"), "31");
    }
}

TEST_F(GraphDescription, ParameterAddressesNameDeclaredProcs)
{
    // The input proc is the engine's own; the "lfo" proc is declared but nothing builds it, so
    // exactly the five "lfo" parameters lead nowhere.
    std::set<std::string> unbuilt;
    for (const auto* p : velko::test::publishedParams(*root))
    {
        // A parameter's own proc and each of its alsosets procs must all resolve.
        std::vector<std::string> paths = {attr(*p, "proc")};
        for (auto* a : childrenTagged(*p, "alsosets")) paths.push_back(attr(*a, "proc"));
        for (const auto& path : paths)
        {
            SCOPED_TRACE(attr(*p, "alias") + " -> " + path);
            // Engine procs are not in the description, so they cannot be looked up here.
            if (kEngineProcs.count(path) != 0) continue;
            const auto* proc = findProc(*root, path);
            ASSERT_NE(proc, nullptr);
            // Each alias reaching a velko_lfo proc through any of its paths is collected. The set
            // must end up as exactly the five lfo parameters.
            if (attr(*proc, "class") == "velko_lfo") unbuilt.insert(attr(*p, "alias"));
        }
    }
    EXPECT_EQ(unbuilt, (std::set<std::string>{"lfo_freq", "lfo_noise", "lfo_level", "lfo_level_p",
                                              "lfo_freq_p"}));
}

struct SignalRow
{
    // A slash path to the proc, or an engine proc's name.
    const char* proc;
    const char* output;
    const char* alias;
    // Only out_to_scope has a length, "512". Every other row expects the empty string.
    const char* length;
};

// 48 rows in document order. Position i is checked against signal element i.
const SignalRow kSignals[] = {
    {"the_midi_inputs", "pitch*", "key_pitch_out*", ""},
    {"the_midi_inputs", "gate*", "key_gate_out*", ""},
    {"the_midi_inputs", "vel*", "key_vel_out*", ""},
    {"the_midi_inputs", "voice*", "key_voice_out*", ""},
    {"the_midi_inputs", "after*", "key_after_out*", ""},
    {"the_midi_inputs", "moda*", "key_moda_out*", ""},
    {"the_midi_inputs", "modb*", "key_modb_out*", ""},
    {"the_midi_inputs", "modc*", "key_modc_out*", ""},
    {"voices/voice/seq", "rate", "seq_rate_out", ""},
    {"voices/voice/seq", "ratio", "seq_ratio_out", ""},
    {"voices/voice/seq", "steps", "seq_steps_out", ""},
    {"voices/voice/seq", "offset", "seq_offset_out", ""},
    {"voices/voice/seq", "pulse", "seq_pulse_out", ""},
    {"voices/voice/seq", "pulse_delay", "seq_pulse_delay_out", ""},
    {"voices/voice/seq", "value_delay", "seq_value_delay_out", ""},
    {"voices/voice/seq", "value", "seq_value_out", ""},
    {"voices/voice/seq", "step", "seq_step_out", ""},
    {"voices/voice/lfo", "out", "lfo_out", ""},
    {"voices/voice/lfo", "level", "lfo_level_out", ""},
    {"voices/voice/lfo", "freq", "lfo_freq_out", ""},
    {"voices/voice/env1/attack_mul_add", "out", "env1_attack_out", ""},
    {"voices/voice/env1/decay_mul_add", "out", "env1_decay_out", ""},
    {"voices/voice/env1/release_mul_add", "out", "env1_release_out", ""},
    {"voices/voice/env1/peak", "out", "env1_out", ""},
    {"voices/voice/env2/repeat_mul", "out", "env2_repeat_out", ""},
    {"voices/voice/env2/delay_mul_add", "out", "env2_delay_out", ""},
    {"voices/voice/env2/attack_mul_add", "out", "env2_attack_out", ""},
    {"voices/voice/env2/peak", "out", "env2_out", ""},
    {"voices/voice/osc", "noise_mul_add", "osc_noise_out", ""},
    {"voices/voice/osc", "ratio_mul_add", "osc_ratio_out", ""},
    {"voices/voice/osc", "offset_mul_add", "osc_offset_out", ""},
    {"voices/voice/osc", "index_mul_add", "osc_index_out", ""},
    {"voices/voice/osc", "timbre_mul_add", "osc_timbre_out", ""},
    {"voices/voice/osc", "waveshape_mul_add", "osc_waveshape_out", ""},
    {"voices/voice/osc", "modulated_pitch", "osc_pitch_out", ""},
    {"voices/voice/gate/level_clamp", "out", "gate_level_out", ""},
    {"voices/voice/delay", "input_mul_add", "delay_input_out", ""},
    {"voices/voice/delay", "peakfreq_mul", "delay_peakfreq_out", ""},
    {"voices/voice/delay", "drive_mul_add", "delay_drive_out", ""},
    {"voices/voice/delay", "peakres_mul_add", "delay_peakres_out", ""},
    {"voices/voice/delay", "feedback_mul_add", "delay_feedback_out", ""},
    {"voices/voice/delay", "freq_mul", "delay_freq_out", ""},
    {"voices/voice/filter/cutoff_mul", "out", "filter_cutoff_out", ""},
    {"voices/voice/filter/q_mul_add", "out", "filter_q_out", ""},
    {"voices/voice/filter/mix_mul_add", "out", "filter_mix_out", ""},
    {"voices/voice/output/reverb_mul_add", "out", "output_reverb_out", ""},
    {"voices/voice/output/pan_mul_add", "out", "output_pan_out", ""},
    {"sum", "out", "out_to_scope", "512"},
};

TEST_F(GraphDescription, PublishesFortyEightSignalsAfterTheParameters)
{
    const auto signals = childrenTagged(*root, "signal");
    ASSERT_EQ(signals.size(), std::size(kSignals));
    ASSERT_EQ(signals.size(), 48u);

    // The signals close the root, after every proc, connection and parameter group.
    std::vector<std::string> tags;
    for (auto* e : root->getChildIterator()) tags.push_back(e->getTagName().toStdString());
    const auto firstSignal = std::find(tags.begin(), tags.end(), "signal");
    // The count from the first signal to the end must equal the number of signals. With 48
    // signals, the last 48 children of the root must all be signals, and nothing else may follow
    // the first one.
    EXPECT_EQ(static_cast<size_t>(tags.end() - firstSignal), signals.size());

    std::set<std::string> aliases;
    std::set<std::string> unbuilt;
    for (size_t i = 0; i < signals.size(); ++i)
    {
        const auto& s = *signals[i];
        const auto& row = kSignals[i];
        SCOPED_TRACE(row.alias);
        EXPECT_EQ(attr(s, "proc"), row.proc);
        EXPECT_EQ(attr(s, "output"), row.output);
        EXPECT_EQ(attr(s, "alias"), row.alias);
        EXPECT_EQ(attr(s, "length"), row.length);
        // Signal aliases must be unique among the signals.
        EXPECT_TRUE(aliases.insert(attr(s, "alias")).second) << "alias used twice";
        // Engine procs are skipped, since they cannot be looked up in the description.
        if (kEngineProcs.count(row.proc) != 0) continue;
        const auto* proc = findProc(*root, row.proc);
        ASSERT_NE(proc, nullptr);
        // Collects signals read from a velko_lfo proc. The set must end up as exactly the three
        // lfo outputs.
        if (attr(*proc, "class") == "velko_lfo") unbuilt.insert(row.alias);
    }
    EXPECT_EQ(unbuilt, (std::set<std::string>{"lfo_out", "lfo_level_out", "lfo_freq_out"}));
}

} // namespace
