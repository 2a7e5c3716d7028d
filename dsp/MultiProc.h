// KAMultiProc: the wrapper of a plain proc child of a "multiple": one proc to the graph around
// it, n identical copies inside.
#pragma once

#include "dsp/MultProxy.h"
#include "dsp/Proc.h"

#include <memory>
#include <vector>

// Registered as "multiproc" (made by KAProcMultiple, not named by descriptions). Ports and
// parameters go to every copy; processing runs the enabled copies and the wrapper's outputs are
// the sum of theirs. It answers with its template's class information. The copies live in the
// multiple's context; the wrapper gives them output buffers of their own when it is prepared.
class KAMultiProc : public KAProc, public KAMultProxy
{
public:
    KAMultiProc();
    ~KAMultiProc() override;

    // The template's information (its own, with a message, when there is none).
    KAProcInfoBase& procInfo() override;
    // Every copy (stopping at the first error, which is returned), then itself as a proc.
    int prepareToProcess() override;
    void process() override;
    void clear() override;
    void clearInputs() override;
    void clearInput(int port) override;
    int setInput(int port, const KASignal& s) override;
    void setParam(ka::Symbol name, const KAProperty& value) override;
    // The template's answers.
    int getInputIndex(ka::Symbol name) override;
    int getOutputIndex(ka::Symbol name) override;
    void resizeInputs(int n) override;
    void resizeOutputs(int n) override;
    void dumpProc(int indent) override;
    void ensureInputs(int n) override;

private:
    KAProcInfo<KAMultiProc> info_;
    // Output buffers of the copies, for ports nothing else gave a buffer.
    std::vector<std::unique_ptr<KASignal>> copyOutputs_;
};
