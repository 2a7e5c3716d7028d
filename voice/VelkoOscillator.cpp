// The complex oscillator's registration, parameter pass and block processing.
#include "voice/VelkoOscillator.h"

#include "core/MathUtils.h"
#include "core/VectorMath.h"

#include "core/Lanes.h"
#include "core/Noise.h"
#include "core/Simd.h"

#include <cstring>

namespace
{
using ka::SignalBlock;
using Osc = KAProcVelkoOscillator;

KAProcRegistryEntry<Osc> entry("velko_oscillator");

const char* const kGlidedNames[Osc::kNumGlided] = {"noise_knob_to_sig",
                                                   "ratio_knob_to_sig",
                                                   "offset_knob_to_sig",
                                                   "index_knob_to_sig",
                                                   "timbre_knob_to_sig",
                                                   "pitch_ref_knob_to_sig",
                                                   "waveshape_knob_to_sig",
                                                   "noise_patcher_knob_to_sig",
                                                   "ratio_patcher_knob_to_sig",
                                                   "offset_patcher_knob_to_sig",
                                                   "index_patcher_knob_to_sig",
                                                   "timbre_patcher_knob_to_sig",
                                                   "pitch_exp_patcher_knob_to_sig",
                                                   "pitch_lin_patcher_knob_to_sig",
                                                   "waveshape_patcher_knob_to_sig",
                                                   "carrier_out_knob_to_sig",
                                                   "mod_out_knob_to_sig"};

KAProcParam<Osc> params[] = {KAProcParam<Osc>(kGlidedNames[0]),  KAProcParam<Osc>(kGlidedNames[1]),
                             KAProcParam<Osc>(kGlidedNames[2]),  KAProcParam<Osc>(kGlidedNames[3]),
                             KAProcParam<Osc>(kGlidedNames[4]),  KAProcParam<Osc>(kGlidedNames[5]),
                             KAProcParam<Osc>(kGlidedNames[6]),  KAProcParam<Osc>(kGlidedNames[7]),
                             KAProcParam<Osc>(kGlidedNames[8]),  KAProcParam<Osc>(kGlidedNames[9]),
                             KAProcParam<Osc>(kGlidedNames[10]), KAProcParam<Osc>(kGlidedNames[11]),
                             KAProcParam<Osc>(kGlidedNames[12]), KAProcParam<Osc>(kGlidedNames[13]),
                             KAProcParam<Osc>(kGlidedNames[14]), KAProcParam<Osc>(kGlidedNames[15]),
                             KAProcParam<Osc>(kGlidedNames[16]), KAProcParam<Osc>("master_tune")};

KAProcInput<Osc> inputs[] = {KAProcInput<Osc>("noise"),     KAProcInput<Osc>("ratio"),
                             KAProcInput<Osc>("offset"),    KAProcInput<Osc>("index"),
                             KAProcInput<Osc>("timbre"),    KAProcInput<Osc>("pitch_exp"),
                             KAProcInput<Osc>("pitch_lin"), KAProcInput<Osc>("waveshape")};

KAProcOutput<Osc> outputs[] = {KAProcOutput<Osc>("out"),
                               KAProcOutput<Osc>("noise_mul_add"),
                               KAProcOutput<Osc>("ratio_mul_add"),
                               KAProcOutput<Osc>("offset_mul_add"),
                               KAProcOutput<Osc>("index_mul_add"),
                               KAProcOutput<Osc>("timbre_mul_add"),
                               KAProcOutput<Osc>("waveshape_mul_add"),
                               KAProcOutput<Osc>("modulated_pitch")};

// Symbols of the glided parameters, in Glided order, made once.
const ka::Symbol* glidedSymbols()
{
    static const struct Table
    {
        ka::Symbol s[Osc::kNumGlided];
        Table()
        {
            for (int i = 0; i < Osc::kNumGlided; ++i) s[i] = ka::Symbol(kGlidedNames[i]);
        }
    } table;
    return table.s;
}

const ka::Symbol kMasterTune("master_tune");

// 2 pi x 100 Hz: the corner of the modulator-frequency smoother and of the fold's band-pass.
constexpr float kHundredHzOmega = 628.31854f;
constexpr float kTwoPi = 6.2831855f;

#if !VELKO_SSE2
// The index of every sample limited as indexLimit says (a negative or NaN index gives 0), and
// the deviation it allows: limitedIndex x modFreq, modFreq held to 0.001 ... 100000.
void limitIndex(const SignalBlock& pitch, const SignalBlock& modFreq, const SignalBlock& index,
                SignalBlock& limitedIndex, SignalBlock& deviation)
{
    for (int i = 0; i < SignalBlock::kSize; ++i)
    {
        const float maxIndex = Osc::indexLimit(pitch[i], modFreq[i]);
        const float positive = index[i] > 0.0f ? index[i] : 0.0f; // NaN gives 0
        limitedIndex[i] = positive < maxIndex ? positive : maxIndex;
        const float m = modFreq[i] > 0.001f ? modFreq[i] : 0.001f;
        deviation[i] = limitedIndex[i] * (m < 100000.0f ? m : 100000.0f);
    }
}

// Osc::foldDepth of every sample into depth.
void foldDepths(const SignalBlock& top, const SignalBlock& timbre, float nyquist,
                SignalBlock& depth)
{
    for (int i = 0; i < SignalBlock::kSize; ++i)
        depth[i] = Osc::foldDepth(top[i], timbre[i], nyquist);
}
#endif

// The generator's next 64 values, exactly as its operator() gives them (four at a time where
// SSE2 is there).
SignalBlock noiseBlock(ka::NoiseGen& g)
{
#if VELKO_SSE2
    SignalBlock b;
    ka::lanes::noiseRun(g.seed, b.v, SignalBlock::kSize);
    return b;
#else
    return g();
#endif
}

#if VELKO_SSE2
// noiseBlock of up to four generators, generator k into out[k]: the four runs interleaved, so
// that their recurrences overlap, each value as noiseBlock gives it (the same skip-ahead states).
void noiseBlocks(ka::NoiseGen* const* gens, SignalBlock* const* out, int count)
{
    using ka::lanes::NoiseQuads;
    const NoiseQuads quads;
    auto start = [&](int k) { return quads.start(gens[k < count ? k : 0]->seed); };
    __m128i s0 = start(0), s1 = start(1), s2 = start(2), s3 = start(3);
    SignalBlock scratch;
    float* y[4];
    for (int k = 0; k < 4; ++k) y[k] = k < count ? out[k]->v : scratch.v;
    for (int i = 0; i < SignalBlock::kSize; i += 4)
    {
        if (i > 0)
        {
            s0 = quads.next(s0);
            s1 = quads.next(s1);
            s2 = quads.next(s2);
            s3 = quads.next(s3);
        }
        _mm_storeu_ps(y[0] + i, NoiseQuads::values(s0));
        _mm_storeu_ps(y[1] + i, NoiseQuads::values(s1));
        _mm_storeu_ps(y[2] + i, NoiseQuads::values(s2));
        _mm_storeu_ps(y[3] + i, NoiseQuads::values(s3));
    }
    const __m128i last[4] = {s0, s1, s2, s3};
    for (int k = 0; k < count; ++k) gens[k]->seed = NoiseQuads::last(last[k]);
}
#endif

// Whether 64 values hold the bits of a block (so that a NaN matches itself and -0 does not
// match 0).
bool sameBits(const float* a, const SignalBlock& b)
{
#if VELKO_SSE2
    __m128i same = _mm_set1_epi32(-1);
    for (int i = 0; i < SignalBlock::kSize; i += 4)
        same = _mm_and_si128(same, _mm_cmpeq_epi32(_mm_castps_si128(_mm_loadu_ps(a + i)),
                                                   _mm_castps_si128(_mm_load_ps(b.v + i))));
    return _mm_movemask_epi8(same) == 0xFFFF;
#else
    return std::memcmp(a, b.v, sizeof(b.v)) == 0;
#endif
}

#if VELKO_SSE2
// Four samples of the sine voice at the timbre t: folded + (squaredFold - folded) t +
// 0.3 t carrier, in that order.
inline __m128 sineVoice4(const float* folded, const float* squaredFold, __m128 t,
                         const float* carrier)
{
    const __m128 f = _mm_load_ps(folded);
    return _mm_add_ps(_mm_add_ps(f, _mm_mul_ps(_mm_sub_ps(_mm_load_ps(squaredFold), f), t)),
                      _mm_mul_ps(_mm_mul_ps(_mm_set1_ps(0.3f), t), _mm_load_ps(carrier)));
}
#endif

#if VELKO_AVX2_DISPATCH
// The loop of sineVoiceAlone sixteen samples at a time where the processor has AVX-512, each
// sample the operations of sineVoice4: the sine voice of half a vector into shaped; returns false
// where a sample is -0 or not finite. The zero-masking forms over every lane are the same
// instructions (GCC 12's unmasked ones leave an unset operand that -Wuninitialized reports).
VELKO_AVX512_TARGET bool sineVoiceAloneWide(const float* folded, const float* squaredFold,
                                            const float* timbre, const float* carrier,
                                            float* shaped)
{
    const __mmask16 all = 0xFFFF;
    const __m512i exponent = _mm512_set1_epi32(0x7F800000);
    const __m512i minusZero = _mm512_set1_epi32(INT32_MIN);
    // Each of eight timbres twice.
    const __m512i doubled = _mm512_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7);
    __mmask16 special = 0;
    for (int i = 0; i < SignalBlock::kSize; i += 16)
    {
        const __m512 t = _mm512_maskz_permutexvar_ps(all, doubled,
                                                     _mm512_maskz_loadu_ps(0x00FF, timbre + i / 2));
        const __m512 f = _mm512_loadu_ps(folded + i);
        const __m512 sineVoice = _mm512_add_ps(
            _mm512_add_ps(f, _mm512_mul_ps(_mm512_sub_ps(_mm512_loadu_ps(squaredFold + i), f), t)),
            _mm512_mul_ps(_mm512_mul_ps(_mm512_set1_ps(0.3f), t), _mm512_loadu_ps(carrier + i)));
        const __m512i bits = _mm512_castps_si512(sineVoice);
        special |= _mm512_cmpeq_epi32_mask(bits, minusZero);
        special |= _mm512_cmpeq_epi32_mask(_mm512_and_si512(bits, exponent), exponent);
        _mm512_storeu_ps(shaped + i, sineVoice);
    }
    return special == 0;
}
#endif

