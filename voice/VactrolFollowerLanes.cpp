// ka::VactrolFollower's law in lanes: followers side by side, follower k in lane k, each lane
// giving its follower's operator() bit for bit.
#include "voice/VactrolFollower.h"

#include "core/Filters.h"
#include "core/Lanes.h"
#include "core/Noise.h"

#include <cmath>
#include <limits>

namespace ka
{

namespace
{
const float kDitherLevel = static_cast<float>(std::pow(10.0, -6.0));
constexpr int kSize = SignalBlock::kSize;

// Lane first ... first + N - 1 of a Lanes array, as lanes.
template <int N>
VELKO_LANES_INLINE simd::Floats<N> lanesOf(const float* values, int first)
{
    return simd::Floats<N>::load(values + first);
}
template <int N>
VELKO_LANES_INLINE simd::Ints<N> lanesOf(const std::uint32_t* values, int first)
{
    return simd::Ints<N>::load(reinterpret_cast<const std::int32_t*>(values + first));
}

// The lanes' inputs, transposed into a sample per value: the recursion then holds only its
// state, coefficients and noise in registers. And the reverse for the outputs.
template <int N>
VELKO_LANES_INLINE void gatherInputs(const VactrolFollower::Lanes& l, int first, simd::Floats<N>* x)
{
    for (int i = 0; i < kSize; i += 4) lanes::gather4(l.x + first, i, x + i);
}
template <int N>
VELKO_LANES_INLINE void scatterOutputs(const simd::Floats<N>* y, int first,
                                       VactrolFollower::Lanes& l)
{
    for (int i = 0; i < kSize; i += 4) lanes::scatter4(y + i, i, l.y + first);
}

// The dither term of the next sample in every lane.
template <int N>
VELKO_LANES_INLINE simd::Floats<N> nextDither(simd::Ints<N>& noise)
{
    return simd::Floats<N>(kDitherLevel) * lanes::stepNoise(noise);
}

// N lanes of runLanes from lane first: their coefficients and state in registers.
template <int N>
struct FollowerRegisters
{
    using F = simd::Floats<N>;
    using I = simd::Ints<N>;
    using M = simd::Mask<N>;

    VELKO_LANES_INLINE FollowerRegisters(const VactrolFollower::Lanes& l, int first)
        : fallHigh(lanesOf<N>(l.fallHigh, first)), fallLow(lanesOf<N>(l.fallLow, first)),
          crossover(lanesOf<N>(l.crossover, first)), slope(lanesOf<N>(l.slope, first)),
          // (s + 1) rise for s = 1 and for s = -1, where s + 1 is +0.
          risePositive(F(2.0f) * lanesOf<N>(l.rise, first)),
          riseNegative(F(0.0f) * lanesOf<N>(l.rise, first)), level(lanesOf<N>(l.state, first)),
          halfRisePositive(risePositive * F(0.5f))
    {
    }

    // Whether every lane's coefficients allow stepShort: the rise and the falls +0 or positive
    // and far from overflowing (so the fall blend is finite, never -0, and doubling it exact).
    // Read as integers, those floats are exactly the ones from 0 to the limit's bits.
    VELKO_LANES_INLINE static bool allowsShortStep(const VactrolFollower::Lanes& l, int first)
    {
        const I limit = simd::asInts(F(1e30f));
        const I zero(0);
        M outside{};
        for (const float* c : {l.rise, l.fallHigh, l.fallLow})
        {
            const I bits = simd::asInts(lanesOf<N>(c, first));
            outside = outside | (bits > limit) | (zero > bits);
        }
        return !simd::any(outside);
    }

    // One sample of operator()'s law in every lane. The level's own path is kept short (its
    // latency bounds the loop): the clamps as max and min, which give the scalar choices also
    // for NaN, and 1 - s and (s + 1) rise chosen by the sign of d rather than computed from s,
    // the same floats.
    VELKO_LANES_INLINE F step(F x, F dither)
    {
        const F zero(0.0f);
        const F one(1.0f);
        const F d = x - level + dither;
        const M negative = d < zero;
        const F oneMinusS = simd::select(negative, F(2.0f), zero);
        const F riseTerm = simd::select(negative, riseNegative, risePositive);
        const F t = simd::min(simd::max((crossover - level) * slope, zero), one);
        const F fall = (one - t) * fallHigh + t * fallLow;
        const F k = fall * oneMinusS + riseTerm;
        level = level + k * F(0.5f) * d;
        return level;
    }

