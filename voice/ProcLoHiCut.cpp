// The band limiter: section coefficients and the chain of four sections.
#include "voice/ProcLoHiCut.h"

#include <cmath>

namespace
{
KAProcRegistryEntry<KAProcLoHiCut> entry("lo_hi_cut");
KAProcParam<KAProcLoHiCut> loCutName("lo_cut");
KAProcParam<KAProcLoHiCut> hiCutName("hi_cut");
KAProcInput<KAProcLoHiCut> inName("in");
KAProcOutput<KAProcLoHiCut> outName("out");

const ka::Symbol kLoCut("lo_cut");
const ka::Symbol kHiCut("hi_cut");

constexpr int kVectorSize = 64;
constexpr float kPi = 3.14159265f;
// The highest cutoff, as a fraction of the sample rate.
constexpr float kMaxCutoffRatio = 0.49f;

// The cutoff in Hz limited to what the sections can take at the rate; NaN gives 0.
float usableCutoff(float frequency, float inverseSampleRate)
{
    // At 48 kHz the highest cutoff is 23520 Hz; with no context the inverse rate is 0 and every
    // cutoff becomes 0.
    const float highest = inverseSampleRate > 0.0f ? kMaxCutoffRatio / inverseSampleRate : 0.0f;
    // Negative values and NaN fail the test and give 0.
    const float f = frequency > 0.0f ? frequency : 0.0f;
    return f < highest ? f : highest;
}
} // namespace

void KAProcLoHiCut::Section::setCutoff(float frequency, float inverseSampleRate)
{
    // At a cutoff of 0, w is 0 and g0, g1, g2 are all 0, so step leaves the states alone; with
    // zero states a high-pass section then passes its input unchanged.
    const float w = kPi * frequency * inverseSampleRate;
    const float s1 = std::sin(w);
    const float s2 = std::sin(2.0f * w);
    const float nrm = 1.0f / (2.0f + k * s2);
    g0 = s2 * nrm;
    g1 = (-2.0f * s1 * s1 - k * s2) * nrm;
    g2 = 2.0f * s1 * s1 * nrm;
}

float KAProcLoHiCut::Section::step(float x, float& low)
{
    const float t0 = x - ic2;
    const float t1 = g0 * t0 + g1 * ic1;
    const float t2 = g2 * t0 + g0 * ic1;
    const float band = t1 + ic1;
    low = t2 + ic2;
    // Each state moves by twice its increment, as a trapezoidal integrator does.
    ic1 = ic1 + 2.0f * t1;
    ic2 = ic2 + 2.0f * t2;
    return band;
}

KAProcLoHiCut::KAProcLoHiCut()
{
    info_.setParamProperty(kLoCut, KAProperty(20.0f));
    info_.setParamProperty(kHiCut, KAProperty(20000.0f));
}

void KAProcLoHiCut::doParams()
{
    const KADSPContext* context = getContext();
    const float inverseRate = context != nullptr ? context->getInverseSampleRate() : 0.0f;
    const float lo = usableCutoff(getFloatParam(kLoCut), inverseRate);
    const float hi = usableCutoff(getFloatParam(kHiCut), inverseRate);
    // Both high-pass sections share the low cutoff and both low-pass sections the high cutoff, so
    // each edge is the same section twice.
    highA_.setCutoff(lo, inverseRate);
    highB_.setCutoff(lo, inverseRate);
    lowC_.setCutoff(hi, inverseRate);
    lowD_.setCutoff(hi, inverseRate);
}

void KAProcLoHiCut::clear()
{
    highA_.clear();
    highB_.clear();
    lowC_.clear();
    lowD_.clear();
}

void KAProcLoHiCut::process()
{
    if (takeParamsChanged()) doParams();
    const float* x = in(1).getData();
    float* y = out(1).getData();
    for (int n = 0; n < kVectorSize; ++n)
    {
        float low = 0.0f;
        // The low-pass output of D feeds C; the band-pass outputs of these two are not used.
        lowD_.step(x[n], low);
        lowC_.step(low, low);
        float in = low;
        // Input minus damping times band minus low is the section's high-pass output; B feeds A
        // the same way.
        float band = highB_.step(in, low);
        in = in - highB_.k * band - low;
        band = highA_.step(in, low);
        y[n] = in - highA_.k * band - low;
    }
    // Summing the eight states gives a total that is not finite when any one state is not.
    const float states = highA_.ic1 + highA_.ic2 + highB_.ic1 + highB_.ic2 + lowC_.ic1 + lowC_.ic2 +
                         lowD_.ic1 + lowD_.ic2;
    if (!std::isfinite(states)) clear();
}
