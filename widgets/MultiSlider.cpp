// Multi-slider: strokes that draw a line across the bars, the wheel on one bar, and patterns.
#include "widgets/MultiSlider.h"

#include "core/TextStream.h"
#include "core/TextUtils.h"
#include "widgets/LookAndFeel.h"
#include "widgets/PrimaryButton.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// One full sine period across the row for pattern 2.
constexpr double kTwoPi = 6.283185307179586;

const ka::Symbol& valueSymbol()
{
    static const ka::Symbol s("value");
    return s;
}
} // namespace

void KAMultiSlider::GestureTimer::restart(int ms)
{
    // The deadline is kept apart from the timer, so a restart moves the end later even if an
    // earlier tick is still due.
    deadline_ = juce::Time::getMillisecondCounterHiRes() + ms;
    startTimer(ms);
}

void KAMultiSlider::GestureTimer::timerCallback()
{
    const double remaining = deadline_ - juce::Time::getMillisecondCounterHiRes();
    if (remaining > 0.0)
    {
        // A tick before the deadline re-arms for the rest, rounded up and at least 1 ms, e.g. 3.2
        // ms left waits 4 ms.
        startTimer(std::max(1, static_cast<int>(std::ceil(remaining))));
        return;
    }
    stopTimer();
    slider_.endGesture();
}

KAMultiSlider::KAMultiSlider(KAWidgetContainer* parent) : KAWidget(parent), gestureTimer_(*this)
{
    setComponent(this);
    setOpaque(false);
    setBufferedToImage(true);
    setFillColor(juce::Colours::grey);
}

KAMultiSlider::~KAMultiSlider()
{
    endPendingGesture();
}

void KAMultiSlider::setNumSliders(int n)
{
    sliderCount_ = std::max(1, n);
}

void KAMultiSlider::setRange(float lo, float hi, float interval)
{
    // Non-finite bounds fall back to 0 and 1. The zero threshold is reset to the low bound, so
    // setZeroThreshold must follow setRange.
    lo_ = std::isfinite(lo) ? lo : 0.0f;
    hi_ = std::isfinite(hi) ? hi : 1.0f;
    interval_ = interval;
    zeroThreshold_ = lo_;
    repaint();
}

void KAMultiSlider::setZeroThreshold(float threshold)
{
    // NaN fails the self-comparison and leaves the threshold unchanged.
    if (threshold == threshold) zeroThreshold_ = threshold;
}

void KAMultiSlider::setFillColor(juce::Colour c)
{
    const juce::Colour dark = c.overlaidWith(juce::Colours::black.withAlpha(0.17f));
    // c is darkened by a 17% black overlay, then its saturation is raised by half, capped at 1.
    setColour(barColourId, dark.withSaturation(std::min(1.0f, dark.getSaturation() * 1.5f)));
    if (KALookAndFeel* laf = getKALookAndFeel())
        setColour(sliderBackgroundColourId, laf->findColour(KALookAndFeel::deepColourId));
    repaint();
}

float KAMultiSlider::clampValue(float v)
{
    // NaN is logged under the component name, or the widget name when that is empty, and yields 0.
    if (v != v)
    {
        const juce::String componentName = juce::Component::getName();
        const juce::String name = componentName.isNotEmpty()
                                      ? componentName
                                      : juce::String(KAWidget::getName().getText().getText());
        debug() << "dial " << name.toStdString() << ": not a number!\n";
        return 0.0f;
    }
    // Ordering the bounds lets a reversed range clamp too, e.g. range 10 to 0 turns 12 into 10.
    return std::clamp(v, std::min(lo_, hi_), std::max(lo_, hi_));
}

float KAMultiSlider::elementValue(int i) const
{
    return getFloatProperty(ka::textUtils::addFinalNumber(valueSymbol(), i));
}

void KAMultiSlider::setSelectedValue(float v, int i)
{
    if (i < 0 || i >= sliderCount_) return;
    v = clampValue(v);
    // Values at or below the threshold snap to 0, e.g. a threshold of 0.05 turns 0.03 into 0.
    if (v <= zeroThreshold_) v = 0.0f;
    const ka::Symbol key = ka::textUtils::addFinalNumber(valueSymbol(), i);
    if (getFloatProperty(key) == v) return; // a missing value counts as 0
    // touching_ is strokeGestures_ during a stroke and a local set in fillWithPattern; the wheel
    // path leaves it null and opens its own gesture.
    if (touching_ != nullptr) touching_->touch(i);
    setPropertyImmediate(key, v);
    sendAction(ka::Symbol("change_property"), ka::textUtils::addFinalNumber(getTargetProperty(), i),
               KAProperty(v));
}

