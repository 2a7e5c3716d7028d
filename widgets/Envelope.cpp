// Envelope shape geometry and painting.
#include "widgets/Envelope.h"

#include "core/MathUtils.h"
#include "widgets/LookAndFeel.h"

#include <algorithm>
#include <cmath>

namespace
{
// The property names that getParameters reads, built once for the whole file.
const ka::Symbol kDelay("delay");
const ka::Symbol kAttack("attack");
const ka::Symbol kSustain("sustain");
const ka::Symbol kDecay("decay");
const ka::Symbol kRelease("release");
const ka::Symbol kRepeat("repeat");
} // namespace

KAEnvelope::KAEnvelope(KAWidgetContainer* parent) : KAWidget(parent)
{
    setComponent(this);
    // Until the first resize, the line width comes from the look-and-feel's grid unit: a unit of
    // 24 gives 0.25 px.
    if (KALookAndFeel* lf = getKALookAndFeel()) lineWidth_ = lf->getGridUnitSize() / 96.0f;
    setOpaque(false);
    // The picture is cached, and paint runs again only when a repaint is asked for, as on a
    // property change or setSustainIsSwitch.
    setBufferedToImage(true);
    setInterceptsMouseClicks(false, false);
}

void KAEnvelope::setSustainIsSwitch(bool isSwitch)
{
    sustainIsSwitch_ = isSwitch;
    repaint();
}

void KAEnvelope::resizeWidget(const KARect& bounds, int gridUnit)
{
    setBounds(ka::saturatingFloatToInt(bounds.x), ka::saturatingFloatToInt(bounds.y),
              ka::saturatingFloatToInt(bounds.z), ka::saturatingFloatToInt(bounds.w));
    // The line width follows the grid unit of the layout: 48 gives 0.5 px.
    lineWidth_ = static_cast<float>(gridUnit) / 96.0f;
}

// Any property repaints, since paint reads every parameter again through getParameters.
void KAEnvelope::handlePropertyChange(ka::Symbol, const KAProperty&)
{
    repaint();
}

void KAEnvelope::colourChanged()
{
    // Mouse clicks are switched off again after a colour or look-and-feel change, so the envelope
    // stays click-through.
    setInterceptsMouseClicks(false, false);
}

void KAEnvelope::lookAndFeelChanged()
{
    setInterceptsMouseClicks(false, false);
}

KAEnvelope::Parameters KAEnvelope::getParameters() const
{
    // A parameter that is not finite (a broken preset) draws as 0 rather than breaking the
    // whole curve.
    auto read = [this](ka::Symbol name)
    {
        const float v = getFloatProperty(name);
        return std::isfinite(v) ? v : 0.0f;
    };
    Parameters p;
    p.delay = read(kDelay);
    p.attack = read(kAttack);
    p.sustain = read(kSustain);
    p.decay = read(kDecay);
    p.release = read(kRelease);
    p.repeat = read(kRepeat);
    return p;
}

// The small additions keep every segment longer than zero. Example, not a switch: delay 0, attack
// 0.5, decay 1, sustain 0.6, release 2 gives t2 = 0.5001, t3 = 0.9002, t4 = 1.9002 and t5 =
// 3.1003, with span 3.1304.
KAEnvelope::Shape KAEnvelope::computeShape(const Parameters& p, bool sustainIsSwitch)
{
    Shape shape;
    const float s = sustainIsSwitch ? 1.0f : p.sustain;
    const float attack = p.attack + 0.0001f;
    const float decayTime = sustainIsSwitch ? 0.0f : (1.0f - s) * p.decay + 0.0001f;
    // As a switch, sustain above 0.5 holds for 1 time unit; otherwise the hold segment has zero
    // length.
    const float holdTime = sustainIsSwitch ? (p.sustain > 0.5f ? 1.0f : 0.0f) : 1.0f;
    const float releaseTime = s * p.release + 0.0001f;

    float span = sustainIsSwitch ? p.delay + 0.01f + attack + holdTime + releaseTime + 0.02f
                                 : attack + 0.01f + decayTime + holdTime + releaseTime + 0.02f;
    // The period is the reciprocal of repeat: 2 gives about 0.49998. A longer period widens the
    // span, so the bracket drawn in paint ends inside the drawing.
    const float period = p.repeat > 0.0f ? 1.0f / (p.repeat + 0.0001f) : 0.0f;
    if (period > kMinRepeatPeriod) span = std::max(span, p.delay + 0.01f + period + 0.01f);
    // The span stays at least 0.01, so dividing by T in paint's x mapping never divides by zero or
    // flips its sign.
    span = std::max(span, 0.01f);

    shape.sustainLevel = s;
    shape.t1 = p.delay;
    shape.t2 = shape.t1 + attack;
    shape.t3 = shape.t2 + decayTime;
    shape.t4 = shape.t3 + holdTime;
    shape.t5 = shape.t4 + releaseTime;
    shape.span = span;
    shape.repeatPeriod = period;
    return shape;
}

