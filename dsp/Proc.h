// KAProc: the base of every signal processor of the DSP graph, and the graph's error codes.
#pragma once

#include "core/Property.h"
#include "core/Signal.h"
#include "core/Symbol.h"
#include "dsp/DSPContext.h"
#include "dsp/ProcInfo.h"

#include <atomic>
#include <cstdint>
#include <vector>

// A proc's port signals by index: the first kInline inside the proc, beside its other fields,
// the rest on the heap. Every vector reads the ports of most procs, and ports kept apart from
// the proc would cost one more cache line each time.
template <typename T>
class KAPortList
{
public:
    static constexpr std::size_t kInline = 4;

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T& operator[](std::size_t i) { return i < kInline ? inline_[i] : rest_[i - kInline]; }
    const T& operator[](std::size_t i) const
    {
        return i < kInline ? inline_[i] : rest_[i - kInline];
    }
    // Grows with value, or shrinks, to n ports.
    void resize(std::size_t n, T value)
    {
        for (std::size_t i = size_; i < n && i < kInline; ++i) inline_[i] = value;
        rest_.resize(n > kInline ? n - kInline : 0, value);
        size_ = n;
    }

private:
    T inline_[kInline] = {};
    std::size_t size_ = 0;
    std::vector<T> rest_;
};

// What a proc class promises the runners that schedule its procs: the contract of dsp/README.md,
// one set of flags per class (KAProc::contract). Runners read it when they plan, at compile and
// preparation, never per vector.
struct KAProcContract
{
    enum Promise : unsigned
    {
        // processLanes runs up to kMaxLanes procs of the class, each exactly as its process().
        lanes = 1u << 0,
        // ... and takes any procs of the class, not only one position of the voice copies.
        lanesOfAnyProcs = 1u << 1,
        // process() draws getSharedNoiseSteps() values from the shared noise.
        drawsNoise = 1u << 2,
        // Marks its outputs settled where it is their sole writer.
        marksSettled = 1u << 3,
        // isIdle() may say true.
        mayIdle = 1u << 4,
        // isHeld() may say true.
        mayHold = 1u << 5
    };
    unsigned promises = 0;

    bool has(Promise promise) const { return (promises & promise) != 0; }
};

// A signal processor: numbered input ports that point at signals other procs write, numbered
// output ports that point at the signals it writes (neither owned), named parameters kept by its
// class's KAProcInfo, and the context of the container it lives in. process() handles one vector
// of 64 samples per call.
//
// Parameters may be set from any thread while the audio thread processes: setParam only stores
// the value and raises the params-changed flag. In process(), a proc reads floats with
// getFloatParam / getIntParam (lock-free atomics) and texts and signals with getTextParam /
// getSignalParam (values handed over without reallocation); a proc that derives state from its
// parameters calls takeParamsChanged() first and reads them when it answers true.
class KAProc
{
public:
    // The graph's error codes; 0 is success. 19 (a port index of 0) and 22 (a proc a container
    // does not hold, a document without a root) are in use without names.
    enum Error : int
    {
        OK = 0,
        memErr = 1,
        inputBoundsErr = 2,
        inputOccupiedErr = 3,
        inputRateErr = 4,
        noInputErr = 5,
        inputMismatchErr = 6,
        fractionalBlockSizeErr = 7,
        connectScopeErr = 8,
        nameInUseErr = 9,
        headNotContainerErr = 10,
        nameNotFoundErr = 11,
        fileOpenErr = 12,
        newProcErr = 13,
        docSyntaxErr = 14,
        SSE2RequiredErr = 20
    };

    // The most input or output ports a proc takes: variable ports come from the final numbers of
    // names in a graph description, so a huge number must not size an array.
    static constexpr int kMaxPorts = 4096;

    // The name of a code ("OK", "memErr", ...), or null for a code without one.
    static const char* getErrorName(int code);

    // The process-wide default signal (0 x 1 x 1, one element 0), for output ports a proc never
    // drives.
    static KASignal& getNullOutputSignal();

    KAProc() = default;
    // Frees the port arrays, never the signals they point at.
    virtual ~KAProc();
    KAProc(const KAProc&) = delete;
    KAProc& operator=(const KAProc&) = delete;

