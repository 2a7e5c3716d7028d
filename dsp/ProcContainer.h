// KAProcContainer: the proc that holds, wires, compiles and runs a graph of child procs.
#pragma once

#include "dsp/ContainerBase.h"
#include "dsp/DSPContext.h"
#include "dsp/ParamGroups.h"
#include "dsp/Proc.h"
#include "dsp/PublishedParam.h"
#include "dsp/PublishedPorts.h"

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace juce
{
class String;
class XmlDocument;
} // namespace juce

class KAProcFactory;

// A container owns its procs by name, records the pipes between their ports, publishes some of
// their inputs and outputs as its own ports, routes published parameter values to them by path,
// taps their outputs into "ringbuffer" procs and runs them in the order compile fixed.
// Registered as "container"; its parameter, input and output names are all variable.
//
// It is a proc (of its parent), a container and a context (of its children) at once. Building,
// compiling and preparing run while nothing processes; process() runs on the audio thread;
// setPublishedParam and routeParam may run on any thread and only store values and raise flags.
//
// Subclasses: the engine (the root) overrides the context's channel counts; the multi-copy
// classes override the operations they forward to their copies. Everything they override is
// virtual here.
class KAProcContainer : public KAProc, public KAContainerBase, public KADSPContext
{
public:
    // A connection from a source output port to a destination input port (both from 1).
    struct KAPipe
    {
        KAProc* src = nullptr;
        int output = 0;
        KAProc* dst = nullptr;
        int input = 0;
    };

    // Limits that keep an untrusted graph description from exhausting the stack or memory.
    static constexpr int kMaxNestingDepth = 32;     // elements nested inside one another
    static constexpr int kMaxProcsPerGraph = 65536; // procs made below one root
    static constexpr int kMaxFrameHeight = 4096;    // rows of one signal buffer
    static constexpr int kMaxTapLength = 65536;     // frames of one signal tap
    static constexpr int kMaxTapFrameSize = 4096;   // elements of one tap frame

    KAProcContainer();
    ~KAProcContainer() override;

    // --- KAProc ---
    KAProcInfoBase& procInfo() override { return info_; }
    bool isContainer() const override { return true; }
    // Takes the parent context's vector size and rate (its own for a root), prepares every
    // operation (stopping at the first error, which is printed and returned), sizes its own
    // outputs and widens pool buffers to the vector size, and stops its clock.
    int prepareToProcess() override;
    // When enabled: advances the clock by one vector, runs every operation in order and copies
    // each published output into the container's output of the same index. Neighbouring procs
    // of one class whose lane version takes any procs of the class (lanesOfAnyProcs), none
    // touching another's signals, run side by side through that lane version.
    void process() override;
    // The parts of process() around its operations, for a multi-copy container that runs the
    // operations of its copies side by side: beginVector advances the clock by one vector,
    // publishOutputs copies each published output into the container's output.
    void beginVector();
    void publishOutputs();
    // drawsNoise when an operation draws shared noise; getSharedNoiseSteps is the sum of what the
    // operations draw when enabled.
    KAProcContract contract() const override;
    int getSharedNoiseSteps() const override;
    // Zeroes every operation's outputs and clears it.
    void clear() override;
    // Clears its own input and the input of the proc behind the published input.
    void clearInput(int port) override;
    // Sets its own input and passes the signal on to the proc behind the published input:
    // 0 for port 0, inputBoundsErr beyond its inputs, noInputErr beyond the published inputs.
    int setInput(int port, const KASignal& s) override;
    // The index of the published input (output) with that alias; 0 with a message.
    int getInputIndex(ka::Symbol alias) override;
    int getOutputIndex(ka::Symbol alias) override;
    // Adds the number of operations of every enabled container below (this one included).
    virtual void countEnabledProcs(int& count);
    // Builds one "proc" element: adds the proc, sets its attributes as parameters, runs its
    // setup and, for a container, reads its children. Returns addProc's error.
    virtual int buildProc(const juce::XmlElement* procElement);

