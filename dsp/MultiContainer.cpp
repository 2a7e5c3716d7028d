// The multi-copy container: forwarding to the copies, summing their outputs.
#include "dsp/MultiContainer.h"

#include "core/Noise.h"
#include "core/SignalBlock.h"
#include "core/Simd.h"
#include "core/TextStream.h"
#include "core/TextUtils.h"
#include "dsp/GraphReader.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <typeinfo>

namespace
{
KAProcRegistryEntry<KAMultiContainer> entry("multicontainer");
KAProcInput<KAMultiContainer> anyInput("*");
KAProcOutput<KAMultiContainer> anyOutput("*");
} // namespace

namespace ka
{
namespace detail
{
// Named by the factory, so that this unit and its registration are in every program.
extern const int kMultiContainerUnit;
const int kMultiContainerUnit = 0;
} // namespace detail
} // namespace ka

// One position of the copies' graphs: the proc there in every copy (by copy index), and for a
// plain container its operations' positions in turn.
struct KAMultiContainer::LaneNode
{
    std::vector<KAProc*> procs;
    // The shared noise state each copy's proc starts from, planned anew every vector.
    std::vector<std::uint32_t> seeds;
    std::vector<LaneNode> children;
    bool container = false;
    bool noise = false;
    bool lanes = false;
    // Neither a container nor drawing noise nor with a lane version: run copy after copy.
    bool plain = false;

    // Fills the node from procs; false when the copies differ in class or graph there.
    bool build()
    {
        if (procs.empty() || procs[0] == nullptr) return false;
        const KAProc& first = *procs[0];
        for (const KAProc* p : procs)
            if (p == nullptr || typeid(*p) != typeid(first)) return false;
        seeds.assign(procs.size(), 0u);
        // Only plain containers are opened up; any other kind runs its own process() whole.
        container = typeid(first) == typeid(KAProcContainer);
        if (container)
        {
            const std::size_t n = static_cast<const KAProcContainer&>(first).getOperations().size();
            for (const KAProc* p : procs)
                if (static_cast<const KAProcContainer*>(p)->getOperations().size() != n)
                    return false;
            children.resize(n);
            for (std::size_t i = 0; i < n; ++i)
            {
                LaneNode& child = children[i];
                for (const KAProc* p : procs)
                    child.procs.push_back(
                        static_cast<const KAProcContainer*>(p)->getOperations()[i]);
                if (!child.build()) return false;
                noise = noise || child.noise;
            }
            return true;
        }
        for (const KAProc* p : procs) noise = noise || p->drawsSharedNoise();
        lanes = first.hasLaneProcess();
        plain = !noise && !lanes;
        return true;
    }
};

// A position of the walk, flattened: every container's operations lie between its enter and
// exit steps, in order, so that the walk is one loop over an array without recursion or checks
// of node kinds.
struct KAMultiContainer::Step
{
    enum class Kind : std::uint8_t
    {
        enter, // picks the running copies of a container and begins their vector
        exit,  // publishes the outputs of the container's running copies
        plain, // positions of plain procs in a row: each one's procs copy after copy
        tap,   // likewise, but a copy's proc is skipped while it is idle
        hold,  // likewise, but a copy's proc is skipped while it is held
        lanes, // the copies' procs in the lanes of a lane version
        noise, // copy after copy, each from its own shared noise state
        later, // a lane step that runs later, with its pair (nothing here)
        pair   // a later step's procs, then this position's, in their lanes together
    };
    Kind kind = Kind::plain;
    // The set whose copies the step runs; for enter and exit the parent's set and the
    // container's own one.
    int set = 0;
    int ownSet = 0;
    // Enter: the step after the matching exit, where the walk goes on when no copy runs.
    std::size_t skipTo = 0;
    // The position's procs and noise seeds by copy, and whether they draw noise.
    KAProc* const* procs = nullptr;
    const std::uint32_t* seeds = nullptr;
    bool noise = false;
    // Tap: bit k while copy k's proc is idle. Hold: bit k while copy k's proc is held, valid
    // while the counts it was taken under stand.
    std::uint64_t idle = 0;
    std::uint32_t holdWake = 0;
    std::uint32_t holdChange = 0;
    // Plain: how many positions in a row; procs then holds each position's procs by copy, one
    // position after the other (plainProcs_ from offset on).
    int positions = 1;
    std::size_t offset = 0;
    // Later: the tap steps that wait for the pair, pairTaps_[tapOffset] on.
    std::size_t tapOffset = 0;
    int tapCount = 0;
    // Pair: the step of the procs that run first. Enter: a step that runs later, with its pair
    // inside this container, so that it must run at once when the walk skips the container.
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::size_t partner = kNone;
    // The first of two or more tap and hold steps in a row of one set: the step after the last.
    // While the counts and the running copies are those under which every one of them was
    // passed over (quiet), the walk passes over them all at once.
    std::size_t quietEnd = 0;
    bool quiet = false;
    std::uint32_t quietWake = 0;
    std::uint32_t quietChange = 0;
    std::uint64_t quietMask = 0;
};

