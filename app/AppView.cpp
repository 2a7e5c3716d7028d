// The application view: grid layout, placement of widgets and their labels, bindings to model
// properties and published parameters and signals, and the window bounds.
#include "app/AppView.h"

#include "app/Outlet.h"
#include "app/Patcher.h"
#include "app/PluginController.h"
#include "core/Reporter.h"
#include "core/TextStream.h"
#include "core/TextUtils.h"
#include "dsp/PublishedParam.h"
#include "plugin/PluginProcessor.h"
#include "widgets/Button.h"
#include "widgets/Dial.h"
#include "widgets/Drawing.h"
#include "widgets/Envelope.h"
#include "widgets/Label.h"
#include "widgets/MultiButton.h"
#include "widgets/MultiSlider.h"
#include "widgets/ScopeDial.h"
#include "widgets/ScopeWidget.h"
#include "widgets/StepDisplay.h"

#include <cmath>
#include <limits>
#include <string>

namespace
{

// Names of widget attributes and properties used below: "value" is the attribute a parameter
// drives, "text" the attribute a menu button shows, "view_bounds" the property that carries the
// window's bounds as a four-element signal, and "amplitude" the attribute that signals feed.
const ka::Symbol kValue("value");
const ka::Symbol kText("text");
const ka::Symbol kViewBounds("view_bounds");
const ka::Symbol kAmplitude("amplitude");

// Used for rotary angles from kPi to 3 * kPi, a sweep of one full turn that starts at kPi.
constexpr float kPi = 3.14159265358979f;
// Passed as the zero threshold when a dial gets a fixed range (0 to 1 or -1 to 1); it lies far
// below either range.
constexpr float kNoZeroThreshold = -1000000000.0f;

// Appends the suffix to the symbol's text, so "cutoff" with "_label" gives "cutoff_label".
ka::Symbol withSuffix(ka::Symbol symbol, const char* suffix)
{
    std::string text = symbol.getText().getText();
    text += suffix;
    return ka::Symbol(text.c_str());
}

// A null name counts as empty, so the result is then the prefix alone (for example "view_").
ka::Symbol withPrefix(const char* prefix, const char* name)
{
    std::string text = prefix;
    text += name != nullptr ? name : "";
    return ka::Symbol(text.c_str());
}

// Null and empty both mean no text; callers then add no label.
bool hasText(const char* text)
{
    return text != nullptr && text[0] != 0;
}

// Places a two- or three-state button showing the parameter; its label, named
// "<parameter>_label", scales with the button.
template <typename B>
B* placeToggle(KAAppView& view, B* button, const char* text, const KARect& gridBounds,
               ka::Symbol parameter, juce::Colour colour, float size)
{
    button->setTargetProperty(parameter);
    button->setSizeFactor(size);
    button->setFillColor(colour);
    view.addWidgetToView(button, gridBounds, parameter);
    // Binds the parameter to the button's "value" attribute through the reporter; addPropertyView
    // skips this when there is no reporter.
    view.addPropertyView(parameter, button, kValue);
    if (hasText(text))
        view.addLabelAbove(button, text, withSuffix(parameter, "_label"), size, Vec2());
    return button;
}

// Places a widget of several elements (multi-button, multi-slider): element i shows parameter
// "<parameter>i" through its attribute "value<i>".
template <typename W>
W* placeElementWidget(KAAppView& view, W* w, const char* text, const KARect& gridBounds,
                      ka::Symbol parameter, int count, juce::Colour colour)
{
    w->setTargetProperty(parameter);
    w->setFillColor(colour);
    view.addWidgetToView(w, gridBounds, parameter);
    // With parameter "step" and count 3, this binds "step0", "step1" and "step2" to "value0",
    // "value1" and "value2"; a count of 0 or less binds nothing.
    for (int i = 0; i < count; ++i)
        view.addPropertyView(ka::textUtils::addFinalNumber(parameter, i), w,
                             ka::textUtils::addFinalNumber(kValue, i));
    if (hasText(text)) view.addLabelAbove(w, text, ka::Symbol(), 1.0f, Vec2());
    return w;
}

// A window coordinate from outside: truncated toward zero and saturated into int's range.
int toWindowInt(float v)
{
    constexpr float limit = 2147483520.0f; // the largest float below 2^31
    // Values at or past the limit saturate here, because converting a float outside int's range
    // would be undefined behaviour; non-finite values are rejected before this is called.
    if (v >= limit) return std::numeric_limits<int>::max();
    if (v <= -limit) return std::numeric_limits<int>::min();
    return static_cast<int>(v);
}

// Ends the gestures still waiting in the widgets below the component, while their listeners live.
void endPendingGestures(juce::Component& parent)
{
    // The walk is depth-first over the whole subtree, and each child is tested against all three
    // widget types.
    for (int i = 0; i < parent.getNumChildComponents(); ++i)
    {
        juce::Component* child = parent.getChildComponent(i);
        if (auto* dial = dynamic_cast<KADial*>(child)) dial->endPendingGesture();
        if (auto* slider = dynamic_cast<KAMultiSlider*>(child)) slider->endPendingGesture();
        if (auto* buttons = dynamic_cast<KAMultiButton*>(child)) buttons->endPendingGesture();
        endPendingGestures(*child);
    }
}

} // namespace

