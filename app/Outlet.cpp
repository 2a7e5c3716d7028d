// The patcher's source port: amplitude frames, the hover ring and mouse forwarding.
#include "app/Outlet.h"

#include "core/Signal.h"
#include "widgets/LookAndFeel.h"
#include "widgets/PrimaryButton.h"

#include <algorithm>
#include <cmath>

namespace
{
// Built on the first call and shared afterwards, so each amplitude signal is compared against one
// symbol object.
const ka::Symbol& amplitudeSymbol()
{
    static const ka::Symbol s("amplitude");
    return s;
}
} // namespace

KAOutlet::KAOutlet(KAWidgetContainer* parent) : KAWidget(parent)
{
    // The port is its own component; it paints with transparent corners around its round dot.
    setComponent(this);
    setOpaque(false);
    // Not buffered to a picture: the paint is already a copy of cached frame images, and a
    // picture on top would only add a clear and a blend of every pixel.
    setColors(schemeColour(0x10A0036));
}

KAOutlet::~KAOutlet() = default;

// Falls back to grey when the port is not yet in a tree with the editor's look-and-feel, as during
// construction.
juce::Colour KAOutlet::schemeColour(int id) const
{
    if (KALookAndFeel* laf = getKALookAndFeel()) return laf->findColour(id);
    return juce::Colours::grey;
}

float KAOutlet::rootGridUnit() const
{
    // Without a look-and-feel, the port's own grid unit stands in for the root one.
    if (KALookAndFeel* laf = getKALookAndFeel()) return laf->getGridUnitSize();
    return static_cast<float>(getGridUnit());
}

void KAOutlet::setListener(Listener* listener)
{
    // Only clearListener removes the listener, so a stray null cannot drop the patcher.
    if (listener != nullptr) listener_ = listener;
}

void KAOutlet::setColors(const juce::Colour& c)
{
    // The saturation is raised by a quarter and capped at 1: 0.6 becomes 0.75, and 0.9 becomes
    // 1.0.
    const juce::Colour saturated = c.withSaturation(std::min(1.0f, c.getSaturation() * 1.25f));
    setColour(cordColourId, saturated);
    setColour(ringColourId, saturated);
    // The dot base ignores c: it is 30% of the way from one scheme colour to the other.
    setColour(dotColourId, schemeColour(0x10A000D).interpolatedWith(schemeColour(0x10A000E), 0.3f));
}

void KAOutlet::setRange(float lo, float hi)
{
    // A range without width or with an end that is not a number maps nothing sensibly: keep the
    // range the port has.
    if (!std::isfinite(lo) || !std::isfinite(hi) || lo == hi) return;
    // Solves value = amplitude * d + o so that lo maps to low_ and hi to high_. With low_ 0 and
    // high_ 1, the range -1..1 gives d 0.5 and o 0.5, so an amplitude of 0 shows as 0.5.
    const float d = (high_ - low_) / (hi - lo);
    const float o = (high_ * lo - low_ * hi) / (lo - hi);
    // Ends so close together that the slope overflows leave the old mapping in place.
    if (!std::isfinite(d) || !std::isfinite(o)) return;
    scale_ = d;
    offset_ = o;
    clampMin_ = std::min(low_, high_);
    clampMax_ = std::max(low_, high_);
}

void KAOutlet::setHighlight(bool highlight)
{
    // An unchanged highlight costs no repaint.
    if (highlight == highlight_) return;
    highlight_ = highlight;
    dirty_ = true;
    repaint();
}

int KAOutlet::getFrameIndex() const
{
    // The single instance's frame is the one shown; before the first render there is none.
    if (frames_.getNumInstances() == 0) return -1;
    return frames_.getInstance(0).frameIndex;
}

void KAOutlet::viewSignal(ka::Symbol viewProperty, const KASignal& signal, int /*frames*/,
                          int voices)
{
    if (viewProperty != amplitudeSymbol()) return;
    // Only the voices the signal holds are read.
    const int v = signal.getSize() > 0 ? std::min(voices, signal.getDepth()) : 0;
    float peak = std::numeric_limits<float>::lowest();
    // With no voices the peak stays at the lowest float, and the mapping is applied to that.
    for (int z = 0; z < v; ++z)
    {
        float s = signal(0, 0, z);
        if (rectify_) s = std::fabs(s);
        if (s > peak) peak = s; // a NaN sample never wins
    }
    // When the cache's setter returns true, the port is marked dirty and repainted.
    float value = peak * scale_ + offset_;
    if (clamp_) value = std::min(std::max(value, clampMin_), clampMax_);
    // A value that is not a number shows the empty dot.
    if (std::isnan(value)) value = 0.0f;
    if (frames_.getNumInstances() > 0 && frames_.setInstanceValue(0, value))
    {
        dirty_ = true;
        repaint();
    }
}

void KAOutlet::resizeWidget(const KARect& bounds, int gridUnit)
{
    // Lines here are a 48th of the grid unit, twice the display views' 96th.
    lineUnit_ = static_cast<float>(gridUnit) / 48.0f;
    // The radius comes from the smaller side of the given bounds, while the centre comes from the
    // grid rectangle.
    radius_ = std::min(bounds.width(), bounds.height()) * 0.5f;
    const int ir = static_cast<int>(radius_);
    const KARect& grid = getGridBounds();
    const float cx = (grid.left() + grid.width() * 0.5f) * static_cast<float>(gridUnit);
    const float cy = (grid.top() + grid.height() * 0.5f) * static_cast<float>(gridUnit);
    // The odd side gives a centre pixel: a radius of 10.0 gives a 21-pixel square whose corner is
    // 10 pixels left of and above the centre.
    const int side = 2 * ir + 1;
    const bool sizeChanges = getWidth() != side || getHeight() != side;
    setBounds(static_cast<int>(cx - static_cast<float>(ir)),
              static_cast<int>(cy - static_cast<float>(ir)), side, side);
    // setBounds renders the frames (through resized) only when the size changed; the line width
    // may have changed with the grid unit all the same. Rendering them twice cost a large editor's
    // layout a fifth of its first paint.
    if (!sizeChanges) renderFrames();
}