KAMultiContainer::KAMultiContainer() = default;

KAMultiContainer::~KAMultiContainer() = default;

template <typename F>
void KAMultiContainer::forEachCopy(F f)
{
    for (int k = 0; k < getNumCopies(); ++k)
        if (KAProcContainer* copy = getCopyAsContainer(k)) f(*copy);
}

KAProcInfoBase& KAMultiContainer::procInfo()
{
    if (KAProc* t = getTemplate()) return t->procInfo();
    debug() << "KAMultiContainer::procInfo(): no template!\n";
    return info_;
}

void KAMultiContainer::setup()
{
    forEachCopy([](KAProcContainer& c) { c.setup(); });
}

int KAMultiContainer::prepareToProcess()
{
    int err = KAProcContainer::prepareToProcess();
    for (int k = 0; k < getNumCopies() && err == OK; ++k)
        if (KAProcContainer* copy = getCopyAsContainer(k)) err = copy->prepareToProcess();
    buildLanePlan();
    return err;
}

void KAMultiContainer::buildLanePlan()
{
    lanes_.reset();
#if VELKO_SSE2
    if (getNumCopies() < 2) return;
    auto plan = std::make_unique<LaneNode>();
    for (int k = 0; k < getNumCopies(); ++k) plan->procs.push_back(getCopy(k));
    if (plan->build() && plan->container) lanes_ = std::move(plan);
    noiseUsers_.clear();
    steps_.clear();
    sets_.clear();
    plainProcs_.clear();
    tapSteps_.clear();
    pairTaps_.clear();
    if (lanes_ != nullptr)
    {
        std::vector<LaneNode*> containers;
        collectNoiseUsers(*lanes_, containers);
        sets_.emplace_back(); // the copies the wrapper runs
        flatten(*lanes_, 0);
        for (Step& step : steps_)
            if (step.kind == Step::Kind::plain) step.procs = plainProcs_.data() + step.offset;
        pairLaneSteps();
        markQuietRuns();
        idleWake_ = getEngineCounts().wakes.get();
    }
#endif
}

bool KAMultiContainer::publishesCopies(const LaneNode& node)
{
    for (const KAProc* p : node.procs)
    {
        const auto* container = static_cast<const KAProcContainer*>(p);
        const auto& published = container->getPublishedOutputs();
        for (std::size_t i = 0; i < published.size(); ++i)
        {
            const KAProc* writer = published[i]->proc;
            const KASignal* source =
                writer != nullptr ? writer->getOutput(published[i]->port) : nullptr;
            const KASignal* destination = container->getOutput(static_cast<int>(i) + 1);
            if (source != nullptr && destination != nullptr && source != destination) return true;
        }
    }
    return false;
}

void KAMultiContainer::flatten(LaneNode& node, int parentSet)
{
    Step step;
    step.procs = node.procs.data();
    step.seeds = node.seeds.data();
    step.noise = node.noise;
    step.set = parentSet;
    if (node.container)
    {
        const int own = static_cast<int>(sets_.size());
        sets_.emplace_back();
        const std::size_t enter = steps_.size();
        step.kind = Step::Kind::enter;
        step.ownSet = own;
        steps_.push_back(step);
        for (LaneNode& child : node.children) flatten(child, own);
        // A container whose published outputs are all written in place has nothing to publish.
        if (publishesCopies(node))
        {
            step.kind = Step::Kind::exit;
            step.set = own;
            steps_.push_back(step);
        }
        steps_[enter].skipTo = steps_.size();
        return;
    }
    if (node.lanes)
        step.kind = Step::Kind::lanes;
    else if (node.noise)
        step.kind = Step::Kind::noise;
    else if (node.procs[0]->mayIdle())
    {
        step.kind = Step::Kind::tap;
        tapSteps_.push_back(steps_.size());
    }
    else if (node.procs[0]->mayHold())
        step.kind = Step::Kind::hold;
    else
    {
        // Plain procs in a row run as one step, their procs in one table.
        const std::size_t copies = node.procs.size();
        if (!steps_.empty() && steps_.back().kind == Step::Kind::plain &&
            steps_.back().set == parentSet)
            ++steps_.back().positions;
        else
        {
            step.kind = Step::Kind::plain;
            step.offset = plainProcs_.size();
            steps_.push_back(step);
        }
        plainProcs_.insert(plainProcs_.end(), node.procs.begin(), node.procs.begin() + copies);
        return;
    }
    steps_.push_back(step);
}

