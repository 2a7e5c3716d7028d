// The top of a widget tree as the widgets see it: the editor's look-and-feel, the component that
// holds every widget and that component's bounds. The editor's application view implements it;
// tests implement it with a bare component.
#pragma once

#include "core/Geometry.h"

namespace juce
{
class Component;
}
class KALookAndFeel;

class KARootView
{
public:
    virtual ~KARootView() = default;

    // The one look-and-feel of this editor. It outlives every widget of the tree.
    virtual KALookAndFeel& getRootLookAndFeel() = 0;

    // The component at the top of the tree; null while it does not exist yet.
    virtual juce::Component* getRootComponent() = 0;

    // The root component's bounds in its parent (x, y, width, height); all zero without a
    // component. The background is tiled across this width.
    virtual KARect getRootBounds();
};
