// The look-and-feel's state, fonts, colours, background, pictures and numbers.
#include "widgets/LookAndFeel.h"

#include "core/Signal.h"
#include "core/TextUtils.h"
#include "resources/Resources.h"
#include "widgets/Widget.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace
{

// The scheme as hue, saturation, brightness, in the order the constructor sets it.
struct SchemeEntry
{
    int id;
    float hue, saturation, brightness;
};

// Each entry is turned into an opaque colour through Colour::fromHSV, in the order listed.
constexpr SchemeEntry kScheme[] = {
    {0x10A0001, 0.5f, 0.0f, 0.7f}, {0x10A0002, 0.5f, 0.0f, 0.65f}, {0x10A0003, 0.5f, 0.0f, 0.95f},
    {0x10A0004, 0.5f, 0.0f, 0.0f}, {0x10A0005, 0.5f, 0.0f, 0.15f}, {0x10A0006, 0.5f, 0.0f, 0.1f},
    {0x10A0016, 0.5f, 0.0f, 0.4f}, {0x10A0015, 0.5f, 0.0f, 0.1f},  {0x10A0007, 0.58f, 0.0f, 0.99f},
    {0x10A0008, 0.5f, 0.0f, 0.0f}, {0x10A0009, 0.5f, 0.9f, 0.05f},
};

constexpr SchemeEntry kPalette[] = {
    {0x10A002B, 0.99f, 0.59f, 0.92f}, {0x10A002D, 0.06f, 0.57f, 0.9f},
    {0x10A002E, 0.16f, 0.5f, 0.88f},  {0x10A002F, 0.26f, 0.42f, 0.84f},
    {0x10A0030, 0.36f, 0.36f, 0.8f},  {0x10A0031, 0.46f, 0.42f, 0.82f},
    {0x10A0032, 0.56f, 0.55f, 0.85f}, {0x10A0033, 0.66f, 0.47f, 0.95f},
    {0x10A0034, 0.72f, 0.5f, 0.96f},  {0x10A0035, 0.84f, 0.55f, 0.92f},
    {0x10A0036, 0.6f, 0.1f, 0.85f},   {0x10A0037, 0.6f, 0.1f, 0.85f},
    {0x10A0038, 0.6f, 0.1f, 0.45f},   {0x10A0039, 0.1f, 0.3f, 0.8f},
    {0x10A003A, 0.1f, 0.35f, 0.65f},
};

// JUCE's and the widgets' colour ids, each from a scheme colour; later lines win.
struct JuceColourEntry
{
    int juceId;
    int schemeId;
    bool clear;
};

// The table is applied in order through setColour. An id listed twice ends with the colour of its
// last line, and entries marked clear keep only the hue and lose all alpha.
constexpr JuceColourEntry kJuceColours[] = {
    {juce::TextButton::buttonColourId, 0x10A000C, false},
    {juce::TextButton::textColourOffId, 0x10A0009, false},
    {0x1000980, 0x10A000C, true},  // label widget background
    {0x1000981, 0x10A0005, false}, // label widget text
    {juce::Label::backgroundColourId, 0x10A000C, true},
    {juce::Label::textColourId, 0x10A0005, false},
    {juce::ListBox::outlineColourId, 0x10A0009, false},
    {juce::ScrollBar::backgroundColourId, 0x10A000D, false},
    {juce::ScrollBar::thumbColourId, 0x10A0003, false},
    {juce::ScrollBar::trackColourId, 0x10A000D, false},
    {juce::ProgressBar::backgroundColourId, 0x10A000E, false},
    {juce::ProgressBar::foregroundColourId, 0x10A0001, false},
    {juce::PopupMenu::textColourId, 0x10A0009, false},
    {juce::PopupMenu::backgroundColourId, 0x10A0001, false},
    {juce::PopupMenu::highlightedTextColourId, 0x10A0001, false},
    {juce::PopupMenu::highlightedBackgroundColourId, 0x10A0009, false},
    {juce::TextEditor::focusedOutlineColourId, 0x10A0007, false},
    {juce::TextEditor::backgroundColourId, 0x10A000C, false},
    {juce::TextEditor::textColourId, 0x10A0009, false},
    {0x1008900, 0x10A0009, true},  // separator background
    {0x1008A00, 0x10A0009, false}, // separator line
    {juce::AlertWindow::backgroundColourId, 0x10A0002, false},
    {juce::AlertWindow::textColourId, 0x10A0004, false},
    {juce::TextButton::buttonColourId, 0x10A000C, false},
    {juce::TextButton::buttonOnColourId, 0x10A000C, false},
    {juce::TextButton::textColourOffId, 0x10A0009, false},
    {juce::TextButton::textColourOnId, 0x10A0009, false},
    {juce::TreeView::backgroundColourId, 0x10A0003, false},
    {juce::TreeView::linesColourId, 0x10A0005, false},
    {juce::TreeView::dragAndDropIndicatorColourId, 0x10A0007, false},
    {juce::TreeView::selectedItemBackgroundColourId, 0x10A0007, false},
    {juce::DirectoryContentsDisplayComponent::highlightColourId, 0x10A0007, false},
    {juce::DirectoryContentsDisplayComponent::textColourId, 0x10A0009, false},
    {juce::TreeView::linesColourId, 0x10A0005, false},
    {juce::DocumentWindow::textColourId, 0x10A0009, false},
};

juce::Font fontFrom(juce::Typeface::Ptr face, float height, float kerning)
{
    // A null typeface, for example when embedded font data failed to load, falls back to JUCE's
    // default font at the same height and kerning.
    juce::Font f = face != nullptr ? juce::Font(face) : juce::Font();
    f.setHeight(height);
    f.setExtraKerningFactor(kerning);
    return f;
}

// Font heights are whole pixels here; a non-finite request becomes the smallest height.
float wholeHeight(double size)
{
    if (!std::isfinite(size)) return 0.1f;
    // For example, 13.7 gives 13, a negative size gives 0, and anything above 10000 gives 10000.
    return static_cast<float>(std::floor(std::clamp(size, 0.0, 10000.0)));
}

// The CJK family when it is installed, else the default sans (JUCE would otherwise draw the
// default face's glyphs with wrong metrics under a name it does not know).
const juce::String& cjkFamily()
{
    // The installed font names are searched once, on the first call. The static is then reused for
    // the life of the program.
    static const juce::String family = []
    {
        const juce::StringArray names = juce::Font::findAllTypefaceNames();
        return names.contains(KALookAndFeel::cjkFontFamily)
                   ? juce::String(KALookAndFeel::cjkFontFamily)
                   : juce::Font::getDefaultSansSerifFontName();
    }();
    return family;
}

} // namespace

