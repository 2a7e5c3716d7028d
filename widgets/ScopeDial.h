// KAScopeDial: a dial that also draws, inside its own arc or track, a live trace of the signal
// its parameter produces in every voice (an envelope's output under its attack dial, say).
#pragma once

#include "widgets/Dial.h"
#include "widgets/ScopeGraph.h"

// A private graph with one "scope" proc renders the trace into an 8-bit picture. The graph is
// made by the first signal delivery while the look-and-feel animates, and its display
// parameters follow the dial's style, geometry and range at every resize. Only the attribute
// "amplitude" is drawn.
class KAScopeDial : public KADial
{
public:
    explicit KAScopeDial(KAWidgetContainer* parent);
    ~KAScopeDial() override;

    // The most voices the editor's engine runs; handed to the scope proc until a delivery says
    // how many to draw.
    void setMaxVoices(int voices);

    // Sizes the picture to the track (linear styles) or the whole dial (rotary) and sets the scope
    // proc's layout from the dial; makes a new, empty trace image. Nothing before the first
    // delivery.
    void resized() override;
    void viewSignal(ka::Symbol attribute, const KASignal& signal, int frames, int voices) override;

    bool isViewActive() const { return viewActive_; }
    KAScopeGraph& getGraph() { return graph_; }
    const juce::Image& getTraceImage() const { return traceImage_; }

protected:
    // Draws the trace into the arc (rotary styles) or the track (linear ones).
    void drawOverTrack(juce::Graphics& g) override;

private:
    // Whether the trace is drawn now: active, animating, with a proc, a picture and an image.
    bool traceShown() const;

    KAScopeGraph graph_;
    bool viewActive_ = false;
    const KASignal* lastInput_ = nullptr;
    juce::Image traceImage_;
    bool reconnect_ = false;
    int maxVoices_ = 1;
};
