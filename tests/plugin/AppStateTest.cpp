// Tests of KAAppState: the JSON state object written from a property set, reading it back (with
// flattening, ignored names and signal checks), and the saved-state stack.
#include "plugin/AppState.h"

#include "core/SymbolTable.h"
#include "support/DebugCapture.h"
#include "PluginTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace
{

using ka::Symbol;

// A property set that keeps every change it hears, for checking how the state sets values.
class Target : public KAPropertySet
{
public:
    // Once called, the set refuses names it does not already hold, which lets the tests check that
    // the reader skips names a closed set would not take.
    void closeToNewProperties() { mAllowNewProperties = false; }
};

// Records the name of each change it is told about, so a test can show that reading a state sends
// no notice until updateChangedProperties is called.
class Recorder : public KAPropertyListener
{
public:
    explicit Recorder(KAPropertySet* owner) : KAPropertyListener(owner) {}
    void handlePropertyChange(Symbol property, const KAProperty&) override
    {
        handled.push_back(property);
    }
    std::vector<Symbol> handled;
};

using velko::test::memberNames;

// A 14 x 31 signal object with count data numbers, cell (x, y) holding x + 100 y.
std::string matrixJson(int width, int height, int count)
{
    // Data index i stands for cell (i % 16, i / 16), a row stride of 16 that matches the padded
    // storage of a 14 x 31 signal; for example, i = 35 is cell (3, 2) and holds 3 + 100 * 2 = 203.
    std::string data;
    for (int i = 0; i < count; ++i)
        data += (i ? ", " : "") + std::to_string((i % 16) + 100 * (i / 16));
    return "{\"type\": \"signal\", \"width\": " + std::to_string(width) +
           ", \"height\": " + std::to_string(height) + ", \"depth\": 1, \"data\": [" + data + "]}";
}

TEST(AppState, WritesPropertiesInSymbolOrderThenTheStateNames)
{
    velko::test::DebugCapture capture;
    Target target;
    // Interned in this order, so their IDs ascend in it whatever the set's insertion order.
    const Symbol gain("aps_gain"), scale("aps_scale"), bounds("aps_bounds"), empty("aps_empty");
    target.setProperty(bounds, KASignal({0.0f, 0.0f, 912.0f, 624.0f}));
    target.setProperty(scale, ka::Text("12-equal"));
    target.setProperty(gain, 0.5f);
    // An undefined property is left out of the saved object and reported once through the debug
    // output checked below.
    target.setProperty(empty, KAProperty());
    KAAppState state(&target, "patch", "Kestrow Audio", "Velko");

    const ka::json::Ptr object = state.saveStateToStateFile();
    ASSERT_NE(object, nullptr);
    // The three defined properties come out in interning order, not insertion order, followed by
    // the three names the state adds itself; the undefined one is absent.
    EXPECT_EQ(memberNames(object.get()),
              (std::vector<std::string>{"aps_gain", "aps_scale", "aps_bounds", "maker_name",
                                        "app_name", "app_version"}));
    EXPECT_EQ(capture.text(), "KAAppState::saveStateToStateFile(): undefined param type! \n");
    EXPECT_EQ(cJSON_GetObjectItem(object.get(), "app_version")->valuedouble, 67587.0);

    const std::string text = state.getStateAsUTF8();
    // The UTF-8 form is the formatted print, with a tab after each colon and floats written with
    // six decimals.
    EXPECT_NE(text.find("\t\"aps_gain\":\t0.500000,\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\t\"aps_scale\":\t\"12-equal\",\n"), std::string::npos) << text;
    // The bounds signal is written as a signal object whose data array holds its four values.
    EXPECT_NE(text.find("\"data\":\t[0, 0, 912, 624]"), std::string::npos) << text;
    EXPECT_NE(text.find("\"maker_name\":\t\"Kestrow Audio\""), std::string::npos);
    EXPECT_NE(text.find("\"app_name\":\t\"Velko\""), std::string::npos);
    EXPECT_NE(text.find("\"app_version\":\t67587\n}"), std::string::npos);

    const juce::MemoryBlock binary = state.getStateAsBinary();
    // The binary form holds the same bytes as the text, and its size does not count a terminating
    // zero.
    EXPECT_EQ(binary.toString().toStdString(), text) << "no terminating zero";
    EXPECT_EQ(state.getName(), "patch");
    // An empty state name falls back to "App".
    EXPECT_EQ(KAAppState(&target, "", "", "").getName(), "App");
}

TEST(AppState, WritesTheWholePaddedStorageOfASignal)
{
    Target target;
    KASignal matrix(14, 31, 1);
    matrix(13, 30) = 1.0f;
    target.setProperty(Symbol("aps_matrix"), matrix);
    KAAppState state(&target, "patch", "m", "a");
    const ka::json::Ptr object = state.saveStateToStateFile();
    const cJSON* signal = cJSON_GetObjectItem(object.get(), "aps_matrix");
    ASSERT_TRUE(cJSON_IsObject(signal));
    EXPECT_STREQ(cJSON_GetObjectItem(signal, "type")->valuestring, "signal");
    EXPECT_EQ(cJSON_GetObjectItem(signal, "width")->valueint, 14);
    EXPECT_EQ(cJSON_GetObjectItem(signal, "height")->valueint, 31);
    EXPECT_EQ(cJSON_GetObjectItem(signal, "depth")->valueint, 1);
    const cJSON* data = cJSON_GetObjectItem(signal, "data");
    // A 14 x 31 signal is written with 512 numbers, its whole padded 16 x 32 storage, so cell (13,
    // 30) lands at 13 + 30 * 16 = 493.
    ASSERT_EQ(cJSON_GetArraySize(data), 512);
    EXPECT_EQ(cJSON_GetArrayItem(data, 13 + 30 * 16)->valuedouble, 1.0);
}

TEST(AppState, ReadsBackWhatItWrote)
{
    Target source;
    source.setProperty(Symbol("aps_rt_gain"), 0.25f);
    source.setProperty(Symbol("aps_rt_name"), ka::Text("Basses/Deep 1.5"));
    KASignal matrix(14, 31, 1);
    matrix(3, 7) = 1.0f;
    source.setProperty(Symbol("aps_rt_matrix"), matrix);
    const juce::MemoryBlock saved = KAAppState(&source, "patch", "m", "a").getStateAsBinary();

    Target copy;
    // The copy already holds a signal of the saved dimensions, the shape the reader checks an
    // incoming signal against.
    copy.setProperty(Symbol("aps_rt_matrix"), KASignal(14, 31, 1));
    KAAppState state(&copy, "patch", "m", "a");
    ASSERT_TRUE(state.setStateFromBinary(saved));
    EXPECT_EQ(copy.getFloatProperty(Symbol("aps_rt_gain")), 0.25f);
    EXPECT_EQ(copy.getTextProperty(Symbol("aps_rt_name")), ka::Text("Basses/Deep 1.5"));
    EXPECT_EQ(copy.getSignalProperty(Symbol("aps_rt_matrix")), matrix);
    EXPECT_EQ(copy.getProperty(Symbol("maker_name")).getType(), KAProperty::kUndefined)
        << "the state names are never read as properties";
}

TEST(AppState, ReadsMembersByKind)
{
    Target target;
    Recorder recorder(&target);
    // An "environment" state on a set that takes new names, so every readable member becomes a
    // property.
    KAAppState state(&target, "environment", "m", "a");
    const std::string text = R"({
        "aps_k_num": 2.5,
        "aps_k_text": "x",
        "aps_k_outer": {"aps_k_inner": 1, "aps_k_deeper": {"aps_k_deepest": "y"}},
        "aps_k_other": {"type": "picture", "aps_k_hidden": 3},
        "aps_k_typed": {"type": 4, "aps_k_hidden2": 3},
        "aps_k_bool": true,
        "aps_k_null": null,
        "aps_k_list": [1, 2],
        "aps_k_huge": 1e300
    })";
    // Nested objects flatten into their members' names; an object whose "type" is something other
    // than "signal", or is not a string, is skipped with everything it holds, as are booleans,
    // nulls and arrays.
    ASSERT_TRUE(state.setStateFromUTF8(text.data(), text.size()));
    EXPECT_EQ(target.getFloatProperty(Symbol("aps_k_num")), 2.5f);
    EXPECT_EQ(target.getTextProperty(Symbol("aps_k_text")), ka::Text("x"));
    EXPECT_EQ(target.getFloatProperty(Symbol("aps_k_inner")), 1.0f) << "nested objects flatten";
    EXPECT_EQ(target.getTextProperty(Symbol("aps_k_deepest")), ka::Text("y"));
    EXPECT_EQ(target.getFloatProperty(Symbol("aps_k_huge")), 3.4028235e38f) << "saturates";
    for (const char* absent : {"aps_k_outer", "aps_k_other", "aps_k_hidden", "aps_k_typed",
                               "aps_k_hidden2", "aps_k_bool", "aps_k_null", "aps_k_list"})
    {
        SCOPED_TRACE(absent);
        EXPECT_EQ(target.getProperty(Symbol(absent)).getType(), KAProperty::kUndefined);
    }
    EXPECT_TRUE(recorder.handled.empty()) << "values are set with the deferred setter";
    recorder.updateChangedProperties();
    // Five values were set: aps_k_num, aps_k_text, aps_k_inner, aps_k_deepest and aps_k_huge.
    EXPECT_EQ(recorder.handled.size(), 5u);
}