    // --- KAContainerBase ---
    KAProc* newProc(ka::Symbol className, ka::Symbol name) override;
    int addProc(ka::Symbol className, ka::Symbol name) override;
    KAProc* getProc(const ka::Path& path) override;
    void addPipe(const ka::Path& src, ka::Symbol output, const ka::Path& dst,
                 ka::Symbol input) override;
    // connectScopeErr for procs of different contexts, 19 for a port 0, else setInput's result.
    int connectProcs(KAProc* src, int output, KAProc* dst, int input) override;
    void publishInput(const ka::Path& proc, ka::Symbol input, ka::Symbol alias) override;
    void publishOutput(const ka::Path& proc, ka::Symbol output, ka::Symbol alias) override;
    int addSignalBuffers(const ka::Path& proc, ka::Symbol output, ka::Symbol alias, int mode,
                         int length, int frameSize) override;
    void gatherSignalBuffers(const ka::Path& proc, ka::Symbol alias,
                             std::vector<KAProc*>& taps) override;
    // A new published parameter at the next index; an alias used before is replaced in the
    // alias map (both stay in the array). The path is checked only when values are routed.
    std::shared_ptr<KAPublishedParam> publishParam(const ka::Path& proc, ka::Symbol param,
                                                   ka::Symbol alias, ka::Symbol type) override;
    void addParamAddress(const std::shared_ptr<KAPublishedParam>& param, const ka::Path& proc,
                         ka::Symbol paramName) override;
    // Stores the value (floats limited to the range) and routes the stored value to every
    // address in order. Other indices do nothing. Any thread.
    void setPublishedParam(int index, const KAProperty& value) override;
    void routeParam(const ka::Path& proc, ka::Symbol param, const KAProperty& value) override;
    void makeRoot(ka::Symbol name) override;
    bool isRoot() const override;
    // Orders the operations, packs signals into shared pool buffers, hands every output port a
    // buffer and connects the pipes; child containers are compiled from inside. Compiling again
    // starts over, so operations never run twice per vector.
    void compile() override;
    void buildGraph(const juce::XmlElement* element) override;
    void dumpGraph(int indent) override;
    void setProcParams(const ka::Path& proc, const juce::XmlElement* element) override;

    // --- KADSPContext ---
    // Passes the flag to every container among its procs, then sets its own.
    void setEnabled(bool enabled) override;
    bool isEnabled() const override { return enabled_.load(std::memory_order_acquire); }
    bool isProcEnabled(const KAProc*) const override { return isEnabled(); }

    // --- Procs and taps ---
    // As addProc, with the new proc placed right after the proc named after (22 when there is
    // none), so that it runs right after it.
    int addProcAfter(ka::Symbol className, ka::Symbol name, ka::Symbol after);
    // Inserts one "ringbuffer" proc named bufferName right after the proc at the path, sets its
    // "frame_size", "length" and "mode", runs its setup and pipes the output into its "in".
    int addBufferProcAfter(const ka::Path& proc, ka::Symbol output, ka::Symbol bufferName, int mode,
                           int length, int frameSize);
    // A zeroed 64 x height x 1 buffer at the container's own rate, owned by the container.
    KASignal* allocBuffer(int height);

    // --- Published parameters ---
    int getNumPublishedParams() const { return static_cast<int>(paramArray_.size()); }
    // Empty outside 0 ... count - 1.
    std::shared_ptr<KAPublishedParam> getParamPtr(int index) const;
    // -1 for an unknown alias.
    int getParamIndex(ka::Symbol alias) const;
    // The float value; 0 with a message outside 0 ... count - 1.
    float getParamByIndex(int index) const;
    // The published parameter's float value, else the container's own parameter of that name.
    float getParam(ka::Symbol alias);
    KAParamGroups& getParamGroups() { return paramGroups_; }
    const KAParamGroups& getParamGroups() const { return paramGroups_; }

    // --- Reading graph descriptions ---
    // Reads a "param" element's children ("range", "default", "alsosets", "size", "length",
    // "automatable") into the parameter.
    void setPublishedParamAttrs(const std::shared_ptr<KAPublishedParam>& param,
                                const juce::XmlElement* paramElement);
    // The attribute's value as a symbol (a path); when it is absent a message and the null
    // symbol (the empty path).
    static ka::Symbol requiredAttribute(const juce::XmlElement* element, const char* attribute);
    static ka::Path requiredPathAttribute(const juce::XmlElement* element, const char* attribute);
    // Parses the document; on success count = the number of "param" elements it publishes on
    // its root, else count is left as it was and a message is written.
    static void countDescriptionParams(juce::XmlDocument& document, int& count);
    // The same for description text, which is first checked for excessive nesting
    // (ka::parseGraphDescription); use this form for text from outside.
    static void countDescriptionParams(const juce::String& text, int& count);
    // "param" children, descending into "rootproc" and "paramgroup" children only.
    static int countParamElements(const juce::XmlElement* element);

