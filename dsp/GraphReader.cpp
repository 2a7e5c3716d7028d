// The graph description reader: safe parsing, attribute values and the container operations
// that build a graph from its elements.
#include "dsp/GraphReader.h"

#include "core/MathUtils.h"
#include "core/Text.h"
#include "core/TextStream.h"
#include "dsp/ProcContainer.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

namespace
{

const ka::Symbol kFloatType("float");
const ka::Symbol kTextType("text");
const ka::Symbol kSignalType("signal");

// The biggest signal a "size" element may ask for, in elements.
constexpr long long kMaxParamSignalSize = 1 << 16;

bool startsWith(const char* p, const char* end, const char* prefix)
{
    const std::size_t n = std::strlen(prefix);
    return static_cast<std::size_t>(end - p) >= n && std::memcmp(p, prefix, n) == 0;
}

// Where the terminator starts, or null when it does not occur before the end.
const char* find(const char* p, const char* end, const char* terminator)
{
    const std::size_t n = std::strlen(terminator);
    for (; p + n <= end; ++p)
        if (std::memcmp(p, terminator, n) == 0) return p;
    return nullptr;
}

bool startsWithIgnoringCase(const char* p, const char* end, const char* prefix)
{
    for (; *prefix != '\0'; ++p, ++prefix)
        if (p >= end || std::tolower(static_cast<unsigned char>(*p)) != *prefix) return false;
    return true;
}

// Walks XML text the way JUCE's parser reads it, step by step (prolog, tags, attribute values,
// entities, comments, CDATA, text), building nothing, and finds what would make the parser
// recurse too deeply, loop for ever or read past the end of its text. Where the parser's reading
// depends on the C library's locale (which characters beyond ASCII are letters or white space),
// such characters are refused where they would matter, except in the names of the one element
// that a reader of the outer element alone takes.
class ParserWalk
{
public:
    ParserWalk(const char* begin, const char* end, bool outerElementOnly)
        : p_(begin), end_(end), outerOnly_(outerElementOnly)
    {
    }

    const char* run()
    {
        skipWhiteSpace();
        if (stopped()) return reason_;
        // A document type declaration runs to the '>' that balances its '<'s, quotes or not.
        if (startsWith(p_, end_, "<!DOCTYPE"))
        {
            const char* q = p_ + 9;
            bool bracket = false;
            for (int open = 1; open > 0; ++q)
            {
                if (q >= end_) return nullptr; // the parser gives up
                if (*q == '<') ++open;
                if (*q == '>') --open;
                if (*q == '[') bracket = true;
            }
            if (bracket) return "entity declarations are not accepted";
            p_ = q;
        }
        skipWhiteSpace();
        if (stopped() || at(0) != '<') return reason_;
        const Tag root = openTag(true);
        if (reason_ != nullptr) return reason_;
        if (root == Tag::withChildren && !outerOnly_)
        {
            depth_ = 1;
            readChildren();
            if (reason_ != nullptr) return reason_;
        }
        // Nothing after the document element is read; a processing instruction there is refused
        // all the same, as one in content would be.
        if (!outOfData_ && find(p_, end_, "<?") != nullptr)
            return "a processing instruction after the first element";
        return reason_;
    }

private:
    enum class Tag
    {
        missing,      // no element: the parser's reading of its parent's children ends
        empty,        // an element without children (or one the parser stopped reading)
        withChildren, // its children follow
    };

    char at(std::ptrdiff_t k) const { return p_ + k < end_ ? p_[k] : '\0'; }
    bool stopped() const { return reason_ != nullptr || outOfData_; }
    void refuse(const char* reason)
    {
        if (reason_ == nullptr) reason_ = reason;
    }

