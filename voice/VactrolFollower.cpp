// Coefficients and the per-sample law of ka::VactrolFollower.
#include "voice/VactrolFollower.h"

#include "core/Filters.h"
#include "core/Lanes.h"
#include "core/Noise.h"
#include "core/VectorMath.h"

#include <cmath>
#include <limits>

namespace ka
{

namespace
{
const float kDitherLevel = static_cast<float>(std::pow(10.0, -6.0));
} // namespace

void VactrolFollower::setTimes()
{
    const float a = timeScale_;
    const float t = inverseSampleRate_;
    rise_ = std::sin(0.16f / (a * 0.0001f + 0.0001f) * 6.2831855f * t);
    fallHigh_ = std::sin(0.16f / (a * 0.01f + 0.0005f) * 6.2831855f * t);
    fallLow_ = std::sin(0.16f / (a + 0.05f) * 6.2831855f * t);
    crossover_ = 0.5f;
    slope_ = 2.0f;
}

SignalBlock VactrolFollower::operator()(const SignalBlock& in)
{
    SignalBlock out;
    uint32_t noise = globalNoise().seed;
    float y = state_;
    for (int i = 0; i < SignalBlock::kSize; ++i)
    {
        const float d = (in[i] - y) + kDitherLevel * stepNoise(noise);
        const float s = d < 0.0f ? -1.0f : 1.0f;
        float t = (crossover_ - y) * slope_;
        t = t > 0.0f ? t : 0.0f;
        t = t < 1.0f ? t : 1.0f;
        const float k = ((1.0f - t) * fallHigh_ + t * fallLow_) * (1.0f - s) + (s + 1.0f) * rise_;
        y = y + k * 0.5f * d;
        out[i] = y;
    }
    globalNoise().seed = noise;
    state_ = std::isfinite(y) ? y : 0.0f;
    return out;
}

#if VELKO_SSE2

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
    alignas(16) float scratch[SignalBlock::kSize];
    loadLanes(g, count, l, scratch);
    runLanes(l);
    keepLanes(g, count, l);
}

void VactrolFollower::followLanes(const Group& first, const Group& second, int count)
{
    Lanes a, b;
    // Written by the unused lanes and never read: left unset.
    alignas(16) float scratchA[SignalBlock::kSize];
    alignas(16) float scratchB[SignalBlock::kSize];
    loadLanes(first, count, a, scratchA);
    loadLanes(second, count, b, scratchB);
    runLanes(a, b);
    keepLanes(first, count, a);
    keepLanes(second, count, b);
}

namespace
{
void runLanesWith(VactrolFollower::Lanes& a, VactrolFollower::Lanes& b, FilterPairLanes& filters);
} // namespace

void VactrolFollower::followLanes(const Group& first, const Group& second, int count,
                                  FilterPairLanes& filters)
{
    Lanes a, b;
    // Written by the unused lanes and never read: left unset.
    alignas(16) float scratchA[SignalBlock::kSize];
    alignas(16) float scratchB[SignalBlock::kSize];
    loadLanes(first, count, a, scratchA);
    loadLanes(second, count, b, scratchB);
    runLanesWith(a, b, filters);
    keepLanes(first, count, a);
    keepLanes(second, count, b);
}

namespace
{

// One set of four lanes of runLanes: its coefficients and state in registers.
struct FollowerRegisters
{
    explicit FollowerRegisters(const VactrolFollower::Lanes& l)
        : fallHigh(_mm_load_ps(l.fallHigh)), fallLow(_mm_load_ps(l.fallLow)),
          crossover(_mm_load_ps(l.crossover)), slope(_mm_load_ps(l.slope)),
          // (s + 1) rise for s = 1 and for s = -1, where s + 1 is +0.
          risePositive(_mm_mul_ps(_mm_set1_ps(2.0f), _mm_load_ps(l.rise))),
          riseNegative(_mm_mul_ps(_mm_setzero_ps(), _mm_load_ps(l.rise))),
          level(_mm_load_ps(l.state)), halfRisePositive(_mm_mul_ps(risePositive, _mm_set1_ps(0.5f)))
    {
    }

