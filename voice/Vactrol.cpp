// The vactrol's registration, coefficients and per-sample law.
#include "voice/Vactrol.h"

#include "core/Lanes.h"
#include "core/Noise.h"
#include "core/VectorMath.h"
#include "voice/LopassGate.h"
#include "voice/VactrolFollower.h"

#include <cmath>
#include <limits>

namespace
{
KAProcRegistryEntry<KAProcVactrol> entry("vactrol");
KAProcParam<KAProcVactrol> decayParam("decay");
KAProcInput<KAProcVactrol> input("in");
KAProcOutput<KAProcVactrol> output("out");

const ka::Symbol kDecay("decay");
const float kDitherLevel = static_cast<float>(std::pow(10.0, -6.0));
constexpr float kTwoPi = 6.2831855f;
} // namespace

KAProcVactrol::KAProcVactrol()
{
    info_.setParamProperty(kDecay, KAProperty(1.0f));
}

void KAProcVactrol::doParams()
{
    float d = getFloatParam(kDecay);
    if (d != d) d = 1.0f;
    if (d <= -0.05f) d = 0.0f;
    const float t = getContextInverseSampleRate();
    attack_ = std::sin(kTwoPi * t * 0.16f / (0.0001f * d + 0.0001f));
    fastRelease_ = std::sin(kTwoPi * t * 0.16f / (0.01f * d + 0.0005f));
    slowRelease_ = std::sin(kTwoPi * t * 0.16f / (d + 0.05f));
    knee_ = 0.5f;
    kneeSlope_ = 2.0f;
}

void KAProcVactrol::process()
{
    if (takeParamsChanged()) doParams();
    const float* x = in(1).getData();
    float* out = this->out(1).getData();
    uint32_t noise = ka::globalNoise().seed;
    float y = state_;
    for (int n = 0; n < 64; ++n)
    {
        const float delta = x[n] - y + kDitherLevel * ka::stepNoise(noise);
        const float s = delta < 0.0f ? -1.0f : 1.0f;
        float w = (knee_ - y) * kneeSlope_;
        w = w > 0.0f ? w : 0.0f;
        w = w < 1.0f ? w : 1.0f;
        const float k = 0.5f * ((1.0f + s) * attack_ +
                                (1.0f - s) * ((1.0f - w) * fastRelease_ + w * slowRelease_));
        y = y + k * delta;
        out[n] = y;
    }
    ka::globalNoise().seed = noise;
    // A level that went non-finite (a NaN or infinite input) starts again from 0.
    state_ = std::isfinite(y) ? y : 0.0f;
}

#if VELKO_SSE2

// The loop of process() with vactrol k in lane k, each lane stepping its own noise state. The
// law is the follower's: attack is its rise, the two releases its falls above and below the knee.
void KAProcVactrol::processLanes(KAProc* const* procs, const std::uint32_t* noiseSeeds, int count)
{
    alignas(16) float scratch[64];
    ka::VactrolFollower::Lanes l;
    loadLanes(procs, noiseSeeds, count, l, scratch);
    ka::VactrolFollower::runLanes(l);
    keepLanes(procs, count, l);
}

