// The editor's one look-and-feel: the embedded fonts and the font table, the colour scheme under
// its own colour ids, the grid unit and text scale, the background that opaque widgets copy
// their piece of, named pictures, number formatting, the shared button shape and the drawing of
// JUCE's own components (pop-up menus, alert windows, the corner resizer and the rest).
//
// Each editor owns one (through its root view); it is never JUCE's process-wide default, because
// several plug-in instances share one host process.
#pragma once

#include "core/Geometry.h"
#include "core/Symbol.h"
#include "widgets/TextRuns.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <map>
#include <memory>

class KASignal;
class KAWidget;

class KALookAndFeel : public juce::LookAndFeel_V3
{
public:
    // The scheme colours, read by every widget with findColour.
    enum ColourIds
    {
        backgroundColourId = 0x10A0001,     // body of the background gradient
        backgroundEdgeColourId = 0x10A0002, // gradient edges, alert and menu background
        lightColourId = 0x10A0003,          // scroll bar thumb, tree view background
        outlineColourId = 0x10A0004,        // outlines of buttons, dials and switches
        markingColourId = 0x10A0005,        // dark markings: label text, details
        drawingColourId = 0x10A0006,        // first colour of drawings
        highlightColourId = 0x10A0007,      // focused outline, selection
        shadowColourId = 0x10A0008,         // base of the darkened background colours
        textColourId = 0x10A0009,           // button, menu, editor and list text
        raisedColourId = 0x10A000C,         // text button and text editor background
        slightlyDarkColourId = 0x10A000D,   // dial, multi-button, switch and outlet bodies
        halfDarkColourId = 0x10A000E,       // progress bar and scope background
        deepColourId = 0x10A000F,           // multi-slider, patcher, scopes, trigger input
        labelTextColourId = 0x10A0015,      // label text the views give their labels
        drawingSecondColourId = 0x10A0016,  // second colour of drawings
        spectrumRedColourId = 0x10A002B,
        spectrumOrangeColourId = 0x10A002D,
        spectrumYellowColourId = 0x10A002E,
        spectrumYellowGreenColourId = 0x10A002F,
        spectrumGreenColourId = 0x10A0030, // also the scope trace
        spectrumCyanColourId = 0x10A0031,
        spectrumBlueColourId = 0x10A0032,
        spectrumVioletColourId = 0x10A0033,
        spectrumPurpleColourId = 0x10A0034,
        spectrumMagentaColourId = 0x10A0035,
        lightBlueGreyColourId = 0x10A0036, // outlets
        lightBlueGrey2ColourId = 0x10A0037,
        darkBlueGreyColourId = 0x10A0038,
        lightTanColourId = 0x10A0039,
        darkTanColourId = 0x10A003A,
    };

    // Flags of drawButtonShape; the low eight bits shape the path (makeButtonPath).
    enum ButtonShapeFlags
    {
        notchLeft = 0x01,
        squareTopLeft = 0x02,
        notchTop = 0x04,
        squareTopRight = 0x08,
        notchRight = 0x10,
        squareBottomRight = 0x20,
        notchBottom = 0x40,
        squareBottomLeft = 0x80,
        squareCorners = 0xAA,
        shapeSunk = 0x200, // darker shading and an inner shadow: a pressed button
        shapeGlow = 0x400, // a radial highlight over the body
        shapeFlat = 0x800, // one colour, no vertical shading
    };

    // The font table's entries.
    enum FontIndex
    {
        fontSmall = 0,          // first face, 12
        fontDefault = 1,        // JUCE's default font
        fontMenu = 2,           // first face, 14.8
        fontCondensed = 3,      // second face, 13.25
        fontCondensedSmall = 4, // second face, 11.25
        fontTitle = 5,          // second face, 22
        fontFallback = 6,       // JUCE's default font, for any index outside 0 to 5
        fontNumber = 7,         // the number family, 12
        fontCount = 8
    };

    // The family the number font and text of other scripts ask for; answered by the embedded
    // number face, which has that family's metrics.
    static constexpr const char* numberFontFamily = "Arial";
    // The CJK face looked up by name at run time, with the default sans as fallback.
    static constexpr const char* cjkFontFamily = "Droid Sans Fallback";

    KALookAndFeel();
    ~KALookAndFeel() override;

    // Copies the scheme colours onto JUCE's and the widgets' colour ids. Call again after the
    // scheme changes.
    void applySchemeToJuceColours();