// Opaque mid grey in ARGB.
const juce::Colour KAAppView::kDefaultWidgetColour(0xFF808080);

// --- KAAppView ---

KAAppView::KAAppView(KAWidget::Listener* responder, KAReporter* reporter)
    : KAWidgetContainer(nullptr, this), responder_(responder), reporter_(reporter)
{
    // The editor's own look-and-feel, never JUCE's process default: other instances of the
    // plug-in in the same host have theirs.
    setComponent(this);
    // The member look-and-feel is set on the view; sub-views are later given the root's
    // look-and-feel instead.
    setLookAndFeel(&lookAndFeel_);
    setOpaque(false);
    // The view itself lets clicks through to what lies behind it, while its child widgets still
    // receive them.
    setInterceptsMouseClicks(false, true);
}

// Gestures end first, while the listeners they report to still exist; the children are deleted
// next, and the look-and-feel is detached last, before the member it points to is destroyed.
KAAppView::~KAAppView()
{
    endPendingGestures(*this);
    // Children are taken from the end so that the remaining indices stay valid, and each is
    // removed before it is deleted.
    while (getNumChildComponents() > 0)
    {
        juce::Component* child = getChildComponent(getNumChildComponents() - 1);
        removeChildComponent(child);
        delete child;
    }
    setLookAndFeel(nullptr);
}

// A sub-view delegates to its root, so every widget of one editor draws with a single
// look-and-feel; the root, or a view without one, uses its own.
KALookAndFeel& KAAppView::getRootLookAndFeel()
{
    KARootView* root = getContainerRootView();
    if (root != nullptr && root != this) return root->getRootLookAndFeel();
    return lookAndFeel_;
}

// A null widget returns null and registers nothing; otherwise the widget is named, placed on the
// grid, given the responder as listener, and its component is shown.
KAWidget* KAAppView::addWidgetToView(KAWidget* w, const KARect& gridBounds, ka::Symbol name)
{
    if (w == nullptr) return nullptr;
    addWidget(w, name);
    w->setGridBounds(gridBounds);
    if (responder_ != nullptr) w->addListener(responder_);
    if (juce::Component* c = w->getComponent()) addAndMakeVisible(c);
    return w;
}

// The label is one grid unit wide and centred on the widget: a widget at x = 2, 2 units wide,
// gives left = 2 - (1 - 2) / 2 = 2.5, so the label spans 2.5 to 3.5 around the widget's centre at
// 3. Its height is textScale * 0.2625 * size.
KARect KAAppView::labelBoundsAbove(const KAWidget& w, float size, const Vec2& offset)
{
    const float h = getRootLookAndFeel().getGlobalTextScale() * 0.25f * 1.05f * size;
    const KARect& r = w.getGridBounds();
    KARect label(r.left() - (1.0f - r.width()) / 2.0f, r.top(), 1.0f, h);
    label.x += offset.x;
    label.y += -(w.getLabelOffsetFactor() * h) + offset.y;
    // Snaps to the nearest eighth of a unit, so y = 1.3 becomes round(10.4) / 8 = 1.25.
    label.y = std::round(label.y * 8.0f) * 0.125f;
    return label;
}