void KAOutlet::resized()
{
    renderFrames();
}

void KAOutlet::renderFrames()
{
    const int w = getWidth();
    const int h = getHeight();
    // The dot's radius is half the port's, which leaves room around it for the hover ring.
    const int g = static_cast<int>(radius_ * 0.5f);
    dirty_ = true;
    if (w <= 0 || h <= 0) return;
    ringImage_ = juce::Image(juce::Image::ARGB, w + 1, h + 1, true);

    const int shown = getFrameIndex();
    frames_.setFrameCount(kFrameCount);
    frames_.setFrameSize(w, h);
    frames_.clearInstances();
    frames_.addInstance(Vec2(0.0f, 0.0f));
    // Rebuilding the frames keeps the amplitude shown. It is set to the middle of that frame's
    // sixteenth: frame 5 gives 5.5 / 16 = 0.34375.
    if (shown >= 0) frames_.setInstanceValue(0, (static_cast<float>(shown) + 0.5f) / kFrameCount);

    KALookAndFeel* laf = getKALookAndFeel();
    // Without a look-and-feel the frames keep their size and value but stay unpainted.
    if (laf == nullptr) return;
    const juce::Colour a = findColour(dotColourId);
    const juce::Colour b = findColour(ringColourId);
    const juce::Colour o = schemeColour(0x10A0004);
    // A 64th of the grid unit, thinned by a quarter: a unit of 32 gives 0.375 pixels.
    const float lineWidth = rootGridUnit() * 0.015625f * 0.75f;
    const float side = static_cast<float>(2 * g + 1);
    for (int i = 0; i < frames_.getNumFrames(); ++i)
    {
        // Frame 0 carries a 16th of the ring colour over the dot base and frame 15 all of it; the
        // outline takes half as much.
        const float t = static_cast<float>(i + 1) / static_cast<float>(kFrameCount);
        const juce::Colour fill = a.overlaidWith(b.withMultipliedAlpha(t));
        const juce::Colour outline = o.overlaidWith(b.withMultipliedAlpha(t * 0.5f));
        juce::Graphics fg(frames_.getFrame(i));
        laf->drawButtonShape(fg, static_cast<float>(w / 2 - g), static_cast<float>(h / 2 - g), side,
                             side, static_cast<float>(g), fill, outline, lineWidth, 0, 0.0f, 0.0f);
    }
}

void KAOutlet::paint(juce::Graphics& g)
{
    KALookAndFeel* laf = getKALookAndFeel();
    if (isOpaque() && laf != nullptr) laf->drawBackground(g, this);
    // Every paint redraws the dot in full, since the frame copy is cheap.
    frames_.markAllInstancesDirty();
    frames_.drawInstances(g);
    if (ringImage_.isValid())
    {
        ka::clearToTransparent(ringImage_);
        if (over_ || highlight_)
        {
            juce::Graphics rg(ringImage_);
            const float cx = static_cast<float>(getWidth()) * 0.5f;
            const float cy = static_cast<float>(getHeight()) * 0.5f;
            // The ring's radius is one line unit outside the dot's radius of half the port's.
            const float r = lineUnit_ + radius_ * 0.5f;
            juce::Path ring;
            ring.addCentredArc(cx, cy, r, r, 0.0f, 0.0f, juce::MathConstants<float>::twoPi, true);
            rg.setColour(findColour(ringColourId));
            rg.strokePath(ring,
                          juce::PathStrokeType(2.0f * lineUnit_, juce::PathStrokeType::mitered,
                                               juce::PathStrokeType::butt));
        }
        if (over_ || highlight_ || lit_) g.drawImageAt(ringImage_, 0, 0);
    }
    // Remembers whether this paint showed the ring.
    lit_ = over_ || highlight_;
    dirty_ = false;
}

void KAOutlet::mouseEnter(const juce::MouseEvent&)
{
    if (!isEnabled()) return;
    over_ = true;
    dirty_ = true;
    repaint();
}

void KAOutlet::mouseExit(const juce::MouseEvent&)
{
    if (!isEnabled()) return;
    over_ = false;
    dirty_ = true;
    repaint();
}

void KAOutlet::mouseDown(const juce::MouseEvent& e)
{
    if (!isEnabled() || listener_ == nullptr || !ka::isPrimaryButton(e)) return;
    listener_->handleOutletMouseDown(this, e.x, e.y);
    // The press is also sent as a drag at the same point, so the listener gets a drag from the
    // very start of the cord.
    mouseDrag(e);
}

void KAOutlet::mouseDrag(const juce::MouseEvent& e)
{
    if (!isEnabled() || listener_ == nullptr || !ka::isPrimaryButton(e)) return;
    listener_->handleOutletMouseDrag(this, e.x, e.y);
}

void KAOutlet::mouseUp(const juce::MouseEvent& e)
{
    if (!isEnabled() || listener_ == nullptr || !ka::isPrimaryButton(e)) return;
    listener_->handleOutletMouseUp(this, e.x, e.y);
}
