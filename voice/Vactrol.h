// KAProcVactrol ("vactrol"): smooths a gate level the way a lamp-and-photoresistor cell does.
#pragma once

#include "dsp/Proc.h"
#include "voice/VactrolFollower.h"

// Follows a rising level quickly (0.2 ms at "decay" 1) and lets a falling one go in two stages:
// fast (10.5 ms) while the level is above 0.5, then sliding towards slow (1.05 s) as it reaches
// 0. "decay" scales the three time constants.
class KAProcVactrol : public KAProc
{
public:
    // Stores "decay" = 1.
    KAProcVactrol();

    KAProcInfoBase& procInfo() override { return info_; }
    void process() override;
    // One dither value per sample.
    KAProcContract contract() const override
    {
        return {KAProcContract::lanes | KAProcContract::drawsNoise};
    }
    int getSharedNoiseSteps() const override { return 64; }
    // Up to four vactrols, one per lane, each exactly as its process().
    void processLanes(KAProc* const* procs, const std::uint32_t* noiseSeeds, int count) override;
    // A low-pass gate whose "level" is this vactrol's output (and "in" is not) runs in the
    // vactrol's loop while it is the plain amplifier: its work then waits on no recursion of its
    // own and hides in the wait for the vactrol's. processLanesWith takes only gates that
    // runsLanesWith took.
    bool runsLanesWith(const KAProc& next) const override;
    void processLanesWith(KAProc* const* procs, const std::uint32_t* noiseSeeds,
                          KAProc* const* nextProcs, const std::uint32_t* nextSeeds,
                          int count) override;
    // The smoothed level returns to 0; coefficients and parameters stay.
    void clear() override { state_ = 0.0f; }

    float getAttack() const { return attack_; }
    float getFastRelease() const { return fastRelease_; }
    float getSlowRelease() const { return slowRelease_; }
    float getState() const { return state_; }

private:
    // Computes the coefficients from "decay" and the context's inverse sample rate. A decay that
    // is not a number reads as 1; one at or below -0.05, which would make a time constant zero
    // or negative, reads as 0.
    void doParams();
    // The lanes of the count vactrols (lanes beyond count repeat the first into scratch), their
    // parameters taken; and their states back from the lanes.
    static void loadLanes(KAProc* const* procs, const std::uint32_t* noiseSeeds, int count,
                          ka::VactrolFollower::Lanes& lanes, float* scratch);
    static void keepLanes(KAProc* const* procs, int count, const ka::VactrolFollower::Lanes& lanes);

    KAProcInfo<KAProcVactrol> info_;
    float attack_ = 0.0f;
    float fastRelease_ = 0.0f;
    float slowRelease_ = 0.0f;
    float knee_ = 0.5f;
    float kneeSlope_ = 2.0f;
    float state_ = 0.0f;
};
