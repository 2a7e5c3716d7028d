// The look-and-feel's drawing: the shared button shape and button texts, and the overrides that
// give JUCE's own components (menus, alert windows, the corner resizer ...) the editor's look.
#include "widgets/LookAndFeel.h"

#include "core/TextUtils.h"
#include "widgets/Widget.h"

#include <algorithm>
#include <cmath>

namespace
{

// A component counts as disabled when it reports itself disabled or when its parent component
// does; a component with no parent is judged by its own flag alone.
bool isDisabled(const juce::Component& c)
{
    return !c.isEnabled() ||
           (c.getParentComponent() != nullptr && !c.getParentComponent()->isEnabled());
}

// The string is built from the text's byte length rather than by scanning for a terminator, so
// exactly lengthInBytes bytes of UTF-8 are read.
juce::String toJuceString(const ka::Text& text)
{
    return juce::String::fromUTF8(text.getText(), text.lengthInBytes());
}

// Gives the script symbol that getFontForScript takes, so the callers below can pick a face that
// has the text's glyphs.
ka::Symbol scriptOf(const juce::String& text)
{
    return ka::textUtils::classifyScript(ka::Text(text.toRawUTF8()));
}

// A line from the path's current point to (ex, ey) with a small triangle in its middle that
// points at the notch target.
void notchedLineTo(juce::Path& path, float ex, float ey, float nx, float ny)
{
    // Draws the edge in three pieces: a line to a point before the edge's midpoint, a line to the
    // notch tip at the target (nx + 0.5, ny - 0.5), a line back to a point just as far past the
    // midpoint, and then the rest of the edge. For example, a top edge from (10.5, 0.5) to (50.5,
    // 0.5) with the target (30, 5) goes to (26.5, 0.5), then to the tip (30.5, 4.5), then to
    // (34.5, 0.5), and on to (50.5, 0.5).
    const juce::Point<float> start = path.getCurrentPosition();
    const float cx = start.x, cy = start.y;
    const float mx = 0.5f * (cx + ex), my = 0.5f * (cy + ey);
    // a is the notch's half-width along a horizontal edge: at most half the edge, and no more than
    // the distance from the edge to the tip, so the sides slope at no less than 45 degrees. On a
    // vertical edge the first term is 0, so a is 0.
    float a = std::min(std::fabs(ex - cx) * 0.5f, std::fabs(my - (ny - 0.5f)));
    // b plays the same part for vertical edges; on a horizontal edge its first term is 0, so b is
    // 0 there.
    float b = std::min(std::fabs(ey - cy) * 0.5f, std::fabs(mx - (nx + 0.5f)));
    // The signs are flipped when the edge runs toward larger coordinates, so that mx + a and my +
    // b always fall before the midpoint in the direction of travel.
    if (cx < ex) a = -a;
    if (cy < ey) b = -b;
    // Whole-pixel offsets keep both base points on pixel centres once 0.5 is added.
    a = std::floor(a);
    b = std::floor(b);
    path.lineTo(std::floor(mx + a) + 0.5f, std::floor(my + b) + 0.5f);
    path.lineTo(nx + 0.5f, ny - 0.5f);
    path.lineTo(std::floor(mx - a) + 0.5f, std::floor(my - b) + 0.5f);
    path.lineTo(ex, ey);
}

// Runs along one side of the outline to (ex, ey), with or without the notch; makeButtonPath calls
// it once for each of the top, right and bottom sides.
void edgeTo(juce::Path& path, float ex, float ey, bool notch, float nx, float ny)
{
    if (notch)
        notchedLineTo(path, ex, ey, nx, ny);
    else
        path.lineTo(ex, ey);
}

// Quarter and half turns for addCentredArc, whose angles are measured clockwise from twelve
// o'clock.
constexpr float kHalfPi = juce::MathConstants<float>::halfPi;
constexpr float kPi = juce::MathConstants<float>::pi;

} // namespace

// Button shape

void KALookAndFeel::makeButtonPath(juce::Path& path, float x, float y, float w, float h, float r,
                                   int flags, float nx, float ny)
{
    // The outline is snapped to pixel centres so that a one-pixel stroke lands on whole pixels: x
    // = 3.7 and w = 20.4 give left = 3.5 and right = 3.5 + 20 - 1 = 22.5, so the stroke covers
    // pixels 3 to 22, which is twenty columns.
    const float left = std::floor(x) + 0.5f;
    const float top = std::floor(y) + 0.5f;
    const float right = left + std::floor(w) - 1.0f;
    const float bottom = top + std::floor(h) - 1.0f;

    // Each corner is either a sharp point or a quarter arc of radius r. The top-left arc runs from
    // nine to twelve o'clock and joins the path's current point, so the outline stays one
    // connected subpath.
    if (flags & squareTopLeft)
        path.startNewSubPath(left, top);
    else
    {
        path.startNewSubPath(left, top + r);
        path.addCentredArc(left + r, top + r, r, r, 0.0f, -kHalfPi, 0.0f, false);
    }
    // The start point is kept so that a notched left edge can end exactly where the outline began;
    // without a left notch, closeSubPath draws the straight left edge instead.
    const juce::Point<float> start(left, (flags & squareTopLeft) ? top : top + r);

    // The top edge runs to the top-right corner or to the start of its arc; the arc then turns
    // down to the right edge, from twelve to three o'clock.
    if (flags & squareTopRight)
        edgeTo(path, right, top, flags & notchTop, nx, ny);
    else
    {
        edgeTo(path, right - r, top, flags & notchTop, nx, ny);
        path.addCentredArc(right - r, top + r, r, r, 0.0f, 0.0f, kHalfPi, false);
    }

    // The right edge and the bottom-right arc, from three to six o'clock.
    if (flags & squareBottomRight)
        edgeTo(path, right, bottom, flags & notchRight, nx, ny);
    else
    {
        edgeTo(path, right, bottom - r, flags & notchRight, nx, ny);
        path.addCentredArc(right - r, bottom - r, r, r, 0.0f, kHalfPi, kPi, false);
    }

    // The bottom edge runs leftward and the bottom-left arc turns up, from six to nine o'clock, so
    // the outline goes round clockwise on screen.
    if (flags & squareBottomLeft)
        edgeTo(path, left, bottom, flags & notchBottom, nx, ny);
    else
    {
        edgeTo(path, left + r, bottom, flags & notchBottom, nx, ny);
        path.addCentredArc(left + r, bottom - r, r, r, 0.0f, kPi, kPi + kHalfPi, false);
    }

    // The left edge goes back to where the outline started: the corner itself when it is
    // square, the end of its arc when it is rounded.
    if (flags & notchLeft) notchedLineTo(path, start.x, start.y, nx, ny);
    path.closeSubPath();
}

