// ka::SingleSlotHandover: hands the newest of a series of ready-made values from a writer thread
// to the audio thread without a lock or an allocation on either side.
#pragma once

#include <atomic>
#include <type_traits>

namespace ka
{

// Three slots of a trivially copyable value: the writer fills its own slot and swaps it into the
// shared middle one, the reader swaps the middle one out when it holds something new. The reader
// always gets the newest complete value and never sees one being written; values published
// between two takes are skipped. One writer at a time (callers serialise their writers) and one
// reader.
template <typename T>
class SingleSlotHandover
{
    static_assert(std::is_trivially_copyable<T>::value,
                  "values are handed over by copying their bytes");

public:
    SingleSlotHandover() = default;
    SingleSlotHandover(const SingleSlotHandover&) = delete;
    SingleSlotHandover& operator=(const SingleSlotHandover&) = delete;

    // Writer: copies the value in and offers it to the reader, replacing an offer not yet taken.
    void publish(const T& value)
    {
        slots_[back_] = value;
        publishWriterSlot();
    }

    // Writer: its own slot, to build a value in place (a tuning read from a file, say) instead of
    // copying one in. It holds some earlier value; nothing reads it until publishWriterSlot.
    T& writerSlot() { return slots_[back_]; }
    // Writer: offers the value built in writerSlot, replacing an offer not yet taken.
    void publishWriterSlot()
    {
        const int previous = middle_.exchange(back_ | kFresh, std::memory_order_acq_rel);
        back_ = previous & kIndexMask;
    }

    // Reader: the newest value published since the last take, or null when there is none. The
    // value stays valid (and unchanged) until the next take that returns non-null.
    const T* take()
    {
        if ((middle_.load(std::memory_order_acquire) & kFresh) == 0) return nullptr;
        const int previous = middle_.exchange(front_, std::memory_order_acq_rel);
        front_ = previous & kIndexMask;
        return &slots_[front_];
    }

    // Reader: the value last taken; a default-made value before the first take.
    const T& current() const { return slots_[front_]; }

    // Whether a value waits to be taken (for either side; it may change at once).
    bool hasNewValue() const { return (middle_.load(std::memory_order_acquire) & kFresh) != 0; }

private:
    static constexpr int kIndexMask = 3;
    static constexpr int kFresh = 4;

    T slots_[3]{};
    int back_ = 0;               // the writer's slot
    std::atomic<int> middle_{1}; // the shared slot, with kFresh when it holds an untaken value
    int front_ = 2;              // the reader's slot
};

} // namespace ka