namespace
{
// Whether any of a's signals is one of b's.
bool shareSignal(const std::vector<const KASignal*>& a, const std::vector<const KASignal*>& b)
{
    for (const KASignal* s : a)
        if (s != nullptr && std::find(b.begin(), b.end(), s) != b.end()) return true;
    return false;
}
} // namespace

bool KAMultiContainer::isSignalTap(const Step& step) const
{
    if (step.kind != Step::Kind::tap) return false;
    for (std::size_t c = 0; c < lanes_->procs.size(); ++c)
        for (const KASignal* s : outputsOf(*step.procs[c]))
            if (s != nullptr) return false;
    return true;
}

std::vector<const KASignal*> KAMultiContainer::inputsOf(const KAProc& p)
{
    std::vector<const KASignal*> signals;
    for (int port = 1; port <= p.getNumInputs(); ++port) signals.push_back(p.getInput(port));
    return signals;
}

std::vector<const KASignal*> KAMultiContainer::outputsOf(const KAProc& p)
{
    std::vector<const KASignal*> signals;
    for (int port = 1; port <= p.getNumOutputs(); ++port) signals.push_back(p.getOutput(port));
    return signals;
}

bool KAMultiContainer::stepTouches(const Step& step, const std::vector<const KASignal*>& reads,
                                   const std::vector<const KASignal*>& writes) const
{
    const std::size_t copies = lanes_->procs.size();
    switch (step.kind)
    {
    case Step::Kind::enter:
        // Begins the copies' vector: their clocks only.
        return false;
    case Step::Kind::exit:
        for (std::size_t c = 0; c < copies; ++c)
        {
            const auto* container = static_cast<const KAProcContainer*>(step.procs[c]);
            std::vector<const KASignal*> sources;
            for (const auto& published : container->getPublishedOutputs())
                if (published->proc != nullptr)
                    sources.push_back(published->proc->getOutput(published->port));
            if (shareSignal(sources, writes) || shareSignal(outputsOf(*container), reads))
                return true;
        }
        return false;
    default:
        for (std::size_t c = 0; c < copies * static_cast<std::size_t>(step.positions); ++c)
        {
            const KAProc& p = *step.procs[c];
            if (shareSignal(inputsOf(p), writes) || shareSignal(outputsOf(p), reads)) return true;
        }
        // A pair step runs its partner's procs here too.
        return step.kind == Step::Kind::pair && stepTouches(steps_[step.partner], reads, writes);
    }
}

void KAMultiContainer::markQuietRuns()
{
    auto skippable = [](const Step& step)
    { return step.kind == Step::Kind::tap || step.kind == Step::Kind::hold; };
    for (std::size_t a = 0; a < steps_.size();)
    {
        std::size_t b = a;
        while (b < steps_.size() && skippable(steps_[b]) && steps_[b].set == steps_[a].set) ++b;
        if (b - a >= 2) steps_[a].quietEnd = b;
        a = b > a ? b : a + 1;
    }
}

// A lane step whose proc can take a later one into its lanes (runsLanesWith) runs there, with
// it, when nothing between reads what it writes or writes what it reads: its results are the
// same then, and the two recursions run in one loop. When the walk skips the container that
// holds the later one, the step runs alone from that container's enter step.
void KAMultiContainer::pairLaneSteps()
{
    const std::size_t copies = lanes_->procs.size();
    for (std::size_t a = 0; a < steps_.size(); ++a)
    {
        Step& first = steps_[a];
        if (first.kind != Step::Kind::lanes) continue;
        // The end of the container that holds the step.
        std::size_t end = steps_.size();
        for (std::size_t e = 0; e < a; ++e)
            if (steps_[e].kind == Step::Kind::enter && steps_[e].ownSet == first.set)
                end = steps_[e].skipTo;
        std::vector<const KASignal*> writes, reads;
        for (std::size_t c = 0; c < copies; ++c)
        {
            const auto out = outputsOf(*first.procs[c]);
            const auto in = inputsOf(*first.procs[c]);
            writes.insert(writes.end(), out.begin(), out.end());
            reads.insert(reads.end(), in.begin(), in.end());
        }
        // The containers entered on the way, and the taps that wait for the pair.
        std::vector<std::size_t> entered, taps;
        for (std::size_t b = a + 1; b < end; ++b)
        {
            Step& next = steps_[b];
            bool runsWith = next.kind == Step::Kind::lanes;
            for (std::size_t c = 0; c < copies && runsWith; ++c)
                runsWith = first.procs[c]->runsLanesWith(*next.procs[c]);
            if (runsWith)
            {
                // Those that hold the pair run the step when the walk skips them; each can
                // stand for one step only.
                bool free = true;
                for (std::size_t e : entered)
                    free = free && (steps_[e].skipTo <= b || steps_[e].partner == Step::kNone);
                if (!free) break;
                for (std::size_t e : entered)
                    if (steps_[e].skipTo > b) steps_[e].partner = a;
                first.kind = Step::Kind::later;
                first.tapOffset = pairTaps_.size();
                first.tapCount = static_cast<int>(taps.size());
                for (std::size_t t : taps) steps_[t].kind = Step::Kind::later;
                pairTaps_.insert(pairTaps_.end(), taps.begin(), taps.end());
                next.kind = Step::Kind::pair;
                next.partner = a;
                break;
            }
            if (stepTouches(next, reads, writes))
            {
                // Taps that only read what the step writes run after the pair instead.
                if (!isSignalTap(next)) break;
                taps.push_back(b);
            }
            if (next.kind == Step::Kind::enter) entered.push_back(b);
        }
    }
}

