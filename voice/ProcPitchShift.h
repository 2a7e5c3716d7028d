// KAProcPitchShift: a time-domain pitch shifter that overlap-adds Hann-windowed grains.
#pragma once

#include "core/RingBuffer.h"
#include "core/Signal.h"
#include "dsp/Proc.h"

// Registered as "pitch_shift": inputs "in" and "shift" (the transposition factor, the first
// sample of each vector, limited to 0.5 ... 2; NaN acts as 0.5), output "out". Every hop
// (6.25 ms) it takes a frame of six hops of recent input, reads a grain of two hops from it at
// the transposition rate, and overlap-adds the windowed grain into the output. When the read
// position drifts out of the frame, a waveform search finds the place in the new frame that
// best continues the previous grain.
//
// Everything is sized at preparation from the sample rate. Output starts once six hops of input
// have arrived; a vector for which fewer than 64 output samples are ready ends in zeros.
class KAProcPitchShift : public KAProc
{
public:
    // The longest hop in samples (the hop follows the sample rate).
    static constexpr int kMaxHop = 1 << 15;

    KAProcInfoBase& procInfo() override { return info_; }
    // Sizes the rings, frames, grains and window; memErr when storage cannot be had (the proc
    // then puts out silence).
    int resize() override;
    void process() override;

    int getHop() const { return hop_; }
    // Where in the frame the last grain was read, in samples.
    float getReadPosition() const { return readPosition_; }

private:
    void analyse(float shift);

    KAProcInfo<KAProcPitchShift> info_;
    KASignal frame_;
    KASignal previous_;
    KASignal grain_;
    KASignal window_;
    KARingBuffer input_;
    KARingBuffer output_;
    int hop_ = 0;
    float readPosition_ = 0.0f;
    bool ready_ = false;
};
