// The complex oscillator's lane code: the loops of one oscillator's vector written over the lane
// width, and several oscillators side by side (their recursions in the lanes of one register, the
// rest of each vector one oscillator after another).
#include "voice/VelkoOscillator.h"

#include "core/Lanes.h"
#include "core/Noise.h"
#include "core/Simd.h"

namespace
{
using ka::SignalBlock;
using Osc = KAProcVelkoOscillator;

// Samples of the sine voice at the timbre t: folded + (squaredFold - folded) t + 0.3 t carrier,
// in that order.
template <int N>
VELKO_LANES_INLINE ka::simd::Floats<N> sineVoiceLanes(const float* folded, const float* squaredFold,
                                                      ka::simd::Floats<N> t, const float* carrier)
{
    using F = ka::simd::Floats<N>;
    const F f = F::load(folded);
    return f + (F::load(squaredFold) - f) * t + F(0.3f) * t * F::load(carrier);
}
} // namespace

bool KAProcVelkoOscillator::sameBits(const float* a, const SignalBlock& b)
{
    return ka::simd::dispatch<ka::simd::kBaseLanes>(
        [&](auto width) VELKO_LANES_KERNEL
        {
            using F = typename decltype(width)::F;
            auto same = asInts(F::loadu(a)) == asInts(F::load(b.v));
            for (int i = width.kLanes; i < SignalBlock::kSize; i += width.kLanes)
                same = same & (asInts(F::loadu(a + i)) == asInts(F::load(b.v + i)));
            return all(same);
        });
}

// Their bits but the sign all clear, which a NaN's are not.
bool KAProcVelkoOscillator::allZero(const float* x)
{
    return ka::simd::dispatch<ka::simd::kBaseLanes>(
        [&](auto width) VELKO_LANES_KERNEL
        {
            using F = typename decltype(width)::F;
            using I = typename decltype(width)::I;
            auto nonZero = (asInts(F::load(x)) & I(0x7FFFFFFF)) > I(0);
            for (int i = width.kLanes; i < SignalBlock::kSize / 2; i += width.kLanes)
                nonZero = nonZero | ((asInts(F::load(x + i)) & I(0x7FFFFFFF)) > I(0));
            return !any(nonZero);
        });
}

bool KAProcVelkoOscillator::anyPositive(const float* x)
{
    return ka::simd::dispatch<ka::simd::kBaseLanes>(
        [&](auto width) VELKO_LANES_KERNEL
        {
            using F = typename decltype(width)::F;
            auto positive = F(0.0f) < F::load(x);
            for (int i = width.kLanes; i < SignalBlock::kSize / 2; i += width.kLanes)
                positive = positive | (F(0.0f) < F::load(x + i));
            return any(positive);
        });
}

// indexLimit of every sample, and modFreq held to 0.001 ... 100000 on the way, each lane exactly
// the scalar result: min and max keep their second operand when the comparison fails, as the
// scalar limits do. Made with the control sums only, so that a held pitch and modulator frequency
// (the usual case) cost no division a vector.
void KAProcVelkoOscillator::indexLimits(Work& w)
{
    using ka::simd::max;
    using ka::simd::min;
    ka::simd::dispatch<ka::simd::kBaseLanes>(
        [&](auto width) VELKO_LANES_KERNEL
        {
            using F = typename decltype(width)::F;
            for (int i = 0; i < SignalBlock::kSize; i += width.kLanes)
            {
                const F pitch = F::load(w.pitch.v + i);
                const F m = min(max(F::load(w.modFreq.v + i), F(0.001f)), F(100000.0f));
                const F maxIndex = min(max((F(10000.0f) - pitch) / m, F(0.0f)), F(11.0f));
                m.store(w.limitedModFreq.v + i);
                maxIndex.store(w.maxIndex.v + i);
            }
        });
}

// The index limited by indexLimits' limit, the deviation it allows, the bandwidth top
// (sqrtShapeMix of pitch, |modFreq| and the limited index) and the fold depth (foldDepth), in one
// pass, each lane exactly the scalar result.
void KAProcVelkoOscillator::limitAndFold(Work& w, float nyquist)
{
    using ka::simd::max;
    using ka::simd::min;
    ka::simd::dispatch<ka::simd::kBaseLanes>(
        [&](auto width) VELKO_LANES_KERNEL
        {
            using F = typename decltype(width)::F;
            for (int i = 0; i < SignalBlock::kSize; i += width.kLanes)
            {
                const F pitch = F::load(w.pitch.v + i);
                const F positive = max(F::load(w.index.v + i), F(0.0f));
                const F limited = min(positive, F::load(w.maxIndex.v + i));
                (limited * F::load(w.limitedModFreq.v + i)).store(w.deviation.v + i);

                const F root = sqrt(F(0.5f) * limited);
                const F shape = limited + F(0.5f) * root;
                const F top = pitch + abs(F::load(w.modFreq.v + i)) * shape;
                top.store(w.top.v + i);

                const F aa = min(max(F(0.02f) * (F(nyquist) - top) / top, F(0.01f)), F(2.5f));
                (F(0.15f) + F::load(w.timbre.v + i) * aa).store(w.foldDepth.v + i);
            }
        });
}

