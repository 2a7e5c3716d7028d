// The filter and glide procs and their registration.
#include "procs/FilterProcs.h"

#include "core/DelayLineRuns.h"
#include "core/Lanes.h"
#include "core/MathUtils.h"
#include "core/Simd.h"
#include "core/TextStream.h"
#include "core/VectorMath.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
using ka::SignalBlock;

KAProcRegistryEntry<KAProcAllpass> allpassEntry("allpass");
KAProcParam<KAProcAllpass> allpassTime("time");
KAProcParam<KAProcAllpass> allpassGain("gain");
KAProcInput<KAProcAllpass> allpassIn("in");
KAProcOutput<KAProcAllpass> allpassOut("out");

KAProcRegistryEntry<KAProcBiquad> biquadEntry("biquad");
KAProcParam<KAProcBiquad> biquadMode("mode");
KAProcInput<KAProcBiquad> biquadIn("in");
KAProcInput<KAProcBiquad> biquadFrequency("frequency");
KAProcInput<KAProcBiquad> biquadQ("q");
KAProcInput<KAProcBiquad> biquadGain("gain");
KAProcOutput<KAProcBiquad> biquadOut("out");

KAProcRegistryEntry<KAProcDCBlocker> dcBlockerEntry("dc_blocker");
KAProcParam<KAProcDCBlocker> dcBlockerF("f");
KAProcInput<KAProcDCBlocker> dcBlockerIn("in");
KAProcOutput<KAProcDCBlocker> dcBlockerOut("out");

KAProcRegistryEntry<KAProcOnepole> onepoleEntry("onepole");
KAProcParam<KAProcOnepole> onepoleFrequency("frequency");
KAProcInput<KAProcOnepole> onepoleIn("in");
KAProcOutput<KAProcOnepole> onepoleOut("out");

KAProcRegistryEntry<KAProcGlide> glideEntry("glide");
KAProcParam<KAProcGlide> glideTime("time");
KAProcInput<KAProcGlide> glideIn("in");
KAProcOutput<KAProcGlide> glideOut("out");

const ka::Symbol kTime("time");
const ka::Symbol kGain("gain");
const ka::Symbol kMode("mode");
const ka::Symbol kF("f");
const ka::Symbol kFrequency("frequency");

constexpr float kTwoPi = 6.2831855f;
// The smallest q + 0.05 (and shelf q) the biquad uses: below it the coefficients leave the
// stable range or divide by zero.
constexpr float kMinQ = 0.001f;

SignalBlock load(const KASignal& s)
{
    return SignalBlock::load(s.getData());
}

// The sine and cosine approximations of the biquad and the one-pole.
float sineTerm(float w)
{
    return w - 0.15f * w * w * w;
}
float cosineTerm(float w)
{
    return 1.0f - (w * w / 2.0f) * (1.0f - w * w / 12.0f);
}

// The context's rate truncated to whole samples per second; 0 without one.
int wholeRate(const KAProc& proc)
{
    const int rate = ka::saturatingFloatToInt(proc.getContextSampleRate(), 0);
    return rate > 0 ? rate : 0;
}
} // namespace

// ---------------------------------------------------------------------------------------------

KAProcAllpass::KAProcAllpass() : line_(0, 1, 1)
{
    info_.setParamProperty(kTime, KAProperty(0.25f));
    info_.setParamProperty(kGain, KAProperty(0.5f));
}

int KAProcAllpass::lengthForTime(bool report)
{
    const float time = getFloatParam(kTime);
    const float samples = static_cast<float>(wholeRate(*this)) * time;
    // A negative or NaN time is no delay at all.
    if (!(samples > 0.0f)) return 0;
    if (samples > static_cast<float>(maxLength_))
    {
        if (report)
        {
            // May run on the audio thread: its items go through the stream's lock-free queue.
            KATextStream::AudioThreadScope scope;
            debug() << "allpass " << getName() << ": time " << time << " s is longer than "
                    << kMaxSeconds << " s, held to " << kMaxSeconds << " s\n";
        }
        return maxLength_;
    }
    return static_cast<int>(samples);
}

void KAProcAllpass::setLength(int length)
{
    const int bits = KASignal::bitsForDimension(length + 1);
    const std::int64_t mask = (std::int64_t{1} << bits) - 1;
    if (length != length_ && capacity_ > mask)
        std::fill(line_.getData(), line_.getData() + mask + 1, 0.0f);
    length_ = length;
    mask_ = capacity_ > mask ? mask : 0;
}

int KAProcAllpass::resize()
{
    const int rate = wholeRate(*this);
    maxLength_ = ka::saturatingFloatToInt(static_cast<float>(rate) * kMaxSeconds, 0);
    if (line_.setDims(maxLength_ + 1, 1, 1) == nullptr)
    {
        capacity_ = 0;
        maxLength_ = 0;
        length_ = 0;
        mask_ = 0;
        return memErr;
    }
    capacity_ = line_.getSize();
    setLength(lengthForTime(true));
    return OK;
}

