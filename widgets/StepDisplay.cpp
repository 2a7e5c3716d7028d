// KAStepDisplay: lamp layout, lamp frames, and the levels read from the engine's signal.
#include "widgets/StepDisplay.h"

#include "widgets/LookAndFeel.h"

#include <algorithm>
#include <cmath>

namespace
{

const ka::Symbol kStep("step");
const ka::Symbol kValue("value");

// The first sample of voice v: element v x 2^(widthBits + heightBits) of the signal. Only the
// voice planes the signal has can be read.
bool voiceSample(const KASignal& s, int v, float& out)
{
    // A signal without data or with an empty plane has no samples, and voices beyond its depth are
    // refused.
    if (s.getData() == nullptr || s.getWidth() < 1 || s.getHeight() < 1) return false;
    if (v < 0 || v >= s.getDepth()) return false;
    // Each voice is one plane: with widthBits 3 and heightBits 2, voice 2 reads element 2 x 32 =
    // 64. The index is checked against the storage size.
    const long long index = static_cast<long long>(v) << (s.getWidthBits() + s.getHeightBits());
    if (index >= s.getSize()) return false;
    out = s.getData()[index];
    return true;
}

} // namespace

// Lamps start from orange until setFillColor is called again.
KAStepDisplay::KAStepDisplay(KAWidgetContainer* parent) : KAWidget(parent)
{
    setComponent(this);
    setOpaque(true);
    setBufferedToImage(true);
    setFillColor(juce::Colours::orange);
}

KAStepDisplay::~KAStepDisplay() = default;

void KAStepDisplay::setNumSteps(int n)
{
    // Counts are held to 1 .. kMaxSteps, so 0 gives 1, and every level restarts at 0.
    stepValues_.setDims(std::clamp(n, 1, kMaxSteps), 1, 1);
    stepValues_.fill(0.0f);
}

void KAStepDisplay::setLayoutOptions(int orientation, int flags, float margin)
{
    orientation_ = orientation;
    flags_ = flags;
    margin_ = margin;
}

void KAStepDisplay::setFillColor(juce::Colour c)
{
    // The on colour gets lighter and less saturated the less green c has. Orange has green about
    // 0.65, so a is 0.35: saturation drops by 0.07 and brightness rises, capped at 1. The off
    // colour is c under a 75% dark grey veil.
    const float a = 1.0f - c.getFloatGreen();
    setColour(lampOnColourId, juce::Colour::fromHSV(
                                  c.getHue(), std::max(0.0f, c.getSaturation() - 0.2f * a),
                                  std::min(1.0f, c.getBrightness() + 4.0f * a), c.getFloatAlpha()));
    setColour(lampOffColourId, c.overlaidWith(juce::Colours::darkgrey.withAlpha(0.75f)));
}

void KAStepDisplay::resizeWidget(const KARect& bounds, int gridUnit)
{
    // Bounds, count, orientation, flags and margin are all in the layout before getElementSize and
    // getElementPosition read them.
    layout_.setBounds(bounds);
    setBounds(ka::toJuceRectInt(bounds));
    layout_.setElementCount(getNumSteps());
    layout_.setOrientation(orientation_);
    layout_.setFlags(flags_);
    layout_.setMargin(margin_);

    const Vec2 size = layout_.getElementSize();
    // Each frame has the element size truncated to whole pixels. Instances are rebuilt, one per
    // step at its layout position, so their count matches the steps.
    lamps_.setFrameCount(kLampFrames);
    lamps_.setFrameSize(static_cast<int>(size.x), static_cast<int>(size.y));
    lamps_.clearInstances();
    for (int i = 0; i < getNumSteps(); ++i) lamps_.addInstance(layout_.getElementPosition(i));
    // The frames are redrawn for the new size, then every level is reapplied to the fresh
    // instances.
    drawLampFrames(gridUnit);
    updateStepImages();
}

