// An empty placeholder that occupies a grid rectangle.
#pragma once

#include "widgets/Widget.h"

#include <juce_gui_basics/juce_gui_basics.h>

class KAPanel : public juce::Component, public KAWidget
{
public:
    explicit KAPanel(KAWidgetContainer* parent);

    // The component takes the rectangle (truncated).
    void resizeWidget(const KARect& bounds, int gridUnit) override;
    void paint(juce::Graphics&) override {}
};
