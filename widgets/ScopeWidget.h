// KAScope: the editor's oscilloscope. A private graph with one "scope" proc draws the viewed
// engine signal into an 8-bit picture, which is shown as a trace in one colour over a flat
// background.
#pragma once

#include "widgets/ScopeGraph.h"
#include "widgets/Widget.h"

#include <juce_gui_basics/juce_gui_basics.h>

// Attributes read: "scopemode" (whole number), "range_min", "range_max". The graph is built at
// the first resize; the signal reporter hands it signals through viewSignal, whatever the
// attribute's name.
class KAScope : public juce::Component, public KAWidget
{
public:
    enum ColourIds
    {
        backgroundColourId = 0x100A000,
        traceColourId = 0x100A001
    };

    explicit KAScope(KAWidgetContainer* parent);
    ~KAScope() override;

    // Stores the range as attributes and, once the graph exists, hands it to the scope proc.
    void setRange(float minimum, float maximum);

    // Builds the graph the first time, then sizes the picture to the component and makes a new,
    // cleared trace image two pixels narrower.
    void resized() override;
    // Connects the signal when it is new or the scope was resized, draws it and copies the
    // picture into the trace image.
    void viewSignal(ka::Symbol attribute, const KASignal& signal, int frames, int voices) override;
    void paint(juce::Graphics& g) override;

    bool isGraphBuilt() const { return graph_.isBuilt(); }
    KAScopeGraph& getGraph() { return graph_; }
    // Null until a signal has been connected (or when "scope" is missing from the factory).
    KAProc* getScopeProc() const { return graph_.getScopeProc(); }
    KASignal* getPicture() const { return graph_.getPicture(); }
    const juce::Image& getTraceImage() const { return traceImage_; }
    // How often the input has been connected; a test sees that a repeated signal is not.
    int getConnectionCount() const { return connections_; }

private:
    KAScopeGraph graph_;
    const KASignal* viewedSignal_ = nullptr;
    juce::Image traceImage_;
    bool reconnect_ = false;
    int connections_ = 0;
};