    void setShowNumbers(bool show) { showNumbers_ = show; }
    bool getShowNumbers() const { return showNumbers_; }
    void setAnimate(bool animate) { animate_ = animate; }
    bool getAnimate() const { return animate_; }
    // 0: two-stop gradient; 1: four-stop gradient with inner stops at the gradient position.
    void setBackgroundMode(int mode) { backgroundMode_ = mode; }
    int getBackgroundMode() const { return backgroundMode_; }
    void setGradientPosition(float position) { gradientPosition_ = position; }
    float getGradientPosition() const { return gradientPosition_; }

    // Pixels per grid unit, stored truncated toward zero.
    void setGridUnitSize(float size);
    float getGridUnitSize() const { return static_cast<float>(gridUnitSize_); }
    void setGlobalTextScale(float scale) { globalTextScale_ = scale; }
    float getGlobalTextScale() const { return globalTextScale_; }
    // Text scale x 0.25 x grid unit, in pixels: the height of a label of size 1.
    float getBaseTextSize() const;
    // In grid units.
    float getLabelTextSize() const;
    float getDialTextSize() const;

    // Fonts.

    // Entries 0 to 5; any other index gives entry 6 (JUCE's default font).
    juce::Font& getFont(int index);
    // Entry 7: the number font.
    const juce::Font& getNumberFont() const { return fonts_[fontNumber]; }
    // A new font for text of the script ("latin", "cjk" or "unknown") at the size.
    juce::Font getFontForScript(ka::Symbol script, float size) const;
    // 0.05 - height / 300, limited to -0.03 .. 0.03.
    static float kerningForHeight(float height);
    // Text drawn as runs, each in the font's face where it has the glyphs and otherwise in the
    // first face of the fallback list that does (see TextRuns.h): at most maxLines lines in the
    // area, squeezed down to the minimum horizontal scale and then cut with an ellipsis.
    void drawFittedTextRuns(juce::Graphics& g, const juce::String& text, const juce::Font& font,
                            juce::Rectangle<int> area, juce::Justification justification,
                            int maxLines = 1, float minimumHorizontalScale = 1.0f);
    // The width of the text's widest line, drawn as runs.
    float getTextRunsWidth(const juce::String& text, const juce::Font& font);
    // Gives the text editor's text the fonts of its runs, so that it too draws every script, and
    // makes the font the one new text is typed in. Call again whenever its text may have
    // changed: a text already styled for that font is left alone.
    void applyTextRuns(juce::TextEditor& editor, const juce::Font& font);
    KAFontFallback& getFontFallback();
    // The embedded faces (never looked up by name).
    juce::Typeface::Ptr getRegularTypeface() const { return regularTypeface_; }
    juce::Typeface::Ptr getCondensedTypeface() const { return condensedTypeface_; }
    juce::Typeface::Ptr getNumberTypeface() const { return numberTypeface_; }

    // Background.

    // A new background image of the bounds' size, filled with the gradient laid over the view
    // area. An empty size leaves an empty image.
    void makeBackgroundImage(const KARect& bounds, const KARect& viewArea);
    // The background image at the origin, unscaled.
    void drawEntireBackground(juce::Graphics& g, const KARect& area);
    // The piece of the background behind the area (in the widget's coordinates).
    void drawBackground(juce::Graphics& g, const KAWidget* widget, const KARect& area);
    void drawBackground(juce::Graphics& g, const KAWidget* widget);
    // Until the first makeBackgroundImage, a transparent 640 x 480 image.
    const juce::Image& getBackgroundImage() const;

    // Pictures.

    // Parses the data (SVG or an image) and stores it under the name, replacing what was there;
    // data that does not parse changes nothing. Returns whether it was stored.
    bool addPicture(ka::Symbol name, const void* data, size_t size);
    // Null when there is none; the look-and-feel keeps ownership.
    juce::Drawable* getPicture(ka::Symbol name) const;

    // Numbers.

