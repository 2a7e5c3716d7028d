// KAProcLimit: a stereo look-ahead peak limiter with hold and an adaptive release.
#pragma once

#include "core/Signal.h"
#include "dsp/Proc.h"

// Registered as "limit": inputs "in1", "in2", outputs "out1", "out2" and "over", parameter "on"
// (0: off). While on, the outputs are the inputs of three vectors (192 samples) earlier, scaled
// so that the louder channel stays at or below 0.99; the gain envelope looks ahead over those
// 192 samples, holds for 10 ms after an overload and releases slowly after sustained overload.
// "over" shows how far the envelope exceeds 0.99. While off, the inputs pass with no delay and
// "over" is 0, and the envelope keeps following the input.
//
// A vector that leaves an envelope state that is not finite resets the states.
class KAProcLimit : public KAProc
{
public:
    static constexpr int kLookAhead = 192;
    static constexpr int kHistory = kLookAhead + 64;

    KAProcLimit();

    KAProcInfoBase& procInfo() override { return info_; }
    // Makes sure each history holds kHistory samples; memErr when it cannot.
    int resize() override;
    void process() override;
    // Zeroes the histories and states; the hold length is 400 samples until the next parameter
    // pass.
    void clear() override;

    bool isOn() const { return on_; }
    int getHoldLength() const { return holdLength_; }

private:
    void doParams();
    void resetStates();
    // The steps of process(), on the envelope of the history's louder channel.
    void lookAhead(float* env);
    void smooth(float* env);
    void followGain(float* env);
    void applyGain(const float* env);

    KAProcInfo<KAProcLimit> info_;
    bool on_ = true;
    KASignal left_;
    KASignal right_;
    KASignal envelope_;
    float lookAheadState_ = 0.0f;
    float forward1_ = 0.0f;
    float forward2_ = 0.0f;
    float gainEnvelope_ = 0.0f;
    int holdCounter_ = 0; // -1: armed, the hold starts when the level stops rising
    int holdLength_ = 400;
    float blend_ = 0.0f;
    float lookAheadCoeff_ = 0.0f;
    float fastRelease_ = 0.0f;
    float slowRelease_ = 0.0f;
    float blendRise_ = 0.0f;
    float blendFall_ = 0.0f;
};
