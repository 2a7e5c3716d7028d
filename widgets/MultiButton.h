// KAMultiButton: a row of on/off buttons bound to indexed attributes ("value0", "value1" ...),
// one per step of the sequencer. A click toggles one button; a drag paints the opposite of the
// first button's state over every button it crosses.
#pragma once

#include "widgets/ElementGestures.h"
#include "widgets/ElementLayout.h"
#include "widgets/Widget.h"

#include <juce_gui_basics/juce_gui_basics.h>

class KAMultiButton : public juce::Component, public KAWidget
{
public:
    enum ColourIds
    {
        onFillColourId = 0x1018000,
        overlayColourId = 0x1018001 // also the step display's lamp-off colour
    };

    explicit KAMultiButton(KAWidgetContainer* parent);
    // Ends the gestures of a press still under way.
    ~KAMultiButton() override;

    // Taken by the layout at the next resizeWidget.
    void setNumButtons(int n);
    int getNumButtons() const { return buttonCount_; }
    // What the layout gets at the next resizeWidget.
    void setLayoutOrientation(int orientation) { orientation_ = orientation; }
    void setLayoutFlags(int flags) { flags_ = flags; }
    void setLayoutMargin(float margin) { margin_ = margin; }

    // The on colour: c lighter and less saturated the less green it has; the overlay colour: c
    // under dark grey.
    void setFillColor(juce::Colour c);

    // Clamps to 0 .. 1; when it differs from "value"+i, stores it and sends "change_property"
    // with the target property followed by i. Non-finite values and indices outside the row are
    // ignored.
    void setSelectedValue(float v, int i);

    // Ends the press still under way: the gesture of every button it changed ends. The view
    // calls it on every widget before it deletes any, while the listeners still live.
    void endPendingGesture();

    const KAElementLayout& getLayout() const { return layout_; }
    float getLineWidth() const { return lineWidth_; }

    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void modifierKeysChanged(const juce::ModifierKeys&) override {}
    void paint(juce::Graphics& g) override;

    void resizeWidget(const KARect& bounds, int gridUnit) override;
    void handlePropertyChange(ka::Symbol property, const KAProperty& value) override;

private:
    int elementAt(const juce::MouseEvent& e) const;
    float elementValue(int i) const;

    int buttonCount_ = 1;
    int hoverIndex_ = -1;
    int pressedIndex_ = -1;
    bool initialState_ = false;
    bool dragged_ = false;
    KAElementLayout layout_;
    int orientation_ = 0;
    int flags_ = KAElementLayout::kOddSizes;
    float margin_ = 0.0f;
    float lineWidth_ = 0.0f;
    // A primary press: each button it changes begins its gesture; all end at mouse-up.
    KAElementGestures pressGestures_{*this};
};
