// Test hook on heap allocations in the plug-in test program: counts every operator new on a thread.
#pragma once

namespace velko
{
namespace test
{

// Calls of any form of operator new (plain, array, aligned, nothrow) made on this thread so far.
// Compare the count before and after a path to show that it allocates nothing.
long allocationCount();

} // namespace test
} // namespace velko
