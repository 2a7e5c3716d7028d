// The step sequencer's clocking, step logic, outputs, scale hand-over and registration.
#include "voice/StepSequencer.h"

#include "core/InlineRounding.h"
#include "core/MathUtils.h"
#include "core/Simd.h"
#include "core/TextUtils.h"
#include "core/VectorMath.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace
{
using ka::SignalBlock;

KAProcRegistryEntry<KAProcStepSequencer> entry("sequencer");
KAProcParam<KAProcStepSequencer> params("*");
KAProcInput<KAProcStepSequencer> inRate("rate");
KAProcInput<KAProcStepSequencer> inSteps("steps");
KAProcInput<KAProcStepSequencer> inOffset("offset");
KAProcInput<KAProcStepSequencer> inTrig("trig");
KAProcInput<KAProcStepSequencer> inSync("sync");
KAProcOutput<KAProcStepSequencer> outRate("rate");
KAProcOutput<KAProcStepSequencer> outRatio("ratio");
KAProcOutput<KAProcStepSequencer> outSteps("steps");
KAProcOutput<KAProcStepSequencer> outOffset("offset");
KAProcOutput<KAProcStepSequencer> outPulse("pulse");
KAProcOutput<KAProcStepSequencer> outValue("value");
KAProcOutput<KAProcStepSequencer> outPulseDelay("pulse_delay");
KAProcOutput<KAProcStepSequencer> outValueDelay("value_delay");
KAProcOutput<KAProcStepSequencer> outStep("step");

enum InputPort
{
    kRateIn = 1,
    kStepsIn,
    kOffsetIn,
    kTrigIn,
    kSyncIn
};

enum OutputPort
{
    kRateOut = 1,
    kRatioOut,
    kStepsOut,
    kOffsetOut,
    kPulseOut,
    kValueOut,
    kPulseDelayOut,
    kValueDelayOut,
    kStepOut
};

const ka::Symbol kLoop("loop");
const ka::Symbol kRetrig("retrig");
const ka::Symbol kSync("sync");
const ka::Symbol kPulseWidth("pw");
const ka::Symbol kGlide("glide");
const ka::Symbol kPulseDelay("pulse_delay");
const ka::Symbol kValueDelay("value_delay");
const ka::Symbol kQuantize("quantize");
const ka::Symbol kRange("range");
const ka::Symbol kScale("scale");
const ka::Symbol kRateKnob("rate_knob_to_sig");
const ka::Symbol kRateDepth("rate_patcher_knob_to_sig");
const ka::Symbol kOffsetKnob("offset_knob_to_sig");
const ka::Symbol kOffsetDepth("offset_patcher_knob_to_sig");
const ka::Symbol kStepsKnob("steps_knob_to_sig");
const ka::Symbol kStepsDepth("steps_patcher_knob_to_sig");
const ka::Symbol kRatioDial("ratio_dial_to_sig");

// "value0" ... "value15" and "pulse0" ... "pulse15", made once, off the audio thread.
struct StepNames
{
    ka::Symbol values[KAProcStepSequencer::kMaxSteps];
    ka::Symbol pulses[KAProcStepSequencer::kMaxSteps];

    StepNames()
    {
        for (int i = 0; i < KAProcStepSequencer::kMaxSteps; ++i)
        {
            values[i] = ka::textUtils::addFinalNumber(ka::Symbol("value"), i);
            pulses[i] = ka::textUtils::addFinalNumber(ka::Symbol("pulse"), i);
        }
    }
};
const StepNames& stepNames()
{
    static const StepNames names;
    return names;
}
const StepNames& kStepNamesAtLoad = stepNames();

// Four steps per clock cycle.
constexpr float kStepsPerCycle = 4.0f;
// Values are read this far into a step, so a glide of 0 has settled at the step's start.
constexpr float kValueLead = 0.001f;
constexpr float kMinGlide = 0.0001f;
// Where a finished one-shot holds within its last step: the value's lead stays inside it.
constexpr float kFinishedFraction = 1.0f - 2.0f * kValueLead;

SignalBlock load(const KASignal& s)
{
    return SignalBlock::load(s.getData());
}

// The whole part below x and what is left, for positions that may be negative, huge or NaN
// (which gives 0 and a NaN fraction).
struct Split
{
    int32_t whole;
    float fraction;
};
Split split(float x)
{
    const int32_t k = ka::saturatingFloatToInt(ka::inlineFloor(x));
    return {k, x - static_cast<float>(k)};
}

// A delayed position brought into 0 ... steps, as adding the step count until it is not
// negative would, in bounded time.
float wrapDelayed(float x, int32_t steps)
{
    if (steps <= 0 || !(x < 0.0f)) return x;
    const float count = static_cast<float>(steps);
    x = std::fmod(x, count);
    return x < 0.0f ? x + count : x;
}

// The table slot of a step, modulo 16 in wrapping arithmetic (a whole part may be any int).
int slot(int32_t step, uint32_t back = 0)
{
    return static_cast<int>((static_cast<uint32_t>(step) - back) &
                            (KAProcStepSequencer::kMaxSteps - 1));
}

// saturatingFloatToInt(x), without the round trip through double where the float converts
// directly.
int32_t wholeSteps(float x)
{
    if (std::fabs(x) < 2147483648.0f) return static_cast<int32_t>(x);
    return ka::saturatingFloatToInt(x);
}

// The glided value between two step outputs, held between them (a NaN ramp gives prev).
float glideValue(const float* outputs, const Split& at, float inverseGlide)
{
    const float prev = outputs[slot(at.whole, 1)];
    const float cur = outputs[slot(at.whole)];
    const float g = prev + (cur - prev) * inverseGlide * at.fraction;
    if (g != g) return prev;
    const float lo = prev < cur ? prev : cur;
    const float hi = prev < cur ? cur : prev;
    return g < lo ? lo : (g > hi ? hi : g);
}
} // namespace

