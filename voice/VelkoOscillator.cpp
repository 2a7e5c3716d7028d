// The complex oscillator's registration, parameter pass and block processing, stage by stage
// (the loops written in lanes, and several oscillators side by side, are in
// VelkoOscillatorLanes.cpp).
#include "voice/VelkoOscillator.h"

#include "core/MathUtils.h"
#include "core/VectorMath.h"

#include "core/Lanes.h"
#include "core/Noise.h"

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
        indexLimits(w);
    }
}

void KAProcVelkoOscillator::controlsAfterFollowers()
{
    Work& w = work_;
    // The index limit keeps the modulated carrier below 10 kHz; top is its bandwidth.
    // Sample-and-hold doubling repeats each value, so what depends on the doubled controls alone
    // (the fold depth) is made here once per value and doubled with them.
    const float nyquist = static_cast<float>(ka::saturatingFloatToInt(sampleRate_));
    limitAndFold(w, nyquist);
    w.sawNeeded[0] = anyPositive(w.waveshape.v);
    w.sawNeeded[1] = anyPositive(w.waveshape.v + SignalBlock::kSize / 2);
    w.waveshapeZero[0] = allZero(w.waveshape.v);
    w.waveshapeZero[1] = allZero(w.waveshape.v + SignalBlock::kSize / 2);
    if (w.sawNeeded[0] || w.sawNeeded[1])
        for (int i = 0; i < SignalBlock::kSize; ++i) w.quarterPeriod[i] = 0.25f / w.pitch[i];
}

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
    foldPhase(w);
    ka::cosOfPhase(w.phase, w.folded);
    shaper_.shape(w.folded, foldWidth, w.foldIn);
}

void KAProcVelkoOscillator::shapeHalf()
{
    Work& w = work_;
    // Where no sample of the half fades toward the saw (the crossfade takes the square wherever
    // the waveshape is not above 0), only the delay's writes are needed.
    if (w.halfSaw)
        quarterDelay_.run(w.carrier, w.quarter, w.cosine);
    else
        quarterDelay_.write(w.carrier);
    if (w.halfZero && sineVoiceAlone()) return;
    shaper_.shape(w.carrier, w.halfTop, w.square);
    crossfadeHalf(w);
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
