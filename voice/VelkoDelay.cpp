// The waveguide resonator's loop, its filters and its registration.
#include "voice/VelkoDelay.h"

#include "core/InlineRounding.h"
#include "core/Lanes.h"
#include "core/MathUtils.h"
#include "core/Noise.h"
#include "core/VectorMath.h"
#include "voice/VelkoFilterLanes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
using ka::SignalBlock;

// Registers the proc under "velko_delay"; the parameter names listed here are the ones doParams
// reads through kGlidedNames and kMasterTune.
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

// Position i names the parameter that doParams passes to glides_[i]. This order must therefore
// match the glided indices (kInputKnob, kDryGain and the rest) that beginVector and finishVector
// read.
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
// Read on its own in doParams. It is not glided, and only a value above 10 changes the loop's
// tuning.
const ka::Symbol kMasterTune("master_tune");

// Input and output ports, from 1.
enum Port
{
    // The same numbers index both the control inputs and the control outputs: beginVector reads
    // in(kDrive) and publishControls writes out(kDrive). controlsHold and noteHeldControls walk
    // kInputGain..kFrequency, so the controls must stay contiguous.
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
// Multiplied by 1/sr in resize, this gives the highpass section's angular frequency. At 48 kHz
// that is 251.327 / 48000, about 0.005236 rad per sample.
constexpr double kHighpassOmegaPerHz = 251.32741928100586; // 2 pi x 40 Hz
// In resize, w = this / sr and the smoothing coefficient is w - 0.15 w^3. At 48 kHz, w is about
// 0.020944 and the coefficient about 0.020943.
constexpr float kSmoothingOmegaPerHz = 1005.3096f;         // 2 pi x 160 Hz
// runLoop remakes the peaking filter on samples whose running count is a multiple of this, four
// times a vector. The lane loop assumes those samples fall at 0, 16, 32 and 48.
constexpr int kPeakRecalcInterval = 16;
constexpr double kTwoPi = 6.283185307179586;
// The level of the noise added to what enters the loop.
const float kDither = std::pow(10.0f, -5.0f);
// The doubled sample is limited to plus or minus this before squaring, so q in saturateSample
// never exceeds this value squared.
constexpr float kSaturatorLimit = 2.828427f;

// A second-order section from the cookbook forms, formed in double precision.
KAProcVelkoDelay::Section loopSection(double omega, bool highpass)
{
    // Alpha is 0.5 sin(omega) times 1 / q. Every coefficient is divided by a0 = 1 + alpha, so the
    // five-coefficient step needs no a0.
    const double c = std::cos(omega);
    const double alpha = 0.5 * std::sin(omega) * kLoopInverseQ;
    const double d = 1.0 / (1.0 + alpha);
    KAProcVelkoDelay::Section s;
    // Only b0 and b1 differ between the two kinds. b2 copies b0 in both, and a1 and a2 come from
    // the same c and d.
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

// Wraps std::isfinite for each piece of state that resetIfNotFinite checks.
bool finite(float x)
{
    return std::isfinite(x);
}

// The loop's saturator, inline for the per-sample loop.
inline float saturateSample(float z, float drive)
{
    // Worked case: z = 0.5 and drive 0.25 give v = 1 and q = 1. The first factor is 0.765625,
    // which times 1.3061224 is about 1. The middle factor is 3 x 0.5 + 0.05 = 1.05, and (0.25 +
    // 0.75) x 0.5 = 0.5, so the result is about 0.525.
    const float v = 2.0f * z;
    // A NaN v fails the first comparison and becomes -kSaturatorLimit, so q stays finite; z itself
    // still carries the NaN into the middle factor.
    const float c =
        v > -kSaturatorLimit ? (v < kSaturatorLimit ? v : kSaturatorLimit) : -kSaturatorLimit;
    const float q = c * c;
    // The middle factor takes z itself, not the limited value.
    return (1.0f - 0.25f * q + 0.015625f * (q * q)) * 1.3061224f * ((3.0f - q) * z + 0.05f * q) *
           (drive + 0.75f) * 0.5f;
}

// Whether every value of the vector has the bits of the first.
bool isUniform(const float* p)
{
#if VELKO_SSE2
    // Compares bits, not floats: +0 and -0 differ, and a NaN matches a NaN with the same bits. The
    // loop ands four-lane comparisons, so kSize must be a multiple of 4; a movemask of 0xFFFF
    // means all sixteen bytes stayed set.
    const __m128i first = _mm_set1_epi32(static_cast<int>(ka::bitsFromFloat(p[0])));
    __m128i same = _mm_set1_epi32(-1);
    for (int i = 0; i < SignalBlock::kSize; i += 4)
        same = _mm_and_si128(
            same, _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), first));
    return _mm_movemask_epi8(same) == 0xFFFF;
#else
    const uint32_t first = ka::bitsFromFloat(p[0]);
    for (int i = 1; i < SignalBlock::kSize; ++i)
        if (ka::bitsFromFloat(p[i]) != first) return false;
    return true;
#endif
}

// out = knob x ka::exp2Approx(octaves), sample by sample. A settled knob with unmodulated
// octaves, the usual case, gives one value: it is worked out once and filled. The SSE2 path takes
// the scalar steps in the same order four samples at a time (MAXPS and MINPS give their second
// operand for NaN, as the scalar limits do), without the block temporaries of the block form.
void scaleByPowerOfTwo(const float* knob, const float* octaves, float* out)
{
    // out may be the same array as octaves (beginVector and publishControls pass c.peakFreq or
    // c.freq as both). Both checks and the single value therefore come before any write, and the
    // loops below read each sample before storing it.
    if (isUniform(octaves) && isUniform(knob))
    {
        const float v = knob[0] * ka::exp2Approx(octaves[0]);
        for (int i = 0; i < SignalBlock::kSize; ++i) out[i] = v;
        return;
    }
#if VELKO_SSE2
    for (int i = 0; i < SignalBlock::kSize; i += 4)
    {
        const __m128 x = _mm_loadu_ps(octaves + i);
        // Truncated to an integer, t's bits are split in two. The low 23 bits under a fixed
        // exponent field make m, and the exponent field alone makes e. A fourth-degree polynomial
        // in m, taken by Horner steps, times e and knob is the result.
        __m128 t =
            _mm_add_ps(_mm_mul_ps(_mm_mul_ps(x, _mm_set1_ps(0.6931472f)), _mm_set1_ps(12102203.0f)),
                       _mm_set1_ps(1065353216.0f));
        // MAXPS returns its second operand when t is NaN, so a NaN octave value becomes t = 0. Its
        // exponent field is then 0, making e = +0, and the stored value is knob times zero.
        t = _mm_max_ps(t, _mm_setzero_ps());
        t = _mm_min_ps(t, _mm_set1_ps(2139095040.0f));
        // t is at least 0 here, so truncation is its floor, and the upper limit keeps it inside
        // the int32 range.
        const __m128i bits = _mm_cvttps_epi32(t);
        const __m128 m = _mm_castsi128_ps(_mm_or_si128(
            _mm_and_si128(bits, _mm_set1_epi32(0x007FFFFF)), _mm_set1_epi32(0x3F800000)));
        const __m128 e = _mm_castsi128_ps(_mm_and_si128(bits, _mm_set1_epi32(0x7F800000)));
        __m128 r = _mm_sub_ps(_mm_mul_ps(_mm_set1_ps(0.013671024f), m), _mm_set1_ps(0.0028809358f));
        r = _mm_add_ps(_mm_mul_ps(r, m), _mm_set1_ps(0.16814344f));
        r = _mm_add_ps(_mm_mul_ps(r, m), _mm_set1_ps(0.31067088f));
        r = _mm_add_ps(_mm_mul_ps(r, m), _mm_set1_ps(0.5103974f));
        _mm_storeu_ps(out + i, _mm_mul_ps(_mm_loadu_ps(knob + i), _mm_mul_ps(r, e)));
    }
#else
    // Without SSE2, each sample takes ka::exp2Approx, reading octaves[i] before out[i] is written,
    // so in-place calls still work.
    for (int i = 0; i < SignalBlock::kSize; ++i) out[i] = knob[i] * ka::exp2Approx(octaves[i]);
#endif
}

} // namespace

