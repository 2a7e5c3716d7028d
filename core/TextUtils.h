// Text functions shared by every subsystem: final numbers, collation, cutting, searching,
// numbers as text, script classification, generated names and indentation.
#pragma once

#include "core/Symbol.h"
#include "core/Text.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace ka
{
namespace textUtils
{

// Positions and lengths are counted in code points. Functions that walk a text apply the
// validity rule (isValidCodePoint) to each decoded value and give their documented result for
// invalid text.

// Numbers at the end of names ('out3', 'voice12').

// The value of the digits ending the symbol's text; at most 13 digits are read, and a value
// beyond the int range saturates at INT32_MAX. 0 when there are none or the text is invalid.
int getFinalNumber(Symbol symbol);
// The symbol without its trailing digits; the symbol itself when it ends in none; the empty
// symbol when it is all digits or invalid.
Symbol stripFinalNumber(Symbol symbol);
// The symbol with the decimal digits of n appended (a negative n counts as 0).
Symbol addFinalNumber(Symbol symbol, int n);
// The symbol without its last code point.
Symbol stripFinalCharacter(Symbol symbol);

// Ordering.

// True when a orders strictly before b. Code points below 256 order by their case-folded value
// read as signed 8 bits (so 128 to 255 come first), a lower-case letter before its capital;
// code points above 255 order by value after all of them; a proper prefix comes first; the
// empty text counts as the single code point 0. Invalid sequences order after every valid
// code point, by their decoded value, and texts that decode alike order by their bytes, so
// this is a strict total order over all byte strings.
bool collate(const Text& a, const Text& b);

// The collated order of symbol texts, for ordered maps and sorted menus.
struct SymbolCollator
{
    bool operator()(Symbol a, Symbol b) const;
};

// Cutting texts.

// Code points start to end - 1 (clipped to the text); empty for an invalid one among them.
Text subText(const Text& text, int start, int end);
// The part after the last '/'; the whole text without one.
Text getShortFileName(const Text& text);
// The part before the last '.'; the whole text without one.
Text stripFileExtension(const Text& text);
// The text from its first to its last code point that is not whitespace.
Text stripWhitespaceAtEnds(const Text& text);
// The non-empty pieces between delimiters; empty for an invalid text.
std::vector<Text> split(Text text, int delimiter);
// All texts one after the other, without separator.
Text join(const std::vector<Text>& texts);

// Searching. Results are code-point positions, -1 for none.

// First occurrence; -1 when an invalid code point comes before it.
int findFirst(const Text& text, int codePoint);
int findFirst(const Text& text, const std::function<bool(int)>& predicate);
// Last occurrence; an invalid code point ends the search with the last match before it.
int findLast(const Text& text, int codePoint);
int findLast(const Text& text, const std::function<bool(int)>& predicate);

// Numbers as text.

// The decimal digits of n (a negative n counts as 0).
Text naturalNumberToText(int n);
// The decimal number at the start of the text: at most 13 ASCII digits are read, and a value
// beyond the int range saturates at INT32_MAX.
int textToNaturalNumber(const Text& text);
// The same over code points ended by a 0 entry; 0 for a null array.
int textToNaturalNumber(const int* codePoints);

// The script of a text: "latin", "cjk" or "unknown", decided by its first code point that is
// invalid, CJK or above 255.
Symbol classifyScript(const Text& text);

// Generates 'A', 'B', ..., 'Z', 'BA', 'BB', ... (base 26, no 'AA'); never repeats a name.
class LetterNamer
{
public:
    Text nextName();

private:
    std::uint32_t counter_ = 0;
    char buffer_[64] = {};
};

// A NUL-terminated run of min(2 * indent, 51) spaces, for indenting dumps.
const char* spaceStr(int indent);

} // namespace textUtils
} // namespace ka
