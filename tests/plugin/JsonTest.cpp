// Tests of JSON text: the number rule in every locale, the formatted layout, and parsing bytes
// that are not zero-terminated.
#include "plugin/Json.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

namespace
{

// One expected text for formatNumber.
struct NumberCase
{
    double value;
    const char* text;
};

const NumberCase kNumbers[] = {
    {0.0, "0"},
    {-0.0, "0"},
    {912.0, "912"},
    {-7.0, "-7"},
    {2147483647.0, "2147483647"},
    {-2147483648.0, "-2147483648"},
    {2147483648.0, "2147483648"}, // integral beyond int: "%.0f"
    {-3.0e12, "-3000000000000"},  // integral beyond int: "%.0f", not "%e"
    {0.5, "0.500000"},
    {-0.25, "-0.250000"},
    {0.001, "0.001000"},
    {static_cast<double>(0.01f), "0.010000"},
    {1.0e-6, "0.000001"},      // not below 1e-6: "%f"
    {9.99e-7, "9.990000e-07"}, // below 1e-6: "%e"
    {-5.0e-9, "-5.000000e-09"},
    {1234567.125, "1234567.125000"},
    {1.0e9 + 0.5, "1.000000e+09"}, // above 1e9 and not integral: "%e"
    {999999999.5, "999999999.500000"},
};

TEST(JsonNumbers, FollowTheSystemsRule)
{
    for (const auto& c : kNumbers)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ka::json::formatNumber(c.value), c.text);
    }
}

TEST(JsonNumbers, NonFiniteValuesPrintAsNull)
{
    // JSON has no literal for NaN or infinity, so each prints as null.
    EXPECT_EQ(ka::json::formatNumber(std::numeric_limits<double>::quiet_NaN()), "null");
    EXPECT_EQ(ka::json::formatNumber(std::numeric_limits<double>::infinity()), "null");
    EXPECT_EQ(ka::json::formatNumber(-std::numeric_limits<double>::infinity()), "null");
}

// Switches LC_NUMERIC to a locale whose decimal separator is a comma, building one with
// localedef into a temporary folder when none is installed (Linux; a Windows C library knows its
// locales by other names, and has them all). False when none can be had.
bool switchToDecimalCommaLocale(const juce::File& folder)
{
    // setlocale returns null for a name it does not know, so the first installed name wins.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "German_Germany.1252"})
        if (std::setlocale(LC_NUMERIC, name) != nullptr) return true;
#if defined(_WIN32)
    (void)folder;
    return false;
#else
    // Without localedef, a locale cannot be built, so the test has no way to run.
    if (!juce::File("/usr/bin/localedef").existsAsFile()) return false;
    const juce::String target = folder.getChildFile("de_DE.UTF-8").getFullPathName();
    const juce::String command =
        "/usr/bin/localedef -i de_DE -f UTF-8 \"" + target + "\" >/dev/null 2>&1";
    if (std::system(command.toRawUTF8()) != 0) return false;
    // LOCPATH points setlocale at the folder just built. It is unset right afterwards, while the
    // switched locale stays in force.
    setenv("LOCPATH", folder.getFullPathName().toRawUTF8(), 1);
    const bool switched = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    unsetenv("LOCPATH");
    return switched;
#endif
}

TEST(JsonNumbers, KeepTheDecimalPointInALocaleWithADecimalComma)
{
    const juce::TemporaryFile folder;
    ASSERT_TRUE(folder.getFile().createDirectory().wasOk());
    // The name is copied at once, because a later setlocale call may overwrite the string that
    // setlocale returned.
    const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
    if (!switchToDecimalCommaLocale(folder.getFile()))
    {
        std::setlocale(LC_NUMERIC, previous.c_str());
        folder.getFile().deleteRecursively();
        GTEST_SKIP() << "no locale with a decimal comma can be had";
    }
    char probe[16];
    // The probe shows that the locale really writes a comma, so a pass below is not just the C
    // locale at work.
    std::snprintf(probe, sizeof(probe), "%.1f", 0.5);
    const std::string half = ka::json::formatNumber(0.5);
    const std::string tiny = ka::json::formatNumber(2.5e-8);
    // The locale is restored and the folder removed before any check, so later tests run in the
    // previous locale whatever the outcome.
    std::setlocale(LC_NUMERIC, previous.c_str());
    folder.getFile().deleteRecursively();
    EXPECT_STREQ(probe, "0,5") << "the locale in force writes a decimal comma";
    EXPECT_EQ(half, "0.500000");
    EXPECT_EQ(tiny, "2.500000e-08");
}

