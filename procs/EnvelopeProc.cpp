// The envelope proc and its registration.
#include "procs/EnvelopeProc.h"

#include "core/Lanes.h"
#include "core/MathUtils.h"
#include "core/SignalBlock.h"

#include <algorithm>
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
}

void KAProcEnvelope::updateCoefficients(float delay, float repeat, float attack, float decay,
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

void KAProcEnvelope::restIfNotFinite()
{
    if (!std::isfinite(level_) || !std::isfinite(previousLevel_) || !std::isfinite(target_) ||
        !std::isfinite(compareLevel_) || !std::isfinite(delayCounter_) ||
        !std::isfinite(repeatCounter_) || !std::isfinite(velocityScale_))
        clear();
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

bool KAProcEnvelope::hasLaneProcess() const
{
    return true;
}

namespace
{
using ka::lanes::select;

// The block of four signals, one per lane, as 64 registers: row n holds sample n of every lane.
void transposeIn(const float* const* signals, __m128 (*rows)[4])
{
    for (int i = 0; i < SignalBlock::kSize; i += 4) ka::lanes::gather4(signals, i, rows[i / 4]);
}

__m128 lanesOf(const float (&v)[4])
{
    return _mm_loadu_ps(v);
}

__m128i laneInts(const std::int32_t (&v)[4])
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(v));
}

__m128i sameBits(__m128 a, __m128 b)
{
    return _mm_cmpeq_epi32(_mm_castps_si128(a), _mm_castps_si128(b));
}
} // namespace

