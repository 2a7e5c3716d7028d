// Fixed maps of the unit range onto itself, for display views.
#pragma once

#include <cmath>

namespace ka
{
namespace projections
{

using Projection = float (*)(float);

inline constexpr Projection identity = [](float x) { return x; };
inline constexpr Projection flip = [](float x) { return 1.0f - x; };
inline constexpr Projection clip = [](float x) { return x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x); };
// 3x^2 - 2x^3.
inline constexpr Projection smoothstep = [](float x) { return x * 3.0f * x - x * 2.0f * x * x; };
// 2^(-10 (2x - 1)^2): height 1 at x = 0.5, 2^-10 at 0 and 1.
inline constexpr Projection bell = [](float x)
{
    const float t = 2.0f * x - 1.0f;
    return std::exp2(-t * 10.0f * t);
};

} // namespace projections
} // namespace ka
