// Owned, immutable UTF-8 text and the code-point helpers every text function is built on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <vector>

namespace ka
{

namespace textUtils
{

// Number of bytes announced by a UTF-8 lead byte; 1 for continuation and other stray bytes.
inline int sequenceLength(char lead)
{
    const auto b = static_cast<unsigned char>(lead);
    if (b < 0x80) return 1;
    if ((b & 0xE0) == 0xC0) return 2;
    if ((b & 0xF0) == 0xE0) return 3;
    if ((b & 0xF8) == 0xF0) return 4;
    return 1;
}

// Value returned for a sequence cut short by the end of its text; it is never a valid code point.
constexpr int kTruncatedSequence = -1;

// Decodes the sequence starting at p. A one-byte sequence gives the byte as a signed 8-bit value,
// so stray bytes give negative, invalid values. A NUL among the announced bytes ends the text
// early and gives kTruncatedSequence.
int decodeUTF8(const char* p);

// As above, but never reads at or beyond end; a sequence cut short by end gives kTruncatedSequence.
int decodeUTF8(const char* p, const char* end);

// Writes codePoint as UTF-8 at out and returns the position after it. Surrogates and values of
// 0x110000 and above (and negative values) write nothing and return out.
char* encodeUTF8(int codePoint, char* out);

// The validity rule: below 0xD800, or above 0xDFFF and below 0x110000 (as unsigned 32 bits).
inline bool isValidCodePoint(int c)
{
    const auto u = static_cast<std::uint32_t>(c);
    return u < 0xD800u || (u > 0xDFFFu && u < 0x110000u);
}

// Whether the bytes are well-formed UTF-8: every sequence complete, in its shortest form, and
// decoding to a valid code point. Parsers that step over a sequence by its lead byte alone would
// otherwise run past the end of text from outside.
bool isValidUTF8(const char* bytes, std::size_t length);

// The Unicode White_Space set.
bool isWhitespace(int c);
// CJK ideographs, radicals, Hangul syllables and compatibility forms.
bool isCJK(int c);
// Code points below 256.
bool isLatin(int c);
// '0' to '9' only.
inline bool isDigit(int c)
{
    return static_cast<std::uint32_t>(c) - 48u < 10u;
}

// The negation of isWhitespace as a stored callable, for the predicate forms of the searches.
extern const std::function<bool(int)> isNotWhitespace;

} // namespace textUtils

// Owned UTF-8 text. Texts below 16 bytes live inside the object; longer ones in a heap block.
// The bytes are always followed by a NUL; they may themselves contain NULs.
class Text
{
public:
    // Walks a text by code points; dereferencing decodes the sequence at the current position.
    class Iterator
    {
    public:
        Iterator(const char* position, const char* end) : pos_(position), end_(end) {}
        int operator*() const { return textUtils::decodeUTF8(pos_, end_); }
        Iterator& operator++();
        bool operator==(const Iterator& other) const { return pos_ == other.pos_; }
        bool operator!=(const Iterator& other) const { return pos_ != other.pos_; }
        const char* getPosition() const { return pos_; }

    private:
        const char* pos_;
        const char* end_;
    };

    Text() noexcept;
    Text(const char* nulTerminated);
    Text(const char* bytes, int byteLength);
    // The bytes of first followed by the bytes of second.
    Text(const Text& first, const Text& second);
    Text(const Text& other);
    Text(Text&& other) noexcept;
    ~Text();

    Text& operator=(const Text& other);
    Text& operator=(Text&& other) noexcept;

    // Takes other's content, leaving other empty.
    void moveFrom(Text& other) noexcept;
    // Replaces this text with the concatenation of first and second (either may be this text).
    void initConcatenation(const Text& first, const Text& second);

    const char* getText() const { return text_; }
    int lengthInBytes() const { return length_; }
    int lengthInCodePoints() const;

    Iterator begin() const { return Iterator(text_, text_ + length_); }
    Iterator end() const { return Iterator(text_ + length_, text_ + length_); }

private:
    static constexpr int kLocalBytes = 16;

    // Points at local or heap storage for byteLength bytes plus a NUL; empty if none can be had.
    char* prepare(int byteLength);
    void assignBytes(const char* bytes, int byteLength);
    void release() noexcept;
    bool isLocal() const { return text_ == local_; }

    char* text_;
    std::int32_t length_;
    char local_[kLocalBytes];
};

bool operator==(const Text& a, const Text& b);
inline bool operator!=(const Text& a, const Text& b)
{
    return !(a == b);
}

// Writes the text's bytes.
std::ostream& operator<<(std::ostream& out, const Text& text);

namespace textUtils
{
// The decoded value of every step of the text's iterator, in order, unvalidated.
std::vector<int> textToCodePoints(Text text);
} // namespace textUtils

} // namespace ka
