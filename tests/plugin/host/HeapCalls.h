// The C library's allocation calls made on this thread, for the host tests.
#pragma once

namespace velko::test
{
// Calls of malloc, calloc and realloc made on this thread so far; -1 where they are not counted
// (sanitizer builds).
long heapCallCount();
} // namespace velko::test
