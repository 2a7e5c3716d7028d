// Coefficients and the per-sample law of ka::VactrolFollower.
#include "voice/VactrolFollower.h"

#include "core/Lanes.h"
#include "core/Noise.h"

#include <cmath>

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
void VactrolFollower::loadLanes(const Group& g, int count, Lanes& l, SignalBlock& scratch)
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
        l.y[k] = k < count ? g.out[k]->v : scratch.v;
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
    SignalBlock scratch;
    loadLanes(g, count, l, scratch);
    runLanes(l);
    keepLanes(g, count, l);
}

void VactrolFollower::followLanes(const Group& first, const Group& second, int count)
{
    Lanes a, b;
    SignalBlock scratchA, scratchB;
    loadLanes(first, count, a, scratchA);
    loadLanes(second, count, b, scratchB);
    runLanes(a, b);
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
          noise(_mm_load_si128(reinterpret_cast<const __m128i*>(l.seeds))),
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
    __m128 step(__m128 x)
    {
        const __m128 zero = _mm_setzero_ps();
        const __m128 one = _mm_set1_ps(1.0f);
        const __m128 d = _mm_add_ps(_mm_sub_ps(x, level),
                                    _mm_mul_ps(_mm_set1_ps(kDitherLevel), lanes::stepNoise(noise)));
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
    __m128 stepShort(__m128 x)
    {
        const __m128 zero = _mm_setzero_ps();
        const __m128 one = _mm_set1_ps(1.0f);
        const __m128 d = _mm_add_ps(_mm_sub_ps(x, level),
                                    _mm_mul_ps(_mm_set1_ps(kDitherLevel), lanes::stepNoise(noise)));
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

    void store(VactrolFollower::Lanes& l) const { _mm_store_ps(l.state, level); }

    const __m128 fallHigh, fallLow, crossover, slope, risePositive, riseNegative;
    __m128i noise;
    __m128 level;
    const __m128 halfRisePositive;
};

template <bool kShort>
__m128 step(FollowerRegisters& r, __m128 x)
{
    return kShort ? r.stepShort(x) : r.step(x);
}

template <bool kShort>
void runOne(VactrolFollower::Lanes& l)
{
    FollowerRegisters r(l);
    for (int i = 0; i < SignalBlock::kSize; i += 4)
    {
        __m128 xs[4], ys[4];
        lanes::gather4(l.x, i, xs);
        for (int n = 0; n < 4; ++n) ys[n] = step<kShort>(r, xs[n]);
        lanes::scatter4(ys, i, l.y);
    }
    r.store(l);
}

template <bool kShortA, bool kShortB>
void runTwo(VactrolFollower::Lanes& a, VactrolFollower::Lanes& b)
{
    FollowerRegisters ra(a);
    FollowerRegisters rb(b);
    for (int i = 0; i < SignalBlock::kSize; i += 4)
    {
        __m128 xa[4], xb[4], ya[4], yb[4];
        lanes::gather4(a.x, i, xa);
        lanes::gather4(b.x, i, xb);
        for (int n = 0; n < 4; ++n)
        {
            ya[n] = step<kShortA>(ra, xa[n]);
            yb[n] = step<kShortB>(rb, xb[n]);
        }
        lanes::scatter4(ya, i, a.y);
        lanes::scatter4(yb, i, b.y);
    }
    ra.store(a);
    rb.store(b);
}

} // namespace

void VactrolFollower::runLanes(Lanes& l)
{
    if (FollowerRegisters::allowsShortStep(l))
        runOne<true>(l);
    else
        runOne<false>(l);
}

void VactrolFollower::runLanes(Lanes& a, Lanes& b)
{
    const bool shortA = FollowerRegisters::allowsShortStep(a);
    const bool shortB = FollowerRegisters::allowsShortStep(b);
    if (shortA && shortB)
        runTwo<true, true>(a, b);
    else if (shortA)
        runTwo<true, false>(a, b);
    else if (shortB)
        runTwo<false, true>(a, b);
    else
        runTwo<false, false>(a, b);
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