// Only the four history values are checked; the coefficients are left out of the check.
bool KAProcVelkoDelay::Section::stateIsFinite() const
{
    return finite(x1) && finite(x2) && finite(y1) && finite(y2);
}

KAProcVelkoDelay::KAProcVelkoDelay() = default;

float KAProcVelkoDelay::loopLength(float smoothedFrequency, float inverseTune, float sampleRate,
                                   float maxLength)
{
    // The divisor is 0 only when the smoothed frequency is exactly -0.01.
    const float divisor = smoothedFrequency + 0.01f;
    // An infinite quotient is the longest loop.
    if (divisor == 0.0f) return maxLength;
    // Worked case: tune 440 (inverseTune 1/440), sr 48000 and a smoothed frequency of 100 give
    // 48000 / 100.01 - 1, about 478.95 samples.
    const float length = (inverseTune * 440.0f) * sampleRate / divisor - 1.0f;
    if (!(length >= 2.5f)) return 2.5f; // NaN included
    // At most maxLength, which resize sets to the buffer length.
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
    // The reciprocal is taken first and then multiplied, the same order peakingFilterLanes uses,
    // so both round alike.
    const float w = fp * 6.2831855f * (1.0f / sampleRate);
    const float w2 = w * w;
    // Resonance enters squared in alpha's divisor and again in the two polynomials below: an
    // shapes the numerator, ad the denominator.
    const float alpha = (w - 0.15f * w2 * w) / ((u * u + 1.0f) * 0.02f * 2.0f);
    const float an = (0.002f * u * u + 0.062f * u + 1.0f) * alpha;
    const float ad = (0.0016f * u * u - 0.066f * u + 1.0f) * alpha;
    // Worked case: at resonance 0, an equals ad, so b0 = 1, b2 = a2 and b1 = a1. The section then
    // passes its input through unchanged.
    const float g = 1.0f / (ad + 1.0f);
    Section s;
    s.b0 = (an + 1.0f) * g;
    s.b2 = (1.0f - an) * g;
    s.a2 = (1.0f - ad) * g;
    s.b1 = (1.0f - (1.0f - w2 * 0.083333328f) * (w2 * 0.5f)) * -2.0f * g;
    s.a1 = s.b1;
    return s;
}

// Member form of saturateSample, with the same operations.
float KAProcVelkoDelay::saturate(float z, float drive)
{
    return saturateSample(z, drive);
}

int KAProcVelkoDelay::resize()
{
    const KADSPContext* context = getContext();
    // Without a context both rates are -1, so wanted is negative and the length below stays 1.
    const float sr = context != nullptr ? context->getSampleRate() : -1.0f;
    const float inverseSr = context != nullptr ? context->getInverseSampleRate() : -1.0f;

    // Two seconds or more, in a power of two.
    const int32_t wanted = ka::saturatingFloatToInt(2.0f * sr);
    int64_t length = 1;
    while (length < wanted && length <= KASignal::kMaxSize) length <<= 1;
    sampleCounter_ = 0;
    if (length > KASignal::kMaxSize || buffer_.setDims(static_cast<int>(length), 1, 1) == nullptr)
    {
        // A negative mask_ marks the failure: process returns at once, and processLanes leaves
        // such a proc out.
        mask_ = -1;
        return memErr;
    }
    mask_ = length - 1;
    maxLength_ = static_cast<float>(length);

    const float w = inverseSr * kSmoothingOmegaPerHz;
    smoothingCoefficient_ = w - 0.15f * w * w * w;

    // Worked case: at 48 kHz, 0.15 sr is 7200 Hz, below 11000, so 7200 is used; at 96 kHz it is
    // 14400, so 11000 Hz is used.
    const float lowpassHz = 11000.0f < 0.15f * sr ? 11000.0f : 0.15f * sr;
    lowpass_ = loopSection(static_cast<double>(lowpassHz) * kTwoPi * inverseSr, false);
    highpass_ = loopSection(static_cast<double>(inverseSr) * kHighpassOmegaPerHz, true);
    // Zero coefficients until runLoop swaps in the first computed set. sampleCounter_ is 0 here,
    // so the swap comes on the next vector's first sample.
    peak_ = Section{0.0f, 0.0f, 0.0f, 0.0f, 0.0f};

    // clear zeroes the buffer and filter histories and drops tapValid_ and controlsHeld_, so the
    // next vector rebuilds both the tap and the controls.
    clear();
    for (auto& glide : glides_) glide.setSampleRate(sr);
    frequencyModulation_.setCoeffs(ka::onePoleCoeffs(0.125f));
    return OK;
}

void KAProcVelkoDelay::doParams()
{
    // !(v == last) also holds for NaN, so a NaN parameter value always reaches setTarget.
    for (int i = 0; i < kNumGlided; ++i)
    {
        const float v = getFloatParam(kGlidedNames[i]);
        if (!(v == glides_[i].getLastValue())) glides_[i].setTarget(v);
    }
    const float tune = getFloatParam(kMasterTune);
    // A tune of 10 or less, or NaN, leaves inverseTune_ as it was.
    if (tune > 10.0f) inverseTune_ = 1.0f / tune;
    // The tune enters the loop length, so the tap is worked out again on the next sample even if
    // the smoothed frequency has not moved.
    tapValid_ = false;
}

