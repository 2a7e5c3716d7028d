// KAMultiContainer: the wrapper of a container child of a "multiple": one container to the graph
// around it, n identical copies inside.
#pragma once

#include "core/Noise.h"
#include "dsp/MultProxy.h"
#include "dsp/ProcContainer.h"

#include <cstdint>
#include <memory>
#include <vector>

// Registered as "multicontainer" (made by KAProcMultiple, not named by descriptions). Every
// operation that builds, connects, publishes, prepares, parameterises or clears the child goes
// to each copy, so all copies are built and wired alike; processing runs the enabled copies and
// the wrapper's outputs are the sum of theirs. It answers with its template's class
// information. Its own proc map and operations stay empty; the copies hang below its own
// context.
//
// Processing runs the copies side by side: the first operation of every running copy, then the
// second, and so on (nested containers likewise), so that a proc class with a lane version
// (KAProc::processLanes) runs up to four copies at once. Each copy's operations still run in
// its own order, and each proc that draws shared noise finds the state it would have found with
// the copies run one after another, so the samples are the same bit for bit. When the copies'
// graphs differ, or in builds without the SIMD paths, the copies run one after another.
//
// A published parameter of the wrapper keeps its own range and routes each stored value through
// the wrapper, so every copy receives the same limited value at every address.
class KAMultiContainer : public KAProcContainer, public KAMultProxy
{
public:
    KAMultiContainer();
    ~KAMultiContainer() override;

    // --- KAProc ---
    // The template's information (its own, with a message, when there is none).
    KAProcInfoBase& procInfo() override;
    void setup() override;
    // Prepares itself as a container, then every copy, stopping at the first error.
    int prepareToProcess() override;
    void process() override;
    void clear() override;
    int setInput(int port, const KASignal& s) override;
    void setParam(ka::Symbol name, const KAProperty& value) override;
    // Copy 1's answers.
    int getInputIndex(ka::Symbol name) override;
    int getOutputIndex(ka::Symbol name) override;
    void resizeInputs(int n) override;
    void resizeOutputs(int n) override;
    void countEnabledProcs(int& count) override;
    // Builds the element's proc in every copy, in copy order, depth first.
    int buildProc(const juce::XmlElement* procElement) override;

    // --- KAContainerBase ---
    KAProc* newProc(ka::Symbol className, ka::Symbol name) override;
    // Not supported (paths into copies are resolved by the multiple): a message and null.
    KAProc* getProc(const ka::Path& path) override;
    void addPipe(const ka::Path& src, ka::Symbol output, const ka::Path& dst,
                 ka::Symbol input) override;
    int connectProcs(KAProc* src, int output, KAProc* dst, int input) override;
    void publishInput(const ka::Path& proc, ka::Symbol input, ka::Symbol alias) override;
    void publishOutput(const ka::Path& proc, ka::Symbol output, ka::Symbol alias) override;
    int addSignalBuffers(const ka::Path& proc, ka::Symbol output, ka::Symbol alias, int mode,
                         int length, int frameSize) override;
    // Gathers from copies 1 ... n - 1 only.
    void gatherSignalBuffers(const ka::Path& proc, ka::Symbol alias,
                             std::vector<KAProc*>& taps) override;
    std::shared_ptr<KAPublishedParam> publishParam(const ka::Path& proc, ka::Symbol param,
                                                   ka::Symbol alias, ka::Symbol type) override;
    void addParamAddress(const std::shared_ptr<KAPublishedParam>& param, const ka::Path& proc,
                         ka::Symbol paramName) override;
    void routeParam(const ka::Path& proc, ka::Symbol param, const KAProperty& value) override;
    void compile() override;
    void dumpGraph(int indent) override;
    void setProcParams(const ka::Path& proc, const juce::XmlElement* element) override;

    // --- KADSPContext ---
    // Copies run as enabledCopies says, whatever the flag; then its own flag as a container.
    void setEnabled(bool enabled) override;
    bool isProcEnabled(const KAProc* proc) const override;

    KAProcContract contract() const override;
    int getSharedNoiseSteps() const override;

