// Single-precision constants of the oscillators that keep their phase as a wrapping 32-bit int.
#pragma once

namespace ka
{

// Computed at compile time in float arithmetic, in dependency order, so they hold the same
// values as a start-up computation and are ready before any static initialiser runs.
constexpr float kSqrt2 = static_cast<float>(1.4142135623730951);
constexpr float kTwoSqrt2 = 2.0f * kSqrt2;
constexpr float kFourSqrt2 = 4.0f * kSqrt2;
// The maximum of x - x^3 / 6, reached at x = sqrt(2).
constexpr float kSineShaperPeak = kSqrt2 - kSqrt2 * kSqrt2 * kSqrt2 * 0.16666667f;
constexpr float kSineShaperGain = 1.0f / kSineShaperPeak;
constexpr float kIntPhaseRange = 4294967296.0f;
// Scales a signed 32-bit phase to a triangle of peak kSqrt2 (before folding).
constexpr float kIntPhaseToTriangle = kFourSqrt2 / kIntPhaseRange;
constexpr float kIntPhaseRangeCopy = kIntPhaseRange;
constexpr float kChorusPhaseRange = 4294967296.0f;
constexpr float kChorusPhaseScale = 4.0f / kChorusPhaseRange;

} // namespace ka
