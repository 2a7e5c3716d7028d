// A small triangle that marks a trigger input, pointing up or down, that can light up in a
// highlight colour.
#pragma once

#include "widgets/Widget.h"

#include <juce_gui_basics/juce_gui_basics.h>

class KATriggerInput : public juce::Component, public KAWidget
{
public:
    explicit KATriggerInput(KAWidgetContainer* parent);

    // The component becomes the odd-sided square (2 x int(radius) + 1, radius = half the
    // rectangle's smaller side) around the centre of the grid bounds.
    void resizeWidget(const KARect& bounds, int gridUnit) override;
    // Attributes: "bottom" (non-zero: points down), "highlight" (non-zero: lit) and
    // "highlight_color" (a signal of red, green, blue and alpha).
    void paint(juce::Graphics& g) override;
    void lookAndFeelChanged() override { repaint(); }
    void resized() override {}

    float getLineWidth() const { return lineWidth_; }
    float getRadius() const { return radius_; }

private:
    float lineWidth_ = 0.5f;
    float radius_ = 0.0f;
};
