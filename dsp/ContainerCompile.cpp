// A container's compile: operation order, signal lifetimes, shared buffers and connections.
#include "dsp/BufferPacking.h"
#include "dsp/ProcContainer.h"

#include "core/TextStream.h"
#include "core/TextUtils.h"

#include <algorithm>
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

} // namespace

void KAProcContainer::compile()
{
    // Starting over keeps a second compile from running every operation twice. The old buffers
    // stay alive until every port points at a new one.
    std::vector<std::shared_ptr<KASignal>> oldPool;
    oldPool.swap(bufferPool_);
    operations_.clear();
    // The side-by-side plan belongs to the old list: until preparation plans again, every
    // operation runs alone.
    laneRuns_.clear();
    idleStates_.clear();

    // 1. Operation order: the proc list as built, taps right after the procs they tap.
    operations_ = procList_;
    const int operationCount = static_cast<int>(operations_.size());

    // 2. Operation records.
    std::vector<OperationRecord> records(operations_.size());
    std::map<ka::Symbol, std::size_t> recordByName;
    for (std::size_t k = 0; k < operations_.size(); ++k)
    {
        OperationRecord& r = records[k];
        r.index = static_cast<int>(k);
        r.proc = operations_[k];
        r.inputs.resize(static_cast<std::size_t>(r.proc->getNumInputs()));
        r.outputs.resize(static_cast<std::size_t>(r.proc->getNumOutputs()));
        recordByName[r.proc->getName()] = k;
    }
    // The record of an operation by name; with a proc given, only when it is that very proc, so
    // that a proc of a child container never borrows the record of a namesake here.
    auto findRecord = [&](KAProc* proc, bool sameProc) -> OperationRecord*
    {
        if (proc == nullptr) return nullptr;
        const auto found = recordByName.find(proc->getName());
        if (found == recordByName.end()) return nullptr;
        OperationRecord& r = records[found->second];
        return (!sameProc || r.proc == proc) ? &r : nullptr;
    };

    ka::textUtils::LetterNamer namer;
    std::map<ka::Symbol, SignalRecord> signals;
    auto newSignal = [&]()
    {
        const ka::Symbol name(namer.nextName());
        signals[name];
        return name;
    };

    // 3. Published inputs: the signal reaches the proc through the container's setInput.
    for (std::size_t n = 0; n < inputArray_.size(); ++n)
    {
        const KAPublishedInput& published = *inputArray_[n];
        const ka::Symbol procName =
            published.proc != nullptr ? published.proc->getName() : ka::Symbol();
        OperationRecord* r = findRecord(published.proc, false);
        if (published.port < 1)
        {
            debug() << "error: KAProcContainer " << getName() << " ::compile(): bad input for "
                    << procName << "\n";
            continue;
        }
        if (r == nullptr)
        {
            debug() << "error: KAProcContainer " << getName()
                    << " ::compile(): no compile op named " << procName << "\n";
            continue;
        }
        const ka::Symbol name = newSignal();
        growTo(r->inputs, published.port);
        r->inputs[static_cast<std::size_t>(published.port - 1)] = name;
        signals[name].publishedInput = static_cast<int>(n + 1);
    }

    // 4. Pipes.
    std::vector<bool> pipeMapped(pipes_.size(), false);
    for (std::size_t p = 0; p < pipes_.size(); ++p)
    {
        const KAPipe& pipe = *pipes_[p];
        OperationRecord* src = findRecord(pipe.src, true);
        OperationRecord* dst = findRecord(pipe.dst, true);
        if (src == nullptr || dst == nullptr || pipe.output < 1 || pipe.input < 1)
        {
            debug() << "compile(): NULL operation!\n";
            continue;
        }
        pipeMapped[p] = true;
        growTo(src->outputs, pipe.output);
        growTo(dst->inputs, pipe.input);
        ka::Symbol& name = src->outputs[static_cast<std::size_t>(pipe.output - 1)];
        if (name.isEmpty()) name = newSignal();
        dst->inputs[static_cast<std::size_t>(pipe.input - 1)] = name;
        SignalRecord& s = signals[name];
        extendLifetime(s, src->index, dst->index);
        s.frameHeight = frameHeightOf(*pipe.src, pipe.output);
        s.ownBuffer = pipe.src->marksSettledOutputs();
        // A taller signal is alive throughout and never shares its buffer.
        if (s.frameHeight > 1) extendLifetime(s, 0, 9000);
    }

    // 5. Published outputs: alive from their writer to the end of the vector.
    std::vector<ka::Symbol> outputSignal(outputArray_.size());
    for (std::size_t n = 0; n < outputArray_.size(); ++n)
    {
        const KAPublishedOutput& published = *outputArray_[n];
        OperationRecord* r = findRecord(published.proc, true);
        if (r == nullptr || published.port < 1)
        {
            debug() << "compile error: can\u2019t connect output for proc "
                    << (published.proc != nullptr ? published.proc->getName() : ka::Symbol())
                    << " !\n";
            continue;
        }
        growTo(r->outputs, published.port);
        ka::Symbol& name = r->outputs[static_cast<std::size_t>(published.port - 1)];
        if (name.isEmpty()) name = newSignal();
        SignalRecord& s = signals[name];
        extendLifetime(s, r->index, operationCount - 1);
        s.publishedOutput = static_cast<int>(n + 1);
        s.frameHeight = std::max(s.frameHeight, frameHeightOf(*r->proc, published.port));
        if (s.frameHeight > 1) extendLifetime(s, 0, 9000);
        outputSignal[n] = name;
    }

    // 6. Child containers.
    for (KAProc* op : operations_)
        if (op->isContainer())
            if (auto* child = dynamic_cast<KAContainerBase*>(op)) child->compile();

    // 7. Packing, in the order of the signal names' symbols.
    std::vector<SignalRecord*> packed;
    std::vector<ka::SignalLifetime> lifetimes;
    for (auto& entry : signals)
    {
        SignalRecord& s = entry.second;
        if (s.publishedInput != 0)
        {
            s.buffer = &getNullInput();
            continue;
        }
        if (s.ownBuffer)
        {
            s.buffer = allocBuffer(s.frameHeight);
            continue;
        }
        packed.push_back(&s);
        lifetimes.push_back({s.firstUse, s.lastUse, s.frameHeight});
    }
    const ka::BufferPacking packing = ka::packSignalBuffers(lifetimes);

    // 8. Allocation.
    std::vector<KASignal*> groupBuffers;
    for (int height : packing.groupHeights) groupBuffers.push_back(allocBuffer(height));
    for (std::size_t i = 0; i < packed.size(); ++i)
        packed[i]->buffer = groupBuffers[static_cast<std::size_t>(packing.groupOf[i])];

    // 9. Ports. An output that nothing reads gets a buffer of its own: a shared stand-in would
    // be resized by every proc that prepares into it, under the others.
    for (OperationRecord& r : records)
    {
        r.proc->resizeInputs(static_cast<int>(r.inputs.size()));
        r.proc->resizeOutputs(static_cast<int>(r.outputs.size()));
        for (std::size_t i = 0; i < r.outputs.size(); ++i)
        {
            const int port = static_cast<int>(i + 1);
            KASignal* buffer = nullptr;
            if (!r.outputs[i].isEmpty()) buffer = signals[r.outputs[i]].buffer;
            if (buffer == nullptr) buffer = allocBuffer(frameHeightOf(*r.proc, port));
            r.proc->setOutput(port, buffer);
        }
    }

    // 10. Pipes between operations of this container.
    for (std::size_t p = 0; p < pipes_.size(); ++p)
        if (pipeMapped[p])
            connectProcs(pipes_[p]->src, pipes_[p]->output, pipes_[p]->dst, pipes_[p]->input);

    // 11. Container outputs: published output n is output port n. One that could not be mapped
    // gets a buffer of its own, so the others keep their ports and processing can copy into it.
    for (std::size_t n = 0; n < outputArray_.size(); ++n)
    {
        const int port = static_cast<int>(n + 1);
        KASignal* buffer = outputSignal[n].isEmpty() ? nullptr : signals[outputSignal[n]].buffer;
        if (buffer == nullptr) buffer = allocBuffer(1);
        setOutput(port, buffer);
    }

    // 12. Sole writers: a proc that marks its outputs settled owns the buffers of its outputs,
    // unless the container publishes one (its own port then points at the same buffer).
    for (OperationRecord& r : records)
    {
        if (!r.proc->marksSettledOutputs()) continue;
        for (int port = 1; port <= r.proc->getNumOutputs(); ++port)
        {
            KASignal* buffer = r.proc->getOutput(port);
            if (buffer == nullptr) continue;
            const auto i = static_cast<std::size_t>(port - 1);
            const bool own =
                i >= r.outputs.size() || r.outputs[i].isEmpty() || signals[r.outputs[i]].ownBuffer;
            bool published = false;
            for (int p = 1; p <= getNumOutputs(); ++p)
                published = published || getOutput(p) == buffer;
            if (own && !published) buffer->setSoleWriter(r.proc);
        }
    }

    // 13. Child containers' published outputs written in place where that is exact.
    for (KAProc* op : operations_)
        if (typeid(*op) == typeid(KAProcContainer))
            shareChildOutputs(static_cast<KAProcContainer&>(*op));
}