KAProcStepSequencer::KAProcStepSequencer()
{
    info_.setParamProperty(kPulseWidth, KAProperty(0.5f));
    info_.setParamProperty(kGlide, KAProperty(0.0f));
    info_.setParamProperty(kQuantize, KAProperty(0.0f));
    info_.setParamProperty(kRange, KAProperty(12.0f));
    doParams();
}

int KAProcStepSequencer::resize()
{
    const float sr = getContextSampleRate();
    rateKnob_.setSampleRate(sr);
    rateDepth_.setSampleRate(sr);
    offsetKnob_.setSampleRate(sr);
    offsetDepth_.setSampleRate(sr);
    controlsHeld_ = false;
    return OK;
}

void KAProcStepSequencer::clear()
{
    pos_ = 0.0f;
    previousPos_ = 0.0f;
    startPhase_ = 0.0f;
    stepIndex_ = 0;
    triggerHigh_ = false;
}

void KAProcStepSequencer::setParam(ka::Symbol name, const KAProperty& value)
{
    if (name == kScale)
    {
        // Loaded before the value is stored and the change flagged, so the audio thread finds
        // the new scale when it reads the parameters.
        std::lock_guard<std::mutex> lock(scaleLock_);
        const ka::Text text = value.getTextValue();
        if (!(text == scaleName_))
        {
            scaleName_ = text;
            if (loadedScale_.loadFromRelativePath(text)) scales_.publish(loadedScale_);
        }
    }
    KAProc::setParam(name, value);
}

void KAProcStepSequencer::updateStepOutputs()
{
    const KAScale& scale = scales_.current();
    for (int i = 0; i < kMaxSteps; ++i)
    {
        const float x = values_[i] * octavesPerUnit_;
        stepOutputs_[i] = quantize_ ? scale.quantizePitchBelow(x) : x;
    }
}

