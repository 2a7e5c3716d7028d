// The product's editor and controller.
#include "app/VelkoEditor.h"

#include "app/AppBorder.h"
#include "app/NativeWindow.h"
#include "app/VelkoView.h"
#include "core/MathUtils.h"
#include "plugin/PluginProcessor.h"
#include "plugin/VelkoProcessor.h"
#include "widgets/LookAndFeel.h"
#include "widgets/MultiSlider.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace
{

const ka::Symbol kEditorBounds("editor_bounds");
const ka::Symbol kEditorNum("editor_num");
const ka::Symbol kEditorAnim("editor_anim");
const ka::Symbol kProtocol("protocol");
const ka::Symbol kClick("click");
const ka::Symbol kSeqValue("seq_value");

using ModelGuard = std::lock_guard<KAPluginProcessor::ModelLock>;

int clampedSize(float v, int minimum)
{
    if (v <= static_cast<float>(minimum)) return minimum;
    if (v >= static_cast<float>(VelkoEditor::kMaximumSize)) return VelkoEditor::kMaximumSize;
    return static_cast<int>(v);
}

} // namespace

// --- VelkoController ---

VelkoController::VelkoController(KAPluginProcessor* processor) : KAPluginController(processor) {}

void VelkoController::onWidgetAction(KAWidget* sender, ka::Symbol action, ka::Symbol target,
                                     const KAProperty& value)
{
    if (action == kClick)
    {
        static const struct
        {
            ka::Symbol target;
            int pattern;
        } patterns[] = {{ka::Symbol("seq_square"), 1},
                        {ka::Symbol("seq_sine"), 2},
                        {ka::Symbol("seq_saw"), 3},
                        {ka::Symbol("seq_random"), 4}};
        for (const auto& p : patterns)
        {
            if (target != p.target) continue;
            if (KAAppView* view = getView())
                if (auto* sliders = dynamic_cast<KAMultiSlider*>(view->getWidget(kSeqValue)))
                    sliders->fillWithPattern(p.pattern);
            return;
        }
    }
    KAPluginController::onWidgetAction(sender, action, target, value);
}

void VelkoController::menuItemChosen(ka::Symbol menuName, int result)
{
    if (result > 0) KAPluginController::menuItemChosen(menuName, result);
}

// --- VelkoEditor ---

VelkoEditor::VelkoEditor(KAPluginProcessor* processor)
    : juce::AudioProcessorEditor(processor), velko::detail::ModelLockDuringConstruction(
                                                 processor->getModelLock()),
      KAPropertyListener(&processor->getEnvironmentModel()), processor_(processor)
{
    hold.unlock();
    // Under a host that runs the editor's events, the message thread has just become the host's.
    processor_->editorOpened();
    controller_.reset(new VelkoController(processor_));
    view_.reset(new VelkoView(processor_, controller_.get()));
    border_.reset(new KAAppBorder(view_.get()));
    const auto b = view_->getBounds();
    setBounds(b.getX(), b.getY(), b.getWidth(), b.getHeight());
}

VelkoEditor::~VelkoEditor()
{
    juce::Timer::stopTimer();
    if (controller_ != nullptr)
    {
        controller_->juce::Timer::stopTimer();
        controller_->setView(nullptr);
    }
    view_.reset();
    border_.reset();
    controller_.reset();
    releaseCutShortStroke();
    // Unregisters from the environment model, whose listener list host threads change too, and
    // leaves the listener base nothing to do without the lock.
    {
        const ModelGuard guard(processor_->getModelLock());
        if (KAPropertySet* owner = getOwner()) owner->removeListener(this);
        propertyOwnerClosing();
    }
    // The host's thread may stop being the message thread once the editor has gone.
    processor_->editorClosed();
}

void VelkoEditor::closeWindows()
{
    if (controller_ != nullptr) controller_->closeWindows();
}

void VelkoEditor::initialize()
{
    if (border_ != nullptr)
    {
        border_->makeResizer(this);
        if (view_ != nullptr)
            view_->setGridBounds(KARect(0, 0, VelkoView::kGridWidth, VelkoView::kGridHeight));
        border_->setGridUnits(VelkoView::kGridWidth, VelkoView::kGridHeight);
        border_->setZoomable(false);
        border_->getConstrainer().onResizeStart = [this] { limitSizeToScreen(); };
        limitSizeToScreen();
        addAndMakeVisible(border_.get());
    }

    processor_->addFileCollectionListener(controller_.get());
    for (ka::KAFileCollection* collection :
         {processor_->getScales(), processor_->getPresets(), processor_->getMIDIPrograms()})
        if (collection != nullptr) collection->processAllFiles();

    if (view_ != nullptr)
    {
        addAndMakeVisible(view_.get());
        controller_->setView(view_.get());
        controller_->initialize();
        pushModelValuesToWidgets();
    }

    // The stored editor settings, applied at once without telling anyone else.
    KAPropertySet::PropertyMap environment;
    {
        const ModelGuard guard(processor_->getModelLock());
        environment = processor_->getEnvironmentModel().getProperties();
    }
    for (const auto& entry : environment) handlePropertyChange(entry.first, entry.second);

    startTimer(kTimerIntervalMs);
}