    static bool isSpace(char c) { return c == ' ' || (c >= 9 && c <= 13); }
    static bool isNameChar(char c)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '-' || c == ':' || c == '.';
    }
    // Whether the character at p_ continues a name; beyond ASCII the answer is the locale's.
    bool nameCharHere(bool root)
    {
        const char c = at(0);
        if (static_cast<unsigned char>(c) < 0x80) return isNameChar(c);
        if (root && outerOnly_) return true;
        refuse("a name that is not ASCII");
        return false;
    }
    const char* nameEnd(bool root)
    {
        const char* start = p_;
        while (p_ < end_ && nameCharHere(root)) ++p_;
        const char* e = p_;
        p_ = start;
        return e;
    }

    // White space, comments and processing instructions; past the document element's start a
    // processing instruction is refused (among children the parser can loop for ever on one).
    void skipWhiteSpace()
    {
        for (;;)
        {
            while (p_ < end_ && isSpace(*p_)) ++p_;
            if (p_ >= end_)
            {
                outOfData_ = true;
                return;
            }
            if (at(0) == '<' && at(1) == '!' && at(2) == '-' && at(3) == '-')
            {
                const char* close = find(p_ + 4, end_, "-->");
                if (close == nullptr)
                {
                    outOfData_ = true;
                    return;
                }
                p_ = close + 3;
                continue;
            }
            if (at(0) == '<' && at(1) == '?')
            {
                if (inDocument_)
                {
                    refuse("a processing instruction after the first element");
                    return;
                }
                const char* close = find(p_ + 2, end_, "?>");
                if (close == nullptr)
                {
                    outOfData_ = true;
                    return;
                }
                p_ = close + 2;
                continue;
            }
            return;
        }
    }

    // The code point at p_; the parser reads the text by code points, not bytes.
    int codePointHere() const { return ka::textUtils::decodeUTF8(p_, end_); }
    void stepCodePoint()
    {
        p_ += std::min<std::ptrdiff_t>(ka::textUtils::sequenceLength(*p_), end_ - p_);
    }

    // A character reference after its "&#", worked out as the parser works it out (a 64-bit sum
    // of the characters up to the ';', whatever they are). The parser puts the low 32 bits of
    // the sum into the text as they are, so a reference to no character (zero, a surrogate, past
    // U+10FFFF) would put text that is not UTF-8 into a name; it is refused as such text is.
    void readCharacterReference()
    {
        std::int64_t code = 0;
        if (at(0) == 'x' || at(0) == 'X')
        {
            ++p_;
            for (int digits = 0; at(0) != ';'; stepCodePoint())
            {
                const int c = codePointHere();
                const int digit = c >= '0' && c <= '9'   ? c - '0'
                                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                         : -1;
                if (p_ >= end_ || digit < 0 || ++digits > 8) break;
                code = (code << 4) | digit;
            }
            // The parser steps over the character that ended the digits, whatever it is.
            if (p_ >= end_) return refuse("a character reference cut short");
            stepCodePoint();
        }
        else if (at(0) >= '0' && at(0) <= '9')
        {
            for (int digits = 0;; stepCodePoint())
            {
                if (p_ >= end_) return;
                if (at(0) == ';' || ++digits > 12) break;
                code = code * 10 + (codePointHere() - '0');
            }
            stepCodePoint();
        }
        else
            return; // not a reference: the parser keeps the '&' and reads on
        if (code <= 0 || code > 0x10FFFF ||
            !ka::textUtils::isValidCodePoint(static_cast<int>(code)))
            refuse("a character reference to no character");
    }

    // An entity reference at p_ ('&'), in text or in an attribute value.
    void readEntity(bool inText)
    {
        ++p_;
        if (startsWithIgnoringCase(p_, end_, "amp;"))
            p_ += 4;
        else if (startsWithIgnoringCase(p_, end_, "quot;") ||
                 startsWithIgnoringCase(p_, end_, "apos;"))
            p_ += 5;
        else if (startsWithIgnoringCase(p_, end_, "lt;") || startsWithIgnoringCase(p_, end_, "gt;"))
            p_ += 3;
        else if (at(0) == '#')
        {
            ++p_;
            readCharacterReference();
        }
        else
        {
            const char* semicolon = p_ < noSemicolonFrom_ ? find(p_, end_, ";") : nullptr;
            if (semicolon == nullptr)
            {
                // The parser keeps the '&' and runs out of data. In a value that ends its reading
                // at once; in text it reads on to the text's end first, entities and all.
                noSemicolonFrom_ = p_;
                if (inText)
                    textEndsReading_ = true;
                else
                    outOfData_ = true;
                return;
            }
            // The parser reads a name it cannot expand, beginning with '<', as elements.
            if (inText && semicolon - p_ >= 2 && *p_ == '<')
                refuse("an entity reference holding markup");
            p_ = semicolon + 1;
        }
    }

