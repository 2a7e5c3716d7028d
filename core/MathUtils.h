// Scalar helpers shared by the DSP code: sign, NaN and infinity tests, lines through two points,
// float bit patterns and float-to-int conversions that never invoke undefined behaviour.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

namespace ka
{

// 1 for x > 0, 0 for either zero, -1 for x < 0 and for NaN.
inline float sign(float x)
{
    if (x > 0.0f) return 1.0f;
    if (x == 0.0f) return 0.0f;
    return -1.0f;
}

inline bool isNaN(float x)
{
    return x != x;
}
inline bool isNaN(double x)
{
    return x != x;
}

// True beyond the largest finite double in magnitude (NaN is not infinite).
inline bool isInfinite(double x)
{
    return x > 1.7976931348623157e308 || x < -1.7976931348623157e308;
}

// Slope of the line through (x1, y1) and (x2, y2).
inline float lineSlope(float x1, float x2, float y1, float y2)
{
    return (y2 - y1) / (x2 - x1);
}

// Value at 0 of the line through (x1, y1) and (x2, y2).
inline float lineIntercept(float x1, float x2, float y1, float y2)
{
    return (x1 * y2 - x2 * y1) / (x1 - x2);
}

// The float whose IEEE bit pattern is bits.
inline float floatFromBits(uint32_t bits)
{
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// The IEEE bit pattern of f.
inline uint32_t bitsFromFloat(float f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

// A wrapping 32-bit phase read as a signed int (0x80000000 is the most negative).
inline int32_t signedPhase(uint32_t phase)
{
    return static_cast<int32_t>(phase);
}

// Truncates toward zero and saturates to the int32 range; NaN gives nanValue. For every value that
// may come from outside (parameters, MIDI, files).
inline int32_t saturatingFloatToInt(double x, int32_t nanValue = 0)
{
    if (x != x) return nanValue;
    if (x >= 2147483647.0) return INT32_MAX;
    if (x <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(x);
}

// Truncates toward zero and takes the result modulo 2^32, as two's complement wrapping would;
// NaN and infinities give 0. For phase increments kept in 32-bit wrapping arithmetic, where a
// value beyond the range stands for the same angle less whole turns.
inline uint32_t wrappingFloatToUint32(double x)
{
    if (x > -2147483648.0 && x < 2147483648.0)
        return static_cast<uint32_t>(static_cast<int32_t>(x));
    if (!std::isfinite(x)) return 0;
    double r = std::fmod(std::trunc(x), 4294967296.0); // exact, in (-2^32, 2^32)
    if (r < 0.0) r += 4294967296.0;
    return static_cast<uint32_t>(r);
}

// The same wrapped value read as a signed 32-bit int.
inline int32_t wrappingFloatToInt32(double x)
{
    return signedPhase(wrappingFloatToUint32(x));
}

} // namespace ka
