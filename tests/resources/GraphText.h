// Helpers of the resource tests: the embedded graph description parsed, and small queries over
// its elements that read attributes the way the graph reader does.
#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <string>
#include <vector>

namespace velko::test
{

// The embedded graph description parsed with JUCE's XML reader; null when it does not parse.
std::unique_ptr<juce::XmlElement> parseGraphDescription();

// The direct children of an element that carry the tag, in document order.
std::vector<const juce::XmlElement*> childrenTagged(const juce::XmlElement& element,
                                                    const char* tag);

// The "proc" element at a slash-separated path of proc names below a container element, or
// null when some name on the way is not declared.
const juce::XmlElement* findProc(const juce::XmlElement& container, const std::string& path);

// The "param" elements that become published parameters, in publication order: children of the
// element and of nested "rootproc" and "paramgroup" elements, but not of procs.
std::vector<const juce::XmlElement*> publishedParams(const juce::XmlElement& element);

// An attribute's text; empty when absent.
std::string attr(const juce::XmlElement& element, const char* name);

// Whether the text is one decimal number and nothing else, as a numeric attribute must be
// (the reader takes the leading number and silently drops the rest).
bool isWholeNumber(const std::string& text);

// A numeric attribute read as a 32-bit float, or the fallback when the attribute is absent.
float realAttr(const juce::XmlElement& element, const char* name, float fallback);

// Whether a proc element's class builds a container of further procs.
bool isContainer(const juce::XmlElement& proc);

} // namespace velko::test