// Whether all of 32 values are 0 (of either sign).
bool allZero(const float* x)
{
#if VELKO_SSE2
    __m128 all = _mm_castsi128_ps(_mm_set1_epi32(-1));
    for (int i = 0; i < SignalBlock::kSize / 2; i += 4)
        all = _mm_and_ps(all, _mm_cmpeq_ps(_mm_load_ps(x + i), _mm_setzero_ps()));
    return _mm_movemask_ps(all) == 0xF;
#else
    bool all = true;
    for (int i = 0; i < SignalBlock::kSize / 2; ++i) all = all && x[i] == 0.0f;
    return all;
#endif
}

// Whether any of 32 values is above 0 (NaN is not).
bool anyPositive(const float* x)
{
#if VELKO_SSE2
    __m128 any = _mm_setzero_ps();
    for (int i = 0; i < SignalBlock::kSize / 2; i += 4)
        any = _mm_or_ps(any, _mm_cmpgt_ps(_mm_load_ps(x + i), _mm_setzero_ps()));
    return _mm_movemask_ps(any) != 0;
#else
    bool any = false;
    for (int i = 0; i < SignalBlock::kSize / 2; ++i) any = any || x[i] > 0.0f;
    return any;
#endif
}

// A biquad whose state went non-finite starts again from silence.
void resetIfNotFinite(ka::Biquad& f)
{
    if (!(std::isfinite(f.x1) && std::isfinite(f.x2) && std::isfinite(f.y1) && std::isfinite(f.y2)))
        f.clear();
}
} // namespace

