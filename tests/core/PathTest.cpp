// Tests of proc paths: parsing, tails, copy numbers and printing.
#include "core/Path.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace
{

using ka::Path;
using ka::Symbol;
using ka::Text;

// Copies each element's text using its byte length.
std::vector<std::string> elements(const Path& path)
{
    std::vector<std::string> out;
    for (Symbol s : path) out.emplace_back(s.getText().getText(), s.getText().lengthInBytes());
    return out;
}

std::string printed(const Path& path)
{
    std::ostringstream out;
    out << path;
    return out.str();
}

// Builds "p1/p2/.../pn" for n parts.
std::string numberedParts(int n)
{
    std::string text;
    for (int i = 1; i <= n; ++i) text += (i > 1 ? "/p" : "p") + std::to_string(i);
    return text;
}

TEST(PathTest, ParsingSlashSeparatedText)
{
    struct Case
    {
        std::string text;
        std::vector<std::string> elements;
    };
    std::vector<std::string> first15;
    for (int i = 1; i <= 15; ++i) first15.push_back("p" + std::to_string(i));
    // A leading or trailing slash gives an empty part, and so do two slashes in a row; an empty
    // string is one empty part. Only the first 15 parts of 16 or 40 are kept, while 150-byte parts
    // are kept whole.
    const Case cases[] = {
        {"a/b/c", {"a", "b", "c"}},
        {"osc/gain", {"osc", "gain"}},
        {"/osc", {"", "osc"}},
        {"osc/", {"osc", ""}},
        {"a//b", {"a", "", "b"}},
        {"", {""}},
        {"/", {"", ""}},
        {"voice", {"voice"}},
        {"v\xC3\xB6ice/\xE2\x82\xAC", {"v\xC3\xB6ice", "\xE2\x82\xAC"}},
        // Stray bytes and surrogates are dropped from the parts.
        {"a\x80"
         "b/c\xED\xA0\x80",
         {"ab", "c"}},
        // A byte announcing a longer sequence swallows the slash after it.
        {"a\xC3/b",
         {"a\xC3\xAF"
          "b"}},
        {numberedParts(16), first15},
        {numberedParts(40), first15},
        {std::string(150, 'x') + "/" + std::string(150, 'y'),
         {std::string(150, 'x'), std::string(150, 'y')}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        // Parsing from a C string, from Text and by appending must all agree, and a parsed path
        // has copy number 0.
        const Path fromC(c.text.c_str());
        EXPECT_EQ(elements(fromC), c.elements);
        EXPECT_EQ(fromC.getCount(), static_cast<int>(c.elements.size()));
        EXPECT_EQ(fromC.getCopyNumber(), 0);
        const Path fromText(Text(c.text.c_str()));
        EXPECT_EQ(elements(fromText), c.elements);
        Path appended;
        appended.parsePathString(c.text.c_str());
        EXPECT_EQ(elements(appended), c.elements);
    }
}

TEST(PathTest, TailsKeepTheCopyNumber)
{
    Path path("a/b/c");
    path.setCopyNumber(2);
    // tail drops the first element and keeps the copy number. This continues down to an empty
    // path, whose tail is still empty.
    const Path t1 = path.tail();
    EXPECT_EQ(elements(t1), (std::vector<std::string>{"b", "c"}));
    EXPECT_EQ(t1.getCopyNumber(), 2);
    const Path t2 = t1.tail();
    EXPECT_EQ(elements(t2), (std::vector<std::string>{"c"}));
    const Path t3 = t2.tail();
    EXPECT_EQ(t3.getCount(), 0);
    EXPECT_EQ(t3.getCopyNumber(), 2);
    EXPECT_EQ(t3.tail().getCount(), 0);
    EXPECT_EQ(Path().tail().getCount(), 0);
    // The original is untouched.
    EXPECT_EQ(elements(path), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(PathTest, BuildingAndClearing)
{
    const Path voice(Symbol("voice"));
    EXPECT_EQ(voice.getCount(), 1);
    EXPECT_EQ(voice[0], Symbol("voice"));

    Path path;
    EXPECT_EQ(path.getCount(), 0);
    // Adding 20 symbols stops at kMaxElements, and parsing more text into a full path adds
    // nothing.
    for (int i = 0; i < 20; ++i) path.addSymbol(Symbol(("e" + std::to_string(i)).c_str()));
    EXPECT_EQ(path.getCount(), Path::kMaxElements);
    EXPECT_EQ(path[14], Symbol("e14"));
    path.parsePathString("more/parts");
    EXPECT_EQ(path.getCount(), Path::kMaxElements);

    Path appended("a");
    // parsePathString appends after the existing elements rather than replacing them.
    appended.parsePathString("b/c");
    EXPECT_EQ(elements(appended), (std::vector<std::string>{"a", "b", "c"}));

    const Path copy = appended;
    appended.setCopyNumber(4);
    // clear resets the copy number as well as the elements, and the copy taken earlier is
    // unaffected.
    appended.clear();
    EXPECT_EQ(appended.getCount(), 0);
    EXPECT_EQ(appended.getCopyNumber(), 0);
    EXPECT_EQ(elements(copy), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(PathTest, Printing)
{
    struct Case
    {
        const char* text; // null for the empty path
        int copyNumber;
        const char* printed;
    };
    // Each element prints as a slash followed by its text, and a nonzero copy number adds "(#n)".
    // An empty element prints as a bare slash, so "/osc" gives "//osc" and "" gives "/". An empty
    // path prints only its copy number.
    const Case cases[] = {{"a/b", 0, "/a/b"},   {nullptr, 0, ""}, {"a/b", 3, "/a/b(#3)"},
                          {"/osc", 0, "//osc"}, {"", 0, "/"},     {"x", 255, "/x(#255)"},
                          {nullptr, 7, "(#7)"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.printed);
        Path path = c.text ? Path(c.text) : Path();
        // The copy number is 8-bit, so 255 is the largest value tested.
        path.setCopyNumber(static_cast<std::uint8_t>(c.copyNumber));
        EXPECT_EQ(printed(path), c.printed);
    }
    // Printing and parsing again does not give the same path: the printed text begins with '/'.
    EXPECT_EQ(elements(Path(printed(Path("a/b")).c_str())),
              (std::vector<std::string>{"", "a", "b"}));
}

} // namespace
