// Parsing, copying and printing of proc paths.
#include "core/Path.h"

#include <cstring>
#include <ostream>
#include <vector>

namespace ka
{

Path::Path(const char* nulTerminated)
{
    parsePathString(nulTerminated);
}

Path::Path(Text text)
{
    parse(text.getText(), text.lengthInBytes());
}

Path::Path(Symbol symbol)
{
    addSymbol(symbol);
}

void Path::parsePathString(const char* nulTerminated)
{
    // A null pointer parses as empty text, which still yields one empty element.
    parse(nulTerminated,
          nulTerminated == nullptr ? 0 : static_cast<int>(std::strlen(nulTerminated)));
}

void Path::parse(const char* bytes, int byteLength)
{
    // Each part is re-encoded code point by code point, which drops stray bytes, surrogates
    // and out-of-range values; re-encoding never needs more bytes than the text had.
    constexpr int kLocal = 128;
    char local[kLocal];
    std::vector<char> heap;
    char* buffer = local;
    // Re-encoding never grows the text, so byteLength bytes are enough; short paths stay on the
    // stack.
    if (byteLength >= kLocal)
    {
        heap.resize(static_cast<size_t>(byteLength) + 1);
        buffer = heap.data();
    }

    const char* p = bytes;
    const char* const end = bytes + byteLength;
    char* partStart = buffer;
    char* out = buffer;
    while (p < end)
    {
        const int c = textUtils::decodeUTF8(p, end);
        const int n = textUtils::sequenceLength(*p);
        // Advancing by the lead byte's sequence length, clamped to end, keeps a truncated final
        // sequence from reading past the text.
        p = (end - p < n) ? end : p + n;
        char* const written = textUtils::encodeUTF8(c, out);
        if (written - out == 1 && *out == '/')
        {
            // The slash is not kept: the next part starts at out and overwrites it. "a/b" gives
            // "a" and "b", and "/x" gives an empty first element.
            addSymbol(Symbol(partStart, static_cast<int>(out - partStart)));
            partStart = out;
            continue;
        }
        out = written;
    }
    // The last part is always added, so a trailing slash yields an empty last element.
    addSymbol(Symbol(partStart, static_cast<int>(out - partStart)));
}

void Path::addSymbol(Symbol symbol)
{
    // Elements beyond kMaxElements are dropped without notice.
    if (count_ < kMaxElements) elements_[count_++] = symbol;
}

void Path::clear()
{
    count_ = 0;
    copyNumber_ = 0;
}

Path Path::tail() const
{
    Path result;
    for (int i = 1; i < count_; ++i) result.addSymbol(elements_[i]);
    // Dropping the first element keeps the copy number.
    result.copyNumber_ = copyNumber_;
    return result;
}

std::ostream& operator<<(std::ostream& out, const Path& path)
{
    for (Symbol element : path) out << "/" << element;
    // Prints, for example, "/a/b(#2)". A copy number of 0 prints nothing.
    if (path.getCopyNumber() != 0) out << "(#" << path.getCopyNumber() << ")";
    return out;
}

} // namespace ka