    void readQuoted()
    {
        const char quote = *p_++;
        while (!stopped())
        {
            if (p_ >= end_)
            {
                outOfData_ = true;
                return;
            }
            if (*p_ == quote)
            {
                ++p_;
                return;
            }
            if (*p_ == '&')
                readEntity(false);
            else
                ++p_;
        }
    }

    // An element's start at p_ ('<'): its name and attributes.
    Tag openTag(bool root)
    {
        ++p_;
        inDocument_ = true;
        const char* e = nameEnd(root);
        if (e == p_)
        {
            skipWhiteSpace();
            if (stopped()) return Tag::missing;
            e = nameEnd(root);
            if (e == p_) return Tag::missing;
        }
        p_ = e;
        for (;;)
        {
            skipWhiteSpace();
            if (stopped()) return Tag::empty;
            if (at(0) == '/' && at(1) == '>')
            {
                p_ += 2;
                return Tag::empty;
            }
            if (at(0) == '>')
            {
                ++p_;
                return Tag::withChildren;
            }
            if (!nameCharHere(root)) return Tag::empty; // the parser stops reading the element
            p_ = nameEnd(root);
            skipWhiteSpace();
            if (stopped()) return Tag::empty;
            if (*p_++ != '=') return Tag::empty;
            skipWhiteSpace();
            if (stopped()) return Tag::empty;
            if (at(0) != '"' && at(0) != '\'') return Tag::empty;
            readQuoted();
        }
    }

    // The children of the elements open, to the end of the document element.
    void readChildren()
    {
        while (depth_ > 0)
        {
            const char* before = p_;
            skipWhiteSpace();
            if (stopped()) return;
            if (at(0) == '<' && at(1) == '/')
            {
                // The parser ends a closing tag at its first '>', quotes or not.
                if (const char* close = find(p_, end_, ">")) p_ = close + 1;
                --depth_;
            }
            else if (at(0) == '<' && at(1) == '!' && startsWith(p_ + 2, end_, "[CDATA["))
            {
                const char* close = find(p_ + 9, end_, "]]>");
                if (close == nullptr) return;
                p_ = close + 3;
            }
            else if (at(0) == '<')
            {
                const Tag tag = openTag(false);
                if (reason_ != nullptr) return;
                if (tag == Tag::missing)
                    --depth_;
                else if (tag == Tag::withChildren && ++depth_ > ka::kMaxDescriptionDepth)
                    return refuse("elements are nested too deeply");
            }
            else
            {
                // Text, read from before the white space.
                p_ = before;
                while (!stopped())
                {
                    if (p_ >= end_)
                        outOfData_ = true;
                    else if (at(0) == '<' && at(1) == '!' && at(2) == '-' && at(3) == '-')
                    {
                        const char* close = find(p_ + 4, end_, "-->");
                        if (close == nullptr)
                            outOfData_ = true;
                        else
                            p_ = close + 3;
                    }
                    else if (at(0) == '<')
                        break;
                    else if (at(0) == '&')
                        readEntity(true);
                    else
                        ++p_;
                }
                if (textEndsReading_) outOfData_ = true;
                if (reason_ == nullptr && !outOfData_ && p_ == before)
                    return refuse("the parser would read the same text for ever");
            }
            if (stopped()) return;
        }
    }

