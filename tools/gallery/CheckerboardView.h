// A view for the gallery's pictures and the editor frame's tests: an application view filled with
// 19 x 13 one-unit cells in two alternating colours, so that a picture shows at once whether every
// column and row is there and centred.
#pragma once

#include "app/AppView.h"
#include "widgets/Widget.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace velko::gallery
{

class CheckerCell : public juce::Component, public KAWidget
{
public:
    CheckerCell(KAWidgetContainer* parent, bool dark) : KAWidget(parent), dark_(dark)
    {
        setComponent(this);
    }
    void paint(juce::Graphics& g) override
    {
        g.fillAll(dark_ ? juce::Colour(0xFF303848) : juce::Colour(0xFFE8E0C8));
    }

private:
    bool dark_;
};

class CheckerboardView : public KAAppView
{
public:
    static constexpr int kColumns = 19;
    static constexpr int kRows = 13;

    CheckerboardView() : KAAppView(nullptr, nullptr)
    {
        for (int row = 0; row < kRows; ++row)
            for (int column = 0; column < kColumns; ++column)
            {
                auto* cell = new CheckerCell(this, (row + column) % 2 == 0);
                addWidgetToView(cell,
                                KARect(static_cast<float>(column), static_cast<float>(row), 1, 1),
                                ka::Symbol());
            }
    }
};

} // namespace velko::gallery
