// The look-and-feel's numbers, fonts, colours, background and pictures.
#include "WidgetFixture.h"

#include "core/Signal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace
{

using velko::test::WidgetFixture;

std::string text(const juce::String& s)
{
    // Converts to std::string so that gtest prints failing values as readable text.
    return s.toStdString();
}

TEST(LookAndFeelNumbers, FormatNumberModesAndEdgeValues)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Each case gives a value, a field width in digits, the decimal places, whether a plus sign is
    // shown, the display mode and the exact text expected.
    const struct
    {
        float value;
        int digits, precision;
        bool doSign;
        int mode;
        const char* expected;
    } cases[] = {
        // Frequency: an A shows its note, octaves counted from 27.5 Hz.
        {440.0f, 5, 1, false, 4, "440.0\nA4"},
        {110.0f, 5, 1, false, 4, "110.0\nA2"},
        {880.0f, 4, 0, false, 4, "880 \nA5"},
        {441.0f, 5, 1, false, 4, "441.0"},
        {27.5f, 5, 1, false, 4, "27.5 \nA0"},
        // Pitch: the octave changes at C.
        {261.63f, 6, 2, false, 5, "261.63\nC3"},
        {27.5f, 5, 1, false, 5, "27.5 \nA0"},
        {55.0f, 5, 1, false, 5, "55.0 \nA0"},
        {440.0f, 5, 1, false, 5, "440.0\nA3"},
        {466.16f, 6, 2, false, 5, "466.16\nA#3"},
        // Near zero, negative and below the lowest note: no note.
        {0.0f, 5, 1, false, 4, "0.0  "},
        {1e-30f, 5, 1, false, 5, "0.0  "},
        {-440.0f, 5, 1, false, 4, "-440.0"},
        {13.75f, 5, 2, false, 5, "13.75"},
        // Plain and off.
        {0.0f, 4, 2, true, 0, " 0.00"},
        {-0.000001f, 4, 2, true, 0, " 0.00"},
        {0.0f, 4, 2, false, 0, "0.00"},
        {0.0f, 4, 2, false, 1, "off"},
        {0.5f, 4, 2, false, 1, "0.50"},
        {12.5f, 3, 1, true, 0, "+12.5"},
        {1234.4f, 4, 2, false, 0, "1234"},
        {123456.0f, 3, 2, false, 0, "123456"},
        {1e30f, 4, 2, false, 0, "100000001504746"}, // cut at 15 characters
        // Ratios.
        {0.75f, 4, 2, false, 8, "3/4"},
        {2.0f, 3, 1, false, 8, "2/1"},
        {0.3f, 4, 2, true, 8, "+0.30"},
        // Decibels: the field is filled before the suffix.
        {-6.0f, 3, 0, true, 6, "-6 dB"},
        {3.0f, 3, 1, false, 6, "3.0dB"},
        // Values that are not numbers.
        {nan, 4, 2, false, 0, "---"},
        {inf, 5, 1, false, 4, "---"},
        {-inf, 5, 1, false, 5, "---"},
        {nan, 4, 2, false, 1, "---"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.expected) + " mode " + std::to_string(c.mode));
        // In mode 4, 440 is 27.5 × 16, four octaves up, so it reads A4. 110 is 27.5 × 4, so it
        // reads A2. 441 is no exact note and shows no name. Mode 5 changes octave at C, so the
        // same 440 reads A3. In decibels, "-6" is padded to the three-digit field before "dB".
        const juce::String out =
            KALookAndFeel::formatNumber(c.value, c.digits, c.precision, c.doSign, c.mode);
        EXPECT_EQ(text(out), c.expected);
        // Every output stays within 15 characters, including the 1e30 case that is cut to fit.
        EXPECT_LE(out.length(), 15);
    }
}

