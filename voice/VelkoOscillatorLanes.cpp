// Several complex oscillators side by side: their recursions in the lanes of one register, the
// rest of each vector one oscillator after another.
#include "voice/VelkoOscillator.h"

#include "core/Lanes.h"
#include "core/Noise.h"
#include "core/Simd.h"

namespace
{
using ka::SignalBlock;
using Osc = KAProcVelkoOscillator;
} // namespace

#if VELKO_SSE2

namespace
{
constexpr int kLanes = ka::VactrolFollower::kMaxLanes;

// The generators' next 64 values each, generator k into out[k], exactly as their operator()
// gives them: the four runs interleaved, so that their recurrences overlap (the skip-ahead
// states of ka::lanes::noiseRun).
void noiseBlocks(ka::NoiseGen* const* gens, SignalBlock* const* out, int count)
{
    using ka::lanes::NoiseQuads;
    const NoiseQuads quads;
    __m128i s[kLanes];
    for (int k = 0; k < kLanes; ++k) s[k] = quads.start(gens[k]->seed);
    SignalBlock scratch;
    float* y[kLanes];
    for (int k = 0; k < kLanes; ++k) y[k] = k < count ? out[k]->v : scratch.v;
    for (int i = 0; i < SignalBlock::kSize; i += 4)
    {
        if (i > 0)
            for (__m128i& state : s) state = quads.next(state);
        for (int k = 0; k < kLanes; ++k)
            ka::simd::Floats<4>(NoiseQuads::values(s[k])).storeu(y[k] + i);
    }
    for (int k = 0; k < count; ++k) gens[k]->seed = NoiseQuads::last(s[k]);
}
} // namespace

void KAProcVelkoOscillator::processLanes(KAProc* const* procs, const std::uint32_t* noiseSeeds,
                                         int count)
{
    count = count < kLanes ? count : kLanes;
    KAProcVelkoOscillator* oscillators[kLanes] = {};
    for (int k = 0; k < count; ++k) oscillators[k] = static_cast<KAProcVelkoOscillator*>(procs[k]);
    const Lanes o(oscillators, count);
    for (int k = 0; k < count; ++k) o[k].beginVector();
    followInLanes(o, noiseSeeds);
    for (int k = 0; k < count; ++k) o[k].controlsAfterFollowers();
    for (int k = 0; k < count; ++k) o[k].modulate();
    carrierInLanes(o);
    for (int k = 0; k < count; ++k) o[k].finishVector();
}

// The smoother and the noise low-pass read neither follower (the control sums come from the
// glides and the inputs alone, the low-pass's corner from the smoother's first output, taken one
// step ahead here as the smoother takes it): the four recursions run in one loop. The index
// follower draws its vector's noise first, then the timbre follower.
void KAProcVelkoOscillator::followInLanes(const Lanes& o, const std::uint32_t* noiseSeeds)
{
    const int count = o.count();
    for (int k = 0; k < count; ++k)
    {
        o[k].controlsBeforeFollowers();
        const ka::OnePole& s = o[k].modFreqSmoother_;
        o[k].noiseCorner(s.a0 * o[k].work_.smootherIn[0] + s.b1 * s.y1);
    }
    std::uint32_t indexSeeds[kLanes], timbreSeeds[kLanes];
    for (int k = 0; k < count; ++k)
    {
        indexSeeds[k] = noiseSeeds[k];
        timbreSeeds[k] = ka::skipNoise(noiseSeeds[k], SignalBlock::kSize);
    }
    ka::VactrolFollower *indexFollowers[kLanes], *timbreFollowers[kLanes];
    const SignalBlock *indexIns[kLanes], *timbreIns[kLanes], *smootherIns[kLanes];
    SignalBlock *indexOuts[kLanes], *timbreOuts[kLanes], *smootherOuts[kLanes];
    SignalBlock *noiseIns[kLanes], *noiseOuts[kLanes];
    ka::OnePole* smoothers[kLanes];
    ka::Biquad* lopasses[kLanes];
    ka::NoiseGen* noiseGens[kLanes];
    o.gatherPointers([](Osc& p) { return &p.indexFollower_; }, indexFollowers);
    o.gatherPointers([](Osc& p) { return &p.work_.indexIn; }, indexIns);
    o.gatherPointers([](Osc& p) { return &p.work_.index; }, indexOuts);
    o.gatherPointers([](Osc& p) { return &p.timbreFollower_; }, timbreFollowers);
    o.gatherPointers([](Osc& p) { return &p.work_.timbreIn; }, timbreIns);
    o.gatherPointers([](Osc& p) { return &p.work_.timbre; }, timbreOuts);
    o.gatherPointers([](Osc& p) { return &p.modFreqSmoother_; }, smoothers);
    o.gatherPointers([](Osc& p) { return &p.work_.smootherIn; }, smootherIns);
    o.gatherPointers([](Osc& p) { return &p.work_.smoothed; }, smootherOuts);
    o.gatherPointers([](Osc& p) { return &p.noiseLopass_; }, lopasses);
    o.gatherPointers([](Osc& p) { return &p.work_.noiseIn; }, noiseIns);
    o.gatherPointers([](Osc& p) { return &p.work_.filteredNoise; }, noiseOuts);
    o.gatherPointers([](Osc& p) { return &p.noise_; }, noiseGens);

    noiseBlocks(noiseGens, noiseIns, count);
    ka::FilterPairLanes pair(smoothers, smootherIns, smootherOuts, lopasses, noiseIns, noiseOuts,
                             count);
    ka::VactrolFollower::followLanes({indexFollowers, indexIns, indexOuts, indexSeeds},
                                     {timbreFollowers, timbreIns, timbreOuts, timbreSeeds}, count,
                                     pair);
    pair.finish();
}