// Construction and settings

KALookAndFeel::KALookAndFeel()
{
    // The scheme colours must be set first, because the blended colours below read three of them
    // back through findColour.
    for (const SchemeEntry& e : kScheme)
        setColour(e.id, juce::Colour::fromHSV(e.hue, e.saturation, e.brightness, 1.0f));
    const juce::Colour base = findColour(0x10A0001);
    const juce::Colour highlight = findColour(0x10A0007);
    const juce::Colour shadow = findColour(0x10A0008);
    // Each derived colour is the base colour with a partly transparent highlight or shadow laid
    // over it.
    setColour(0x10A000C, base.overlaidWith(highlight.withAlpha(0.25f)));
    setColour(0x10A000D, base.overlaidWith(shadow.withAlpha(0.05f)));
    setColour(0x10A000E, base.overlaidWith(shadow.withAlpha(0.5f)));
    setColour(0x10A000F, base.overlaidWith(shadow.withAlpha(0.75f)));
    for (const SchemeEntry& e : kPalette)
        setColour(e.id, juce::Colour::fromHSV(e.hue, e.saturation, e.brightness, 1.0f));

    using namespace velko::resources;
    // The typefaces are built from font data embedded in the program's resources rather than from
    // installed fonts.
    regularTypeface_ =
        juce::Typeface::createSystemTypefaceFor(regularFont, static_cast<size_t>(regularFontSize));
    condensedTypeface_ = juce::Typeface::createSystemTypefaceFor(
        condensedObliqueFont, static_cast<size_t>(condensedObliqueFontSize));
    numberTypeface_ =
        juce::Typeface::createSystemTypefaceFor(numberFont, static_cast<size_t>(numberFontSize));

    fonts_[fontMenu] = fontFrom(regularTypeface_, 14.8f, 0.05f);
    fonts_[fontSmall] = fontFrom(regularTypeface_, 12.0f, 0.0f);
    fonts_[fontCondensed] = fontFrom(condensedTypeface_, 13.25f, 0.04f);
    fonts_[fontCondensedSmall] = fontFrom(condensedTypeface_, 11.25f, 0.05f);
    fonts_[fontTitle] = fontFrom(condensedTypeface_, 22.0f, 0.0f);
    fonts_[fontNumber] = fontFrom(numberTypeface_, 12.0f, 0.04f);

    // This runs last because the table reads colour ids that the blending step above sets.
    applySchemeToJuceColours();
}