void KAProcVelkoDelay::beginVector(Controls& c)
{
    if (takeParamsChanged()) doParams();
    for (int i = 0; i < kNumGlided; ++i)
    {
        // The counter is read before the glide steps. The first vector in which it is settled
        // still steps once, filling glided_[i] with settled values; later vectors reuse glided_[i]
        // unchanged.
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
        // Worked case: depth 2 and input 10 give 20, limited to 12. A NaN product fails m > -12
        // and becomes -12.
        const float limited = m > -12.0f ? m : -12.0f;
        c.freq[i] = limited < 12.0f ? limited : 12.0f;
    }
}

void KAProcVelkoDelay::publishControls(Controls& c)
{
    // c.freq arrives here as limited octaves already passed through the one-pole (scalar or lane
    // form); only this call makes it knob x 2^octaves.
    scaleByPowerOfTwo(glided_[kFreqKnob].v, c.freq, c.freq);
    // Every control array is copied with c.x's size, one vector of floats.
    constexpr std::size_t kBytes = sizeof c.x;
    std::memcpy(out(kInputGain).getData(), c.inputGain, kBytes);
    std::memcpy(out(kPeakFreq).getData(), c.peakFreq, kBytes);
    std::memcpy(out(kDrive).getData(), c.drive, kBytes);
    std::memcpy(out(kPeakRes).getData(), c.peakRes, kBytes);
    std::memcpy(out(kFeedback).getData(), c.feedback, kBytes);
    std::memcpy(out(kFrequency).getData(), c.freq, kBytes);
    // The loop reads its input only from c.x, copied after the control outputs are written.
    std::memcpy(c.x, in(kIn).getData(), kBytes);
}

bool KAProcVelkoDelay::controlsHold() const
{
    // Held controls stay valid only while three things hold: no parameter changed, every control
    // input is still settled at the value noteHeldControls recorded, and no outside write has
    // cleared a control output's settled mark.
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
    // Held needs four things: the modulation one-pole settled, every glide settled, and, on each
    // control port, a settled input plus an output written only by this proc that holds one value.
    bool held = oneValueAtFixedPoint;
    for (int i = 0; i < kNumGlided && held; ++i) held = glideSettled_[static_cast<std::size_t>(i)];
    for (int port = kInputGain; port <= kFrequency && held; ++port)
    {
        const KASignal& s = in(port);
        held = s.isSettled() && out(port).isWrittenOnlyBy(this) && isUniform(out(port).getData());
        // Records each settled input for controlsHold. When held turns false the loop stops, and
        // any later entries go unused because controlsHeld_ is then false.
        heldInputs_[static_cast<std::size_t>(port - kInputGain)] = s.getSettledValue();
    }
    for (int port = kInputGain; port <= kFrequency; ++port)
    {
        KASignal& o = out(port);
        // Outputs that other procs may also write are left with whatever mark they have.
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
    // One more step from the current state at the first input. If it rounds back to y1's bits and
    // every input equals the first, each step of the vector gives y1 again.
    const float next = p.a0 * c.freq[0] + p.b1 * p.y1;
    return ka::bitsFromFloat(next) == ka::bitsFromFloat(p.y1) && isUniform(c.freq);
}

void KAProcVelkoDelay::process()
{
    // A failed resize leaves mask_ negative; then nothing is written and the global noise does not
    // step.
    if (mask_ < 0) return;
    Controls& c = controls_;
    // Held controls, the usual case: only the input is new.
    if (controlsHold())
        std::memcpy(c.x, in(kIn).getData(), sizeof c.x);
    else
    {
        beginVector(c);
        // Checked before the one-pole runs, on the limited octaves that beginVector left in
        // c.freq.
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
    // The loop steps a local copy of the global seed and writes it back, so procs run one after
    // another draw successive noise.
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
    // Worked case: a counter of 8 gives (0 - 8) mod 16 = 8, so the filter is remade on samples 8,
    // 24, 40 and 56, where counter + i is a multiple of 16. A counter of 0 gives 0, 16, 32 and 48.
    const int firstPeak = static_cast<int>((0u - sampleCounter_) % 16u);
    for (int j = 0, i = firstPeak; i < SignalBlock::kSize; ++j, i += kPeakRecalcInterval)
        peaks[j] = peakingFilter(c.peakFreq[i], c.peakRes[i], sr);
    // Advanced here because this vector's peaks are already made from the old count.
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
        // Masking before the write keeps the index inside the power-of-two buffer; the stored
        // writeIndex_ may equal the buffer length until the next vector masks it.
        writeIndex &= mask;
        const float dither = ka::stepNoise(seed) * kDither;
        // A NaN feedback also fails < 1 and becomes 1.
        const float loopGain = c.feedback[i] < 1.0f ? c.feedback[i] : 1.0f; // no lower limit
        // Written before the tap is read, with writeIndex then one past it, so the tap at
        // writeIndex - whole reads the sample from whole - 1 samples ago. whole is at least 2
        // because the length is at least 2.5.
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
            // Worked case: a length of 3.2 becomes whole 2 and fraction 1.2, giving r = -0.2 /
            // 2.2, about -0.091. A length of 2.5 keeps whole 2 and fraction 0.5, giving r = 1/3.
            // The fraction stays in [0.5, 1.5), so r stays in (-0.2, 1/3].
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
        // A first-order allpass on the tap, y = r tap + previous tap - r previous y, whose
        // coefficient carries the length's fractional part.
        const float y = r * tap + allpassInput - r * allpassOutput;
        allpassInput = tap;
        allpassOutput = y;

        // Only the coefficients are replaced; the section's history carries on, so the peaking
        // filter does not restart at each recalculation.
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

        // Peaking filter, then saturator, lowpass and highpass; the highpass output becomes the
        // next sample's feedback.
        const float h = highpass.step(lowpass.step(saturateSample(z, c.drive[i])));
        last = h;
        wet_[i] = 0.5f * h;
    }

    // The members are written back only here, since the loop kept them in locals throughout.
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
    // out = input x dry gain + wet x wet gain, with both gains glided per sample.
    for (int i = 0; i < SignalBlock::kSize; ++i) result[i] = c.x[i] * dry[i] + wet_[i] * wet[i];
    // Runs after every vector, so a non-finite loop state lasts at most one vector before the loop
    // restarts from zero.
    resetIfNotFinite();
}

#if VELKO_SSE2

namespace
{
namespace L = ka::lanes;

// Four of the loop's sections, one per lane, summed as Section::step sums.
struct SectionLanes
{
    // Each register holds one member of four sections, lane k coming from s[k].
    __m128 b0, b1, b2, a1, a2, x1, x2, y1, y2;

    explicit SectionLanes(const KAProcVelkoDelay::Section* const* s)
    {
        b0 = _mm_setr_ps(s[0]->b0, s[1]->b0, s[2]->b0, s[3]->b0);
        b1 = _mm_setr_ps(s[0]->b1, s[1]->b1, s[2]->b1, s[3]->b1);
        b2 = _mm_setr_ps(s[0]->b2, s[1]->b2, s[2]->b2, s[3]->b2);
        a1 = _mm_setr_ps(s[0]->a1, s[1]->a1, s[2]->a1, s[3]->a1);
        a2 = _mm_setr_ps(s[0]->a2, s[1]->a2, s[2]->a2, s[3]->a2);
        x1 = _mm_setr_ps(s[0]->x1, s[1]->x1, s[2]->x1, s[3]->x1);
        x2 = _mm_setr_ps(s[0]->x2, s[1]->x2, s[2]->x2, s[3]->x2);
        y1 = _mm_setr_ps(s[0]->y1, s[1]->y1, s[2]->y1, s[3]->y1);
        y2 = _mm_setr_ps(s[0]->y2, s[1]->y2, s[2]->y2, s[3]->y2);
    }

    // After the sum, the history shifts, so each lane's x1 and y1 become the input and output just
    // made.
    __m128 step(__m128 x)
    {
        __m128 y = _mm_mul_ps(b0, x);
        y = _mm_add_ps(y, _mm_mul_ps(b1, x1));
        y = _mm_add_ps(y, _mm_mul_ps(b2, x2));
        y = _mm_sub_ps(y, _mm_mul_ps(a1, y1));
        y = _mm_sub_ps(y, _mm_mul_ps(a2, y2));
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }

    // Lane k's state (and, with coefficients, its coefficients) into *s[k], k < count.
    void store(KAProcVelkoDelay::Section* const* s, int count, bool coefficients) const
    {
        alignas(16) float v[9][4];
        const __m128 all[9] = {x1, x2, y1, y2, b0, b1, b2, a1, a2};
        for (int m = 0; m < 9; ++m) _mm_store_ps(v[m], all[m]);
        for (int k = 0; k < count; ++k)
        {
            KAProcVelkoDelay::Section& t = *s[k];
            t.x1 = v[0][k];
            t.x2 = v[1][k];
            t.y1 = v[2][k];
            t.y2 = v[3][k];
            if (!coefficients) continue;
            t.b0 = v[4][k];
            t.b1 = v[5][k];
            t.b2 = v[6][k];
            t.a1 = v[7][k];
            t.a2 = v[8][k];
        }
    }
};

// KAProcVelkoDelay::peakingFilter in every lane, the coefficients as b0, b1, b2, a1, a2.
void peakingFilterLanes(__m128 peakFrequency, __m128 resonance, __m128 sampleRate,
                        __m128 coefficients[5])
{
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 ten = _mm_set1_ps(10.0f);
    // Same clamps as peakingFilter: a NaN frequency fails the >= comparison and becomes 10.
    const __m128 quarterRate = _mm_mul_ps(_mm_set1_ps(0.25f), sampleRate);
    const __m128 fp = L::select(
        _mm_cmpge_ps(peakFrequency, ten),
        L::select(_mm_cmplt_ps(peakFrequency, quarterRate), peakFrequency, quarterRate), ten);
    const __m128 u = resonance;
    const __m128 uu = _mm_mul_ps(u, u);
    const __m128 w =
        _mm_mul_ps(_mm_mul_ps(fp, _mm_set1_ps(6.2831855f)), _mm_div_ps(one, sampleRate));
    const __m128 w2 = _mm_mul_ps(w, w);
    const __m128 alpha = _mm_div_ps(
        _mm_sub_ps(w, _mm_mul_ps(_mm_mul_ps(_mm_set1_ps(0.15f), w2), w)),
        _mm_mul_ps(_mm_mul_ps(_mm_add_ps(uu, one), _mm_set1_ps(0.02f)), _mm_set1_ps(2.0f)));
    const __m128 an =
        _mm_mul_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_mul_ps(_mm_set1_ps(0.002f), u), u),
                                         _mm_mul_ps(_mm_set1_ps(0.062f), u)),
                              one),
                   alpha);
    const __m128 ad =
        _mm_mul_ps(_mm_add_ps(_mm_sub_ps(_mm_mul_ps(_mm_mul_ps(_mm_set1_ps(0.0016f), u), u),
                                         _mm_mul_ps(_mm_set1_ps(0.066f), u)),
                              one),
                   alpha);
    const __m128 g = _mm_div_ps(one, _mm_add_ps(ad, one));
    // b1 is handed back at a1's place too, as in peakingFilter.
    const __m128 b1 = _mm_mul_ps(
        _mm_mul_ps(
            _mm_sub_ps(one, _mm_mul_ps(_mm_sub_ps(one, _mm_mul_ps(w2, _mm_set1_ps(0.083333328f))),
                                       _mm_mul_ps(w2, _mm_set1_ps(0.5f)))),
            _mm_set1_ps(-2.0f)),
        g);
    coefficients[0] = _mm_mul_ps(_mm_add_ps(an, one), g);
    coefficients[1] = b1;
    coefficients[2] = _mm_mul_ps(_mm_sub_ps(one, an), g);
    coefficients[3] = b1;
    coefficients[4] = _mm_mul_ps(_mm_sub_ps(one, ad), g);
}

