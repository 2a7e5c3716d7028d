// VelkoEditor: the editor window the host opens. It owns the product's controller, the panel and
// the border that keeps the panel at its grid proportions, mirrors the editor settings of the
// processor's environment onto them and reports its size back.
// VelkoController: the library controller plus the sequencer's pattern buttons.
#pragma once

#include "app/PluginController.h"
#include "core/PropertySet.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <mutex>

class KAAppBorder;
class KAPluginProcessor;
class VelkoView;

class VelkoController : public KAPluginController
{
public:
    explicit VelkoController(KAPluginProcessor* processor);

    void onWidgetAction(KAWidget* sender, ka::Symbol action, ka::Symbol target,
                        const KAProperty& value) override;
    // A dismissed menu (result 0 or below) does nothing.
    void menuItemChosen(ka::Symbol menuName, int result) override;
    void prepareMenu(ka::Symbol) override {}
};

namespace velko::detail
{
// Holds the processor's model lock while the editor registers with the environment model, which
// the host's threads change too; released at the end of the editor's constructor.
struct ModelLockDuringConstruction
{
    explicit ModelLockDuringConstruction(KAPluginProcessor::ModelLock& lock) : hold(lock) {}
    std::unique_lock<KAPluginProcessor::ModelLock> hold;
};
} // namespace velko::detail

class VelkoEditor : public juce::AudioProcessorEditor,
                    private velko::detail::ModelLockDuringConstruction,
                    public KAPropertyListener,
                    public juce::Timer
{
public:
    static constexpr int kDefaultWidth = 912;
    static constexpr int kDefaultHeight = 624;
    // No screen is this large; a stored size beyond it is a damaged one.
    static constexpr int kMaximumSize = 8192;
    static constexpr int kTimerIntervalMs = 100;

    explicit VelkoEditor(KAPluginProcessor* processor);
    ~VelkoEditor() override;

    // Sets the panel up, binds it and applies the stored settings; call once after construction.
    void initialize();
    // Ends a stroke of the mouse in the editor that the host cut short without closing the
    // editor: the editor hidden (its window, or the host's window that holds it, unmapped), or
    // the button released over another window. No control then changes from a stroke the user
    // can no longer see, and the first click after the editor is shown again is a click. Runs on
    // the message thread: at each tick, and in the plug-in before the host's idle call lets JUCE
    // read the window system's events.
    void endStrokeCutShort();
    // Closes the editor's alert windows, file chooser and pop-up menu. The host's "close the
    // editor" calls it first: JUCE's wrapper leaves an editor with a modal window of ours open
    // for later, and the host may then close the plug-in while the message thread still paints.
    void closeWindows();

    // "editor_bounds", "editor_num", "editor_anim" and "protocol" of the environment model.
    void handlePropertyChange(ka::Symbol property, const KAProperty& value) override;
    void resized() override;
    void timerCallback() override;

    // The editor size for a stored "editor_bounds" value: width and height of a four-value
    // signal, the default size when either is not finite, else what the corner handle makes of
    // it (the panel's proportions, between the handle's smallest and kMaximumSize). False for any
    // other value.
    static bool sizeFromBounds(const KAProperty& value, int& width, int& height);
    // The largest size of the panel's proportions, not below the smallest, within the area.
    static juce::Point<int> fitSizeWithin(int width, int height, juce::Rectangle<int> area);
    // The part of a display's user area that the editor is fitted into: a host puts its own
    // frame (title bar, toolbar) around the editor, so a tenth of each side is left for it, and
    // the corner handle stays on the screen.
    static juce::Rectangle<int> areaForEditor(juce::Rectangle<int> userArea);
    // areaForEditor of the user area of the display the editor is on (the main display before
    // it is shown); empty without a display.
    juce::Rectangle<int> getScreenArea() const;
    // The largest size the corner handle may give the editor: the panel's size that fills the
    // screen area; kMaximumSize in both directions without a display.
    juce::Point<int> getLargestSize() const;
    // The protocol number of a stored "protocol" value, saturated; -1 for NaN.
    static int protocolFromValue(float value);

    VelkoView* getView() const { return view_.get(); }
    VelkoController* getController() const { return controller_.get(); }
    KAAppBorder* getBorder() const { return border_.get(); }

private:
    // Hands the current value of every model property to the controller's bound widgets, without
    // telling any other listener: the host must not hear the editor opening as automation.
    void pushModelValuesToWidgets();
    // The corner handle's largest size, for the screen the editor is on now.
    void limitSizeToScreen();
    // Whether the source's stroke is the editor's: pressed on it or on a component of it, or on
    // one that has gone.
    bool isOwnStroke(const juce::MouseInputSource& source) const;
    // Ends the editor's strokes where they are, as their button's release would.
    void releaseCutShortStroke();

    KAPluginProcessor* processor_;
    // While a stored size is shown smaller to fit the screen: the stored one stays.
    bool keepStoredSize_ = false;
    // When endStrokeCutShort last asked the window system (milliseconds, wrapping).
    juce::uint32 lastStrokeCheckMs_ = 0;
    std::unique_ptr<VelkoController> controller_;
    std::unique_ptr<VelkoView> view_;
    std::unique_ptr<KAAppBorder> border_;
};

// Makes and initialises the editor for the processor: the factory the plug-in's processor calls.
juce::AudioProcessorEditor* createVelkoEditor(KAPluginProcessor* processor);
// Installs createVelkoEditor as the processor's editor factory (once per program).
void installVelkoEditor();
