// A phasor that follows a master phasor at a ratio, locked to it when the ratio is a small
// fraction, and the recogniser of such fractions.
#pragma once

#include "core/SignalBlock.h"

#include <cstdint>

namespace ka
{

// A ratio written as numerator / denominator; both 0 when it is no small fraction.
struct SmallFraction
{
    int32_t numerator = 0;
    int32_t denominator = 0;

    bool operator==(const SmallFraction& o) const
    {
        return numerator == o.numerator && denominator == o.denominator;
    }
    bool operator!=(const SmallFraction& o) const { return !(*this == o); }
};

// The first numerator i from 1 to 8 (outer loop) and denominator j from 1 to 4 (inner loop) with
// |x - i/j| < 0.001, both formed in single precision; {0, 0} when none matches. The search order
// makes the smallest numerator win, then the smallest denominator (2 is 2/1, not 4/2). No state;
// any thread.
SmallFraction floatToSmallFraction(float x);

// Derives a phasor (0 to 1) from a master phasor: the output advances ratio times as fast as the
// master and never runs backwards. When the ratio is a small fraction n/d, a correction pulls the
// output towards the nearest phase at which n x master - d x output is a whole number, so it
// stays locked to the master: an offset from such a phase shrinks by 10 x syncGain / (n/d) per
// sample. Otherwise the output only accumulates the master's forward steps at the ratio.
//
// A master block whose first sample is negative means a stopped master: the whole output block
// is kStoppedMarker and the phase returns to 0.
//
// A small value object filled by its owner: syncGain is usually 1 / sample rate. Its state runs on
// from block to block; nothing allocates.
struct RatioPhasor
{
    // What a stopped master gives on every sample.
    static constexpr float kStoppedMarker = -0.0001f;
    // The correction's strength per unit of sync gain.
    static constexpr float kSyncStrength = 10.0f;

    float phase = 0.0f;
    float previous = 0.0f; // the master's last sample
    float ratio = 1.0f;    // the ratio last seen
    // The fraction of the ratio last seen, so a ratio of exactly 1 locks from the start.
    int32_t numerator = 1;
    int32_t denominator = 1;
    float syncGain = 0.0f;

    // One block. Only the ratio block's last sample is read; a new value (NaN always counts as
    // new) is looked up as a small fraction.
    SignalBlock operator()(const SignalBlock& master, const SignalBlock& ratioBlock);

    // The ratio of a block: a new value is looked up as a small fraction.
    void takeRatio(float r);
    // The block's phases for a running master (master[0] not negative), at the ratio taken.
    void run(const SignalBlock& master, SignalBlock& out);
};

// Up to four phasors (count from 1 to 4) stepped side by side in the lanes of one register:
// phasor k follows masters[k] at the ratio of ratios[k] into outs[k], with exactly the samples
// and state its own call operator gives. The per-sample recursion is a serial chain of
// divisions, so four of them in lanes take little more time than one.
void ratioPhasorLanes(RatioPhasor* const* phasors, const SignalBlock* const* masters,
                      const SignalBlock* const* ratios, SignalBlock* const* outs, int count);

} // namespace ka