// Half 1's fold band-pass reads what beginHalf(1) made, never half 0's decimated output, and the
// decimator of half 0 reads the shaped half that beginHalf(1) leaves alone: the two run in one
// loop. Each filter still takes its samples in order.
void KAProcVelkoOscillator::carrierInLanes(const Lanes& o)
{
    constexpr int kHalf = SignalBlock::kSize / 2;
    const int count = o.count();
    ka::Biquad* bandpasses[kLanes];
    const SignalBlock* foldIns[kLanes];
    SignalBlock* squaredFolds[kLanes];
    const float *foldIn[kLanes], *shaped[kLanes];
    float *squaredFold[kLanes], *firstOut[kLanes], *secondOut[kLanes];
    ka::HalfBandFilter* decimators[kLanes];
    o.gatherPointers([](Osc& p) { return &p.foldBandpass_; }, bandpasses);
    o.gatherPointers([](Osc& p) { return &p.work_.foldIn; }, foldIns);
    o.gatherPointers([](Osc& p) { return &p.work_.squaredFold; }, squaredFolds);
    o.gatherPointers([](Osc& p) { return p.work_.foldIn.v; }, foldIn);
    o.gatherPointers([](Osc& p) { return p.work_.squaredFold.v; }, squaredFold);
    o.gatherPointers([](Osc& p) { return &p.decimator_; }, decimators);
    o.gatherPointers([](Osc& p) { return p.work_.shaped.v; }, shaped);
    o.gatherPointers([](Osc& p) { return p.work_.carrierOut.v; }, firstOut);
    o.gatherPointers([](Osc& p) { return p.work_.carrierOut.v + kHalf; }, secondOut);

    for (int k = 0; k < count; ++k) o[k].beginHalf(0);
    ka::Biquad::filterLanes(bandpasses, foldIns, squaredFolds, count);
    for (int k = 0; k < count; ++k)
    {
        o[k].shapeHalf();
        o[k].beginHalf(1);
    }
    ka::HalfBandFilter::processLanesWith(decimators, shaped, firstOut, kHalf, bandpasses, foldIn,
                                         squaredFold, count);
    for (int k = 0; k < count; ++k) o[k].shapeHalf();
    ka::HalfBandFilter::processLanes(decimators, shaped, secondOut, kHalf, count);
}

#else

// Without the SSE2 paths the runners never call the lane version; it runs the oscillators one
// after another.
void KAProcVelkoOscillator::processLanes(KAProc* const* procs, const std::uint32_t* noiseSeeds,
                                         int count)
{
    KAProc::processLanes(procs, noiseSeeds, count);
}

#endif
