// How a dial draws itself. Everything but the numbers goes into three cached images that are
// redrawn only when marked dirty, so a drag or wheel step redraws the value-dependent track (and
// the thumbs) but never the shadow rings, ticks and detent marks.
#include "widgets/Dial.h"

#include "widgets/LookAndFeel.h"

#include <algorithm>
#include <cmath>

namespace
{
// Multiplies the alpha of every colour drawn into the cached images whenever isEnabledAll() is
// false, so a colour already at alpha 0.25 ends up at 0.125.
constexpr float kDisabledAlpha = 0.5f;
// The rotary number takes this as its alpha outright, while the linear thumb numbers multiply it
// onto the already halved outline colour: an opaque outline becomes 0.4 on a rotary dial and 0.5 ×
// 0.4 = 0.2 on a thumb.
constexpr float kDisabledNumberAlpha = 0.4f;

// Angles run clockwise from 12 o'clock, as in setRotaryAngles. The sine gives x and the negated
// cosine gives y because screen y grows downward: angle 0 gives (cx, cy − radius), the top, and
// pi/2 gives (cx + radius, cy).
juce::Point<float> pointAt(const Vec2& centre, float radius, float angle)
{
    return {centre.x + radius * std::sin(angle), centre.y - radius * std::cos(angle)};
}

juce::Colour dimmed(juce::Colour c, bool enabled)
{
    return enabled ? c : c.withMultipliedAlpha(kDisabledAlpha);
}

// The cached images carry their own alphas (halved when disabled): they are drawn at full
// opacity, whatever colour a number or trace left set on the context.
void blit(juce::Graphics& g, const juce::Image& image)
{
    // The saved state is restored on return, so the caller's opacity, colour and clip are the same
    // after the blit as before it.
    juce::Graphics::ScopedSaveState state(g);
    g.setOpacity(1.0f);
    g.drawImageAt(image, 0, 0);
}
} // namespace

// Values are mapped to a proportion or pixel positions on every paint, but each cached image is
// rebuilt only while its dirty flag is set. All flags are cleared at the end, so anything that
// changes what an image shows must set the flag before the repaint.
void KADial::paint(juce::Graphics& g)
{
    KALookAndFeel* laf = getKALookAndFeel();
    // Before the first layout there is nothing to draw into or from.
    if (laf == nullptr || !prepareImages()) return;
    // An opaque dial fills its whole background here; a non-opaque rotary dial only repaints the
    // background under its number.
    if (isOpaque()) laf->drawBackground(g, this);
    // A change in the look-and-feel's number flag is caught by comparing it with the remembered
    // flag, and it forces the track and thumb images to be rebuilt. The overlay is not marked
    // dirty.
    if (laf->getShowNumbers() != lastShowNumbers_)
    {
        lastShowNumbers_ = laf->getShowNumbers();
        trackDirty_ = thumbsDirty_ = true;
    }

    // Layering differs by style. A rotary dial draws the track image and number, then the
    // drawOverTrack hook, then the overlay of rings, rim, ticks and detents on top. A linear dial
    // draws track and overlay, then the hook, then the thumbs.
    if (isRotary())
    {
        drawRotaryDial(g, valueToProportion(getFloatProperty(valueSymbol())));
        drawOverTrack(g);
        drawOverlayImage(g);
    }
    else if (isHorizontalStyle() || isVerticalStyle())
    {
        const float valuePos = valueToPosition(getFloatProperty(valueSymbol()));
        const float minPos = valueToPosition(getFloatProperty(minValueSymbol()));
        const float maxPos = valueToPosition(getFloatProperty(maxValueSymbol()));
        drawLinearDialTrack(g, valuePos, minPos, maxPos);
        drawOverTrack(g);
        drawLinearDialThumbs(g, valuePos, minPos, maxPos);
    }
    trackDirty_ = overlayDirty_ = thumbsDirty_ = false;
}

void KADial::drawOverlayImage(juce::Graphics& g)
{
    if (overlayImage_.isValid()) blit(g, overlayImage_);
}

// Rotary