// saturateSample in every lane.
inline __m128 saturateLanes(__m128 z, __m128 drive)
{
    const __m128 limit = _mm_set1_ps(kSaturatorLimit);
    const __m128 negativeLimit = _mm_set1_ps(-kSaturatorLimit);
    const __m128 v = _mm_mul_ps(_mm_set1_ps(2.0f), z);
    // Compare-and-select in saturateSample's order, so a NaN lane takes -kSaturatorLimit just as
    // the scalar form does.
    const __m128 c = L::select(_mm_cmpgt_ps(v, negativeLimit),
                               L::select(_mm_cmplt_ps(v, limit), v, limit), negativeLimit);
    const __m128 q = _mm_mul_ps(c, c);
    const __m128 shape =
        _mm_add_ps(_mm_sub_ps(_mm_set1_ps(1.0f), _mm_mul_ps(_mm_set1_ps(0.25f), q)),
                   _mm_mul_ps(_mm_set1_ps(0.015625f), _mm_mul_ps(q, q)));
    const __m128 body = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(_mm_set1_ps(3.0f), q), z),
                                   _mm_mul_ps(_mm_set1_ps(0.05f), q));
    // Multiplied left to right in saturateSample's order, so each lane gives the scalar bits.
    __m128 r = _mm_mul_ps(shape, _mm_set1_ps(1.3061224f));
    r = _mm_mul_ps(r, body);
    r = _mm_mul_ps(r, _mm_add_ps(drive, _mm_set1_ps(0.75f)));
    return _mm_mul_ps(r, _mm_set1_ps(0.5f));
}

template <int k>
inline void storeLane(float* p, __m128 v)
{
    // Moves lane k to the bottom and stores that single float.
    _mm_store_ss(p, _mm_shuffle_ps(v, v, _MM_SHUFFLE(k, k, k, k)));
}

// Where the lane loop's samples go besides the wet signal: nowhere.
struct NoSink
{
    // Empty, so processLanes' loop writes only the wet signal.
    void quad(int) {}
    void sample(int, int, __m128, __m128) {}
};

