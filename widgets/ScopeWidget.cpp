// KAScope: the oscilloscope display and its private scope graph.
#include "widgets/ScopeWidget.h"

#include "widgets/LookAndFeel.h"

namespace
{

const ka::Symbol kScopeMode("scopemode");
const ka::Symbol kRangeMin("range_min");
const ka::Symbol kRangeMax("range_max");

// The scope mode as a whole number; a NaN or a huge value becomes a mode the proc ignores.
float wholeMode(float mode)
{
    // The negated range test also catches NaN. 2.7 becomes 2, -0.5 truncates to 0, and NaN or 5000
    // becomes -1.
    if (!(mode > -1000.0f && mode < 1000.0f)) return -1.0f;
    return static_cast<float>(static_cast<int>(mode));
}

} // namespace

KAScope::KAScope(KAWidgetContainer* parent) : KAWidget(parent)
{
    setComponent(this);
    // paint fills every pixel with the background first, which allows the component to be opaque.
    setOpaque(true);
    setBufferedToImage(true);
    juce::Colour trace = juce::Colours::green;
    juce::Colour background = juce::Colours::darkgrey;
    // Without the look-and-feel the trace is green on dark grey.
    if (KALookAndFeel* lf = getKALookAndFeel())
    {
        trace = lf->findColour(KALookAndFeel::spectrumGreenColourId);
        background = lf->findColour(KALookAndFeel::halfDarkColourId);
    }
    setColour(traceColourId, trace);
    setColour(backgroundColourId, background);
}

KAScope::~KAScope() = default;

void KAScope::setRange(float minimum, float maximum)
{
    // The attributes keep the range for the next resize, which hands it to the proc again. Before
    // the graph is built, the two setParam calls do nothing.
    setPropertyImmediate(kRangeMin, minimum);
    setPropertyImmediate(kRangeMax, maximum);
    graph_.setParam("range_min", minimum);
    graph_.setParam("range_max", maximum);
}

void KAScope::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    // The graph is built once, with vector size 64; every later resize only refreshes the
    // parameters.
    graph_.build(ka::Symbol("scope_view"), 64);
    if (graph_.findScopeProc() != nullptr)
    {
        // The mode is read from the attribute at each resize, so changing "scopemode" takes effect
        // at the next resize.
        graph_.setParam("scopemode", wholeMode(getFloatProperty(kScopeMode)));
        graph_.setParam("thickness", 1.0f);
        graph_.setParam("logmode", 0.0f);
        graph_.setParam("range_min", getFloatProperty(kRangeMin));
        graph_.setParam("range_max", getFloatProperty(kRangeMax));
        graph_.setParam("range_interval", 1.0f);
        graph_.setParam("width", static_cast<float>(w));
        graph_.setParam("height", static_cast<float>(h));
    }
    // The trace is drawn one pixel in from the left and stops one short of the right edge.
    traceImage_ = (w - 2 > 0 && h > 0) ? juce::Image(juce::Image::SingleChannel, w - 2, h, true)
                                       : juce::Image();
    // The next delivery reconnects, and its prepareToProcess sizes the picture to the new width
    // and height.
    reconnect_ = true;
}

void KAScope::viewSignal(ka::Symbol, const KASignal& signal, int, int voices)
{
    // Signals that arrive before the first resize are dropped.
    if (!graph_.isBuilt()) return;
    if (&signal != viewedSignal_ || reconnect_)
    {
        graph_.connect(signal);
        viewedSignal_ = &signal;
        reconnect_ = false;
        // Counts connections only, so a repeated delivery of the same signal leaves the count
        // unchanged.
        ++connections_;
    }
    KASignal* picture = graph_.getPicture();
    if (graph_.getScopeProc() == nullptr || picture == nullptr || !traceImage_.isValid()) return;
    graph_.setParam("voices", static_cast<float>(voices));
    graph_.run();
    ka::copyScopePicture(*picture, traceImage_);
    repaint();
}

void KAScope::paint(juce::Graphics& g)
{
    g.fillAll(findColour(backgroundColourId));
    // With no connected picture or no image, only the background shows.
    if (graph_.getPicture() == nullptr || !traceImage_.isValid()) return;
    g.setColour(findColour(traceColourId));
    // With the last argument true, the single-channel image is a mask filled with the trace
    // colour, placed one pixel in from the left edge.
    g.drawImage(traceImage_, 1, 0, getWidth(), getHeight(), 0, 0, getWidth(), getHeight(), true);
}
