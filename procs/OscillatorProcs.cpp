// Oscillator procs and their registration.
#include "procs/OscillatorProcs.h"

#include "core/DSPConstants.h"
#include "core/MathUtils.h"
#include "core/SignalBlock.h"

#include <cmath>

namespace
{
using ka::SignalBlock;

KAProcRegistryEntry<KAProcPhasor> phasorEntry("phasor");
KAProcParam<KAProcPhasor> phasorMode("mode");
KAProcInput<KAProcPhasor> phasorFrequency("frequency");
KAProcInput<KAProcPhasor> phasorReset("reset");
KAProcOutput<KAProcPhasor> phasorOut("out");
KAProcOutput<KAProcPhasor> phasorPeriod("period");

KAProcRegistryEntry<KAProcSineOsc> sineOscEntry("sine_osc");
KAProcParam<KAProcSineOsc> sineOscGain("gain");
KAProcInput<KAProcSineOsc> sineOscFrequency("frequency");
KAProcOutput<KAProcSineOsc> sineOscOut("out");

KAProcRegistryEntry<KAProcSinePhase> sinePhaseEntry("sine_phase");
KAProcParam<KAProcSinePhase> sinePhaseGain("gain");
KAProcInput<KAProcSinePhase> sinePhasePhase("phase");
KAProcOutput<KAProcSinePhase> sinePhaseOut("out");

KAProcRegistryEntry<KAProcTestTone> testToneEntry("test_tone");
KAProcParam<KAProcTestTone> testToneMode("mode");
KAProcOutput<KAProcTestTone> testToneOut("out");

constexpr float kOneSixth = 0.16666667f;
constexpr float kTestToneFrequency = 440.0f;
// A test tone's full phase range, as a float.
constexpr float kTestTonePhaseRange = 4294967296.0f;

// The cubic that turns a triangle y in [-s, s] into a sine: (1 - y y / 6) y g.
inline float shapeSine(float y, float g)
{
    return (1.0f - y * kOneSixth * y) * y * g;
}

// The triangle of a signed 32-bit phase: s at phase 0, 0 at a quarter cycle, -s at half a cycle.
inline float phaseTriangle(uint32_t phase, float scale, float s, float twoS)
{
    const float x = static_cast<float>(ka::signedPhase(phase));
    const float h = x * scale + s;
    return x >= 0.0f ? twoS - h : h;
}

// A float-to-int increment that saturates: a frequency beyond the integer range runs at the
// largest step instead of an undefined one; NaN stands still.
inline uint32_t phaseIncrement(float x)
{
    return static_cast<uint32_t>(ka::saturatingFloatToInt(x, 0));
}

// 1 / (s - s^3 / 6): the gain that makes the shaped triangle peak at 1.
float shaperGain(float s)
{
    return 1.0f / (s - s * s * s / 6.0f);
}
} // namespace

void KAProcPhasor::process()
{
    const float rate = getContextSampleRate();
    const float inverse = getContextInverseSampleRate();
    const float nyquist = rate * 0.5f;
    const float* frequency = in(1).getData();
    float* out = this->out(1).getData();
    float* period = this->out(2).getData();
    float phase = phase_;
    for (int i = 0; i < SignalBlock::kSize; ++i)
    {
        // Only the upper limit applies; a NaN counts as the limit.
        const float f = frequency[i] < nyquist ? frequency[i] : nyquist;
        phase = phase + f * inverse;
        if (phase > 1.0f) phase -= 1.0f;
        if (phase < 0.0f) phase += 1.0f;
        // Steps beyond a whole cycle (large negative frequencies) keep only the fraction, and
        // an infinite step starts again from 0 instead of staying there.
        if (!(phase >= 0.0f && phase <= 1.0f))
            phase = std::isfinite(phase) ? phase - std::floor(phase) : 0.0f;
        out[i] = phase;
        period[i] = 1.0f / f;
    }
    phase_ = phase;
}

void KAProcSineOsc::process()
{
    if (takeParamsChanged())
    {
        const float whole = static_cast<float>(ka::saturatingFloatToInt(getContextSampleRate()));
        stepPerHertz_ = whole != 0.0f ? ka::kIntPhaseRange / whole : 0.0f;
    }
    const float* frequency = in(1).getData();
    float* out = this->out(1).getData();
    uint32_t phase = phase_;
    for (int i = 0; i < SignalBlock::kSize; ++i)
    {
        phase += phaseIncrement(frequency[i] * stepPerHertz_);
        const float y = phaseTriangle(phase, ka::kIntPhaseToTriangle, ka::kSqrt2, ka::kTwoSqrt2);
        out[i] = shapeSine(y, ka::kSineShaperGain);
    }
    phase_ = phase;
}

KAProcSinePhase::KAProcSinePhase() : s_(std::sqrt(2.0f)), fourS_(4.0f * s_), g_(shaperGain(s_)) {}

void KAProcSinePhase::process()
{
    const float* phase = in(1).getData();
    float* out = this->out(1).getData();
    const float twoS = 2.0f * s_;
    for (int i = 0; i < SignalBlock::kSize; ++i)
    {
        // The offset makes phases from -32 cycles upwards periodic.
        float x = phase[i] + 32.0f;
        x = x - std::trunc(x);
        const float h = fourS_ * x - s_;
        const float y = x - 0.5f >= 0.0f ? twoS - h : h;
        out[i] = shapeSine(y, g_);
    }
}

KAProcTestTone::KAProcTestTone() : s_(std::sqrt(2.0f)), fourS_(4.0f * s_), g_(shaperGain(s_)) {}

void KAProcTestTone::process()
{
    const uint32_t increment =
        phaseIncrement(kTestTonePhaseRange * getContextInverseSampleRate() * kTestToneFrequency);
    const float scale = fourS_ / kTestTonePhaseRange;
    const float twoS = 2.0f * s_;
    float* out = this->out(1).getData();
    uint32_t phase = phase_;
    for (int i = 0; i < SignalBlock::kSize; ++i)
    {
        phase += increment;
        out[i] = shapeSine(phaseTriangle(phase, scale, s_, twoS), g_);
    }
    phase_ = phase;
}
