// KADial: the knob and slider of almost every parameter. It shows "value" as a rotary knob or a
// linear slider (two-value sliders edit "min_value" and "max_value"), maps values to positions
// through a linear or logarithmic warp, snaps to an interval or to detents, takes drags, the
// wheel and double-clicks, and brackets every edit with gesture actions so that the host can
// record automation.
#pragma once

#include "widgets/Widget.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

class KALookAndFeel;

class KADial : public juce::Component, public KAWidget
{
public:
    struct Detent
    {
        float value;
        float width;
    };

    // Ends the dial's gesture a while after the last input, so that a run of wheel notches or a
    // click followed by a double-click reaches the host as one edit.
    class GestureTimer : public juce::Timer
    {
    public:
        explicit GestureTimer(KADial& dial) : dial_(dial) {}
        // Starts (or restarts) the wait of ms milliseconds from now.
        void restart(int ms);
        void timerCallback() override;

    private:
        // JUCE's timer thread may call back a little early (it counts from its own last wake-up),
        // so the callback checks the time itself and waits out the rest.
        double deadline_ = 0.0;
        KADial& dial_;
    };

    enum Style
    {
        kHorizontal = 0,
        kVertical = 1,
        kHorizontal2 = 2,
        kRotary = 3,
        kTwoValueHorizontal = 6,
        kTwoValueVertical = 7,
        kTwoValueHorizontal2 = 8,
        kTwoValueVertical2 = 9,
        kHorizontal3 = 10,
        kVertical2 = 11
    };

    // Answers of getPartAtPoint for linear styles.
    enum Part
    {
        kPartValue = 0,
        kPartMinThumb = 1,
        kPartMaxThumb = 2,
        kPartTrack = 3,
        kPartNone = 4
    };

    enum Warp
    {
        kLinear = 0,
        kLogarithmic = 1
    };

    // How long after the last input a gesture ends.
    static constexpr int kGestureEndMs = 250;
    // The interval used when none above zero was given.
    static constexpr float kFallbackInterval = 0.001f;

    explicit KADial(KAWidgetContainer* parent);
    // Ends a running gesture first, so that the host hears the end of every edit it was told of.
    ~KADial() override;

    // Range, warp and snapping.

    // lo may be greater than hi (a reversed range). An interval of 0 or less counts as 0.001.
    // A logarithmic warp needs both ends above 0; otherwise the mapping stays linear.
    void setRange(float lo, float hi, float interval, float zeroThreshold, int warp);
    float getLo() const { return lo_; }
    float getHi() const { return hi_; }
    float getInterval() const { return interval_; }
    float getZeroThreshold() const { return zeroThreshold_; }
    int getWarp() const { return warp_; }
    bool isReversed() const { return reversed_; }
    int getEntryPrecision() const { return entryPrecision_; }
    int getDisplayDigits() const { return displayDigits_; }
    int getDisplayPrecision() const { return displayPrecision_; }
    bool getDisplaySigned() const { return displaySigned_; }
    void setNumberMode(int mode);
    int getNumberMode() const { return numberMode_; }
    void setUnitsSuffix(const juce::String& suffix) { unitsSuffix_ = suffix; }

    void setDialStyle(int style);
    int getDialStyle() const { return style_; }
    bool isRotary() const { return style_ == kRotary; }
    bool isTwoValue() const;
    bool isVerticalStyle() const;
    bool isHorizontalStyle() const;

    // fill = c, fillDark = c with black at 0.05, indicator = c limited in saturation, and the
    // track colour from the look-and-feel.
    void setFillColor(juce::Colour c);
    juce::Colour getFillColour() const { return fill_; }
    juce::Colour getFillDarkColour() const { return fillDark_; }
    juce::Colour getIndicatorColour() const { return indicator_; }
    juce::Colour getTrackColour() const { return track_; }

    void addDetent(float value, float width);
    const std::vector<Detent>& getDetents() const { return detents_; }
    void setSnapToDetents(bool snap) { snapToDetents_ = snap; }
    int getCurrentDetentIndex() const { return currentDetent_; }

    // Radians clockwise from 12 o'clock; the start is brought into 0 .. 2 pi and the end to no
    // less than the start. Non-finite angles are refused.
    void setRotaryAngles(float start, float end);
    float getStartAngle() const { return startAngle_; }
    float getEndAngle() const { return endAngle_; }

