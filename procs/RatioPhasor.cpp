// The small-fraction recogniser and the ratio phasor.
#include "procs/RatioPhasor.h"

#include "core/InlineRounding.h"
#include "core/Lanes.h"
#include "core/MathUtils.h"
#include "core/VectorMath.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace ka
{

namespace
{
constexpr float kFractionTolerance = 0.001f;
constexpr int32_t kMaxNumerator = 8;
constexpr int32_t kMaxDenominator = 4;
// The correction's strength per unit of sync gain.
constexpr float kSyncStrength = 10.0f;

// Brings an advanced phase back into [0, 1). One step never takes more than a whole cycle at
// ordinary rates, so one subtraction does; a larger step (a huge ratio) keeps only the fraction,
// and a phase made infinite starts again from 0 rather than staying there.
float wrapPhase(float phase)
{
    if (phase >= 1.0f)
    {
        phase -= 1.0f;
        if (phase >= 1.0f) phase -= inlineFloor(phase);
    }
    return std::isfinite(phase) ? phase : 0.0f;
}
} // namespace

SmallFraction floatToSmallFraction(float x)
{
    for (int32_t i = 1; i <= kMaxNumerator; ++i)
        for (int32_t j = 1; j <= kMaxDenominator; ++j)
        {
            const float value = static_cast<float>(i) / static_cast<float>(j);
            if (std::fabs(x - value) < kFractionTolerance) return {i, j};
        }
    return {};
}

void RatioPhasor::takeRatio(float r)
{
    if (!(r == ratio))
    {
        ratio = r;
        const SmallFraction f = floatToSmallFraction(r);
        numerator = f.numerator;
        denominator = f.denominator;
    }
}

SignalBlock RatioPhasor::operator()(const SignalBlock& master, const SignalBlock& ratioBlock)
{
    takeRatio(ratioBlock[SignalBlock::kSize - 1]);
    if (master[0] < 0.0f)
    {
        phase = 0.0f;
        return SignalBlock(kStoppedMarker);
    }
    SignalBlock out;
    run(master, out);
    return out;
}

void RatioPhasor::run(const SignalBlock& master, SignalBlock& out)
{
    if (denominator == 0)
    {
        for (int i = 0; i < SignalBlock::kSize; ++i)
        {
            const float x = master[i];
            float step = ratio * (x - previous);
            if (!(step > 0.0f)) step = 0.0f; // a wrap of the master, or a NaN, adds nothing
            previous = x;
            phase = wrapPhase(phase + step);
            out[i] = phase;
        }
        return;
    }

    const float n = static_cast<float>(numerator);
    const float q = n / static_cast<float>(denominator);
    const float g = kSyncStrength * syncGain;
    for (int i = 0; i < SignalBlock::kSize; ++i)
    {
        const float x = master[i];
        const float d = (x - previous) * q;
        previous = x;
        // A whole number exactly when the output sits on a locked position.
        const float e = (x - phase / q) * n;
        const float correction = (inlineRound(e) - e) / n * g;
        float step = (d > 0.0f ? d : 0.0f) - correction;
        if (!(step > 0.0f)) step = 0.0f;
        phase = wrapPhase(phase + step);
        out[i] = phase;
    }
}

#if VELKO_SSE2

namespace
{
using lanes::select;

// inlineRound(e) - e in every lane. Below 2^23 in magnitude the truncation t is exact (never
// -0) and so is the fraction f = e - t; the rounding moves t by adj (1, -1 or 0), and adj - f is
// the same real number as round(e) - e, so its float is the same, a zero included (+0 both
// ways). Beyond 2^23 (and for NaN) e is its own rounding: e - e.
// Small: every lane's e is known to lie below 2^23 in magnitude, so the offset needs no choice.
template <bool Small = false>
inline __attribute__((always_inline)) __m128 roundingOffset(__m128 e)
{
    const __m128 t = _mm_cvtepi32_ps(_mm_cvttps_epi32(e));
    const __m128 fraction = _mm_sub_ps(e, t);
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 up = _mm_and_ps(_mm_cmpge_ps(fraction, _mm_set1_ps(0.5f)), one);
    const __m128 down = _mm_and_ps(_mm_cmple_ps(fraction, _mm_set1_ps(-0.5f)), one);
    const __m128 offset = _mm_sub_ps(_mm_sub_ps(up, down), fraction);
    if (Small) return offset;
    return select(_mm_cmplt_ps(lanes::abs(e), _mm_set1_ps(8388608.0f)), offset, _mm_sub_ps(e, e));
}

// The phase, or 0 in lanes where it is infinite or NaN.
inline __attribute__((always_inline)) __m128 finiteOrZero(__m128 phase)
{
    const __m128 finite =
        _mm_cmplt_ps(lanes::abs(phase), _mm_set1_ps(std::numeric_limits<float>::infinity()));
    return _mm_and_ps(finite, phase);
}

// wrapPhase in every lane; the rare lane a step took more than a whole cycle past 1 is finished
// by the scalar code.
template <bool MayTurnNonFinite = true>
inline __attribute__((always_inline)) __m128 wrapLanes(__m128 phase)
{
    const __m128 one = _mm_set1_ps(1.0f);
    // Wraps are rare: a branch on them keeps the selection out of the phase's chain of
    // latencies from one sample to the next.
    const __m128 wraps = _mm_cmpge_ps(phase, one);
    if (_mm_movemask_ps(wraps) == 0) return MayTurnNonFinite ? finiteOrZero(phase) : phase;
    phase = select(wraps, _mm_sub_ps(phase, one), phase);
    if (_mm_movemask_ps(_mm_cmpge_ps(phase, one)) != 0)
    {
        alignas(16) float p[4];
        _mm_store_ps(p, phase);
        for (float& x : p)
            if (x >= 1.0f) x -= inlineFloor(x);
        phase = _mm_load_ps(p);
    }
    return MayTurnNonFinite ? finiteOrZero(phase) : phase;
}

// Whether x is a power of two whose reciprocal is one too: dividing by it is then exactly
// multiplying by that reciprocal, every rounding, zero, infinity and NaN alike.
bool isPowerOfTwo(float x)
{
    const std::uint32_t bits = bitsFromFloat(x);
    const std::uint32_t exponent = bits >> 23;
    return (bits & 0x007FFFFFu) == 0 && exponent > 1 && exponent < 253;
}

// The loops of run() for four phasors at once: lanes whose ratio is a small fraction take the
// locked step, the others the free one; a kind no lane needs is not computed. ByReciprocal: every
// lane's n and n / d are powers of two, so the divisions of the locked step, the slow links of
// its chain, are multiplications giving the same floats. Unit: every lane locks at 1/1, where
// those multiplications are by 1 and are left out (the values they would pass on unchanged, or
// a denormal they would flush, compare and subtract alike).
//
// Finite: every master sample and every lane's state and gain are bounded and no lane runs
// free, so no step can be infinite or NaN and the check that puts a non-finite phase back to 0
// is left out.
template <bool AnyLocked, bool AnyFree, bool ByReciprocal, bool Unit = false, bool Finite = false>
void runLanes(RatioPhasor* const* p, const SignalBlock* const* masters, SignalBlock* const* outs)
{
    constexpr int kSize = SignalBlock::kSize;
    alignas(16) float v[8][4];
    alignas(16) std::int32_t locked[4];
    for (int k = 0; k < 4; ++k)
    {
        const RatioPhasor& r = *p[k];
        const float n = static_cast<float>(r.numerator);
        const float q = r.denominator != 0 ? n / static_cast<float>(r.denominator) : 1.0f;
        locked[k] = r.denominator != 0 ? -1 : 0;
        v[0][k] = r.phase;
        v[1][k] = r.previous;
        v[2][k] = r.ratio;
        v[3][k] = ByReciprocal ? 1.0f / n : n;
        v[4][k] = ByReciprocal ? 1.0f / q : q;
        v[5][k] = kSyncStrength * r.syncGain;
        v[6][k] = n;
        v[7][k] = q;
    }
    __m128 phase = _mm_load_ps(v[0]);
    __m128 previous = _mm_load_ps(v[1]);
    const __m128 ratio = _mm_load_ps(v[2]);
    const __m128 byN = _mm_load_ps(v[3]);
    const __m128 byQ = _mm_load_ps(v[4]);
    const __m128 g = _mm_load_ps(v[5]);
    const __m128 n = _mm_load_ps(v[6]);
    const __m128 q = _mm_load_ps(v[7]);
    const __m128 isLocked =
        _mm_castsi128_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(locked)));
    const __m128 zero = _mm_setzero_ps();
    const float* in[4] = {masters[0]->v, masters[1]->v, masters[2]->v, masters[3]->v};
    float* out[4] = {outs[0]->v, outs[1]->v, outs[2]->v, outs[3]->v};
    for (int i = 0; i < kSize; i += 4)
    {
        __m128 xs[4], ys[4];
        lanes::gather4(in, i, xs);
        for (int j = 0; j < 4; ++j)
        {
            const __m128 x = xs[j];
            __m128 step = zero;
            // max(a, 0) is a > 0 ? a : 0, NaN giving 0, as the scalar tests.
            if (AnyLocked)
            {
                const __m128 d =
                    Unit ? _mm_sub_ps(x, previous) : _mm_mul_ps(_mm_sub_ps(x, previous), q);
                const __m128 phaseByQ = Unit           ? phase
                                        : ByReciprocal ? _mm_mul_ps(phase, byQ)
                                                       : _mm_div_ps(phase, q);
                const __m128 e =
                    Unit ? _mm_sub_ps(x, phaseByQ) : _mm_mul_ps(_mm_sub_ps(x, phaseByQ), n);
                const __m128 forward = _mm_max_ps(d, zero);
                if (_mm_movemask_ps(_mm_cmplt_ps(lanes::abs(e), _mm_set1_ps(0.5f))) == 0xF)
                {
                    // Near a locked position, as a locked phasor nearly always is, e rounds to
                    // 0 and the offset is -e (+0 for either zero): subtracting (-e / n) x g is
                    // adding (e / n) x g, and since forward is never -0 a zero correction of
                    // either sign leaves it alike. The branch, on e alone, keeps the rounding
                    // out of the phase's chain of latencies from one sample to the next.
                    const __m128 eByN = Unit           ? e
                                        : ByReciprocal ? _mm_mul_ps(e, byN)
                                                       : _mm_div_ps(e, n);
                    step = _mm_add_ps(forward, _mm_mul_ps(eByN, g));
                }
                else
                {
                    // Bounded inputs at 1/1 keep |e| = |x - phase| within 2^21.
                    const __m128 offset = roundingOffset < Unit && Finite > (e);
                    const __m128 offsetByN = Unit           ? offset
                                             : ByReciprocal ? _mm_mul_ps(offset, byN)
                                                            : _mm_div_ps(offset, n);
                    step = _mm_sub_ps(forward, _mm_mul_ps(offsetByN, g));
                }
                // The outer max changes the step only where it is not above 0 (a master that
                // wraps or stops): rare, so a branch keeps it out of the phase's chain.
                if (_mm_movemask_ps(_mm_cmpngt_ps(step, zero)) != 0) step = _mm_max_ps(step, zero);
            }
            if (AnyFree)
            {
                const __m128 s = _mm_max_ps(_mm_mul_ps(ratio, _mm_sub_ps(x, previous)), zero);
                step = AnyLocked ? select(isLocked, step, s) : s;
            }
            previous = x;
            phase = wrapLanes<!Finite>(_mm_add_ps(phase, step));
            ys[j] = phase;
        }
        lanes::scatter4(ys, i, out);
    }
    _mm_store_ps(v[0], phase);
    _mm_store_ps(v[1], previous);
    for (int k = 0; k < 4; ++k)
    {
        p[k]->phase = v[0][k];
        p[k]->previous = v[1][k];
    }
}

