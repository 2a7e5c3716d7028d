// The signal reporter: published engine signals into display widgets, changed ones only.
#include "app/SignalReporter.h"

#include "core/TextStream.h"
#include "dsp/DSPEngine.h"
#include "plugin/PluginProcessor.h"
#include "widgets/Widget.h"

#include <algorithm>

namespace
{
// Made on first use and then shared by every view, so the attribute name is built only once.
const ka::Symbol& voicesSymbol()
{
    static const ka::Symbol s("voices");
    return s;
}
} // namespace

// ---------------------------------------------------------------------------------------------
// KASignalView

KASignalView::KASignalView(KAWidget* widget, ka::Symbol attribute, int viewSize, int priority)
    : widget_(widget), attribute_(attribute), viewSize_(viewSize), priority_(priority)
{
}

// The widget hears of the voice count only when it differs from the last one sent; lastVoices_
// starts at 0, so a first call with 0 voices sends nothing, while one with 2 sends 2.
void KASignalView::setupSignalView(KADSPEngine* engine, ka::Symbol alias, int voices)
{
    setUp_ = true;
    engine_ = engine;
    alias_ = alias;
    if (voices != lastVoices_)
    {
        if (widget_ != nullptr) widget_->setProperty(voicesSymbol(), voices);
        lastVoices_ = voices;
    }
}

// The widget gets at most viewSize_ frames: a view of 64 given a 256-frame reading sees 64.
void KASignalView::sendSignalToWidget(const KASignal& signal, int frames, int voices)
{
    if (widget_ != nullptr)
        widget_->viewSignal(attribute_, signal, std::min(viewSize_, frames), voices);
}

// ---------------------------------------------------------------------------------------------
// KASignalReporter

KASignalReporter::KASignalReporter(KAPluginProcessor* processor)
{
    // A null processor leaves engine_ and lock_ null, so every read returns early and lockModels
    // hands back an empty lock.
    if (processor != nullptr)
    {
        engine_ = &processor->getEngine();
        lock_ = &processor->getModelLock();
    }
}

KASignalReporter::KASignalReporter(KADSPEngine* engine, Lock* lock) : engine_(engine), lock_(lock)
{
}

KASignalReporter::~KASignalReporter() = default;

// An empty unique_lock when no lock was given, so every caller holds the result the same way
// either way.
std::unique_lock<KASignalReporter::Lock> KASignalReporter::lockModels() const
{
    return lock_ != nullptr ? std::unique_lock<Lock>(*lock_) : std::unique_lock<Lock>();
}

std::shared_ptr<KASignalView> KASignalReporter::addSignalViewToMap(ka::Symbol alias,
                                                                   KAWidget* widget,
                                                                   ka::Symbol attribute,
                                                                   int viewSize, int priority)
{
    if (engine_ == nullptr) return nullptr;
    const auto lock = lockModels();
    // A size of zero or below means the engine does not publish the alias.
    const int n = engine_->getPublishedSignalBufferSize(alias);
    if (n <= 0)
    {
        debug() << "KASignalReporter::addSignalViewToMap: no published signal " << alias << "!"
                << "\n";
        return nullptr;
    }
    // The buffers are made once per alias; a later binding of the same alias shares them, and the
    // voice count is at least 1.
    if (currentBuffers_.find(alias) == currentBuffers_.end())
    {
        const int voices = std::max(1, engine_->getPublishedSignalVoices(alias));
        auto current = std::make_shared<KASignal>(n, 1, voices);
        auto previous = std::make_shared<KASignal>(n, 1, voices);
        if (current->getWidth() != n || previous->getWidth() != n)
        {
            // A length that no storage can hold: nothing to read into.
            debug() << "KASignalReporter::addSignalViewToMap: no room for signal " << alias << "!"
                    << "\n";
            return nullptr;
        }
        // Every real signal differs from this, so the first reading is always sent.
        previous->fill(-1.0f);
        currentBuffers_[alias] = std::move(current);
        previousBuffers_[alias] = std::move(previous);
    }
    // A view never asks for more frames than the signal holds, nor for fewer than none.
    auto view = std::make_shared<KASignalView>(widget, attribute,
                                               std::max(0, std::min(viewSize, n)), priority);
    // Each binding adds its alias to names_ again, so an alias bound twice is visited twice in a
    // round-robin pass.
    views_[alias].push_back(view);
    names_.push_back(alias);
    // Only positive priorities enter priorities_, and the alias keeps the highest: bindings at 1
    // then 3 leave 3.
    if (priority > 0)
    {
        int& p = priorities_[alias];
        p = std::max(p, priority);
    }
    // A zero count makes the next reading of any voice count other than 0 serve every view, the
    // new one included.
    lastVoiceCounts_[alias] = 0;
    return view;
}