    const char* p_;
    const char* const end_;
    const bool outerOnly_;
    bool inDocument_ = false; // past the '<' of the document element
    bool outOfData_ = false;  // the parser has run out of text and reads no further
    int depth_ = 0;           // elements whose children are being read
    const char* reason_ = nullptr;
    // The parser has run out of data inside a text, which it still reads to its end.
    bool textEndsReading_ = false;
    // No ';' lies at or after this point: the search for one is not repeated for every '&'.
    const char* noSemicolonFrom_ = end_;
};

// Checks what the XML parser would recurse into, expand, loop on or read past the end of before
// it sees the text. Returns null when the text is acceptable, otherwise the reason.
const char* checkDescriptionText(const char* p, const char* end, bool outerElementOnly)
{
    // The parser steps over a UTF-8 sequence by its lead byte alone, so a bad one walks it past
    // the terminating zero.
    if (!ka::textUtils::isValidUTF8(p, static_cast<std::size_t>(end - p)))
        return "the text is not UTF-8";
    if (std::memchr(p, 0, static_cast<std::size_t>(end - p)) != nullptr)
        return "the text holds a zero byte";
    return ParserWalk(p, end, outerElementOnly).run();
}

// The attribute's UTF-8 text when the element has it.
bool attributeText(const juce::XmlElement& element, const char* attribute, juce::String& text)
{
    if (!element.hasAttribute(attribute)) return false;
    text = element.getStringAttribute(attribute);
    return true;
}

ka::Symbol toSymbol(const juce::String& text)
{
    const char* bytes = text.toRawUTF8();
    const int length = static_cast<int>(std::strlen(bytes));
    return length == 0 ? ka::Symbol() : ka::Symbol(bytes, length);
}

ka::Path toPath(const juce::String& text)
{
    const char* bytes = text.toRawUTF8();
    const int length = static_cast<int>(std::strlen(bytes));
    return length == 0 ? ka::Path() : ka::Path(ka::Text(bytes, length));
}

const char* skipSpace(const char* p)
{
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') ++p;
    return p;
}

bool isDigitChar(char c)
{
    return c >= '0' && c <= '9';
}

// For a number too large or too small for a double: whether its magnitude is large, from the
// position of its first significant digit and its exponent.
bool overflowsUpward(const char* p, const char* end)
{
    long long magnitude = 0; // decimal places of the first significant digit
    bool significant = false;
    bool fraction = false;
    for (; p < end && *p != 'e' && *p != 'E'; ++p)
    {
        if (*p == '.')
        {
            fraction = true;
            continue;
        }
        if (!significant && *p == '0')
        {
            if (fraction) --magnitude;
            continue;
        }
        significant = true;
        if (!fraction) ++magnitude;
    }
    if (!significant) return false;
    if (p < end) magnitude += ka::graphXml::parseInteger(p + 1);
    return magnitude > 0;
}

// The tag as written, for messages.
std::string tagOf(const juce::XmlElement& element)
{
    return element.getTagName().toStdString();
}

} // namespace