void KAProcStepSequencer::doParams()
{
    held_.valid = false;
    controlsHeld_ = false;
    const bool wasLooping = loop_;
    const bool wasRetriggering = retrig_;
    loop_ = getFloatParam(kLoop) != 0.0f;
    retrig_ = getFloatParam(kRetrig) != 0.0f;

    const auto glideToward = [this](ka::LinearGlide& glide, ka::Symbol name)
    {
        const float v = getFloatParam(name);
        if (!(v == glide.getLastValue())) glide.setTarget(v);
    };
    glideToward(rateKnob_, kRateKnob);
    glideToward(rateDepth_, kRateDepth);
    glideToward(offsetKnob_, kOffsetKnob);
    glideToward(offsetDepth_, kOffsetDepth);

    sync_ = getFloatParam(kSync) != 0.0f;
    ratioDial_ = getFloatParam(kRatioDial);
    stepsKnob_ = getFloatParam(kStepsKnob);
    stepsDepth_ = getFloatParam(kStepsDepth);
    pulseWidth_ = getFloatParam(kPulseWidth) / 100.0f;
    glide_ = getFloatParam(kGlide);
    inverseGlide_ = 1.0f / (glide_ > kMinGlide ? glide_ : kMinGlide);
    pulseDelay_ = getFloatParam(kPulseDelay);
    valueDelay_ = getFloatParam(kValueDelay);
    quantize_ = getFloatParam(kQuantize) != 0.0f;
    // The range is in semitones: 12 makes a value of 1 one octave.
    octavesPerUnit_ = getFloatParam(kRange) / 12.0f;

    // A new scale, loaded by setParam, is taken here.
    scales_.take();

    const bool reset = loop_ && !wasLooping;
    const bool arm = retrig_ && !wasRetriggering && !loop_;

    const StepNames& names = stepNames();
    for (int i = 0; i < kMaxSteps; ++i)
    {
        values_[i] = getFloatParam(names.values[i]);
        pulses_[i] = getFloatParam(names.pulses[i]);
    }
    updateStepOutputs();

    if (arm)
    {
        retrigArmed_ = true;
    }
    else if (reset)
    {
        stopped_ = false;
        restartPending_ = true;
        previousPos_ = 0.0f;
        startPhase_ = 0.0f;
        pos_ = 0.0f;
        stepIndex_ = -1;
    }

    const float inverseSr = getContextInverseSampleRate();
    freeClock_.setInverseSampleRate(inverseSr);
    hostClock_.syncGain = inverseSr;
}

void KAProcStepSequencer::beginVector(Controls& c)
{
    if (takeParamsChanged()) doParams();
    // Settled glides give their constant target, and settled inputs one value throughout: when
    // the last vector's controls came from the same, they are these.
    const KASignal* inputs[3] = {&in(kRateIn), &in(kStepsIn), &in(kOffsetIn)};
    const bool settled = rateKnob_.isSettled() && rateDepth_.isSettled() &&
                         offsetKnob_.isSettled() && offsetDepth_.isSettled() &&
                         inputs[0]->isSettled() && inputs[1]->isSettled() && inputs[2]->isSettled();
    if (settled && controlsHeld_ && heldControls_ == &c && inputs[0]->isSettledAt(heldInputs_[0]) &&
        inputs[1]->isSettledAt(heldInputs_[1]) && inputs[2]->isSettledAt(heldInputs_[2]))
    {
        storeControls(c, true, true);
        return;
    }
    controlsHeld_ = settled;
    heldControls_ = &c;
    for (int i = 0; i < 3; ++i) heldInputs_[i] = inputs[i]->getSettledValue();

    const SignalBlock rateKnob = rateKnob_();
    const SignalBlock rateDepth = rateDepth_();
    const SignalBlock offsetKnob = offsetKnob_();
    const SignalBlock offsetDepth = offsetDepth_();

    // Without rate modulation the exponent holds still: its power is the last vector's.
    const SignalBlock exponent = rateDepth * load(in(kRateIn));
    const std::uint32_t exponentBits = ka::bitsFromFloat(exponent[SignalBlock::kSize - 1]);
    SignalBlock e;
    if (powerKnown_ && exponentBits == lastExponentBits_ && ka::constantTailStart(exponent.v) == 0)
    {
        e = SignalBlock(lastPower_);
    }
    else
    {
        e = ka::exp2Approx(exponent);
        powerKnown_ = true;
        lastExponentBits_ = exponentBits;
        lastPower_ = e[SignalBlock::kSize - 1];
    }
    c.rate = rateKnob * e;
    c.ratio = ratioDial_ * e;
    c.steps = stepsKnob_ + stepsDepth_ * load(in(kStepsIn));
    c.offset = offsetKnob + offsetDepth * load(in(kOffsetIn));
    c.clockRate = kStepsPerCycle * c.rate;
    storeControls(c, false, settled);
}

void KAProcStepSequencer::storeControls(const Controls& c, bool held, bool settled)
{
    const std::pair<int, const SignalBlock*> outputs[] = {
        {kRateOut, &c.rate}, {kRatioOut, &c.ratio}, {kStepsOut, &c.steps}, {kOffsetOut, &c.offset}};
    for (const auto& o : outputs)
    {
        KASignal& signal = out(o.first);
        if (held && signal.isSettled()) continue;
        o.second->store(signal.getData());
        if (settled && signal.isWrittenOnlyBy(this) && signal.getSize() == SignalBlock::kSize)
            signal.markSettled(o.second->v[0]);
        else
            signal.clearSettled();
    }
}

