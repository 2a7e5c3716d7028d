// KAProcChorus: a stereo chorus of two delay lines swept in opposite directions by one LFO.
#pragma once

#include "core/FractionalDelay.h"
#include "dsp/Proc.h"

#include <cstdint>

// Registered as "chorus": inputs "in1", "in2", outputs "out1", "out2", parameter "mode" (its
// integer part: 0 passes the inputs through, 1 is the light voicing, any other value the strong
// one). Both lines take the sum of the inputs; their taps sweep 15 ms plus and minus the depth
// with a triangle LFO, and each output adds its own line and subtracts some of the other.
//
// The lines are sized at preparation (one second each) and only cleared when the voicing is
// applied, so a change of "mode" never allocates. In mode 0 the LFO and the lines keep running.
// A vector that leaves a line holding a value that is not finite clears both lines.
class KAProcChorus : public KAProc
{
public:
    KAProcChorus();

    KAProcInfoBase& procInfo() override { return info_; }
    // Sizes both lines for one second at the context's rate; memErr when that fails (the lines
    // then delay by at most a sample).
    int resize() override;
    void process() override;
    // LFO phase 0, both lines zeroed.
    void clear() override;

    // The voicing in force and a line (0 or 1), for tests.
    int getMode() const { return mode_; }
    const KAFractionalDelay& getLine(int i) const { return lines_[i]; }

private:
    void doParams();

    KAProcInfo<KAProcChorus> info_;
    std::uint32_t phase_ = 0;
    std::uint32_t increment_ = 0;
    float phaseScale_ = 0.0f;
    KAFractionalDelay lines_[2];
    int mode_ = 0;
    int rate_ = 0;
    float centreDelay_ = 0.015f;
    float depth_ = 0.01f;
    float crossFeed_ = 0.25f;
};
