// Tests of owned UTF-8 text and the code-point helpers.
#include "core/Text.h"
#include "core/TextString.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{

using ka::Text;
namespace tu = ka::textUtils;

using velko::test::str;

// True when getText points into the Text object's own bytes, which means the text is stored inline
// and not in a separate block.
bool pointsInside(const Text& t)
{
    const auto* begin = reinterpret_cast<const char*>(&t);
    return t.getText() >= begin && t.getText() < begin + sizeof(Text);
}

TEST(TextTest, ShortTextsLiveInTheObjectLongOnesOnTheHeap)
{
    struct Case
    {
        int length;
        bool inside;
    };
    // Up to 15 bytes are stored inside the object; from 16 bytes on, they go to a heap block.
    const Case cases[] = {{0, true}, {1, true}, {15, true}, {16, false}, {17, false}, {300, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.length);
        const std::string bytes(static_cast<size_t>(c.length), 'x');
        // Both constructors, the one from a NUL-terminated string and the one from a pointer and a
        // length, must make the same storage choice.
        for (const Text& t : {Text(bytes.c_str()), Text(bytes.data(), c.length)})
        {
            EXPECT_EQ(t.lengthInBytes(), c.length);
            EXPECT_EQ(pointsInside(t), c.inside);
            // Either way of storing the bytes puts a NUL after the last one, so getText can be
            // used as a C string.
            EXPECT_EQ(t.getText()[c.length], '\0');
            EXPECT_EQ(str(t), bytes);
            const Text copy(t);
            EXPECT_EQ(pointsInside(copy), c.inside);
            // A copy always has its own storage and never shares the source's bytes.
            EXPECT_NE(copy.getText(), t.getText());
            EXPECT_EQ(copy, t);
        }
    }
}

TEST(TextTest, MovingTakesLongBlocksAndCopiesShortTexts)
{
    struct Case
    {
        int length;
        bool blockTaken;
    };
    for (const Case& c : {Case{20, true}, Case{3, false}, Case{15, false}, Case{16, true}})
    {
        SCOPED_TRACE(c.length);
        const std::string bytes(static_cast<size_t>(c.length), 'm');

        Text source(bytes.c_str());
        const char* block = source.getText();
        // Moving hands over a heap block as it is but copies inline bytes, since those live inside
        // the source object.
        Text moved(std::move(source));
        EXPECT_EQ(str(moved), bytes);
        EXPECT_EQ(moved.getText() == block, c.blockTaken);
        EXPECT_TRUE(pointsInside(moved) != c.blockTaken);
        // The source is left empty but still usable, with getText returning a NUL-terminated "".
        EXPECT_EQ(source.lengthInBytes(), 0);
        EXPECT_STREQ(source.getText(), "");

        Text other(bytes.c_str());
        Text target("previous content that is long");
        // moveFrom replaces the target's long heap content with the other text's bytes and leaves
        // the other text empty.
        target.moveFrom(other);
        EXPECT_EQ(str(target), bytes);
        EXPECT_EQ(other.lengthInBytes(), 0);

        Text assigned("x");
        Text from(bytes.c_str());
        assigned = std::move(from);
        EXPECT_EQ(str(assigned), bytes);
        EXPECT_EQ(from.lengthInBytes(), 0);
    }
}

TEST(TextTest, AssignmentAndConcatenation)
{
    Text a("a text long enough for the heap");
    const Text& same = a;
    // Self-assignment must leave the text intact.
    a = same;
    EXPECT_EQ(str(a), "a text long enough for the heap");

    Text b("short");
    b = a;
    EXPECT_EQ(b, a);
    // b holds its own copy, so replacing a leaves b unchanged.
    a = Text("x");
    EXPECT_EQ(str(b), "a text long enough for the heap");

    struct Case
    {
        const char* first;
        const char* second;
        const char* joined;
    };
    // A nullptr in joined means the expected text is built from the two parts when the case is
    // checked.
    const Case cases[] = {{"", "", ""},
                          {"abc", "", "abc"},
                          {"", "abc", "abc"},
                          {"value", "3", "value3"},
                          {"eight by", "tes more", "eight bytes more"},
                          {"a somewhat long first part ", "and a second", nullptr}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.first);
        const std::string expected = c.joined ? c.joined : std::string(c.first) + c.second;
        // The two-part constructor and initConcatenation must give the same bytes;
        // initConcatenation also replaces the old content of t.
        EXPECT_EQ(str(Text(Text(c.first), Text(c.second))), expected);
        Text t("old");
        t.initConcatenation(Text(c.first), Text(c.second));
        EXPECT_EQ(str(t), expected);
    }

    // Concatenating a text with itself reads its bytes before replacing them.
    Text self("0123456789");
    // Both arguments are the target itself, so its 10 bytes are read before they are overwritten,
    // which gives 20.
    self.initConcatenation(self, self);
    EXPECT_EQ(str(self), "01234567890123456789");
    self.initConcatenation(self, Text("!"));
    EXPECT_EQ(str(self), "01234567890123456789!");
}