KAProcVelkoOscillator::KAProcVelkoOscillator()
{
    for (auto& g : glides_) g.setGlideTime(0.01f);
    noise_.seed = 0;
    carrier_.reset();
    modulator_.reset();
}

int KAProcVelkoOscillator::resize()
{
    const float sr = getContextSampleRate();
    for (auto& g : glides_) g.setSampleRate(sr);
    shaper_.setRateLimit(2.0f * sr);
    quarterDelay_.setSampleRate(2.0f * sr);
    quarterDelay_.setMaxTime(1.0f);
    return OK;
}

void KAProcVelkoOscillator::clear()
{
    carrier_.reset();
    modulator_.reset();
}

void KAProcVelkoOscillator::doParams()
{
    sampleRate_ = getContextSampleRate();
    inverseSampleRate_ = getContextInverseSampleRate();

    const ka::Symbol* symbols = glidedSymbols();
    for (int i = 0; i < kNumGlided; ++i)
    {
        const float v = getFloatParam(symbols[i]);
        // A NaN on either side counts as a change.
        if (!(v == glides_[i].getLastValue())) glides_[i].setTarget(v);
    }

    modFreqSmoother_.setCoeffs(ka::onePoleCoeffs(kHundredHzOmega * inverseSampleRate_));
    foldBandpass_.setCoeffs(ka::bandpassCoeffs(kHundredHzOmega * inverseSampleRate_, 0.3f));

    // Below 1, and not a number, the tuning reference is 440 Hz.
    const float tune = getFloatParam(kMasterTune);
    const float mt = tune >= 1.0f ? tune : 440.0f;
    carrier_.setFrequencyScale(1.0f / ((2.0f * sampleRate_ * 440.0f) / mt));
    modulator_.setFrequencyScale(1.0f / ((sampleRate_ * 440.0f) / mt));

    shaper_.setRateLimit(2.0f * sampleRate_);

    for (ka::VactrolFollower* f : {&indexFollower_, &timbreFollower_})
    {
        f->setInverseSampleRate(inverseSampleRate_);
        f->setTimes();
    }
}

void KAProcVelkoOscillator::process()
{
    beginVector();
    follow();
    controls();
    work_.smoothed = modFreqSmoother_(work_.smootherIn);
    noiseInput(work_.smoothed[0]);
    work_.filteredNoise = noiseLopass_(work_.noiseIn);
    modulate();
    for (int half = 0; half < 2; ++half)
    {
        beginHalf(half);
        work_.squaredFold = foldBandpass_(work_.foldIn);
        shapeHalf();
        decimateHalf(half);
    }
    finishVector();
}

void KAProcVelkoOscillator::beginVector()
{
    if (takeParamsChanged()) doParams();
    for (int i = 0; i < kNumGlided; ++i)
    {
        // A settled glide gives its target every vector: its block is made once.
        const bool settled = glides_[i].isSettled();
        if (settled && glidedSettled_[i]) continue;
        glided_[i] = glides_[i]();
        glidedSettled_[i] = settled;
        work_.glidedMoved = true;
    }
    // The block sums sample by sample in one pass: the same operations in the same order as
    // the block operators, without their temporaries.
    const SignalBlock* g = glided_;
    Work& w = work_;
    const float* index = in(kInIndex).getData();
    const float* timbre = in(kInTimbre).getData();
    for (int i = 0; i < SignalBlock::kSize; ++i)
    {
        w.indexIn[i] = g[kIndexKnob][i] + g[kIndexDepth][i] * index[i];
        w.timbreIn[i] = clampTo(g[kTimbreKnob][i] + g[kTimbreDepth][i] * timbre[i], 0.0f, 1.0f);
    }
}

