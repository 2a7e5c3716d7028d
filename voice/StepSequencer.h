// The voice's step sequencer: up to 16 steps of pitch values and pulse levels, clocked freely or
// locked to the host's beat.
#pragma once

#include "core/LinearGlide.h"
#include "core/Scale.h"
#include "core/SignalBlock.h"
#include "core/Text.h"
#include "dsp/Proc.h"
#include "dsp/SingleSlotHandover.h"
#include "procs/RatioPhasor.h"
#include "voice/FixedPhasor.h"

#include <cstdint>
#include <mutex>

// "sequencer": 16 steps, each with a value (an offset in octaves, optionally quantized to the
// tuning scale, with glide between steps) and a pulse level. It runs from its own clock (a rate in
// Hz, four steps per clock cycle) or locked to the host phasor at "sync" (four steps per beat, at
// a ratio), loops or plays once, restarts on a rising "trig", and gives delayed copies of its
// pulse and value. The host phasor's negative stop marker holds step 0 and, looping, rewinds.
//
// Any parameter name is accepted; those read are "value0" ... "value15", "pulse0" ...
// "pulse15", "loop", "retrig", "sync", "pw" (percent), "glide" (of a step), "pulse_delay" and
// "value_delay" (steps), "quantize", "range" (semitones), the text "scale" (a scale name relative
// to the scales folder), the glided "rate" and "offset" knobs and patcher depths, and
// "steps_knob_to_sig", "steps_patcher_knob_to_sig" and "ratio_dial_to_sig".
class KAProcStepSequencer : public KAProc
{
public:
    static constexpr int kMaxSteps = 16;
    // What "pos" and the previous position become when a trigger arms a one-shot: just below
    // the first step boundary.
    static constexpr float kArmedPosition = 0.9999f;

    KAProcStepSequencer();

    KAProcInfoBase& procInfo() override { return info_; }
    // Gives the glides the sample rate.
    int resize() override;
    void process() override;
    // Up to four sequencers side by side: their host-locked clocks step in the lanes of one
    // register, the rest runs sequencer after sequencer, with exactly the samples of process().
    KAProcContract contract() const override
    {
        return {KAProcContract::lanes | KAProcContract::marksSettled};
    }
    void processLanes(KAProc* const* procs, const std::uint32_t* noiseSeeds, int count) override;
    // The step outputs (pulse, value, their delayed copies and the step) are marked settled
    // while a vector repeats its first sample throughout.
    // Returns the position, start phase and step index to 0 and forgets the trigger level; the
    // flags stay.
    void clear() override;
    // A new "scale" name is loaded here, on the setting thread, and handed to the audio thread
    // ready-made; the same name again reads nothing.
    void setParam(ka::Symbol name, const KAProperty& value) override;

    int getStepIndex() const { return stepIndex_; }
    int getStepCount() const { return stepCount_; }
    float getPosition() const { return pos_; }
    bool isStopped() const { return stopped_; }
    // The step outputs: values scaled by the range and quantized when that is on.
    float getStepOutput(int step) const { return stepOutputs_[step & (kMaxSteps - 1)]; }
    // The scale the audio thread uses (read it only while nothing processes).
    const KAScale& getScale() const { return scales_.current(); }

private:
    // Everything the per-sample loop changes, floats as bits: a sample that leaves it as it
    // found it, with inputs that no longer change, repeats its outputs to the end of the block.
    struct RunState
    {
        std::uint32_t pos, previousPos, startPhase;
        std::int32_t stepIndex, stepCount;
        bool stopped, restartPending, retrigArmed, triggerHigh;

        bool operator==(const RunState& o) const
        {
            return pos == o.pos && previousPos == o.previousPos && startPhase == o.startPhase &&
                   stepIndex == o.stepIndex && stepCount == o.stepCount && stopped == o.stopped &&
                   restartPending == o.restartPending && retrigArmed == o.retrigArmed &&
                   triggerHigh == o.triggerHigh;
        }
    };
    RunState runState() const;

