// Tests of the shared text functions.
#include "core/TextUtils.h"
#include "core/TextString.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace
{

using ka::Symbol;
using ka::Text;
namespace tu = ka::textUtils;

using velko::test::str;
// Builds the Text from the string's bytes and length instead of from a C string, so embedded NUL
// bytes such as those in the std::string(1, '\0') and "1\0 2" cases stay in the text; the size is
// narrowed to int.
Text text(const std::string& s)
{
    return Text(s.data(), static_cast<int>(s.size()));
}
// Same as text() but for a Symbol, so names with NUL or invalid bytes keep every byte.
Symbol sym(const std::string& s)
{
    return Symbol(s.data(), static_cast<int>(s.size()));
}

// A run of thirteen '0' digits that uses up the thirteen-digit reading limit. So in "x" + zeros +
// "7" the final 7 is never read and the number is 0, and in textToNaturalNumber the "45" after the
// zeros is ignored.
const std::string kThirteenZeros(13, '0');

// Each name maps to the value of its trailing ASCII digit run and to the name without that run.
// The run is read from its first digit, so leading zeros vanish ("x007" gives 7), and only the
// last run counts ("a1b2" gives 2 and "a1b"). A name with no final digits gives 0 and comes back
// unchanged.
TEST(TextUtilsTest, FinalNumbers)
{
    struct Case
    {
        std::string name;
        int number;
        std::string stripped;
    };
    // The limit counts digits, not value: the thirteen-digit "x1234567890123" is already past
    // INT_MAX and saturates, while the nine-digit "x999999999" is exact.
    const Case cases[] = {
        {"out3", 3, "out"},
        {"voice12", 12, "voice"},
        {"out", 0, "out"},
        {"12", 12, ""},
        {"", 0, ""},
        {"a1b2", 2, "a1b"},
        {"x007", 7, "x"},
        {"\xC3\xA9t\xC3\xA9"
         "5",
         5, "\xC3\xA9t\xC3\xA9"},
        // Only thirteen digits are read.
        {"x" + kThirteenZeros + "7", 0, "x"},
        {"x1234567890123", INT_MAX, "x"},
        // Long digit runs saturate instead of overflowing.
        {"x9999999999999", INT_MAX, "x"},
        {"x2147483647", INT_MAX, "x"},
        {"x2147483648", INT_MAX, "x"},
        {"x999999999", 999999999, "x"},
        {"x" + std::string(300, '9'), INT_MAX, "x"},
        // Only ASCII digits count: Arabic-indic and fullwidth digits are letters here.
        {"x\xD9\xA1", 0, "x\xD9\xA1"},
        {"x\xEF\xBC\x91", 0, "x\xEF\xBC\x91"},
        {"x5\xD9\xA1", 0, "x5\xD9\xA1"},
        // An invalid code point anywhere gives 0 and the empty symbol.
        {"o\x80ut3", 0, ""},
        {"out\xED\xA0\x80"
         "3",
         0, ""},
    };
    for (const Case& c : cases)
    {
        // Labels any failure with the case's name, so a failing row can be found in the table.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tu::getFinalNumber(sym(c.name)), c.number);
        EXPECT_EQ(tu::stripFinalNumber(sym(c.name)), sym(c.stripped));
    }
}

// addFinalNumber appends the decimal form of n as naturalNumberToText writes it, so a negative n
// gives "0" ("y" with -4 gives "y0") and INT_MAX is spelled out in full.
TEST(TextUtilsTest, AddAndStripFinalParts)
{
    struct Case
    {
        const char* name;
        int n;
        const char* added;
    };
    const Case added[] = {{"value", 3, "value3"},
                          {"x", 0, "x0"},
                          {"", 12, "12"},
                          {"out", 2147483647, "out2147483647"},
                          {"y", -4, "y0"},
                          {"p\xC3\xA9", 10,
                           "p\xC3\xA9"
                           "10"}};
    for (const Case& c : added)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tu::addFinalNumber(Symbol(c.name), c.n), Symbol(c.added));
    }

    struct StripCase
    {
        std::string name;
        std::string stripped;
    };
    // stripFinalCharacter removes one whole code point, so a two-byte or three-byte sequence goes
    // in one step. A lone invalid byte at the end is removed by itself ("a\x80" gives "a"), but an
    // invalid byte before the end gives the empty symbol ("\x80a" gives "").
    const StripCase stripped[] = {{"ab", "a"},
                                  {"a", ""},
                                  {"", ""},
                                  {"out*", "out"},
                                  {"h\xC3\xA9", "h"},
                                  {"\xE2\x82\xAC", ""},
                                  {"a\x80", "a"},
                                  {"\x80"
                                   "a",
                                   ""}};
    for (const StripCase& c : stripped)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tu::stripFinalCharacter(sym(c.name)), sym(c.stripped));
    }
}

