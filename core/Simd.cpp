// Which of the wider instruction sets the processor has, and the switches that forbid them.
#include "core/Simd.h"

#include <atomic>

namespace ka
{

namespace
{
// Relaxed order is enough because the header asks that the switches change only while no audio
// runs.
std::atomic<bool> avx2Allowed{true};
std::atomic<bool> wideAllowed{true};
} // namespace

bool cpuHasAvx2()
{
#if VELKO_AVX2_DISPATCH
    // The processor is queried once and the answer cached, but the switch is read on every call,
    // so allowAvx2 takes effect at once.
    static const bool has = __builtin_cpu_supports("avx2");
    return has && avx2Allowed.load(std::memory_order_relaxed);
#else
    return false;
#endif
}

bool cpuHasWideRegisters()
{
#if VELKO_AVX2_DISPATCH
    static const bool has = __builtin_cpu_supports("avx512f") &&
                            __builtin_cpu_supports("avx512vl") &&
                            __builtin_cpu_supports("avx512dq");
    // Also requiring cpuHasAvx2 makes allowAvx2(false) forbid the AVX-512 loops too.
    return has && wideAllowed.load(std::memory_order_relaxed) && cpuHasAvx2();
#else
    return false;
#endif
}

void allowAvx2(bool allowed)
{
    avx2Allowed.store(allowed, std::memory_order_relaxed);
}

void allowWideRegisters(bool allowed)
{
    wideAllowed.store(allowed, std::memory_order_relaxed);
}

} // namespace ka
