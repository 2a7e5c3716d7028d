// Lane loops of the block approximations and shapers.
#include "core/VectorMath.h"

namespace ka
{

SignalBlock cosApprox(const SignalBlock& x)
{
    SignalBlock r;
    for (int i = 0; i < SignalBlock::kSize; ++i) r.v[i] = cosApprox(x.v[i]);
    return r;
}

SignalBlock exp2Approx(const SignalBlock& x)
{
    SignalBlock r;
    for (int i = 0; i < SignalBlock::kSize; ++i) r.v[i] = exp2Approx(x.v[i]);
    return r;
}

SignalBlock cosOfPhase(const SignalBlock& x)
{
    SignalBlock r;
    for (int i = 0; i < SignalBlock::kSize; ++i)
        r.v[i] = cosApprox(6.2831855f * x.v[i] - 3.1415927f);
    return r;
}

SignalBlock cubicShaperMix(const SignalBlock& x, const SignalBlock& amount)
{
    SignalBlock r;
    for (int i = 0; i < SignalBlock::kSize; ++i)
    {
        const float v = x.v[i];
        r.v[i] = v + (0.5f * v * (3.0f - v * v) - v) * amount.v[i];
    }
    return r;
}

SignalBlock sqrtShapeMix(const SignalBlock& a, const SignalBlock& b, const SignalBlock& c)
{
    SignalBlock r;
    for (int i = 0; i < SignalBlock::kSize; ++i)
        r.v[i] = a.v[i] + b.v[i] * (c.v[i] + 0.5f * std::sqrt(0.5f * c.v[i]));
    return r;
}

SignalBlock bipolarCrossfade(const SignalBlock& a, const SignalBlock& b, const SignalBlock& c,
                             const SignalBlock& d)
{
    SignalBlock r;
    for (int i = 0; i < SignalBlock::kSize; ++i)
    {
        const float s = d.v[i] > 0.0f ? c.v[i] : a.v[i];
        r.v[i] = b.v[i] + (s - b.v[i]) * std::fabs(d.v[i]);
    }
    return r;
}

namespace
{
SignalBlock doubleHalf(const SignalBlock& in, int start)
{
    SignalBlock r;
    for (int j = 0; j < SignalBlock::kSize / 2; ++j) r.v[2 * j] = r.v[2 * j + 1] = in.v[start + j];
    return r;
}
} // namespace

SignalBlock upsample2xLowerHalf(const SignalBlock& in)
{
    return doubleHalf(in, 0);
}
SignalBlock upsample2xUpperHalf(const SignalBlock& in)
{
    return doubleHalf(in, SignalBlock::kSize / 2);
}

} // namespace ka