// Each pair is checked in both directions: aFirst is collate(a, b) and bFirst is collate(b, a), so
// two falses mean neither orders first. The cases show letters folded to one case first, with
// lowercase before uppercase on a tie ("apple" before "Apple"). A prefix comes first ("ab" before
// "abc"). Digits compare as code points, so "file10" precedes "file9".
TEST(TextUtilsTest, CollationOrdersPairs)
{
    struct Case
    {
        std::string a;
        std::string b;
        bool aFirst;
        bool bFirst;
    };
    const Case cases[] = {
        {"a", "B", true, false},
        {"B", "c", true, false},
        {"a", "A", true, false},
        {"ab", "abc", true, false},
        {"x", "x", false, false},
        {"", "x", true, false},
        {"", "", false, false},
        {"\xC3\xA9", "a", true, false}, // e-acute folds to a negative value
        {"z", "\xC4\x80", true, false}, // any code point above 255 comes after 'z'
        {"\xC3\xBF", "\xC4\x80", true, false},
        {"\xE2\x82\xAC", "\xF0\x9F\x98\x80", true, false},
        {"Apple", "apple", false, true},
        {"apple", "Banana", true, false},
        {"file10", "file9", true, false},
        {"a_b", "aa", true, false},    // '_' (95) is below 'a' (97)
        {"Zed", "_x", false, true},    // 'Z' folds to 'z', after '_'
        {"\xC3\xA9", "", true, false}, // the empty text supplies the code point 0 once
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.a + " vs " + c.b);
        // collate is a strict less-than, so it must be false in both directions for equal texts
        // such as "x" and "x".
        EXPECT_EQ(tu::collate(text(c.a), text(c.b)), c.aFirst);
        EXPECT_EQ(tu::collate(text(c.b), text(c.a)), c.bFirst);
    }
}

