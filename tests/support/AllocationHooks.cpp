// Replaces the global allocation functions and the blocking mutex lock of the test programs that
// use these hooks, so that tests can count the heap blocks and the locks a path takes.
#include "support/AllocationHooks.h"

#if VELKO_TEST_COUNTS_LOCKS
#include <dlfcn.h>
#include <pthread.h>
#include <sched.h>
#endif

#if defined(_WIN32)
#include <malloc.h>
#endif

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <new>

namespace
{
thread_local long plainCount = 0;
thread_local long alignedCount = 0;
thread_local bool failAligned = false;

#if VELKO_TEST_COUNTS_LOCKS
thread_local long locks = 0;

// The C library's lock, which the replacement below forwards to; found once at start-up.
using LockFunction = int (*)(pthread_mutex_t*);
std::atomic<LockFunction> libraryLock{nullptr};

__attribute__((constructor)) void findLibraryLock()
{
    libraryLock.store(reinterpret_cast<LockFunction>(dlsym(RTLD_NEXT, "pthread_mutex_lock")));
}
#endif

void* allocate(std::size_t n)
{
    ++plainCount;
    return std::malloc(n == 0 ? 1 : n);
}

void* allocateAligned(std::size_t n, std::align_val_t al)
{
    ++alignedCount;
    std::size_t alignment = static_cast<std::size_t>(al);
    if (alignment < sizeof(void*)) alignment = sizeof(void*);
    const std::size_t size = (n + alignment - 1) / alignment * alignment;
#if defined(_WIN32)
    // Windows' C library has no aligned_alloc; its aligned blocks go back through _aligned_free.
    return _aligned_malloc(size == 0 ? alignment : size, alignment);
#else
    return std::aligned_alloc(alignment, size == 0 ? alignment : size);
#endif
}

void freeAligned(void* p)
{
#if defined(_WIN32)
    _aligned_free(p);
#else
    std::free(p);
#endif
}

void* allocateAlignedNothrow(std::size_t n, std::align_val_t al)
{
    if (failAligned)
    {
        ++alignedCount;
        return nullptr;
    }
    return allocateAligned(n, al);
}

void* orAbort(void* p)
{
    if (p == nullptr) std::abort(); // a test process out of memory has nothing to recover
    return p;
}
} // namespace

namespace velko
{
namespace test
{
long allocationCount()
{
    return plainCount + alignedCount;
}

long plainAllocationCount()
{
    return plainCount;
}

long alignedAllocationCount()
{
    return alignedCount;
}

#if VELKO_TEST_COUNTS_LOCKS
long lockCount()
{
    return locks;
}
#endif

ScopedAllocationFailure::ScopedAllocationFailure() : previous_(failAligned)
{
    failAligned = true;
}

ScopedAllocationFailure::~ScopedAllocationFailure()
{
    failAligned = previous_;
}
} // namespace test
} // namespace velko

void* operator new(std::size_t n)
{
    return orAbort(allocate(n));
}
void* operator new[](std::size_t n)
{
    return orAbort(allocate(n));
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept
{
    return allocate(n);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept
{
    return allocate(n);
}
void* operator new(std::size_t n, std::align_val_t al)
{
    return orAbort(allocateAligned(n, al));
}
void* operator new[](std::size_t n, std::align_val_t al)
{
    return orAbort(allocateAligned(n, al));
}
void* operator new(std::size_t n, std::align_val_t al, const std::nothrow_t&) noexcept
{
    return allocateAlignedNothrow(n, al);
}
void* operator new[](std::size_t n, std::align_val_t al, const std::nothrow_t&) noexcept
{
    return allocateAlignedNothrow(n, al);
}

// GCC cannot see that these pair with the operator new above, which takes its memory from malloc.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept
{
    freeAligned(p);
}
void operator delete[](void* p, std::align_val_t) noexcept
{
    freeAligned(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept
{
    freeAligned(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept
{
    freeAligned(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept
{
    freeAligned(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept
{
    freeAligned(p);
}
#pragma GCC diagnostic pop

#if VELKO_TEST_COUNTS_LOCKS
extern "C" int pthread_mutex_lock(pthread_mutex_t* mutex)
{
    ++locks;
    if (const LockFunction lock = libraryLock.load()) return lock(mutex);
    // Before start-up has found the library's lock (or while it looks for it): wait by trying.
    int result;
    while ((result = pthread_mutex_trylock(mutex)) == EBUSY) sched_yield();
    return result;
}
#endif
