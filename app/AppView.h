// KAAppView: the root of the editor's widget tree. It owns the editor's look-and-feel and every
// widget its factories make, lays its children out on the grid whenever its size changes, and
// binds widget attributes to model properties through the reporter. KAPluginView binds widgets
// to the processor's published parameters and signals; KAPluginViewPrivate is the class of its
// sub-views and of the product's panel.
#pragma once

#include "core/Geometry.h"
#include "widgets/LookAndFeel.h"
#include "widgets/RootView.h"
#include "widgets/Widget.h"

#include <juce_gui_basics/juce_gui_basics.h>

class KAReporter;
class KADial;
class KAMultiSlider;
class KAMultiButton;
class KAToggleButton;
class KATriToggleButton;
class KALabel;
class KADrawing;
class KAMenuButton;
class KADrawableButton;
class KAScopeDial;
class KAEnvelope;
class KAOutlet;
class KAPatcher;
class KAScope;
class KAStepDisplay;
class KAPluginProcessor;
class KAPluginController;
class KAPluginViewPrivate;

class KAAppView : public juce::Component, public KAWidgetContainer, public KARootView
{
public:
    // The colour factories hand on when the caller has none of its own: JUCE's grey.
    static const juce::Colour kDefaultWidgetColour;

    // The responder hears every action of the widgets the factories make; the reporter carries
    // model changes into their attributes. Neither is owned; either may be null.
    KAAppView(KAWidget::Listener* responder, KAReporter* reporter);
    // Ends the gestures still waiting in dials and sliders while the responder lives, then
    // deletes every child component, last first.
    ~KAAppView() override;

    // --- KARootView ---
    // The top view's look-and-feel: a view added below another one draws with that one's.
    KALookAndFeel& getRootLookAndFeel() override;
    juce::Component* getRootComponent() override { return this; }

    // --- Placement helpers (the view owns what they make) ---
    KAWidget* addWidgetToView(KAWidget* w, const KARect& gridBounds, ka::Symbol name);
    KALabel* addLabelAbove(KAWidget* w, const char* text, ka::Symbol name, float size,
                           const Vec2& offset);
    KALabel* addLabel(const char* text, const KARect& gridBounds, float size, int fontIndex);
    KADrawing* addDrawing(const KARect& gridBounds);
    KAMenuButton* addMenuButton(const char* text, const KARect& gridBounds, const char* menuName,
                                juce::Colour colour);
    KADrawableButton* addDrawableButton(const KARect& gridBounds, const char* name,
                                        const juce::Drawable* drawable);
    void addPropertyView(ka::Symbol property, KAWidget* w, ka::Symbol attribute);

    // --- Factories (an empty or null label text means no label) ---
    virtual KADial* addDial(const char* text, const KARect& gridBounds, ka::Symbol parameter,
                            juce::Colour colour, float size = 1.0f);
    virtual KAMultiSlider* addMultiSlider(const char* text, const KARect& gridBounds,
                                          ka::Symbol parameter, int count, juce::Colour colour);
    virtual KAMultiButton* addMultiButton(const char* text, const KARect& gridBounds,
                                          ka::Symbol parameter, int count, juce::Colour colour);
    virtual KAToggleButton* addToggleButton(const char* text, const KARect& gridBounds,
                                            ka::Symbol parameter, juce::Colour colour, float size);
    virtual KATriToggleButton* addTriToggleButton(const char* text, const KARect& gridBounds,
                                                  ka::Symbol parameter, juce::Colour colour,
                                                  float size);

    // --- Layout and window ---
    // Lays every registered child out with the root look-and-feel's grid unit: first the
    // children without the layout-order flag, then those with it, each in name order.
    void resized() override;
    // "view_bounds" as a signal of four floats moves the window; everything else is ignored.
    void handlePropertyChange(ka::Symbol property, const KAProperty& value) override;
    // The window's peer gets the first four values as x, y, width and height, converted with
    // saturation; a signal with fewer values or a non-finite one changes nothing.
    void setPeerBounds(const KASignal& bounds);
    // Only with the save-bounds flag: the window's bounds into "view_bounds", without telling
    // this view.
    void storeViewBounds();
    void windowMoved() { storeViewBounds(); }
    void windowResized() { storeViewBounds(); }
    void setSaveBoundsFlag(bool save) { saveBounds_ = save; }

    KAWidget::Listener* getResponder() const { return responder_; }
    KAReporter* getReporter() const { return reporter_; }

    // The pixel rectangle of a grid rectangle: each value times the unit, truncated toward zero.
    static KARect gridToPixels(const KARect& gridBounds, int unit);

protected:
    // The label placement of addLabelAbove, without making anything (exposed for the factories).
    KARect labelBoundsAbove(const KAWidget& w, float size, const Vec2& offset);

private:
    juce::ComponentPeer* findWindowPeer() const;

    bool saveBounds_ = false;
    KAWidget::Listener* responder_;
    KAReporter* reporter_;
    KALookAndFeel lookAndFeel_;
};

class KAPluginView : public KAAppView
{
public:
    KAPluginView(KAPluginProcessor* processor, KAPluginController* controller);

    KADial* addDial(const char* text, const KARect& gridBounds, ka::Symbol parameter,
                    juce::Colour colour);
    // A scope dial that also shows the published signal.
    KAScopeDial* addDial(const char* text, const KARect& gridBounds, ka::Symbol parameter,
                         juce::Colour colour, ka::Symbol signal);
    KADial* addMultDial(const KARect& gridBounds, ka::Symbol parameter, juce::Colour colour);
    KAToggleButton* addToggleButton(const char* text, const KARect& gridBounds,
                                    const char* parameter, juce::Colour colour, float size);
    KAMultiSlider* addMultiSlider(const char* text, const KARect& gridBounds, ka::Symbol parameter,
                                  int count, juce::Colour colour) override;
    KAMultiButton* addMultiButton(const char* text, const KARect& gridBounds, ka::Symbol parameter,
                                  int count, juce::Colour colour) override;
    KAEnvelope* addEnvelope(const KARect& gridBounds, ka::Symbol prefix);
    KAOutlet* addOutlet(const char* text, const KARect& gridBounds, const char* signal,
                        KAPatcher* patcher, int index, juce::Colour colour, float size);
    KADial* addPatcherOutputDial(ka::Symbol parameter, const KARect& gridBounds, bool bipolar,
                                 KAPatcher* patcher, int index);
    KAScope* addScope(const KARect& gridBounds, ka::Symbol signal);
    KAStepDisplay* addStepDisplay(const KARect& gridBounds, ka::Symbol signal, int steps,
                                  juce::Colour colour);
    KAPluginViewPrivate* addSubView(const KARect& gridBounds, ka::Symbol name);
    void addSignalViewToMap(ka::Symbol signal, KAWidget* w, ka::Symbol attribute, int viewSize,
                            int priority);

    KAPluginProcessor* getProcessor() const { return processor_; }
    KAPluginController* getController() const { return controller_; }

private:
    // The parameter's index, or -1 after writing the operation's message to the debug stream.
    int findParameter(ka::Symbol parameter, const char* message) const;
    // Range and default of the published parameter into the dial.
    void copyParameterRange(KADial& dial, int index) const;
    int getMaxVoices() const;

    KAPluginProcessor* processor_;
    KAPluginController* controller_;
};

class KAPluginViewPrivate : public KAPluginView
{
public:
    using KAPluginView::KAPluginView;
};