    // step() with the level's path shorter by two multiplications and two additions, the same
    // floats where allowsShortStep holds: there (k x 0.5) x d is h x d with h chosen by the sign
    // of d, either (2 rise) x 0.5 for the rise (0 x fall + 2 rise is 2 rise) or the fall itself
    // ((2 fall + 0 x rise) x 0.5 is fall + 0 for a positive rise, exactly, as doubling fall is
    // exact, and fall + 0 is fall as fall is never -0).
    VELKO_LANES_INLINE F stepShort(F x, F dither)
    {
        const F zero(0.0f);
        const F one(1.0f);
        const F d = x - level + dither;
        const M negative = d < zero;
        const F unclamped = (crossover - level) * slope;
        const F t = simd::min(simd::max(unclamped, zero), one);
        // 1 - t beside t rather than after it: 1 - u clamped to 0 ... 1 is 1 - t for every u,
        // NaN too (t is 0 there, and min gives its second operand).
        const F oneMinusT = simd::max(simd::min(one - unclamped, one), zero);
        const F fall = oneMinusT * fallHigh + t * fallLow;
        const F h = simd::select(negative, fall, halfRisePositive);
        level = level + h * d;
        return level;
    }

    // Whether every lane also allows stepFast: allowsShortStep, and the crossover 0.5 and the
    // slope 2 of every follower this law serves.
    VELKO_LANES_INLINE static bool allowsFastStep(const VactrolFollower::Lanes& l, int first)
    {
        const M usual =
            (lanesOf<N>(l.crossover, first) == F(0.5f)) & (lanesOf<N>(l.slope, first) == F(2.0f));
        return simd::all(usual) && allowsShortStep(l, first);
    }

    // stepShort with the level's path shorter again, the same floats where allowsFastStep holds.
    // With a = 0.5 - level, u = 2 a exactly, so t = clamp(u, 0, 1) is 2 clamp(a, 0, 0.5), and
    // 1 - u is 2 (0.5 - a), the same real doubled, so 1 - t is 2 clamp(0.5 - a, 0, 0.5) (for NaN
    // and overflow too): the fall blend takes the same products as clamp(0.5 - a) x (2 fallHigh)
    // and clamp(a) x (2 fallLow), one multiplication and the 1 - u sooner. The choice by the sign
    // of d moves into the blend: where d is not negative both doubled falls are masked to +0
    // (the clamped factors are never -0 nor NaN), the blend is +0, and or-ing in the bits of the
    // rise (2 rise x 0.5, exactly the rise) gives the rise; where d is negative nothing is or-ed.
    VELKO_LANES_INLINE F stepFast(F x, F dither)
    {
        const F zero(0.0f);
        const F half(0.5f);
        const F d = x - level + dither;
        const M negative = d < zero;
        const F a = half - level;
        const F halfT = simd::min(simd::max(a, zero), half);
        const F halfOneMinusT = simd::max(simd::min(half - a, half), zero);
        const F fall = halfOneMinusT * simd::select(negative, doubleFallHigh, zero) +
                       halfT * simd::select(negative, doubleFallLow, zero);
        const F rise = simd::select(negative, zero, halfRisePositive);
        const F h = simd::asFloats(simd::asInts(fall) | simd::asInts(rise));
        level = level + h * d;
        return level;
    }

    // Whether every lane's level lies where stepInside gives stepFast's floats: 0.5 - level
    // from 0 to 0.5, from the crossover down to (about) 0.
    VELKO_LANES_INLINE bool inside() const
    {
        const F a = F(0.5f) - level;
        return simd::all((F(0.0f) <= a) & (a <= F(0.5f)));
    }

    // stepFast for levels where its clamps change nothing: with a = 0.5 - level from 0 to 0.5,
    // clamp(a, 0, 0.5) is a and 0.5 - a (from 0 to 0.5 too) is its own clamp. The fall blend
    // then takes the same products without the clamps, and where d < 0 it is the h stepFast
    // takes (elsewhere h is the rise): both outcomes are made and the sign of d picks one, so
    // that the choice waits off the level's path. held keeps, lane by lane, whether every step
    // so far had its level there; a block where one did not must be run again by stepFast.
    VELKO_LANES_INLINE F stepInside(F x, F dither, M& held)
    {
        const F half(0.5f);
        const F a = half - level;
        held = held & ((F(0.0f) <= a) & (a <= half));
        const F d = x - level + dither;
        const F fall = (half - a) * doubleFallHigh + a * doubleFallLow;
        const F falling = level + fall * d;
        const F rising = level + halfRisePositive * d;
        level = simd::select(d < F(0.0f), falling, rising);
        return level;
    }

