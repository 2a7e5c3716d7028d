// The envelope proc and its registration.
#include "procs/EnvelopeProc.h"

#include "core/MathUtils.h"
#include "core/SignalBlock.h"

#include <cmath>

namespace
{
using ka::SignalBlock;

// Inputs in port order: the ports below are their numbers.
KAProcRegistryEntry<KAProcEnvelope> envelopeEntry("envelope");
KAProcInput<KAProcEnvelope> envelopeIn("in");
KAProcInput<KAProcEnvelope> envelopeDelay("delay");
KAProcInput<KAProcEnvelope> envelopeAttack("attack");
KAProcInput<KAProcEnvelope> envelopeDecay("decay");
KAProcInput<KAProcEnvelope> envelopeSustain("sustain");
KAProcInput<KAProcEnvelope> envelopeRelease("release");
KAProcInput<KAProcEnvelope> envelopeRepeat("repeat");
KAProcInput<KAProcEnvelope> envelopeVel("vel");
KAProcOutput<KAProcEnvelope> envelopeOut("out");
KAProcParam<KAProcEnvelope> envelopeXvel("xvel");
KAProcParam<KAProcEnvelope> envelopeTrigSelect("trig_select");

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

const ka::Symbol kXvel("xvel");
const ka::Symbol kTrigSelect("trig_select");

constexpr float kTwoPi = 6.2831855f;
constexpr float kShortestTime = 0.0002f;
constexpr float kLongestAttack = 20.0f;
constexpr float kGateThreshold = 0.001f;
constexpr float kOvershoot = 0.05f;

// The time, at least kShortestTime; a NaN time counts as the shortest, never as a division by
// NaN.
float atLeastShortest(float time)
{
    return time > kShortestTime ? time : kShortestTime;
}
} // namespace

KAProcEnvelope::KAProcEnvelope()
{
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
    coefficientsValid_ = false;
}

void KAProcEnvelope::startAttack()
{
    compareLevel_ = 1.0f;
    repeatCounter_ = 0.0f;
    delayCounter_ = 0.0f;
    delayStep_ = 0.0f;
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
    target_ = -kOvershoot;
    stage_ = kRelease;
    releasePending_ = false;
}

void KAProcEnvelope::process()
{
    const float inverseRate = getContext() != nullptr ? getContext()->getInverseSampleRate() : 1.0f;
    if (takeParamsChanged())
        useVelocity_ = getFloatParam(kXvel) > 0.0f && !(getFloatParam(kTrigSelect) > 1.0f);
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
            // Each division is only done again when its input (or the rate) changes.
            sustain_ = sustain[n];
            const Inputs now{ka::bitsFromFloat(delay[n]),   ka::bitsFromFloat(repeat[n]),
                             ka::bitsFromFloat(attack[n]),  ka::bitsFromFloat(decay[n]),
                             ka::bitsFromFloat(release[n]), ka::bitsFromFloat(inverseRate)};
            if (!coefficientsValid_ || now.inverseRate != inputs_.inverseRate)
            {
                coefficientsValid_ = false;
                inputs_.inverseRate = now.inverseRate;
            }
            if (!coefficientsValid_ || now.delay != inputs_.delay)
                delayRate_ = inverseRate / atLeastShortest(delay[n]);
            if (!coefficientsValid_ || now.repeat != inputs_.repeat)
                repeatRate_ = repeat[n] == 0.0f ? 0.0f : inverseRate / atLeastShortest(repeat[n]);
            if (!coefficientsValid_ || now.attack != inputs_.attack)
            {
                float attackTime = attack[n] - 0.0001f;
                if (!(attackTime > 0.0f)) attackTime = 0.0f;
                if (attackTime > kLongestAttack) attackTime = kLongestAttack;
                attackCoefficient_ = kTwoPi * inverseRate / atLeastShortest(attackTime);
            }
            if (!coefficientsValid_ || now.decay != inputs_.decay)
                decayCoefficient_ = kTwoPi * inverseRate / atLeastShortest(decay[n]);
            if (!coefficientsValid_ || now.release != inputs_.release)
                releaseCoefficient_ = kTwoPi * inverseRate / atLeastShortest(release[n]);
            inputs_ = now;
            coefficientsValid_ = true;
        }

        // 2. Gate edges.
        const float g = gate[n];
        const bool wasOpen = previousGate_ > kGateThreshold;
        const bool isOpen = g > kGateThreshold;
        const bool rising = !wasOpen && isOpen;
        // A release held over from an earlier sample counts as the gate falling now.
        const bool falling = (wasOpen && !isOpen) || (releasePending_ && !isOpen);

        // 3. Running updates.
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
        level_ = level_ + (target_ - level_) * coefficient;
        if (stage_ != kDelay) repeatCounter_ = repeatCounter_ + repeatRate_;

        // 4. Tests.
        const bool crossed =
            ka::sign(level_ - compareLevel_) != ka::sign(previousLevel_ - compareLevel_);
        const bool delayDone = delayCounter_ > 1.0f;
        const bool repeatDue = sustain_ < 0.05f && repeatCounter_ > 1.0f && repeatRate_ > 0.0f;

        // 5. Transitions.
        if (rising)
        {
            delayStep_ = delayRate_;
            coefficient_ = kZeroCoefficient;
            compareLevel_ = 0.0f;
            delayCounter_ = 0.0f;
            level_ = 0.0f;
            target_ = 0.0f;
            stage_ = kDelay;
            velocityScale_ = useVelocity ? velocity[n] : 1.0f;
            releasePending_ = false;
        }
        else if (falling)
        {
            if (delayDone || repeatDue)
            {
                startAttack();
                releasePending_ = true;
            }
            else
            {
                startRelease();
            }
        }
        else if (delayDone || repeatDue)
        {
            startAttack();
        }
        else if (crossed)
        {
            switch (stage_)
            {
            case kAttack:
                compareLevel_ = sustain_;
                target_ = sustain_ - kOvershoot;
                coefficient_ = kDecayCoefficient;
                stage_ = kDecay;
                break;
            case kDecay:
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
            default:
                break;
            }
        }

        // 6. Output.
        previousLevel_ = level_;
        previousGate_ = g;
        if (level_ < 0.0f) level_ = 0.0f;
        if (level_ > 1.0f) level_ = 1.0f;
        y[n] = 2.0f * level_ * velocityScale_;

        if (mayHold && before == runState())
        {
            for (int k = n + 1; k < SignalBlock::kSize; ++k) y[k] = y[n];
            break;
        }
    }

    // A NaN input can leave the level NaN, and it would stay so: start from rest.
    if (!std::isfinite(level_) || !std::isfinite(previousLevel_) || !std::isfinite(target_) ||
        !std::isfinite(compareLevel_) || !std::isfinite(delayCounter_) ||
        !std::isfinite(repeatCounter_) || !std::isfinite(velocityScale_))
        clear();
    y.store(out(1).getData());
}

KAProcEnvelope::RunState KAProcEnvelope::runState() const
{
    using ka::bitsFromFloat;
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
