// Block approximations, shapers, crossfades and 2x upsampling shared by the procs.
#pragma once

#include "core/MathUtils.h"
#include "core/SignalBlock.h"
#include "core/Simd.h"

#include <cstdint>

namespace ka
{

// Cosine in the Cephes single-precision manner: octant reduction by pi/4 in three parts and a
// sine or cosine polynomial, chosen without branches. Even in x; no library trigonometry.
inline float cosApprox(float x)
{
    const float a = std::fabs(x);
    float t = a * 1.2732395f;
    // The octant index saturates below 2^31, so huge inputs give a meaningless but defined
    // result; NaN stays NaN.
    t = t < 2147483520.0f ? t : 2147483520.0f;
    uint32_t j = static_cast<uint32_t>(static_cast<int32_t>(t));
    j = (j + 1u) & ~1u;
    const float fj = static_cast<float>(static_cast<int32_t>(j));
    const float y =
        ((a - fj * 0.78515625f) - fj * 2.4187564849853515625e-4f) - fj * 3.77489497744594108e-8f;
    const float z = y * y;
    const float sine = ((-1.9515296e-4f * z + 8.332161e-3f) * z - 0.16666655f) * z * y + y;
    const float cosine =
        ((2.4433157e-5f * z - 1.3887316e-3f) * z + 4.1666646e-2f) * z * z - 0.5f * z + 1.0f;
    const float p = ((j - 2u) & 2u) == 0u ? sine : cosine;
    const uint32_t flip = ((~(j - 2u)) & 4u) << 29; // bit 2 moved to the sign bit
    return floatFromBits(bitsFromFloat(p) ^ flip);
}

// 2^x by exponent split and a fourth-order mantissa polynomial. At or below -127 gives 0, 128 and
// above infinity, NaN gives 0.
inline float exp2Approx(float x)
{
    float t = (x * 0.6931472f) * 12102203.0f + 1065353216.0f;
    t = t > 0.0f ? t : 0.0f;
    t = t < 2139095040.0f ? t : 2139095040.0f;
    const uint32_t i = static_cast<uint32_t>(static_cast<int32_t>(t));
    const float m = floatFromBits((i & 0x007FFFFFu) | 0x3F800000u);
    const float e = floatFromBits(i & 0x7F800000u);
    return ((((0.013671024f * m - 0.0028809358f) * m + 0.16814344f) * m + 0.31067088f) * m +
            0.5103974f) *
           e;
}

SignalBlock cosApprox(const SignalBlock& x);
SignalBlock exp2Approx(const SignalBlock& x);

// cosApprox(2 pi x - pi), that is -cos(2 pi x), for a phase x in cycles.
SignalBlock cosOfPhase(const SignalBlock& x);

// Crossfade by amount between x and the cubic soft clipper 0.5 x (3 - x^2).
SignalBlock cubicShaperMix(const SignalBlock& x, const SignalBlock& amount);

// a + b (c + 0.5 sqrt(0.5 c)).
SignalBlock sqrtShapeMix(const SignalBlock& a, const SignalBlock& b, const SignalBlock& c);

// b + (s - b) |d| with s = c where d > 0, else a: d from -1 to +1 fades from a through b to c.
SignalBlock bipolarCrossfade(const SignalBlock& a, const SignalBlock& b, const SignalBlock& c,
                             const SignalBlock& d);

// Sample-and-hold doubling of half a block: elements 2j and 2j + 1 are both in[j] (lower half)
// or in[32 + j] (upper half), j = 0 ... 31. The two halves in turn give the doubled-rate block
// pair of a 64-sample vector.
SignalBlock upsample2xLowerHalf(const SignalBlock& in);
SignalBlock upsample2xUpperHalf(const SignalBlock& in);

// The same functions into out, for a caller that keeps its blocks (out may be an input).
void exp2Approx(const SignalBlock& x, SignalBlock& out);
void cosOfPhase(const SignalBlock& x, SignalBlock& out);
void cubicShaperMix(const SignalBlock& x, const SignalBlock& amount, SignalBlock& out);
void sqrtShapeMix(const SignalBlock& a, const SignalBlock& b, const SignalBlock& c,
                  SignalBlock& out);
void bipolarCrossfade(const SignalBlock& a, const SignalBlock& b, const SignalBlock& c,
                      const SignalBlock& d, SignalBlock& out);
// Half 0 is the lower half, 1 the upper (out not in).
void upsample2xHalf(const SignalBlock& in, int half, SignalBlock& out);

} // namespace ka