TEST(LookAndFeelNumbers, FieldWidthPrecisionAndWidths)
{
    // The field must hold the decimals plus one digit. Precision 3 in a 2-digit field gives 4,
    // while precision 2 fits in 3 digits.
    EXPECT_EQ(KALookAndFeel::getDigitsForPrecision(3, 2), 3);
    EXPECT_EQ(KALookAndFeel::getDigitsForPrecision(2, 3), 4);
    EXPECT_EQ(KALookAndFeel::getDigitsForPrecision(2, 0), 2);

    // Integer digits use up the field. 1.5 keeps 2 decimals in 4 digits, 123 keeps 1 and 123456
    // keeps none, while NaN keeps the precision asked for.
    EXPECT_EQ(KALookAndFeel::getNumberPrecision(1.5f, 4, 2), 2);
    EXPECT_EQ(KALookAndFeel::getNumberPrecision(123.0f, 4, 2), 1);
    EXPECT_EQ(KALookAndFeel::getNumberPrecision(123456.0f, 4, 2), 0);
    EXPECT_EQ(KALookAndFeel::getNumberPrecision(std::nanf(""), 4, 2), 2);

    // "+1.50": sign, three digits and a point; the spaces of the field count nothing.
    EXPECT_NEAR(KALookAndFeel::calcNumberWidth(1.5f, 4, 2, true), 0.855f + 3 * 0.57f + 0.45f, 1e-5);
    // "-7" with no decimals counts as two widths of 0.57 each.
    EXPECT_NEAR(KALookAndFeel::calcNumberWidth(-7.0f, 4, 0, false), 0.57f + 0.57f, 1e-5);
    EXPECT_NEAR(KALookAndFeel::estimateNumberWidth(4, 2, true, 0), 4 * 0.57f + 0.45f + 0.65f, 1e-5);
    // Three digits in mode 6 are estimated as five digit widths.
    EXPECT_NEAR(KALookAndFeel::estimateNumberWidth(3, 0, false, 6), 5 * 0.57f, 1e-5);
}

TEST(LookAndFeelFonts, TableEntriesFamiliesHeightsAndKerning)
{
    WidgetFixture f;
    KALookAndFeel& lf = f.root.lookAndFeel;
    // A default juce::Font supplies the family and height that every unlisted index must fall back
    // to.
    const juce::Font juceDefault;
    const struct
    {
        int index;
        const char* family;
        const char* style;
        float height;
        float kerning;
    } cases[] = {
        {0, "KestrowSans", "Regular", 12.0f, 0.0f},
        {2, "KestrowSans", "Regular", 14.8f, 0.05f},
        {3, "KestrowSans", "CondensedOblique", 13.25f, 0.04f},
        {4, "KestrowSans", "CondensedOblique", 11.25f, 0.05f},
        {5, "KestrowSans", "CondensedOblique", 22.0f, 0.0f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.index);
        const juce::Font& font = lf.getFont(c.index);
        EXPECT_EQ(font.getTypefaceName(), c.family);
        EXPECT_EQ(font.getTypefaceStyle(), c.style);
        EXPECT_FLOAT_EQ(font.getHeight(), c.height);
        EXPECT_FLOAT_EQ(font.getExtraKerningFactor(), c.kerning);
        // The embedded face is really used: its glyphs have ink.
        EXPECT_GT(font.getStringWidthFloat("Velko 0123"), 0.0f);
    }
    // Unlisted indices get the default font rather than failing, including the out-of-range -1 and
    // 1000.
    for (int index : {1, 6, 7, 8, -1, 1000})
    {
        SCOPED_TRACE(index);
        EXPECT_EQ(lf.getFont(index).getTypefaceName(), juceDefault.getTypefaceName());
        EXPECT_FLOAT_EQ(lf.getFont(index).getHeight(), juceDefault.getHeight());
    }
    // getFont returns references that stay put, and indices 6 and 7 share one object.
    EXPECT_EQ(&lf.getFont(7), &lf.getFont(6)); // stable references
    EXPECT_EQ(lf.getNumberFont().getTypefaceName(), "KestrowNumbers");
    EXPECT_FLOAT_EQ(lf.getNumberFont().getHeight(), 12.0f);
    EXPECT_FLOAT_EQ(lf.getNumberFont().getExtraKerningFactor(), 0.04f);
}

