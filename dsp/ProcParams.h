// The class-wide name lists of proc classes and the per-proc parameter store: values that any
// thread may set while the audio thread reads them.
#pragma once

#include "core/Property.h"
#include "core/Symbol.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>
#include <vector>

namespace ka
{
namespace detail
{

// An array that only grows and never moves its elements: chunk k holds kFirstChunk << k
// elements, so kChunks chunk pointers cover kCapacity elements. Finding an element is lock-free
// and safe while another thread adds chunks; adding chunks is serialised by the caller.
template <typename T>
class GrowOnlyArray
{
public:
    static constexpr int kFirstChunk = 16;
    static constexpr int kChunks = 12;
    static constexpr int kCapacity = kFirstChunk * ((1 << kChunks) - 1);

    GrowOnlyArray() = default;
    GrowOnlyArray(const GrowOnlyArray&) = delete;
    GrowOnlyArray& operator=(const GrowOnlyArray&) = delete;
    ~GrowOnlyArray()
    {
        for (auto& chunk : chunks_) delete[] chunk.load(std::memory_order_relaxed);
    }

    // The element at i, or null when i is out of range or its chunk has not been made.
    T* find(int i) const
    {
        if (i < 0 || i >= kCapacity) return nullptr;
        int offset = 0;
        const int k = chunkOf(i, offset);
        T* chunk = chunks_[k].load(std::memory_order_acquire);
        return chunk != nullptr ? chunk + offset : nullptr;
    }

    // Makes the chunks that hold elements 0 ... n - 1 (default-constructed). False when n is
    // beyond kCapacity or memory cannot be had; the chunks made so far stay.
    bool reserve(int n)
    {
        if (n > kCapacity) return false;
        for (int k = 0; k < kChunks && (kFirstChunk << k) - kFirstChunk < n; ++k)
        {
            if (chunks_[k].load(std::memory_order_relaxed) != nullptr) continue;
            T* chunk = new (std::nothrow) T[static_cast<std::size_t>(kFirstChunk) << k]();
            if (chunk == nullptr) return false;
            chunks_[k].store(chunk, std::memory_order_release);
        }
        return true;
    }

private:
    // Chunk k starts at element kFirstChunk * (2^k - 1).
    static int chunkOf(int i, int& offset)
    {
        const unsigned q = static_cast<unsigned>(i / kFirstChunk + 1);
        int k = 0;
        while ((q >> (k + 1)) != 0) ++k;
        offset = i - kFirstChunk * ((1 << k) - 1);
        return k;
    }

    std::atomic<T*> chunks_[kChunks] = {};
};

} // namespace detail
} // namespace ka

// A class-wide, append-only list of names (a proc class's parameter, input or output names) in
// declaration order. Reading is lock-free and safe while another thread appends; appends are
// serialised by the list's own lock. Names never move and are never removed.
class KANameList
{
public:
    // The most names one list holds.
    static constexpr int kMaxNames = ka::detail::GrowOnlyArray<ka::Symbol>::kCapacity;

    KANameList() = default;
    KANameList(const KANameList&) = delete;
    KANameList& operator=(const KANameList&) = delete;

    int size() const { return count_.load(std::memory_order_acquire); }
    bool empty() const { return size() == 0; }
    // The name at position i (0-based); the null symbol outside 0 ... size() - 1.
    ka::Symbol operator[](int i) const;
    // The first position of the name, -1 when absent.
    int indexOf(ka::Symbol name) const;
    bool contains(ka::Symbol name) const { return indexOf(name) >= 0; }

    // Appends the name and returns its position; -1 when the list is full or out of memory.
    int append(ka::Symbol name);
    // The name's position, appending it first when absent; -1 as append.
    int findOrAppend(ka::Symbol name);

    // A copy of the names, in order.
    std::vector<ka::Symbol> toVector() const;

private:
    int appendLocked(ka::Symbol name);

    ka::detail::GrowOnlyArray<ka::Symbol> names_;
    std::atomic<int> count_{0};
    std::mutex appendLock_;
};

// The parameter values of one proc, keyed by its class's parameter-name list (not owned; it
// must outlive the store).
//
// Threads: any thread may set values while one processing thread (the audio thread, or the
// thread that builds and prepares the graph while nothing processes) reads them.
// - Floats live in atomics: setting one is a lock-free store, reading one (getFloat) a lock-free
//   load from any thread, never torn.
// - A text or signal value is copied by the setting thread into a new immutable box and handed
//   to the processing thread through a one-slot mailbox (an atomic pointer). The processing
//   thread takes the newest box when it reads the parameter (getText, getSignal) and retires the
//   box it held onto a lock-free list, which the next setting thread (or the destructor) frees:
//   the audio thread never allocates or frees, and a value is never reallocated while it reads.
// - Setting threads keep their own copy of each text and signal for getProperty, under a lock
//   that the processing thread never takes.
class KAParamStore
{
public:
    // Makes a slot for every name the list holds now.
    explicit KAParamStore(const KANameList& names);
    ~KAParamStore();
    KAParamStore(const KAParamStore&) = delete;
    KAParamStore& operator=(const KAParamStore&) = delete;

    // Stores the value under the name as KAProperty assignment does: the type becomes the
    // value's type and only the slot of that type changes (an undefined value changes only the
    // type). A name that is not in the list is ignored. Any thread; lock-free for floats.
    void set(ka::Symbol name, const KAProperty& value);

    // A copy of the value as the setting threads last stored it; an undefined property for a
    // name that is not in the list or was never set. Any thread but the audio thread.
    KAProperty get(ka::Symbol name) const;

    // The float slot (0 until a float is set) and the type. Lock-free, any thread.
    float getFloat(ka::Symbol name) const;
    KAProperty::Type getType(ka::Symbol name) const;

    // The processing thread's view of a text or signal value: the text (signal) when the
    // parameter holds one, otherwise the empty text (the shared null signal). The reference
    // stays valid until the same thread reads the same parameter again. Processing thread only.
    const ka::Text& getText(ka::Symbol name);
    const KASignal& getSignal(ka::Symbol name);

    // Frees the boxes the processing thread has retired. Called by every text or signal set;
    // owners may also call it from a thread other than the audio thread.
    void collectRetired();

    const KANameList& getNames() const { return names_; }

private:
    struct Box;
    struct Slot;

    Slot* findSlot(ka::Symbol name) const;
    // The slot of the name, making its chunk when needed; null when the name is not listed.
    Slot* slotForWrite(ka::Symbol name);
    Box* takeLive(Slot& slot);
    void retire(Box* box);

    const KANameList& names_;
    ka::detail::GrowOnlyArray<Slot> slots_;
    std::atomic<Box*> retired_{nullptr};
    mutable std::mutex writeLock_;
};