    VELKO_LANES_INLINE void store(VactrolFollower::Lanes& l, int first) const
    {
        level.store(l.state + first);
    }

    const F fallHigh, fallLow, crossover, slope, risePositive, riseNegative;
    F level;
    const F halfRisePositive;
    // The falls doubled, exactly (allowsShortStep bounds them far below overflow).
    const F doubleFallHigh = fallHigh + fallHigh;
    const F doubleFallLow = fallLow + fallLow;
};

// Every lane held: the start of a held mask.
template <int N>
VELKO_LANES_INLINE simd::Mask<N> allLanes()
{
    return simd::Ints<N>(0) == simd::Ints<N>(0);
}

// Which step every lane allows, from the general law to the shortest path.
enum StepKind
{
    kGeneralStep,
    kShortStep,
    kFastStep
};

template <int N>
VELKO_LANES_INLINE StepKind stepKind(const VactrolFollower::Lanes& l, int first)
{
    if (FollowerRegisters<N>::allowsFastStep(l, first)) return kFastStep;
    return FollowerRegisters<N>::allowsShortStep(l, first) ? kShortStep : kGeneralStep;
}

template <StepKind kKind, int N>
VELKO_LANES_INLINE simd::Floats<N> step(FollowerRegisters<N>& r, simd::Floats<N> x,
                                        simd::Floats<N> dither)
{
    if (kKind == kFastStep) return r.stepFast(x, dither);
    return kKind == kShortStep ? r.stepShort(x, dither) : r.step(x, dither);
}

template <StepKind kKind, int N>
VELKO_LANES_INLINE void runOne(VactrolFollower::Lanes& l, int first)
{
    using F = simd::Floats<N>;
    F x[kSize], y[kSize];
    gatherInputs(l, first, x);
    FollowerRegisters<N> r(l, first);
    simd::Ints<N> noise = lanesOf<N>(l.seeds, first);
    for (int i = 0; i < kSize; ++i) y[i] = step<kKind>(r, x[i], nextDither(noise));
    scatterOutputs(y, first, l);
    r.store(l, first);
}

// runOne<kFastStep> where every lane's level stays on one side of the fall's blend all block
// long: at or above the crossover (0.5 - level <= 0), where stepFast's fall is fallHigh itself,
// or so far below it that 0.5 - level rounds to 0.5 or more, where it is fallLow itself (the
// clamped factors are exactly 0.5 and +0 there). The level's path then skips the blend: the
// step takes h = d < 0 ? fall : rise, the same float stepFast's h is, and the same last
// multiplication and addition (made for both choices, one kept). Each step checks that its lane is
// still on its side (off the level's path); where one is not, or a lane starts in between, nothing
// is written and the caller runs the block the general way from the same state. Returns whether the
// block ran.
template <int N>
VELKO_LANES_INLINE bool runOneHeld(VactrolFollower::Lanes& l, int first)
{
    using F = simd::Floats<N>;
    using M = simd::Mask<N>;
    const F half(0.5f);
    const F zero(0.0f);
    F level = lanesOf<N>(l.state, first);
    const F start = half - level;
    const M high = start <= zero;
    const M low = half <= start;
    if (!simd::all(high | low)) return false;
    // A lane stays held while upper >= 0.5 - level >= lower.
    const F infinity(std::numeric_limits<float>::infinity());
    const F upper = simd::select(high, zero, infinity);
    const F lower = simd::select(high, F(-std::numeric_limits<float>::infinity()), half);
    const F fall = simd::select(high, lanesOf<N>(l.fallHigh, first), lanesOf<N>(l.fallLow, first));
    const F rise = F(2.0f) * lanesOf<N>(l.rise, first) * half;
    F x[kSize], y[kSize];
    gatherInputs(l, first, x);
    simd::Ints<N> noise = lanesOf<N>(l.seeds, first);
    M held = allLanes<N>();
    for (int i = 0; i < kSize; ++i)
    {
        const F a = half - level;
        held = held & ((a <= upper) & (lower <= a));
        const F d = x[i] - level + nextDither(noise);
        // Both outcomes, then the one the sign of d picks: the choice waits on the comparison
        // off the level's path, not the multiplication on it.
        const F falling = level + fall * d;
        const F rising = level + rise * d;
        level = simd::select(d < zero, falling, rising);
        y[i] = level;
    }
    if (!simd::all(held)) return false;
    scatterOutputs(y, first, l);
    level.store(l.state + first);
    return true;
}

// Nothing else in the followers' loop.
struct NoOtherLanes
{
    void step(int) {}
};

template <StepKind kKindA, StepKind kKindB, int N, typename Other = NoOtherLanes>
VELKO_LANES_INLINE void runTwo(VactrolFollower::Lanes& a, VactrolFollower::Lanes& b, int first,
                               Other&& other = {})
{
    using F = simd::Floats<N>;
    F xa[kSize], xb[kSize];
    F ya[kSize], yb[kSize];
    for (int i = 0; i < kSize; i += 4)
    {
        lanes::gather4(a.x + first, i, xa + i);
        lanes::gather4(b.x + first, i, xb + i);
    }
    FollowerRegisters<N> ra(a, first);
    FollowerRegisters<N> rb(b, first);
    simd::Ints<N> noiseA = lanesOf<N>(a.seeds, first);
    simd::Ints<N> noiseB = lanesOf<N>(b.seeds, first);
    for (int i = 0; i < kSize; ++i)
    {
        ya[i] = step<kKindA>(ra, xa[i], nextDither(noiseA));
        yb[i] = step<kKindB>(rb, xb[i], nextDither(noiseB));
        other.step(i);
    }
    for (int i = 0; i < kSize; i += 4)
    {
        lanes::scatter4(ya + i, i, a.y + first);
        lanes::scatter4(yb + i, i, b.y + first);
    }
    ra.store(a, first);
    rb.store(b, first);
}

// runTwo<kFastStep, kFastStep> by stepInside, where every level of both sets starts from the
// crossover down to 0 (the followers of small controls stay there). Returns false, having
// written nothing of the followers' (other has stepped all the same), where a level leaves that
// range: the caller then runs the followers again by stepFast.
template <int N, typename Other = NoOtherLanes>
VELKO_LANES_INLINE bool runTwoInside(VactrolFollower::Lanes& a, VactrolFollower::Lanes& b,
                                     int first, Other&& other = {})
{
    using F = simd::Floats<N>;
    FollowerRegisters<N> ra(a, first);
    FollowerRegisters<N> rb(b, first);
    F xa[kSize], xb[kSize];
    F ya[kSize], yb[kSize];
    for (int i = 0; i < kSize; i += 4)
    {
        lanes::gather4(a.x + first, i, xa + i);
        lanes::gather4(b.x + first, i, xb + i);
    }
    simd::Ints<N> noiseA = lanesOf<N>(a.seeds, first);
    simd::Ints<N> noiseB = lanesOf<N>(b.seeds, first);
    simd::Mask<N> heldA = allLanes<N>();
    simd::Mask<N> heldB = heldA;
    for (int i = 0; i < kSize; ++i)
    {
        ya[i] = ra.stepInside(xa[i], nextDither(noiseA), heldA);
        yb[i] = rb.stepInside(xb[i], nextDither(noiseB), heldB);
        other.step(i);
    }
    if (!simd::all(heldA & heldB)) return false;
    for (int i = 0; i < kSize; i += 4)
    {
        lanes::scatter4(ya + i, i, a.y + first);
        lanes::scatter4(yb + i, i, b.y + first);
    }
    ra.store(a, first);
    rb.store(b, first);
    return true;
}

// Whether both sets start where runTwoInside may run.
template <int N>
VELKO_LANES_INLINE bool bothInside(const VactrolFollower::Lanes& a, const VactrolFollower::Lanes& b,
                                   int first)
{
    return FollowerRegisters<N>(a, first).inside() && FollowerRegisters<N>(b, first).inside();
}

// runLanes(a, b) from lane first, with another loop's steps (other) in the loop. Where the block
// by stepInside does not hold, the followers run again alone: the other loop has stepped already.
template <int N, typename Other = NoOtherLanes>
VELKO_LANES_INLINE void runTwoAt(VactrolFollower::Lanes& a, VactrolFollower::Lanes& b, int first,
                                 Other&& other = {})
{
    const StepKind kindA = stepKind<N>(a, first);
    const StepKind kindB = stepKind<N>(b, first);
    // Both fast, the usual case, or else each at most short (a fast set of lanes allows the
    // short step too).
    if (kindA == kFastStep && kindB == kFastStep)
    {
        if (!bothInside<N>(a, b, first))
            runTwo<kFastStep, kFastStep, N>(a, b, first, other);
        else if (!runTwoInside<N>(a, b, first, other))
            runTwo<kFastStep, kFastStep, N>(a, b, first);
    }
    else if (kindA != kGeneralStep && kindB != kGeneralStep)
        runTwo<kShortStep, kShortStep, N>(a, b, first, other);
    else if (kindA != kGeneralStep)
        runTwo<kShortStep, kGeneralStep, N>(a, b, first, other);
    else if (kindB != kGeneralStep)
        runTwo<kGeneralStep, kShortStep, N>(a, b, first, other);
    else
        runTwo<kGeneralStep, kGeneralStep, N>(a, b, first, other);
}

} // namespace

// The lanes of followLanes: lanes beyond count repeat lane 0 into a scratch output.
void VactrolFollower::loadLanes(const Group& g, int count, Lanes& l, float* scratch)
{
    for (int k = 0; k < kMaxLanes; ++k)
    {
        const int from = k < count ? k : 0;
        const VactrolFollower& f = *g.followers[from];
        l.rise[k] = f.rise_;
        l.fallHigh[k] = f.fallHigh_;
        l.fallLow[k] = f.fallLow_;
        l.crossover[k] = f.crossover_;
        l.slope[k] = f.slope_;
        l.state[k] = f.state_;
        l.seeds[k] = g.noiseSeeds[from];
        l.x[k] = g.in[from]->v;
        l.y[k] = k < count ? g.out[k]->v : scratch;
    }
}

void VactrolFollower::keepLanes(const Group& g, int count, const Lanes& l)
{
    for (int k = 0; k < count; ++k)
        g.followers[k]->state_ = std::isfinite(l.state[k]) ? l.state[k] : 0.0f;
}

// The loop of operator() with follower k in lane k, each lane stepping its own noise state.
void VactrolFollower::followLanes(VactrolFollower* const* followers, const SignalBlock* const* in,
                                  SignalBlock* const* out, const uint32_t* noiseSeeds, int count)
{
    const Group g{followers, in, out, noiseSeeds};
    Lanes l;
    // Written by the unused lanes and never read: left unset.
    alignas(16) float scratch[kSize];
    loadLanes(g, count, l, scratch);
    runLanes(l);
    keepLanes(g, count, l);
}

void VactrolFollower::followLanes(const Group& first, const Group& second, int count)
{
    Lanes a, b;
    // Written by the unused lanes and never read: left unset.
    alignas(16) float scratchA[kSize];
    alignas(16) float scratchB[kSize];
    loadLanes(first, count, a, scratchA);
    loadLanes(second, count, b, scratchB);
    runLanes(a, b);
    keepLanes(first, count, a);
    keepLanes(second, count, b);
}

void VactrolFollower::runLanes(Lanes& l)
{
    simd::dispatch<simd::kBaseLanes>(
        [&](auto width) VELKO_LANES_KERNEL
        {
            constexpr int N = decltype(width)::kLanes;
            for (int first = 0; first < kMaxLanes; first += N) switch (stepKind<N>(l, first))
                {
                case kFastStep:
                    if (!runOneHeld<N>(l, first)) runOne<kFastStep, N>(l, first);
                    break;
                case kShortStep:
                    runOne<kShortStep, N>(l, first);
                    break;
                case kGeneralStep:
                    runOne<kGeneralStep, N>(l, first);
                    break;
                }
        });
}

// Two sets of lanes hold more values than SSE2's sixteen registers: with AVX-512's thirty-two
// (the same 128-bit operations, so the same bits; no fused multiply-add is built) the usual
// case need not spill them to memory.
void VactrolFollower::runLanes(Lanes& a, Lanes& b)
{
    simd::dispatchRegisters(
        [&](auto width) VELKO_LANES_KERNEL
        {
            constexpr int N = decltype(width)::kLanes;
            for (int first = 0; first < kMaxLanes; first += N) runTwoAt<N>(a, b, first);
        });
}

#if VELKO_SSE2
// The filters step once per sample over all their lanes: the followers' lanes run as one set.
void VactrolFollower::followLanes(const Group& first, const Group& second, int count,
                                  FilterPairLanes& filters)
{
    Lanes a, b;
    // Written by the unused lanes and never read: left unset.
    alignas(16) float scratchA[kSize];
    alignas(16) float scratchB[kSize];
    loadLanes(first, count, a, scratchA);
    loadLanes(second, count, b, scratchB);
    simd::dispatchRegisters([&](auto width) VELKO_LANES_KERNEL
                            { runTwoAt<decltype(width)::kLanes>(a, b, 0, filters); });
    keepLanes(first, count, a);
    keepLanes(second, count, b);
}
#endif

} // namespace ka
