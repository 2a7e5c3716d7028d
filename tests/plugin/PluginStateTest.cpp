// Tests of the processor's state over stand-in models: the default patch, host chunks, presets,
// pasted text, legacy XML, MIDI programs and reverting, each refusing bad input whole.
#include "plugin/PluginState.h"

#include "PluginTestSupport.h"
#include "core/Scale.h"
#include "core/SymbolTable.h"
#include "core/Text.h"
#include "plugin/LegacyPatch.h"
#include "plugin/PresetDialogs.h"
#include "resources/Resources.h"
#include "support/DebugCapture.h"
#include "support/UserFolder.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{

using ka::Symbol;
using velko::test::DebugCapture;
using velko::test::TemporaryUserFolder;

// A model that counts what its own listener part handles, like the processor's bridge.
class Model : public KAModel
{
public:
    // Counts every property change the model passes to its own handler, so a test can compare the
    // count before and after a load to see that the new values went through the listener path and
    // were not only stored.
    void handlePropertyChange(Symbol, const KAProperty&) override { ++handled; }
    // Clears the base model's mAllowNewProperties flag; Instance calls this only after the default
    // patch and the two non-parameter properties are in place.
    void closeToNewProperties() { mAllowNewProperties = false; }
    int handled = 0;
};

// Every property of the patch that is not a parameter.
bool isNoParameter(Symbol name)
{
    // These three are patch properties that are not parameters, so isPublishedParameter never
    // reports them.
    return name == Symbol("preset") || name == Symbol("receiving_t3d") ||
           name == Symbol("data_rate");
}

// The owner the state reports to: always ready, publishing each patch property except the three
// above, and counting resets and the nesting of model locks.
class Owner : public KAPluginState::Owner
{
public:
    explicit Owner(Model& patch) : patch_(patch) {}
    bool isStateReady() const override { return true; }
    bool isPublishedParameter(Symbol alias) const override
    {
        // An alias the patch does not hold has type kUndefined, so unknown names are never
        // published.
        return !isNoParameter(alias) &&
               patch_.getProperty(alias).getType() != KAProperty::kUndefined;
    }
    // Only counted, not acted on: the legacy tests expect one reset per applied legacy patch and
    // none for refused text.
    void resetParametersToDefaults() override { ++resets; }
    // Notes each run and whether the preset name changed inside it.
    void withModelsLocked(const std::function<void()>& f) override
    {
        // The name is read before f runs, so a change made anywhere inside the run shows up when
        // it ends.
        const ka::Text before = patch_.getTextProperty(Symbol("preset"));
        ++lockDepth;
        f();
        --lockDepth;
        // Only the outermost run counts: in a nested run the depth goes 1, 2, back to 1, and only
        // the final drop to 0 compares names, so a save that locks twice adds one.
        if (lockDepth == 0 && !(patch_.getTextProperty(Symbol("preset")) == before))
            ++presetChangesLocked;
    }
    int resets = 0;
    int lockDepth = 0;
    // Outermost runs in which the preset name changed.
    int presetChangesLocked = 0;

private:
    Model& patch_;
};

// Dialogs answered by the test: answers queued in advance, questions and messages kept.
class Dialogs : public KAPresetDialogs
{
public:
    // Each question is recorded first; with holdAnswers set, the callback is kept unanswered so a
    // test can answer it later, for example after the state is gone.
    void askOkCancel(const juce::String& question, std::function<void(bool)> answer) override
    {
        questions.push_back(question.toStdString());
        if (holdAnswers)
        {
            held.push_back(std::move(answer));
            return;
        }
        // An empty queue answers false, so a question the test did not expect cancels rather than
        // saves.
        const bool ok = !answers.empty() && answers.front();
        if (!answers.empty()) answers.pop_front();
        answer(ok);
    }
    void showMessage(const juce::String& message) override
    {
        messages.push_back(message.toStdString());
    }
    // Answers used front first, one per question.
    std::deque<bool> answers;
    bool holdAnswers = false;
    // Callbacks kept while holdAnswers is set, in the order they were asked.
    std::vector<std::function<void(bool)>> held;
    std::vector<std::string> questions;
    std::vector<std::string> messages;
};

// One processor's worth of state, started as the processor starts it.
struct Instance
{
    // Members are built in declaration order (patch, environment, owner, dialogs, state), so state
    // is built last and gets the owner, both models and the config only after they exist.
    Instance() : owner(patch), state(owner, patch, environment, config())
    {
        // The collections are made and scanned before the default patch loads, following the same
        // order as the processor's own startup.
        state.createFileCollections();
        state.scanAllFileCollections();
        EXPECT_TRUE(state.loadDefaultPatchAndEnvStates());
        // These are set after the default patch, which does not hold them; the first test counts
        // them among its 133 properties, and the chunk test shows that neither is written.
        patch.setPropertyImmediate(Symbol("receiving_t3d"), false);
        patch.setPropertyImmediate(Symbol("data_rate"), 1000);
        // Both models are closed only once every property they will hold is set.
        patch.closeToNewProperties();
        environment.closeToNewProperties();
        // Dialogs are attached last; tests that need none, or other ones, replace them with
        // setDialogs.
        state.setDialogs(&dialogs);
    }
    // The default state is the embedded default-patch resource, with its size converted to
    // std::size_t as Config takes it.
    static KAPluginState::Config config()
    {
        KAPluginState::Config c;
        c.defaultState = velko::resources::defaultPatch;
        c.defaultStateSize = static_cast<std::size_t>(velko::resources::defaultPatchSize);
        return c;
    }
    std::string chunk() const { return state.getPatchAndEnvStatesAsText(); }
    // The bytes and the size come from the std::string, so embedded zero bytes and bytes that are
    // not UTF-8 reach the binary loader unchanged.
    bool setChunk(const std::string& text)
    {
        return state.setPatchAndEnvStatesFromBinary(text.data(), text.size());
    }
    float value(const char* name) const { return patch.getFloatProperty(Symbol(name)); }
    std::string text(const char* name) const
    {
        return patch.getTextProperty(Symbol(name)).getText();
    }
    // The patch's matrix signal, compared whole against expected matrices that are 14 wide, 31
    // high and 1 deep.
    const KASignal& matrix() const { return patch.getSignalProperty(Symbol("patcher_matrix")); }

    Model patch;
    Model environment;
    Owner owner;
    Dialogs dialogs;
    // mutable so that const helpers such as chunk() can call the state.
    mutable KAPluginState state;
};

// A copy of every property of a set, for comparing before and after.
struct Snapshot
{
    // Ordered by Symbol, so two snapshots can be compared name by name.
    std::map<Symbol, KAProperty> properties;
};

Snapshot snapshot(const KAPropertySet& set)
{
    // The copy holds values, so later changes to the set do not reach the snapshot.
    return {std::map<Symbol, KAProperty>(set.getProperties().begin(), set.getProperties().end())};
}

// The names whose values differ (or that only one side has), so that a failure names them.
std::vector<std::string> differences(const Snapshot& a, const Snapshot& b)
{
    std::vector<std::string> names;
    // First pass: each name in a that is missing from b or has a different value.
    for (const auto& [name, value] : a.properties)
    {
        const auto other = b.properties.find(name);
        if (other == b.properties.end() || other->second != value)
            names.push_back(name.getText().getText());
    }
    // Second pass: names only b holds; a name that is in both but differs was already added by the
    // first pass.
    for (const auto& [name, value] : b.properties)
        if (a.properties.count(name) == 0) names.push_back(name.getText().getText());
    // An empty result means the sets are equal; tests compare it with an empty vector so that a
    // failure prints the names.
    return names;
}

using velko::test::memberNames;

