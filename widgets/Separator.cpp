// Separator painting.
#include "widgets/Separator.h"

KASeparator::KASeparator() = default;

void KASeparator::paint(juce::Graphics& g)
{
    const int w = getWidth();
    const int h = getHeight();
    g.setColour(findColour(lineColourId));
    // A square draws horizontally. Width 5 puts a vertical line at x 2, and a zero size draws
    // nothing.
    if (w < h)
    {
        if (h > 0) g.fillRect(w / 2, 0, 1, h);
    }
    else if (w > 0)
    {
        g.fillRect(0, h / 2, w, 1);
    }
}
