// A container's compile: operation order, signal lifetimes, shared buffers and connections.
#include "dsp/BufferPacking.h"
#include "dsp/ProcContainer.h"

#include "core/TextStream.h"
#include "core/TextUtils.h"

#include <algorithm>
#include <limits>
#include <map>
#include <typeinfo>

namespace
{

// One operation while compiling: its signal names per port (the null symbol for none).
struct OperationRecord
{
    int index = 0;
    KAProc* proc = nullptr;
    std::vector<ka::Symbol> inputs;
    std::vector<ka::Symbol> outputs;
};

// One signal while compiling.
struct SignalRecord
{
    KASignal* buffer = nullptr;
    int firstUse = -1;
    int lastUse = -1;
    int publishedInput = 0;
    int publishedOutput = 0;
    int frameHeight = 1;
    // Written by a proc that marks its outputs settled: the buffer is its alone.
    bool ownBuffer = false;
};

void extendLifetime(SignalRecord& s, int a, int b)
{
    if (s.firstUse == -1)
    {
        s.firstUse = a;
        s.lastUse = b;
        return;
    }
    s.firstUse = std::min(s.firstUse, a);
    s.lastUse = std::max(s.lastUse, b);
}

// The rows of a proc output's frames, as the buffer that holds it will need them.
int frameHeightOf(KAProc& proc, int port)
{
    const int h = proc.getOutputHeight(port);
    return h < 1 ? 1 : std::min(h, KAProcContainer::kMaxFrameHeight);
}

void growTo(std::vector<ka::Symbol>& names, int port)
{
    if (static_cast<int>(names.size()) < port) names.resize(static_cast<std::size_t>(port));
}

// Lets the proc behind a child container's published output write straight into the buffer the
// parent gave that output port, so that the child has nothing to copy at the end of its vector.
// Only where that changes nothing anyone reads: a one-row output of a plain proc of the child,
// published once, within the outputs the child copies, whose readers in the child all run after
// it, and a port buffer that is none of the child's inputs (inner procs read those while the
// child runs; the copy used to land only after them).
void shareChildOutputs(KAProcContainer& child)
{
    const auto& published = child.getPublishedOutputs();
    const auto& operations = child.getOperations();
    const int count = std::min(
        {static_cast<int>(published.size()), child.getNumOutputs(), child.getOutputChannels()});
    for (int i = 0; i < count; ++i)
    {
        const KAPublishedOutput& output = *published[static_cast<std::size_t>(i)];
        KAProc* writer = output.proc;
        KASignal* target = child.getOutput(i + 1);
        if (writer == nullptr || writer->isContainer() || target == nullptr) continue;
        const KASignal* own = writer->getOutput(output.port);
        if (own == nullptr || own == target || own->getHeight() != 1 || target->getHeight() != 1 ||
            own->getSize() != target->getSize() || writer->getOutputHeight(output.port) > 1)
            continue;
        const auto at = std::find(operations.begin(), operations.end(), writer);
        if (at == operations.end()) continue;
        const auto writerIndex = at - operations.begin();
        bool shareable = true;
        for (int j = 0; j < static_cast<int>(published.size()) && shareable; ++j)
            if (j != i && published[static_cast<std::size_t>(j)]->proc == writer &&
                published[static_cast<std::size_t>(j)]->port == output.port)
                shareable = false;
        for (int port = 1; port <= child.getNumInputs() && shareable; ++port)
            shareable = child.getInput(port) != target;
        for (const auto& pipe : child.getPipes())
        {
            if (!shareable) break;
            if (pipe->src != writer || pipe->output != output.port) continue;
            const auto reader = std::find(operations.begin(), operations.end(), pipe->dst);
            shareable = reader != operations.end() && reader - operations.begin() > writerIndex;
        }
        if (!shareable) continue;
        writer->setOutput(output.port, target);
        for (const auto& pipe : child.getPipes())
            if (pipe->src == writer && pipe->output == output.port)
                child.connectProcs(pipe->src, pipe->output, pipe->dst, pipe->input);
    }
}

// Alive from the first operation to the last, however many there are: a signal of taller frames
// keeps its buffer for the whole vector and never shares it.
constexpr int kWholeVector = std::numeric_limits<int>::max();

// What compile knows while it works: a record per operation, and the container's signals by
// the names it gives them ("a", "b", ...), which fix the order of packing.
struct CompilePlan
{
    explicit CompilePlan(const std::vector<KAProc*>& operations)
        : records(operations.size()), operationCount(static_cast<int>(operations.size()))
    {
        for (std::size_t k = 0; k < operations.size(); ++k)
        {
            OperationRecord& r = records[k];
            r.index = static_cast<int>(k);
            r.proc = operations[k];
            r.inputs.resize(static_cast<std::size_t>(r.proc->getNumInputs()));
            r.outputs.resize(static_cast<std::size_t>(r.proc->getNumOutputs()));
            recordByName[r.proc->getName()] = k;
        }
    }