TEST(LookAndFeelFonts, NumberFaceHasRealMetrics)
{
    // A family JUCE cannot find gets the default glyphs with ascent = height and descent 0,
    // which sets every number a fifth of its height too low. The embedded face has its own.
    WidgetFixture f;
    const juce::Font& number = f.root.lookAndFeel.getNumberFont();
    // A fallback face would have zero descent and ascent equal to the height, and both checks
    // reject that.
    EXPECT_GT(number.getDescent(), 0.1f * number.getHeight());
    EXPECT_LT(number.getAscent(), 0.95f * number.getHeight());

    // Drawn centred in a box, the digits' ink is centred too (within a pixel or two).
    juce::Image image(juce::Image::ARGB, 80, 40, true);
    {
        juce::Graphics g(image);
        // "808" is drawn centred in a box from y 10 to y 30, so its ink should centre on y 20.
        f.root.lookAndFeel.drawNumber(g, "808", 0, 10, 80, 20, juce::Colours::black,
                                      juce::Justification::centred);
    }
    int top = -1, bottom = -1;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt(x, y).getAlpha() > 128)
            {
                if (top < 0) top = y;
                bottom = y;
            }
    ASSERT_GE(top, 0);
    // The midpoint of the first and last rows with alpha over 128 must lie within 2 pixels of 20.
    EXPECT_NEAR(0.5 * (top + bottom), 20.0, 2.0);
}

TEST(LookAndFeelFonts, FontForScript)
{
    WidgetFixture f;
    const KALookAndFeel& lf = f.root.lookAndFeel;

    // The latin height is floored from 13.6 to 13. Kerning is 0.05 minus size/300, about 0.0047 at
    // 13.6.
    const juce::Font latin = lf.getFontForScript("latin", 13.6f);
    EXPECT_EQ(latin.getTypefaceName(), "KestrowSans");
    EXPECT_FLOAT_EQ(latin.getHeight(), 13.0f);
    EXPECT_NEAR(latin.getExtraKerningFactor(), 0.05f - 13.6f / 300.0f, 1e-6);
    // The formula gives -0.05 at size 30 and 0.04 at size 3, and both are held within ±0.03.
    EXPECT_FLOAT_EQ(lf.getFontForScript("latin", 30.0f).getExtraKerningFactor(), -0.03f);
    EXPECT_FLOAT_EQ(lf.getFontForScript("latin", 3.0f).getExtraKerningFactor(), 0.03f);

    const juce::Font cjk = lf.getFontForScript("cjk", 16.4f);
    // The expected CJK family depends on whether cjkFontFamily is installed. Without it, the
    // default sans-serif name is expected.
    const bool droidInstalled =
        juce::Font::findAllTypefaceNames().contains(KALookAndFeel::cjkFontFamily);
    EXPECT_EQ(cjk.getTypefaceName(), droidInstalled ? juce::String(KALookAndFeel::cjkFontFamily)
                                                    : juce::Font::getDefaultSansSerifFontName());
    EXPECT_EQ(cjk.getTypefaceStyle(), "Bold");
    EXPECT_FLOAT_EQ(cjk.getHeight(), 16.0f);
    // CJK adds 0.06 to the same formula: 0.05 − 0.0547 + 0.06 ≈ 0.0553.
    EXPECT_NEAR(cjk.getExtraKerningFactor(), 0.05f - 16.4f / 300.0f + 0.06f, 1e-6);

    // Any other script name uses the numbers face scaled to 0.925 of the size.
    const juce::Font other = lf.getFontForScript("unknown", 20.0f);
    EXPECT_EQ(other.getTypefaceName(), "KestrowNumbers");
    EXPECT_FLOAT_EQ(other.getHeight(), 18.0f); // floor(20 x 0.925)
    EXPECT_NEAR(other.getExtraKerningFactor(), 0.05f - 20.0f / 300.0f, 1e-6);

    // Sizes that are not numbers still give a usable font.
    EXPECT_GT(lf.getFontForScript("latin", std::nanf("")).getHeight(), 0.0f);
    // A negative size must likewise still give a positive height.
    EXPECT_GT(lf.getFontForScript("unknown", -5.0f).getHeight(), 0.0f);

    // The script of a text decides, as menus and buttons ask it.
    EXPECT_EQ(ka::textUtils::classifyScript(ka::Text("Init")), ka::Symbol("latin"));
    EXPECT_EQ(ka::textUtils::classifyScript(ka::Text("\xe9\x9f\xb3")), ka::Symbol("cjk"));
    EXPECT_EQ(ka::textUtils::classifyScript(ka::Text("\xd0\x97\xd0\xb2")), ka::Symbol("unknown"));
}