TEST(JsonPrint, LaysObjectsOutOneMemberALineWithTabs)
{
    ka::json::Ptr root(cJSON_CreateObject());
    cJSON* inner = cJSON_AddObjectToObject(root.get(), "patch");
    cJSON_AddNumberToObject(inner, "gain", 0.5);
    cJSON_AddStringToObject(inner, "name", "a \"b\"\n\\");
    const float data[] = {0.0f, 912.0f};
    cJSON_AddItemToObject(inner, "data", cJSON_CreateFloatArray(data, 2));
    cJSON_AddObjectToObject(root.get(), "empty");
    cJSON_AddItemToObject(root.get(), "list", cJSON_CreateArray());
    cJSON_AddBoolToObject(root.get(), "on", true);
    cJSON_AddNullToObject(root.get(), "none");

    // One tab per nesting level, and a tab after each colon. Arrays stay on one line with ", "
    // between items, an empty array prints as [], and an empty object still breaks its line.
    EXPECT_EQ(ka::json::print(root.get()), "{\n"
                                           "\t\"patch\":\t{\n"
                                           "\t\t\"gain\":\t0.500000,\n"
                                           "\t\t\"name\":\t\"a \\\"b\\\"\\n\\\\\",\n"
                                           "\t\t\"data\":\t[0, 912]\n"
                                           "\t},\n"
                                           "\t\"empty\":\t{\n"
                                           "\t},\n"
                                           "\t\"list\":\t[],\n"
                                           "\t\"on\":\ttrue,\n"
                                           "\t\"none\":\tnull\n"
                                           "}");
}

TEST(JsonPrint, EscapesControlCharactersAndKeepsOtherBytes)
{
    ka::json::Ptr text(cJSON_CreateString("\x01\t\xC3\xA9"));
    EXPECT_EQ(ka::json::print(text.get()), "\"\\u0001\\t\xC3\xA9\"");
}

TEST(JsonParse, ReadsOnlyTheGivenBytes)
{
    // The value ends before the length does; the bytes after the length are never looked at.
    const char bytes[] = {'{', '"', 'a', '"', ':', '1', '}', 'x', 'x'};
    // Length 7 covers exactly the object, so the trailing x bytes lie outside it.
    const ka::json::Ptr parsed = ka::json::parse(bytes, 7);
    ASSERT_NE(parsed, nullptr);
    EXPECT_EQ(cJSON_GetObjectItem(parsed.get(), "a")->valuedouble, 1.0);
}

TEST(JsonParse, RefusesTruncatedOrTrailedText)
{
    const struct
    {
        const char* text;
        bool parses;
    } cases[] = {
        {"{\"a\": 1}", true},    {"{\"a\": 1}\n\t ", true}, {"{\"a\": 1", false},
        {"{\"a\": 1} x", false}, {"{\"a\": 1}{}", false},   {"", false},
        {"nonsense", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ka::json::parse(c.text, std::strlen(c.text)) != nullptr, c.parses);
    }
    const char withZero[] = "{\"a\": 1}\0\0";
    // sizeof - 1 drops the literal's own terminator but keeps the two explicit zero bytes, which
    // must not count as trailing text.
    EXPECT_NE(ka::json::parse(withZero, sizeof(withZero) - 1), nullptr)
        << "zero bytes after the text are filler";
}

TEST(JsonParse, FindsMembersWithoutRegardToCase)
{
    const char text[] = "{\"Patch\": {\"Width\": 4}}";
    const ka::json::Ptr parsed = ka::json::parse(text, sizeof(text) - 1);
    // Member names match regardless of case; an unknown name or a null object gives null.
    const cJSON* patch = ka::json::findMember(parsed.get(), "patch");
    ASSERT_NE(patch, nullptr);
    EXPECT_NE(ka::json::findMember(patch, "WIDTH"), nullptr);
    EXPECT_EQ(ka::json::findMember(patch, "height"), nullptr);
    EXPECT_EQ(ka::json::findMember(nullptr, "patch"), nullptr);
}

} // namespace