namespace
{
// Runs the procs of the step's copies in from whose bit in step.idle is clear, and sets the bit
// of each that then says (passOver) it may be passed over.
template <typename StepType, typename Set, typename PassOver>
void runCopiesNotPassed(StepType& step, const Set& from, PassOver passOver)
{
    if ((step.idle & from.mask) == from.mask) return;
    for (int j = 0; j < from.count; ++j)
    {
        const int copy = from.copies[j];
        const std::uint64_t bit = std::uint64_t{1} << copy;
        if ((step.idle & bit) != 0) continue;
        step.procs[copy]->process();
        if (passOver(*step.procs[copy])) step.idle |= bit;
    }
}
} // namespace

void KAMultiContainer::runTap(Step& step, const RunSet& from)
{
    // Something a skipped tap waits for changed since it was last asked (a parameter set, a
    // ring read or resized), maybe by a proc before it in this vector: every skipped tap runs
    // again, and stays skipped only once it is idle again.
    const std::uint32_t now = getEngineCounts().wakes.get();
    if (now != idleWake_)
    {
        idleWake_ = now;
        for (std::size_t t : tapSteps_) steps_[t].idle = 0;
    }
    runCopiesNotPassed(step, from, [](const KAProc& p) { return p.isIdle(); });
}

void KAMultiContainer::runHeld(Step& step, const RunSet& from)
{
    // A proc is held only while no settled mark has changed, no input been reconnected and no
    // parameter been set since it said so.
    KAEngineCounts& counts = getEngineCounts();
    const std::uint32_t wake = counts.wakes.get();
    const std::uint32_t change = counts.settledChanges.get();
    if (wake != step.holdWake || change != step.holdChange)
    {
        step.idle = 0;
        step.holdWake = wake;
        step.holdChange = change;
    }
    runCopiesNotPassed(step, from, [](const KAProc& p) { return p.isHeld(); });
}

void KAMultiContainer::runTapsAfterPair(const Step& later)
{
    for (int t = 0; t < later.tapCount; ++t)
    {
        Step& tap = steps_[pairTaps_[later.tapOffset + static_cast<std::size_t>(t)]];
        runTap(tap, sets_[static_cast<std::size_t>(tap.set)]);
    }
}

// A step's procs and noise seeds for some copies, in the order of the copies given.
struct KAMultiContainer::LaneGroup
{
    KAProc* procs[KAProc::kMaxLanes];
    std::uint32_t seeds[KAProc::kMaxLanes];

    LaneGroup(const Step& step, const int* copies, int lanes)
    {
        for (int j = 0; j < lanes; ++j)
        {
            procs[j] = step.procs[copies[j]];
            seeds[j] = step.seeds[copies[j]];
        }
    }
};

void KAMultiContainer::runLanes(const Step& step, const RunSet& from)
{
    const int n = from.count;
    if (n == 1 || step.kind == Step::Kind::noise)
    {
        const bool noise = step.noise;
        for (int j = 0; j < n; ++j)
        {
            const int copy = from.copies[j];
            if (noise) ka::globalNoise().seed = step.seeds[copy];
            step.procs[copy]->process();
        }
        return;
    }
    for (int start = 0; start < n; start += KAProc::kMaxLanes)
    {
        const int lanes = std::min(KAProc::kMaxLanes, n - start);
        LaneGroup group(step, from.copies + start, lanes);
        group.procs[0]->processLanes(group.procs, group.seeds, lanes);
    }
}

