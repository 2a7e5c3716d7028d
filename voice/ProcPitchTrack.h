// KAProcPitchTrack: a pitch estimator that analyses overlapping frames with the YIN method.
#pragma once

#include "core/Filters.h"
#include "core/RingBuffer.h"
#include "core/Signal.h"
#include "dsp/Proc.h"

// Registered as "pitch_track": inputs "in" and "peak_in", outputs "pitch", "noise" and "test"
// (never written). The input is band-limited (60 Hz high-pass, 4 kHz low-pass) and every 256
// samples a frame of 1024 is analysed: difference function, cumulative mean normalised
// difference, an absolute threshold that leans toward the last frequency found, and parabolic
// refinement of the lag. The pitch is in octaves relative to 440 Hz, at most a quarter of the
// sample rate. "pitch" is the held pitch plus 2, taken over whenever "peak_in" exceeds it,
// smoothed by a 20 Hz one-pole; "noise" is the smallest normalised difference of the last frame
// (0 periodic ... 1 no periodicity).
//
// A frame without any variation (silence) or with values that are not finite finds nothing:
// the estimate stays, "noise" becomes 1. Filters that a vector leaves not finite are cleared.
class KAProcPitchTrack : public KAProc
{
public:
    static constexpr int kFrameLength = 1024;
    static constexpr int kHopLength = kFrameLength / 4;

    KAProcInfoBase& procInfo() override { return info_; }
    // Sizes the frame, the analysis buffers and the ring and sets the filters; memErr when
    // storage cannot be had (the outputs then hold the last estimate).
    int resize() override;
    void process() override;
    // Forgets the estimate; filters and ring keep their contents.
    void clear() override;

    // The last frequency found in Hz (0 for none yet), the aperiodicity of the last frame and the
    // pitch in octaves relative to 440 Hz.
    float getLastFrequency() const { return lastFrequency_; }
    float getNoise() const { return noise_; }
    float getPitch() const { return pitch_; }

    // The lag (1 ... count - 1) refined to the vertex of the parabola through d at lag - 1, lag
    // and lag + 1. At the end of d, the lag or its neighbour, whichever has the smaller d (the
    // lag on ties); a flat parabola (no vertex) keeps the lag.
    static float refineLag(const float* d, int count, int lag);

private:
    void analyse();

    KAProcInfo<KAProcPitchTrack> info_;
    KASignal frame_;
    KASignal difference_;
    KASignal normalised_;
    KARingBuffer ring_;
    KABiquad highPass_;
    KABiquad lowPass_;
    KABiquad smoother_;
    float threshold_ = 0.1f;
    float rate_ = 0.0f;
    int lastLag_ = 0;
    float lastFrequency_ = 0.0f;
    float noise_ = 0.0f;
    float pitch_ = 0.0f;
    float heldPitch_ = 0.0f;
    bool ready_ = false;
};
