// KAProcVelkoOscillator ("velko_oscillator"): the complex oscillator that is every voice's sound
// source.
#pragma once

#include "core/Filters.h"
#include "core/HalfBandFilter.h"
#include "core/Lanes.h"
#include "core/LinearGlide.h"
#include "core/Noise.h"
#include "core/SignalBlock.h"
#include "dsp/Proc.h"
#include "voice/IntegerDelay.h"
#include "voice/SineGen.h"
#include "voice/SquareShaper.h"
#include "voice/VactrolFollower.h"

#include <cmath>

// A two-operator FM oscillator: a modulator sine (crossfaded into low-passed noise) modulates a
// carrier sine whose deviation is limited to keep the carrier below 10 kHz. The carrier runs at
// twice the sample rate, where it is folded (timbre), squared by band-limited curves and turned
// into a saw by a quarter-period delay, crossfaded between square, folded sine and saw
// (waveshape), then decimated. Every control is a glided knob plus a patcher input scaled by a
// glided depth; the sums are published as "_mul_add" outputs.
class KAProcVelkoOscillator : public KAProc
{
public:
    // The 17 glided parameters, in registration order; "master_tune" follows them.
    enum Glided
    {
        kNoiseKnob,
        kRatioKnob,
        kOffsetKnob,
        kIndexKnob,
        kTimbreKnob,
        kPitchRefKnob,
        kWaveshapeKnob,
        kNoiseDepth,
        kRatioDepth,
        kOffsetDepth,
        kIndexDepth,
        kTimbreDepth,
        kPitchExpDepth,
        kPitchLinDepth,
        kWaveshapeDepth,
        kCarrierOutKnob,
        kModOutKnob,
        kNumGlided
    };
    // Input ports, from 1.
    enum Input
    {
        kInNoise = 1,
        kInRatio,
        kInOffset,
        kInIndex,
        kInTimbre,
        kInPitchExp,
        kInPitchLin,
        kInWaveshape
    };
    // Output ports, from 1.
    enum Output
    {
        kOut = 1,
        kOutNoise,
        kOutRatio,
        kOutOffset,
        kOutIndex,
        kOutTimbre,
        kOutWaveshape,
        kOutModulatedPitch
    };

    KAProcVelkoOscillator();

    KAProcInfoBase& procInfo() override { return info_; }
    // Gives the glides the sample rate and sizes the quarter-period delay (one second at twice
    // the rate). Returns 0: a delay that cannot be had stays silent, which only leaves the saw
    // without its cosine.
    int resize() override;
    void process() override;
    // The index and timbre followers draw one dither value per sample each.
    KAProcContract contract() const override
    {
        return {KAProcContract::lanes | KAProcContract::drawsNoise};
    }
    int getSharedNoiseSteps() const override { return 2 * 64; }
    // Up to four oscillators, their recursions (followers, filters, smoother, decimator) side by
    // side in the lanes of one register, the rest one oscillator after another; each exactly as
    // its process().
    void processLanes(KAProc* const* procs, const std::uint32_t* noiseSeeds, int count) override;
    // Restarts both sines at their start phase; filters, followers and glides keep their state.
    void clear() override;

    // The largest modulation index that keeps pitch + index x modFreq at or below 10 kHz, within
    // 0 ... 11. modFreq is taken as at least 0.001 Hz (at most 100 kHz).
    static float indexLimit(float pitch, float modFreq)
    {
        float m = modFreq > 0.001f ? modFreq : 0.001f;
        m = m < 100000.0f ? m : 100000.0f;
        return clampTo((10000.0f - pitch) / m, 0.0f, 11.0f);
    }
    // The bandwidth of the folded carrier: top (the modulated carrier's bandwidth) widened by the
    // folding depth, which shrinks as top approaches nyquist (the doubled rate's Nyquist
    // frequency, that is the base sample rate).
    static float foldBandwidth(float top, float timbre, float nyquist)
    {
        return bandwidthForDepth(top, foldDepth(top, timbre, nyquist));
    }
    static float bandwidthForDepth(float top, float depth)
    {
        const float s = 8.0f * depth;
        return top * (s + 0.5f * std::sqrt(0.5f * s));
    }
    // The phase-modulation depth of the fold: 0.15 + timbre x clamp(0.02 (nyquist - top) / top,
    // 0.01, 2.5).
    static float foldDepth(float top, float timbre, float nyquist)
    {
        const float aa = clampTo(0.02f * (nyquist - top) / top, 0.01f, 2.5f);
        return 0.15f + timbre * aa;
    }

    const ka::IntegerDelay& getQuarterDelay() const { return quarterDelay_; }
    const ka::SineGen& getCarrier() const { return carrier_; }
    const ka::SineGen& getModulator() const { return modulator_; }

private:
    // Limits x to [lo, hi]; NaN gives lo.
    static float clampTo(float x, float lo, float hi)
    {
        x = x > lo ? x : lo;
        return x < hi ? x : hi;
    }