// Returns without drawing for a width that is zero, negative or NaN, and for any non-finite
// coordinate. Only the low eight bits of the flags reach the path; the sunk, glow and flat bits
// steer the shading below.
void KALookAndFeel::drawButtonShape(juce::Graphics& g, float x, float y, float w, float h, float r,
                                    juce::Colour fill, juce::Colour outline, float lineWidth,
                                    int flags, float nx, float ny)
{
    if (!(w > 0.0f) || !std::isfinite(w) || !std::isfinite(h) || !std::isfinite(x) ||
        !std::isfinite(y))
        return;

    juce::Path path;
    makeButtonPath(path, x, y, w, h, r, flags & 0xFF, nx, ny);

    // The shadow colour is the fill with its saturation doubled (capped at 1) and 0.5 taken off
    // its brightness (floored at 0). For example, a fill of saturation 0.3 and brightness 0.8
    // gives a shadow of 0.6 and 0.3, laid over the fill at 25% alpha for the top colour and at 35%
    // for the bottom one.
    const float s = fill.getSaturation();
    const float b = fill.getBrightness();
    const juce::Colour dark =
        fill.withSaturation(std::min(1.0f, 2.0f * s)).withBrightness(std::max(0.0f, b - 0.5f));
    const juce::Colour topColour = fill.overlaidWith(dark.withMultipliedAlpha(0.25f));
    const juce::Colour bottomColour = fill.overlaidWith(dark.withMultipliedAlpha(0.35f));

    // Without shapeSunk both stops are the plain fill, so the body is a single colour; sunk bodies
    // shade from the top colour to the bottom one unless shapeFlat makes both stops the top
    // colour.
    juce::Colour c1 = fill, c2 = fill;
    if (flags & shapeSunk)
    {
        c1 = topColour;
        c2 = bottomColour;
    }
    if (flags & shapeFlat) c2 = c1;

    // e holds each end colour solid over about two pixels, but never over less than an eighth of
    // the height at each end: h = 32 gives 0.0625, raised to 0.125, so the body is solid c1 down
    // to 0.125 and solid c2 from 0.875, with the blend in between. With h = 4, e is 0.5 and both
    // inner stops meet in the middle.
    const float e = std::clamp(2.0f / h, 0.125f, 1.0f);
    juce::ColourGradient body(c1, 0.0f, y, c2, 0.0f, y + h + 1.0f, false);
    if (e > 0.0f) body.addColour(e, c1);
    if (e < 1.0f) body.addColour(1.0 - e, c2);
    g.setGradientFill(body);
    g.fillPath(path);

    // The inner shadow for a pressed button: up to six rings, fewer on narrow bodies (a quarter of
    // the width), clipped to the body so that only their inner parts show.
    if (flags & shapeSunk)
    {
        const int n = static_cast<int>(std::min(6.0f, 0.25f * w));
        // k pushes the rings outward on the sides: with n = 6, k is 1. Each ring is shifted down
        // by i, pulled in by i on each side and rounded by r + i, and is twice as tall as the
        // body, so its bottom edge lies outside the clip and only the top and sides get shadow.
        const int k = static_cast<int>(0.25f * static_cast<float>(n));
        juce::Graphics::ScopedSaveState state(g);
        g.reduceClipRegion(path);
        for (int i = 0; i < n; ++i)
        {
            juce::Path ring;
            const float fi = static_cast<float>(i), fk = static_cast<float>(k);
            makeButtonPath(ring, x + fi - fk, y + fi, w - 2.0f * fi + 2.0f * fk, 2.0f * h, r + fi,
                           flags & 0xFF, nx, ny);
            // The alpha falls off with the cube of the remaining rings: with n = 6 it is 0.25 for
            // the outermost ring and 0.25 x 0.125 = 0.031 at i = 3.
            const float f = static_cast<float>(n - i) / static_cast<float>(n);
            g.setColour(dark.withAlpha(0.25f * f * f * f));
            g.strokePath(ring, juce::PathStrokeType(2.0f));
        }
    }

    // A radial gradient from the body's centre out to its top-left corner: a half-white tint of
    // the fill at 25% alpha in the middle, the fill at half alpha at three quarters of the way,
    // and the outline colour at half alpha at the corner's distance.
    if (flags & shapeGlow)
    {
        const juce::Point<float> centre = path.getBounds().getCentre();
        const juce::Colour glowCentre =
            fill.overlaidWith(juce::Colours::white.withAlpha(0.5f)).withMultipliedAlpha(0.25f);
        juce::ColourGradient glow(glowCentre, centre.x, centre.y, outline.withMultipliedAlpha(0.5f),
                                  x, y, true);
        glow.addColour(0.75, fill.withMultipliedAlpha(0.5f));
        g.setGradientFill(glow);
        g.fillPath(path);
    }

    // Thinner outlines are skipped. Mitered joins keep the notch tips and square corners sharp.
    if (lineWidth > 0.05f)
    {
        g.setColour(outline);
        g.strokePath(path, juce::PathStrokeType(lineWidth, juce::PathStrokeType::mitered,
                                                juce::PathStrokeType::butt));
    }
}

// The rectangle overload adds its own guard on the height and passes the rest on unchanged.
void KALookAndFeel::drawButtonShape(juce::Graphics& g, const KARect& rect, float r,
                                    juce::Colour fill, juce::Colour outline, float lineWidth,
                                    int flags, float nx, float ny)
{
    if (!(rect.height() > 0.0f)) return;
    drawButtonShape(g, rect.x, rect.y, rect.width(), rect.height(), r, fill, outline, lineWidth,
                    flags, nx, ny);
}

// Fills the whole component with square corners. withAlpha replaces the colour's own alpha, so a
// disabled button is drawn at 0.33 in both fill and outline whatever alpha the colour carried.
void KALookAndFeel::drawButtonBackgroundShape(juce::Graphics& g, juce::Component& button,
                                              juce::Colour colour, bool firstState,
                                              bool secondState, float lineWidth)
{
    if (button.getHeight() <= 0) return;
    const float alpha = isDisabled(button) ? 0.33f : 1.0f;
    drawButtonShape(g, 0.0f, 0.0f, static_cast<float>(button.getWidth()),
                    static_cast<float>(button.getHeight()), 0.0f, colour.withAlpha(alpha),
                    findColour(outlineColourId).withAlpha(alpha), lineWidth,
                    (firstState && secondState) ? shapeSunk : 0);
}

// With a positive size factor the text is 0.66 of the factor in grid units, kept between a quarter
// and two units: factor 1 on a 24-pixel grid gives 15.84, floored to 15; factor 5 is held at 2 x
// 24 = 48. Otherwise it is 0.66 of the component's height, or 0 without a component.
int KALookAndFeel::getButtonTextSize(const KAWidget& button) const
{
    const float factor = button.getSizeFactor();
    float size;
    if (factor > 0.0f)
        size = std::clamp(factor * 0.66f, 0.25f, 2.0f) * static_cast<float>(button.getGridUnit());
    else
    {
        const juce::Component* c = button.getComponent();
        size = c != nullptr ? static_cast<float>(c->getHeight()) * 0.66f : 0.0f;
    }
    // A non-finite size gives 0, and the result never exceeds 10000 pixels.
    return std::isfinite(size) ? static_cast<int>(std::floor(std::clamp(size, 0.0f, 10000.0f))) : 0;
}

// Draws nothing when the widget has no component. The font follows the text's script, so a CJK
// label gets a face that has its glyphs.
void KALookAndFeel::drawButtonText(juce::Graphics& g, KAWidget& button, juce::Colour colour)
{
    juce::Component* c = button.getComponent();
    if (c == nullptr) return;
    g.setColour(colour.withAlpha(isDisabled(*c) ? 0.33f : 1.0f));
    const juce::String text = toJuceString(button.getTextProperty("processed_text"));
    const juce::Font font =
        getFontForScript(scriptOf(text), static_cast<float>(getButtonTextSize(button)));
    // A margin of one sixteenth of a grid unit, truncated: 1 pixel on a 24-pixel grid. The text is
    // centred on one line and never squeezed.
    const int m = static_cast<int>(static_cast<float>(gridUnitSize_) * 0.0625f);
    drawFittedTextRuns(g, text, font, c->getLocalBounds().reduced(m), juce::Justification::centred,
                       1, 1.0f);
}

void KALookAndFeel::drawMenuButtonText(juce::Graphics& g, KAWidget& menuButton, juce::Colour colour)
{
    juce::Component* c = menuButton.getComponent();
    if (c == nullptr) return;
    g.setColour(colour);
    const juce::String text = toJuceString(menuButton.getTextProperty("processed_text"));
    const juce::Font font =
        getFontForScript(scriptOf(text), static_cast<float>(getButtonTextSize(menuButton)));
    // The text runs from H/2 to W - H/2, leaving half the height free at each end; the arrow is
    // centred on the text area's right end. With W = 100 and H = 24 the text spans 12 to 88 and
    // the arrow's apex is at (88.5, 15), with a base from 84.5 to 92.5 at y = 11.
    const int W = c->getWidth(), H = c->getHeight();
    const int m = static_cast<int>(static_cast<float>(gridUnitSize_) * 0.0625f);
    drawFittedTextRuns(g, text, font, {H / 2, m, W - H, H - 2 * m},
                       juce::Justification::centredLeft, 1, 1.0f);

    const float apexX = static_cast<float>(H / 2 + W - H) + 0.5f;
    const float apexY = static_cast<float>(H / 2 + H / 8);
    const float side = static_cast<float>(H / 6);
    juce::Path arrow;
    arrow.addTriangle(apexX - side, apexY - side, apexX + side, apexY - side, apexX, apexY);
    g.fillPath(arrow);
}

