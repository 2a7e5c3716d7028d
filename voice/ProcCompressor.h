// KAProcCompressor: level followers in decibels and a gain computed from the average level.
#pragma once

#include "dsp/Proc.h"
#include "procs/AsymmetricOnepole.h"

// Registered as "compressor": input "in", outputs "out", "peak", "rms", "peak_out" and "rms_out",
// parameter "thresh" (dB, 0 until set). The level of each sample in dB is followed by a fast
// peak follower (0.1 ms rise, 4 s fall) and a slower average follower (3 ms rise, 0.75 s fall).
// The gain in dB is 0.25 x (average - thresh) at or above the threshold, 0 below it, plus
// -0.75 x thresh throughout: above the threshold the gain rises with the level, so the proc
// expands there rather than compresses (it is not part of the product's graph). "peak" and
// "rms" are the followed levels, "peak_out" and "rms_out" the same plus the gain, "out" the input
// times the gain.
//
// A vector that leaves a follower not finite restarts it from 0 dB; a threshold that is not a
// number counts as 0.
class KAProcCompressor : public KAProc
{
public:
    KAProcCompressor();

    KAProcInfoBase& procInfo() override { return info_; }
    void process() override;
    // Restarts the average follower from 0 dB; the peak follower keeps its level.
    void clear() override;

private:
    void doParams();
    // The gain in dB for an average level in dB at the threshold in force.
    float gainFor(float averageLevel) const;

    KAProcInfo<KAProcCompressor> info_;
    KAAsymmetricOnepole peak_;
    KAAsymmetricOnepole average_;
    float threshold_ = 0.0f;
    float offset_ = 0.0f;
    float ratio_ = 0.25f;
};
