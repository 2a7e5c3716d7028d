// The compressor: follower times, the level in dB and the gain curve.
#include "voice/ProcCompressor.h"

#include <cmath>

namespace
{
KAProcRegistryEntry<KAProcCompressor> entry("compressor");
KAProcParam<KAProcCompressor> threshName("thresh");
KAProcInput<KAProcCompressor> inName("in");
KAProcOutput<KAProcCompressor> outName("out");
KAProcOutput<KAProcCompressor> peakName("peak");
KAProcOutput<KAProcCompressor> rmsName("rms");
KAProcOutput<KAProcCompressor> peakOutName("peak_out");
KAProcOutput<KAProcCompressor> rmsOutName("rms_out");

const ka::Symbol kThresh("thresh");

constexpr int kVectorSize = 64;
// Keeps the level of silence finite: -100 dB.
const float kLevelFloor = std::pow(10.0f, -5.0f);
} // namespace

KAProcCompressor::KAProcCompressor()
{
    info_.setParamProperty(kThresh, KAProperty(0.0f));
}

void KAProcCompressor::doParams()
{
    const float threshold = getFloatParam(kThresh);
    threshold_ = std::isfinite(threshold) ? threshold : 0.0f;
    ratio_ = 0.25f;
    // The offset -0.75 × thresh is the gain below the threshold. Example with thresh -20: below it
    // the gain is +15 dB, and an average of -4 dB gives 0.25 × 16 + 15 = 19 dB.
    offset_ = -0.75f * threshold_;
    const KADSPContext* context = getContext();
    // Without a context the inverse rate is 0.
    const float inverseRate = context != nullptr ? context->getInverseSampleRate() : 0.0f;
    average_.inverseSampleRate = inverseRate;
    // The average rises in 3 ms and falls in 750 ms; the peak rises in 0.1 ms and falls in 4 s.
    average_.setRiseAndFallTimes(0.003f, 0.75f);
    peak_.inverseSampleRate = inverseRate;
    peak_.setRiseAndFallTimes(0.0001f, 4.0f);
}

float KAProcCompressor::gainFor(float averageLevel) const
{
    return (averageLevel < threshold_ ? 0.0f : ratio_ * (averageLevel - threshold_)) + offset_;
}

void KAProcCompressor::clear()
{
    average_.y = 0.0f;
}

void KAProcCompressor::process()
{
    if (takeParamsChanged()) doParams();
    const float* x = in(1).getData();
    float* y = out(1).getData();
    float* peak = out(2).getData();
    float* rms = out(3).getData();
    float* peakOut = out(4).getData();
    float* rmsOut = out(5).getData();
    for (int n = 0; n < kVectorSize; ++n)
    {
        // The level in dB of each sample's magnitude feeds both followers.
        const float level = 20.0f * std::log10(std::fabs(x[n]) + kLevelFloor);
        const float a = average_(level);
        const float p = peak_(level);
        const float g = gainFor(a);
        rms[n] = a;
        peak[n] = p;
        // peak_out and rms_out are the followed levels plus the gain, all in dB.
        peakOut[n] = p + g;
        rmsOut[n] = a + g;
        // The dB gain becomes a linear factor: 20 dB multiplies by 10.
        y[n] = std::pow(10.0f, g / 20.0f) * x[n];
    }
    // The followers are checked once after each vector, not for every sample.
    average_.resetIfNotFinite();
    peak_.resetIfNotFinite();
}
