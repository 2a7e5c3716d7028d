// The fixed-point sine oscillator and its registration.
#include "voice/VelkoSineOsc.h"

#include "core/MathUtils.h"

#include <cmath>

namespace
{
KAProcRegistryEntry<KAProcVelkoSineOsc> entry("velko_sine_osc");
KAProcParam<KAProcVelkoSineOsc> gain("gain");
KAProcInput<KAProcVelkoSineOsc> inFrequency("frequency");
KAProcOutput<KAProcVelkoSineOsc> outOut("out");

// One turn is 2^32 phase steps, so a sample at f Hz advances the phase by f / sampleRate × 2^32.
constexpr float kFullCircle = 4294967296.0f; // 2^32
constexpr float kOneSixth = 1.0f / 6.0f;
} // namespace

void KAProcVelkoSineOsc::process()
{
    const KADSPContext* context = getContext();
    const float inverseSr = context != nullptr ? context->getInverseSampleRate() : -1.0f;
    const float increment = inverseSr * kFullCircle;
    // A phase of ±2^31 maps to ±2s; with the offset s added below, phase 0 lands at x = s, the
    // cubic's peak.
    const float phaseScale = fourS_ / kFullCircle;
    const float fold = 2.0f * s_;

    const float* frequency = in(1).getData();
    for (int i = 0; i < ka::SignalBlock::kSize; ++i)
    {
        // The level falls from 1 at 0 Hz to 0 at 18000 Hz; 9000 Hz gives a = 0.5, and negative
        // frequencies clamp to 1.
        const float a = (18000.0f - frequency[i]) * 5.5555556e-05f;
        // 0 ... 1; a NaN frequency is silent.
        const float level = a > 0.0f ? (a < 1.0f ? a : 1.0f) : 0.0f;
        // normaliser_ scales the cubic's peak, s − s³/6 at x = s, to 1.
        amplitudes_[i] = level * normaliser_;
        // Frequencies beyond half the rate wrap the phase as whole turns would.
        phase_ += ka::wrappingFloatToUint32(frequency[i] * increment);
        phases_[i] = static_cast<float>(ka::signedPhase(phase_));
    }

    float* output = out(1).getData();
    for (int i = 0; i < ka::SignalBlock::kSize; ++i)
    {
        float x = phases_[i] * phaseScale + s_;
        // Reflecting about s keeps x a triangle between −s and s; the start phase, −2^30 as a
        // signed phase, gives x = 0.
        if (phases_[i] > 0.0f) x = fold - x;
        output[i] = (1.0f - x * x * kOneSixth) * x * amplitudes_[i];
    }
}

void KAProcVelkoSineOsc::clear()
{
    phase_ = kStartPhase;
}
