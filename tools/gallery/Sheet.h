// A gallery page's editor: the look-and-feel, a top container that is its own root view, widgets
// with captions below them, and titles.
#pragma once

#include "widgets/LookAndFeel.h"
#include "widgets/RootView.h"
#include "widgets/Widget.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <utility>
#include <vector>

namespace velko::gallery
{

class Sheet : public juce::Component, public KAWidgetContainer, public KARootView
{
public:
    // Captions may run captionMargin pixels past their widget on either side; titles are drawn
    // titleWidth pixels wide.
    Sheet(int width, int height, int unit, float captionMargin, float titleWidth)
        : KAWidgetContainer(nullptr, this), unit_(unit), captionMargin_(captionMargin),
          titleWidth_(titleWidth)
    {
        setComponent(this);
        setLookAndFeel(&lookAndFeel);
        setBounds(0, 0, width, height);
        lookAndFeel.setGridUnitSize(static_cast<float>(unit));
        const KARect all(0, 0, static_cast<float>(width), static_cast<float>(height));
        lookAndFeel.makeBackgroundImage(all, all);
    }
    ~Sheet() override
    {
        widgets.clear();
        setLookAndFeel(nullptr);
    }

    KALookAndFeel& getRootLookAndFeel() override { return lookAndFeel; }
    juce::Component* getRootComponent() override { return this; }

    void paint(juce::Graphics& g) override
    {
        lookAndFeel.drawEntireBackground(g, KARect());
        g.setColour(juce::Colours::black);
        g.setFont(juce::Font(11.0f));
        for (const auto& c : captions)
            g.drawText(c.second,
                       juce::Rectangle<float>(c.first.x - captionMargin_, c.first.bottom() + 2,
                                              c.first.z + 2.0f * captionMargin_, 14),
                       juce::Justification::centredTop, false);
        g.setFont(juce::Font(14.0f, juce::Font::bold));
        for (const auto& t : titles)
            g.drawText(t.second, juce::Rectangle<float>(10, t.first, titleWidth_, 18),
                       juce::Justification::left, false);
    }

    void title(float y, const char* text) { titles.push_back({y, text}); }
    juce::Image picture() { return createComponentSnapshot(getLocalBounds(), true, 1.0f); }

    int unit() const { return unit_; }

    // Takes the widget into the sheet, sized to the pixel rectangle with the caption below it.
    template <typename W>
    W& place(std::unique_ptr<W> widget, const KARect& bounds, const char* caption)
    {
        W& w = *widget;
        w.setGridUnit(unit_);
        w.resizeWidget(bounds, unit_);
        w.setVisible(true);
        captions.push_back({bounds, caption});
        widgets.push_back(std::move(widget));
        return w;
    }

    KALookAndFeel lookAndFeel;
    std::vector<std::unique_ptr<juce::Component>> widgets;
    std::vector<std::pair<KARect, juce::String>> captions;
    std::vector<std::pair<float, juce::String>> titles;

private:
    const int unit_;
    const float captionMargin_;
    const float titleWidth_;
};

} // namespace velko::gallery