void KAMultiContainer::runLanePair(const Step& first, const RunSet& firstSet, const Step& next,
                                   const RunSet& nextSet)
{
    const int n = nextSet.count;
    if (n != firstSet.count || n < 2 ||
        !std::equal(nextSet.copies, nextSet.copies + n, firstSet.copies))
    {
        runLanes(first, firstSet);
        runLanes(next, nextSet);
        return;
    }
    for (int start = 0; start < n; start += KAProc::kMaxLanes)
    {
        const int lanes = std::min(KAProc::kMaxLanes, n - start);
        LaneGroup group(first, nextSet.copies + start, lanes);
        LaneGroup nextGroup(next, nextSet.copies + start, lanes);
        group.procs[0]->processLanesWith(group.procs, group.seeds, nextGroup.procs, nextGroup.seeds,
                                         lanes);
    }
}

void KAMultiContainer::collectNoiseUsers(LaneNode& node, std::vector<LaneNode*>& containers)
{
    if (!node.noise) return;
    if (node.container)
    {
        containers.push_back(&node);
        for (LaneNode& child : node.children) collectNoiseUsers(child, containers);
        containers.pop_back();
        return;
    }
    NoiseUser user;
    user.node = &node;
    user.containers = containers;
    noiseUsers_.push_back(std::move(user));
}

void KAMultiContainer::processCopiesOneByOne(int enabled)
{
    for (int k = 0; k < enabled; ++k)
        if (KAProc* copy = getCopy(k)) copy->process();
}

void KAMultiContainer::processCopiesSideBySide(int enabled)
{
    const int count = std::max(0, std::min(enabled, static_cast<int>(lanes_->procs.size())));
    // The shared noise state every proc that draws from it would find with the copies run one
    // after another, and the state they would leave.
    std::uint32_t seed = 0;
    if (lanes_->noise)
    {
        seed = ka::globalNoise().seed;
        for (int k = 0; k < count; ++k) planNoise(k, seed);
    }
    runSteps(count);
    if (lanes_->noise) ka::globalNoise().seed = seed;
}

void KAMultiContainer::planNoise(int copy, std::uint32_t& seed)
{
    const auto c = static_cast<std::size_t>(copy);
    for (NoiseUser& user : noiseUsers_)
    {
        bool runs = true;
        for (const LaneNode* container : user.containers)
            runs = runs && static_cast<KAProcContainer*>(container->procs[c])->isEnabled();
        if (!runs) continue;
        user.node->seeds[c] = seed;
        const int steps = std::max(0, user.node->procs[c]->getSharedNoiseSteps());
        if (steps != user.steps)
        {
            user.steps = steps;
            user.skip = ka::NoiseSkip::of(static_cast<std::uint64_t>(steps));
        }
        seed = user.skip(seed);
    }
}

void KAMultiContainer::startRunSets(int count)
{
    RunSet& all = sets_[0];
    all.count = count;
    all.mask = 0;
    for (int k = 0; k < count; ++k)
    {
        all.copies[k] = k;
        all.mask |= std::uint64_t{1} << k;
    }
    // The copies of a container the walk skips with an outer one are none, not an earlier
    // vector's: steps that run later, at a pair, read them.
    for (std::size_t k = 1; k < sets_.size(); ++k)
    {
        sets_[k].count = 0;
        sets_[k].mask = 0;
    }
}

void KAMultiContainer::runPlain(const Step& step, const RunSet& from, std::size_t copyCount)
{
    KAProc* const* procs = step.procs;
    for (int p = 0; p < step.positions; ++p, procs += copyCount)
        for (int j = 0; j < from.count; ++j) procs[from.copies[j]]->process();
}

std::size_t KAMultiContainer::enterContainer(const Step& step, const RunSet& from, std::size_t at)
{
    RunSet& own = sets_[static_cast<std::size_t>(step.ownSet)];
    own.count = 0;
    own.mask = 0;
    for (int j = 0; j < from.count; ++j)
    {
        const int copy = from.copies[j];
        if (static_cast<KAProcContainer*>(step.procs[copy])->isEnabled())
        {
            own.copies[own.count++] = copy;
            own.mask |= std::uint64_t{1} << copy;
        }
    }
    if (own.count == 0)
    {
        // A step waiting inside for its pair runs alone now.
        if (step.partner != Step::kNone)
        {
            const Step& later = steps_[step.partner];
            runLanes(later, sets_[static_cast<std::size_t>(later.set)]);
            runTapsAfterPair(later);
        }
        return step.skipTo - 1;
    }
    for (int j = 0; j < own.count; ++j)
        static_cast<KAProcContainer*>(step.procs[own.copies[j]])->beginVector();
    return at;
}

void KAMultiContainer::publishCopies(const Step& step, const RunSet& from)
{
    for (int j = 0; j < from.count; ++j)
        static_cast<KAProcContainer*>(step.procs[from.copies[j]])->publishOutputs();
}