KALabel* KAAppView::addLabelAbove(KAWidget* w, const char* text, ka::Symbol name, float size,
                                  const Vec2& offset)
{
    if (w == nullptr) return nullptr;
    // The label is owned by this view from here on: it is deleted with the other children in the
    // destructor.
    auto* label = new KALabel(this, text);
    label->setFont(getRootLookAndFeel().getFont(KALookAndFeel::fontCondensed));
    label->setSizeFactor(size);
    label->setJustification(juce::Justification::centred);
    label->setResizeToFit(true);
    addWidgetToView(label, labelBoundsAbove(*w, size, offset), name);
    return label;
}

// When the text is empty, the font, size and justification keep the label's defaults; the label is
// still added, without a name.
KALabel* KAAppView::addLabel(const char* text, const KARect& gridBounds, float size, int fontIndex)
{
    auto* label = new KALabel(this, text);
    if (hasText(text))
    {
        label->setFont(getRootLookAndFeel().getFont(fontIndex));
        label->setSizeFactor(size);
        label->setJustification(juce::Justification::centred);
    }
    label->setResizeToFit(true);
    addWidgetToView(label, gridBounds, ka::Symbol());
    return label;
}

KADrawing* KAAppView::addDrawing(const KARect& gridBounds)
{
    auto* drawing = new KADrawing(this);
    addWidgetToView(drawing, gridBounds, ka::Symbol());
    return drawing;
}

KAMenuButton* KAAppView::addMenuButton(const char* text, const KARect& gridBounds,
                                       const char* menuName, juce::Colour colour)
{
    // A null menu name becomes an empty symbol, in which case addPropertyView binds nothing and
    // the button keeps showing "---".
    const ka::Symbol menu(menuName != nullptr ? menuName : "");
    auto* button = new KAMenuButton(this);
    button->setTargetProperty(menu);
    button->setFillColor(colour);
    button->setProperty(kText, "---");
    addWidgetToView(button, gridBounds, menu);
    addPropertyView(menu, button, kText);
    if (hasText(text)) addLabelAbove(button, text, ka::Symbol(), 1.0f, Vec2());
    return button;
}

KADrawableButton* KAAppView::addDrawableButton(const KARect& gridBounds, const char* name,
                                               const juce::Drawable* drawable)
{
    // A null name gives an empty target; the button starts with its "toggle" property at 0.
    const ka::Symbol target(name != nullptr ? name : "");
    auto* button = new KADrawableButton(this);
    button->setTargetProperty(target);
    button->setProperty(ka::Symbol("toggle"), 0.0f);
    if (drawable != nullptr) button->setDrawable(drawable);
    addWidgetToView(button, gridBounds, target);
    return button;
}

// Any missing piece skips the binding silently, so widgets made without a reporter simply show no
// model values.
void KAAppView::addPropertyView(ka::Symbol property, KAWidget* w, ka::Symbol attribute)
{
    if (reporter_ == nullptr || property.isEmpty() || w == nullptr || attribute.isEmpty()) return;
    reporter_->addPropertyViewToMap(property, w, attribute);
}

KADial* KAAppView::addDial(const char* text, const KARect& gridBounds, ka::Symbol parameter,
                           juce::Colour colour, float size)
{
    auto* dial = new KADial(this);
    dial->setTargetProperty(parameter);
    dial->setSizeFactor(size);
    dial->setDialStyle(KADial::kRotary);
    dial->setFillColor(colour);
    addWidgetToView(dial, gridBounds, parameter);
    addPropertyView(parameter, dial, kValue);
    if (hasText(text)) addLabelAbove(dial, text, ka::Symbol(), 1.0f, Vec2());
    return dial;
}

