// The waveguide resonator's loop, its filters and its registration.
#include "voice/VelkoDelay.h"

#include "core/InlineRounding.h"
#include "core/MathUtils.h"
#include "core/Noise.h"
#include "core/VectorMath.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
using ka::SignalBlock;

KAProcRegistryEntry<KAProcVelkoDelay> entry("velko_delay");
KAProcParam<KAProcVelkoDelay> p1("input_knob_to_sig");
KAProcParam<KAProcVelkoDelay> p2("peakfreq_knob_to_sig");
KAProcParam<KAProcVelkoDelay> p3("drive_knob_to_sig");
KAProcParam<KAProcVelkoDelay> p4("peakres_knob_to_sig");
KAProcParam<KAProcVelkoDelay> p5("feedback_knob_to_sig");
KAProcParam<KAProcVelkoDelay> p6("freq_knob_to_sig");
KAProcParam<KAProcVelkoDelay> p7("input_patcher_knob_to_sig");
KAProcParam<KAProcVelkoDelay> p8("peakfreq_patcher_knob_to_sig");
KAProcParam<KAProcVelkoDelay> p9("drive_patcher_knob_to_sig");
KAProcParam<KAProcVelkoDelay> p10("peakres_patcher_knob_to_sig");
KAProcParam<KAProcVelkoDelay> p11("feedback_patcher_knob_to_sig");
KAProcParam<KAProcVelkoDelay> p12("freq_patcher_knob_to_sig");
KAProcParam<KAProcVelkoDelay> p13("gain_wet_to_sig");
KAProcParam<KAProcVelkoDelay> p14("gain_dry_to_sig");
KAProcParam<KAProcVelkoDelay> p15("master_tune");
KAProcInput<KAProcVelkoDelay> i1("in");
KAProcInput<KAProcVelkoDelay> i2("input");
KAProcInput<KAProcVelkoDelay> i3("peakfreq");
KAProcInput<KAProcVelkoDelay> i4("drive");
KAProcInput<KAProcVelkoDelay> i5("peakres");
KAProcInput<KAProcVelkoDelay> i6("feedback");
KAProcInput<KAProcVelkoDelay> i7("frequency");
KAProcOutput<KAProcVelkoDelay> o1("out");
KAProcOutput<KAProcVelkoDelay> o2("input_mul_add");
KAProcOutput<KAProcVelkoDelay> o3("peakfreq_mul");
KAProcOutput<KAProcVelkoDelay> o4("drive_mul_add");
KAProcOutput<KAProcVelkoDelay> o5("peakres_mul_add");
KAProcOutput<KAProcVelkoDelay> o6("feedback_mul_add");
KAProcOutput<KAProcVelkoDelay> o7("freq_mul");

const ka::Symbol kGlidedNames[KAProcVelkoDelay::kNumGlided] = {
    ka::Symbol("input_knob_to_sig"),
    ka::Symbol("peakfreq_knob_to_sig"),
    ka::Symbol("drive_knob_to_sig"),
    ka::Symbol("peakres_knob_to_sig"),
    ka::Symbol("feedback_knob_to_sig"),
    ka::Symbol("freq_knob_to_sig"),
    ka::Symbol("input_patcher_knob_to_sig"),
    ka::Symbol("peakfreq_patcher_knob_to_sig"),
    ka::Symbol("drive_patcher_knob_to_sig"),
    ka::Symbol("peakres_patcher_knob_to_sig"),
    ka::Symbol("feedback_patcher_knob_to_sig"),
    ka::Symbol("freq_patcher_knob_to_sig"),
    ka::Symbol("gain_wet_to_sig"),
    ka::Symbol("gain_dry_to_sig"),
};
const ka::Symbol kMasterTune("master_tune");

// The loop's fixed band limits, quality 0.33 (1 / q = 3.0303...).
constexpr double kLoopInverseQ = 3.0303030303030303;
constexpr double kHighpassOmegaPerHz = 251.32741928100586; // 2 pi x 40 Hz
constexpr float kSmoothingOmegaPerHz = 1005.3096f;         // 2 pi x 160 Hz
constexpr double kTwoPi = 6.283185307179586;