// Text in JUCE's binary chunk form, as bytes: the magic number, the length, the text, a zero.
std::string binaryXml(const std::string& text)
{
    std::string chunk = "VC2!";
    // The length is the text alone, without the zero appended after it.
    const auto length = static_cast<std::uint32_t>(text.size());
    // Little-endian, lowest byte first: a 300-byte text (0x12C) gives the bytes 0x2C, 0x01, 0x00,
    // 0x00.
    for (int i = 0; i < 4; ++i) chunk += static_cast<char>((length >> (8 * i)) & 0xFF);
    return chunk + text + '\0';
}

class PluginStateTest : public testing::Test
{
protected:
    // The presets folder inside this test's temporary user folder, which the tests' instances scan
    // and save into.
    juce::File presets() const { return home.getPresetsFolder(); }
    juce::File addPreset(const std::string& path, const std::string& text)
    {
        // Writes the given bytes at a path relative to the presets folder; the path may include
        // subfolders.
        return TemporaryUserFolder::writeFile(presets(), path, text);
    }

    // Each test gets its own temporary user folder.
    TemporaryUserFolder home;
};

TEST_F(PluginStateTest, TheDefaultPatchMakesThePatchModel)
{
    Instance a;
    // 131 members from the default patch, plus the two non-parameter properties set by Instance.
    EXPECT_EQ(a.patch.getProperties().size(), 133u) << "131 members, receiving_t3d, data_rate";
    EXPECT_EQ(a.value("key_voices"), 4.0f);
    EXPECT_EQ(a.text("preset"), "Velko default");
    EXPECT_EQ(a.text("key_scale"), "12-equal");
    // Expected default matrix: all zero except two cells.
    KASignal matrix(14, 31, 1);
    matrix(0, 16) = 1.0f;
    matrix(12, 19) = 1.0f;
    EXPECT_EQ(a.matrix(), matrix);
    EXPECT_EQ(a.environment.getSignalProperty(Symbol("editor_bounds")),
              KASignal({0.0f, 0.0f, 912.0f, 624.0f}));
    // The environment holds five properties; its chunk object has eight members because the three
    // state names are added on writing.
    EXPECT_EQ(a.environment.getProperties().size(), 5u);
    // After startup the saved-state stack holds exactly one entry.
    EXPECT_EQ(a.state.getPatchState().getStackSize(), 1);
    // The three folders exist after construction alone; no test step creates them.
    for (const char* folder : {"Velko", "Velko/MIDI Programs", "Scales"})
        EXPECT_TRUE(home.getMakerFolder().getChildFile(folder).isDirectory()) << folder;
}

TEST_F(PluginStateTest, TheChunkHoldsThePatchThenTheEnvironment)
{
    Instance a;
    const std::string text = a.chunk();
    // The chunk must parse as JSON; ASSERT stops the test here rather than dereferencing a null
    // root.
    const ka::json::Ptr root = ka::json::parse(text.data(), text.size());
    ASSERT_NE(root, nullptr);
    // The order is part of the format: the patch object first, then the environment.
    EXPECT_EQ(memberNames(root.get()), (std::vector<std::string>{"patch", "environment"}));
    const cJSON* patch = cJSON_GetObjectItem(root.get(), "patch");
    const cJSON* environment = cJSON_GetObjectItem(root.get(), "environment");
    const auto patchNames = memberNames(patch);
    // The two non-parameter properties are left out, and the three state names are added to the
    // 131 members.
    ASSERT_EQ(patchNames.size(), 134u) << "131 members and the three state names";
    // The three state names come after every property.
    EXPECT_EQ(std::vector<std::string>(patchNames.end() - 3, patchNames.end()),
              (std::vector<std::string>{"maker_name", "app_name", "app_version"}));
    EXPECT_EQ(cJSON_GetObjectItem(patch, "receiving_t3d"), nullptr);
    EXPECT_EQ(cJSON_GetObjectItem(patch, "data_rate"), nullptr);
    EXPECT_STREQ(cJSON_GetObjectItem(patch, "app_name")->valuestring, "Velko");
    EXPECT_STREQ(cJSON_GetObjectItem(environment, "app_name")->valuestring, "VelkoEditor");
    EXPECT_STREQ(cJSON_GetObjectItem(environment, "maker_name")->valuestring, "Kestrow Audio");
    EXPECT_EQ(memberNames(environment).size(), 8u);

    // Exact formatting: tab indents, floats written with six decimals, a comma and newline after
    // each member but the last.
    EXPECT_NE(text.find("\t\t\"env1_sustain\":\t0.500000,\n"), std::string::npos);
    EXPECT_NE(text.find("\"data\":\t[0, 0, 912, 624]"), std::string::npos);
    // app_version is an integer with no decimals, and as the patch's last member it has no comma.
    EXPECT_NE(text.find("\t\t\"app_version\":\t67587\n"), std::string::npos);
    // The text ends at the closing brace, with no newline after it.
    EXPECT_EQ(text.back(), '}');

    juce::MemoryBlock block;
    // The block already holds one byte, so a size of the text plus one shows that the call
    // appended and added no zero.
    block.append("x", 1);
    a.state.getPatchAndEnvStatesAsBinary(block);
    EXPECT_EQ(block.getSize(), text.size() + 1) << "appended, without a terminating zero";
}

TEST_F(PluginStateTest, AChunkRestoresEveryPropertyInAnotherInstance)
{
    Instance a;
    a.patch.setProperty(Symbol("osc_ratio"), 2.5f);
    a.patch.setProperty(Symbol("env1_decay"), 0.125f);
    a.patch.setProperty(Symbol("key_scale"), ka::Text("Historic/werckmeister"));
    a.patch.setProperty(Symbol("preset"), ka::Text("Basses/Deep 1.5"));
    KASignal matrix(14, 31, 1);
    matrix(5, 7) = 1.0f;
    a.patch.setProperty(Symbol("patcher_matrix"), matrix);
    a.environment.setProperty(Symbol("protocol"), 1.0f);
    a.environment.setProperty(Symbol("editor_bounds"), KASignal({0.0f, 0.0f, 1200.0f, 820.0f}));

    Instance b;
    // Counted after b's own startup, so only changes made by the load are compared.
    const int handledBefore = b.patch.handled;
    ASSERT_TRUE(b.setChunk(a.chunk()));
    // Differences are checked in both directions, so a property lost on the way would fail as well
    // as a changed one.
    EXPECT_EQ(differences(snapshot(b.patch), snapshot(a.patch)), std::vector<std::string>());
    EXPECT_EQ(differences(snapshot(b.environment), snapshot(a.environment)),
              std::vector<std::string>());
    EXPECT_GT(b.patch.handled, handledBefore) << "the bridge took the new values";
    // The chunk's maker_name, app_name and app_version are never read as properties.
    for (const char* name : {"maker_name", "app_name", "app_version"})
        EXPECT_EQ(b.environment.getProperty(Symbol(name)).getType(), KAProperty::kUndefined)
            << name;
    // Reading the chunk adds nothing to the environment: it keeps exactly its five properties.
    EXPECT_EQ(b.environment.getProperties().size(), 5u);
    // Loading a chunk replaces the saved state rather than pushing a new one, so the stack stays
    // at one.
    EXPECT_EQ(b.state.getPatchState().getStackSize(), 1);
    b.patch.setProperty(Symbol("osc_ratio"), 1.0f);
    b.state.revertToSavedPreset();
    // Reverting restores 2.5, the chunk's value, over the 1.0 set just before.
    EXPECT_EQ(b.value("osc_ratio"), 2.5f) << "the chunk is what reverting returns to";
}