// Draws nothing unless the diameter exceeds the outline's thickness. The sphere is built in four
// layers: the body, a highlight, a darkened rim and an outline.
void KALookAndFeel::drawGlassSphere(juce::Graphics& g, float x, float y, float d,
                                    juce::Colour colour, float outlineThickness)
{
    if (!(d > outlineThickness)) return;
    juce::Path circle;
    circle.addEllipse(x, y, d, d);

    // The body is a vertical gradient: a pale tint of the colour at the top and bottom, and the
    // colour at full strength over white at 40% of the way down.
    const juce::Colour end = juce::Colours::white.overlaidWith(colour.withMultipliedAlpha(0.3f));
    juce::ColourGradient body(end, 0.0f, y, end, 0.0f, y + d, false);
    body.addColour(0.4, juce::Colours::white.overlaidWith(colour));
    g.setGradientFill(body);
    g.fillPath(circle);

    // The highlight is an ellipse across the upper part of the sphere, white at its top and fading
    // out by 30% of the way down.
    g.setGradientFill(juce::ColourGradient(juce::Colours::white, 0.0f, y + d * 0.06f,
                                           juce::Colours::transparentWhite, 0.0f, y + d * 0.3f,
                                           false));
    g.fillEllipse(x + d * 0.2f, y + d * 0.05f, d * 0.6f, d * 0.4f);

    // The rim gradient runs from the centre out to the left edge, so its radius is d / 2. It stays
    // clear to 70% of the radius, darkens at 80%, and reaches its darkest at the edge, where the
    // alpha scales with the outline's thickness and the colour's alpha.
    juce::ColourGradient rim(
        juce::Colours::transparentBlack, x + d * 0.5f, y + d * 0.5f,
        juce::Colours::black.withAlpha(0.5f * outlineThickness * colour.getFloatAlpha()), x,
        y + d * 0.5f, true);
    rim.addColour(0.7, juce::Colours::transparentBlack);
    rim.addColour(0.8, juce::Colours::black.withAlpha(std::min(1.0f, 0.1f * outlineThickness)));
    g.setGradientFill(rim);
    g.fillPath(circle);

    // The final outline is half-alpha black, scaled by the colour's alpha, so a faded colour also
    // gives a faded outline.
    g.setColour(juce::Colours::black.withAlpha(0.5f * colour.getFloatAlpha()));
    g.drawEllipse(x, y, d, d, outlineThickness);
}

void KALookAndFeel::drawTickBoxShape(juce::Graphics& g, juce::Component& component, float x,
                                     float y, float w, float h, bool ticked, bool enabled,
                                     bool mouseOver, bool buttonDown)
{
    // The sphere is 0.7 of the box's width, placed at the box's left and centred vertically. Its
    // outline is 0.3 thick when disabled, 1.1 under the mouse or while pressed, and 0.5 otherwise.
    const float d = 0.7f * w;
    juce::Colour colour = component.findColour(juce::TextButton::buttonColourId);
    if (!enabled) colour = colour.withMultipliedAlpha(0.5f);
    const float outline = !enabled ? 0.3f : ((mouseOver || buttonDown) ? 1.1f : 0.5f);
    drawGlassSphere(g, x, y + (h - d) * 0.5f, d, ka::highlightColour(colour, true), outline);

    if (ticked)
    {
        juce::Path tick;
        tick.startNewSubPath(1.5f, 3.0f);
        tick.lineTo(3.0f, 6.0f);
        tick.lineTo(6.0f, 0.0f);
        // One ninth of the box per unit, centred on the sphere.
        const float scale = w / 9.0f;
        // The tick's path spans 1.5 to 6 across and 0 to 6 down, so its middle is at (3.75, 3) in
        // path units; subtracting that, scaled, puts the tick's middle at (x + d / 2, y + h / 2),
        // the centre of the sphere.
        const float cx = x + 0.5f * d - 3.75f * scale, cy = y + 0.5f * h - 3.0f * scale;
        g.setColour(enabled ? juce::Colours::black : juce::Colours::grey);
        g.strokePath(tick, juce::PathStrokeType(2.5f),
                     juce::AffineTransform::scale(scale).translated(cx, cy));
    }
}

// Pop-up menus

void KALookAndFeel::drawPopupMenuBackground(juce::Graphics& g, int, int height)
{
    // A vertical gradient from the edge colour at the top to the body colour at the bottom, over
    // the menu's whole height; the width is not needed for a fill.
    g.setGradientFill(juce::ColourGradient(findColour(backgroundEdgeColourId), 0.0f, 0.0f,
                                           findColour(backgroundColourId), 0.0f,
                                           static_cast<float>(height), false));
    g.fillAll();
}

void KALookAndFeel::drawPopupMenuItem(juce::Graphics& g, const juce::Rectangle<int>& area,
                                      bool isSeparator, bool isActive, bool isHighlighted,
                                      bool isTicked, bool hasSubMenu, const juce::String& text,
                                      const juce::String& shortcutKeyText,
                                      const juce::Drawable* icon, const juce::Colour* textColour)
{
    // A separator is a one-pixel line in the text colour, inset 5 pixels on each side, at the
    // middle of the item: with a height of 10 the line sits at y = 4.
    if (isSeparator)
    {
        juce::Rectangle<int> r = area.reduced(5, 0);
        r.removeFromTop(r.getHeight() / 2 - 1);
        g.setColour(findColour(textColourId));
        g.fillRect(r.removeFromTop(1));
        return;
    }

    // An explicit item colour is used unless the item is highlighted, in which case the menu's
    // highlighted text colour replaces it.
    juce::Colour colour =
        textColour != nullptr ? *textColour : findColour(juce::PopupMenu::textColourId);
    juce::Rectangle<int> r = area.reduced(1);
    if (isHighlighted)
    {
        g.setColour(findColour(juce::PopupMenu::highlightedBackgroundColourId));
        g.fillRect(r);
        colour = findColour(juce::PopupMenu::highlightedTextColourId);
    }
    g.setColour(colour);
    // Inactive items draw their icon, tick, arrow and text at 30% opacity.
    if (!isActive) g.setOpacity(0.3f);

    // The text height is the item's height over 1.3: 26 pixels give a 20-pixel font, in a face
    // chosen for the text's script.
    juce::Font font = getFontForScript(scriptOf(text), static_cast<float>(area.getHeight()) / 1.3f);

    // The icon column is taken from the left of every item, even one with no icon or tick, so that
    // all item texts line up: 5/4 of a 24-pixel item is 30 pixels, inset 3 on each side.
    const juce::Rectangle<float> iconArea =
        r.removeFromLeft(area.getHeight() * 5 / 4).reduced(3).toFloat();
    if (icon != nullptr)
    {
        icon->drawWithin(
            g, iconArea,
            juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize, 1.0f);
    }
    else if (isTicked)
    {
        const juce::Path tick = getTickShape(1.0f);
        g.fillPath(tick, tick.getTransformToScaleToFit(iconArea, true));
    }

    if (hasSubMenu)
    {
        // The arrow's size follows the menu font's ascent rather than this item's font, so every
        // submenu arrow is the same size. A strip as wide as the arrow is tall is removed from the
        // right, and a right-pointing triangle 0.6 as wide as it is tall is drawn from the strip's
        // left edge.
        const float arrowH = 0.6f * getPopupMenuFont().getAscent();
        const int strip = static_cast<int>(arrowH);
        const auto arrowArea = r.removeFromRight(strip);
        const float ax = static_cast<float>(arrowArea.getX());
        const float cy = static_cast<float>(r.getCentreY());
        juce::Path arrow;
        arrow.addTriangle(ax, cy - arrowH * 0.5f, ax, cy + arrowH * 0.5f, ax + 0.6f * arrowH, cy);
        g.fillPath(arrow);
    }

    // A 3-pixel gap on the right; the item text may then be squeezed down to JUCE's default
    // minimum scale before it is cut.
    r.removeFromRight(3);
    drawFittedTextRuns(g, text, font, r, juce::Justification::centredLeft, 1,
                       juce::Font::getDefaultMinimumHorizontalScaleFactor());

    if (shortcutKeyText.isNotEmpty())
    {
        // The shortcut is drawn right-aligned in the same area as the item text, at three quarters
        // of the text's height and slightly narrowed, on one line and unsqueezed.
        juce::Font small = font.withHeight(font.getHeight() * 0.75f);
        small.setHorizontalScale(0.95f);
        drawFittedTextRuns(g, shortcutKeyText, small, r, juce::Justification::centredRight);
    }
}

juce::Font KALookAndFeel::getPopupMenuFont()
{
    // Menu items get the font table's menu entry; the item text itself is drawn in
    // getFontForScript's font, but the submenu arrow and the ideal item size are measured with
    // this font.
    return fonts_[fontMenu];
}

void KALookAndFeel::drawPopupMenuUpDownArrow(juce::Graphics& g, int width, int height,
                                             bool isScrollUpArrow)
{
    // The strip fades from the menu background at its middle to transparent at its inner edge: the
    // bottom for the up arrow and the top for the down arrow, where the items continue.
    const juce::Colour background = findColour(juce::PopupMenu::backgroundColourId);
    const float h = static_cast<float>(height);
    g.setGradientFill(juce::ColourGradient(background, 0.0f, h * 0.5f, background.withAlpha(0.0f),
                                           0.0f, isScrollUpArrow ? h : 0.0f, false));
    g.fillRect(1, 1, width - 2, height - 2);

    // The triangle is 0.6 of the height wide. The up arrow's tip is at 0.3 of the height with its
    // base at 0.6; the down arrow is mirrored, with its tip at 0.7 and its base at 0.4.
    const float cx = static_cast<float>(width) * 0.5f;
    const float half = 0.3f * h;
    const float tipY = isScrollUpArrow ? 0.3f * h : 0.7f * h;
    const float baseY = isScrollUpArrow ? 0.6f * h : 0.4f * h;
    juce::Path arrow;
    arrow.addTriangle(cx, tipY, cx + half, baseY, cx - half, baseY);
    g.setColour(findColour(juce::PopupMenu::textColourId).withAlpha(0.5f));
    g.fillPath(arrow);
}

