// The shape of an envelope drawn from its delay, attack, decay, sustain, release and repeat
// parameters, so that a player sees what the knobs beside it do.
#pragma once

#include "widgets/Widget.h"

#include <juce_gui_basics/juce_gui_basics.h>

class KAEnvelope : public juce::Component, public KAWidget
{
public:
    // The attribute values the shape is drawn from. A value that is not finite counts as 0.
    struct Parameters
    {
        float delay = 0.0f, attack = 0.0f, sustain = 0.0f, decay = 0.0f, release = 0.0f,
              repeat = 0.0f;
    };

    // Key times of the curve in seconds, from the start of the time axis.
    struct Shape
    {
        float sustainLevel = 0.0f; // s
        float t1 = 0.0f;           // end of the delay
        float t2 = 0.0f;           // end of the attack (the peak)
        float t3 = 0.0f;           // end of the decay
        float t4 = 0.0f;           // end of the hold
        float t5 = 0.0f;           // end of the release
        float span = 0.0f;         // T: the whole time axis
        float repeatPeriod = 0.0f; // P: 0 without repeat
    };

    explicit KAEnvelope(KAWidgetContainer* parent);

    // With the switch set, "sustain" is an on/off switch (an envelope without decay): the curve
    // holds full level while it is above 0.5 and has no decay.
    void setSustainIsSwitch(bool isSwitch);
    bool getSustainIsSwitch() const { return sustainIsSwitch_; }

    // Truncated bounds; the line width follows the grid unit (unit / 96).
    void resizeWidget(const KARect& bounds, int gridUnit) override;
    void handlePropertyChange(ka::Symbol property, const KAProperty& value) override;
    void paint(juce::Graphics& g) override;
    void colourChanged() override;
    void lookAndFeelChanged() override;
    void visibilityChanged() override {}

    float getLineWidth() const { return lineWidth_; }
    // The attributes as the shape reads them.
    Parameters getParameters() const;
    // The key times of the curve for the parameters.
    static Shape computeShape(const Parameters& p, bool sustainIsSwitch);
    // A repeat bracket is drawn for periods above this.
    static constexpr float kMinRepeatPeriod = 0.0005f;

private:
    float lineWidth_ = 0.25f;
    bool sustainIsSwitch_ = false;
};
