// KAProcMultiple: the container that makes every child a set of identical copies, one per voice.
#pragma once

#include "dsp/ProcContainer.h"

// Registered as "multiple", inputs and outputs variable. Parameters: "copies" (1, read when a
// child is added), "enable" (1, how many copies run), "ratio" (1), "up_order" and "down_order"
// (0; stored and read by nothing). Each child becomes a wrapper ("multicontainer" for a
// container, "multiproc" for a plain proc) holding the child as template and its copies. A path
// with a copy number reaches that copy; without one it reaches the wrapper, or, when it goes
// deeper, the first copy.
class KAProcMultiple : public KAProcContainer
{
public:
    KAProcMultiple();
    ~KAProcMultiple() override;

    KAProcInfoBase& procInfo() override { return info_; }
    // Applies "enable" when parameters changed, then processes as a container.
    void process() override;
    // Makes the child, wraps it with its copies and adds the wrapper under the name: 0,
    // nameInUseErr or newProcErr.
    int addProc(ka::Symbol className, ka::Symbol name) override;
    KAProc* getProc(const ka::Path& path) override;

    // Clears the params-changed flag and passes "enable" to every wrapper.
    void doParams();

private:
    KAProcInfo<KAProcMultiple> info_;
};
