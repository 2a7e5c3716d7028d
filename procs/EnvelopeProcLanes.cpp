// The envelope's lane version: envelope k in lane k, sample for sample what process() gives.
//
// Every sample runs the updates and the tests in all lanes; the transitions of the scalar
// if-chain, which exclude each other, become selections under lane masks, and run only on the
// samples where some lane has an edge, a due delay or repeat, or a crossing, so each lane takes
// exactly the branch its envelope takes alone. The rates and coefficients are worked out envelope
// by envelope with the scalar code (they change rarely) and enter the lanes as values; the ending
// checks run envelope by envelope.
#include "procs/EnvelopeProc.h"

#include "core/Lanes.h"
#include "core/MathUtils.h"
#include "core/SignalBlock.h"
#include "core/Simd.h"

#include <algorithm>

namespace
{
using ka::SignalBlock;
namespace simd = ka::simd;

constexpr int kSize = SignalBlock::kSize;

template <int N>
VELKO_LANES_INLINE simd::Mask<N> sameBits(simd::Floats<N> a, simd::Floats<N> b)
{
    return simd::asInts(a) == simd::asInts(b);
}

// Where x stops changing, as ka::constantTailStart gives it. An input that holds one value over
// the whole vector (most of the time inputs) is recognised by one reduction instead of the
// sample-exact search; an input whose first samples differ from its last goes to the search.
int tailStart(const float* x)
{
    using F = simd::Floats<simd::kBaseLanes>;
    using I = simd::Ints<simd::kBaseLanes>;
    constexpr int kStep = simd::kBaseLanes;
    const I last(static_cast<std::int32_t>(ka::bitsFromFloat(x[kSize - 1])));
    const auto same = [&](int i) { return simd::asInts(F::loadu(x + i)) == last; };
    auto allSame = same(0);
    if (!simd::all(allSame)) return ka::constantTailStart(x);
    for (int i = kStep; i < kSize; i += kStep) allSame = allSame & same(i);
    return simd::all(allSame) ? 0 : ka::constantTailStart(x);
}

// One input of the lanes' envelopes: one value per lane when no lane's signal changes within the
// vector, else its samples as rows, row n holding sample n of every lane.
template <int N>
struct LaneInput
{
    using F = simd::Floats<N>;

    bool varies = false;
    F value = F(0.0f);
    F rows[kSize];

    // The signals, one per lane, and whether any of them changes.
    VELKO_LANES_INLINE void load(const float* const* signals, bool anyChanges)
    {
        varies = anyChanges;
        if (varies)
        {
            for (int i = 0; i < kSize; i += 4) ka::lanes::gather4(signals, i, rows + i);
            return;
        }
        alignas(16) float first[N];
        for (int k = 0; k < N; ++k) first[k] = signals[k][0];
        value = F::load(first);
    }
    VELKO_LANES_INLINE F at(int n) const { return varies ? rows[n] : value; }
};
} // namespace

// One processLanes call at lane width N: envelope k in lane k, the envelopes past the last
// repeating the first.
template <int N>
class KAProcEnvelope::LaneCall
{
    using F = simd::Floats<N>;
    using I = simd::Ints<N>;
    using M = simd::Mask<N>;
    using Envelope = KAProcEnvelope;

public:
    LaneCall(KAProcEnvelope* const* envelopes, int count) : procs_(envelopes, count) {}