    // The value as text in a field of digits (and precision decimals) for the mode: 0 plain,
    // 1 "off" at zero, 4 frequency with the note of an A, 5 pitch with its note, 6 decibels,
    // 8 ratio. At most 15 characters.
    static juce::String formatNumber(float value, int digits, int precision, bool doSign, int mode);
    // max(digits, precision + 1) when precision > 0, else digits.
    static int getDigitsForPrecision(int digits, int precision);
    // The decimals formatNumber uses for the value.
    static int getNumberPrecision(float value, int digits, int precision);
    // The plain number's width in units of the text height.
    static float calcNumberWidth(float value, int digits, int precision, bool doSign);
    // A value-independent width in units of the text height.
    static float estimateNumberWidth(int digits, int precision, bool doSign, int mode);
    // Draws the text in the number font at the height, fitted on one line, never squeezed.
    void drawNumber(juce::Graphics& g, const juce::String& text, int x, int y, int width,
                    int height, juce::Colour colour, juce::Justification justification);

    // Shapes shared by the widgets.

    // A button body with its shading and outline; nothing when the width is 0 or less.
    void drawButtonShape(juce::Graphics& g, float x, float y, float w, float h, float cornerRadius,
                         juce::Colour fill, juce::Colour outline, float lineWidth, int flags,
                         float notchX = 0.0f, float notchY = 0.0f);
    // The same over a rectangle; nothing when its height is 0 or less.
    void drawButtonShape(juce::Graphics& g, const KARect& r, float cornerRadius, juce::Colour fill,
                         juce::Colour outline, float lineWidth, int flags, float notchX = 0.0f,
                         float notchY = 0.0f);
    // Appends the closed outline of the shape, on pixel centres.
    static void makeButtonPath(juce::Path& path, float x, float y, float w, float h,
                               float cornerRadius, int flags, float notchX, float notchY);
    // The shape over the component's local bounds, dimmed when it or its parent is disabled,
    // sunk when both state flags are set.
    void drawButtonBackgroundShape(juce::Graphics& g, juce::Component& button, juce::Colour colour,
                                   bool firstState, bool secondState, float lineWidth);
    // The text height of a button's label, in whole pixels.
    int getButtonTextSize(const KAWidget& button) const;
    // The button's "processed_text", centred on one line.
    void drawButtonText(juce::Graphics& g, KAWidget& button, juce::Colour colour);
    // The menu button's "processed_text" at the left and a small down arrow at the right.
    void drawMenuButtonText(juce::Graphics& g, KAWidget& menuButton, juce::Colour colour);
    void drawTickBoxShape(juce::Graphics& g, juce::Component& component, float x, float y, float w,
                          float h, bool ticked, bool enabled, bool mouseOver, bool buttonDown);
    static void drawGlassSphere(juce::Graphics& g, float x, float y, float diameter,
                                juce::Colour colour, float outlineThickness);

    // JUCE's pop-up menus.
    void drawPopupMenuBackground(juce::Graphics&, int width, int height) override;
    void drawPopupMenuItem(juce::Graphics&, const juce::Rectangle<int>& area, bool isSeparator,
                           bool isActive, bool isHighlighted, bool isTicked, bool hasSubMenu,
                           const juce::String& text, const juce::String& shortcutKeyText,
                           const juce::Drawable* icon, const juce::Colour* textColour) override;
    juce::Font getPopupMenuFont() override;
    void drawPopupMenuUpDownArrow(juce::Graphics&, int width, int height,
                                  bool isScrollUpArrow) override;
    void getIdealPopupMenuItemSize(const juce::String& text, bool isSeparator,
                                   int standardMenuItemHeight, int& idealWidth,
                                   int& idealHeight) override;
    int getMenuWindowFlags() override;
    void drawMenuBarBackground(juce::Graphics&, int width, int height, bool isMouseOverBar,
                               juce::MenuBarComponent&) override;
    int getDefaultMenuBarHeight() override;
    int getMenuBarItemWidth(juce::MenuBarComponent&, int itemIndex,
                            const juce::String& itemText) override;
    juce::Font getMenuBarFont(juce::MenuBarComponent&, int itemIndex,
                              const juce::String& itemText) override;
    void drawMenuBarItem(juce::Graphics&, int width, int height, int itemIndex,
                         const juce::String& itemText, bool isMouseOverItem, bool isMenuOpen,
                         bool isMouseOverBar, juce::MenuBarComponent&) override;