void KADial::drawRotaryDial(juce::Graphics& g, float proportion)
{
    // This repeats paint's checks because subclasses call it directly. Only the number is drawn
    // fresh on every call, inside its own saved state so its settings do not carry into
    // drawOverTrack.
    KALookAndFeel* laf = getKALookAndFeel();
    if (laf == nullptr || !prepareImages()) return;
    if (trackDirty_) redrawRotaryTrack(laf, proportion);
    if (overlayDirty_) redrawRotaryOverlay(laf);
    blit(g, trackImage_);
    juce::Graphics::ScopedSaveState state(g);
    drawRotaryNumber(g, laf);
}

// The image is cleared first because every piece is drawn with alpha and would otherwise blend
// over the previous picture. Without bipolar the fill runs from startAngle_ to the value's angle,
// so at the range's low end nothing is filled and the whole track pie is drawn.
void KADial::redrawRotaryTrack(KALookAndFeel*, float proportion)
{
    ka::clearToTransparent(trackImage_);
    juce::Graphics g(trackImage_);
    const bool enabled = isEnabledAll();
    const float d = static_cast<float>(diameter_);
    const float x = centre_.x - d / 2.0f, y = centre_.y - d / 2.0f;
    const float valueAngle = angleForProportion(proportion);
    float fillFrom = startAngle_, fillTo = valueAngle;
    if (bipolar_)
    {
        // The fill runs between the angle of value 0 and the value's angle. min and max put them
        // in order, so a value on either side of zero gives a positive sector.
        fillFrom = std::min(angleForProportion(valueToProportion(0.0f)), valueAngle);
        fillTo = std::max(angleForProportion(valueToProportion(0.0f)), valueAngle);
    }

    if (d > 0.0f)
    {
        // The track pie leaves out the filled sector, so that a disabled dial's halved alphas
        // never stack.
        juce::Path trackPie;
        const bool filled = fillTo > fillFrom;
        if (!filled)
            trackPie.addPieSegment(x, y, d, d, startAngle_, endAngle_, 0.0f);
        else
        {
            // Up to two track pieces are added, before and after the fill; a fill starting at
            // startAngle_ leaves only the piece after it.
            if (fillFrom > startAngle_)
                trackPie.addPieSegment(x, y, d, d, startAngle_, fillFrom, 0.0f);
            if (fillTo < endAngle_) trackPie.addPieSegment(x, y, d, d, fillTo, endAngle_, 0.0f);
        }
        g.setColour(dimmed(track_, enabled));
        g.fillPath(trackPie);
        if (filled)
        {
            juce::Path fillPie;
            fillPie.addPieSegment(x, y, d, d, fillFrom, fillTo, 0.0f);
            g.setColour(dimmed(fillDark_, enabled));
            g.fillPath(fillPie);
        }

        // The indicator runs from the centre to half a pixel inside the edge, two line units wide.
        juce::Path indicator;
        indicator.startNewSubPath(centre_.x, centre_.y);
        indicator.lineTo(pointAt(centre_, d / 2.0f - 0.5f, valueAngle));
        g.setColour(dimmed(indicator_, enabled));
        g.strokePath(indicator, juce::PathStrokeType(2.0f * lineUnit_));
    }

    // The highlight ring is drawn into the track image, so it changes only when the track is
    // redrawn. It is centred at (d + ringWidth) / 2, which puts its inner edge on the dial's edge.
    // With d = 40 and a line unit of 1 the stroke covers radii 20 to 30.
    if (getFloatProperty(ka::Symbol("highlight")) != 0.0f)
    {
        const float ringWidth = 10.0f * lineUnit_;
        const float radius = (d + ringWidth) / 2.0f;
        juce::Path ring;
        ring.addEllipse(centre_.x - radius, centre_.y - radius, 2.0f * radius, 2.0f * radius);
        const juce::Colour c =
            ka::colourFromSignal(getSignalProperty(ka::Symbol("highlight_color")));
        g.setColour(dimmed(c, enabled));
        g.strokePath(ring, juce::PathStrokeType(ringWidth));
    }
}