void KALookAndFeel::getIdealPopupMenuItemSize(const juce::String& text, bool,
                                              int standardMenuItemHeight, int& idealWidth,
                                              int& idealHeight)
{
    // The measuring font is the menu font at a height of floor(0.85 x standard) + 0.75: for a
    // standard height of 24 that is 20.75. The standard height is kept when it is 1 or more;
    // otherwise the height is 1.3 font heights.
    juce::Font font = getPopupMenuFont();
    font.setHeight(std::floor(0.85f * static_cast<float>(standardMenuItemHeight)) + 0.75f);
    idealHeight = standardMenuItemHeight >= 1 ? standardMenuItemHeight
                                              : juce::roundToInt(1.3f * font.getHeight());
    // The width adds two item heights to the text, leaving room for the icon column on the left
    // and the submenu arrow on the right. The separator flag is not consulted, so separators are
    // sized like items.
    idealWidth = static_cast<int>(std::ceil(getTextRunsWidth(text, font))) + 2 * idealHeight;
}

int KALookAndFeel::getMenuWindowFlags()
{
    // Pop-up menu windows get a drop shadow and no other window flags.
    return juce::ComponentPeer::windowHasDropShadow;
}

void KALookAndFeel::drawMenuBarBackground(juce::Graphics& g, int width, int height, bool,
                                          juce::MenuBarComponent& bar)
{
    // The bar is drawn as one button body that reaches 4 pixels past each side, so that its side
    // outlines fall outside the bar and only the top and bottom lines show. The colour is the menu
    // background darkened to 0.9 of its brightness.
    drawButtonShape(g, -4.0f, 0.0f, static_cast<float>(width + 8), static_cast<float>(height), 0.0f,
                    ka::highlightColour(bar.findColour(juce::PopupMenu::backgroundColourId), false),
                    findColour(outlineColourId), 1.0f, 0);
}

int KALookAndFeel::getDefaultMenuBarHeight()
{
    // A fixed 24-pixel bar.
    return 24;
}

int KALookAndFeel::getMenuBarItemWidth(juce::MenuBarComponent& bar, int index,
                                       const juce::String& text)
{
    // The text's width plus the bar's height, so the padding around each item grows with the bar:
    // a 24-pixel bar adds 24 pixels to every title.
    return static_cast<int>(std::ceil(getTextRunsWidth(text, getMenuBarFont(bar, index, text)))) +
           bar.getHeight();
}

juce::Font KALookAndFeel::getMenuBarFont(juce::MenuBarComponent& bar, int, const juce::String&)
{
    // The menu bar uses JUCE's default font at 0.7 of the bar's height, not the embedded faces.
    return juce::Font(static_cast<float>(bar.getHeight()) * 0.7f);
}

void KALookAndFeel::drawMenuBarItem(juce::Graphics& g, int width, int height, int index,
                                    const juce::String& text, bool isMouseOverItem, bool isMenuOpen,
                                    bool, juce::MenuBarComponent& bar)
{
    // A disabled bar uses its text colour at half alpha; an open or hovered item uses the
    // highlighted text colour. The title is centred and may be squeezed.
    if (!bar.isEnabled())
        g.setColour(bar.findColour(juce::PopupMenu::textColourId).withMultipliedAlpha(0.5f));
    else if (isMenuOpen || isMouseOverItem)
        g.setColour(bar.findColour(juce::PopupMenu::highlightedTextColourId));
    else
        g.setColour(bar.findColour(juce::PopupMenu::textColourId));
    drawFittedTextRuns(g, text, getMenuBarFont(bar, index, text), {0, 0, width, height},
                       juce::Justification::centred, 1,
                       juce::Font::getDefaultMinimumHorizontalScaleFactor());
}

// Alert windows

juce::AlertWindow*
KALookAndFeel::createAlertWindow(const juce::String& title, const juce::String& message,
                                 const juce::String& button1, const juce::String& button2,
                                 const juce::String& button3, juce::MessageBoxIconType,
                                 int numButtons, juce::Component* associatedComponent)
{
    // The icon type is ignored: the window is always made without an icon. The caller owns the
    // returned window.
    auto* window = new KAAlertWindow(title, message, associatedComponent);
    // The buttons measure themselves in this look-and-feel's fonts.
    window->setLookAndFeel(this);

    // JUCE's keys: one button answers return and escape; of two, return takes the first and
    // escape the second; each takes its first letter unless both start with the same one.
    if (numButtons == 1)
    {
        // The second argument is the value the window returns. A single button returns 0. With two
        // buttons the first returns 1 and the second 0; with three they return 1, 2 and 0, so
        // escape always gives 0. Any other button count adds no buttons.
        window->addButton(button1, 0, juce::KeyPress(juce::KeyPress::escapeKey),
                          juce::KeyPress(juce::KeyPress::returnKey));
    }
    else
    {
        // The shortcut is the lower-cased first character of each name.
        const juce::KeyPress first(
            static_cast<int>(juce::CharacterFunctions::toLowerCase(button1[0])), 0, 0);
        juce::KeyPress second(static_cast<int>(juce::CharacterFunctions::toLowerCase(button2[0])),
                              0, 0);
        // When both names start with the same letter, the first button keeps the letter and the
        // second gets none: "Save" and "Skip" leave the letter s to "Save" alone.
        if (first == second) second = juce::KeyPress();
        if (numButtons == 2)
        {
            window->addButton(button1, 1, juce::KeyPress(juce::KeyPress::returnKey), first);
            window->addButton(button2, 0, juce::KeyPress(juce::KeyPress::escapeKey), second);
        }
        else if (numButtons == 3)
        {
            window->addButton(button1, 1, first);
            window->addButton(button2, 2, second);
            window->addButton(button3, 0, juce::KeyPress(juce::KeyPress::escapeKey));
        }
    }
    // JUCE laid the window out for its own text layout with every button added; ours replaces it.
    window->layOut();
    return window;
}

void KALookAndFeel::drawAlertBox(juce::Graphics& g, juce::AlertWindow& alert,
                                 const juce::Rectangle<int>& textArea, juce::TextLayout& layout)
{
    // A KAAlertWindow's title and message are drawn from the lines and areas that its layOut
    // worked out, in the same fonts it measured with, so each line fits its area. The number of
    // lines is passed as the line limit, so the wrapping is kept and nothing is rewrapped.
    g.fillAll(alert.findColour(juce::AlertWindow::backgroundColourId));
    const juce::Colour text = findColour(textColourId);
    if (auto* window = dynamic_cast<KAAlertWindow*>(&alert))
    {
        g.setColour(text);
        const auto justification = juce::Justification::centredTop;
        const juce::StringArray& title = window->getTitleLines();
        if (!title.isEmpty())
            drawFittedTextRuns(g, title.joinIntoString("\n"), getAlertWindowTitleFont(),
                               window->getTitleArea(), justification, title.size());
        const juce::StringArray& message = window->getMessageLines();
        if (!message.isEmpty())
            drawFittedTextRuns(g, message.joinIntoString("\n"), getAlertWindowMessageFont(),
                               window->getMessageArea(), justification, message.size());
    }
    else
    {
        // A window made without this look-and-feel's help: its layout carries the colour the
        // window gave it; the text here is always the scheme's.
        juce::TextLayout recoloured(layout);
        for (int i = 0; i < recoloured.getNumLines(); ++i)
            for (auto* run : recoloured.getLine(i).runs) run->colour = text;
        // The copy is drawn in the area JUCE worked out; only the colour of its runs changes.
        recoloured.draw(g, textArea.toFloat());
    }
    // A one-pixel outline round the whole window in the window's outline colour.
    g.setColour(alert.findColour(juce::AlertWindow::outlineColourId));
    g.drawRect(alert.getLocalBounds(), 1);
}

int KALookAndFeel::getAlertBoxWindowFlags()
{
    // Alert windows show on the taskbar and cast a drop shadow.
    return juce::ComponentPeer::windowAppearsOnTaskbar | juce::ComponentPeer::windowHasDropShadow;
}

int KALookAndFeel::getAlertWindowButtonHeight()
{
    // Fixed 20-pixel buttons, whatever the font.
    return 20;
}

juce::Font KALookAndFeel::getAlertWindowMessageFont()
{
    // The message uses the font table's small entry; the title uses JUCE's
    // getAlertWindowTitleFont, which this class does not override.
    return fonts_[fontSmall];
}

juce::Font KALookAndFeel::getAlertWindowFont()
{
    return fonts_[fontTitle];
}

// Buttons, labels and the rest

juce::Font KALookAndFeel::getTextButtonFont(juce::TextButton&, int)
{
    // The same small font at every button height.
    return fonts_[fontSmall];
}

