// KAProcSaturate: a soft saturator between a low-shelf cut and the matching boost.
#pragma once

#include "core/Filters.h"
#include "dsp/Proc.h"

// Registered as "saturate": input "in", output "out", no parameters. The input, scaled by 0.3,
// passes a low shelf at 125 Hz that takes the lows down to a quarter, a windowed cubic
// (unity gain for small signals, silence at and beyond +-2 sqrt 2 after the shelf) and the
// matching shelf that brings the lows back up by four, then a gain of 10 / 3.
//
// A vector that leaves a filter state that is not finite clears that filter.
class KAProcSaturate : public KAProc
{
public:
    KAProcInfoBase& procInfo() override { return info_; }
    // Sets both shelves for the context's sample rate.
    int resize() override;
    void process() override;

private:
    KAProcInfo<KAProcSaturate> info_;
    KABiquad pre_;
    KABiquad post_;
};
