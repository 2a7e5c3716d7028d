// ka::ScopedNoDenormals: flush-to-zero and denormals-are-zero on this thread for a scope.
#pragma once

#include <cstdint>

namespace ka
{

// Sets the calling thread's floating-point mode to flush denormal results and inputs to zero and
// restores the previous mode on destruction. The engine takes one around each block it
// processes; the mode belongs to the thread, so the host's other threads keep their own.
class ScopedNoDenormals
{
public:
    ScopedNoDenormals() noexcept;
    ~ScopedNoDenormals() noexcept;
    ScopedNoDenormals(const ScopedNoDenormals&) = delete;
    ScopedNoDenormals& operator=(const ScopedNoDenormals&) = delete;

private:
    uint64_t previous_;
};

} // namespace ka
