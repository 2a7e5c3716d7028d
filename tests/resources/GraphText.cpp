// Helpers of the resource tests: parsing and querying the embedded graph description.
#include "GraphText.h"

#include "resources/Resources.h"

#include <cerrno>
#include <cstdlib>

namespace velko::test
{

// The size is passed along with the pointer, so the embedded bytes are read up to exactly that
// length and need no terminating zero.
std::unique_ptr<juce::XmlElement> parseGraphDescription()
{
    juce::XmlDocument document(
        juce::String::fromUTF8(resources::graphDescription, resources::graphDescriptionSize));
    return document.getDocumentElement();
}

std::vector<const juce::XmlElement*> childrenTagged(const juce::XmlElement& element,
                                                    const char* tag)
{
    std::vector<const juce::XmlElement*> found;
    for (auto* child : element.getChildIterator())
        if (child->getTagName() == tag) found.push_back(child);
    return found;
}

// Takes one name off the front of the path per pass; "outer/inner" looks up "outer" below the
// container, then "inner" below that proc. An empty path returns the container itself. When
// several procs share a name, the last one in document order wins, because the inner loop keeps
// overwriting next. An empty segment, as in "a//b", matches a proc without a name attribute, since
// attr gives empty text for it.
const juce::XmlElement* findProc(const juce::XmlElement& container, const std::string& path)
{
    const juce::XmlElement* current = &container;
    std::string rest = path;
    while (current != nullptr && !rest.empty())
    {
        const auto slash = rest.find('/');
        const std::string name = rest.substr(0, slash);
        rest = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
        const juce::XmlElement* next = nullptr;
        for (auto* proc : childrenTagged(*current, "proc"))
            if (attr(*proc, "name") == name) next = proc;
        current = next;
    }
    return current;
}

// Recurses depth first, so the params of a nested group take the group's place in the list and
// document order is kept. A param inside a "proc" child is never reached.
std::vector<const juce::XmlElement*> publishedParams(const juce::XmlElement& element)
{
    std::vector<const juce::XmlElement*> params;
    for (auto* child : element.getChildIterator())
    {
        if (child->getTagName() == "param")
            params.push_back(child);
        else if (child->getTagName() == "paramgroup" || child->getTagName() == "rootproc")
            for (auto* nested : publishedParams(*child)) params.push_back(nested);
    }
    return params;
}

std::string attr(const juce::XmlElement& element, const char* name)
{
    return element.getStringAttribute(name).toStdString();
}

bool isWholeNumber(const std::string& text)
{
    // Decimal digits, sign, point and exponent only: no spaces, hex, "inf" or "nan".
    if (text.empty() || text.find_first_not_of("0123456789+-.eE") != std::string::npos)
        return false;
    char* end = nullptr;
    // strtod only sets errno on failure, so errno must be zeroed first or an earlier error would
    // show through.
    errno = 0;
    std::strtod(text.c_str(), &end);
    return errno == 0 && end == text.c_str() + text.size();
}

float realAttr(const juce::XmlElement& element, const char* name, float fallback)
{
    if (!element.hasAttribute(name)) return fallback;
    // No end pointer is kept, so trailing text is dropped and text without a number reads as 0. A
    // present but empty attribute therefore gives 0, not the fallback.
    return std::strtof(attr(element, name).c_str(), nullptr);
}

bool isContainer(const juce::XmlElement& proc)
{
    const auto cls = attr(proc, "class");
    // The comparison is exact and case sensitive.
    return cls == "container" || cls == "multiple";
}

} // namespace velko::test
