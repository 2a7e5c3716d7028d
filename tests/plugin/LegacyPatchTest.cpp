// Tests of legacy XML patches: JUCE's binary chunk form, the tag and version checks, the renamed
// parameters of old versions and the patcher rows of every version.
#include "plugin/LegacyPatch.h"

#include "core/Signal.h"
#include "support/DebugCapture.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <map>
#include <set>
#include <string>

namespace
{

using ka::Symbol;

// Sentinel that patchElement reads as "leave pluginVersion out"; no test passes INT_MIN as a real
// version.
constexpr int kNoVersion = INT_MIN;

// Builds an empty patch element with the tag the reader expects, optionally carrying a version.
// For example, 0x010803 is stored as the decimal attribute "67587", which the text check further
// down expects.
juce::XmlElement patchElement(int version)
{
    juce::XmlElement e("Velko");
    if (version != kNoVersion) e.setAttribute("pluginVersion", version);
    return e;
}

TEST(BinaryXml, WrapsTheElementInJucesChunkForm)
{
    juce::XmlElement e = patchElement(0x010803);
    e.setAttribute("osc_ratio", 2.5);
    juce::MemoryBlock block;
    // The block is not empty before the call. The header checks at offset 0 show that
    // copyXmlToBinary replaces its contents rather than appending after them.
    block.append("old", 3);
    ka::copyXmlToBinary(e, block);

    const auto* bytes = static_cast<const unsigned char*>(block.getData());
    // Eight header bytes plus at least one byte of text must be present before the fixed offsets
    // below are read.
    ASSERT_GT(block.getSize(), 9u);
    EXPECT_EQ(bytes[0], 0x56);
    EXPECT_EQ(bytes[1], 0x43);
    EXPECT_EQ(bytes[2], 0x32);
    EXPECT_EQ(bytes[3], 0x21);
    // Bytes 4 to 7 hold the text length in little-endian order, so bytes[4] is the least
    // significant.
    const std::uint32_t length = bytes[4] | (bytes[5] << 8) | (bytes[6] << 16) |
                                 (static_cast<std::uint32_t>(bytes[7]) << 24);
    // The block is the 8-byte header, then the text, then one terminating zero. So the stored
    // length is the size minus 9, and it does not count the zero.
    EXPECT_EQ(length, block.getSize() - 9);
    EXPECT_EQ(bytes[block.getSize() - 1], 0) << "the text ends with a zero byte";
    // The text starts right after the 8-byte header.
    const std::string text(reinterpret_cast<const char*>(bytes + 8), length);
    EXPECT_EQ(text.find('\n'), std::string::npos) << "one line";
    EXPECT_NE(text.find("<Velko pluginVersion=\"67587\" osc_ratio=\"2.5\"/>"), std::string::npos)
        << text;

    // A round trip: reading the same block back gives the tag and the attribute value that were
    // written.
    const auto read = ka::getXmlFromBinary(block.getData(), block.getSize());
    ASSERT_NE(read, nullptr);
    EXPECT_TRUE(read->hasTagName("Velko"));
    EXPECT_EQ(read->getDoubleAttribute("osc_ratio"), 2.5);
}

TEST(BinaryXml, RefusesBytesThatAreNotInTheForm)
{
    juce::MemoryBlock good;
    ka::copyXmlToBinary(patchElement(0x010803), good);
    const auto* g = static_cast<const char*>(good.getData());

    // The capture collects the error messages that the refusals below log, so they do not reach
    // the real output.
    velko::test::DebugCapture capture;
    const std::string json = "{\"patch\": {}}";
    EXPECT_FALSE(ka::isBinaryXml(json.data(), json.size()));
    EXPECT_EQ(ka::getXmlFromBinary(json.data(), json.size()), nullptr);
    // A length of 8 is exactly the header, with no text after it.
    EXPECT_FALSE(ka::isBinaryXml(g, 8)) << "nothing after the header";
    // A null pointer is refused even when a nonzero size is claimed.
    EXPECT_EQ(ka::getXmlFromBinary(nullptr, 100), nullptr);

    // A stored length of zero.
    std::string zeroLength(g, good.getSize());
    // Clears all four bytes of the length field while the rest of the block stays intact.
    std::memset(&zeroLength[4], 0, 4);
    EXPECT_EQ(ka::getXmlFromBinary(zeroLength.data(), zeroLength.size()), nullptr);

    // A stored length beyond the block is cut at the block's end: the element still parses as
    // long as its text is whole; cut into the element it does not.
    std::string longLength(g, good.getSize());
    // Byte 7 is the top byte of the length, so 0x7f makes the stored length far larger than the
    // block.
    longLength[7] = 0x7f;
    EXPECT_NE(ka::getXmlFromBinary(longLength.data(), longLength.size()), nullptr);
    // Passing half the block plus the header cuts the text inside the element, so parsing fails
    // and logs an error.
    EXPECT_EQ(ka::getXmlFromBinary(g, good.getSize() / 2 + 8), nullptr);
    EXPECT_NE(capture.text().find("ERROR parsing patch: "), std::string::npos);
}

TEST(BinaryXml, RefusesADocumentTypeDeclaration)
{
    velko::test::DebugCapture capture;
    const juce::String text =
        "<?xml version=\"1.0\"?><!DOCTYPE Velko [<!ENTITY a \"&a;&a;\">]><Velko x=\"&a;\"/>";
    EXPECT_EQ(ka::parseLegacyXml(text), nullptr);
    // The declaration defines an entity that refers to itself twice. The whole text is refused
    // before any expansion, with exactly this one message.
    EXPECT_EQ(capture.text(), "ERROR parsing patch: a document type declaration is not read\n");
}

// The parser is never given text it would read past the end of or loop on; each is refused with
// a message, whether it comes as text or in a binary chunk.
TEST(LegacyXml, RefusesTextTheParserCannotReadSafely)
{
    // Each case pairs a raw text with the exact reason the parser must log for it.
    const struct
    {
        const char* name;
        std::string text;
        const char* reason;
    } cases[] = {
        {"a byte that is not UTF-8", "<Velko a=\"x\xFF\">", "the text is not UTF-8"},
        {"a sequence cut short", "<Velko a=\"x\xE2\x82\"/>", "the text is not UTF-8"},
        {"an overlong quote", "<Velko a=\"x\xC0\xA2/>", "the text is not UTF-8"},
        {"a zero byte", std::string("<Velko a=\"1\0\"/>", 15), "the text holds a zero byte"},
        {"a processing instruction among elements", "<Velko a=\"1\"><?x version?>...?></Velko>",
         "a processing instruction after the first element"},
    };
    // Each case is checked twice: once as plain text and once wrapped in a hand-built chunk, so
    // both entry points refuse it.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        velko::test::DebugCapture capture;
        EXPECT_EQ(ka::parseLegacyXml(c.text.data(), c.text.size()), nullptr);
        // take() both returns and clears the captured text, so the chunk check below sees only its
        // own message.
        EXPECT_EQ(capture.take(), "ERROR parsing patch: " + std::string(c.reason) + "\n");

        // The same text in JUCE's chunk form: the magic number, the length, the text, a zero.
        std::string chunk = "VC2!";
        const auto length = static_cast<std::uint32_t>(c.text.size());
        // Appends the length one byte at a time, lowest byte first, matching the order checked in
        // the first test.
        for (int i = 0; i < 4; ++i) chunk += static_cast<char>((length >> (8 * i)) & 0xFF);
        chunk += c.text;
        chunk += '\0';
        EXPECT_EQ(ka::getXmlFromBinary(chunk.data(), chunk.size()), nullptr);
        // Only that some message was logged is checked here, not its wording.
        EXPECT_NE(capture.take(), "");
    }
    // A control case: an XML declaration and a correct two-byte UTF-8 sequence are accepted, and
    // the value comes back decoded from UTF-8.
    const std::string good = "<?xml version=\"1.0\"?><Velko presetName=\"caf\xC3\xA9\"/>";
    const auto element = ka::parseLegacyXml(good.data(), good.size());
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(element->getStringAttribute("presetName"), juce::String::fromUTF8("caf\xC3\xA9"));
}