namespace
{
namespace L = ka::lanes;
constexpr int kVector = 64;

// What runHeldWithAmplifiers wrote.
enum class Written
{
    nothing,
    vactrols, // the vactrols' outputs and states; the gates must run on their own
    both
};

// The gates of runHeldWithAmplifiers: their inputs, outputs and noise states by lane.
struct AmplifierLanes
{
    const float* x[4];
    float* out[4];
    alignas(16) std::uint32_t seeds[4];
    // Each lane's last two outputs, for the gates' history.
    alignas(16) float last[4], beforeLast[4];
};

// ka::stepNoise in every lane, written with the compiler's vector types so that a build of the
// loop for processors that multiply 32-bit lanes in one instruction uses it: the wrapping
// multiplication and addition give the same states either way.
typedef std::uint32_t NoiseStates __attribute__((vector_size(16)));
__attribute__((always_inline)) inline __m128 stepNoise(__m128i& state)
{
    NoiseStates s = reinterpret_cast<NoiseStates>(state);
    s = s * 1664525u + 1013904223u;
    state = reinterpret_cast<__m128i>(s);
    const __m128i bits = _mm_or_si128(_mm_srli_epi32(state, 9), _mm_set1_epi32(0x3F800000));
    return _mm_sub_ps(_mm_mul_ps(_mm_castsi128_ps(bits), _mm_set1_ps(2.0f)), _mm_set1_ps(3.0f));
}

// a where d < 0, else b (a NaN d gives b), as lanes::select of the comparison gives it; written
// with the compiler's vector types, so that processors with a blend instruction take one.
typedef float FloatLanes __attribute__((vector_size(16)));
__attribute__((always_inline)) inline __m128 whereNegative(__m128 d, __m128 a, __m128 b)
{
    const FloatLanes zero = {0.0f, 0.0f, 0.0f, 0.0f};
    return reinterpret_cast<__m128>(reinterpret_cast<FloatLanes>(d) < zero
                                        ? reinterpret_cast<FloatLanes>(a)
                                        : reinterpret_cast<FloatLanes>(b));
}

// The vactrols' vector as the follower's lanes run it where every level stays on one side of the
// fall's blend (the crossover 0.5 and the slope 2 of every vactrol, the rise and falls from +0 to
// 1e30): at or above the crossover the fall is fallHigh, so far below it that 0.5 - level rounds
// to 0.5 or more it is fallLow, and each step takes h = d < 0 ? fall : rise, the rise being
// (2 rise) x 0.5, in level + h d, as the follower's lanes do there. In the same loop each gate's
// amplifier, in x level + dither x noise, which is its filter's output while that output is
// finite (the filter's history comes in finite). Nothing is written where a level leaves its
// side or starts in between; the gates are left to run alone where an output is not finite.
__attribute__((always_inline)) inline Written runHeldWithAmplifiers(ka::VactrolFollower::Lanes& l,
                                                                    AmplifierLanes& g)
{
    const __m128 zero = _mm_setzero_ps();
    const __m128 half = _mm_set1_ps(0.5f);
    const __m128i limit = _mm_castps_si128(_mm_set1_ps(1e30f));
    __m128i outside = _mm_setzero_si128();
    for (const float* c : {l.rise, l.fallHigh, l.fallLow})
    {
        const __m128i bits = _mm_castps_si128(_mm_load_ps(c));
        outside = _mm_or_si128(outside, _mm_or_si128(_mm_cmpgt_epi32(bits, limit),
                                                     _mm_cmpgt_epi32(_mm_setzero_si128(), bits)));
    }
    const __m128 usual = _mm_and_ps(_mm_cmpeq_ps(_mm_load_ps(l.crossover), half),
                                    _mm_cmpeq_ps(_mm_load_ps(l.slope), _mm_set1_ps(2.0f)));
    if (_mm_movemask_epi8(outside) != 0 || _mm_movemask_ps(usual) != 0xF) return Written::nothing;
    __m128 level = _mm_load_ps(l.state);
    const __m128 start = _mm_sub_ps(half, level);
    const __m128 high = _mm_cmple_ps(start, zero);
    const __m128 low = _mm_cmpge_ps(start, half);
    if (_mm_movemask_ps(_mm_or_ps(high, low)) != 0xF) return Written::nothing;
    // A lane stays on its side while upper >= 0.5 - level >= lower.
    const __m128 infinity = _mm_set1_ps(std::numeric_limits<float>::infinity());
    const __m128 upper = L::select(high, zero, infinity);
    const __m128 lower = L::select(high, L::negate(infinity), half);
    const __m128 fall = L::select(high, _mm_load_ps(l.fallHigh), _mm_load_ps(l.fallLow));
    const __m128 rise = _mm_mul_ps(_mm_mul_ps(_mm_set1_ps(2.0f), _mm_load_ps(l.rise)), half);
    const __m128 dither = _mm_set1_ps(kDitherLevel);
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));

    // The inputs come in and the levels go out four samples at a time, beside the levels' chain
    // of latencies rather than before and after it. The levels are written before it is known
    // whether every lane kept to its side: where one did not, the follower's lanes write them
    // again (from the vactrols' inputs, which no output of the pair shares). The gates' outputs
    // wait for that answer, since one of them may share its buffer with a vactrol's input.
    __m128 amplified[kVector];
    __m128i noise = _mm_load_si128(reinterpret_cast<const __m128i*>(l.seeds));
    __m128i gateNoise = _mm_load_si128(reinterpret_cast<const __m128i*>(g.seeds));
    __m128 held = _mm_castsi128_ps(_mm_set1_epi32(-1));
    __m128 unlike = zero;
    for (int i = 0; i < kVector; i += 4)
    {
        __m128 x[4], a[4], levels[4];
        L::gather4(l.x, i, x);
        L::gather4(g.x, i, a);
        for (int n = 0; n < 4; ++n)
        {
            const __m128 distance = _mm_sub_ps(half, level);
            held = _mm_and_ps(
                held, _mm_and_ps(_mm_cmple_ps(distance, upper), _mm_cmpge_ps(distance, lower)));
            const __m128 d =
                _mm_add_ps(_mm_sub_ps(x[n], level), _mm_mul_ps(dither, stepNoise(noise)));
            // Both outcomes, then the one the sign of d picks, off the level's path.
            const __m128 falling = _mm_add_ps(level, _mm_mul_ps(fall, d));
            const __m128 rising = _mm_add_ps(level, _mm_mul_ps(rise, d));
            level = whereNegative(d, falling, rising);
            levels[n] = level;
            const __m128 xn =
                _mm_add_ps(_mm_mul_ps(a[n], level), _mm_mul_ps(dither, stepNoise(gateNoise)));
            // Not below infinity in magnitude (NaN included).
            unlike = _mm_or_ps(unlike, _mm_cmpnlt_ps(_mm_and_ps(xn, magnitude), infinity));
            amplified[i + n] = xn;
        }
        L::scatter4(levels, i, l.y);
    }
    if (_mm_movemask_ps(held) != 0xF) return Written::nothing;
    _mm_store_ps(l.state, level);
    if (_mm_movemask_ps(unlike) != 0) return Written::vactrols;
    for (int i = 0; i < kVector; i += 4) L::scatter4(amplified + i, i, g.out);
    _mm_store_ps(g.last, amplified[kVector - 1]);
    _mm_store_ps(g.beforeLast, amplified[kVector - 2]);
    return Written::both;
}