    // The glided controls of a vector and the clocks' inputs made from them.
    struct Controls
    {
        ka::SignalBlock steps, offset, clockRate, ratio, rate;
    };
    // The parameters when they changed, the control outputs, and what the clocks need.
    void beginVector(Controls& c);
    // The control outputs from c; held: c is the last vector's, and outputs still marked
    // settled hold it already. Outputs that hold one value throughout are marked so.
    void storeControls(const Controls& c, bool held, bool settled);
    // The free clock's phases for the vector in lanes_.free[0]: a clock whose rate holds at
    // zero stands still, so the block it gave last stays what it gives.
    const ka::SignalBlock& runFreeClock(const Controls& c);
    // The step logic and its outputs over one vector, from the clocks' phases.
    void runSteps(const Controls& c, const ka::SignalBlock& free, const ka::SignalBlock& locked);
    struct StepTrack;
    // The step logic, a serial chain from sample to sample, leaving each sample's position and
    // step count in track. Returns the sample after the last it ran: from constantFrom on every
    // input holds its last value, and once a sample there leaves the running state as it found
    // it, every later sample repeats it (stepsFrom: where the step count holds its last value).
    int trackSteps(const ka::SignalBlock& steps, const ka::SignalBlock& free,
                   const ka::SignalBlock& locked, int stepsFrom, int constantFrom,
                   StepTrack& track);
    // The steps of one sample of it. A new step count n (clamped to 0 ... kMaxSteps), the step
    // index kept inside it; a longer count restarts a stopped loop.
    void takeStepCount(int32_t n);
    // The position from the clock's phase ph while running, or the one-shot armed by a trigger.
    void followPhase(float ph);
    // While the host is stopped: step 0, the start phase 0, and a loop restarts when it plays.
    void rewind();
    // While the host runs: a trigger (high the trigger's level) or a pending restart starts
    // again from ph, else a step boundary passed moves to the next step, where a one-shot ends.
    // Returns the position within the steps.
    float stepOn(float ph, bool high);
    // The outputs of samples 0 ... end - 1 from track, several at once where the lanes allow;
    // later samples repeat the last.
    void writeTrack(StepTrack& track, int end, const ka::SignalBlock& offset);
    // Each step output marked settled where it holds one value throughout, cleared otherwise.
    void markHeldOutputs(bool heldThroughout);
    // The outputs of sample i (outs in output port order) at position p, for a running host.
    void writeOutputs(int i, float p, int32_t count, float o, float* const* outs) const;

    void doParams();
    // The step outputs from the values, the range and the scale.
    void updateStepOutputs();

    KAProcInfo<KAProcStepSequencer> info_;
    float pulses_[kMaxSteps] = {};
    float values_[kMaxSteps] = {};
    float stepOutputs_[kMaxSteps] = {};
    float pulseWidth_ = 0.0f;
    float pulseDelay_ = 0.0f;
    float valueDelay_ = 0.0f;
    float glide_ = 0.0f;
    float inverseGlide_ = 0.0f;
    float octavesPerUnit_ = 0.0f; // "range" / 12
    // The unglided controls, read with the other parameters when they change.
    float ratioDial_ = 0.0f;
    float stepsKnob_ = 0.0f;
    float stepsDepth_ = 0.0f;
    bool triggerHigh_ = false;
    float pos_ = 0.0f;
    float previousPos_ = 0.0f;
    float startPhase_ = 0.0f;
    int32_t stepIndex_ = 0;
    int32_t stepCount_ = kMaxSteps;
    bool quantize_ = false;
    bool sync_ = false;
    bool loop_ = false;
    bool retrig_ = false;
    bool stopped_ = true;
    bool restartPending_ = false;
    bool retrigArmed_ = false;
    ka::SingleSlotHandover<KAScale> scales_;
    // The last "scale" name asked for, on the setting side, and the scale it gave.
    ka::Text scaleName_;
    KAScale loadedScale_;
    std::mutex scaleLock_;
    ka::LinearGlide rateKnob_, rateDepth_, offsetKnob_, offsetDepth_;
    // Room for the blocks of a vector (and of a lane run, for this proc and the copies beside
    // it), kept here so that they are not cleared on the stack every vector.
    struct LaneBlocks
    {
        Controls controls[kMaxLanes];
        ka::SignalBlock free[kMaxLanes], locked[kMaxLanes], masters[kMaxLanes];
    };
    LaneBlocks lanes_;
    // The last exponent of the rate modulation (as bits) and its power of two, so that a
    // vector whose exponent holds that value throughout reuses the power.
    bool powerKnown_ = false;
    std::uint32_t lastExponentBits_ = 0;
    float lastPower_ = 1.0f;
    // The step outputs of a vector in which every sample repeated the first: what they were
    // worked out from, so that a vector repeating it again, with the outputs still settled
    // (nobody else has written them since), writes nothing. Parameters forget it.
    struct HeldOutputs
    {
        bool valid = false;
        bool hostStopped = false;
        std::int32_t count = 0;
        std::uint32_t position = 0, offset = 0;
    };
    HeldOutputs held_;
    // Whether the controls in heldControls_ were worked out from settled glides and inputs
    // settled at heldInputs_ (rate, steps, offset): while that lasts they stay as they are.
    bool controlsHeld_ = false;
    const Controls* heldControls_ = nullptr;
    float heldInputs_[3] = {};
    // Whether lanes_.free[0] holds the free clock's block for a rate of zero throughout, since
    // when the clock has not moved.
    bool freeClockStill_ = false;
    ka::FixedPhasor freeClock_;
    ka::RatioPhasor hostClock_;
};