// The voice filters reading the resonators' "out": each sample of "out" (the dry and wet mix
// finishVector writes, the same operations per lane) goes straight into the filters' sample.
struct FilterSink
{
    // filter is the set of lane filters being fed; y receives one Floats of filter output per
    // sample, handed to finish after the loop.
    KAVelkoFilterLanes& filter;
    KAVelkoFilterLanes::Floats* y;
    // Per-lane pointers to each resonator's glided dry and wet gains; lanes past count point at
    // lane 0's.
    const float* dry[KAProc::kMaxLanes];
    const float* wet[KAProc::kMaxLanes];
    __m128 dryGain[4], wetGain[4];

    __attribute__((always_inline)) inline void quad(int i)
    {
        // Called once per four samples, before they run, so the filters' controls are gathered
        // before those samples of "out" exist; controlsRead rules out a filter that takes "out" as
        // a control.
        filter.gatherControls(i);
        L::gather4(dry, i, dryGain);
        L::gather4(wet, i, wetGain);
    }
    __attribute__((always_inline)) inline void sample(int i, int m, __m128 x, __m128 wetOut)
    {
        // x times dry gain plus wet times wet gain, the operations of finishVector, so the filter
        // sees the bits finishVector later writes to "out".
        const __m128 out = _mm_add_ps(_mm_mul_ps(x, dryGain[m]), _mm_mul_ps(wetOut, wetGain[m]));
        y[i + m] = filter.sample<false>(m, out);
    }
};

} // namespace

// process() of each proc with a buffer, the frequency's one-pole and the sample loop in lanes.
void KAProcVelkoDelay::processLanes(KAProc* const* procs, const std::uint32_t* noiseSeeds,
                                    int count)
{
    constexpr int kLanes = kMaxLanes;
    // A proc without a buffer does nothing, and draws no noise.
    KAProcVelkoDelay* d[kLanes];
    uint32_t seeds[kLanes];
    int n = 0;
    // Procs without a buffer are skipped, so d and seeds are packed: lane k holds the kth proc
    // that has one.
    for (int k = 0; k < count && k < kLanes; ++k)
    {
        auto* p = static_cast<KAProcVelkoDelay*>(procs[k]);
        if (p->mask_ < 0) continue;
        d[n] = p;
        seeds[n] = noiseSeeds[k];
        ++n;
    }
    if (n == 0) return;
    // The sample counter moves in whole vectors from 0, so the peaking filter changes on the
    // same samples of every vector in every lane; a counter out of that step runs alone.
    bool inStep = true;
    // runLoopLanesBody remakes the peaking filter on samples 0, 16, 32 and 48, which matches
    // runLoop only when the counter is a multiple of 16.
    for (int k = 0; k < n; ++k) inStep = inStep && d[k]->sampleCounter_ % 16u == 0;
    if (!inStep)
    {
        KAProc::processLanes(procs, noiseSeeds, count);
        return;
    }
    if (n == 1)
    {
        // A lone proc takes the scalar loop, drawing its noise from the seed given for it.
        ka::globalNoise().seed = seeds[0];
        d[0]->process();
        return;
    }
    NoSink none;
    // With NoSink, each lane's "out" is written only by its own finishVector.
    processVectorLanes(d, seeds, n, none);
}

bool KAProcVelkoDelay::runsLanesWith(const KAProc& next) const
{
    // Pairs only with a filter that takes "out" as its signal input and as none of its controls.
    return feeds(next) && !controlsRead(next, getOutput(kIn));
}

bool KAProcVelkoDelay::feeds(const KAProc& next) const
{
    const KASignal* out = getOutput(kIn);
    return dynamic_cast<const KAProcVelkoFilter*>(&next) != nullptr && out != nullptr &&
           next.getInput(1) == out;
}

// Whether the filter takes the signal as one of its controls: the loop that takes the filters
// along gathers their controls before it writes the resonators' "out".
bool KAProcVelkoDelay::controlsRead(const KAProc& filter, const KASignal* signal)
{
    // Port 1 is the signal input, so the controls are ports 2 through getNumInputs(), inclusive.
    for (int port = 2; port <= filter.getNumInputs(); ++port)
        if (filter.getInput(port) == signal) return true;
    return false;
}

void KAProcVelkoDelay::processLanesWith(KAProc* const* procs, const std::uint32_t* noiseSeeds,
                                        KAProc* const* nextProcs, const std::uint32_t* nextSeeds,
                                        int count)
{
    constexpr int kLanes = kMaxLanes;
    // In one loop when every resonator runs its lane loop (a buffer, the counter in step, two
    // or more of them) and every filter still reads its resonator; else one after the other.
    KAProcVelkoDelay* d[kLanes];
    uint32_t seeds[kLanes];
    // The paired loop needs at least two resonators and no more than kLanes.
    bool together = count >= 2 && count <= kLanes;
    for (int k = 0; k < count && together; ++k)
    {
        d[k] = static_cast<KAProcVelkoDelay*>(procs[k]);
        seeds[k] = noiseSeeds[k];
        together =
            d[k]->mask_ >= 0 && d[k]->sampleCounter_ % 16u == 0 && d[k]->feeds(*nextProcs[k]);
    }
    if (!together)
    {
        KAProc::processLanesWith(procs, noiseSeeds, nextProcs, nextSeeds, count);
        return;
    }
    KAVelkoFilterLanes filter(nextProcs, count);
    // No filter may take a resonator's "out" as a control (see controlsRead).
    for (int k = 0; k < count; ++k)
        if (filter.readsAsControl(d[k]->out(kIn).getData()))
        {
            KAProc::processLanesWith(procs, noiseSeeds, nextProcs, nextSeeds, count);
            return;
        }
    // One filter result per sample, kept until the resonators' "out" has been written.
    KAVelkoFilterLanes::Floats y[SignalBlock::kSize];
    FilterSink sink{filter, y, {}, {}, {}, {}};
    // All kLanes gain pointers are filled, lanes past count with lane 0's, because
    // FilterSink::quad gathers every lane.
    for (int k = 0; k < kLanes; ++k)
    {
        const KAProcVelkoDelay& p = *d[k < count ? k : 0];
        sink.dry[k] = p.glided_[kDryGain].v;
        sink.wet[k] = p.glided_[kWetGain].v;
    }
    processVectorLanes(d, seeds, count, sink);
    // After the resonators' "out" is written: the filters may run the vector again from it.
    filter.finish(y);
}

