// Runs of text, each in a face that has its glyphs, measured and drawn on one baseline per line.
#include "widgets/TextRuns.h"

#include <algorithm>
#include <cmath>

namespace
{
// The system faces after the embedded ones: a wide sans (Latin Extended, Greek, Cyrillic,
// Hebrew, Arabic) and a CJK face. The default sans comes last.
const char* const kSystemFallbacks[] = {"DejaVu Sans", "Droid Sans Fallback"};

// A noncharacter: no face maps it, so every face answers it with its missing-glyph outline.
constexpr juce::juce_wchar kNoCharacter = 0xFFFF;
constexpr juce::juce_wchar kEllipsis = 0x2026;

// Characters that take the face of the run they stand in: spaces, controls and the invisible
// joiners and marks.
bool isNeutral(juce::juce_wchar c)
{
    // Neutral characters never choose a face of their own. split puts them in the open run's face,
    // and hasGlyph reports them present in every face without asking the face.
    return c < 0x20 || c == 0x7F || c == 0xA0 || juce::CharacterFunctions::isWhitespace(c) ||
           (c >= 0x200B && c <= 0x200F) || c == 0xFEFF;
}

// Combining marks stay with the letter they sit on when its face has them too.
bool isCombiningMark(juce::juce_wchar c)
{
    // Used only by split, and only while a run is open. A mark whose letter's face lacks it goes
    // through choose like any other character.
    return (c >= 0x300 && c <= 0x36F) || (c >= 0x483 && c <= 0x489) || (c >= 0x591 && c <= 0x5C7) ||
           (c >= 0x610 && c <= 0x61A) || (c >= 0x64B && c <= 0x65F) || c == 0x670 ||
           (c >= 0x6D6 && c <= 0x6ED);
}

// Faces match by pointer, or by name and style when both are non-null. This lets split skip a
// fallback entry that is the font's own face held by another Typeface object. Two nulls match; a
// single null does not.
bool sameFace(const juce::Typeface* a, const juce::Typeface* b)
{
    return a == b || (a != nullptr && b != nullptr && a->getName() == b->getName() &&
                      a->getStyle() == b->getStyle());
}
} // namespace

// Null embedded faces are dropped. The others keep the order given and an empty family, which
// makes fontWithFace build their fonts from the typeface itself.
KAFontFallback::KAFontFallback(std::vector<juce::Typeface::Ptr> embeddedFaces)
{
    for (juce::Typeface::Ptr& face : embeddedFaces)
        if (face != nullptr) faces_.push_back({face, {}, {}});
    // Skips a family and style already listed, so the default sans added last is not listed twice
    // when it is also a fixed fallback. Also skips a font whose typeface pointer is null.
    auto add = [this](const juce::String& family, const juce::String& style)
    {
        const bool known =
            std::any_of(faces_.begin(), faces_.end(),
                        [&](const Face& f) { return f.family == family && f.style == style; });
        juce::Typeface::Ptr face = juce::Font(family, style, 12.0f).getTypefacePtr();
        if (!known && face != nullptr) faces_.push_back({face, family, style});
    };
    // Only installed families, in their upright style: JUCE answers an unknown name or style
    // with another face of its own choosing.
    const juce::StringArray installed = juce::Font::findAllTypefaceNames();
    for (const char* family : kSystemFallbacks)
    {
        if (!installed.contains(family)) continue;
        const juce::StringArray styles = juce::Font::findAllTypefaceStyles(family);
        juce::String style = styles.isEmpty() ? juce::String("Regular") : styles[0];
        // The match ignores case but stores the loop's spelling. The loop does not stop, so the
        // last of Regular, Book, Normal, Roman present wins. Example: styles {"Bold", "book"}
        // start at "Bold" and end at "Book".
        for (const char* upright : {"Regular", "Book", "Normal", "Roman"})
            if (styles.contains(upright, true)) style = upright;
        add(family, style);
    }
    const juce::Typeface::Ptr sans =
        juce::Font(juce::Font::getDefaultSansSerifFontName(), 12.0f, juce::Font::plain)
            .getTypefacePtr();
    if (sans != nullptr) add(sans->getName(), sans->getStyle());
}

// Cached per face pointer: the outline the face gives for the noncharacter, computed once. Map
// nodes do not move, so the returned reference stays valid while this object lives.
const juce::Path& KAFontFallback::missingGlyphOutline(juce::Typeface& face)
{
    auto it = missing_.find(&face);
    if (it == missing_.end())
    {
        juce::Path outline;
        face.getOutlineForGlyph(static_cast<int>(kNoCharacter), outline);
        it = missing_.emplace(&face, std::move(outline)).first;
    }
    return it->second;
}