// A second-order section from the cookbook forms, formed in double precision.
KAProcVelkoDelay::Section loopSection(double omega, bool highpass)
{
    const double c = std::cos(omega);
    const double alpha = 0.5 * std::sin(omega) * kLoopInverseQ;
    const double d = 1.0 / (1.0 + alpha);
    KAProcVelkoDelay::Section s;
    if (highpass)
    {
        s.b0 = static_cast<float>((1.0 + c) / 2.0 * d);
        s.b1 = static_cast<float>(-(1.0 + c) * d);
    }
    else
    {
        s.b0 = static_cast<float>((1.0 - c) / 2.0 * d);
        s.b1 = static_cast<float>((1.0 - c) * d);
    }
    s.b2 = s.b0;
    s.a1 = static_cast<float>(-2.0 * c * d);
    s.a2 = static_cast<float>((1.0 - alpha) * d);
    return s;
}

bool finite(float x)
{
    return std::isfinite(x);
}

// The loop's saturator, inline for the per-sample loop.
inline float saturateSample(float z, float drive)
{
    constexpr float kLimit = KAProcVelkoDelay::kSaturatorLimit;
    const float v = 2.0f * z;
    const float c = v > -kLimit ? (v < kLimit ? v : kLimit) : -kLimit;
    const float q = c * c;
    // The middle factor takes z itself, not the limited value.
    return (1.0f - 0.25f * q + 0.015625f * (q * q)) * 1.3061224f * ((3.0f - q) * z + 0.05f * q) *
           (drive + 0.75f) * 0.5f;
}

namespace simd = ka::simd;
using Floats = simd::Floats<simd::kBaseLanes>;
using Ints = simd::Ints<simd::kBaseLanes>;

// Whether every value of the vector has the bits of the first.
bool isUniform(const float* p)
{
    const Ints first(static_cast<int32_t>(ka::bitsFromFloat(p[0])));
    const auto bitsAt = [p](int i) { return simd::asInts(Floats::loadu(p + i)); };
    auto same = bitsAt(0) == first;
    for (int i = simd::kBaseLanes; i < SignalBlock::kSize; i += simd::kBaseLanes)
        same = same & (bitsAt(i) == first);
    return simd::all(same);
}

// out = knob x ka::exp2Approx(octaves), sample by sample. A settled knob with unmodulated
// octaves, the usual case, gives one value: it is worked out once and filled. Otherwise the
// scalar steps in the same order a register at a time (max and min give their second operand for
// NaN, as the scalar limits do), without the block temporaries of the block form.
void scaleByPowerOfTwo(const float* knob, const float* octaves, float* out)
{
    if (isUniform(octaves) && isUniform(knob))
    {
        const float v = knob[0] * ka::exp2Approx(octaves[0]);
        for (int i = 0; i < SignalBlock::kSize; ++i) out[i] = v;
        return;
    }
    for (int i = 0; i < SignalBlock::kSize; i += simd::kBaseLanes)
    {
        const Floats x = Floats::loadu(octaves + i);
        Floats t = (x * Floats(0.6931472f)) * Floats(12102203.0f) + Floats(1065353216.0f);
        t = simd::min(simd::max(t, Floats(0.0f)), Floats(2139095040.0f));
        const Ints bits = simd::toInts(t);
        const Floats m = simd::asFloats((bits & Ints(0x007FFFFF)) | Ints(0x3F800000));
        const Floats e = simd::asFloats(bits & Ints(0x7F800000));
        Floats r = Floats(0.013671024f) * m - Floats(0.0028809358f);
        r = r * m + Floats(0.16814344f);
        r = r * m + Floats(0.31067088f);
        r = r * m + Floats(0.5103974f);
        (Floats::loadu(knob + i) * (r * e)).storeu(out + i);
    }
}

} // namespace

const float KAProcVelkoDelay::kDither = std::pow(10.0f, -5.0f);

bool KAProcVelkoDelay::Section::stateIsFinite() const
{
    return finite(x1) && finite(x2) && finite(y1) && finite(y2);
}

KAProcVelkoDelay::KAProcVelkoDelay() = default;

float KAProcVelkoDelay::loopLength(float smoothedFrequency, float inverseTune, float sampleRate,
                                   float maxLength)
{
    const float divisor = smoothedFrequency + 0.01f;
    // An infinite quotient is the longest loop.
    if (divisor == 0.0f) return maxLength;
    const float length = (inverseTune * 440.0f) * sampleRate / divisor - 1.0f;
    if (!(length >= 2.5f)) return 2.5f; // NaN included
    return length < maxLength ? length : maxLength;
}