void KAProcAllpass::doParams()
{
    gain_ = getFloatParam(kGain);
    const int length = lengthForTime(false);
    if (length != length_ && length == maxLength_) lengthForTime(true);
    setLength(length);
}

void KAProcAllpass::clear()
{
    if (capacity_ > 0) line_.fill(0.0f);
    writeIndex_ = 0;
}

void KAProcAllpass::process()
{
    if (takeParamsChanged()) doParams();
    KASignal& output = out(1);
    float* line = line_.getData();
    if (capacity_ == 0 || line == nullptr)
    {
        output.fill(0.0f);
        return;
    }

    if (length_ >= SignalBlock::kSize && mask_ >= length_)
    {
        processWholeBlock(line, output.getData());
        return;
    }
    // Read in place (a 16-byte aligned block) and written once at the end.
    const float* x = in(1).getData();
    alignas(16) float y[SignalBlock::kSize];
    bool finite = true;
    for (int n = 0; n < SignalBlock::kSize; ++n)
    {
        writeIndex_ &= mask_;
        const std::int64_t readIndex = (writeIndex_ - length_) & mask_;
        const float d = line[readIndex];
        float v = x[n] + gain_ * d;
        seed_ = seed_ * 1664525u + 1013904223u;
        const float u = ka::floatFromBits((seed_ >> 9) | 0x3F800000u);
        v = v + (2.0f * u - 3.0f) * 1e-6f;
        y[n] = d - gain_ * v;
        line[writeIndex_] = v;
        ++writeIndex_;
        finite = finite && std::isfinite(v);
    }
    // A non-finite value would circulate in the line for ever.
    if (!finite) std::fill(line, line + mask_ + 1, 0.0f);
    std::memcpy(output.getData(), y, sizeof y);
}

// ---------------------------------------------------------------------------------------------

