// SymbolMappedArray: a small array indexed through an external list of symbol keys, the first
// elements held inline; procs keep their parameter values in one.
#pragma once

#include "core/Property.h"
#include "core/Symbol.h"

#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace ka
{
namespace detail
{
// The messages of SymbolMappedArray go to standard output.
void reportNoKeyList();
void reportOverflowFailure();

// The shared read-only element that answers keys an array does not hold.
template <typename T>
struct SharedNullElement
{
    static const T& get()
    {
        static const T null{};
        return null;
    }
};

template <>
struct SharedNullElement<KAProperty>
{
    static const KAProperty& get() { return KAProperty::getNullProperty(); }
};
} // namespace detail
} // namespace ka

// An array of T indexed by symbols through a key list that its owner keeps alive (for a proc, its
// class's parameter-name list). The element of a key is found by the key's first position i in
// the list: i below InlineCount selects an inline element, otherwise overflow element
// i - InlineCount. The overflow grows on the first write beyond it to 2 * j + 2 elements for
// overflow position j, and never shrinks.
//
// Reading (operator[]) never allocates and never writes: a key that is not in the list, or whose
// overflow element has not been made yet, is answered with the shared null element, which is
// read-only. Writing goes through set(), which ignores keys that are not in the list. References
// returned by operator[] stay valid until the next set() that grows the overflow.
//
// No lock: the owner serialises access.
template <typename T, int InlineCount>
class SymbolMappedArray
{
public:
    using KeyList = std::vector<ka::Symbol>;

    // The largest overflow the array will make; a key list long enough to need more is refused
    // with the growth-failure message.
    static constexpr int kMaxOverflowCount = 1 << 20;

    SymbolMappedArray() = default;
    SymbolMappedArray(const SymbolMappedArray&) = delete;
    SymbolMappedArray& operator=(const SymbolMappedArray&) = delete;

    // Binds the array to its key list (not owned); done once by the owner after construction.
    void setKeys(const KeyList* keys) { keys_ = keys; }
    const KeyList* getKeys() const { return keys_; }

    // The element of the key, or the shared null element when the key is not in the list or its
    // element was never written. Without a key list, writes "SymbolMappedArray::operator[]:
    // aiieee, no map!" to standard output on every call.
    const T& operator[](ka::Symbol key) const
    {
        const int i = positionOf(key);
        if (i < 0) return nullElement();
        if (i < InlineCount) return inline_[i];
        const int j = i - InlineCount;
        return j < overflowCount_ ? overflow_[j] : nullElement();
    }

    // Stores a copy of value as the element of the key and returns true. A key that is not in
    // the list is ignored (false). Grows the overflow when needed; when that fails, writes
    // "SymbolMappedArray::operator[]: reallocate failed!" to standard output and returns false.
    bool set(ka::Symbol key, const T& value)
    {
        const int i = positionOf(key);
        if (i < 0) return false;
        if (i < InlineCount)
        {
            inline_[i] = value;
            return true;
        }
        const int j = i - InlineCount;
        if (j < overflowCount_)
        {
            overflow_[static_cast<std::size_t>(j)] = value;
            return true;
        }
        // The value may be an element of this array, which growing frees: copy it first.
        T copy(value);
        if (!reallocate(2 * static_cast<std::int64_t>(j) + 2))
        {
            ka::detail::reportOverflowFailure();
            return false;
        }
        overflow_[static_cast<std::size_t>(j)] = std::move(copy);
        return true;
    }

    // Grows the overflow to n default elements, keeping the existing ones. Returns false, and
    // leaves the array as it was, when n exceeds kMaxOverflowCount or memory cannot be had.
    // Never shrinks: an n at or below the current count changes nothing.
    bool reallocate(std::int64_t n)
    {
        if (n <= overflowCount_) return true;
        if (n > kMaxOverflowCount) return false;
        std::unique_ptr<T[]> grown(new (std::nothrow) T[static_cast<std::size_t>(n)]());
        if (grown == nullptr) return false;
        for (int k = 0; k < overflowCount_; ++k) grown[k] = overflow_[k];
        overflow_ = std::move(grown);
        overflowCount_ = static_cast<std::int32_t>(n);
        return true;
    }

    // The first position of the key in the list; -1 when absent or when there is no list (with
    // the no-list message).
    int positionOf(ka::Symbol key) const
    {
        if (keys_ == nullptr)
        {
            ka::detail::reportNoKeyList();
            return -1;
        }
        const auto count = keys_->size();
        for (std::size_t i = 0; i < count; ++i)
            if ((*keys_)[i] == key) return static_cast<int>(i);
        return -1;
    }

    int getOverflowCount() const { return overflowCount_; }

    static const T& nullElement() { return ka::detail::SharedNullElement<T>::get(); }

private:
    T inline_[InlineCount] = {};
    std::unique_ptr<T[]> overflow_;
    std::int32_t overflowCount_ = 0;
    const KeyList* keys_ = nullptr;
};