TEST(LookAndFeelColours, SchemeDerivedColoursAndJuceIds)
{
    WidgetFixture f;
    KALookAndFeel& lf = f.root.lookAndFeel;
    const struct
    {
        // Each scheme id must hold exactly the opaque HSV colour listed.
        int id;
        float h, s, b;
    } scheme[] = {
        {0x10A0001, 0.5f, 0.0f, 0.7f},   {0x10A0002, 0.5f, 0.0f, 0.65f},
        {0x10A0009, 0.5f, 0.9f, 0.05f},  {0x10A0015, 0.5f, 0.0f, 0.1f},
        {0x10A0016, 0.5f, 0.0f, 0.4f},   {0x10A0030, 0.36f, 0.36f, 0.8f},
        {0x10A003A, 0.1f, 0.35f, 0.65f},
    };
    for (const auto& c : scheme)
    {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(lf.findColour(c.id), juce::Colour::fromHSV(c.h, c.s, c.b, 1.0f));
    }
    // Two ids are derived from the base colour. One has 0x10A0007 laid over it at 25% alpha, and
    // the other has black laid over it at 75%.
    const juce::Colour base = lf.findColour(0x10A0001);
    EXPECT_EQ(lf.findColour(0x10A000C),
              base.overlaidWith(lf.findColour(0x10A0007).withAlpha(0.25f)));
    EXPECT_EQ(lf.findColour(0x10A000F), base.overlaidWith(juce::Colours::black.withAlpha(0.75f)));

    const struct
    {
        // Each JUCE id holds a copy of one scheme colour. Those marked clear keep only its RGB,
        // with alpha set to zero.
        int juceId;
        int schemeId;
        bool clear;
    } copies[] = {
        {juce::PopupMenu::backgroundColourId, 0x10A0001, false},
        {juce::PopupMenu::highlightedBackgroundColourId, 0x10A0009, false},
        {juce::AlertWindow::backgroundColourId, 0x10A0002, false},
        {juce::Label::backgroundColourId, 0x10A000C, true},
        {0x1000981, 0x10A0005, false},
        {0x1008900, 0x10A0009, true},
        {juce::TreeView::linesColourId, 0x10A0005, false},
    };
    for (const auto& c : copies)
    {
        SCOPED_TRACE(c.juceId);
        const juce::Colour want = lf.findColour(c.schemeId);
        EXPECT_EQ(lf.findColour(c.juceId), c.clear ? want.withAlpha(0.0f) : want);
    }

    // A changed scheme reaches JUCE's ids only through applySchemeToJuceColours.
    lf.setColour(0x10A0001, juce::Colours::red);
    // setColour on a scheme id alone leaves the copied JUCE id unchanged.
    EXPECT_NE(lf.findColour(juce::PopupMenu::backgroundColourId), juce::Colours::red);
    lf.applySchemeToJuceColours();
    EXPECT_EQ(lf.findColour(juce::PopupMenu::backgroundColourId), juce::Colours::red);
    // The derived colours were made once.
    EXPECT_EQ(lf.findColour(0x10A000C),
              base.overlaidWith(lf.findColour(0x10A0007).withAlpha(0.25f)));
}

