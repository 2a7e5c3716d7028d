// ka::LinearGlide: smooths a control value into one block per processing vector.
#pragma once

#include "core/SignalBlock.h"

namespace ka
{

// A linear ramp from the last output to a new target over a whole number of 64-sample vectors,
// then the constant target.
class LinearGlide
{
public:
    // Zero blocks, glide time 0.01 s, target 0, sample rate 0 (one vector per glide).
    LinearGlide();

    // Store the value and recompute the glide length:
    // vectors = max(1, int(sampleRate x glideTime / 64)).
    void setSampleRate(float sampleRate);
    void setGlideTime(float seconds);
    // Starts a glide from the current output toward value. Owners call it when the value differs
    // from the last output (getLastValue()).
    void setTarget(float value);
    // The next block of the glide.
    SignalBlock operator()();

    float getTarget() const { return target_; }
    float getLastValue() const { return current_.v[SignalBlock::kSize - 1]; }
    int getVectors() const { return vectors_; }
    int getCounter() const { return counter_; }
    // Whether the glide has reached its target: every block from now on is the constant target,
    // until the next setTarget().
    bool isSettled() const { return counter_ <= 0; }

private:
    void updateVectors();

    SignalBlock current_;
    SignalBlock step_;
    float glideTime_;
    float target_;
    float sampleRate_;
    float inverseVectors_;
    int vectors_;
    int counter_;
};

} // namespace ka