template <typename Sink>
void KAProcVelkoDelay::processVectorLanes(KAProcVelkoDelay* const* d, uint32_t* seeds, int n,
                                          Sink& sink)
{
    constexpr int kLanes = kMaxLanes;
    // The held path needs every lane held; one lane that must rebuild its controls sends all of
    // them down the full path.
    bool held = true;
    for (int k = 0; k < n && held; ++k) held = d[k]->controlsHold();
    // Held controls in every lane, the usual case: only the inputs are new.
    if (held)
    {
        const Controls* c[kLanes];
        for (int k = 0; k < n; ++k)
        {
            Controls& controls = d[k]->controls_;
            // Only the input is refreshed; the other controls stay as they were when noted held.
            std::memcpy(controls.x, d[k]->in(kIn).getData(), sizeof controls.x);
            c[k] = &controls;
        }
        runLoopLanes(d, c, seeds, n, sink);
        // runLoopLanesBody writes each lane's final seed back into seeds, and the last lane's
        // becomes the global seed.
        ka::globalNoise().seed = seeds[n - 1];
        for (int k = 0; k < n; ++k) d[k]->finishVector(d[k]->controls_);
        return;
    }
    Controls* controls[kLanes];
    for (int k = 0; k < n; ++k)
    {
        controls[k] = &d[k]->controls_;
        // Each lane's glides and controls are built as the scalar process builds them.
        d[k]->beginVector(*controls[k]);
    }

    // The frequency modulation's one-pole. Settled, the usual case, every lane's input holds one
    // value and its state is where a step from it stays, so every step gives that state again.
    bool settled = true;
    for (int k = 0; k < n && settled; ++k) settled = d[k]->modulationSettled(*controls[k]);
    if (settled)
    {
        // Filling with y1 gives the bits each step would give, as modulationSettled checked for
        // every lane.
        for (int k = 0; k < n; ++k)
            std::fill(controls[k]->freq, controls[k]->freq + SignalBlock::kSize,
                      d[k]->frequencyModulation_.y1);
    }
    // Else in lanes, lanes beyond n repeating lane 0 into scratch.
    else
    {
        alignas(16) float scratch[SignalBlock::kSize];
        const float* x[kLanes];
        float* y[kLanes];
        ka::OnePole* f[kLanes];
        for (int k = 0; k < kLanes; ++k)
        {
            // Lanes past n step lane 0's one-pole again on the same input, but write to scratch
            // and keep no state.
            const int from = k < n ? k : 0;
            f[k] = &d[from]->frequencyModulation_;
            x[k] = controls[from]->freq;
            y[k] = k < n ? controls[k]->freq : scratch;
        }
        // Four lanes are read by hand here, so this path holds only while kLanes is 4.
        const __m128 a0 = _mm_setr_ps(f[0]->a0, f[1]->a0, f[2]->a0, f[3]->a0);
        const __m128 b1 = _mm_setr_ps(f[0]->b1, f[1]->b1, f[2]->b1, f[3]->b1);
        __m128 state = _mm_setr_ps(f[0]->y1, f[1]->y1, f[2]->y1, f[3]->y1);
        for (int i = 0; i < SignalBlock::kSize; i += 4)
        {
            __m128 v[4];
            L::gather4(x, i, v);
            for (int m = 0; m < 4; ++m)
            {
                // The scalar step's order: a0 x first, then plus b1 state.
                state = _mm_add_ps(_mm_mul_ps(a0, v[m]), _mm_mul_ps(b1, state));
                v[m] = state;
            }
            L::scatter4(v, i, y);
        }
        alignas(16) float last[kLanes];
        _mm_store_ps(last, state);
        // Only the first n lanes' final states are kept.
        for (int k = 0; k < n; ++k) f[k]->y1 = last[k];
    }

    const Controls* c[kLanes];
    for (int k = 0; k < n; ++k)
    {
        d[k]->publishControls(*controls[k]);
        // settled is true only when every lane's modulation settled, so a lane is noted held only
        // then.
        d[k]->noteHeldControls(settled);
        c[k] = controls[k];
    }
    runLoopLanes(d, c, seeds, n, sink);
    ka::globalNoise().seed = seeds[n - 1];
    for (int k = 0; k < n; ++k) d[k]->finishVector(*controls[k]);
}