// Builds the whole table of collate results once, then checks three things over every pair and
// triple. No text orders before itself. Of two distinct byte strings exactly one orders first,
// even when they decode alike or are invalid UTF-8. The order is transitive. Together these make
// collate usable as a map comparator.
TEST(TextUtilsTest, CollationIsAStrictTotalOrderOverEveryByteString)
{
    // Valid texts, texts that decode alike and invalid UTF-8 of every kind.
    const std::vector<std::string> texts = {"",
                                            std::string(1, '\0'),
                                            "\xC0\x80",
                                            "a",
                                            "A",
                                            "b",
                                            "ab",
                                            "aB",
                                            "Ab",
                                            "abc",
                                            "a\x80",
                                            "\x80",
                                            "\x80\x80",
                                            "\xFF",
                                            "\xF8",
                                            "\xED\xA0\x80",
                                            "\xF4\x90\x80\x80",
                                            "\xE2\x82",
                                            "a\xE2\x82",
                                            "\xE2\x82\xAC",
                                            "\xC3\xA9",
                                            "\xC3",
                                            "z",
                                            "Z",
                                            "\xC4\x80",
                                            "_",
                                            "0",
                                            "9",
                                            "\xC3\xA9\x80",
                                            "a\xFF"
                                            "b",
                                            "a\xFE"
                                            "b",
                                            "\xF0\x9F\x98\x80",
                                            "\xF7\xBF\xBF\xBF"};
    const size_t n = texts.size();
    // less[i][j] holds collate(texts[i], texts[j]). The cubic transitivity loop reads this table
    // instead of calling collate again.
    std::vector<std::vector<bool>> less(n, std::vector<bool>(n));
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < n; ++j) less[i][j] = tu::collate(text(texts[i]), text(texts[j]));

    for (size_t i = 0; i < n; ++i)
    {
        SCOPED_TRACE(i);
        // Irreflexive: a text never orders before itself.
        EXPECT_FALSE(less[i][i]);
        for (size_t j = 0; j < n; ++j)
        {
            if (i == j) continue;
            // Distinct byte strings are never equivalent: exactly one orders first.
            EXPECT_NE(less[i][j], less[j][i]) << i << " " << j;
            // Transitivity: if i precedes j and j precedes k, then i must precede k, checked for
            // every k.
            for (size_t k = 0; k < n; ++k)
            {
                if (less[i][j] && less[j][k])
                {
                    EXPECT_TRUE(less[i][k]) << i << " " << j << " " << k;
                }
            }
        }
    }

    // So an ordered map keyed by collation keeps every one of them.
    std::map<Symbol, int, tu::SymbolCollator> map;
    // A map treats keys as equal when neither orders first. Any two texts that collate() could not
    // tell apart would share one entry, the later index would overwrite the earlier, and the size
    // check below would fail.
    for (size_t i = 0; i < n; ++i) map[sym(texts[i])] = static_cast<int>(i);
    EXPECT_EQ(map.size(), n);
    // Each text must still find its own index, not one written by a text that compared as equal.
    for (size_t i = 0; i < n; ++i) EXPECT_EQ(map.at(sym(texts[i])), static_cast<int>(i));
}

// The expected order puts the e-acute name before the empty name, because the folded e-acute value
// is negative and the empty text's code point is 0. "bass" precedes "Bass" on the lowercase
// tie-break. "arp" precedes "Arp 2" because, once case is folded, it is a prefix of the other.
TEST(TextUtilsTest, SymbolCollatorSortsMenuNames)
{
    std::vector<Symbol> names;
    for (const char* s : {"Strings", "bass", "Bass", "\xC3\xA9t\xC3\xA9", "arp", "", "Arp 2"})
        names.emplace_back(s);
    std::sort(names.begin(), names.end(), tu::SymbolCollator());
    std::vector<std::string> sorted;
    // Converted back to std::string so that gtest compares and prints plain strings.
    for (Symbol s : names) sorted.push_back(str(s.getText()));
    const std::vector<std::string> expected = {
        "\xC3\xA9t\xC3\xA9", "", "arp", "Arp 2", "bass", "Bass", "Strings"};
    EXPECT_EQ(sorted, expected);
}

// start and end are code point indices and the range is half-open: in "h\xC3\xA9llo" the range
// 1..3 takes the two-byte character and the 'l'. Both ends are clamped to the text, and a start at
// or past the end gives the empty text.
TEST(TextUtilsTest, SubText)
{
    struct Case
    {
        std::string text;
        int start;
        int end;
        std::string result;
    };
    const Case cases[] = {
        {"h\xC3\xA9llo", 1, 3, "\xC3\xA9l"},
        {"h\xC3\xA9llo", 3, 3, ""},
        {"h\xC3\xA9llo", 0, 5, "h\xC3\xA9llo"},
        {"h\xC3\xA9llo", 4, 2, ""},
        {"", 0, 3, ""},
        {"abc", 1, 100, "bc"}, // an end beyond the text stops at its end
        {"abc", 5, 9, ""},
        {"abc", -2, 2, "ab"},
        {"a\x80"
         "bc",
         2, 4, "bc"}, // an invalid code point outside the range does not matter
        {"a\x80"
         "bc",
         0, 2, ""},                                 // one inside it gives the empty text
        {"ab\xE2\x82", 0, 9, ""},                   // as does a sequence cut short
        {"\xC0\x80x", 0, 2, std::string("\0x", 2)}, // decoded values are encoded afresh
        {std::string(200, 'w') + "\xE2\x82\xAC", 199, 201, "w\xE2\x82\xAC"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text + " " + std::to_string(c.start) + ".." + std::to_string(c.end));
        EXPECT_EQ(str(tu::subText(text(c.text), c.start, c.end)), c.result);
    }
}

