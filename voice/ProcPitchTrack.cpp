// The pitch tracker: input filters, the frame analysis and the held, smoothed output.
#include "voice/ProcPitchTrack.h"

#include <algorithm>
#include <cmath>

namespace
{
KAProcRegistryEntry<KAProcPitchTrack> entry("pitch_track");
KAProcInput<KAProcPitchTrack> inName("in");
KAProcInput<KAProcPitchTrack> peakInName("peak_in");
KAProcOutput<KAProcPitchTrack> pitchName("pitch");
KAProcOutput<KAProcPitchTrack> noiseName("noise");
KAProcOutput<KAProcPitchTrack> testName("test");

constexpr int kVectorSize = 64;
constexpr float kThreshold = 0.1f;
constexpr float kReferencePitch = 440.0f;
constexpr float kPitchFloor = 0.00001f;
constexpr float kHeldOffset = 2.0f;

bool isFinite(const KABiquad& f)
{
    return std::isfinite(f.x1) && std::isfinite(f.x2) && std::isfinite(f.y1) && std::isfinite(f.y2);
}
} // namespace

int KAProcPitchTrack::resize()
{
    // Reset to 0.1 at every resize.
    threshold_ = kThreshold;
    const KADSPContext* context = getContext();
    rate_ = getContextSampleRate();
    const float inverseRate = context != nullptr ? context->getInverseSampleRate() : 0.0f;
    // The ring must take exactly one frame.
    ready_ = frame_.setDims(kFrameLength, 1, 1) != nullptr &&
             difference_.setDims(kFrameLength, 1, 1) != nullptr &&
             normalised_.setDims(kFrameLength, 1, 1) != nullptr &&
             ring_.resize(kFrameLength) == kFrameLength;
    // With no context all three filters get an inverse rate of 0.
    for (KABiquad* f : {&highPass_, &lowPass_, &smoother_}) f->inverseSampleRate = inverseRate;
    highPass_.setHipass(60.0f, 0.707f);
    lowPass_.setLopass(4000.0f, 0.15f);
    smoother_.setOnePole(20.0f);
    return ready_ ? OK : memErr;
}

void KAProcPitchTrack::clear()
{
    lastLag_ = 0;
    lastFrequency_ = 0.0f;
    noise_ = 0.0f;
    pitch_ = 0.0f;
    heldPitch_ = 0.0f;
}

float KAProcPitchTrack::refineLag(const float* d, int count, int lag)
{
    const int last = count - 1;
    const int below = lag - 1;
    // At the end of d there is no right neighbour, so the lag and the one below are compared.
    const int above = lag + 1 <= last ? lag + 1 : lag;
    if (above == lag)
        return d[lag] <= d[below] ? static_cast<float>(lag) : static_cast<float>(below);
    const float bend = 2.0f * (2.0f * d[lag] - d[above] - d[below]);
    // Example: d of 4, 1 and 2 at lag - 1, lag and lag + 1 gives bend -8 and shift 0.25, toward
    // the smaller neighbour.
    const float shift = (d[above] - d[below]) / bend;
    // A flat parabola has no vertex: keep the lag.
    if (bend == 0.0f || !std::isfinite(shift)) return static_cast<float>(lag);
    return static_cast<float>(lag) + shift;
}

void KAProcPitchTrack::analyse()
{
    const int half = kFrameLength / 2;
    float* x = frame_.getData();
    float* d = difference_.getData();
    float* dn = normalised_.getData();
    ring_.readWithOverlap(x, kFrameLength, kFrameLength - kHopLength);

    // Each lag compares the first 512 samples with those tau later, so j + tau stays inside the
    // 1024-sample frame.
    for (int tau = 0; tau < half; ++tau)
    {
        float sum = 0.0f;
        for (int j = 0; j < half; ++j)
        {
            const float e = x[j] - x[j + tau];
            sum += e * e;
        }
        d[tau] = sum;
    }

    float running = 0.0f;
    dn[0] = 1.0f;
    for (int tau = 1; tau < half; ++tau)
    {
        running += d[tau];
        // dn[tau] is d[tau] over the mean of d[1] ... d[tau]; a zero running sum gives 1.
        dn[tau] = running > 0.0f ? d[tau] * static_cast<float>(tau) / running : 1.0f;
    }
    // Silence (no variation at all) or a frame that is not finite: nothing to find.
    if (!(running > 0.0f) || !std::isfinite(running))
    {
        noise_ = 1.0f;
        return;
    }

    // The smallest dn from lag 2 on, the earliest on ties; it is both the noise value and the lag
    // used when no dip passes the threshold.
    int fallback = 2;
    float noise = dn[2];
    for (int tau = 3; tau < half; ++tau)
        if (dn[tau] < noise)
        {
            noise = dn[tau];
            fallback = tau;
        }
    noise_ = noise;

    int lag = fallback;
    for (int tau = 2; tau < half; ++tau)
    {
        // Near the last frequency the threshold is more lenient, elsewhere stricter.
        float k = 1.0f;
        if (lastFrequency_ > 0.0f)
        {
            // h is the candidate's frequency over the last one; inside 0.909 ... 1.1, k runs from
            // 0 at h = 1 to about -1 at the edges, raising the threshold, while outside k is 1.
            // With noise 0.2 a lag outside needs dn below 0.025, one at h = 1 below 0.1, one at h
            // = 1.1 below about 0.18.
            const float h = rate_ / static_cast<float>(tau) / lastFrequency_;
            if (!(h < 0.9090909f || h > 1.1f))
                k = h < 1.0f ? (h - 1.0f) / 0.10000002f : (1.0f - h) / 0.09090912f;
        }
        if (dn[tau] < (1.0f - 0.75f * k * (1.2f - noise)) * threshold_)
        {
            while (tau + 1 < half && dn[tau + 1] < dn[tau]) ++tau;
            lag = tau;
            break;
        }
    }

    lastLag_ = lag;
    const float refined = refineLag(d, half, lag);
    // A refinement that is not positive and finite keeps the previous frequency.
    if (refined > 0.0f && std::isfinite(refined)) lastFrequency_ = rate_ / refined;
    if (lastFrequency_ > 0.0f)
    {
        const float f = std::min(lastFrequency_, rate_ * 0.25f);
        // 880 Hz gives about 1, 220 Hz about -1; the small floor keeps the logarithm finite for
        // frequencies near 0.
        pitch_ = std::log2(f / kReferencePitch + kPitchFloor);
    }
}

void KAProcPitchTrack::process()
{
    takeParamsChanged();
    const float* in1 = in(1).getData();
    const float* peak = in(2).getData();
    float* pitchOut = out(1).getData();
    float* noiseOut = out(2).getData();

    for (int n = 0; n < kVectorSize; ++n)
    {
        if (ready_)
        {
            // The input is band-limited sample by sample; ring and analysis run only once storage
            // was had.
            const float x = lowPass_.processSample(highPass_.processSample(in1[n]));
            ring_.write(&x, 1);
            if (ring_.getReadAvailable() >= kFrameLength) analyse();
        }
        // With pitch 0 (440 Hz) a peak of 2.5 sets the held value to 2; a peak at or below 2
        // leaves it.
        if (peak[n] > pitch_ + kHeldOffset) heldPitch_ = pitch_ + kHeldOffset;
        pitchOut[n] = smoother_.processSample(heldPitch_);
        noiseOut[n] = noise_;
    }
    // Filters are checked once per vector and cleared only when a state is not finite.
    for (KABiquad* f : {&highPass_, &lowPass_, &smoother_})
        if (!isFinite(*f)) f->clear();
}