    // One vector of every envelope: the held ones' outputs repeated, or every sample run.
    VELKO_LANES_INLINE void run()
    {
        if (readInputs())
        {
            repeatHeldOutputs();
            return;
        }
        workOutRates();
        gate_.load(inputs_[kGatePort - 1], varies_[kGatePort]);
        sustain_.load(inputs_[kSustainPort - 1], varies_[kSustainPort]);
        velocity_.load(inputs_[kVelPort - 1], varies_[kVelPort]);
        State s = gatherState();
        const bool heldFromStart = runSamples(s);
        scatterState(s, heldFromStart);
        float* outs[N];
        alignas(16) float unused[kSize];
        for (int k = 0; k < N; ++k)
            outs[k] = k < procs_.count() ? procs_[k].out(1).getData() : unused;
        for (int i = 0; i < kSize; i += 4) ka::lanes::scatter4(y_ + i, i, outs);
    }

private:
    // The running state of the lanes' envelopes, and the rates of the current sample.
    struct State
    {
        F compare, delayCounter, delayStep, repeatCounter, target, previousGate, level,
            previousLevel, velocityScale;
        I coefficientOf, stage;
        M pending;
        F delayRate, repeatRate, attackCoefficient, decayCoefficient, releaseCoefficient;
        // The coefficient each lane's level update takes (0 for the zero coefficient), and the
        // lanes in their delay, which count no repeat.
        F coefficient;
        M inDelay;
    };
    // What a sample that changes nothing leaves as it found it, besides the transitions' state.
    struct Moving
    {
        F delayCounter, repeatCounter, previousGate, level, previousLevel;
    };

    // Per envelope: the velocity flag, its inputs and where they stop changing. Whether every
    // envelope holds as it did through the last vector, with the same inputs.
    VELKO_LANES_INLINE bool readInputs()
    {
        bool allHeld = true;
        for (int k = 0; k < N; ++k)
        {
            Envelope& e = procs_[k];
            if (k < procs_.count() && e.takeVelocityParams()) allHeld = false;
            allHeld = allHeld && e.heldThroughout_;
            inverseRates_[k] = e.inverseRate();
            allHeld = allHeld && ka::bitsFromFloat(inverseRates_[k]) == e.heldInputs_[kVelPort];
            timesFrom_[k] = 0;
            for (int port = kGatePort; port <= kVelPort; ++port)
            {
                const KASignal& signal = e.in(port);
                const float* x = signal.getData();
                inputs_[port - 1][k] = x;
                // A settled input holds one value throughout: nothing to search.
                const int from = signal.isSettled() ? 0 : tailStart(x);
                allHeld =
                    allHeld && from == 0 && ka::bitsFromFloat(x[0]) == e.heldInputs_[port - 1];
                constantFrom_ = std::max(constantFrom_, from);
                varies_[port] = varies_[port] || from > 0;
                if (port != kGatePort && port != kSustainPort && port != kVelPort)
                    timesFrom_[k] = std::max(timesFrom_[k], from);
            }
            coefficientsVary_ = coefficientsVary_ || timesFrom_[k] > 0;
        }
        return allHeld;
    }

    // Each envelope gives the last vector's output again, and its state stays as it is.
    VELKO_LANES_INLINE void repeatHeldOutputs()
    {
        for (int k = 0; k < procs_.count(); ++k)
        {
            Envelope& e = procs_[k];
            KASignal& o = e.out(1);
            if (o.isSettledAt(e.heldOutput_)) continue;
            const SignalBlock y(e.heldOutput_);
            y.store(o.getData());
            if (o.isWrittenOnlyBy(&e) && o.getSize() == kSize) o.markSettled(e.heldOutput_);
        }
    }

    // The rates and coefficients by sample (one row when no lane's time inputs move).
    VELKO_LANES_INLINE void workOutRates()
    {
        const int rows = coefficientsVary_ ? kSize : 1;
        for (int k = 0; k < N; ++k)
        {
            Envelope& e = procs_[k];
            for (int n = 0; n < rows; ++n)
            {
                if (k < procs_.count() && n <= timesFrom_[k])
                    e.updateCoefficients(
                        inputs_[kDelayPort - 1][k][n], inputs_[kRepeatPort - 1][k][n],
                        inputs_[kAttackPort - 1][k][n], inputs_[kDecayPort - 1][k][n],
                        inputs_[kReleasePort - 1][k][n], inverseRates_[k]);
                rates_[0][n][k] = e.delayRate_;
                rates_[1][n][k] = e.repeatRate_;
                rates_[2][n][k] = e.attackCoefficient_;
                rates_[3][n][k] = e.decayCoefficient_;
                rates_[4][n][k] = e.releaseCoefficient_;
            }
        }
    }

