// Platform access to the floating-point control register.
#include "core/ScopedNoDenormals.h"

#if defined(__SSE__) || defined(__x86_64__) || defined(_M_X64)
#include <xmmintrin.h>
#define KA_FP_MODE_SSE 1
#elif defined(__aarch64__)
#define KA_FP_MODE_ARM64 1
#endif

namespace
{
// Returns the whole control word, not only the denormal bits, so that the destructor can put every
// other mode bit back as it was; on other targets it is 0, and writeMode ignores it.
uint64_t readMode()
{
#if defined(KA_FP_MODE_SSE)
    return _mm_getcsr();
#elif defined(KA_FP_MODE_ARM64)
    uint64_t fpcr;
    __asm__ __volatile__("mrs %0, fpcr" : "=r"(fpcr));
    return fpcr;
#else
    return 0;
#endif
}

void writeMode(uint64_t mode)
{
#if defined(KA_FP_MODE_SSE)
    _mm_setcsr(static_cast<unsigned int>(mode));
#elif defined(KA_FP_MODE_ARM64)
    __asm__ __volatile__("msr fpcr, %0" : : "r"(mode));
#else
    (void)mode;
#endif
}

#if defined(KA_FP_MODE_SSE)
constexpr uint64_t kNoDenormalBits =
    0x8040; // flush-to-zero (bit 15) and denormals-are-zero (bit 6)
#elif defined(KA_FP_MODE_ARM64)
constexpr uint64_t kNoDenormalBits = uint64_t(1) << 24; // FZ
#else
constexpr uint64_t kNoDenormalBits = 0;
#endif
} // namespace

namespace ka
{

// The mode is read before the bits are set, so scopes nest: an inner scope restores the outer
// scope's flush mode on exit, not the mode the thread had before either.
ScopedNoDenormals::ScopedNoDenormals() noexcept : previous_(readMode())
{
    writeMode(previous_ | kNoDenormalBits);
}

ScopedNoDenormals::~ScopedNoDenormals() noexcept
{
    writeMode(previous_);
}

} // namespace ka