    // Whether process() runs the copies side by side (the graphs of the copies match and the
    // build has the SIMD paths).
    bool runsCopiesSideBySide() const { return lanes_ != nullptr; }

private:
    struct LaneNode;
    // One step of the walk over the copies' graphs, flattened at preparation (see runSteps).
    struct Step;
    struct LaneGroup;
    // The copies a container position runs this vector, in copy order: its run set.
    struct RunSet
    {
        int copies[kMaxCopies];
        int count = 0;
        std::uint64_t mask = 0; // bit k for copy k
    };
    // A proc that draws shared noise, with the containers around it (outermost first) that
    // must run for it to run, and the noise map of its last step count.
    struct NoiseUser
    {
        LaneNode* node = nullptr;
        std::vector<LaneNode*> containers;
        int steps = -1;
        ka::NoiseSkip skip;
    };

    template <typename F>
    void forEachCopy(F f);
    // Builds the side-by-side plan from the copies' compiled operations, or none when they
    // differ.
    void buildLanePlan();
    void processCopiesOneByOne(int enabled);
    void processCopiesSideBySide(int enabled);
    void collectNoiseUsers(LaneNode& node, std::vector<LaneNode*>& containers);
    void planNoise(int copy, std::uint32_t& seed);
    // Appends the steps of the position, whose procs run for the copies of set parentSet.
    void flatten(LaneNode& node, int parentSet);
    // Whether publishOutputs would copy anything for a container position: false when every
    // published output of every copy is written in place (fixed from compile on).
    static bool publishesCopies(const LaneNode& node);
    // Runs every step for the first count copies.
    void runSteps(int count);
    // The steps of runSteps by kind. startRunSets: the wrapper runs the first count copies, the
    // containers below none yet. enterContainer: picks the copies that run the container of an
    // enter step at index at and begins their vector; returns where the walk goes on (the step
    // before the one after its exit when no copy runs it). publishCopies: an exit step.
    void startRunSets(int count);
    static void runPlain(const Step& step, const RunSet& from, std::size_t copyCount);
    std::size_t enterContainer(const Step& step, const RunSet& from, std::size_t at);
    static void publishCopies(const Step& step, const RunSet& from);
    void runPair(const Step& step, const RunSet& from);
    // Marks the runs of tap and hold steps the walk may pass over at once (see Step).
    void markQuietRuns();
    // Marks lane steps that run later, together with a step of another class (see the .cpp).
    void pairLaneSteps();
    static std::vector<const KASignal*> inputsOf(const KAProc& p);
    static std::vector<const KASignal*> outputsOf(const KAProc& p);
    // Whether the step's procs read any of writes or write any of reads.
    bool stepTouches(const Step& step, const std::vector<const KASignal*>& reads,
                     const std::vector<const KASignal*>& writes) const;
    // Whether the step is one of signal taps, which write nothing another proc reads.
    bool isSignalTap(const Step& step) const;
    // A tap step's procs for the copies of from, skipping those idle.
    void runTap(Step& step, const RunSet& from);
    // A hold step's procs for the copies of from, skipping those held.
    void runHeld(Step& step, const RunSet& from);
    // The taps that wait for a later step's pair.
    void runTapsAfterPair(const Step& later);
    // A lane or noise step's procs for the copies of from.
    static void runLanes(const Step& step, const RunSet& from);
    // A later step's procs, then a pair step's, for their sets: in the lanes of one loop where
    // the two sets hold the same copies.
    static void runLanePair(const Step& first, const RunSet& firstSet, const Step& next,
                            const RunSet& nextSet);
    // Sums the copies' outputs at the port into out, a block at a time, when out and they are
    // one-block signals; false (nothing done) otherwise, or for a copy that is not a container,
    // which the general sum reports.
    bool sumOneBlock(KASignal& out, int port, int enabled);

    KAProcInfo<KAMultiContainer> info_;
    std::unique_ptr<LaneNode> lanes_;
    std::vector<NoiseUser> noiseUsers_;
    std::vector<Step> steps_;
    std::vector<RunSet> sets_;
    // The procs of the plain steps (see Step).
    std::vector<KAProc*> plainProcs_;
    // The steps of taps that may be skipped while idle, and the wake count they were last
    // skipped under.
    std::vector<std::size_t> tapSteps_;
    // The tap steps that run after a pair, by the later step's tapOffset and tapCount.
    std::vector<std::size_t> pairTaps_;
    std::uint32_t idleWake_ = 0;
};