KALookAndFeel::~KALookAndFeel() = default;

void KALookAndFeel::applySchemeToJuceColours()
{
    for (const JuceColourEntry& e : kJuceColours)
    {
        const juce::Colour c = findColour(e.schemeId);
        setColour(e.juceId, e.clear ? c.withAlpha(0.0f) : c);
    }
}

void KALookAndFeel::setGridUnitSize(float size)
{
    // Truncation toward zero; a value outside the int range (or NaN) must not reach the cast.
    if (!std::isfinite(size)) return;
    // A non-finite size is ignored and the previous unit is kept. Otherwise the value truncates
    // toward zero: 24.9 gives 24 and -3.7 gives -3.
    gridUnitSize_ = static_cast<int>(std::clamp(size, -1.0e6f, 1.0e6f));
}

float KALookAndFeel::getBaseTextSize() const
{
    // For example, text scale 1 and grid unit 24 give 6.
    return globalTextScale_ * 0.25f * static_cast<float>(gridUnitSize_);
}

float KALookAndFeel::getLabelTextSize() const
{
    // Unlike the base size, this does not depend on the grid unit: it is 0.2625 times the text
    // scale.
    return globalTextScale_ * 0.25f * 1.05f;
}

float KALookAndFeel::getDialTextSize() const
{
    return globalTextScale_ * 0.225f;
}

// Fonts

juce::Font& KALookAndFeel::getFont(int index)
{
    // Indexes 0 to 5 select a stored font; any other index returns the fontFallback slot.
    return fonts_[(index >= 0 && index <= 5) ? index : fontFallback];
}

float KALookAndFeel::kerningForHeight(float height)
{
    if (!std::isfinite(height)) return 0.0f;
    // For example, height 6 gives 0.03 and height 12 gives 0.01. Height 24 or more reaches the
    // floor of -0.03, so larger text is kerned tighter down to that limit.
    return std::clamp(0.05f - height / 300.0f, -0.03f, 0.03f);
}

juce::Font KALookAndFeel::getFontForScript(ka::Symbol script, float size) const
{
    const float k = kerningForHeight(size);
    // A Latin font is a copy of the menu font at a whole-pixel height. The stored menu font itself
    // is not changed.
    if (script == ka::Symbol("latin"))
    {
        juce::Font f = fonts_[fontMenu];
        f.setHeight(wholeHeight(size));
        f.setExtraKerningFactor(k);
        return f;
    }
    if (script == ka::Symbol("cjk"))
    {
        // CJK text uses an installed family in bold, with 0.06 more kerning than the height alone
        // gives.
        juce::Font f(cjkFamily(), wholeHeight(size), juce::Font::plain);
        f.setExtraKerningFactor(k + 0.06f);
        f.setTypefaceStyle("Bold");
        return f;
    }
    // Any other script uses the number face at 92.5 percent of the size. For example, size 20
    // gives 18.5, which becomes 18.
    return fontFrom(numberTypeface_, wholeHeight(static_cast<double>(size) * 0.925), k);
}

