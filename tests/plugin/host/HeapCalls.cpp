// Counts the C library's allocation calls (malloc, calloc, realloc) per thread in the host test
// program, the module's among them: JUCE grows its buffers with realloc, which the operator new
// hooks do not see. Not under the address or thread sanitizer, which have their own allocator.
// Linux only: the build leaves this file out on Windows.
#include "HeapCalls.h"

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)

#include <cstddef>

extern "C" void* __libc_malloc(std::size_t size);
extern "C" void* __libc_calloc(std::size_t count, std::size_t size);
extern "C" void* __libc_realloc(void* block, std::size_t size);

namespace
{
// Static TLS of the program itself: usable from the first allocation on.
__thread long calls = 0;
} // namespace

extern "C" void* malloc(std::size_t size)
{
    ++calls;
    return __libc_malloc(size);
}

extern "C" void* calloc(std::size_t count, std::size_t size)
{
    ++calls;
    return __libc_calloc(count, size);
}

extern "C" void* realloc(void* block, std::size_t size)
{
    ++calls;
    return __libc_realloc(block, size);
}

long velko::test::heapCallCount()
{
    return calls;
}

#else

long velko::test::heapCallCount()
{
    return -1;
}

#endif