    // JUCE's alert windows.
    juce::AlertWindow* createAlertWindow(const juce::String& title, const juce::String& message,
                                         const juce::String& button1, const juce::String& button2,
                                         const juce::String& button3,
                                         juce::MessageBoxIconType iconType, int numButtons,
                                         juce::Component* associatedComponent) override;
    void drawAlertBox(juce::Graphics&, juce::AlertWindow&, const juce::Rectangle<int>& textArea,
                      juce::TextLayout&) override;
    int getAlertBoxWindowFlags() override;
    int getAlertWindowButtonHeight() override;
    juce::Font getAlertWindowMessageFont() override;
    juce::Font getAlertWindowFont() override;

    // Buttons, labels and the rest of JUCE's components.
    juce::Font getTextButtonFont(juce::TextButton&, int buttonHeight) override;
    // Button texts are measured and drawn as runs, like every other text of the editor's.
    int getTextButtonWidthToFitText(juce::TextButton&, int buttonHeight) override;
    void drawButtonText(juce::Graphics&, juce::TextButton&, bool shouldDrawButtonAsHighlighted,
                        bool shouldDrawButtonAsDown) override;
    void drawToggleButton(juce::Graphics&, juce::ToggleButton&, bool shouldDrawButtonAsHighlighted,
                          bool shouldDrawButtonAsDown) override;
    void changeToggleButtonWidthToFitText(juce::ToggleButton&) override;
    juce::Font getLabelFont(juce::Label&) override;
    void drawCornerResizer(juce::Graphics&, int w, int h, bool isMouseOver,
                           bool isMouseDragging) override;
    void drawResizableFrame(juce::Graphics&, int w, int h, const juce::BorderSize<int>&) override;
    void drawResizableWindowBorder(juce::Graphics&, int w, int h, const juce::BorderSize<int>&,
                                   juce::ResizableWindow&) override;
    void drawScrollbarButton(juce::Graphics&, juce::ScrollBar&, int width, int height,
                             int buttonDirection, bool isScrollbarVertical,
                             bool shouldDrawButtonAsHighlighted,
                             bool shouldDrawButtonAsDown) override;
    void drawScrollbar(juce::Graphics&, juce::ScrollBar&, int x, int y, int width, int height,
                       bool isScrollbarVertical, int thumbStartPosition, int thumbSize,
                       bool isMouseOver, bool isMouseDown) override;
    juce::ImageEffectFilter* getScrollbarEffect() override;
    int getMinimumScrollbarThumbSize(juce::ScrollBar&) override;
    int getDefaultScrollbarWidth() override;
    int getScrollbarButtonSize(juce::ScrollBar&) override;
    void drawComboBox(juce::Graphics&, int width, int height, bool isMouseButtonDown, int buttonX,
                      int buttonY, int buttonW, int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont(juce::ComboBox&) override;
    void drawTreeviewPlusMinusBox(juce::Graphics&, const juce::Rectangle<float>& area,
                                  juce::Colour backgroundColour, bool isOpen,
                                  bool isMouseOver) override;
    bool areLinesDrawnForTreeView(juce::TreeView&) override;
    int getTreeViewIndentSize(juce::TreeView&) override;
    void drawFileBrowserRow(juce::Graphics&, int width, int height, const juce::File& file,
                            const juce::String& filename, juce::Image* icon,
                            const juce::String& fileSizeDescription,
                            const juce::String& fileTimeDescription, bool isDirectory,
                            bool isItemSelected, int itemIndex,
                            juce::DirectoryContentsDisplayComponent&) override;
    void layoutFileBrowserComponent(juce::FileBrowserComponent&,
                                    juce::DirectoryContentsDisplayComponent* fileList,
                                    juce::FilePreviewComponent* preview,
                                    juce::ComboBox* currentPathBox, juce::TextEditor* filenameBox,
                                    juce::Button* goUpButton) override;
    juce::Button* createFilenameComponentBrowseButton(const juce::String& text) override;
    void layoutFilenameComponent(juce::FilenameComponent&, juce::ComboBox* filenameBox,
                                 juce::Button* browseButton) override;
    void drawDocumentWindowTitleBar(juce::DocumentWindow&, juce::Graphics&, int w, int h,
                                    int titleSpaceX, int titleSpaceW, const juce::Image* icon,
                                    bool drawTitleTextOnLeft) override;
    void positionDocumentWindowButtons(juce::DocumentWindow&, int titleBarX, int titleBarY,
                                       int titleBarW, int titleBarH, juce::Button* minimiseButton,
                                       juce::Button* maximiseButton, juce::Button* closeButton,
                                       bool positionTitleBarButtonsOnLeft) override;
    juce::Button* createToolbarMissingItemsButton(juce::Toolbar&) override;
    juce::Label* createComboBoxTextBox(juce::ComboBox&) override;
    void positionComboBoxText(juce::ComboBox&, juce::Label&) override;
    void drawGroupComponentOutline(juce::Graphics&, int w, int h, const juce::String& text,
                                   const juce::Justification&, juce::GroupComponent&) override;
    void paintToolbarBackground(juce::Graphics&, int width, int height, juce::Toolbar&) override;
    void paintToolbarButtonBackground(juce::Graphics&, int width, int height, bool isMouseOver,
                                      bool isMouseDown, juce::ToolbarItemComponent&) override;
    void paintToolbarButtonLabel(juce::Graphics&, int x, int y, int width, int height,
                                 const juce::String& text, juce::ToolbarItemComponent&) override;
    void drawProgressBar(juce::Graphics&, juce::ProgressBar&, int width, int height,
                         double progress, const juce::String& textToShow) override;
    void drawStretchableLayoutResizerBar(juce::Graphics&, int w, int h, bool isVerticalBar,
                                         bool isMouseOver, bool isMouseDragging) override;

private:
    juce::Typeface::Ptr regularTypeface_;
    juce::Typeface::Ptr condensedTypeface_;
    juce::Typeface::Ptr numberTypeface_;
    std::unique_ptr<KAFontFallback> fontFallback_; // made at first use
    juce::Font fonts_[fontCount];
    bool showNumbers_ = true;
    bool animate_ = false;
    int backgroundMode_ = 0;
    float gradientPosition_ = 0.25f;
    int gridUnitSize_ = 24;
    float globalTextScale_ = 1.0f;
    // Made when first asked for: an editor has several look-and-feels, and the transparent
    // image they start with draws nothing.
    mutable juce::Image backgroundImage_;
    bool backgroundMade_ = false;
    std::map<ka::Symbol, std::shared_ptr<juce::Drawable>> pictures_;
};

// An alert window of the editor's: its title and message are wrapped and drawn as text runs, and
// it is as large as they and its buttons need, centred on the component it belongs to (the
// editor) rather than on the screen.
class KAAlertWindow : public juce::AlertWindow
{
public:
    KAAlertWindow(const juce::String& title, const juce::String& message,
                  juce::Component* associated);

