// KAStepDisplay: a row of lamps, one per sequencer step or per voice, lit from a per-voice engine
// signal or from its "value".
#pragma once

#include "core/Signal.h"
#include "widgets/ElementLayout.h"
#include "widgets/FrameImageCache.h"
#include "widgets/Widget.h"

#include <juce_gui_basics/juce_gui_basics.h>

// The signal reporter hands it the attribute "step": the first sample of each voice. The view
// mode says what that sample means:
//   0 (kStepPosition)  the voice's current step: the lamp at (step mod lamps) lights, one level
//                      per voice that stands there;
//   1 (kVoiceGate)     lamp v shows whether voice v's sample is above 0.0001;
//   2 (kVoiceLevel)    lamp v shows voice v's sample as a level from 0 to 1.
// Lamps are 16 pre-drawn frames from off to fully on, drawn once per resize.
class KAStepDisplay : public juce::Component, public KAWidget
{
public:
    enum ColourIds
    {
        lampOnColourId = 0x1018000,
        lampOffColourId = 0x1018001
    };
    enum ViewMode
    {
        kStepPosition = 0,
        kVoiceGate = 1,
        kVoiceLevel = 2
    };
    static constexpr int kLampFrames = 16;
    // The most lamps a display holds.
    static constexpr int kMaxSteps = 1024;

    explicit KAStepDisplay(KAWidgetContainer* parent);
    ~KAStepDisplay() override;

    // n lamps, all off (at least one); taken by the layout at the next resize.
    void setNumSteps(int n);
    int getNumSteps() const { return stepValues_.getWidth(); }
    void setViewMode(int mode) { viewMode_ = mode; }
    int getViewMode() const { return viewMode_; }
    // The layout's orientation, flags and margin (KAElementLayout), taken at the next resize.
    void setLayoutOptions(int orientation, int flags, float margin);
    // Lamp on: the colour, lightened as much as it lacks green; lamp off: darkened.
    void setFillColor(juce::Colour colour);

    void resizeWidget(const KARect& bounds, int gridUnit) override;
    void viewSignal(ka::Symbol attribute, const KASignal& signal, int frames, int voices) override;
    // A float "value" sets every lamp to it.
    void handlePropertyChange(ka::Symbol property, const KAProperty& value) override;
    void paint(juce::Graphics& g) override;

    // The level of each lamp and the frame it shows (-1 before the first resize).
    float getStepValue(int i) const;
    int getLampFrame(int i) const;
    const KAFrameImageCache& getLamps() const { return lamps_; }
    const KAElementLayout& getLayout() const { return layout_; }

private:
    void drawLampFrames(int gridUnit);
    // Shows each lamp's level and repaints the lamps whose frame changed.
    void updateStepImages();

    // One lamp, off (parentheses: braces would make a row of the three values).
    KASignal stepValues_ = KASignal(1, 1, 1);
    KAFrameImageCache lamps_;
    KAElementLayout layout_;
    int orientation_ = 0;
    int flags_ = 1;
    float margin_ = 0.0f;
    int viewMode_ = kStepPosition;
};