TEST(LookAndFeelColours, EachEditorHasItsOwnAndNeverTheProcessDefault)
{
    WidgetFixture f;
    // A second look-and-feel changing its own base colour must not reach the fixture's. Neither
    // one may be the process-wide default.
    KALookAndFeel other;
    other.setColour(0x10A0001, juce::Colours::green);
    EXPECT_NE(f.root.lookAndFeel.findColour(0x10A0001), juce::Colours::green);
    EXPECT_NE(&juce::LookAndFeel::getDefaultLookAndFeel(),
              static_cast<juce::LookAndFeel*>(&f.root.lookAndFeel));
    EXPECT_NE(&juce::LookAndFeel::getDefaultLookAndFeel(), static_cast<juce::LookAndFeel*>(&other));
}

TEST(LookAndFeelColours, Helpers)
{
    const juce::Colour vivid = juce::Colour::fromHSV(0.3f, 0.9f, 0.4f, 0.5f);
    // A dark, vivid colour at half alpha keeps its hue. Its saturation is capped at 0.6, its
    // brightness raised to 1 and its alpha made opaque.
    const juce::Colour limited = ka::saturationLimitedColour(vivid);
    EXPECT_NEAR(limited.getHue(), 0.3f, 0.01f);
    EXPECT_NEAR(limited.getSaturation(), 0.6f, 0.01f);
    EXPECT_NEAR(limited.getBrightness(), 1.0f, 0.01f);
    EXPECT_EQ(limited.getAlpha(), 255);

    const juce::Colour grey(100, 100, 100);
    // A grey of 100 has brightness 100/255. Adding 1 − 100/255 reaches exactly 1, and white stays
    // at 1.
    EXPECT_NEAR(ka::buttonFillColour(grey).getBrightness(),
                std::min(1.0f, grey.getBrightness() + 1.0f - 100.0f / 255.0f), 0.01f);
    EXPECT_NEAR(ka::buttonFillColour(juce::Colours::white).getBrightness(), 1.0f, 0.01f);

    // The highlight scales brightness by 1.3 when on and by 0.9 when off. A grey of 240 scaled by
    // 1.3 would pass 1 and is held at 1.
    EXPECT_NEAR(ka::highlightColour(grey, true).getBrightness(), grey.getBrightness() * 1.3f,
                0.01f);
    EXPECT_NEAR(ka::highlightColour(grey, false).getBrightness(), grey.getBrightness() * 0.9f,
                0.01f);
    EXPECT_NEAR(ka::highlightColour(juce::Colour(240, 240, 240), true).getBrightness(), 1.0f,
                0.01f);

    const struct
    {
        KASignal signal;
        juce::Colour expected;
    } signals[] = {
        {KASignal({1.0f, 0.0f, 0.0f, 1.0f}), juce::Colours::red},
        {KASignal({0.0f, 0.0f, 1.0f, 0.5f, 0.9f}), juce::Colour::fromFloatRGBA(0, 0, 1, 0.5f)},
        {KASignal({1.0f, 1.0f, 1.0f}), juce::Colours::transparentBlack},
        {KASignal(), juce::Colours::transparentBlack},
        {KASignal({std::nanf(""), 2.0f, -1.0f, 1.0f}), juce::Colour::fromFloatRGBA(0, 1, 0, 1)},
    };
    // Colours come from the first four values as RGBA, and a fifth is ignored. Three values or an
    // empty signal give transparent black. NaN and −1 become 0 and 2 becomes 1.
    for (const auto& c : signals) EXPECT_EQ(ka::colourFromSignal(c.signal), c.expected);

    // Coordinates truncate toward zero: 1.9 becomes 1, −2.7 becomes −2 and 4.99 becomes 4.
    EXPECT_EQ(ka::toJuceRectInt(KARect(1.9f, -2.7f, 3.5f, 4.99f)),
              juce::Rectangle<int>(1, -2, 3, 4));
    EXPECT_EQ(ka::toJuceRectFloat(KARect(1.5f, 2.5f, 3.5f, 4.5f)),
              juce::Rectangle<float>(1.5f, 2.5f, 3.5f, 4.5f));
}

