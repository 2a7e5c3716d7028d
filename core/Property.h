// KAProperty: the tagged value (undefined, float, text or signal) passed between models, widgets,
// the processor and the graph.
#pragma once

#include "core/Signal.h"
#include "core/Text.h"

#include <cstdint>

// A value that is undefined, a float, a text or a signal. All three value slots are always
// present: setting a value changes the type and that one slot only, so a property never needs a
// heap block for a float or a small signal, and setting a float never frees anything.
class KAProperty
{
public:
    enum Type : std::int32_t
    {
        kUndefined = 0,
        kFloat = 1,
        kText = 2,
        kSignal = 3
    };

    // Undefined, with float 0, the empty text and the default signal (0 x 1 x 1).
    KAProperty() = default;
    KAProperty(float value);
    KAProperty(int value);
    KAProperty(double value);
    KAProperty(const ka::Text& value);
    KAProperty(const KASignal& value);

    // Copies take the type and only the slot of that type; the destination's other slots keep
    // what they held. An undefined source copies only its type.
    KAProperty(const KAProperty& other);
    KAProperty(KAProperty&& other) noexcept;
    KAProperty& operator=(const KAProperty& other);
    KAProperty& operator=(KAProperty&& other) noexcept;
    ~KAProperty() = default;

    void setValue(float value);
    void setValue(int value);
    void setValue(double value);
    void setValue(const ka::Text& value);
    void setValue(const char* nulTerminated);
    void setValue(const KASignal& value);

    Type getType() const { return type_; }
    // The float slot, whatever the type: 0 unless a float was set at some time.
    float getFloatValue() const { return float_; }
    // A copy of the text when the type is text, otherwise the empty text.
    ka::Text getTextValue() const;
    // The signal when the type is signal, otherwise the shared null signal.
    const KASignal& getSignalValue() const;

    // False when the types differ; floats compare numerically (NaN equals nothing, itself
    // included), texts by bytes, signals by dimensions and every element.
    bool operator==(const KAProperty& other) const;
    bool operator!=(const KAProperty& other) const { return !(*this == other); }

    // The shared read-only values that stand for "no value": a default-made property and a
    // default-made signal. Made on first use; safe to reach from any thread.
    static const KAProperty& getNullProperty();
    static const KASignal& getNullSignal();

private:
    Type type_ = kUndefined;
    float float_ = 0.0f;
    ka::Text text_;
    KASignal signal_;
};
