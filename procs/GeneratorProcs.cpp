// Generators and converters, and their registration.
#include "procs/GeneratorProcs.h"

#include "core/MathUtils.h"
#include "core/SignalBlock.h"
#include "core/VectorMath.h"

#include <cmath>

#include "core/Simd.h"

namespace
{
using ka::SignalBlock;

KAProcRegistryEntry<KAProcNoise> noiseEntry("noise");
KAProcParam<KAProcNoise> noiseGain("gain");
KAProcOutput<KAProcNoise> noiseOut("out");

KAProcRegistryEntry<KAProcExp2> exp2Entry("exp2");
KAProcParam<KAProcExp2> exp2Precise("precise");
KAProcInput<KAProcExp2> exp2In("in");
KAProcOutput<KAProcExp2> exp2Out("out");

KAProcRegistryEntry<KAProcFMBandwidth> fmBandwidthEntry("fm_bandwidth");
KAProcInput<KAProcFMBandwidth> fmBandwidthC("c");
KAProcInput<KAProcFMBandwidth> fmBandwidthM("m");
KAProcInput<KAProcFMBandwidth> fmBandwidthI("i");
KAProcOutput<KAProcFMBandwidth> fmBandwidthOut("out");

KAProcRegistryEntry<KAProcRate> rateEntry("rate");
KAProcInput<KAProcRate> rateIn("in");
KAProcInput<KAProcRate> rateRatio("ratio");
KAProcOutput<KAProcRate> rateOut("out");

const ka::Symbol kPrecise("precise");

// The input range of the fast power of two: above it the result is infinite, below it 0.
constexpr float kExp2Max = 129.0f;
constexpr float kExp2Min = -126.99999237060547f; // the float just above -127

SignalBlock load(const KASignal& s)
{
    return SignalBlock::load(s.getData());
}

// 2^x as a cubic fit of 2^f on the fraction f in [0, 1], times 2^n built in the exponent bits,
// in every lane. n rounds x - 0.5 to a whole number, halves to even, so whole inputs land
// alternately on f = 0 and f = 1: adding and taking away 1.5 x 2^23 rounds so (|x - 0.5| stays
// below 2^22). min and max keep their second operand when the comparison fails: a NaN takes the
// upper limit.
template <int N>
VELKO_LANES_INLINE ka::simd::Floats<N> exp2Cubic(ka::simd::Floats<N> x)
{
    using F = ka::simd::Floats<N>;
    using I = ka::simd::Ints<N>;
    const F magic(12582912.0f);
    x = ka::simd::max(ka::simd::min(x, F(kExp2Max)), F(kExp2Min));
    const F n = ((x - F(0.5f)) + magic) - magic;
    const F f = x - n;
    const F p = ((F(0.07802452f) * f + F(0.22606716f)) * f + F(0.69583356f)) * f + F(0.9999252f);
    // n lies in [-127, 128]: exponent field 0 gives 0, 255 gives infinity.
    return p * ka::simd::asFloats(ka::simd::shiftLeft<23>(ka::simd::toInts(n) + I(127)));
}

void exp2CubicBlock(const float* x, float* y)
{
    ka::simd::dispatch<ka::simd::kBaseLanes>(
        [&](auto width) VELKO_LANES_KERNEL
        {
            using F = typename decltype(width)::F;
            for (int i = 0; i < SignalBlock::kSize; i += width.kLanes)
                exp2Cubic(F::loadu(x + i)).storeu(y + i);
        });
}
} // namespace

void KAProcNoise::process()
{
    generator_().store(out(1).getData());
}

bool KAProcExp2::isHeld() const
{
    const KASignal* const inputs[1] = {&in(1)};
    return !getParamsChanged() && settled_.unchanged(out(1), inputs);
}

void KAProcExp2::process()
{
    const bool changed = takeParamsChanged();
    if (changed) precise_ = !(getFloatParam(kPrecise) == 0.0f); // NaN counts as set
    const KASignal* const inputs[1] = {&in(1)};
    KASignal& o = out(1);
    if (!changed && settled_.unchanged(o, inputs)) return;
    const float* x = in(1).getData();
    float* y = o.getData();
    if (precise_)
        for (int i = 0; i < SignalBlock::kSize; ++i) y[i] = std::pow(2.0f, x[i]);
    else
        exp2CubicBlock(x, y);
    settled_.record(this, o, inputs);
}

void KAProcFMBandwidth::process()
{
    ka::sqrtShapeMix(load(in(1)), load(in(2)), load(in(3))).store(out(1).getData());
}

void KAProcRate::process()
{
    phasor_.syncGain = getContextInverseSampleRate();
    phasor_(load(in(1)), load(in(2))).store(out(1).getData());
}
