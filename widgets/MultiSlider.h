// KAMultiSlider: a row of vertical bars bound to indexed attributes ("value0", "value1" ...),
// one value per sequencer step. A stroke across the bars draws a line through every bar it
// passes, the wheel edits the bar under the pointer, and fillWithPattern fills the row with a
// square, a sine, a ramp or random values.
#pragma once

#include "widgets/ElementGestures.h"
#include "widgets/ElementLayout.h"
#include "widgets/Widget.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>

class KAMultiSlider : public juce::Component, public KAWidget
{
public:
    enum ColourIds
    {
        barColourId = 0x1017004,
        sliderBackgroundColourId = 0x1017006
    };

    // Ends a wheel run's gesture a while after its last notch.
    class GestureTimer : public juce::Timer
    {
    public:
        explicit GestureTimer(KAMultiSlider& slider) : slider_(slider) {}
        // Starts (or restarts) the wait of ms milliseconds from now.
        void restart(int ms);
        void timerCallback() override;

    private:
        // JUCE's timer thread may call back a little early (it counts from its own last wake-up),
        // so the callback checks the time itself and waits out the rest.
        double deadline_ = 0.0;
        KAMultiSlider& slider_;
    };

    static constexpr int kGestureEndMs = 250;

    explicit KAMultiSlider(KAWidgetContainer* parent);
    // Ends a running gesture first, so that the host hears the end of every edit it was told of.
    ~KAMultiSlider() override;

    // Taken by the layout at the next resizeWidget.
    void setNumSliders(int n);
    int getNumSliders() const { return sliderCount_; }
    // Also sets the zero threshold to lo.
    void setRange(float lo, float hi, float interval);
    void setZeroThreshold(float threshold);
    // Bars of values outside the range are cut at the slider's ends.
    void setClip(bool clip) { clip_ = clip; }
    float getLo() const { return lo_; }
    float getHi() const { return hi_; }
    float getInterval() const { return interval_; }

    // Bars: c darkened a little and more saturated; slider backgrounds: the deep scheme colour.
    void setFillColor(juce::Colour c);

    // Clamps into the range (a value at or below the zero threshold becomes 0); when it differs
    // from "value"+i, stores it and sends "change_property" with the target followed by i.
    void setSelectedValue(float v, int i);
    // NaN is reported on the debug stream and counts as 0; other values are clamped into the
    // range.
    float clampValue(float v);

    // A gesture names the element it edits ("seq_value3"), so the host knows which parameter
    // is touched. Beginning ends a running gesture (and its timer) first.
    void beginGesture(int index);
    void endGesture();
    // Ends a gesture that is still waiting for its timer, and a stroke still under way (each
    // bar's gesture). The view calls it on every widget before it deletes any, while the
    // listeners still live.
    virtual void endPendingGesture();
    bool isInGesture() const { return inGesture_; }

    // 1 square, 2 sine, 3 ramp, 4 random, anything else the middle of the range. Every bar
    // changed is one gesture of its parameter; all end when the pattern is in.
    void fillWithPattern(int pattern);
    void setRandomSeed(std::uint32_t seed) { seed_ = seed; }

    const KAElementLayout& getLayout() const { return layout_; }

    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void mouseExit(const juce::MouseEvent& e) override;
    void mouseMove(const juce::MouseEvent&) override {}
    void modifierKeysChanged(const juce::ModifierKeys&) override {}
    void mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    void enablementChanged() override;
    void paint(juce::Graphics& g) override;

    void resizeWidget(const KARect& bounds, int gridUnit) override;
    void handlePropertyChange(ka::Symbol property, const KAProperty& value) override;

private:
    float proportion(float v) const;
    float valueAt(float p) const;
    float elementValue(int i) const;
    // The value at a point along the slider axis, 2 pixels in from either end.
    float valueAtPoint(const Vec2& p) const;

    int sliderCount_ = 1;
    float lo_ = 0.0f, hi_ = 1.0f;
    bool clip_ = false;
    float interval_ = 0.01f;
    float zeroThreshold_ = 0.0f;
    int dragIndex_ = -1;
    float lastDragValue_ = 0.0f;
    bool vertical_ = true;
    KAElementLayout layout_;
    bool wheelGesture_ = false;
    bool inGesture_ = false;
    int gestureIndex_ = -1;
    GestureTimer gestureTimer_;
    // A primary-button stroke: each bar it changes begins its gesture; all end at mouse-up.
    KAElementGestures strokeGestures_{*this};
    // Where setSelectedValue reports each changed bar: the stroke's or a pattern's gestures.
    KAElementGestures* touching_ = nullptr;
    std::uint32_t seed_ = 0;
};