int KALookAndFeel::getTextButtonWidthToFitText(juce::TextButton& button, int buttonHeight)
{
    // The text's run width plus the button's height: a 20-pixel button whose text measures 40
    // pixels is 60 wide.
    return juce::roundToInt(
               getTextRunsWidth(button.getButtonText(), getTextButtonFont(button, buttonHeight))) +
           buttonHeight;
}

// JUCE's placing of a text button's text, drawn as runs.
void KALookAndFeel::drawButtonText(juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    const juce::Font font = getTextButtonFont(button, button.getHeight());
    // The colour follows the toggle state and drops to half alpha when the button is disabled.
    g.setColour(button
                    .findColour(button.getToggleState() ? juce::TextButton::textColourOnId
                                                        : juce::TextButton::textColourOffId)
                    .withMultipliedAlpha(button.isEnabled() ? 1.0f : 0.5f));
    // The indents follow JUCE's: yIndent is at most 4 pixels, and each side indent is at most 0.6
    // of the font height, smaller on a side joined to another button. For an 80 x 20 button with a
    // 12-pixel font: yIndent 4, cornerSize 10, fontHeight 7, both indents min(7, 2 + 5) = 7,
    // giving a text area of (7, 4, 66, 12). The text may take two lines and be squeezed.
    const int yIndent = std::min(4, button.proportionOfHeight(0.3f));
    const int cornerSize = std::min(button.getHeight(), button.getWidth()) / 2;
    const int fontHeight = juce::roundToInt(font.getHeight() * 0.6f);
    const int leftIndent =
        std::min(fontHeight, 2 + cornerSize / (button.isConnectedOnLeft() ? 4 : 2));
    const int rightIndent =
        std::min(fontHeight, 2 + cornerSize / (button.isConnectedOnRight() ? 4 : 2));
    const int textWidth = button.getWidth() - leftIndent - rightIndent;
    if (textWidth > 0)
        drawFittedTextRuns(g, button.getButtonText(), font,
                           {leftIndent, yIndent, textWidth, button.getHeight() - yIndent * 2},
                           juce::Justification::centred, 2,
                           juce::Font::getDefaultMinimumHorizontalScaleFactor());
}

void KALookAndFeel::drawToggleButton(juce::Graphics& g, juce::ToggleButton& button,
                                     bool highlighted, bool down)
{
    // A one-pixel frame in the focused outline colour marks keyboard focus.
    if (button.hasKeyboardFocus(true))
    {
        g.setColour(button.findColour(juce::TextEditor::focusedOutlineColourId));
        g.drawRect(button.getLocalBounds(), 1);
    }
    // The box is the height less 4, at most 20 pixels, placed 4 pixels from the left and centred
    // vertically.
    const float box = static_cast<float>(std::min(button.getHeight() - 4, 20));
    drawTickBoxShape(g, button, 4.0f, (static_cast<float>(button.getHeight()) - box) * 0.5f, box,
                     box, button.getToggleState(), button.isEnabled(), highlighted, down);

    g.setColour(button.findColour(juce::ToggleButton::textColourId));
    // The label is drawn with JUCE's plain fitted text in the default font at 0.6 of the height,
    // at most 15 pixels, not as runs. With a height of 24 the box is 20, the text starts at x = 25
    // and gets 16 pixels of height.
    g.setFont(std::min(15.0f, static_cast<float>(button.getHeight()) * 0.6f));
    if (!button.isEnabled()) g.setOpacity(0.5f);
    const int textX = static_cast<int>(box) + 5;
    g.drawFittedText(button.getButtonText(), textX, 4, button.getWidth() - textX - 2,
                     button.getHeight() - 8, juce::Justification::centredLeft, 10);
}

void KALookAndFeel::changeToggleButtonWidthToFitText(juce::ToggleButton& button)
{
    // The width is worked out with the same font and box size that drawToggleButton uses, plus 14
    // pixels for the gaps around the box and after the text.
    const juce::Font font(std::min(15.0f, static_cast<float>(button.getHeight()) * 0.6f));
    const int box = std::min(button.getHeight() - 4, 20);
    button.setSize(font.getStringWidth(button.getButtonText()) + box + 14, button.getHeight());
}

juce::Font KALookAndFeel::getLabelFont(juce::Label& label)
{
    // A label keeps the font it was given; the look-and-feel imposes none.
    return label.getFont();
}

void KALookAndFeel::drawCornerResizer(juce::Graphics& g, int w, int h, bool, bool)
{
    const float fw = static_cast<float>(w), fh = static_cast<float>(h);
    // The stroke thickness is 7.5% of the smaller side: 1.5 pixels on a 20 x 20 resizer.
    const float t = 0.075f * std::min(fw, fh);
    // The loop runs for i = 0, 0.3, 0.6 and 0.9, giving four diagonals that go from the bottom
    // edge to the right edge, each a light line with a dark one t pixels further in.
    for (float i = 0.0f; i < 1.0f; i += 0.3f)
    {
        g.setColour(juce::Colours::lightgrey);
        g.drawLine(fw * i, fh + 1.0f, fw + 1.0f, fh * i, t);
        g.setColour(juce::Colours::darkgrey);
        g.drawLine(fw * i + t, fh + 1.0f, fw + 1.0f, fh * i + t, t);
    }
}

void KALookAndFeel::drawResizableFrame(juce::Graphics& g, int w, int h,
                                       const juce::BorderSize<int>&)
{
    // A one-pixel frame in the outline colour at half alpha; the border sizes are not used.
    g.setColour(findColour(outlineColourId).withAlpha(0.5f));
    g.drawRect(0, 0, w, h, 1);
}

// Resizable windows get no border.
void KALookAndFeel::drawResizableWindowBorder(juce::Graphics&, int, int,
                                              const juce::BorderSize<int>&, juce::ResizableWindow&)
{
}

void KALookAndFeel::drawScrollbarButton(juce::Graphics& g, juce::ScrollBar& bar, int width,
                                        int height, int direction, bool, bool, bool down)
{
    const float w = static_cast<float>(width), h = static_cast<float>(height);
    juce::Path p;
    // The direction picks the triangle's point: 0 up, 1 right, 2 down, and any other value left.
    if (direction == 0)
        p.addTriangle(w * 0.5f, h * 0.2f, w * 0.1f, h * 0.7f, w * 0.9f, h * 0.7f);
    else if (direction == 1)
        p.addTriangle(w * 0.8f, h * 0.5f, w * 0.3f, h * 0.1f, w * 0.3f, h * 0.9f);
    else if (direction == 2)
        p.addTriangle(w * 0.5f, h * 0.8f, w * 0.1f, h * 0.3f, w * 0.9f, h * 0.3f);
    else
        p.addTriangle(w * 0.2f, h * 0.5f, w * 0.7f, h * 0.1f, w * 0.7f, h * 0.9f);
    juce::Colour c = bar.findColour(juce::ScrollBar::thumbColourId);
    // The thumb colour is brightened while the button is pressed, and the triangle gets a thin
    // half-black outline.
    g.setColour(down ? c.brighter(0.2f) : c);
    g.fillPath(p);
    g.setColour(juce::Colours::black.withAlpha(0.5f));
    g.strokePath(p, juce::PathStrokeType(0.5f));
}

void KALookAndFeel::drawScrollbar(juce::Graphics& g, juce::ScrollBar& bar, int x, int y, int width,
                                  int height, bool vertical, int thumbStart, int thumbSize,
                                  bool isMouseOver, bool)
{
    // The track is always filled; with no thumb size there is nothing more to draw.
    g.setColour(bar.findColour(juce::ScrollBar::trackColourId));
    g.fillRect(x, y, width, height);
    if (thumbSize <= 0) return;
    // The thumb is inset by one pixel on each side across the bar's thickness.
    juce::Rectangle<float> thumb =
        vertical
            ? juce::Rectangle<float>(static_cast<float>(x) + 1.0f, static_cast<float>(thumbStart),
                                     static_cast<float>(width) - 2.0f,
                                     static_cast<float>(thumbSize))
            : juce::Rectangle<float>(static_cast<float>(thumbStart), static_cast<float>(y) + 1.0f,
                                     static_cast<float>(thumbSize),
                                     static_cast<float>(height) - 2.0f);
    const juce::Colour c = bar.findColour(juce::ScrollBar::thumbColourId);
    const juce::Colour shaded = isMouseOver ? c.brighter(0.1f) : c;
    // The gradient runs across the thumb's thickness, 10% darker on the far side, and the whole
    // thumb is brightened under the mouse.
    g.setGradientFill(vertical
                          ? juce::ColourGradient(shaded, thumb.getX(), 0.0f, shaded.darker(0.1f),
                                                 thumb.getRight(), 0.0f, false)
                          : juce::ColourGradient(shaded, 0.0f, thumb.getY(), shaded.darker(0.1f),
                                                 0.0f, thumb.getBottom(), false));
    // A corner radius of half the thickness gives fully round ends: 8 pixels for a 16-pixel-wide
    // thumb.
    const float corner = 0.5f * std::min(thumb.getWidth(), thumb.getHeight());
    g.fillRoundedRectangle(thumb, corner);
}