// getShortFileName keeps what follows the last '/', which is empty for "dir/". stripFileExtension
// cuts only at the last '.', so "c.tar.gz" loses just ".gz", and names without a dot are returned
// unchanged.
TEST(TextUtilsTest, FileNamesAndWhitespace)
{
    struct Case
    {
        std::string text;
        std::string shortName;
        std::string withoutExtension;
    };
    const Case cases[] = {
        {"a/b/c.txt", "c.txt", "a/b/c"},
        {"c.tar.gz", "c.tar.gz", "c.tar"},
        {"noext", "noext", "noext"},
        {"dir/", "", "dir/"},
        {"", "", ""},
        {"/abs/Pr\xC3\xA9set.kapreset", "Pr\xC3\xA9set.kapreset", "/abs/Pr\xC3\xA9set"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(str(tu::getShortFileName(text(c.text))), c.shortName);
        EXPECT_EQ(str(tu::stripFileExtension(text(c.text))), c.withoutExtension);
    }

    struct TrimCase
    {
        std::string text;
        std::string trimmed;
    };
    // Trimming covers tabs, newlines and carriage returns as well as multi-byte space characters.
    // All-space input trims to empty. The last case shows that the code points around "zero-width"
    // are not treated as whitespace, so that text comes back whole.
    const TrimCase trims[] = {
        {"\t\xE3\x80\x80x y\xE3\x80\x80\t", "x y"},
        {"   ", ""},
        {"", ""},
        {"x", "x"},
        {"\n a \r\n", "a"},
        {"\xC2\xA0nbsp\xE2\x80\xAF", "nbsp"},
        {"\xE2\x80\x8Bzero-width\xE2\x80\x8B", "\xE2\x80\x8Bzero-width\xE2\x80\x8B"}};
    for (const TrimCase& c : trims)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(str(tu::stripWhitespaceAtEnds(text(c.text))), c.trimmed);
    }
}

// split drops empty pieces, so leading, trailing and doubled delimiters yield nothing. The
// delimiter is a code point, so a multi-byte one works. Only that code point splits, which keeps
// "b\tc" whole. Any invalid byte gives no pieces at all.
TEST(TextUtilsTest, SplitAndJoin)
{
    struct Case
    {
        std::string text;
        int delimiter;
        std::vector<std::string> pieces;
    };
    const Case cases[] = {{"a,b,,c,", ',', {"a", "b", "c"}},
                          {"/a//b/", '/', {"a", "b"}},
                          {"", ',', {}},
                          {",,,", ',', {}},
                          {"abc", ',', {"abc"}},
                          {"x\xE2\x82\xACy\xE2\x82\xAC", 0x20AC, {"x", "y"}},
                          {"a,\x80,b", ',', {}},
                          {"a b\tc", ' ', {"a", "b\tc"}}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        std::vector<std::string> pieces;
        for (const Text& t : tu::split(text(c.text), c.delimiter)) pieces.push_back(str(t));
        EXPECT_EQ(pieces, c.pieces);
    }

    // join concatenates in order with no separator. An empty list or an empty piece adds nothing.
    EXPECT_EQ(str(tu::join({Text("a"), Text("b"), Text("c")})), "abc");
    EXPECT_EQ(str(tu::join({})), "");
    EXPECT_EQ(str(tu::join({Text(""), Text("a longer piece of text, "), Text("and more")})),
              "a longer piece of text, and more");
}

