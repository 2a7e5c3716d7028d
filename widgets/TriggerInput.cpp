// Trigger input layout and painting.
#include "widgets/TriggerInput.h"

#include "core/MathUtils.h"
#include "widgets/LookAndFeel.h"

#include <algorithm>

namespace
{
const ka::Symbol kBottom("bottom");
const ka::Symbol kHighlight("highlight");
const ka::Symbol kHighlightColor("highlight_color");
} // namespace

KATriggerInput::KATriggerInput(KAWidgetContainer* parent) : KAWidget(parent)
{
    setComponent(this);
}

// The square is centred on the grid bounds' centre times the grid unit; the rectangle passed in
// only sets the radius. Example: a 30 by 20 rectangle gives radius 10 and a 21-pixel square.
void KATriggerInput::resizeWidget(const KARect& bounds, int gridUnit)
{
    const float unit = static_cast<float>(gridUnit);
    const Vec2 centre = getGridBounds().getCenter();
    const float cx = centre.x * unit;
    const float cy = centre.y * unit;
    lineWidth_ = unit / 48.0f;
    radius_ = std::min(bounds.z, bounds.w) / 2.0f;
    const int r = std::max(0, ka::saturatingFloatToInt(radius_));
    // Capping the radius at 2^24 keeps the doubled side within int range.
    const int side = 2 * std::min(r, 1 << 24) + 1;
    setBounds(ka::saturatingFloatToInt(cx - static_cast<float>(r)),
              ka::saturatingFloatToInt(cy - static_cast<float>(r)), side, side);
}

void KATriggerInput::paint(juce::Graphics& g)
{
    const float w = static_cast<float>(getWidth());
    const float h = static_cast<float>(getHeight());
    // a is a fifth of the width in whole pixels. The triangle has its base on the origin and its
    // apex a above. It is turned half a turn when "bottom" is non-zero, then moved to the centre,
    // half a pixel up.
    const float a = static_cast<float>(getWidth() / 5);
    juce::Path triangle;
    triangle.startNewSubPath(0.0f, 0.0f);
    triangle.lineTo(a, 0.0f);
    triangle.lineTo(0.0f, -a);
    triangle.lineTo(-a, 0.0f);
    triangle.closeSubPath();
    const float angle = getFloatProperty(kBottom) != 0.0f ? juce::MathConstants<float>::pi : 0.0f;
    const juce::AffineTransform t =
        juce::AffineTransform::rotation(angle).translated(w / 2.0f, h / 2.0f - 0.5f);

    g.setColour(findColour(KALookAndFeel::deepColourId));
    g.fillPath(triangle, t);
    // The highlight is filled over the deep-colour fill, so a translucent highlight colour tints
    // it rather than replacing it.
    if (getFloatProperty(kHighlight) != 0.0f)
    {
        g.setColour(ka::colourFromSignal(getSignalProperty(kHighlightColor)));
        g.fillPath(triangle, t);
    }
}