    VELKO_LANES_INLINE State gatherState()
    {
        State s;
        s.compare = procs_.gather(&Envelope::compareLevel_);
        s.delayCounter = procs_.gather(&Envelope::delayCounter_);
        s.delayStep = procs_.gather(&Envelope::delayStep_);
        s.repeatCounter = procs_.gather(&Envelope::repeatCounter_);
        s.target = procs_.gather(&Envelope::target_);
        s.previousGate = procs_.gather(&Envelope::previousGate_);
        s.level = procs_.gather(&Envelope::level_);
        s.previousLevel = procs_.gather(&Envelope::previousLevel_);
        s.velocityScale = procs_.gather(&Envelope::velocityScale_);
        s.coefficientOf = procs_.gatherInts(&Envelope::coefficient_);
        s.stage = procs_.gatherInts(&Envelope::stage_);
        s.pending = procs_.gatherInts(&Envelope::releasePending_) == I(1);
        velocityOn_ = procs_.gatherInts(&Envelope::useVelocity_) == I(1);
        takeRates(s, 0);
        s.inDelay = s.stage == I(kDelay);
        return s;
    }

    // The rates of sample n, and the coefficient each lane takes from them.
    VELKO_LANES_INLINE void takeRates(State& s, int n) const
    {
        s.delayRate = F::load(rates_[0][n]);
        s.repeatRate = F::load(rates_[1][n]);
        s.attackCoefficient = F::load(rates_[2][n]);
        s.decayCoefficient = F::load(rates_[3][n]);
        s.releaseCoefficient = F::load(rates_[4][n]);
        takeCoefficient(s);
    }
    static VELKO_LANES_INLINE void takeCoefficient(State& s)
    {
        s.coefficient = select(s.coefficientOf == I(kAttackCoefficient), s.attackCoefficient,
                               select(s.coefficientOf == I(kDecayCoefficient), s.decayCoefficient,
                                      select(s.coefficientOf == I(kReleaseCoefficient),
                                             s.releaseCoefficient, F(0.0f))));
    }

    // Whether every lane's ramp and counters stand still: only then can a sample leave every lane
    // as it found it. It changes only with a transition, or with rates that move.
    static VELKO_LANES_INLINE bool allStill(const State& s)
    {
        return all((s.coefficientOf == I(kZeroCoefficient)) & (s.delayStep == F(0.0f)) &
                   (s.repeatRate == F(0.0f)));
    }

    // Whether some lane's delay or repeat counter can move. When none can (steps and rates
    // exactly +0, counters neither -0 nor NaN, rates that do not move), adding to them leaves
    // their bits as they are, no repeat can fall due and a delay is done or not for the whole
    // run: the counters' updates and tests are skipped and their verdict taken as it stands.
    VELKO_LANES_INLINE bool countersMove(const State& s) const
    {
        if (coefficientsVary_) return true;
        const I zeroBits(0);
        const I minusZero = asInts(F(-0.0f));
        const M stepsZero = (asInts(s.delayStep) == zeroBits) & (asInts(s.repeatRate) == zeroBits);
        const M anyMinusZero =
            (asInts(s.delayCounter) == minusZero) | (asInts(s.repeatCounter) == minusZero);
        const M ordered = (s.delayCounter == s.delayCounter) & (s.repeatCounter == s.repeatCounter);
        return !all(andNot(anyMinusZero, stepsZero & ordered));
    }

