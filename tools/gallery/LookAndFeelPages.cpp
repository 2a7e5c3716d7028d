// Gallery pages of the look-and-feel: the colour scheme with its ids, the font table and the
// fonts by script, button shapes with every flag, pop-up menu items, the background in both
// modes, the small shapes of JUCE's components, and numbers.txt (the number formatting table).
#include "tools/gallery/Gallery.h"

#include "widgets/LookAndFeel.h"

#include <cmath>
#include <functional>
#include <limits>

namespace
{

// Builds the background image for the full rectangle and then paints it into a cleared ARGB image
// of the given size, which the caller draws on.
juce::Image sheet(KALookAndFeel& lf, int width, int height)
{
    juce::Image image(juce::Image::ARGB, width, height, true);
    lf.makeBackgroundImage(KARect(0, 0, static_cast<float>(width), static_cast<float>(height)),
                           KARect(0, 0, static_cast<float>(width), static_cast<float>(height)));
    juce::Graphics g(image);
    lf.drawEntireBackground(g, KARect());
    return image;
}

void caption(juce::Graphics& g, KALookAndFeel& lf, const juce::String& text, int x, int y, int w,
             int h, juce::Justification j = juce::Justification::centredLeft)
{
    g.setColour(lf.findColour(KALookAndFeel::markingColourId));
    g.setFont(lf.getFont(KALookAndFeel::fontSmall));
    // At most two lines, fitted into the rectangle, so long text does not spill into the next
    // cell.
    g.drawFittedText(text, x, y, w, h, j, 2);
}

// One swatch per colour id, with its id in hex, its name and its colour value as text.
bool colourScheme(const juce::File& folder)
{
    KALookAndFeel lf;
    const struct
    {
        int id;
        const char* name;
    } ids[] = {
        {0x10A0001, "background"},
        {0x10A0002, "background edge"},
        {0x10A0003, "light"},
        {0x10A0004, "outline"},
        {0x10A0005, "dark markings"},
        {0x10A0006, "drawing 1"},
        {0x10A0007, "highlight"},
        {0x10A0008, "shadow base"},
        {0x10A0009, "text"},
        {0x10A000C, "raised"},
        {0x10A000D, "slightly dark"},
        {0x10A000E, "half dark"},
        {0x10A000F, "deep"},
        {0x10A0015, "label text"},
        {0x10A0016, "drawing 2"},
        {0x10A002B, "red"},
        {0x10A002D, "orange"},
        {0x10A002E, "yellow"},
        {0x10A002F, "yellow-green"},
        {0x10A0030, "green"},
        {0x10A0031, "cyan"},
        {0x10A0032, "blue"},
        {0x10A0033, "violet"},
        {0x10A0034, "purple"},
        {0x10A0035, "magenta"},
        {0x10A0036, "light blue-grey"},
        {0x10A0037, "light blue-grey"},
        {0x10A0038, "dark blue-grey"},
        {0x10A0039, "light tan"},
        {0x10A003A, "dark tan"},
    };
    const int columns = 5, cellW = 150, cellH = 86;
    // Rows round up: 30 ids over 5 columns give (30 + 4) / 5 = 6 rows, so the image is 760 by 526.
    const int rows = (static_cast<int>(std::size(ids)) + columns - 1) / columns;
    juce::Image image = sheet(lf, columns * cellW + 10, rows * cellH + 10);
    juce::Graphics g(image);
    for (int i = 0; i < static_cast<int>(std::size(ids)); ++i)
    {
        // i = 7 is column 2, row 1: x = 10 + 2 * 150 = 310, y = 10 + 86 = 96.
        const int x = 10 + (i % columns) * cellW, y = 10 + (i / columns) * cellH;
        const juce::Colour c = lf.findColour(ids[i].id);
        g.setColour(c);
        g.fillRect(x, y, cellW - 10, 40);
        // A translucent black border keeps light swatches visible against the background.
        g.setColour(juce::Colours::black.withAlpha(0.4f));
        g.drawRect(x, y, cellW - 10, 40);
        // toHexString gives lowercase digits, so they are raised to upper case to read like the
        // ids in the table.
        caption(g, lf, juce::String::toHexString(ids[i].id).toUpperCase() + "  " + ids[i].name, x,
                y + 42, cellW - 10, 16);
        // toDisplayString(false) leaves out the alpha value.
        caption(g, lf, "#" + c.toDisplayString(false), x, y + 58, cellW - 10, 14);
    }
    return velko::gallery::writePng(image, folder, "lookandfeel-colours.png");
}

bool fontTable(const juce::File& folder)
{
    KALookAndFeel lf;
    // Eight font rows 34 apart, then three script rows.
    juce::Image image = sheet(lf, 760, 470);
    juce::Graphics g(image);
    int y = 10;
    for (int index = 0; index <= 7; ++index)
    {
        // Index 7 stands for the number font, not getFont(7).
        const juce::Font f = index == 7 ? lf.getNumberFont() : lf.getFont(index);
        // Typeface name and style, then height and extra kerning with two decimals each.
        const juce::String about = juce::String(index) + ": " + f.getTypefaceName() + " " +
                                   f.getTypefaceStyle() + ", " + juce::String(f.getHeight(), 2) +
                                   ", kerning " + juce::String(f.getExtraKerningFactor(), 2);
        caption(g, lf, about, 10, y, 300, 24);
        g.setColour(lf.findColour(KALookAndFeel::textColourId));
        g.setFont(f);
        g.drawSingleLineText(
            juce::String::fromUTF8(index == 7 ? "0123456789 -12.5 440.0 A4"
                                              : "Velko Filter Cutoff 0123 \xc3\xa9\xc3\xbc"),
            320, y + 18);
        y += 34;
    }
    // After eight rows y is 10 + 8 * 34 = 282; the gap makes 292, and three script rows end at 394
    // of the 470 high image.
    y += 10;
    const struct
    {
        const char* script;
        const char* sample;
    } scripts[] = {
        {"latin", "Init Patch \xc3\x84rger"},
        {"cjk",
         "\xe9\x9f\xb3\xe8\x89\xb2 \xe3\x83\x97\xe3\x83\xaa\xe3\x82\xbb\xe3\x83\x83\xe3\x83\x88"},
        {"unknown", "\xd0\x97\xd0\xb2\xd1\x83\xd0\xba \xce\x89\xcf\x87\xce\xbf\xcf\x82"}};
    for (const auto& s : scripts)
    {
        // Asks for each script by name at size 20; the third name differs from the first two,
        // showing what comes back for it.
        const juce::Font f = lf.getFontForScript(s.script, 20.0f);
        caption(g, lf,
                juce::String("script ") + s.script + ": " + f.getTypefaceName() + " " +
                    f.getTypefaceStyle() + ", " + juce::String(f.getHeight(), 1),
                10, y, 300, 24);
        g.setColour(lf.findColour(KALookAndFeel::textColourId));
        g.setFont(f);
        g.drawSingleLineText(juce::String::fromUTF8(s.sample), 320, y + 19);
        y += 34;
    }
    return velko::gallery::writePng(image, folder, "lookandfeel-fonts.png");
}

bool buttonShapes(const juce::File& folder)
{
    KALookAndFeel lf;
    const struct
    {
        int flags;
        const char* name;
    } shapes[] = {
        {0, "none"},
        {0x01, "notch left"},
        {0x02, "square TL"},
        {0x04, "notch top"},
        {0x08, "square TR"},
        {0x10, "notch right"},
        {0x20, "square BR"},
        {0x40, "notch bottom"},
        {0x80, "square BL"},
        {0xAA, "all square"},
        {0x200, "sunk"},
        {0x400, "glow"},
        {0x800, "flat"},
        {0xA00, "sunk flat"},
        {0x600, "sunk glow"},
        {0xAA | 0x200, "square sunk"},
        {0x55, "four notches"},
        {0xAA | 0x400, "square glow"},
    };
    const int columns = 6, cellW = 120, cellH = 100;
    const int rows = (static_cast<int>(std::size(shapes)) + columns - 1) / columns;
    // 18 shapes over 6 columns give 3 rows: a 730 by 310 image.
    juce::Image image = sheet(lf, columns * cellW + 10, rows * cellH + 10);
    juce::Graphics g(image);
    const juce::Colour fill = lf.findColour(KALookAndFeel::slightlyDarkColourId);
    const juce::Colour blue = lf.findColour(KALookAndFeel::spectrumBlueColourId);
    for (int i = 0; i < static_cast<int>(std::size(shapes)); ++i)
    {
        const float x = 20.0f + static_cast<float>((i % columns) * cellW);
        const float y = 26.0f + static_cast<float>((i / columns) * cellH);
        // A single notch points at a target beyond its edge; four notches at the centre.
        const int f = shapes[i].flags;
        // The default target is the centre of the 80 by 44 shape; a single notch moves it 14
        // pixels past its edge: left x - 14, top y - 14, right x + 80 + 14 = x + 94, bottom y + 44
        // + 14 = y + 58.
        float nx = x + 40.0f, ny = y + 22.0f;
        if (f == 0x01) nx = x - 14.0f;
        if (f == 0x04) ny = y - 14.0f;
        if (f == 0x10) nx = x + 94.0f;
        if (f == 0x40) ny = y + 58.0f;
        // Odd cells use the blue fill and even cells the slightly dark one; corner radius 12,
        // outline width 1.
        lf.drawButtonShape(g, x, y, 80.0f, 44.0f, 12.0f, i % 2 ? blue : fill,
                           lf.findColour(KALookAndFeel::outlineColourId), 1.0f, shapes[i].flags, nx,
                           ny);
        // The flags in lowercase hex, so "square sunk" shows as 2aa.
        caption(g, lf, juce::String::toHexString(shapes[i].flags) + " " + shapes[i].name,
                static_cast<int>(x) - 10, static_cast<int>(y) + 48, cellW, 18);
    }
    return velko::gallery::writePng(image, folder, "lookandfeel-button-shapes.png");
}

bool popupMenu(const juce::File& folder)
{
    // Draws the menu parts directly through the look-and-feel on white, with no PopupMenu
    // component.
    KALookAndFeel lf;
    const int width = 280, itemH = 22;
    const struct
    {
        const char* text;
        bool separator, active, highlighted, ticked, subMenu;
        const char* shortcut;
    } items[] = {
        {"Load Preset", false, true, false, false, true, ""},
        {"Save Preset", false, true, true, false, false, "Ctrl+S"},
        {"", true, true, false, false, false, ""},
        {"Show Numbers", false, true, false, true, false, ""},
        {"Animate", false, true, false, false, false, ""},
        {"Revert (nothing saved)", false, false, false, false, false, ""},
        {"", true, true, false, false, false, ""},
        {"\xe9\x9f\xb3\xe8\x89\xb2 Bass", false, true, false, false, false, ""},
        {"\xd0\x91\xd0\xb0\xd1\x81 Lead", false, true, false, false, false, ""},
    };
    // Reserves 22 pixels for every item: 9 * 22 + 8 = 206, though the two separators use only 8
    // each, so the items end at 4 + 7 * 22 + 2 * 8 = 174.
    const int height = static_cast<int>(std::size(items)) * itemH + 8;
    juce::Image image(juce::Image::ARGB, width + 20, height + 20, true);
    juce::Graphics g(image);
    g.fillAll(juce::Colours::white);
    {
        // Restores the origin and clip after the block.
        juce::Graphics::ScopedSaveState state(g);
        g.setOrigin(10, 10);
        // Keeps the menu's drawing inside its own width and height.
        g.reduceClipRegion(0, 0, width, height);
        lf.drawPopupMenuBackground(g, width, height);
        int y = 4;
        for (const auto& item : items)
        {
            const int h = item.separator ? 8 : itemH;
            // No icon and no text colour are passed; separators get an 8 pixel high rectangle.
            lf.drawPopupMenuItem(g, {0, y, width, h}, item.separator, item.active, item.highlighted,
                                 item.ticked, item.subMenu, juce::String::fromUTF8(item.text),
                                 item.shortcut, nullptr, nullptr);
            y += h;
        }
        // An up arrow 12 pixels high, drawn over the top of the items.
        lf.drawPopupMenuUpDownArrow(g, width, 12, true);
    }
    return velko::gallery::writePng(image, folder, "lookandfeel-popup-menu.png");
}

bool backgrounds(const juce::File& folder)
{
    KALookAndFeel lf;
    const int w = 300, h = 240;
    // 630 by 280 pixels, two backgrounds side by side.
    juce::Image image(juce::Image::ARGB, 2 * w + 30, h + 40, true);
    juce::Graphics g(image);
    g.fillAll(juce::Colours::white);
    for (int mode = 0; mode < 2; ++mode)
    {
        lf.setBackgroundMode(mode);
        // A border of 20 around the view: the border takes the end colours.
        lf.makeBackgroundImage(KARect(0, 0, w, h), KARect(0, 20, w, h - 40));
        // Copied into the sheet now, before the next mode rebuilds the background.
        g.drawImageAt(lf.getBackgroundImage(), 10 + mode * (w + 10), 10);
        caption(g, lf, mode == 0 ? "mode 0: two stops" : "mode 1: four stops at 0.25",
                10 + mode * (w + 10), h + 14, w, 20);
    }
    return velko::gallery::writePng(image, folder, "lookandfeel-backgrounds.png");
}

bool smallShapes(const juce::File& folder)
{
    KALookAndFeel lf;
    // The JUCE components here are only passed to the drawing calls; none is shown.
    juce::Image image = sheet(lf, 560, 200);
    juce::Graphics g(image);
    // drawTickBoxShape needs a component; its look-and-feel is reset before the function returns.
    juce::ToggleButton toggle("toggle");
    toggle.setLookAndFeel(&lf);
    const struct
    {
        bool ticked, enabled, over;
        const char* name;
    } boxes[] = {{false, true, false, "off"},
                 {true, true, false, "on"},
                 {true, true, true, "hover"},
                 {true, false, false, "disabled"}};
    for (int i = 0; i < 4; ++i)
    {
        // Four 30 pixel boxes, 70 apart from x 20.
        lf.drawTickBoxShape(g, toggle, 20.0f + 70.0f * static_cast<float>(i), 20.0f, 30.0f, 30.0f,
                            boxes[i].ticked, boxes[i].enabled, boxes[i].over, false);
        caption(g, lf, boxes[i].name, 10 + 70 * i, 56, 60, 16, juce::Justification::centred);
    }
    {
        juce::Graphics::ScopedSaveState state(g);
        g.setOrigin(320, 20);
        // A 40 pixel square, with mouse-over and dragging both off.
        lf.drawCornerResizer(g, 40, 40, false, false);
    }
    caption(g, lf, "corner resizer", 300, 64, 100, 16);
    {
        juce::Graphics::ScopedSaveState state(g);
        g.setOrigin(20, 100);
        double progress = 0.4;
        // The bar keeps a reference to progress, which lives in the same block.
        juce::ProgressBar bar(progress);
        bar.setLookAndFeel(&lf);
        bar.setBounds(0, 0, 240, 24);
        // The background is filled by hand before drawProgressBar is called with the value 0.4 and
        // its text.
        g.setColour(lf.findColour(juce::ProgressBar::backgroundColourId));
        g.fillRect(0, 0, 240, 24);
        lf.drawProgressBar(g, bar, 240, 24, 0.4, "40%");
        // Detached before it goes out of scope, like the combo box and the toggle.
        bar.setLookAndFeel(nullptr);
    }
    caption(g, lf, "progress bar", 20, 128, 200, 16);
    {
        juce::Graphics::ScopedSaveState state(g);
        g.setOrigin(300, 100);
        juce::ComboBox box;
        box.setLookAndFeel(&lf);
        box.setBounds(0, 0, 160, 24);
        // Not pressed; the button area is the whole 160 by 24 box.
        lf.drawComboBox(g, 160, 24, false, 0, 0, 160, 24, box);
        box.setLookAndFeel(nullptr);
    }
    caption(g, lf, "combo box (always \"Go to...\")", 300, 128, 220, 16);
    toggle.setLookAndFeel(nullptr);
    return velko::gallery::writePng(image, folder, "lookandfeel-small-shapes.png");
}

// Writes a text table instead of a picture: one line per formatNumber call with its arguments and
// result.
bool numbers(const juce::File& folder)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Includes zero, large values, negative values, NaN and both infinities.
    const struct
    {
        float value;
        int digits, precision;
        bool doSign;
        int mode;
    } cases[] = {
        {440.0f, 5, 1, false, 4},    {110.0f, 5, 1, false, 4}, {880.0f, 4, 0, false, 4},
        {441.0f, 5, 1, false, 4},    {0.0f, 5, 1, false, 4},   {261.63f, 6, 2, false, 5},
        {27.5f, 5, 1, false, 5},     {55.0f, 5, 1, false, 5},  {440.0f, 5, 1, false, 5},
        {466.16f, 6, 2, false, 5},   {13.75f, 5, 2, false, 5}, {0.0f, 4, 2, true, 0},
        {0.0f, 4, 2, false, 0},      {0.0f, 4, 2, false, 1},   {0.5f, 4, 2, false, 1},
        {12.5f, 3, 1, true, 0},      {-12.5f, 3, 1, true, 0},  {1234.4f, 4, 2, false, 0},
        {123456.0f, 3, 2, false, 0}, {1e30f, 4, 2, false, 0},  {0.75f, 4, 2, false, 8},
        {2.0f, 3, 1, false, 8},      {0.3f, 4, 2, true, 8},    {-6.0f, 3, 0, true, 6},
        {3.0f, 3, 1, false, 6},      {nan, 4, 2, false, 0},    {inf, 5, 1, false, 4},
        {-inf, 5, 1, false, 5},
    };
    juce::String text;
    for (const auto& c : cases)
    {
        juce::String out =
            KALookAndFeel::formatNumber(c.value, c.digits, c.precision, c.doSign, c.mode);
        text << "formatNumber(" << juce::String(c.value) << ", " << c.digits << ", " << c.precision
             << ", " << (c.doSign ? "sign" : "no sign") << ", mode " << c.mode << ") -> \""
             << out.replace("\n", "\\n") << "\"\n";
    }
    // writeText writes "\n" line endings.
    return velko::gallery::writeText(text, folder, "numbers.txt");
}