TEST(LegacyXml, ReadsOnlyTheOuterElement)
{
    // The child element is dropped rather than kept, while the outer element's attributes are
    // still read.
    const auto element = ka::parseLegacyXml("<Velko a=\"1\"><child b=\"2\"/></Velko>");
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(element->getNumChildElements(), 0);
    EXPECT_EQ(element->getIntAttribute("a"), 1);
}

TEST(LegacyXml, RefusesATextCutShort)
{
    // The texts are cut at different points: inside an attribute, before the closing bracket,
    // after the tag name, and the empty string.
    for (const char* text : {"<Velko pluginVersion=\"67587\" osc_ratio=",
                             "<Velko pluginVersion=\"67587\" osc_ratio=\"1\"", "<Velko", ""})
    {
        SCOPED_TRACE(text);
        velko::test::DebugCapture capture;
        EXPECT_EQ(ka::parseLegacyXml(text), nullptr);
        // rfind with start 0 returning 0 means the captured text begins with the prefix; the rest
        // of the message is not checked.
        EXPECT_EQ(capture.text().rfind("ERROR parsing patch: ", 0), 0u);
    }
    // Trailing white space after a complete element is not treated as a cut or as extra content.
    EXPECT_NE(ka::parseLegacyXml("<Velko a=\"1\"/>\n\t "), nullptr) << "white space after";
}

