// Construction, copying and comparison of tagged property values.
#include "core/Property.h"

#include <utility>

KAProperty::KAProperty(float value) : type_(kFloat), float_(value) {}

KAProperty::KAProperty(int value) : type_(kFloat), float_(static_cast<float>(value)) {}

KAProperty::KAProperty(double value) : type_(kFloat), float_(static_cast<float>(value)) {}

KAProperty::KAProperty(const ka::Text& value) : type_(kText), text_(value) {}

KAProperty::KAProperty(const KASignal& value) : type_(kSignal), signal_(value) {}

// Member initializers run first (undefined, float 0, empty text, default signal), then assignment
// overwrites only the type and the slot of the source's type, so the other slots of the new
// property stay at those defaults.
KAProperty::KAProperty(const KAProperty& other)
{
    *this = other;
}

KAProperty::KAProperty(KAProperty&& other) noexcept
{
    *this = std::move(other);
}

KAProperty& KAProperty::operator=(const KAProperty& other)
{
    if (this == &other) return *this;
    type_ = other.type_;
    // The float slot is not cleared when another type is set: after setValue(2.5f) then
    // setValue(text), getFloatValue still returns 2.5.
    switch (type_)
    {
    case kFloat:
        float_ = other.float_;
        break;
    case kText:
        text_ = other.text_;
        break;
    case kSignal:
        signal_ = other.signal_;
        break;
    default:
        break;
    }
    return *this;
}

KAProperty& KAProperty::operator=(KAProperty&& other) noexcept
{
    if (this == &other) return *this;
    type_ = other.type_;
    switch (type_)
    {
    case kFloat:
        float_ = other.float_;
        break;
    case kText:
        // The source keeps its type while its text slot is left in a moved-from state.
        text_ = std::move(other.text_);
        break;
    case kSignal:
        signal_ = std::move(other.signal_);
        break;
    default:
        break;
    }
    return *this;
}

void KAProperty::setValue(float value)
{
    type_ = kFloat;
    float_ = value;
}

void KAProperty::setValue(int value)
{
    // Ints beyond 2^24 lose precision: 16777217 is stored as 16777216.
    setValue(static_cast<float>(value));
}

void KAProperty::setValue(double value)
{
    setValue(static_cast<float>(value));
}

void KAProperty::setValue(const ka::Text& value)
{
    type_ = kText;
    text_ = value;
}

void KAProperty::setValue(const char* nulTerminated)
{
    type_ = kText;
    text_ = ka::Text(nulTerminated);
}

void KAProperty::setValue(const KASignal& value)
{
    type_ = kSignal;
    signal_ = value;
}

ka::Text KAProperty::getTextValue() const
{
    return type_ == kText ? text_ : ka::Text();
}

const KASignal& KAProperty::getSignalValue() const
{
    // Returns a reference, never a copy: to this property's signal or to the function-local static
    // null signal.
    return type_ == kSignal ? signal_ : getNullSignal();
}

bool KAProperty::operator==(const KAProperty& other) const
{
    if (type_ != other.type_) return false;
    switch (type_)
    {
    case kFloat:
        return float_ == other.float_;
    case kText:
        return text_ == other.text_;
    case kSignal:
        return signal_ == other.signal_;
    // Two undefined properties are equal whatever their unused slots hold.
    default:
        return true;
    }
}

const KAProperty& KAProperty::getNullProperty()
{
    // A function-local static is built once, on first call, with thread-safe initialization.
    static const KAProperty null;
    return null;
}

const KASignal& KAProperty::getNullSignal()
{
    static const KASignal null;
    return null;
}
