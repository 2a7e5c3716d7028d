// Multi-button: clicks toggle one button, drags paint a run of buttons.
#include "widgets/MultiButton.h"

#include "core/TextUtils.h"
#include "widgets/LookAndFeel.h"
#include "widgets/PrimaryButton.h"

#include <algorithm>
#include <cmath>

namespace
{
const ka::Symbol& valueSymbol()
{
    static const ka::Symbol s("value");
    return s;
}
} // namespace

KAMultiButton::KAMultiButton(KAWidgetContainer* parent) : KAWidget(parent)
{
    // The on and overlay colours are derived from grey here, so paint has them before any caller
    // picks a colour.
    setComponent(this);
    setOpaque(false);
    setBufferedToImage(true);
    setFillColor(juce::Colours::grey);
}

KAMultiButton::~KAMultiButton()
{
    // A widget deleted mid-press still ends the gesture of each button that press changed.
    endPendingGesture();
}

void KAMultiButton::endPendingGesture()
{
    // With pressedIndex_ at -1, setSelectedValue stops recording buttons in pressGestures_.
    pressedIndex_ = -1;
    hoverIndex_ = -1;
    pressGestures_.endAll();
}

void KAMultiButton::setNumButtons(int n)
{
    // Counts below 1 become 1; setSelectedValue's range check uses the new count at once, while
    // the layout only takes it at the next resizeWidget.
    buttonCount_ = std::max(1, n);
}

void KAMultiButton::setFillColor(juce::Colour c)
{
    // a runs from 0 for full green to 1 for no green; for grey (green 128) a is about 0.5, so
    // saturation drops by 0.1 to 0 and brightness rises by about 2 and is clamped to 1, giving a
    // white on colour.
    const float a = 1.0f - static_cast<float>(c.getGreen()) / 255.0f;
    const juce::Colour on =
        juce::Colour::fromHSV(c.getHue(), std::max(0.0f, c.getSaturation() - 0.2f * a),
                              std::min(1.0f, c.getBrightness() + 4.0f * a), c.getFloatAlpha());
    setColour(onFillColourId, on);
    setColour(overlayColourId, c.overlaidWith(juce::Colours::darkgrey.withAlpha(0.75f)));
    repaint();
}

float KAMultiButton::elementValue(int i) const
{
    return getFloatProperty(ka::textUtils::addFinalNumber(valueSymbol(), i));
}

void KAMultiButton::setSelectedValue(float v, int i)
{
    if (!std::isfinite(v) || i < 0 || i >= buttonCount_) return;
    v = std::clamp(v, 0.0f, 1.0f);
    const ka::Symbol key = ka::textUtils::addFinalNumber(valueSymbol(), i);
    // The check runs after clamping, so writing 1.5 to a button already at 1 sends nothing.
    if (getFloatProperty(key) == v) return; // a missing value counts as 0
    // Only writes made during a press begin a gesture; other writes change the value without one.
    if (pressedIndex_ >= 0) pressGestures_.touch(i);
    setPropertyImmediate(key, v);
    sendAction(ka::Symbol("change_property"), ka::textUtils::addFinalNumber(getTargetProperty(), i),
               KAProperty(v));
}

int KAMultiButton::elementAt(const juce::MouseEvent& e) const
{
    const int i = layout_.getElementIndexAtPoint(Vec2(e.position.x, e.position.y));
    // Indices at or past buttonCount_ become -1, which covers a layout still holding an older,
    // larger count; negative indices pass through.
    return i < buttonCount_ ? i : -1;
}

void KAMultiButton::mouseDown(const juce::MouseEvent& e)
{
    if (!isEnabled() || !ka::isPrimaryButton(e)) return;
    pressedIndex_ = elementAt(e);
    if (pressedIndex_ < 0) return;
    initialState_ = elementValue(pressedIndex_) != 0.0f;
    dragged_ = false;
    // With a equal to pressedIndex_ this paints nothing but sets hoverIndex_, so the pressed
    // button draws sunk at once.
    mouseDrag(e);
    repaint();
}

void KAMultiButton::mouseDrag(const juce::MouseEvent& e)
{
    if (!isEnabled() || !ka::isPrimaryButton(e)) return;
    const int a = elementAt(e);
    if (a < 0) return;
    if (pressedIndex_ >= 0 && a != pressedIndex_)
    {
        dragged_ = true;
        const float paintValue = initialState_ ? 0.0f : 1.0f;
        const int step = a > pressedIndex_ ? 1 : -1;
        // The run covers both ends, e.g. anchor 2 and pointer 5 write 2, 3, 4, 5; buttons already
        // at the value are skipped, and since the anchor then moves to a, the next event continues
        // from here.
        for (int i = pressedIndex_;; i += step)
        {
            setSelectedValue(paintValue, i);
            if (i == a) break;
        }
    }
    if (a != hoverIndex_)
    {
        hoverIndex_ = a;
        repaint();
    }
    // A press that began in a gap does not start painting when it reaches a button.
    if (pressedIndex_ >= 0) pressedIndex_ = a;
}

void KAMultiButton::mouseUp(const juce::MouseEvent&)
{
    // A click toggles only at release, while a drag has already painted its buttons, so dragged_
    // keeps a drag from flipping the last one.
    if (isEnabled() && pressedIndex_ >= 0 && !dragged_)
        setSelectedValue(initialState_ ? 0.0f : 1.0f, pressedIndex_);
    endPendingGesture();
    repaint();
}

void KAMultiButton::paint(juce::Graphics& g)
{
    KALookAndFeel* laf = getKALookAndFeel();
    if (laf == nullptr) return;
    if (isOpaque()) laf->drawBackground(g, this);
    const juce::Colour offFill = laf->findColour(KALookAndFeel::slightlyDarkColourId);
    const juce::Colour onFill = findColour(onFillColourId);
    const juce::Colour offOutline = laf->findColour(KALookAndFeel::outlineColourId);
    const juce::Colour onOutline = offOutline.overlaidWith(onFill.withAlpha(0.625f));
    // The layout's count lags buttonCount_ until resizeWidget, so only indices both know are
    // drawn.
    const int count = std::min(buttonCount_, layout_.getElementCount());
    for (int i = 0; i < count; ++i)
    {
        const KARect r = layout_.getElementBounds(i);
        if (r.height() <= 0.0f) continue;
        const bool on = elementValue(i) != 0.0f;
        // Only the button under the pointer draws sunk, and only while a press is under way.
        const bool pressed = pressedIndex_ >= 0 && i == hoverIndex_;
        laf->drawButtonShape(g, r, 0.0f, on ? onFill : offFill, on ? onOutline : offOutline,
                             lineWidth_, pressed ? KALookAndFeel::shapeSunk : 0);
    }
}

void KAMultiButton::resizeWidget(const KARect& bounds, int gridUnit)
{
    setBounds(ka::toJuceRectInt(bounds));
    layout_.setBounds(bounds);
    layout_.setElementCount(buttonCount_);
    layout_.setOrientation(orientation_);
    layout_.setFlags(flags_);
    layout_.setMargin(margin_);
    // For example, a grid unit of 256 gives a line width of 2.
    lineWidth_ = static_cast<float>(gridUnit) / 128.0f;
    repaint();
}

void KAMultiButton::handlePropertyChange(ka::Symbol property, const KAProperty&)
{
    // Every indexed value property, whatever its number, repaints; other properties are ignored.
    if (ka::textUtils::stripFinalNumber(property) == valueSymbol()) repaint();
}