const SignalBlock& KAProcStepSequencer::runFreeClock(const Controls& c)
{
    // Controls from settled inputs hold one value throughout; at either zero no sample moves
    // the phase.
    const bool still = controlsHeld_ && heldControls_ == &c &&
                       (ka::bitsFromFloat(c.clockRate[0]) & 0x7FFFFFFFu) == 0;
    if (!(still && freeClockStill_)) lanes_.free[0] = freeClock_(c.clockRate);
    freeClockStill_ = still;
    return lanes_.free[0];
}

void KAProcStepSequencer::process()
{
    Controls& c = lanes_.controls[0];
    beginVector(c);
    const SignalBlock& free = runFreeClock(c);
    const SignalBlock locked = hostClock_(load(in(kSyncIn)), c.ratio);
    runSteps(c, free, locked);
}

void KAProcStepSequencer::processLanes(KAProc* const* procs, const std::uint32_t*, int count)
{
    KAProcStepSequencer* seq[kMaxLanes] = {};
    // Each sequencer's controls in its own room, where they stay from vector to vector.
    Controls* controls[kMaxLanes] = {};
    const SignalBlock* free[kMaxLanes] = {};
    SignalBlock* locked = lanes_.locked;
    SignalBlock* masterBlocks = lanes_.masters;
    ka::RatioPhasor* clocks[kMaxLanes] = {};
    const SignalBlock* masters[kMaxLanes] = {};
    const SignalBlock* ratios[kMaxLanes] = {};
    SignalBlock* phases[kMaxLanes] = {};
    for (int k = 0; k < count; ++k)
    {
        KAProcStepSequencer& s = *static_cast<KAProcStepSequencer*>(procs[k]);
        seq[k] = &s;
        controls[k] = &s.lanes_.controls[0];
        s.beginVector(*controls[k]);
        free[k] = &s.runFreeClock(*controls[k]);
        clocks[k] = &s.hostClock_;
        masterBlocks[k] = load(s.in(kSyncIn));
        masters[k] = &masterBlocks[k];
        ratios[k] = &controls[k]->ratio;
        phases[k] = &locked[k];
    }
    ka::ratioPhasorLanes(clocks, masters, ratios, phases, count);
    for (int k = 0; k < count; ++k) seq[k]->runSteps(*controls[k], *free[k], locked[k]);
}

// What the step logic leaves for the outputs of one vector: sample by sample, the position
// within the steps (or a negative host phase: stopped) and the step count.
struct KAProcStepSequencer::StepTrack
{
    alignas(16) float position[SignalBlock::kSize];
    alignas(16) int32_t count[SignalBlock::kSize];
    bool hostStopped[SignalBlock::kSize];
};

void KAProcStepSequencer::writeOutputs(int i, float p, int32_t count, float o,
                                       float* const* outs) const
{
    const float pd = wrapDelayed(p - pulseDelay_, count);
    const float vd = wrapDelayed(p + kValueLead - valueDelay_, count);
    const Split a = split(p + o);
    const Split pdo = split(pd + o);
    const Split v = split(p + kValueLead + o);
    const Split vdo = split(vd + o);

    outs[kPulseOut - kPulseOut][i] = a.fraction < pulseWidth_ ? pulses_[slot(a.whole)] : 0.0f;
    outs[kPulseDelayOut - kPulseOut][i] =
        pdo.fraction < pulseWidth_ ? pulses_[slot(pdo.whole)] : 0.0f;
    outs[kValueOut - kPulseOut][i] = glideValue(stepOutputs_, v, inverseGlide_);
    outs[kValueDelayOut - kPulseOut][i] = glideValue(stepOutputs_, vdo, inverseGlide_);
    outs[kStepOut - kPulseOut][i] = static_cast<float>(ka::saturatingFloatToInt(p + o));
}

