// Replaces the aligned forms of the global allocation functions in the core test program, so
// tests can count the heap blocks signals take and simulate allocation failure.
#include "AllocationHooks.h"

#include <cstdlib>
#include <new>

namespace
{
thread_local bool failAligned = false;
thread_local long alignedCount = 0;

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