void KAEnvelope::paint(juce::Graphics& g)
{
    KALookAndFeel* lf = getKALookAndFeel();
    if (isOpaque() && lf != nullptr) lf->drawBackground(g, this);

    const Parameters params = getParameters();
    const Shape shape = computeShape(params, sustainIsSwitch_);
    // The margin m is a sixteenth of the grid unit: 1.5 px for a unit of 24.
    const float m = (lf != nullptr ? lf->getGridUnitSize() : 24.0f) / 16.0f;
    const float W = static_cast<float>(getWidth() - 1);
    const float H = static_cast<float>(getHeight() - 1);
    const float T = shape.span;
    // Parameters near the float limit can add up to an infinite span: nothing sensible to draw.
    if (!std::isfinite(T)) return;
    // x maps time 0..T onto m..W - 2m; y maps level 1 to m and level 0 to H - m.
    auto x = [&](float t) { return m + t * (W - 3.0f * m) / T; };
    auto y = [&](float v) { return (H - m) - v * (H - 2.0f * m); };

    // Floor plus 0.5 puts the baseline, the peak and the sustain level on half-pixel coordinates.
    const float yb = std::floor(H - m) + 0.5f;
    const float yt = std::floor(m) + 0.5f;
    const float ys = std::floor(y(shape.sustainLevel)) + 0.5f;

    juce::Path curve;
    curve.startNewSubPath(x(0.0f), yb);
    curve.lineTo(x(shape.t1), yb);
    // Each control point sits at a segment's corner. The attack leaves the baseline heading
    // straight up and reaches the peak flat. Decay and release likewise start vertical and end
    // level. The hold's control point lies on its own line, so it stays straight.
    curve.quadraticTo(x(shape.t1), yt, x(shape.t2), yt);
    curve.quadraticTo(x(shape.t2), ys, x(shape.t3), ys);
    curve.quadraticTo(x(shape.t3), ys, x(shape.t4), ys);
    curve.quadraticTo(x(shape.t4), yb, x(shape.t5), yb);
    curve.quadraticTo(x(shape.t5), yb, x(T), yb);

    const juce::Colour colour = findColour(KALookAndFeel::outlineColourId);
    g.setColour(colour);
    // The same path is stroked and then filled at an eighth of the opacity. It starts and ends on
    // the baseline, so closing it for the fill runs along the bottom.
    g.strokePath(curve, juce::PathStrokeType(lineWidth_));
    g.setColour(colour.withAlpha(0.125f));
    g.fillPath(curve);

    g.setColour(colour);
    // Thin vertical marks drop from the ends of attack, decay and hold to the baseline.
    juce::Path marks;
    marks.startNewSubPath(x(shape.t2), yt);
    marks.lineTo(x(shape.t2), yb);
    marks.startNewSubPath(x(shape.t3), ys);
    marks.lineTo(x(shape.t3), yb);
    marks.startNewSubPath(x(shape.t4), ys);
    marks.lineTo(x(shape.t4), yb);
    g.strokePath(marks, juce::PathStrokeType(0.5f * lineWidth_));

    // The same test that widened the span in computeShape. The bracket runs from just before the
    // delay to delay + 0.01 + period, rises 1.5 m above the baseline, and is stroked at four times
    // the line width.
    if (shape.repeatPeriod > kMinRepeatPeriod)
    {
        const float left = std::floor(x(shape.t1) - m / 4.0f);
        const float right = std::floor(x(params.delay + 0.01f + shape.repeatPeriod) + m / 4.0f);
        const float top = std::floor(H - m - 1.5f * m);
        const float bottom = std::floor(H - m);
        juce::Path bracket;
        bracket.startNewSubPath(left, top);
        bracket.lineTo(left, bottom);
        bracket.lineTo(right, bottom);
        bracket.lineTo(right, top);
        g.strokePath(bracket, juce::PathStrokeType(4.0f * lineWidth_));
    }
}
