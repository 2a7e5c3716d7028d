// Patches in the XML form that earlier versions wrote: JUCE's binary chunk wrapping of XML, and
// the attributes of the one element that holds a patch.
#pragma once

#include "core/Property.h"
#include "core/Symbol.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ka
{

// The first four bytes (little-endian) of an XML element stored in JUCE's chunk form.
constexpr std::uint32_t kBinaryXmlMagic = 0x21324356;

// Stores the element in JUCE's chunk form: the magic number, the text's length as 32 bits
// (little-endian), the element as one line of UTF-8 XML, and a zero byte. Replaces the block's
// content.
void copyXmlToBinary(const juce::XmlElement& element, juce::MemoryBlock& destination);

// Whether the bytes begin like an XML element in JUCE's chunk form.
bool isBinaryXml(const void* data, std::size_t size);

// The outer element of an XML element stored in JUCE's chunk form (at most the stored length
// is read, never past size); null when the bytes are not in that form or the text does not
// parse (the parser's error goes to the debug stream).
std::unique_ptr<juce::XmlElement> getXmlFromBinary(const void* data, std::size_t size);

// The longest legacy patch text read. A patch has about 130 attributes in some 5 KB; JUCE's
// parser takes time that grows faster than the number of attributes (each distinct name goes
// into its string pool), so a text of hundreds of thousands of them would hold the models for
// many seconds.
constexpr std::size_t kMaxLegacyPatchBytes = 64 * 1024;

// The outer element of XML text (UTF-8 bytes, not necessarily zero-terminated), its attributes
// only. A text longer than kMaxLegacyPatchBytes is refused unread. Text that JUCE's parser cannot
// read safely (not UTF-8, a zero byte, a processing
// instruction after the element's start: ka::checkXmlText) is refused before the parser sees it;
// so are documents that declare a document type (a patch never has one, and its entities could
// expand without bound) and a text that does not end with a '>' (one cut short). Null, with
// "ERROR parsing patch: " and the reason written to the debug stream, when it does not parse.
std::unique_ptr<juce::XmlElement> parseLegacyXml(const char* bytes, std::size_t length);
std::unique_ptr<juce::XmlElement> parseLegacyXml(const juce::String& text);

namespace legacy
{

// The properties a legacy patch sets, in the order they are set.
using Assignments = std::vector<std::pair<Symbol, KAProperty>>;

// The version that wrote the patch: "pluginVersion" as 0xMMmmpp, 0 when absent; a number beyond
// the int range saturates.
std::uint32_t readVersion(const juce::XmlElement& patch);

// Whether the element is a patch of the product that this version can read: its tag is the
// product's name and its version is not newer than currentVersion (compared as unsigned).
// Writes a message when it is newer.
bool isReadablePatch(const juce::XmlElement& patch, const juce::String& productName,
                     std::uint32_t currentVersion);

// An old parameter name as today's alias: ':' becomes '#' and the byte 0xB7 becomes '*'.
Symbol symbolFromLegacyParamName(const juce::String& name);

// The patch properties that the element's attributes give: "key_scale" from "scaleDir" and
// "scaleName" ("12-equal" without a scale), "preset" from "presetName", then one float for each
// attribute in document order that names a parameter (isParameter), directly or, for patches of
// version 1.2.0 and before, under the sequencer's old step names ("seq_value", "seq_value#n" for
// n from 1 to 15, and the same for "seq_pulse"). Attributes holding no decimal number are
// skipped; numbers beyond the float range saturate. Names are looked up without being interned.
Assignments readParameters(const juce::XmlElement& patch,
                           const std::function<bool(Symbol)>& isParameter);

// The patcher matrix (14 sources by 31 destinations) from the attributes "patcher_input_1" to
// "patcher_input_14", each a row of '1's and other characters by destination; rows written
// before version 1.3.0 are mapped to today's sources and destinations.
KASignal readPatcherMatrix(const juce::XmlElement& patch);

constexpr int kMatrixSources = 14;
constexpr int kMatrixDestinations = 31;

} // namespace legacy
} // namespace ka
