// KAProcLoHiCut: a band limiter, a fourth-order low-pass followed by a fourth-order high-pass.
#pragma once

#include "dsp/Proc.h"

// Registered as "lo_hi_cut": input "in", output "out", parameters "lo_cut" (20 Hz) and "hi_cut"
// (20000 Hz). Each cut is two identical two-pole state-variable sections (trapezoidal, damping
// close to sqrt 2), so each edge is 6 dB down at its cutoff and falls at 24 dB per octave.
//
// Cutoffs are limited to 0 ... 0.49 x the sample rate: above half the rate the sections'
// coefficients describe an unstable filter. Cutoff changes keep the filter states; a vector that
// leaves a state that is not finite clears all states.
class KAProcLoHiCut : public KAProc
{
public:
    // The damping of every section.
    static constexpr float kDamping = 1.4144272f;

    // One two-pole section: {g0, g1, g2} from the cutoff, k the damping, ic1 and ic2 its states.
    struct Section
    {
        float g0 = 0.0f, g1 = 0.0f, g2 = 0.0f, k = kDamping;
        float ic1 = 0.0f, ic2 = 0.0f;

        // Sets g0, g1, g2 for a cutoff in Hz at the inverse sample rate; states untouched.
        void setCutoff(float frequency, float inverseSampleRate);
        // Advances the states by one sample; the band-pass output, low-pass output in low.
        float step(float x, float& low);
        void clear() { ic1 = ic2 = 0.0f; }
    };

    KAProcLoHiCut();

    KAProcInfoBase& procInfo() override { return info_; }
    void process() override;
    // Zeroes the states of all four sections.
    void clear() override;

private:
    void doParams();

    KAProcInfo<KAProcLoHiCut> info_;
    Section highA_, highB_; // "lo_cut"
    Section lowC_, lowD_;   // "hi_cut"
};
