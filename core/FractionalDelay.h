// KAFractionalDelay: a delay line with feedback and a linearly interpolated output tap.
#pragma once

#include "core/Signal.h"

#include <cstdint>

// The owner sets the sample rate, sizes the line with setMaxDelayTime and then sets the delays and
// gains directly. Both delays are clamped, at every sample, to what the buffer holds, so that a
// delay set from outside never reads samples newer than intended.
class KAFractionalDelay
{
public:
    KAFractionalDelay();

    // Sets sampleRate and inverseSampleRate (0 for a rate that is not positive).
    void setSampleRate(float rate);
    // Buffer length = int(sampleRate x seconds) rounded up to a power of two (at least 1), zeroed,
    // write index 0. Returns false, leaving a one-sample line, when the length is refused or the
    // storage cannot be had.
    bool setMaxDelayTime(float seconds);
    // Zeroes the buffer and the fed-back sample; write index 0.
    void clear();

    // Writes w = x - feedbackGain x lastFeedback, reads the tap tapDelay - 1 samples behind it
    // (tapDelay clamped to [1, length]) and returns tap x wetGain + w x dryGain. lastFeedback
    // becomes the sample that is feedbackDelay samples old at the next call (feedbackDelay clamped
    // to [1, length]).
    float processSample(float x);

    int getLength() const { return static_cast<int>(mask + 1); }

    KASignal buffer;
    float sampleRate = 0.0f;
    float inverseSampleRate = 0.0f;
    int64_t writeIndex = 0;
    int64_t mask = 0;
    int feedbackDelay = 1;
    float tapDelay = 1.0f;
    float dryGain = 0.0f;
    float wetGain = 1.0f;
    float feedbackGain = 0.0f;
    float lastFeedback = 0.0f;
};