void KASignalReporter::viewSignals()
{
    // viewAll_ stays set while nothing is bound, so the full send waits for the first binding.
    if (viewAll_ && !names_.empty())
    {
        viewAll_ = false;
        viewAllSignals();
    }
    else
        viewSignalsRoundRobin();
}

void KASignalReporter::viewAllSignals()
{
    if (engine_ == nullptr) return;
    const auto lock = lockModels();
    // Indexing, not iterating: a widget's reaction may not add bindings, but the names vector
    // is cheap to index safely either way.
    for (size_t i = 0; i < names_.size(); ++i) viewOneSignal(names_[i], true, 0);
}

void KASignalReporter::viewSignalsRoundRobin()
{
    if (engine_ == nullptr) return;
    const auto lock = lockModels();
    // The threshold is the alias's highest priority, so only views at that priority are served
    // here.
    for (const auto& entry : priorities_)
        if (entry.second > 0) viewOneSignal(entry.first, false, entry.second);

    const int n = static_cast<int>(names_.size());
    int served = 0;
    for (int step = 0; step < n && served < kViewsPerTick; ++step)
    {
        // The position moves before it is read and wraps at n: with three names and a start at 0,
        // the visits go 1, 2, 0.
        roundRobinPosition_ = roundRobinPosition_ + 1 >= n ? 0 : roundRobinPosition_ + 1;
        const ka::Symbol name = names_[static_cast<size_t>(roundRobinPosition_)];
        const auto prioritised = priorities_.find(name);
        // A prioritised name uses up a step but none of the budget.
        if (prioritised != priorities_.end() && prioritised->second > 0) continue;
        // The budget counts views, not names: one alias with four views uses four of the six.
        served += viewOneSignal(name, false, 0);
    }
}

int KASignalReporter::viewOneSignal(ka::Symbol alias, bool force, int priorityThreshold)
{
    if (engine_ == nullptr) return 0;
    const auto current = currentBuffers_.find(alias);
    const auto previous = previousBuffers_.find(alias);
    // An alias that was never bound has no buffers and serves nothing.
    if (current == currentBuffers_.end() || previous == previousBuffers_.end()) return 0;
    const auto lock = lockModels();

    KASignal& now = *current->second;
    KASignal& before = *previous->second;
    const int voices = engine_->getPublishedSignalVoicesEnabled(alias);
    const int frames = engine_->readPublishedSignal(alias, now);
    // A short reading serves nothing and leaves the last sent copy as it was, so the signal waits
    // for a full buffer.
    if (frames != now.getWidth()) return 0;

    int& lastVoices = lastVoiceCounts_[alias];
    int served = 0;
    // A changed voice count is sent even when the samples compare equal.
    if (force || voices != lastVoices || signalsDiffer(now, before, frames, voices))
    {
        const auto views = views_.find(alias);
        if (views != views_.end())
        {
            for (const auto& view : views->second)
            {
                if (view->getPriority() < priorityThreshold) continue;
                view->setupSignalView(engine_, alias, voices);
                view->sendSignalToWidget(now, frames, voices);
                ++served;
            }
        }
        // The comparison is with what the widgets last got, so that a slow drift, each step
        // below the threshold, is still sent once it adds up.
        before.copyFrom(now);
        // Kept per alias, so the next reading compares its voice count with what the widgets were
        // last told.
        lastVoices = voices;
    }
    return served;
}

bool KASignalReporter::signalsDiffer(const KASignal& a, const KASignal& b, int frames, int voices)
{
    // Only what both signals hold is compared.
    const int k = std::min({frames, a.getWidth(), b.getWidth()});
    const int v = std::min({voices, a.getDepth(), b.getDepth()});
    const int rows = std::min(a.getHeight(), b.getHeight());
    // No frames to compare counts as no change.
    if (k <= 0) return false;
    float sum = 0.0f;
    for (int z = 0; z < v; ++z)
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < k; ++x)
            {
                const float d = a(x, y, z) - b(x, y, z);
                sum += d * d;
                if (sum > kChangeThreshold) return true;
            }
    return false;
}
