// The host's handle on one parameter, forwarding to the processor's normalised pair.
#include "plugin/HostParameter.h"

#include "dsp/PublishedParam.h"
#include "plugin/PluginProcessor.h"

#include <algorithm>
#include <charconv>

namespace ka
{
juce::String twoDecimalText(float value)
{
    char text[64];
    const auto result = std::to_chars(text, text + sizeof(text) - 1, static_cast<double>(value),
                                      std::chars_format::fixed, 2);
    *result.ptr = '\0';
    return juce::String(text);
}
} // namespace ka

float KAHostParameter::getValue() const
{
    return owner_.getParameterNormalized(index_);
}

void KAHostParameter::setValue(float position)
{
    owner_.setParameterNormalized(index_, position);
}

float KAHostParameter::getDefaultValue() const
{
    const auto p = owner_.getParameterPtr(index_);
    // A missing parameter or one that is not a float has default position 0.
    if (p == nullptr || p->getType() != ka::Symbol("float")) return 0.0f;
    return p->normalizedForValue(p->getDefault());
}

juce::String KAHostParameter::getName(int maximumStringLength) const
{
    const juce::String name = owner_.getParameterName(index_);
    // The limit stays between 0 and kMaxNameBytes; a negative maximum gives an empty name.
    const int limit = std::max(0, std::min(maximumStringLength, kMaxNameBytes));
    // Aliases are ASCII, so bytes and characters agree.
    return name.substring(0, limit);
}

juce::String KAHostParameter::getText(float position, int maximumStringLength) const
{
    juce::String text;
    const auto p = owner_.getParameterPtr(index_);
    // At the current position the processor's own text is used; elsewhere the mapped value is
    // clamped into the range, whose ends are sorted first so an inverted range 10 ... 0 turns 12
    // into "10.00".
    if (p == nullptr || position == p->getValueAsNormalized())
    {
        text = owner_.getParameterText(index_);
    }
    else
    {
        const float low = std::min(p->getRangeLow(), p->getRangeHigh());
        const float high = std::max(p->getRangeLow(), p->getRangeHigh());
        const float v = p->valueForNormalized(position);
        text = ka::twoDecimalText(v < low ? low : (v < high ? v : high));
    }
    // A maximum of zero or less leaves the text uncut.
    return maximumStringLength > 0 ? text.substring(0, maximumStringLength) : text;
}

float KAHostParameter::getValueForText(const juce::String& text) const
{
    const auto p = owner_.getParameterPtr(index_);
    // For a parameter that is not a float, text input gives back the current position, leaving the
    // value as it is.
    if (p == nullptr || p->getType() != ka::Symbol("float")) return getValue();
    return p->normalizedForValue(text.getFloatValue());
}

bool KAHostParameter::isAutomatable() const
{
    return owner_.isParameterAutomatable(index_);
}
