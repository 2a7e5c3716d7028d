// The envelope proc: a gate turned into a delay-attack-decay-sustain-release envelope with
// optional velocity scaling and a free-running repeat.
#pragma once

#include "dsp/Proc.h"

#include <cstdint>

// "envelope": inputs "in" (the gate), "delay", "attack", "decay", "sustain", "release", "repeat"
// (seconds; the sustain a level) and "vel", read every sample; parameters "xvel" and
// "trig_select". Each stage is a one-pole approach with coefficient 2 pi / (rate x time) toward a
// target beyond its end level, and ends on the sample where the level crosses that end level.
// The output is 2 x level x the velocity scale taken at the trigger (the "vel" input when "xvel"
// is above 0 and "trig_select" is not above 1, else 1).
//
// With a sustain below 0.05 and a non-zero "repeat", a new attack starts about every "repeat"
// seconds, with or without a gate. A gate that ends on the very sample where the delay completes
// (or a repeat falls due) still gets its release: the attack that starts there is released on
// the next sample.
class KAProcEnvelope : public KAProc
{
public:
    enum Stage : std::int32_t
    {
        kOff = 0,
        kDelay = 1,
        kAttack = 2,
        kDecay = 3,
        kSustain = 4,
        kRelease = 5
    };

    KAProcEnvelope();

    KAProcInfoBase& procInfo() override { return info_; }
    void process() override;
    // Back to the state of a new envelope: off, level 0, velocity scale 1.
    void clear() override;
    // Up to four envelopes in the lanes of one register, sample for sample what process() gives.
    KAProcContract contract() const override
    {
        return {KAProcContract::lanes | KAProcContract::marksSettled};
    }
    void processLanes(KAProc* const* procs, const std::uint32_t* noiseSeeds, int count) override;
    // The output is marked settled while the envelope holds (idle, or sustaining) with inputs
    // that hold.

    Stage getStage() const { return static_cast<Stage>(stage_); }
    float getLevel() const { return level_; }
    float getVelocityScale() const { return velocityScale_; }
    bool isReleasePending() const { return releasePending_; }

private:
    // The input ports by number, in the order EnvelopeProc.cpp registers them.
    enum Port
    {
        kGatePort = 1,
        kDelayPort,
        kAttackPort,
        kDecayPort,
        kSustainPort,
        kReleasePort,
        kRepeatPort,
        kVelPort
    };
    // A gate is open above this level.
    static constexpr float kGateThreshold = 0.001f;
    // Each stage approaches a target this far beyond its end level, so that it gets there.
    static constexpr float kOvershoot = 0.05f;
    // Repeats fall due only while the sustain level is below this.
    static constexpr float kRepeatBelowSustain = 0.05f;

    // Whether the level scales by velocity ("xvel" on, "trig_select" not above 1), read again
    // when a parameter changes.
    bool useVelocity_ = false;
    // Which coefficient the level update uses; the running stage reads the value computed from
    // the current sample's input.
    enum Coefficient
    {
        kZeroCoefficient,
        kAttackCoefficient,
        kDecayCoefficient,
        kReleaseCoefficient
    };

    // Every member the per-sample loop may change, as bits: a sample that leaves it as it found
    // it, with inputs that no longer change, repeats its output to the end of the block.
    struct RunState
    {
        std::uint32_t bits[26];

        bool operator==(const RunState& o) const
        {
            for (int i = 0; i < 26; ++i)
                if (bits[i] != o.bits[i]) return false;
            return true;
        }
    };
    RunState runState() const;

    // Reads the velocity flag again if a parameter changed; whether one did.
    bool takeVelocityParams();
    // The sample period in seconds (1 outside an engine).
    float inverseRate() const;

    // One sample of process(), in its steps.
    struct GateEdges
    {
        bool rising, falling;
    };
    GateEdges gateEdges(float gate) const;
    void runningUpdates();
    bool crossed() const;
    bool due() const;
    void transition(GateEdges edges, bool due, bool crossed, float velocityScale);
    void endStage();
    float output(float gate);

    // The lane version at a lane width: its state and steps (EnvelopeProcLanes.cpp).
    template <int N>
    class LaneCall;

    void startAttack();
    void startRelease();
    // The rates and coefficients for one sample's time inputs, each division done only when its
    // input (or the rate) differs from the last call's.
    void updateCoefficients(float delay, float repeat, float attack, float decay, float release,
                            float inverseRate);
    // A NaN input can leave the level NaN, and it would stay so: start from rest.
    void restIfNotFinite();

    KAProcInfo<KAProcEnvelope> info_;
    float compareLevel_ = 1.0f;
    float delayCounter_ = 0.0f;
    float delayStep_ = 0.0f;
    float delayRate_ = 0.0f;
    float repeatCounter_ = 0.0f;
    float repeatRate_ = 0.0f;
    float sustain_ = 0.0f;
    float attackCoefficient_ = 0.0f;
    float decayCoefficient_ = 0.0f;
    float releaseCoefficient_ = 0.0f;
    float zeroCoefficient_ = 0.0f;
    float target_ = 0.0f;
    float previousGate_ = 0.0f;
    float level_ = 0.0f;
    float previousLevel_ = 0.0f;
    float velocityScale_ = 1.0f;
    Coefficient coefficient_ = kZeroCoefficient;
    std::int32_t stage_ = kOff;
    // A gate ended where the attack had to start: release as soon as nothing else intervenes.
    bool releasePending_ = false;
    // The bit patterns of the inputs the rates and coefficients were last computed from.
    struct Inputs
    {
        std::uint32_t delay, repeat, attack, decay, release, inverseRate;
    };
    Inputs inputs_{};
    bool coefficientsValid_ = false;
    // Whether the last vector left the state as it found it from its first sample on, every
    // input constant (at heldInputs_, as bits, then the inverse rate) and the output at
    // heldOutput_ throughout: the same inputs again give that vector again.
    bool heldThroughout_ = false;
    std::uint32_t heldInputs_[9] = {};
    float heldOutput_ = 0.0f;
};
