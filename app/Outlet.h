// KAOutlet: a source port of the patch-cord editor, showing its source's live amplitude.
#pragma once

#include "widgets/FrameImageCache.h"
#include "widgets/Widget.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <limits>

// A small round port, one per modulation source. Its look for each amplitude is drawn once per
// size into 16 frames and a new amplitude only picks a frame; a ring shows while the mouse is
// over the port or while the patcher highlights it. Mouse presses, drags and releases go to its
// listener (the patcher), which draws new cords out of the port.
class KAOutlet : public juce::Component, public KAWidget
{
public:
    // Colour ids: the ring and the amplitude tint, the dot's base, and the colour of cords
    // drawn from this port.
    enum ColourIds
    {
        ringColourId = 0x100A000,
        dotColourId = 0x100A001,
        cordColourId = 0x100A002
    };
    static constexpr int kFrameCount = 16;

    // Receives what the mouse does on a port; x and y are in the port's own coordinates.
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void handleOutletMouseDrag(KAOutlet* port, int x, int y) = 0;
        virtual void handleOutletMouseDown(KAOutlet* port, int x, int y) = 0;
        virtual void handleOutletMouseUp(KAOutlet* port, int x, int y) = 0;
    };

    explicit KAOutlet(KAWidgetContainer* parent);
    ~KAOutlet() override;

    // A null listener is ignored.
    void setListener(Listener* listener);
    Listener* getListener() const { return listener_; }
    // Forgets the listener when it is the given one (a listener going away).
    void clearListener(Listener* listener)
    {
        if (listener_ == listener) listener_ = nullptr;
    }
    // Ring and cord colour: c with 1.25 times its saturation; dot base: a darkened background.
    void setColors(const juce::Colour& c);
    // Amplitudes from lo to hi show as the empty to the full dot. A range with lo = hi or a
    // non-finite end keeps the previous one.
    void setRange(float lo, float hi);
    void setHighlight(bool highlight);
    bool isHighlighted() const { return highlight_; }
    void setRectify() { rectify_ = true; }
    bool isMouseOverPort() const { return over_; }

    // The frame the amplitude shows (-1 without frames).
    int getFrameIndex() const;
    const KAFrameImageCache& getFrames() const { return frames_; }
    float getRadius() const { return radius_; }

    // "amplitude": the largest first sample over the voices picks the frame.
    void viewSignal(ka::Symbol viewProperty, const KASignal& signal, int frames,
                    int voices) override;
    // A square of odd side centred on the grid rectangle.
    void resizeWidget(const KARect& bounds, int gridUnit) override;

    void mouseMove(const juce::MouseEvent&) override {}
    void mouseEnter(const juce::MouseEvent& e) override;
    void mouseExit(const juce::MouseEvent& e) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void lookAndFeelChanged() override { repaint(); }
    void paint(juce::Graphics& g) override;
    void resized() override;

private:
    // A scheme colour of the editor's look-and-feel (grey outside any tree).
    juce::Colour schemeColour(int id) const;
    float rootGridUnit() const;
    void renderFrames();

    Listener* listener_ = nullptr;
    bool over_ = false;
    bool highlight_ = false;
    bool lit_ = false;
    bool dirty_ = true;
    juce::Image ringImage_;
    KAFrameImageCache frames_;
    float lineUnit_ = 0.5f;
    float radius_ = 0.0f;
    // Amplitude mapping onto 0 .. 1.
    float low_ = 0.0f;
    float high_ = 1.0f;
    float scale_ = 1.0f;
    float offset_ = 0.0f;
    bool clamp_ = false;
    float clampMin_ = 0.0f;
    float clampMax_ = 1.0f;
    bool rectify_ = true;
};
