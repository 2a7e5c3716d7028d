// The envelope proc and its registration.
#include "procs/EnvelopeProc.h"

#include "core/Lanes.h"
#include "core/MathUtils.h"
#include "core/SignalBlock.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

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
    heldThroughout_ = false;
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

inline void KAProcEnvelope::updateCoefficients(float delay, float repeat, float attack, float decay,
                                               float release, float inverseRate)
{
    const Inputs now{ka::bitsFromFloat(delay),   ka::bitsFromFloat(repeat),
                     ka::bitsFromFloat(attack),  ka::bitsFromFloat(decay),
                     ka::bitsFromFloat(release), ka::bitsFromFloat(inverseRate)};
    if (!coefficientsValid_ || now.inverseRate != inputs_.inverseRate)
    {
        coefficientsValid_ = false;
        inputs_.inverseRate = now.inverseRate;
    }
    if (!coefficientsValid_ || now.delay != inputs_.delay)
        delayRate_ = inverseRate / atLeastShortest(delay);
    if (!coefficientsValid_ || now.repeat != inputs_.repeat)
        repeatRate_ = repeat == 0.0f ? 0.0f : inverseRate / atLeastShortest(repeat);
    if (!coefficientsValid_ || now.attack != inputs_.attack)
    {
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

inline void KAProcEnvelope::restIfNotFinite()
{
    if (!std::isfinite(level_) || !std::isfinite(previousLevel_) || !std::isfinite(target_) ||
        !std::isfinite(compareLevel_) || !std::isfinite(delayCounter_) ||
        !std::isfinite(repeatCounter_) || !std::isfinite(velocityScale_))
        clear();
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
            sustain_ = sustain[n];
            updateCoefficients(delay[n], repeat[n], attack[n], decay[n], release[n], inverseRate);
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

    restIfNotFinite();
    y.store(out(1).getData());
    out(1).clearSettled();
    heldThroughout_ = false;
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

#if VELKO_SSE2

namespace
{
using ka::lanes::select;

// One input of four envelopes: a register when no lane's signal changes within the vector, else
// its samples as rows, row n holding sample n of every lane.
struct LaneInput
{
    bool varies = false;
    __m128 value = _mm_setzero_ps();
    __m128 rows[SignalBlock::kSize];

    // The four signals, and whether any of them changes.
    void load(const float* const* signals, bool anyChanges)
    {
        varies = anyChanges;
        if (varies)
            for (int i = 0; i < SignalBlock::kSize; i += 4)
                ka::lanes::gather4(signals, i, rows + i);
        else
            value = _mm_setr_ps(signals[0][0], signals[1][0], signals[2][0], signals[3][0]);
    }
    __m128 at(int n) const { return varies ? rows[n] : value; }
};

__m128i sameBits(__m128 a, __m128 b)
{
    return _mm_cmpeq_epi32(_mm_castps_si128(a), _mm_castps_si128(b));
}

// Where x stops changing, as ka::constantTailStart gives it. An input that holds one value over
// the whole vector (most of the time inputs) is recognised by one reduction instead of the
// sample-exact search; an input whose first samples differ from its last goes to the search.
int tailStart(const float* x)
{
    constexpr int kSize = SignalBlock::kSize;
    const __m128i last = _mm_set1_epi32(static_cast<int>(ka::bitsFromFloat(x[kSize - 1])));
    const auto same = [&](int i)
    { return _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i)), last); };
    __m128i all = same(0);
    if (_mm_movemask_epi8(all) != 0xFFFF) return ka::constantTailStart(x);
    for (int i = 4; i < kSize; i += 4) all = _mm_and_si128(all, same(i));
    return _mm_movemask_epi8(all) == 0xFFFF ? 0 : ka::constantTailStart(x);
}
} // namespace