KAToggleButton* KAAppView::addToggleButton(const char* text, const KARect& gridBounds,
                                           ka::Symbol parameter, juce::Colour colour, float size)
{
    return placeToggle(*this, new KAToggleButton(this), text, gridBounds, parameter, colour, size);
}

KATriToggleButton* KAAppView::addTriToggleButton(const char* text, const KARect& gridBounds,
                                                 ka::Symbol parameter, juce::Colour colour,
                                                 float size)
{
    return placeToggle(*this, new KATriToggleButton(this), text, gridBounds, parameter, colour,
                       size);
}

KAMultiButton* KAAppView::addMultiButton(const char* text, const KARect& gridBounds,
                                         ka::Symbol parameter, int count, juce::Colour colour)
{
    auto* buttons = new KAMultiButton(this);
    if (count > 0) buttons->setNumButtons(count);
    return placeElementWidget(*this, buttons, text, gridBounds, parameter, count, colour);
}

KAMultiSlider* KAAppView::addMultiSlider(const char* text, const KARect& gridBounds,
                                         ka::Symbol parameter, int count, juce::Colour colour)
{
    auto* sliders = new KAMultiSlider(this);
    if (count > 0) sliders->setNumSliders(count);
    return placeElementWidget(*this, sliders, text, gridBounds, parameter, count, colour);
}

// Each component is truncated on its own: grid (1.5, 2, 2.25, 1) at unit 20 gives (30, 40, 45,
// 20), so the right edge is trunc(x * u) + trunc(w * u) rather than trunc((x + w) * u).
KARect KAAppView::gridToPixels(const KARect& g, int unit)
{
    const float u = static_cast<float>(unit);
    return KARect(std::trunc(g.left() * u), std::trunc(g.top() * u), std::trunc(g.width() * u),
                  std::trunc(g.height() * u));
}

void KAAppView::resized()
{
    // The unit comes from the root look-and-feel, which KAAppBorder::getContentRect sets before it
    // resizes the view.
    const int unit = static_cast<int>(getRootLookAndFeel().getGridUnitSize());
    // Widgets whose layout-order flag is false are laid out in the first pass and the rest in the
    // second, so the second group can rely on the first group's sizes.
    for (const bool secondPass : {false, true})
    {
        // A copy: a widget's layout may register or rename widgets.
        const ChildMap children = KAWidgetContainer::getChildren();
        for (const auto& entry : children)
        {
            KAWidget* child = entry.second;
            if (child == nullptr || child->getLayoutOrderFlag() != secondPass) continue;
            child->setGridUnit(unit);
            child->resizeWidget(gridToPixels(child->getGridBounds(), unit), unit);
        }
    }
}

// Only a signal-typed "view_bounds" moves the window; every other property is ignored here.
void KAAppView::handlePropertyChange(ka::Symbol property, const KAProperty& value)
{
    if (property == kViewBounds && value.getType() == KAProperty::kSignal)
        setPeerBounds(value.getSignalValue());
}

// A view on the desktop has its own peer; otherwise it uses the window of its top-level component.
// The result is null when the view is not shown.
juce::ComponentPeer* KAAppView::findWindowPeer() const
{
    if (isOnDesktop()) return getPeer();
    if (const juce::Component* top = getTopLevelComponent()) return top->getPeer();
    return nullptr;
}

// Needs at least four elements, and any non-finite value rejects the whole request. The rest are
// truncated and width and height are clamped to 0 or more: (10.7, -3.2, 800.9, 600) gives (10, -3,
// 800, 600). The false argument marks the window as not full screen.
void KAAppView::setPeerBounds(const KASignal& bounds)
{
    if (bounds.getWidth() < 4 || bounds.getData() == nullptr) return;
    const float v[4] = {bounds(0), bounds(1), bounds(2), bounds(3)};
    for (int i = 0; i < 4; ++i)
        if (!std::isfinite(v[i])) return;
    juce::ComponentPeer* peer = findWindowPeer();
    if (peer == nullptr) return;
    peer->setBounds(juce::Rectangle<int>(toWindowInt(v[0]), toWindowInt(v[1]),
                                         juce::jmax(0, toWindowInt(v[2])),
                                         juce::jmax(0, toWindowInt(v[3]))),
                    false);
}