KAProcVelkoDelay::Section KAProcVelkoDelay::peakingFilter(float peakFrequency, float resonance,
                                                          float sampleRate)
{
    const float quarterRate = 0.25f * sampleRate;
    // At least 10 Hz (a NaN frequency too), at most a quarter of the rate.
    const float fp = peakFrequency >= 10.0f
                         ? (peakFrequency < quarterRate ? peakFrequency : quarterRate)
                         : 10.0f;
    const float u = resonance;
    const float w = fp * 6.2831855f * (1.0f / sampleRate);
    const float w2 = w * w;
    const float alpha = (w - 0.15f * w2 * w) / ((u * u + 1.0f) * 0.02f * 2.0f);
    const float an = (0.002f * u * u + 0.062f * u + 1.0f) * alpha;
    const float ad = (0.0016f * u * u - 0.066f * u + 1.0f) * alpha;
    const float g = 1.0f / (ad + 1.0f);
    Section s;
    s.b0 = (an + 1.0f) * g;
    s.b2 = (1.0f - an) * g;
    s.a2 = (1.0f - ad) * g;
    s.b1 = (1.0f - (1.0f - w2 * 0.083333328f) * (w2 * 0.5f)) * -2.0f * g;
    s.a1 = s.b1;
    return s;
}

float KAProcVelkoDelay::saturate(float z, float drive)
{
    return saturateSample(z, drive);
}

int KAProcVelkoDelay::resize()
{
    const KADSPContext* context = getContext();
    const float sr = context != nullptr ? context->getSampleRate() : -1.0f;
    const float inverseSr = context != nullptr ? context->getInverseSampleRate() : -1.0f;

    // Two seconds or more, in a power of two.
    const int32_t wanted = ka::saturatingFloatToInt(2.0f * sr);
    int64_t length = 1;
    while (length < wanted && length <= KASignal::kMaxSize) length <<= 1;
    sampleCounter_ = 0;
    if (length > KASignal::kMaxSize || buffer_.setDims(static_cast<int>(length), 1, 1) == nullptr)
    {
        mask_ = -1;
        return memErr;
    }
    mask_ = length - 1;
    maxLength_ = static_cast<float>(length);

    const float w = inverseSr * kSmoothingOmegaPerHz;
    smoothingCoefficient_ = w - 0.15f * w * w * w;

    const float lowpassHz = 11000.0f < 0.15f * sr ? 11000.0f : 0.15f * sr;
    lowpass_ = loopSection(static_cast<double>(lowpassHz) * kTwoPi * inverseSr, false);
    highpass_ = loopSection(static_cast<double>(inverseSr) * kHighpassOmegaPerHz, true);
    peak_ = Section{0.0f, 0.0f, 0.0f, 0.0f, 0.0f};

    clear();
    for (auto& glide : glides_) glide.setSampleRate(sr);
    frequencyModulation_.setCoeffs(ka::onePoleCoeffs(0.125f));
    return OK;
}

void KAProcVelkoDelay::doParams()
{
    for (int i = 0; i < kNumGlided; ++i)
    {
        const float v = getFloatParam(kGlidedNames[i]);
        if (!(v == glides_[i].getLastValue())) glides_[i].setTarget(v);
    }
    const float tune = getFloatParam(kMasterTune);
    if (tune > 10.0f) inverseTune_ = 1.0f / tune;
    tapValid_ = false;
}

void KAProcVelkoDelay::beginVector(Controls& c)
{
    if (takeParamsChanged()) doParams();
    for (int i = 0; i < kNumGlided; ++i)
    {
        const bool settled = glides_[i].getCounter() <= 0;
        if (settled && glideSettled_[i]) continue;
        glided_[i] = glides_[i]();
        glideSettled_[i] = settled;
    }
    const auto& g = glided_;

    // Knob + depth x input, and the knob times 2 to the power depth x input, sample by sample.
    const auto sum =
        [](const SignalBlock& knob, const SignalBlock& depth, const float* input, float* out)
    {
        for (int i = 0; i < SignalBlock::kSize; ++i) out[i] = knob[i] + depth[i] * input[i];
    };
    const float* peakFreqIn = in(kPeakFreq).getData();
    for (int i = 0; i < SignalBlock::kSize; ++i)
        c.peakFreq[i] = g[kPeakFreqDepth][i] * peakFreqIn[i];
    scaleByPowerOfTwo(g[kPeakFreqKnob].v, c.peakFreq, c.peakFreq);
    sum(g[kInputKnob], g[kInputDepth], in(kInputGain).getData(), c.inputGain);
    sum(g[kDriveKnob], g[kDriveDepth], in(kDrive).getData(), c.drive);
    sum(g[kPeakResKnob], g[kPeakResDepth], in(kPeakRes).getData(), c.peakRes);
    sum(g[kFeedbackKnob], g[kFeedbackDepth], in(kFeedback).getData(), c.feedback);
    // The modulation limited to +-12 octaves, a NaN to -12.
    const float* freqIn = in(kFrequency).getData();
    for (int i = 0; i < SignalBlock::kSize; ++i)
    {
        const float m = g[kFreqDepth][i] * freqIn[i];
        const float limited = m > -12.0f ? m : -12.0f;
        c.freq[i] = limited < 12.0f ? limited : 12.0f;
    }
}

