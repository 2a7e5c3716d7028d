// KASignalReporter: copies the engine's published signals into the display widgets that show
// them, on the controller's timer, only when they changed and within a budget per tick.
#pragma once

#include "core/Signal.h"
#include "core/Symbol.h"
#include "plugin/PluginProcessor.h"

#include <map>
#include <memory>
#include <mutex>
#include <vector>

class KADSPEngine;
class KAWidget;

// One binding of a widget attribute ("amplitude", "step") to a published signal.
class KASignalView
{
public:
    KASignalView(KAWidget* widget, ka::Symbol attribute, int viewSize, int priority);

    // Remembers where the signal comes from; tells the widget a new voice count through its
    // "voices" attribute (a deferred change).
    void setupSignalView(KADSPEngine* engine, ka::Symbol alias, int voices);
    // Hands the signal to the widget, at most viewSize frames of it.
    void sendSignalToWidget(const KASignal& signal, int frames, int voices);

    KAWidget* getWidget() const { return widget_; }
    ka::Symbol getAttribute() const { return attribute_; }
    int getViewSize() const { return viewSize_; }
    int getPriority() const { return priority_; }
    bool isSetUp() const { return setUp_; }
    int getLastVoices() const { return lastVoices_; }

private:
    int lastVoices_ = 0;
    bool setUp_ = false;
    KADSPEngine* engine_ = nullptr;
    ka::Symbol alias_;
    KAWidget* widget_;
    ka::Symbol attribute_;
    int viewSize_;
    int priority_;
};

// The user-interface side of the engine's published signals. Per alias it keeps a buffer to
// read into and a copy of what was last sent; each tick reads signals and calls
// KAWidget::viewSignal on their views when the samples or the number of playing voices changed.
// The first tick sends everything that is ready; later ticks check the prioritised signals
// every time and the others in a round robin that stops once kViewsPerTick views were served.
//
// Threads: every operation runs on the user-interface thread. The engine's rings are read
// lock-free while the audio thread fills them. When made for a processor, reading and binding
// hold the processor's model lock, which other threads (host chunks, parameters, JUCE's own
// message thread while no editor is open) take around their model changes; the audio thread
// never takes it.
class KASignalReporter
{
public:
    using Lock = KAPluginProcessor::ModelLock;
    // Ordinary views served per tick before the round robin stops.
    static constexpr int kViewsPerTick = 6;
    // Summed squared differences above this count as a change.
    static constexpr float kChangeThreshold = 0.00001f;

    // Reads the processor's engine under its model lock; a null processor makes a reporter that
    // does nothing.
    explicit KASignalReporter(KAPluginProcessor* processor);
    // Reads an engine directly (a null engine does nothing), holding lock when one is given.
    KASignalReporter(KADSPEngine* engine, Lock* lock);
    ~KASignalReporter();
    KASignalReporter(const KASignalReporter&) = delete;
    KASignalReporter& operator=(const KASignalReporter&) = delete;

    // Binds the widget's attribute to the published signal alias; the view wants at most
    // viewSize frames, and views with a positive priority are checked on every tick. Returns
    // the new view, or null (with a message on the debug stream) when the engine does not
    // publish the alias.
    std::shared_ptr<KASignalView> addSignalViewToMap(ka::Symbol alias, KAWidget* widget,
                                                     ka::Symbol attribute, int viewSize,
                                                     int priority);

    // One tick: everything on the first tick, the round robin afterwards.
    void viewSignals();
    // Every binding, changed or not (as long as its voices delivered a full buffer).
    void viewAllSignals();
    // The prioritised signals, then ordinary names until kViewsPerTick views were served or
    // every name was visited once.
    void viewSignalsRoundRobin();
    // Reads one signal and serves its views of at least the threshold priority when forced or
    // when it changed; returns the number of views served.
    int viewOneSignal(ka::Symbol alias, bool force, int priorityThreshold);

    // Whether the first frames of the first voices of a and b differ by more than
    // kChangeThreshold in summed squares.
    static bool signalsDiffer(const KASignal& a, const KASignal& b, int frames, int voices);

    bool getViewAllFlag() const { return viewAll_; }
    void clearViewAllFlag() { viewAll_ = false; }
    // Every binding again at the next tick: after a resize the widgets that draw a signal (the
    // scopes) start from an empty picture and must not wait for the signal to change.
    void requestViewAll() { viewAll_ = true; }
    int getRoundRobinPosition() const { return roundRobinPosition_; }
    const std::vector<ka::Symbol>& getNames() const { return names_; }

private:
    std::unique_lock<Lock> lockModels() const;

    KADSPEngine* engine_ = nullptr;
    Lock* lock_ = nullptr;
    std::map<ka::Symbol, std::shared_ptr<KASignal>> currentBuffers_;
    std::map<ka::Symbol, std::shared_ptr<KASignal>> previousBuffers_;
    std::map<ka::Symbol, int> priorities_;
    std::map<ka::Symbol, std::vector<std::shared_ptr<KASignalView>>> views_;
    int roundRobinPosition_ = 0;
    std::vector<ka::Symbol> names_;
    std::map<ka::Symbol, int> lastVoiceCounts_;
    bool viewAll_ = true;
};
