// KAScopeDial: the dial's private scope graph, its layout per style, and the trace drawn between
// the dial's track and its overlay.
#include "widgets/ScopeDial.h"

#include "widgets/LookAndFeel.h"

#include <algorithm>

namespace
{

const ka::Symbol kAmplitude("amplitude");

// A picture side from a layout size; the scope proc limits what it draws itself.
int pictureSide(float size)
{
    // The negated test also catches NaN, so anything not above zero gives side 0. Larger sizes are
    // cut to 65536 before the truncating cast.
    if (!(size > 0.0f)) return 0;
    return static_cast<int>(std::min(size, 65536.0f));
}

} // namespace

KAScopeDial::KAScopeDial(KAWidgetContainer* parent) : KADial(parent) {}

KAScopeDial::~KAScopeDial() = default;

void KAScopeDial::setMaxVoices(int voices)
{
    // Zero or negative counts become 1. The proc gets the count at once, since setParam does
    // nothing before the graph is built.
    maxVoices_ = std::max(1, voices);
    graph_.setParam("voices", static_cast<float>(maxVoices_));
}

void KAScopeDial::resized()
{
    // Until a delivery activates the view, resizing builds nothing. build makes the graph only the
    // first time; later calls only report whether the scope proc exists.
    if (!viewActive_) return;
    graph_.build(ka::Symbol("dial_view"), 512);

    const int style = getDialStyle();
    int w = getWidth();
    int h = getHeight();
    // Linear styles size the picture to the track rectangle; rotary ones keep the whole
    // component's size.
    if (style == kHorizontal || style == kVertical)
    {
        w = pictureSide(getTrackRect().width());
        h = pictureSide(getTrackRect().height());
    }

    // A style that is neither linear nor rotary sets no scope parameters but still gets an image
    // below.
    if (graph_.findScopeProc() != nullptr &&
        (style == kHorizontal || style == kVertical || isRotary()))
    {
        graph_.setParam("thickness", 1.0f);
        graph_.setParam("logmode", getWarp() == kLogarithmic ? 1.0f : 0.0f);
        graph_.setParam("range_min", getLo());
        graph_.setParam("range_max", getHi());
        graph_.setParam("range_interval", getInterval());
        graph_.setParam("voices", static_cast<float>(maxVoices_));
        graph_.setParam("width", static_cast<float>(w));
        if (style == kHorizontal)
        {
            graph_.setParam("scopemode", 1.0f);
            graph_.setParam("flip", 1.0f);
            // The horizontal style gives the proc one row more than the image holds;
            // copyScopePicture copies only the rows both have.
            graph_.setParam("height", static_cast<float>(h + 1));
        }
        else if (style == kVertical)
        {
            graph_.setParam("scopemode", 0.0f);
            graph_.setParam("flip", 0.0f);
            graph_.setParam("height", static_cast<float>(h));
        }
        else
        {
            // Rotary styles use scope mode 3 with the arc's geometry: the centre raised one pixel,
            // a radius one pixel inside half the diameter, and the dial's start and end angles, so
            // the trace follows the arc.
            graph_.setParam("scopemode", 3.0f);
            graph_.setParam("flip", 1.0f);
            graph_.setParam("height", static_cast<float>(h));
            graph_.setParam("cx", getCentre().x);
            graph_.setParam("cy", getCentre().y - 1.0f);
            graph_.setParam("radius", static_cast<float>(getDiameter()) / 2.0f - 1.0f);
            graph_.setParam("rstart", getStartAngle());
            graph_.setParam("rend", getEndAngle());
        }
    }

    // A new, cleared image replaces the old trace. A zero side leaves an invalid image, which
    // stops both viewSignal and traceShown. reconnect_ makes the next delivery compile and connect
    // again.
    traceImage_ =
        (w > 0 && h > 0) ? juce::Image(juce::Image::SingleChannel, w, h, true) : juce::Image();
    markForRedraw();
    reconnect_ = true;
}

void KAScopeDial::viewSignal(ka::Symbol attribute, const KASignal& signal, int, int voices)
{
    KALookAndFeel* lf = getKALookAndFeel();
    // Without an animating look-and-feel nothing is built or drawn. The first accepted delivery
    // switches the view on and runs resized, which builds the graph.
    if (lf == nullptr || !lf->getAnimate()) return;
    if (!viewActive_)
    {
        viewActive_ = true;
        resized();
    }
    // The graph reconnects only for a different signal object or after a resize; a repeated signal
    // just runs again. Any attribute connects, but only "amplitude" goes on to be drawn.
    if ((&signal != lastInput_ || reconnect_) && graph_.findScopeProc() != nullptr)
    {
        graph_.connect(signal);
        lastInput_ = &signal;
        reconnect_ = false;
    }
    if (attribute != kAmplitude) return;
    KASignal* picture = graph_.getPicture();
    if (graph_.getScopeProc() == nullptr || picture == nullptr || !traceImage_.isValid()) return;
    // The delivery's voice count replaces the maximum from setMaxVoices until the next resize sets
    // it back.
    graph_.setParam("voices", static_cast<float>(voices));
    graph_.run();
    ka::copyScopePicture(*picture, traceImage_);
    trackDirty_ = true;
    repaint();
}

bool KAScopeDial::traceShown() const
{
    const KALookAndFeel* lf = getKALookAndFeel();
    return viewActive_ && lf != nullptr && lf->getAnimate() && graph_.getScopeProc() != nullptr &&
           graph_.getPicture() != nullptr && traceImage_.isValid();
}

void KAScopeDial::drawOverTrack(juce::Graphics& g)
{
    if (!traceShown()) return;
    // A disabled dial's trace colour is fully transparent; the saved state keeps that from
    // hiding the overlay and thumbs drawn after it.
    juce::Graphics::ScopedSaveState state(g);
    g.setColour(getIndicatorColour().withAlpha(isEnabledAll() ? 1.0f : 0.0f));
    if (isRotary())
    {
        // Rotary styles stretch the picture over the whole component; linear ones place it over
        // the track rectangle. The last argument makes the single-channel image a mask filled with
        // the current colour.
        g.drawImage(traceImage_, 0, 0, getWidth(), getHeight(), 0, 0, traceImage_.getWidth(),
                    traceImage_.getHeight(), true);
        return;
    }
    const juce::Rectangle<int> track = ka::toJuceRectInt(getTrackRect());
    g.drawImage(traceImage_, track.getX(), track.getY(), track.getWidth(), track.getHeight(), 0, 0,
                traceImage_.getWidth(), traceImage_.getHeight(), true);
}