// The loop of process() with envelope k in lane k. Every sample runs the updates and the tests
// in all lanes; the transitions of the scalar if-chain, which exclude each other, become
// selections under lane masks, and run only on the samples where some lane has an edge, a due
// delay or repeat, or a crossing, so each lane takes exactly the branch its envelope takes
// alone. The rates and coefficients are worked out envelope by envelope with the scalar code
// (they change rarely) and enter the lanes as values; the ending checks run envelope by envelope.
void KAProcEnvelope::processLanes(KAProc* const* procs, const std::uint32_t*, int count)
{
    constexpr int kLanes = 4;
    constexpr int kSize = SignalBlock::kSize;
    KAProcEnvelope* env[kLanes];
    for (int k = 0; k < kLanes; ++k)
        env[k] = static_cast<KAProcEnvelope*>(procs[k < count ? k : 0]);

    // Per envelope: the velocity flag, and where its inputs stop changing.
    const float* inputs[kVelPort][kLanes];
    std::int32_t useVelocity[kLanes];
    float inverseRates[kLanes];
    int timesFrom[kLanes];
    int constantFrom = 0;
    bool coefficientsVary = false;
    bool varies[kVelPort + 1] = {};
    // Whether every envelope holds as it did through the last vector, with the same inputs.
    bool allHeld = true;
    for (int k = 0; k < kLanes; ++k)
    {
        KAProcEnvelope& e = *env[k];
        if (k < count && e.takeParamsChanged())
        {
            e.useVelocity_ =
                e.getFloatParam(kXvel) > 0.0f && !(e.getFloatParam(kTrigSelect) > 1.0f);
            allHeld = false;
        }
        allHeld = allHeld && e.heldThroughout_;
        useVelocity[k] = e.useVelocity_ ? -1 : 0;
        inverseRates[k] = e.getContext() != nullptr ? e.getContext()->getInverseSampleRate() : 1.0f;
        allHeld = allHeld && ka::bitsFromFloat(inverseRates[k]) == e.heldInputs_[kVelPort];
        timesFrom[k] = 0;
        for (int port = kGatePort; port <= kVelPort; ++port)
        {
            const KASignal& signal = e.in(port);
            const float* x = signal.getData();
            inputs[port - 1][k] = x;
            // A settled input holds one value throughout: nothing to search.
            const int from = signal.isSettled() ? 0 : tailStart(x);
            allHeld = allHeld && from == 0 && ka::bitsFromFloat(x[0]) == e.heldInputs_[port - 1];
            constantFrom = std::max(constantFrom, from);
            varies[port] = varies[port] || from > 0;
            if (port != kGatePort && port != kSustainPort && port != kVelPort)
                timesFrom[k] = std::max(timesFrom[k], from);
        }
        coefficientsVary = coefficientsVary || timesFrom[k] > 0;
    }
    // Then each gives the last vector's output again, and its state stays as it is.
    if (allHeld)
    {
        for (int k = 0; k < count; ++k)
        {
            KAProcEnvelope& e = *env[k];
            KASignal& o = e.out(1);
            if (o.isSettledAt(e.heldOutput_)) continue;
            const SignalBlock y(e.heldOutput_);
            y.store(o.getData());
            if (o.isWrittenOnlyBy(&e) && o.getSize() == kSize) o.markSettled(e.heldOutput_);
        }
        return;
    }

    // The rates and coefficients by sample (one row when no lane's time inputs move).
    alignas(16) float rates[5][kSize][kLanes];
    const int rows = coefficientsVary ? kSize : 1;
    for (int k = 0; k < kLanes; ++k)
    {
        KAProcEnvelope& e = *env[k];
        for (int n = 0; n < rows; ++n)
        {
            if (k < count && n <= timesFrom[k])
                e.updateCoefficients(inputs[kDelayPort - 1][k][n], inputs[kRepeatPort - 1][k][n],
                                     inputs[kAttackPort - 1][k][n], inputs[kDecayPort - 1][k][n],
                                     inputs[kReleasePort - 1][k][n], inverseRates[k]);
            rates[0][n][k] = e.delayRate_;
            rates[1][n][k] = e.repeatRate_;
            rates[2][n][k] = e.attackCoefficient_;
            rates[3][n][k] = e.decayCoefficient_;
            rates[4][n][k] = e.releaseCoefficient_;
        }
    }
    LaneInput gate, sustainLevel, velocity;
    gate.load(inputs[kGatePort - 1], varies[kGatePort]);
    sustainLevel.load(inputs[kSustainPort - 1], varies[kSustainPort]);
    velocity.load(inputs[kVelPort - 1], varies[kVelPort]);

    // The running state, lane k from envelope k.
    float f[9][kLanes];
    std::int32_t ints[3][kLanes];
    for (int k = 0; k < kLanes; ++k)
    {
        const KAProcEnvelope& e = *env[k];
        const float values[9] = {e.compareLevel_,  e.delayCounter_,  e.delayStep_,
                                 e.repeatCounter_, e.target_,        e.previousGate_,
                                 e.level_,         e.previousLevel_, e.velocityScale_};
        for (int m = 0; m < 9; ++m) f[m][k] = values[m];
        ints[0][k] = static_cast<std::int32_t>(e.coefficient_);
        ints[1][k] = e.stage_;
        ints[2][k] = e.releasePending_ ? -1 : 0;
    }
    const auto lanesOf = [](const auto& v)
    { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(v)); };
    __m128 compare = _mm_loadu_ps(f[0]), delayCounter = _mm_loadu_ps(f[1]),
           delayStep = _mm_loadu_ps(f[2]), repeatCounter = _mm_loadu_ps(f[3]),
           target = _mm_loadu_ps(f[4]), previousGate = _mm_loadu_ps(f[5]),
           level = _mm_loadu_ps(f[6]), previousLevel = _mm_loadu_ps(f[7]),
           velocityScale = _mm_loadu_ps(f[8]);
    __m128i coefficientOf = lanesOf(ints[0]), stage = lanesOf(ints[1]);
    __m128 pending = _mm_castsi128_ps(lanesOf(ints[2]));
    const __m128 velocityOn = _mm_castsi128_ps(lanesOf(useVelocity));

    const __m128 zero = _mm_setzero_ps();
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 threshold = _mm_set1_ps(kGateThreshold);
    const auto is = [](__m128i v, std::int32_t value)
    { return _mm_castsi128_ps(_mm_cmpeq_epi32(v, _mm_set1_epi32(value))); };
    const auto setInt = [](__m128 c, std::int32_t value, __m128i b)
    {
        return _mm_castps_si128(
            select(c, _mm_castsi128_ps(_mm_set1_epi32(value)), _mm_castsi128_ps(b)));
    };

    // Which coefficient each lane's level update takes, as masks; the zero coefficient (always
    // 0) is what none of them gives.
    __m128 attackOn, decayOn, releaseOn, inDelay;
    const auto takeStage = [&]()
    {
        attackOn = is(coefficientOf, kAttackCoefficient);
        decayOn = is(coefficientOf, kDecayCoefficient);
        releaseOn = is(coefficientOf, kReleaseCoefficient);
        inDelay = is(stage, kDelay);
    };
    takeStage();

    __m128 delayRate = _mm_load_ps(rates[0][0]), repeatRate = _mm_load_ps(rates[1][0]),
           attackCoefficient = _mm_load_ps(rates[2][0]),
           decayCoefficient = _mm_load_ps(rates[3][0]),
           releaseCoefficient = _mm_load_ps(rates[4][0]);
    // Whether every lane's ramp and counters stand still: only then can a sample leave every
    // lane as it found it. It changes only with a transition, or with rates that move.
    const auto allStill = [&]()
    {
        return _mm_movemask_ps(
                   _mm_and_ps(_mm_andnot_ps(_mm_or_ps(_mm_or_ps(attackOn, decayOn), releaseOn),
                                            _mm_cmpeq_ps(delayStep, zero)),
                              _mm_cmpeq_ps(repeatRate, zero))) == 0xF;
    };
    bool still = allStill();
    // Whether some lane's delay or repeat counter can move. When none can (steps and rates
    // exactly +0, counters neither -0 nor NaN, rates that do not move), adding to them leaves
    // their bits as they are, no repeat can fall due and a delay is done or not for the whole
    // run: the counters' updates and tests are skipped and their verdict taken as it stands.
    const auto countersMove = [&]()
    {
        if (coefficientsVary) return true;
        const __m128i zeroBits = _mm_setzero_si128();
        const __m128i minusZero = _mm_castps_si128(_mm_set1_ps(-0.0f));
        const __m128 stepsZero = _mm_castsi128_ps(
            _mm_and_si128(_mm_cmpeq_epi32(_mm_castps_si128(delayStep), zeroBits),
                          _mm_cmpeq_epi32(_mm_castps_si128(repeatRate), zeroBits)));
        const __m128 anyMinusZero = _mm_castsi128_ps(
            _mm_or_si128(_mm_cmpeq_epi32(_mm_castps_si128(delayCounter), minusZero),
                         _mm_cmpeq_epi32(_mm_castps_si128(repeatCounter), minusZero)));
        const __m128 ordered = _mm_and_ps(_mm_cmpord_ps(delayCounter, delayCounter),
                                          _mm_cmpord_ps(repeatCounter, repeatCounter));
        return _mm_movemask_ps(_mm_andnot_ps(anyMinusZero, _mm_and_ps(stepsZero, ordered))) != 0xF;
    };
    bool counting = countersMove();
    __m128 heldDue = _mm_cmpgt_ps(delayCounter, one);
    alignas(16) float y[kSize][kLanes];
    // Whether every lane held from the first sample on.
    bool heldFromStart = false;

    // Between transitions most samples only move the levels and the counters. While the gate,
    // the sustain level and the rates hold still, no lane's gate has an edge and some lane
    // ramps or counts, such samples run in a shorter loop: the coefficient and the repeat's
    // arming are taken once, and the sign tests of each level against its end level once per
    // sample (the last sample's serve as this one's previous). A sample that would start a
    // transition in some lane is left, its state untouched, to the full loop below, from which
    // the short loop starts again. Returns the first sample it has not done.
    const bool quietInputs = !coefficientsVary && !gate.varies && !sustainLevel.varies;
    const auto quietFrom = [&](int n, auto countingTag)
    {
        constexpr bool kCounting = decltype(countingTag)::value;
        const __m128 g = gate.value;
        const __m128 coefficient = _mm_or_ps(_mm_or_ps(_mm_and_ps(attackOn, attackCoefficient),
                                                       _mm_and_ps(decayOn, decayCoefficient)),
                                             _mm_and_ps(releaseOn, releaseCoefficient));
        const __m128 armed = _mm_and_ps(_mm_cmplt_ps(sustainLevel.value, _mm_set1_ps(0.05f)),
                                        _mm_cmpgt_ps(repeatRate, zero));
        const __m128 wasAbove = _mm_sub_ps(previousLevel, compare);
        __m128 wasPositive = _mm_cmpgt_ps(wasAbove, zero);
        __m128 wasZero = _mm_cmpeq_ps(wasAbove, zero);
        for (; n < kSize; ++n)
        {
            __m128 nextDelay = delayCounter, nextRepeat = repeatCounter;
            if (kCounting) nextDelay = _mm_add_ps(delayCounter, delayStep);
            const __m128 next =
                _mm_add_ps(level, _mm_mul_ps(_mm_sub_ps(target, level), coefficient));
            if (kCounting)
                nextRepeat = select(inDelay, repeatCounter, _mm_add_ps(repeatCounter, repeatRate));
            const __m128 above = _mm_sub_ps(next, compare);
            const __m128 positive = _mm_cmpgt_ps(above, zero);
            const __m128 isZero = _mm_cmpeq_ps(above, zero);
            __m128 stop = _mm_or_ps(_mm_xor_ps(positive, wasPositive), _mm_xor_ps(isZero, wasZero));
            if (kCounting)
                stop = _mm_or_ps(stop, _mm_or_ps(_mm_cmpgt_ps(nextDelay, one),
                                                 _mm_and_ps(armed, _mm_cmpgt_ps(nextRepeat, one))));
            if (_mm_movemask_ps(stop) != 0) break;
            wasPositive = positive;
            wasZero = isZero;
            delayCounter = nextDelay;
            repeatCounter = nextRepeat;
            previousLevel = next;
            previousGate = g;
            const __m128 clamped = _mm_min_ps(one, _mm_max_ps(zero, next));
            level = next;
            if (_mm_movemask_epi8(sameBits(clamped, next)) != 0xFFFF) level = clamped;
            _mm_store_ps(y[n], _mm_mul_ps(_mm_mul_ps(_mm_set1_ps(2.0f), clamped), velocityScale));
        }
        return n;
    };

    for (int n = 0; n < kSize; ++n)
    {
        // Held delays (no counting) would start an attack every sample: the full loop takes them.
        if (quietInputs && !still && (counting || _mm_movemask_ps(heldDue) == 0))
        {
            const __m128 isOpen = _mm_cmpgt_ps(gate.value, threshold);
            const __m128 wasOpen = _mm_cmpgt_ps(previousGate, threshold);
            if (_mm_movemask_ps(
                    _mm_or_ps(_mm_xor_ps(isOpen, wasOpen), _mm_andnot_ps(isOpen, pending))) == 0)
                n = counting ? quietFrom(n, std::true_type{}) : quietFrom(n, std::false_type{});
            if (n == kSize) break;
        }
        if (coefficientsVary)
        {
            delayRate = _mm_load_ps(rates[0][n]);
            repeatRate = _mm_load_ps(rates[1][n]);
            attackCoefficient = _mm_load_ps(rates[2][n]);
            decayCoefficient = _mm_load_ps(rates[3][n]);
            releaseCoefficient = _mm_load_ps(rates[4][n]);
        }
        const __m128 g = gate.at(n);
        const __m128 sustain = sustainLevel.at(n);
        // Past constantFrom every input repeats: a sample without transition, while every
        // lane's ramp and counters stand still, that leaves every lane as it found it, repeats
        // to the end of the vector.
        const bool mayHold =
            n >= constantFrom && n < kSize - 1 && (coefficientsVary ? allStill() : still);
        __m128 before[5] = {};
        if (mayHold)
        {
            before[0] = delayCounter;
            before[1] = repeatCounter;
            before[2] = previousGate;
            before[3] = level;
            before[4] = previousLevel;
        }

        // 2. Gate edges.
        const __m128 wasOpen = _mm_cmpgt_ps(previousGate, threshold);
        const __m128 isOpen = _mm_cmpgt_ps(g, threshold);
        const __m128 rising = _mm_andnot_ps(wasOpen, isOpen);
        const __m128 falling = _mm_andnot_ps(isOpen, _mm_or_ps(wasOpen, pending));

        // 3. Running updates.
        if (counting) delayCounter = _mm_add_ps(delayCounter, delayStep);
        const __m128 coefficient = _mm_or_ps(_mm_or_ps(_mm_and_ps(attackOn, attackCoefficient),
                                                       _mm_and_ps(decayOn, decayCoefficient)),
                                             _mm_and_ps(releaseOn, releaseCoefficient));
        level = _mm_add_ps(level, _mm_mul_ps(_mm_sub_ps(target, level), coefficient));
        if (counting)
            repeatCounter = select(inDelay, repeatCounter, _mm_add_ps(repeatCounter, repeatRate));

        // 4. Tests. sign(a) == sign(b) exactly when a > 0 and b > 0 agree and a == 0 and
        // b == 0 agree.
        const __m128 above = _mm_sub_ps(level, compare);
        const __m128 wasAbove = _mm_sub_ps(previousLevel, compare);
        const __m128 crossed =
            _mm_or_ps(_mm_xor_ps(_mm_cmpgt_ps(above, zero), _mm_cmpgt_ps(wasAbove, zero)),
                      _mm_xor_ps(_mm_cmpeq_ps(above, zero), _mm_cmpeq_ps(wasAbove, zero)));
        __m128 due = heldDue;
        if (counting)
        {
            const __m128 delayDone = _mm_cmpgt_ps(delayCounter, one);
            const __m128 repeatDue =
                _mm_and_ps(_mm_and_ps(_mm_cmplt_ps(sustain, _mm_set1_ps(0.05f)),
                                      _mm_cmpgt_ps(repeatCounter, one)),
                           _mm_cmpgt_ps(repeatRate, zero));
            due = _mm_or_ps(delayDone, repeatDue);
        }
        const bool transition =
            _mm_movemask_ps(_mm_or_ps(_mm_or_ps(rising, falling), _mm_or_ps(due, crossed))) != 0;

        // 5. Transitions, as masks that exclude each other.
        if (transition)
        {
            const __m128 fallingOnly = _mm_andnot_ps(rising, falling);
            const __m128 attackStarts = _mm_andnot_ps(rising, due);
            const __m128 releaseStarts = _mm_andnot_ps(due, fallingOnly);
            const __m128 crossing =
                _mm_andnot_ps(_mm_or_ps(_mm_or_ps(rising, falling), due), crossed);
            const __m128 decayStarts = _mm_and_ps(crossing, is(stage, kAttack));
            const __m128 sustainStarts = _mm_and_ps(crossing, is(stage, kDecay));
            const __m128 sustainHolds = _mm_and_ps(crossing, is(stage, kSustain));
            const __m128 releaseEnds = _mm_and_ps(crossing, is(stage, kRelease));
            const __m128 restarts = _mm_or_ps(rising, _mm_or_ps(attackStarts, releaseStarts));

            delayStep = select(rising, delayRate, select(restarts, zero, delayStep));
            coefficientOf = setInt(
                _mm_or_ps(_mm_or_ps(rising, sustainStarts), _mm_or_ps(sustainHolds, releaseEnds)),
                kZeroCoefficient, coefficientOf);
            coefficientOf = setInt(attackStarts, kAttackCoefficient, coefficientOf);
            coefficientOf = setInt(releaseStarts, kReleaseCoefficient, coefficientOf);
            coefficientOf = setInt(decayStarts, kDecayCoefficient, coefficientOf);
            compare =
                select(_mm_or_ps(_mm_or_ps(rising, releaseStarts), releaseEnds), zero, compare);
            compare = select(attackStarts, one, compare);
            compare = select(decayStarts, sustain, compare);
            delayCounter = select(restarts, zero, delayCounter);
            level = select(rising, zero, level);
            target = select(rising, zero, target);
            target = select(attackStarts, _mm_set1_ps(1.0f + kOvershoot), target);
            target = select(releaseStarts, _mm_set1_ps(-kOvershoot), target);
            target = select(decayStarts, _mm_sub_ps(sustain, _mm_set1_ps(kOvershoot)), target);
            stage = setInt(rising, kDelay, stage);
            stage = setInt(attackStarts, kAttack, stage);
            stage = setInt(releaseStarts, kRelease, stage);
            stage = setInt(decayStarts, kDecay, stage);
            stage = setInt(sustainStarts, kSustain, stage);
            stage = setInt(releaseEnds, kOff, stage);
            velocityScale = select(rising, select(velocityOn, velocity.at(n), one), velocityScale);
            repeatCounter = select(attackStarts, zero, repeatCounter);
            pending = _mm_andnot_ps(_mm_or_ps(rising, releaseStarts), pending);
            pending = _mm_or_ps(pending, _mm_and_ps(fallingOnly, due));
            takeStage();
            still = allStill();
            counting = countersMove();
            heldDue = _mm_cmpgt_ps(delayCounter, one);
        }

        // 6. Output. max(0, x) and min(1, x) keep a NaN and a -0 as the scalar tests do.
        previousLevel = level;
        previousGate = g;
        const __m128 clamped = _mm_min_ps(one, _mm_max_ps(zero, level));
        // The clamp leaves the level as it is on all but the samples where it crosses 0 or 1:
        // taking it only when some lane's bits change keeps it out of the level's chain of
        // latencies from one sample to the next (the branch is predicted, not waited for).
        if (_mm_movemask_epi8(sameBits(clamped, level)) != 0xFFFF) level = clamped;
        const __m128 out = _mm_mul_ps(_mm_mul_ps(_mm_set1_ps(2.0f), clamped), velocityScale);
        _mm_store_ps(y[n], out);

        if (mayHold && !transition)
        {
            const __m128 after[5] = {delayCounter, repeatCounter, previousGate, level,
                                     previousLevel};
            __m128i same = sameBits(before[0], after[0]);
            for (int m = 1; m < 5; ++m) same = _mm_and_si128(same, sameBits(before[m], after[m]));
            if (_mm_movemask_epi8(same) == 0xFFFF)
            {
                for (int m = n + 1; m < kSize; ++m) _mm_store_ps(y[m], out);
                heldFromStart = n == 0;
                break;
            }
        }
    }

    alignas(16) float state[9][kLanes];
    alignas(16) std::int32_t stateInts[3][kLanes];
    const __m128 finals[9] = {compare,      delayCounter, delayStep,     repeatCounter, target,
                              previousGate, level,        previousLevel, velocityScale};
    for (int m = 0; m < 9; ++m) _mm_store_ps(state[m], finals[m]);
    _mm_store_si128(reinterpret_cast<__m128i*>(stateInts[0]), coefficientOf);
    _mm_store_si128(reinterpret_cast<__m128i*>(stateInts[1]), stage);
    _mm_store_si128(reinterpret_cast<__m128i*>(stateInts[2]), _mm_castps_si128(pending));
    for (int k = 0; k < count; ++k)
    {
        KAProcEnvelope& e = *env[k];
        e.compareLevel_ = state[0][k];
        e.delayCounter_ = state[1][k];
        e.delayStep_ = state[2][k];
        e.repeatCounter_ = state[3][k];
        e.target_ = state[4][k];
        e.previousGate_ = state[5][k];
        e.level_ = state[6][k];
        e.previousLevel_ = state[7][k];
        e.velocityScale_ = state[8][k];
        e.coefficient_ = static_cast<Coefficient>(stateInts[0][k]);
        e.stage_ = stateInts[1][k];
        e.releasePending_ = stateInts[2][k] != 0;
        e.sustain_ = inputs[kSustainPort - 1][k][kSize - 1];
        // The first sample held with every input constant (constantFrom 0): so does every
        // other, and so will the next vector's with the same inputs.
        e.heldThroughout_ = heldFromStart;
        e.heldOutput_ = y[0][k];
        for (int port = kGatePort; port <= kVelPort; ++port)
            e.heldInputs_[port - 1] = ka::bitsFromFloat(inputs[port - 1][k][0]);
        e.heldInputs_[kVelPort] = ka::bitsFromFloat(inverseRates[k]);
        // A state that is not finite goes back to rest (and forgets the hold).
        e.restIfNotFinite();
        KASignal& o = e.out(1);
        if (e.heldThroughout_ && o.isWrittenOnlyBy(&e) && o.getSize() == kSize)
            o.markSettled(e.heldOutput_);
        else
            o.clearSettled();
    }
    alignas(16) float unused[kSize];
    float* outs[kLanes];
    for (int k = 0; k < kLanes; ++k) outs[k] = k < count ? env[k]->out(1).getData() : unused;
    for (int i = 0; i < kSize; i += 4)
    {
        const __m128 rowsOut[4] = {_mm_load_ps(y[i]), _mm_load_ps(y[i + 1]), _mm_load_ps(y[i + 2]),
                                   _mm_load_ps(y[i + 3])};
        ka::lanes::scatter4(rowsOut, i, outs);
    }
}

#else

void KAProcEnvelope::processLanes(KAProc* const* procs, const std::uint32_t* noiseSeeds, int count)
{
    KAProc::processLanes(procs, noiseSeeds, count);
}

#endif