TEST(TextTest, EqualityComparesLengthsAndBytes)
{
    struct Case
    {
        Text a;
        Text b;
        bool equal;
    };
    // Equality compares lengths and then bytes, so embedded NULs count and "a\0b" differs from
    // "a"; a zero length, a negative length and a null pointer all give the empty text.
    const Case cases[] = {{Text(), Text(""), true},
                          {Text("abc"), Text("abc"), true},
                          {Text("abc"), Text("abd"), false},
                          {Text("ab"), Text("abc"), false},
                          {Text("a\0b", 3), Text("a\0c", 3), false},
                          {Text("a\0b", 3), Text("a"), false},
                          {Text("x", 0), Text(), true},
                          {Text(nullptr), Text(), true},
                          {Text("abc", -3), Text(), true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(str(c.a) + " vs " + str(c.b));
        EXPECT_EQ(c.a == c.b, c.equal);
        EXPECT_EQ(c.a != c.b, !c.equal);
        // Each pair is checked both ways round to show that equality is symmetric.
        EXPECT_EQ(c.b == c.a, c.equal);
    }
}

TEST(TextTest, CodePointIterationDecodesEachSequence)
{
    struct Case
    {
        const char* name;
        std::string bytes;
        std::vector<int> codePoints;
    };
    // A byte that starts no valid sequence comes back as its signed byte value, so 0x80 gives -128
    // and 0xF8 gives -8; an overlong NUL decodes to 0; a sequence cut off by the end gives
    // kTruncatedSequence as one code point.
    const Case cases[] = {
        {"empty", "", {}},
        {"ascii", "ab", {0x61, 0x62}},
        {"a, e-acute, euro", "\x61\xC3\xA9\xE2\x82\xAC", {0x61, 0xE9, 0x20AC}},
        {"four-byte", "\xF0\x9F\x98\x80", {0x1F600}},
        {"lone continuation byte", "\x80", {-128}},
        {"F8 is a stray byte", "\xF8z", {-8, 'z'}},
        {"overlong NUL", "\xC0\x80", {0}},
        {"embedded NUL", std::string("a\0b", 3), {'a', 0, 'b'}},
        {"cut-short final sequence", "a\xE2\x82", {'a', tu::kTruncatedSequence}},
        {"lead byte at the very end", "ab\xF0", {'a', 'b', tu::kTruncatedSequence}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Text t(c.bytes.data(), static_cast<int>(c.bytes.size()));
        EXPECT_EQ(t.lengthInBytes(), static_cast<int>(c.bytes.size()));
        // lengthInCodePoints counts one for each decoded value, stray bytes and truncated
        // sequences included.
        EXPECT_EQ(t.lengthInCodePoints(), static_cast<int>(c.codePoints.size()));
        std::vector<int> seen;
        // Iterating a Text yields the same ints as textToCodePoints.
        for (int cp : t) seen.push_back(cp);
        EXPECT_EQ(seen, c.codePoints);
        EXPECT_EQ(tu::textToCodePoints(t), c.codePoints);
    }
}

TEST(TextTest, CutShortSequencesNeverReadPastTheText)
{
    // A heap text whose last byte announces four bytes: the sanitizer run checks the reads.
    const std::string bytes = std::string(40, 'q') + "\xF0";
    // At 41 bytes the text is stored on the heap, where a read past its end would be outside the
    // block.
    const Text t(bytes.data(), static_cast<int>(bytes.size()));
    // 40 ASCII code points plus one truncated sequence make 41.
    EXPECT_EQ(t.lengthInCodePoints(), 41);
    // The bounded form stops at the end pointer even though the lead byte announces three more
    // bytes.
    EXPECT_EQ(tu::decodeUTF8(t.getText() + 40, t.getText() + 41), tu::kTruncatedSequence);
    // The unbounded form stops at the NUL after the bytes.
    EXPECT_EQ(tu::decodeUTF8(t.getText() + 40), tu::kTruncatedSequence);
    EXPECT_FALSE(tu::isValidCodePoint(tu::kTruncatedSequence));
}

TEST(TextTest, ValidityRule)
{
    struct Case
    {
        int value;
        bool valid;
    };
    // Valid values run from 0 to 0x10FFFF, leaving out the surrogates 0xD800 to 0xDFFF; negatives,
    // including the stray-byte results, are invalid.
    const Case cases[] = {{0, true},       {0x7F, true},   {0xD7FF, true},     {0xD800, false},
                          {0xDFFF, false}, {0xE000, true}, {0x10FFFF, true},   {0x110000, false},
                          {-1, false},     {-128, false},  {0x7FFFFFFF, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(tu::isValidCodePoint(c.value), c.valid);
    }
    EXPECT_FALSE(tu::isValidCodePoint(tu::decodeUTF8("\x80")));
    EXPECT_FALSE(tu::isValidCodePoint(tu::decodeUTF8("\xF8")));
    EXPECT_FALSE(tu::isValidCodePoint(tu::decodeUTF8("\xED\xA0\x80"))); // a surrogate
    // isValidCodePoint looks only at the value, so an overlong encoding of a valid value passes
    // here, while isValidUTF8 below rejects it.
    EXPECT_TRUE(tu::isValidCodePoint(tu::decodeUTF8("\xC0\x80")));      // overlong, accepted
}

TEST(TextTest, WellFormedUTF8)
{
    struct Case
    {
        const char* name;
        std::string bytes;
        bool valid;
    };
    // isValidUTF8 needs every sequence to be complete, in its shortest form and in range; a NUL is
    // fine by itself but not inside a sequence.
    const Case cases[] = {
        {"empty", "", true},
        {"ASCII with a NUL", std::string("a\0b", 3), true},
        {"every length", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB9", true},
        {"the highest code point", "\xF4\x8F\xBF\xBF", true},
        {"a byte that never starts a sequence", "x\xFF\">", false},
        {"a stray continuation byte", "\x80", false},
        {"a lead byte at the end", "abc\xE2\x82", false},
        {"a lead byte before ASCII",
         "\xC3"
         "A",
         false},
        {"a lead byte before a NUL", std::string("\xC3\0", 2), false},
        {"overlong", "\xC0\x80", false},
        {"overlong in three bytes", "\xE0\x80\xAF", false},
        {"a surrogate", "\xED\xA0\x80", false},
        {"beyond the highest code point", "\xF4\x90\x80\x80", false},
        {"a five-byte lead", "\xF8\x88\x80\x80\x80", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tu::isValidUTF8(c.bytes.data(), c.bytes.size()), c.valid);
    }
    // The length is authoritative: a sequence that runs past it is cut short.
    EXPECT_FALSE(tu::isValidUTF8("\xC3\xA9", 1));
    // A null pointer with length 0 is the empty text, which is valid.
    EXPECT_TRUE(tu::isValidUTF8(nullptr, 0));
}

TEST(TextTest, EncodeWritesUTF8OrNothing)
{
    struct Case
    {
        int codePoint;
        std::string bytes;
    };
    // The cases sit on the length boundaries: up to 0x7F takes one byte, 0x80 to 0x7FF two, 0x800
    // to 0xFFFF three and 0x10000 to 0x10FFFF four; a surrogate, a value past 0x10FFFF and -1
    // write nothing.
    const Case cases[] = {{0x41, "A"},
                          {0x7F, "\x7F"},
                          {0x80, "\xC2\x80"},
                          {0xE9, "\xC3\xA9"},
                          {0x7FF, "\xDF\xBF"},
                          {0x800, "\xE0\xA0\x80"},
                          {0x20AC, "\xE2\x82\xAC"},
                          {0xD7FF, "\xED\x9F\xBF"},
                          {0xD800, ""},
                          {0xDFFF, ""},
                          {0xE000, "\xEE\x80\x80"},
                          {0xFFFF, "\xEF\xBF\xBF"},
                          {0x10000, "\xF0\x90\x80\x80"},
                          {0x10FFFF, "\xF4\x8F\xBF\xBF"},
                          {0x110000, ""},
                          {-1, ""}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.codePoint);
        // Zeroed so that the unbounded decodeUTF8 below finds a NUL after the written bytes.
        char buffer[8] = {};
        // encodeUTF8 returns one past the last byte written, which is buffer itself when it writes
        // nothing.
        char* end = tu::encodeUTF8(c.codePoint, buffer);
        EXPECT_EQ(std::string(buffer, end), c.bytes);
        if (!c.bytes.empty())
        {
            EXPECT_EQ(tu::decodeUTF8(buffer), c.codePoint);
            // sequenceLength reads only the lead byte and must agree with the number of bytes
            // written.
            EXPECT_EQ(tu::sequenceLength(buffer[0]), static_cast<int>(c.bytes.size()));
        }
    }
}

TEST(TextTest, EveryValidCodePointSurvivesARoundTrip)
{
    // Every value below 0x1000 is tried, then every 97th value up to 0x10FFFF, which keeps the
    // loop short while still sampling each encoded length.
    for (int c = 0; c < 0x110000; c += (c < 0x1000 ? 1 : 97))
    {
        if (!tu::isValidCodePoint(c)) continue;
        // Not zeroed, so the decode must use the bounded form with end.
        char buffer[8];
        char* end = tu::encodeUTF8(c, buffer);
        ASSERT_EQ(tu::decodeUTF8(buffer, end), c) << c;
        ASSERT_EQ(tu::sequenceLength(buffer[0]), end - buffer) << c;
    }
}

TEST(TextTest, CodePointPredicates)
{
    struct Case
    {
        int c;
        bool whitespace, cjk, latin, digit;
    };
    // In these cases isLatin holds up to 0xFF and not from 0x100 on, isDigit holds only for ASCII
    // '0' to '9', whitespace takes in 0x85, 0xA0 and the Unicode spaces but not 8 or 0x200B, and
    // 0x3000 is both whitespace and CJK.
    const Case cases[] = {
        {' ', true, false, true, false},      {'\t', true, false, true, false},
        {'\r', true, false, true, false},     {8, false, false, true, false},
        {0x85, true, false, true, false},     {0xA0, true, false, true, false},
        {0x1680, true, false, false, false},  {0x2000, true, false, false, false},
        {0x200A, true, false, false, false},  {0x200B, false, false, false, false},
        {0x202F, true, false, false, false},  {0x205F, true, false, false, false},
        {0x3000, true, true, false, false},   {'0', false, false, true, true},
        {'9', false, false, true, true},      {'/', false, false, true, false},
        {':', false, false, true, false},     {0x660, false, false, false, false},
        {0xFF11, false, false, false, false}, {0x2E80, false, true, false, false},
        {0x2FDF, false, true, false, false},  {0x2FE0, false, false, false, false},
        {0x4E2D, false, true, false, false},  {0x9FC0, false, false, false, false},
        {0xAC00, false, true, false, false},  {0xD7AF, false, true, false, false},
        {0xF900, false, true, false, false},  {0xFE4F, false, true, false, false},
        {0xFE50, false, false, false, false}, {0xFF, false, false, true, false},
        {0x100, false, false, false, false},  {-1, false, false, false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.c);
        EXPECT_EQ(tu::isWhitespace(c.c), c.whitespace);
        // isNotWhitespace must be the exact negation of isWhitespace in every case, -1 included.
        EXPECT_EQ(tu::isNotWhitespace(c.c), !c.whitespace);
        EXPECT_EQ(tu::isCJK(c.c), c.cjk);
        EXPECT_EQ(tu::isLatin(c.c), c.latin);
        EXPECT_EQ(tu::isDigit(c.c), c.digit);
    }
}

} // namespace