void KAProcVelkoOscillator::follow()
{
    work_.index = indexFollower_(work_.indexIn);
    work_.timbre = timbreFollower_(work_.timbreIn);
}

#if VELKO_SSE2

void KAProcVelkoOscillator::processLanes(KAProc* const* procs, const std::uint32_t* noiseSeeds,
                                         int count)
{
    constexpr int kLanes = ka::VactrolFollower::kMaxLanes;
    count = count < kLanes ? count : kLanes;
    KAProcVelkoOscillator* o[kLanes] = {};
    ka::VactrolFollower* followers[kLanes] = {};
    const SignalBlock* ins[kLanes] = {};
    SignalBlock* outs[kLanes] = {};
    ka::VactrolFollower* timbreFollowers[kLanes] = {};
    const SignalBlock* timbreIns[kLanes] = {};
    SignalBlock* timbreOuts[kLanes] = {};
    std::uint32_t seeds[kLanes] = {};
    std::uint32_t timbreSeeds[kLanes] = {};
    for (int k = 0; k < count; ++k)
    {
        o[k] = static_cast<KAProcVelkoOscillator*>(procs[k]);
        o[k]->beginVector();
    }
    // The index follower draws its vector's noise first, then the timbre follower; the two
    // run interleaved.
    for (int k = 0; k < count; ++k)
    {
        followers[k] = &o[k]->indexFollower_;
        ins[k] = &o[k]->work_.indexIn;
        outs[k] = &o[k]->work_.index;
        seeds[k] = noiseSeeds[k];
        timbreFollowers[k] = &o[k]->timbreFollower_;
        timbreIns[k] = &o[k]->work_.timbreIn;
        timbreOuts[k] = &o[k]->work_.timbre;
        timbreSeeds[k] = ka::skipNoise(noiseSeeds[k], SignalBlock::kSize);
    }
    // The smoother and the noise low-pass read neither follower (the control sums come from the
    // glides and the inputs alone, the low-pass's corner from the smoother's first output, taken
    // one step ahead here as the smoother takes it): the four recursions run in one loop.
    ka::OnePole* smoothers[kLanes] = {};
    const SignalBlock* smootherIns[kLanes] = {};
    SignalBlock* smootherOuts[kLanes] = {};
    ka::Biquad* filters[kLanes] = {};
    SignalBlock* noiseIns[kLanes] = {};
    SignalBlock* noiseOuts[kLanes] = {};
    ka::NoiseGen* noiseGens[kLanes] = {};
    for (int k = 0; k < count; ++k)
    {
        o[k]->controlsBeforeFollowers();
        const ka::OnePole& s = o[k]->modFreqSmoother_;
        const float firstSmoothed = s.a0 * o[k]->work_.smootherIn[0] + s.b1 * s.y1;
        o[k]->noiseCorner(firstSmoothed);
        noiseGens[k] = &o[k]->noise_;
        smoothers[k] = &o[k]->modFreqSmoother_;
        smootherIns[k] = &o[k]->work_.smootherIn;
        smootherOuts[k] = &o[k]->work_.smoothed;
        filters[k] = &o[k]->noiseLopass_;
        noiseIns[k] = &o[k]->work_.noiseIn;
        noiseOuts[k] = &o[k]->work_.filteredNoise;
    }
    noiseBlocks(noiseGens, noiseIns, count);
    ka::FilterPairLanes pair(smoothers, smootherIns, smootherOuts, filters, noiseIns, noiseOuts,
                             count);
    ka::VactrolFollower::followLanes({followers, ins, outs, seeds},
                                     {timbreFollowers, timbreIns, timbreOuts, timbreSeeds}, count,
                                     pair);
    pair.finish();
    for (int k = 0; k < count; ++k) o[k]->controlsAfterFollowers();
    for (int k = 0; k < count; ++k) o[k]->modulate();
    // Half 1's fold band-pass reads what beginHalf(1) made, never half 0's decimated output, and
    // the decimator of half 0 reads the shaped half that beginHalf(1) leaves alone: the two run
    // in one loop. Each filter still takes its samples in order.
    ka::HalfBandFilter* decimators[kLanes] = {};
    const float* shaped[kLanes] = {};
    float* carrierOut[kLanes] = {};
    ka::Biquad* bandpasses[kLanes] = {};
    const float* foldIn[kLanes] = {};
    float* squaredFold[kLanes] = {};
    for (int k = 0; k < count; ++k)
    {
        o[k]->beginHalf(0);
        bandpasses[k] = &o[k]->foldBandpass_;
        ins[k] = &o[k]->work_.foldIn;
        outs[k] = &o[k]->work_.squaredFold;
        decimators[k] = &o[k]->decimator_;
        shaped[k] = o[k]->work_.shaped.v;
        foldIn[k] = o[k]->work_.foldIn.v;
        squaredFold[k] = o[k]->work_.squaredFold.v;
    }
    ka::Biquad::filterLanes(bandpasses, ins, outs, count);
    for (int k = 0; k < count; ++k)
    {
        o[k]->shapeHalf();
        o[k]->beginHalf(1);
        carrierOut[k] = o[k]->work_.carrierOut.v;
    }
    ka::HalfBandFilter::processLanesWith(decimators, shaped, carrierOut, SignalBlock::kSize / 2,
                                         bandpasses, foldIn, squaredFold, count);
    for (int k = 0; k < count; ++k)
    {
        o[k]->shapeHalf();
        carrierOut[k] = o[k]->work_.carrierOut.v + SignalBlock::kSize / 2;
    }
    ka::HalfBandFilter::processLanes(decimators, shaped, carrierOut, SignalBlock::kSize / 2, count);
    for (int k = 0; k < count; ++k) o[k]->finishVector();
}

