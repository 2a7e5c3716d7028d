// The processor's state end to end: the default patch at start-up, host chunks between two
// instances, presets over the default patch, legacy chunks and MIDI program changes.
#include "PluginTestSupport.h"
#include "support/UserFolder.h"

#include "dsp/ProcInputToSignals.h"
#include "dsp/PublishedParam.h"
#include "plugin/Json.h"
#include "plugin/LegacyPatch.h"
#include "support/DebugCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace
{

using ka::Symbol;
using velko::test::makeProcessor;
using velko::test::TemporaryUserFolder;

// Sample rate for the prepareToPlay calls below.
constexpr double kStateRate = 44100.0;
// Type of the float parameters; tests compare parameter types against it to pick those that
// setParameterNormalized can move, leaving others such as the patcher matrix alone.
const Symbol kFloat("float");

std::string chunkOf(juce::AudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation(block);
    return block.toString().toStdString();
}

void setChunk(juce::AudioProcessor& p, const std::string& chunk)
{
    p.setStateInformation(chunk.data(), static_cast<int>(chunk.size()));
}

// Every published parameter's value as the engine holds it.
std::vector<KAProperty> engineValues(KAPluginProcessor& p)
{
    // Kept in parameter index order, so the vectors of two processors compare element by element.
    std::vector<KAProperty> values;
    for (int i = 0; i < p.getNumParameters(); ++i)
        values.push_back(p.getParameterPtr(i)->getValueProperty());
    return values;
}

float engineValue(KAPluginProcessor& p, const char* alias)
{
    // The alias is looked up without a check; it must name an existing parameter.
    return p.getParameterPtr(p.getParameterIndex(Symbol(alias)))->getValue();
}

using velko::test::memberNames;

KASignal defaultMatrix()
{
    // 14 by 31 by 1, with the two routes the default patch sets.
    KASignal m(14, 31, 1);
    m(0, 16) = 1.0f;
    m(12, 19) = 1.0f;
    return m;
}

TEST(ProcessorState, StartsWithTheDefaultPatch)
{
    const auto p = makeProcessor();
    // 133 properties are the 131 patch members plus receiving_t3d and data_rate.
    EXPECT_EQ(p->getProperties().size(), 133u) << "131 members, receiving_t3d and data_rate";
    for (const char* name : {"preset", "receiving_t3d", "data_rate", "key_scale"})
        EXPECT_NE(p->getProperty(Symbol(name)).getType(), KAProperty::kUndefined) << name;
    EXPECT_EQ(p->getFloatProperty(Symbol("key_voices")), 4.0f);
    EXPECT_EQ(engineValue(*p, "key_voices"), 4.0f) << "the engine follows the patch";
    EXPECT_EQ(engineValue(*p, "env2_repeat"), 0.0f);
    EXPECT_EQ(p->getTextProperty(Symbol("preset")), ka::Text("Velko default"));
    EXPECT_EQ(p->getSignalProperty(Symbol("patcher_matrix")), defaultMatrix());
    EXPECT_EQ(p->getParameterPtr(p->getParameterIndex(Symbol("patcher_matrix")))
                  ->getValueProperty()
                  .getSignalValue(),
              defaultMatrix());
    const KASignal& bounds = p->getEnvironmentModel().getSignalProperty(Symbol("editor_bounds"));
    // The default bounds agree with the default editor size of 912 by 624.
    EXPECT_EQ(bounds, KASignal({0.0f, 0.0f, 912.0f, 624.0f}));
    EXPECT_EQ(p->getDefaultEditorSize().x, 912.0f);
    EXPECT_EQ(p->getDefaultEditorSize().y, 624.0f);
    EXPECT_EQ(p->getInputProtocol(), 0);
    // At start-up the patch state holds a single entry.
    EXPECT_EQ(p->getPatchState().getStackSize(), 1);
}

TEST(ProcessorState, TheChunkIsThePatchThenTheEnvironment)
{
    const auto p = makeProcessor();
    // Parsing the chunk as JSON checks both the order of its members and that it is valid text.
    const std::string text = chunkOf(*p);
    const ka::json::Ptr root = ka::json::parse(text.data(), text.size());
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(memberNames(root.get()), (std::vector<std::string>{"patch", "environment"}));
    const cJSON* patch = cJSON_GetObjectItem(root.get(), "patch");
    const auto names = memberNames(patch);
    // 134 agrees with the 131 patch members plus maker_name, app_name and app_version, which close
    // the object; receiving_t3d and data_rate are properties but are not saved in the patch.
    EXPECT_EQ(names.size(), 134u);
    EXPECT_EQ(std::vector<std::string>(names.end() - 3, names.end()),
              (std::vector<std::string>{"maker_name", "app_name", "app_version"}));
    EXPECT_EQ(cJSON_GetObjectItem(patch, "receiving_t3d"), nullptr);
    EXPECT_EQ(cJSON_GetObjectItem(patch, "data_rate"), nullptr);
    const cJSON* environment = cJSON_GetObjectItem(root.get(), "environment");
    EXPECT_STREQ(cJSON_GetObjectItem(environment, "app_name")->valuestring, "VelkoEditor");
    // These finds pin the text form: a tab after each colon, six decimals for a fraction, whole
    // numbers written bare and a signal's data as a comma-separated list.
    EXPECT_NE(text.find("\"env1_sustain\":\t0.500000,"), std::string::npos);
    EXPECT_NE(text.find("\"data\":\t[0, 0, 912, 624]"), std::string::npos);
    EXPECT_NE(text.find("\"key_voices\":\t4,"), std::string::npos);
}

TEST(ProcessorState, AChunkRestoresEveryParameterInASecondInstance)
{
    const auto a = makeProcessor();
    // A fixed seed gives the same positions on every run, so a failure repeats.
    std::mt19937 random(11);
    std::uniform_real_distribution<float> position(0.0f, 1.0f);
    for (int i = 0; i < a->getNumParameters(); ++i)
        if (a->getParameterPtr(i)->getType() == kFloat)
            a->setParameterNormalized(i, position(random));
    // The normalized settings are applied here, before the chunk is taken.
    a->handlePendingRequests();
    {
        // The model lock is held while properties are set directly on the patch and the
        // environment.
        const std::lock_guard<KAPluginProcessor::ModelLock> lock(a->getModelLock());
        // A matrix unlike the default one, so a restore that fell back to the default would show.
        KASignal matrix(14, 31, 1);
        matrix(3, 9) = 1.0f;
        matrix(13, 30) = 1.0f;
        a->setPropertyImmediate(Symbol("patcher_matrix"), matrix);
        a->setPropertyImmediate(Symbol("key_scale"), ka::Text("Historic/werckmeister"));
        a->setPropertyImmediate(Symbol("preset"), ka::Text("Basses/Deep 1.5"));
        a->getEnvironmentModel().setPropertyImmediate(Symbol("protocol"), 1.0f);
        a->getEnvironmentModel().setPropertyImmediate(Symbol("editor_num"), 0.0f);
    }
    // Stored in the environment's editor_bounds, which the second instance must give back as 0, 0,
    // 1200, 820.
    a->setEditorSize(1200, 820);

    const auto b = makeProcessor();
    // b is a separate instance, so nothing but the chunk can carry a's state over.
    setChunk(*b, chunkOf(*a));
    const auto expected = engineValues(*a);
    const auto restored = engineValues(*b);
    for (int i = 0; i < a->getNumParameters(); ++i)
    {
        SCOPED_TRACE(a->getParameterName(i).toStdString());
        const KAProperty& want = expected[static_cast<size_t>(i)];
        const KAProperty& got = restored[static_cast<size_t>(i)];
        if (want.getType() == KAProperty::kFloat)
        {
            // The text keeps six decimals (or six significant digits below 1e-6).
            const float tolerance = 1e-6f + 1e-6f * std::fabs(want.getFloatValue());
            EXPECT_NEAR(got.getFloatValue(), want.getFloatValue(), tolerance);
        }
        else
            EXPECT_TRUE(got == want);
    }
    EXPECT_EQ(b->getTextProperty(Symbol("preset")), ka::Text("Basses/Deep 1.5"));
    EXPECT_EQ(b->getInputProtocol(), 1);
    EXPECT_EQ(b->getEnvironmentModel().getSignalProperty(Symbol("editor_bounds")),
              KASignal({0.0f, 0.0f, 1200.0f, 820.0f}));
    EXPECT_EQ(b->getEnvironmentModel().getFloatProperty(Symbol("editor_num")), 0.0f);
    // The flag must be set so that prepareToPlay does not put the restored values back to their
    // defaults, which the comparison after it checks.
    EXPECT_TRUE(b->haveParametersBeenSet()) << "so the first preparation keeps them";
    b->prepareToPlay(kStateRate, 512);
    EXPECT_TRUE(engineValues(*b) == restored);
}

TEST(ProcessorState, AChunkMayStartWithWhiteSpace)
{
    const auto a = makeProcessor();
    a->setParameterNormalized(a->getParameterIndex(Symbol("osc_ratio")), 0.75f);
    a->handlePendingRequests();
    const auto b = makeProcessor();
    // Newlines, spaces and a tab before the JSON must be skipped.
    setChunk(*b, "\n\n   \t" + chunkOf(*a));
    EXPECT_EQ(engineValue(*b, "osc_ratio"), engineValue(*a, "osc_ratio"));
}

TEST(ProcessorState, ABadChunkChangesNothing)
{
    const auto source = makeProcessor();
    const std::string good = chunkOf(*source);
    std::string wrongMatrix = good;
    // The height member is 12 characters with its quotes, colon and tab, so replace swaps exactly
    // 31 for 32 and leaves the matrix data one row short.
    const auto height = wrongMatrix.find("\"height\":\t31");
    ASSERT_NE(height, std::string::npos);
    wrongMatrix.replace(height, 12, "\"height\":\t32");
    std::mt19937 random(3);
    // 2000 bytes from a seeded generator, the same on every run.
    std::string noise(2000, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    const struct
    {
        const char* name;
        std::string bytes;
    } cases[] = {{"truncated", good.substr(0, good.size() - 40)},
                 {"random bytes", noise},
                 {"a wrongly sized matrix", wrongMatrix}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A fresh processor per case, moved off the default patch with osc_ratio at 0.9, so a load
        // that fell back to the defaults would also be caught.
        const auto p = makeProcessor();
        p->setParameterNormalized(p->getParameterIndex(Symbol("osc_ratio")), 0.9f);
        p->handlePendingRequests();
        const auto before = engineValues(*p);
        const std::string chunkBefore = chunkOf(*p);
        // Captures the debug output during the load; a rejected chunk must report something there.
        velko::test::DebugCapture capture;
        setChunk(*p, c.bytes);
        EXPECT_NE(capture.text(), "");
        // Both the engine and the saved text must be exactly as before the failed load.
        EXPECT_TRUE(engineValues(*p) == before);
        EXPECT_EQ(chunkOf(*p), chunkBefore);
    }
}

// The environment holds the members it defines and no others: members a chunk brings beyond
// them are neither kept nor saved again, so a later chunk gives exactly its own state.
TEST(ProcessorState, TheEnvironmentKeepsOnlyItsOwnMembers)
{
    const auto fresh = makeProcessor();
    const std::string plain = chunkOf(*fresh);
    std::string data;
    // 65536 ones, written "1, 1, ...", fill the 256 by 256 by 1 signal exactly, so the unknown
    // signal is well formed and is dropped for its name alone.
    for (int i = 0; i < 65536; ++i) data += i ? ", 1" : "1";
    const std::string extra =
        "\"env_unknown_number\": 5, \"env_unknown_text\": \"x\", \"env_unknown_signal\": "
        "{\"type\": \"signal\", \"width\": 256, \"height\": 256, \"depth\": 1, \"data\": [" +
        data + "]}, ";
    std::string withExtra = plain;
    const std::string environment = "\"environment\":\t{";
    const auto at = withExtra.find(environment);
    ASSERT_NE(at, std::string::npos);
    // The unknown members go straight after the environment's opening brace, and the trailing ", "
    // in extra keeps the object valid before its first real member.
    withExtra.insert(at + environment.size(), extra);

    const auto p = makeProcessor();
    setChunk(*p, withExtra);
    const std::string saved = chunkOf(*p);
    EXPECT_EQ(saved.find("env_unknown"), std::string::npos);
    // The environment holds as many properties as a fresh one, so nothing from the chunk was
    // added.
    EXPECT_EQ(p->getEnvironmentModel().getProperties().size(),
              fresh->getEnvironmentModel().getProperties().size());

    // Loading the untouched chunk afterwards must give it back byte for byte, proving that no
    // state from the earlier chunk lingers.
    setChunk(*p, plain);
    EXPECT_TRUE(chunkOf(*p) == plain) << "the later chunk's state, and nothing else";
}

// The chunk's text with the number of one member replaced.
std::string withNumber(std::string chunk, const std::string& member, const std::string& number)
{
    const std::string key = "\"" + member + "\":";
    // Only the first occurrence of the key in the whole chunk is changed; without it the chunk
    // comes back unchanged.
    const auto at = chunk.find(key);
    if (at == std::string::npos) return chunk;
    auto from = at + key.size();
    while (chunk[from] == '\t' || chunk[from] == ' ') ++from;
    // The number ends at the next comma, newline or closing brace: in "\"key_voices\":\t4," only
    // the 4 is replaced.
    const auto to = chunk.find_first_of(",\n}", from);
    return chunk.replace(from, to - from, number);
}

// Numbers beyond what a parameter or the input protocol can take, from a chunk, a preset or
// pasted text, are limited as they are read: the engine plays what the model holds and what is
// saved again.
TEST(ProcessorState, NumbersFromOutsideAreLimitedAsTheyAreRead)
{
    const struct
    {
        const char* alias;
        const char* number;
        float limited;
    } values[] = {
        {"filter_cutoff", "3.4e38", 20000.0f},
        {"key_voices", "2.5", 3.0f},
        {"key_voices", "-7", 1.0f},
        {"master_tune", "-1e30", 430.0f},
        {"filter_mix", "0.25", 0.25f},
        {"filter_cutoff", "1234.5", 1234.5f}, // whole steps, but spread logarithmically
        {"env2_repeat", "0", 0.0f},           // below the low end, but at its zero threshold: off
        {"env2_repeat", "0.3", 0.0f},
        {"env2_repeat", "-5", 0.0f},
    };
    using Load = void (*)(KAPluginProcessor&, const std::string& chunk, const char* alias,
                          const char* number);
    const struct
    {
        const char* how;
        Load load;
    } ways[] = {
        {"a chunk", [](KAPluginProcessor& p, const std::string& chunk, const char* alias,
                       const char* number) { setChunk(p, withNumber(chunk, alias, number)); }},
        {"pasted text or a preset",
         [](KAPluginProcessor& p, const std::string&, const char* alias, const char* number)
         { p.setPatchStateFromText("{\"" + juce::String(alias) + "\": " + number + "}"); }},
        {"a legacy patch",
         [](KAPluginProcessor& p, const std::string&, const char* alias, const char* number)
         {
             // An XML patch whose pluginVersion is the one each case of this way is loaded with.
             p.setPatchStateFromText("<Velko pluginVersion=\"66000\" " + juce::String(alias) +
                                     "=\"" + number + "\"/>");
         }},
    };
    // Taken once from a default processor and edited anew for each case.
    const std::string chunk = chunkOf(*makeProcessor());
    for (const auto& way : ways)
        for (const auto& v : values)
        {
            SCOPED_TRACE(testing::Message() << way.how << ": " << v.alias << " " << v.number);
            // Each case starts from a new processor, so no earlier case can affect it.
            const auto p = makeProcessor();
            way.load(*p, chunk, v.alias, v.number);
            EXPECT_EQ(p->getFloatProperty(Symbol(v.alias)), v.limited);
            EXPECT_EQ(engineValue(*p, v.alias), v.limited);
            const auto again = makeProcessor();
            // Reloading the saved chunk into another processor must give the limited value again.
            setChunk(*again, chunkOf(*p));
            EXPECT_EQ(again->getFloatProperty(Symbol(v.alias)), v.limited) << "saved as it plays";
        }

    // An input protocol beyond MIDI, MPE and touches selects the nearest of them.
    const struct
    {
        const char* number;
        int protocol;
    } protocols[] = {{"3", 2}, {"5", 2}, {"-1", 0}, {"1.7", 1}};
    for (const auto& c : protocols)
    {
        SCOPED_TRACE(c.number);
        const auto p = makeProcessor();
        // The protocol member is edited wherever it first appears in the chunk.
        setChunk(*p, withNumber(chunk, "protocol", c.number));
        EXPECT_EQ(p->getInputProtocol(), c.protocol);
        // The engine's input processor must hold the same protocol as the processor reports.
        EXPECT_EQ(p->getEngine().getInputProc()->getFloatParam(Symbol("protocol")),
                  float(c.protocol));
        const std::string saved = chunkOf(*p);
        const std::string key = "\"protocol\":\t";
        const auto at = saved.find(key);
        ASSERT_NE(at, std::string::npos);
        // stof reads the number at the start of the saved text, which must lie between 0 and 2.
        EXPECT_LE(std::stof(saved.substr(at + key.size())), 2.0f);
        EXPECT_GE(std::stof(saved.substr(at + key.size())), 0.0f);
    }
}

TEST(ProcessorState, AChunkBeforeInitialisationWaitsForThePreparation)
{
    const auto a = makeProcessor();
    a->setParameterNormalized(a->getParameterIndex(Symbol("osc_ratio")), 0.8f);
    a->handlePendingRequests();
    const float ratio = engineValue(*a, "osc_ratio");

    // b is built directly rather than through createPluginFilter, so the chunk arrives before
    // loadPluginDescription has run.
    VelkoProcessor b;
    setChunk(b, chunkOf(*a));
    b.loadPluginDescription();
    // Even after the description is loaded the chunk is held back; only prepareToPlay applies it.
    EXPECT_NE(engineValue(b, "osc_ratio"), ratio) << "not applied yet";
    b.prepareToPlay(kStateRate, 256);
    EXPECT_EQ(engineValue(b, "osc_ratio"), ratio);
}

TEST(ProcessorState, ALegacyChunkAppliesTheOldRules)
{
    // Chunks that hosts saved were written by JUCE's own writer; ours writes the same form.
    const struct
    {
        const char* writer;
        // Each writer turns the XML into the binary chunk form that setStateInformation receives.
        void (*copy)(const juce::XmlElement&, juce::MemoryBlock&);
    } writers[] = {
        {"JUCE's", [](const juce::XmlElement& e, juce::MemoryBlock& b)
         { juce::AudioProcessor::copyXmlToBinary(e, b); }},
        {"ours",
         [](const juce::XmlElement& e, juce::MemoryBlock& b) { ka::copyXmlToBinary(e, b); }},
    };
    for (const auto& w : writers)
    {
        SCOPED_TRACE(w.writer);
        const auto p = makeProcessor();
        juce::XmlElement e("Velko");
        // 0x010100 is version 1.1.0, the same as the old patch in a later test.
        e.setAttribute("pluginVersion", 0x010100);
        // Legacy attribute names use ':' where current aliases differ; the value must reach the
        // seq_value3 parameter.
        e.setAttribute("seq_value:3", 0.5);
        e.setAttribute("osc_ratio", 3.0);
        // An empty scale name must still give the 12-equal scale.
        e.setAttribute("scaleName", "");
        // The two patcher_input strings set rows of the legacy matrix; the expected matrix below
        // is what they must produce.
        e.setAttribute("patcher_input_1", "1");
        e.setAttribute("patcher_input_6", "00000001");
        juce::MemoryBlock block;
        w.copy(e, block);
        p->setStateInformation(block.getData(), static_cast<int>(block.getSize()));
        EXPECT_EQ(engineValue(*p, "seq_value3"), 0.5f);
        EXPECT_EQ(engineValue(*p, "osc_ratio"), 3.0f);
        EXPECT_EQ(p->getTextProperty(Symbol("key_scale")), ka::Text("12-equal"));
        KASignal matrix(14, 31, 1);
        matrix(0, 0) = 1.0f;
        matrix(7, 11) = 1.0f;
        EXPECT_EQ(p->getSignalProperty(Symbol("patcher_matrix")), matrix);
        // Any parameter the legacy patch leaves out is set to its default, not kept from before.
        EXPECT_EQ(engineValue(*p, "key_voices"),
                  p->getParameterPtr(p->getParameterIndex(Symbol("key_voices")))->getDefault())
            << "parameters the patch does not name go to their defaults";

        // A newer version changes nothing, the patcher matrix included.
        juce::XmlElement newer("Velko");
        // One past the version this build writes, which must be refused whole.
        newer.setAttribute("pluginVersion", VelkoProcessor::kVersionCode + 1);
        newer.setAttribute("osc_ratio", 5.0);
        newer.setAttribute("patcher_input_2", "1");
        // Empties the block before the second chunk is written into it.
        block.reset();
        w.copy(newer, block);
        const auto before = engineValues(*p);
        p->setStateInformation(block.getData(), static_cast<int>(block.getSize()));
        EXPECT_TRUE(engineValues(*p) == before);
        // The rows patcher_input_2 would set are not applied either.
        EXPECT_EQ(p->getSignalProperty(Symbol("patcher_matrix")), matrix);
    }
}

// The names of the patch properties whose values differ between two processors.
std::vector<std::string> patchDifferences(KAPluginProcessor& a, KAPluginProcessor& b)
{
    std::vector<std::string> names;
    // Names whose values differ between a and b.
    for (const auto& [name, value] : a.getProperties())
        if (b.getProperty(name) != value) names.push_back(name.getText().getText());
    // Names that only b has are added too, so an empty result means both patches hold the same
    // properties with the same values.
    for (const auto& [name, value] : b.getProperties())
        if (a.getProperty(name).getType() == KAProperty::kUndefined)
            names.push_back(name.getText().getText());
    return names;
}

// A parameter's alias as earlier versions wrote it: ':' for '#', U+00B7 for '*'.
juce::String legacyName(Symbol alias)
{
    // The alias text is read as UTF-8 before its characters are replaced.
    return juce::String::fromUTF8(alias.getText().getText())
        .replaceCharacter('#', ':')
        .replaceCharacter('*', static_cast<juce::juce_wchar>(0xB7));
}

// A legacy patch loaded, saved and loaded again gives the state it gave the first time: what the
// first load leaves in the patch (the defaults of the parameters it does not name included) is
// what the engine plays and what the chunk saved from it gives back.
TEST(ProcessorState, ALegacyPatchGivesTheSameStateWhenSavedAndLoadedAgain)
{
    // Used only to list the parameters and their defaults for the full fixture.
    const auto maker = makeProcessor();
    juce::XmlElement empty("Velko");
    juce::XmlElement old("Velko");
    old.setAttribute("pluginVersion", 0x010100);
    old.setAttribute("seq_value", 0.25);
    old.setAttribute("seq_pulse:2", 1.0);
    old.setAttribute("osc_ratio", 3.0);
    old.setAttribute("scaleDir", "Historic");
    old.setAttribute("scaleName", "werckmeister");
    // An ampersand, a non-ASCII character and a newline must survive escaping in both XML and
    // JSON.
    old.setAttribute("presetName", juce::String::fromUTF8("Old & new \xC3\xA9\n"));
    old.setAttribute("patcher_input_1", "1");
    old.setAttribute("patcher_input_6", "00000001");
    // Every parameter at its default, as the last version that wrote legacy patches did.
    juce::XmlElement full("Velko");
    full.setAttribute("pluginVersion", 0x010803);
    full.setAttribute("presetName", "Basses/Deep");
    // Only float parameters are written, each under its legacy name.
    for (int i = 0; i < maker->getNumParameters(); ++i)
    {
        const auto parameter = maker->getParameterPtr(i);
        if (parameter->getType() == kFloat)
            full.setAttribute(legacyName(parameter->getAlias()), parameter->getDefault());
    }
    // Longer patcher_input strings than in the 1.1.0 patch.
    full.setAttribute("patcher_input_1", "00000000000000001");
    full.setAttribute("patcher_input_13", "00000000000000000001");
    juce::XmlElement outside("Velko");
    outside.setAttribute("pluginVersion", 0x010803);
    outside.setAttribute("key_voices", 2.5);
    outside.setAttribute("filter_cutoff", 1.0e30);
    outside.setAttribute("env2_repeat", 0.3);
    // Each of these lies beyond what its parameter takes, so the first load has to limit them and
    // the reload must give the same limited values.
    outside.setAttribute("osc_pitch_lin_p", 4.0);
    const struct
    {
        const char* name;
        const juce::XmlElement& patch;
    } fixtures[] = {
        {"an empty patch", empty},
        {"a patch of version 1.1.0", old},
        {"every parameter at its default", full},
        {"numbers beyond what parameters take", outside},
    };
    for (const auto& f : fixtures)
        for (const bool asChunk : {true, false})
        {
            SCOPED_TRACE(testing::Message() << f.name << (asChunk ? " in a chunk" : " as text"));
            const auto first = makeProcessor();
            if (asChunk)
            {
                juce::MemoryBlock block;
                ka::copyXmlToBinary(f.patch, block);
                first->setStateInformation(block.getData(), static_cast<int>(block.getSize()));
            }
            else
                ASSERT_TRUE(first->setPatchStateFromText(f.patch.toString()));
            // The chunk saved after the first load is the reference every later check compares
            // against.
            const std::string saved = chunkOf(*first);
            const auto again = makeProcessor();
            setChunk(*again, saved);
            EXPECT_EQ(patchDifferences(*first, *again), std::vector<std::string>());
            EXPECT_TRUE(engineValues(*again) == engineValues(*first));
            // Saving again after the reload must give the same text byte for byte.
            EXPECT_EQ(chunkOf(*again), saved);
        }
}

// Processors made while HOME is a fresh folder that the test fills first.
class ProcessorPresets : public testing::Test
{
protected:
    // The presets folder inside the temporary user folder.
    juce::File presets() const { return home.getPresetsFolder(); }
    // A preset holding the default patch with osc_ratio at the value.
    void writeRatioPreset(const std::string& path, float ratio)
    {
        const auto maker = makeProcessor();
        // The value is set on the engine parameter and, under the model lock, on the patch
        // property, so the saved text holds it.
        maker->setParamFloat(Symbol("osc_ratio"), ratio);
        {
            const std::lock_guard<KAPluginProcessor::ModelLock> lock(maker->getModelLock());
            maker->setPropertyImmediate(Symbol("osc_ratio"), ratio);
        }
        // The preset is the whole patch as text, written at the path relative to the presets
        // folder.
        TemporaryUserFolder::writeFile(presets(), path, maker->getPatchStateAsText().toStdString());
    }

    // Made before each test body runs, so every processor a test makes sees this folder's presets.
    TemporaryUserFolder home;
};

TEST_F(ProcessorPresets, APresetWithOneMemberLeavesTheRestAtTheDefaultPatch)
{
    // The preset names osc_ratio alone.
    TemporaryUserFolder::writeFile(presets(), "Only ratio.kapreset", "{\n\t\"osc_ratio\":\t3\n}");
    const auto fresh = makeProcessor();
    const auto p = makeProcessor();
    for (int i = 0; i < p->getNumParameters(); ++i)
        if (p->getParameterPtr(i)->getType() == kFloat) p->setParameterNormalized(i, 0.37f);
    p->handlePendingRequests();
    ASSERT_TRUE(p->loadPresetByRelativePath("Only ratio"));
    const auto loaded = engineValues(*p);
    const auto defaults = engineValues(*fresh);
    const int ratio = p->getParameterIndex(Symbol("osc_ratio"));
    for (int i = 0; i < p->getNumParameters(); ++i)
    {
        SCOPED_TRACE(p->getParameterName(i).toStdString());
        if (i == ratio)
            EXPECT_EQ(loaded[static_cast<size_t>(i)].getFloatValue(), 3.0f);
        else
            EXPECT_TRUE(loaded[static_cast<size_t>(i)] == defaults[static_cast<size_t>(i)]);
    }
    // The preset name is its path without the .kapreset extension.
    EXPECT_EQ(p->getTextProperty(Symbol("preset")), ka::Text("Only ratio"));
}

TEST_F(ProcessorPresets, ProgramChangesLoadMIDIProgramsOffTheAudioThread)
{
    // The a and b prefixes set the files' order within MIDI Programs; Saved lies outside that
    // folder.
    writeRatioPreset("MIDI Programs/a first.kapreset", 2.0f);
    writeRatioPreset("MIDI Programs/b second.kapreset", 3.0f);
    writeRatioPreset("Saved.kapreset", 4.0f);
    const auto p = makeProcessor();
    p->prepareToPlay(kStateRate, 64);
    ASSERT_TRUE(p->loadPresetByRelativePath("Saved"));
    EXPECT_EQ(engineValue(*p, "osc_ratio"), 4.0f);

    // A program change, status 0xc0, selecting program 1 at the block's first sample.
    velko::test::processOneBlock(*p, 64, {{{0xc0, 1}, 0}});
    EXPECT_EQ(engineValue(*p, "osc_ratio"), 4.0f) << "nothing happens on the audio thread";
    // The program's preset is loaded here, off the audio thread.
    p->handlePendingRequests();
    EXPECT_EQ(engineValue(*p, "osc_ratio"), 3.0f) << "program 1 is the second file";

    // Moving osc_ratio away lets the next check show that program 127 loads a preset again.
    p->setParameterNormalized(p->getParameterIndex(Symbol("osc_ratio")), 0.9f);
    p->handlePendingRequests();
    velko::test::processOneBlock(*p, 64, {{{0xc0, 127}, 0}});
    p->handlePendingRequests();
    EXPECT_EQ(engineValue(*p, "osc_ratio"), 3.0f) << "127 returns to the program last loaded";

    // Saved while osc_ratio is 3.0, so Mine holds that value.
    ASSERT_TRUE(p->savePresetToRelativePath("Mine"));
    p->setParameterNormalized(p->getParameterIndex(Symbol("osc_ratio")), 0.1f);
    p->handlePendingRequests();
    // A program change on another channel, status 0xc3, is acted on as well; program 40 five
    // samples later finds no file and changes nothing.
    velko::test::processOneBlock(*p, 64, {{{0xc3, 127}, 0}, {{0xc0, 40}, 5}});
    p->handlePendingRequests();
    EXPECT_EQ(engineValue(*p, "osc_ratio"), 3.0f)
        << "127 returns to the preset last saved; program 40 has no file";
}

TEST_F(ProcessorPresets, SavedPresetsComeBackThroughTheCollection)
{
    const auto p = makeProcessor();
    p->setParameterNormalized(p->getParameterIndex(Symbol("osc_ratio")), 0.6f);
    p->handlePendingRequests();
    const float ratio = engineValue(*p, "osc_ratio");
    // Saving Deep and then a new version gives two files, the second named by the version rule
    // tested above.
    ASSERT_TRUE(p->savePresetToRelativePath("Deep"));
    ASSERT_TRUE(p->savePresetAsNewVersion());
    EXPECT_EQ(p->getTextProperty(Symbol("preset")), ka::Text("Deep[1]"));
    // A path that climbs out of the presets folder is refused and writes no third file.
    EXPECT_FALSE(p->savePresetToRelativePath("../x"));

    const auto q = makeProcessor();
    // q is a new processor, so it can only find the presets by reading them from disk.
    ASSERT_EQ(q->getPresets()->getFileCount(), 2);
    // From a name outside the collection, nextPreset starts at its first file.
    ASSERT_TRUE(q->nextPreset());
    EXPECT_EQ(q->getTextProperty(Symbol("preset")), ka::Text("Deep"));
    EXPECT_EQ(engineValue(*q, "osc_ratio"), ratio);
    ASSERT_TRUE(q->prevPreset());
    EXPECT_EQ(q->getTextProperty(Symbol("preset")), ka::Text("Deep[1]")) << "wraps to the last";
}

} // namespace
