// KAProcSquareShaper: bends its input through the shared square-shaper curves, squarer the more
// room its frequency input leaves below the sample rate.
#pragma once

#include "dsp/Proc.h"
#include "voice/SquareShaper.h"

// Registered as "square_shaper": inputs "in" and "fmax" (the highest frequency the input holds,
// its first sample per vector), output "out", no parameters. The input is clamped to -1 ... 1
// and shaped by ka::SquareShaper with the sample rate as its rate limit: at or above a ninth of
// the rate it passes unchanged, at or below 1 / 2209 of it the squarest curve applies.
class KAProcSquareShaper : public KAProc
{
public:
    // What resize() returns when the shared table could not be built.
    static constexpr int kNoTableErr = 22;

    KAProcInfoBase& procInfo() override { return info_; }
    // Makes sure the shared table exists and takes the context's sample rate; kNoTableErr
    // without a table (the clamped input then passes unchanged).
    int resize() override;
    void process() override;

private:
    KAProcInfo<KAProcSquareShaper> info_;
    ka::SquareShaper shaper_;
};