// The loop of process() with envelope k in lane k: every test becomes a lane mask and every
// transition a selection under the masks of the scalar code's if-chain, which exclude each other,
// so each lane takes exactly the branch its envelope takes alone. The rates and coefficients are
// worked out envelope by envelope with the scalar code (they change rarely) and enter the lanes
// as values; the ending checks run envelope by envelope too.
void KAProcEnvelope::processLanes(KAProc* const* procs, const std::uint32_t*, int count)
{
    constexpr int kLanes = 4;
    constexpr int kSize = SignalBlock::kSize;
    KAProcEnvelope* env[kLanes];
    for (int k = 0; k < kLanes; ++k)
        env[k] = static_cast<KAProcEnvelope*>(procs[k < count ? k : 0]);

    // Per envelope: the velocity flag, where its inputs stop changing, and its coefficients
    // sample by sample up to where its time inputs stop changing.
    alignas(16) __m128 gates[kSize / 4][4], sustains[kSize / 4][4], velocities[kSize / 4][4];
    alignas(16) float rates[5][kSize][kLanes];
    const float *gateIn[kLanes], *sustainIn[kLanes], *velIn[kLanes];
    std::int32_t useVelocity[kLanes];
    int constantFrom = 0;
    bool coefficientsVary = false;
    for (int k = 0; k < kLanes; ++k)
    {
        KAProcEnvelope& e = *env[k];
        gateIn[k] = e.in(kGatePort).getData();
        sustainIn[k] = e.in(kSustainPort).getData();
        velIn[k] = e.in(kVelPort).getData();
        if (k >= count)
        {
            useVelocity[k] = useVelocity[0];
            for (auto& rate : rates)
                for (int n = 0; n < kSize; ++n) rate[n][k] = rate[n][0];
            continue;
        }
        if (e.takeParamsChanged())
            e.useVelocity_ =
                e.getFloatParam(kXvel) > 0.0f && !(e.getFloatParam(kTrigSelect) > 1.0f);
        useVelocity[k] = e.useVelocity_ ? -1 : 0;
        const float inverseRate =
            e.getContext() != nullptr ? e.getContext()->getInverseSampleRate() : 1.0f;
        const float* delay = e.in(kDelayPort).getData();
        const float* repeat = e.in(kRepeatPort).getData();
        const float* attack = e.in(kAttackPort).getData();
        const float* decay = e.in(kDecayPort).getData();
        const float* release = e.in(kReleasePort).getData();
        int timesFrom = 0;
        for (const float* input : {delay, repeat, attack, decay, release})
            timesFrom = std::max(timesFrom, ka::constantTailStart(input));
        constantFrom = std::max(constantFrom, timesFrom);
        for (const float* input : {gateIn[k], sustainIn[k], velIn[k]})
            constantFrom = std::max(constantFrom, ka::constantTailStart(input));
        coefficientsVary = coefficientsVary || timesFrom > 0;
        for (int n = 0; n < kSize; ++n)
        {
            if (n <= timesFrom)
                e.updateCoefficients(delay[n], repeat[n], attack[n], decay[n], release[n],
                                     inverseRate);
            rates[0][n][k] = e.delayRate_;
            rates[1][n][k] = e.repeatRate_;
            rates[2][n][k] = e.attackCoefficient_;
            rates[3][n][k] = e.decayCoefficient_;
            rates[4][n][k] = e.releaseCoefficient_;
        }
    }
    transposeIn(gateIn, gates);
    transposeIn(sustainIn, sustains);
    transposeIn(velIn, velocities);

    // The running state, lane k from envelope k.
    float f[10][kLanes];
    std::int32_t ints[3][kLanes];
    for (int k = 0; k < kLanes; ++k)
    {
        const KAProcEnvelope& e = *env[k];
        const float values[10] = {
            e.compareLevel_, e.delayCounter_, e.delayStep_, e.repeatCounter_, e.zeroCoefficient_,
            e.target_,       e.previousGate_, e.level_,     e.previousLevel_, e.velocityScale_};
        for (int m = 0; m < 10; ++m) f[m][k] = values[m];
        ints[0][k] = static_cast<std::int32_t>(e.coefficient_);
        ints[1][k] = e.stage_;
        ints[2][k] = e.releasePending_ ? -1 : 0;
    }
    __m128 compare = lanesOf(f[0]), delayCounter = lanesOf(f[1]), delayStep = lanesOf(f[2]),
           repeatCounter = lanesOf(f[3]), zeroCoefficient = lanesOf(f[4]), target = lanesOf(f[5]),
           previousGate = lanesOf(f[6]), level = lanesOf(f[7]), previousLevel = lanesOf(f[8]),
           velocityScale = lanesOf(f[9]);
    __m128i coefficientOf = laneInts(ints[0]), stage = laneInts(ints[1]);
    __m128 pending = _mm_castsi128_ps(laneInts(ints[2]));
    const __m128 velocityOn = _mm_castsi128_ps(laneInts(useVelocity));

    const __m128 zero = _mm_setzero_ps();
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 threshold = _mm_set1_ps(kGateThreshold);
    const __m128 repeatSustain = _mm_set1_ps(0.05f);
    const __m128 overshoot = _mm_set1_ps(kOvershoot);
    const __m128 attackTarget = _mm_set1_ps(1.0f + kOvershoot);
    const __m128 releaseTarget = _mm_set1_ps(-kOvershoot);
    const __m128 two = _mm_set1_ps(2.0f);
    const auto is = [](__m128i v, std::int32_t value)
    { return _mm_castsi128_ps(_mm_cmpeq_epi32(v, _mm_set1_epi32(value))); };
    const auto ints4 = [](std::int32_t value) { return _mm_set1_epi32(value); };
    const auto selectInt = [](__m128 c, __m128i a, __m128i b)
    { return _mm_castps_si128(select(c, _mm_castsi128_ps(a), _mm_castsi128_ps(b))); };

    __m128 delayRate = _mm_load_ps(rates[0][0]), repeatRate = _mm_load_ps(rates[1][0]),
           attackCoefficient = _mm_load_ps(rates[2][0]),
           decayCoefficient = _mm_load_ps(rates[3][0]),
           releaseCoefficient = _mm_load_ps(rates[4][0]);
    alignas(16) float y[kSize][kLanes];
    for (int n = 0; n < kSize; ++n)
    {
        if (coefficientsVary)
        {
            delayRate = _mm_load_ps(rates[0][n]);
            repeatRate = _mm_load_ps(rates[1][n]);
            attackCoefficient = _mm_load_ps(rates[2][n]);
            decayCoefficient = _mm_load_ps(rates[3][n]);
            releaseCoefficient = _mm_load_ps(rates[4][n]);
        }
        const __m128 sustain = sustains[n / 4][n % 4];
        const __m128 g = gates[n / 4][n % 4];
        // Past constantFrom every input repeats: a sample that leaves every lane as it found
        // it is repeated to the end of the block.
        const bool mayHold = n >= constantFrom && n < kSize - 1 &&
                             _mm_movemask_ps(is(coefficientOf, kZeroCoefficient)) == 0xF &&
                             _mm_movemask_ps(_mm_and_ps(_mm_cmpeq_ps(delayStep, zero),
                                                        _mm_cmpeq_ps(repeatRate, zero))) == 0xF;
        const __m128 before[9] = {compare,      delayCounter, delayStep,     repeatCounter, target,
                                  previousGate, level,        previousLevel, velocityScale};
        const __m128i beforeInts[2] = {coefficientOf, stage};
        const __m128 beforePending = pending;

        // 2. Gate edges.
        const __m128 wasOpen = _mm_cmpgt_ps(previousGate, threshold);
        const __m128 isOpen = _mm_cmpgt_ps(g, threshold);
        const __m128 rising = _mm_andnot_ps(wasOpen, isOpen);
        const __m128 falling = _mm_andnot_ps(isOpen, _mm_or_ps(wasOpen, pending));

        // 3. Running updates.
        delayCounter = _mm_add_ps(delayCounter, delayStep);
        const __m128 coefficient =
            select(is(coefficientOf, kAttackCoefficient), attackCoefficient,
                   select(is(coefficientOf, kDecayCoefficient), decayCoefficient,
                          select(is(coefficientOf, kReleaseCoefficient), releaseCoefficient,
                                 zeroCoefficient)));
        level = _mm_add_ps(level, _mm_mul_ps(_mm_sub_ps(target, level), coefficient));
        repeatCounter =
            select(is(stage, kDelay), repeatCounter, _mm_add_ps(repeatCounter, repeatRate));

        // 4. Tests. sign(a) == sign(b) exactly when a > 0 and b > 0 agree and a == 0 and
        // b == 0 agree.
        const __m128 above = _mm_sub_ps(level, compare);
        const __m128 wasAbove = _mm_sub_ps(previousLevel, compare);
        const __m128 crossed =
            _mm_or_ps(_mm_xor_ps(_mm_cmpgt_ps(above, zero), _mm_cmpgt_ps(wasAbove, zero)),
                      _mm_xor_ps(_mm_cmpeq_ps(above, zero), _mm_cmpeq_ps(wasAbove, zero)));
        const __m128 delayDone = _mm_cmpgt_ps(delayCounter, one);
        const __m128 repeatDue = _mm_and_ps(
            _mm_and_ps(_mm_cmplt_ps(sustain, repeatSustain), _mm_cmpgt_ps(repeatCounter, one)),
            _mm_cmpgt_ps(repeatRate, zero));

        // 5. Transitions, as masks that exclude each other.
        const __m128 due = _mm_or_ps(delayDone, repeatDue);
        const __m128 fallingOnly = _mm_andnot_ps(rising, falling);
        const __m128 attackStarts = _mm_andnot_ps(rising, due);
        const __m128 releaseStarts = _mm_andnot_ps(due, fallingOnly);
        const __m128 crossing = _mm_andnot_ps(_mm_or_ps(_mm_or_ps(rising, falling), due), crossed);
        const __m128 decayStarts = _mm_and_ps(crossing, is(stage, kAttack));
        const __m128 sustainStarts = _mm_and_ps(crossing, is(stage, kDecay));
        const __m128 sustainHolds = _mm_and_ps(crossing, is(stage, kSustain));
        const __m128 releaseEnds = _mm_and_ps(crossing, is(stage, kRelease));
        const __m128 restarts = _mm_or_ps(rising, _mm_or_ps(attackStarts, releaseStarts));

        delayStep = select(rising, delayRate, select(restarts, zero, delayStep));
        coefficientOf = selectInt(
            _mm_or_ps(_mm_or_ps(rising, sustainStarts), _mm_or_ps(sustainHolds, releaseEnds)),
            ints4(kZeroCoefficient), coefficientOf);
        coefficientOf = selectInt(attackStarts, ints4(kAttackCoefficient), coefficientOf);
        coefficientOf = selectInt(releaseStarts, ints4(kReleaseCoefficient), coefficientOf);
        coefficientOf = selectInt(decayStarts, ints4(kDecayCoefficient), coefficientOf);
        compare = select(_mm_or_ps(_mm_or_ps(rising, releaseStarts), releaseEnds), zero, compare);
        compare = select(attackStarts, one, compare);
        compare = select(decayStarts, sustain, compare);
        delayCounter = select(restarts, zero, delayCounter);
        level = select(rising, zero, level);
        target = select(rising, zero, target);
        target = select(attackStarts, attackTarget, target);
        target = select(releaseStarts, releaseTarget, target);
        target = select(decayStarts, _mm_sub_ps(sustain, overshoot), target);
        stage = selectInt(rising, ints4(kDelay), stage);
        stage = selectInt(attackStarts, ints4(kAttack), stage);
        stage = selectInt(releaseStarts, ints4(kRelease), stage);
        stage = selectInt(decayStarts, ints4(kDecay), stage);
        stage = selectInt(sustainStarts, ints4(kSustain), stage);
        stage = selectInt(releaseEnds, ints4(kOff), stage);
        velocityScale =
            select(rising, select(velocityOn, velocities[n / 4][n % 4], one), velocityScale);
        repeatCounter = select(attackStarts, zero, repeatCounter);
        pending = _mm_andnot_ps(_mm_or_ps(rising, releaseStarts), pending);
        pending = _mm_or_ps(pending, _mm_and_ps(fallingOnly, due));

        // 6. Output.
        previousLevel = level;
        previousGate = g;
        level = select(_mm_cmplt_ps(level, zero), zero, level);
        level = select(_mm_cmpgt_ps(level, one), one, level);
        const __m128 out = _mm_mul_ps(_mm_mul_ps(two, level), velocityScale);
        _mm_store_ps(y[n], out);

        if (mayHold)
        {
            const __m128 after[9] = {compare,       delayCounter,  delayStep,
                                     repeatCounter, target,        previousGate,
                                     level,         previousLevel, velocityScale};
            __m128i same = _mm_and_si128(_mm_cmpeq_epi32(beforeInts[0], coefficientOf),
                                         _mm_cmpeq_epi32(beforeInts[1], stage));
            same = _mm_and_si128(same, sameBits(beforePending, pending));
            for (int m = 0; m < 9; ++m) same = _mm_and_si128(same, sameBits(before[m], after[m]));
            if (_mm_movemask_epi8(same) == 0xFFFF)
            {
                for (int m = n + 1; m < kSize; ++m) _mm_store_ps(y[m], out);
                break;
            }
        }
    }

    alignas(16) float state[10][kLanes];
    alignas(16) std::int32_t stateInts[3][kLanes];
    const __m128 finals[10] = {compare, delayCounter, delayStep, repeatCounter, zeroCoefficient,
                               target,  previousGate, level,     previousLevel, velocityScale};
    for (int m = 0; m < 10; ++m) _mm_store_ps(state[m], finals[m]);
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
        e.target_ = state[5][k];
        e.previousGate_ = state[6][k];
        e.level_ = state[7][k];
        e.previousLevel_ = state[8][k];
        e.velocityScale_ = state[9][k];
        e.coefficient_ = static_cast<Coefficient>(stateInts[0][k]);
        e.stage_ = stateInts[1][k];
        e.releasePending_ = stateInts[2][k] != 0;
        e.sustain_ = sustainIn[k][kSize - 1];
        e.restIfNotFinite();
    }
    alignas(16) float unused[kSize];
    float* outs[kLanes];
    for (int k = 0; k < kLanes; ++k) outs[k] = k < count ? env[k]->out(1).getData() : unused;
    for (int i = 0; i < kSize; i += 4)
    {
        const __m128 rows[4] = {_mm_load_ps(y[i]), _mm_load_ps(y[i + 1]), _mm_load_ps(y[i + 2]),
                                _mm_load_ps(y[i + 3])};
        ka::lanes::scatter4(rows, i, outs);
    }
}

#else

bool KAProcEnvelope::hasLaneProcess() const
{
    return false;
}

void KAProcEnvelope::processLanes(KAProc* const* procs, const std::uint32_t* noiseSeeds, int count)
{
    KAProc::processLanes(procs, noiseSeeds, count);
}

#endif