    // Whether every lane's coefficients allow stepShort: the rise and the falls +0 or positive
    // and far from overflowing (so the fall blend is finite, never -0, and doubling it exact).
    // Read as integers, those floats are exactly the ones from 0 to the limit's bits.
    static bool allowsShortStep(const VactrolFollower::Lanes& l)
    {
        const __m128i limit = _mm_castps_si128(_mm_set1_ps(1e30f));
        const __m128i zero = _mm_setzero_si128();
        __m128i outside = zero;
        const float* const coefficients[] = {l.rise, l.fallHigh, l.fallLow};
        for (const float* c : coefficients)
        {
            const __m128i bits = _mm_castps_si128(_mm_load_ps(c));
            outside = _mm_or_si128(
                outside, _mm_or_si128(_mm_cmpgt_epi32(bits, limit), _mm_cmpgt_epi32(zero, bits)));
        }
        return _mm_movemask_epi8(outside) == 0;
    }

    // One sample of operator()'s law in every lane. The level's own path is kept short (its
    // latency bounds the loop): the clamps as max and min, which give the scalar choices also
    // for NaN, and 1 - s and (s + 1) rise chosen by the sign of d rather than computed from s,
    // the same floats.
    __m128 step(__m128 x, __m128 dither)
    {
        const __m128 zero = _mm_setzero_ps();
        const __m128 one = _mm_set1_ps(1.0f);
        const __m128 d = _mm_add_ps(_mm_sub_ps(x, level), dither);
        const __m128 negative = _mm_cmplt_ps(d, zero);
        const __m128 oneMinusS = _mm_and_ps(negative, _mm_set1_ps(2.0f));
        const __m128 riseTerm = lanes::select(negative, riseNegative, risePositive);
        __m128 t = _mm_mul_ps(_mm_sub_ps(crossover, level), slope);
        t = _mm_min_ps(_mm_max_ps(t, zero), one);
        const __m128 fall =
            _mm_add_ps(_mm_mul_ps(_mm_sub_ps(one, t), fallHigh), _mm_mul_ps(t, fallLow));
        const __m128 k = _mm_add_ps(_mm_mul_ps(fall, oneMinusS), riseTerm);
        level = _mm_add_ps(level, _mm_mul_ps(_mm_mul_ps(k, _mm_set1_ps(0.5f)), d));
        return level;
    }

    // step() with the level's path shorter by two multiplications and two additions, the same
    // floats where allowsShortStep holds: there (k x 0.5) x d is h x d with h chosen by the sign
    // of d, either (2 rise) x 0.5 for the rise (0 x fall + 2 rise is 2 rise) or the fall itself
    // ((2 fall + 0 x rise) x 0.5 is fall + 0 for a positive rise, exactly, as doubling fall is
    // exact, and fall + 0 is fall as fall is never -0).
    __m128 stepShort(__m128 x, __m128 dither)
    {
        const __m128 zero = _mm_setzero_ps();
        const __m128 one = _mm_set1_ps(1.0f);
        const __m128 d = _mm_add_ps(_mm_sub_ps(x, level), dither);
        const __m128 negative = _mm_cmplt_ps(d, zero);
        const __m128 unclamped = _mm_mul_ps(_mm_sub_ps(crossover, level), slope);
        const __m128 t = _mm_min_ps(_mm_max_ps(unclamped, zero), one);
        // 1 - t beside t rather than after it: 1 - u clamped to 0 ... 1 is 1 - t for every u,
        // NaN too (t is 0 there, and min gives its second operand).
        const __m128 oneMinusT = _mm_max_ps(_mm_min_ps(_mm_sub_ps(one, unclamped), one), zero);
        const __m128 fall = _mm_add_ps(_mm_mul_ps(oneMinusT, fallHigh), _mm_mul_ps(t, fallLow));
        const __m128 h = lanes::select(negative, fall, halfRisePositive);
        level = _mm_add_ps(level, _mm_mul_ps(h, d));
        return level;
    }

    // Whether every lane also allows stepFast: allowsShortStep, and the crossover 0.5 and the
    // slope 2 of every follower this law serves.
    static bool allowsFastStep(const VactrolFollower::Lanes& l)
    {
        const __m128 usual = _mm_and_ps(_mm_cmpeq_ps(_mm_load_ps(l.crossover), _mm_set1_ps(0.5f)),
                                        _mm_cmpeq_ps(_mm_load_ps(l.slope), _mm_set1_ps(2.0f)));
        return _mm_movemask_ps(usual) == 0xF && allowsShortStep(l);
    }