    // The record of an operation by name; with sameProc, only when it is that very proc, so
    // that a proc of a child container never borrows the record of a namesake here.
    OperationRecord* findRecord(KAProc* proc, bool sameProc)
    {
        if (proc == nullptr) return nullptr;
        const auto found = recordByName.find(proc->getName());
        if (found == recordByName.end()) return nullptr;
        OperationRecord& r = records[found->second];
        return (!sameProc || r.proc == proc) ? &r : nullptr;
    }

    ka::Symbol newSignal()
    {
        const ka::Symbol name(namer.nextName());
        signals[name];
        return name;
    }

    std::vector<OperationRecord> records;
    std::map<ka::Symbol, std::size_t> recordByName;
    int operationCount = 0;
    ka::textUtils::LetterNamer namer;
    std::map<ka::Symbol, SignalRecord> signals;
    // By pipe: whether both its ends are operations here.
    std::vector<bool> pipeMapped;
    // By published output: the signal's name, empty when it could not be mapped.
    std::vector<ka::Symbol> outputSignal;
};

// Published inputs: the signal reaches the proc through the container's setInput.
void nameInputSignals(KAProcContainer& container, CompilePlan& plan)
{
    const auto& inputs = container.getPublishedInputs();
    for (std::size_t n = 0; n < inputs.size(); ++n)
    {
        const KAPublishedInput& published = *inputs[n];
        const ka::Symbol procName =
            published.proc != nullptr ? published.proc->getName() : ka::Symbol();
        OperationRecord* r = plan.findRecord(published.proc, false);
        if (published.port < 1)
        {
            debug() << "error: KAProcContainer " << container.getName()
                    << " ::compile(): bad input for " << procName << "\n";
            continue;
        }
        if (r == nullptr)
        {
            debug() << "error: KAProcContainer " << container.getName()
                    << " ::compile(): no compile op named " << procName << "\n";
            continue;
        }
        const ka::Symbol name = plan.newSignal();
        growTo(r->inputs, published.port);
        r->inputs[static_cast<std::size_t>(published.port - 1)] = name;
        plan.signals[name].publishedInput = static_cast<int>(n + 1);
    }
}

// Pipes: one signal per source output, alive from its writer to its last reader.
void namePipeSignals(const KAProcContainer& container, CompilePlan& plan)
{
    const auto& pipes = container.getPipes();
    plan.pipeMapped.assign(pipes.size(), false);
    for (std::size_t p = 0; p < pipes.size(); ++p)
    {
        const KAProcContainer::KAPipe& pipe = *pipes[p];
        OperationRecord* src = plan.findRecord(pipe.src, true);
        OperationRecord* dst = plan.findRecord(pipe.dst, true);
        if (src == nullptr || dst == nullptr || pipe.output < 1 || pipe.input < 1)
        {
            debug() << "compile(): NULL operation!\n";
            continue;
        }
        plan.pipeMapped[p] = true;
        growTo(src->outputs, pipe.output);
        growTo(dst->inputs, pipe.input);
        ka::Symbol& name = src->outputs[static_cast<std::size_t>(pipe.output - 1)];
        if (name.isEmpty()) name = plan.newSignal();
        dst->inputs[static_cast<std::size_t>(pipe.input - 1)] = name;
        SignalRecord& s = plan.signals[name];
        extendLifetime(s, src->index, dst->index);
        s.frameHeight = frameHeightOf(*pipe.src, pipe.output);
        s.ownBuffer = pipe.src->marksSettledOutputs();
        if (s.frameHeight > 1) extendLifetime(s, 0, kWholeVector);
    }
}

// Published outputs: alive from their writer to the end of the vector.
void nameOutputSignals(const KAProcContainer& container, CompilePlan& plan)
{
    const auto& outputs = container.getPublishedOutputs();
    plan.outputSignal.assign(outputs.size(), ka::Symbol());
    for (std::size_t n = 0; n < outputs.size(); ++n)
    {
        const KAPublishedOutput& published = *outputs[n];
        OperationRecord* r = plan.findRecord(published.proc, true);
        if (r == nullptr || published.port < 1)
        {
            debug() << "compile error: can\u2019t connect output for proc "
                    << (published.proc != nullptr ? published.proc->getName() : ka::Symbol())
                    << " !\n";
            continue;
        }
        growTo(r->outputs, published.port);
        ka::Symbol& name = r->outputs[static_cast<std::size_t>(published.port - 1)];
        if (name.isEmpty()) name = plan.newSignal();
        SignalRecord& s = plan.signals[name];
        extendLifetime(s, r->index, plan.operationCount - 1);
        s.publishedOutput = static_cast<int>(n + 1);
        s.frameHeight = std::max(s.frameHeight, frameHeightOf(*r->proc, published.port));
        if (s.frameHeight > 1) extendLifetime(s, 0, kWholeVector);
        plan.outputSignal[n] = name;
    }
}

// Buffers: published inputs read the null input until the container's input is set, a settled
// writer's signals get buffers of their own, and the others are packed, in the order of their
// names, into as few shared buffers as their lifetimes allow.
void allocateSignalBuffers(KAProcContainer& container, CompilePlan& plan)
{
    std::vector<SignalRecord*> packed;
    std::vector<ka::SignalLifetime> lifetimes;
    for (auto& entry : plan.signals)
    {
        SignalRecord& s = entry.second;
        if (s.publishedInput != 0)
        {
            s.buffer = &container.getNullInput();
            continue;
        }
        if (s.ownBuffer)
        {
            s.buffer = container.allocBuffer(s.frameHeight);
            continue;
        }
        packed.push_back(&s);
        lifetimes.push_back({s.firstUse, s.lastUse, s.frameHeight});
    }
    const ka::BufferPacking packing = ka::packSignalBuffers(lifetimes);

    std::vector<KASignal*> groupBuffers;
    for (int height : packing.groupHeights) groupBuffers.push_back(container.allocBuffer(height));
    for (std::size_t i = 0; i < packed.size(); ++i)
        packed[i]->buffer = groupBuffers[static_cast<std::size_t>(packing.groupOf[i])];
}

// Every operation's ports, then the pipes between them. An output that nothing reads gets a
// buffer of its own: a shared stand-in would be resized by every proc that prepares into it,
// under the others.
void connectOperations(KAProcContainer& container, CompilePlan& plan)
{
    for (OperationRecord& r : plan.records)
    {
        r.proc->resizeInputs(static_cast<int>(r.inputs.size()));
        r.proc->resizeOutputs(static_cast<int>(r.outputs.size()));
        for (std::size_t i = 0; i < r.outputs.size(); ++i)
        {
            const int port = static_cast<int>(i + 1);
            KASignal* buffer = nullptr;
            if (!r.outputs[i].isEmpty()) buffer = plan.signals[r.outputs[i]].buffer;
            if (buffer == nullptr) buffer = container.allocBuffer(frameHeightOf(*r.proc, port));
            r.proc->setOutput(port, buffer);
        }
    }
    const auto& pipes = container.getPipes();
    for (std::size_t p = 0; p < pipes.size(); ++p)
        if (plan.pipeMapped[p])
            container.connectProcs(pipes[p]->src, pipes[p]->output, pipes[p]->dst, pipes[p]->input);
}

// Container outputs: published output n is output port n. One that could not be mapped gets a
// buffer of its own, so the others keep their ports and processing can copy into it.
void connectContainerOutputs(KAProcContainer& container, CompilePlan& plan)
{
    for (std::size_t n = 0; n < plan.outputSignal.size(); ++n)
    {
        const int port = static_cast<int>(n + 1);
        KASignal* buffer =
            plan.outputSignal[n].isEmpty() ? nullptr : plan.signals[plan.outputSignal[n]].buffer;
        if (buffer == nullptr) buffer = container.allocBuffer(1);
        container.setOutput(port, buffer);
    }
}

// Sole writers: a proc that marks its outputs settled owns the buffers of its outputs, unless
// the container publishes one (its own port then points at the same buffer).
void nameSoleWriters(const KAProcContainer& container, CompilePlan& plan)
{
    for (OperationRecord& r : plan.records)
    {
        if (!r.proc->marksSettledOutputs()) continue;
        for (int port = 1; port <= r.proc->getNumOutputs(); ++port)
        {
            KASignal* buffer = r.proc->getOutput(port);
            if (buffer == nullptr) continue;
            const auto i = static_cast<std::size_t>(port - 1);
            const bool own = i >= r.outputs.size() || r.outputs[i].isEmpty() ||
                             plan.signals[r.outputs[i]].ownBuffer;
            bool published = false;
            for (int p = 1; p <= container.getNumOutputs(); ++p)
                published = published || container.getOutput(p) == buffer;
            if (own && !published) buffer->setSoleWriter(r.proc);
        }
    }
}

} // namespace

void KAProcContainer::compile()
{
    // Starting over keeps a second compile from running every operation twice. The old buffers
    // stay alive until every port points at a new one.
    std::vector<std::shared_ptr<KASignal>> oldPool;
    oldPool.swap(bufferPool_);
    // The side-by-side plan belongs to the old list: until preparation plans again, every
    // operation runs alone.
    laneRuns_.clear();
    idleStates_.clear();

    // The operations run in the order the procs were added, taps right after the procs they
    // tap.
    operations_ = procList_;
    CompilePlan plan(operations_);
    nameInputSignals(*this, plan);
    namePipeSignals(*this, plan);
    nameOutputSignals(*this, plan);
    for (KAProc* op : operations_)
        if (op->isContainer())
            if (auto* child = dynamic_cast<KAContainerBase*>(op)) child->compile();
    allocateSignalBuffers(*this, plan);
    connectOperations(*this, plan);
    connectContainerOutputs(*this, plan);
    nameSoleWriters(*this, plan);
    // Child containers' published outputs written in place where that is exact.
    for (KAProc* op : operations_)
        if (typeid(*op) == typeid(KAProcContainer))
            shareChildOutputs(static_cast<KAProcContainer&>(*op));
}
