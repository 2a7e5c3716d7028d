// Owned UTF-8 text: storage, copying and moving, and the UTF-8 code-point helpers.
#include "core/Text.h"

#include <cstring>
#include <new>
#include <ostream>

namespace ka
{

namespace textUtils
{

namespace
{
// Indexed by sequence length n, these masks keep the payload bits of the lead byte: 5 bits for n =
// 2, 4 for n = 3 and 3 for n = 4.
constexpr unsigned char kLeadMask[5] = {0, 0xFF, 0x1F, 0x0F, 0x07};
} // namespace

int decodeUTF8(const char* p)
{
    const int n = sequenceLength(*p);
    if (n == 1) return static_cast<int>(static_cast<signed char>(*p));
    // Worked example for 0xC3 0xA9: value = 0xC3 & 0x1F = 3, then (3 << 6) | 0x29 = 233, which is
    // U+00E9.
    std::uint32_t value = static_cast<unsigned char>(*p) & kLeadMask[n];
    for (int i = 1; i < n; ++i)
    {
        // A NUL cannot be part of a sequence: it is the end of a C string.
        if (p[i] == '\0') return kTruncatedSequence;
        value = (value << 6) | (static_cast<unsigned char>(p[i]) & 0x3Fu);
    }
    return static_cast<int>(value);
}

int decodeUTF8(const char* p, const char* end)
{
    if (p >= end) return kTruncatedSequence;
    const int n = sequenceLength(*p);
    if (n == 1) return static_cast<int>(static_cast<signed char>(*p));
    // The whole announced sequence must fit before end, so the loop below never reads past it.
    if (end - p < n) return kTruncatedSequence;
    std::uint32_t value = static_cast<unsigned char>(*p) & kLeadMask[n];
    for (int i = 1; i < n; ++i) value = (value << 6) | (static_cast<unsigned char>(p[i]) & 0x3Fu);
    return static_cast<int>(value);
}

bool isValidUTF8(const char* bytes, std::size_t length)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes);
    // A null pointer is treated as empty whatever the length.
    const auto* end = p + (bytes == nullptr ? 0 : length);
    while (p < end)
    {
        const unsigned char lead = *p;
        if (lead < 0x80)
        {
            ++p;
            continue;
        }
        const int n = sequenceLength(static_cast<char>(lead));
        // A lead byte of 0x80 or above that gives n = 1 is a continuation byte or an invalid lead,
        // so it is refused.
        if (n == 1 || end - p < n) return false;
        std::uint32_t value = lead & kLeadMask[n];
        for (int i = 1; i < n; ++i)
        {
            if ((p[i] & 0xC0u) != 0x80u) return false;
            value = (value << 6) | (p[i] & 0x3Fu);
        }
        // The shortest form only: the same code point written longer is refused.
        static constexpr std::uint32_t kSmallest[5] = {0, 0, 0x80u, 0x800u, 0x10000u};
        // The overlong 0xC0 0x80 decodes to 0, below 0x80, and is refused. 0xED 0xA0 0x80 decodes
        // to the surrogate 0xD800 and fails isValidCodePoint.
        if (value < kSmallest[n] || !isValidCodePoint(static_cast<int>(value))) return false;
        p += n;
    }
    return true;
}