void KAMultiContainer::runPair(const Step& step, const RunSet& from)
{
    const Step& first = steps_[step.partner];
    runLanePair(first, sets_[static_cast<std::size_t>(first.set)], step, from);
    runTapsAfterPair(first);
}

void KAMultiContainer::runSteps(int count)
{
    startRunSets(count);
    const KAEngineCounts& counts = getEngineCounts();
    Step* steps = steps_.data();
    const std::size_t stepCount = steps_.size();
    const std::size_t copyCount = lanes_->procs.size();
    // The quiet row the walk is in (from rowStart to rowEnd, none while rowEnd is 0), the counts
    // read at its start, and whether every step of it was passed over so far.
    std::size_t rowStart = 0;
    std::size_t rowEnd = 0;
    bool quiet = false;
    std::uint32_t wake = 0;
    std::uint32_t change = 0;
    for (std::size_t i = 0; i < stepCount; ++i)
    {
        Step& step = steps[i];
        const RunSet& from = sets_[static_cast<std::size_t>(step.set)];
        if (step.quietEnd != 0)
        {
            wake = counts.wakes.get();
            change = counts.settledChanges.get();
            if (step.quiet && step.quietMask == from.mask && step.quietWake == wake &&
                step.quietChange == change)
            {
                i = step.quietEnd - 1;
                continue;
            }
            rowStart = i;
            rowEnd = step.quietEnd;
            quiet = true;
        }
        switch (step.kind)
        {
        case Step::Kind::plain:
            runPlain(step, from, copyCount);
            break;
        case Step::Kind::tap:
            // Most vectors find every copy's tap still idle: that test without a call.
            if ((step.idle & from.mask) != from.mask || counts.wakes.get() != idleWake_)
            {
                runTap(step, from);
                quiet = false;
            }
            break;
        case Step::Kind::hold:
            if ((step.idle & from.mask) != from.mask || counts.wakes.get() != step.holdWake ||
                counts.settledChanges.get() != step.holdChange)
            {
                runHeld(step, from);
                quiet = false;
            }
            break;
        case Step::Kind::enter:
            i = enterContainer(step, from, i);
            break;
        case Step::Kind::exit:
            publishCopies(step, from);
            break;
        case Step::Kind::lanes:
        case Step::Kind::noise:
            runLanes(step, from);
            break;
        case Step::Kind::later:
            break;
        case Step::Kind::pair:
            runPair(step, from);
            break;
        }
        if (i + 1 == rowEnd)
        {
            // Nothing ran in the row, so the counts are still those read at its start.
            Step& start = steps[rowStart];
            start.quiet = quiet;
            start.quietWake = wake;
            start.quietChange = change;
            start.quietMask = from.mask;
            rowEnd = 0;
        }
    }
}

KAProcContract KAMultiContainer::contract() const
{
    for (int k = 0; k < getNumCopies(); ++k)
        if (const KAProc* copy = getCopy(k))
            if (copy->drawsSharedNoise()) return {KAProcContract::drawsNoise};
    return {};
}

int KAMultiContainer::getSharedNoiseSteps() const
{
    int steps = 0;
    const int enabled = getEnabledCopies();
    for (int k = 0; k < enabled; ++k)
        if (const KAProc* copy = getCopy(k)) steps += copy->getSharedNoiseSteps();
    return steps;
}

bool KAMultiContainer::sumOneBlock(KASignal& out, int port, int enabled)
{
    constexpr int kSize = ka::SignalBlock::kSize;
    if (out.getSize() != kSize) return false;
    const KASignal* sources[kMaxCopies];
    int count = 0;
    if (enabled > kMaxCopies) return false;
    for (int k = 0; k < enabled; ++k)
    {
        KAProc* copy = getCopy(k);
        if (copy == nullptr || !copy->isContainer()) return false;
        const KASignal* source = copy->getOutput(port);
        if (source == nullptr) continue;
        if (source->getSize() < kSize) return false;
        sources[count++] = source;
    }
    // From +0, adding the copies in order, as fill(0) and add() do.
    const float* data[kMaxCopies];
    for (int j = 0; j < count; ++j) data[j] = sources[j]->getData();
    ka::sumBlocks(data, count, out.getData());
    out.clearSettled();
    return true;
}

