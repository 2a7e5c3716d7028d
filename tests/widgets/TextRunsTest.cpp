// Text in every script draws with real glyphs: each character's run font draws something other
// than that font's missing-glyph box, for the fonts that menus, buttons and labels choose; widths
// agree with what is drawn, and a text too long for its box ends in an ellipsis inside it.
#include "widgets/TextRuns.h"

#include "WidgetFixture.h"
#include "core/TextUtils.h"

#include <gtest/gtest.h>

namespace
{

using velko::test::WidgetFixture;

// The character drawn alone in the font, as pixels.
juce::Image drawn(const juce::Font& font, juce::juce_wchar c)
{
    juce::Image image(juce::Image::ARGB, 64, 48, true);
    juce::Graphics g(image);
    g.setColour(juce::Colours::black);
    g.setFont(font);
    g.drawSingleLineText(juce::String::charToString(c), 8, 36);
    return image;
}

bool samePixels(const juce::Image& a, const juce::Image& b)
{
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt(x, y) != b.getPixelAt(x, y)) return false;
    return true;
}

// Whether the font draws the character as its missing-glyph box (what it draws for a
// noncharacter that no face maps).
bool drawsMissingBox(const juce::Font& font, juce::juce_wchar c)
{
    return samePixels(drawn(font, c), drawn(font, 0xFFFF));
}

const struct
{
    const char* name;
    const char* text;
} kTexts[] = {
    {"Latin-1", "Gr\xc3\xbc\xc3\x9f"
                "e Caf\xc3\xa9 \xc3\x86rger"},
    {"Latin Extended-A and -B", "\xc5\x81\xc3\xb3"
                                "d\xc5\xba \xc4\x8c"
                                "ist\xc3\xbd I\xc5\x9f\xc4\xb1k \xc7\x8d\xc8\x98"},
    {"Greek",
     "\xce\x89\xcf\x87\xce\xbf\xcf\x82 \xce\xa0\xce\xbb\xce\xae\xce\xba\xcf\x84\xcf\x81\xce\xb1"},
    {"Cyrillic", "\xd0\x97\xd0\xb2\xd1\x83\xd0\xba \xd0\x91\xd0\xb0\xd1\x81"},
    {"Hebrew", "\xd7\xa6\xd7\x9c\xd7\x99\xd7\x9c \xd7\x91\xd7\xa1"},
    {"Arabic", "\xd8\xb5\xd9\x88\xd8\xaa \xd8\xa8\xd8\xa7\xd8\xb5"},
    {"CJK",
     "\xe9\x9f\xb3\xe8\x89\xb2 \xe3\x83\x97\xe3\x83\xaa\xe3\x82\xbb\xe3\x83\x83\xe3\x83\x88"},
    {"CJK with Latin and digits", "\xe9\x9f\xb3\xe8\x89\xb2 Bass 2"},
};

} // namespace

TEST(TextRuns, EveryCharacterOfEveryScriptDrawsARealGlyph)
{
    WidgetFixture f;
    KALookAndFeel& lf = f.root.lookAndFeel;
    int boxesWithoutFallback = 0;
    for (const auto& t : kTexts)
    {
        SCOPED_TRACE(t.name);
        const juce::String text = juce::String::fromUTF8(t.text);
        const ka::Symbol script = ka::textUtils::classifyScript(ka::Text(t.text));
        // The fonts that buttons and menu items choose by script, and the labels' own face.
        for (const juce::Font& font :
             {lf.getFontForScript(script, 20.0f), lf.getFont(KALookAndFeel::fontCondensed)})
        {
            juce::String joined;
            for (const KATextRun& run : lf.getFontFallback().split(text, font))
            {
                joined += run.text;
                for (auto p = run.text.getCharPointer(); !p.isEmpty();)
                {
                    const juce::juce_wchar c = p.getAndAdvance();
                    if (c == ' ') continue;
                    EXPECT_FALSE(drawsMissingBox(run.font, c))
                        << "U+" << juce::String::toHexString(static_cast<int>(c)) << " in "
                        << run.font.getTypefaceName();
                    boxesWithoutFallback += drawsMissingBox(font, c) ? 1 : 0;
                }
            }
            EXPECT_EQ(joined, text) << "the runs hold the text, in order";
        }
    }
    // The table reaches past the faces alone, or it would not show the fallback at work.
    EXPECT_GT(boxesWithoutFallback, 10);
}

TEST(TextRuns, WidthsAgreeWithTheDrawingAndLongTextEndsInAnEllipsisInsideItsBox)
{
    WidgetFixture f;
    KALookAndFeel& lf = f.root.lookAndFeel;
    const juce::Font font = lf.getFontForScript(ka::Symbol("latin"), 16.0f);
    const juce::String mixed =
        juce::String::fromUTF8("\xe9\x9f\xb3\xe8\x89\xb2 Bass \xc5\x81\xc3\xb3"
                               "d\xc5\xba");
    const float width = lf.getTextRunsWidth(mixed, font);

    juce::GlyphArrangement fits;
    lf.getFontFallback().layout(fits, mixed, font, {0.0f, 0.0f, width + 1.0f, 30.0f},
                                juce::Justification::centredLeft);
    ASSERT_GT(fits.getNumGlyphs(), 0);
    EXPECT_NEAR(fits.getBoundingBox(0, -1, true).getRight(), width, 0.01f);
    EXPECT_NE(fits.getGlyph(fits.getNumGlyphs() - 1).getCharacter(), 0x2026);

    const float narrow = width * 0.6f;
    juce::GlyphArrangement cut;
    lf.getFontFallback().layout(cut, mixed, font, {10.0f, 0.0f, narrow, 30.0f},
                                juce::Justification::centredLeft);
    ASSERT_GT(cut.getNumGlyphs(), 1);
    EXPECT_EQ(cut.getGlyph(cut.getNumGlyphs() - 1).getCharacter(), 0x2026);
    EXPECT_LE(cut.getBoundingBox(0, -1, true).getRight(), 10.0f + narrow + 0.01f);
    EXPECT_EQ(cut.getGlyph(0).getCharacter(), mixed[0]) << "cut at the end, not the start";

    // A squeezable line is squeezed before it is cut.
    juce::GlyphArrangement squeezed;
    lf.getFontFallback().layout(squeezed, mixed, font, {0.0f, 0.0f, width * 0.8f, 30.0f},
                                juce::Justification::centredLeft, 1, 0.7f);
    EXPECT_NE(squeezed.getGlyph(squeezed.getNumGlyphs() - 1).getCharacter(), 0x2026);
}
