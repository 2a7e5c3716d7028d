// Progress bar painting.
#include "widgets/ProgressBar.h"

#include "widgets/LookAndFeel.h"

#include <cmath>

namespace
{
const ka::Symbol kProgress("progress");
} // namespace

KAProgressBar::KAProgressBar(KAWidgetContainer* parent) : KAWidget(parent)
{
    setComponent(this);
}

float KAProgressBar::getProgress() const
{
    const float p = getFloatProperty(kProgress);
    // A NaN, infinite or negative progress draws an empty bar, and anything above 1 fills it, so
    // 1.7 draws as 1.
    if (!std::isfinite(p) || p < 0.0f) return 0.0f;
    return p > 1.0f ? 1.0f : p;
}

void KAProgressBar::paint(juce::Graphics& g)
{
    const juce::Rectangle<float> bounds = getLocalBounds().toFloat();
    g.setColour(findColour(KALookAndFeel::markingColourId));
    // The fill covers the left fraction of the width: 0.25 on a 200-pixel bar fills 50 pixels. The
    // outline is then drawn over it in the same colour.
    g.fillRect(bounds.withWidth(getProgress() * bounds.getWidth()));
    g.drawRect(bounds, 1.0f);
}
