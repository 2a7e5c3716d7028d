// KAProcLopassGate ("lopass_gate"): opens and closes a voice's sound by a control level, as an
// amplifier or as a low-pass gate whose brightness follows its loudness.
#pragma once

#include "core/Signal.h"
#include "dsp/Proc.h"

// Mode 1 (the integer part of "mode"): a resonant two-pole low-pass (q 0.7) whose cutoff and
// gain rise with "level", with new coefficients every sample. Any other mode: in x level. Both
// run through the same filter history, so switching modes never clicks from a reset.
class KAProcLopassGate : public KAProc
{
public:
    KAProcInfoBase& procInfo() override { return info_; }
    // Sizes the six per-sample coefficient vectors to the vector size (at least 64).
    int resize() override;
    void process() override;
    // One dither value per sample, once its work vectors are sized.
    KAProcContract contract() const override
    {
        return {KAProcContract::lanes | KAProcContract::drawsNoise};
    }
    int getSharedNoiseSteps() const override;
    // Up to four gates, one per lane, each exactly as its process().
    void processLanes(KAProc* const* procs, const std::uint32_t* noiseSeeds, int count) override;
    // Zeroes the filter history.
    void clear() override { x1_ = x2_ = y1_ = y2_ = 0.0f; }

    // The cutoff in Hz for a level in mode 1: (20 level)^4 + 2000 level, at least 10 Hz and at
    // most 0.35 x the integer sample rate (a NaN level gives the top).
    static float cutoffForLevel(float level, float sampleRate);
    // The gain for a level in mode 1: a smoothstep that is fully open from level 0.02.
    static float gainForLevel(float level);

    // For the proc that makes "level" and runs this gate in its own loop: whether this vector is
    // the plain amplifier (a mode other than 1, work vectors sized), the parameters taken first.
    bool amplifiesThisVector();
    // Whether "level" is the signal and "in" is not.
    bool readsLevelOnly(const KASignal& signal) const
    {
        return &in(2) == &signal && &in(1) != &signal;
    }
    // After such a vector, whose last two outputs (finite) are given: the history the gate's
    // own loop keeps, the amplifier's filter passing its input through.
    void keepAmplifierHistory(float last, float beforeLast)
    {
        x1_ = y1_ = last;
        x2_ = y2_ = beforeLast;
    }

private:
    // "mode" again where a parameter changed.
    void takeMode();
    // This vector's coefficients and gains, sample by sample, into the work vectors.
    void computeCoefficients();
    // The history after a vector: kept when finite, else the gate starts again from silence.
    void keepHistory(float x1, float x2, float y1, float y2);

    KAProcInfo<KAProcLopassGate> info_;
    KASignal b0_, b1_, b2_, a1_, a2_, gain_;
    int mode_ = 0; // "mode", read again when a parameter changes
    float x1_ = 0.0f, x2_ = 0.0f, y1_ = 0.0f, y2_ = 0.0f;
};