    // The value of double-click and ctrl-drag.
    void setDefault(float value);
    bool hasDefaultValue() const { return hasDefault_; }
    float getDefaultValue() const { return defaultValue_; }

    void setWheelEnabled(bool enabled) { wheelEnabled_ = enabled; }
    void setDragBlocked(bool blocked) { dragBlocked_ = blocked; }
    void setTickCount(int count);
    void setTickAngleOffset(float offset);
    void setBipolar(bool bipolar);
    bool isBipolar() const { return bipolar_; }
    void setHideNumberAtZero(bool hide);
    void setCentreNumber(bool centre);
    void setShowNumbers(bool show);
    bool getShowNumbers() const { return showNumbers_; }
    void setTextSizeFactor(float factor);
    void setGridOffset(const Vec2& offset);
    void setAlternateSide(bool alternate);

    // Edits.

    // The only way a user edit reaches the model: constrains the value and, when it differs from
    // "value", stores it and sends "change_property". Non-finite values are dropped.
    void setSelectedValue(float value);
    // Ends a running gesture (and its timer) first, then sends "begin_gesture".
    void beginGesture();
    // Only in a gesture: sends "end_gesture" and forgets the press.
    void endGesture();
    // Ends a gesture that is still waiting for its timer (or for a mouse-up). The view calls it
    // on every widget before it deletes any, while the listeners still live.
    virtual void endPendingGesture();
    bool isInGesture() const { return inGesture_; }

    // Conversions.

    virtual float valueToProportion(float v) const;
    virtual float proportionToValue(float p) const;
    // The pixel position of the value along the track.
    float valueToPosition(float v) const;
    // The nearest interval step counted from lo (without detents), clamped into the range; a
    // result at or below the zero threshold becomes exactly 0.
    float constrainValue(float v) const;
    int getNearestDetentIndex(float v) const;
    // The value after delta units of movement (drag pixels, or wheel notches times 16).
    float getNextValue(float v, float delta, bool fine);
    virtual float textToValue(const juce::String& text) const;
    virtual juce::String valueToText(float v) const;

    // Geometry of linear styles, valid after resizeWidget.

    // The part of a linear dial under the point (looked up one pixel up and left).
    int getPartAtPoint(float x, float y) const;
    // The rectangle of a part: the thumb of a one-value dial (kPartValue), the min or max thumb,
    // or the track.
    KARect getPartBounds(int part) const;
    // Where a thumb's notch points.
    Vec2 getNotchTarget(int part) const;
    KARect getTrackRect() const { return trackRect_; }
    KARect getNumberRect() const { return numberRect_; }
    Vec2 getCentre() const { return centre_; }
    int getDiameter() const { return diameter_; }
    int getRingCount() const { return ringCount_; }
    float getTickLength() const { return tickLength_; }
    float getLineUnit() const { return lineUnit_; }
    float getNumberHeight() const { return numberHeight_; }
    int getNumberWidth() const { return numberWidth_; }

    virtual void markForRedraw();
    virtual int findMouseOverPart(const juce::MouseEvent& e);
    virtual int findMouseOverPartAt(int x, int y);

    // juce::Component.
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void mouseDoubleClick(const juce::MouseEvent& e) override;
    void mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    void visibilityChanged() override;
    void lookAndFeelChanged() override;
    void enablementChanged() override;
    void paint(juce::Graphics& g) override;
    void modifierKeysChanged(const juce::ModifierKeys& modifiers) override;
    void resized() override {}
    void moved() override;
    void colourChanged() override;

    // KAWidget.
    float getLabelOffsetFactor() const override { return 0.875f; }
    void resizeWidget(const KARect& bounds, int gridUnit) override;
    void handlePropertyChange(ka::Symbol property, const KAProperty& value) override;

    // Drawing (also used by dials that add to the picture).
    void drawRotaryDial(juce::Graphics& g, float proportion);
    void drawOverlayImage(juce::Graphics& g);
    void drawLinearDialTrack(juce::Graphics& g, float valuePos, float minPos, float maxPos);
    void drawLinearDialThumbs(juce::Graphics& g, float valuePos, float minPos, float maxPos);

