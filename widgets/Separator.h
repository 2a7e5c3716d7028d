// A one-pixel line across the middle of its component: vertical when the component is taller
// than wide, else horizontal. A plain component with a tooltip, not a widget of the tree.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class KASeparator : public juce::Component, public juce::SettableTooltipClient
{
public:
    enum ColourIds
    {
        backgroundColourId = 0x1008900,
        lineColourId = 0x1008A00,
    };

    KASeparator();

    void paint(juce::Graphics& g) override;
    void lookAndFeelChanged() override { repaint(); }
    void colourChanged() override { lookAndFeelChanged(); }
    void visibilityChanged() override {}
};