// Nothing here depends on the value, so it is rebuilt only when overlayDirty_ is set, not on drags
// or wheel steps.
void KADial::redrawRotaryOverlay(KALookAndFeel* laf)
{
    ka::clearToTransparent(overlayImage_);
    juce::Graphics g(overlayImage_);
    const bool enabled = isEnabledAll();
    const float r = static_cast<float>(diameter_) / 2.0f;
    if (r <= 0.0f) return;

    const juce::Colour shadow = laf->findColour(KALookAndFeel::shadowColourId);
    // Ring i is a one-pixel stroke at radius r + i + 0.5, with alpha 0.25·k³ where k = (ringCount
    // − i) / ringCount. With four rings the alphas are 0.25, 0.105, 0.031 and 0.004. With zero
    // rings the loop never runs, so nothing is divided.
    for (int i = 0; i < ringCount_; ++i)
    {
        const float k = static_cast<float>(ringCount_ - i) / static_cast<float>(ringCount_);
        juce::Path arc;
        arc.addCentredArc(centre_.x, centre_.y, r + static_cast<float>(i) + 0.5f,
                          r + static_cast<float>(i) + 0.5f, 0.0f, startAngle_, endAngle_, true);
        g.setColour(dimmed(shadow.withAlpha(0.25f * k * k * k), enabled));
        g.strokePath(arc, juce::PathStrokeType(1.0f));
    }

    const juce::Colour outline = dimmed(laf->findColour(KALookAndFeel::outlineColourId), enabled);
    const juce::PathStrokeType stroke(2.0f * lineUnit_);
    juce::Path rim;
    rim.addCentredArc(centre_.x, centre_.y, r, r, 0.0f, startAngle_, endAngle_, true);
    g.setColour(outline);
    g.strokePath(rim, stroke);

    // Ticks are stroked with the rim's outline colour, which is still set on the context. They are
    // spaced evenly from start to end: a count of 2 puts one at each end, a count of 1 puts a
    // single tick at the start, and zero or less draws none. Each tick is shifted by
    // tickAngleOffset_.
    if (getGridBounds().height() > 0.5f && tickLength_ > 0.0f)
    {
        juce::Path ticks;
        for (int i = 0; i < tickCount_; ++i)
        {
            const float t =
                tickCount_ > 1 ? static_cast<float>(i) / static_cast<float>(tickCount_ - 1) : 0.0f;
            const float a = startAngle_ + (endAngle_ - startAngle_) * t + tickAngleOffset_;
            ticks.startNewSubPath(pointAt(centre_, r, a));
            ticks.lineTo(pointAt(centre_, r + tickLength_, a));
        }
        g.strokePath(ticks, stroke);
    }

    juce::Path marks;
    for (const Detent& detent : detents_)
    {
        const float a = angleForProportion(valueToProportion(detent.value));
        // Detents within 0.0001 rad of either end get no mark. For the others, width (clamped to
        // 0..1) sets how far the mark reaches inward from r + 0.875·tickLength: a width of 1
        // reaches the rim, 0.5 reaches half way, and 0 is skipped.
        if (std::fabs(a - startAngle_) < 0.0001f || std::fabs(a - endAngle_) < 0.0001f) continue;
        const float width = std::clamp(detent.width, 0.0f, 1.0f);
        const float outer = r + 0.875f * tickLength_;
        const float inner = r + (1.0f - width) * 0.875f * tickLength_;
        if (outer - inner <= 0.0f) continue;
        marks.startNewSubPath(pointAt(centre_, inner, a));
        marks.lineTo(pointAt(centre_, outer, a));
    }
    g.setColour(dimmed(laf->findColour(KALookAndFeel::markingColourId), enabled));
    g.strokePath(marks, stroke);
}

void KADial::drawRotaryNumber(juce::Graphics& g, KALookAndFeel* laf)
{
    if (!numbersShown() || numberWidth_ <= 0) return;
    const KAProperty& value = getProperty(valueSymbol());
    // The raw "value" property is shown, not a constrained one, and a property that is not a float
    // counts as zero for hiding.
    const bool isZero = value.getType() != KAProperty::kFloat || value.getFloatValue() == 0.0f;
    if (hideNumberAtZero_ && isZero) return;
    const juce::String text = KALookAndFeel::formatNumber(
        value.getFloatValue(), displayDigits_, displayPrecision_, displaySigned_, numberMode_);
    if (!isOpaque()) laf->drawBackground(g, this, numberRect_);
    juce::Colour c = laf->findColour(KALookAndFeel::outlineColourId);
    // Disabling replaces the number colour's alpha rather than multiplying it, unlike the cached
    // images.
    if (!isEnabledAll()) c = c.withAlpha(kDisabledNumberAlpha);
    laf->drawNumber(g, text, static_cast<int>(numberRect_.left()),
                    static_cast<int>(numberRect_.top()), static_cast<int>(numberRect_.width()),
                    static_cast<int>(numberHeight_), c,
                    centreNumber_ ? juce::Justification::centredTop : juce::Justification::topLeft);
}

