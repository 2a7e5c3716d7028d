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

// 2^x as a cubic fit of 2^f on the fraction f in [0, 1], times 2^n built in the exponent bits.
[[maybe_unused]] float exp2Cubic(float x)
{
    x = x < kExp2Max ? x : kExp2Max; // a NaN takes the upper limit
    x = x > kExp2Min ? x : kExp2Min;
    // Halves round to even, so whole inputs land alternately on f = 0 and f = 1.
    const float n = std::nearbyint(x - 0.5f);
    const float f = x - n;
    const float p = ((0.07802452f * f + 0.22606716f) * f + 0.69583356f) * f + 0.9999252f;
    // n lies in [-127, 128]: exponent field 0 gives 0, 255 gives infinity.
    const auto exponent = static_cast<uint32_t>(static_cast<int32_t>(n) + 127);
    return p * ka::floatFromBits(exponent << 23);
}
// exp2Cubic on a block of 64 samples, four lanes at a time where SSE2 is there, each lane exactly
// the scalar result. The rounding adds and takes away 1.5 x 2^23, which rounds to a whole number
// as nearbyint does (|x - 0.5| stays below 2^22); it may give +0 where nearbyint gives -0, which
// neither the fraction nor the exponent can tell apart. MINPS and MAXPS keep their second operand
// when the comparison fails, as the scalar limits do for NaN.
void exp2CubicBlock(const float* x, float* y)
{
#if VELKO_SSE2
    const __m128 magic = _mm_set1_ps(12582912.0f);
    for (int i = 0; i < SignalBlock::kSize; i += 4)
    {
        __m128 v = _mm_min_ps(_mm_loadu_ps(x + i), _mm_set1_ps(kExp2Max));
        v = _mm_max_ps(v, _mm_set1_ps(kExp2Min));
        const __m128 n = _mm_sub_ps(_mm_add_ps(_mm_sub_ps(v, _mm_set1_ps(0.5f)), magic), magic);
        const __m128 f = _mm_sub_ps(v, n);
        __m128 p = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(0.07802452f), f), _mm_set1_ps(0.22606716f));
        p = _mm_add_ps(_mm_mul_ps(p, f), _mm_set1_ps(0.69583356f));
        p = _mm_add_ps(_mm_mul_ps(p, f), _mm_set1_ps(0.9999252f));
        const __m128i exponent = _mm_add_epi32(_mm_cvttps_epi32(n), _mm_set1_epi32(127));
        _mm_storeu_ps(y + i, _mm_mul_ps(p, _mm_castsi128_ps(_mm_slli_epi32(exponent, 23))));
    }
#else
    for (int i = 0; i < SignalBlock::kSize; ++i) y[i] = exp2Cubic(x[i]);
#endif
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