// Stores x, y, width and height as a 4 x 1 x 1 signal. This view is excluded from the listeners,
// so it does not receive its own change and move the window again.
void KAAppView::storeViewBounds()
{
    if (!saveBounds_) return;
    juce::ComponentPeer* peer = findWindowPeer();
    if (peer == nullptr) return;
    const auto b = peer->getBounds();
    KASignal s(4, 1, 1);
    float* v = s.getData();
    v[0] = static_cast<float>(b.getX());
    v[1] = static_cast<float>(b.getY());
    v[2] = static_cast<float>(b.getWidth());
    v[3] = static_cast<float>(b.getHeight());
    setPropertyImmediateExcludingListener(kViewBounds, s, this);
}

// --- KAPluginView ---

KAPluginView::KAPluginView(KAPluginProcessor* processor, KAPluginController* controller)
    : KAAppView(controller, controller), processor_(processor), controller_(controller)
{
    setInterceptsMouseClicks(false, true);
}

// Returns -1 both when there is no processor and when the name is unknown, and logs the message
// followed by the name.
int KAPluginView::findParameter(ka::Symbol parameter, const char* message) const
{
    const int index = processor_ != nullptr ? processor_->getParameterIndex(parameter) : -1;
    if (index < 0) debug() << message << parameter.getText().getText() << " not found!\n";
    return index;
}

// Callers pass only indices that findParameter returned as 0 or more, which means processor_ is
// non-null here. A log warp maps to 1 and any other warp to 0.
void KAPluginView::copyParameterRange(KADial& dial, int index) const
{
    const auto param = processor_->getParameterPtr(index);
    if (param == nullptr) return;
    dial.setRange(param->getRangeLow(), param->getRangeHigh(), param->getInterval(),
                  param->getZeroThreshold(), param->getWarp() == KAPublishedParam::kLog ? 1 : 0);
    dial.setDefault(param->getDefault());
}

int KAPluginView::getMaxVoices() const
{
    // With no processor, or an engine reporting fewer than one voice, signal views get one voice.
    if (processor_ == nullptr) return 1;
    return juce::jmax(1, processor_->getEngine().getMaxVoices());
}

// When the parameter is not found, the dial keeps whatever range KADial starts with.
KADial* KAPluginView::addDial(const char* text, const KARect& gridBounds, ka::Symbol parameter,
                              juce::Colour colour)
{
    KADial* dial = KAAppView::addDial(text, gridBounds, parameter, colour, 1.0f);
    const int index = findParameter(parameter, "KAPluginView::addDial: parameter ");
    if (index >= 0) copyParameterRange(*dial, index);
    return dial;
}

KAScopeDial* KAPluginView::addDial(const char* text, const KARect& gridBounds, ka::Symbol parameter,
                                   juce::Colour colour, ka::Symbol signal)
{
    auto* dial = new KAScopeDial(this);
    dial->setTargetProperty(parameter);
    dial->setSizeFactor(1.0f);
    dial->setDialStyle(KADial::kRotary);
    dial->setFillColor(colour);
    addWidgetToView(dial, gridBounds, parameter);
    addPropertyView(parameter, dial, kValue);
    if (hasText(text)) addLabelAbove(dial, text, withSuffix(parameter, "_label"), 1.0f, Vec2());
    const int index = findParameter(parameter, "KAPluginView::addDial: parameter ");
    if (index >= 0) copyParameterRange(*dial, index);
    if (!signal.isEmpty()) addSignalViewToMap(signal, dial, kAmplitude, 128, 0);
    return dial;
}

