// Lane loops of the block approximations and shapers.
#include "core/VectorMath.h"

#include "core/Simd.h"

namespace ka
{

namespace
{
// The scalar cosApprox in every lane of any width, operation for operation in the same order,
// so every lane gives exactly the scalar result.
template <int N>
VELKO_LANES_INLINE simd::Floats<N> cosApprox(simd::Floats<N> x)
{
    using F = simd::Floats<N>;
    using I = simd::Ints<N>;
    // Clearing the sign bit gives |x>, as std::fabs does in the scalar version, so the result is
    // even in x.
    const F a = simd::asFloats(simd::asInts(x) & I(0x7FFFFFFF));
    const F t = simd::min(a * F(1.2732395f), F(2147483520.0f));
    const I j = (simd::toInts(t) + I(1)) & I(~1);
    const F fj = simd::toFloats(j);
    const F y = ((a - fj * F(0.78515625f)) - fj * F(2.4187564849853515625e-4f)) -
                fj * F(3.77489497744594108e-8f);
    const F z = y * y;
    const F sine = ((F(-1.9515296e-4f) * z + F(8.332161e-3f)) * z - F(0.16666655f)) * z * y + y;
    const F cosine = ((F(2.4433157e-5f) * z - F(1.3887316e-3f)) * z + F(4.1666646e-2f)) * z * z -
                     F(0.5f) * z + F(1.0f);
    const I jm2 = j - I(2);
    const F p = simd::select((jm2 & I(2)) == I(0), sine, cosine);
    const I flip = simd::shiftLeft<29>(simd::andNot(jm2, I(4))); // bit 2 to the sign bit
    return simd::asFloats(simd::asInts(p) ^ flip);
}

// The scalar exp2Approx in every lane, in the same order.
template <int N>
VELKO_LANES_INLINE simd::Floats<N> exp2Approx(simd::Floats<N> x)
{
    using F = simd::Floats<N>;
    using I = simd::Ints<N>;
    F t = (x * F(0.6931472f)) * F(12102203.0f) + F(1065353216.0f);
    // The clamp keeps t in a range the int conversion can hold. Its two ends give the scalar
    // version's results of 0 and infinity.
    t = simd::min(simd::max(t, F(0.0f)), F(2139095040.0f));
    const I i = simd::toInts(t);
    // The low 23 bits, given the exponent of 1.0, make m in [1, 2). The exponent field on its own
    // gives e, a power of two, or 0 when the clamp hit 0.
    const F m = simd::asFloats((i & I(0x007FFFFF)) | I(0x3F800000));
    const F e = simd::asFloats(i & I(0x7F800000));
    return ((((F(0.013671024f) * m - F(0.0028809358f)) * m + F(0.16814344f)) * m + F(0.31067088f)) *
                m +
            F(0.5103974f)) *
           e;
}
} // namespace

void cosOfPhase(const SignalBlock& x, SignalBlock& out)
{
    simd::dispatch<16>(
        [&](auto width) VELKO_LANES_KERNEL
        {
            using F = typename decltype(width)::F;
            // Each pass handles width.kLanes samples, so SignalBlock::kSize must be a multiple of
            // every lane count dispatch can pick. For example, x = 0 gives cosApprox(-pi), about
            // -1, and x = 0.25 gives cosApprox(-pi/2), about 0.
            for (int i = 0; i < SignalBlock::kSize; i += width.kLanes)
                cosApprox(F(6.2831855f) * F::load(x.v + i) - F(3.1415927f)).store(out.v + i);
        });
}

SignalBlock cosApprox(const SignalBlock& x)
{
    SignalBlock r;
    simd::dispatch<simd::kBaseLanes>(
        [&](auto width) VELKO_LANES_KERNEL
        {
            using F = typename decltype(width)::F;
            for (int i = 0; i < SignalBlock::kSize; i += width.kLanes)
                cosApprox(F::load(x.v + i)).store(r.v + i);
        });
    return r;
}

void exp2Approx(const SignalBlock& x, SignalBlock& out)
{
    simd::dispatch<simd::kBaseLanes>(
        [&](auto width) VELKO_LANES_KERNEL
        {
            using F = typename decltype(width)::F;
            for (int i = 0; i < SignalBlock::kSize; i += width.kLanes)
                exp2Approx(F::load(x.v + i)).store(out.v + i);
        });
}

// The forms that return a value fill a local block through the out form and return it.
SignalBlock exp2Approx(const SignalBlock& x)
{
    SignalBlock r;
    exp2Approx(x, r);
    return r;
}

SignalBlock cosOfPhase(const SignalBlock& x)
{
    SignalBlock r;
    cosOfPhase(x, r);
    return r;
}

SignalBlock cubicShaperMix(const SignalBlock& x, const SignalBlock& amount)
{
    SignalBlock r;
    cubicShaperMix(x, amount, r);
    return r;
}

void cubicShaperMix(const SignalBlock& x, const SignalBlock& amount, SignalBlock& r)
{
    // This is a plain scalar loop. Each element is read before its own slot is written, which lets
    // r be x or amount. For example, v = 0.5 with amount = 1 gives 0.5 + (0.6875 - 0.5) = 0.6875,
    // and amount = 0 leaves v.
    for (int i = 0; i < SignalBlock::kSize; ++i)
    {
        const float v = x.v[i];
        r.v[i] = v + (0.5f * v * (3.0f - v * v) - v) * amount.v[i];
    }
}

SignalBlock sqrtShapeMix(const SignalBlock& a, const SignalBlock& b, const SignalBlock& c)
{
    SignalBlock r;
    sqrtShapeMix(a, b, c, r);
    return r;
}

void sqrtShapeMix(const SignalBlock& a, const SignalBlock& b, const SignalBlock& c, SignalBlock& r)
{
    // The square root rounds exactly as the scalar one does in every lane (and gives NaN below 0).
    simd::dispatch<simd::kBaseLanes>(
        [&](auto width) VELKO_LANES_KERNEL
        {
            using F = typename decltype(width)::F;
            for (int i = 0; i < SignalBlock::kSize; i += width.kLanes)
            {
                const F cv = F::load(c.v + i);
                // For example, c = 2 gives 2 + 0.5 * sqrt(1) = 2.5, so r = a + 2.5 b.
                const F shape = cv + F(0.5f) * simd::sqrt(F(0.5f) * cv);
                (F::load(a.v + i) + F::load(b.v + i) * shape).store(r.v + i);
            }
        });
}

SignalBlock bipolarCrossfade(const SignalBlock& a, const SignalBlock& b, const SignalBlock& c,
                             const SignalBlock& d)
{
    SignalBlock r;
    bipolarCrossfade(a, b, c, d, r);
    return r;
}

void bipolarCrossfade(const SignalBlock& a, const SignalBlock& b, const SignalBlock& c,
                      const SignalBlock& d, SignalBlock& r)
{
    simd::dispatch<simd::kBaseLanes>(
        [&](auto width) VELKO_LANES_KERNEL
        {
            using F = typename decltype(width)::F;
            for (int i = 0; i < SignalBlock::kSize; i += width.kLanes)
            {
                const F dv = F::load(d.v + i);
                const F bv = F::load(b.v + i);
                // For example, d = -0.5 picks s = a and gives b + (a - b) * 0.5, halfway from b to
                // a. d = 0 gives b and d = 1 gives c. A NaN d fails 0 < d and picks a.
                const F s = simd::select(F(0.0f) < dv, F::load(c.v + i), F::load(a.v + i));
                (bv + (s - bv) * simd::abs(dv)).store(r.v + i);
            }
        });
}

void upsample2xHalf(const SignalBlock& in, int half, SignalBlock& out)
{
    const float* from = in.v + half * (SignalBlock::kSize / 2);
    simd::dispatch<simd::kBaseLanes>(
        [&](auto width) VELKO_LANES_KERNEL
        {
            using F = typename decltype(width)::F;
            // Each pass reads half as many source samples as it writes and writes each one twice.
            // With 8 lanes, i = 8 reads from[4] to from[7] into out[8] to out[15].
            for (int i = 0; i < SignalBlock::kSize; i += width.kLanes)
                F::loadEachTwice(from + i / 2).store(out.v + i);
        });
}

SignalBlock upsample2xLowerHalf(const SignalBlock& in)
{
    SignalBlock r;
    upsample2xHalf(in, 0, r);
    return r;
}
SignalBlock upsample2xUpperHalf(const SignalBlock& in)
{
    SignalBlock r;
    upsample2xHalf(in, 1, r);
    return r;
}

} // namespace ka