namespace ka
{

const char* checkXmlText(const char* bytes, std::size_t length, bool outerElementOnly)
{
    if (bytes == nullptr) return nullptr;
    return checkDescriptionText(bytes, bytes + length, outerElementOnly);
}

std::unique_ptr<juce::XmlElement> parseGraphDescription(const juce::String& text)
{
    const char* bytes = text.toRawUTF8();
    if (const char* reason = checkXmlText(bytes, std::strlen(bytes)))
    {
        debug() << "description parse error: " << reason << "\n";
        return nullptr;
    }
    juce::XmlDocument document(text);
    std::unique_ptr<juce::XmlElement> root = document.getDocumentElement();
    if (root == nullptr)
        debug() << "description parse error: " << document.getLastParseError().toStdString()
                << "\n";
    return root;
}

bool hasTag(const juce::XmlElement& element, const char* tag)
{
    return element.getTagName().equalsIgnoreCase(tag);
}

namespace graphXml
{

Symbol nameAttribute(const juce::XmlElement& element, const char* attribute)
{
    juce::String text;
    return attributeText(element, attribute, text) ? toSymbol(text) : Symbol();
}

Path pathAttribute(const juce::XmlElement& element, const char* attribute)
{
    juce::String text;
    return attributeText(element, attribute, text) ? toPath(text) : Path();
}

int integerAttribute(const juce::XmlElement& element, const char* attribute, int defaultValue)
{
    juce::String text;
    return attributeText(element, attribute, text) ? parseInteger(text.toRawUTF8()) : defaultValue;
}

float realAttribute(const juce::XmlElement& element, const char* attribute, float defaultValue)
{
    juce::String text;
    return attributeText(element, attribute, text) ? parseReal(text.toRawUTF8()) : defaultValue;
}

int parseInteger(const char* text)
{
    if (text == nullptr) return 0;
    const char* p = skipSpace(text);
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    long long value = 0;
    for (; isDigitChar(*p); ++p)
        if (value <= static_cast<long long>(INT_MAX) + 1) value = value * 10 + (*p - '0');
    if (negative) value = -value;
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

float parseReal(const char* text)
{
    if (text == nullptr) return 0.0f;
    const char* start = skipSpace(text);
    const char* p = start;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    const char* number = p;
    int digits = 0;
    while (isDigitChar(*p)) ++p, ++digits;
    if (*p == '.')
    {
        ++p;
        while (isDigitChar(*p)) ++p, ++digits;
    }
    if (digits == 0) return 0.0f;
    if (*p == 'e' || *p == 'E')
    {
        const char* e = p + 1;
        if (*e == '+' || *e == '-') ++e;
        if (isDigitChar(*e))
        {
            while (isDigitChar(*e)) ++e;
            p = e;
        }
    }
    double value = 0.0;
    const auto result = std::from_chars(number, p, value);
    if (result.ec == std::errc::result_out_of_range)
        value = overflowsUpward(number, p) ? DBL_MAX : 0.0;
    if (negative) value = -value;
    if (value > FLT_MAX) return FLT_MAX;
    if (value < -FLT_MAX) return -FLT_MAX;
    return static_cast<float>(value);
}

} // namespace graphXml
} // namespace ka

// ---------------------------------------------------------------------------------------------
// Container operations that read descriptions

ka::Symbol KAProcContainer::requiredAttribute(const juce::XmlElement* element,
                                              const char* attribute)
{
    if (element == nullptr) return {};
    if (!element->hasAttribute(attribute))
    {
        debug() << tagOf(*element) << ": required attribute " << attribute << " missing \n";
        return {};
    }
    return ka::graphXml::nameAttribute(*element, attribute);
}

ka::Path KAProcContainer::requiredPathAttribute(const juce::XmlElement* element,
                                                const char* attribute)
{
    if (element == nullptr) return {};
    if (!element->hasAttribute(attribute))
    {
        debug() << tagOf(*element) << ": required path attribute " << attribute << " missing \n";
        return {};
    }
    return ka::graphXml::pathAttribute(*element, attribute);
}

void KAProcContainer::buildGraph(const juce::XmlElement* element)
{
    buildGraphAtDepth(element, nestingDepth_);
}

void KAProcContainer::buildGraphAtDepth(const juce::XmlElement* element, int depth)
{
    if (element == nullptr) return;
    if (depth >= kMaxNestingDepth)
    {
        if (element->getNumChildElements() > 0)
            debug() << tagOf(*element) << ": elements nested deeper than " << kMaxNestingDepth
                    << " levels are skipped\n";
        return;
    }
    const int outerDepth = readDepth_;
    readDepth_ = depth;
    for (const juce::XmlElement* child : element->getChildIterator())
    {
        if (child->isTextElement()) continue;
        if (ka::hasTag(*child, "rootproc"))
            buildGraphAtDepth(child, depth + 1);
        else if (ka::hasTag(*child, "proc"))
            buildProc(child);
        else if (ka::hasTag(*child, "input") || ka::hasTag(*child, "output"))
        {
            const bool isInput = ka::hasTag(*child, "input");
            ka::Path path = requiredPathAttribute(child, "proc");
            const ka::Symbol port = requiredAttribute(child, isInput ? "input" : "output");
            const ka::Symbol alias = requiredAttribute(child, "alias");
            if (path.getCount() == 0 || port.isEmpty() || alias.isEmpty()) continue;
            const int copy = ka::graphXml::integerAttribute(*child, "copy", 0);
            path.setCopyNumber(static_cast<std::uint8_t>(copy < 0 ? 0 : (copy > 255 ? 255 : copy)));
            if (isInput)
                publishInput(path, port, alias);
            else
                publishOutput(path, port, alias);
        }
        else if (ka::hasTag(*child, "connect"))
        {
            const ka::Path from = requiredPathAttribute(child, "from");
            const ka::Symbol output = requiredAttribute(child, "output");
            const ka::Path to = requiredPathAttribute(child, "to");
            const ka::Symbol input = requiredAttribute(child, "input");
            if (from.getCount() != 0 && to.getCount() != 0 && !output.isEmpty() && !input.isEmpty())
                addPipe(from, output, to, input);
        }
        else if (ka::hasTag(*child, "paramgroup"))
        {
            const ka::Symbol name = requiredAttribute(child, "name");
            if (name.isEmpty()) continue;
            paramGroups_.setGroup(name);
            buildGraphAtDepth(child, depth + 1);
        }
        else if (ka::hasTag(*child, "param"))
        {
            const ka::Path path = requiredPathAttribute(child, "proc");
            const ka::Symbol param = requiredAttribute(child, "param");
            const ka::Symbol alias = requiredAttribute(child, "alias");
            if (path.getCount() == 0 || param.isEmpty() || alias.isEmpty()) continue;
            const ka::Symbol type = ka::graphXml::nameAttribute(*child, "type");
            const std::shared_ptr<KAPublishedParam> p = publishParam(path, param, alias, type);
            if (!p) continue;
            if (p->getType() == kFloatType)
            {
                setPublishedParamAttrs(p, child);
                setPublishedParam(p->getIndex(), KAProperty(p->getDefault()));
                paramGroups_.addParamToCurrentGroup(*p);
            }
            else if (p->getType() == kTextType || p->getType() == kSignalType)
            {
                setPublishedParamAttrs(p, child);
                paramGroups_.addParamToCurrentGroup(*p);
            }
        }
    }
    readDepth_ = outerDepth;
}

int KAProcContainer::buildProc(const juce::XmlElement* procElement)
{
    if (procElement == nullptr) return OK;
    const ka::Symbol className = ka::graphXml::nameAttribute(*procElement, "class");
    const ka::Symbol procName = ka::graphXml::nameAttribute(*procElement, "name");
    const int err = addProc(className, procName);
    if (err != OK) return err;
    const ka::Path path(procName);
    setProcParams(path, procElement);
    KAProc* p = getProc(path);
    if (p == nullptr)
    {
        debug() << "KAProcContainer::buildProc: getProc failed for new proc!\n";
        return OK;
    }
    buildChildProc(*p, procElement);
    return OK;
}

void KAProcContainer::buildChildProc(KAProc& p, const juce::XmlElement* procElement)
{
    p.setup();
    if (!p.isContainer()) return;
    if (auto* context = dynamic_cast<KADSPContext*>(&p)) context->setRootContext(getRootContext());
    if (auto* container = dynamic_cast<KAProcContainer*>(&p))
    {
        container->setNestingDepth(readDepth_ + 1);
        container->buildGraph(procElement);
    }
    else if (auto* other = dynamic_cast<KAContainerBase*>(&p))
        other->buildGraph(procElement);
}

void KAProcContainer::setProcParams(const ka::Path& path, const juce::XmlElement* element)
{
    KAProc* p = getProc(path);
    if (p == nullptr)
    {
        debug() << "KAProcContainer::setProcParams: getProc failed!\n";
        return;
    }
    if (element == nullptr) return;
    for (int i = 0; i < element->getNumAttributes(); ++i)
    {
        const juce::String& name = element->getAttributeName(i);
        if (name == "class" || name == "name") continue;
        p->setParam(toSymbol(name),
                    KAProperty(ka::graphXml::parseReal(element->getAttributeValue(i).toRawUTF8())));
    }
}

void KAProcContainer::setPublishedParamAttrs(const std::shared_ptr<KAPublishedParam>& p,
                                             const juce::XmlElement* paramElement)
{
    if (!p || paramElement == nullptr) return;
    using namespace ka::graphXml;
    for (const juce::XmlElement* child : paramElement->getChildIterator())
    {
        if (child->isTextElement()) continue;
        if (ka::hasTag(*child, "range"))
        {
            const float low = realAttribute(*child, "low", 0.0f);
            const float high = realAttribute(*child, "high", 1.0f);
            float interval = realAttribute(*child, "interval", 0.01f);
            const int log = integerAttribute(*child, "log", 0);
            const float zt = realAttribute(*child, "zt", -FLT_MAX);
            const float offset = realAttribute(*child, "offset", 0.0f);
            if (!(interval >= 0.001f)) interval = 0.001f;
            p->setRange(low, high, interval, log != 0, zt, offset);
        }
        else if (ka::hasTag(*child, "default"))
            p->setDefault(realAttribute(*child, "value", 0.0f));
        else if (ka::hasTag(*child, "alsosets"))
            addParamAddress(p, pathAttribute(*child, "proc"), nameAttribute(*child, "param"));
        else if (ka::hasTag(*child, "size"))
        {
            if (p->getType() != kSignalType) continue;
            const int width = integerAttribute(*child, "width", 1);
            const int height = integerAttribute(*child, "height", 1);
            const int depth = integerAttribute(*child, "depth", 1);
            const long long total = static_cast<long long>(width < 0 ? 0 : width) *
                                    (height < 0 ? 0 : height) * (depth < 0 ? 0 : depth);
            if (width < 0 || height < 0 || depth < 0 || total > kMaxParamSignalSize)
            {
                debug() << tagOf(*child) << ": size " << width << " x " << height << " x " << depth
                        << " of " << p->getAlias() << " is out of range\n";
                continue;
            }
            p->setValueProperty(KAProperty(KASignal(width, height, depth)));
        }
        else if (ka::hasTag(*child, "length"))
        {
            if (p->getType() == kTextType) p->setValueProperty(KAProperty(ka::Text()));
        }
        else if (ka::hasTag(*child, "automatable"))
            p->setAutomatable(integerAttribute(*child, "value", 0) != 0);
    }
}

int KAProcContainer::countParamElements(const juce::XmlElement* element)
{
    return countParamElementsAtDepth(element, 0);
}

int KAProcContainer::countParamElementsAtDepth(const juce::XmlElement* element, int depth)
{
    if (element == nullptr || depth >= kMaxNestingDepth) return 0;
    int count = 0;
    for (const juce::XmlElement* child : element->getChildIterator())
    {
        if (child->isTextElement()) continue;
        if (ka::hasTag(*child, "rootproc") || ka::hasTag(*child, "paramgroup"))
            count += countParamElementsAtDepth(child, depth + 1);
        else if (ka::hasTag(*child, "param"))
            ++count;
    }
    return count;
}

void KAProcContainer::countDescriptionParams(juce::XmlDocument& document, int& count)
{
    const std::unique_ptr<juce::XmlElement> root = document.getDocumentElement();
    if (root == nullptr)
    {
        debug() << "description parse error: " << document.getLastParseError().toStdString()
                << "\n";
        return;
    }
    count = countParamElements(root.get());
}

void KAProcContainer::countDescriptionParams(const juce::String& text, int& count)
{
    const std::unique_ptr<juce::XmlElement> root = ka::parseGraphDescription(text);
    if (root != nullptr) count = countParamElements(root.get());
}