TEST(LookAndFeelSettings, GridUnitAndTextSizes)
{
    WidgetFixture f;
    KALookAndFeel& lf = f.root.lookAndFeel;
    // These are the defaults: grid 24, numbers shown, animation off and base text 6, which is 0.25
    // × 24 at scale 1.
    EXPECT_FLOAT_EQ(lf.getGridUnitSize(), 24.0f);
    EXPECT_TRUE(lf.getShowNumbers());
    EXPECT_FALSE(lf.getAnimate());
    EXPECT_FLOAT_EQ(lf.getBaseTextSize(), 6.0f);
    // 31.9 is floored to 31. The base text size becomes 1.15 × 0.25 × 31 ≈ 8.91, while the label
    // and dial sizes scale with the text scale only.
    lf.setGridUnitSize(31.9f);
    lf.setGlobalTextScale(1.15f);
    EXPECT_FLOAT_EQ(lf.getGridUnitSize(), 31.0f);
    EXPECT_FLOAT_EQ(lf.getBaseTextSize(), 1.15f * 0.25f * 31.0f);
    EXPECT_FLOAT_EQ(lf.getLabelTextSize(), 1.15f * 0.25f * 1.05f);
    EXPECT_FLOAT_EQ(lf.getDialTextSize(), 1.15f * 0.225f);
    // A NaN grid unit is ignored, and 31 is kept.
    lf.setGridUnitSize(std::nanf(""));
    EXPECT_FLOAT_EQ(lf.getGridUnitSize(), 31.0f);
}

// A widget placed in the top container, for background probes.
class Patch : public juce::Component, public KAWidget
{
public:
    // The widget and its juce::Component are one object, so the constructor hands KAWidget its own
    // component.
    explicit Patch(KAWidgetContainer* parent) : KAWidget(parent) { setComponent(this); }
};

// Paints the background behind w into a fresh, transparent image of the given size.
juce::Image backgroundBehind(KALookAndFeel& lf, const KAWidget& w, int width, int height)
{
    juce::Image out(juce::Image::ARGB, width, height, true);
    juce::Graphics g(out);
    lf.drawBackground(g, &w);
    return out;
}

// The image caches are cleared with whole-line writes: every pixel of every format, to the last
// column and row, becomes transparent black (zero in a single-channel image).
TEST(LookAndFeelImages, ClearToTransparentEmptiesEveryPixelOfEveryFormat)
{
    for (const juce::Image::PixelFormat format :
         {juce::Image::ARGB, juce::Image::RGB, juce::Image::SingleChannel})
    {
        SCOPED_TRACE(static_cast<int>(format));
        // Each image is made without clearing and then filled orange, so every pixel starts
        // non-zero.
        juce::Image image(format, 37, 5, false);
        image.clear(image.getBounds(), juce::Colours::orange);
        ka::clearToTransparent(image);
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                ASSERT_EQ(image.getPixelAt(x, y).getARGB(),
                          format == juce::Image::RGB ? 0xff000000u : 0u)
                    << x << "," << y;
    }
    juce::Image none;
    ka::clearToTransparent(none); // a null image is left alone
    EXPECT_FALSE(none.isValid());
}