    // Between transitions most samples only move the levels and the counters. While the gate,
    // the sustain level and the rates hold still, no lane's gate has an edge and some lane ramps
    // or counts, such samples run in this shorter loop: the repeat's arming is taken once, and
    // the sign tests of each level against its end level once per sample (the last sample's serve
    // as this one's previous). A sample that would start a transition in some lane is left, its
    // state untouched, to the full loop, from which the short loop starts again. Returns the
    // first sample it has not done.
    template <bool kCounting>
    VELKO_LANES_INLINE int quietFrom(State& s, int n)
    {
        const F zero(0.0f), one(1.0f);
        const F g = gate_.value;
        const M armed = (F(kRepeatBelowSustain) > sustain_.value) & (s.repeatRate > zero);
        const F wasAbove = s.previousLevel - s.compare;
        M wasPositive = wasAbove > zero;
        M wasZero = wasAbove == zero;
        for (; n < kSize; ++n)
        {
            F nextDelay = s.delayCounter, nextRepeat = s.repeatCounter;
            if (kCounting) nextDelay = s.delayCounter + s.delayStep;
            const F next = s.level + (s.target - s.level) * s.coefficient;
            if (kCounting)
                nextRepeat = select(s.inDelay, s.repeatCounter, s.repeatCounter + s.repeatRate);
            const F above = next - s.compare;
            const M positive = above > zero;
            const M isZero = above == zero;
            M stop = (positive ^ wasPositive) | (isZero ^ wasZero);
            if (kCounting) stop = stop | (nextDelay > one) | (armed & (nextRepeat > one));
            if (any(stop)) break;
            wasPositive = positive;
            wasZero = isZero;
            s.delayCounter = nextDelay;
            s.repeatCounter = nextRepeat;
            s.previousLevel = next;
            s.previousGate = g;
            const F clamped = min(one, max(zero, next));
            s.level = next;
            if (!all(sameBits(clamped, next))) s.level = clamped;
            y_[n] = (F(2.0f) * clamped) * s.velocityScale;
        }
        return n;
    }

    // Whether the quiet loop may take sample n: no lane's gate has an edge or a release waiting.
    VELKO_LANES_INLINE bool gateQuiet(const State& s) const
    {
        const F threshold(kGateThreshold);
        const M isOpen = gate_.value > threshold;
        const M wasOpen = s.previousGate > threshold;
        return !any((isOpen ^ wasOpen) | andNot(isOpen, s.pending));
    }

    // The vector's samples into y_, the full loop taking every sample the quiet loop leaves.
    // Whether every lane held from the first sample on.
    VELKO_LANES_INLINE bool runSamples(State& s)
    {
        const F zero(0.0f), one(1.0f), threshold(kGateThreshold);
        bool still = allStill(s);
        bool counting = countersMove(s);
        M heldDue = s.delayCounter > one;
        const bool quietInputs = !coefficientsVary_ && !gate_.varies && !sustain_.varies;
        for (int n = 0; n < kSize; ++n)
        {
            // Held delays (no counting) would start an attack every sample: the full loop takes
            // them.
            if (quietInputs && !still && (counting || !any(heldDue)))
            {
                if (gateQuiet(s)) n = counting ? quietFrom<true>(s, n) : quietFrom<false>(s, n);
                if (n == kSize) break;
            }
            // 1. Rates and coefficients.
            if (coefficientsVary_) takeRates(s, n);
            const F g = gate_.at(n);
            const F sustain = sustain_.at(n);
            // Past constantFrom every input repeats: a sample without transition, while every
            // lane's ramp and counters stand still, that leaves every lane as it found it,
            // repeats to the end of the vector.
            const bool mayHold =
                n >= constantFrom_ && n < kSize - 1 && (coefficientsVary_ ? allStill(s) : still);
            Moving before{};
            if (mayHold)
                before = {s.delayCounter, s.repeatCounter, s.previousGate, s.level,
                          s.previousLevel};

            // 2. Gate edges.
            const M wasOpen = s.previousGate > threshold;
            const M isOpen = g > threshold;
            const M rising = andNot(wasOpen, isOpen);
            const M falling = andNot(isOpen, wasOpen | s.pending);

            // 3. Running updates.
            if (counting) s.delayCounter = s.delayCounter + s.delayStep;
            s.level = s.level + (s.target - s.level) * s.coefficient;
            if (counting)
                s.repeatCounter =
                    select(s.inDelay, s.repeatCounter, s.repeatCounter + s.repeatRate);

            // 4. Tests. sign(a) == sign(b) exactly when a > 0 and b > 0 agree and a == 0 and
            // b == 0 agree.
            const F above = s.level - s.compare;
            const F wasAbove = s.previousLevel - s.compare;
            const M crossed =
                ((above > zero) ^ (wasAbove > zero)) | ((above == zero) ^ (wasAbove == zero));
            M due = heldDue;
            if (counting)
            {
                const M delayDone = s.delayCounter > one;
                const M repeatDue = (F(kRepeatBelowSustain) > sustain) & (s.repeatCounter > one) &
                                    (s.repeatRate > zero);
                due = delayDone | repeatDue;
            }
            const bool transition = any((rising | falling) | (due | crossed));

            // 5. Transitions.
            if (transition)
            {
                const F velocityScale = select(velocityOn_, velocity_.at(n), one);
                takeTransitions(s, rising, falling, due, crossed, sustain, velocityScale);
                still = allStill(s);
                counting = countersMove(s);
                heldDue = s.delayCounter > one;
            }

            // 6. Output.
            const F out = output(s, g);
            y_[n] = out;

            if (mayHold && !transition &&
                all(sameBits(before.delayCounter, s.delayCounter) &
                    sameBits(before.repeatCounter, s.repeatCounter) &
                    sameBits(before.previousGate, s.previousGate) &
                    sameBits(before.level, s.level) &
                    sameBits(before.previousLevel, s.previousLevel)))
            {
                for (int m = n + 1; m < kSize; ++m) y_[m] = out;
                return n == 0;
            }
        }
        return false;
    }