TEST_F(PluginStateTest, AChunkMayStartWithWhiteSpace)
{
    Instance a;
    a.patch.setProperty(Symbol("osc_ratio"), 3.0f);
    Instance b;
    // Leading spaces, tabs and line ends of both kinds are skipped before the chunk is read.
    ASSERT_TRUE(b.setChunk(" \n\t\r\n  " + a.chunk()));
    EXPECT_EQ(b.value("osc_ratio"), 3.0f);
}

TEST_F(PluginStateTest, ABadChunkChangesNothing)
{
    Instance source;
    source.patch.setProperty(Symbol("osc_ratio"), 3.0f);
    const std::string good = source.chunk();
    std::string wrongMatrix = good;
    // The width member as written by the chunk: quotes, colon, tab and two digits, eleven
    // characters.
    const auto width = wrongMatrix.find("\"width\":\t14");
    ASSERT_NE(width, std::string::npos);
    // Replacing exactly those eleven characters declares a width of 16 while the data still holds
    // 14 columns, so the matrix no longer fits.
    wrongMatrix.replace(width, 11, "\"width\":\t16");
    // A fixed seed, so the noise bytes are the same on every run.
    std::mt19937 random(7);
    std::string noise(4096, '\0');
    // Each value is cut down to its lowest byte by the cast to char.
    for (char& c : noise) c = static_cast<char>(random());

    const struct
    {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"truncated", good.substr(0, good.size() / 2)},
        {"random bytes", noise},
        {"a wrongly sized matrix", wrongMatrix},
        {"an empty object", "{}"},
        {"an array", "[1, 2, 3]"},
        {"a patch that is no object", "{\"patch\": 5}"},
        {"nothing", ""},
        {"white space", "   \n"},
        {"text for a float parameter", "{\"patch\": {\"filter_cutoff\": \"nan\"}}"},
        {"an infinite float parameter", "{\"patch\": {\"filter_cutoff\": 1e999}}"},
        {"a legacy chunk that is not UTF-8",
         binaryXml("<Velko pluginVersion=\"67587\" osc_ratio=\"2\" a=\"x\xFF\">")},
        {"a legacy chunk with a processing instruction",
         binaryXml("<Velko pluginVersion=\"67587\" osc_ratio=\"2\"><?x?></Velko>")},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Instance b;
        // A changed value is pushed as a second saved state, so the test can show that a refused
        // chunk neither changes the patch nor drops that state.
        b.patch.setProperty(Symbol("osc_ratio"), 0.5f);
        b.state.getPatchState().pushStateToStack();
        const auto patchBefore = snapshot(b.patch);
        const auto environmentBefore = snapshot(b.environment);
        DebugCapture capture;
        // A false return alone is not enough: each case must also write a message and change
        // nothing.
        EXPECT_FALSE(b.setChunk(c.bytes));
        EXPECT_NE(capture.text(), "") << "a message says why";
        EXPECT_EQ(differences(snapshot(b.patch), patchBefore), std::vector<std::string>());
        EXPECT_EQ(differences(snapshot(b.environment), environmentBefore),
                  std::vector<std::string>());
        EXPECT_EQ(b.state.getPatchState().getStackSize(), 2) << "the saved state stays";
    }
}