bool KAFontFallback::hasGlyph(juce::Typeface& face, juce::juce_wchar c)
{
    if (isNeutral(c)) return true;
    // The faces asked about stay alive, so that a pointer never names two faces.
    if (keepAlive_.count(&face) == 0) keepAlive_.emplace(&face, juce::Typeface::Ptr(&face));
    // One cached answer per face and character, so a face is asked for a given character's outline
    // at most once.
    auto& known = known_[&face];
    const auto it = known.find(c);
    if (it != known.end()) return it->second;
    juce::Path outline;
    face.getOutlineForGlyph(static_cast<int>(c), outline);
    // A face without the character hands back its missing-glyph box for it.
    const bool has = !outline.isEmpty() && !(outline == missingGlyphOutline(face));
    known.emplace(c, has);
    return has;
}

// Embedded faces (empty family) are wrapped directly. Named faces are looked up again by family
// and style at height 12, which the copied height then replaces. Height, horizontal scale and
// extra kerning come from the caller's font; the face decides the rest.
juce::Font KAFontFallback::fontWithFace(const juce::Font& font, const Face& face) const
{
    juce::Font f = face.family.isEmpty() ? juce::Font(face.typeface)
                                         : juce::Font(face.family, face.style, 12.0f);
    f.setHeight(font.getHeight());
    f.setHorizontalScale(font.getHorizontalScale());
    f.setExtraKerningFactor(font.getExtraKerningFactor());
    return f;
}

std::vector<KATextRun> KAFontFallback::split(const juce::String& text, const juce::Font& font)
{
    std::vector<KATextRun> runs;
    juce::Typeface::Ptr primary = font.getTypefacePtr();

    // Face index: 0 is the font's own face, i + 1 the fallback list's entry i; -1 undecided.
    auto faceAt = [&](int index) -> juce::Typeface*
    { return index == 0 ? primary.get() : faces_[static_cast<size_t>(index - 1)].typeface.get(); };
    // A face index whose typeface is null counts as lacking the character.
    auto has = [&](int index, juce::juce_wchar c)
    {
        juce::Typeface* face = faceAt(index);
        return face != nullptr && hasGlyph(*face, c);
    };
    // The font's own face wins whenever it has the character. Otherwise the first fallback in list
    // order that has it is used, skipping entries that are the font's own face.
    auto choose = [&](juce::juce_wchar c)
    {
        if (has(0, c)) return 0;
        for (size_t i = 0; i < faces_.size(); ++i)
            if (!sameFace(faces_[i].typeface.get(), primary.get()) &&
                has(static_cast<int>(i) + 1, c))
                return static_cast<int>(i) + 1;
        return 0; // no face has it: the font's own box
    };

    // current is the open run's face index. It stays -1 until the first non-neutral character, so
    // leading spaces cannot pick a face.
    int current = -1;
    std::vector<int> runFaces;
    juce::String pending; // neutral characters before the first decided one
    for (auto p = text.getCharPointer(); !p.isEmpty();)
    {
        const juce::juce_wchar c = p.getAndAdvance();
        int chosen;
        // Neutral characters join the open run, and a combining mark stays in the open run when
        // that face has it. Anything else is chosen afresh, which can return to the font's own
        // face mid-text.
        if (isNeutral(c))
            chosen = current;
        else if (isCombiningMark(c) && current >= 0 && has(current, c))
            chosen = current;
        else
            chosen = choose(c);
        // Happens only while no run is open: the neutral character waits in pending.
        if (chosen < 0)
        {
            pending += juce::String::charToString(c);
            continue;
        }
        // A new run starts with the pending characters. Example: for "  ab", the run {"  ", font}
        // opens at 'a', then 'a' and 'b' are appended, giving one run. pending is empty after
        // that, so later runs start empty.
        if (chosen != current)
        {
            runs.push_back(
                {pending,
                 chosen == 0 ? font : fontWithFace(font, faces_[static_cast<size_t>(chosen - 1)])});
            pending.clear();
            current = chosen;
        }
        runs.back().text += juce::String::charToString(c);
    }
    // Text made only of neutral characters never opens a run and becomes one run in the caller's
    // font. Empty text gives no runs.
    if (pending.isNotEmpty()) runs.push_back({pending, font});
    return runs;
}

