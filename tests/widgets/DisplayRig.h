// A small headless editor for tests of the display widgets: a message thread, the look-and-feel
// with a painted background, and a top container that widgets are made for and added to.
// Widgets are painted straight into images and probed.
#pragma once

#include "support/MessageThread.h"
#include "widgets/LookAndFeel.h"
#include "widgets/RootView.h"
#include "widgets/Widget.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace velko::test
{

class DisplayRig : public KARootView
{
public:
    static constexpr int kWidth = 400;
    static constexpr int kHeight = 300;

    // The top container: a plain component that is its own widget.
    class Top : public juce::Component, public KAWidgetContainer
    {
    public:
        explicit Top(KARootView* root) : KAWidgetContainer(nullptr, root) { setComponent(this); }
    };

    DisplayRig()
    {
        top.setLookAndFeel(&lookAndFeel);
        top.setBounds(0, 0, kWidth, kHeight);
        lookAndFeel.makeBackgroundImage(KARect(0, 0, kWidth, kHeight), KARect(0, 0, kWidth, kHeight));
    }
    ~DisplayRig() override { top.setLookAndFeel(nullptr); }

    KALookAndFeel& getRootLookAndFeel() override { return lookAndFeel; }
    juce::Component* getRootComponent() override { return &top; }

    // Adds the widget under a generated name (once) and gives it the pixel rectangle.
    void place(KAWidget& w, const KARect& bounds, int gridUnit = 24)
    {
        if (w.getName().isEmpty()) top.addWidget(&w, ka::Symbol());
        w.setGridUnit(gridUnit);
        w.resizeWidget(bounds, gridUnit);
    }

    // The component's own paint into a transparent image of its size (no cached image).
    static juce::Image paintToImage(juce::Component& c)
    {
        juce::Image image(juce::Image::ARGB, juce::jmax(1, c.getWidth()), juce::jmax(1, c.getHeight()),
                          true);
        juce::Graphics g(image);
        c.paint(g);
        return image;
    }

    // Alpha of a pixel, 0 .. 255.
    static int alphaAt(const juce::Image& image, int x, int y)
    {
        return image.getPixelAt(x, y).getAlpha();
    }

    ScopedMessageThread messageThread; // first: made before and destroyed after the widgets
    KALookAndFeel lookAndFeel;
    Top top{this};
};

} // namespace velko::test
