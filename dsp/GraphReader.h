// Reading graph descriptions: safe parsing of description text and the attribute value kinds
// that the reader uses (names, paths, integers, reals).
#pragma once

#include "core/Path.h"
#include "core/Symbol.h"

#include <cstddef>
#include <memory>

namespace juce
{
class String;
class XmlElement;
} // namespace juce

namespace ka
{

// Elements nested deeper than this make the text unreadable (the XML parser recurses).
constexpr int kMaxDescriptionDepth = 128;

// Why XML text must not reach JUCE's parser, or null when it may. The text is walked as the
// parser reads it, and refused when it is not well-formed UTF-8 or holds a zero byte (the parser
// would read past its end), holds a processing instruction after the start of the document
// element (among elements the parser can loop for ever on one), declares entities (a document
// type declaration with an internal subset, which could expand without bound), refers to an
// entity whose name the parser would read as elements, ends inside a character reference (the
// parser steps past the end), has a character reference to no character (zero, a surrogate or
// beyond U+10FFFF: the parser would put text that is not UTF-8 into a value), nests elements deeper
// than kMaxDescriptionDepth (the parser recurses) or has a name beyond ASCII where the parser's
// reading of it depends on the locale. outerElementOnly: the caller parses the document element
// alone, without its children, so their nesting does not matter and the element's own names may be
// beyond ASCII. Every reader of XML from outside asks this first.
const char* checkXmlText(const char* bytes, std::size_t length, bool outerElementOnly = false);

// Parses description text into its document element. Text that checkXmlText refuses or that
// does not parse writes "description parse error: " and the reason to the debug stream and
// gives null. Comments, whitespace, an XML declaration and a plain document type declaration are
// accepted.
std::unique_ptr<juce::XmlElement> parseGraphDescription(const juce::String& text);

// Whether the element's tag is the name, compared without regard to case.
bool hasTag(const juce::XmlElement& element, const char* tag);

// Attribute values of a description element. Attribute names match exactly.
namespace graphXml
{
// The attribute's text as a symbol; the null symbol when absent or empty.
Symbol nameAttribute(const juce::XmlElement& element, const char* attribute);
// The attribute's text parsed as a slash-separated path; the empty path when absent or empty.
Path pathAttribute(const juce::XmlElement& element, const char* attribute);
// The leading decimal integer of the attribute's text, with optional sign ("1." reads 1),
// saturated to the int range; 0 without digits, the default when absent.
int integerAttribute(const juce::XmlElement& element, const char* attribute, int defaultValue);
// The leading decimal number of the attribute's text, with optional sign, fraction and exponent
// ("20000." reads 20000), limited to the finite float range; 0 without a number, the default
// when absent.
float realAttribute(const juce::XmlElement& element, const char* attribute, float defaultValue);

// The same readings of plain text (UTF-8, NUL-terminated).
int parseInteger(const char* text);
float parseReal(const char* text);
} // namespace graphXml

} // namespace ka
