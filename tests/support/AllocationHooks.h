// Test hooks on the heap and on locks: count the allocations and blocking mutex locks a path makes
// on a thread, and make aligned allocations fail as when memory is exhausted.
#pragma once

// VELKO_TEST_COUNTS_LOCKS: set by the build where the lock is counted (Linux).

namespace velko
{
namespace test
{

// Calls of any form of operator new (plain, array, aligned, nothrow) made on this thread so far.
// Compare the count before and after a path to show that it allocates nothing.
long allocationCount();

// The unaligned and the aligned ones among them.
long plainAllocationCount();
long alignedAllocationCount();

#if VELKO_TEST_COUNTS_LOCKS
// Calls of pthread_mutex_lock (which every std::mutex lock goes through) made on this thread so
// far; a try-lock is not counted. Linux only: the C library's lock is replaced by symbol
// interposition, which Windows programs do not have.
long lockCount();
#endif

// While alive, every aligned nothrow allocation on this thread returns null.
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
} // namespace velko