Written runHeldWithAmplifiersSse2(ka::VactrolFollower::Lanes& l, AmplifierLanes& g)
{
    return runHeldWithAmplifiers(l, g);
}

#if VELKO_AVX2_DISPATCH
// The same operations, the noise's multiplications one instruction each.
VELKO_AVX2_TARGET Written runHeldWithAmplifiersAvx2(ka::VactrolFollower::Lanes& l,
                                                    AmplifierLanes& g)
{
    return runHeldWithAmplifiers(l, g);
}
#endif
} // namespace

void KAProcVactrol::loadLanes(KAProc* const* procs, const std::uint32_t* noiseSeeds, int count,
                              ka::VactrolFollower::Lanes& l, float* scratch)
{
    for (int k = 0; k < ka::VactrolFollower::kMaxLanes; ++k)
    {
        auto* v = static_cast<KAProcVactrol*>(procs[k < count ? k : 0]);
        if (k < count && v->takeParamsChanged()) v->doParams();
        l.x[k] = v->in(1).getData();
        l.y[k] = k < count ? v->out(1).getData() : scratch;
        l.rise[k] = v->attack_;
        l.fallHigh[k] = v->fastRelease_;
        l.fallLow[k] = v->slowRelease_;
        l.crossover[k] = v->knee_;
        l.slope[k] = v->kneeSlope_;
        l.state[k] = v->state_;
        l.seeds[k] = noiseSeeds[k < count ? k : 0];
    }
}

