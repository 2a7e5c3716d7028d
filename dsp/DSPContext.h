// KADSPContext: what the procs of one container know of the world they run in.
#pragma once

#include "core/ChangeCount.h"
#include "core/Clock.h"
#include "core/PropertySet.h"
#include "core/Signal.h"

#include <atomic>

class KAProc;

// What the runners of one engine watch before they pass a proc over (see dsp/README.md). Per
// engine, so that instances neither wake each other's procs nor write one cache line from
// several threads.
struct KAEngineCounts
{
    // Moves whenever a settled mark of one of the engine's signals comes, goes or takes another
    // value, and whenever a proc's input ports are pointed elsewhere.
    ka::ChangeCount settledChanges;
    // Moves whenever an idle or held proc may have something to do again: a parameter set, a
    // signal tap read from another thread, an output port given another buffer.
    ka::ChangeCount wakes;
};

// The sample rate, vector size, all-zero stand-ins for missing connections, the enable switch,
// a clock and the root context of the graph. Every container is also a context: the procs it
// makes get its own context. Rate, size and root change only while nothing processes; the enable
// flag may be read on the audio thread while another thread writes it.
class KADSPContext : public KAPropertySet
{
public:
    // Disabled, no rate (0, inverse 1), vector size 0, maximum voices 1, no root; both null
    // signals are the default signal (0 x 1 x 1) filled with 0.
    KADSPContext();
    ~KADSPContext() override;

    // Containers implement the switch: enabling or disabling a container reaches every
    // container below it.
    virtual void setEnabled(bool enabled) = 0;
    virtual bool isEnabled() const = 0;
    // Whether a proc of this context runs.
    virtual bool isProcEnabled(const KAProc* proc) const = 0;
    // The numbers of host channels; the engine answers with the host's counts.
    virtual int getInputChannels() const { return 128; }
    virtual int getOutputChannels() const { return 128; }

    // What unconnected inputs read (all zeros) and where undriven outputs point.
    KASignal& getNullInput() { return nullInput_; }
    const KASignal& getNullInput() const { return nullInput_; }
    KASignal& getNullOutput() { return nullOutput_; }
    const KASignal& getNullOutput() const { return nullOutput_; }

    // Stores the rate, its inverse and the null signals' rate. A rate that is not a positive
    // finite number means "no rate": the inverse is then 1.
    void setSampleRate(float rate);
    // Stores the size (a negative one counts as 0) and makes both null signals size x 1 x 1,
    // all zeros.
    void setVectorSize(int size);

    float getSampleRate() const { return sampleRate_; }
    float getInverseSampleRate() const { return inverseSampleRate_; }
    int getVectorSize() const { return vectorSize_; }
    int getMaxVoices() const { return maxVoices_; }
    void setMaxVoices(int voices) { maxVoices_ = voices; }
    ka::Clock& getClock() { return clock_; }
    const ka::Clock& getClock() const { return clock_; }
    KADSPContext* getRootContext() const { return rootContext_; }
    void setRootContext(KADSPContext* root) { rootContext_ = root; }
    // The counts of the engine this context runs in: its root's, or its own without a root. Any
    // thread.
    KAEngineCounts& getEngineCounts()
    {
        return rootContext_ != nullptr ? rootContext_->engineCounts_ : engineCounts_;
    }

protected:
    // The flag behind setEnabled and isEnabled, for the classes that implement them.
    std::atomic<bool> enabled_{false};

private:
    KASignal nullInput_;
    KASignal nullOutput_;
    int maxVoices_ = 1;
    ka::Clock clock_;
    KADSPContext* rootContext_ = nullptr;
    KAEngineCounts engineCounts_;
    int vectorSize_ = 0;
    float sampleRate_ = 0.0f;
    float inverseSampleRate_ = 1.0f;
};