void KAProcVelkoDelay::publishControls(Controls& c)
{
    scaleByPowerOfTwo(glided_[kFreqKnob].v, c.freq, c.freq);
    constexpr std::size_t kBytes = sizeof c.x;
    std::memcpy(out(kInputGain).getData(), c.inputGain, kBytes);
    std::memcpy(out(kPeakFreq).getData(), c.peakFreq, kBytes);
    std::memcpy(out(kDrive).getData(), c.drive, kBytes);
    std::memcpy(out(kPeakRes).getData(), c.peakRes, kBytes);
    std::memcpy(out(kFeedback).getData(), c.feedback, kBytes);
    std::memcpy(out(kFrequency).getData(), c.freq, kBytes);
    std::memcpy(c.x, in(kIn).getData(), kBytes);
}

bool KAProcVelkoDelay::controlsHold() const
{
    if (!controlsHeld_ || getParamsChanged()) return false;
    for (int port = kInputGain; port <= kFrequency; ++port)
        if (!in(port).isSettledAt(heldInputs_[static_cast<std::size_t>(port - kInputGain)]) ||
            !out(port).isSettled())
            return false;
    return true;
}

// Held controls are one value each, and the control outputs are marked settled at it: any
// write to them from outside clears the mark, and the controls are made again.
void KAProcVelkoDelay::noteHeldControls(bool oneValueAtFixedPoint)
{
    bool held = oneValueAtFixedPoint;
    for (int i = 0; i < kNumGlided && held; ++i) held = glideSettled_[static_cast<std::size_t>(i)];
    for (int port = kInputGain; port <= kFrequency && held; ++port)
    {
        const KASignal& s = in(port);
        held = s.isSettled() && out(port).isWrittenOnlyBy(this) && isUniform(out(port).getData());
        heldInputs_[static_cast<std::size_t>(port - kInputGain)] = s.getSettledValue();
    }
    for (int port = kInputGain; port <= kFrequency; ++port)
    {
        KASignal& o = out(port);
        if (held)
            o.markSettled(o.getData()[0]);
        else if (o.isWrittenOnlyBy(this))
            o.clearSettled();
    }
    controlsHeld_ = held;
}

bool KAProcVelkoDelay::modulationSettled(const Controls& c) const
{
    const ka::OnePole& p = frequencyModulation_;
    const float next = p.a0 * c.freq[0] + p.b1 * p.y1;
    return ka::bitsFromFloat(next) == ka::bitsFromFloat(p.y1) && isUniform(c.freq);
}

void KAProcVelkoDelay::process()
{
    if (mask_ < 0) return;
    Controls& c = controls_;
    // Held controls, the usual case: only the input is new.
    if (controlsHold())
        std::memcpy(c.x, in(kIn).getData(), sizeof c.x);
    else
    {
        beginVector(c);
        const bool settled = modulationSettled(c);
        // The frequency modulation's one-pole.
        float state = frequencyModulation_.y1;
        for (float& x : c.freq)
        {
            state = frequencyModulation_.a0 * x + frequencyModulation_.b1 * state;
            x = state;
        }
        frequencyModulation_.y1 = state;
        publishControls(c);
        noteHeldControls(settled);
    }
    ka::NoiseGen& noise = ka::globalNoise();
    uint32_t seed = noise.seed;
    runLoop(c, seed);
    noise.seed = seed;
    finishVector(c);
}