void KAMultiContainer::process()
{
    const int enabled = getEnabledCopies();
    if (lanes_ != nullptr)
        processCopiesSideBySide(enabled);
    else
        processCopiesOneByOne(enabled);
    for (int port = 1; port <= getNumOutputs(); ++port)
    {
        KASignal* out = getOutput(port);
        if (out == nullptr) continue;
        if (sumOneBlock(*out, port, enabled)) continue;
        out->fill(0.0f);
        for (int k = 0; k < enabled; ++k)
        {
            KAProc* copy = getCopy(k);
            if (copy == nullptr || !copy->isContainer())
            {
                debug() << "KAMultiContainer: null copy in process()!\n";
                continue;
            }
            if (const KASignal* source = copy->getOutput(port)) out->add(*source);
        }
    }
}

void KAMultiContainer::clear()
{
    for (int k = 0; k < getNumCopies(); ++k)
        if (KAProc* copy = getCopy(k)) copy->clearProc();
}

int KAMultiContainer::setInput(int port, const KASignal& s)
{
    if (port != 0)
    {
        if (port < 0 || port > getNumInputs()) return inputBoundsErr;
        KAProc::setInput(port, s);
    }
    for (int k = 0; k < getNumCopies(); ++k)
        if (KAProcContainer* copy = getCopyAsContainer(k))
        {
            const int err = copy->setInput(port, s);
            if (err != OK) return err;
        }
    return OK;
}

void KAMultiContainer::setParam(ka::Symbol name, const KAProperty& value)
{
    forEachCopy([&](KAProcContainer& c) { c.setParam(name, value); });
    procInfo().setParamProperty(name, value);
    setParamsChanged(true);
}

int KAMultiContainer::getInputIndex(ka::Symbol name)
{
    KAProcContainer* first = getCopyAsContainer(0);
    return first != nullptr ? first->getInputIndex(name) : 0;
}

int KAMultiContainer::getOutputIndex(ka::Symbol name)
{
    KAProcContainer* first = getCopyAsContainer(0);
    return first != nullptr ? first->getOutputIndex(name) : 0;
}

void KAMultiContainer::resizeInputs(int n)
{
    for (int k = 0; k < getNumCopies(); ++k)
        if (KAProc* copy = getCopy(k)) copy->resizeInputs(n);
    KAProc::resizeInputs(n);
}

void KAMultiContainer::resizeOutputs(int n)
{
    for (int k = 0; k < getNumCopies(); ++k)
        if (KAProc* copy = getCopy(k)) copy->resizeOutputs(n);
    KAProc::resizeOutputs(n);
}

void KAMultiContainer::countEnabledProcs(int& count)
{
    const int enabled = getEnabledCopies();
    for (int k = 0; k < enabled; ++k)
        if (KAProcContainer* copy = getCopyAsContainer(k)) copy->countEnabledProcs(count);
}

int KAMultiContainer::buildProc(const juce::XmlElement* procElement)
{
    if (procElement == nullptr) return OK;
    const ka::Symbol className = ka::graphXml::nameAttribute(*procElement, "class");
    const ka::Symbol name = ka::graphXml::nameAttribute(*procElement, "name");
    if (getNumCopies() == 0) return OK;
    int result = OK;
    const ka::Path path(name);
    for (int k = 1; k <= getNumCopies(); ++k)
    {
        KAProcContainer* copy = getCopyAsContainer(k - 1);
        if (copy == nullptr)
        {
            debug() << "KAMultiContainer: null copy in buildProc ()!\n";
            continue;
        }
        result = copy->addProc(className, name);
        if (result != OK) continue;
        copy->setProcParams(path, procElement);
        copy->setCopyIndex(k);
        KAProc* p = copy->getProc(path);
        if (p == nullptr)
        {
            debug() << "KAMultiContainer::buildProc: getProc failed for new proc!\n";
            continue;
        }
        p->setup();
        if (!p->isContainer()) continue;
        if (auto* context = dynamic_cast<KADSPContext*>(p))
            context->setRootContext(copy->getRootContext());
        if (auto* child = dynamic_cast<KAProcContainer*>(p))
        {
            child->setNestingDepth(getReadDepth() + 1);
            child->buildGraph(procElement);
        }
        else if (auto* other = dynamic_cast<KAContainerBase*>(p))
            other->buildGraph(procElement);
    }
    return result;
}

KAProc* KAMultiContainer::newProc(ka::Symbol className, ka::Symbol name)
{
    KAProc* p = createCountedProc(className);
    if (p == nullptr)
    {
        debug() << "KAMultiContainer: newProc: couldn't create!\n";
        return nullptr;
    }
    p->setName(name);
    p->clear();
    return p;
}

KAProc* KAMultiContainer::getProc(const ka::Path& path)
{
    debug() << "*************** ACK:"
            << "\t"
            << "KAMultiContainer::getProc called!\n";
    debug() << "path = " << path << "\n";
    return nullptr;
}

