// Label layout and painting.
#include "widgets/Label.h"

#include "core/MathUtils.h"
#include "widgets/LookAndFeel.h"

#include <algorithm>
#include <cmath>

namespace
{
const ka::Symbol kText("text");
const ka::Symbol kPadding("padding");

// A finite float or 0.
float finiteOrZero(float v)
{
    return std::isfinite(v) ? v : 0.0f;
}

void setTruncatedBounds(juce::Component& c, float x, float y, float w, float h)
{
    c.setBounds(ka::saturatingFloatToInt(x), ka::saturatingFloatToInt(y),
                ka::saturatingFloatToInt(w), ka::saturatingFloatToInt(h));
}
} // namespace

KALabel::KALabel(KAWidgetContainer* parent, const char* text) : KAWidget(parent)
{
    setComponent(this);
    // Without a KALookAndFeel the label keeps JUCE's default font until setFont is called.
    if (KALookAndFeel* lf = getKALookAndFeel()) font_ = lf->getFont(KALookAndFeel::fontCondensed);
    layoutText_.setJustification(justification_);
    layoutText_.setWordWrap(juce::AttributedString::byWord);
    if (text != nullptr) setProperty(kText, text);
    setOpaque(true);
    setBufferedToImage(false);
    // Neither the label nor its children take clicks, so clicks pass to whatever lies beneath it.
    setInterceptsMouseClicks(false, false);
}

KALabel::~KALabel() = default;

float KALabel::getTextHeight() const
{
    const KALookAndFeel* lf = getKALookAndFeel();
    const float scale = lf != nullptr ? lf->getGlobalTextScale() : 1.0f;
    const float unit = lf != nullptr ? lf->getGridUnitSize() : 24.0f;
    // For example, with scale 1, grid unit 24 and size factor 1 the height is 6 pixels. Without a
    // KALookAndFeel the unit falls back to 24.
    return scale * 0.25f * unit * getSizeFactor();
}

void KALabel::resizeWidget(const KARect& bounds, int gridUnit)
{
    lastBounds_ = bounds;
    lastGridUnit_ = gridUnit;
    // The rectangle and unit are stored before layout, so handlePropertyChange can repeat this
    // call when the text changes.
    laidOut_ = true;

    const float h = getTextHeight();
    font_.setHeight(h);
    font_.setExtraKerningFactor(KALookAndFeel::kerningForHeight(h));
    // The measuring text is rebuilt from scratch on every resize, with the font at its new height
    // and kerning.
    layoutText_.clear();
    layoutText_.setJustification(justification_);
    const ka::Text text = getTextProperty(kText);
    layoutText_.append(juce::String::fromUTF8(text.getText(), text.lengthInBytes()), font_);

    // In the fixed-size path the rectangle is taken as given, and any drawing is refitted to it.
    if (!resizeToFit_ || drawable_ != nullptr)
    {
        setTruncatedBounds(*this, bounds.x, bounds.y, bounds.z, bounds.w);
        fitDrawable();
        return;
    }
    // Measured as it is drawn: in runs of faces that have the glyphs.
    KALookAndFeel* lf = getKALookAndFeel();
    const juce::String plain = juce::String::fromUTF8(text.getText(), text.lengthInBytes());
    const float textWidth = lf != nullptr ? lf->getTextRunsWidth(plain, font_) : 0.0f;
    // For example, a text 60 pixels wide at height 12 needs 79.8 pixels. On a 40-pixel rectangle,
    // grow is 39.8, so x moves left by 19.9 to keep the label centred.
    const float width = std::max(1.33f * textWidth, h);
    const float grow = width - bounds.z;
    setTruncatedBounds(*this, bounds.x - 0.5f * grow, bounds.y, width, bounds.w);
}

void KALabel::handlePropertyChange(ka::Symbol property, const KAProperty& value)
{
    // Before the first resizeWidget, lastBounds_ holds no real rectangle, so a new text waits for
    // that first layout.
    if (property == kText && laidOut_) resizeWidget(lastBounds_, lastGridUnit_);
    KAWidget::handlePropertyChange(property, value);
}

void KALabel::paint(juce::Graphics& g)
{
    if (KALookAndFeel* lf = getKALookAndFeel()) lf->drawBackground(g, this);
    if (drawable_ != nullptr) drawable_->draw(g, 1.0f);

    const ka::Text text = getTextProperty(kText);
    if (text.lengthInBytes() == 0) return;
    const float p = finiteOrZero(getFloatProperty(kPadding));
    const int x = ka::saturatingFloatToInt(p);
    // For example, padding 4 on a 100 x 30 label gives a text box at (4, 4) of 92 x 22, with the
    // same inset on every side.
    const int w = ka::saturatingFloatToInt(static_cast<float>(getWidth()) - 2.0f * p);
    const int h = ka::saturatingFloatToInt(static_cast<float>(getHeight()) - 2.0f * p);
    // Padding that leaves no room draws no text.
    if (w <= 0 || h <= 0) return;
    // A label greys out when it or its direct parent is disabled. Its text is then drawn at a
    // quarter alpha.
    const bool disabled =
        !isEnabled() || (getParentComponent() != nullptr && !getParentComponent()->isEnabled());
    g.setColour(findColour(textColourId).withAlpha(disabled ? 0.25f : 1.0f));
    g.setFont(font_);
    const juce::String plain = juce::String::fromUTF8(text.getText(), text.lengthInBytes());
    // Text is drawn in at most two lines, with no horizontal squeezing. The face-run path is used
    // when the look-and-feel is available.
    if (KALookAndFeel* lf = getKALookAndFeel())
        lf->drawFittedTextRuns(g, plain, font_, {x, x, w, h}, justification_, 2, 1.0f);
    else
        g.drawFittedText(plain, x, x, w, h, justification_, 2, 1.0f);
}

void KALabel::setJustification(juce::Justification justification)
{
    justification_ = justification;
    layoutText_.setJustification(justification);
    repaint();
}

void KALabel::setFont(const juce::Font& font)
{
    font_ = font;
    repaint();
}

void KALabel::setDrawable(const juce::Drawable* drawable)
{
    // The label keeps its own copy, so the caller's drawing may be destroyed afterwards.
    drawable_ = drawable != nullptr ? drawable->createCopy() : nullptr;
    fitDrawable();
    repaint();
}

void KALabel::fitDrawable()
{
    // An empty size leaves the transform alone; the next resizeWidget fits the drawing once the
    // label has a size.
    if (drawable_ != nullptr && !getLocalBounds().isEmpty())
        drawable_->setTransformToFit(getLocalBounds().toFloat(), juce::RectanglePlacement::centred);
}
