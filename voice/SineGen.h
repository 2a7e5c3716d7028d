// ka::SineGen: a sine oscillator on a wrapping 32-bit phase that mutes itself near the top of
// the audio band.
#pragma once

#include "core/SignalBlock.h"

#include <cstdint>

namespace ka
{

// A sine made from a triangle of the 32-bit phase bent by x - x^3 / 6. Its level falls linearly
// from full at 0 Hz to nothing at 18 kHz, so a modulated oscillator fades out instead of folding
// back above the band.
class SineGen
{
public:
    // The phase after construction and reset: the first output is near zero and rising.
    static constexpr uint32_t kStartPhase = 0xC0000000u;

    // Cycles per sample per unit of input: (tuning / 440) / sampleRate for inputs in Hz.
    void setFrequencyScale(float scale) { frequencyScale_ = scale; }
    float getFrequencyScale() const { return frequencyScale_; }

    void reset() { phase_ = kStartPhase; }
    uint32_t getPhase() const { return phase_; }
    void setPhase(uint32_t phase) { phase_ = phase; }

    // One block of sine for a block of frequencies (unscaled input units). The phase advances
    // before each output. An increment beyond the 32-bit range wraps; a NaN frequency neither
    // moves the phase nor sounds.
    SignalBlock operator()(const SignalBlock& frequency)
    {
        SignalBlock out;
        run(frequency, out);
        return out;
    }
    // The same into out (not frequency itself), for a caller that keeps the block.
    void run(const SignalBlock& frequency, SignalBlock& out);

private:
    uint32_t phase_ = kStartPhase;
    float frequencyScale_ = 0.0f;
};

} // namespace ka
