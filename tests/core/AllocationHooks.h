// Test hooks on the aligned heap allocations that signals make: count them, or make them fail.
#pragma once

namespace ka
{
namespace test
{

// Aligned nothrow allocations made on this thread so far.
long alignedAllocationCount();

// While alive, every aligned nothrow allocation on this thread returns null, as when memory is
// exhausted.
class ScopedAllocationFailure
{
public:
    ScopedAllocationFailure();
    ~ScopedAllocationFailure();
    ScopedAllocationFailure(const ScopedAllocationFailure&) = delete;
    ScopedAllocationFailure& operator=(const ScopedAllocationFailure&) = delete;

private:
    bool previous_;
};

} // namespace test
} // namespace ka