// Linear

void KADial::drawLinearDialTrack(juce::Graphics& g, float valuePos, float minPos, float maxPos)
{
    // This follows the same pattern as the rotary path, except that the overlay is blitted right
    // after the track, beneath the thumbs.
    KALookAndFeel* laf = getKALookAndFeel();
    if (laf == nullptr || !prepareImages()) return;
    if (trackDirty_) redrawLinearTrack(laf, valuePos, minPos, maxPos);
    if (overlayDirty_) redrawLinearOverlay(laf);
    blit(g, trackImage_);
    blit(g, overlayImage_);
}

void KADial::redrawLinearTrack(KALookAndFeel*, float valuePos, float minPos, float maxPos)
{
    ka::clearToTransparent(trackImage_);
    if (trackRect_.width() <= 0.0f || trackRect_.height() <= 0.0f) return;
    juce::Graphics g(trackImage_);
    const bool enabled = isEnabledAll();
    const bool vertical = isVerticalStyle();

    // The filled span is min..max on two-value styles, zero to value when bipolar, and otherwise
    // from the track's starting edge (bottom when vertical, left when horizontal) to the value.
    // After the swap a ≤ b.
    float a, b;
    if (isTwoValue())
    {
        a = minPos;
        b = maxPos;
    }
    else if (bipolar_)
    {
        a = valueToPosition(0.0f);
        b = valuePos;
    }
    else
    {
        a = vertical ? trackRect_.bottom() : trackRect_.left();
        b = valuePos;
    }
    if (a > b) std::swap(a, b);

    // Up to three segments: track colour, the fill between a and b, track colour.
    const juce::Rectangle<float> track = ka::toJuceRectFloat(trackRect_);
    juce::Rectangle<float> before, segment, after;
    if (vertical)
    {
        // Clamping into the track turns out-of-range positions into empty pieces. On a horizontal
        // track spanning x 10..110 with the value at 60, "before" is empty, the fill covers 10..60
        // and "after" covers 60..110.
        const float top = std::clamp(a, track.getY(), track.getBottom());
        const float bottom = std::clamp(b, track.getY(), track.getBottom());
        before = track.withBottom(top);
        segment = track.withTop(top).withBottom(bottom);
        after = track.withTop(bottom);
    }
    else
    {
        const float left = std::clamp(a, track.getX(), track.getRight());
        const float right = std::clamp(b, track.getX(), track.getRight());
        before = track.withRight(left);
        segment = track.withLeft(left).withRight(right);
        after = track.withLeft(right);
    }
    g.setColour(dimmed(track_, enabled));
    if (!before.isEmpty()) g.fillRect(before);
    if (!after.isEmpty()) g.fillRect(after);
    if (!segment.isEmpty())
    {
        g.setColour(dimmed(fillDark_, enabled));
        g.fillRect(segment);
    }
}

void KADial::redrawLinearOverlay(KALookAndFeel* laf)
{
    ka::clearToTransparent(overlayImage_);
    if (detents_.empty()) return;
    juce::Graphics g(overlayImage_);
    const bool vertical = isVerticalStyle();
    // A detent's tick spans the track and its shadow rings; a narrower detent a shorter tick.
    const float across = vertical ? trackRect_.getCenter().x : trackRect_.getCenter().y;
    const float full = (vertical ? trackRect_.width() : trackRect_.height()) +
                       2.0f * static_cast<float>(ringCount_);
    juce::Path marks;
    for (const Detent& detent : detents_)
    {
        const float half = full * std::clamp(detent.width, 0.0f, 1.0f) / 2.0f;
        if (half <= 0.0f) continue;
        // Flooring and adding 0.5 centres the stroke on a pixel; the stroke width is never below
        // one pixel.
        const float p = std::floor(valueToPosition(detent.value)) + 0.5f;
        if (vertical)
        {
            marks.startNewSubPath(across - half, p);
            marks.lineTo(across + half, p);
        }
        else
        {
            marks.startNewSubPath(p, across - half);
            marks.lineTo(p, across + half);
        }
    }
    g.setColour(dimmed(laf->findColour(KALookAndFeel::markingColourId), isEnabledAll()));
    g.strokePath(marks, juce::PathStrokeType(std::max(1.0f, 2.0f * lineUnit_)));
}