void KAMultiSlider::beginGesture(int index)
{
    // Only one begin/end pair is open at a time: an open one is ended first and its timer stopped.
    if (inGesture_)
    {
        gestureTimer_.stopTimer();
        endGesture();
    }
    inGesture_ = true;
    gestureIndex_ = index;
    sendAction(ka::Symbol("begin_gesture"),
               ka::textUtils::addFinalNumber(getTargetProperty(), index),
               KAProperty::getNullProperty());
}

void KAMultiSlider::endGesture()
{
    // Repeated calls send no second end_gesture.
    if (!inGesture_) return;
    wheelGesture_ = false;
    inGesture_ = false;
    sendAction(ka::Symbol("end_gesture"),
               ka::textUtils::addFinalNumber(getTargetProperty(), gestureIndex_),
               KAProperty::getNullProperty());
}

void KAMultiSlider::endPendingGesture()
{
    gestureTimer_.stopTimer();
    endGesture();
    // Beyond the wheel gesture, this drops the stroke's target and ends the gesture of every
    // slider the stroke changed.
    touching_ = nullptr;
    dragIndex_ = -1;
    strokeGestures_.endAll();
}

float KAMultiSlider::proportion(float v) const
{
    // A zero span gives 0 instead of dividing by zero.
    if (!(hi_ != lo_)) return 0.0f;
    float p = (v - lo_) / (hi_ - lo_);
    if (p != p) p = 0.0f;
    if (clip_) p = std::clamp(p, 0.0f, 1.0f);
    return p;
}

float KAMultiSlider::valueAt(float p) const
{
    return lo_ + (hi_ - lo_) * p;
}

float KAMultiSlider::valueAtPoint(const Vec2& p) const
{
    float t;
    if (vertical_)
    {
        const float h = static_cast<float>(getHeight());
        // Both axes keep a 2-pixel inset, and vertical counts from the bottom: with height 104, y
        // 2 gives 1 and y 102 gives 0; max(1, ...) guards tiny sizes.
        t = (h - 2.0f - p.y) / std::max(1.0f, h - 4.0f);
    }
    else
    {
        const float w = static_cast<float>(getWidth());
        t = (p.x - 2.0f) / std::max(1.0f, w - 4.0f);
    }
    const float r = valueAt(std::clamp(t, 0.0f, 1.0f));
    return std::clamp(r, std::min(lo_, hi_), std::max(lo_, hi_));
}

void KAMultiSlider::fillWithPattern(int pattern)
{
    // Each slider the pattern changes begins its gesture in this local set. touching_ is restored
    // before the set ends, so a stroke under way keeps its own set.
    KAElementGestures gestures(*this);
    KAElementGestures* const previous = touching_;
    touching_ = &gestures;
    const int n = sliderCount_;
    for (int i = 0; i < n; ++i)
    {
        double d;
        switch (pattern)
        {
        case 1:
            // For example, with n 8, sliders 0 to 3 go low and 4 to 7 high. Pattern 2 starts at
            // the middle and dips to 0 a quarter of the way along; pattern 3 ramps, giving 0 when
            // n is 1.
            d = i < n / 2 ? 0.0 : 1.0;
            break;
        case 2:
            d = 0.5 - 0.5 * std::sin(kTwoPi * i / n);
            break;
        case 3:
            d = n > 1 ? static_cast<double>(i) / (n - 1) : 0.0;
            break;
        case 4:
        {
            // Our own generator: the audio thread's noise must not be touched from here.
            seed_ = seed_ * 1664525u + 1013904223u;
            const std::uint32_t bits = (seed_ >> 9) | 0x3F800000u;
            float f;
            std::memcpy(&f, &bits, sizeof f);
            d = static_cast<double>(f) * 2.0 - 3.0;
            break;
        }
        default:
            d = 0.5;
            break;
        }
        // d is a fraction of the range; setSelectedValue clamps it and applies the zero threshold.
        setSelectedValue(lo_ + (hi_ - lo_) * static_cast<float>(d), i);
    }
    touching_ = previous;
    gestures.endAll();
}

