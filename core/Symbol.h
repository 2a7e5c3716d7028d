// Interned names: a symbol is an integer ID into the process-wide table of texts.
#pragma once

#include "core/Text.h"

#include <iosfwd>

namespace ka
{

// An interned name. Copying, comparing and ordering never touch the table; IDs are handed out
// in the order texts are first interned, so maps keyed by symbols iterate in that order.
class Symbol
{
public:
    Symbol() = default;
    Symbol(const char* nulTerminated);
    Symbol(const char* bytes, int byteLength);
    explicit Symbol(Text text);

    // The symbol of a text that is already interned; the empty symbol for any other text, which
    // is not added. Names from outside are looked up this way while they are checked, so that
    // text that is then refused leaves the table as it was.
    static Symbol find(const char* nulTerminated);
    static Symbol find(const char* bytes, int byteLength);

    int getID() const { return id_; }
    bool isEmpty() const { return id_ == 0; }

    // The interned text; the reference stays valid for the life of the process.
    const Text& getText() const;

    // True when this symbol's bytes end with other's bytes (always for an empty other).
    bool endsWith(Symbol other) const;

    bool operator==(Symbol other) const { return id_ == other.id_; }
    bool operator!=(Symbol other) const { return id_ != other.id_; }
    bool operator<(Symbol other) const { return id_ < other.id_; }

private:
    explicit Symbol(std::int32_t id, bool) : id_(id) {}

    std::int32_t id_ = 0;
};

// Writes the symbol's text.
std::ostream& operator<<(std::ostream& out, Symbol symbol);

} // namespace ka