// Lays the runs end to end from x = 0 on baseline 0, each run's horizontal scale multiplied by
// scale, and returns the last glyph's right edge. ascent and descent become the largest over the
// font and every run, so a taller fallback face makes the line taller.
float KAFontFallback::layoutLine(juce::GlyphArrangement& glyphs, const juce::String& line,
                                 const juce::Font& font, float scale, float& ascent, float& descent)
{
    float x = 0.0f;
    ascent = font.getAscent();
    descent = font.getDescent();
    for (KATextRun& run : split(line, font))
    {
        juce::Font f = run.font;
        f.setHorizontalScale(f.getHorizontalScale() * scale);
        ascent = std::max(ascent, f.getAscent());
        descent = std::max(descent, f.getDescent());
        const int before = glyphs.getNumGlyphs();
        glyphs.addLineOfText(f, run.text, x, 0.0f);
        // A run that adds no glyphs leaves x where it was.
        if (glyphs.getNumGlyphs() > before)
            x = glyphs.getGlyph(glyphs.getNumGlyphs() - 1).getRight();
    }
    return x;
}

// Each line is laid out unscaled in its own arrangement and only the widest right edge is kept, so
// empty text measures 0.
float KAFontFallback::getWidth(const juce::String& text, const juce::Font& font)
{
    float widest = 0.0f;
    for (const juce::String& line : juce::StringArray::fromLines(text))
    {
        juce::GlyphArrangement glyphs;
        float ascent, descent;
        widest = std::max(widest, layoutLine(glyphs, line, font, 1.0f, ascent, descent));
    }
    return widest;
}

namespace
{
// Ideographs, kana and hangul: a line may break between any two of them.
bool breaksAround(juce::juce_wchar c)
{
    return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) ||
           (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF00 && c <= 0xFFEF) ||
           (c >= 0x20000 && c <= 0x3FFFF);
}

// The paragraph in pieces that each end where a line may break.
juce::StringArray breakPieces(const juce::String& paragraph)
{
    juce::StringArray pieces;
    juce::String piece;
    for (auto p = paragraph.getCharPointer(); !p.isEmpty();)
    {
        const juce::juce_wchar c = p.getAndAdvance();
        const juce::juce_wchar next = *p;
        piece += juce::String::charToString(c);
        const bool spaceEnds = juce::CharacterFunctions::isWhitespace(c) &&
                               !juce::CharacterFunctions::isWhitespace(next);
        // A piece ends after the last of a run of spaces, after '/', before or after a character
        // breaksAround accepts, and at the end. Example: "ab  cd/ef" gives "ab  ", "cd/" and "ef".
        if (next == 0 || spaceEnds || c == '/' || breaksAround(c) || breaksAround(next))
        {
            pieces.add(piece);
            piece.clear();
        }
    }
    if (piece.isNotEmpty()) pieces.add(piece);
    return pieces;
}
} // namespace

juce::StringArray KAFontFallback::wrap(const juce::String& text, const juce::Font& font,
                                       float maxWidth)
{
    juce::StringArray lines;
    // Trailing spaces are trimmed before measuring, so a line may keep spaces that would not fit.
    auto fits = [&](const juce::String& line)
    { return getWidth(line.trimEnd(), font) <= maxWidth; };
    for (const juce::String& paragraph : juce::StringArray::fromLines(text))
    {
        juce::String line;
        for (const juce::String& piece : breakPieces(paragraph))
        {
            // Pieces are added greedily. A piece that does not fit closes the line and is then fed
            // one character at a time. What remains of it stays open for the next pieces.
            if (fits(line + piece))
            {
                line += piece;
                continue;
            }
            if (line.isNotEmpty()) lines.add(line.trimEnd());
            line.clear();
            // A piece wider than the whole width is cut where it no longer fits.
            for (auto p = piece.getCharPointer(); !p.isEmpty();)
            {
                const juce::String c = juce::String::charToString(p.getAndAdvance());
                // The first character of a line is always taken, so a character wider than
                // maxWidth on its own still makes progress.
                if (line.isNotEmpty() && !fits(line + c))
                {
                    lines.add(line.trimEnd());
                    line.clear();
                }
                line += c;
            }
        }
        lines.add(line.trimEnd());
    }
    return lines;
}

