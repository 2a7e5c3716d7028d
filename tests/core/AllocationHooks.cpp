// Replaces the global allocation functions in the core test program, so tests can count the heap
// blocks code takes and simulate the failure of aligned allocations.
#include "AllocationHooks.h"

#include <cstdlib>
#include <new>

namespace
{
thread_local bool failAligned = false;
thread_local long alignedCount = 0;
thread_local long plainCount = 0;

void* alignedAllocate(std::size_t n, std::align_val_t al)
{
    std::size_t alignment = static_cast<std::size_t>(al);
    if (alignment < sizeof(void*)) alignment = sizeof(void*);
    const std::size_t size = (n + alignment - 1) / alignment * alignment;
    return std::aligned_alloc(alignment, size == 0 ? alignment : size);
}

void* allocateOrAbort(std::size_t n, std::align_val_t al)
{
    void* p = alignedAllocate(n, al);
    if (p == nullptr) std::abort();
    return p;
}

void* allocateNothrow(std::size_t n, std::align_val_t al) noexcept
{
    ++alignedCount;
    if (failAligned) return nullptr;
    return alignedAllocate(n, al);
}
} // namespace

namespace ka
{
namespace test
{
long alignedAllocationCount()
{
    return alignedCount;
}

long plainAllocationCount()
{
    return plainCount;
}

ScopedAllocationFailure::ScopedAllocationFailure() : previous_(failAligned)
{
    failAligned = true;
}

ScopedAllocationFailure::~ScopedAllocationFailure()
{
    failAligned = previous_;
}
} // namespace test
} // namespace ka

void* operator new(std::size_t n, std::align_val_t al)
{
    return allocateOrAbort(n, al);
}
void* operator new[](std::size_t n, std::align_val_t al)
{
    return allocateOrAbort(n, al);
}
void* operator new(std::size_t n, std::align_val_t al, const std::nothrow_t&) noexcept
{
    return allocateNothrow(n, al);
}
void* operator new[](std::size_t n, std::align_val_t al, const std::nothrow_t&) noexcept
{
    return allocateNothrow(n, al);
}
void operator delete(void* p, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept
{
    std::free(p);
}

void* operator new(std::size_t size)
{
    ++plainCount;
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) std::abort(); // a test process out of memory has nothing to recover
    return p;
}
// GCC cannot see that these pair with the operator new above, which takes its memory from malloc.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
#pragma GCC diagnostic pop
