// A bar filled to the fraction its "progress" attribute gives, inside a one-pixel outline.
#pragma once

#include "widgets/Widget.h"

#include <juce_gui_basics/juce_gui_basics.h>

class KAProgressBar : public juce::Component, public KAWidget
{
public:
    explicit KAProgressBar(KAWidgetContainer* parent);

    // "progress" as drawn: limited to 0 .. 1, and 0 when missing or not finite.
    float getProgress() const;
    void paint(juce::Graphics& g) override;
};