KAProcBiquad::Coefficients KAProcBiquad::getCoefficients(int i) const
{
    if (i < 0 || i >= SignalBlock::kSize) return {0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    // Past the last sample whose controls changed, the samples share its coefficients.
    if (i > last_) i = last_;
    return {b0_[i], b1_[i], b2_[i], a1_[i], a2_[i]};
}

void KAProcBiquad::clear()
{
    x1_ = x2_ = y1_ = y2_ = 0.0f;
}

bool KAProcBiquad::sameControls(const Controls& a, const Controls& b)
{
    // Bits, not values: -0 and 0 or two NaNs could make different coefficients.
    return a.mode == b.mode && ka::bitsFromFloat(a.frequency) == ka::bitsFromFloat(b.frequency) &&
           ka::bitsFromFloat(a.q) == ka::bitsFromFloat(b.q) &&
           ka::bitsFromFloat(a.gain) == ka::bitsFromFloat(b.gain) &&
           ka::bitsFromFloat(a.rate) == ka::bitsFromFloat(b.rate) &&
           ka::bitsFromFloat(a.inverseRate) == ka::bitsFromFloat(b.inverseRate);
}

namespace
{
using Coefficients = KAProcBiquad::Coefficients;

// A low (lowShelf) or high shelf at sine and cosine terms s and c, of amplitude A and quality q.
Coefficients shelfCoefficients(bool lowShelf, float s, float c, float A, float q)
{
    if (!(A >= 0.0f)) A = 0.0f; // a negative amplitude has no square root
    if (!(q >= kMinQ)) q = kMinQ;
    const float beta = 2.0f * std::sqrt(A) * s / (2.0f * q);
    if (lowShelf)
    {
        const float a0 = (A + 1.0f) + (A - 1.0f) * c + beta;
        return {A * ((A + 1.0f) - (A - 1.0f) * c + beta) / a0,
                2.0f * A * ((A - 1.0f) - (A + 1.0f) * c) / a0,
                A * ((A + 1.0f) - (A - 1.0f) * c - beta) / a0,
                -2.0f * ((A - 1.0f) + (A + 1.0f) * c) / a0,
                ((A + 1.0f) + (A - 1.0f) * c - beta) / a0};
    }
    const float a0 = (A + 1.0f) - (A - 1.0f) * c + beta;
    return {A * ((A + 1.0f) + (A - 1.0f) * c + beta) / a0,
            -2.0f * A * ((A - 1.0f) + (A + 1.0f) * c) / a0,
            A * ((A + 1.0f) + (A - 1.0f) * c - beta) / a0,
            2.0f * ((A - 1.0f) - (A + 1.0f) * c) / a0, ((A + 1.0f) - (A - 1.0f) * c - beta) / a0};
}

// The high-pass (mode 1), band-pass (2), notch (3) or low-pass (any other mode) at sine and cosine
// terms s and c and the q input's value q.
Coefficients passCoefficients(int mode, float s, float c, float q)
{
    float qq = q + 0.05f;
    if (!(qq >= kMinQ)) qq = kMinQ;
    const float alpha = s / (2.0f * qq);
    const float n = 1.0f / (1.0f + alpha);
    const float a1 = -2.0f * c * n;
    const float a2 = (1.0f - alpha) * n;
    switch (mode)
    {
    case 1:
    {
        const float b0 = (1.0f + c) / 2.0f * n;
        return {b0, -(1.0f + c) * n, b0, a1, a2};
    }
    case 2:
        return {alpha * n, 0.0f, -alpha * n, a1, a2};
    case 3:
        return {n, -2.0f * c * n, n, a1, a2};
    default:
    {
        const float b0 = (1.0f - c) / 2.0f * n;
        return {b0, (1.0f - c) * n, b0, a1, a2};
    }
    }
}
} // namespace

void KAProcBiquad::makeCoefficients()
{
    const int mode = getIntParam(kMode);
    const float rate = getContextSampleRate();
    const float inverseRate = getContext() != nullptr ? getContext()->getInverseSampleRate() : 1.0f;
    const float highest = 0.33f * rate;
    const bool shelf = mode == 4 || mode == 5;
    const float* frequency = in(2).getData();
    const float* q = in(3).getData();
    const float* gain = in(4).getData();

    // The coefficients depend on nothing but this sample's controls: where those stop changing,
    // the rest of the block takes the coefficients of the first sample that has them.
    int last = ka::constantTailStart(frequency);
    last = std::max(last, ka::constantTailStart(q));
    if (shelf) last = std::max(last, ka::constantTailStart(gain));
    // Sample 0's controls as last made: its coefficients are still in place.
    const Controls controls = {mode, frequency[0], q[0], shelf ? gain[0] : 0.0f, rate, inverseRate};
    const int from = hasMade_ && sameControls(controls, made_) ? 1 : 0;
    made_ = controls;
    hasMade_ = true;
    for (int i = from; i <= last; ++i)
    {
        float f = frequency[i];
        if (!(f >= 70.0f))
            f = 70.0f;
        else if (f > highest)
            f = highest;
        const float w = kTwoPi * f * inverseRate;
        const float s = sineTerm(w);
        const float c = cosineTerm(w);
        setCoefficients(i, shelf ? shelfCoefficients(mode == 4, s, c, gain[i], q[i])
                                 : passCoefficients(mode, s, c, q[i]));
    }
    last_ = last;
    fillAfterLast();
}

void KAProcBiquad::setCoefficients(int i, const Coefficients& k)
{
    b0_[i] = k.b0;
    b1_[i] = k.b1;
    b2_[i] = k.b2;
    a1_[i] = k.a1;
    a2_[i] = k.a2;
}

void KAProcBiquad::fillAfterLast()
{
    // Copied only where the filter reads the coefficients sample by sample.
    if (last_ > 0)
        for (int i = last_ + 1; i < SignalBlock::kSize; ++i)
            setCoefficients(i, getCoefficients(last_));
}

void KAProcBiquad::filter()
{
    const SignalBlock x = load(in(1));
    SignalBlock y;
    float x1 = x1_, x2 = x2_, y1 = y1_, y2 = y2_;
    if (last_ == 0)
    {
        // One set of coefficients for the whole block, held in registers; the same sums.
        const float b0 = b0_[0], b1 = b1_[0], b2 = b2_[0], a1 = a1_[0], a2 = a2_[0];
        for (int i = 0; i < SignalBlock::kSize; ++i)
        {
            const float v = b0 * x[i] + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1;
            x1 = x[i];
            y2 = y1;
            y1 = v;
            y[i] = v;
        }
    }
    else
    {
        for (int i = 0; i < SignalBlock::kSize; ++i)
        {
            const float v = b0_[i] * x[i] + b1_[i] * x1 + b2_[i] * x2 - a1_[i] * y1 - a2_[i] * y2;
            x2 = x1;
            x1 = x[i];
            y2 = y1;
            y1 = v;
            y[i] = v;
        }
    }
    x1_ = x1;
    x2_ = x2;
    y1_ = y1;
    y2_ = y2;
    resetIfNotFinite();
    y.store(out(1).getData());
}

void KAProcBiquad::resetIfNotFinite()
{
    // Non-finite state would never decay: start again from rest.
    if (!std::isfinite(x1_) || !std::isfinite(x2_) || !std::isfinite(y1_) || !std::isfinite(y2_))
        clear();
}

void KAProcBiquad::process()
{
    makeCoefficients();
    filter();
}

// ---------------------------------------------------------------------------------------------

KAProcDCBlocker::KAProcDCBlocker()
{
    info_.setParamProperty(kF, KAProperty(200.0f));
}

void KAProcDCBlocker::doParams()
{
    const float w = kTwoPi * getFloatParam(kF) / getContextSampleRate();
    r_ = std::cos(static_cast<double>(w));
    // A NaN "f" or a missing rate leaves a plain differentiator rather than a NaN pole.
    if (!std::isfinite(r_)) r_ = 0.0;
}

void KAProcDCBlocker::clear()
{
    x1_ = y1_ = 0.0f;
}

void KAProcDCBlocker::process()
{
    if (takeParamsChanged()) doParams();
    const SignalBlock x = load(in(1));
    SignalBlock y;
    for (int i = 0; i < SignalBlock::kSize; ++i)
    {
        const float difference = x[i] - x1_;
        const float v =
            static_cast<float>(r_ * static_cast<double>(y1_) + static_cast<double>(difference));
        x1_ = x[i];
        y1_ = v;
        y[i] = v;
    }
    if (!std::isfinite(x1_) || !std::isfinite(y1_)) clear();
    y.store(out(1).getData());
}

// ---------------------------------------------------------------------------------------------

KAProcOnepole::KAProcOnepole()
{
    info_.setParamProperty(kFrequency, KAProperty(1000.0f));
}

void KAProcOnepole::doParams()
{
    const float rate = getContextSampleRate();
    if (!(rate > 0.0f))
    {
        k_ = 0.0f; // no rate, no frequency: hold
        return;
    }
    float f = getFloatParam(kFrequency);
    if (!(f >= 50.0f))
        f = 50.0f;
    else if (f > rate / 4.0f)
        f = rate / 4.0f;
    k_ = sineTerm(kTwoPi * f / rate);
}

void KAProcOnepole::clear()
{
    y_ = 0.0f;
}

bool KAProcOnepole::isFixedPoint(const KASignal& input) const
{
    if (!input.isSettled()) return false;
    const float next = y_ + k_ * (input.getSettledValue() - y_);
    return ka::bitsFromFloat(next) == ka::bitsFromFloat(y_);
}

void KAProcOnepole::process()
{
    const bool changed = takeParamsChanged();
    if (changed) doParams();
    const KASignal& input = in(1);
    KASignal& o = out(1);
    if (!changed && o.isSettledAt(y_) && isFixedPoint(input)) return;
    const SignalBlock x = load(input);
    SignalBlock y;
    for (int i = 0; i < SignalBlock::kSize; ++i)
    {
        y_ = y_ + k_ * (x[i] - y_);
        y[i] = y_;
    }
    finishVector(y);
}

void KAProcOnepole::finishVector(const SignalBlock& y)
{
    if (!std::isfinite(y_)) clear();
    KASignal& o = out(1);
    y.store(o.getData());
    if (o.isWrittenOnlyBy(this) && o.getSize() == SignalBlock::kSize && std::isfinite(y_) &&
        ka::constantTailStart(y.v) == 0 && ka::bitsFromFloat(y[0]) == ka::bitsFromFloat(y_) &&
        isFixedPoint(in(1)))
        o.markSettled(y_);
    else
        o.clearSettled();
}

// ---------------------------------------------------------------------------------------------

KAProcGlide::KAProcGlide()
{
    info_.setParamProperty(kTime, KAProperty(1.0f));
}

void KAProcGlide::doParams()
{
    const float samples = getContextSampleRate() * (getFloatParam(kTime) + 0.001f);
    length_ = ka::saturatingFloatToInt(samples, 1);
    // A glide of no samples would divide by zero: it takes one.
    if (length_ < 1) length_ = 1;
    inverseLength_ = 1.0f / static_cast<float>(length_);
}

void KAProcGlide::clear()
{
    current_ = target_ = step_ = 0.0f;
    gliding_ = false;
}

void KAProcGlide::process()
{
    if (takeParamsChanged()) doParams();
    const SignalBlock x = load(in(1));
    SignalBlock y;
    for (int i = 0; i < SignalBlock::kSize; ++i)
    {
        if (!(x[i] == target_))
        {
            target_ = x[i];
            gliding_ = true;
            step_ = (x[i] - current_) * inverseLength_;
        }
        if (gliding_)
        {
            const float before = ka::sign(current_ - target_);
            current_ = current_ + step_;
            if (ka::sign(current_ - target_) != before)
            {
                current_ = target_;
                gliding_ = false;
            }
        }
        y[i] = current_;
    }
    // A non-finite input leaves the ramp non-finite for good: start again from 0.
    if (!std::isfinite(current_) || !std::isfinite(target_) || !std::isfinite(step_)) clear();
    y.store(out(1).getData());
}