void KAStepDisplay::drawLampFrames(int gridUnit)
{
    KALookAndFeel* lf = getKALookAndFeel();
    // Without a look-and-feel the frames keep whatever they held.
    if (lf == nullptr) return;
    const Vec2 size = layout_.getElementSize();
    const juce::Colour on = findColour(lampOnColourId);
    const juce::Colour off = findColour(lampOffColourId);
    const juce::Colour outline = lf->findColour(KALookAndFeel::outlineColourId);
    const juce::Colour outlineOn = outline.overlaidWith(on.withAlpha(0.5f));
    // The corner radius is half the element width, truncated, less one pixel: width 21 gives 9.
    const float radius = static_cast<float>(static_cast<int>(size.x / 2.0f) - 1);
    for (int k = 0; k < lamps_.getNumFrames(); ++k)
    {
        // Frame k blends both fill and outline from off (k = 0) to fully on (the last frame) at t
        // = k / (kLampFrames - 1).
        const float t = static_cast<float>(k) / static_cast<float>(kLampFrames - 1);
        juce::Graphics g(lamps_.getFrame(k));
        lf->drawButtonShape(
            g, 1.0f, 1.0f, size.x - 2.0f, size.y - 2.0f, radius, off.overlaidWith(on.withAlpha(t)),
            outline.overlaidWith(outlineOn.withAlpha(t)), static_cast<float>(gridUnit) / 256.0f, 0);
    }
}

void KAStepDisplay::updateStepImages()
{
    juce::Rectangle<int> changed;
    // Only steps that have an instance are updated. The repaint covers just the union of the lamps
    // whose value setInstanceValue reports as changed, cut to the component.
    const int n = std::min(getNumSteps(), lamps_.getNumInstances());
    for (int i = 0; i < n; ++i)
    {
        // A level that is no number lights nothing.
        float level = stepValues_(i);
        if (!std::isfinite(level)) level = 0.0f;
        if (lamps_.setInstanceValue(i, level))
        {
            const juce::Rectangle<int> r = ka::toJuceRectInt(lamps_.getInstanceBounds(i));
            changed = changed.isEmpty() ? r : changed.getUnion(r);
        }
    }
    changed = changed.getIntersection(getLocalBounds());
    if (!changed.isEmpty()) repaint(changed);
}

void KAStepDisplay::viewSignal(ka::Symbol attribute, const KASignal& signal, int, int voices)
{
    if (attribute != kStep) return;
    const int n = getNumSteps();
    // Position mode counts voices per lamp: each voice's first sample is truncated and taken
    // modulo the step count. With 8 steps, 10.6 lights lamp 2, and two voices on one step give it
    // level 2. A negative remainder lights nothing.
    if (viewMode_ == kStepPosition)
    {
        stepValues_.fill(0.0f);
        for (int v = 0; v < voices; ++v)
        {
            float step = 0.0f;
            if (!voiceSample(signal, v, step) || !std::isfinite(step)) continue;
            // In double: a step far outside the int range still finds its lamp.
            const double lamp = std::fmod(std::trunc(static_cast<double>(step)), n);
            if (lamp >= 0.0) stepValues_(static_cast<int>(lamp)) += 1.0f;
        }
    }
    else if (viewMode_ == kVoiceGate || viewMode_ == kVoiceLevel)
    {
        // Voice modes map voice v to lamp v, only up to the step count; lamps beyond the voice
        // count keep their level. Gate shows 1 above 0.0001 and 0 otherwise; level shows the
        // sample itself.
        for (int v = 0; v < std::min(voices, n); ++v)
        {
            float level = 0.0f;
            if (!voiceSample(signal, v, level) || !std::isfinite(level)) level = 0.0f;
            stepValues_(v) = viewMode_ == kVoiceGate ? (level > 0.0001f ? 1.0f : 0.0f) : level;
        }
    }
    updateStepImages();
}

void KAStepDisplay::handlePropertyChange(ka::Symbol property, const KAProperty& value)
{
    // A float "value" sets every lamp to that level; other properties and types are ignored.
    if (property != kValue || value.getType() != KAProperty::kFloat) return;
    stepValues_.fill(value.getFloatValue());
    updateStepImages();
}

void KAStepDisplay::paint(juce::Graphics& g)
{
    if (KALookAndFeel* lf = getKALookAndFeel()) lf->drawBackground(g, this);
    // Before the first layout there are no lamp images to copy.
    if (lamps_.getNumFrames() == 0) return;
    lamps_.drawInstances(g);
}

float KAStepDisplay::getStepValue(int i) const
{
    // An index out of range reads as 0.
    return i >= 0 && i < getNumSteps() ? stepValues_(i) : 0.0f;
}

int KAStepDisplay::getLampFrame(int i) const
{
    // -1 for an index without an instance, or before any frames exist.
    if (i < 0 || i >= lamps_.getNumInstances() || lamps_.getNumFrames() == 0) return -1;
    return lamps_.getInstance(i).frameIndex;
}
