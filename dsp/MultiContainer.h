// KAMultiContainer: the wrapper of a container child of a "multiple": one container to the graph
// around it, n identical copies inside.
#pragma once

#include "dsp/MultProxy.h"
#include "dsp/ProcContainer.h"

// Registered as "multicontainer" (made by KAProcMultiple, not named by descriptions). Every
// operation that builds, connects, publishes, prepares, parameterises or clears the child goes
// to each copy, so all copies are built and wired alike; processing runs the enabled copies and
// the wrapper's outputs are the sum of theirs. It answers with its template's class
// information. Its own proc map and operations stay empty; the copies hang below its own
// context.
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

private:
    template <typename F>
    void forEachCopy(F f);

    KAProcInfo<KAMultiContainer> info_;
};
