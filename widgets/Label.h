// A text, or a drawing, in the editor's fonts: the captions above dials and buttons and the
// titles of the panel. A label carries no value; it takes no clicks.
#pragma once

#include "widgets/Widget.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class KALabel : public juce::Component, public KAWidget
{
public:
    enum ColourIds
    {
        backgroundColourId = 0x1000980,
        textColourId = 0x1000981,
    };

    // The text, when not null, becomes the "text" attribute. The font starts as the
    // look-and-feel's condensed face (font 3).
    KALabel(KAWidgetContainer* parent, const char* text = nullptr);
    ~KALabel() override;

    // Sizes the font from the grid unit, the text scale and the size factor (the widget's size
    // factor is the text size in multiples of the base text size). A label that fits its text
    // takes the text's width (x 1.33, at least the text height) centred on the rectangle;
    // otherwise, or with a drawing, it takes the rectangle.
    void resizeWidget(const KARect& bounds, int gridUnit) override;
    // A new "text" is laid out again in the last rectangle, so that a label that fits its
    // text does not keep the width of the old one.
    void handlePropertyChange(ka::Symbol property, const KAProperty& value) override;
    void paint(juce::Graphics& g) override;

    void setJustification(juce::Justification justification);
    juce::Justification getJustification() const { return justification_; }
    // The next resize sets the font's height again.
    void setFont(const juce::Font& font);
    const juce::Font& getFont() const { return font_; }
    void setResizeToFit(bool fit) { resizeToFit_ = fit; }
    bool getResizeToFit() const { return resizeToFit_; }
    // Keeps its own copy of the drawing; null removes the drawing.
    void setDrawable(const juce::Drawable* drawable);
    const juce::Drawable* getDrawable() const { return drawable_.get(); }

    // The text height resizeWidget gives the font: text scale x 0.25 x grid unit x size factor
    // (pixels, from the look-and-feel's settings).
    float getTextHeight() const;
    // The text laid out for measuring, as of the last resize.
    const juce::AttributedString& getLayoutText() const { return layoutText_; }

private:
    void fitDrawable();

    juce::Font font_;
    juce::AttributedString layoutText_;
    juce::Justification justification_{juce::Justification::centred};
    bool resizeToFit_ = true;
    std::unique_ptr<juce::Drawable> drawable_;
    // The rectangle and unit of the last resizeWidget, for laying out a new text.
    KARect lastBounds_;
    int lastGridUnit_ = 0;
    bool laidOut_ = false;
};
