// Range, storage and host-position conversions of published parameters.
#include "dsp/PublishedParam.h"

#include <cmath>

// Stores a published parameter's range and value and converts between values and host positions.
// setRange fixes the bounds, curve and flip that every later call reads. setValueProperty limits a
// float and stores it atomically, while texts and signals go under the lock. valueForNormalized
// and normalizedForValue invert each other: the position is flipped, then the offset is removed,
// then the linear or log curve is applied, and the reverse runs in the opposite order.
KAPublishedParam::KAPublishedParam(const ka::Path& proc, ka::Symbol param, ka::Symbol alias,
                                   ka::Symbol type, int index)
    : addresses_{Address{proc, param}}, alias_(alias),
      type_(type.isEmpty() ? ka::Symbol("float") : type), index_(index)
{
}

void KAPublishedParam::addAddress(const ka::Path& proc, ka::Symbol param)
{
    addresses_.push_back(Address{proc, param});
}

void KAPublishedParam::setRange(float low, float high, float interval, bool log,
                                float zeroThreshold, float offset)
{
    flip_ = low > high;
    warp_ = log ? kLog : kLinear;
    interval_ = interval;
    zeroThreshold_ = zeroThreshold;
    offset_ = offset;
    high_ = high;
    low_ = low;
    // The log curve divides by log(low) and log(high / low), so a zero low is replaced by the
    // interval. For example, low 0, high 1, interval 0.01 and threshold 0 give the range 0.01 ...
    // 1 with threshold 0.01.
    if (log && low == 0.0f)
    {
        low_ = interval;
        if (zeroThreshold == 0.0f) zeroThreshold_ = interval;
    }
}

float KAPublishedParam::limit(float v) const
{
    if (v < low_) return low_;
    return v < high_ ? v : high_;
}

void KAPublishedParam::setValueProperty(const KAProperty& value)
{
    switch (value.getType())
    {
    case KAProperty::kFloat:
    {
        const float c = limit(value.getFloatValue());
        // With the default threshold of -131072, no magnitude is at or below it, so nothing is
        // zeroed. With range -1 ... 1 and threshold 0.01, the value 0.004 is stored as 0.
        floatValue_.store(std::fabs(c) <= zeroThreshold_ ? 0.0f : c, std::memory_order_release);
        valueType_.store(KAProperty::kFloat, std::memory_order_release);
        break;
    }
    case KAProperty::kText:
    {
        std::lock_guard<std::mutex> guard(valueLock_);
        text_ = value.getTextValue();
        valueType_.store(KAProperty::kText, std::memory_order_release);
        break;
    }
    case KAProperty::kSignal:
    {
        std::lock_guard<std::mutex> guard(valueLock_);
        signal_ = value.getSignalValue();
        valueType_.store(KAProperty::kSignal, std::memory_order_release);
        break;
    }
    default:
        break;
    }
}

KAProperty KAPublishedParam::getValueProperty() const
{
    // The float slot is always copied first, and a text or signal overlays it, so the result keeps
    // the float too.
    KAProperty result(getValue());
    std::lock_guard<std::mutex> guard(valueLock_);
    const int type = valueType_.load(std::memory_order_acquire);
    if (type == KAProperty::kText) result.setValue(text_);
    if (type == KAProperty::kSignal) result.setValue(signal_);
    return result;
}

float KAPublishedParam::valueForNormalized(float x) const
{
    const double d = static_cast<double>(flip_ ? 1.0f - x : x) - offset_;
    double v;
    if (warp_ == kLog)
    {
        const double low = low_;
        // low^(1 + d·(log high / log low − 1)) equals low·(high/low)^d. For example, low 0.01,
        // high 1 and d 0.5 give 0.01^0.5 = 0.1.
        v = std::pow(low, 1.0 + d * (std::log(static_cast<double>(high_)) / std::log(low) - 1.0));
        if (static_cast<double>(zeroThreshold_) > v) v = 0.0;
    }
    else
    {
        // Range 0 ... 10 at d 0.25 gives 2.5.
        v = low_ + (static_cast<double>(high_) - low_) * d;
    }
    return static_cast<float>(v);
}

float KAPublishedParam::setValueFromNormalized(float x)
{
    const float result = valueForNormalized(x);
    floatValue_.store(result, std::memory_order_release);
    valueType_.store(KAProperty::kFloat, std::memory_order_release);
    return result;
}

float KAPublishedParam::normalizedForValue(float v) const
{
    double p;
    if (warp_ == kLog)
    {
        const double c = limit(v);
        const double z = zeroThreshold_;
        // Values under the threshold map as the threshold does. For example, 0.1 with range 0.01
        // ... 1 gives log 10 / log 100 = 0.5.
        p = std::log((z > c ? z : c) / low_) / std::log(static_cast<double>(high_) / low_) +
            offset_;
    }
    else if (high_ != low_)
    {
        p = (static_cast<double>(v) - low_) / (static_cast<double>(high_) - low_) + offset_;
    }
    else
    {
        // A range of no width has one position; dividing by its width would give NaN.
        p = offset_;
    }
    // The flip comes after the offset is added back, mirroring valueForNormalized, which flips
    // before subtracting it.
    return static_cast<float>(flip_ ? 1.0 - p : p);
}

float KAPublishedParam::getValueAsNormalized() const
{
    return normalizedForValue(getValue());
}
