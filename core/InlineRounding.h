// Inline equivalents of std::floor and std::round for floats, for per-sample loops: without
// SSE4.1 the compiler calls the C library for those, which costs more than the arithmetic around
// them. Both give exactly the standard functions' results, signed zeros, infinities and NaN
// included.
#pragma once

#include <cmath>
#include <cstdint>

namespace ka
{

// std::floor(x).
inline float inlineFloor(float x)
{
    // Beyond 2^23 in magnitude every float is a whole number; NaN fails the test too.
    if (!(std::fabs(x) < 8388608.0f)) return x;
    const float t = static_cast<float>(static_cast<int32_t>(x)); // toward zero, exact
    if (t == x) return x;                                        // keeps the sign of a zero
    const float f = t > x ? t - 1.0f : t;
    return f == 0.0f ? std::copysign(0.0f, x) : f;
}

// std::round(x): halfway cases away from zero.
inline float inlineRound(float x)
{
    if (!(std::fabs(x) < 8388608.0f)) return x;
    const float t = static_cast<float>(static_cast<int32_t>(x));
    const float fraction = x - t; // exact
    float r = t;
    if (fraction >= 0.5f) r = t + 1.0f;
    if (fraction <= -0.5f) r = t - 1.0f;
    return r == 0.0f ? std::copysign(0.0f, x) : r;
}

} // namespace ka
