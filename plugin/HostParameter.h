// KAHostParameter: one parameter as the host sees it, a position from 0 to 1 that the processor
// maps onto the published parameter's range.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class KAPluginProcessor;

// The host's handle on the processor's parameter at one index. Getting and setting go to the
// processor's normalised pair, so host automation always runs in positions 0 ... 1; the name is
// the alias cut to kMaxNameBytes bytes and the text is the processor's two-decimal text.
class KAHostParameter : public juce::AudioProcessorParameter
{
public:
    // What a VST 2.4 host is shown of a parameter's name.
    static constexpr int kMaxNameBytes = 16;

    KAHostParameter(KAPluginProcessor& owner, int index) : owner_(owner), index_(index) {}

    float getValue() const override;
    void setValue(float position) override;
    // The default value's position (0 for parameters that are not floats).
    float getDefaultValue() const override;
    juce::String getName(int maximumStringLength) const override;
    juce::String getLabel() const override { return {}; }
    // The text of the value at the position: the processor's text at the current position, the
    // mapped value with two decimals elsewhere.
    juce::String getText(float position, int maximumStringLength) const override;
    float getValueForText(const juce::String& text) const override;
    bool isAutomatable() const override;

    int getIndex() const { return index_; }

private:
    KAPluginProcessor& owner_;
    const int index_;
};

namespace ka
{
// A value as decimal text with exactly two digits after the point, whatever the locale.
juce::String twoDecimalText(float value);
} // namespace ka