    // stepShort with the level's path shorter again, the same floats where allowsFastStep holds.
    // With a = 0.5 - level, u = 2 a exactly, so t = clamp(u, 0, 1) is 2 clamp(a, 0, 0.5), and
    // 1 - u is 2 (0.5 - a), the same real doubled, so 1 - t is 2 clamp(0.5 - a, 0, 0.5) (for NaN
    // and overflow too): the fall blend takes the same products as clamp(0.5 - a) x (2 fallHigh)
    // and clamp(a) x (2 fallLow), one multiplication and the 1 - u sooner. The choice by the sign
    // of d moves into the blend: where d is not negative both doubled falls are masked to +0
    // (the clamped factors are never -0 nor NaN), the blend is +0, and or-ing in the bits of the
    // rise (2 rise x 0.5, exactly the rise) gives the rise; where d is negative nothing is or-ed.
    __m128 stepFast(__m128 x, __m128 dither)
    {
        const __m128 zero = _mm_setzero_ps();
        const __m128 half = _mm_set1_ps(0.5f);
        const __m128 d = _mm_add_ps(_mm_sub_ps(x, level), dither);
        const __m128 negative = _mm_cmplt_ps(d, zero);
        const __m128 a = _mm_sub_ps(half, level);
        const __m128 halfT = _mm_min_ps(_mm_max_ps(a, zero), half);
        const __m128 halfOneMinusT = _mm_max_ps(_mm_min_ps(_mm_sub_ps(half, a), half), zero);
        const __m128 fall =
            _mm_add_ps(_mm_mul_ps(halfOneMinusT, _mm_and_ps(negative, doubleFallHigh)),
                       _mm_mul_ps(halfT, _mm_and_ps(negative, doubleFallLow)));
        const __m128 h = _mm_or_ps(fall, _mm_andnot_ps(negative, halfRisePositive));
        level = _mm_add_ps(level, _mm_mul_ps(h, d));
        return level;
    }

    // Whether every lane's level lies where stepInside gives stepFast's floats: 0.5 - level
    // from 0 to 0.5, from the crossover down to (about) 0.
    bool inside() const
    {
        const __m128 a = _mm_sub_ps(_mm_set1_ps(0.5f), level);
        return _mm_movemask_ps(_mm_and_ps(_mm_cmpge_ps(a, _mm_setzero_ps()),
                                          _mm_cmple_ps(a, _mm_set1_ps(0.5f)))) == 0xF;
    }

    // stepFast for levels where its clamps change nothing: with a = 0.5 - level from 0 to 0.5,
    // clamp(a, 0, 0.5) is a and 0.5 - a (from 0 to 0.5 too) is its own clamp. The fall blend
    // then takes the same products without the clamps, and where d < 0 it is the h stepFast
    // takes (elsewhere h is the rise): both outcomes are made and the sign of d picks one, so
    // that the choice waits off the level's path. held keeps, lane by lane, whether every step
    // so far had its level there; a block where one did not must be run again by stepFast.
    __m128 stepInside(__m128 x, __m128 dither, __m128& held)
    {
        const __m128 half = _mm_set1_ps(0.5f);
        const __m128 a = _mm_sub_ps(half, level);
        held =
            _mm_and_ps(held, _mm_and_ps(_mm_cmpge_ps(a, _mm_setzero_ps()), _mm_cmple_ps(a, half)));
        const __m128 d = _mm_add_ps(_mm_sub_ps(x, level), dither);
        const __m128 fall = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(half, a), doubleFallHigh),
                                       _mm_mul_ps(a, doubleFallLow));
        const __m128 falling = _mm_add_ps(level, _mm_mul_ps(fall, d));
        const __m128 rising = _mm_add_ps(level, _mm_mul_ps(halfRisePositive, d));
        level = lanes::select(_mm_cmplt_ps(d, _mm_setzero_ps()), falling, rising);
        return level;
    }

    void store(VactrolFollower::Lanes& l) const { _mm_store_ps(l.state, level); }

    const __m128 fallHigh, fallLow, crossover, slope, risePositive, riseNegative;
    __m128 level;
    const __m128 halfRisePositive;
    // The falls doubled, exactly (allowsShortStep bounds them far below overflow).
    const __m128 doubleFallHigh = _mm_add_ps(fallHigh, fallHigh);
    const __m128 doubleFallLow = _mm_add_ps(fallLow, fallLow);
};

