// The editor's buttons: one base that turns a press into a toggled "value" or a command, and the
// five looks the views place (picture, menu, text, switch and three-position switch).
#pragma once

#include "widgets/Widget.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

// A press over the button either toggles its "value" between the off and on values
// ("change_property") or, when the attribute "toggle" is 0 or missing, sends "click". Only
// instantiated through the subclasses below.
//
// Attributes: "toggle" (1 after construction), "value", "highlight" (repaints only).
class KAButton : public juce::Component, public KAWidget
{
public:
    enum ColourIds
    {
        buttonFillColourId = 0x1009000,
        buttonOverlayColourId = 0x1009001
    };

    explicit KAButton(KAWidgetContainer* parent);
    ~KAButton() override;

    // Fill from the colour (brightened by its lack of green); overlay from the background base.
    virtual void setFillColor(juce::Colour colour);
    // What runs when a press completes: toggles or sends "click".
    virtual void clicked();

    void setOffOnValues(float off, float on);
    float getOffValue() const { return offValue_; }
    float getOnValue() const { return onValue_; }
    void setFiresOnMouseDown(bool fires) { firesOnMouseDown_ = fires; }

    bool isDown() const { return down_; }
    bool isOver() const { return over_; }
    bool getToggleState() const { return toggleState_; }
    float getLineWidth() const { return lineWidth_; }

    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    // A press that the button stops taking (disabled or hidden while held) is dropped, so that
    // it neither stays drawn as held nor completes later.
    void enablementChanged() override;
    void visibilityChanged() override;

    void resizeWidget(const KARect& bounds, int gridUnit) override;
    void handlePropertyChange(ka::Symbol property, const KAProperty& value) override;

protected:
    // Sends the new "value" to the target property, between the begin and end of a gesture.
    void sendEdit();
    // False while the button or a parent is disabled, it is hidden, or a modal component
    // blocks it: presses are then ignored.
    bool acceptsMouse() const;
    // Whether the event lies over the button. Judged from the event's position rather than
    // from the pointer JUCE tracks, so that events handed on by a parent, or made by a test,
    // count where they happen.
    bool isOverEvent(const juce::MouseEvent& e) const;
    // The look-and-feel's background piece behind the whole button.
    void paintBackground(juce::Graphics& g);
    // 0.25 while the button or a parent is disabled, else 1.
    float shapeAlpha() const;

    float lineWidth_ = 0.0f;

private:
    void dropPress();

    float offValue_ = 0.0f;
    float onValue_ = 1.0f;
    bool over_ = false;
    bool down_ = false;
    bool toggleState_ = false;
    bool firesOnMouseDown_ = false;
};

// A momentary picture button (the header arrows and the settings gear): draws its own copy of a
// drawable, pushed down while held.
class KADrawableButton : public KAButton
{
public:
    explicit KADrawableButton(KAWidgetContainer* parent);

    // Keeps a copy; null removes the picture.
    void setDrawable(const juce::Drawable* drawable);
    const juce::Drawable* getDrawable() const { return drawable_.get(); }

    void paint(juce::Graphics& g) override;

private:
    std::unique_ptr<juce::Drawable> drawable_;
};

// Opens a menu: a press sends "show_menu" with the menu's name (the target property), then shows
// itself pressed ("value" 1) until the controller closes the menu. Shows "text" as
// "processed_text"; with "strip" set, a file path shows as its bare name.
class KAMenuButton : public KAButton
{
public:
    enum MenuStyle
    {
        styleText = 0,
        styleTextWithArrow = 1,
        styleTextWithoutShape = 2
    };

    explicit KAMenuButton(KAWidgetContainer* parent);

    void setMenuStyle(int style);
    int getMenuStyle() const { return menuStyle_; }

    void clicked() override;
    void handlePropertyChange(ka::Symbol property, const KAProperty& value) override;
    void paint(juce::Graphics& g) override;

    // The name shown for a path when "strip" is set: the part after the last '/', without the
    // extension when that is one of the product's file extensions (".kapreset", ".scl", ".kbm").
    // Preset names are stored without extension, so "Basses/Deep 1.5" stays "Deep 1.5".
    static ka::Text stripPath(const ka::Text& text);

private:
    int menuStyle_ = styleTextWithArrow;
};

// A rounded button with its "text".
class KATextButton : public KAButton
{
public:
    explicit KATextButton(KAWidgetContainer* parent);

    void handlePropertyChange(ka::Symbol property, const KAProperty& value) override;
    void paint(juce::Graphics& g) override;
};

// An on/off switch; with the attribute "split" it shows two halves, the lit half telling the state.
class KAToggleButton : public KAButton
{
public:
    explicit KAToggleButton(KAWidgetContainer* parent);

    // Placed one pixel in from the rectangle's top-left, one pixel narrower and two lower.
    void resizeWidget(const KARect& bounds, int gridUnit) override;
    void paint(juce::Graphics& g) override;
    // The switch's side in pixels, even.
    int getShapeSide() const;
};

// A three-position switch: each press steps "value" 0, 1, 2, 0.
class KATriToggleButton : public KAButton
{
public:
    explicit KATriToggleButton(KAWidgetContainer* parent);

    // The next position after a stored value: its whole part plus one (a NaN counts as 0), and
    // 0 where that leaves 0 .. 2.
    static int nextPosition(float value);

    void clicked() override;
    void resizeWidget(const KARect& bounds, int gridUnit) override;
    void paint(juce::Graphics& g) override;
    int getShapeSide() const;
};
