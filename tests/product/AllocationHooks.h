// Test hooks of the product test program: counts every operator new and every blocking mutex lock
// made on a thread.
#pragma once

namespace velko
{
namespace test
{

// Calls of any form of operator new (plain, array, aligned, nothrow) made on this thread so far.
// Compare the count before and after a path to show that it allocates nothing.
long allocationCount();

// Calls of pthread_mutex_lock (which every std::mutex lock goes through) made on this thread so
// far; a try-lock is not counted.
long lockCount();

} // namespace test
} // namespace velko