TEST(LegacyXml, AcceptsOnlyThisProductUpToThisVersion)
{
    const struct
    {
        const char* name;
        juce::XmlElement element;
        bool readable;
        const char* message;
    } cases[] = {
        {"this version", patchElement(0x010803), true, ""},
        {"an old version", patchElement(66000), true, ""},
        {"no version", patchElement(kNoVersion), true, ""},
        {"a newer version", patchElement(0x010804), false,
         "KAPluginProcessor::setStateFromXML: saved program version is newer than plugin "
         "version!\n"},
        {"a negative version, read as unsigned", patchElement(-5), false,
         "KAPluginProcessor::setStateFromXML: saved program version is newer than plugin "
         "version!\n"},
        {"another product", juce::XmlElement("Other"), false,
         "KAPluginProcessor::setStateFromXML: not a patch of Velko!\n"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        velko::test::DebugCapture capture;
        // The arguments are the element, the expected tag and the current version. A missing
        // version is readable, and a version above the current one is refused with a message.
        EXPECT_EQ(ka::legacy::isReadablePatch(c.element, "Velko", 0x010803), c.readable);
        EXPECT_EQ(capture.text(), c.message);
    }
}

TEST(LegacyXml, ConvertsOldParameterNames)
{
    // A colon before the step number becomes '#'. The two-byte UTF-8 sequence after key_out
    // becomes '*'. A name without either passes unchanged.
    EXPECT_EQ(ka::legacy::symbolFromLegacyParamName("seq_value:3"), Symbol("seq_value#3"));
    EXPECT_EQ(ka::legacy::symbolFromLegacyParamName(juce::String::fromUTF8("key_out\xC2\xB7")),
              Symbol("key_out*"));
    EXPECT_EQ(ka::legacy::symbolFromLegacyParamName("osc_ratio"), Symbol("osc_ratio"));
}

// The parameters a legacy patch can name in these tests.
const std::set<std::string> kParameters = {"osc_ratio",  "seq_value0", "seq_value3", "seq_value15",
                                           "seq_pulse0", "seq_pulse2", "env1_decay"};

// The predicate that readParameters uses to decide whether a name, after any rename, is a
// published parameter.
bool isParameter(Symbol name)
{
    return kParameters.count(name.getText().getText()) != 0;
}

// Collects everything readParameters yields into a map keyed by plain text, so tests can count and
// look up entries by name. The result always includes key_scale and preset.
std::map<std::string, KAProperty> readAll(const juce::XmlElement& e)
{
    // Published parameters are interned, as the processor's graph interns them; other names in a
    // patch are looked up without being added.
    for (const std::string& name : kParameters) Symbol(name.c_str());
    std::map<std::string, KAProperty> out;
    // Each item is a (Symbol, KAProperty) pair. A name that appears twice would keep its last
    // value.
    for (const auto& [name, value] : ka::legacy::readParameters(e, isParameter))
        out[name.getText().getText()] = value;
    return out;
}

// Colon-numbered sequencer names are renamed to the plain numbered form for 1.1.0 and 1.2.0 but
// not for 1.2.1. A bare seq_value or seq_pulse in 1.1.0 becomes step 0.
TEST(LegacyXml, ReadsParametersAndRenamesThoseOfOldVersions)
{
    const struct
    {
        const char* name;
        int version;
        const char* attribute;
        const char* parameter; // null: nothing set
    } cases[] = {
        {"a parameter", 0x010803, "osc_ratio", "osc_ratio"},
        {"step 3 of 1.1.0", 0x010100, "seq_value:3", "seq_value3"},
        {"step 3 of 1.2.0", 0x010200, "seq_value:3", "seq_value3"},
        {"step 3 of 1.2.1", 0x010201, "seq_value:3", nullptr},
        {"step 0 of 1.1.0", 0x010100, "seq_value", "seq_value0"},
        {"pulse 0 of 1.1.0", 0x010100, "seq_pulse", "seq_pulse0"},
        {"pulse 2 of 1.1.0", 0x010100, "seq_pulse:2", "seq_pulse2"},
        {"step 15 of 1.1.0", 0x010100, "seq_value:15", "seq_value15"},
        {"step 16 of 1.1.0", 0x010100, "seq_value:16", nullptr},
        {"step 0 of 1.1.0 by number", 0x010100, "seq_value:0", nullptr},
        {"an unknown name", 0x010100, "lfo_shape", nullptr},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        juce::XmlElement e = patchElement(c.version);
        e.setAttribute(c.attribute, 0.75);
        const auto read = readAll(e);
        // key_scale and preset are always present, so a case that sets nothing yields 2 entries
        // and a case that sets its parameter yields 3.
        EXPECT_EQ(read.size(), c.parameter != nullptr ? 3u : 2u) << "with key_scale and preset";
        if (c.parameter != nullptr)
        {
            ASSERT_EQ(read.count(c.parameter), 1u);
            EXPECT_EQ(read.at(c.parameter).getFloatValue(), 0.75f);
        }
    }
}

TEST(LegacyXml, ReportsARenameToANameThatIsNoParameter)
{
    velko::test::DebugCapture capture;
    juce::XmlElement e = patchElement(0x010100);
    e.setAttribute("seq_value:4", 1.0);
    // The rename yields seq_value4, which is not in kParameters. It is dropped and reported
    // instead of being set.
    EXPECT_EQ(readAll(e).count("seq_value4"), 0u);
    EXPECT_EQ(capture.text(), "KAPluginProcessor::setStateFromXML: no such parameter! \n");
}

TEST(LegacyXml, SkipsValuesThatAreNoFiniteNumbers)
{
    juce::XmlElement e = patchElement(0x010803);
    // The value "inf" is skipped, while the finite value next to it is still read.
    e.setAttribute("osc_ratio", "inf");
    e.setAttribute("env1_decay", "2.5");
    const auto read = readAll(e);
    EXPECT_EQ(read.count("osc_ratio"), 0u);
    EXPECT_EQ(read.at("env1_decay").getFloatValue(), 2.5f);
}

// Numbers beyond what a 32-bit integer or a float holds saturate instead of overflowing.
TEST(LegacyXml, HugeNumbersSaturate)
{
    // Versions too large for an int saturate. Either way the result compares as newer than
    // 0x010803 and is refused, while 66000.9 is accepted because it stays below the current
    // version.
    const struct
    {
        const char* version;
        bool readable;
    } versions[] = {{"99999999999", false},
                    {"-99999999999", false},
                    {"67587", true},
                    {"66000.9", true},
                    {"", true}};
    for (const auto& v : versions)
    {
        SCOPED_TRACE(v.version);
        juce::XmlElement e("Velko");
        e.setAttribute("pluginVersion", v.version);
        velko::test::DebugCapture capture;
        EXPECT_EQ(ka::legacy::isReadablePatch(e, "Velko", 0x010803), v.readable);
    }

    // Exponents out of range clamp to the largest float or to zero. Leading space, a trailing
    // point and text after the number do not stop the number being read.
    const struct
    {
        const char* text;
        float value;
    } values[] = {{"1e99999999999", 3.4028235e38f},
                  {"-1e99999999999", -3.4028235e38f},
                  {"1e-99999999999", 0.0f},
                  {"99999999999999999999999999999999999999999", 3.4028235e38f},
                  {" 20000.", 20000.0f},
                  {"2.5e-1x", 0.25f}};
    for (const auto& v : values)
    {
        SCOPED_TRACE(v.text);
        juce::XmlElement e = patchElement(0x010803);
        e.setAttribute("osc_ratio", v.text);
        const auto read = readAll(e);
        ASSERT_EQ(read.count("osc_ratio"), 1u);
        EXPECT_EQ(read.at("osc_ratio").getFloatValue(), v.value);
    }
}

// A non-empty name with a directory becomes "dir/name.scl". A name alone is used as it is, and an
// empty name falls back to "12-equal" even when a directory is set.
TEST(LegacyXml, NamesTheScaleAndThePreset)
{
    const struct
    {
        const char* dir;
        const char* name;
        const char* scale;
    } cases[] = {
        {"", "", "12-equal"},
        {"", "just", "just"},
        {"Historic", "werckmeister", "Historic/werckmeister.scl"},
        {"Historic", "", "12-equal"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.scale);
        juce::XmlElement e = patchElement(0x010803);
        // scaleDir is only written when non-empty, so the first two cases have no such attribute
        // at all.
        if (*c.dir) e.setAttribute("scaleDir", c.dir);
        e.setAttribute("scaleName", c.name);
        e.setAttribute("presetName", "Old Bass");
        const auto read = readAll(e);
        EXPECT_EQ(read.at("key_scale").getTextValue(), ka::Text(c.scale));
        EXPECT_EQ(read.at("preset").getTextValue(), ka::Text("Old Bass"));
    }
    // Without a presetName attribute, the preset entry is still present and holds empty text.
    EXPECT_EQ(readAll(patchElement(0)).at("preset").getTextValue(), ka::Text(""));
}

// Row N fills matrix column N-1, and each character of the row is one destination. In 1.3.0,
// character index i is destination i. In 1.2.0 both axes are remapped: source 6 goes to column 7,
// and character indices 1, 2, 3 and 7 go to destinations 2, 4, 5 and 11.
TEST(LegacyXml, ReadsPatcherRowsOfEveryVersion)
{
    const struct
    {
        const char* name;
        int version;
        int row;
        const char* cells;
        int column, destination; // the one cell set; -1 for none
    } cases[] = {
        {"1.3.0, first cell", 0x010300, 1, "1", 0, 0},
        {"1.2.0, first cell", 0x010200, 1, "1", 0, 0},
        {"no version, first cell", kNoVersion, 1, "1", 0, 0},
        {"1.2.0, source 6 destination 8", 0x010200, 6, "00000001", 7, 11},
        {"1.3.0, source 6 destination 8", 0x010300, 6, "00000001", 5, 7},
        {"1.2.0, destination 2", 0x010200, 1, "01", 0, 2},
        {"1.2.0, destination 3", 0x010200, 1, "001", 0, 4},
        {"1.2.0, destination 4", 0x010200, 1, "0001", 0, 5},
        {"1.2.0, source 14 falls outside", 0x010200, 14, "1", -1, -1},
        {"1.2.0, destination 28 falls outside", 0x010200, 1, "0000000000000000000000000001", -1,
         -1},
        {"1.3.0, last cell", 0x010300, 14, "0000000000000000000000000000001", 13, 30},
        {"1.3.0, characters past 31 are not read", 0x010300, 1, "00000000000000000000000000000001",
         -1, -1},
        {"2 is not 1", 0x010300, 1, "2", -1, -1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        juce::XmlElement e = patchElement(c.version);
        e.setAttribute("patcher_input_" + juce::String(c.row), c.cells);
        const KASignal matrix = ka::legacy::readPatcherMatrix(e);
        // Every version gives the same 14 by 31 by 1 matrix, whatever the row holds.
        EXPECT_EQ(matrix.getWidth(), 14);
        EXPECT_EQ(matrix.getHeight(), 31);
        EXPECT_EQ(matrix.getDepth(), 1);
        KASignal expected(14, 31, 1);
        // The expected matrix is all zero except at most one cell, indexed by (column,
        // destination).
        if (c.column >= 0) expected(c.column, c.destination) = 1.0f;
        EXPECT_EQ(matrix, expected);
    }
}

// A patcher row is read only into the matrix. readParameters leaves it out, so only key_scale and
// preset remain.
TEST(LegacyXml, PatcherRowsAreNoParameters)
{
    juce::XmlElement e = patchElement(0x010803);
    e.setAttribute("patcher_input_1", "1");
    const auto read = readAll(e);
    EXPECT_EQ(read.size(), 2u);
}

} // namespace