namespace
{
namespace simd = ka::simd;

// split() in every lane, each value known to lie below 2^23 in magnitude: truncation is exact
// there, and one less where it went up gives the floor.
template <int N>
struct SplitLanes
{
    simd::Ints<N> whole;
    simd::Floats<N> fraction;
};
template <int N>
VELKO_LANES_INLINE SplitLanes<N> splitLanes(simd::Floats<N> x)
{
    const simd::Ints<N> t = simd::toInts(x);
    const simd::Ints<N> whole = t + simd::asInts(x < simd::toFloats(t));
    return {whole, x - simd::toFloats(whole)};
}

// table[slot(whole - back)] in each lane, by scalar loads.
template <int N>
VELKO_LANES_INLINE simd::Floats<N> lookUp(const float* table, simd::Ints<N> whole, int back)
{
    alignas(64) std::int32_t w[N];
    alignas(64) float v[N];
    whole.store(w);
    for (int k = 0; k < N; ++k) v[k] = table[slot(w[k], static_cast<uint32_t>(back))];
    return simd::Floats<N>::load(v);
}

// glideValue() in each lane.
template <int N>
VELKO_LANES_INLINE simd::Floats<N> glideLanes(const float* outputs, const SplitLanes<N>& at,
                                              simd::Floats<N> inverseGlide)
{
    using simd::select;
    const simd::Floats<N> prev = lookUp(outputs, at.whole, 1);
    const simd::Floats<N> cur = lookUp(outputs, at.whole, 0);
    const simd::Floats<N> g = prev + (cur - prev) * inverseGlide * at.fraction;
    const simd::Mask<N> rising = prev < cur;
    const simd::Floats<N> lo = select(rising, prev, cur);
    const simd::Floats<N> hi = select(rising, cur, prev);
    const simd::Floats<N> r = select(g < lo, lo, select(hi < g, hi, g));
    return select(g == g, r, prev);
}
} // namespace

void KAProcStepSequencer::runSteps(const Controls& c, const SignalBlock& free,
                                   const SignalBlock& locked)
{
    const SignalBlock& steps = c.steps;
    const SignalBlock& offset = c.offset;
    const float* trig = in(kTrigIn).getData();

    // From constantFrom on every input the loop reads holds its last value, so once a sample
    // there leaves the running state as it found it, every later sample repeats its outputs.
    const SignalBlock& phase = sync_ ? locked : free;
    // Controls worked out from settled glides and inputs, and a settled trigger, hold one value
    // throughout: nothing to search.
    const bool controlsConstant = controlsHeld_ && heldControls_ == &c;
    const int stepsFrom = controlsConstant ? 0 : ka::constantTailStart(steps.v);
    int constantFrom = std::max(stepsFrom, ka::constantTailStart(phase.v));
    if (!controlsConstant) constantFrom = std::max(constantFrom, ka::constantTailStart(offset.v));
    if (!in(kTrigIn).isSettled())
        constantFrom = std::max(constantFrom, ka::constantTailStart(trig));

    StepTrack track;
    const int end = trackSteps(steps, free, locked, stepsFrom, constantFrom, track);

    // Every sample repeats the first: when it repeats the last such vector too, and the
    // outputs still hold it, there is nothing to write.
    const bool heldThroughout = end == 1;
    const HeldOutputs now{heldThroughout, track.hostStopped[0], track.count[0],
                          ka::bitsFromFloat(track.position[0]), ka::bitsFromFloat(offset[0])};
    if (heldThroughout && held_.valid && now.hostStopped == held_.hostStopped &&
        now.count == held_.count && now.position == held_.position && now.offset == held_.offset &&
        out(kPulseOut).isSettled() && out(kValueOut).isSettled() &&
        out(kPulseDelayOut).isSettled() && out(kValueDelayOut).isSettled() &&
        out(kStepOut).isSettled())
        return;

    writeTrack(track, end, offset);

    // Outputs that hold one value throughout say so, for their readers and for the next vector.
    held_ = now;
    markHeldOutputs(heldThroughout);
}

inline void KAProcStepSequencer::takeStepCount(int32_t n)
{
    if (n == stepCount_) return;
    if (n > stepCount_ && loop_ && !retrig_) stopped_ = false;
    stepCount_ = n < 0 ? 0 : (n > kMaxSteps ? kMaxSteps : n);
    if (stepIndex_ < 0)
        stepIndex_ = 0;
    else if (stepIndex_ > stepCount_ - 1)
        stepIndex_ = stepCount_ - 1;
}

inline void KAProcStepSequencer::followPhase(float ph)
{
    if (retrig_ && retrigArmed_)
    {
        previousPos_ = kArmedPosition;
        startPhase_ = 0.0f;
        stepIndex_ = stepCount_ - 1;
        pos_ = kArmedPosition;
        stopped_ = true;
        restartPending_ = false;
    }
    else if (!stopped_)
    {
        float p = ph - startPhase_;
        if (p < 0.0f) p += 1.0f;
        if (p == 1.0f) p = 0.0f;
        pos_ = p * kStepsPerCycle;
    }
}

