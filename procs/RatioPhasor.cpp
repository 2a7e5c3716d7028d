// The small-fraction recogniser and the ratio phasor (several side by side are in
// RatioPhasorLanes.cpp).
#include "procs/RatioPhasor.h"

#include "core/InlineRounding.h"
#include "core/MathUtils.h"

#include <cmath>

namespace ka
{

namespace
{
constexpr float kFractionTolerance = 0.001f;
constexpr int32_t kMaxNumerator = 8;
constexpr int32_t kMaxDenominator = 4;

// Brings an advanced phase back into [0, 1). One step never takes more than a whole cycle at
// ordinary rates, so one subtraction does; a larger step (a huge ratio) keeps only the fraction,
// and a phase made infinite starts again from 0 rather than staying there.
float wrapPhase(float phase)
{
    if (phase >= 1.0f)
    {
        phase -= 1.0f;
        if (phase >= 1.0f) phase -= inlineFloor(phase);
    }
    return std::isfinite(phase) ? phase : 0.0f;
}
} // namespace

SmallFraction floatToSmallFraction(float x)
{
    for (int32_t i = 1; i <= kMaxNumerator; ++i)
        for (int32_t j = 1; j <= kMaxDenominator; ++j)
        {
            const float value = static_cast<float>(i) / static_cast<float>(j);
            if (std::fabs(x - value) < kFractionTolerance) return {i, j};
        }
    return {};
}

void RatioPhasor::takeRatio(float r)
{
    if (!(r == ratio))
    {
        ratio = r;
        const SmallFraction f = floatToSmallFraction(r);
        numerator = f.numerator;
        denominator = f.denominator;
    }
}

SignalBlock RatioPhasor::operator()(const SignalBlock& master, const SignalBlock& ratioBlock)
{
    takeRatio(ratioBlock[SignalBlock::kSize - 1]);
    if (master[0] < 0.0f)
    {
        phase = 0.0f;
        return SignalBlock(kStoppedMarker);
    }
    SignalBlock out;
    run(master, out);
    return out;
}

void RatioPhasor::run(const SignalBlock& master, SignalBlock& out)
{
    if (denominator == 0)
    {
        for (int i = 0; i < SignalBlock::kSize; ++i)
        {
            const float x = master[i];
            float step = ratio * (x - previous);
            if (!(step > 0.0f)) step = 0.0f; // a wrap of the master, or a NaN, adds nothing
            previous = x;
            phase = wrapPhase(phase + step);
            out[i] = phase;
        }
        return;
    }

    const float n = static_cast<float>(numerator);
    const float q = n / static_cast<float>(denominator);
    const float g = kSyncStrength * syncGain;
    for (int i = 0; i < SignalBlock::kSize; ++i)
    {
        const float x = master[i];
        const float d = (x - previous) * q;
        previous = x;
        // A whole number exactly when the output sits on a locked position.
        const float e = (x - phase / q) * n;
        const float correction = (inlineRound(e) - e) / n * g;
        float step = (d > 0.0f ? d : 0.0f) - correction;
        if (!(step > 0.0f)) step = 0.0f;
        phase = wrapPhase(phase + step);
        out[i] = phase;
    }
}

} // namespace ka