// The loop of runLoop with proc k in lane k: the same operations in the same order in every
// lane, the limits and choices as selections; each lane writes and taps its own buffer with
// scalar stores and loads. Lanes beyond count repeat lane 0 and keep nothing.
template <typename Sink>
__attribute__((always_inline)) inline void
KAProcVelkoDelay::runLoopLanesBody(KAProcVelkoDelay* const* procs, const Controls* const* controls,
                                   uint32_t* noiseSeeds, int count, Sink& sink)
{
    constexpr int kLanes = kMaxLanes;
    KAProcVelkoDelay* d[kLanes];
    const Controls* c[kLanes];
    float* buffer[kLanes];
    int64_t mask[kLanes];
    int64_t writeIndex[kLanes];
    alignas(16) float sr[kLanes], smoothing[kLanes], inverseTune[kLanes], maxLength[kLanes];
    alignas(16) float smoothed[kLanes], tapCoefficient[kLanes];
    alignas(16) float allpassInput[kLanes], allpassOutput[kLanes], last[kLanes];
    alignas(16) uint32_t tapBits[kLanes], tapValid[kLanes], seeds[kLanes];
    alignas(16) int32_t tapWhole[kLanes];
    const Section* peak[kLanes];
    const Section* lowpass[kLanes];
    const Section* highpass[kLanes];
    alignas(16) float peakFrequency[4][kLanes], peakResonance[4][kLanes];
    alignas(16) float wetScratch[SignalBlock::kSize];
    float* wet[kLanes];
    // Lanes past count repeat lane 0 in every input and state, seed included, so they compute lane
    // 0's bits; their stores put lane 0's value at lane 0's index, leaving the buffer as lane 0
    // leaves it.
    for (int k = 0; k < kLanes; ++k)
    {
        const int from = k < count ? k : 0;
        KAProcVelkoDelay& p = *procs[from];
        d[k] = &p;
        c[k] = controls[from];
        const KADSPContext* context = p.getContext();
        sr[k] = context != nullptr ? context->getSampleRate() : -1.0f;
        buffer[k] = p.buffer_.getData();
        mask[k] = p.mask_;
        writeIndex[k] = p.writeIndex_;
        smoothing[k] = p.smoothingCoefficient_;
        inverseTune[k] = p.inverseTune_;
        maxLength[k] = p.maxLength_;
        smoothed[k] = p.smoothedFrequency_;
        tapCoefficient[k] = p.tapCoefficient_;
        allpassInput[k] = p.allpassInput_;
        allpassOutput[k] = p.allpassOutput_;
        last[k] = p.last_;
        tapBits[k] = p.tapFrequencyBits_;
        // tapValid becomes an all-ones or all-zeros mask, ready to and with the frequency
        // comparison.
        tapValid[k] = p.tapValid_ ? 0xFFFFFFFFu : 0u;
        // At most the buffer length, at most 2^24.
        tapWhole[k] = static_cast<int32_t>(p.tapWhole_);
        seeds[k] = noiseSeeds[from];
        peak[k] = &p.peak_;
        lowpass[k] = &p.lowpass_;
        highpass[k] = &p.highpass_;
        // Lanes past count write their wet signal to scratch.
        wet[k] = k < count ? p.wet_.v : wetScratch;
        // The peaking filter's four recalculations of this vector, on samples 0, 16, 32, 48.
        for (int j = 0; j < 4; ++j)
        {
            peakFrequency[j][k] = c[k]->peakFreq[kPeakRecalcInterval * j];
            peakResonance[j][k] = c[k]->peakRes[kPeakRecalcInterval * j];
        }
    }
    // Only real lanes advance the counter; lanes past count share lane 0's proc, whose counter
    // must move once.
    for (int k = 0; k < count; ++k) d[k]->sampleCounter_ += SignalBlock::kSize;

    const __m128 sampleRate = _mm_load_ps(sr);
    __m128 peakCoefficients[4][5];
    for (int j = 0; j < 4; ++j)
        peakingFilterLanes(_mm_load_ps(peakFrequency[j]), _mm_load_ps(peakResonance[j]), sampleRate,
                           peakCoefficients[j]);

    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 half = _mm_set1_ps(0.5f);
    const __m128 dither = _mm_set1_ps(kDither);
    const __m128 smoothingCoefficient = _mm_load_ps(smoothing);
    const __m128 longest = _mm_load_ps(maxLength);
    // inverseTune x 440 x sr, loopLength's numerator with its products in the same order.
    const __m128 lengthScale =
        _mm_mul_ps(_mm_mul_ps(_mm_load_ps(inverseTune), _mm_set1_ps(440.0f)), sampleRate);
    // The seeds as an int vector, so each lane steps its own noise state.
    __m128i noise = _mm_load_si128(reinterpret_cast<const __m128i*>(seeds));
    __m128 frequency = _mm_load_ps(smoothed);
    __m128 coefficient = _mm_load_ps(tapCoefficient);
    __m128i bits = _mm_load_si128(reinterpret_cast<const __m128i*>(tapBits));
    __m128i valid = _mm_load_si128(reinterpret_cast<const __m128i*>(tapValid));
    __m128i whole = _mm_load_si128(reinterpret_cast<const __m128i*>(tapWhole));
    __m128 apIn = _mm_load_ps(allpassInput);
    __m128 apOut = _mm_load_ps(allpassOutput);
    __m128 feedback = _mm_load_ps(last);
    SectionLanes pk(peak);
    SectionLanes lp(lowpass);
    SectionLanes hp(highpass);

    const float* xs[kLanes];
    const float* gains[kLanes];
    const float* loopGains[kLanes];
    const float* freqs[kLanes];
    const float* drives[kLanes];
    for (int k = 0; k < kLanes; ++k)
    {
        xs[k] = c[k]->x;
        gains[k] = c[k]->inputGain;
        loopGains[k] = c[k]->feedback;
        freqs[k] = c[k]->freq;
        drives[k] = c[k]->drive;
    }

    // The peaking filter's coefficients change on samples 0, 16, 32 and 48; nothing before its
    // step in a sample reads them, so they are swapped in at the start of the sample.
    for (int i = 0; i < SignalBlock::kSize; i += 4)
    {
        if (i % kPeakRecalcInterval == 0)
        {
            const __m128* const next = peakCoefficients[i / kPeakRecalcInterval];
            pk.b0 = next[0];
            pk.b1 = next[1];
            pk.b2 = next[2];
            pk.a1 = next[3];
            pk.a2 = next[4];
        }
        __m128 x[4], gain[4], loop[4], freq[4], drive[4], out[4];
        L::gather4(xs, i, x);
        L::gather4(gains, i, gain);
        L::gather4(loopGains, i, loop);
        L::gather4(freqs, i, freq);
        L::gather4(drives, i, drive);
        // The sink gathers its per-four values before the four samples run.
        sink.quad(i);
#pragma GCC unroll 4
        for (int m = 0; m < 4; ++m)
        {
            const __m128 noiseValue = _mm_mul_ps(L::stepNoise(noise), dither);
            const __m128 loopGain = L::select(_mm_cmplt_ps(loop[m], one), loop[m], one);
            const __m128 v = _mm_add_ps(
                _mm_add_ps(_mm_mul_ps(loopGain, feedback), _mm_mul_ps(gain[m], x[m])), noiseValue);
            // Each lane masks, stores and advances its own index as runLoop does; the stores go
            // out one lane at a time because each lane has its own buffer.
            for (int k = 0; k < kLanes; ++k) writeIndex[k] &= mask[k];
            storeLane<0>(buffer[0] + writeIndex[0], v);
            storeLane<1>(buffer[1] + writeIndex[1], v);
            storeLane<2>(buffer[2] + writeIndex[2], v);
            storeLane<3>(buffer[3] + writeIndex[3], v);
            for (int k = 0; k < kLanes; ++k) ++writeIndex[k];

            frequency = _mm_add_ps(
                frequency, _mm_mul_ps(_mm_sub_ps(freq[m], frequency), smoothingCoefficient));
            // Lanes whose smoothed frequency moved work the tap out again; the others keep it.
            const __m128i frequencyBits = _mm_castps_si128(frequency);
            // A lane keeps its tap where its smoothed frequency's bits are unchanged and the tap
            // is valid. The recompute below runs for all four lanes, but the selects keep the old
            // results in kept lanes.
            const __m128i keep = _mm_and_si128(_mm_cmpeq_epi32(frequencyBits, bits), valid);
            if (_mm_movemask_epi8(keep) != 0xFFFF)
            {
                const __m128 divisor = _mm_add_ps(frequency, _mm_set1_ps(0.01f));
                // NaN fails >= 2.5 and becomes 2.5; a zero divisor, checked last, gives the
                // longest loop, as in loopLength.
                const __m128 quotient = _mm_sub_ps(_mm_div_ps(lengthScale, divisor), one);
                __m128 length =
                    L::select(_mm_cmpge_ps(quotient, _mm_set1_ps(2.5f)),
                              L::select(_mm_cmplt_ps(quotient, longest), quotient, longest),
                              _mm_set1_ps(2.5f));
                length = L::select(_mm_cmpeq_ps(divisor, _mm_setzero_ps()), longest, length);
                // The length is at least 2.5: truncation is its floor.
                __m128i w = _mm_cvttps_epi32(length);
                __m128 fraction = _mm_sub_ps(length, _mm_cvtepi32_ps(w));
                const __m128 low = _mm_cmplt_ps(fraction, half);
                fraction = L::select(low, _mm_add_ps(fraction, one), fraction);
                // low is all ones, -1 as an integer, so adding it lowers whole by one where the
                // fraction was raised.
                w = _mm_add_epi32(w, _mm_castps_si128(low));
                const __m128 r = _mm_div_ps(_mm_sub_ps(one, fraction), _mm_add_ps(one, fraction));
                const __m128 keepLanes = _mm_castsi128_ps(keep);
                coefficient = L::select(keepLanes, coefficient, r);
                whole = _mm_castps_si128(
                    L::select(keepLanes, _mm_castsi128_ps(whole), _mm_castsi128_ps(w)));
                // Kept lanes already had these bits, so every lane now holds its current bits and
                // a valid tap.
                bits = frequencyBits;
                valid = _mm_set1_epi32(-1);
                // Spilled to memory because the scalar tap loads below read tapWhole lane by lane.
                _mm_store_si128(reinterpret_cast<__m128i*>(tapWhole), whole);
            }
            const __m128 t0 = _mm_load_ss(buffer[0] + ((writeIndex[0] - tapWhole[0]) & mask[0]));
            const __m128 t1 = _mm_load_ss(buffer[1] + ((writeIndex[1] - tapWhole[1]) & mask[1]));
            const __m128 t2 = _mm_load_ss(buffer[2] + ((writeIndex[2] - tapWhole[2]) & mask[2]));
            const __m128 t3 = _mm_load_ss(buffer[3] + ((writeIndex[3] - tapWhole[3]) & mask[3]));
            // Interleaves the four loaded scalars into lanes 0 to 3.
            const __m128 tap = _mm_movelh_ps(_mm_unpacklo_ps(t0, t1), _mm_unpacklo_ps(t2, t3));
            const __m128 y = _mm_sub_ps(_mm_add_ps(_mm_mul_ps(coefficient, tap), apIn),
                                        _mm_mul_ps(coefficient, apOut));
            apIn = tap;
            apOut = y;

            const __m128 z = pk.step(y);
            const __m128 h = hp.step(lp.step(saturateLanes(z, drive[m])));
            feedback = h;
            out[m] = _mm_mul_ps(half, h);
            // The sink gets the input and half the loop output, the two terms of finishVector's
            // mix.
            sink.sample(i, m, x[m], out[m]);
        }
        // Four samples' wet values, scattered to each lane's wet_ or to scratch.
        L::scatter4(out, i, wet);
    }

    _mm_store_si128(reinterpret_cast<__m128i*>(seeds), noise);
    _mm_store_ps(smoothed, frequency);
    _mm_store_ps(tapCoefficient, coefficient);
    _mm_store_si128(reinterpret_cast<__m128i*>(tapBits), bits);
    _mm_store_si128(reinterpret_cast<__m128i*>(tapValid), valid);
    _mm_store_si128(reinterpret_cast<__m128i*>(tapWhole), whole);
    _mm_store_ps(allpassInput, apIn);
    _mm_store_ps(allpassOutput, apOut);
    _mm_store_ps(last, feedback);
    Section* peakOut[kLanes];
    Section* lowpassOut[kLanes];
    Section* highpassOut[kLanes];
    for (int k = 0; k < count; ++k)
    {
        KAProcVelkoDelay& p = *d[k];
        // Each real lane's final seed goes back to its caller's slot.
        noiseSeeds[k] = seeds[k];
        p.writeIndex_ = writeIndex[k];
        p.smoothedFrequency_ = smoothed[k];
        p.tapCoefficient_ = tapCoefficient[k];
        p.tapFrequencyBits_ = tapBits[k];
        p.tapValid_ = tapValid[k] != 0;
        p.tapWhole_ = tapWhole[k];
        p.allpassInput_ = allpassInput[k];
        p.allpassOutput_ = allpassOutput[k];
        p.last_ = last[k];
        peakOut[k] = &p.peak_;
        lowpassOut[k] = &p.lowpass_;
        highpassOut[k] = &p.highpass_;
    }
    // Coefficients are stored only for the peaking section, the one whose coefficients the loop
    // swapped; the lowpass and highpass get back only their history.
    pk.store(peakOut, count, true);
    lp.store(lowpassOut, count, false);
    hp.store(highpassOut, count, false);
}