TEST(LookAndFeelBackground, GradientInBothModes)
{
    WidgetFixture f;
    KALookAndFeel& lf = f.root.lookAndFeel;
    // Before makeBackgroundImage runs, the image is 640 wide and transparent.
    EXPECT_EQ(lf.getBackgroundImage().getWidth(), 640);
    EXPECT_EQ(lf.getBackgroundImage().getPixelAt(10, 10).getAlpha(), 0);

    const juce::Colour c1 = lf.findColour(0x10A0001), c2 = lf.findColour(0x10A0002);
    // The first rectangle is the whole area and the second is the view, starting at y 20 with
    // height 200.
    lf.makeBackgroundImage(KARect(0, 0, 100, 240), KARect(0, 20, 100, 200));
    const juce::Image& mode0 = lf.getBackgroundImage();
    ASSERT_EQ(mode0.getHeight(), 240);
    EXPECT_EQ(mode0.getPixelAt(50, 0), c2); // above the view: the end colour
    EXPECT_EQ(mode0.getPixelAt(50, 239), c1);
    // Mode 0 runs from c2 at the top to c1 at the bottom, so y 150 must be brighter than y 50.
    EXPECT_GT(mode0.getPixelAt(50, 150).getBrightness(), mode0.getPixelAt(50, 50).getBrightness());

    // Mode 1 puts c1 at the view's centre, y 120 (20 + 200/2), and c2 at both ends.
    lf.setBackgroundMode(1);
    lf.makeBackgroundImage(KARect(0, 0, 100, 240), KARect(0, 20, 100, 200));
    const juce::Image& mode1 = lf.getBackgroundImage();
    EXPECT_EQ(mode1.getPixelAt(50, 120), c1); // the light band
    EXPECT_EQ(mode1.getPixelAt(50, 0), c2);
    EXPECT_EQ(mode1.getPixelAt(50, 239), c2);

    // A zero width, a NaN width or a huge height leaves no valid image rather than one of that
    // size.
    lf.makeBackgroundImage(KARect(0, 0, 0, 100), KARect(0, 0, 0, 100));
    EXPECT_FALSE(lf.getBackgroundImage().isValid());
    lf.makeBackgroundImage(KARect(0, 0, std::nanf(""), 1e30f), KARect());
    EXPECT_FALSE(lf.getBackgroundImage().isValid());
}

// Opaque colours give an image without alpha, which is copied rather than blended behind the
// widgets; a see-through colour must keep its alpha, or what lies beneath would be painted over.
TEST(LookAndFeelBackground, AlphaKeptOnlyForSeeThroughColours)
{
    WidgetFixture f;
    KALookAndFeel& lf = f.root.lookAndFeel;
    const struct
    {
        juce::Colour c1, c2;
        bool hasAlpha;
    } cases[] = {
        {juce::Colour(0xff204060), juce::Colour(0xff80a0c0), false},
        {juce::Colour(0x80204060), juce::Colour(0xff80a0c0), true},
        {juce::Colour(0xff204060), juce::Colour(0x00000000), true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.c1.toString() + " " + c.c2.toString());
        // An opaque pair must give an image without alpha. A see-through colour at either end must
        // keep the alpha channel.
        lf.setColour(0x10A0001, c.c1);
        lf.setColour(0x10A0002, c.c2);
        lf.makeBackgroundImage(KARect(0, 0, 30, 240), KARect(0, 0, 30, 200));
        const juce::Image& image = lf.getBackgroundImage();
        ASSERT_TRUE(image.isValid());
        EXPECT_EQ(image.hasAlphaChannel(), c.hasAlpha);
        // Every pixel of a row is the row's gradient colour, first column and last alike.
        for (const int y : {0, 100, 239})
            EXPECT_EQ(image.getPixelAt(0, y), image.getPixelAt(29, y));
        EXPECT_EQ(image.getPixelAt(29, 0), c.c2);
        // Below the view, the bottom colour keeps its alpha.
        EXPECT_EQ(image.getPixelAt(29, 239).getAlpha(), c.c1.getAlpha()); // below the view
        // Behind a widget the colour is drawn as stored: opaque ones in full, see-through ones
        // blended over what was there.
        juce::Image out(juce::Image::ARGB, 30, 240, true);
        {
            juce::Graphics g(out);
            g.drawImageAt(image, 0, 0);
        }
        // Drawn into a clear image, the top row takes c2's alpha: 255 for opaque and 0 for the
        // fully transparent case.
        EXPECT_EQ(out.getPixelAt(5, 0).getAlpha(), c.c2.getAlpha());
    }
}

