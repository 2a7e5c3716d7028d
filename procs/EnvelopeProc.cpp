// The envelope proc and its registration.
#include "procs/EnvelopeProc.h"

#include "core/MathUtils.h"
#include "core/SignalBlock.h"

#include <cmath>

namespace
{
using ka::SignalBlock;

// Inputs in port order: KAProcEnvelope::Port gives their numbers.
KAProcRegistryEntry<KAProcEnvelope> envelopeEntry("envelope");
// Moving any of these lines shifts the numbers of the inputs after it, and process() and
// processLanes, which read inputs only through Port, would then read one signal as another.
KAProcInput<KAProcEnvelope> envelopeIn("in");
KAProcInput<KAProcEnvelope> envelopeDelay("delay");
KAProcInput<KAProcEnvelope> envelopeAttack("attack");
KAProcInput<KAProcEnvelope> envelopeDecay("decay");
KAProcInput<KAProcEnvelope> envelopeSustain("sustain");
KAProcInput<KAProcEnvelope> envelopeRelease("release");
KAProcInput<KAProcEnvelope> envelopeRepeat("repeat");
KAProcInput<KAProcEnvelope> envelopeVel("vel");
KAProcOutput<KAProcEnvelope> envelopeOut("out");
// "xvel" and "trig_select" are read by name through kXvel and kTrigSelect in takeVelocityParams,
// not by port number.
KAProcParam<KAProcEnvelope> envelopeXvel("xvel");
KAProcParam<KAProcEnvelope> envelopeTrigSelect("trig_select");

const ka::Symbol kXvel("xvel");
const ka::Symbol kTrigSelect("trig_select");

constexpr float kTwoPi = 6.2831855f;
// Every time input is floored to this before a division: a delay of 0 or below at 48 kHz gives
// delayRate_ = (1/48000) / 0.0002, about 0.104, so the delay counter passes 1 after about 10
// samples.
constexpr float kShortestTime = 0.0002f;
constexpr float kLongestAttack = 20.0f;

// The time, at least kShortestTime; a NaN time counts as the shortest, never as a division by
// NaN.
float atLeastShortest(float time)
{
    return time > kShortestTime ? time : kShortestTime;
}
} // namespace

KAProcEnvelope::KAProcEnvelope()
{
    // The constructor calls clear(), so a new envelope and a cleared one start from the same
    // state.
    clear();
}

void KAProcEnvelope::clear()
{
    compareLevel_ = 1.0f;
    delayCounter_ = delayStep_ = delayRate_ = 0.0f;
    repeatCounter_ = repeatRate_ = 0.0f;
    attackCoefficient_ = decayCoefficient_ = releaseCoefficient_ = zeroCoefficient_ = 0.0f;
    target_ = previousGate_ = level_ = previousLevel_ = 0.0f;
    coefficient_ = kZeroCoefficient;
    stage_ = kOff;
    velocityScale_ = 1.0f;
    releasePending_ = false;
    // This makes the next updateCoefficients work out every rate again, whatever bit patterns
    // inputs_ still holds from before the reset.
    coefficientsValid_ = false;
    // A reset envelope must not let the lane version repeat the output it held before.
    heldThroughout_ = false;
}

void KAProcEnvelope::startAttack()
{
    compareLevel_ = 1.0f;
    // The next repeat is timed from this attack's start, a full period away.
    repeatCounter_ = 0.0f;
    delayCounter_ = 0.0f;
    delayStep_ = 0.0f;
    // The level heads for 1.05, and the attack ends on the sample it passes compareLevel_ 1.
    target_ = 1.0f + kOvershoot;
    coefficient_ = kAttackCoefficient;
    stage_ = kAttack;
}

void KAProcEnvelope::startRelease()
{
    coefficient_ = kReleaseCoefficient;
    delayCounter_ = 0.0f;
    delayStep_ = 0.0f;
    compareLevel_ = 0.0f;
    // The release heads for -0.05 and ends when it passes 0, so it reaches 0 in a bounded time
    // instead of only approaching it.
    target_ = -kOvershoot;
    stage_ = kRelease;
    releasePending_ = false;
}