// Lines beyond maxLines (at least 1) are dropped, and the last kept line is marked to end in an
// ellipsis. Each line is laid out at x = 0 on baseline 0, possibly squeezed and cut. The block is
// then placed by its summed height, and each line by its own width.
void KAFontFallback::layout(juce::GlyphArrangement& result, const juce::String& text,
                            const juce::Font& font, juce::Rectangle<float> area,
                            juce::Justification justification, int maxLines,
                            float minimumHorizontalScale)
{
    juce::StringArray lines = juce::StringArray::fromLines(text);
    bool cut = false;
    maxLines = std::max(1, maxLines);
    if (lines.size() > maxLines)
    {
        lines.removeRange(maxLines, lines.size());
        cut = true;
    }

    struct Line
    {
        juce::GlyphArrangement glyphs;
        float width, ascent, descent;
    };
    std::vector<Line> laid(static_cast<size_t>(lines.size()));
    const float maxWidth = area.getWidth();
    float total = 0.0f;
    for (int i = 0; i < lines.size(); ++i)
    {
        Line& line = laid[static_cast<size_t>(i)];
        line.width = layoutLine(line.glyphs, lines[i], font, 1.0f, line.ascent, line.descent);
        // Example: a 200-wide line in a 150-wide area with minimum 0.5 is laid out again at scale
        // 0.75. With minimum 0.9 it is laid out at 0.9, about 180 wide, and still needs the
        // ellipsis below.
        if (line.width > maxWidth && minimumHorizontalScale < 1.0f && line.width > 0.0f)
        {
            const float scale = std::max(minimumHorizontalScale, maxWidth / line.width);
            line.glyphs.clear();
            line.width = layoutLine(line.glyphs, lines[i], font, scale, line.ascent, line.descent);
        }
        const bool lastOfCut = cut && i == lines.size() - 1;
        // The 1.0001 factor keeps a squeezed line that ends a hair over the width through rounding
        // from being cut.
        if (line.width > maxWidth * 1.0001f || lastOfCut)
        {
            // Cut the line so that it ends in an ellipsis within the area.
            const std::vector<KATextRun> dots = split(juce::String::charToString(kEllipsis), font);
            // The ellipsis takes the face split gives it. If that face lacks the character too,
            // three full stops in that face are used.
            const juce::Font dotFont = dots.empty() ? font : dots.front().font;
            juce::String ellipsis = juce::String::charToString(kEllipsis);
            if (juce::Typeface* face = dotFont.getTypefacePtr().get())
                if (!hasGlyph(*face, kEllipsis)) ellipsis = "...";
            const float dotWidth = dotFont.getStringWidthFloat(ellipsis);
            juce::GlyphArrangement& g = line.glyphs;
            // Glyphs come off the end until the last is not whitespace and the ellipsis fits after
            // its right edge. If none remain, the line is the ellipsis alone at x = 0, which may
            // still be wider than the area.
            while (g.getNumGlyphs() > 0)
            {
                const juce::PositionedGlyph& last = g.getGlyph(g.getNumGlyphs() - 1);
                if (!last.isWhitespace() && last.getRight() + dotWidth <= maxWidth) break;
                g.removeRangeOfGlyphs(g.getNumGlyphs() - 1, 1);
            }
            const float x =
                g.getNumGlyphs() > 0 ? g.getGlyph(g.getNumGlyphs() - 1).getRight() : 0.0f;
            g.addLineOfText(dotFont, ellipsis, x, 0.0f);
            // The width includes the ellipsis, so right and centred justification place the cut
            // line by what is drawn.
            line.width = x + dotWidth;
        }
        // Each line's own ascent and descent count, so a line with a taller fallback face pushes
        // the following lines down.
        total += line.ascent + line.descent;
    }

    float y = area.getY();
    // Top is the default. For bottom and vertical centring, a total taller than the area starts
    // the block above the area's top.
    if (justification.testFlags(juce::Justification::bottom))
        y += area.getHeight() - total;
    else if (justification.testFlags(juce::Justification::verticallyCentred))
        y += (area.getHeight() - total) * 0.5f;
    for (Line& line : laid)
    {
        float x = area.getX();
        if (justification.testFlags(juce::Justification::right))
            x += area.getWidth() - line.width;
        else if (justification.testFlags(juce::Justification::horizontallyCentred))
            x += (area.getWidth() - line.width) * 0.5f;
        // The glyphs sit on baseline 0 from x = 0, so this shift puts the baseline one ascent
        // below the line's top.
        line.glyphs.moveRangeOfGlyphs(0, -1, x, y + line.ascent);
        result.addGlyphArrangement(line.glyphs);
        y += line.ascent + line.descent;
    }
}

void KAFontFallback::draw(juce::Graphics& g, const juce::String& text, const juce::Font& font,
                          juce::Rectangle<float> area, juce::Justification justification,
                          int maxLines, float minimumHorizontalScale)
{
    // Empty text or an empty area draws nothing; layout itself has no such check.
    if (text.isEmpty() || area.isEmpty()) return;
    juce::GlyphArrangement glyphs;
    layout(glyphs, text, font, area, justification, maxLines, minimumHorizontalScale);
    glyphs.draw(g);
}