#else

void KAProcVelkoOscillator::processLanes(KAProc* const* procs, const std::uint32_t* noiseSeeds,
                                         int count)
{
    KAProc::processLanes(procs, noiseSeeds, count);
}

#endif

void KAProcVelkoOscillator::controlSums(const float* pitchLin, const float* ratio,
                                        const float* offset, const float* noise,
                                        const float* waveshape)
{
    const SignalBlock* g = glided_;
    Work& w = work_;
    const SignalBlock& octaves = w.octaves;
    for (int i = 0; i < SignalBlock::kSize; ++i)
    {
        const float p = g[kPitchRefKnob][i] * octaves[i] + g[kPitchLinDepth][i] * pitchLin[i];
        const float r = g[kRatioKnob][i] + g[kRatioDepth][i] * ratio[i];
        const float o = g[kOffsetKnob][i] + g[kOffsetDepth][i] * offset[i];
        const float n = g[kNoiseKnob][i] + g[kNoiseDepth][i] * noise[i];
        const float m = o + r * p;
        w.pitch[i] = p;
        w.ratio[i] = r;
        w.offset[i] = o;
        w.modFreq[i] = m;
        w.noise[i] = n;
        w.noiseMix[i] = n * n;
        w.waveshape[i] = g[kWaveshapeKnob][i] + g[kWaveshapeDepth][i] * waveshape[i];
        // The modulator is crossfaded into noise low-passed at its own (smoothed) frequency.
        w.smootherIn[i] = clampTo(m, 40.0f, 12000.0f);
    }
}

void KAProcVelkoOscillator::controls()
{
    controlsBeforeFollowers();
    controlsAfterFollowers();
}

void KAProcVelkoOscillator::controlsBeforeFollowers()
{
    const SignalBlock* g = glided_;
    Work& w = work_;

    // Control sums at the base rate, in one pass after the exponential.
    SignalBlock& exponent = w.exponent;
    const float* pitchExp = in(kInPitchExp).getData();
    for (int i = 0; i < SignalBlock::kSize; ++i) exponent[i] = g[kPitchExpDepth][i] * pitchExp[i];
    SignalBlock& octaves = w.octaves;
    // A steady exponent (a held pitch) gives the octaves of the vector before.
    bool steady = w.octavesMade && sameBits(exponent.v, w.lastExponent);
    if (!steady)
    {
        ka::exp2Approx(exponent, octaves);
        w.lastExponent = exponent;
        w.octavesMade = true;
    }
    const float* pitchLin = in(kInPitchLin).getData();
    const float* ratio = in(kInRatio).getData();
    const float* offset = in(kInOffset).getData();
    const float* noise = in(kInNoise).getData();
    const float* waveshape = in(kInWaveshape).getData();
    // With the same octaves, glided blocks and inputs as the vector before, the sums are what
    // they were (held patcher inputs and settled knobs, the usual case).
    const float* const sources[Work::kSumInputs] = {pitchLin, ratio, offset, noise, waveshape};
    steady = steady && w.sumsMade && !w.glidedMoved;
    for (int k = 0; k < Work::kSumInputs && steady; ++k)
        steady = sameBits(sources[k], w.lastSumInputs[k]);
    w.glidedMoved = false;
    if (!steady)
    {
        for (int k = 0; k < Work::kSumInputs; ++k)
            w.lastSumInputs[k] = SignalBlock::load(sources[k]);
        w.sumsMade = true;
        controlSums(pitchLin, ratio, offset, noise, waveshape);
#if VELKO_SSE2
        indexLimits(w);
#endif
    }
}

