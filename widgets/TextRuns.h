// Text in any script, drawn with real glyphs. A text is cut into runs: each character goes to the
// face its font asks for when that face has a glyph for it, otherwise to the first face of a fixed
// fallback list that has one (the embedded faces, then DejaVu Sans, then Droid Sans Fallback for
// CJK, then the system's default sans). Every run keeps the font's height, kerning and scale, so a
// preset called "音色 Bass" draws its CJK characters in the CJK face and its Latin letters in a
// Latin face, instead of the missing-glyph boxes of a face that lacks them.
//
// Texts are measured the same way, so layout widths and the ellipsis of a text too long for its
// box agree with what is drawn. Right-to-left text is neither shaped nor reordered.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <map>
#include <unordered_map>
#include <vector>

struct KATextRun
{
    juce::String text;
    juce::Font font;
};

class KAFontFallback
{
public:
    // The embedded faces come first in the fallback list, in the order given.
    explicit KAFontFallback(std::vector<juce::Typeface::Ptr> embeddedFaces);

    // Whether the face draws the character with a glyph of its own rather than its missing-glyph
    // box. White space and control characters count as present in every face.
    bool hasGlyph(juce::Typeface& face, juce::juce_wchar c);

    // The text cut into runs of one face each; the runs' fonts are the font with another face.
    std::vector<KATextRun> split(const juce::String& text, const juce::Font& font);
    // The width of the widest line (lines end at '\n'), as drawn.
    float getWidth(const juce::String& text, const juce::Font& font);
    // The text's lines broken further so that each fits the width as drawn: after spaces, after
    // '/' and between CJK characters, and a word wider than the width anywhere. Every line holds
    // at least one character.
    juce::StringArray wrap(const juce::String& text, const juce::Font& font, float maxWidth);
    // Draws the text's lines (at most maxLines) into the area with the justification. A line
    // wider than the area is first squeezed down to minimumHorizontalScale, then cut and ended
    // with an ellipsis.
    void draw(juce::Graphics& g, const juce::String& text, const juce::Font& font,
              juce::Rectangle<float> area, juce::Justification justification, int maxLines = 1,
              float minimumHorizontalScale = 1.0f);
    // The glyphs draw would draw (for tests and for callers that add their own glyphs).
    void layout(juce::GlyphArrangement& glyphs, const juce::String& text, const juce::Font& font,
                juce::Rectangle<float> area, juce::Justification justification, int maxLines = 1,
                float minimumHorizontalScale = 1.0f);

private:
    struct Face
    {
        juce::Typeface::Ptr typeface;
        juce::String family; // empty for the embedded faces
        juce::String style;
    };

    juce::Font fontWithFace(const juce::Font& font, const Face& face) const;
    const juce::Path& missingGlyphOutline(juce::Typeface& face);
    float layoutLine(juce::GlyphArrangement& glyphs, const juce::String& line,
                     const juce::Font& font, float scale, float& ascent, float& descent);

    std::vector<Face> faces_;
    std::map<juce::Typeface*, std::unordered_map<juce::juce_wchar, bool>> known_;
    std::map<juce::Typeface*, juce::Path> missing_;
    std::map<juce::Typeface*, juce::Typeface::Ptr> keepAlive_;
};