    // --- Inspection ---
    const std::vector<KAProc*>& getOperations() const { return operations_; }
    const std::vector<KAProc*>& getProcList() const { return procList_; }
    const std::vector<std::shared_ptr<KAPipe>>& getPipes() const { return pipes_; }
    const std::vector<std::shared_ptr<KAPublishedInput>>& getPublishedInputs() const
    {
        return inputArray_;
    }
    const std::vector<std::shared_ptr<KAPublishedOutput>>& getPublishedOutputs() const
    {
        return outputArray_;
    }
    int getNumPublishedInputs() const { return static_cast<int>(inputArray_.size()); }
    int getNumPublishedOutputs() const { return static_cast<int>(outputArray_.size()); }
    int getNumPoolBuffers() const { return static_cast<int>(bufferPool_.size()); }
    // How deep this container's element sits in its graph description (0 for the root).
    int getNestingDepth() const { return nestingDepth_; }
    void setNestingDepth(int depth) { nestingDepth_ = depth; }

protected:
    // Reads the element's children at the given element depth (see kMaxNestingDepth).
    void buildGraphAtDepth(const juce::XmlElement* element, int depth);
    // After a proc of a "proc" element was added and given its parameters: runs its setup and,
    // for a container, hands it this container's root context and reads its children one level
    // deeper than the elements being read now.
    void buildChildProc(KAProc& proc, const juce::XmlElement* procElement);
    // How deep the element whose children are being read sits (while buildGraph runs).
    int getReadDepth() const { return readDepth_; }
    // Creates a proc through the factory in this container's own context, counting it against
    // the graph's budget of kMaxProcsPerGraph; null (with a message) when the budget is spent
    // or the class cannot be made.
    KAProc* createCountedProc(ka::Symbol className);
    // Sizes a new proc's ports from its class lists, as addProc does.
    static void sizePortsFromClass(KAProc& proc);
    // The name of this container for messages.
    ka::Symbol containerName() const { return getName(); }
    // The buffers this container owns.
    std::vector<std::shared_ptr<KASignal>>& bufferPool() { return bufferPool_; }
    // The proc of that name in this container's own map, or null.
    KAProc* findOwnProc(ka::Symbol name) const;
    // Adds a proc made elsewhere to the map and the end of the proc list.
    void insertOwnProc(std::unique_ptr<KAProc> proc);

    KAProcFactory& factory_;

private:
    int& graphProcCount();
    static int countParamElementsAtDepth(const juce::XmlElement* element, int depth);

    KAProcInfo<KAProcContainer> info_;
    std::map<ka::Symbol, std::shared_ptr<KAPublishedParam>> paramMap_;
    std::vector<std::shared_ptr<KAPublishedParam>> paramArray_;
    std::map<ka::Symbol, std::shared_ptr<KAPublishedInput>> inputMap_;
    std::vector<std::shared_ptr<KAPublishedInput>> inputArray_;
    std::map<ka::Symbol, std::shared_ptr<KAPublishedOutput>> outputMap_;
    std::vector<std::shared_ptr<KAPublishedOutput>> outputArray_;
    std::vector<KAProc*> operations_;
    std::map<ka::Symbol, std::unique_ptr<KAProc>> procs_;
    std::vector<KAProc*> procList_;
    std::vector<std::shared_ptr<KAPipe>> pipes_;
    std::vector<std::shared_ptr<KASignal>> bufferPool_;
    KAParamGroups paramGroups_;
    std::uint64_t vectorTime_ = 0;
    int nestingDepth_ = 0;
    int readDepth_ = 0;
    int procCount_ = 0; // procs made below this container when it is the root of its graph

    // Side-by-side runs, planned at preparation: for the operation at each index, how many
    // operations from it run together through its processLanes (1: alone; 0: already run with
    // one before it). Emptied by compile, so a list not yet planned runs every operation alone.
    void planLaneRuns();
    std::vector<int> laneRuns_;

    // Operations a vector may skip while they are idle (KAProc::isIdle), planned with the
    // runs: by index, kNeverIdle, kAwake or kIdle; and the wake count the kIdle marks are from.
    enum IdleState : std::uint8_t
    {
        kNeverIdle,
        kAwake,
        kIdle
    };
    std::vector<std::uint8_t> idleStates_;
    std::uint32_t idleWake_ = 0;
};