    // Attribute names the dial reads.
    static const ka::Symbol& valueSymbol();
    static const ka::Symbol& minValueSymbol();
    static const ka::Symbol& maxValueSymbol();

protected:
    // Makes the image caches the style draws into, at the laid-out size; false before the first
    // layout, when there is nothing to draw into.
    bool prepareImages();
    // True when the dial and every parent component are enabled.
    bool isEnabledAll() const { return isEnabled(); }
    // Both the look-and-feel's and the dial's number flags.
    bool numbersShown() const;
    // The attribute a part edits: "min_value", "max_value" or "value".
    ka::Symbol attributeForPart(int part) const;
    float angleForProportion(float p) const;
    // Called by paint() between the track and what lies on it (the overlay of rotary styles, the
    // thumbs of linear ones), for dials that draw something inside their track.
    virtual void drawOverTrack(juce::Graphics&) {}

    juce::Image trackImage_, overlayImage_, thumbsImage_;
    int imageWidth_ = 0, imageHeight_ = 0;
    bool trackDirty_ = true, overlayDirty_ = true, thumbsDirty_ = true;

private:
    void markAllDirty();
    void sendValue(ka::Symbol attribute, float value);
    // Writes the value into the attribute of a part, keeping min <= max on two-value styles.
    void setPartValue(int part, float value);
    float stepsForDelta(double delta, int divisor, int& accumulator) const;
    void layoutRotary(const KARect& r, int u);
    void layoutLinear(const KARect& r, int u);
    bool smallThumbs() const;
    Vec2 thumbSize() const;
    KARect thumbRect(int which, float position) const;
    Vec2 notchTarget(int which, float position) const;
    KARect thumbNumberRect(int which, float position, float value) const;
    // Which thumbs are shown, in drawing order: {first, second} flags.
    bool showsFirstThumb() const;
    bool showsSecondThumb() const;
    float thumbPosition(int which) const;
    float thumbValue(int which) const;
    void redrawRotaryTrack(KALookAndFeel* laf, float proportion);
    void redrawRotaryOverlay(KALookAndFeel* laf);
    void redrawLinearTrack(KALookAndFeel* laf, float valuePos, float minPos, float maxPos);
    void redrawLinearOverlay(KALookAndFeel* laf);
    void redrawThumbs(KALookAndFeel* laf, float valuePos, float minPos, float maxPos);
    void drawRotaryNumber(juce::Graphics& g, KALookAndFeel* laf);

    // Range and warp.
    float lo_ = 0.0f, hi_ = 1.0f;
    float interval_ = kFallbackInterval;
    bool reversed_ = false;
    float zeroThreshold_ = -131072.0f;
    int warp_ = kLinear;
    int entryPrecision_ = 7;
    int displayDigits_ = 3;
    int displayPrecision_ = 2;
    bool displaySigned_ = false;
    int numberMode_ = 0;
    juce::String unitsSuffix_;

    // Behaviour options.
    int style_ = 0;
    float defaultValue_ = 0.0f;
    bool hasDefault_ = false;
    bool wheelEnabled_ = true;
    bool dragBlocked_ = false;
    std::vector<Detent> detents_;
    bool snapToDetents_ = true;
    float startAngle_, endAngle_;
    int tickCount_ = 2;
    float tickAngleOffset_ = 0.0f;
    bool bipolar_ = false;
    bool hideNumberAtZero_ = false;
    bool centreNumber_ = false;
    bool showNumbers_ = true;
    float textSizeFactor_ = 1.0f;
    Vec2 gridOffset_;
    bool alternateSide_ = false;

    // Colours.
    juce::Colour fill_, fillDark_, indicator_, track_;

    // Layout.
    Vec2 pixelOffset_;
    Vec2 centre_;
    int diameter_ = 0;
    int ringCount_ = 0;
    float tickLength_ = 0.0f;
    float margin_ = 0.0f;
    int thumbSize_ = 0;
    float lineUnit_ = 0.0f;
    float numberHeight_ = 0.0f;
    int numberWidth_ = 0;
    KARect trackRect_;
    KARect numberRect_;

    // Interaction.
    int pressedPart_ = kPartNone;
    bool inGesture_ = false;
    bool overTrack_ = false;
    bool wheelGesture_ = false;
    float workingValue_ = 0.0f;
    float valueAtMouseDown_ = 0.0f;
    float lastMouseX_ = 0.0f, lastMouseY_ = 0.0f;
    juce::Time mouseDownTime_;
    int detentAccumulator_ = 0;
    int stepAccumulator_ = 0;
    int currentDetent_ = -1;
    bool lastShowNumbers_ = true;

    GestureTimer gestureTimer_;
};