char* encodeUTF8(int codePoint, char* out)
{
    // The unsigned cast turns negative values into large ones that no branch accepts. Worked
    // example: 0x20AC is written as 0xE2 0x82 0xAC. The caller must provide room for 4 bytes.
    const auto c = static_cast<std::uint32_t>(codePoint);
    if (c <= 0x7F)
    {
        *out++ = static_cast<char>(c);
    }
    else if (c <= 0x7FF)
    {
        *out++ = static_cast<char>(0xC0 | (c >> 6));
        *out++ = static_cast<char>(0x80 | (c & 0x3F));
    }
    else if (c >= 0xD800 && c <= 0xDFFF)
    {
        // Surrogates are not code points: nothing is written.
    }
    else if (c <= 0xFFFF)
    {
        *out++ = static_cast<char>(0xE0 | (c >> 12));
        *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (c & 0x3F));
    }
    else if (c < 0x110000)
    {
        *out++ = static_cast<char>(0xF0 | (c >> 18));
        *out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

bool isWhitespace(int c)
{
    return (c >= 9 && c <= 13) || c == 32 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

bool isCJK(int c)
{
    return (c >= 0x2E80 && c <= 0x2FDF) || (c >= 0x2FF0 && c <= 0x9FBF) ||
           (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0xFE30 && c <= 0xFE4F);
}

bool isLatin(int c)
{
    // The unsigned compare also rejects the negative values that stray bytes and
    // kTruncatedSequence decode to.
    return static_cast<std::uint32_t>(c) < 256u;
}

const std::function<bool(int)> isNotWhitespace = [](int c) { return !isWhitespace(c); };

std::vector<int> textToCodePoints(Text text)
{
    std::vector<int> result;
    // Each iterator step adds one value, so every stray byte gives its own negative value.
    for (int c : text) result.push_back(c);
    return result;
}

} // namespace textUtils

Text::Iterator& Text::Iterator::operator++()
{
    // A stray byte steps by one. A lone final 0xE2 announces 3 bytes but only 1 remains, so pos_
    // goes to end_ and the loop stops.
    const int n = textUtils::sequenceLength(*pos_);
    // A final sequence cut short ends the walk at the end instead of stepping past it.
    pos_ = (end_ - pos_ < n) ? end_ : pos_ + n;
    return *this;
}

Text::Text() noexcept : text_(local_), length_(0)
{
    // Every other constructor delegates here, so text_ and length_ are valid before release or
    // prepare runs.
    local_[0] = '\0';
}

Text::Text(const char* nulTerminated) : Text()
{
    if (nulTerminated != nullptr)
        assignBytes(nulTerminated, static_cast<int>(std::strlen(nulTerminated)));
}

Text::Text(const char* bytes, int byteLength) : Text()
{
    assignBytes(bytes, byteLength);
}

Text::Text(const Text& first, const Text& second) : Text()
{
    initConcatenation(first, second);
}

Text::Text(const Text& other) : Text()
{
    // The source length is passed, not strlen, so embedded NULs are copied too.
    assignBytes(other.text_, other.length_);
}

Text::Text(Text&& other) noexcept : Text()
{
    moveFrom(other);
}

Text::~Text()
{
    release();
}

Text& Text::operator=(const Text& other)
{
    if (this != &other)
    {
        release();
        assignBytes(other.text_, other.length_);
    }
    return *this;
}

Text& Text::operator=(Text&& other) noexcept
{
    if (this != &other)
    {
        release();
        moveFrom(other);
    }
    return *this;
}

void Text::moveFrom(Text& other) noexcept
{
    if (this == &other) return;
    release();
    // A local text's bytes live inside other itself and must be copied. A heap block is taken over
    // by its pointer alone.
    if (other.isLocal())
    {
        // The + 1 also copies the terminating NUL.
        std::memcpy(local_, other.local_, static_cast<size_t>(other.length_) + 1);
        text_ = local_;
    }
    else
    {
        text_ = other.text_;
    }
    length_ = other.length_;
    // other is left as an empty local text, so its destructor frees nothing.
    other.text_ = other.local_;
    other.length_ = 0;
    other.local_[0] = '\0';
}

void Text::initConcatenation(const Text& first, const Text& second)
{
    // The sum is taken in 64 bits, and a total above INT32_MAX leaves this text unchanged.
    const std::int64_t total = static_cast<std::int64_t>(first.length_) + second.length_;
    if (total > INT32_MAX) return;
    // Either part may be this text, so the new bytes are built before the old ones go.
    Text result;
    char* dest = result.prepare(static_cast<int>(total));
    if (dest == nullptr) return;
    std::memcpy(dest, first.text_, static_cast<size_t>(first.length_));
    std::memcpy(dest + first.length_, second.text_, static_cast<size_t>(second.length_));
    dest[total] = '\0';
    *this = std::move(result);
}

int Text::lengthInCodePoints() const
{
    int n = 0;
    // Worked example: "aé" is 3 bytes and 2 code points. Stray bytes count one each.
    for (auto it = begin(), e = end(); it != e; ++it) ++n;
    return n;
}

char* Text::prepare(int byteLength)
{
    release();
    // Fewer than 16 bytes fit in local_ together with their NUL: 15 bytes plus the NUL makes 16.
    if (byteLength < kLocalBytes)
    {
        text_ = local_;
    }
    else
    {
        char* block = new (std::nothrow) char[static_cast<size_t>(byteLength) + 1];
        if (block == nullptr) return nullptr; // stays empty
        text_ = block;
    }
    length_ = byteLength;
    return text_;
}

void Text::assignBytes(const char* bytes, int byteLength)
{
    // A null pointer or a non-positive length leaves the empty text.
    if (bytes == nullptr || byteLength <= 0)
    {
        release();
        return;
    }
    char* dest = prepare(byteLength);
    if (dest == nullptr) return;
    std::memmove(dest, bytes, static_cast<size_t>(byteLength));
    dest[byteLength] = '\0';
}

void Text::release() noexcept
{
    // Only a heap block is freed; local storage belongs to the object.
    if (!isLocal()) delete[] text_;
    text_ = local_;
    length_ = 0;
    local_[0] = '\0';
}

bool operator==(const Text& a, const Text& b)
{
    // Lengths are compared first, then every byte, so embedded NULs take part in the comparison.
    return a.lengthInBytes() == b.lengthInBytes() &&
           std::memcmp(a.getText(), b.getText(), static_cast<size_t>(a.lengthInBytes())) == 0;
}

std::ostream& operator<<(std::ostream& out, const Text& text)
{
    // The bytes are written by length, so the stream also receives any embedded NULs.
    return out.write(text.getText(), text.lengthInBytes());
}

} // namespace ka
