// The voice's waveguide resonator: a feedback delay line tuned in Hz, with a peaking filter, a
// saturator and band limiting in the loop.
#pragma once

#include "core/Filters.h"
#include "core/LinearGlide.h"
#include "core/Signal.h"
#include "core/SignalBlock.h"
#include "core/Simd.h"
#include "dsp/Proc.h"

#include <array>
#include <cstdint>

// "velko_delay": a delay line whose loop is one period of a frequency, read through an allpass
// fractional interpolator. The loop runs a peaking filter, a polynomial saturator, a low-pass and
// a high-pass; short loops ring like a plucked string or comb, long ones echo. Each control is a
// knob plus a patcher input scaled by a depth, glided per vector and published as an output.
class KAProcVelkoDelay : public KAProc
{
public:
    // Direct-form coefficients and states of one second-order section; the feedback terms are
    // subtracted: y = b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2.
    struct Section
    {
        float b0 = 0.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
        float x1 = 0.0f, x2 = 0.0f, y1 = 0.0f, y2 = 0.0f;

        float step(float x)
        {
            const float y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1;
            x1 = x;
            y2 = y1;
            y1 = y;
            return y;
        }
        void clearState() { x1 = x2 = y1 = y2 = 0.0f; }
        bool stateIsFinite() const;
    };

    // The glided parameters, in registration order (the 15th, "master_tune", is not glided).
    enum GlidedParam
    {
        kInputKnob,
        kPeakFreqKnob,
        kDriveKnob,
        kPeakResKnob,
        kFeedbackKnob,
        kFreqKnob,
        kInputDepth,
        kPeakFreqDepth,
        kDriveDepth,
        kPeakResDepth,
        kFeedbackDepth,
        kFreqDepth,
        kWetGain,
        kDryGain,
        kNumGlided
    };

    KAProcVelkoDelay();

    KAProcInfoBase& procInfo() override { return info_; }
    // Sizes the delay buffer (a power of two of at least two seconds), makes the fixed loop
    // filters and clears the state; memErr, and a silent proc, when the buffer cannot be had.
    int resize() override;
    void process() override;
    // One dither value per sample, once the buffer is had.
    KAProcContract contract() const override
    {
        return {KAProcContract::lanes | KAProcContract::drawsNoise | KAProcContract::marksSettled};
    }
    int getSharedNoiseSteps() const override { return mask_ < 0 ? 0 : 64; }
    // Up to four resonators in the lanes of one register, each lane with its own buffer.
    void processLanes(KAProc* const* procs, const std::uint32_t* noiseSeeds, int count) override;
    // The control outputs hold one value while the controls are held (never "out").
    // Zeroes the buffer, the write position, the smoothed frequency and every filter state.
    void clear() override;

    // Loop length in samples for a smoothed frequency: (inverse tune x 440) x sr / (s + 0.01) - 1,
    // at least 2.5 and at most maxLength; a NaN length gives 2.5 and a zero divisor maxLength.
    static float loopLength(float smoothedFrequency, float inverseTune, float sampleRate,
                            float maxLength);
    // The loop's peaking filter for a centre frequency and resonance (coefficients only).
    static Section peakingFilter(float peakFrequency, float resonance, float sampleRate);
    // The loop's polynomial saturator: small signals gain 1.3061224 x 3 x (drive + 0.75) x 0.5;
    // from |2z| = 2.828427 on its limiting factor is 0.
    static float saturate(float z, float drive);
    // Where the saturator limits its input: |2z| at most this.
    static constexpr float kSaturatorLimit = 2.828427f;