inline void KAProcStepSequencer::rewind()
{
    stepIndex_ = 0;
    startPhase_ = 0.0f;
    if (loop_) restartPending_ = true;
}

inline float KAProcStepSequencer::stepOn(float ph, bool high)
{
    const bool rising = high && !triggerHigh_;
    triggerHigh_ = high;
    if (((rising && retrig_) || restartPending_) && !retrigArmed_)
    {
        startPhase_ = ph;
        stopped_ = false;
        restartPending_ = false;
        pos_ = 0.0f;
        stepIndex_ = 0;
    }
    else if (wholeSteps(pos_) != wholeSteps(previousPos_))
    {
        ++stepIndex_;
        if (stepIndex_ >= stepCount_)
        {
            if (loop_)
            {
                stepIndex_ = 0;
            }
            else
            {
                // A one-shot ends on its last step, held far enough inside it that the values,
                // which read a little ahead, keep the last step's value.
                const float last = ka::inlineFloor(previousPos_) + kFinishedFraction;
                pos_ = previousPos_ < last ? previousPos_ : last;
                --stepIndex_;
                stopped_ = true;
                restartPending_ = false;
            }
        }
    }
    return (pos_ - ka::inlineFloor(pos_)) + static_cast<float>(stepIndex_);
}

int KAProcStepSequencer::trackSteps(const SignalBlock& steps, const SignalBlock& free,
                                    const SignalBlock& locked, int stepsFrom, int constantFrom,
                                    StepTrack& track)
{
    const float* trig = in(kTrigIn).getData();
    const int lastSample = SignalBlock::kSize - 1;
    // The step logic is a serial chain from sample to sample; the outputs are not, given the
    // position and step count each sample leaves, so they are worked out after it, several
    // samples at once.
    // The step count of the samples where the steps control holds its last value, converted once.
    const bool lastStepsIsNumber = !std::isnan(steps[lastSample]);
    const int32_t lastSteps = ka::saturatingFloatToInt(steps[lastSample]);
    for (int i = 0; i < SignalBlock::kSize; ++i)
    {
        const RunState before = i >= constantFrom ? runState() : RunState{};
        // A NaN step count changes nothing.
        takeStepCount(i >= stepsFrom ? (lastStepsIsNumber ? lastSteps : stepCount_)
                                     : ka::saturatingFloatToInt(steps[i], stepCount_));

        const float ph = sync_ ? locked[i] : free[i];
        followPhase(ph);

        track.hostStopped[i] = ph < 0.0f;
        track.count[i] = stepCount_;
        if (ph < 0.0f)
        {
            // The host is stopped: hold step 0, silent, and rewind.
            rewind();
            track.position[i] = 0.0f;
        }
        else
        {
            track.position[i] = stepOn(ph, trig[i] > 0.0f);
        }

        retrigArmed_ = false;
        previousPos_ = pos_;

        if (i >= constantFrom && i < lastSample && before == runState())
        {
            return i + 1;
        }
    }

    return SignalBlock::kSize;
}