void KAProcVelkoOscillator::controlsAfterFollowers()
{
    Work& w = work_;
    // The index limit keeps the modulated carrier below 10 kHz; top is its bandwidth.
    // Sample-and-hold doubling repeats each value, so what depends on the doubled controls alone
    // (the fold depth) is made here once per value and doubled with them.
    const float nyquist = static_cast<float>(ka::saturatingFloatToInt(sampleRate_));
#if VELKO_SSE2
    limitAndFold(w, nyquist);
#else
    limitIndex(w.pitch, w.modFreq, w.index, w.limitedIndex, w.deviation);
    for (int i = 0; i < SignalBlock::kSize; ++i) w.absModFreq[i] = std::fabs(w.modFreq[i]);
    ka::sqrtShapeMix(w.pitch, w.absModFreq, w.limitedIndex, w.top);
    foldDepths(w.top, w.timbre, nyquist, w.foldDepth);
#endif
    w.sawNeeded[0] = anyPositive(w.waveshape.v);
    w.sawNeeded[1] = anyPositive(w.waveshape.v + SignalBlock::kSize / 2);
    w.waveshapeZero[0] = allZero(w.waveshape.v);
    w.waveshapeZero[1] = allZero(w.waveshape.v + SignalBlock::kSize / 2);
    if (w.sawNeeded[0] || w.sawNeeded[1])
        for (int i = 0; i < SignalBlock::kSize; ++i) w.quarterPeriod[i] = 0.25f / w.pitch[i];
}

#if VELKO_SSE2
// indexLimit of every sample, and modFreq held to 0.001 ... 100000 on the way, four samples at a
// time, each lane exactly the scalar result: MAXPS and MINPS keep their second operand when the
// comparison fails, as the scalar limits do. Made with the control sums only, so that a held
// pitch and modulator frequency (the usual case) cost no division a vector.
void KAProcVelkoOscillator::indexLimits(Work& w)
{
    for (int i = 0; i < SignalBlock::kSize; i += 4)
    {
        const __m128 pitch = _mm_load_ps(w.pitch.v + i);
        __m128 m = _mm_max_ps(_mm_load_ps(w.modFreq.v + i), _mm_set1_ps(0.001f));
        m = _mm_min_ps(m, _mm_set1_ps(100000.0f));
        __m128 maxIndex = _mm_div_ps(_mm_sub_ps(_mm_set1_ps(10000.0f), pitch), m);
        maxIndex = _mm_min_ps(_mm_max_ps(maxIndex, _mm_setzero_ps()), _mm_set1_ps(11.0f));
        _mm_store_ps(w.limitedModFreq.v + i, m);
        _mm_store_ps(w.maxIndex.v + i, maxIndex);
    }
}

// The index limited by indexLimits' limit, the deviation it allows, the bandwidth top
// (sqrtShapeMix of pitch, |modFreq| and the limited index) and the fold depth (foldDepth), in one
// pass, four samples at a time, each lane exactly the scalar result.
void KAProcVelkoOscillator::limitAndFold(Work& w, float nyquist)
{
    const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    for (int i = 0; i < SignalBlock::kSize; i += 4)
    {
        const __m128 pitch = _mm_load_ps(w.pitch.v + i);
        const __m128 modFreq = _mm_load_ps(w.modFreq.v + i);
        const __m128 m = _mm_load_ps(w.limitedModFreq.v + i);
        const __m128 maxIndex = _mm_load_ps(w.maxIndex.v + i);
        const __m128 positive = _mm_max_ps(_mm_load_ps(w.index.v + i), _mm_setzero_ps());
        const __m128 limited = _mm_min_ps(positive, maxIndex);
        _mm_store_ps(w.deviation.v + i, _mm_mul_ps(limited, m));

        const __m128 root = _mm_sqrt_ps(_mm_mul_ps(_mm_set1_ps(0.5f), limited));
        const __m128 shape = _mm_add_ps(limited, _mm_mul_ps(_mm_set1_ps(0.5f), root));
        const __m128 top = _mm_add_ps(pitch, _mm_mul_ps(_mm_and_ps(modFreq, absMask), shape));
        _mm_store_ps(w.top.v + i, top);

        __m128 aa =
            _mm_div_ps(_mm_mul_ps(_mm_set1_ps(0.02f), _mm_sub_ps(_mm_set1_ps(nyquist), top)), top);
        aa = _mm_min_ps(_mm_max_ps(aa, _mm_set1_ps(0.01f)), _mm_set1_ps(2.5f));
        _mm_store_ps(w.foldDepth.v + i,
                     _mm_add_ps(_mm_set1_ps(0.15f), _mm_mul_ps(_mm_load_ps(w.timbre.v + i), aa)));
    }
}
#endif

void KAProcVelkoOscillator::noiseInput(float firstSmoothed)
{
    noiseCorner(firstSmoothed);
    work_.noiseIn = noiseBlock(noise_);
}

void KAProcVelkoOscillator::noiseCorner(float firstSmoothed)
{
    // The corner follows the smoothed modulator frequency, which a steady modulator holds: the
    // coefficients are only made again when it moves.
    const float omega = firstSmoothed * kTwoPi * inverseSampleRate_;
    if (!(omega == noiseOmega_))
    {
        noiseLopass_.setCoeffs(ka::lopassCoeffs(omega, 1.0f));
        noiseOmega_ = omega;
    }
}

void KAProcVelkoOscillator::modulate()
{
    Work& w = work_;
    modulator_.run(w.modFreq, w.modSine);
    for (int i = 0; i < SignalBlock::kSize; ++i)
    {
        const float m = w.modSine[i] + (w.filteredNoise[i] - w.modSine[i]) * w.noiseMix[i];
        w.modulator[i] = m;
        w.carrierFreq[i] = w.pitch[i] + w.deviation[i] * m;
    }
}

