// KAProcAllpass2: a Schroeder allpass section with a whole-sample delay, as the reverb uses.
#pragma once

#include "core/Signal.h"
#include "dsp/Proc.h"

#include <cstdint>

// Registered as "allpass2": input "in", output "out", parameters "time" (0.25 s, the delay) and
// "gain" (0.5). With L = trunc(sampleRate x time) samples: v[n] = x[n] + g v[n - L] and
// y[n] = v[n - L] - g v[n]; an L of 0 acts as a delay of one sample.
//
// The buffer is sized at preparation for the longest delay the proc takes (kMaxTime, longer
// times act as it), so that a change of "time" on the audio thread never allocates: a change
// that alters L only zeroes the part of the buffer the new delay uses. A vector that leaves the
// delay line holding a value that is not finite clears it.
class KAProcAllpass2 : public KAProc
{
public:
    static constexpr float kMaxTime = 1.0f;

    KAProcAllpass2();

    KAProcInfoBase& procInfo() override { return info_; }
    // Sizes the buffer for kMaxTime at the context's rate and applies "time"; memErr when the
    // buffer cannot be had (the proc then puts out silence).
    int resize() override;
    void process() override;
    // Zeroes the delay line.
    void clear() override;

    // The delay in samples in force, and the delay line (for tests).
    int getDelayLength() const { return length_; }
    const KASignal& getBuffer() const { return buffer_; }

private:
    void doParams();
    void applyTime();
    // One vector of a delay of at least a vector, several samples at a time.
    void runWholeVector(const float* x, float* y);

    KAProcInfo<KAProcAllpass2> info_;
    KASignal buffer_;
    std::int64_t writeIndex_ = 0;
    std::int64_t mask_ = 0;
    int length_ = -1;
    int maxLength_ = 0;
    int rate_ = 0;
    float gain_ = 0.5f;
    bool hasBuffer_ = false;
};