void VelkoEditor::pushModelValuesToWidgets()
{
    {
        const ModelGuard guard(processor_->getModelLock());
        for (const KAPropertySet* model :
             {static_cast<const KAPropertySet*>(processor_),
              static_cast<const KAPropertySet*>(&processor_->getEnvironmentModel())})
            for (const auto& entry : model->getProperties())
                controller_->enqueuePropertyChange(entry.first, entry.second);
    }
    controller_->fetchChangedProperties();
}

bool VelkoEditor::sizeFromBounds(const KAProperty& value, int& width, int& height)
{
    if (value.getType() != KAProperty::kSignal) return false;
    const KASignal& s = value.getSignalValue();
    if (s.getWidth() != 4 || s.getHeight() != 1 || s.getData() == nullptr) return false;
    const float w = s(2);
    const float h = s(3);
    if (!std::isfinite(w) || !std::isfinite(h))
    {
        width = kDefaultWidth;
        height = kDefaultHeight;
        return true;
    }
    KABoundsConstrainer constrainer;
    constrainer.setSizeLimits(KABoundsConstrainer::kMinimumWidth,
                              KABoundsConstrainer::kMinimumHeight, kMaximumSize, kMaximumSize);
    constrainer.setGridUnits(VelkoView::kGridWidth, VelkoView::kGridHeight);
    constrainer.setZoomable(false);
    const juce::Point<int> size =
        constrainer.constrainSize(clampedSize(w, KABoundsConstrainer::kMinimumWidth),
                                  clampedSize(h, KABoundsConstrainer::kMinimumHeight));
    width = size.x;
    height = size.y;
    return true;
}

juce::Point<int> VelkoEditor::fitSizeWithin(int width, int height, juce::Rectangle<int> area)
{
    if (area.isEmpty() || (width <= area.getWidth() && height <= area.getHeight()))
        return {width, height};
    const int gw = VelkoView::kGridWidth, gh = VelkoView::kGridHeight;
    std::int64_t h = std::min<std::int64_t>(
        {height, area.getHeight(), static_cast<std::int64_t>(area.getWidth()) * gh / gw});
    h = std::max<std::int64_t>(h, KABoundsConstrainer::kMinimumHeight);
    std::int64_t w = h * gw / gh;
    // A screen smaller than the smallest panel: the smallest.
    if (w < KABoundsConstrainer::kMinimumWidth)
    {
        w = KABoundsConstrainer::kMinimumWidth;
        h = std::max<std::int64_t>(KABoundsConstrainer::kMinimumHeight, w * gh / gw);
        w = h * gw / gh;
    }
    return {static_cast<int>(w), static_cast<int>(h)};
}

juce::Rectangle<int> VelkoEditor::areaForEditor(juce::Rectangle<int> userArea)
{
    return userArea.withSizeKeepingCentre(userArea.getWidth() - userArea.getWidth() / 10,
                                          userArea.getHeight() - userArea.getHeight() / 10);
}

juce::Rectangle<int> VelkoEditor::getScreenArea() const
{
    const juce::Displays& displays = juce::Desktop::getInstance().getDisplays();
    const juce::Displays::Display* display =
        isShowing() ? displays.getDisplayForRect(getScreenBounds()) : displays.getPrimaryDisplay();
    return display != nullptr ? areaForEditor(display->userArea) : juce::Rectangle<int>();
}

juce::Point<int> VelkoEditor::getLargestSize() const
{
    return fitSizeWithin(kMaximumSize, kMaximumSize, getScreenArea());
}

void VelkoEditor::limitSizeToScreen()
{
    // A size beyond the screen would be shown fitted at the next tick while the drag asks for
    // it again: the window would jump between the two.
    if (border_ == nullptr) return;
    const juce::Point<int> largest = getLargestSize();
    border_->getConstrainer().setSizeLimits(KABoundsConstrainer::kMinimumWidth,
                                            KABoundsConstrainer::kMinimumHeight, largest.x,
                                            largest.y);
}

