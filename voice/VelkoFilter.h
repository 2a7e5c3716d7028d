// The voice filter: a four-times oversampled state-variable filter with a saturating low-pass
// state, blending from low-pass through inverted high-pass to band-pass.
#pragma once

#include "dsp/Proc.h"

// "velko_filter": inputs "in", "frequency" (Hz), "q" and "mix" (-1 low-pass, 0 inverted
// high-pass, +1 band-pass, linear crossfades between). The parameter "mode" is stored but not
// read.
class KAProcVelkoFilter : public KAProc
{
public:
    // The low-pass state is bounded to this magnitude before its cubic limiter, the range in
    // which the limiter maps back inside itself instead of diverging.
    static constexpr float kLowpassBound = 31.622776f; // sqrt(1000)

    KAProcInfoBase& procInfo() override { return info_; }
    void process() override;
    // Up to four filters, one per lane, each exactly as its process().
    KAProcContract contract() const override { return {KAProcContract::lanes}; }
    void processLanes(KAProc* const* procs, const std::uint32_t* noiseSeeds, int count) override;
    // Zeroes the last input and the low-pass and band-pass states.
    void clear() override;

    float getLowpassState() const { return low_; }
    float getBandpassState() const { return band_; }

private:
    friend class KAVelkoFilterLanes;

    // The state after a vector: kept when finite, else the filter starts again from silence.
    void keepState(float low, float band, float lastInput);

    KAProcInfo<KAProcVelkoFilter> info_;
    float lastInput_ = 0.0f;
    float low_ = 0.0f;
    float band_ = 0.0f;
};
