// Tests of the embedded default patch: it parses, names exactly the published parameters, starts
// each at its default (with the few deliberate exceptions) and sets the editor environment.
#include "GraphText.h"

#include "resources/Resources.h"

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace
{

using velko::test::attr;
using velko::test::childrenTagged;
using velko::test::findProc;
using velko::test::realAttr;

// Lets std::unique_ptr release a parsed document with cJSON_Delete, which frees the whole tree.
// The fixture's patch and environment pointers point into that tree, so they are valid only while
// the owning pointer holds it.
struct JsonDeleter
{
    void operator()(cJSON* json) const { cJSON_Delete(json); }
};

// The most negative finite float. It stands for a range with no zero threshold: no absolute value
// can be at or below it, so the final step of storedValue never zeroes anything.
constexpr float kNoZt = -3.4028235e38f;

// The value a float parameter ends up holding when the patch gives it v: the reader's range
// (a log range starting at 0 starts at its interval instead), clamped, then zeroed at or below
// the zero threshold.
float storedValue(const juce::XmlElement& range, float v)
{
    // An attribute the range leaves out falls back to low 0, high 1, interval 0.01 and no log.
    // These are the same fallbacks the parameter table in GraphDescriptionTest treats as effective
    // values.
    float low = realAttr(range, "low", 0.0f);
    const float high = realAttr(range, "high", 1.0f);
    // An interval given below 0.001 counts as 0.001. The log adjustment below therefore always
    // moves a zero low to a positive value.
    const float interval = std::max(realAttr(range, "interval", 0.01f), 0.001f);
    float zt = realAttr(range, "zt", kNoZt);
    // For osc_pitch_lin_p (log, low 0, interval 4, zt 5), low becomes 4. Because zt is 5 and not
    // 0, it stays 5.
    if (realAttr(range, "log", 0.0f) != 0.0f && low == 0.0f)
    {
        low = interval;
        // Only a zero threshold of exactly 0 is raised to the interval. An absent threshold keeps
        // kNoZt, and a positive one is kept.
        if (zt == 0.0f) zt = interval;
    }
    // A value under low is lifted to low, and a value over high is lowered to high. With
    // osc_pitch_lin_p's range, a patch value of 0 becomes 4.
    const float c = v < low ? low : std::min(high, v);
    // The zeroing comes after the clamp, so a value lifted to low can still end as 0. For
    // env2_repeat (low and zt both 0.4296875), the patch's 0 is lifted to 0.4296875 and then
    // zeroed, so it survives unchanged.
    return std::abs(c) <= zt ? 0.0f : c;
}

class DefaultPatch : public testing::Test
{
protected:
    // A fatal ASSERT in SetUp stops the fixture, and gtest then skips the test body. No test ever
    // dereferences a null patch, environment or graph.
    void SetUp() override
    {
        // The embedded patch is parsed with its explicit size rather than up to a terminator.
        json.reset(cJSON_ParseWithLength(velko::resources::defaultPatch,
                                         static_cast<size_t>(velko::resources::defaultPatchSize)));
        ASSERT_NE(json, nullptr) << "the default patch does not parse near: "
                                 << (cJSON_GetErrorPtr() ? cJSON_GetErrorPtr() : "");
        // Lookups are case sensitive, so a member spelt with different case counts as missing.
        patch = cJSON_GetObjectItemCaseSensitive(json.get(), "patch");
        environment = cJSON_GetObjectItemCaseSensitive(json.get(), "environment");
        ASSERT_TRUE(cJSON_IsObject(patch));
        ASSERT_TRUE(cJSON_IsObject(environment));
        graph = velko::test::parseGraphDescription();
        ASSERT_NE(graph, nullptr);
        // The map is keyed by alias, so a duplicated alias would overwrite an earlier entry and
        // shrink the map. The count of 130 checked below would then fail.
        for (const auto* p : velko::test::publishedParams(*graph)) params[attr(*p, "alias")] = p;
    }

    std::unique_ptr<cJSON, JsonDeleter> json;
    const cJSON* patch = nullptr;
    const cJSON* environment = nullptr;
    std::unique_ptr<juce::XmlElement> graph;
    std::map<std::string, const juce::XmlElement*> params;
};

// Walks the object's members in document order and keeps duplicates. Order and repeats therefore
// stay visible, which a lookup by key would hide.
std::vector<std::string> memberNames(const cJSON* object)
{
    std::vector<std::string> names;
    for (const cJSON* m = object->child; m != nullptr; m = m->next) names.push_back(m->string);
    return names;
}

TEST_F(DefaultPatch, HoldsThePatchThenTheEnvironment)
{
    // The order of the two top-level members is part of the check, not just their presence.
    EXPECT_EQ(memberNames(json.get()), (std::vector<std::string>{"patch", "environment"}));
}

TEST_F(DefaultPatch, HasOneMemberPerPublishedParameterAndThePresetName)
{
    const auto names = memberNames(patch);
    // 131 is one member per published parameter (130) plus "preset".
    EXPECT_EQ(names.size(), 131u);
    const std::set<std::string> unique(names.begin(), names.end());
    // Duplicate keys collapse in the set, so any repeat makes the set smaller than the list.
    EXPECT_EQ(unique.size(), names.size()) << "a member given twice";

    EXPECT_EQ(params.size(), 130u);
    for (const auto& name : unique)
    {
        // "preset" is the one member allowed that is not a parameter alias.
        if (name == "preset") continue;
        EXPECT_EQ(params.count(name), 1u) << name << " is no parameter alias";
    }
    for (const auto& [alias, element] : params)
        EXPECT_EQ(unique.count(alias), 1u) << alias << " is missing from the patch";
}

TEST_F(DefaultPatch, StartsEveryFloatParameterAtItsDefaultExceptTheChosenOnes)
{
    const std::map<std::string, double> exceptions = {
        {"env2_repeat", 0.0}, {"key_voices", 4.0}, {"osc_pitch_lin_p", 0.0}, {"seq_rate", 0.0}};
    int floats = 0;
    for (const auto& [alias, element] : params)
    {
        // Parameters carrying a type attribute are skipped: the signal patcher_matrix and the text
        // key_scale. That leaves the 128 float parameters counted below.
        if (element->hasAttribute("type")) continue;
        SCOPED_TRACE(alias);
        ++floats;
        const cJSON* member = cJSON_GetObjectItemCaseSensitive(patch, alias.c_str());
        ASSERT_TRUE(cJSON_IsNumber(member));
        const auto* def = element->getChildByName("default");
        ASSERT_NE(def, nullptr);
        // Each exception must hold exactly its listed value and also differ from the parameter's
        // default. The table therefore cannot list a value that is in fact the default.
        const auto exception = exceptions.find(alias);
        if (exception != exceptions.end())
        {
            EXPECT_EQ(member->valuedouble, exception->second);
            EXPECT_NE(static_cast<float>(member->valuedouble), realAttr(*def, "value", 0.0f))
                << "differs from the parameter's default";
        }
        else
            EXPECT_EQ(static_cast<float>(member->valuedouble), realAttr(*def, "value", 0.0f));
    }
    // 128 is 130 published parameters minus the two typed ones.
    EXPECT_EQ(floats, 128);
}

TEST_F(DefaultPatch, EveryFloatValueSurvivesItsParametersRangeUnchanged)
{
    // A value outside the range or inside the zero threshold would be changed on loading, and
    // the first saved patch would differ from the default.
    for (const auto& [alias, element] : params)
    {
        if (element->hasAttribute("type")) continue;
        SCOPED_TRACE(alias);
        const cJSON* member = cJSON_GetObjectItemCaseSensitive(patch, alias.c_str());
        ASSERT_TRUE(cJSON_IsNumber(member));
        const auto* range = element->getChildByName("range");
        ASSERT_NE(range, nullptr);
        const auto v = static_cast<float>(member->valuedouble);
        // For seq_rate (log, low 0.001, zt 0.001), the patch's 0 is lifted to 0.001 and then
        // zeroed back to 0, so it passes. A patch value of 0.0005 would also come back as 0 and
        // fail the check.
        EXPECT_EQ(storedValue(*range, v), v);
    }
}

TEST_F(DefaultPatch, NamesTheScaleAndThePreset)
{
    const cJSON* scale = cJSON_GetObjectItemCaseSensitive(patch, "key_scale");
    ASSERT_TRUE(cJSON_IsString(scale));
    EXPECT_STREQ(scale->valuestring, "12-equal");
    const cJSON* preset = cJSON_GetObjectItemCaseSensitive(patch, "preset");
    ASSERT_TRUE(cJSON_IsString(preset));
    EXPECT_STREQ(preset->valuestring, "Velko default");
}

// A signal object's dimensions and its whole padded storage.
struct SignalValue
{
    // -1 marks a dimension the object lacks or gives as a non-number. Such a dimension fails any
    // dimension check.
    int width = -1, height = -1, depth = -1;
    std::vector<double> data;
};

SignalValue readSignal(const cJSON* object)
{
    SignalValue s;
    const cJSON* type = cJSON_GetObjectItemCaseSensitive(object, "type");
    // Anything not tagged "signal" yields the default value, with every dimension -1 and no data.
    if (!cJSON_IsString(type) || std::string(type->valuestring) != "signal") return s;
    for (auto [name, field] : {std::pair{"width", &s.width}, std::pair{"height", &s.height},
                               std::pair{"depth", &s.depth}})
    {
        const cJSON* n = cJSON_GetObjectItemCaseSensitive(object, name);
        if (cJSON_IsNumber(n)) *field = n->valueint;
    }
    const cJSON* data = cJSON_GetObjectItemCaseSensitive(object, "data");
    for (const cJSON* v = cJSON_IsArray(data) ? data->child : nullptr; v != nullptr; v = v->next)
        s.data.push_back(cJSON_IsNumber(v) ? v->valuedouble : -1.0);
    return s;
}

// What feeds a patcher input inside the voice: the voice input published to it, or the output
// connected to it.
std::string patcherSource(const juce::XmlElement& voice, int column)
{
    // Columns are zero-based while patcher inputs are numbered from 1, so column 0 is "in1".
    const auto input = "in" + std::to_string(column + 1);
    // Published voice inputs are checked first. Column 0 finds "pitch = patcher.in1" and gives
    // "voice input pitch".
    for (auto* e : childrenTagged(voice, "input"))
        if (attr(*e, "proc") == "patcher" && attr(*e, "input") == input)
            return "voice input " + attr(*e, "alias");
    // Otherwise the source is the output connected inside the voice. Column 12 ("in13") gives
    // "env1.out".
    for (auto* e : childrenTagged(voice, "connect"))
        if (attr(*e, "to") == "patcher" && attr(*e, "input") == input)
            return attr(*e, "from") + "." + attr(*e, "output");
    return "nothing";
}

// Where a matrix row goes inside the voice.
std::string patcherDestination(const juce::XmlElement& voice, int row)
{
    // Row 16 is "out17", which kPatcherDestinations wires to "osc.pitch_exp". Row 19 ("out20")
    // goes to "gate.level".
    const auto output = "out" + std::to_string(row + 1);
    for (auto* e : childrenTagged(voice, "connect"))
        if (attr(*e, "from") == "patcher_output" && attr(*e, "output") == output)
            return attr(*e, "to") + "." + attr(*e, "input");
    return "nowhere";
}

TEST_F(DefaultPatch, PatchesPitchToTheOscillatorAndTheFirstEnvelopeToTheGate)
{
    const auto matrix = readSignal(cJSON_GetObjectItemCaseSensitive(patch, "patcher_matrix"));
    // Width is the patcher's 14 inputs (columns), height its 31 outputs (rows), and depth 1.
    EXPECT_EQ(matrix.width, 14);
    EXPECT_EQ(matrix.height, 31);
    EXPECT_EQ(matrix.depth, 1);
    // Rows are 16 floats apart and there are 32 of them: the storage rounds each dimension up
    // to a power of two.
    ASSERT_EQ(matrix.data.size(), 512u);

    struct Cord
    {
        int column, row;
        const char* source;
        const char* destination;
    };
    const Cord cords[] = {
        {0, 16, "voice input pitch", "osc.pitch_exp"},
        {12, 19, "env1.out", "gate.level"},
    };
    const auto* voice = findProc(*graph, "voices/voice");
    ASSERT_NE(voice, nullptr);
    std::vector<double> expected(512, 0.0);
    for (const auto& c : cords)
    {
        SCOPED_TRACE(testing::Message() << "column " << c.column << ", row " << c.row);
        // A cord at row r and column c sits at r * 16 + c in the padded storage. Row 16, column 0
        // is entry 256; row 19, column 12 is entry 316.
        expected[static_cast<size_t>(c.row * 16 + c.column)] = 1.0;
        EXPECT_EQ(patcherSource(*voice, c.column), c.source);
        EXPECT_EQ(patcherDestination(*voice, c.row), c.destination);
    }
    // The whole 512-entry vector is compared, so any third cord or any stray nonzero padding entry
    // fails. The two cords must also be exactly 1.
    EXPECT_EQ(matrix.data, expected);
}

TEST_F(DefaultPatch, EnvironmentOpensA912By624EditorForMidi)
{
    // The exact order of members is checked, and no extra member is allowed.
    EXPECT_EQ(memberNames(environment),
              (std::vector<std::string>{"editor_anim", "editor_bounds", "editor_num",
                                        "osc_port_offset", "protocol"}));
    const std::pair<const char*, double> numbers[] = {
        {"editor_anim", 1}, {"editor_num", 1}, {"osc_port_offset", 0}, {"protocol", 0}};
    for (const auto& [name, value] : numbers)
    {
        SCOPED_TRACE(name);
        const cJSON* member = cJSON_GetObjectItemCaseSensitive(environment, name);
        ASSERT_TRUE(cJSON_IsNumber(member));
        EXPECT_EQ(member->valuedouble, value);
    }
    const auto bounds = readSignal(cJSON_GetObjectItemCaseSensitive(environment, "editor_bounds"));
    EXPECT_EQ(bounds.width, 4);
    EXPECT_EQ(bounds.height, 1);
    EXPECT_EQ(bounds.depth, 1);
    // The last two entries carry the 912 by 624 size named in the test; the first two are zero.
    EXPECT_EQ(bounds.data, (std::vector<double>{0, 0, 912, 624}));
}

} // namespace