bool VelkoEditor::isOwnStroke(const juce::MouseInputSource& source) const
{
    if (!source.isDragging()) return false;
    juce::Component* under = source.getComponentUnderMouse();
    return under == nullptr || under == this || isParentOf(under);
}

void VelkoEditor::endStrokeCutShort()
{
    const juce::Array<juce::MouseInputSource> sources =
        juce::Desktop::getInstance().getMouseSources();
    if (std::none_of(sources.begin(), sources.end(),
                     [this](const juce::MouseInputSource& s) { return isOwnStroke(s); }))
        return;
    // The window system is asked once a tick at most. Its answer brings the events that came
    // before it into the queue, where JUCE, which reads when data arrives on the connection,
    // learns of them only from the data that follows (see ka::native): asked before every idle
    // call, it would take that data first each time.
    const juce::uint32 now = juce::Time::getMillisecondCounter();
    if (now - lastStrokeCheckMs_ < static_cast<juce::uint32>(kTimerIntervalMs)) return;
    lastStrokeCheckMs_ = now;
    const juce::ComponentPeer* peer = getPeer();
    if (isShowing() && peer != nullptr && !ka::native::strokeWasCutShort(*peer)) return;
    releaseCutShortStroke();
}

void VelkoEditor::releaseCutShortStroke()
{
    // JUCE keeps a button down until it sees its release: a stroke whose release went to
    // another window (the editor closed or hidden meanwhile) would go on, and take the first
    // press after for its own. The release is given here, off the screen: JUCE sends no drag
    // with a release, so a control pressed ends its stroke where it was, and no component
    // takes it for a click. A stroke in another editor of this process goes on.
    juce::ComponentPeer* peer = getPeer();
    bool released = false;
    const juce::Array<juce::MouseInputSource> sources =
        juce::Desktop::getInstance().getMouseSources();
    for (const juce::MouseInputSource& source : sources)
    {
        if (!isOwnStroke(source)) continue;
        if (peer != nullptr)
            peer->handleMouseEvent(
                source.getType(), peer->globalToLocal(juce::MouseInputSource::offscreenMousePos),
                juce::ModifierKeys::currentModifiers.withoutMouseButtons(),
                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                juce::Time::currentTimeMillis(), {}, source.getIndex());
        released = true;
    }
    if (released)
        juce::ModifierKeys::currentModifiers =
            juce::ModifierKeys::currentModifiers.withoutMouseButtons();
}

int VelkoEditor::protocolFromValue(float value)
{
    return ka::saturatingFloatToInt(value, -1);
}

void VelkoEditor::handlePropertyChange(ka::Symbol property, const KAProperty& value)
{
    if (property == kEditorBounds)
    {
        int w = 0, h = 0;
        if (!sizeFromBounds(value, w, h)) return;
        // Shown within the screen, so that the corner handle and the gear menu stay in reach; the
        // stored size stays for a larger screen.
        const juce::Point<int> shown = fitSizeWithin(w, h, getScreenArea());
        keepStoredSize_ = shown != juce::Point<int>(w, h);
        setSize(shown.x, shown.y);
        keepStoredSize_ = false;
        return;
    }
    if (view_ == nullptr || value.getType() != KAProperty::kFloat) return;
    KALookAndFeel& laf = view_->getRootLookAndFeel();
    if (property == kEditorNum)
    {
        laf.setShowNumbers(value.getFloatValue() != 0.0f);
        view_->sendLookAndFeelChange();
        view_->repaint();
    }
    else if (property == kEditorAnim)
    {
        laf.setAnimate(value.getFloatValue() != 0.0f);
        view_->sendLookAndFeelChange();
        view_->repaint();
    }
    else if (property == kProtocol)
    {
        view_->setupKeyLabelsForProtocol(protocolFromValue(value.getFloatValue()));
        view_->repaint();
    }
}

void VelkoEditor::resized()
{
    if (!keepStoredSize_) processor_->setEditorSize(getWidth(), getHeight());
    if (controller_ != nullptr) controller_->requestViewAll();
    if (border_ != nullptr)
        border_->setBounds(border_->getX(), border_->getY(), getWidth(), getHeight());
}

void VelkoEditor::timerCallback()
{
    endStrokeCutShort();
    // Changes of the environment made elsewhere (menus, the host's state) within one tick.
    const ModelGuard guard(processor_->getModelLock());
    updateChangedProperties();
}

juce::AudioProcessorEditor* createVelkoEditor(KAPluginProcessor* processor)
{
    if (processor == nullptr) return nullptr;
    auto* editor = new VelkoEditor(processor);
    editor->initialize();
    return editor;
}

void installVelkoEditor()
{
    VelkoProcessor::setEditorFactory(&createVelkoEditor);
}