TEST(LookAndFeelBackground, WidgetsCopyTheirPieceWrappedAcrossTheRootWidth)
{
    WidgetFixture f;
    KALookAndFeel& lf = f.root.lookAndFeel;
    lf.makeBackgroundImage(KARect(0, 0, 1200, 100), KARect(0, 0, 1200, 100));
    // Mark columns so that the wrapped source can be told apart.
    juce::Image image = lf.getBackgroundImage(); // shares the pixels
    {
        // Marks column 200 red and column 600 blue, leaving the gradient everywhere else.
        juce::Graphics g(image);
        g.setColour(juce::Colours::red);
        g.fillRect(200, 0, 1, 100);
        g.setColour(juce::Colours::blue);
        g.fillRect(600, 0, 1, 100);
    }

    Patch w(&f.root.top);
    f.root.top.addWidget(&w, "patch");
    const struct
    {
        int x;
        juce::Colour expected;
    } cases[] = {
        {1000, juce::Colours::red}, // 1000 - 800
        {1800, juce::Colours::red}, // two widths
        {200, juce::Colours::red},  {600, juce::Colours::blue},
        {-600, juce::Colours::red}, // -600 + 800
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.x);
        // The source column is the widget's x wrapped by the root width of 800. 1000 and 1800 both
        // land on 200, −600 lands on 200 and 600 stays 600.
        w.setBounds(c.x, 10, 1, 1);
        EXPECT_EQ(backgroundBehind(lf, w, 1, 1).getPixelAt(0, 0), c.expected);
    }

    // A root of width 0 (an editor not laid out yet) must not hang the paint.
    f.root.top.setSize(0, 600);
    // With width 0 there is nothing to wrap by, so the pixel comes unwrapped from column 1000.
    w.setBounds(1000, 10, 1, 1);
    EXPECT_EQ(backgroundBehind(lf, w, 1, 1).getPixelAt(0, 0),
              juce::Colour(lf.getBackgroundImage().getPixelAt(1000, 10)));
    // A negative x with a zero-width root must also return.
    w.setBounds(-5, 10, 1, 1);
    (void)backgroundBehind(lf, w, 1, 1);
}

TEST(LookAndFeelPictures, StoredParsedAndReplaced)
{
    WidgetFixture f;
    KALookAndFeel& lf = f.root.lookAndFeel;
    // An unknown name gives nullptr.
    EXPECT_EQ(lf.getPicture("gear"), nullptr);

    const char svg[] = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\">"
                       "<rect width=\"10\" height=\"10\" fill=\"#ff0000\"/></svg>";
    // The SVG text is parsed into a Drawable and stored under its name. The size passed leaves out
    // the terminating zero.
    EXPECT_TRUE(lf.addPicture("gear", svg, sizeof svg - 1));
    juce::Drawable* first = lf.getPicture("gear");
    ASSERT_NE(first, nullptr);

    const char junk[] = "\x01\x02 not a picture";
    // A failed parse returns false and keeps the earlier picture under that name.
    EXPECT_FALSE(lf.addPicture("gear", junk, sizeof junk - 1));
    EXPECT_EQ(lf.getPicture("gear"), first);
    // Null data of size zero is rejected, and nothing is stored.
    EXPECT_FALSE(lf.addPicture("empty", nullptr, 0));
    EXPECT_EQ(lf.getPicture("empty"), nullptr);

    // A valid picture under an existing name replaces the stored one.
    EXPECT_TRUE(lf.addPicture("gear", svg, sizeof svg - 1));
    EXPECT_NE(lf.getPicture("gear"), nullptr);
}

} // namespace
