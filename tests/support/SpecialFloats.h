// The float values that edge-case tests feed everywhere: one definition for every test file, so
// that the files of a test program can also be compiled together.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

inline constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
inline constexpr float kInf = std::numeric_limits<float>::infinity();
// Below the smallest normal float (1.18e-38).
inline constexpr float kDenormal = 1.0e-40f;

// The bits of a sample, every NaN counted as one: which NaN an operation on a NaN gives depends on
// the order of its operands, which even the scalar code's own builds do not keep alike.
inline std::uint32_t soundBits(float x)
{
    if (std::isnan(x)) return 0x7FC00000u;
    std::uint32_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}