    // Reads the parameters: glide targets, filter coefficients, sine scales and follower times.
    void doParams();
    // Resets the recursive members that a block left non-finite.
    void resetNonFiniteState();
    // process() in stages, so that several oscillators' recursive filters can run side by side
    // between them: parameters, glides and the followers' inputs (beginVector), the followers
    // (follow), the control sums and the smoother's input (controls), the modulator-frequency
    // smoother, the noise low-pass's coefficients and input (noiseInput), the noise low-pass,
    // the modulator (modulate), then per half of the carrier: up to the fold band-pass's input
    // (beginHalf), the fold band-pass, up to the decimator's input (shapeHalf), the decimator;
    // then the outputs (finishVector).
    void beginVector();
    void follow();
    void controls();
    // controls() in two: the sums (up to the smoother's input), which read no follower, and the
    // rest.
    void controlsBeforeFollowers();
    void controlsAfterFollowers();
    // The control sums of one vector (pitch, ratio, offset, modulator frequency, noise and its
    // mix, waveshape, the smoother's input) from the octaves, the glided blocks and the inputs.
    void controlSums(const float* pitchLin, const float* ratio, const float* offset,
                     const float* noise, const float* waveshape);
    // firstSmoothed: the smoother's first output of the vector, which sets the low-pass's corner.
    void noiseInput(float firstSmoothed);
    // noiseInput's corner alone, for lanes that make the noise of all oscillators together.
    void noiseCorner(float firstSmoothed);
    void modulate();
    void beginHalf(int half);
    void shapeHalf();
    void decimateHalf(int half);
    bool sineVoiceAlone();
    // The oscillators of one processLanes call, oscillator k in lane k.
    using Lanes = ka::lanes::LaneProcs<KAProcVelkoOscillator, ka::VactrolFollower::kMaxLanes>;
    // processLanes' recursions: up to the followers (the followers, the smoother and the noise
    // low-pass in one loop), and the two halves of the carrier (the fold band-passes and the
    // decimators).
    static void followInLanes(const Lanes& o, const std::uint32_t* noiseSeeds);
    static void carrierInLanes(const Lanes& o);
    // The loops of one vector written in lanes (VelkoOscillatorLanes.cpp). Whether 64 values
    // hold the bits of a block (a NaN matching itself, -0 not matching 0); whether all of 32
    // values are 0 (of either sign); whether any of 32 is above 0 (NaN is not).
    static bool sameBits(const float* a, const ka::SignalBlock& b);
    static bool allZero(const float* x);
    static bool anyPositive(const float* x);
    struct Work;
    // indexLimit and modFreq held to 0.001 ... 100000 of every sample, made with the control
    // sums.
    static void indexLimits(Work& w);
    // From those and the index: the limited index's deviation, the bandwidth top and the fold
    // depth.
    static void limitAndFold(Work& w, float nyquist);
    // The fold's phase of the current half: 0.25 + t + depth x (v + (0.5 v (3 - v v) - v) t) of
    // every carrier sample v, t and depth the timbre and fold depth held for two samples.
    static void foldPhase(Work& w);
    // The half's output: the sine voice (sineVoiceAlone) crossfaded by |waveshape| toward the
    // square, or toward the saw where the waveshape is above 0.
    static void crossfadeHalf(Work& w);
    void finishVector();

    KAProcInfo<KAProcVelkoOscillator> info_;
    ka::SquareShaper shaper_;
    ka::OnePole modFreqSmoother_;
    ka::Biquad noiseLopass_;
    ka::Biquad foldBandpass_;
    ka::VactrolFollower indexFollower_;
    ka::VactrolFollower timbreFollower_;
    ka::HalfBandFilter decimator_;
    ka::IntegerDelay quarterDelay_;
    ka::NoiseGen noise_;
    ka::SineGen carrier_;
    ka::SineGen modulator_;
    ka::LinearGlide glides_[kNumGlided];
    ka::SignalBlock glided_[kNumGlided];
    // Whether glided_[i] already holds glide i's settled target, so that the block need not be
    // made again.
    bool glidedSettled_[kNumGlided] = {};
    // The blocks that pass from one stage of a vector to the next.
    struct Work
    {
        ka::SignalBlock indexIn, timbreIn, index, timbre;
        ka::SignalBlock pitch, ratio, offset, modFreq, noise, noiseMix, waveshape, deviation, top;
        ka::SignalBlock smootherIn, smoothed;
        ka::SignalBlock noiseIn, filteredNoise, modulator, carrierFreq, carrierOut;
        ka::SignalBlock carrier, folded, foldIn, squaredFold;
        ka::SignalBlock modSine, square, shaped;
        // Scratch of the stages, kept here so that no stage makes (and clears) its own.
        ka::SignalBlock exponent, octaves;
        ka::SignalBlock frequency2, phase, quarter, cosine;
        // Functions of the base-rate controls alone, made once a vector at the base rate and
        // doubled with them: the fold depth and the quarter period (seconds).
        ka::SignalBlock foldDepth, quarterPeriod;
        // Functions of pitch and modFreq alone, made with them: the index limit and modFreq held
        // to 0.001 ... 100000.
        ka::SignalBlock maxIndex, limitedModFreq;
        // The exponent that octaves was made from, once there is one.
        ka::SignalBlock lastExponent;
        bool octavesMade = false;
        // The inputs the control sums were made from (pitch_lin, ratio, offset, noise,
        // waveshape), once they are, and whether a glided block was made since.
        static constexpr int kSumInputs = 5;
        ka::SignalBlock lastSumInputs[kSumInputs];
        bool sumsMade = false;
        bool glidedMoved = true;
        // The first doubled sample of top in the current half, which picks the square's curve.
        float halfTop = 0.0f;
        // Whether each half of the vector fades toward the saw anywhere (a waveshape above 0),
        // and so needs the quarter-period delay's reads; and that of the current half.
        bool sawNeeded[2] = {};
        bool halfSaw = false;
        // Whether each half's waveshape is 0 throughout (the crossfade then weighs the square
        // by 0), and that of the current half.
        bool waveshapeZero[2] = {};
        bool halfZero = false;
        // The current half's first sample in the base-rate blocks.
        int halfFrom = 0;
    };
    Work work_;
    float sampleRate_ = -1.0f;
    float inverseSampleRate_ = -1.0f;
    // The corner (radians per sample) of the noise low-pass's coefficients; NaN before the first.
    float noiseOmega_ = NAN;
};
