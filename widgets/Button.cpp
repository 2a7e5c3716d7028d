// The editor's buttons: press handling, toggling and commands, and how each kind draws itself.
#include "widgets/Button.h"

#include "widgets/LookAndFeel.h"
#include "widgets/PrimaryButton.h"

#include <algorithm>
#include <cmath>

namespace
{

// The property and action names the buttons read, write and send. A nonzero "toggle" makes a click
// flip "value"; zero makes a click send a "click" action instead.
const ka::Symbol kToggle("toggle");
const ka::Symbol kValue("value");
const ka::Symbol kText("text");
const ka::Symbol kProcessedText("processed_text");
const ka::Symbol kStrip("strip");
const ka::Symbol kSplit("split");
const ka::Symbol kChangeProperty("change_property");
const ka::Symbol kBeginGesture("begin_gesture");
const ka::Symbol kEndGesture("end_gesture");
const ka::Symbol kClick("click");
const ka::Symbol kShowMenu("show_menu");

// Scheme colours of the look-and-feel that the buttons draw with.
constexpr int kBackgroundBaseId = 0x10A0001;
constexpr int kOutlineId = 0x10A0004;
constexpr int kSwitchBodyId = 0x10A000D;

// The flag of a pressed shape: sunk, with an inner shadow.
constexpr int kSunk = 0x200;

// Used to fade a switch's shape when it or any parent is disabled.
bool isDisabledHere(const juce::Component& c)
{
    // isEnabled() already answers false when a parent is disabled.
    return !c.isEnabled();
}

// The side of a switch: even, so that the shape sits on whole pixels around the centre.
int evenSide(float size)
{
    // Zero, negative and NaN sizes all give 0. The paint methods then draw nothing, because they
    // return on a side of 0 or less.
    if (!(size > 0.0f)) return 0;
    // The cap keeps the float-to-int conversion in range for huge grid units.
    const float capped = std::min(size, 1.0e6f);
    // Rounds down to an even number, so that half the side is a whole pixel; for example, 7.9
    // truncates to 7 and gives 6.
    return 2 * (static_cast<int>(capped) / 2);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// KAButton

KAButton::KAButton(KAWidgetContainer* parent) : KAWidget(parent)
{
    setComponent(this);
    setOpaque(true);
    setBufferedToImage(true);
    setWantsKeyboardFocus(false);
    // Mouse activity does not repaint by itself; the handlers below repaint only when down_ or
    // over_ changes.
    setRepaintsOnMouseActivity(false);
    // A new button is a toggle until the "toggle" property is set to 0.
    setPropertyImmediate(kToggle, 1.0f);
    // The qualified call makes it plain that KAButton's version runs here, as any call made during
    // construction would.
    KAButton::setFillColor(juce::Colours::lightgrey);
}

KAButton::~KAButton() = default;

void KAButton::setFillColor(juce::Colour colour)
{
    setColour(buttonFillColourId, ka::buttonFillColour(colour));
    juce::Colour base = juce::Colours::grey;
    if (KALookAndFeel* lf = getKALookAndFeel()) base = lf->findColour(kBackgroundBaseId);
    // The overlay is the scheme's background base darkened by half-alpha black. Without a
    // KALookAndFeel it is grey darkened the same way.
    setColour(buttonOverlayColourId, base.overlaidWith(juce::Colours::black.withAlpha(0.5f)));
}

void KAButton::setOffOnValues(float off, float on)
{
    offValue_ = off;
    onValue_ = on;
    // The state is recomputed against the new off value. With off 0 and on 1, a stored value of
    // 0.5 counts as on.
    toggleState_ = getFloatProperty(kValue) > offValue_;
}

void KAButton::clicked()
{
    // In a toggle, the stored value becomes exactly onValue_ or offValue_, and sendEdit reports
    // it.
    if (getFloatProperty(kToggle) != 0.0f)
    {
        toggleState_ = !toggleState_;
        setPropertyImmediate(kValue, toggleState_ ? onValue_ : offValue_);
        sendEdit();
    }
    else
    {
        // Without toggling, the value is left alone and only the "click" action goes out.
        sendAction(kClick, getTargetProperty(), KAProperty::getNullProperty());
    }
}

void KAButton::sendEdit()
{
    // One click is one whole edit for a host that records touches.
    sendAction(kBeginGesture, getTargetProperty(), KAProperty::getNullProperty());
    // Sends the value just stored by the caller, so the value must be set before sendEdit is
    // called.
    sendAction(kChangeProperty, getTargetProperty(), getProperty(kValue));
    sendAction(kEndGesture, getTargetProperty(), KAProperty::getNullProperty());
}

bool KAButton::acceptsMouse() const
{
    return isEnabled() && isVisible() && !isCurrentlyBlockedByAnotherModalComponent();
}

bool KAButton::isOverEvent(const juce::MouseEvent& e) const
{
    // The const_cast is needed only because getEventRelativeTo takes a non-const component; the
    // event is just re-expressed in this button's coordinates.
    const juce::MouseEvent local = e.getEventRelativeTo(const_cast<KAButton*>(this));
    return getLocalBounds().contains(local.getPosition());
}

void KAButton::mouseDown(const juce::MouseEvent& e)
{
    // Only the primary button starts a press, and down_ is set nowhere else, so mouseUp can click
    // only after a press that began here.
    if (!acceptsMouse() || !ka::isPrimaryButton(e)) return;
    down_ = true;
    over_ = isOverEvent(e);
    // Buttons that fire on press click here and never in mouseUp.
    if (over_ && firesOnMouseDown_) clicked();
    repaint();
}

void KAButton::mouseDrag(const juce::MouseEvent& e)
{
    if (!acceptsMouse()) return;
    const bool wasOver = over_;
    over_ = isOverEvent(e);
    // A repaint happens only when the pointer crosses the edge, not on every drag.
    if (wasOver != over_) repaint();
}

void KAButton::mouseUp(const juce::MouseEvent& e)
{
    // A press dropped by enablementChanged or visibilityChanged has down_ false, so a later
    // release cannot click.
    if (!acceptsMouse()) return;
    const bool wasDown = down_;
    const bool wasOver = over_;
    down_ = false;
    over_ = isOverEvent(e);
    // The release must lie over the button too: a release outside after no drag event (events
    // handed on, or a pointer that jumped) is no click.
    if (wasDown && wasOver && over_ && !firesOnMouseDown_) clicked();
    repaint();
}

void KAButton::dropPress()
{
    // Returns early when there is no press, so nothing is repainted needlessly.
    if (!down_) return;
    down_ = false;
    over_ = false;
    repaint();
}

void KAButton::enablementChanged()
{
    // Disabling a button in the middle of a press cancels the press.
    if (!isEnabled()) dropPress();
    repaint();
}

void KAButton::visibilityChanged()
{
    // No repaint is needed here beyond dropPress's own, because the component is hidden.
    if (!isVisible()) dropPress();
}

void KAButton::resizeWidget(const KARect& bounds, int gridUnit)
{
    KAWidget::resizeWidget(bounds, gridUnit);
    // The line width scales with the grid unit; a grid unit of 24 gives 0.1875.
    lineWidth_ = static_cast<float>(gridUnit) / 128.0f;
}

void KAButton::handlePropertyChange(ka::Symbol property, const KAProperty& value)
{
    // Values set from outside decide the state by the same "above offValue_" rule as
    // setOffOnValues.
    if (property == kValue) toggleState_ = value.getFloatValue() > offValue_;
    repaint();
}

void KAButton::paintBackground(juce::Graphics& g)
{
    if (KALookAndFeel* lf = getKALookAndFeel()) lf->drawBackground(g, this);
}

float KAButton::shapeAlpha() const
{
    return isDisabledHere(*this) ? 0.25f : 1.0f;
}

// ---------------------------------------------------------------------------------------------
// KADrawableButton

KADrawableButton::KADrawableButton(KAWidgetContainer* parent) : KAButton(parent) {}

void KADrawableButton::setDrawable(const juce::Drawable* drawable)
{
    // The button keeps its own copy; passing null clears the image.
    drawable_ = drawable != nullptr ? drawable->createCopy() : nullptr;
    repaint();
}

void KADrawableButton::paint(juce::Graphics& g)
{
    if (isOpaque()) paintBackground(g);
    if (drawable_ == nullptr) return;
    juce::Rectangle<float> area = getLocalBounds().toFloat();
    // A held press draws the image 1/32 of a grid unit lower; with the default unit of 24 that is
    // 0.75 pixel.
    if (isDown())
    {
        float unit = 24.0f;
        if (KALookAndFeel* lf = getKALookAndFeel()) unit = lf->getGridUnitSize();
        area = area.translated(0.0f, unit / 32.0f);
    }
    drawable_->drawWithin(g, area, juce::RectanglePlacement::centred, 1.0f);
}

// ---------------------------------------------------------------------------------------------
// KAMenuButton

KAMenuButton::KAMenuButton(KAWidgetContainer* parent) : KAButton(parent)
{
    // A menu opens as soon as the button is pressed, not on release.
    setFiresOnMouseDown(true);
}

void KAMenuButton::setMenuStyle(int style)
{
    menuStyle_ = style;
    repaint();
}

void KAMenuButton::clicked()
{
    // The menu is requested first, then "value" is set to 1 without an edit being sent, so the
    // shape is drawn as toggled.
    sendAction(kShowMenu, getTargetProperty(), KAProperty::getNullProperty());
    setPropertyImmediate(kValue, 1.0f);
}

ka::Text KAMenuButton::stripPath(const ka::Text& text)
{
    const ka::Text name = ka::textUtils::getShortFileName(text);
    const juce::String s = juce::String::fromUTF8(name.getText(), name.lengthInBytes());
    for (const char* extension : {".kapreset", ".scl", ".kbm"})
    {
        // The length check keeps a name that is only the extension. "tuning.scl" becomes "tuning",
        // but ".scl" stays ".scl". Matching ignores case.
        if (s.endsWithIgnoreCase(extension) && s.length() > juce::String(extension).length())
            return ka::textUtils::stripFileExtension(name);
    }
    return name;
}

void KAMenuButton::handlePropertyChange(ka::Symbol property, const KAProperty& value)
{
    if (property == kText)
    {
        const ka::Text text = value.getTextValue();
        // When the "strip" property is nonzero, only the short name without a known extension is
        // shown.
        const ka::Text shown = getFloatProperty(kStrip) != 0.0f ? stripPath(text) : text;
        // Not notified: the shown text follows "text" and needs no reaction of its own.
        KAPropertySet::setProperty(kProcessedText, shown);
        repaint();
        return;
    }
    KAButton::handlePropertyChange(property, value);
}

void KAMenuButton::paint(juce::Graphics& g)
{
    paintBackground(g);
    KALookAndFeel* lf = getKALookAndFeel();
    if (lf == nullptr) return;
    if (menuStyle_ != styleTextWithoutShape)
    {
        // A menu button shows its toggle state as the pressed look, where a text button uses the
        // live press.
        lf->drawButtonBackgroundShape(g, *this, findColour(juce::TextButton::buttonColourId),
                                      isOver(), getToggleState(), getLineWidth());
    }
    const juce::Colour textColour = findColour(juce::TextButton::textColourOffId);
    if (menuStyle_ == styleTextWithArrow)
        lf->drawMenuButtonText(g, *this, textColour);
    else
        lf->drawButtonText(g, *this, textColour);
}

// ---------------------------------------------------------------------------------------------
// KATextButton

KATextButton::KATextButton(KAWidgetContainer* parent) : KAButton(parent) {}

void KATextButton::handlePropertyChange(ka::Symbol property, const KAProperty& value)
{
    if (property == kText)
    {
        // A text button shows its text unchanged.
        KAPropertySet::setProperty(kProcessedText, value.getTextValue());
        repaint();
        return;
    }
    KAButton::handlePropertyChange(property, value);
}

void KATextButton::paint(juce::Graphics& g)
{
    paintBackground(g);
    KALookAndFeel* lf = getKALookAndFeel();
    if (lf == nullptr) return;
    lf->drawButtonBackgroundShape(g, *this, findColour(juce::TextButton::buttonColourId), isOver(),
                                  isDown(), getLineWidth());
    lf->drawButtonText(g, *this, findColour(juce::TextButton::textColourOffId));
}

// ---------------------------------------------------------------------------------------------
// Switches

namespace
{

// The colours of a switch in one state.
struct SwitchColours
{
    juce::Colour fill;
    juce::Colour outline;
};

SwitchColours switchColours(const juce::Component& c, bool on, float alpha)
{
    const juce::Colour outline = c.findColour(kOutlineId);
    const juce::Colour onFill = c.findColour(KAButton::buttonFillColourId);
    if (on)
        return {onFill.withMultipliedAlpha(alpha),
                outline.overlaidWith(onFill.withAlpha(0.625f)).withMultipliedAlpha(alpha)};
    return {c.findColour(kSwitchBodyId).withMultipliedAlpha(alpha),
            outline.withMultipliedAlpha(alpha)};
}

// The switch's rectangle: a square of the side, centred one pixel up and left of the middle.
juce::Rectangle<int> switchSquare(const juce::Component& c, int side)
{
    // For a width of 40, a height of 20 and a side of 8, the square starts at (15, 5).
    return {c.getWidth() / 2 - side / 2 - 1, c.getHeight() / 2 - side / 2 - 1, side, side};
}

void drawSwitchShape(KALookAndFeel& lf, juce::Graphics& g, juce::Rectangle<int> r,
                     const SwitchColours& colours, float lineWidth, int flags)
{
    // The radius uses integer division, so a side of 10 gives 2.
    const float radius = static_cast<float>(r.getWidth() / 4);
    lf.drawButtonShape(g, static_cast<float>(r.getX()), static_cast<float>(r.getY()),
                       static_cast<float>(r.getWidth()), static_cast<float>(r.getHeight()), radius,
                       colours.fill, colours.outline, lineWidth, flags, 0.0f, 0.0f);
}

} // namespace

KAToggleButton::KAToggleButton(KAWidgetContainer* parent) : KAButton(parent)
{
    setOpaque(false);
}

void KAToggleButton::resizeWidget(const KARect& bounds, int gridUnit)
{
    // The area is shifted one pixel right and down, and the third and fourth values shrink by 1
    // and 2 before the base class lays it out.
    KAWidget::resizeWidget(
        KARect(bounds.x + 1.0f, bounds.y + 1.0f, bounds.z - 1.0f, bounds.w - 2.0f), gridUnit);
    lineWidth_ = static_cast<float>(gridUnit) / 128.0f;
}

int KAToggleButton::getShapeSide() const
{
    // The toggle's shape scales with its size factor; the three-way switch's does not.
    return evenSide(static_cast<float>(getGridUnit()) * 0.22f * getSizeFactor());
}

void KAToggleButton::paint(juce::Graphics& g)
{
    KALookAndFeel* lf = getKALookAndFeel();
    const int side = getShapeSide();
    if (lf == nullptr || side <= 0) return;
    const juce::Rectangle<int> r = switchSquare(*this, side);
    const float alpha = shapeAlpha();
    // The sunk look shows only while the button is pressed and the pointer is over it.
    const int flags = isDown() && isOver() ? kSunk : 0;
    const SwitchColours off = switchColours(*this, false, alpha);
    const SwitchColours on = switchColours(*this, true, alpha);
    if (getFloatProperty(kSplit) == 0.0f)
    {
        drawSwitchShape(*lf, g, r, getToggleState() ? on : off, getLineWidth(), flags);
        return;
    }
    // A split switch is drawn off as a whole with a thin 0.5 line. The lit half is then drawn over
    // it inside a clip.
    drawSwitchShape(*lf, g, r, off, 0.5f, flags);
    juce::Graphics::ScopedSaveState save(g);
    // With a side of 10, half is 5. On clips from x+5 with a width of 7; off clips from x-1 with a
    // width of 6.
    const int half = r.getWidth() / 2;
    // The lit half tells the state: right for on, left for off. The clip reaches one pixel past
    // the shape so that its outline is included.
    if (getToggleState())
        g.reduceClipRegion(r.getX() + half, r.getY() - 1, r.getWidth() - half + 2,
                           r.getHeight() + 2);
    else
        g.reduceClipRegion(r.getX() - 1, r.getY() - 1, half + 1, r.getHeight() + 2);
    drawSwitchShape(*lf, g, r, on, getLineWidth(), flags);
}

KATriToggleButton::KATriToggleButton(KAWidgetContainer* parent) : KAButton(parent)
{
    setOpaque(false);
}

int KATriToggleButton::nextPosition(float value)
{
    // The stored value may come from anywhere: its whole part is taken with saturation (a NaN
    // counts as 0), and a step that leaves 0 .. 2 starts the cycle again at 0.
    const double whole = std::isnan(value) ? 0.0 : std::trunc(std::clamp(double(value), -4.0, 4.0));
    // Examples: 0 gives 1, 1 gives 2, and 2 gives 3, which wraps to 0. A value of -0.5 truncates
    // to 0 and gives 1. A value of 4.7 is capped at 4, gives 5 and wraps to 0.
    const int next = static_cast<int>(whole) + 1;
    return next < 0 || next > 2 ? 0 : next;
}

void KATriToggleButton::clicked()
{
    // The next position is stored before sendEdit, which sends the stored value.
    setPropertyImmediate(kValue, static_cast<float>(nextPosition(getFloatProperty(kValue))));
    sendEdit();
}

void KATriToggleButton::resizeWidget(const KARect& bounds, int gridUnit)
{
    KAWidget::resizeWidget(
        KARect(bounds.x + 1.0f, bounds.y + 1.0f, bounds.z - 1.0f, bounds.w - 2.0f), gridUnit);
    // The three-way switch draws with twice the toggle's line width.
    lineWidth_ = static_cast<float>(gridUnit) / 64.0f;
}

int KATriToggleButton::getShapeSide() const
{
    return evenSide(static_cast<float>(getGridUnit()) * 0.22f);
}

void KATriToggleButton::paint(juce::Graphics& g)
{
    KALookAndFeel* lf = getKALookAndFeel();
    const int side = getShapeSide();
    if (lf == nullptr || side <= 0) return;
    const juce::Rectangle<int> r = switchSquare(*this, side);
    const float alpha = shapeAlpha();
    const int flags = isDown() && isOver() ? kSunk : 0;
    drawSwitchShape(*lf, g, r, switchColours(*this, false, alpha), getLineWidth(), flags);
    // The lit third shows the position; a stored value outside 0 .. 2 lights none.
    const float value = getFloatProperty(kValue);
    // The range check also keeps the int conversion in range. A value of -0.5 passes and truncates
    // to position 0.
    if (!(value > -1.0f && value < 3.0f)) return;
    const int position = static_cast<int>(value);
    // The shape splits into thirds by integer arithmetic. With a side of 12 at position 1, the lit
    // part runs from x+4 to x+8.
    const int left = r.getX() + r.getWidth() * position / 3;
    const int right = r.getX() + r.getWidth() * (position + 1) / 3;
    juce::Graphics::ScopedSaveState save(g);
    // The first third reaches one pixel further left and the last two further right, so that the
    // outer outline lies inside the clip.
    g.reduceClipRegion(position == 0 ? left - 1 : left, r.getY() - 1,
                       right - left + (position == 0 ? 1 : 0) + (position == 2 ? 2 : 0),
                       r.getHeight() + 2);
    drawSwitchShape(*lf, g, r, switchColours(*this, true, alpha), getLineWidth(), flags);
}
