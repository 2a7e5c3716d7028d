// The widget fixture with what tests of the display widgets add: the look-and-feel set on the
// top container, a painted background, placing a widget at a pixel rectangle, and painting a
// widget's own paint into an image (no cached image, no children).
#pragma once

#include "WidgetFixture.h"

namespace velko::test
{

class DisplayRig : public WidgetFixture
{
public:
    DisplayRig()
    {
        top.setLookAndFeel(&lookAndFeel);
        const KARect area(0, 0, static_cast<float>(top.getWidth()),
                          static_cast<float>(top.getHeight()));
        lookAndFeel.makeBackgroundImage(area, area);
    }

    // Adds the widget under a generated name (once) and gives it the pixel rectangle.
    void place(KAWidget& w, const KARect& bounds, int gridUnit = 24)
    {
        if (w.getName().isEmpty()) top.addWidget(&w, ka::Symbol());
        w.setGridUnit(gridUnit);
        w.resizeWidget(bounds, gridUnit);
    }

    // The component's own paint into a transparent image of its size.
    static juce::Image paintToImage(juce::Component& c)
    {
        juce::Image image(juce::Image::ARGB, juce::jmax(1, c.getWidth()),
                          juce::jmax(1, c.getHeight()), true);
        juce::Graphics g(image);
        c.paint(g);
        return image;
    }

    // Alpha of a pixel, 0 .. 255.
    static int alphaAt(const juce::Image& image, int x, int y)
    {
        return image.getPixelAt(x, y).getAlpha();
    }

    KALookAndFeel& lookAndFeel = root.lookAndFeel;
    TestTopContainer& top = root.top;
};

} // namespace velko::test