    int64_t getBufferLength() const { return mask_ + 1; }
    float getInverseTune() const { return inverseTune_; }
    float getSmoothedFrequency() const { return smoothedFrequency_; }
    const Section& getPeakingFilter() const { return peak_; }

private:
    // Input and output ports, from 1.
    enum Port
    {
        kIn = 1,
        kInputGain,
        kPeakFreq,
        kDrive,
        kPeakRes,
        kFeedback,
        kFrequency
    };
    // What the sample loop reads of one vector: the input and the control sums.
    // Plain arrays: blocks would be zeroed on every vector for nothing.
    struct Controls
    {
        alignas(16) float x[ka::SignalBlock::kSize];
        alignas(16) float inputGain[ka::SignalBlock::kSize];
        alignas(16) float feedback[ka::SignalBlock::kSize];
        alignas(16) float freq[ka::SignalBlock::kSize];
        alignas(16) float drive[ka::SignalBlock::kSize];
        alignas(16) float peakFreq[ka::SignalBlock::kSize];
        alignas(16) float peakRes[ka::SignalBlock::kSize];
    };
    void doParams();
    // Parameters, glides and the control sums of one vector; freq is left holding the frequency
    // modulation before its one-pole smoothing.
    void beginVector(Controls& c);
    // With the smoothed modulation in c.freq: the frequency's sum, the control outputs, then
    // the input (read after the outputs are written, as the proc always has).
    void publishControls(Controls& c);
    // The per-sample loop, its state held in locals, writing wet_.
    void runLoop(const Controls& c, uint32_t& noiseSeed);
    // The dry and wet mix into "out", then the check for non-finite state.
    void finishVector(const Controls& c);
    // Whether controls_ as made for the last vector hold for this one: nothing has changed
    // since noteHeldControls found them held (a parameter change, a clear or a preparation
    // drops that) and the control inputs are settled at the values they had then.
    bool controlsHold() const;
    // After controls_ was made for a vector: whether it holds while nothing changes, given
    // whether the frequency's one-pole stood at its fixed point with one input value.
    void noteHeldControls(bool oneValueAtFixedPoint);
    // Whether the frequency's one-pole stays where it is through c.freq (one value).
    bool modulationSettled(const Controls& c) const;
    // The lane version (VelkoDelayLanes.cpp): process() of procs with buffers whose sample
    // counters are in step, proc k in lane k, in calls of N procs; each sample's output goes on
    // to a sink (see there) as the loop makes it.
    template <int N>
    struct Lanes;
    // Whether every proc of a lane call has a buffer and a sample counter in step with the
    // others': the peaking filter changes on the same samples of every lane.
    bool runsInLanes() const { return mask_ >= 0 && sampleCounter_ % kPeakRecalcInterval == 0; }
    // Clears the state when the last vector left any of it NaN or infinite.
    void resetIfNotFinite();

    // The peaking filter is worked out again on every sample whose count is a multiple of this.
    static constexpr int kPeakRecalcInterval = 16;
    // The level of the noise added to what enters the loop.
    static const float kDither;

    std::array<ka::LinearGlide, kNumGlided> glides_;
    std::array<ka::SignalBlock, kNumGlided> glided_;
    // Whether glided_[i] holds its settled glide's target: a settled glide gives that block
    // until its target is set again, which restarts it.
    std::array<bool, kNumGlided> glideSettled_{};
    ka::OnePole frequencyModulation_;
    KAProcInfo<KAProcVelkoDelay> info_;
    KASignal buffer_;
    int64_t writeIndex_ = 0;
    int64_t mask_ = -1; // buffer length - 1; -1 while there is no buffer
    uint32_t sampleCounter_ = 0;
    float smoothingCoefficient_ = 0.0f;
    float smoothedFrequency_ = 0.0f;
    Section lowpass_;
    Section highpass_;
    Section peak_;
    float allpassInput_ = 0.0f;
    float allpassOutput_ = 0.0f;
    float last_ = 0.0f;
    float maxLength_ = 0.0f;
    float inverseTune_ = 1.0f / 440.0f;
    // The read tap worked out for the smoothed frequency with these bits (valid until the
    // parameters, the preparation or a clear change what it depends on).
    uint32_t tapFrequencyBits_ = 0;
    int64_t tapWhole_ = 0;
    float tapCoefficient_ = 0.0f;
    bool tapValid_ = false;
    ka::SignalBlock wet_;
    // The controls of the last vector, and whether they hold (see controlsHold) with the
    // control inputs settled at heldInputs_.
    Controls controls_;
    bool controlsHeld_ = false;
    std::array<float, 6> heldInputs_{};

#if VELKO_SSE2
    // A voice filter reading this resonator's "out" runs in the resonator's sample loop: the
    // filter's recursion, four passes a sample, waits on its own results most of the time, and
    // the resonator's work fills those waits. (Without SSE2 the filters have no lane loop to
    // take along, and the two run one after the other.)
public:
    bool runsLanesWith(const KAProc& next) const override;
    void processLanesWith(KAProc* const* procs, const std::uint32_t* noiseSeeds,
                          KAProc* const* nextProcs, const std::uint32_t* nextSeeds,
                          int count) override;

private:
    // Whether next is a voice filter reading this resonator's "out" as its input.
    bool feeds(const KAProc& next) const;
    // Whether the filter takes signal as a control (any input but its first).
    static bool controlsRead(const KAProc& filter, const KASignal* signal);
#endif
};