// The thumb image is cached, but its numbers are redrawn on every paint and are left out when
// numbers are hidden or the thumbs are small.
void KADial::drawLinearDialThumbs(juce::Graphics& g, float valuePos, float minPos, float maxPos)
{
    KALookAndFeel* laf = getKALookAndFeel();
    if (laf == nullptr || !prepareImages()) return;
    if (thumbsDirty_) redrawThumbs(laf, valuePos, minPos, maxPos);
    blit(g, thumbsImage_);

    if (!numbersShown() || smallThumbs()) return;
    const bool enabled = isEnabledAll();
    // The number colour's alpha is the opacity it is drawn at: the half-alpha outline colour,
    // faded further when disabled.
    const juce::Colour outline =
        enabled ? laf->findColour(KALookAndFeel::outlineColourId)
                : dimmed(laf->findColour(KALookAndFeel::outlineColourId), false)
                      .withMultipliedAlpha(kDisabledNumberAlpha);
    // The height is reduced by one and forced odd, so 12 gives 11, 11 stays 11 and 10 gives 9.
    const int th = (static_cast<int>(numberHeight_) - 1) | 1;
    for (int which = 0; which < 2; ++which)
    {
        if ((which == 0 && !showsFirstThumb()) || (which == 1 && !showsSecondThumb())) continue;
        // On a one-value dial both passes use valuePos; showsFirstThumb and showsSecondThumb
        // decide which of the two is drawn.
        const float position = isTwoValue() ? (which == 0 ? minPos : maxPos) : valuePos;
        const float value = thumbValue(which);
        const KARect box = thumbNumberRect(which, position, value);
        const juce::String text = KALookAndFeel::formatNumber(
            value, displayDigits_, displayPrecision_, displaySigned_, numberMode_);
        juce::Graphics::ScopedSaveState state(g);
        laf->drawNumber(g, text, static_cast<int>(std::floor(box.left())),
                        static_cast<int>(std::floor(box.top())), static_cast<int>(box.width()), th,
                        outline, juce::Justification::centred);
    }
}

void KADial::redrawThumbs(KALookAndFeel* laf, float valuePos, float minPos, float maxPos)
{
    ka::clearToTransparent(thumbsImage_);
    juce::Graphics g(thumbsImage_);
    const bool enabled = isEnabledAll();
    const juce::Colour fill = dimmed(fill_, enabled);
    const juce::Colour outline = dimmed(laf->findColour(KALookAndFeel::outlineColourId), enabled);

    // The track outline is drawn into the thumb image, so it lies above the fill and the detent
    // marks. It is inset by a quarter pixel and is one line unit wide.
    if (trackRect_.width() > 0.0f && trackRect_.height() > 0.0f)
    {
        g.setColour(outline);
        g.drawRect(ka::toJuceRectFloat(trackRect_).reduced(0.25f), lineUnit_);
    }

    const bool vertical = isVerticalStyle();
    for (int which = 0; which < 2; ++which)
    {
        if ((which == 0 && !showsFirstThumb()) || (which == 1 && !showsSecondThumb())) continue;
        const float position = isTwoValue() ? (which == 0 ? minPos : maxPos) : valuePos;
        const KARect r = thumbRect(which, position);
        if (r.height() <= 0.0f) continue;
        const Vec2 notch = notchTarget(which, position);
        // The flag word passed to the look-and-feel differs by orientation and by thumb. The notch
        // is aimed at notchTarget for that thumb's position.
        int flags;
        if (vertical)
            flags = which == 0 ? 0x38 : 0x83;
        else
            flags = which == 0 ? 0xE0 : 0x0E;
        laf->drawButtonShape(g, r, 0.0f, fill, outline, lineUnit_, flags, notch.x, notch.y);
    }
}