// Which step every lane allows, from the general law to the shortest path.
enum StepKind
{
    kGeneralStep,
    kShortStep,
    kFastStep
};

StepKind stepKind(const VactrolFollower::Lanes& l)
{
    if (FollowerRegisters::allowsFastStep(l)) return kFastStep;
    return FollowerRegisters::allowsShortStep(l) ? kShortStep : kGeneralStep;
}

template <StepKind kKind>
__m128 step(FollowerRegisters& r, __m128 x, __m128 dither)
{
    if (kKind == kFastStep) return r.stepFast(x, dither);
    return kKind == kShortStep ? r.stepShort(x, dither) : r.step(x, dither);
}

// The dither term of the next sample in every lane.
inline __m128 nextDither(__m128i& noise)
{
    return _mm_mul_ps(_mm_set1_ps(kDitherLevel), lanes::stepNoise(noise));
}

// The loops run on the lanes' inputs and outputs transposed into a sample per register: the
// recursion then holds only its state, coefficients and noise in registers.
template <StepKind kShort>
void runOne(VactrolFollower::Lanes& l)
{
    __m128 x[SignalBlock::kSize], y[SignalBlock::kSize];
    for (int i = 0; i < SignalBlock::kSize; i += 4) lanes::gather4(l.x, i, x + i);
    FollowerRegisters r(l);
    __m128i noise = _mm_load_si128(reinterpret_cast<const __m128i*>(l.seeds));
    for (int i = 0; i < SignalBlock::kSize; ++i) y[i] = step<kShort>(r, x[i], nextDither(noise));
    for (int i = 0; i < SignalBlock::kSize; i += 4) lanes::scatter4(y + i, i, l.y);
    r.store(l);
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
bool runOneHeld(VactrolFollower::Lanes& l)
{
    const __m128 half = _mm_set1_ps(0.5f);
    const __m128 zero = _mm_setzero_ps();
    __m128 level = _mm_load_ps(l.state);
    const __m128 start = _mm_sub_ps(half, level);
    const __m128 high = _mm_cmple_ps(start, zero);
    const __m128 low = _mm_cmpge_ps(start, half);
    if (_mm_movemask_ps(_mm_or_ps(high, low)) != 0xF) return false;
    // A lane stays held while upper >= 0.5 - level >= lower.
    const __m128 infinity = _mm_set1_ps(std::numeric_limits<float>::infinity());
    const __m128 upper = lanes::select(high, zero, infinity);
    const __m128 lower = lanes::select(high, lanes::negate(infinity), half);
    const __m128 fall = lanes::select(high, _mm_load_ps(l.fallHigh), _mm_load_ps(l.fallLow));
    const __m128 rise = _mm_mul_ps(_mm_mul_ps(_mm_set1_ps(2.0f), _mm_load_ps(l.rise)), half);
    __m128 x[SignalBlock::kSize], y[SignalBlock::kSize];
    for (int i = 0; i < SignalBlock::kSize; i += 4) lanes::gather4(l.x, i, x + i);
    __m128i noise = _mm_load_si128(reinterpret_cast<const __m128i*>(l.seeds));
    __m128 held = _mm_castsi128_ps(_mm_set1_epi32(-1));
    for (int i = 0; i < SignalBlock::kSize; ++i)
    {
        const __m128 a = _mm_sub_ps(half, level);
        held = _mm_and_ps(held, _mm_and_ps(_mm_cmple_ps(a, upper), _mm_cmpge_ps(a, lower)));
        const __m128 d = _mm_add_ps(_mm_sub_ps(x[i], level), nextDither(noise));
        // Both outcomes, then the one the sign of d picks: the choice waits on the comparison
        // off the level's path, not the multiplication on it.
        const __m128 falling = _mm_add_ps(level, _mm_mul_ps(fall, d));
        const __m128 rising = _mm_add_ps(level, _mm_mul_ps(rise, d));
        level = lanes::select(_mm_cmplt_ps(d, zero), falling, rising);
        y[i] = level;
    }
    if (_mm_movemask_ps(held) != 0xF) return false;
    for (int i = 0; i < SignalBlock::kSize; i += 4) lanes::scatter4(y + i, i, l.y);
    _mm_store_ps(l.state, level);
    return true;
}

// Nothing else in the followers' loop.
struct NoOtherLanes
{
    void step(int) {}
};

template <StepKind kShortA, StepKind kShortB, typename Other = NoOtherLanes>
__attribute__((always_inline)) inline void runTwo(VactrolFollower::Lanes& a,
                                                  VactrolFollower::Lanes& b, Other&& other = {})
{
    __m128 xa[SignalBlock::kSize], xb[SignalBlock::kSize];
    __m128 ya[SignalBlock::kSize], yb[SignalBlock::kSize];
    for (int i = 0; i < SignalBlock::kSize; i += 4)
    {
        lanes::gather4(a.x, i, xa + i);
        lanes::gather4(b.x, i, xb + i);
    }
    FollowerRegisters ra(a);
    FollowerRegisters rb(b);
    __m128i noiseA = _mm_load_si128(reinterpret_cast<const __m128i*>(a.seeds));
    __m128i noiseB = _mm_load_si128(reinterpret_cast<const __m128i*>(b.seeds));
    for (int i = 0; i < SignalBlock::kSize; ++i)
    {
        ya[i] = step<kShortA>(ra, xa[i], nextDither(noiseA));
        yb[i] = step<kShortB>(rb, xb[i], nextDither(noiseB));
        other.step(i);
    }
    for (int i = 0; i < SignalBlock::kSize; i += 4)
    {
        lanes::scatter4(ya + i, i, a.y);
        lanes::scatter4(yb + i, i, b.y);
    }
    ra.store(a);
    rb.store(b);
}

// runTwo<kFastStep, kFastStep> by stepInside, where every level of both sets starts from the
// crossover down to 0 (the followers of small controls stay there). Returns false, having
// written nothing of the followers' (other has stepped all the same), where a level leaves that
// range: the caller then runs the followers again by stepFast.
template <typename Other = NoOtherLanes>
__attribute__((always_inline)) inline bool
runTwoInside(VactrolFollower::Lanes& a, VactrolFollower::Lanes& b, Other&& other = {})
{
    FollowerRegisters ra(a);
    FollowerRegisters rb(b);
    __m128 xa[SignalBlock::kSize], xb[SignalBlock::kSize];
    __m128 ya[SignalBlock::kSize], yb[SignalBlock::kSize];
    for (int i = 0; i < SignalBlock::kSize; i += 4)
    {
        lanes::gather4(a.x, i, xa + i);
        lanes::gather4(b.x, i, xb + i);
    }
    __m128i noiseA = _mm_load_si128(reinterpret_cast<const __m128i*>(a.seeds));
    __m128i noiseB = _mm_load_si128(reinterpret_cast<const __m128i*>(b.seeds));
    __m128 heldA = _mm_castsi128_ps(_mm_set1_epi32(-1));
    __m128 heldB = heldA;
    for (int i = 0; i < SignalBlock::kSize; ++i)
    {
        ya[i] = ra.stepInside(xa[i], nextDither(noiseA), heldA);
        yb[i] = rb.stepInside(xb[i], nextDither(noiseB), heldB);
        other.step(i);
    }
    if (_mm_movemask_ps(_mm_and_ps(heldA, heldB)) != 0xF) return false;
    for (int i = 0; i < SignalBlock::kSize; i += 4)
    {
        lanes::scatter4(ya + i, i, a.y);
        lanes::scatter4(yb + i, i, b.y);
    }
    ra.store(a);
    rb.store(b);
    return true;
}

// Whether both sets start where runTwoInside may run.
bool bothInside(const VactrolFollower::Lanes& a, const VactrolFollower::Lanes& b)
{
    return FollowerRegisters(a).inside() && FollowerRegisters(b).inside();
}

// Two sets of lanes hold more vectors than SSE2's sixteen registers: with AVX-512's thirty-two
// (the same 128-bit operations, so the same bits; no fused multiply-add is built) the usual
// case need not spill them to memory.
#if VELKO_AVX2_DISPATCH
VELKO_AVX512_TARGET void runTwoFastWide(VactrolFollower::Lanes& a, VactrolFollower::Lanes& b)
{
    runTwo<kFastStep, kFastStep>(a, b);
}

VELKO_AVX512_TARGET void runTwoFastWideWith(VactrolFollower::Lanes& a, VactrolFollower::Lanes& b,
                                            FilterPairLanes& other)
{
    runTwo<kFastStep, kFastStep>(a, b, other);
}

VELKO_AVX512_TARGET bool runTwoInsideWide(VactrolFollower::Lanes& a, VactrolFollower::Lanes& b)
{
    return runTwoInside(a, b);
}

VELKO_AVX512_TARGET bool runTwoInsideWideWith(VactrolFollower::Lanes& a, VactrolFollower::Lanes& b,
                                              FilterPairLanes& other)
{
    return runTwoInside(a, b, other);
}
#endif

void runTwoFast(VactrolFollower::Lanes& a, VactrolFollower::Lanes& b)
{
    const bool inside = bothInside(a, b);
#if VELKO_AVX2_DISPATCH
    if (cpuHasWideRegisters())
    {
        if (!inside || !runTwoInsideWide(a, b)) runTwoFastWide(a, b);
        return;
    }
#endif
    if (!inside || !runTwoInside(a, b)) runTwo<kFastStep, kFastStep>(a, b);
}

// Where the block by stepInside does not hold, the followers run again alone: the filters have
// stepped already.
void runTwoFastWith(VactrolFollower::Lanes& a, VactrolFollower::Lanes& b, FilterPairLanes& other)
{
    const bool inside = bothInside(a, b);
#if VELKO_AVX2_DISPATCH
    if (cpuHasWideRegisters())
    {
        if (!inside)
            runTwoFastWideWith(a, b, other);
        else if (!runTwoInsideWideWith(a, b, other))
            runTwoFastWide(a, b);
        return;
    }
#endif
    if (!inside)
        runTwo<kFastStep, kFastStep>(a, b, other);
    else if (!runTwoInside(a, b, other))
        runTwo<kFastStep, kFastStep>(a, b);
}

// runLanes(a, b) with the other filters in the loop.
void runLanesWith(VactrolFollower::Lanes& a, VactrolFollower::Lanes& b, FilterPairLanes& other)
{
    const StepKind kindA = stepKind(a);
    const StepKind kindB = stepKind(b);
    if (kindA == kFastStep && kindB == kFastStep)
        runTwoFastWith(a, b, other);
    else if (kindA != kGeneralStep && kindB != kGeneralStep)
        runTwo<kShortStep, kShortStep>(a, b, other);
    else if (kindA != kGeneralStep)
        runTwo<kShortStep, kGeneralStep>(a, b, other);
    else if (kindB != kGeneralStep)
        runTwo<kGeneralStep, kShortStep>(a, b, other);
    else
        runTwo<kGeneralStep, kGeneralStep>(a, b, other);
}

} // namespace