    // Sizes the window to its text and buttons and places it; needs a KALookAndFeel.
    void layOut();
    void lookAndFeelChanged() override;

    // Where the title and the message lines are drawn, in the window's coordinates.
    juce::Rectangle<int> getTitleArea() const { return titleArea_; }
    juce::Rectangle<int> getMessageArea() const { return messageArea_; }
    const juce::StringArray& getTitleLines() const { return titleLines_; }
    const juce::StringArray& getMessageLines() const { return messageLines_; }

    static constexpr int margin = 16;
    static constexpr int gap = 12;
    static constexpr int buttonGap = 16;
    static constexpr int minimumWidth = 240;
    // The widest a line of text may be, in pixels.
    static constexpr int maximumTextWidth = 440;

private:
    juce::String title_, message_;
    juce::Component::SafePointer<juce::Component> associated_;
    juce::StringArray titleLines_, messageLines_;
    juce::Rectangle<int> titleArea_, messageArea_;
};

namespace ka
{

// Hue of c, saturation at most 0.6, full brightness, opaque.
juce::Colour saturationLimitedColour(juce::Colour c);
// c with brightness min(1, brightness + 1 - green / 255).
juce::Colour buttonFillColour(juce::Colour c);
// c brighter (x 1.3) when the flag is set, else darker (x 0.9); brightness capped at 1.
juce::Colour highlightColour(juce::Colour c, bool flag);
// Red, green, blue and alpha from the signal's first four values (0 .. 1); transparent black
// when it holds fewer.
juce::Colour colourFromSignal(const KASignal& s);

// Sets every pixel to transparent black (a single-channel image to 0). Writes each line at
// once, where juce::Image::clear sets its pixels one at a time: the editor's image caches are
// cleared before every redraw, and a large editor has dozens of them.
void clearToTransparent(juce::Image& image);

juce::Rectangle<float> toJuceRectFloat(const KARect& r);
// Each value truncated toward zero.
juce::Rectangle<int> toJuceRectInt(const KARect& r);

} // namespace ka