KAFontFallback& KALookAndFeel::getFontFallback()
{
    // The fallback chain is built on first use. It tries the regular, then condensed, then number
    // typeface.
    if (fontFallback_ == nullptr)
        fontFallback_ = std::make_unique<KAFontFallback>(std::vector<juce::Typeface::Ptr>{
            regularTypeface_, condensedTypeface_, numberTypeface_});
    return *fontFallback_;
}

void KALookAndFeel::drawFittedTextRuns(juce::Graphics& g, const juce::String& text,
                                       const juce::Font& font, juce::Rectangle<int> area,
                                       juce::Justification justification, int maxLines,
                                       float minimumHorizontalScale)
{
    getFontFallback().draw(g, text, font, area.toFloat(), justification, maxLines,
                           minimumHorizontalScale);
}

float KALookAndFeel::getTextRunsWidth(const juce::String& text, const juce::Font& font)
{
    return getFontFallback().getWidth(text, font);
}

void KALookAndFeel::applyTextRuns(juce::TextEditor& editor, const juce::Font& font)
{
    // What the editor was last styled for, kept with it.
    static const juce::Identifier styledFor("ka_text_runs");
    const juce::String text = editor.getText();
    // The key joins font height, face name and text. If all three are unchanged, the early return
    // below skips re-splitting on every call.
    const juce::String key = juce::String(font.getHeight()) + font.getTypefaceName() + "|" + text;
    if (editor.getProperties()[styledFor].toString() == key) return;

    const std::vector<KATextRun> runs = getFontFallback().split(text, font);
    // With at most one run the whole text can take one font in place. Without runs, the requested
    // font is used.
    if (runs.size() <= 1)
    {
        editor.applyFontToAllText(runs.empty() ? font : runs.front().font, false);
    }
    else
    {
        // JUCE's text editor keeps a font per section of text: the runs become its sections.
        const juce::Range<int> selection = editor.getHighlightedRegion();
        const int caret = editor.getCaretPosition();
        // The text is rebuilt run by run, each inserted at the caret with its own font. The
        // selection, or else the caret, is restored afterwards.
        editor.clear();
        for (const KATextRun& run : runs)
        {
            editor.setFont(run.font);
            editor.insertTextAtCaret(run.text);
        }
        if (selection.isEmpty())
            editor.setCaretPosition(caret);
        else
            editor.setHighlightedRegion(selection);
    }
    // The editor is left on the requested font, so text typed next starts in it.
    editor.setFont(font);
    editor.getProperties().set(styledFor, key);
}

// Background

const juce::Image& KALookAndFeel::getBackgroundImage() const
{
    // Before makeBackgroundImage has run, a transparent 640 x 480 placeholder is returned.
    // Afterwards the made image is returned, which may be null.
    if (!backgroundMade_ && !backgroundImage_.isValid())
        backgroundImage_ = juce::Image(juce::Image::ARGB, 640, 480, true);
    return backgroundImage_;
}

