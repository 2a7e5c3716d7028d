// Followers and meters: procs that measure a signal rather than shape it.
#pragma once

#include "core/Filters.h"
#include "dsp/Proc.h"
#include "procs/AsymmetricOnepole.h"

// "envelope_follow": "env" follows |"in"| (rising in about 0.01 s, falling in about 0.5 s);
// "trig" is 1 while a fast detector of |"in"| stays above the threshold "thresh" (dB, default
// -12), with a hysteresis of 18 dB: it turns on above thresh and off below thresh - 18 dB.
class KAProcEnvelopeFollow : public KAProc
{
public:
    KAProcEnvelopeFollow();
    KAProcInfoBase& procInfo() override { return info_; }
    void process() override;
    // Turns the trigger off; both smoothers keep their levels.
    void clear() override;

    float getOnThreshold() const { return onThreshold_; }
    float getOffThreshold() const { return offThreshold_; }
    const KAAsymmetricOnepole& getDetector() const { return detector_; }
    const KAAsymmetricOnepole& getLevel() const { return level_; }

private:
    void doParams();

    KAProcInfo<KAProcEnvelopeFollow> info_;
    float onThreshold_ = 0.0f;
    float offThreshold_ = 0.0f;
    KAAsymmetricOnepole detector_;
    KAAsymmetricOnepole level_;
    bool triggered_ = false;
};

// "peak": a peak follower with exponential fall; "out" jumps to any "in" above it and otherwise
// falls by the fraction 2 pi / (sample rate x "time") per sample ("time" default 0.25 s). The
// input is not rectified, so negative samples never raise it.
class KAProcPeak : public KAProc
{
public:
    KAProcPeak();
    KAProcInfoBase& procInfo() override { return info_; }
    void process() override;
    // Drops the peak to 0 and takes "time" again.
    void clear() override;
    // Up to four peaks (of the voice copies) in the lanes of one register.
    KAProcContract contract() const override { return {KAProcContract::lanes}; }
    void processLanes(KAProc* const* procs, const std::uint32_t* noiseSeeds, int count) override;

    float getFallCoefficient() const { return k_; }

private:
    void doParams();
    // processLanes for up to N peaks, lane k computing for procs[k].
    template <int N>
    static void runLanes(KAProcPeak* const* procs, int count);

    KAProcInfo<KAProcPeak> info_;
    float p_ = 0.0f;
    float k_ = 0.0f;
};

// "rms": the mean square of "in" limited to -1 to 1, smoothed by a one-pole at 1 / "time" Hz
// ("time" default 0.02 s); no square root is taken, so "out" lies between 0 and 1. A change of
// "time" restarts the average from 0.
class KAProcRMS : public KAProc
{
public:
    KAProcRMS();
    KAProcInfoBase& procInfo() override { return info_; }
    void process() override;
    void clear() override;

    const KABiquad& getFilter() const { return filter_; }

private:
    void doParams();

    KAProcInfo<KAProcRMS> info_;
    KABiquad filter_;
};

// "dxdt": the first difference of "in" scaled to units per second.
class KAProcDxDt : public KAProc
{
public:
    KAProcInfoBase& procInfo() override { return info_; }
    void process() override;
    void clear() override;

private:
    KAProcInfo<KAProcDxDt> info_;
    float previous_ = 0.0f;
};
