// Proc addresses inside nested containers: up to 15 symbols parsed from slash-separated text.
#pragma once

#include "core/Symbol.h"
#include "core/Text.h"

#include <cstdint>
#include <iosfwd>

namespace ka
{

// A fixed-size sequence of up to 15 symbols with an optional copy number (0 names no copy).
// A plain value without heap storage; copying is cheap.
class Path
{
public:
    static constexpr int kMaxElements = 15;

    // Walks the elements of a path in order.
    class Iterator
    {
    public:
        Iterator(const Path& path, int index) : path_(&path), index_(index) {}
        Symbol operator*() const { return (*path_)[index_]; }
        Iterator& operator++()
        {
            ++index_;
            return *this;
        }
        bool operator==(const Iterator& other) const { return index_ == other.index_; }
        bool operator!=(const Iterator& other) const { return index_ != other.index_; }

    private:
        const Path* path_;
        int index_;
    };

    Path() = default;
    // Parses slash-separated UTF-8 text: 'osc/gain' is osc, gain; '/osc' is the empty symbol
    // then osc; the empty text is one empty element. Parts beyond the fifteenth are dropped.
    Path(const char* nulTerminated);
    explicit Path(Text text);
    explicit Path(Symbol symbol);

    // Appends the elements named by slash-separated text.
    void parsePathString(const char* nulTerminated);
    // Appends one element if fewer than 15 are held.
    void addSymbol(Symbol symbol);
    // No elements and no copy number.
    void clear();
    // Elements 1 to count - 1, with the same copy number.
    Path tail() const;

    int getCount() const { return count_; }
    Symbol operator[](int index) const { return elements_[index]; }
    int getCopyNumber() const { return copyNumber_; }
    void setCopyNumber(std::uint8_t copyNumber) { copyNumber_ = copyNumber; }

    Iterator begin() const { return Iterator(*this, 0); }
    Iterator end() const { return Iterator(*this, count_); }

private:
    void parse(const char* bytes, int byteLength);

    Symbol elements_[kMaxElements];
    std::uint8_t count_ = 0;
    std::uint8_t copyNumber_ = 0;
};

// Writes "/" and the text of each element, then "(#n)" when the copy number n is not 0.
std::ostream& operator<<(std::ostream& out, const Path& path);

} // namespace ka
