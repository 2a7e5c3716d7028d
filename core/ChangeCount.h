// ka::ChangeCount: a count that moves whenever what it stands for changes.
#pragma once

#include <atomic>
#include <cstdint>

namespace ka
{

// Any thread may note a change; a reader compares the count with the one it saw last and looks
// again when it moved. Only equality matters, so wrapping around is harmless.
class ChangeCount
{
public:
    void note() { count_.fetch_add(1, std::memory_order_acq_rel); }
    std::uint32_t get() const { return count_.load(std::memory_order_acquire); }

private:
    std::atomic<std::uint32_t> count_{0};
};

} // namespace ka