// Mouse

void KAMultiSlider::mouseDown(const juce::MouseEvent& e)
{
    if (!isEnabled() || !ka::isPrimaryButton(e)) return;
    // A wheel run still waiting for its timer is over: the stroke is a new edit.
    if (wheelGesture_) endPendingGesture();
    // mouseDrag edits only while touching_ points here, so only a primary press starts a stroke.
    touching_ = &strokeGestures_;
    dragIndex_ = layout_.getElementIndexAtPoint(Vec2(e.position.x, e.position.y));
    // A press past the last slider starts with no previous bar.
    if (dragIndex_ >= sliderCount_) dragIndex_ = -1;
    mouseDrag(e);
}

void KAMultiSlider::mouseDrag(const juce::MouseEvent& e)
{
    // Only a stroke that a primary press began edits.
    if (!isEnabled() || touching_ != &strokeGestures_) return;
    // A stroke that leaves the row keeps editing the nearest bar.
    const KARect total = layout_.getTotalBounds();
    // The point is held 1 pixel inside the component and half a pixel inside the row's right and
    // bottom edges; max keeps each minimum at or below its maximum when sizes are degenerate.
    const float xMin = std::max(1.0f, total.left());
    const float yMin = std::max(1.0f, total.top());
    const float xMax =
        std::max(xMin, std::min(static_cast<float>(getWidth()) - 1.0f, total.right() - 0.5f));
    const float yMax =
        std::max(yMin, std::min(static_cast<float>(getHeight()) - 1.0f, total.bottom() - 0.5f));
    const Vec2 p(std::clamp(e.position.x, xMin, xMax), std::clamp(e.position.y, yMin, yMax));
    int i = layout_.getElementIndexAtPoint(p);
    if (i >= sliderCount_) i = -1;
    if (i < 0) return;
    const float r = valueAtPoint(p);

    // When there is no previous bar (dragIndex_ -1), neither branch writes; the event only anchors
    // the line.
    if (i == dragIndex_)
        setSelectedValue(clampValue(r), i);
    else if (dragIndex_ >= 0)
    {
        // Every bar from the last one to this one gets its point on the straight line, so a fast
        // stroke leaves no gaps.
        const int from = dragIndex_;
        const int step = i > from ? 1 : -1;
        const float span = static_cast<float>(std::abs(i - from));
        for (int w = from + step;; w += step)
        {
            // For example, going from bar 2 at 0.2 to bar 5 at 0.8 gives bar 3 0.4, bar 4 0.6 and
            // bar 5 0.8; span is never 0 because i differs from from.
            const float v = lastDragValue_ +
                            (r - lastDragValue_) * static_cast<float>(std::abs(w - from)) / span;
            setSelectedValue(clampValue(v), w);
            dragIndex_ = w;
            if (w == i) break;
        }
    }
    dragIndex_ = i;
    // The line's next start is the raw pointer value, before the zero threshold is applied.
    lastDragValue_ = r;
    repaint();
}

void KAMultiSlider::mouseUp(const juce::MouseEvent&)
{
    dragIndex_ = -1;
    // A pattern's or wheel's target is left alone; only the stroke's own target is cleared.
    if (touching_ == &strokeGestures_) touching_ = nullptr;
    strokeGestures_.endAll();
}

void KAMultiSlider::mouseExit(const juce::MouseEvent&)
{
    repaint();
}