// A parameter that is not found gives a fixed 0 to 1 range in steps of 0.01. In either case the
// dial is then made unipolar, sweeps a full turn, and shows no numbers or ticks.
KADial* KAPluginView::addMultDial(const KARect& gridBounds, ka::Symbol parameter,
                                  juce::Colour colour)
{
    KADial* dial = addDial("", gridBounds, parameter, colour);
    const int index = findParameter(parameter, "KAPluginView::addMultDial: parameter ");
    if (index < 0)
        dial->setRange(0.0f, 1.0f, 0.01f, kNoZeroThreshold, 0);
    else
        copyParameterRange(*dial, index);
    dial->setBipolar(false);
    dial->setDialStyle(KADial::kRotary);
    dial->setRotaryAngles(kPi, 3.0f * kPi);
    dial->setShowNumbers(false);
    dial->setTickCount(0);
    return dial;
}

KAToggleButton* KAPluginView::addToggleButton(const char* text, const KARect& gridBounds,
                                              const char* parameter, juce::Colour colour,
                                              float size)
{
    // A null parameter name becomes an empty symbol, which also leaves the button unbound.
    const ka::Symbol name(parameter != nullptr ? parameter : "");
    KAToggleButton* button = KAAppView::addToggleButton(text, gridBounds, name, colour, size);
    const int index = findParameter(name, "KAPluginView::addToggleButton: parameter ");
    // The button's off and on values are the low and high ends of the parameter's range.
    if (index >= 0)
        if (const auto param = processor_->getParameterPtr(index))
            button->setOffOnValues(param->getRangeLow(), param->getRangeHigh());
    return button;
}

KAMultiButton* KAPluginView::addMultiButton(const char* text, const KARect& gridBounds,
                                            ka::Symbol parameter, int count, juce::Colour colour)
{
    KAMultiButton* buttons = KAAppView::addMultiButton(text, gridBounds, parameter, count, colour);
    if (processor_ != nullptr &&
        processor_->getParameterIndex(ka::textUtils::addFinalNumber(parameter, 0)) < 0)
        debug() << "KAPluginView::addMultiButton: parameter " << parameter.getText().getText()
                << " not found!\n";
    return buttons;
}

KAMultiSlider* KAPluginView::addMultiSlider(const char* text, const KARect& gridBounds,
                                            ka::Symbol parameter, int count, juce::Colour colour)
{
    KAMultiSlider* sliders = KAAppView::addMultiSlider(text, gridBounds, parameter, count, colour);
    if (processor_ == nullptr) return sliders;
    const int index = processor_->getParameterIndex(ka::textUtils::addFinalNumber(parameter, 0));
    if (index < 0)
    {
        debug() << "KAPluginView::addMultiSlider: parameter " << parameter.getText().getText()
                << " not found!\n";
        return sliders;
    }
    // The range of element 0 applies to every slider, and its low end becomes the zero threshold.
    if (const auto param = processor_->getParameterPtr(index))
    {
        sliders->setRange(param->getRangeLow(), param->getRangeHigh(), param->getInterval());
        sliders->setZeroThreshold(param->getRangeLow());
    }
    return sliders;
}

KAEnvelope* KAPluginView::addEnvelope(const KARect& gridBounds, ka::Symbol prefix)
{
    auto* envelope = new KAEnvelope(this);
    // With prefix "env1", property "env1_attack" drives attribute "attack", and likewise for the
    // other five parts.
    for (const char* part : {"delay", "attack", "decay", "sustain", "release", "repeat"})
    {
        const std::string suffix = std::string("_") + part;
        addPropertyView(withSuffix(prefix, suffix.c_str()), envelope, ka::Symbol(part));
    }
    addWidgetToView(envelope, gridBounds, prefix);
    return envelope;
}

