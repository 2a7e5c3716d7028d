// Small recursive filters that procs embed as members, and their coefficient makers.
// Biquad coefficients are normalised by a0 with the two feedback coefficients stored negated, so
// every step is y = b0 x + b1 x1 + b2 x2 + c1 y1 + c2 y2.
#pragma once

#include "core/Lanes.h"
#include "core/Signal.h"
#include "core/SignalBlock.h"

namespace ka
{

// Coefficient makers; omega is 2 pi frequency / sampleRate in radians per sample, q the quality
// factor. One-pole signals are {a0, b1}; biquad signals {b0, b1, b2, c1, c2}.
KASignal onePolePassThru();
KASignal biquadPassThru();
// A low-pass whose pole is at e^-omega: {1 - a, a}, a = e^-omega.
KASignal onePoleCoeffs(float omega);
// Second-order low-pass.
KASignal lopassCoeffs(float omega, float q);
// Second-order band-pass with 0 dB peak gain.
KASignal bandpassCoeffs(float omega, float q);

// One-pole filter over blocks: y = a0 x + b1 y1.
struct OnePole
{
    float a0 = 1.0f;
    float b1 = 0.0f;
    float y1 = 0.0f;

    // Copies a0, b1 from a coefficient signal of width 2; the state is kept.
    void setCoeffs(const KASignal& coeffs);
    SignalBlock operator()(const SignalBlock& x);

    // Up to four one-poles side by side, one per lane: filter k filters in[k] into out[k] exactly
    // as operator() does.
    static constexpr int kMaxLanes = 4;
    static void filterLanes(OnePole* const* filters, const SignalBlock* const* in,
                            SignalBlock* const* out, int count);
};

// Biquad over blocks, pass-through until given coefficients.
struct Biquad
{
    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, c1 = 0.0f, c2 = 0.0f;
    float x1 = 0.0f, x2 = 0.0f, y1 = 0.0f, y2 = 0.0f;

    // Copies the five coefficients of a coefficient signal; the state is kept.
    void setCoeffs(const KASignal& coeffs);
    SignalBlock operator()(const SignalBlock& x);
    void clear() { x1 = x2 = y1 = y2 = 0.0f; }

    // Up to four biquads side by side, one per lane: biquad k filters in[k] into out[k] exactly
    // as operator() does.
    static constexpr int kMaxLanes = 4;
    static void filterLanes(Biquad* const* filters, const SignalBlock* const* in,
                            SignalBlock* const* out, int count);
};

// Up to four one-poles and four biquads that do not feed each other, in one loop: each lane of
// each kind exactly as its filterLanes alone. The two recursions overlap, so the pair takes about
// the time of the biquads alone.
void filterLanesTogether(OnePole* const* onePoles, const SignalBlock* const* onePoleIn,
                         SignalBlock* const* onePoleOut, Biquad* const* biquads,
                         const SignalBlock* const* biquadIn, SignalBlock* const* biquadOut,
                         int count);

#if VELKO_SSE2
// filterLanesTogether one sample at a time, for a caller that runs other independent lanes in
// the same loop: make it (the inputs are read then), step(i) for every i from 0 to 63 in order,
// then finish() (the outputs and states are written then).
class FilterPairLanes
{
public:
    FilterPairLanes(OnePole* const* onePoles, const SignalBlock* const* onePoleIn,
                    SignalBlock* const* onePoleOut, Biquad* const* biquads,
                    const SignalBlock* const* biquadIn, SignalBlock* const* biquadOut, int count);

    void step(int i)
    {
        state_ = a0_ * px_[i] + b1_ * state_;
        py_[i] = state_;
        qy_[i] = biquad_.step(qx_[i]);
    }
    void finish();

private:
    OnePole* onePoles_[OnePole::kMaxLanes];
    Biquad* biquads_[Biquad::kMaxLanes];
    float* onePoleOut_[OnePole::kMaxLanes];
    float* biquadOut_[Biquad::kMaxLanes];
    int count_;
    // Written by the unused lanes and never read: left unset.
    alignas(16) float scratch_[SignalBlock::kSize];
    simd::Floats<4> a0_, b1_, state_;
    lanes::BiquadLanes<4> biquad_;
    simd::Floats<4> px_[SignalBlock::kSize], py_[SignalBlock::kSize];
    simd::Floats<4> qx_[SignalBlock::kSize], qy_[SignalBlock::kSize];
};
#endif

} // namespace ka

// A biquad with its own coefficient setters, run over a whole signal in place or sample by
// sample inline. Its owner sets inverseSampleRate (1 / sampleRate) before calling a setter. No
// setter touches the state.
struct KABiquad
{
    float b0 = 0.0f, b1 = 0.0f, b2 = 0.0f, c1 = 0.0f, c2 = 0.0f;
    float x1 = 0.0f, x2 = 0.0f, y1 = 0.0f, y2 = 0.0f;
    float inverseSampleRate = 1.0f;

    void setLopass(float frequency, float q);
    void setHipass(float frequency, float q);
    // Peaking filter; gain is a linear amplitude ratio at the centre (A = sqrt(gain)).
    void setPeak(float frequency, float q, float gain);
    // Low shelf with the given A itself, so the gain at 0 Hz is A^2 and at the top 1.
    void setLoShelf(float frequency, float q, float A);
    // One-pole smoother in biquad form: b0 = 1 - a, c1 = a, a = e^(-2 pi frequency / sampleRate).
    void setOnePole(float frequency);
    void clear() { x1 = x2 = y1 = y2 = 0.0f; }

    // One step of the difference equation.
    float processSample(float x)
    {
        const float y = b0 * x + b1 * x1 + b2 * x2 + c1 * y1 + c2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
    // Filters the signal's first row (width elements) in place.
    void processSignal(KASignal& signal);

private:
    // Whether the n values are all x1 (= x2) and one step from the state gives y1 (= y2) again:
    // a fixed point the whole run stays at.
    bool holdsAt(const float* data, int n) const;
};