    // The transitions of the scalar if-chain, as masks that exclude each other.
    static VELKO_LANES_INLINE void takeTransitions(State& s, M rising, M falling, M due, M crossed,
                                                   F sustain, F velocityScale)
    {
        const F zero(0.0f), one(1.0f);
        const auto setInt = [](M c, std::int32_t value, I b) VELKO_LANES_KERNEL
        { return asInts(select(c, asFloats(I(value)), asFloats(b))); };
        const M fallingOnly = andNot(rising, falling);
        const M attackStarts = andNot(rising, due);
        const M releaseStarts = andNot(due, fallingOnly);
        const M crossing = andNot((rising | falling) | due, crossed);
        const M decayStarts = crossing & (s.stage == I(kAttack));
        const M sustainStarts = crossing & (s.stage == I(kDecay));
        const M sustainHolds = crossing & (s.stage == I(kSustain));
        const M releaseEnds = crossing & (s.stage == I(kRelease));
        const M restarts = rising | (attackStarts | releaseStarts);

        s.delayStep = select(rising, s.delayRate, select(restarts, zero, s.delayStep));
        s.coefficientOf = setInt((rising | sustainStarts) | (sustainHolds | releaseEnds),
                                 kZeroCoefficient, s.coefficientOf);
        s.coefficientOf = setInt(attackStarts, kAttackCoefficient, s.coefficientOf);
        s.coefficientOf = setInt(releaseStarts, kReleaseCoefficient, s.coefficientOf);
        s.coefficientOf = setInt(decayStarts, kDecayCoefficient, s.coefficientOf);
        s.compare = select((rising | releaseStarts) | releaseEnds, zero, s.compare);
        s.compare = select(attackStarts, one, s.compare);
        s.compare = select(decayStarts, sustain, s.compare);
        s.delayCounter = select(restarts, zero, s.delayCounter);
        s.level = select(rising, zero, s.level);
        s.target = select(rising, zero, s.target);
        s.target = select(attackStarts, F(1.0f + kOvershoot), s.target);
        s.target = select(releaseStarts, F(-kOvershoot), s.target);
        s.target = select(decayStarts, sustain - F(kOvershoot), s.target);
        s.stage = setInt(rising, kDelay, s.stage);
        s.stage = setInt(attackStarts, kAttack, s.stage);
        s.stage = setInt(releaseStarts, kRelease, s.stage);
        s.stage = setInt(decayStarts, kDecay, s.stage);
        s.stage = setInt(sustainStarts, kSustain, s.stage);
        s.stage = setInt(releaseEnds, kOff, s.stage);
        s.velocityScale = select(rising, velocityScale, s.velocityScale);
        s.repeatCounter = select(attackStarts, zero, s.repeatCounter);
        s.pending = andNot(rising | releaseStarts, s.pending);
        s.pending = s.pending | (fallingOnly & due);
        takeCoefficient(s);
        s.inDelay = s.stage == I(kDelay);
    }