// Results are code point indices, not byte offsets: in "\xC3\xA9_\xC3\xA9_" the underscores sit at
// bytes 2 and 5 but are reported as 1 and 3. An absent code point gives -1.
TEST(TextUtilsTest, FindFirstAndLast)
{
    struct Case
    {
        std::string text;
        int codePoint;
        int first;
        int last;
    };
    const Case cases[] = {
        {"patcher_output", '_', 7, 7},
        {"a_b_c", '_', 1, 3},
        {"abc", '_', -1, -1},
        {"", 'a', -1, -1},
        {"\xC3\xA9_\xC3\xA9_", '_', 1, 3},
        {"\xE2\x82\xAC"
         "a\xE2\x82\xAC",
         0x20AC, 0, 2},
        // An invalid code point before the first match hides it; the last match before an
        // invalid code point is the last one found.
        {"a\x80_", '_', -1, -1},
        {"_a\x80_", '_', 0, 0},
        {"x_y\xE2\x82", '_', 1, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(tu::findFirst(text(c.text), c.codePoint), c.first);
        EXPECT_EQ(tu::findLast(text(c.text), c.codePoint), c.last);
        // Wraps the same equality test in a predicate, so the std::function overloads must give
        // the same answers as the code point overloads on every case.
        const std::function<bool(int)> is = [&c](int x) { return x == c.codePoint; };
        EXPECT_EQ(tu::findFirst(text(c.text), is), c.first);
        EXPECT_EQ(tu::findLast(text(c.text), is), c.last);
    }
    // In "  x " the first non-whitespace code point is at 2. In "  x y " the last is the 'y' at 4.
    EXPECT_EQ(tu::findFirst(Text("  x "), tu::isNotWhitespace), 2);
    EXPECT_EQ(tu::findLast(Text("  x y "), tu::isNotWhitespace), 4);
    // An empty predicate reports no match.
    EXPECT_EQ(tu::findFirst(Text("x"), std::function<bool(int)>()), -1);
}

// naturalNumberToText writes plain decimal with no sign or padding. Any negative number is written
// as "0".
TEST(TextUtilsTest, NaturalNumbersAsText)
{
    struct Case
    {
        int n;
        const char* text;
    };
    const Case cases[] = {{0, "0"}, {7, "7"}, {10, "10"}, {2147483647, "2147483647"}, {-5, "0"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.n);
        EXPECT_EQ(str(tu::naturalNumberToText(c.n)), c.text);
    }

    struct ParseCase
    {
        std::string text;
        int value;
    };
    // textToNaturalNumber reads leading ASCII digits up to the first other code point and
    // saturates at INT_MAX. It reads at most thirteen digits. Text with no leading digit gives 0.
    // A NUL byte ends the number ("1\0 2" gives 1), and an invalid byte after the digits does not
    // affect it ("3\x80" gives 3).
    const ParseCase parses[] = {
        {"42abc", 42},
        {"abc", 0},
        {"", 0},
        {"0", 0},
        {"007", 7},
        {kThirteenZeros + "45", 0},
        {"2147483647", INT_MAX},
        {"2147483648", INT_MAX},
        {"9999999999999", INT_MAX},
        {std::string(40, '9'), INT_MAX},
        {"12 34", 12},
        // U+0131 and U+0139 have the low bytes of '1' and '9' but are not digits.
        {"\xC4\xB1"
         "23",
         0},
        {"5\xC4\xB9", 5},
        {"\xD9\xA1\xD9\xA2", 0},
        {std::string("1\0"
                     "2",
                     3),
         1},
        {"3\x80", 3},
    };
    for (const ParseCase& c : parses)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(tu::textToNaturalNumber(text(c.text)), c.value);
        // Repeats each case through the int-array overload, which reads up to a terminating 0.
        // That is why a 0 is appended, and why the embedded NUL case stops at the same place.
        std::vector<int> codePoints = tu::textToCodePoints(text(c.text));
        codePoints.push_back(0);
        EXPECT_EQ(tu::textToNaturalNumber(codePoints.data()), c.value);
    }
    // A null array gives 0.
    EXPECT_EQ(tu::textToNaturalNumber(static_cast<const int*>(nullptr)), 0);
}

