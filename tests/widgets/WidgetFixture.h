// A small editor for headless widget tests: a JUCE message thread, a root view that owns its own
// look-and-feel, and the top container (a bare component) that widgets are made for and added to.
#pragma once

#include "GuiSession.h"
#include "widgets/LookAndFeel.h"
#include "widgets/RootView.h"
#include "widgets/Widget.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace velko::test
{

// The top container of a test tree: a component of its own, its own parent.
class TestTopContainer : public juce::Component, public KAWidgetContainer
{
public:
    explicit TestTopContainer(KARootView* root) : KAWidgetContainer(nullptr, root)
    {
        setComponent(this);
    }
};

// The root view: the look-and-feel is made first and destroyed last, as in the editor.
class TestRootView : public KARootView
{
public:
    explicit TestRootView(int width = 800, int height = 600) { top.setBounds(0, 0, width, height); }
    ~TestRootView() override { top.setLookAndFeel(nullptr); }

    KALookAndFeel& getRootLookAndFeel() override { return lookAndFeel; }
    juce::Component* getRootComponent() override { return &top; }

    KALookAndFeel lookAndFeel;
    TestTopContainer top{this};
};

// A message thread and a root view: make widgets with `&fixture.root.top` as their parent.
struct WidgetFixture
{
    GuiSession messageThread;
    TestRootView root;
};

// The component painted (with its children) into a fresh ARGB image of its size.
inline juce::Image paintToImage(juce::Component& component)
{
    juce::Image image(juce::Image::ARGB, juce::jmax(1, component.getWidth()),
                      juce::jmax(1, component.getHeight()), true);
    juce::Graphics g(image);
    component.paintEntireComponent(g, true);
    return image;
}

} // namespace velko::test