    // The sample's output. max(0, x) and min(1, x) keep a NaN and a -0 as the scalar tests do.
    static VELKO_LANES_INLINE F output(State& s, F g)
    {
        s.previousLevel = s.level;
        s.previousGate = g;
        const F clamped = min(F(1.0f), max(F(0.0f), s.level));
        // The clamp leaves the level as it is on all but the samples where it crosses 0 or 1:
        // taking it only when some lane's bits change keeps it out of the level's chain of
        // latencies from one sample to the next (the branch is predicted, not waited for).
        if (!all(sameBits(clamped, s.level))) s.level = clamped;
        return (F(2.0f) * clamped) * s.velocityScale;
    }

    // The state back into the envelopes, and each one's ending checks.
    VELKO_LANES_INLINE void scatterState(const State& s, bool heldFromStart)
    {
        procs_.scatter(s.compare, &Envelope::compareLevel_);
        procs_.scatter(s.delayCounter, &Envelope::delayCounter_);
        procs_.scatter(s.delayStep, &Envelope::delayStep_);
        procs_.scatter(s.repeatCounter, &Envelope::repeatCounter_);
        procs_.scatter(s.target, &Envelope::target_);
        procs_.scatter(s.previousGate, &Envelope::previousGate_);
        procs_.scatter(s.level, &Envelope::level_);
        procs_.scatter(s.previousLevel, &Envelope::previousLevel_);
        procs_.scatter(s.velocityScale, &Envelope::velocityScale_);
        procs_.scatterInts(s.coefficientOf, &Envelope::coefficient_);
        procs_.scatterInts(s.stage, &Envelope::stage_);
        procs_.scatterInts(asInts(select(s.pending, asFloats(I(1)), F(0.0f))),
                           &Envelope::releasePending_);
        procs_.scatter(y_[0], &Envelope::heldOutput_);
        for (int k = 0; k < procs_.count(); ++k)
        {
            Envelope& e = procs_[k];
            e.sustain_ = inputs_[kSustainPort - 1][k][kSize - 1];
            // The first sample held with every input constant (constantFrom 0): so does every
            // other, and so will the next vector's with the same inputs.
            e.heldThroughout_ = heldFromStart;
            for (int port = kGatePort; port <= kVelPort; ++port)
                e.heldInputs_[port - 1] = ka::bitsFromFloat(inputs_[port - 1][k][0]);
            e.heldInputs_[kVelPort] = ka::bitsFromFloat(inverseRates_[k]);
            // A state that is not finite goes back to rest (and forgets the hold).
            e.restIfNotFinite();
            KASignal& o = e.out(1);
            if (e.heldThroughout_ && o.isWrittenOnlyBy(&e) && o.getSize() == kSize)
                o.markSettled(e.heldOutput_);
            else
                o.clearSettled();
        }
    }

    ka::lanes::LaneProcs<KAProcEnvelope, N> procs_;
    const float* inputs_[kVelPort][N];
    float inverseRates_[N];
    // Per lane, the last sample where a time input changes; for all, where every input stops.
    int timesFrom_[N];
    int constantFrom_ = 0;
    bool coefficientsVary_ = false;
    bool varies_[kVelPort + 1] = {};
    M velocityOn_{};
    alignas(16) float rates_[5][kSize][N];
    LaneInput<N> gate_, sustain_, velocity_;
    F y_[kSize];
};

void KAProcEnvelope::processLanes(KAProc* const* procs, const std::uint32_t*, int count)
{
    constexpr int kLanes = simd::kBaseLanes;
    for (int first = 0; first < count; first += kLanes)
    {
        const int lanes = std::min(kLanes, count - first);
        KAProcEnvelope* envelopes[kLanes];
        for (int k = 0; k < lanes; ++k)
            envelopes[k] = static_cast<KAProcEnvelope*>(procs[first + k]);
        simd::dispatch<kLanes>([&](auto width) VELKO_LANES_KERNEL
                               { LaneCall<width.kLanes>(envelopes, lanes).run(); });
    }
}