KAOutlet* KAPluginView::addOutlet(const char* text, const KARect& gridBounds, const char* signal,
                                  KAPatcher* patcher, int index, juce::Colour colour, float size)
{
    auto* outlet = new KAOutlet(this);
    outlet->setColors(colour);
    // The widget is named "view_<signal>", while its signal view is keyed by the bare signal name,
    // with one entry per voice.
    const ka::Symbol name = withPrefix("view_", signal);
    addWidgetToView(outlet, gridBounds, name);
    addSignalViewToMap(ka::Symbol(signal != nullptr ? signal : ""), outlet, kAmplitude,
                       getMaxVoices(), 0);
    // Without a patcher the outlet only shows its signal; with one, the patcher becomes its
    // listener and records it at the given index.
    if (patcher != nullptr)
    {
        outlet->setListener(patcher);
        patcher->addOutlet(outlet, index);
    }
    // The label is named "view_<signal>_label".
    if (hasText(text)) addLabelAbove(outlet, text, withSuffix(name, "_label"), size, Vec2());
    return outlet;
}

KADial* KAPluginView::addPatcherOutputDial(ka::Symbol parameter, const KARect& gridBounds,
                                           bool bipolar, KAPatcher* patcher, int index)
{
    KADial* dial = KAAppView::addDial("", gridBounds, parameter, kDefaultWidgetColour, 1.0f);
    // The fixed range is -1 to 1 when bipolar and 0 to 1 otherwise; a published parameter of the
    // same name replaces it below.
    dial->setRange(bipolar ? -1.0f : 0.0f, 1.0f, 0.01f, kNoZeroThreshold, 0);
    dial->setBipolar(bipolar);
    dial->setDialStyle(KADial::kRotary);
    dial->setFillColor(getRootLookAndFeel().findColour(KALookAndFeel::lightColourId));
    dial->setRotaryAngles(kPi, 3.0f * kPi);
    dial->setShowNumbers(false);
    dial->setTickCount(0);
    dial->setDefault(0.0f);
    const int found = findParameter(parameter, "KAPluginView::addPatcherOutputDial: parameter ");
    if (found >= 0) copyParameterRange(*dial, found);
    // The patcher, when given, records the dial at the index.
    if (patcher != nullptr) patcher->addOutputDial(dial, index);
    return dial;
}

KAScope* KAPluginView::addScope(const KARect& gridBounds, ka::Symbol signal)
{
    auto* scope = new KAScope(this);
    // A pale, slightly blue trace drawn on the look-and-feel's deep colour.
    scope->setColour(KAScope::traceColourId, juce::Colour::fromHSV(0.65f, 0.1f, 0.85f, 1.0f));
    scope->setColour(KAScope::backgroundColourId,
                     getRootLookAndFeel().findColour(KALookAndFeel::deepColourId));
    addWidgetToView(scope, gridBounds, signal);
    // The scope's signal view asks for 256 values at priority 1, where the other signal views here
    // use 0.
    addSignalViewToMap(signal, scope, kAmplitude, 256, 1);
    return scope;
}

KAStepDisplay* KAPluginView::addStepDisplay(const KARect& gridBounds, ka::Symbol signal, int steps,
                                            juce::Colour colour)
{
    auto* display = new KAStepDisplay(this);
    // A step count of 0 or less keeps the display's default count.
    if (steps > 0) display->setNumSteps(steps);
    display->setFillColor(colour);
    addWidgetToView(display, gridBounds, signal);
    if (!signal.isEmpty())
        addSignalViewToMap(signal, display, ka::Symbol("step"), getMaxVoices(), 0);
    return display;
}

KAPluginViewPrivate* KAPluginView::addSubView(const KARect& gridBounds, ka::Symbol name)
{
    // The sub-view shares this view's processor and controller, so its parameters and signals
    // resolve the same way.
    auto* view = new KAPluginViewPrivate(processor_, controller_);
    addWidgetToView(view, gridBounds, name);
    // One look-and-feel per editor: the sub-view and what it makes draw with this view's root's.
    view->setLookAndFeel(&getRootLookAndFeel());
    return view;
}

void KAPluginView::addSignalViewToMap(ka::Symbol signal, KAWidget* w, ka::Symbol attribute,
                                      int viewSize, int priority)
{
    // Any missing piece skips the binding silently; otherwise the controller records the signal
    // view.
    if (controller_ == nullptr || signal.isEmpty() || w == nullptr || attribute.isEmpty()) return;
    controller_->addSignalViewToMap(signal, w, attribute, viewSize, priority);
}