    virtual KAProcInfoBase& procInfo() = 0;
    virtual bool isContainer() const { return false; }
    // Runs once after the proc is built and its parameters are set.
    virtual void setup() {}
    // Classes (re)allocate their own buffers here; returns an error code.
    virtual int resize() { return OK; }
    // Points unconnected inputs at the context's null input, sizes every output to vector size x
    // getOutputHeight x 1 at the context's rate (memErr when that fails), then resize(), raises
    // the params-changed flag and returns resize()'s result.
    virtual int prepareToProcess();
    // Processes one vector of 64 samples.
    virtual void process() = 0;
    // Resets the class's DSP state.
    virtual void clear() {}
    virtual void clearInputs();
    // Port from 1; other ports do nothing.
    virtual void clearInput(int port);
    // Port 0 changes nothing and returns 0; a port above the number of inputs returns
    // inputBoundsErr; otherwise the input points at s. Does not grow the inputs (ensureInputs).
    virtual int setInput(int port, const KASignal& s);
    // Stores the value through the proc info and raises the params-changed flag. Any thread.
    virtual void setParam(ka::Symbol name, const KAProperty& value);
    // The parameter's text, else the empty text. Processing thread (see KAParamStore).
    virtual ka::Text getTextParam(ka::Symbol name);
    // The parameter's signal, else the shared null signal; valid until the processing thread
    // reads this parameter again. Processing thread.
    virtual const KASignal& getSignalParam(ka::Symbol name);
    // 1-based port of the named input (output), 0 with a message when there is none. Classes
    // with variable ports take the name's final number ("in3" is 3).
    virtual int getInputIndex(ka::Symbol name);
    virtual int getOutputIndex(ka::Symbol name);
    // Exactly n ports; new ones are null. More than kMaxPorts is refused with a message.
    virtual void resizeInputs(int n);
    virtual void resizeOutputs(int n);
    // Writes the proc's name, class and ports to the debug stream, indented by min(2n, 51).
    virtual void dumpProc(int indent);
    // Grows the inputs to n ports when there are fewer; never shrinks.
    virtual void ensureInputs(int n);
    // The number of rows the output port's signal gets at preparation.
    virtual int getOutputHeight(int port);

    // --- The contract with the runners (dsp/README.md) ---
    // The class's promises; a proc that promises nothing runs every vector, copy after copy.
    virtual KAProcContract contract() const { return {}; }
    // Whether this is a laned proc, whose processLanes the runners use: the class has a lane
    // version and the build the SIMD paths.
    bool hasLaneProcess() const;
    bool drawsSharedNoise() const { return contract().has(KAProcContract::drawsNoise); }
    bool marksSettledOutputs() const { return contract().has(KAProcContract::marksSettled); }
    bool mayIdle() const { return contract().has(KAProcContract::mayIdle); }
    bool mayHold() const { return contract().has(KAProcContract::mayHold); }

    // How many values the next process() draws from the shared noise (ka::globalNoise()), for a
    // class that promises drawsNoise; fixed at preparation, never dependent on the signals of
    // the vector.
    virtual int getSharedNoiseSteps() const { return 0; }
    // Runs one vector of each of the count procs (1 ... kMaxLanes, all of this proc's class, in
    // copy order) exactly as their process() would, proc k finding noiseSeeds[k] in the shared
    // noise source. This base runs them one after another; classes with a lane version run
    // them in the lanes of one register, state and arithmetic kept per lane.
    static constexpr int kMaxLanes = 4;
    virtual void processLanes(KAProc* const* procs, const std::uint32_t* noiseSeeds, int count);
    // Whether processLanesWith can take next (a proc of another class in the same copy, run
    // later in the vector, that reads this proc's output) into this proc's lanes: two
    // sample-serial recursions in one loop hide each other's waits.
    virtual bool runsLanesWith(const KAProc& next) const;
    // processLanes of procs, then of nextProcs (next's position in the same copies, in the same
    // order) as if run one after the other. This base does just that; a class whose
    // runsLanesWith took next may run both in one loop.
    virtual void processLanesWith(KAProc* const* procs, const std::uint32_t* noiseSeeds,
                                  KAProc* const* nextProcs, const std::uint32_t* nextSeeds,
                                  int count);

    // Output port = s, growing the outputs to port ports when needed (ports from 1 to
    // kMaxPorts; others do nothing).
    void setOutput(int port, KASignal* s);
    bool hasOutput(int port) const;
    // Fills every output signal with 0, then clear().
    void clearProc();
    // The name, with the copy index appended as a final number when it is not 0.
    ka::Symbol getNameWithCopyIndex() const;
    // The context's sample rate, -1 without a context.
    float getContextSampleRate() const;
    // The context's inverse sample rate, -1 without a context.
    float getContextInverseSampleRate() const;
    // Writes "*** proc <name> error: <text>" for the code to the debug stream.
    void printErr(int code) const;