void KALookAndFeel::makeBackgroundImage(const KARect& bounds, const KARect& viewArea)
{
    backgroundMade_ = true;
    // Editors are far smaller; the cap keeps a bad size from asking for gigabytes.
    constexpr float kMaxSide = 16384.0f;
    const float fw =
        std::isfinite(bounds.width()) ? std::clamp(bounds.width(), 0.0f, kMaxSide) : 0.0f;
    const float fh =
        std::isfinite(bounds.height()) ? std::clamp(bounds.height(), 0.0f, kMaxSide) : 0.0f;
    const int w = static_cast<int>(fw);
    const int h = static_cast<int>(fh);
    // A zero or negative size leaves a null image. Both background drawing methods then draw
    // nothing.
    if (w <= 0 || h <= 0)
    {
        backgroundImage_ = juce::Image();
        return;
    }
    const juce::Colour c1 = findColour(0x10A0001);
    const juce::Colour c2 = findColour(0x10A0002);
    // With both colours opaque the image has no alpha: drawing it behind the widgets is then a
    // copy rather than a blend of every pixel, which took a sixth of a large editor's first
    // paint. Every pixel is written below, so the new image need not be cleared first.
    const bool opaque = c1.isOpaque() && c2.isOpaque();
    backgroundImage_ = juce::Image(opaque ? juce::Image::RGB : juce::Image::ARGB, w, h, false);
    float top = std::isfinite(viewArea.top()) ? viewArea.top() : 0.0f;
    float height = std::isfinite(viewArea.height()) ? viewArea.height() : 0.0f;
    // A zero or negative view height is replaced by 1, so the gradient's two ends never meet.
    if (height <= 0.0f) height = 1.0f;
    // By default the gradient runs from the second colour at the top of the view area down to the
    // first colour at its bottom.
    juce::ColourGradient gradient(c2, 0.0f, top, c1, 0.0f, top + height, false);
    if (backgroundMode_ == 1)
    {
        // In mode 1 the first colour fills the middle and the second colour shows at both ends.
        // For example, p = 0.2 holds the first colour from 0.2 to 0.8 of the height.
        const double p = std::clamp(static_cast<double>(gradientPosition_), 0.0, 1.0);
        gradient.clearColours();
        gradient.addColour(0.0, c2);
        gradient.addColour(p, c1);
        gradient.addColour(1.0 - p, c1);
        gradient.addColour(1.0, c2);
    }
    // The gradient runs straight down, so every row is one colour: the gradient is filled into a
    // single column by the same renderer and each row is copied across. Filling the whole image
    // through the gradient took a fifth of a large editor's first paint.
    juce::Image column(juce::Image::ARGB, 1, h, true);
    {
        juce::Graphics g(column);
        g.setGradientFill(gradient);
        g.fillAll();
    }
    const juce::Image::BitmapData source(column, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData target(backgroundImage_, juce::Image::BitmapData::writeOnly);
    const std::size_t pixelBytes = static_cast<std::size_t>(target.pixelStride);
    const std::size_t rowBytes = pixelBytes * static_cast<std::size_t>(w);
    for (int y = 0; y < h; ++y)
    {
        const juce::PixelARGB pixel =
            *reinterpret_cast<const juce::PixelARGB*>(source.getLinePointer(y));
        auto* row = target.getLinePointer(y);
        if (opaque)
            reinterpret_cast<juce::PixelRGB*>(row)->set(pixel);
        else
            *reinterpret_cast<juce::PixelARGB*>(row) = pixel;
        // The first pixel copied over the rest of the row in doubling blocks: setting three-byte
        // pixels one by one took a tenth of a large editor's first paint.
        for (std::size_t filled = pixelBytes; filled < rowBytes;)
        {
            // For example, a 300-pixel RGB row of 900 bytes fills 3, 6, 12 and so on up to 768
            // bytes. A last copy of 132 bytes then finishes the row, so the row needs about ten
            // copies.
            const std::size_t n = std::min(filled, rowBytes - filled);
            std::memcpy(row + filled, row, n);
            filled += n;
        }
    }
}

void KALookAndFeel::drawEntireBackground(juce::Graphics& g, const KARect&)
{
    // The image is drawn at the context's origin; the rectangle argument is not used.
    if (backgroundImage_.isValid()) g.drawImageAt(backgroundImage_, 0, 0);
}

void KALookAndFeel::drawBackground(juce::Graphics& g, const KAWidget* widget, const KARect& area)
{
    if (widget == nullptr || !backgroundImage_.isValid()) return;
    const KARect window = widget->getWidgetWindowBounds();
    // The source offset is the area's position in window coordinates, so each widget shows the
    // part of the background that lies behind it.
    double sx = static_cast<double>(area.x) + window.x;
    const double sy = static_cast<double>(area.y) + window.y;
    if (!std::isfinite(sx) || !std::isfinite(sy)) return;

    // The background repeats across the root view's width. Wrapped by whole multiples (a loop
    // would hang at width 0 and crawl for far-off positions): above W it comes down into
    // (0, W], below 0 it goes up into [0, W).
    const double rootWidth = widget->getRootViewBounds().width();
    const double W = std::isfinite(rootWidth) ? std::trunc(rootWidth) : 0.0;
    if (W > 0.0)
    {
        // For example, with W = 100, sx = 250 becomes 50 and sx = 200 becomes 100. sx = -30
        // becomes 70.
        if (sx > W) sx -= W * (std::ceil(sx / W) - 1.0);
        if (sx < 0.0) sx += W * std::ceil(-sx / W);
    }

    auto toInt = [](double v) { return static_cast<int>(std::clamp(v, -1.0e8, 1.0e8)); };
    // Opacity is reset to 1 so that an opacity left on the context does not fade the background.
    g.setOpacity(1.0f);
    g.drawImage(backgroundImage_, toInt(area.x), toInt(area.y), toInt(area.width()),
                toInt(area.height()), toInt(sx), toInt(sy), toInt(area.width()),
                toInt(area.height()), false);
}

void KALookAndFeel::drawBackground(juce::Graphics& g, const KAWidget* widget)
{
    if (widget == nullptr) return;
    drawBackground(g, widget, widget->getWidgetLocalBounds());
}

// Pictures

bool KALookAndFeel::addPicture(ka::Symbol name, const void* data, size_t size)
{
    if (data == nullptr || size == 0) return false;
    std::unique_ptr<juce::Drawable> drawable = juce::Drawable::createFromImageData(data, size);
    if (drawable == nullptr) return false;
    // A picture added under an existing name replaces the earlier one.
    pictures_[name] = std::shared_ptr<juce::Drawable>(std::move(drawable));
    return true;
}

juce::Drawable* KALookAndFeel::getPicture(ka::Symbol name) const
{
    auto it = pictures_.find(name);
    // The map keeps ownership; the caller only borrows the returned pointer.
    return it != pictures_.end() ? it->second.get() : nullptr;
}

// Numbers

namespace
{

constexpr int kMaxNumberText = 15;

// ceil(log10(|v| + 1)), for finite values only.
int integerDigits(double v)
{
    // For example, 123.4 gives 3, 0.5 gives 1 and 0 gives 0. The clamp at 400 covers any finite
    // double.
    const double digits = std::ceil(std::log10(std::fabs(v) + 1.0));
    return static_cast<int>(std::clamp(digits, 0.0, 400.0));
}

struct NumberLayout
{
    int width;
    int precision;
};

NumberLayout layoutNumber(double v, int digits, int precision)
{
    int w = KALookAndFeel::getDigitsForPrecision(digits, precision);
    int p = precision;
    const int i = std::isfinite(v) ? integerDigits(v) : 0;
    // Fraction digits give way to integer digits. For example, 3 digits with precision 2 for 123.4
    // leaves precision 0, which prints "123". For 5.0 the same settings print "5.00".
    if (p + i > w) p = w - i;
    // A field wider than the text can hold, or a negative one, means nothing more.
    w = std::clamp(w, 0, kMaxNumberText);
    p = std::clamp(p, 0, kMaxNumberText);
    return {w, p};
}

// The number left-justified in its field, with or without a sign, cut to 15 characters.
std::string plainNumber(double v, int width, int precision, bool withSign)
{
    char buffer[512];
    // The width pads the number with trailing spaces. The star fields take width and precision
    // from the arguments.
    std::snprintf(buffer, sizeof buffer, withSign ? "%-+*.*f" : "%-*.*f", width, precision, v);
    return std::string(buffer).substr(0, kMaxNumberText);
}

// The names begin at A because semitones are counted up from the A reference below.
const char* const kNoteNames[12] = {"A",  "A#", "B", "C",  "C#", "D",
                                    "D#", "E",  "F", "F#", "G",  "G#"};

} // namespace

int KALookAndFeel::getDigitsForPrecision(int digits, int precision)
{
    // A positive precision needs at least one leading digit. For example, 2 digits with precision
    // 3 gives 4.
    return precision > 0 ? std::max(digits, precision + 1) : digits;
}

int KALookAndFeel::getNumberPrecision(float value, int digits, int precision)
{
    return layoutNumber(value, digits, precision).precision;
}

juce::String KALookAndFeel::formatNumber(float value, int digits, int precision, bool doSign,
                                         int mode)
{
    const double v = value;
    if (!std::isfinite(v)) return "---";

    const NumberLayout layout = layoutNumber(v, digits, precision);
    std::string text;
    // The reference of the note names; note names only above it, so the logarithms are finite.
    constexpr double kLowestA = 27.49;
    if (mode == 4)
    {
        text = plainNumber(v, layout.width, layout.precision, false);
        if (v > kLowestA)
        {
            const double octave = std::trunc(std::log2(v / kLowestA));
            // For example, 110 gives octave 2, and 27.5 x 4 matches it exactly, so "\nA2" is
            // appended. Values more than 0.01 off the exact A get no name.
            if (octave >= 0.0 && octave < 64.0 && std::fabs(v - 27.5 * std::exp2(octave)) < 0.01)
                text += "\nA" + std::to_string(static_cast<int>(octave));
        }
    }
    else if (mode == 5)
    {
        text = plainNumber(v, layout.width, layout.precision, false);
        if (v > kLowestA)
        {
            const double semitone = std::trunc(12.0 * std::log2(v / kLowestA));
            if (semitone >= 0.0 && semitone < 1200.0 &&
                std::fabs(v - 27.5 * std::exp2(semitone / 12.0)) < 0.01)
            {
                const int n = static_cast<int>(semitone);
                // For example, 110 gives semitone 24. That is name index 0, "A", with number (24 -
                // 3) / 12 = 1.
                text += std::string("\n") + kNoteNames[n % 12] + std::to_string((n - 3) / 12);
            }
        }
    }
    else if (mode == 6)
    {
        text = plainNumber(v, layout.width, layout.precision, doSign) + "dB";
    }
    else
    {
        if (mode == 8)
        {
            // The first match wins, searching numerators before denominators. For example, 0.5
            // shows "1/2" and 2.0 shows "2/1".
            for (int j = 1; j <= 8; ++j)
                for (int q = 1; q <= 4; ++q)
                    if (std::fabs(v - static_cast<double>(j) / q) < 0.001)
                        return juce::String(j) + "/" + juce::String(q);
        }
        text = plainNumber(v, layout.width, layout.precision, doSign);
    }
    // Suffixes such as "dB" can push the text past 15 characters; they are cut here.
    if (text.size() > static_cast<size_t>(kMaxNumberText)) text.resize(kMaxNumberText);

    if (std::fabs(v) < 0.00001)
    {
        // A near-zero value in mode 0 with a sign loses its leading sign character. In mode 1 it
        // reads "off".
        if (mode == 0 && doSign && !text.empty()) text[0] = ' ';
        if (mode == 1) text = "off";
    }
    return juce::String(text);
}

float KALookAndFeel::calcNumberWidth(float value, int digits, int precision, bool doSign)
{
    const double v = value;
    // A non-finite value is measured as three dashes, matching the "---" that formatNumber shows.
    if (!std::isfinite(v)) return 3 * 0.57f;
    const NumberLayout layout = layoutNumber(v, digits, precision);
    float width = 0.0f;
    // Widths are in font-height units. For example, "+1.50" measures 0.855 + 0.57 + 0.45 + 0.57 +
    // 0.57 = 3.015, and padding spaces add nothing.
    for (char c : plainNumber(v, layout.width, layout.precision, doSign))
    {
        if (c == '+')
            width += 0.855f;
        else if (c == '-')
            width += 0.57f;
        else if (c >= '0' && c <= '9')
            width += 0.57f;
        else if (c == '.')
            width += 0.45f;
    }
    return width;
}

float KALookAndFeel::estimateNumberWidth(int digits, int precision, bool doSign, int mode)
{
    const int w = getDigitsForPrecision(digits, precision);
    // For example, 3 digits, precision 1, sign and mode 6 give 5 x 0.57 + 0.45 + 0.65 = 3.95. The
    // two extra characters in mode 6 make room for "dB".
    return static_cast<float>(mode == 6 ? w + 2 : w) * 0.57f + (precision > 0 ? 0.45f : 0.0f) +
           (doSign ? 0.65f : 0.0f);
}

void KALookAndFeel::drawNumber(juce::Graphics& g, const juce::String& text, int x, int y, int width,
                               int height, juce::Colour colour, juce::Justification justification)
{
    juce::Font f = fonts_[fontNumber];
    // The number font takes the box height, at least 0.1, and is drawn on one line without
    // squeezing.
    f.setHeight(std::max(0.1f, static_cast<float>(height)));
    g.setFont(f);
    g.setColour(colour);
    g.drawFittedText(text, x, y, width, height, justification, 1, 1.0f);
}

// Colour helpers

namespace ka
{

juce::Colour saturationLimitedColour(juce::Colour c)
{
    // The result always has full brightness and opacity, with saturation capped at 0.6.
    return juce::Colour::fromHSV(c.getHue(), std::min(c.getSaturation(), 0.6f), 1.0f, 1.0f);
}

juce::Colour buttonFillColour(juce::Colour c)
{
    const float g = static_cast<float>(c.getGreen()) / 255.0f;
    // Brightness rises by the colour's lack of green, capped at 1. A fully green colour is
    // unchanged, and a colour with no green becomes fully bright.
    return c.withBrightness(std::min(1.0f, c.getBrightness() + 1.0f - g));
}

juce::Colour highlightColour(juce::Colour c, bool flag)
{
    // A set flag brightens the colour by 30 percent, capped at full brightness. A clear flag
    // darkens it by 10 percent.
    return c.withBrightness(std::min(1.0f, c.getBrightness() * (flag ? 1.3f : 0.9f)));
}

juce::Colour colourFromSignal(const KASignal& s)
{
    // The signal must hold at least four values both by its dimensions and by its size. Otherwise
    // the colour is transparent black.
    if (s.getWidth() * s.getHeight() * s.getDepth() < 4 || s.getSize() < 4 ||
        s.getData() == nullptr)
        return juce::Colours::transparentBlack;
    const float* d = s.getData();
    // The first four values become red, green, blue and alpha. Each is clamped to 0 .. 1, and a
    // non-finite value becomes 0.
    auto part = [](float v) { return std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f; };
    return juce::Colour::fromFloatRGBA(part(d[0]), part(d[1]), part(d[2]), part(d[3]));
}

void clearToTransparent(juce::Image& image)
{
    if (!image.isValid()) return;
    const juce::Image::BitmapData data(image, juce::Image::BitmapData::writeOnly);
    // Only width x pixel stride bytes of each line are zeroed, so any padding at the end of a line
    // is left as it is.
    const std::size_t bytes = static_cast<std::size_t>(data.width) * data.pixelStride;
    for (int y = 0; y < data.height; ++y) std::memset(data.getLinePointer(y), 0, bytes);
}

juce::Rectangle<float> toJuceRectFloat(const KARect& r)
{
    // The rect's z and w become the JUCE width and height.
    return {r.x, r.y, r.z, r.w};
}

juce::Rectangle<int> toJuceRectInt(const KARect& r)
{
    auto toInt = [](float v)
    { return std::isfinite(v) ? static_cast<int>(std::clamp(v, -1.0e8f, 1.0e8f)) : 0; };
    return {toInt(r.x), toInt(r.y), toInt(r.z), toInt(r.w)};
}

} // namespace ka