void VactrolFollower::runLanes(Lanes& l)
{
    switch (stepKind(l))
    {
    case kFastStep:
        if (!runOneHeld(l)) runOne<kFastStep>(l);
        break;
    case kShortStep:
        runOne<kShortStep>(l);
        break;
    case kGeneralStep:
        runOne<kGeneralStep>(l);
        break;
    }
}

void VactrolFollower::runLanes(Lanes& a, Lanes& b)
{
    const StepKind kindA = stepKind(a);
    const StepKind kindB = stepKind(b);
    // Both fast, the usual case, or else each at most short (a fast set of lanes allows the
    // short step too).
    if (kindA == kFastStep && kindB == kFastStep)
        runTwoFast(a, b);
    else if (kindA != kGeneralStep && kindB != kGeneralStep)
        runTwo<kShortStep, kShortStep>(a, b);
    else if (kindA != kGeneralStep)
        runTwo<kShortStep, kGeneralStep>(a, b);
    else if (kindB != kGeneralStep)
        runTwo<kGeneralStep, kShortStep>(a, b);
    else
        runTwo<kGeneralStep, kGeneralStep>(a, b);
}

#else

void VactrolFollower::followLanes(VactrolFollower* const* followers, const SignalBlock* const* in,
                                  SignalBlock* const* out, const uint32_t* noiseSeeds, int count)
{
    NoiseGen& shared = globalNoise();
    const uint32_t kept = shared.seed;
    for (int k = 0; k < count; ++k)
    {
        shared.seed = noiseSeeds[k];
        *out[k] = (*followers[k])(*in[k]);
    }
    shared.seed = kept;
}

void VactrolFollower::followLanes(const Group& first, const Group& second, int count)
{
    followLanes(first.followers, first.in, first.out, first.noiseSeeds, count);
    followLanes(second.followers, second.in, second.out, second.noiseSeeds, count);
}

#endif

} // namespace ka
