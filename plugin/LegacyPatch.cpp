// Reading the XML patches of earlier versions and JUCE's chunk form around them.
#include "plugin/LegacyPatch.h"

#include "core/Signal.h"
#include "core/TextStream.h"
#include "dsp/GraphReader.h"

#include <cctype>
#include <cmath>
#include <cstring>
#include <string_view>

namespace ka
{

namespace
{

std::uint32_t readLittleEndian32(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

void writeLittleEndian32(unsigned char* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

constexpr std::uint32_t kRenamesUpTo = 0x010200;
constexpr std::uint32_t kMatrixLayoutSince = 0x010300;

// Sequencer step names of version 1.2.0 and before: "seq_value" is step 0, "seq_value#n" step n.
Symbol renamedStep(const juce::String& name)
{
    for (const char* base : {"seq_value", "seq_pulse"})
    {
        if (name == base) return Symbol((juce::String(base) + "0").toRawUTF8());
        const juce::String prefix = juce::String(base) + "#";
        if (name.startsWith(prefix))
        {
            const juce::String digits = name.substring(prefix.length());
            if (digits.isEmpty() || digits.length() > 2 || !digits.containsOnly("0123456789"))
                continue;
            const int n = digits.getIntValue();
            if (n >= 1 && n <= 15)
                return Symbol((juce::String(base) + juce::String(n)).toRawUTF8());
        }
    }
    return {};
}

// An old parameter name in today's form. The parser hands the name over decoded, so the byte
// 0xB7 arrives as the code point U+00B7.
juce::String legacyNameAsAlias(const juce::String& name)
{
    return name.replaceCharacter(':', '#').replaceCharacter(static_cast<juce::juce_wchar>(0xB7),
                                                            '*');
}

// Whether the text starts, after white space and a sign, with a decimal number ("inf", "nan" and
// words do not).
bool holdsNumber(const char* text)
{
    while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r') ++text;
    if (*text == '+' || *text == '-') ++text;
    if (*text == '.') ++text;
    return *text >= '0' && *text <= '9';
}

// Whether "<!DOCTYPE" stands anywhere in the text, in any case.
bool declaresDocumentType(std::string_view text)
{
    static constexpr char kWord[] = "doctype";
    for (std::size_t at = text.find("<!"); at != std::string_view::npos;
         at = text.find("<!", at + 2))
    {
        if (text.size() - at < 9) return false;
        std::size_t i = 0;
        while (i < 7 && std::tolower(static_cast<unsigned char>(text[at + 2 + i])) == kWord[i]) ++i;
        if (i == 7) return true;
    }
    return false;
}

} // namespace

void copyXmlToBinary(const juce::XmlElement& element, juce::MemoryBlock& destination)
{
    destination.reset();
    {
        juce::MemoryOutputStream out(destination, false);
        out.writeInt(static_cast<int>(kBinaryXmlMagic));
        out.writeInt(0);
        element.writeTo(out, juce::XmlElement::TextFormat().singleLine());
        out.writeByte(0);
    }
    auto* bytes = static_cast<unsigned char*>(destination.getData());
    writeLittleEndian32(bytes + 4, static_cast<std::uint32_t>(destination.getSize() - 9));
}

bool isBinaryXml(const void* data, std::size_t size)
{
    return data != nullptr && size > 8 &&
           readLittleEndian32(static_cast<const unsigned char*>(data)) == kBinaryXmlMagic;
}

std::unique_ptr<juce::XmlElement> getXmlFromBinary(const void* data, std::size_t size)
{
    if (!isBinaryXml(data, size)) return nullptr;
    const auto* bytes = static_cast<const unsigned char*>(data);
    const std::uint32_t stored = readLittleEndian32(bytes + 4);
    if (stored == 0 || stored > 0x7fffffffu) return nullptr;
    const std::size_t length = std::min<std::size_t>(size - 8, stored);
    const char* text = reinterpret_cast<const char*>(bytes + 8);
    // The stored text ends at its zero byte, if one comes first.
    const void* zero = std::memchr(text, 0, length);
    const std::size_t used =
        zero != nullptr ? static_cast<std::size_t>(static_cast<const char*>(zero) - text) : length;
    return parseLegacyXml(text, used);
}

std::unique_ptr<juce::XmlElement> parseLegacyXml(const char* bytes, std::size_t length)
{
    if (bytes == nullptr) length = 0;
    const std::string_view text(bytes != nullptr ? bytes : "", length);
    auto refuse = [](const char* reason)
    {
        debug() << "ERROR parsing patch: " << reason << "\n";
        return nullptr;
    };
    // Before the parser sees it: the parser's time grows faster than the number of attributes.
    if (length > kMaxLegacyPatchBytes) return refuse("the text is too long");
    if (declaresDocumentType(text)) return refuse("a document type declaration is not read");
    if (const char* reason = checkXmlText(text.data(), text.size(), true)) return refuse(reason);
    const juce::String juceText = juce::String::fromUTF8(text.data(), static_cast<int>(length));
    // The parser takes an element cut short for a whole one, with the attributes it got so far.
    if (!juceText.trimEnd().endsWithChar('>'))
        return refuse("the text ends before its element does");
    juce::XmlDocument document(juceText);
    std::unique_ptr<juce::XmlElement> element = document.getDocumentElement(true);
    if (element == nullptr)
    {
        const juce::String error = document.getLastParseError();
        debug() << "ERROR parsing patch: " << (error.isEmpty() ? "no element" : error.toStdString())
                << "\n";
    }
    return element;
}

std::unique_ptr<juce::XmlElement> parseLegacyXml(const juce::String& text)
{
    const char* bytes = text.toRawUTF8();
    return parseLegacyXml(bytes, std::strlen(bytes));
}

namespace legacy
{

std::uint32_t readVersion(const juce::XmlElement& patch)
{
    // Read with the saturating parser: JUCE's own overflows on a long run of digits.
    return static_cast<std::uint32_t>(
        graphXml::parseInteger(patch.getStringAttribute("pluginVersion").toRawUTF8()));
}

bool isReadablePatch(const juce::XmlElement& patch, const juce::String& productName,
                     std::uint32_t currentVersion)
{
    if (!patch.hasTagName(productName))
    {
        debug() << "KAPluginProcessor::setStateFromXML: not a patch of "
                << productName.toStdString() << "!\n";
        return false;
    }
    if (readVersion(patch) > currentVersion)
    {
        debug() << "KAPluginProcessor::setStateFromXML: saved program version is newer than "
                   "plugin version!\n";
        return false;
    }
    return true;
}

Symbol symbolFromLegacyParamName(const juce::String& name)
{
    return Symbol(legacyNameAsAlias(name).toRawUTF8());
}

Assignments readParameters(const juce::XmlElement& patch,
                           const std::function<bool(Symbol)>& isParameter)
{
    Assignments out;
    const std::uint32_t version = readVersion(patch);

    const juce::String scaleDir = patch.getStringAttribute("scaleDir");
    const juce::String scaleName = patch.getStringAttribute("scaleName");
    juce::String scale = "12-equal";
    if (scaleName.isNotEmpty())
        scale = scaleDir.isNotEmpty() ? scaleDir + "/" + scaleName + ".scl" : scaleName;
    out.emplace_back(Symbol("key_scale"), KAProperty(Text(scale.toRawUTF8())));
    out.emplace_back(Symbol("preset"),
                     KAProperty(Text(patch.getStringAttribute("presetName").toRawUTF8())));

    // JUCE finds an attribute by index by walking its list from the start, so a patch of many
    // attributes is read from a copy whose first attribute is taken off at each step.
    // (A parsed attribute always has a name, so an empty one means the list is done.)
    juce::XmlElement rest(patch);
    for (;;)
    {
        const juce::String attribute = rest.getAttributeName(0);
        if (attribute.isEmpty()) break;
        const juce::String value = rest.getAttributeValue(0);
        rest.removeAttribute(juce::Identifier(attribute));
        if (attribute.contains("patcher_input_")) continue;
        const char* valueText = value.toRawUTF8();
        if (!holdsNumber(valueText)) continue;
        // Saturates at the float range, where JUCE's reader would overflow its exponent.
        const KAProperty property(graphXml::parseReal(valueText));

        // Looked up without interning: a patch from outside may hold any number of names.
        const juce::String converted = legacyNameAsAlias(attribute);
        const Symbol name = Symbol::find(converted.toRawUTF8());
        if (!name.isEmpty() && isParameter(name))
        {
            out.emplace_back(name, property);
            continue;
        }
        if (version > kRenamesUpTo) continue;
        const Symbol renamed = renamedStep(converted);
        if (renamed.isEmpty()) continue;
        if (isParameter(renamed))
            out.emplace_back(renamed, property);
        else
            debug() << "KAPluginProcessor::setStateFromXML: no such parameter! \n";
    }
    return out;
}

KASignal readPatcherMatrix(const juce::XmlElement& patch)
{
    const std::uint32_t version = readVersion(patch);
    const bool oldLayout = version < kMatrixLayoutSince;
    auto sourceMap = [oldLayout](int s) { return !oldLayout || s < 5 ? s : s + 2; };
    auto destinationMap = [oldLayout](int k)
    {
        if (!oldLayout) return k;
        if (k < 3) return 2 * k;
        if (k < 7) return k + 2;
        return k + 4;
    };

    KASignal matrix(kMatrixSources, kMatrixDestinations, 1);
    for (int n = 1; n <= kMatrixSources; ++n)
    {
        const juce::String row = patch.getStringAttribute("patcher_input_" + juce::String(n));
        const int column = sourceMap(n - 1);
        for (int k = 0; k < juce::jmin(row.length(), kMatrixDestinations); ++k)
        {
            if (row[k] != '1') continue;
            const int destination = destinationMap(k);
            if (column < kMatrixSources && destination < kMatrixDestinations)
                matrix(column, destination) = 1.0f;
        }
    }
    return matrix;
}

} // namespace legacy
} // namespace ka