juce::ImageEffectFilter* KALookAndFeel::getScrollbarEffect()
{
    // No image effect is applied to scroll bars.
    return nullptr;
}

int KALookAndFeel::getMinimumScrollbarThumbSize(juce::ScrollBar& bar)
{
    // Twice the bar's smaller side, which is its thickness: an 18-pixel bar has a thumb of at
    // least 36.
    return 2 * std::min(bar.getWidth(), bar.getHeight());
}

int KALookAndFeel::getDefaultScrollbarWidth()
{
    // An 18-pixel default scroll bar width.
    return 18;
}

int KALookAndFeel::getScrollbarButtonSize(juce::ScrollBar& bar)
{
    // The end buttons are as long as the bar is thick, plus 2 pixels.
    return 2 + (bar.isVertical() ? bar.getWidth() : bar.getHeight());
}

void KALookAndFeel::drawComboBox(juce::Graphics& g, int, int, bool, int buttonX, int buttonY,
                                 int buttonW, int buttonH, juce::ComboBox& box)
{
    // The box is drawn as a button body with the fixed text "Go to..." centred on it; the selected
    // item's text is never shown, since createComboBoxTextBox and positionComboBoxText leave the
    // label no width. A disabled box dims its outline and text to 0.33, but not its fill.
    const float alpha = box.isEnabled() ? 1.0f : 0.33f;
    drawButtonShape(g, static_cast<float>(buttonX), static_cast<float>(buttonY),
                    static_cast<float>(buttonW), static_cast<float>(buttonH), 0.0f,
                    box.findColour(juce::TextButton::buttonColourId),
                    findColour(outlineColourId).withAlpha(alpha), 1.0f, 0);
    g.setColour(findColour(textColourId).withMultipliedAlpha(alpha));
    g.setFont(fonts_[fontSmall].withHeight(0.66f * static_cast<float>(buttonH)));
    g.drawFittedText("Go to...", buttonX, buttonY, buttonW, buttonH, juce::Justification::centred,
                     1);
}

juce::Font KALookAndFeel::getComboBoxFont(juce::ComboBox& box)
{
    // The box's font is 0.8 of its height, never below 0.1; the zero-width label and the box's
    // menu items take this size.
    return fonts_[fontSmall].withHeight(std::max(0.1f, 0.8f * static_cast<float>(box.getHeight())));
}

void KALookAndFeel::drawTreeviewPlusMinusBox(juce::Graphics& g, const juce::Rectangle<float>& area,
                                             juce::Colour, bool isOpen, bool isMouseOver)
{
    // The box is the middle half of the area in each direction.
    const juce::Rectangle<float> box =
        area.reduced(area.getWidth() * 0.25f, area.getHeight() * 0.25f);
    g.setColour(findColour(juce::TreeView::backgroundColourId));
    g.fillRect(box);
    g.setColour(findColour(juce::TreeView::linesColourId).withAlpha(isMouseOver ? 1.0f : 0.7f));
    g.drawRect(box, 1.0f);
    // The bars are at least one pixel thick, or an eighth of the box's width. The horizontal bar
    // (minus) is 60% of the box's width; a closed node adds a vertical bar of 60% of its height,
    // making a plus. With an area of 16 the box is 8 and the bars are 4.8 pixels long and 1 pixel
    // thick.
    const float t = std::max(1.0f, box.getWidth() / 8.0f);
    g.fillRect(
        box.reduced(box.getWidth() * 0.2f, 0.0f).withSizeKeepingCentre(box.getWidth() * 0.6f, t));
    if (!isOpen) g.fillRect(box.withSizeKeepingCentre(t, box.getHeight() * 0.6f));
}

bool KALookAndFeel::areLinesDrawnForTreeView(juce::TreeView&)
{
    // Trees always draw their connecting lines.
    return true;
}

int KALookAndFeel::getTreeViewIndentSize(juce::TreeView&)
{
    // A fixed 15-pixel indent per level.
    return 15;
}

void KALookAndFeel::drawFileBrowserRow(juce::Graphics& g, int width, int height, const juce::File&,
                                       const juce::String& filename, juce::Image*,
                                       const juce::String& fileSizeDescription, const juce::String&,
                                       bool isDirectory, bool isItemSelected, int,
                                       juce::DirectoryContentsDisplayComponent& display)
{
    // Colours come from the list component when the display is one, so colours set on the list
    // apply; otherwise they come from the look-and-feel.
    auto* component = dynamic_cast<juce::Component*>(&display);
    auto colourOf = [&](int id)
    { return component != nullptr ? component->findColour(id) : findColour(id); };
    if (isItemSelected)
    {
        g.setColour(colourOf(juce::DirectoryContentsDisplayComponent::highlightColourId));
        g.fillRect(0, 0, width, height);
    }
    g.setColour(colourOf(juce::DirectoryContentsDisplayComponent::textColourId));
    const juce::Font font = getFontForScript(scriptOf(filename), static_cast<float>(height) * 0.7f);
    g.setFont(font);
    // The name starts after a square as wide as the row is high, plus 4 pixels; the icon itself is
    // not drawn. The name's area stops 60 pixels short of the right edge, leaving room for the
    // size, which ends 4 pixels before it. Folders get a trailing slash and no size.
    const int x = height + 4;
    drawFittedTextRuns(g, isDirectory ? filename + "/" : filename, font,
                       {x, 0, width - x - 60, height}, juce::Justification::centredLeft, 1,
                       juce::Font::getDefaultMinimumHorizontalScaleFactor());
    // The size too: the font of a CJK name has no Latin letters of its own.
    if (!isDirectory)
        drawFittedTextRuns(g, fileSizeDescription, font, {width - 60, 0, 56, height},
                           juce::Justification::centredRight, 1,
                           juce::Font::getDefaultMinimumHorizontalScaleFactor());
}

juce::Button* KALookAndFeel::createFilenameComponentBrowseButton(const juce::String& text)
{
    // A plain text button with a tooltip; the caller owns it.
    auto* button = new juce::TextButton(text);
    button->setTooltip("click to browse for a different file");
    return button;
}

void KALookAndFeel::drawGroupComponentOutline(juce::Graphics& g, int w, int h,
                                              const juce::String& text,
                                              const juce::Justification& justification,
                                              juce::GroupComponent& group)
{
    // The top edge runs through the middle of the title's height, so the title sits on the line.
    const juce::Font font = fonts_[fontSmall];
    const float textH = font.getHeight();
    const float indent = 3.0f, gap = 4.0f, corner = 5.0f;
    const float top = textH * 0.5f;
    const float width = static_cast<float>(w) - 1.0f, height = static_cast<float>(h) - top - 1.0f;
    // The title's gap is its width plus 4 pixels on each side, no wider than the box less four
    // corners, and 0 for an empty title. Left-justified titles start 8 pixels in: on a 200-pixel
    // group a 40-pixel title leaves a gap from 8 to 56.
    const float textW = text.isEmpty() ? 0.0f
                                       : std::min(font.getStringWidthFloat(text) + 2.0f * gap,
                                                  width - 4.0f * corner);
    float textX = corner + indent;
    if (justification.testFlags(juce::Justification::right))
        textX = width - corner - indent - textW;
    else if (justification.testFlags(juce::Justification::horizontallyCentred))
        textX = (width - textW) * 0.5f;

    // The outline starts at the gap's right end and goes round clockwise with rounded corners,
    // ending at the gap's left end, so the line is broken where the title is drawn.
    juce::Path outline;
    outline.startNewSubPath(textX + textW, top);
    outline.lineTo(width - corner, top);
    outline.quadraticTo(width, top, width, top + corner);
    outline.lineTo(width, top + height - corner);
    outline.quadraticTo(width, top + height, width - corner, top + height);
    outline.lineTo(corner, top + height);
    outline.quadraticTo(0.5f, top + height, 0.5f, top + height - corner);
    outline.lineTo(0.5f, top + corner);
    outline.quadraticTo(0.5f, top, corner, top);
    outline.lineTo(textX, top);
    g.setColour(group.findColour(juce::GroupComponent::outlineColourId));
    g.strokePath(outline, juce::PathStrokeType(1.0f));

    g.setColour(group.findColour(juce::GroupComponent::textColourId));
    g.setFont(font);
    g.drawText(text, juce::Rectangle<float>(textX, 0.0f, textW, textH),
               juce::Justification::centred, true);
}