TEST(AppState, SkipsIgnoredAndUnacceptedNames)
{
    Target target;
    target.setProperty(Symbol("aps_i_kept"), 0.0f);
    target.setProperty(Symbol("aps_i_ignored"), 0.0f);
    // Closing the set after both names exist lets aps_i_new test the refusal of a name the set
    // does not hold.
    target.closeToNewProperties();
    KAAppState state(&target, "patch", "m", "a");
    state.ignoreProperty(Symbol("aps_i_ignored"));
    const std::string text = R"({"aps_i_kept": 1, "aps_i_ignored": 2, "aps_i_new": 3,
                                 "maker_name": "x", "app_version": 5})";
    // The read still succeeds as a whole, although one name is ignored, one refused and two are
    // the state's own names.
    ASSERT_TRUE(state.setStateFromUTF8(text.data(), text.size()));
    EXPECT_EQ(target.getFloatProperty(Symbol("aps_i_kept")), 1.0f);
    // The ignored property keeps 0, although the text gives 2.
    EXPECT_EQ(target.getFloatProperty(Symbol("aps_i_ignored")), 0.0f);
    EXPECT_EQ(target.getProperty(Symbol("aps_i_new")).getType(), KAProperty::kUndefined);

    const ka::json::Ptr written = state.saveStateToStateFile();
    // The ignored property is left out when saving as well.
    EXPECT_EQ(memberNames(written.get()),
              (std::vector<std::string>{"aps_i_kept", "maker_name", "app_name", "app_version"}));
}

