// Text functions shared by every subsystem.
#include "core/TextUtils.h"

#include <algorithm>
#include <cstring>

namespace ka
{
namespace textUtils
{

namespace
{

// Thirteen digits stay below 10^13, so the 64-bit accumulator in DigitReader cannot overflow
// before value() clamps it to the int range.
constexpr int kMaxNumberDigits = 13;

// The decoded code points of a text, in a local array for up to 128 and on the heap beyond.
class CodePoints
{
public:
    // The storage is sized from lengthInCodePoints() before decoding: up to 128 values stay in
    // local_, and more switch data_ to heap_.
    explicit CodePoints(const Text& text)
    {
        const int steps = text.lengthInCodePoints();
        if (steps > kLocal)
        {
            heap_.resize(static_cast<size_t>(steps));
            data_ = heap_.data();
        }
        for (int c : text)
        {
            // An invalid value is still stored, so size() counts every decoded value and callers
            // check isValid() themselves.
            if (!isValidCodePoint(c)) valid_ = false;
            data_[size_++] = c;
        }
    }

    bool isValid() const { return valid_; }
    int size() const { return size_; }
    int operator[](int i) const { return data_[i]; }

    // The position where the run of digits ending the text starts (size() when there is none).
    int finalDigitsStart() const
    {
        // Walks back over trailing digits: for "voice12", size 7, start goes 7, 6, 5 and 5 is
        // returned.
        int start = size_;
        while (start > 0 && isDigit(data_[start - 1])) --start;
        return start;
    }

private:
    static constexpr int kLocal = 128;
    int local_[kLocal];
    std::vector<int> heap_;
    int* data_ = local_;
    int size_ = 0;
    bool valid_ = true;
};

// Accumulates up to 13 decimal digits, saturating at the int range.
class DigitReader
{
public:
    // Returns false once no more digits are taken.
    bool add(int c)
    {
        // Once 13 digits have been taken or a non-digit arrives, add returns false and leaves the
        // value alone.
        if (count_ >= kMaxNumberDigits || !isDigit(c)) return false;
        value_ = value_ * 10 + (c - '0');
        ++count_;
        return true;
    }
    // The clamp happens only here: "2147483648" accumulates to 2147483648 and reads back as
    // 2147483647.
    int value() const { return static_cast<int>(std::min<std::int64_t>(value_, INT32_MAX)); }

private:
    std::int64_t value_ = 0;
    int count_ = 0;
};

// The sort key of one decoded value. Code points up to 255 come first, ordered by their
// case-folded value as signed 8 bits with a capital after its lower-case letter; then the
// other code points by value; then invalid values by their unsigned 32-bit value.
std::int64_t collationKey(int value)
{
    // Worked keys: 'a' (97) gives (97 + 128) * 2 = 450 and 'A' gives 451; 233 reads as -23 and
    // gives 210, before 'a'. The largest key for a value up to 255 is 511, so keys from 512 + 256
    // upward sort every larger value after them, and invalid values start above 512 + 0x110000.
    const auto u = static_cast<std::uint32_t>(value);
    if (!isValidCodePoint(value)) return 512 + 0x110000 + static_cast<std::int64_t>(u);
    if (u > 255) return 512 + static_cast<std::int64_t>(u);
    const bool capital = u >= 'A' && u <= 'Z';
    const auto folded = static_cast<signed char>(capital ? u + 32 : u);
    return (static_cast<std::int64_t>(folded) + 128) * 2 + (capital ? 1 : 0);
}

// Walks the code points of a text for collation; the empty text yields the code point 0 once.
class CollationWalker
{
public:
    // Only a text with zero bytes gets the pending 0, so it compares like a lone NUL until the
    // byte tie-break in collate.
    explicit CollationWalker(const Text& text)
        : it_(text.begin()), end_(text.end()), emptyPending_(text.lengthInBytes() == 0)
    {
    }
    bool exhausted() const { return !emptyPending_ && it_ == end_; }
    int current() const { return emptyPending_ ? 0 : *it_; }
    void advance()
    {
        if (emptyPending_)
            emptyPending_ = false;
        else
            ++it_;
    }

private:
    Text::Iterator it_;
    Text::Iterator end_;
    bool emptyPending_;
};

// Stops at the first invalid value with -1, even if a match would follow it.
template <typename Matches>
int findFirstWhere(const Text& text, Matches matches)
{
    int position = 0;
    for (int c : text)
    {
        if (!isValidCodePoint(c)) return -1;
        if (matches(c)) return position;
        ++position;
    }
    return -1;
}

// An invalid value ends the walk but keeps the last match found before it.
template <typename Matches>
int findLastWhere(const Text& text, Matches matches)
{
    int position = 0;
    int found = -1;
    for (int c : text)
    {
        if (!isValidCodePoint(c)) break;
        if (matches(c)) found = position;
        ++position;
    }
    return found;
}

} // namespace

int getFinalNumber(Symbol symbol)
{
    const CodePoints points(symbol.getText());
    // A text not ending in a digit returns 0 before any digits are read.
    if (!points.isValid() || points.size() == 0 || !isDigit(points[points.size() - 1])) return 0;
    DigitReader reader;
    // Reading starts at the first trailing digit, so of a run of 14 digits only the leading 13
    // count.
    for (int i = points.finalDigitsStart(); i < points.size() && reader.add(points[i]); ++i)
    {
    }
    return reader.value();
}

Symbol stripFinalNumber(Symbol symbol)
{
    const Text& text = symbol.getText();
    const CodePoints points(text);
    // Invalid text gives the empty symbol, not the original one.
    if (!points.isValid()) return Symbol();
    if (points.size() == 0 || !isDigit(points[points.size() - 1])) return symbol;
    // For an all-digit text finalDigitsStart() is 0, and subText(text, 0, 0) is empty.
    return Symbol(subText(text, 0, points.finalDigitsStart()));
}

Symbol addFinalNumber(Symbol symbol, int n)
{
    return Symbol(Text(symbol.getText(), naturalNumberToText(n)));
}

Symbol stripFinalCharacter(Symbol symbol)
{
    const Text& text = symbol.getText();
    // On an empty text end is -1, which subText turns into an empty text.
    return Symbol(subText(text, 0, text.lengthInCodePoints() - 1));
}

bool collate(const Text& a, const Text& b)
{
    CollationWalker wa(a), wb(b);
    while (!wa.exhausted() || !wb.exhausted())
    {
        // The shorter text wins once it runs out: "ab" against "abc" returns true after two equal
        // steps.
        if (wa.exhausted()) return true;
        if (wb.exhausted()) return false;
        const std::int64_t ka = collationKey(wa.current());
        const std::int64_t kb = collationKey(wb.current());
        if (ka != kb) return ka < kb;
        wa.advance();
        wb.advance();
    }
    // Texts that decode alike (an overlong form, the empty text and a lone NUL) still differ
    // in their bytes; ordering by them keeps distinct texts distinct.
    const int common = std::min(a.lengthInBytes(), b.lengthInBytes());
    const int c = std::memcmp(a.getText(), b.getText(), static_cast<size_t>(common));
    if (c != 0) return c < 0;
    return a.lengthInBytes() < b.lengthInBytes();
}

bool SymbolCollator::operator()(Symbol a, Symbol b) const
{
    // Equal symbols return false without walking their texts.
    return a != b && collate(a.getText(), b.getText());
}

Text subText(const Text& text, int start, int end)
{
    // Only start is clamped; an end past the text is handled by the loop stopping at the text's
    // end.
    start = std::max(start, 0);
    if (text.lengthInBytes() == 0 || start >= end) return Text();
    auto it = text.begin();
    const auto stop = text.end();
    for (int i = 0; i < start && it != stop; ++i) ++it;

    // Re-encoding a decoded sequence never takes more bytes than it had.
    constexpr int kLocal = 128;
    char local[kLocal];
    std::vector<char> heap;
    char* buffer = local;
    // Texts of 128 bytes or more get a heap buffer one byte larger than the text.
    if (text.lengthInBytes() >= kLocal)
    {
        heap.resize(static_cast<size_t>(text.lengthInBytes()) + 1);
        buffer = heap.data();
    }
    char* out = buffer;
    for (int i = start; i < end && it != stop; ++i, ++it)
    {
        const int c = *it;
        if (!isValidCodePoint(c)) return Text();
        out = encodeUTF8(c, out);
    }
    return Text(buffer, static_cast<int>(out - buffer));
}

Text getShortFileName(const Text& text)
{
    // With no '/' findLast gives -1, so the cut starts at 0 and keeps the whole text.
    return subText(text, findLast(text, '/') + 1, text.lengthInCodePoints());
}

Text stripFileExtension(const Text& text)
{
    const int dot = findLast(text, '.');
    return dot < 0 ? text : subText(text, 0, dot);
}

Text stripWhitespaceAtEnds(const Text& text)
{
    // A negative first means the text is empty, all whitespace, or invalid before any other code
    // point.
    const int first = findFirst(text, isNotWhitespace);
    if (first < 0) return Text();
    return subText(text, first, findLast(text, isNotWhitespace) + 1);
}

std::vector<Text> split(Text text, int delimiter)
{
    std::vector<Text> pieces;
    int position = 0;
    int pieceStart = 0;
    for (int c : text)
    {
        // One invalid value discards every piece, even those already found.
        if (!isValidCodePoint(c)) return {};
        if (c == delimiter)
        {
            // Adjacent delimiters give no empty piece: "a,,b" split at ',' yields "a" and "b".
            if (position > pieceStart) pieces.push_back(subText(text, pieceStart, position));
            pieceStart = position + 1;
        }
        ++position;
    }
    if (position > pieceStart) pieces.push_back(subText(text, pieceStart, position));
    return pieces;
}

Text join(const std::vector<Text>& texts)
{
    std::int64_t total = 0;
    for (const Text& t : texts) total += t.lengthInBytes();
    // A total beyond the int range returns the empty text, since Text lengths are int.
    if (total > INT32_MAX) return Text();
    std::vector<char> bytes;
    bytes.reserve(static_cast<size_t>(total));
    for (const Text& t : texts)
        bytes.insert(bytes.end(), t.getText(), t.getText() + t.lengthInBytes());
    return Text(bytes.data(), static_cast<int>(bytes.size()));
}

int findFirst(const Text& text, int codePoint)
{
    return findFirstWhere(text, [codePoint](int c) { return c == codePoint; });
}

int findFirst(const Text& text, const std::function<bool(int)>& predicate)
{
    // An empty std::function gives -1 rather than being called.
    return predicate ? findFirstWhere(text, predicate) : -1;
}

int findLast(const Text& text, int codePoint)
{
    return findLastWhere(text, [codePoint](int c) { return c == codePoint; });
}

int findLast(const Text& text, const std::function<bool(int)>& predicate)
{
    return predicate ? findLastWhere(text, predicate) : -1;
}

Text naturalNumberToText(int n)
{
    char digits[16];
    int count = 0;
    // Negative input becomes 0, and the do-while still writes the single digit "0"; an int needs
    // at most 10 of the 16 places.
    auto value = static_cast<std::uint32_t>(std::max(n, 0));
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    std::reverse(digits, digits + count);
    return Text(digits, count);
}

int textToNaturalNumber(const Text& text)
{
    DigitReader reader;
    for (int c : text)
        if (c == 0 || !reader.add(c)) break;
    return reader.value();
}

int textToNaturalNumber(const int* codePoints)
{
    if (codePoints == nullptr) return 0;
    DigitReader reader;
    for (const int* p = codePoints; *p != 0 && reader.add(*p); ++p)
    {
    }
    return reader.value();
}

Symbol classifyScript(const Text& text)
{
    static const Symbol latin("latin"), cjk("cjk"), unknown("unknown");
    // The first value that is invalid, CJK or above 255 decides; an empty text, or one whose
    // values are all 255 or below, is "latin".
    for (int c : text)
    {
        if (!isValidCodePoint(c)) return unknown;
        if (isCJK(c)) return cjk;
        if (c > 255) return unknown;
    }
    return latin;
}

Text LetterNamer::nextName()
{
    // Digit 0 is 'A', so 26 becomes remainders 0 then 1, read back as "BA"; a 32-bit counter needs
    // at most 7 letters.
    std::uint32_t n = counter_++;
    char reversed[16];
    int count = 0;
    do {
        reversed[count++] = static_cast<char>('A' + n % 26);
        n /= 26;
    } while (n != 0);
    for (int i = 0; i < count; ++i) buffer_[i] = reversed[count - 1 - i];
    buffer_[count] = '\0';
    return Text(buffer_, count);
}

const char* spaceStr(int indent)
{
    static const char kSpaces[] = "                                                   ";
    constexpr int kMax = static_cast<int>(sizeof(kSpaces)) - 1;
    static_assert(kMax == 51, "the indentation run holds 51 spaces");
    // An indent above 25 takes all 51 spaces, otherwise 2 * indent; indent 3 returns kSpaces + 45,
    // six spaces that end at the array's own NUL.
    const int length = indent <= 0 ? 0 : (indent > kMax / 2 ? kMax : std::min(2 * indent, kMax));
    return kSpaces + (kMax - length);
}

} // namespace textUtils
} // namespace ka
