// VelkoView: the synthesizer's panel, 19 x 13 grid units: the header strip, the patcher and every
// section's dials, buttons and displays, each bound to its published parameter or signal.
// VelkoHeaderView: the strip along its top with the masthead, the preset menu and arrows and the
// settings button.
#pragma once

#include "app/AppView.h"

class VelkoHeaderView;

class VelkoView : public KAPluginViewPrivate
{
public:
    static constexpr int kGridWidth = 19;
    static constexpr int kGridHeight = 13;

    // The twelve section colours; made by the first view of the process and kept until exit.
    struct Palette
    {
        juce::Colour keyColour, seqTimeColour, seqValueColour, lfoColour, env1Colour, env2Colour,
            modulatorColour, carrierColour, gateColour, delayColour, filterColour, outputColour;
    };
    static const Palette& getPalette();

    VelkoView(KAPluginProcessor* processor, KAPluginController* controller);
    ~VelkoView() override;

    // The scheme colours of the panel and the background mode, then JUCE's ids from them.
    void setupColors();
    // Reacts to "rate_ratio" (bound to "seq_host") only.
    void handlePropertyChange(ka::Symbol property, const KAProperty& value) override;
    // True shows the ratio dial and its label, false the rate dial and its label.
    void showSeqRateOrRatio(bool showRatio);
    // Shows the key-section labels and controls of the input protocol (0 MIDI, 1 MPE, 2 OSC) and
    // names it in "protocol_label"; any other value hides them all.
    void setupKeyLabelsForProtocol(int protocol);

    VelkoHeaderView* getHeader() const { return header_; }

private:
    void registerPictures();
    void buildKeySection(KAPluginViewPrivate& page, KAPatcher& patcher);
    void buildSequencer(KAPluginViewPrivate& page, KAPatcher& patcher);
    void buildLFO(KAPluginViewPrivate& page, KAPatcher& patcher);
    void buildEnvelope1(KAPluginViewPrivate& page, KAPatcher& patcher);
    void buildEnvelope2(KAPluginViewPrivate& page, KAPatcher& patcher);
    void buildOscillator(KAPluginViewPrivate& page, KAPatcher& patcher);
    void buildGate(KAPluginViewPrivate& page, KAPatcher& patcher);
    void buildDelay(KAPluginViewPrivate& page, KAPatcher& patcher);
    void buildFilter(KAPluginViewPrivate& page, KAPatcher& patcher);
    void buildOutput(KAPluginViewPrivate& page, KAPatcher& patcher);

    VelkoHeaderView* header_ = nullptr;
};

class VelkoHeaderView : public KAAppView
{
public:
    VelkoHeaderView(VelkoView* parent, KAWidget::Listener* responder, KAReporter* reporter);
    ~VelkoHeaderView() override;

private:
    VelkoView* parentView_;
};