// Chunks, legacy patches and pasted text from outside name what they like: names that name
// nothing are never added to the process's symbol table, refused or not.
TEST_F(PluginStateTest, ForeignNamesDoNotGrowTheSymbolTable)
{
    // One instance serves every case, so changes from an applied case remain for the cases after
    // it.
    Instance a;
    std::string json, xml;
    // A thousand distinct names that name no property, in JSON member form and in XML attribute
    // form.
    for (int i = 0; i < 1000; ++i)
    {
        const std::string name = "pst_foreign_" + std::to_string(i);
        json += "\"" + name + "\": " + std::to_string(i) + ", ";
        xml += " " + name + "=\"" + std::to_string(i) + "\"";
    }
    const struct
    {
        const char* name;
        std::string chunk;
        bool applied;
    } cases[] = {
        {"a refused chunk", "{\"patch\": {" + json + "\"osc_ratio\": \"x\"}}", false},
        {"a chunk with foreign names",
         "{\"patch\": {" + json + "\"osc_ratio\": 2}, \"environment\": {" + json +
             "\"protocol\": 0}}",
         true},
        {"a legacy chunk with foreign names",
         binaryXml("<Velko pluginVersion=\"67587\" osc_ratio=\"3\"" + xml + "/>"), true},
        {"a refused legacy chunk",
         binaryXml("<Velko pluginVersion=\"99999999999\" osc_ratio=\"3\"" + xml + "/>"), false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        DebugCapture capture;
        // The table's size is read before each case, so growth from any single load would show.
        const int symbols = ka::theSymbolTable().size();
        EXPECT_EQ(a.setChunk(c.chunk), c.applied);
        // The UTF-8 loader takes JSON text only: the legacy cases start with the binary magic
        // rather than '{', so it refuses them even when the chunk path applies them.
        EXPECT_EQ(a.state.setPatchStateFromUTF8(c.chunk.data(), c.chunk.size()),
                  c.applied && c.chunk[0] == '{');
        EXPECT_EQ(ka::theSymbolTable().size(), symbols);
    }
    // 3 comes from the applied legacy case; the refused legacy case after it leaves the value as
    // it was.
    EXPECT_EQ(a.value("osc_ratio"), 3.0f);
}

TEST_F(PluginStateTest, AChunkWithOneMemberAppliesIt)
{
    Instance b;
    DebugCapture capture;
    // The chunk has no patch member, yet the environment member is applied and the call returns
    // true.
    ASSERT_TRUE(b.setChunk("{\"environment\": {\"protocol\": 1}}"));
    EXPECT_EQ(b.environment.getFloatProperty(Symbol("protocol")), 1.0f);
    EXPECT_EQ(capture.text(),
              "KAPluginProcessor::setPatchAndEnvStatesFromBinary: couldn't load JSON!\n");
}

TEST_F(PluginStateTest, ALegacyChunkAppliesTheOldRules)
{
    Instance b;
    juce::XmlElement e("Velko");
    // An older version, old attribute names and an old preset name, stored in the binary form that
    // JUCE writes.
    e.setAttribute("pluginVersion", 66000);
    e.setAttribute("osc_ratio", 2.0);
    e.setAttribute("seq_value:3", 0.5);
    e.setAttribute("patcher_input_6", "00000001");
    e.setAttribute("presetName", "Old");
    juce::MemoryBlock block;
    ka::copyXmlToBinary(e, block);
    ASSERT_TRUE(b.state.setPatchAndEnvStatesFromBinary(block.getData(), block.getSize()));
    // Applying a legacy patch resets the parameters once, before the attributes are applied.
    EXPECT_EQ(b.owner.resets, 1);
    EXPECT_EQ(b.value("osc_ratio"), 2.0f);
    // The old name seq_value:3 is read as seq_value3.
    EXPECT_EQ(b.value("seq_value3"), 0.5f);
    EXPECT_EQ(b.text("preset"), "Old");
    // The patch names no scale, so key_scale keeps the default patch's value.
    EXPECT_EQ(b.text("key_scale"), "12-equal");
    KASignal matrix(14, 31, 1);
    matrix(7, 11) = 1.0f;
    // patcher_input_6 sets the single matrix cell expected here.
    EXPECT_EQ(b.matrix(), matrix);

    // A newer version, or another product's patch, changes nothing at all.
    for (const char* tag : {"Velko", "Other"})
    {
        SCOPED_TRACE(tag);
        juce::XmlElement newer(tag);
        newer.setAttribute("pluginVersion", 0x010900);
        newer.setAttribute("osc_ratio", 4.0);
        newer.setAttribute("patcher_input_1", "1");
        ka::copyXmlToBinary(newer, block);
        const auto before = snapshot(b.patch);
        // Both the newer version and the other tag are refused before anything is applied.
        EXPECT_FALSE(b.state.setPatchAndEnvStatesFromBinary(block.getData(), block.getSize()));
        EXPECT_EQ(differences(snapshot(b.patch), before), std::vector<std::string>());
        // Still one: a refused patch does not reset the parameters.
        EXPECT_EQ(b.owner.resets, 1);
    }
}

// A character reference in a legacy patch's preset or scale name puts the character it names into
// the name; one that names no character would put bytes that are not UTF-8 there, and into every
// later chunk and preset, so the patch is refused as a text that is not UTF-8 is.
TEST_F(PluginStateTest, ALegacyCharacterReferenceNamesACharacterOrThePatchIsRefused)
{
    const struct
    {
        const char* reference;
        const char* character; // null: refused
    } cases[] = {
        {"&#233;", "\xC3\xA9"},
        {"&#xE9;", "\xC3\xA9"},
        {"&#X1F600;", "\xF0\x9F\x98\x80"},
        {"&#x10FFFF;", "\xF4\x8F\xBF\xBF"},
        {"&#10;", "\n"},
        {"&#xD800;", nullptr}, // surrogates
        {"&#56319;", nullptr},
        {"&#xDC00;", nullptr},
        {"&#x110000;", nullptr}, // beyond U+10FFFF
        {"&#99999999;", nullptr},
        {"&#xFFFFFFFF;", nullptr},
        {"&#4294967361;", nullptr}, // U+0041 in the low 32 bits
        {"&#0;", nullptr},          // zero
        {"&#x0;", nullptr},
        {"&#x;", nullptr},
    };
    // Two attributes, fifteen references and two ways in: sixty runs, each with a fresh instance.
    for (const char* attribute : {"presetName", "scaleName"})
        for (const auto& c : cases)
            for (const bool asChunk : {true, false})
            {
                SCOPED_TRACE(testing::Message() << attribute << " " << c.reference
                                                << (asChunk ? " in a chunk" : " as text"));
                const std::string text = "<Velko pluginVersion=\"67587\" osc_ratio=\"3\" " +
                                         std::string(attribute) + "=\"a" + c.reference + "b\"/>";
                Instance a;
                a.patch.setProperty(Symbol("osc_ratio"), 0.5f);
                const auto before = snapshot(a.patch);
                DebugCapture capture;
                const bool loaded = asChunk
                                        ? a.setChunk(binaryXml(text))
                                        : a.state.setPatchStateFromUTF8(text.data(), text.size());
                EXPECT_EQ(loaded, c.character != nullptr);
                // Whether the patch loaded or not, the next chunk must be valid UTF-8.
                const std::string chunk = a.chunk();
                EXPECT_TRUE(ka::textUtils::isValidUTF8(chunk.data(), chunk.size()));
                if (c.character == nullptr)
                {
                    EXPECT_EQ(capture.text(),
                              "ERROR parsing patch: a character reference to no character\n");
                    // A refused reference leaves osc_ratio at 0.5, along with every other
                    // property.
                    EXPECT_EQ(differences(snapshot(a.patch), before), std::vector<std::string>());
                    continue;
                }
                EXPECT_EQ(a.value("osc_ratio"), 3.0f);
                const std::string name = "a" + std::string(c.character) + "b";
                if (std::string(attribute) == "presetName")
                    EXPECT_EQ(a.text("preset"), name);
                else
                    EXPECT_EQ(a.text("key_scale"), name);
            }
}

// A legacy patch has about 130 attributes in some 5 KB. JUCE's parser takes time that grows
// faster than the number of attributes, so a text beyond any patch is refused before it is
// parsed, with every name in it distinct as the parser's slowest input is.
TEST_F(PluginStateTest, ALegacyTextBeyondAnyPatchIsRefusedUnparsed)
{
    // Builds a legacy text of exactly the given size, with attributes of distinct names.
    auto patchOf = [](std::size_t size)
    {
        std::string text = "<Velko pluginVersion=\"67587\" osc_ratio=\"3\"";
        // Each attribute is under 20 bytes (five for " pst_", up to six digits, four for ="1"), so
        // the loop stops with room left and the text is never over the size.
        for (int i = 0; text.size() + 20 < size; ++i)
            text += " pst_" + std::to_string(i) + "=\"1\"";
        // Pads with spaces to two bytes short of the size; for 5000, the text padded to 4998 plus
        // "/>" gives 5000.
        text.append(size - 2 - text.size(), ' ');
        return text + "/>";
    };
    const struct
    {
        std::size_t size;
        bool loaded;
    } cases[] = {
        {5000, true},
        {ka::kMaxLegacyPatchBytes, true},
        {ka::kMaxLegacyPatchBytes + 1, false},
        {2300000, false},
    };
    for (const auto& c : cases)
        for (const bool asChunk : {true, false})
        {
            SCOPED_TRACE(testing::Message()
                         << c.size << (asChunk ? " bytes in a chunk" : " bytes as text"));
            const std::string text = patchOf(c.size);
            ASSERT_EQ(text.size(), c.size);
            Instance a;
            a.patch.setProperty(Symbol("osc_ratio"), 0.5f);
            // A pushed second state, so that a refusal can be shown to keep it.
            a.state.getPatchState().pushStateToStack();
            const auto before = snapshot(a.patch);
            DebugCapture capture;
            EXPECT_EQ(asChunk ? a.setChunk(binaryXml(text))
                              : a.state.setPatchStateFromUTF8(text.data(), text.size()),
                      c.loaded);
            if (c.loaded)
            {
                EXPECT_EQ(a.value("osc_ratio"), 3.0f);
                continue;
            }
            // The message names only the length, since the text is refused before any parsing.
            EXPECT_EQ(capture.text(), "ERROR parsing patch: the text is too long\n");
            EXPECT_EQ(differences(snapshot(a.patch), before), std::vector<std::string>());
            // No reset happens either: the refusal comes before the legacy rules run.
            EXPECT_EQ(a.owner.resets, 0);
            EXPECT_EQ(a.state.getPatchState().getStackSize(), 2) << "the saved state stays";
        }
}

TEST_F(PluginStateTest, PresetsAreNumberedAndSteppedThroughInNameOrder)
{
    Instance source;
    for (const char* name : {"b", "A", "c/a"})
    {
        // Each preset file holds its own name as the preset, so loading it sets that name.
        source.patch.setProperty(Symbol("preset"), ka::Text(name));
        addPreset(std::string(name) + ".kapreset",
                  source.state.getPatchStateAsText().toStdString());
    }
    Instance a;
    ka::KAFileCollection& list = *a.state.getPresets();
    ASSERT_EQ(list.getFileCount(), 3);
    // Listed by relative path with the extension dropped; a file in a subfolder shows its folder
    // and a slash.
    EXPECT_EQ(list.getFilePathByIndex(0), "A");
    EXPECT_EQ(list.getFilePathByIndex(1), "b");
    EXPECT_EQ(list.getFilePathByIndex(2), "c/a");

    const struct
    {
        const char* from;
        int delta;
        const char* to;
    } steps[] = {
        {"Velko default", 1, "A"}, // not in the folder: the first, whatever the delta
        {"Velko default", -1, "A"},
        {"A", 1, "b"},
        {"c/a", 1, "A"},  // past the end: the first
        {"A", -1, "c/a"}, // before the first: the last
        {"b", -1, "A"},
    };
    for (const auto& s : steps)
    {
        SCOPED_TRACE(std::string(s.from) + " by " + std::to_string(s.delta));
        a.patch.setProperty(Symbol("preset"), ka::Text(s.from));
        // advancePreset loads the file it reaches, so the preset name afterwards shows which one
        // was loaded.
        EXPECT_TRUE(a.state.advancePreset(s.delta));
        EXPECT_EQ(a.text("preset"), s.to);
    }
}

TEST_F(PluginStateTest, APresetLoadsOverTheDefaultPatch)
{
    // The preset sets only osc_ratio.
    addPreset("Ratio.kapreset", "{\"osc_ratio\": 3}");
    Instance a;
    a.patch.setProperty(Symbol("env1_decay"), 7.0f);
    a.patch.setProperty(Symbol("key_scale"), ka::Text("just"));
    ASSERT_TRUE(a.state.loadPresetByRelativePath("Ratio"));
    EXPECT_EQ(a.value("osc_ratio"), 3.0f);
    // Loading starts from the default patch, so the 7.0 set before is replaced by the default's
    // 1.0 even though the preset does not name env1_decay.
    EXPECT_EQ(a.value("env1_decay"), 1.0f) << "the default patch's value, not the one before";
    EXPECT_EQ(a.text("key_scale"), "12-equal");
    EXPECT_EQ(a.text("preset"), "Ratio");
    EXPECT_EQ(a.value("key_voices"), 4.0f);
}

// The preset cases below are files of given bytes: bytes that are not UTF-8, line ends of either
// kind and a zero byte reach the file as they are, or the cases would test other text.
TEST_F(PluginStateTest, PresetCasesReachTheirFilesByteForByte)
{
    // The length is given, so the string keeps the zero byte and the text after it; ending on 'r'
    // shows that all 36 bytes are there.
    const std::string bytes("<Velko presetName=\"\xFF\xE2\x82\"/>\n{\r\n}\0after", 36);
    ASSERT_EQ(bytes.back(), 'r');
    const juce::File file = addPreset("bytes.kapreset", bytes);
    juce::MemoryBlock read;
    ASSERT_TRUE(file.loadFileAsData(read));
    // Read back as raw data, not as text, so no conversion can change the bytes.
    EXPECT_EQ(std::string(static_cast<const char*>(read.getData()), read.getSize()), bytes);
}

TEST_F(PluginStateTest, APresetThatIsNoPatchChangesNothing)
{
    const struct
    {
        const char* name;
        const char* text;
        const char* message;
    } cases[] = {
        {"broken", "{\"osc_ratio\": ",
         "KAPluginProcessor::setPatchStateFromText: couldn't create JSON object!\n"},
        {"empty", "{}", "KAPluginProcessor::setPatchStateFromText: not a patch!\n"},
        {"foreign", "{\"volume\": 11}", "KAPluginProcessor::setPatchStateFromText: not a patch!\n"},
        {"spaced", " {\"osc_ratio\": 3}",
         "KAPluginProcessor::setPatchStateFromText: unknown format for .kapreset file!\n"},
        {"wrong matrix",
         "{\"osc_ratio\": 3, \"patcher_matrix\": {\"type\": \"signal\", \"width\": 14, "
         "\"height\": 31, \"depth\": 1, \"data\": [1]}}",
         "KAAppState::setStateFromJSON: wrong array size!\n"},
        {"text for a number", "{\"osc_ratio\": 3, \"filter_cutoff\": \"nan\"}",
         "KAAppState::setStateFromJSON: filter_cutoff takes a finite number!\n"},
        {"infinite", "{\"osc_ratio\": 3, \"filter_cutoff\": -1e999}",
         "KAAppState::setStateFromJSON: filter_cutoff takes a finite number!\n"},
        {"number for a text", "{\"osc_ratio\": 3, \"key_scale\": 12}",
         "KAAppState::setStateFromJSON: key_scale takes a text!\n"},
        {"number for a signal", "{\"osc_ratio\": 3, \"patcher_matrix\": 0}",
         "KAAppState::setStateFromJSON: patcher_matrix takes a signal!\n"},
        {"not UTF-8", "<Velko pluginVersion=\"67587\" osc_ratio=\"3\" presetName=\"\xFF\"/>",
         "ERROR parsing patch: the text is not UTF-8\n"},
        {"a processing instruction", "<Velko osc_ratio=\"3\"><?x?></Velko>",
         "ERROR parsing patch: a processing instruction after the first element\n"},
        {"a version beyond the int range", "<Velko pluginVersion=\"99999999999\" osc_ratio=\"3\"/>",
         "KAPluginProcessor::setStateFromXML: saved program version is newer than plugin "
         "version!\n"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        addPreset(std::string(c.name) + ".kapreset", c.text);
        Instance a;
        // A value that differs from the default patch, so a reset to defaults would show up as a
        // difference.
        a.patch.setProperty(Symbol("env1_decay"), 7.0f);
        const auto before = snapshot(a.patch);
        DebugCapture capture;
        EXPECT_FALSE(a.state.loadPresetByRelativePath(c.name));
        EXPECT_EQ(capture.text(), c.message);
        EXPECT_EQ(differences(snapshot(a.patch), before), std::vector<std::string>());
        // Still one saved state: a refused preset pushes nothing.
        EXPECT_EQ(a.state.getPatchState().getStackSize(), 1);
    }
}

// JSON text is UTF-8, and the plug-in writes no other: a chunk, a preset or a pasted patch whose
// text is not is damaged. It is refused whole, with a message, as a legacy patch is; text beyond
// ASCII that is UTF-8 loads by every way in.
TEST_F(PluginStateTest, JsonThatIsNotUTF8IsRefusedWhole)
{
    const struct
    {
        const char* name;
        std::string text;
        bool loads;
    } names[] = {
        {"bytes that are no UTF-8", "Velko \xFF\xFE", false},
        {"a sequence cut short", "Velko caf\xC3", false},
        {"an overlong sequence ('/' in two bytes)", "Velko \xC0\xAF", false},
        {"UTF-8 beyond ASCII", "Velko caf\xC3\xA9 \xE9\x9F\xB3\xE8\x89\xB2", true},
    };
    // A patch text that sets osc_ratio and names the preset.
    const auto patchText = [](const std::string& name)
    { return "{\"osc_ratio\": 3, \"preset\": \"" + name + "\"}"; };
    // The ways in; each takes the name somewhere in its text and says whether it was taken.
    const struct
    {
        const char* name;
        std::function<bool(Instance&, const std::string&)> load;
    } ways[] = {
        {"the patch of a chunk",
         [](Instance& a, const std::string& name)
         {
             Instance source;
             source.patch.setProperty(Symbol("osc_ratio"), 3.0f);
             std::string chunk = source.chunk();
             // The default preset member as the chunk writes it, with its tab; the name replaces
             // its value.
             const std::string preset = "\"preset\":\t\"Velko default\"";
             const std::size_t at = chunk.find(preset);
             EXPECT_NE(at, std::string::npos);
             chunk.replace(at, preset.size(), "\"preset\":\t\"" + name + "\"");
             return a.setChunk(chunk);
         }},
        {"a member name of a chunk's environment",
         [](Instance& a, const std::string& name)
         {
             Instance source;
             source.patch.setProperty(Symbol("osc_ratio"), 3.0f);
             std::string chunk = source.chunk();
             const std::size_t at = chunk.find("\"editor_num\"");
             EXPECT_NE(at, std::string::npos);
             // The name is inserted as a new member before editor_num, in the chunk's own indent,
             // so it is read as a member name rather than as a value.
             chunk.insert(at, "\"" + name + "\": 1,\n\t\t");
             return a.setChunk(chunk);
         }},
        {"a preset file",
         [this, &patchText](Instance& a, const std::string& name)
         {
             addPreset("named.kapreset", patchText(name));
             // The file is written after the instance scanned, so the collection processes its
             // files again before the preset is loaded by name.
             a.state.getPresets()->processAllFiles();
             return a.state.loadPresetByRelativePath("named");
         }},
        {"pasted text",
         [&patchText](Instance& a, const std::string& name) {
             return a.state.setPatchStateFromText(juce::String::fromUTF8(patchText(name).c_str()));
         }},
    };
    for (const auto& way : ways)
        for (const auto& n : names)
        {
            SCOPED_TRACE(std::string(way.name) + ", " + n.name);
            Instance a;
            const auto patchBefore = snapshot(a.patch);
            const auto environmentBefore = snapshot(a.environment);
            DebugCapture capture;
            EXPECT_EQ(way.load(a, n.text), n.loads);
            if (n.loads)
            {
                EXPECT_EQ(a.value("osc_ratio"), 3.0f);
                continue;
            }
            // The UTF-8 message must appear, though other lines may come with it.
            EXPECT_NE(capture.text().find("ERROR parsing JSON: the text is not UTF-8\n"),
                      std::string::npos)
                << capture.text();
            EXPECT_EQ(differences(snapshot(a.patch), patchBefore), std::vector<std::string>());
            EXPECT_EQ(differences(snapshot(a.environment), environmentBefore),
                      std::vector<std::string>());
            // A refusal must also leave the next chunk valid UTF-8.
            const std::string saved = a.chunk();
            EXPECT_TRUE(ka::textUtils::isValidUTF8(saved.data(), saved.size()));
        }
}

#if !defined(_WIN32)
// Chunks that are not UTF-8 are refused, so the plug-in must never write one. A preset file named
// in another encoding (a Latin-1 name on Linux) is neither listed nor loaded by name: its name
// would become the patch's "preset" and so part of every chunk saved after.
TEST_F(PluginStateTest, PresetFilesNamedInAnotherEncodingAreNotListed)
{
    addPreset("caf\xE9.kapreset", "{\"osc_ratio\": 3}");
    addPreset("caf\xC3\xA9.kapreset", "{\"osc_ratio\": 4}");
    // The file named in the other encoding is on disk, so its absence from the list is the state's
    // doing, not a failed write.
    ASSERT_TRUE(presets().getChildFile(juce::String::fromUTF8("caf\xE9.kapreset")).existsAsFile());
    Instance a;
    ASSERT_NE(a.state.getPresets(), nullptr);
    // Only the file whose name is UTF-8 is listed.
    EXPECT_EQ(a.state.getPresets()->getFileCount(), 1);
    EXPECT_FALSE(a.state.loadPresetByRelativePath("caf\xE9"));
    // The failed load leaves the preset name unchanged.
    EXPECT_EQ(a.text("preset"), "Velko default");
    ASSERT_TRUE(a.state.loadPresetByRelativePath("caf\xC3\xA9"));
    EXPECT_EQ(a.value("osc_ratio"), 4.0f);

    Instance b;
    // The UTF-8 name goes into the chunk and loads in another instance.
    ASSERT_TRUE(b.setChunk(a.chunk()));
    EXPECT_EQ(b.text("preset"), "caf\xC3\xA9");
}
#endif

TEST_F(PluginStateTest, PastedTextMayBeAPatchAChunkOrLegacyXml)
{
    Instance a;
    ASSERT_TRUE(a.state.setPatchStateFromText("{\"osc_ratio\": 2}"));
    EXPECT_EQ(a.value("osc_ratio"), 2.0f);

    Instance other;
    other.patch.setProperty(Symbol("osc_ratio"), 5.0f);
    // A whole chunk pasted as text: its patch values are applied.
    ASSERT_TRUE(a.state.setPatchStateFromText(juce::String(other.chunk())));
    EXPECT_EQ(a.value("osc_ratio"), 5.0f) << "a chunk's objects flatten into the patch";
    // Environment members in the chunk do not become patch properties.
    EXPECT_EQ(a.patch.getProperty(Symbol("editor_bounds")).getType(), KAProperty::kUndefined);

    // Legacy XML pasted as text, with scaleName read as key_scale.
    ASSERT_TRUE(a.state.setPatchStateFromText(
        "<Velko pluginVersion=\"67587\" osc_ratio=\"1.5\" scaleName=\"just\"/>"));
    EXPECT_EQ(a.value("osc_ratio"), 1.5f);
    EXPECT_EQ(a.text("key_scale"), "just");

    DebugCapture capture;
    const auto before = snapshot(a.patch);
    // A cut-off attribute, another product's tag, and a version above the one the other cases use:
    // each is refused.
    EXPECT_FALSE(a.state.setPatchStateFromText("<Velko pluginVersion=\"67587\" osc_ratio="));
    EXPECT_FALSE(a.state.setPatchStateFromText("<Other osc_ratio=\"3\"/>"));
    EXPECT_FALSE(a.state.setPatchStateFromText("<Velko pluginVersion=\"70000\" osc_ratio=\"3\"/>"));
    EXPECT_EQ(differences(snapshot(a.patch), before), std::vector<std::string>());
    // The lines written during the refusals include a patch-parsing error.
    EXPECT_NE(capture.text().find("ERROR parsing patch: "), std::string::npos);
}

TEST_F(PluginStateTest, SavesPresetsUnderRelativeNames)
{
    Instance a;
    a.patch.setProperty(Symbol("osc_ratio"), 2.0f);
    // The name has a subfolder and a dot; the file takes the name plus the extension, and the
    // subfolder is created.
    ASSERT_TRUE(a.state.savePresetToRelativePath("Basses/Deep 1.5"));
    const juce::File file = presets().getChildFile("Basses/Deep 1.5.kapreset");
    ASSERT_TRUE(file.existsAsFile());
    const juce::String text = file.loadFileAsString();
    EXPECT_TRUE(text.contains("\t\"preset\":\t\"Basses/Deep 1.5\",\n"));
    EXPECT_TRUE(text.contains("\t\"osc_ratio\":\t2,\n"));
    // Line ends are written as a bare newline.
    EXPECT_FALSE(text.contains("\r"));
    EXPECT_EQ(a.text("preset"), "Basses/Deep 1.5");
    // The save adds the file to the collection, where it can be found by its relative path.
    EXPECT_EQ(a.state.getPresets()->getFileByPath("Basses/Deep 1.5"), file);

    Instance b;
    ASSERT_TRUE(b.state.loadPresetByRelativePath("Basses/Deep 1.5"));
    EXPECT_EQ(b.value("osc_ratio"), 2.0f);
    EXPECT_EQ(b.text("preset"), "Basses/Deep 1.5") << "the dot stays in the name";
}

// A user's folder and names with letters outside ASCII (a user called Zoë, presets in Bässe):
// presets save, list and load there, and a scale there loads by its name.
TEST_F(PluginStateTest, PresetsAndScalesWorkInFoldersWithAnyLetters)
{
    // A second user folder whose name has letters outside ASCII; the instances below save and scan
    // in it.
    const TemporaryUserFolder user(juce::String::fromUTF8("velko-Zoë-音"));
    const std::string name = "Bässe/Tiefe 音";
    {
        Instance a;
        a.patch.setProperty(Symbol("osc_ratio"), 2.0f);
        ASSERT_TRUE(a.state.savePresetToRelativePath(name));
        const juce::File file = user.getPresetsFolder().getChildFile(
            juce::String::fromUTF8((name + ".kapreset").c_str()));
        EXPECT_TRUE(file.existsAsFile());
        EXPECT_EQ(a.state.getPresets()->getFileByPath(name), file);
    }
    // A scale file in a subfolder, with names outside ASCII in its path and in its text.
    TemporaryUserFolder::writeFile(user.getScalesFolder(), "Stimmungen/Größe.scl",
                                   "Größe\n1\n3/2\n");

    Instance b;
    ASSERT_EQ(b.state.getPresets()->getFileCount(), 1);
    EXPECT_EQ(b.state.getPresets()->getFilePathByIndex(0), name);
    ASSERT_TRUE(b.state.loadPresetByRelativePath(name));
    EXPECT_EQ(b.value("osc_ratio"), 2.0f);
    EXPECT_EQ(b.text("preset"), name);
    ASSERT_EQ(b.state.getScales()->getFileCount(), 1);
    // Scales are listed like presets: by relative path, without the extension.
    EXPECT_EQ(b.state.getScales()->getFilePathByIndex(0), "Stimmungen/Größe");
    KAScale scale;
    EXPECT_TRUE(scale.loadFromRelativePath("Stimmungen/Größe")) << "in the instance's folder";
    EXPECT_STREQ(scale.getName(), "Größe");
    EXPECT_EQ(scale.getRatioCount(), 2);
}

TEST_F(PluginStateTest, SavesNewVersionsWithBracketedNumbers)
{
    Instance a;
    const struct
    {
        const char* current;
        const char* saved;
    } cases[] = {
        {"Deep", "Deep[1]"},
        {"Deep[1]", "Deep[2]"},
        {"Basses/Deep[41]", "Basses/Deep[42]"},
        {"Deep[9999]", "Deep[9999]"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.current);
        a.patch.setProperty(Symbol("preset"), ka::Text(c.current));
        ASSERT_TRUE(a.state.savePresetAsNewVersion());
        EXPECT_EQ(a.text("preset"), c.saved);
        EXPECT_TRUE(presets().getChildFile(std::string(c.saved) + ".kapreset").existsAsFile());
    }
    a.patch.setProperty(Symbol("preset"), ka::Text("Deep[2]"));
    // A plain save keeps the current name.
    ASSERT_TRUE(a.state.savePreset());
    EXPECT_EQ(a.text("preset"), "Deep[2]");
}

TEST_F(PluginStateTest, RefusesNamesOutsideThePresetsFolder)
{
    Instance a;
    // A parent-folder escape, an absolute path, an empty name and a line break: each is refused
    // both for saving and for loading.
    for (const std::string name : {"../x", "a/../../x", "/tmp/x", "", "bad\nname"})
    {
        SCOPED_TRACE(name);
        a.patch.setProperty(Symbol("preset"), ka::Text("Mine"));
        DebugCapture capture;
        EXPECT_FALSE(a.state.savePresetToRelativePath(name));
        EXPECT_FALSE(a.state.loadPresetByRelativePath(name));
        // A refusal leaves the preset name as it was.
        EXPECT_EQ(a.text("preset"), "Mine");
    }
    // No file appeared in the maker folder or at the absolute path.
    EXPECT_FALSE(home.getMakerFolder().getChildFile("x.kapreset").exists());
    EXPECT_FALSE(juce::File("/tmp/x.kapreset").exists());
}

TEST_F(PluginStateTest, AFailedSaveIsReportedAndChangesNothing)
{
    Instance a;
    a.patch.setProperty(Symbol("preset"), ka::Text("Mine"));
    const int stack = a.state.getPatchState().getStackSize();
    // The name fits, the temporary file's longer name beside it does not.
    const std::string name(245, 'x');
    // The file name is 245 characters plus the nine of ".kapreset", 254 in all.
    EXPECT_FALSE(a.state.savePresetToRelativePath(name));
    EXPECT_EQ(a.text("preset"), "Mine");
    // A failed save pushes no state.
    EXPECT_EQ(a.state.getPatchState().getStackSize(), stack);
    // The failure is reported exactly once, naming the full path of the file.
    ASSERT_EQ(a.dialogs.messages.size(), 1u);
    EXPECT_EQ(a.dialogs.messages[0],
              "Error saving file to " +
                  presets().getChildFile(name + ".kapreset").getFullPathName().toStdString());
    EXPECT_EQ(a.state.getPresets()->getFileByPath(name), juce::File()) << "not listed";
}

TEST_F(PluginStateTest, SavingOutsideTheFolderAsksFirst)
{
    // A folder beside the presets folder, outside it.
    const juce::File outside = home.getFolder().getChildFile("elsewhere");
    outside.createDirectory();
    const std::string path = outside.getChildFile("Mine").getFullPathName().toStdString();
    // The path is given without the extension; the file written takes the extension added.
    const juce::File file(path + ".kapreset");

    Instance a;
    a.dialogs.answers = {false};
    a.state.savePresetToFile(path);
    EXPECT_FALSE(file.exists()) << "cancelled";
    ASSERT_EQ(a.dialogs.questions.size(), 1u);
    EXPECT_EQ(a.dialogs.questions[0],
              "Note: the location " + path +
                  " is outside of the Velko folder. The saved file will not appear in the preset "
                  "menu. Save anyway?");
    // Cancelling leaves the preset name as it was.
    EXPECT_EQ(a.text("preset"), "Velko default");

    a.dialogs.answers = {true};
    a.state.savePresetToFile(path + ".kapreset"); // the extension is not doubled
    ASSERT_TRUE(file.existsAsFile());
    // An accepted save renames the preset after the file.
    EXPECT_EQ(a.text("preset"), "Mine");
    EXPECT_EQ(a.dialogs.questions.size(), 2u) << "no overwrite question for a new file";

    a.patch.setProperty(Symbol("preset"), ka::Text("Other"));
    // Yes to the question about saving outside the folder, no to the overwrite question.
    a.dialogs.answers = {true, false};
    a.state.savePresetToFile(path);
    ASSERT_EQ(a.dialogs.questions.size(), 4u);
    EXPECT_EQ(a.dialogs.questions[3],
              "The file " + file.getFullPathName().toStdString() + " already exists. Overwrite?");
    EXPECT_TRUE(file.loadFileAsString().contains("\"preset\":\t\"Mine\""));
    // The file still holds the first save, and the name "Other" is kept because nothing was
    // written.
    EXPECT_EQ(a.text("preset"), "Other");

    a.dialogs.answers = {true, true};
    a.state.savePresetToFile(path);
    // With both answers yes, the file is written again and the preset takes the file's name, so it
    // reads "Mine" once more.
    EXPECT_TRUE(file.loadFileAsString().contains("\"preset\":\t\"Mine\""));
    EXPECT_TRUE(a.dialogs.messages.empty());
    // The answers came outside any caller's lock: each save wrote the patch model inside one.
    EXPECT_EQ(a.owner.presetChangesLocked, 2);

    // Inside the presets folder nothing is asked for a new file.
    a.dialogs.questions.clear();
    // A new file inside the presets folder, given by its full path.
    a.state.savePresetToFile(presets().getChildFile("Inside").getFullPathName().toStdString());
    EXPECT_TRUE(presets().getChildFile("Inside.kapreset").existsAsFile());
    EXPECT_TRUE(a.dialogs.questions.empty());
    EXPECT_EQ(a.text("preset"), "Inside");
}

TEST_F(PluginStateTest, AnAnswerAfterTheStateIsGoneDoesNothing)
{
    const juce::File outside = home.getFolder().getChildFile("elsewhere");
    outside.createDirectory();
    const std::string path = outside.getChildFile("Late").getFullPathName().toStdString();
    // The dialogs outlive the instance, so the held answer can be given after the state is gone.
    Dialogs dialogs;
    dialogs.holdAnswers = true;
    {
        Instance a;
        a.state.setDialogs(&dialogs);
        // Saving outside the folder asks a question, and its answer is held.
        a.state.savePresetToFile(path);
    }
    ASSERT_EQ(dialogs.held.size(), 1u);
    // A yes that comes after the instance is destroyed writes nothing.
    dialogs.held[0](true);
    EXPECT_FALSE(juce::File(path + ".kapreset").exists());
}

// The chooser lists presets without their extension; a name typed that way is the file the
// save writes, and replacing it takes an OK.
TEST_F(PluginStateTest, SavingOverAPresetInTheFolderAsksFirst)
{
    // The same file is written fresh for each case, holding text the save must not replace unless
    // allowed.
    const juce::File file = presets().getChildFile("Pads/Warm.kapreset");
    const std::string typed = presets().getChildFile("Pads/Warm").getFullPathName().toStdString();
    const std::string original = "{\"patch\": \"the user's own\"}";
    const struct
    {
        const char* name;
        std::string path;
        bool dialogs;
        std::deque<bool> answers;
        bool replaced;
    } cases[] = {
        {"cancel", typed, true, {false}, false},
        {"no one to ask", typed, false, {}, false},
        {"ok", typed, true, {true}, true},
        {"ok, typed with the extension", typed + ".kapreset", true, {true}, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(file.getParentDirectory().createDirectory());
        ASSERT_TRUE(file.replaceWithText(original));
        Instance a;
        a.dialogs.answers = c.answers;
        // With no dialogs set there is no one to ask, so the existing preset is not replaced.
        if (!c.dialogs) a.state.setDialogs(nullptr);
        a.state.savePresetToFile(c.path);
        EXPECT_EQ(a.dialogs.questions.size(), c.dialogs ? 1u : 0u);
        if (c.dialogs)
        {
            // Named as the preset menu names it, not by the hidden folder's full path.
            EXPECT_EQ(a.dialogs.questions[0],
                      "The preset \"Pads/Warm\" already exists. Overwrite?");
        }
        if (c.replaced)
        {
            EXPECT_TRUE(file.loadFileAsString().contains("\"preset\":\t\"Pads/Warm\""));
            EXPECT_EQ(a.text("preset"), "Pads/Warm");
            // The answer comes after the call has returned, yet the preset name is written once
            // under the lock.
            EXPECT_EQ(a.owner.presetChangesLocked, 1) << "the answer writes under the lock";
        }
        else
        {
            // A refused replacement leaves the file's bytes and the preset name as they were.
            EXPECT_EQ(file.loadFileAsString().toStdString(), original);
            EXPECT_EQ(a.text("preset"), "Velko default");
        }
    }
}

// "Next" after a save reaches the new file, without anything having scanned the folder since.
TEST_F(PluginStateTest, TheArrowsStepThroughPresetsSavedSinceTheScan)
{
    Instance source;
    addPreset("A.kapreset", source.state.getPatchStateAsText().toStdString());
    addPreset("C.kapreset", source.state.getPatchStateAsText().toStdString());
    Instance a;
    // "B" is saved after the scan, between A and C in name order.
    a.patch.setProperty(Symbol("preset"), ka::Text("B"));
    ASSERT_TRUE(a.state.savePreset());
    ASSERT_TRUE(a.state.loadPresetByRelativePath("A"));
    // From A, next reaches B though nothing has scanned the folder since B was saved.
    ASSERT_TRUE(a.state.nextPreset());
    EXPECT_EQ(a.text("preset"), "B");
    // Saving to D renames the preset "D"; the previous preset from D is then C.
    a.state.savePresetToFile(presets().getChildFile("D").getFullPathName().toStdString());
    ASSERT_TRUE(a.state.prevPreset());
    EXPECT_EQ(a.text("preset"), "C");
    // C, B, A, then the wrap reaches D, the file saved last.
    ASSERT_TRUE(a.state.prevPreset());
    ASSERT_TRUE(a.state.prevPreset());
    ASSERT_TRUE(a.state.prevPreset());
    EXPECT_EQ(a.text("preset"), "D") << "wrapped to the file saved last";
}

TEST_F(PluginStateTest, ProgramChangesLoadMIDIProgramsOrRevert)
{
    Instance source;
    // Files in the MIDI Programs subfolder, numbered from zero in name order.
    for (const auto& [file, ratio] :
         {std::pair<const char*, float>{"MIDI Programs/01 First.kapreset", 2.0f},
          {"MIDI Programs/02 Second.kapreset", 3.0f}})
    {
        source.patch.setProperty(Symbol("osc_ratio"), ratio);
        addPreset(file, source.state.getPatchStateAsText().toStdString());
    }
    // A separate preset with a third value, so that the two kinds of revert can be told apart.
    source.patch.setProperty(Symbol("osc_ratio"), 4.0f);
    addPreset("Saved.kapreset", source.state.getPatchStateAsText().toStdString());

    Instance a;
    ASSERT_TRUE(a.state.loadPresetByRelativePath("Saved"));
    // A program change loads the file at that index.
    a.state.handleProgramChange(1);
    EXPECT_EQ(a.value("osc_ratio"), 3.0f) << "program 1 is the second file";
    a.state.handleProgramChange(0);
    EXPECT_EQ(a.value("osc_ratio"), 2.0f);
    a.patch.setProperty(Symbol("osc_ratio"), 9.0f);
    // 127 reverts to the state loaded last, here program 0, undoing the 9.0 set after it.
    a.state.handleProgramChange(127);
    EXPECT_EQ(a.value("osc_ratio"), 2.0f) << "back to the program last loaded";

    ASSERT_TRUE(a.state.loadPresetByRelativePath("Saved"));
    a.patch.setProperty(Symbol("osc_ratio"), 9.0f);
    // No file at index 5: the patch is left as it is.
    a.state.handleProgramChange(5); // no such file
    EXPECT_EQ(a.value("osc_ratio"), 9.0f);
    a.state.handleProgramChange(127);
    // The last load was the Saved preset, so 127 returns to its 4.0.
    EXPECT_EQ(a.value("osc_ratio"), 4.0f) << "back to the preset last loaded";
}

// Counts the actions a collection sends it.
class CollectionCounter : public ka::KAFileCollection::Listener
{
public:
    // Only "end" actions are recorded, each with the name of the collection that sent it.
    void handleCollectionAction(Symbol action, const juce::File&, const ka::KAFileCollection& c,
                                int, int) override
    {
        if (action == Symbol("end")) ends.push_back(c.getName().getText().getText());
    }
    std::vector<std::string> ends;
};

TEST_F(PluginStateTest, RescanningScalesKeepsTheListenersAndNoneIsLeftDangling)
{
    // Written before the instance, so its startup scan finds this scale.
    TemporaryUserFolder::writeFile(home.getScalesFolder(), "just.scl", "! just\n1\n2/1\n");
    auto counter = std::make_unique<CollectionCounter>();
    {
        Instance a;
        // The listener is added after startup, so only the scans below are heard.
        a.state.addFileCollectionListener(counter.get());
        a.state.scanAllFileCollections();
        // One "end" per collection, in the order scales, presets, then MIDI programs.
        EXPECT_EQ(counter->ends, (std::vector<std::string>{"scales", "presets", "midi_programs"}));
        TemporaryUserFolder::writeFile(home.getScalesFolder(), "more/meantone.scl",
                                       "! m\n1\n2/1\n");
        // The rescan covers only scales, adding one more "end" to the same listener.
        a.state.rescanScales();
        EXPECT_EQ(counter->ends.size(), 4u);
        EXPECT_EQ(a.state.getScales()->getFileCount(), 2);
        // The newer file in a subfolder is listed second.
        EXPECT_EQ(a.state.getScales()->getFilePathByIndex(1), "more/meantone");
    }
    counter.reset(); // after its collections: must not reach them
}

} // namespace