TEST(AppState, ASetThatAcceptsNewNamesStillWritesTheStateNamesOnce)
{
    Target environment;
    KAAppState state(&environment, "environment", "Kestrow Audio", "VelkoEditor");
    // The state's own output holds maker_name, app_name and app_version; reading it back into a
    // set that takes new names must not turn them into properties, or the next save would hold
    // each of them twice.
    const std::string first = state.getStateAsUTF8();
    ASSERT_TRUE(state.setStateFromUTF8(first.data(), first.size()));
    const ka::json::Ptr again = state.saveStateToStateFile();
    EXPECT_EQ(memberNames(again.get()),
              (std::vector<std::string>{"maker_name", "app_name", "app_version"}));
}

TEST(AppState, ChecksSignalsBeforeSettingAnything)
{
    const Symbol matrixName("aps_s_matrix");
    // Cell (0, 16) is set so that a rejected read can be told from a matrix overwritten by
    // matrixJson data, whose cell (0, 16) would hold 1600.
    KASignal original(14, 31, 1);
    original(0, 16) = 1.0f;
    struct Case
    {
        const char* name;
        std::string signal;
        bool accepted;
        const char* message;
    };
    // 434 is 14 * 31, the unpadded count, and 513 is one past the padded 512; both fail the size
    // check, while 16 x 32 data of the right count fails because the property is 14 x 31.
    const Case cases[] = {
        {"right size", matrixJson(14, 31, 512), true, ""},
        {"unpadded data", matrixJson(14, 31, 434), false,
         "KAAppState::setStateFromJSON: wrong array size!\n"},
        {"too much data", matrixJson(14, 31, 513), false,
         "KAAppState::setStateFromJSON: wrong array size!\n"},
        {"other dimensions", matrixJson(16, 32, 512), false,
         "KAAppState::setStateFromJSON: signal aps_s_matrix is 16 x 32 x 1, not 14 x 31 x 1!\n"},
        {"no depth", R"({"type": "signal", "width": 14, "height": 31, "data": []})", false,
         "KAAppState::setStateFromJSON: signal aps_s_matrix has no usable width, height and "
         "depth!\n"},
        {"negative width", R"({"type": "signal", "width": -14, "height": 31, "depth": 1})", false,
         "KAAppState::setStateFromJSON: signal aps_s_matrix has no usable width, height and "
         "depth!\n"},
        {"fractional height", R"({"type": "signal", "width": 14, "height": 31.5, "depth": 1})",
         false,
         "KAAppState::setStateFromJSON: signal aps_s_matrix has no usable width, height and "
         "depth!\n"},
        {"text in the data",
         R"({"type": "signal", "width": 14, "height": 31, "depth": 1, "data": ["1"]})", false,
         "KAAppState::setStateFromJSON: wrong array size!\n"},
        {"no data", R"({"type": "signal", "width": 14, "height": 31, "depth": 1})", false,
         "KAAppState::setStateFromJSON: wrong array size!\n"},
    };
    // Each case starts from a fresh set and capture, so no message or value from one case can leak
    // into the next.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        velko::test::DebugCapture capture;
        Target target;
        target.setProperty(Symbol("aps_s_gain"), 0.0f);
        target.setProperty(matrixName, original);
        KAAppState state(&target, "patch", "m", "a");
        // The float comes first, so a reader that set members as it went would change it.
        const std::string text = "{\"aps_s_gain\": 0.75, \"aps_s_matrix\": " + c.signal + "}";
        EXPECT_EQ(state.setStateFromUTF8(text.data(), text.size()), c.accepted);
        EXPECT_EQ(capture.text(), c.message);
        // When accepted, both members are set; when rejected, neither is, because the signal is
        // checked before anything is set.
        if (c.accepted)
        {
            EXPECT_EQ(target.getFloatProperty(Symbol("aps_s_gain")), 0.75f);
            // Cell (3, 2) sits at data index 3 + 2 * 16 = 35, whose value matrixJson makes 3 + 100
            // * 2 = 203.
            EXPECT_EQ(target.getSignalProperty(matrixName)(3, 2), 203.0f);
        }
        else
        {
            EXPECT_EQ(target.getFloatProperty(Symbol("aps_s_gain")), 0.0f);
            EXPECT_EQ(target.getSignalProperty(matrixName), original);
        }
    }
}

