// Test hooks on heap allocations: count plain and aligned ones, or make aligned ones fail.
#pragma once

namespace ka
{
namespace test
{

// Aligned nothrow allocations made on this thread so far.
long alignedAllocationCount();

// Plain (unaligned) operator new calls made on this thread so far, to show that a path allocates
// nothing: compare the count before and after it.
long plainAllocationCount();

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