void KALookAndFeel::paintToolbarBackground(juce::Graphics& g, int width, int height, juce::Toolbar&)
{
    // The same gradient as the pop-up menu's, turned over: the body colour at the top and the edge
    // colour at the bottom.
    g.setGradientFill(juce::ColourGradient(findColour(backgroundColourId), 0.0f, 0.0f,
                                           findColour(backgroundEdgeColourId), 0.0f,
                                           static_cast<float>(height), false));
    g.fillRect(0, 0, width, height);
}

// Toolbar buttons get no background of their own.
void KALookAndFeel::paintToolbarButtonBackground(juce::Graphics&, int, int, bool, bool,
                                                 juce::ToolbarItemComponent&)
{
}

void KALookAndFeel::paintToolbarButtonLabel(juce::Graphics& g, int x, int y, int width, int height,
                                            const juce::String& text,
                                            juce::ToolbarItemComponent& component)
{
    // The label colour is looked up through the component's parents, and drops to 0.25 alpha when
    // the item is disabled.
    g.setColour(component.findColour(juce::Toolbar::labelTextColourId, true)
                    .withAlpha(component.isEnabled() ? 1.0f : 0.25f));
    // The font is 0.85 of the height, at most 14 pixels, and the text may take as many lines as
    // whole font heights fit: a 40-pixel label allows 2 lines.
    const float fontHeight = std::min(14.0f, static_cast<float>(height) * 0.85f);
    drawFittedTextRuns(g, text, getFontForScript(scriptOf(text), fontHeight), {x, y, width, height},
                       juce::Justification::centred,
                       std::max(1, static_cast<int>(static_cast<float>(height) / fontHeight)),
                       juce::Font::getDefaultMinimumHorizontalScaleFactor());
}

void KALookAndFeel::drawProgressBar(juce::Graphics& g, juce::ProgressBar& bar, int width,
                                    int height, double progress, const juce::String& text)
{
    // Unknown progress and a finished bar keep the stock drawing (the moving stripes).
    if (!(progress >= 0.0) || progress >= 1.0)
    {
        juce::LookAndFeel_V3::drawProgressBar(g, bar, width, height, progress, text);
        return;
    }
    // The filled width is the progress times the inner width, rounded and kept within it: a
    // 102-pixel bar at 0.5 fills 50 pixels. Only the filled part and the text are painted.
    const int fill = std::clamp(static_cast<int>(std::lround((width - 2) * progress)), 0,
                                std::max(0, width - 2));
    g.setColour(bar.findColour(juce::ProgressBar::foregroundColourId));
    g.fillRect(1, 1, fill, height - 2);
    if (text.isNotEmpty())
    {
        g.setColour(findColour(textColourId));
        g.setFont(fonts_[fontMenu]);
        g.drawText(text, 0, 0, width, height, juce::Justification::centred, false);
    }
}

void KALookAndFeel::drawStretchableLayoutResizerBar(juce::Graphics& g, int w, int h, bool vertical,
                                                    bool isMouseOver, bool isMouseDragging)
{
    // The bar is brighter while hovered or dragged, and darkens across its thickness: across the
    // width for a vertical bar, down the height for a horizontal one.
    const juce::Colour base = findColour(slightlyDarkColourId);
    const juce::Colour c = (isMouseOver || isMouseDragging) ? base.brighter(0.3f) : base;
    g.setGradientFill(vertical ? juce::ColourGradient(c, 0.0f, 0.0f, c.darker(0.2f),
                                                      static_cast<float>(w), 0.0f, false)
                               : juce::ColourGradient(c, 0.0f, 0.0f, c.darker(0.2f), 0.0f,
                                                      static_cast<float>(h), false));
    g.fillAll();
}

// The browser in rows: the folder box with the up button on top (18 pixels), the list below,
// the file name box at the bottom (20 pixels); a preview, when there is one, takes the right third.
void KALookAndFeel::layoutFileBrowserComponent(juce::FileBrowserComponent& browser,
                                               juce::DirectoryContentsDisplayComponent* fileList,
                                               juce::FilePreviewComponent* preview,
                                               juce::ComboBox* currentPathBox,
                                               juce::TextEditor* filenameBox,
                                               juce::Button* goUpButton)
{
    // For a 400 x 300 browser with no preview, the path row spans y 4 to 22, the list y 26 to 272
    // and the name box y 276 to 296.
    constexpr int margin = 4, gap = 4, pathRow = 18, nameRow = 20, upWidth = 40;
    juce::Rectangle<int> area = browser.getLocalBounds().reduced(margin);
    if (preview != nullptr)
    {
        // The preview takes a third of the width left inside the margin, before any row is laid
        // out, so the rows are narrower as well.
        preview->setBounds(area.removeFromRight(area.getWidth() / 3));
        area.removeFromRight(gap);
    }
    juce::Rectangle<int> top = area.removeFromTop(pathRow);
    area.removeFromTop(gap);
    if (goUpButton != nullptr)
    {
        // The up button takes 40 pixels at the right of the top row, and the folder box the rest.
        goUpButton->setBounds(top.removeFromRight(upWidth));
        top.removeFromRight(gap);
    }
    if (currentPathBox != nullptr) currentPathBox->setBounds(top);

    juce::Rectangle<int> bottom = area.removeFromBottom(nameRow);
    area.removeFromBottom(gap);
    if (filenameBox != nullptr)
    {
        // The name box's runs are set again each time the browser is laid out, in a font at 14
        // pixels (0.7 of the row) chosen by the script of the text the box holds at that moment.
        applyTextRuns(*filenameBox, getFontForScript(scriptOf(filenameBox->getText()),
                                                     static_cast<float>(nameRow) * 0.7f));
        filenameBox->setBounds(bottom);
    }
    // The file list gets what is left between the two rows, when it is a component.
    if (auto* list = dynamic_cast<juce::Component*>(fileList)) list->setBounds(area);
}

// The file name box fills the component but for the browse button, as wide as its text, at the
// right.
void KALookAndFeel::layoutFilenameComponent(juce::FilenameComponent& component,
                                            juce::ComboBox* filenameBox, juce::Button* browseButton)
{
    // Nothing is placed unless both parts exist.
    if (filenameBox == nullptr || browseButton == nullptr) return;
    const int h = component.getHeight();
    // The browse button starts at 80 pixels wide; a text button is then resized to its text's run
    // width plus the height, and put flush with the component's right edge. The name box takes the
    // rest, less a 2-pixel gap, and never gets a negative width.
    browseButton->setSize(80, h);
    if (auto* text = dynamic_cast<juce::TextButton*>(browseButton)) text->changeWidthToFitText(h);
    browseButton->setTopRightPosition(component.getWidth(), 0);
    filenameBox->setBounds(0, 0, std::max(0, browseButton->getX() - 2), h);
}

// The title bar takes the menu's shading, a line under it, and the title (with the icon before
// it) in the window's text colour, faded while the window is inactive.
void KALookAndFeel::drawDocumentWindowTitleBar(juce::DocumentWindow& window, juce::Graphics& g,
                                               int w, int h, int titleSpaceX, int titleSpaceW,
                                               const juce::Image* icon, bool drawTitleTextOnLeft)
{
    // An empty title bar draws nothing.
    if (w <= 0 || h <= 0) return;
    const bool active = window.isActiveWindow();
    const float fh = static_cast<float>(h);
    g.setGradientFill(juce::ColourGradient(findColour(backgroundColourId), 0.0f, 0.0f,
                                           findColour(backgroundEdgeColourId), 0.0f, fh, false));
    g.fillRect(0, 0, w, h);
    // A one-pixel line along the bottom in the outline colour at half alpha.
    g.setColour(findColour(outlineColourId).withAlpha(0.5f));
    g.fillRect(0, h - 1, w, 1);

    const juce::String title = window.getName();
    const juce::Font font = getFontForScript(scriptOf(title), fh * 0.65f);
    int iconW = 0;
    // The icon is scaled to the font's height, keeping its proportions, with 4 pixels after it: a
    // 32 x 16 icon beside a 15-pixel font is 30 wide, so iconW is 34.
    const int iconH = static_cast<int>(font.getHeight());
    if (icon != nullptr && icon->getHeight() > 0)
        iconW = icon->getWidth() * iconH / icon->getHeight() + 4;
    // The title and its icon are kept within the title space: they start at its left or are
    // centred in the whole bar but not left of the space, then are pulled back so that they end
    // inside it.
    const int textW =
        std::min(titleSpaceW, static_cast<int>(std::ceil(getTextRunsWidth(title, font))) + iconW);
    int textX = drawTitleTextOnLeft ? titleSpaceX : std::max(titleSpaceX, (w - textW) / 2);
    textX = std::min(textX, titleSpaceX + titleSpaceW - textW);

    // An inactive window draws its icon and title at 0.6 alpha.
    const float alpha = active ? 1.0f : 0.6f;
    if (icon != nullptr && iconW > 0)
    {
        g.setOpacity(alpha);
        g.drawImageWithin(*icon, textX, (h - iconH) / 2, iconW - 4, iconH,
                          juce::RectanglePlacement::centred, false);
        textX += iconW;
    }
    g.setColour(window.findColour(juce::DocumentWindow::textColourId).withMultipliedAlpha(alpha));
    drawFittedTextRuns(g, title, font, {textX, 0, std::max(0, textW - iconW), h},
                       juce::Justification::centredLeft, 1, 1.0f);
}