bool numberDrawing(const juce::File& folder)
{
    // Numbers as dials draw them: boxes as wide as the estimate for their format, one line each.
    KALookAndFeel lf;
    // Six numbers in columns 84 apart, each at heights 14 and 22.
    juce::Image image = sheet(lf, 520, 120);
    juce::Graphics g(image);
    const struct
    {
        float v;
        int d, p;
        bool s;
        int mode;
    } shown[] = {{440.0f, 5, 1, false, 4}, {261.63f, 6, 2, false, 5}, {-6.0f, 3, 0, true, 6},
                 {0.75f, 4, 2, false, 8},  {0.0f, 4, 2, false, 1},    {12.5f, 3, 1, true, 0}};
    int x = 10;
    for (const auto& n : shown)
    {
        for (int h : {14, 22})
        {
            // Height 14 starts at y 10, height 22 at y 50; a two-line result at height 22 reaches
            // 94 of the 120 pixels.
            const int y = h == 14 ? 10 : 50;
            // The estimate is scaled by the height, rounded up, plus 4: an estimate of 2.5 at
            // height 14 gives 35 + 4 = 39 pixels.
            const int w = static_cast<int>(std::ceil(
                              KALookAndFeel::estimateNumberWidth(n.d, n.p, n.s, n.mode) * h)) +
                          4;
            // A result that spans several lines is split, and each line gets its own box stacked h
            // pixels below the one before.
            const juce::StringArray lines = juce::StringArray::fromLines(
                KALookAndFeel::formatNumber(n.v, n.d, n.p, n.s, n.mode));
            for (int i = 0; i < lines.size(); ++i)
            {
                g.setColour(lf.findColour(KALookAndFeel::halfDarkColourId));
                g.drawRect(x, y + i * h, w, h);
                lf.drawNumber(g, lines[i], x, y + i * h, w, h,
                              lf.findColour(KALookAndFeel::markingColourId),
                              juce::Justification::centred);
            }
        }
        x += 84;
    }
    return velko::gallery::writePng(image, folder, "lookandfeel-numbers.png");
}

// Registered in this order; main writes them and prints these names.
velko::gallery::Registration colours{"lookandfeel-colours", colourScheme};
velko::gallery::Registration fonts{"lookandfeel-fonts", fontTable};
velko::gallery::Registration shapes{"lookandfeel-button-shapes", buttonShapes};
velko::gallery::Registration menu{"lookandfeel-popup-menu", popupMenu};
velko::gallery::Registration background{"lookandfeel-backgrounds", backgrounds};
velko::gallery::Registration small{"lookandfeel-small-shapes", smallShapes};
velko::gallery::Registration numberTable{"numbers", numbers};
velko::gallery::Registration numberPicture{"lookandfeel-numbers", numberDrawing};

} // namespace