// The cubic mix and the fold's phase in one pass, the timbre and the depth doubled on the way:
// per sample the operations of the block functions, in their order.
void KAProcVelkoOscillator::foldPhase(Work& w)
{
    const float* timbre = w.timbre.v + w.halfFrom;
    const float* depth = w.foldDepth.v + w.halfFrom;
    ka::simd::dispatch<ka::simd::kBaseLanes>(
        [&](auto width) VELKO_LANES_KERNEL
        {
            using F = typename decltype(width)::F;
            for (int i = 0; i < SignalBlock::kSize; i += width.kLanes)
            {
                const F t = F::loadEachTwice(timbre + i / 2);
                const F d = F::loadEachTwice(depth + i / 2);
                const F v = F::load(w.carrier.v + i);
                const F cubic = F(0.5f) * v * (F(3.0f) - v * v);
                const F mixed = v + (cubic - v) * t;
                (F(0.25f) + t + d * mixed).store(w.phase.v + i);
            }
        });
}

// A waveshape of 0 throughout the half weighs the square by 0: the crossfade gives the sine voice
// itself wherever that is finite and not -0 (adding a signed zero changes nothing else), so the
// square need not be made. Writes the sine voice as the half's output; returns false, leaving
// the half to the full crossfade, where a sample is -0 or not finite.
bool KAProcVelkoOscillator::sineVoiceAlone()
{
    Work& w = work_;
    const float* timbre = w.timbre.v + w.halfFrom;
    return ka::simd::dispatch<16>(
        [&](auto width) VELKO_LANES_KERNEL
        {
            using F = typename decltype(width)::F;
            using I = typename decltype(width)::I;
            const I exponent(0x7F800000);
            const I minusZero(INT32_MIN);
            typename decltype(width)::M special{};
            for (int i = 0; i < SignalBlock::kSize; i += width.kLanes)
            {
                const F t = F::loadEachTwice(timbre + i / 2);
                const F sineVoice =
                    sineVoiceLanes(w.folded.v + i, w.squaredFold.v + i, t, w.carrier.v + i);
                const I bits = asInts(sineVoice);
                special = special | (bits == minusZero) | ((bits & exponent) == exponent);
                sineVoice.store(w.shaped.v + i);
            }
            return !any(special);
        });
}

// The sine voice, the saw and the crossfade in one pass, the timbre and the waveshape doubled on
// the way: per sample the operations of the block forms, in their order.
void KAProcVelkoOscillator::crossfadeHalf(Work& w)
{
    const float* timbre = w.timbre.v + w.halfFrom;
    const float* waveshape = w.waveshape.v + w.halfFrom;
    ka::simd::dispatch<ka::simd::kBaseLanes>(
        [&](auto width) VELKO_LANES_KERNEL
        {
            using F = typename decltype(width)::F;
            for (int i = 0; i < SignalBlock::kSize; i += width.kLanes)
            {
                const F t = F::loadEachTwice(timbre + i / 2);
                const F d = F::loadEachTwice(waveshape + i / 2);
                const F sineVoice =
                    sineVoiceLanes(w.folded.v + i, w.squaredFold.v + i, t, w.carrier.v + i);
                const F square = F::load(w.square.v + i);
                F other = square;
                if (w.halfSaw)
                {
                    const F saw = F(0.5f) * square * (F(1.0f) + F::load(w.cosine.v + i));
                    other = select(F(0.0f) < d, saw, square);
                }
                (sineVoice + (other - sineVoice) * abs(d)).store(w.shaped.v + i);
            }
        });
}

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
    NoiseQuads::I s[kLanes];
    for (int k = 0; k < kLanes; ++k) s[k] = quads.start(gens[k]->seed);
    SignalBlock scratch;
    float* y[kLanes];
    for (int k = 0; k < kLanes; ++k) y[k] = k < count ? out[k]->v : scratch.v;
    for (int i = 0; i < SignalBlock::kSize; i += 4)
    {
        if (i > 0)
            for (NoiseQuads::I& state : s) state = quads.next(state);
        for (int k = 0; k < kLanes; ++k) NoiseQuads::values(s[k]).storeu(y[k] + i);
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
