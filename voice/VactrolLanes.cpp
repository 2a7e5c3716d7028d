// The vactrol's lane versions: vactrols side by side, vactrol k in lane k, alone or with the
// low-pass gates that read their levels in the same loop; each lane giving its procs' process()
// bit for bit.
#include "voice/Vactrol.h"

#include "core/Lanes.h"
#include "voice/LopassGate.h"
#include "voice/VactrolFollower.h"

#include <cmath>
#include <limits>

namespace
{
namespace simd = ka::simd;
namespace L = ka::lanes;

const float kDitherLevel = static_cast<float>(std::pow(10.0, -6.0));
constexpr int kVector = 64;
constexpr int kLanes = ka::VactrolFollower::kMaxLanes;

// What runHeldWithAmplifiers wrote.
enum class Written
{
    nothing,
    vactrols, // the vactrols' outputs and states; the gates must run on their own
    both
};

// The gates of runHeldWithAmplifiers: their inputs, outputs and noise states by lane, and each
// lane's last two outputs, for the gates' history.
template <int N>
struct AmplifierLanes
{
    const float* x[N];
    float* out[N];
    simd::Ints<N> seeds;
    simd::Floats<N> last, beforeLast;
};

// Whether the vactrols' lanes allow runHeldWithAmplifiers: the rise and falls of every vactrol
// from +0 to 1e30 (read as integers, those floats are exactly the ones from 0 to the limit's
// bits), its crossover 0.5 and its slope 2.
template <int N>
VELKO_LANES_INLINE bool allowsHeldStep(const ka::VactrolFollower::Lanes& l)
{
    using F = simd::Floats<N>;
    using I = simd::Ints<N>;
    const I limit = simd::asInts(F(1e30f));
    simd::Mask<N> outside{};
    for (const float* c : {l.rise, l.fallHigh, l.fallLow})
    {
        const I bits = simd::asInts(F::load(c));
        outside = outside | (bits > limit) | (I(0) > bits);
    }
    const simd::Mask<N> usual = (F::load(l.crossover) == F(0.5f)) & (F::load(l.slope) == F(2.0f));
    return !simd::any(outside) && simd::all(usual);
}

// The vactrols' vector as the follower's lanes run it where every level stays on one side of the
// fall's blend (the crossover 0.5 and the slope 2 of every vactrol, the rise and falls from +0 to
// 1e30): at or above the crossover the fall is fallHigh, so far below it that 0.5 - level rounds
// to 0.5 or more it is fallLow, and each step takes h = d < 0 ? fall : rise, the rise being
// (2 rise) x 0.5, in level + h d, as the follower's lanes do there. In the same loop each gate's
// amplifier, in x level + dither x noise, which is its filter's output while that output is
// finite (the filter's history comes in finite). Nothing is written where a level leaves its
// side or starts in between; the gates are left to run alone where an output is not finite.
template <int N>
VELKO_LANES_INLINE Written runHeldWithAmplifiers(ka::VactrolFollower::Lanes& l,
                                                 AmplifierLanes<N>& g)
{
    using F = simd::Floats<N>;
    using I = simd::Ints<N>;
    using M = simd::Mask<N>;
    if (!allowsHeldStep<N>(l)) return Written::nothing;
    const F zero(0.0f);
    const F half(0.5f);
    F level = F::load(l.state);
    const F start = half - level;
    const M high = start <= zero;
    const M low = half <= start;
    if (!simd::all(high | low)) return Written::nothing;
    // A lane stays on its side while upper >= 0.5 - level >= lower.
    const F infinity(std::numeric_limits<float>::infinity());
    const F upper = simd::select(high, zero, infinity);
    const F lower = simd::select(high, F(-std::numeric_limits<float>::infinity()), half);
    const F fall = simd::select(high, F::load(l.fallHigh), F::load(l.fallLow));
    const F rise = F(2.0f) * F::load(l.rise) * half;
    const F dither(kDitherLevel);

    // The inputs come in and the levels go out four samples at a time, beside the levels' chain
    // of latencies rather than before and after it. The levels are written before it is known
    // whether every lane kept to its side: where one did not, the follower's lanes write them
    // again (from the vactrols' inputs, which no output of the pair shares). The gates' outputs
    // wait for that answer, since one of them may share its buffer with a vactrol's input.
    F amplified[kVector];
    I noise = I::load(reinterpret_cast<const std::int32_t*>(l.seeds));
    I gateNoise = g.seeds;
    M held = I(0) == I(0);
    M unlike{};
    for (int i = 0; i < kVector; i += 4)
    {
        F x[4], a[4], levels[4];
        L::gather4(l.x, i, x);
        L::gather4(g.x, i, a);
        for (int n = 0; n < 4; ++n)
        {
            const F distance = half - level;
            held = held & ((distance <= upper) & (lower <= distance));
            const F d = x[n] - level + dither * L::stepNoise(noise);
            // Both outcomes, then the one the sign of d picks, off the level's path.
            const F falling = level + fall * d;
            const F rising = level + rise * d;
            level = simd::select(d < zero, falling, rising);
            levels[n] = level;
            const F xn = a[n] * level + dither * L::stepNoise(gateNoise);
            unlike = unlike | L::nonFinite(xn);
            amplified[i + n] = xn;
        }
        L::scatter4(levels, i, l.y);
    }
    if (!simd::all(held)) return Written::nothing;
    level.store(l.state);
    if (simd::any(unlike)) return Written::vactrols;
    for (int i = 0; i < kVector; i += 4) L::scatter4(amplified + i, i, g.out);
    g.last = amplified[kVector - 1];
    g.beforeLast = amplified[kVector - 2];
    return Written::both;
}

} // namespace