void KAProcVactrol::keepLanes(KAProc* const* procs, int count, const ka::VactrolFollower::Lanes& l)
{
    // A level that went non-finite (a NaN or infinite input) starts again from 0.
    for (int k = 0; k < count; ++k)
        static_cast<KAProcVactrol*>(procs[k])->state_ =
            std::isfinite(l.state[k]) ? l.state[k] : 0.0f;
}

bool KAProcVactrol::runsLanesWith(const KAProc& next) const
{
    const KASignal* level = next.getInput(2);
    return dynamic_cast<const KAProcLopassGate*>(&next) != nullptr && level != nullptr &&
           level == getOutput(1) && next.getInput(1) != getOutput(1);
}

void KAProcVactrol::processLanesWith(KAProc* const* procs, const std::uint32_t* noiseSeeds,
                                     KAProc* const* nextProcs, const std::uint32_t* nextSeeds,
                                     int count)
{
    constexpr int kLanes = ka::VactrolFollower::kMaxLanes;
    bool together = count >= 1 && count <= kLanes;
    // The gates are those runsLanesWith took; each must still read its vactrol's output, and
    // no vactrol may write where it reads.
    for (int k = 0; k < count && together; ++k)
    {
        const auto* v = static_cast<KAProcVactrol*>(procs[k]);
        auto* gate = static_cast<KAProcLopassGate*>(nextProcs[k]);
        together = gate->readsLevelOnly(v->out(1)) && v->in(1).getData() != v->out(1).getData() &&
                   gate->amplifiesThisVector();
    }
    if (!together)
    {
        KAProc::processLanesWith(procs, noiseSeeds, nextProcs, nextSeeds, count);
        return;
    }
    alignas(16) float scratch[kVector], gateScratch[kVector];
    ka::VactrolFollower::Lanes l;
    loadLanes(procs, noiseSeeds, count, l, scratch);
    AmplifierLanes g;
    for (int k = 0; k < kLanes; ++k)
    {
        const KAProc& gate = *nextProcs[k < count ? k : 0];
        g.x[k] = gate.getInput(1)->getData();
        g.out[k] = k < count ? gate.getOutput(1)->getData() : gateScratch;
        g.seeds[k] = nextSeeds[k < count ? k : 0];
    }
#if VELKO_AVX2_DISPATCH
    const Written written =
        ka::cpuHasAvx2() ? runHeldWithAmplifiersAvx2(l, g) : runHeldWithAmplifiersSse2(l, g);
#else
    const Written written = runHeldWithAmplifiersSse2(l, g);
#endif
    if (written == Written::nothing) ka::VactrolFollower::runLanes(l);
    keepLanes(procs, count, l);
    if (written != Written::both)
    {
        nextProcs[0]->processLanes(nextProcs, nextSeeds, count);
        return;
    }
    for (int k = 0; k < count; ++k)
        static_cast<KAProcLopassGate*>(nextProcs[k])
            ->keepAmplifierHistory(g.last[k], g.beforeLast[k]);
}

#else

void KAProcVactrol::processLanes(KAProc* const* procs, const std::uint32_t* noiseSeeds, int count)
{
    KAProc::processLanes(procs, noiseSeeds, count);
}

bool KAProcVactrol::runsLanesWith(const KAProc& next) const
{
    return KAProc::runsLanesWith(next);
}

void KAProcVactrol::processLanesWith(KAProc* const* procs, const std::uint32_t* noiseSeeds,
                                     KAProc* const* nextProcs, const std::uint32_t* nextSeeds,
                                     int count)
{
    KAProc::processLanesWith(procs, noiseSeeds, nextProcs, nextSeeds, count);
}

#endif
