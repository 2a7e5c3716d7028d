// Ratio phasors side by side: phasor k in lane k, each with the samples and state of its own
// call operator.
#include "procs/RatioPhasor.h"

#include "core/InlineRounding.h"
#include "core/Lanes.h"
#include "core/MathUtils.h"
#include "core/Simd.h"

#include <cmath>
#include <limits>

namespace ka
{

namespace
{
constexpr int kSize = SignalBlock::kSize;
constexpr float kSyncStrength = RatioPhasor::kSyncStrength;
// The most phasors one ratioPhasorLanes call takes.
constexpr int kMaxPhasors = 4;

// inlineRound(e) - e in every lane. Below 2^23 in magnitude the truncation t is exact (never
// -0) and so is the fraction f = e - t; the rounding moves t by adj (1, -1 or 0), and adj - f is
// the same real number as round(e) - e, so its float is the same, a zero included (+0 both
// ways). Beyond 2^23 (and for NaN) e is its own rounding: e - e.
// Small: every lane's e is known to lie below 2^23 in magnitude, so the offset needs no choice.
template <bool Small, int N>
VELKO_LANES_INLINE simd::Floats<N> roundingOffset(simd::Floats<N> e)
{
    using F = simd::Floats<N>;
    const F t = simd::toFloats(simd::toInts(e));
    const F fraction = e - t;
    const F one(1.0f), zero(0.0f);
    const F up = simd::select(F(0.5f) <= fraction, one, zero);
    const F down = simd::select(fraction <= F(-0.5f), one, zero);
    const F offset = up - down - fraction;
    if (Small) return offset;
    return simd::select(simd::abs(e) < F(8388608.0f), offset, e - e);
}

// The phase, or 0 in lanes where it is infinite or NaN.
template <int N>
VELKO_LANES_INLINE simd::Floats<N> finiteOrZero(simd::Floats<N> phase)
{
    using F = simd::Floats<N>;
    const F infinity(std::numeric_limits<float>::infinity());
    return simd::select(simd::abs(phase) < infinity, phase, F(0.0f));
}

// wrapPhase in every lane; the rare lane a step took more than a whole cycle past 1 is finished
// by the scalar code.
template <bool MayTurnNonFinite, int N>
VELKO_LANES_INLINE simd::Floats<N> wrapLanes(simd::Floats<N> phase)
{
    using F = simd::Floats<N>;
    const F one(1.0f);
    // Wraps are rare: a branch on them keeps the selection out of the phase's chain of
    // latencies from one sample to the next.
    const simd::Mask<N> wraps = one <= phase;
    if (!simd::any(wraps)) return MayTurnNonFinite ? finiteOrZero(phase) : phase;
    phase = simd::select(wraps, phase - one, phase);
    if (simd::any(one <= phase))
    {
        alignas(64) float p[N];
        phase.store(p);
        for (float& x : p)
            if (x >= 1.0f) x -= inlineFloor(x);
        phase = F::load(p);
    }
    return MayTurnNonFinite ? finiteOrZero(phase) : phase;
}

// What run() does, for N phasors at once: lanes whose ratio is a small fraction take the locked
// step, the others the free one; a kind no lane needs is not computed. The phasors' masters and
// outputs are masters[k], outs[k] for the real lanes.
//
// ByReciprocal: every lane's n and n / d are powers of two, so the divisions of the locked step,
// the slow links of its chain, are multiplications giving the same floats. Unit: every lane
// locks at 1/1, where those multiplications are by 1 and are left out (the values they would pass
// on unchanged, or a denormal they would flush, compare and subtract alike).
//
// Finite: every master sample and every lane's state and gain are bounded and no lane runs free,
// so no step can be infinite or NaN and the check that puts a non-finite phase back to 0 is left
// out.
template <bool AnyLocked, bool AnyFree, bool ByReciprocal, bool Unit, bool Finite, int N>
VELKO_LANES_INLINE void runLanes(const lanes::LaneProcs<RatioPhasor, N>& p,
                                 const SignalBlock* const* masters, SignalBlock* const* outs)
{
    using F = simd::Floats<N>;
    using I = simd::Ints<N>;
    const F n = p.gather([](const RatioPhasor& r) { return static_cast<float>(r.numerator); });
    const F q = p.gather(
        [](const RatioPhasor& r)
        {
            return r.denominator != 0
                       ? static_cast<float>(r.numerator) / static_cast<float>(r.denominator)
                       : 1.0f;
        });
    const F byN = ByReciprocal ? F(1.0f) / n : n;
    const F byQ = ByReciprocal ? F(1.0f) / q : q;
    const F g = p.gather([](const RatioPhasor& r) { return kSyncStrength * r.syncGain; });
    const F ratio = p.gather(&RatioPhasor::ratio);
    const simd::Mask<N> isLocked =
        p.gatherInts([](const RatioPhasor& r) { return r.denominator != 0 ? 1 : 0; }) == I(1);
    F phase = p.gather(&RatioPhasor::phase);
    F previous = p.gather(&RatioPhasor::previous);

    // Lanes past the last follow the first phasor's master into a block nobody reads.
    SignalBlock unused;
    const float* in[N];
    float* out[N];
    for (int k = 0; k < N; ++k)
    {
        in[k] = masters[k < p.count() ? k : 0]->v;
        out[k] = k < p.count() ? outs[k]->v : unused.v;
    }
    const F zero(0.0f);
    for (int i = 0; i < kSize; i += N)
    {
        F xs[N], ys[N];
        lanes::gatherSamples(in, i, xs);
        for (int j = 0; j < N; ++j)
        {
            const F x = xs[j];
            F step = zero;
            // max(a, 0) is a > 0 ? a : 0, NaN giving 0, as the scalar tests.
            if (AnyLocked)
            {
                const F d = Unit ? x - previous : (x - previous) * q;
                const F phaseByQ = Unit ? phase : ByReciprocal ? phase * byQ : phase / q;
                const F e = Unit ? x - phaseByQ : (x - phaseByQ) * n;
                const F forward = simd::max(d, zero);
                if (simd::all(simd::abs(e) < F(0.5f)))
                {
                    // Near a locked position, as a locked phasor nearly always is, e rounds to
                    // 0 and the offset is -e (+0 for either zero): subtracting (-e / n) x g is
                    // adding (e / n) x g, and since forward is never -0 a zero correction of
                    // either sign leaves it alike. The branch, on e alone, keeps the rounding
                    // out of the phase's chain of latencies from one sample to the next.
                    const F eByN = Unit ? e : ByReciprocal ? e * byN : e / n;
                    step = forward + eByN * g;
                }
                else
                {
                    // Bounded inputs at 1/1 keep |e| = |x - phase| within 2^21.
                    const F offset = roundingOffset < Unit && Finite > (e);
                    const F offsetByN = Unit ? offset : ByReciprocal ? offset * byN : offset / n;
                    step = forward - offsetByN * g;
                }
                // The outer max changes the step only where it is not above 0 (a master that
                // wraps or stops): rare, so a branch keeps it out of the phase's chain.
                if (!simd::all(zero < step)) step = simd::max(step, zero);
            }
            if (AnyFree)
            {
                const F s = simd::max(ratio * (x - previous), zero);
                step = AnyLocked ? simd::select(isLocked, step, s) : s;
            }
            previous = x;
            phase = wrapLanes<!Finite>(phase + step);
            ys[j] = phase;
        }
        lanes::scatterSamples(ys, i, out);
    }
    p.scatter(phase, &RatioPhasor::phase);
    p.scatter(previous, &RatioPhasor::previous);
}

// runLanes over count phasors (at most four), as many lanes at a time as the build has.
template <bool AnyLocked, bool AnyFree, bool ByReciprocal, bool Unit = false, bool Finite = false>
void runPhasors(RatioPhasor* const* p, const SignalBlock* const* masters, SignalBlock* const* outs,
                int count)
{
    simd::dispatch<simd::kBaseLanes>(
        [&](auto width) VELKO_LANES_KERNEL
        {
            constexpr int N = decltype(width)::kLanes;
            for (int first = 0; first < count; first += N)
            {
                const lanes::LaneProcs<RatioPhasor, N> lanes(p + first,
                                                             count - first < N ? count - first : N);
                runLanes<AnyLocked, AnyFree, ByReciprocal, Unit, Finite>(lanes, masters + first,
                                                                         outs + first);
            }
        });
}

// Locked at 1/1 to a master that steps evenly, a phasor soon trails it by a distance that the
// roundings of its steps no longer change: every output is then the master's sample less the
// distance the block starts with. The outputs of count phasors are guessed so, and the guesses
// are kept only if the step of runLanes (at 1/1, bounded) from each guess to the next gives
// exactly the next one's bits, the first from the state. Those checks do not depend on each
// other, so they overlap where the steps themselves form a chain; a check that fails, or a step
// off the common path (a far correction, a step not above 0, a wrap), leaves the whole block to
// runLanes. The guess before sample i is master[i - 1] less the distance, the same subtraction,
// so it is worked out again rather than kept.
struct UnitGuess
{
    float distance, phase, previous, gain;
};

// Whether runLanes' step at 1/1 from phase (previous the master's sample before) to the master's
// sample x stays on the common path and lands on the guess x - distance, lane by lane.
template <int N>
VELKO_LANES_INLINE simd::Mask<N> unitStepHolds(simd::Floats<N> x, simd::Floats<N> previous,
                                               simd::Floats<N> phase, simd::Floats<N> distance,
                                               simd::Floats<N> g)
{
    using F = simd::Floats<N>;
    const F zero(0.0f);
    const F guess = x - distance;
    const F e = x - phase;
    const F step = simd::max(x - previous, zero) + e * g;
    const F next = phase + step;
    return ((simd::abs(e) < F(0.5f)) & (zero < step)) &
           ((next < F(1.0f)) & (simd::asInts(next) == simd::asInts(guess)));
}

// unitStepHolds for samples i ... i + N - 1 (i from 1), each stepping from the guess before it.
template <int N>
VELKO_LANES_INLINE simd::Mask<N> guessesHoldFrom(const float* master, int i,
                                                 simd::Floats<N> distance, simd::Floats<N> g)
{
    using F = simd::Floats<N>;
    const F previous = F::loadu(master + i - 1);
    return unitStepHolds(F::loadu(master + i), previous, previous - distance, distance, g);
}

// Whether the guesses of one phasor hold over the block: the first sample from the state, the
// others N at a time (the last N overlapping those before where 63 does not divide into N).
template <int N>
VELKO_LANES_INLINE bool unitGuessHolds(const float* master, const UnitGuess& u)
{
    using F = simd::Floats<N>;
    if (!simd::all(unitStepHolds<1>(master[0], u.previous, u.phase, u.distance, u.gain)))
        return false;
    const F distance(u.distance), g(u.gain);
    simd::Mask<N> holds = guessesHoldFrom(master, kSize - N, distance, g);
    for (int i = 1; i + N <= kSize; i += N) holds = holds & guessesHoldFrom(master, i, distance, g);
    return simd::all(holds);
}

// The guesses of count running phasors, kept (outputs and states written) where every one
// holds. Fewer than eight samples at a time the checks take about as long as the chain of steps,
// so those widths leave every block to runLanes.
bool guessUnitLanes(RatioPhasor* const* p, const SignalBlock* const* masters,
                    SignalBlock* const* outs, int count)
{
    return simd::dispatch<8>(
        [&](auto width) VELKO_LANES_KERNEL
        {
            constexpr int N = decltype(width)::kLanes;
            using F = typename decltype(width)::F;
            if constexpr (N < 8)
                return false;
            else
            {
                UnitGuess u[kMaxPhasors];
                for (int k = 0; k < count; ++k)
                {
                    const RatioPhasor& r = *p[k];
                    u[k] = {r.previous - r.phase, r.phase, r.previous, kSyncStrength * r.syncGain};
                    if (!unitGuessHolds<N>(masters[k]->v, u[k])) return false;
                }
                for (int k = 0; k < count; ++k)
                {
                    const float* master = masters[k]->v;
                    p[k]->previous = master[kSize - 1];
                    const F distance(u[k].distance);
                    for (int i = 0; i < kSize; i += N)
                        (F::load(master + i) - distance).store(outs[k]->v + i);
                    p[k]->phase = outs[k]->v[kSize - 1];
                }
                return true;
            }
        });
}

// Whether x is a power of two whose reciprocal is one too: dividing by it is then exactly
// multiplying by that reciprocal, every rounding, zero, infinity and NaN alike.
bool isPowerOfTwo(float x)
{
    const std::uint32_t bits = bitsFromFloat(x);
    const std::uint32_t exponent = bits >> 23;
    return (bits & 0x007FFFFFu) == 0 && exponent > 1 && exponent < 253;
}

// Masters, states and gains all within 2^20 in magnitude (NaN is not) keep every locked step
// finite.
constexpr float kBound = 1048576.0f;

bool boundedBlock(const float* x)
{
    return simd::dispatch<simd::kBaseLanes>(
        [&](auto width) VELKO_LANES_KERNEL
        {
            using F = typename decltype(width)::F;
            simd::Mask<width.kLanes> inside = simd::abs(F::load(x)) < F(kBound);
            for (int i = width.kLanes; i < kSize; i += width.kLanes)
                inside = inside & (simd::abs(F::load(x + i)) < F(kBound));
            return simd::all(inside);
        });
}

bool bounded(const RatioPhasor& r, const SignalBlock& master)
{
    return std::fabs(r.phase) < kBound && std::fabs(r.previous) < kBound &&
           std::fabs(kSyncStrength * r.syncGain) < kBound && boundedBlock(master.v);
}

} // namespace

void ratioPhasorLanes(RatioPhasor* const* phasors, const SignalBlock* const* masters,
                      const SignalBlock* const* ratios, SignalBlock* const* outs, int count)
{
    // Stopped masters are settled here; the running phasors go into the lanes.
    RatioPhasor* running[kMaxPhasors];
    const SignalBlock* runningMasters[kMaxPhasors];
    SignalBlock* runningOuts[kMaxPhasors];
    int n = 0;
    for (int k = 0; k < count; ++k)
    {
        RatioPhasor& p = *phasors[k];
        p.takeRatio(ratios[k]->v[kSize - 1]);
        if (masters[k]->v[0] < 0.0f)
        {
            p.phase = 0.0f;
            *outs[k] = SignalBlock(RatioPhasor::kStoppedMarker);
            continue;
        }
        running[n] = &p;
        runningMasters[n] = masters[k];
        runningOuts[n++] = outs[k];
    }
    if (n == 0) return;
    if (n == 1)
    {
        running[0]->run(*runningMasters[0], *runningOuts[0]);
        return;
    }
    bool anyLocked = false, anyFree = false, powersOfTwo = true, unit = true, finite = true;
    for (int k = 0; k < n; ++k)
    {
        const RatioPhasor& r = *running[k];
        anyLocked = anyLocked || r.denominator != 0;
        anyFree = anyFree || r.denominator == 0;
        unit = unit && r.numerator == 1 && r.denominator == 1;
        if (r.denominator != 0)
        {
            const float numerator = static_cast<float>(r.numerator);
            powersOfTwo = powersOfTwo && isPowerOfTwo(numerator) &&
                          isPowerOfTwo(numerator / static_cast<float>(r.denominator));
        }
        finite = finite && bounded(r, *runningMasters[k]);
    }
    RatioPhasor* const* p = running;
    const SignalBlock* const* in = runningMasters;
    SignalBlock* const* out = runningOuts;
    if (anyLocked && anyFree)
        runPhasors<true, true, false>(p, in, out, n);
    else if (unit && finite)
    {
        if (!guessUnitLanes(p, in, out, n))
            runPhasors<true, false, true, true, true>(p, in, out, n);
    }
    else if (unit)
        runPhasors<true, false, true, true>(p, in, out, n);
    else if (anyLocked && powersOfTwo && finite)
        runPhasors<true, false, true, false, true>(p, in, out, n);
    else if (anyLocked && powersOfTwo)
        runPhasors<true, false, true>(p, in, out, n);
    else if (anyLocked && finite)
        runPhasors<true, false, false, false, true>(p, in, out, n);
    else if (anyLocked)
        runPhasors<true, false, false>(p, in, out, n);
    else
        runPhasors<false, true, false>(p, in, out, n);
}

} // namespace ka