void KAMultiContainer::addPipe(const ka::Path& src, ka::Symbol output, const ka::Path& dst,
                               ka::Symbol input)
{
    forEachCopy([&](KAProcContainer& c) { c.addPipe(src, output, dst, input); });
}

int KAMultiContainer::connectProcs(KAProc* src, int output, KAProc* dst, int input)
{
    for (int k = 0; k < getNumCopies(); ++k)
        if (KAProcContainer* copy = getCopyAsContainer(k))
        {
            const int err = copy->connectProcs(src, output, dst, input);
            if (err != OK) return err;
        }
    return OK;
}

void KAMultiContainer::publishInput(const ka::Path& proc, ka::Symbol input, ka::Symbol alias)
{
    forEachCopy([&](KAProcContainer& c) { c.publishInput(proc, input, alias); });
    if (KAProc* first = getCopy(0))
        if (getNumInputs() < first->getNumInputs()) KAProc::resizeInputs(first->getNumInputs());
}

void KAMultiContainer::publishOutput(const ka::Path& proc, ka::Symbol output, ka::Symbol alias)
{
    forEachCopy([&](KAProcContainer& c) { c.publishOutput(proc, output, alias); });
    if (KAProc* first = getCopy(0)) KAProc::resizeOutputs(first->getNumOutputs());
}

int KAMultiContainer::addSignalBuffers(const ka::Path& proc, ka::Symbol output, ka::Symbol alias,
                                       int mode, int length, int frameSize)
{
    for (int k = 0; k < getNumCopies(); ++k)
        if (KAProcContainer* copy = getCopyAsContainer(k))
        {
            const int err = copy->addSignalBuffers(proc, output, alias, mode, length, frameSize);
            if (err != OK) return err;
        }
    return OK;
}

void KAMultiContainer::gatherSignalBuffers(const ka::Path& proc, ka::Symbol alias,
                                           std::vector<KAProc*>& taps)
{
    // The last copy is left out: the product runs one voice fewer than it has copies.
    for (int k = 0; k + 1 < getNumCopies(); ++k)
        if (KAProcContainer* copy = getCopyAsContainer(k))
            copy->gatherSignalBuffers(proc, alias, taps);
}

std::shared_ptr<KAPublishedParam> KAMultiContainer::publishParam(const ka::Path& proc,
                                                                 ka::Symbol param, ka::Symbol alias,
                                                                 ka::Symbol type)
{
    forEachCopy([&](KAProcContainer& c) { c.publishParam(proc, param, alias, type); });
    return KAProcContainer::publishParam(proc, param, alias, type);
}

void KAMultiContainer::addParamAddress(const std::shared_ptr<KAPublishedParam>& param,
                                       const ka::Path& proc, ka::Symbol paramName)
{
    forEachCopy([&](KAProcContainer& c) { c.addParamAddress(param, proc, paramName); });
    KAProcContainer::addParamAddress(param, proc, paramName);
}

void KAMultiContainer::routeParam(const ka::Path& proc, ka::Symbol param, const KAProperty& value)
{
    forEachCopy([&](KAProcContainer& c) { c.routeParam(proc, param, value); });
}

void KAMultiContainer::setProcParams(const ka::Path& proc, const juce::XmlElement* element)
{
    forEachCopy([&](KAProcContainer& c) { c.setProcParams(proc, element); });
}

void KAMultiContainer::compile()
{
    forEachCopy([](KAProcContainer& c) { c.compile(); });
    buildLanePlan();
    // Compiling again starts over here too.
    std::vector<std::shared_ptr<KASignal>> oldPool;
    oldPool.swap(bufferPool());
    for (int port = 1; port <= getNumOutputs(); ++port) setOutput(port, allocBuffer(1));
}

void KAMultiContainer::dumpGraph(int indent)
{
    dumpProc(indent);
    const char* spaces = ka::textUtils::spaceStr(indent);
    debug() << spaces << getName() << " (multicontainer " << static_cast<const void*>(this)
            << ")\n";
    for (int k = 0; k < getNumCopies(); ++k)
    {
        debug() << spaces << " copy " << (k + 1) << ": \n";
        if (KAProcContainer* copy = getCopyAsContainer(k)) copy->dumpGraph(indent + 1);
    }
}

void KAMultiContainer::setEnabled(bool enabled)
{
    const int running = getEnabledCopies();
    for (int k = 0; k < getNumCopies(); ++k)
        if (KAProcContainer* copy = getCopyAsContainer(k)) copy->setEnabled(k < running);
    KAProcContainer::setEnabled(enabled);
}

bool KAMultiContainer::isProcEnabled(const KAProc* proc) const
{
    return isEnabled() && (proc == nullptr ? 0 : proc->getCopyIndex()) <= getEnabledCopies();
}
