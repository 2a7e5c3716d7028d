// Followers and meters, and their registration.
#include "procs/FollowerProcs.h"

#include "core/MathUtils.h"
#include "core/SignalBlock.h"

#include <cmath>

namespace
{
using ka::SignalBlock;

// Each proc's registration name and its param, input and output names; in process() the envelope
// follower writes "trig" through out(1) and "env" through out(2).
KAProcRegistryEntry<KAProcEnvelopeFollow> envelopeFollowEntry("envelope_follow");
KAProcParam<KAProcEnvelopeFollow> envelopeFollowThresh("thresh");
KAProcInput<KAProcEnvelopeFollow> envelopeFollowIn("in");
KAProcOutput<KAProcEnvelopeFollow> envelopeFollowTrig("trig");
KAProcOutput<KAProcEnvelopeFollow> envelopeFollowEnv("env");

KAProcRegistryEntry<KAProcPeak> peakEntry("peak");
KAProcParam<KAProcPeak> peakTime("time");
KAProcInput<KAProcPeak> peakIn("in");
KAProcOutput<KAProcPeak> peakOut("out");

KAProcRegistryEntry<KAProcRMS> rmsEntry("rms");
KAProcParam<KAProcRMS> rmsTime("time");
KAProcInput<KAProcRMS> rmsIn("in");
KAProcOutput<KAProcRMS> rmsOut("out");

KAProcRegistryEntry<KAProcDxDt> dxdtEntry("dxdt");
KAProcInput<KAProcDxDt> dxdtIn("in");
KAProcOutput<KAProcDxDt> dxdtOut("out");

const ka::Symbol kThresh("thresh");
const ka::Symbol kTime("time");

constexpr float kTwoPi = 6.2831855f;
constexpr float kDefaultThreshold = -12.0f;
constexpr float kHysteresisDb = 18.0f;
constexpr float kDetectorRise = 0.001f, kDetectorFall = 0.005f;
constexpr float kLevelRise = 0.01f, kLevelFall = 0.5f;
constexpr float kDefaultPeakTime = 0.25f;
constexpr float kDefaultRMSTime = 0.02f;

// 1 / (the sample rate truncated to a whole number); 0 when that number is 0.
float inverseOfWholeRate(float sampleRate)
{
    // The rate is truncated before inverting, so 44100.7 gives 1 / 44100.
    const int32_t r = ka::saturatingFloatToInt(sampleRate);
    return r != 0 ? 1.0f / static_cast<float>(r) : 0.0f;
}

float decibelsToAmplitude(float db)
{
    // Amplitude = 10^(dB / 20): the default threshold of -12 dB gives about 0.251.
    return std::pow(10.0f, db / 20.0f);
}
} // namespace

KAProcEnvelopeFollow::KAProcEnvelopeFollow()
{
    info_.setParamProperty(kThresh, KAProperty(kDefaultThreshold));
}

void KAProcEnvelopeFollow::doParams()
{
    const float thresh = getFloatParam(kThresh);
    onThreshold_ = decibelsToAmplitude(thresh);
    // With the default -12 dB, the trigger turns on above about 0.251 and off below -30 dB, about
    // 0.0316.
    offThreshold_ = decibelsToAmplitude(thresh - kHysteresisDb);
    const float inverse = inverseOfWholeRate(getContextSampleRate());
    detector_.inverseSampleRate = inverse;
    level_.inverseSampleRate = inverse;
    detector_.setRiseAndFallTimes(kDetectorRise, kDetectorFall);
    level_.setRiseAndFallTimes(kLevelRise, kLevelFall);
}

void KAProcEnvelopeFollow::process()
{
    if (takeParamsChanged()) doParams();
    const float* x = in(1).getData();
    float* trig = out(1).getData();
    float* env = out(2).getData();
    for (int i = 0; i < SignalBlock::kSize; ++i)
    {
        const float a = std::fabs(x[i]);
        const float d = detector_(a);
        // Once on, the trigger stays on unless d is strictly below the off threshold; a NaN d
        // fails both compares and so keeps whichever state it finds.
        if (triggered_)
            triggered_ = !(offThreshold_ > d);
        else
            triggered_ = d > onThreshold_;
        trig[i] = triggered_ ? 1.0f : 0.0f;
        // The level smoother runs on |x| on its own, apart from the trigger.
        env[i] = level_(a);
    }
    detector_.resetIfNotFinite();
    level_.resetIfNotFinite();
}