void KAProcEnvelope::updateCoefficients(float delay, float repeat, float attack, float decay,
                                        float release, float inverseRate)
{
    // Inputs are compared as bits, so -0 against +0 counts as a change, and a NaN counts as
    // unchanged only against the same NaN bits.
    const Inputs now{ka::bitsFromFloat(delay),   ka::bitsFromFloat(repeat),
                     ka::bitsFromFloat(attack),  ka::bitsFromFloat(decay),
                     ka::bitsFromFloat(release), ka::bitsFromFloat(inverseRate)};
    // Every rate is divided from the sample period, so a new period makes all of them stale;
    // clearing the flag sends every test below into its recomputation.
    if (!coefficientsValid_ || now.inverseRate != inputs_.inverseRate)
    {
        coefficientsValid_ = false;
        inputs_.inverseRate = now.inverseRate;
    }
    if (!coefficientsValid_ || now.delay != inputs_.delay)
        delayRate_ = inverseRate / atLeastShortest(delay);
    // A repeat of exactly 0 turns repeats off: with repeatRate_ at 0, runningUpdates never
    // advances the counter and due() never fires a repeat.
    if (!coefficientsValid_ || now.repeat != inputs_.repeat)
        repeatRate_ = repeat == 0.0f ? 0.0f : inverseRate / atLeastShortest(repeat);
    if (!coefficientsValid_ || now.attack != inputs_.attack)
    {
        // Attack times of 0.0001 s or less, and NaN, become 0, and the floor then makes them
        // 0.0002 s; at 48 kHz an attack of 0.01 s gives 2 pi (1/48000) / 0.0099, about 0.0132 per
        // sample.
        float attackTime = attack - 0.0001f;
        if (!(attackTime > 0.0f)) attackTime = 0.0f;
        if (attackTime > kLongestAttack) attackTime = kLongestAttack;
        attackCoefficient_ = kTwoPi * inverseRate / atLeastShortest(attackTime);
    }
    if (!coefficientsValid_ || now.decay != inputs_.decay)
        decayCoefficient_ = kTwoPi * inverseRate / atLeastShortest(decay);
    if (!coefficientsValid_ || now.release != inputs_.release)
        releaseCoefficient_ = kTwoPi * inverseRate / atLeastShortest(release);
    inputs_ = now;
    coefficientsValid_ = true;
}

void KAProcEnvelope::restIfNotFinite()
{
    if (!std::isfinite(level_) || !std::isfinite(previousLevel_) || !std::isfinite(target_) ||
        !std::isfinite(compareLevel_) || !std::isfinite(delayCounter_) ||
        !std::isfinite(repeatCounter_) || !std::isfinite(velocityScale_))
        clear();
}

bool KAProcEnvelope::takeVelocityParams()
{
    if (!takeParamsChanged()) return false;
    // A NaN xvel counts as off, while a NaN trig_select is "not above 1" and leaves velocity on.
    useVelocity_ = getFloatParam(kXvel) > 0.0f && !(getFloatParam(kTrigSelect) > 1.0f);
    return true;
}

float KAProcEnvelope::inverseRate() const
{
    // Outside an engine the period is 1, so a time of T works as T samples: a delay of 100
    // completes after about 100 samples.
    return getContext() != nullptr ? getContext()->getInverseSampleRate() : 1.0f;
}

inline KAProcEnvelope::GateEdges KAProcEnvelope::gateEdges(float gate) const
{
    const bool wasOpen = previousGate_ > kGateThreshold;
    // A gate of exactly 0.001 still counts as closed.
    const bool isOpen = gate > kGateThreshold;
    // A release held over from an earlier sample counts as the gate falling now.
    return {!wasOpen && isOpen, (wasOpen && !isOpen) || (releasePending_ && !isOpen)};
}

// The delay counter, the level's step toward its target, the repeat counter.
inline void KAProcEnvelope::runningUpdates()
{
    // delayStep_ is delayRate_ only from a rising edge until the attack starts and 0 otherwise, so
    // the counter moves only during the delay.
    delayCounter_ = delayCounter_ + delayStep_;
    float coefficient = zeroCoefficient_;
    switch (coefficient_)
    {
    case kAttackCoefficient:
        coefficient = attackCoefficient_;
        break;
    case kDecayCoefficient:
        coefficient = decayCoefficient_;
        break;
    case kReleaseCoefficient:
        coefficient = releaseCoefficient_;
        break;
    case kZeroCoefficient:
        break;
    }
    // Each step covers the fraction coefficient of the remaining distance: at 0.0132, a level of 0
    // heading for 1.05 reaches about 0.0139 after one sample.
    level_ = level_ + (target_ - level_) * coefficient;
    // Repeats are not counted during the delay, so they are timed from each attack's start.
    if (stage_ != kDelay) repeatCounter_ = repeatCounter_ + repeatRate_;
}

