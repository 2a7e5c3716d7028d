// The waveguide resonator's loop, its filters and its registration.
#include "voice/VelkoDelay.h"

#include "core/MathUtils.h"
#include "core/Noise.h"
#include "core/VectorMath.h"
#include "procs/InlineRounding.h"

#include <cmath>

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

// Input and output ports, from 1.
enum Port
{
    kIn = 1,
    kInputGain,
    kPeakFreq,
    kDrive,
    kPeakRes,
    kFeedback,
    kFrequency
};

// The loop's fixed band limits, quality 0.33 (1 / q = 3.0303...).
constexpr double kLoopInverseQ = 3.0303030303030303;
constexpr double kHighpassOmegaPerHz = 251.32741928100586; // 2 pi x 40 Hz
constexpr float kSmoothingOmegaPerHz = 1005.3096f;         // 2 pi x 160 Hz
constexpr uint32_t kPeakRecalcInterval = 16;
constexpr double kTwoPi = 6.283185307179586;
// The level of the noise added to what enters the loop.
const float kDither = std::pow(10.0f, -5.0f);
constexpr float kSaturatorLimit = 2.828427f;

SignalBlock load(const KASignal& s)
{
    return SignalBlock::load(s.getData());
}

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
    const float v = 2.0f * z;
    const float c =
        v > -kSaturatorLimit ? (v < kSaturatorLimit ? v : kSaturatorLimit) : -kSaturatorLimit;
    const float q = c * c;
    // The middle factor takes z itself, not the limited value.
    return (1.0f - 0.25f * q + 0.015625f * (q * q)) * 1.3061224f * ((3.0f - q) * z + 0.05f * q) *
           (drive + 0.75f) * 0.5f;
}

} // namespace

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

void KAProcVelkoDelay::process()
{
    if (mask_ < 0) return;
    if (takeParamsChanged()) doParams();
    for (int i = 0; i < kNumGlided; ++i) glided_[i] = glides_[i]();
    const auto& g = glided_;

    const SignalBlock inputGain = g[kInputKnob] + g[kInputDepth] * load(in(kInputGain));
    const SignalBlock peakFreq =
        g[kPeakFreqKnob] * ka::exp2Approx(g[kPeakFreqDepth] * load(in(kPeakFreq)));
    const SignalBlock drive = g[kDriveKnob] + g[kDriveDepth] * load(in(kDrive));
    const SignalBlock peakRes = g[kPeakResKnob] + g[kPeakResDepth] * load(in(kPeakRes));
    const SignalBlock feedback = g[kFeedbackKnob] + g[kFeedbackDepth] * load(in(kFeedback));
    const SignalBlock freq =
        g[kFreqKnob] * ka::exp2Approx(frequencyModulation_(
                           ka::clamp(g[kFreqDepth] * load(in(kFrequency)), -12.0f, 12.0f)));
    inputGain.store(out(kInputGain).getData());
    peakFreq.store(out(kPeakFreq).getData());
    drive.store(out(kDrive).getData());
    peakRes.store(out(kPeakRes).getData());
    feedback.store(out(kFeedback).getData());
    freq.store(out(kFrequency).getData());

    const KADSPContext* context = getContext();
    const float sr = context != nullptr ? context->getSampleRate() : -1.0f;

    const SignalBlock x = load(in(kIn));
    float* buffer = buffer_.getData();
    ka::NoiseGen& noise = ka::globalNoise();
    uint32_t seed = noise.seed;
    for (int i = 0; i < SignalBlock::kSize; ++i)
    {
        writeIndex_ &= mask_;
        const float dither = ka::stepNoise(seed) * kDither;
        const float loopGain = feedback[i] < 1.0f ? feedback[i] : 1.0f; // no lower limit
        buffer[writeIndex_] = loopGain * last_ + inputGain[i] * x[i] + dither;
        ++writeIndex_;

        smoothedFrequency_ += (freq[i] - smoothedFrequency_) * smoothingCoefficient_;
        // The smoothed frequency settles on its target and stays: the loop length and the
        // allpass coefficient are only worked out again when it moves.
        if (!tapValid_ || ka::bitsFromFloat(smoothedFrequency_) != tapFrequencyBits_)
        {
            const float length = loopLength(smoothedFrequency_, inverseTune_, sr, maxLength_);
            int64_t whole = static_cast<int64_t>(ka::inlineFloor(length));
            float fraction = length - static_cast<float>(whole);
            if (fraction < 0.5f)
            {
                fraction += 1.0f;
                whole -= 1;
            }
            tapWhole_ = whole;
            tapCoefficient_ = (1.0f - fraction) / (1.0f + fraction);
            tapFrequencyBits_ = ka::bitsFromFloat(smoothedFrequency_);
            tapValid_ = true;
        }
        const float tap = buffer[(writeIndex_ - tapWhole_) & mask_];
        const float r = tapCoefficient_;
        const float y = r * tap + allpassInput_ - r * allpassOutput_;
        allpassInput_ = tap;
        allpassOutput_ = y;

        if (sampleCounter_ % kPeakRecalcInterval == 0)
        {
            const Section c = peakingFilter(peakFreq[i], peakRes[i], sr);
            peak_.b0 = c.b0;
            peak_.b1 = c.b1;
            peak_.b2 = c.b2;
            peak_.a1 = c.a1;
            peak_.a2 = c.a2;
        }
        ++sampleCounter_;
        const float z = peak_.step(y);

        const float h = highpass_.step(lowpass_.step(saturateSample(z, drive[i])));
        last_ = h;
        wet_[i] = 0.5f * h;
    }
    noise.seed = seed;

    const SignalBlock result = x * g[kDryGain] + wet_ * g[kWetGain];
    result.store(out(kIn).getData());
    resetIfNotFinite();
}

void KAProcVelkoDelay::clear()
{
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