#if VELKO_AVX2_DISPATCH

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

// Whether the guesses of one phasor hold over the block, eight samples at a time.
VELKO_AVX2_TARGET bool unitGuessHoldsAvx2(const float* master, const UnitGuess& u)
{
    const __m256 zero = _mm256_setzero_ps();
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 half = _mm256_set1_ps(0.5f);
    const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
    const __m256 distance = _mm256_set1_ps(u.distance);
    const __m256 g = _mm256_set1_ps(u.gain);
    __m256 held = _mm256_castsi256_ps(_mm256_set1_epi32(-1));
    for (int i = 0; i < SignalBlock::kSize; i += 8)
    {
        const __m256 x = _mm256_loadu_ps(master + i);
        __m256 previous, phase;
        if (i == 0)
        {
            previous = _mm256_setr_ps(u.previous, master[0], master[1], master[2], master[3],
                                      master[4], master[5], master[6]);
            phase = _mm256_blend_ps(_mm256_sub_ps(previous, distance), _mm256_set1_ps(u.phase), 1);
        }
        else
        {
            previous = _mm256_loadu_ps(master + i - 1);
            phase = _mm256_sub_ps(previous, distance);
        }
        const __m256 guess = _mm256_sub_ps(x, distance);
        const __m256 e = _mm256_sub_ps(x, phase);
        const __m256 step =
            _mm256_add_ps(_mm256_max_ps(_mm256_sub_ps(x, previous), zero), _mm256_mul_ps(e, g));
        const __m256 next = _mm256_add_ps(phase, step);
        const __m256 common = _mm256_and_ps(
            _mm256_and_ps(_mm256_cmp_ps(_mm256_and_ps(e, magnitude), half, _CMP_LT_OS),
                          _mm256_cmp_ps(step, zero, _CMP_GT_OS)),
            _mm256_and_ps(_mm256_cmp_ps(next, one, _CMP_LT_OS),
                          _mm256_castsi256_ps(_mm256_cmpeq_epi32(_mm256_castps_si256(next),
                                                                 _mm256_castps_si256(guess)))));
        held = _mm256_and_ps(held, common);
    }
    return _mm256_movemask_ps(held) == 0xFF;
}

