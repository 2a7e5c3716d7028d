// Pan procs: place a signal or a stereo pair in the stereo field under a smoothed pan control.
#pragma once

#include "core/Filters.h"
#include "dsp/Proc.h"

// "pan": in spread over out_l and out_r. The "pan" control (-1 left to +1 right, clamped) is
// smoothed by a 500 Hz one-pole, then t = 0.5 y + 0.5 weighs a linear law:
// out_r = t in, out_l = in - out_r.
class KAProcPan : public KAProc
{
public:
    KAProcPan();

    KAProcInfoBase& procInfo() override { return info_; }
    // Sets the smoother's coefficients for the context's rate; its state is kept.
    int resize() override;
    void process() override;
    // Up to four pans, their smoothers in the lanes of one register, each exactly as process().
    KAProcContract contract() const override { return {KAProcContract::lanes}; }
    void processLanes(KAProc* const* procs, const std::uint32_t* noiseSeeds, int count) override;

    const KABiquad& getSmoother() const { return smoother_; }

private:
    // The outputs for this vector's smoothed positions.
    void writeOutputs(const ka::SignalBlock& t);
    // processLanes for up to N pans, lane k computing for pans[k].
    template <int N>
    static void runLanes(KAProcPan* const* pans, int count);

    KAProcInfo<KAProcPan> info_;
    KABiquad smoother_;
};

// "stereo_pan": moves the pair in_l, in_r with four gain curves of the smoothed position t:
// pan -1 puts in_r alone on the left, 0 passes the pair, +1 puts in_l alone on the right.
class KAProcStereoPan : public KAProc
{
public:
    KAProcStereoPan();

    KAProcInfoBase& procInfo() override { return info_; }
    int resize() override;
    void process() override;

    const KABiquad& getSmoother() const { return smoother_; }

private:
    KAProcInfo<KAProcStereoPan> info_;
    KABiquad smoother_;
};