// The carrier at twice the rate, one half of the control blocks at a time.
void KAProcVelkoOscillator::beginHalf(int half)
{
    Work& w = work_;
    const int from = half * (SignalBlock::kSize / 2);
    w.halfFrom = from;
    ka::upsample2xHalf(w.carrierFreq, half, w.frequency2);
    w.halfSaw = w.sawNeeded[half];
    w.halfZero = w.waveshapeZero[half];
    if (w.halfSaw) ka::upsample2xHalf(w.quarterPeriod, half, w.quarter);
    w.halfTop = w.top[from];

    carrier_.run(w.frequency2, w.carrier);
    // The shaper takes its curve from the first sample's bandwidth only.
    const float foldWidth = bandwidthForDepth(w.halfTop, w.foldDepth[from]);
    SignalBlock& phase = w.phase;
#if VELKO_SSE2
    // The cubic mix and the fold's phase in one pass, the timbre and the depth doubled on the
    // way: per sample the operations of the block functions, in their order.
    const float* timbre = w.timbre.v + from;
    const float* depth = w.foldDepth.v + from;
    for (int j = 0; j < SignalBlock::kSize / 2; j += 4)
    {
        const __m128 t4 = _mm_load_ps(timbre + j);
        const __m128 d4 = _mm_load_ps(depth + j);
        for (int k = 0; k < 2; ++k)
        {
            const __m128 t = k == 0 ? _mm_unpacklo_ps(t4, t4) : _mm_unpackhi_ps(t4, t4);
            const __m128 d = k == 0 ? _mm_unpacklo_ps(d4, d4) : _mm_unpackhi_ps(d4, d4);
            const int i = 2 * j + 4 * k;
            const __m128 v = _mm_load_ps(w.carrier.v + i);
            const __m128 cubic = _mm_mul_ps(_mm_mul_ps(_mm_set1_ps(0.5f), v),
                                            _mm_sub_ps(_mm_set1_ps(3.0f), _mm_mul_ps(v, v)));
            const __m128 mixed = _mm_add_ps(v, _mm_mul_ps(_mm_sub_ps(cubic, v), t));
            _mm_store_ps(phase.v + i,
                         _mm_add_ps(_mm_add_ps(_mm_set1_ps(0.25f), t), _mm_mul_ps(d, mixed)));
        }
    }
#else
    ka::upsample2xHalf(w.timbre, half, w.timbre2);
    ka::upsample2xHalf(w.foldDepth, half, w.depth);
    ka::cubicShaperMix(w.carrier, w.timbre2, phase);
    for (int i = 0; i < SignalBlock::kSize; ++i)
        phase[i] = 0.25f + w.timbre2[i] + w.depth[i] * phase[i];
#endif
    ka::cosOfPhase(phase, w.folded);
    shaper_.shape(w.folded, foldWidth, w.foldIn);
}

#if VELKO_SSE2
// A waveshape of 0 throughout the half weighs the square by 0: the crossfade gives the sine voice
// itself wherever that is finite and not -0 (adding a signed zero changes nothing else), so the
// square need not be made. Writes the sine voice as the half's output; returns false, leaving
// the half to the full crossfade, where a sample is -0 or not finite.
bool KAProcVelkoOscillator::sineVoiceAlone()
{
    Work& w = work_;
    const float* timbre = w.timbre.v + w.halfFrom;
#if VELKO_AVX2_DISPATCH
    if (ka::cpuHasWideRegisters())
        return sineVoiceAloneWide(w.folded.v, w.squaredFold.v, timbre, w.carrier.v, w.shaped.v);
#endif
    const __m128i exponent = _mm_set1_epi32(0x7F800000);
    const __m128i minusZero = _mm_set1_epi32(INT32_MIN);
    __m128i special = _mm_setzero_si128();
    for (int j = 0; j < SignalBlock::kSize / 2; j += 4)
    {
        const __m128 t4 = _mm_load_ps(timbre + j);
        for (int k = 0; k < 2; ++k)
        {
            const __m128 t = k == 0 ? _mm_unpacklo_ps(t4, t4) : _mm_unpackhi_ps(t4, t4);
            const int i = 2 * j + 4 * k;
            const __m128 sineVoice =
                sineVoice4(w.folded.v + i, w.squaredFold.v + i, t, w.carrier.v + i);
            const __m128i bits = _mm_castps_si128(sineVoice);
            special = _mm_or_si128(special, _mm_cmpeq_epi32(bits, minusZero));
            special =
                _mm_or_si128(special, _mm_cmpeq_epi32(_mm_and_si128(bits, exponent), exponent));
            _mm_store_ps(w.shaped.v + i, sineVoice);
        }
    }
    return _mm_movemask_epi8(special) == 0;
}
#endif