#if VELKO_AVX2_DISPATCH

// The loop holds more vectors than SSE2's sixteen registers: with AVX-512's thirty-two (the
// same 128-bit operations, so the same bits; no fused multiply-add is built) nothing spills.
template <typename Sink>
VELKO_AVX512_TARGET void
KAProcVelkoDelay::runLoopLanesWide(KAProcVelkoDelay* const* procs, const Controls* const* controls,
                                   uint32_t* noiseSeeds, int count, Sink& sink)
{
    runLoopLanesBody(procs, controls, noiseSeeds, count, sink);
}

// The wide build where the processor has those registers and wider code is allowed
// (ka::allowAvx2, so that tests and timings can have the SSE2 build on any processor).
template <typename Sink>
void KAProcVelkoDelay::runLoopLanes(KAProcVelkoDelay* const* procs, const Controls* const* controls,
                                    uint32_t* noiseSeeds, int count, Sink& sink)
{
    // Chosen at each call; either way the same body runs.
    if (ka::cpuHasWideRegisters())
        runLoopLanesWide(procs, controls, noiseSeeds, count, sink);
    else
        runLoopLanesBody(procs, controls, noiseSeeds, count, sink);
}

#else

template <typename Sink>
void KAProcVelkoDelay::runLoopLanes(KAProcVelkoDelay* const* procs, const Controls* const* controls,
                                    uint32_t* noiseSeeds, int count, Sink& sink)
{
    // Without the dispatch build, the SSE2 body is the only one.
    runLoopLanesBody(procs, controls, noiseSeeds, count, sink);
}

#endif

#else

void KAProcVelkoDelay::processLanes(KAProc* const* procs, const std::uint32_t* noiseSeeds,
                                    int count)
{
    // Without SSE2 the base class runs the procs.
    KAProc::processLanes(procs, noiseSeeds, count);
}

bool KAProcVelkoDelay::runsLanesWith(const KAProc&) const
{
    // Never paired without SSE2.
    return false;
}

void KAProcVelkoDelay::processLanesWith(KAProc* const* procs, const std::uint32_t* noiseSeeds,
                                        KAProc* const* nextProcs, const std::uint32_t* nextSeeds,
                                        int count)
{
    KAProc::processLanesWith(procs, noiseSeeds, nextProcs, nextSeeds, count);
}

#endif

void KAProcVelkoDelay::clear()
{
    // The glides, the modulation one-pole, sampleCounter_ and the section coefficients are left as
    // they are; resetIfNotFinite zeroes the one-pole itself.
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
    // Any non-finite loop value or filter history clears the loop and the modulation state
    // together.
    const bool ok = finite(last_) && finite(allpassInput_) && finite(allpassOutput_) &&
                    finite(smoothedFrequency_) && finite(frequencyModulation_.y1) &&
                    lowpass_.stateIsFinite() && highpass_.stateIsFinite() && peak_.stateIsFinite();
    if (ok) return;
    clear();
    frequencyModulation_.y1 = 0.0f;
}
