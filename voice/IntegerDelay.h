// ka::IntegerDelay: a delay line read whole samples back, with its delay given per sample.
#pragma once

#include "core/Signal.h"
#include "core/SignalBlock.h"

#include <cstdint>

namespace ka
{

// A power-of-two ring of past input. The delay (in seconds) is truncated to whole samples; a
// delay longer than the ring wraps around it. Without a buffer it outputs silence.
class IntegerDelay
{
public:
    void setSampleRate(float sampleRate) { sampleRate_ = sampleRate; }
    float getSampleRate() const { return sampleRate_; }

    // Sizes the ring to the smallest power of two that holds int(seconds x sample rate) samples
    // (at least 1). Allocates unless the size is unchanged, so call it off the audio thread (in a
    // proc's resize). Returns false, leaving no buffer, when the size is refused or cannot be had.
    bool setMaxTime(float seconds);

    // The ring's length, 0 without a buffer. A one-sample ring has a mask of 0 and so counts as
    // none.
    int getLength() const { return mask_ != 0 ? static_cast<int>(mask_) + 1 : 0; }

    // Writes each input sample and reads the one delaySeconds back; a delay of 0 gives the sample
    // just written. Delays out of the int range (an infinite one from a pitch of 0) saturate and
    // NaN counts as 0, so every read stays inside the ring.
    SignalBlock operator()(const SignalBlock& in, const SignalBlock& delaySeconds)
    {
        SignalBlock out;
        run(in, delaySeconds, out);
        return out;
    }
    // The same into out (not in or delaySeconds), for a caller that keeps the block.
    void run(const SignalBlock& in, const SignalBlock& delaySeconds, SignalBlock& out);
    // Writes a block as run() does, for a caller that needs none of its reads.
    void write(const SignalBlock& in);

    // Zeroes the ring's contents.
    void clear();

private:
    // The block's writes of a ring of at least a block (a buffer there); past the caches where
    // bypassCache is set and the block fits before the ring's end.
    void writeBlock(const SignalBlock& in, bool bypassCache);

    float sampleRate_ = 0.0f;
    KASignal buffer_;
    uint32_t writeIndex_ = 0;
    uint32_t mask_ = 0;
};

} // namespace ka