// Whether the level crossed the stage's end level in this sample.
inline bool KAProcEnvelope::crossed() const
{
    // The signs distinguish zero, so a level that lands exactly on the end level counts as
    // crossing, and so does leaving it again.
    return ka::sign(level_ - compareLevel_) != ka::sign(previousLevel_ - compareLevel_);
}

// Whether the delay is done or a repeat falls due: an attack starts.
inline bool KAProcEnvelope::due() const
{
    const bool delayDone = delayCounter_ > 1.0f;
    const bool repeatDue =
        sustain_ < kRepeatBelowSustain && repeatCounter_ > 1.0f && repeatRate_ > 0.0f;
    return delayDone || repeatDue;
}

// The one transition this sample takes, if any; velocityScale is the scale a rising gate takes.
inline void KAProcEnvelope::transition(GateEdges edges, bool due, bool crossed, float velocityScale)
{
    // A rising edge overrides everything else and restarts from level 0 in the delay, even
    // mid-release; the velocity scale is taken only here.
    if (edges.rising)
    {
        delayStep_ = delayRate_;
        coefficient_ = kZeroCoefficient;
        compareLevel_ = 0.0f;
        delayCounter_ = 0.0f;
        level_ = 0.0f;
        target_ = 0.0f;
        stage_ = kDelay;
        velocityScale_ = velocityScale;
        releasePending_ = false;
    }
    else if (edges.falling)
    {
        // The attack still starts, and the pending flag makes gateEdges report a fall on the next
        // closed-gate sample; with its counters just zeroed, that sample normally starts the
        // release.
        if (due)
        {
            startAttack();
            releasePending_ = true;
        }
        else
        {
            startRelease();
        }
    }
    else if (due)
    {
        startAttack();
    }
    else if (crossed)
    {
        // A crossing is acted on only on a sample with no edge and nothing due.
        endStage();
    }
}

// The level reached the stage's end level: on to the next stage.
inline void KAProcEnvelope::endStage()
{
    switch (stage_)
    {
    case kAttack:
        compareLevel_ = sustain_;
        // The decay is compared against the sustain level in force at this moment.
        target_ = sustain_ - kOvershoot;
        coefficient_ = kDecayCoefficient;
        stage_ = kDecay;
        break;
    case kDecay:
        // With a zero coefficient the level stays where the crossing left it, just past the
        // sustain level, and later changes to the sustain input do not move it.
        stage_ = kSustain;
        coefficient_ = kZeroCoefficient;
        break;
    case kSustain:
        coefficient_ = kZeroCoefficient;
        break;
    case kRelease:
        compareLevel_ = 0.0f;
        coefficient_ = kZeroCoefficient;
        stage_ = kOff;
        break;
    // Crossings in the off and delay stages change nothing.
    default:
        break;
    }
}

// The sample's output; the level kept within 0 ... 1.
inline float KAProcEnvelope::output(float gate)
{
    // previousLevel_ keeps the unclamped level, so the next crossing test sees the overshoot past
    // 1 or 0.
    previousLevel_ = level_;
    previousGate_ = gate;
    // The clamp is written back into level_, so an overshoot lasts only the sample it happens on.
    if (level_ < 0.0f) level_ = 0.0f;
    if (level_ > 1.0f) level_ = 1.0f;
    // A full level with velocity 1 gives 2.0; with a velocity scale of 0.5 it gives 1.0.
    return 2.0f * level_ * velocityScale_;
}