void KAProcStepSequencer::writeTrack(StepTrack& track, int end, const SignalBlock& offset)
{
    float* const outs[5] = {out(kPulseOut).getData(), out(kValueOut).getData(),
                            out(kPulseDelayOut).getData(), out(kValueDelayOut).getData(),
                            out(kStepOut).getData()};
    static_assert(kStepOut - kPulseOut == 4, "the step outputs in a row");
    // Past a sample that held, every sample repeats it: the few up to the next group of four
    // are worked out with that group rather than one by one.
    for (const int padded = std::min(SignalBlock::kSize, (end + 3) & ~3); end < padded; ++end)
    {
        track.position[end] = track.position[end - 1];
        track.count[end] = track.count[end - 1];
        track.hostStopped[end] = track.hostStopped[end - 1];
    }

    const auto writeOne = [&](int i)
    {
        if (track.hostStopped[i])
        {
            outs[kValueOut - kPulseOut][i] = outs[kValueDelayOut - kPulseOut][i] = stepOutputs_[0];
            outs[kPulseOut - kPulseOut][i] = outs[kPulseDelayOut - kPulseOut][i] =
                outs[kStepOut - kPulseOut][i] = 0.0f;
        }
        else
        {
            writeOutputs(i, track.position[i], track.count[i], offset[i], outs);
        }
    };
    int i = 0;
    simd::dispatch<simd::kBaseLanes>(
        [&](auto width) VELKO_LANES_KERNEL
        {
            using F = typename decltype(width)::F;
            using I = typename decltype(width)::I;
            using M = typename decltype(width)::M;
            constexpr int kLanes = decltype(width)::kLanes;
            const F zero(0.0f);
            const F valueLead(kValueLead);
            const F pulseDelay(pulseDelay_);
            const F valueDelay(valueDelay_);
            const F pulseWidth(pulseWidth_);
            const F inverseGlide(inverseGlide_);
            const F limit(8388608.0f);
            for (; i + kLanes <= end; i += kLanes)
            {
                bool anyStopped = false;
                for (int k = i; k < i + kLanes; ++k)
                    anyStopped = anyStopped || track.hostStopped[k];
                const F p = F::loadu(track.position + i);
                const F o = F::loadu(offset.v + i);
                // A delayed position below 0 wraps by the step count: while it lies above minus
                // the count the remainder is the position itself, so the count is added; further
                // below (rare) the scalar code takes the remainder.
                const I counts = I::load(track.count + i);
                const M counted = counts > I(0);
                const F count = simd::toFloats(counts);
                const F lowest = simd::asFloats(simd::asInts(count) ^ I(INT32_MIN));
                const F pdRaw = p - pulseDelay;
                const F vdRaw = (p + valueLead) - valueDelay;
                const M pdBelow = counted & (pdRaw < zero);
                const M vdBelow = counted & (vdRaw < zero);
                const M farBelow = (pdBelow & (pdRaw <= lowest)) | (vdBelow & (vdRaw <= lowest));
                const F pd = simd::select(pdBelow, pdRaw + count, pdRaw);
                const F vd = simd::select(vdBelow, vdRaw + count, vdRaw);
                const F at = p + o;
                const F pdAt = pd + o;
                const F vAt = (p + valueLead) + o;
                const F vdAt = vd + o;
                // A position 2^23 or more in magnitude (or NaN) needs the scalar floor.
                const M inRange = ((simd::abs(at) < limit) & (simd::abs(pdAt) < limit)) &
                                  ((simd::abs(vAt) < limit) & (simd::abs(vdAt) < limit));
                if (anyStopped || simd::any(farBelow) || !simd::all(inRange))
                {
                    for (int k = i; k < i + kLanes; ++k) writeOne(k);
                    continue;
                }
                const auto a = splitLanes(at);
                const auto pdo = splitLanes(pdAt);
                const auto v = splitLanes(vAt);
                const auto vdo = splitLanes(vdAt);
                simd::select(a.fraction < pulseWidth, lookUp(pulses_, a.whole, 0), zero)
                    .storeu(outs[kPulseOut - kPulseOut] + i);
                simd::select(pdo.fraction < pulseWidth, lookUp(pulses_, pdo.whole, 0), zero)
                    .storeu(outs[kPulseDelayOut - kPulseOut] + i);
                glideLanes(stepOutputs_, v, inverseGlide).storeu(outs[kValueOut - kPulseOut] + i);
                glideLanes(stepOutputs_, vdo, inverseGlide)
                    .storeu(outs[kValueDelayOut - kPulseOut] + i);
                simd::toFloats(simd::toInts(at)).storeu(outs[kStepOut - kPulseOut] + i);
            }
        });
    for (; i < end; ++i) writeOne(i);
    for (float* o : outs) std::fill(o + end, o + SignalBlock::kSize, o[end - 1]);
}

void KAProcStepSequencer::markHeldOutputs(bool heldThroughout)
{
    for (int port = kPulseOut; port <= kStepOut; ++port)
    {
        KASignal& signal = out(port);
        if (heldThroughout && signal.isWrittenOnlyBy(this) &&
            signal.getSize() == SignalBlock::kSize)
            signal.markSettled(signal.getData()[0]);
        else
            signal.clearSettled();
    }
}

KAProcStepSequencer::RunState KAProcStepSequencer::runState() const
{
    return {ka::bitsFromFloat(pos_),
            ka::bitsFromFloat(previousPos_),
            ka::bitsFromFloat(startPhase_),
            stepIndex_,
            stepCount_,
            stopped_,
            restartPending_,
            retrigArmed_,
            triggerHigh_};
}