// The first code point that is not Latin decides the result. CJK then Cyrillic is "cjk", while
// Cyrillic then CJK is "unknown". An invalid byte before the CJK character gives "unknown". Empty
// text and accented Latin stay "latin".
TEST(TextUtilsTest, ClassifyScript)
{
    struct Case
    {
        std::string text;
        const char* script;
    };
    const Case cases[] = {{"Hello", "latin"},
                          {"\xED\x95\x9C", "cjk"}, // a Hangul syllable
                          {"\xCE\xB1", "unknown"}, // a Greek letter
                          {"", "latin"},
                          {"caf\xC3\xA9", "latin"},
                          {"\xD0\x96\xE4\xB8\xAD", "unknown"}, // Cyrillic, then CJK
                          {"\xE4\xB8\xAD\xD0\x96", "cjk"},     // CJK, then Cyrillic
                          {"ab\x80\xE4\xB8\xAD", "unknown"},
                          {"x\xE3\x80\x80", "cjk"}}; // ideographic space
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(tu::classifyScript(text(c.text)), Symbol(c.script));
    }
}

// Names are base-26 numerals whose zero digit is 'A'. Like a leading zero, a leading 'A' never
// appears, so "Z" is followed by "BA" rather than "AA". Worked values: 26 = 1·26 + 0 gives "BA",
// 675 = 25·26 + 25 gives "ZZ", and 676 = 1·26² gives "BAA".
TEST(TextUtilsTest, LetterNamerCountsInBaseTwentySix)
{
    tu::LetterNamer namer;
    std::vector<std::string> names;
    for (int i = 0; i < 703; ++i) names.push_back(str(namer.nextName()));
    EXPECT_EQ(names[0], "A");
    EXPECT_EQ(names[1], "B");
    EXPECT_EQ(names[25], "Z");
    EXPECT_EQ(names[26], "BA");
    EXPECT_EQ(names[27], "BB");
    EXPECT_EQ(names[51], "BZ");
    EXPECT_EQ(names[52], "CA");
    EXPECT_EQ(names[675], "ZZ");
    EXPECT_EQ(names[676], "BAA");
    // "AA" would be a two-digit name starting with the zero digit, so it must never be produced.
    EXPECT_EQ(std::count(names.begin(), names.end(), "AA"), 0);
    std::vector<std::string> unique = names;
    std::sort(unique.begin(), unique.end());
    // Sorting and finding no adjacent duplicates proves that all 703 names are distinct.
    EXPECT_EQ(std::unique(unique.begin(), unique.end()), unique.end());

    // The count lives in each namer, so a new one starts again at "A".
    tu::LetterNamer fresh;
    EXPECT_EQ(str(fresh.nextName()), "A");
}

// spaceStr gives two spaces per indent level, capped at 51 characters, and none for a negative
// indent. So 25 gives 50 and 26 is capped to 51; the doubling is 52, which exceeds the cap.
// INT_MAX still gives 51.
TEST(TextUtilsTest, SpaceStr)
{
    struct Case
    {
        int indent;
        size_t spaces;
    };
    const Case cases[] = {{0, 0},   {1, 2},   {3, 6},  {25, 50},
                          {26, 51}, {40, 51}, {-3, 0}, {INT_MAX, 51}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.indent);
        const char* s = tu::spaceStr(c.indent);
        // strlen checks where the terminator sits, and the string comparison below checks that
        // every character before it is a space.
        EXPECT_EQ(std::strlen(s), c.spaces);
        EXPECT_EQ(std::string(s), std::string(c.spaces, ' '));
    }
}

} // namespace