    // A copy of the parameter's value (not for the audio thread).
    KAProperty getParamProperty(ka::Symbol name) { return procInfo().getParamProperty(name); }
    // The float slot of the parameter: 0 when never set. Lock-free, any thread.
    float getFloatParam(ka::Symbol name) { return procInfo().getFloatParam(name); }
    // The float slot truncated toward zero, saturated to the int range, NaN giving nanValue.
    int getIntParam(ka::Symbol name, int nanValue = 0);

    KADSPContext* getContext() const { return context_; }
    void setContext(KADSPContext* context) { context_ = context; }
    ka::Symbol getName() const { return name_; }
    void setName(ka::Symbol name) { name_ = name; }
    int getCopyIndex() const { return copyIndex_; }
    void setCopyIndex(int index) { copyIndex_ = index; }
    int getNumInputs() const { return static_cast<int>(inputs_.size()); }
    int getNumOutputs() const { return static_cast<int>(outputs_.size()); }
    // The signal at the port (from 1); null when unconnected or out of range.
    const KASignal* getInput(int port) const;
    KASignal* getOutput(int port) const;

    bool getParamsChanged() const { return paramsChanged_.load(std::memory_order_acquire); }
    void setParamsChanged(bool changed)
    {
        paramsChanged_.store(changed, std::memory_order_release);
        // Every route that changes a parameter ends here: a proc skipped as idle must run again
        // to take it. Raised after the store, so that a runner that sees the wake sees the flag.
        if (changed) wakeIdleProcs();
    }
    // Clears the flag and answers whether it was set. Read the parameters after this call, so a
    // change arriving meanwhile raises the flag again for the next vector.
    bool takeParamsChanged()
    {
        // Most vectors see no change: a plain load spares them the locked exchange.
        if (!paramsChanged_.load(std::memory_order_acquire)) return false;
        return paramsChanged_.exchange(false, std::memory_order_acq_rel);
    }

    // --- Settled outputs ---
    // A proc that promises marksSettled marks its outputs settled (KASignal::markSettled) while
    // they hold one value vector after vector. The container's compile then gives each of its
    // outputs a buffer that no other proc writes and names the proc that buffer's sole writer;
    // an output that is also published by the container is shared with it and never named.

    // --- Idle procs ---
    // A proc that can go many vectors without anything to do (a tap whose ring is full while
    // nobody reads it) may let a runner skip its calls: the class promises mayIdle, and
    // isIdle() says that process() would change nothing now and goes on changing nothing until the
    // next wakeIdleProcs(). The thread that changes what such a proc waits for (a reader that
    // took frames, a resize) calls wakeIdleProcs() afterwards; a runner that compares its
    // engine's wake count (KAEngineCounts) with the count it saw last runs every skipped proc
    // again when it moved.
    virtual bool isIdle() const { return false; }
    // Moves the wake count of the engine this proc runs in (nothing without a context). Any
    // thread.
    void wakeIdleProcs() const
    {
        if (context_ != nullptr) context_->getEngineCounts().wakes.note();
    }

    // --- Held procs ---
    // A proc whose process() makes its outputs from settled inputs alone may let a runner skip
    // its calls while they hold: the class promises mayHold, and isHeld() says that process()
    // would change nothing now, and goes on changing nothing while neither its engine's wake
    // count nor its settled-change count moves.
    virtual bool isHeld() const { return false; }

protected:
    // Input and output signals by port from 1, for process(); no bounds checks.
    const KASignal& in(int port) const { return *inputs_[static_cast<std::size_t>(port - 1)]; }
    KASignal& out(int port) const { return *outputs_[static_cast<std::size_t>(port - 1)]; }
    // The output signal at the port (1 ... getNumOutputs()), null when unconnected; no bounds
    // check, for procs that walk many ports every vector.
    KASignal* outputAt(int port) const { return outputs_[static_cast<std::size_t>(port - 1)]; }

private:
    // Moves the settled-change count of the engine this proc runs in: what its input ports
    // reach is part of what a held proc depends on.
    void noteInputsChanged() const
    {
        if (context_ != nullptr) context_->getEngineCounts().settledChanges.note();
    }

    KADSPContext* context_ = nullptr;
    std::atomic<bool> paramsChanged_{true};
    KAPortList<const KASignal*> inputs_;
    KAPortList<KASignal*> outputs_;
    int copyIndex_ = 0;
    ka::Symbol name_;
};