void KAMultiSlider::mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    // Wheel input is ignored during a stroke. A disabled slider hands the event to
    // juce::Component's default handling.
    if ((wheel.deltaX == 0.0f && wheel.deltaY == 0.0f) || dragIndex_ >= 0) return;
    if (!isEnabled())
    {
        juce::Component::mouseWheelMove(e, wheel);
        return;
    }
    int i = layout_.getElementIndexAtPoint(Vec2(e.position.x, e.position.y));
    if (i < 0 || i >= sliderCount_ || e.mods.isAnyMouseButtonDown()) return;
    if (!std::isfinite(wheel.deltaY)) return;

    const float v = elementValue(i);
    const float sign = wheel.deltaY > 0.0f ? 1.0f : -1.0f;
    // The sign's 0.01 keeps tiny deltas moving, and shift scales the whole step by 0.1, e.g. range
    // 0 to 1, value 0.5 and deltaY 0.05 give 0.56.
    const float p = proportion(v) + (wheel.deltaY + 0.01f * sign) *
                                        (e.mods.isShiftDown() ? 0.1f : 1.0f) *
                                        (wheel.isReversed ? -1.0f : 1.0f);
    float next = clampValue(valueAt(std::clamp(p, 0.0f, 1.0f)));
    if (next <= zeroThreshold_) next = 0.0f;
    // An unchanged value opens no gesture.
    if (next == v) return;

    // A run that moves to another bar is a new edit of another parameter.
    if (wheelGesture_ && gestureIndex_ != i) endPendingGesture();
    // One gesture covers a run of wheel events on one bar that keep coming within kGestureEndMs of
    // each other.
    if (!wheelGesture_)
    {
        beginGesture(i);
        wheelGesture_ = true;
    }
    gestureTimer_.restart(kGestureEndMs);
    // While the write runs, dragIndex_ is non-negative, so a wheel event handled inside it returns
    // at the first check.
    dragIndex_ = i;
    setSelectedValue(next, i);
    dragIndex_ = -1;
    // Restarting again measures the deadline from after the write and its action.
    gestureTimer_.restart(kGestureEndMs);
}

void KAMultiSlider::enablementChanged()
{
    // Disabling ends the wheel gesture and every stroke gesture.
    if (!isEnabled()) endPendingGesture();
    repaint();
}

void KAMultiSlider::paint(juce::Graphics& g)
{
    KALookAndFeel* laf = getKALookAndFeel();
    if (laf == nullptr) return;
    if (isOpaque()) laf->drawBackground(g, this);
    juce::Colour outline = laf->findColour(KALookAndFeel::outlineColourId);
    if (!isEnabled()) outline = outline.withAlpha(0.5f);
    const float lineWidth = laf->getGridUnitSize() / 64.0f;
    // The fill is measured against the row's total height; e.g. range 0 to 1, height 100 and value
    // 0.25 give top 75, filling the lower 25.
    const float d = layout_.getTotalBounds().height();
    const juce::Colour bar = findColour(barColourId);
    const juce::Colour background = findColour(sliderBackgroundColourId);
    const int count = std::min(sliderCount_, layout_.getElementCount());
    for (int i = 0; i < count; ++i)
    {
        const juce::Rectangle<float> r = ka::toJuceRectFloat(layout_.getElementBounds(i));
        if (r.isEmpty()) continue;
        // Bit 2 of the index picks the shade, so groups of four (0 to 3, 8 to 11, ...) draw
        // brighter than the groups between.
        const bool firstOfFour = (i & 4) == 0;
        g.setColour(firstOfFour ? background.brighter(0.1f) : background);
        g.fillRect(r);

        const float v = elementValue(i);
        float top = hi_ != lo_ ? d * (hi_ - v) / (hi_ - lo_) : d;
        if (!std::isfinite(top)) top = d;
        if (clip_) top = std::clamp(top, 0.0f, d);
        // The intersection keeps the fill inside the bar when top goes negative for an unclipped
        // value above the high bound.
        const juce::Rectangle<float> filled = r.withTop(r.getY() + top).getIntersection(r);
        if (!filled.isEmpty())
        {
            g.setColour(firstOfFour ? bar.brighter(0.2f) : bar);
            g.fillRect(filled);
        }
        g.setColour(outline);
        g.drawRect(r, lineWidth);
    }
}

void KAMultiSlider::resizeWidget(const KARect& bounds, int)
{
    setBounds(ka::toJuceRectInt(bounds));
    layout_.setBounds(bounds);
    layout_.setElementCount(sliderCount_);
    // Whatever the layout setters hold, sliders always lay out as a plain row with no flags or
    // margin, and the grid unit is ignored.
    layout_.setOrientation(KAElementLayout::kRow);
    layout_.setFlags(0);
    layout_.setMargin(0.0f);
    repaint();
}

void KAMultiSlider::handlePropertyChange(ka::Symbol property, const KAProperty&)
{
    // Any indexed value property repaints.
    if (ka::textUtils::stripFinalNumber(property) == valueSymbol()) repaint();
}