// A member must be of the kind of the property it replaces, and numbers finite: the state's own
// writer never writes anything else, and a text or an infinity in a float would reach the engine
// and every later save.
TEST(AppState, ChecksKindsAndFiniteNumbersBeforeSettingAnything)
{
    const std::string matrix = matrixJson(14, 31, 512);
    std::string infiniteData = matrix;
    // Swaps the first data value for 1e999; the case table expects this to fail as a wrong array
    // size rather than as a non-finite number.
    infiniteData.replace(infiniteData.find("[0,"), 3, "[1e999,");
    struct Case
    {
        const char* name;
        std::string member;
        const char* message; // empty: accepted
    };
    // Huge finite numbers pass; infinities, texts for floats, numbers for texts and non-signals
    // for signals fail. A new name is still held to the finite-number rule, and a nested member is
    // checked under its own flattened name.
    const Case cases[] = {
        {"a number for a float", R"("aps_t_gain": 0.25)", ""},
        {"a huge but finite number for a float", R"("aps_t_gain": 1e308)", ""},
        {"a text for a text", R"("aps_t_scale": "just")", ""},
        {"a signal for a signal", "\"aps_t_matrix\": " + matrix, ""},
        {"a text for a float", R"("aps_t_gain": "nan")",
         "KAAppState::setStateFromJSON: aps_t_gain takes a finite number!\n"},
        {"an infinite number for a float", R"("aps_t_gain": 1e999)",
         "KAAppState::setStateFromJSON: aps_t_gain takes a finite number!\n"},
        {"a negative infinity for a float", R"("aps_t_gain": -1e999)",
         "KAAppState::setStateFromJSON: aps_t_gain takes a finite number!\n"},
        {"a number for a text", R"("aps_t_scale": 12)",
         "KAAppState::setStateFromJSON: aps_t_scale takes a text!\n"},
        {"a number for a signal", R"("aps_t_matrix": 0)",
         "KAAppState::setStateFromJSON: aps_t_matrix takes a signal!\n"},
        {"a text for a signal", R"("aps_t_matrix": "0")",
         "KAAppState::setStateFromJSON: aps_t_matrix takes a signal!\n"},
        {"an infinite number in a signal", "\"aps_t_matrix\": " + infiniteData,
         "KAAppState::setStateFromJSON: wrong array size!\n"},
        {"an infinite number for a new name", R"("aps_t_new": 1e999)",
         "KAAppState::setStateFromJSON: aps_t_new takes a finite number!\n"},
        {"nested", R"("outer": {"aps_t_gain": "0.5"})",
         "KAAppState::setStateFromJSON: aps_t_gain takes a finite number!\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        velko::test::DebugCapture capture;
        Target target;
        target.setProperty(Symbol("aps_t_gain"), 0.5f);
        target.setProperty(Symbol("aps_t_scale"), ka::Text("12-equal"));
        target.setProperty(Symbol("aps_t_matrix"), KASignal(14, 31, 1));
        // aps_t_other is the member placed before each case's own member, to show that a rejected
        // read leaves even earlier members unset.
        target.setProperty(Symbol("aps_t_other"), 0.0f);
        KAAppState state(&target, "environment", "m", "a");
        // Every property is copied before reading and compared, element by element, after a
        // rejected read.
        std::map<Symbol, KAProperty> before(target.getProperties().begin(),
                                            target.getProperties().end());
        // Another member first, so that a reader that set members as it went would change it.
        const std::string text = "{\"aps_t_other\": 1, " + c.member + "}";
        const bool accepted = std::string(c.message).empty();
        EXPECT_EQ(state.setStateFromUTF8(text.data(), text.size()), accepted);
        EXPECT_EQ(capture.text(), c.message);
        if (!accepted)
            EXPECT_TRUE(std::equal(before.begin(), before.end(), target.getProperties().begin(),
                                   target.getProperties().end()))
                << "nothing changed";
        else
            EXPECT_EQ(target.getFloatProperty(Symbol("aps_t_other")), 1.0f);
    }
}

// Names from outside are looked up without interning them while they are checked, and a target
// that takes no new properties never interns them: rejected or foreign text leaves the process's
// symbol table as it was.
TEST(AppState, NamesFromOutsideDoNotGrowTheSymbolTable)
{
    Target closed;
    closed.setProperty(Symbol("aps_g_gain"), 0.5f);
    closed.closeToNewProperties();
    KAAppState state(&closed, "patch", "m", "a");
    // A thousand names the closed set does not hold, each of which must be parsed, looked up and
    // dropped without adding to the symbol table.
    std::string names;
    for (int i = 0; i < 1000; ++i)
        names += "\"aps_g_unknown_" + std::to_string(i) + "\": " + std::to_string(i) + ", ";
    // The same names placed inside a nested object, so that flattening must also avoid interning
    // them.
    const std::string objectName = "\"aps_g_nest\": {" + names + "\"aps_g_gain\": 1}";
    const struct
    {
        const char* name;
        std::string text;
        bool accepted;
    } cases[] = {
        {"rejected", "{" + names + "\"aps_g_gain\": \"text\"}", false},
        {"rejected by a signal",
         "{" + names + "\"aps_g_gain\": 1, \"aps_g_big\": " + matrixJson(14, 31, 3) + "}", false},
        {"accepted with foreign names", "{" + names + "\"aps_g_gain\": 0.75}", true},
        {"accepted with foreign names in a nested object", "{" + objectName + "}", true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        velko::test::DebugCapture capture;
        // The table size is taken before each case and compared after both the read and the
        // separate namesTargetProperty lookup.
        const int symbols = ka::theSymbolTable().size();
        EXPECT_EQ(state.setStateFromUTF8(c.text.data(), c.text.size()), c.accepted);
        const ka::json::Ptr parsed = ka::json::parse(c.text.data(), c.text.size());
        // True in every case, because aps_g_gain, which the set holds, appears in each text,
        // directly or inside aps_g_nest.
        EXPECT_EQ(state.namesTargetProperty(parsed.get()), true);
        EXPECT_EQ(ka::theSymbolTable().size(), symbols);
    }
    // The last accepted case sets 1 through the nested object, after the case before it had set
    // 0.75.
    EXPECT_EQ(closed.getFloatProperty(Symbol("aps_g_gain")), 1.0f);

    // A set that takes new properties still learns new names.
    Target open;
    KAAppState openState(&open, "environment", "m", "a");
    const std::string text = R"({"aps_g_fresh_name": 2})";
    ASSERT_TRUE(openState.setStateFromUTF8(text.data(), text.size()));
    EXPECT_EQ(open.getFloatProperty(Symbol("aps_g_fresh_name")), 2.0f);
}

TEST(AppState, CapsTheSizeOfASignalNoPropertyHasYet)
{
    velko::test::DebugCapture capture;
    Target target;
    KAAppState state(&target, "environment", "m", "a");
    // 65536 x 2 exceeds the size cap for a signal under a name the set does not yet hold, so the
    // read fails and adds nothing.
    const std::string huge =
        R"({"aps_c_big": {"type": "signal", "width": 65536, "height": 2, "depth": 1, "data": []}})";
    EXPECT_FALSE(state.setStateFromUTF8(huge.data(), huge.size()));
    EXPECT_EQ(capture.text(), "KAAppState::setStateFromJSON: signal aps_c_big is too large!\n");
    EXPECT_EQ(target.getProperty(Symbol("aps_c_big")).getType(), KAProperty::kUndefined);

    const std::string small =
        R"({"aps_c_small": {"type": "signal", "width": 4, "height": 1, "depth": 1, "data": [0, 0, 912, 624]}})";
    // A small new signal under the same rule is accepted and stored with its four values.
    ASSERT_TRUE(state.setStateFromUTF8(small.data(), small.size()));
    EXPECT_EQ(target.getSignalProperty(Symbol("aps_c_small")),
              KASignal({0.0f, 0.0f, 912.0f, 624.0f}));
}

TEST(AppState, RefusesASignalForAPropertyOfAnotherKind)
{
    velko::test::DebugCapture capture;
    Target target;
    target.setProperty(Symbol("aps_o_scale"), ka::Text("12-equal"));
    KAAppState state(&target, "patch", "m", "a");
    const std::string text =
        R"({"aps_o_scale": {"type": "signal", "width": 1, "height": 1, "depth": 1, "data": [1]}})";
    // A signal member for a text property fails the whole read and leaves the text as it was.
    EXPECT_FALSE(state.setStateFromUTF8(text.data(), text.size()));
    EXPECT_EQ(capture.text(), "KAAppState::setStateFromJSON: aps_o_scale is not a signal!\n");
    EXPECT_EQ(target.getTextProperty(Symbol("aps_o_scale")), ka::Text("12-equal"));
}

TEST(AppState, RefusesTextThatDoesNotParse)
{
    Target target;
    target.setProperty(Symbol("aps_p_gain"), 0.5f);
    KAAppState state(&target, "patch", "m", "a");
    // Empty text, an unclosed object, an array, a bare number and non-JSON text all fail before
    // any member is looked at, each with the same message.
    for (const std::string text : {"", "{\"aps_p_gain\": 1", "[1, 2]", "12", "<Velko/>"})
    {
        SCOPED_TRACE(text);
        velko::test::DebugCapture capture;
        EXPECT_FALSE(state.setStateFromUTF8(text.data(), text.size()));
        EXPECT_EQ(capture.text(), "KAAppState::setStateFromText: couldn't create JSON object!\n");
        EXPECT_EQ(target.getFloatProperty(Symbol("aps_p_gain")), 0.5f);
    }
}

TEST(AppState, TellsAStateOfItsTargetFromOtherJson)
{
    Target target;
    target.setProperty(Symbol("aps_n_gain"), 0.5f);
    KAAppState state(&target, "patch", "m", "a");
    // The name is set on the target only after it is ignored, so the case below shows that an
    // ignored name does not count even though the set holds it.
    state.ignoreProperty(Symbol("aps_n_hidden"));
    target.setProperty(Symbol("aps_n_hidden"), 0.5f);
    const struct
    {
        const char* text;
        bool names;
    } cases[] = {
        {R"({"aps_n_gain": 1})", true},
        {R"({"patch": {"aps_n_gain": 1}})", true},
        {R"({})", false},
        {R"({"aps_n_unknown": 1})", false},
        {R"({"aps_n_hidden": 1, "maker_name": "x"})", false},
        {R"({"aps_n_gain": [1]})", false},
    };
    // True only when some member, possibly inside a nested object, names a held property that is
    // not ignored and has a value of a readable kind; state names, unknown names and an array
    // value do not count.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        const ka::json::Ptr parsed = ka::json::parse(c.text, std::strlen(c.text));
        EXPECT_EQ(state.namesTargetProperty(parsed.get()), c.names);
    }
}

TEST(AppState, RevertsToTheFirstSavedState)
{
    Target target;
    const Symbol gain("aps_r_gain");
    target.setProperty(gain, 0.1f);
    KAAppState state(&target, "patch", "m", "a");
    // With an empty stack, reverting does nothing.
    state.revertToFirstSavedState();
    EXPECT_EQ(target.getFloatProperty(gain), 0.1f) << "nothing saved, nothing reverted";

    state.pushStateToStack();
    target.setProperty(gain, 0.2f);
    // The two pushes save 0.1 and then 0.2; reverting restores 0.1 from the bottom entry and drops
    // the rest, leaving a stack size of 1.
    state.pushStateToStack();
    target.setProperty(gain, 0.3f);
    EXPECT_EQ(state.getStackSize(), 2);
    state.revertToFirstSavedState();
    EXPECT_EQ(state.getStackSize(), 1);
    EXPECT_EQ(target.getFloatProperty(gain), 0.1f);

    state.clearStateStack();
    EXPECT_EQ(state.getStackSize(), 0);
}

} // namespace