// The loop of process() with vactrol k in lane k, each lane stepping its own noise state. The
// law is the follower's: attack is its rise, the two releases its falls above and below the knee.
void KAProcVactrol::processLanes(KAProc* const* procs, const std::uint32_t* noiseSeeds, int count)
{
    alignas(16) float scratch[kVector];
    ka::VactrolFollower::Lanes l;
    loadLanes(procs, noiseSeeds, count, l, scratch);
    ka::VactrolFollower::runLanes(l);
    keepLanes(procs, count, l);
}

void KAProcVactrol::loadLanes(KAProc* const* procs, const std::uint32_t* noiseSeeds, int count,
                              ka::VactrolFollower::Lanes& l, float* scratch)
{
    for (int k = 0; k < kLanes; ++k)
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

// The pair's loop holds every vactrol and gate of a lane call in one register's lanes.
bool KAProcVactrol::runsLanesWith(const KAProc& next) const
{
    const KASignal* level = next.getInput(2);
    return simd::kBaseLanes == kLanes && dynamic_cast<const KAProcLopassGate*>(&next) != nullptr &&
           level != nullptr && level == getOutput(1) && next.getInput(1) != getOutput(1);
}

void KAProcVactrol::processLanesWith(KAProc* const* procs, const std::uint32_t* noiseSeeds,
                                     KAProc* const* nextProcs, const std::uint32_t* nextSeeds,
                                     int count)
{
    bool together = simd::kBaseLanes == kLanes && count >= 1 && count <= kLanes;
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
    alignas(16) float last[kLanes], beforeLast[kLanes];
    const Written written = simd::dispatchRegisters(
        [&](auto width) VELKO_LANES_KERNEL
        {
            constexpr int N = decltype(width)::kLanes;
            if constexpr (N == kLanes)
            {
                const ka::lanes::LaneProcs<KAProc, N> gates(nextProcs, count);
                AmplifierLanes<N> g;
                gates.gatherPointers([](KAProc& p) { return p.getInput(1)->getData(); }, g.x);
                gates.gatherPointers([](KAProc& p) { return p.getOutput(1)->getData(); }, g.out);
                // The lanes past the last gate write here.
                for (int k = count; k < N; ++k) g.out[k] = gateScratch;
                g.seeds = gates.gatherSeeds(nextSeeds);
                const Written w = runHeldWithAmplifiers(l, g);
                if (w != Written::both) return w;
                g.last.store(last);
                g.beforeLast.store(beforeLast);
                return w;
            }
            return Written::nothing;
        });
    if (written == Written::nothing) ka::VactrolFollower::runLanes(l);
    keepLanes(procs, count, l);
    if (written != Written::both)
    {
        nextProcs[0]->processLanes(nextProcs, nextSeeds, count);
        return;
    }
    for (int k = 0; k < count; ++k)
        static_cast<KAProcLopassGate*>(nextProcs[k])->keepAmplifierHistory(last[k], beforeLast[k]);
}