void KAProcVelkoOscillator::shapeHalf()
{
    Work& w = work_;
    // Where no sample of the half fades toward the saw (the crossfade takes the square wherever
    // the waveshape is not above 0), only the delay's writes are needed.
    if (w.halfSaw)
        quarterDelay_.run(w.carrier, w.quarter, w.cosine);
    else
        quarterDelay_.write(w.carrier);
#if VELKO_SSE2
    if (w.halfZero && sineVoiceAlone()) return;
#endif
    shaper_.shape(w.carrier, w.halfTop, w.square);
#if VELKO_SSE2
    // The sine voice, the saw and the crossfade in one pass, the timbre and the waveshape
    // doubled on the way: per sample the operations of the block forms, in their order.
    const float* timbre = w.timbre.v + w.halfFrom;
    const float* waveshape = w.waveshape.v + w.halfFrom;
    const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    for (int j = 0; j < SignalBlock::kSize / 2; j += 4)
    {
        const __m128 t4 = _mm_load_ps(timbre + j);
        const __m128 s4 = _mm_load_ps(waveshape + j);
        for (int k = 0; k < 2; ++k)
        {
            const __m128 t = k == 0 ? _mm_unpacklo_ps(t4, t4) : _mm_unpackhi_ps(t4, t4);
            const __m128 d = k == 0 ? _mm_unpacklo_ps(s4, s4) : _mm_unpackhi_ps(s4, s4);
            const int i = 2 * j + 4 * k;
            const __m128 sineVoice =
                sineVoice4(w.folded.v + i, w.squaredFold.v + i, t, w.carrier.v + i);
            const __m128 square = _mm_load_ps(w.square.v + i);
            __m128 other = square;
            if (w.halfSaw)
            {
                const __m128 saw =
                    _mm_mul_ps(_mm_mul_ps(_mm_set1_ps(0.5f), square),
                               _mm_add_ps(_mm_set1_ps(1.0f), _mm_load_ps(w.cosine.v + i)));
                const __m128 positive = _mm_cmpgt_ps(d, _mm_setzero_ps());
                other = _mm_or_ps(_mm_and_ps(positive, saw), _mm_andnot_ps(positive, square));
            }
            const __m128 amount = _mm_and_ps(d, absMask);
            _mm_store_ps(w.shaped.v + i,
                         _mm_add_ps(sineVoice, _mm_mul_ps(_mm_sub_ps(other, sineVoice), amount)));
        }
    }
#else
    ka::upsample2xHalf(w.timbre, w.halfFrom / (SignalBlock::kSize / 2), w.timbre2);
    ka::upsample2xHalf(w.waveshape, w.halfFrom / (SignalBlock::kSize / 2), w.waveshape2);
    const SignalBlock& square = w.square;
    SignalBlock& sineVoice = w.sineVoice;
    for (int i = 0; i < SignalBlock::kSize; ++i)
        sineVoice[i] = w.folded[i] + (w.squaredFold[i] - w.folded[i]) * w.timbre2[i] +
                       0.3f * w.timbre2[i] * w.carrier[i];
    if (!w.halfSaw)
    {
        ka::bipolarCrossfade(square, sineVoice, square, w.waveshape2, w.shaped);
        return;
    }
    const SignalBlock& cosine = w.cosine;
    SignalBlock& saw = w.saw;
    for (int i = 0; i < SignalBlock::kSize; ++i) saw[i] = 0.5f * square[i] * (1.0f + cosine[i]);
    ka::bipolarCrossfade(square, sineVoice, saw, w.waveshape2, w.shaped);
#endif
}

void KAProcVelkoOscillator::decimateHalf(int half)
{
    Work& w = work_;
    for (int j = 0; j < SignalBlock::kSize / 2; ++j)
        w.carrierOut[half * 32 + j] = decimator_.process(w.shaped[2 * j], w.shaped[2 * j + 1]);
}

void KAProcVelkoOscillator::finishVector()
{
    const SignalBlock* g = glided_;
    const Work& w = work_;
    float* sound = out(kOut).getData();
    for (int i = 0; i < SignalBlock::kSize; ++i)
        sound[i] = g[kCarrierOutKnob][i] * w.carrierOut[i] + g[kModOutKnob][i] * w.modulator[i];
    w.noise.store(out(kOutNoise).getData());
    w.ratio.store(out(kOutRatio).getData());
    w.offset.store(out(kOutOffset).getData());
    w.index.store(out(kOutIndex).getData());
    w.timbre.store(out(kOutTimbre).getData());
    w.waveshape.store(out(kOutWaveshape).getData());
    w.carrierFreq.store(out(kOutModulatedPitch).getData());

    resetNonFiniteState();
}

void KAProcVelkoOscillator::resetNonFiniteState()
{
    if (!std::isfinite(modFreqSmoother_.y1)) modFreqSmoother_.y1 = 0.0f;
    resetIfNotFinite(noiseLopass_);
    resetIfNotFinite(foldBandpass_);
    // The decimator keeps its state private: two steps of silence on a copy touch every state
    // its output depends on.
    ka::HalfBandFilter probe = decimator_;
    const float first = probe.process(0.0f, 0.0f);
    const float second = probe.process(0.0f, 0.0f);
    if (!std::isfinite(first) || !std::isfinite(second)) decimator_.clear();
}