bool guessUnitLanes(RatioPhasor* const* p, const SignalBlock* const* masters,
                    SignalBlock* const* outs, int count)
{
    constexpr int kSize = SignalBlock::kSize;
    // Four samples at a time the checks take about as long as the chain of steps.
    if (!cpuHasAvx2()) return false;
    UnitGuess u[4];
    for (int k = 0; k < count; ++k)
    {
        const RatioPhasor& r = *p[k];
        u[k] = {r.previous - r.phase, r.phase, r.previous, kSyncStrength * r.syncGain};
        if (!unitGuessHoldsAvx2(masters[k]->v, u[k])) return false;
    }
    for (int k = 0; k < count; ++k)
    {
        const float* master = masters[k]->v;
        p[k]->previous = master[kSize - 1];
        const __m128 distance = _mm_set1_ps(u[k].distance);
        for (int i = 0; i < kSize; i += 4)
            _mm_store_ps(outs[k]->v + i, _mm_sub_ps(_mm_load_ps(master + i), distance));
        p[k]->phase = outs[k]->v[kSize - 1];
    }
    return true;
}

#endif

} // namespace

void ratioPhasorLanes(RatioPhasor* const* phasors, const SignalBlock* const* masters,
                      const SignalBlock* const* ratios, SignalBlock* const* outs, int count)
{
    // Stopped masters are settled here; the running phasors go into the lanes.
    RatioPhasor* running[4];
    const SignalBlock* runningMasters[4];
    SignalBlock* runningOuts[4];
    int n = 0;
    for (int k = 0; k < count; ++k)
    {
        RatioPhasor& p = *phasors[k];
        p.takeRatio(ratios[k]->v[SignalBlock::kSize - 1]);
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
    // Lanes nobody uses repeat the first phasor, from a copy, into a block nobody reads.
    RatioPhasor spare = *running[0];
    SignalBlock unused;
    bool anyLocked = false, anyFree = false, powersOfTwo = true, unit = true;
    for (int k = 0; k < 4; ++k)
    {
        if (k >= n)
        {
            running[k] = &spare;
            runningMasters[k] = runningMasters[0];
            runningOuts[k] = &unused;
        }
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
    }
    // Masters, states and gains all within 2^20 in magnitude (NaN is not) keep every locked
    // step finite.
    const auto bounded = [](__m128 v)
    { return _mm_movemask_ps(_mm_cmpnlt_ps(lanes::abs(v), _mm_set1_ps(1048576.0f))) == 0; };
    bool finite = true;
    for (int k = 0; k < 4 && finite; ++k)
    {
        const RatioPhasor& r = *running[k];
        finite = bounded(_mm_setr_ps(r.phase, r.previous, kSyncStrength * r.syncGain, 0.0f));
        for (int i = 0; i < SignalBlock::kSize && finite; i += 4)
            finite = bounded(_mm_load_ps(runningMasters[k]->v + i));
    }
    if (anyLocked && anyFree)
        runLanes<true, true, false>(running, runningMasters, runningOuts);
    else if (unit && finite)
    {
#if VELKO_AVX2_DISPATCH
        if (guessUnitLanes(running, runningMasters, runningOuts, n)) return;
#endif
        runLanes<true, false, true, true, true>(running, runningMasters, runningOuts);
    }
    else if (unit)
        runLanes<true, false, true, true>(running, runningMasters, runningOuts);
    else if (anyLocked && powersOfTwo && finite)
        runLanes<true, false, true, false, true>(running, runningMasters, runningOuts);
    else if (anyLocked && powersOfTwo)
        runLanes<true, false, true>(running, runningMasters, runningOuts);
    else if (anyLocked && finite)
        runLanes<true, false, false, false, true>(running, runningMasters, runningOuts);
    else if (anyLocked)
        runLanes<true, false, false>(running, runningMasters, runningOuts);
    else
        runLanes<false, true, false>(running, runningMasters, runningOuts);
}

#else

void ratioPhasorLanes(RatioPhasor* const* phasors, const SignalBlock* const* masters,
                      const SignalBlock* const* ratios, SignalBlock* const* outs, int count)
{
    for (int k = 0; k < count; ++k) *outs[k] = (*phasors[k])(*masters[k], *ratios[k]);
}

#endif

} // namespace ka