void KAProcVelkoDelay::runLoop(const Controls& c, uint32_t& noiseSeed)
{
    const KADSPContext* context = getContext();
    const float sr = context != nullptr ? context->getSampleRate() : -1.0f;

    // The peaking filter is worked out again on every sample whose count is a multiple of 16:
    // the four of this vector are made before the loop, which then only swaps them in.
    Section peaks[SignalBlock::kSize / kPeakRecalcInterval];
    const int firstPeak = static_cast<int>((0u - sampleCounter_) % 16u);
    for (int j = 0, i = firstPeak; i < SignalBlock::kSize; ++j, i += kPeakRecalcInterval)
        peaks[j] = peakingFilter(c.peakFreq[i], c.peakRes[i], sr);
    sampleCounter_ += SignalBlock::kSize;

    // The state in locals: written through the buffer pointer, members would be stored and
    // loaded again on every sample.
    float* const buffer = buffer_.getData();
    const int64_t mask = mask_;
    int64_t writeIndex = writeIndex_;
    uint32_t seed = noiseSeed;
    float smoothed = smoothedFrequency_;
    const float smoothing = smoothingCoefficient_;
    const float inverseTune = inverseTune_;
    const float maxLength = maxLength_;
    bool tapValid = tapValid_;
    uint32_t tapBits = tapFrequencyBits_;
    int64_t tapWhole = tapWhole_;
    float tapCoefficient = tapCoefficient_;
    float allpassInput = allpassInput_;
    float allpassOutput = allpassOutput_;
    float last = last_;
    Section peak = peak_;
    Section lowpass = lowpass_;
    Section highpass = highpass_;
    int nextPeak = firstPeak;
    int peakIndex = 0;

    for (int i = 0; i < SignalBlock::kSize; ++i)
    {
        writeIndex &= mask;
        const float dither = ka::stepNoise(seed) * kDither;
        const float loopGain = c.feedback[i] < 1.0f ? c.feedback[i] : 1.0f; // no lower limit
        buffer[writeIndex] = loopGain * last + c.inputGain[i] * c.x[i] + dither;
        ++writeIndex;

        smoothed += (c.freq[i] - smoothed) * smoothing;
        // The smoothed frequency settles on its target and stays: the loop length and the
        // allpass coefficient are only worked out again when it moves.
        if (!tapValid || ka::bitsFromFloat(smoothed) != tapBits)
        {
            const float length = loopLength(smoothed, inverseTune, sr, maxLength);
            int64_t whole = static_cast<int64_t>(ka::inlineFloor(length));
            float fraction = length - static_cast<float>(whole);
            if (fraction < 0.5f)
            {
                fraction += 1.0f;
                whole -= 1;
            }
            tapWhole = whole;
            tapCoefficient = (1.0f - fraction) / (1.0f + fraction);
            tapBits = ka::bitsFromFloat(smoothed);
            tapValid = true;
        }
        const float tap = buffer[(writeIndex - tapWhole) & mask];
        const float r = tapCoefficient;
        const float y = r * tap + allpassInput - r * allpassOutput;
        allpassInput = tap;
        allpassOutput = y;

        if (i == nextPeak)
        {
            const Section& p = peaks[peakIndex++];
            peak.b0 = p.b0;
            peak.b1 = p.b1;
            peak.b2 = p.b2;
            peak.a1 = p.a1;
            peak.a2 = p.a2;
            nextPeak += kPeakRecalcInterval;
        }
        const float z = peak.step(y);

        const float h = highpass.step(lowpass.step(saturateSample(z, c.drive[i])));
        last = h;
        wet_[i] = 0.5f * h;
    }

    noiseSeed = seed;
    writeIndex_ = writeIndex;
    smoothedFrequency_ = smoothed;
    tapValid_ = tapValid;
    tapFrequencyBits_ = tapBits;
    tapWhole_ = tapWhole;
    tapCoefficient_ = tapCoefficient;
    allpassInput_ = allpassInput;
    allpassOutput_ = allpassOutput;
    last_ = last;
    peak_ = peak;
    lowpass_ = lowpass;
    highpass_ = highpass;
}

void KAProcVelkoDelay::finishVector(const Controls& c)
{
    const SignalBlock& dry = glided_[kDryGain];
    const SignalBlock& wet = glided_[kWetGain];
    float* result = out(kIn).getData();
    for (int i = 0; i < SignalBlock::kSize; ++i) result[i] = c.x[i] * dry[i] + wet_[i] * wet[i];
    resetIfNotFinite();
}

void KAProcVelkoDelay::clear()
{
    controlsHeld_ = false;
    tapValid_ = false;
    buffer_.fill(0.0f);
    writeIndex_ = 0;
    smoothedFrequency_ = 0.0f;
    allpassInput_ = 0.0f;
    allpassOutput_ = 0.0f;
    lowpass_.clearState();
    highpass_.clearState();
    peak_.clearState();
    last_ = 0.0f;
}

void KAProcVelkoDelay::resetIfNotFinite()
{
    const bool ok = finite(last_) && finite(allpassInput_) && finite(allpassOutput_) &&
                    finite(smoothedFrequency_) && finite(frequencyModulation_.y1) &&
                    lowpass_.stateIsFinite() && highpass_.stateIsFinite() && peak_.stateIsFinite();
    if (ok) return;
    clear();
    frequencyModulation_.y1 = 0.0f;
}