void KAProcEnvelope::process()
{
    const float rate = inverseRate();
    // Only the flag matters here; the return value is used by the lane version.
    takeVelocityParams();
    const bool useVelocity = useVelocity_;

    const SignalBlock gate = SignalBlock::load(in(kGatePort).getData());
    const SignalBlock delay = SignalBlock::load(in(kDelayPort).getData());
    const SignalBlock attack = SignalBlock::load(in(kAttackPort).getData());
    const SignalBlock decay = SignalBlock::load(in(kDecayPort).getData());
    const SignalBlock sustain = SignalBlock::load(in(kSustainPort).getData());
    const SignalBlock release = SignalBlock::load(in(kReleasePort).getData());
    const SignalBlock repeat = SignalBlock::load(in(kRepeatPort).getData());
    const SignalBlock velocity = SignalBlock::load(in(kVelPort).getData());
    SignalBlock y;

    // From constantFrom on every input holds its last value, so once a sample there leaves the
    // state as it found it, every later sample repeats its output.
    const int lastSample = SignalBlock::kSize - 1;
    // If only the gate changes, and its samples from 10 on equal its last, constantFrom is 10; 0
    // means every input is constant all vector.
    int constantFrom = 0;
    for (const SignalBlock* input :
         {&gate, &delay, &attack, &decay, &sustain, &release, &repeat, &velocity})
    {
        const int from = ka::constantTailStart(input->v);
        constantFrom = from > constantFrom ? from : constantFrom;
    }

    for (int n = 0; n < SignalBlock::kSize; ++n)
    {
        // Only a sample that runs no ramp and no counter can leave the state as it found it;
        // the state is compared whole only then.
        const bool mayHold = n >= constantFrom && n < lastSample &&
                             coefficient_ == kZeroCoefficient && delayStep_ == 0.0f &&
                             repeatRate_ == 0.0f;
        RunState before;
        if (mayHold) before = runState();
        // 1. Rates and coefficients from this sample's inputs. Past constantFrom the inputs are
        // those of the sample before, for which they were worked out already.
        if (n <= constantFrom)
        {
            sustain_ = sustain[n];
            updateCoefficients(delay[n], repeat[n], attack[n], decay[n], release[n], rate);
        }
        // 2. Gate edges.
        const GateEdges edges = gateEdges(gate[n]);
        // 3. Running updates.
        runningUpdates();
        // 4. Tests. 5. Transitions.
        transition(edges, due(), crossed(), useVelocity ? velocity[n] : 1.0f);
        // 6. Output.
        y[n] = output(gate[n]);

        // The whole state matching bit for bit means every later sample would run the same way and
        // give the same output.
        if (mayHold && before == runState())
        {
            for (int k = n + 1; k < SignalBlock::kSize; ++k) y[k] = y[n];
            break;
        }
    }

    // Only the state is reset; the outputs already worked out for this vector stay as they are.
    restIfNotFinite();
    y.store(out(1).getData());
    // The scalar path never marks the output settled, so a mark left by an earlier lane vector is
    // dropped.
    out(1).clearSettled();
    // The hold recorded by an earlier lane vector is no longer valid after a scalar vector.
    heldThroughout_ = false;
}

KAProcEnvelope::RunState KAProcEnvelope::runState() const
{
    using ka::bitsFromFloat;
    // The entries must cover every member the per-sample loop can change, and their count must
    // stay equal to RunState's 26; a member left out could let a changing state pass for a held
    // one.
    return {{bitsFromFloat(compareLevel_),
             bitsFromFloat(delayCounter_),
             bitsFromFloat(delayStep_),
             bitsFromFloat(delayRate_),
             bitsFromFloat(repeatCounter_),
             bitsFromFloat(repeatRate_),
             bitsFromFloat(sustain_),
             bitsFromFloat(attackCoefficient_),
             bitsFromFloat(decayCoefficient_),
             bitsFromFloat(releaseCoefficient_),
             bitsFromFloat(zeroCoefficient_),
             bitsFromFloat(target_),
             bitsFromFloat(previousGate_),
             bitsFromFloat(level_),
             bitsFromFloat(previousLevel_),
             bitsFromFloat(velocityScale_),
             static_cast<std::uint32_t>(coefficient_),
             static_cast<std::uint32_t>(stage_),
             releasePending_ ? 1u : 0u,
             inputs_.delay,
             inputs_.repeat,
             inputs_.attack,
             inputs_.decay,
             inputs_.release,
             inputs_.inverseRate,
             coefficientsValid_ ? 1u : 0u}};
}