void KAProcEnvelopeFollow::clear()
{
    triggered_ = false;
}

KAProcPeak::KAProcPeak()
{
    info_.setParamProperty(kTime, KAProperty(kDefaultPeakTime));
}

void KAProcPeak::doParams()
{
    setParamsChanged(false);
    // At 48000 Hz and "time" 0.25, k = 6.2831855 / 12000, about 0.000524 per sample.
    const float k = kTwoPi * getContextInverseSampleRate() / getFloatParam(kTime);
    // Above 1 the peak would swing negative and, above 2, grow without bound; a time of 0 or a
    // NaN falls at once. A negative k (a negative time) holds the peak.
    if (k < 0.0f)
        k_ = 0.0f;
    else
        k_ = k <= 1.0f ? k : 1.0f;
}

void KAProcPeak::process()
{
    if (getParamsChanged()) doParams();
    const float* x = in(1).getData();
    float* y = out(1).getData();
    float p = p_;
    for (int i = 0; i < SignalBlock::kSize; ++i)
    {
        // A NaN input fails the compare and makes the peak fall; a NaN peak stays NaN to the
        // vector's end.
        if (x[i] > p)
            p = x[i];
        else
            p = p - p * k_;
        y[i] = p;
    }
    // Only the stored state is reset; this vector's outputs keep any non-finite values.
    p_ = std::isfinite(p) ? p : 0.0f;
}

void KAProcPeak::clear()
{
    p_ = 0.0f;
    k_ = 0.0f;
    // k_ is recomputed from "time" right away, so the next process() does not depend on the
    // changed flag.
    doParams();
}

KAProcRMS::KAProcRMS()
{
    info_.setParamProperty(kTime, KAProperty(kDefaultRMSTime));
}

void KAProcRMS::doParams()
{
    filter_.inverseSampleRate = inverseOfWholeRate(getContextSampleRate());
    filter_.clear();
    // The default "time" of 0.02 s puts the one-pole at 50 Hz.
    filter_.setOnePole(1.0f / getFloatParam(kTime));
    // A negative time (or a rate without a whole number) would put the pole outside the unit
    // circle; such a meter does not smooth at all.
    if (!(filter_.c1 >= 0.0f && filter_.c1 <= 1.0f))
    {
        filter_.b0 = 1.0f;
        filter_.c1 = 0.0f;
    }
}

void KAProcRMS::process()
{
    if (takeParamsChanged()) doParams();
    const float* x = in(1).getData();
    float* y = out(1).getData();
    for (int i = 0; i < SignalBlock::kSize; ++i)
    {
        // The clamp keeps each square within 0 to 1; a NaN passes both compares unchanged and is
        // caught after the loop.
        float v = x[i] < -1.0f ? -1.0f : x[i];
        v = v > 1.0f ? 1.0f : v;
        y[i] = filter_.processSample(v * v);
    }
    // A non-finite state would otherwise persist into every later vector; clearing restarts the
    // average from 0.
    if (!std::isfinite(filter_.y1) || !std::isfinite(filter_.x1)) filter_.clear();
}

void KAProcRMS::clear()
{
    filter_.clear();
}

void KAProcDxDt::process()
{
    const float* x = in(1).getData();
    float* y = out(1).getData();
    const float rate = getContextSampleRate();
    for (int i = 0; i < SignalBlock::kSize; ++i)
    {
        // previous_ holds the scaled sample, so y = rate x (x - previous x); at 48000 Hz a step
        // from 0 to 0.5 gives 24000.
        const float v = rate * x[i];
        y[i] = v - previous_;
        previous_ = v;
    }
}

void KAProcDxDt::clear()
{
    // After a clear, the first output is rate x the first input.
    previous_ = 0.0f;
}