// The buttons always sit at the right of the title bar: close outermost, then maximise, then
// minimise, square and a little apart.
void KALookAndFeel::positionDocumentWindowButtons(juce::DocumentWindow&, int titleBarX,
                                                  int titleBarY, int titleBarW, int titleBarH,
                                                  juce::Button* minimiseButton,
                                                  juce::Button* maximiseButton,
                                                  juce::Button* closeButton, bool)
{
    // The buttons are square, 4 pixels shorter than the bar, with a gap of a quarter of their size
    // but at least 2 pixels, and start 2 pixels in from the right edge. Missing buttons are
    // skipped and leave no hole: on a 400 x 28 bar the close, maximise and minimise buttons sit at
    // x 374, 344 and 314.
    const int size = std::max(0, titleBarH - 4);
    const int gap = std::max(2, size / 4);
    int x = titleBarX + titleBarW - 2;
    for (juce::Button* button : {closeButton, maximiseButton, minimiseButton})
    {
        if (button == nullptr) continue;
        x -= size;
        button->setBounds(x, titleBarY + 2, size, size);
        x -= gap;
    }
}

// The toolbar's button for the items that do not fit: a double chevron in the text colour,
// the highlight colour under the mouse.
juce::Button* KALookAndFeel::createToolbarMissingItemsButton(juce::Toolbar&)
{
    // Two open V shapes in a 0 to 85 by 0 to 100 box, stroked 14 units wide into a closed outline
    // that can be filled; the button scales it to fit.
    juce::Path chevrons;
    for (float x : {0.0f, 45.0f})
    {
        chevrons.startNewSubPath(x, 0.0f);
        chevrons.lineTo(x + 40.0f, 50.0f);
        chevrons.lineTo(x, 100.0f);
    }
    const juce::Path outline = [&]
    {
        juce::Path stroked;
        juce::PathStrokeType(14.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::square)
            .createStrokedPath(stroked, chevrons);
        return stroked;
    }();
    auto make = [&](juce::Colour colour)
    {
        juce::DrawablePath d;
        d.setPath(outline);
        d.setFill(colour);
        return d;
    };
    // The normal image is in the text colour; the hover and pressed images are both in the
    // highlight colour.
    const juce::DrawablePath normal = make(findColour(textColourId));
    const juce::DrawablePath over = make(findColour(highlightColourId));
    auto* button = new juce::DrawableButton("more items", juce::DrawableButton::ImageFitted);
    button->setImages(&normal, &over, &over);
    return button;
}

// The box's face is the fixed "Go to..." text over the whole box (drawComboBox), so its label
// takes no width; it keeps the box's font, which sets the height of the box's menu items.
juce::Label* KALookAndFeel::createComboBoxTextBox(juce::ComboBox&)
{
    // The label has a transparent background and outline and the scheme's text colour; the caller
    // owns it.
    auto* label = new juce::Label();
    label->setColour(juce::Label::textColourId, findColour(textColourId));
    label->setColour(juce::Label::backgroundColourId, juce::Colours::transparentBlack);
    label->setColour(juce::Label::outlineColourId, juce::Colours::transparentBlack);
    return label;
}

void KALookAndFeel::positionComboBoxText(juce::ComboBox& box, juce::Label& label)
{
    // A zero-width label one pixel in from the top-left, as tall as the box less 2 pixels.
    label.setBounds(1, 1, 0, std::max(0, box.getHeight() - 2));
    label.setFont(getComboBoxFont(box));
}

// The editor's alert windows

KAAlertWindow::KAAlertWindow(const juce::String& title, const juce::String& message,
                             juce::Component* associated)
    : juce::AlertWindow(title, message, juce::MessageBoxIconType::NoIcon, associated),
      title_(title), message_(message), associated_(associated)
{
}

// Lays the window out again in the new look-and-feel's fonts once the base class has handled the
// change. createAlertWindow's setLookAndFeel also comes here before any button is added, which is
// why it calls layOut again afterwards.
void KAAlertWindow::lookAndFeelChanged()
{
    juce::AlertWindow::lookAndFeelChanged();
    layOut();
}

void KAAlertWindow::layOut()
{
    // Only a KALookAndFeel can lay the window out; under any other look-and-feel the window keeps
    // its size and place.
    auto* lf = dynamic_cast<KALookAndFeel*>(&getLookAndFeel());
    if (lf == nullptr) return;
    KAFontFallback& fallback = lf->getFontFallback();
    const juce::Font titleFont = lf->getAlertWindowTitleFont();
    const juce::Font messageFont = lf->getAlertWindowMessageFont();

    // No wider than JUCE lets an alert window be on this screen.
    const int widest =
        std::min(maximumTextWidth,
                 static_cast<int>(static_cast<float>(getParentWidth()) * 0.7f) - 2 * margin);
    const float maxText = static_cast<float>(std::max(widest, 50));
    // An empty title or message gives no lines and so no height below.
    titleLines_ =
        title_.isEmpty() ? juce::StringArray() : fallback.wrap(title_, titleFont, maxText);
    messageLines_ =
        message_.isEmpty() ? juce::StringArray() : fallback.wrap(message_, messageFont, maxText);

    // The window's text width is the widest wrapped line, each measured in its own font.
    float textWidth = 0.0f;
    for (const juce::String& line : titleLines_)
        textWidth = std::max(textWidth, fallback.getWidth(line, titleFont));
    for (const juce::String& line : messageLines_)
        textWidth = std::max(textWidth, fallback.getWidth(line, messageFont));

    // The buttons are the window's children that are text buttons. Their widths are added up with
    // 16-pixel gaps, and the row is as tall as the tallest of them.
    std::vector<juce::TextButton*> buttons;
    for (int i = 0; i < getNumChildComponents(); ++i)
        if (auto* b = dynamic_cast<juce::TextButton*>(getChildComponent(i))) buttons.push_back(b);
    // JUCE's layout brings the buttons to the front in the order they were added.
    int buttonsWidth = 0;
    int buttonHeight = 0;
    for (juce::TextButton* b : buttons)
    {
        buttonsWidth += (buttonsWidth > 0 ? buttonGap : 0) + b->getWidth();
        buttonHeight = std::max(buttonHeight, b->getHeight());
    }

    // Each line gets room for the tallest face a run of it may fall back to.
    auto linesHeight = [](const juce::StringArray& lines, const juce::Font& font) {
        // Each line gets 1.3 font heights, and the total is rounded up: three lines at 12 pixels
        // take 47.
        return static_cast<int>(
            std::ceil(1.3f * font.getHeight() * static_cast<float>(lines.size())));
    };
    const int titleHeight = linesHeight(titleLines_, titleFont);
    const int messageHeight = linesHeight(messageLines_, messageFont);

    // The window is at least 240 pixels wide, and wide enough for the text or the row of buttons
    // with a margin on each side.
    const int w = std::max({minimumWidth, static_cast<int>(std::ceil(textWidth)) + 2 * margin,
                            buttonsWidth + 2 * margin});
    // The rows go down in order: margin, title, gap, message, gap, buttons, margin; an empty title
    // or message takes no gap. A message of two 12-pixel lines over 20-pixel buttons puts the
    // message at y = 16 with a height of 32, the buttons at 60, and makes the window 96 tall.
    int y = margin;
    titleArea_ = {margin, y, w - 2 * margin, titleHeight};
    if (titleHeight > 0) y += titleHeight + gap;
    messageArea_ = {margin, y, w - 2 * margin, messageHeight};
    if (messageHeight > 0) y += messageHeight + gap;
    const int buttonsTop = y;
    const int h = buttonsTop + buttonHeight + margin;

    // A hidden window is centred on its component; a shown one is resized about its own centre, so
    // a layout made after a look-and-feel change does not move it.
    if (!isVisible())
        centreAroundComponent(associated_.getComponent(), w, h);
    else
        setBounds(getBounds().withSizeKeepingCentre(w, h));

    // The buttons are centred as a row: in a 240-pixel window two 60-pixel buttons start at x = 52
    // and x = 128.
    int x = (w - buttonsWidth) / 2;
    for (juce::TextButton* b : buttons)
    {
        b->setTopLeftPosition(x, buttonsTop);
        x += b->getWidth() + buttonGap;
    }
}
