// Containers: procs by name and path, pipes, published ports and parameters, signal taps,
// enabling, preparation, processing and dumps.
#include "dsp/ProcContainer.h"

#include "core/MathUtils.h"
#include "core/TextStream.h"
#include "core/TextUtils.h"
#include "dsp/ProcFactory.h"

#include <algorithm>
#include <typeinfo>

namespace
{
// Registers the class with the factory under "container"; the three "*" entries go with the
// header's note that its parameter, input and output names are all variable.
KAProcRegistryEntry<KAProcContainer> entry("container");
KAProcParam<KAProcContainer> anyParam("*");
KAProcInput<KAProcContainer> anyInput("*");
KAProcOutput<KAProcContainer> anyOutput("*");

// kThis, as the head of a parameter address, means the container itself rather than a child; the
// other symbols name the tap class, its input port and the tap parameters set in
// addBufferProcAfter.
const ka::Symbol kThis("this");
const ka::Symbol kRingBuffer("ringbuffer");
const ka::Symbol kIn("in");
const ka::Symbol kFrameSize("frame_size");
const ka::Symbol kLength("length");
const ka::Symbol kMode("mode");

// A port index worth keeping: anything beyond the most ports a proc takes counts as not found,
// so a name like "out99999999" never sizes an array.
int checkedPort(int port)
{
    // An index above KAProc::kMaxPorts becomes 0, which every caller here treats as not found; 0
    // and smaller indices pass through unchanged.
    return port > KAProc::kMaxPorts ? 0 : port;
}

int clampInt(int v, int low, int high)
{
    // Assumes low <= high. For example, clampInt(100000, 1, 65536) gives 65536, and clampInt(0, 1,
    // 4096) gives 1.
    return v < low ? low : (v > high ? high : v);
}

// Whether a writes nothing that b reads or writes: then b may run in step with a, sample for
// sample, and read and write what it would after a.
bool writesNothingOf(const KAProc& a, const KAProc& b)
{
    // Outputs are numbered from 1. Two procs share a signal only when they hold the same KASignal
    // pointer, so a null output is skipped because it links to nothing.
    for (int o = 1; o <= a.getNumOutputs(); ++o)
    {
        const KASignal* written = a.getOutput(o);
        if (written == nullptr) continue;
        for (int i = 1; i <= b.getNumInputs(); ++i)
            if (b.getInput(i) == written) return false;
        for (int p = 1; p <= b.getNumOutputs(); ++p)
            if (b.getOutput(p) == written) return false;
    }
    return true;
}

// Whether two operations may run side by side in lanes, neither seeing the other's signals.
bool independent(const KAProc& a, const KAProc& b)
{
    // Checked in both directions, so neither proc reads or overwrites a signal the other writes.
    // Inputs that both procs only read do not count against them.
    return writesNothingOf(a, b) && writesNothingOf(b, a);
}

// Whether a proc may share a side-by-side run with others of its class: a lane version that
// takes any procs of the class, and none of the shared noise, whose draws would then need seeds
// planned for each.
bool runsInLanes(const KAProc& p)
{
    // Containers are excluded because they run their own operations and offer no lane version of
    // their own.
    return !p.isContainer() && p.hasLaneProcess() && !p.drawsSharedNoise() &&
           p.contract().has(KAProcContract::lanesOfAnyProcs);
}
} // namespace

namespace ka
{
namespace detail
{
// Named by the factory, so that this unit and its registration are in every program.
extern const int kContainerUnit;
const int kContainerUnit = 0;
} // namespace detail
} // namespace ka

KAContainerBase::~KAContainerBase() = default;

// factory_ is a reference, bound here once to the single factory for the container's whole life.
KAProcContainer::KAProcContainer() : factory_(KAProcFactory::theFactory()) {}

KAProcContainer::~KAProcContainer() = default;

// The counter lives in the root, so every container under one root draws on one budget. When there
// is no root context, or the root is not a KAProcContainer, the container's own counter is used
// instead.
int& KAProcContainer::graphProcCount()
{
    auto* root = dynamic_cast<KAProcContainer*>(getRootContext());
    return root != nullptr ? root->procCount_ : procCount_;
}

KAProc* KAProcContainer::createCountedProc(ka::Symbol className)
{
    // Taken by reference, so the increment below reaches the shared counter. The counter grows
    // only when creation succeeds, so a failed class name uses no budget. Nothing here ever lowers
    // it.
    int& count = graphProcCount();
    if (count >= kMaxProcsPerGraph)
    {
        debug() << "KAProcContainer: newProc: more than " << kMaxProcsPerGraph
                << " procs in the graph of " << getName() << "!\n";
        return nullptr;
    }
    KAProc* p = factory_.createProc(className, this);
    if (p != nullptr) ++count;
    return p;
}

// A class with a variable list gets 0 from the class, so its ports are left as they are.
// Otherwise, a class listing inputs "in" and "gain" gets at least 2 inputs. Outputs are only ever
// grown here, never shrunk.
void KAProcContainer::sizePortsFromClass(KAProc& p)
{
    KAProcInfoBase& info = p.procInfo();
    p.ensureInputs(info.hasVariableInputs() ? 0 : info.getInputNames().size());
    const int outputs = info.hasVariableOutputs() ? 0 : info.getOutputNames().size();
    if (p.getNumOutputs() < outputs) p.resizeOutputs(outputs);
}

// ---------------------------------------------------------------------------------------------
// Procs by name

KAProc* KAProcContainer::newProc(ka::Symbol className, ka::Symbol name)
{
    // The proc is named and cleared but not stored. The caller receives the raw pointer and must
    // place it in procs_ (as addProc does) or own it some other way.
    KAProc* p = createCountedProc(className);
    if (p == nullptr)
    {
        debug() << "KAProcContainer: newProc: couldn't create!\n";
        return nullptr;
    }
    p->setName(name);
    p->clear();
    return p;
}

int KAProcContainer::addProc(ka::Symbol className, ka::Symbol name)
{
    // The name is checked before anything is created, so a rejected duplicate costs nothing from
    // the graph's proc budget.
    if (procs_.count(name) != 0)
    {
        debug() << "KAProcContainer: addProc: name " << name << " already in use!\n";
        return nameInUseErr;
    }
    KAProc* p = newProc(className, name);
    if (p == nullptr) return newProcErr;
    // procs_ owns the proc by name. procList_ keeps non-owning pointers in the order procs were
    // added, and setEnabled walks that list. Ports are sized only after the proc is stored.
    procs_[name].reset(p);
    procList_.push_back(p);
    sizePortsFromClass(*p);
    return OK;
}

int KAProcContainer::addProcAfter(ka::Symbol className, ka::Symbol name, ka::Symbol after)
{
    // Both names are checked before creation, so a failure here creates no proc and leaves both
    // lists as they were.
    if (procs_.count(after) == 0)
    {
        debug() << "KAProcContainer::addProcAfter: " << after << " not found in container "
                << getName() << "!\n";
        return 22;
    }
    if (procs_.count(name) != 0)
    {
        debug() << "KAProcContainer: addProcAfter: name " << name << " already in use!\n";
        return nameInUseErr;
    }
    KAProc* p = newProc(className, name);
    if (p == nullptr) return newProcErr;
    procs_[name].reset(p);
    // after is known to be in procs_, so it is normally found in the list as well. If it is not
    // found, position stays at end, the increment is skipped and the proc is appended.
    auto position = std::find_if(procList_.begin(), procList_.end(),
                                 [after](KAProc* q) { return q->getName() == after; });
    if (position != procList_.end()) ++position;
    procList_.insert(position, p);
    sizePortsFromClass(*p);
    return OK;
}

KAProc* KAProcContainer::findOwnProc(ka::Symbol name) const
{
    // Looks only at this container's own map; names are not split into paths here, unlike getProc.
    const auto found = procs_.find(name);
    return found != procs_.end() ? found->second.get() : nullptr;
}

void KAProcContainer::insertOwnProc(std::unique_ptr<KAProc> proc)
{
    // A null pointer is ignored. The map key comes from the proc's own name, so that name must be
    // set before this call.
    if (proc == nullptr) return;
    KAProc* p = proc.get();
    procs_[p->getName()] = std::move(proc);
    procList_.push_back(p);
}

KAProc* KAProcContainer::getProc(const ka::Path& path)
{
    // Walks the path one name per level. For example, "voice/osc" finds "voice" here and then asks
    // it for "osc". An empty path, or an unknown head, gives null; a head that is not a container
    // gives null with a message.
    if (path.getCount() == 0) return nullptr;
    const auto found = procs_.find(path[0]);
    if (found == procs_.end()) return nullptr;
    KAProc* p = found->second.get();
    if (path.getCount() == 1) return p;
    if (auto* container = dynamic_cast<KAContainerBase*>(p);
        container != nullptr && p->isContainer())
        return container->getProc(path.tail());
    debug() << "ack, head proc in name is not container!\n";
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Connections

void KAProcContainer::addPipe(const ka::Path& src, ka::Symbol output, const ka::Path& dst,
                              ka::Symbol input)
{
    // Both paths are resolved from this container. Only the port indices are recorded here; the
    // header says signals are connected at compile.
    KAProc* s = getProc(src);
    KAProc* d = getProc(dst);
    if (s == nullptr || d == nullptr)
    {
        debug() << "KAProcContainer::addPipe failed";
        if (s == nullptr) debug() << ": no src proc " << src << " in container " << getName();
        if (d == nullptr) debug() << ": no dest proc " << dst << " in container " << getName();
        debug() << "\n";
        return;
    }
    // An index of 0 means the port name is unknown or oversized. The pipe is stored only when both
    // ports are found; otherwise each missing side is reported.
    const int o = checkedPort(s->getOutputIndex(output));
    const int i = checkedPort(d->getInputIndex(input));
    if (o != 0 && i != 0)
    {
        auto pipe = std::make_shared<KAPipe>();
        pipe->src = s;
        pipe->output = o;
        pipe->dst = d;
        pipe->input = i;
        pipes_.push_back(std::move(pipe));
        return;
    }
    debug() << "KAProcContainer::addPipe failed";
    if (o == 0)
        debug() << ": no src output " << output << " of proc " << src << " in container "
                << getName();
    if (i == 0)
        debug() << ": no dest input " << input << " of proc " << dst << " in container "
                << getName();
    debug() << "\n";
}

int KAProcContainer::connectProcs(KAProc* src, int output, KAProc* dst, int input)
{
    // Checks run in this order: null procs (22), different contexts (connectScopeErr), port 0
    // (19), and a missing source output (noInputErr). dst's inputs are grown to reach input before
    // the signal is set.
    if (src == nullptr || dst == nullptr) return 22;
    if (src->getContext() != dst->getContext()) return connectScopeErr;
    if (output == 0 || input == 0) return 19;
    const KASignal* signal = src->getOutput(output);
    if (signal == nullptr) return noInputErr;
    dst->ensureInputs(input);
    return dst->setInput(input, *signal);
}

// ---------------------------------------------------------------------------------------------
// Published ports

void KAProcContainer::publishInput(const ka::Path& path, ka::Symbol input, ka::Symbol alias)
{
    // The record's index is its 1-based position in inputArray_, and the container's own inputs
    // grow to cover it. An alias used again points the map at the new record, while the old record
    // keeps its place in the array.
    KAProc* p = getProc(path);
    if (p == nullptr)
    {
        debug() << "KAProcContainer::publishInput: proc " << path << " not found in container "
                << getName() << "!\n";
        return;
    }
    const int port = checkedPort(p->getInputIndex(input));
    auto record = std::make_shared<KAPublishedInput>();
    record->alias = alias;
    record->index = static_cast<int>(inputArray_.size()) + 1;
    record->proc = p;
    record->port = port;
    p->ensureInputs(port);
    inputArray_.push_back(record);
    inputMap_[alias] = record;
    ensureInputs(static_cast<int>(inputArray_.size()));
}

void KAProcContainer::publishOutput(const ka::Path& path, ka::Symbol output, ka::Symbol alias)
{
    KAProc* p = getProc(path);
    if (p == nullptr)
    {
        debug() << "KAProcContainer::publishOutput: proc " << path << " not found in container "
                << getName() << "!\n";
        return;
    }
    // A port of 0 is refused here, unlike publishInput. The proc's outputs are grown before the
    // alias check, so a duplicate alias still leaves the proc with the larger output count.
    const int port = checkedPort(p->getOutputIndex(output));
    if (port == 0)
    {
        printErr(19);
        return;
    }
    if (p->getNumOutputs() < port) p->resizeOutputs(port);
    if (outputMap_.count(alias) != 0)
    {
        debug() << "KAProcContainer::publishOutput: alias " << alias
                << " already in map for container " << getName() << "!\n";
        return;
    }
    auto record = std::make_shared<KAPublishedOutput>();
    record->alias = alias;
    record->index = static_cast<int>(outputArray_.size()) + 1;
    record->proc = p;
    record->port = port;
    outputMap_[alias] = record;
    outputArray_.push_back(record);
    resizeOutputs(static_cast<int>(outputArray_.size()));
}

// Published port indices start at 1, which leaves 0 free to mean not found, as with a proc's own
// ports.
int KAProcContainer::getInputIndex(ka::Symbol alias)
{
    const auto found = inputMap_.find(alias);
    if (found == inputMap_.end())
    {
        debug() << "getInputIndex: input " << alias << " of proc " << getName() << " not found\n";
        return 0;
    }
    if (!found->second)
    {
        debug() << "getInputIndex: null ptr for input " << alias << " of proc " << getName()
                << "\n";
        return 0;
    }
    return found->second->index;
}

int KAProcContainer::getOutputIndex(ka::Symbol alias)
{
    const auto found = outputMap_.find(alias);
    if (found == outputMap_.end())
    {
        debug() << "KAProcContainer::getOutputIndex: output " << alias << " of proc " << getName()
                << " not found\n";
        return 0;
    }
    if (!found->second)
    {
        debug() << "KAProcContainer::getOutputIndex: null ptr for output " << alias << " of proc "
                << getName() << "\n";
        return 0;
    }
    return found->second->index;
}

// The signal is always stored on the container's own input first, then forwarded. For example, if
// published input 2 is "filt" port 1, then setInput(2, s) sets the container's input 2 and filt's
// input 1.
int KAProcContainer::setInput(int port, const KASignal& s)
{
    if (port == 0) return OK;
    if (port < 0 || port > getNumInputs()) return inputBoundsErr;
    KAProc::setInput(port, s);
    if (port > static_cast<int>(inputArray_.size())) return noInputErr;
    const KAPublishedInput& published = *inputArray_[static_cast<std::size_t>(port - 1)];
    if (published.proc == nullptr) return noInputErr;
    return published.proc->setInput(published.port, s);
}

void KAProcContainer::clearInput(int port)
{
    // The base clear runs for any port. Forwarding happens only for ports within the published
    // range.
    KAProc::clearInput(port);
    if (port >= 1 && port <= static_cast<int>(inputArray_.size()))
    {
        const KAPublishedInput& published = *inputArray_[static_cast<std::size_t>(port - 1)];
        if (published.proc != nullptr) published.proc->clearInput(published.port);
    }
}

// ---------------------------------------------------------------------------------------------
// Parameters

std::shared_ptr<KAPublishedParam> KAProcContainer::publishParam(const ka::Path& proc,
                                                                ka::Symbol param, ka::Symbol alias,
                                                                ka::Symbol type)
{
    // Parameter indices start at 0, unlike port indices. The index is the array size before the
    // push, so the first published parameter gets 0.
    auto p = std::make_shared<KAPublishedParam>(proc, param, alias, type,
                                                static_cast<int>(paramArray_.size()));
    paramArray_.push_back(p);
    paramMap_[alias] = p;
    return p;
}

void KAProcContainer::addParamAddress(const std::shared_ptr<KAPublishedParam>& param,
                                      const ka::Path& proc, ka::Symbol paramName)
{
    // A null parameter is ignored.
    if (param) param->addAddress(proc, paramName);
}

void KAProcContainer::setPublishedParam(int index, const KAProperty& value)
{
    // Indices outside 0 ... count - 1 are ignored silently, without a message.
    if (index < 0 || index >= static_cast<int>(paramArray_.size())) return;
    KAPublishedParam* p = paramArray_[static_cast<std::size_t>(index)].get();
    if (p == nullptr) return;
    p->setValueProperty(value);
    // Floats travel without touching the heap: the stored value is the limited one.
    const KAProperty stored =
        value.getType() == KAProperty::kFloat ? KAProperty(p->getValue()) : p->getValueProperty();
    // Each address is routed in the order it was added, and every address receives the same stored
    // value.
    for (const auto& address : p->getAddresses()) routeParam(address.proc, address.param, stored);
}

void KAProcContainer::routeParam(const ka::Path& path, ka::Symbol param, const KAProperty& value)
{
    // An empty path is reported with the null symbol standing as the name.
    if (path.getCount() == 0)
    {
        debug() << "KAProcContainer::routeParam: proc " << ka::Symbol()
                << " not found in container " << getName() << "!\n";
        return;
    }
    // Children are looked up before kThis, so a child actually named "this" receives the value,
    // not the container itself.
    const ka::Symbol head = path[0];
    const auto found = procs_.find(head);
    if (found != procs_.end())
    {
        KAProc* p = found->second.get();
        if (path.getCount() == 1)
            p->setParam(param, value);
        else if (auto* c = dynamic_cast<KAContainerBase*>(p); c != nullptr && p->isContainer())
            c->routeParam(path.tail(), param, value);
        else
            debug() << "ack, head proc in param address is not container!\n";
        return;
    }
    // Sets the container's own parameter through its info, then raises the params-changed flag.
    if (head == kThis)
    {
        procInfo().setParamProperty(param, value);
        setParamsChanged(true);
        return;
    }
    debug() << "KAProcContainer::routeParam: proc " << head << " not found in container "
            << getName() << "!\n";
}

std::shared_ptr<KAPublishedParam> KAProcContainer::getParamPtr(int index) const
{
    // Returns a shared_ptr copy, so the parameter stays alive for the caller even if the array
    // later changes.
    if (index < 0 || index >= static_cast<int>(paramArray_.size())) return {};
    return paramArray_[static_cast<std::size_t>(index)];
}

int KAProcContainer::getParamIndex(ka::Symbol alias) const
{
    const auto found = paramMap_.find(alias);
    // Gives -1 rather than 0 because 0 is a valid parameter index.
    if (found == paramMap_.end()) return -1;
    if (!found->second)
    {
        debug() << "KAProcContainer::getParamIndex: null param ptr for " << alias << "\n";
        return -1;
    }
    return found->second->getIndex();
}

float KAProcContainer::getParamByIndex(int index) const
{
    // A null entry inside the range is treated the same as an index out of range.
    if (index < 0 || index >= static_cast<int>(paramArray_.size()) ||
        !paramArray_[static_cast<std::size_t>(index)])
    {
        debug() << "KAProcContainer::getParamByIndex *** param index out of range!\n";
        return 0.0f;
    }
    return paramArray_[static_cast<std::size_t>(index)]->getValue();
}

float KAProcContainer::getParam(ka::Symbol alias)
{
    const auto found = paramMap_.find(alias);
    // An alias that is not published falls back to the container's own parameter of that name.
    if (found == paramMap_.end()) return procInfo().getFloatParam(alias);
    if (!found->second)
    {
        debug() << "KAProcContainer::getParam: null param ptr for " << alias << "\n";
        return 0.0f;
    }
    return found->second->getValue();
}

// ---------------------------------------------------------------------------------------------
// Signal taps

int KAProcContainer::addSignalBuffers(const ka::Path& path, ka::Symbol output, ka::Symbol alias,
                                      int mode, int length, int frameSize)
{
    // head is computed safely for an empty path before the lookup; the condition below then
    // rejects both an empty path and an unknown head.
    const ka::Symbol head = path.getCount() > 0 ? path[0] : ka::Symbol();
    const auto found = procs_.find(head);
    if (path.getCount() == 0 || found == procs_.end())
    {
        debug() << "KAProcContainer::addSignalBuffers: proc " << head << " not found in container "
                << getName() << "!\n";
        return 0;
    }
    KAProc* p = found->second.get();
    // A longer path hands the whole request to the child container. The result is always 0,
    // whatever the child does.
    if (path.getCount() > 1)
    {
        if (auto* c = dynamic_cast<KAContainerBase*>(p); c != nullptr && p->isContainer())
            c->addSignalBuffers(path.tail(), output, alias, mode, length, frameSize);
        else
            debug() << "KAProcContainer::addSignalBuffers: ack, head proc " << head
                    << " is not container!\n";
        return 0;
    }

    // The tapped path is just the head name, resolved relative to this container when the tap is
    // added.
    const ka::Path tapped(head);
    // With output "out*" and alias "tap*", taps are made for out1/tap1, out2/tap2 and so on, up to
    // the root's voice count. The loop stops at the first missing output, so 4 voices and only
    // out1 and out2 give 2 taps. Each tap is inserted directly after the tapped proc, so the list
    // ends up as proc, tap2, tap1.
    if (output.endsWith(ka::Symbol("*")))
    {
        const ka::Symbol outBase = ka::textUtils::stripFinalCharacter(output);
        const ka::Symbol aliasBase = ka::textUtils::stripFinalCharacter(alias);
        // Falls back to this container when no root context is set.
        const KADSPContext* root = getRootContext() != nullptr ? getRootContext() : this;
        const int voices = root->getMaxVoices();
        for (int v = 1; v <= voices; ++v)
        {
            const ka::Symbol out = ka::textUtils::addFinalNumber(outBase, v);
            if (checkedPort(p->getOutputIndex(out)) == 0) break;
            addBufferProcAfter(tapped, out, ka::textUtils::addFinalNumber(aliasBase, v), mode,
                               length, frameSize);
        }
    }
    else
    {
        addBufferProcAfter(tapped, output, alias, mode, length, frameSize);
    }
    return 0;
}

int KAProcContainer::addBufferProcAfter(const ka::Path& path, ka::Symbol output,
                                        ka::Symbol bufferName, int mode, int length, int frameSize)
{
    // Any addProcAfter error, such as name in use, failed creation or a missing tapped proc, is
    // returned before any parameter is set.
    const int err =
        addProcAfter(kRingBuffer, bufferName, path.getCount() > 0 ? path[0] : ka::Symbol());
    if (err != OK) return err;
    if (KAProc* r = getProc(ka::Path(bufferName)))
    {
        // A description may ask for any size; a tap never takes more than these.
        const int safeLength = clampInt(length, 1, kMaxTapLength);
        const int safeFrameSize = clampInt(frameSize, 1, kMaxTapFrameSize);
        if (safeLength != length || safeFrameSize != frameSize)
            debug() << "KAProcContainer::addBufferProcAfter: tap " << bufferName << " of length "
                    << length << " and frame size " << frameSize << " limited to " << safeLength
                    << " and " << safeFrameSize << "!\n";
        // The parameters are set before setup so that setup sees them. The pipe from the tapped
        // output into the tap's "in" is recorded last.
        r->setParam(kFrameSize, KAProperty(static_cast<float>(safeFrameSize)));
        r->setParam(kLength, KAProperty(static_cast<float>(safeLength)));
        r->setParam(kMode, KAProperty(static_cast<float>(mode)));
        r->setup();
        addPipe(path, output, ka::Path(bufferName), kIn);
    }
    return OK;
}

void KAProcContainer::gatherSignalBuffers(const ka::Path& path, ka::Symbol alias,
                                          std::vector<KAProc*>& taps)
{
    // Uses the same path walk as addSignalBuffers, so it finds taps at the level where they were
    // added.
    const ka::Symbol head = path.getCount() > 0 ? path[0] : ka::Symbol();
    const auto found = procs_.find(head);
    if (path.getCount() == 0 || found == procs_.end())
    {
        debug() << "KAProcContainer::gatherSignalBuffers: proc " << head
                << " not found in container " << getName() << "!\n";
        return;
    }
    KAProc* p = found->second.get();
    auto* pContainer = dynamic_cast<KAContainerBase*>(p);
    if (path.getCount() > 1)
    {
        if (pContainer != nullptr && p->isContainer())
            pContainer->gatherSignalBuffers(path.tail(), alias, taps);
        else
            debug() << "KAProcContainer::gatherSignalBuffers: ack, head proc " << head
                    << " is not container!\n";
        return;
    }

    // The taps sit beside the tapped proc, in the container whose context it runs in.
    auto* owner = dynamic_cast<KAProcContainer*>(p->getContext());
    // Falls back to this container when the proc's context is not a KAProcContainer.
    if (owner == nullptr) owner = this;
    // The wildcard collects tap1, tap2 and so on until the first missing name, so a gap in the
    // numbering ends the search.
    if (alias.endsWith(ka::Symbol("*")))
    {
        const ka::Symbol aliasBase = ka::textUtils::stripFinalCharacter(alias);
        const KADSPContext* root = getRootContext() != nullptr ? getRootContext() : this;
        const int voices = root->getMaxVoices();
        for (int v = 1; v <= voices; ++v)
        {
            const auto tap = owner->procs_.find(ka::textUtils::addFinalNumber(aliasBase, v));
            if (tap == owner->procs_.end()) break;
            taps.push_back(tap->second.get());
        }
    }
    else
    {
        const auto tap = owner->procs_.find(alias);
        if (tap != owner->procs_.end()) taps.push_back(tap->second.get());
    }
}

// ---------------------------------------------------------------------------------------------
// Roots and state

void KAProcContainer::makeRoot(ka::Symbol name)
{
    // The context and the root context are both set to the container itself, which is exactly what
    // isRoot tests.
    setName(name);
    setContext(this);
    setRootContext(this);
}

bool KAProcContainer::isRoot() const
{
    // The cast compares against the address of the KADSPContext base, which under multiple
    // inheritance may differ from the address of the whole object.
    return getContext() == static_cast<const KADSPContext*>(this);
}

void KAProcContainer::setEnabled(bool enabled)
{
    // Walks procList_, which holds all added procs rather than only compiled operations. Children
    // are set before the container's own flag; the release store pairs with the acquire load in
    // isEnabled.
    for (KAProc* p : procList_)
        if (p->isContainer())
            if (auto* context = dynamic_cast<KADSPContext*>(p)) context->setEnabled(enabled);
    enabled_.store(enabled, std::memory_order_release);
}

void KAProcContainer::countEnabledProcs(int& count)
{
    // A disabled container adds nothing, and neither does anything below it. Only compiled
    // operations are counted.
    if (!isEnabled()) return;
    count += static_cast<int>(operations_.size());
    for (KAProc* op : operations_)
        if (op->isContainer())
            if (auto* c = dynamic_cast<KAProcContainer*>(op)) c->countEnabledProcs(count);
}

// ---------------------------------------------------------------------------------------------
// Preparation and processing

int KAProcContainer::prepareToProcess()
{
    // Without a context, the vector size becomes 0 and the rate becomes -1.
    const KADSPContext* context = getContext();
    const int vectorSize = context != nullptr ? context->getVectorSize() : 0;
    const float rate = context != nullptr ? context->getSampleRate() : -1.0f;
    setVectorSize(vectorSize);
    setSampleRate(rate);
    // The clock step that beginVector adds once per vector comes from the rate, converted to an
    // int by saturatingFloatToInt.
    vectorTime_ = ka::vectorTime(ka::saturatingFloatToInt(rate, 0));

    int err = OK;
    // The first failing operation stops the loop, so later operations stay unprepared. Outputs,
    // buffers, lane planning and the clock are still handled before the error is printed.
    for (KAProc* op : operations_)
    {
        err = op->prepareToProcess();
        if (err != OK) break;
    }

    // The container's outputs hold what its published procs write: keep their rows, so that a
    // taller signal is never cut under the proc that writes it.
    for (int port = 1; port <= getNumOutputs(); ++port)
    {
        KASignal* out = getOutput(port);
        // Outputs with a rate of -1 are left as they are. For example, a 2-row output at vector
        // size 256 becomes 256 x 2 x 1, and a height of 0 becomes 1.
        if (out == nullptr || out->getRate() == -1.0f) continue;
        out->setDims(vectorSize, std::max(1, out->getHeight()), 1);
        out->setRate(rate);
    }
    // Pool buffers are only widened, never narrowed. allocBuffer makes them 64 wide, so a vector
    // size of 512 widens them while 32 leaves them at 64.
    for (const auto& buffer : bufferPool_)
        if (buffer->getWidth() < vectorSize)
            buffer->setDims(vectorSize, std::max(1, buffer->getHeight()), 1);

    planLaneRuns();
    getClock().stop();
    if (err != OK) printErr(err);
    return err;
}

void KAProcContainer::planLaneRuns()
{
    // Only neighbours join a run, so nothing between them is reordered: the later ones run
    // in step with the first, which is only right when no member writes what another touches.
    const std::size_t count = operations_.size();
    // Every operation starts out alone with its idle state reset. Only operations that report
    // mayIdle start as kAwake; all others stay kNeverIdle.
    laneRuns_.assign(count, 1);
    idleStates_.assign(count, kNeverIdle);
    for (std::size_t k = 0; k < count; ++k)
        if (operations_[k]->mayIdle()) idleStates_[k] = kAwake;
    // A snapshot of the wake count, which process compares against to decide when to wake skipped
    // operations.
    idleWake_ = getEngineCounts().wakes.get();
    for (std::size_t k = 0; k < count;)
    {
        KAProc* first = operations_[k];
        std::size_t end = k + 1;
        // A run grows while the next operation has the same dynamic type, can run in lanes, is
        // independent of every member so far and the run stays below kMaxLanes. For classes A, A,
        // B, A, all lane-capable, laneRuns_ becomes 2, 0, 1, 1: the last A runs alone because B
        // breaks the adjacency.
        if (runsInLanes(*first))
            while (end < count && end - k < static_cast<std::size_t>(KAProc::kMaxLanes))
            {
                KAProc* next = operations_[end];
                if (typeid(*next) != typeid(*first) || !runsInLanes(*next)) break;
                bool apart = true;
                for (std::size_t j = k; j < end && apart; ++j)
                    apart = independent(*operations_[j], *next);
                if (!apart) break;
                ++end;
            }
        laneRuns_[k] = static_cast<int>(end - k);
        for (std::size_t j = k + 1; j < end; ++j) laneRuns_[j] = 0;
        k = end;
    }
}

void KAProcContainer::process()
{
    // A disabled container skips everything, including the clock advance and publishing outputs.
    if (!isEnabled()) return;
    beginVector();
    // A size mismatch means the runs were not planned since compile, so every operation runs alone
    // in order.
    if (laneRuns_.size() == operations_.size())
    {
        // All-zero seeds are enough because runsInLanes never admits a proc that draws shared
        // noise.
        static constexpr std::uint32_t kNoSeeds[KAProc::kMaxLanes] = {};
        const std::size_t count = operations_.size();
        std::uint8_t* idle = idleStates_.data();
        const ka::ChangeCount& wakes = getEngineCounts().wakes;
        for (std::size_t k = 0; k < count;)
        {
            const int run = laneRuns_[k];
            // Idle skipping applies only to operations that run alone; members of a lane run
            // always run.
            if (run == 1 && idle[k] != kNeverIdle)
            {
                // Something an idle operation waits for may have changed since it was last
                // asked, even by an operation before it in this vector: every skipped one runs
                // again, and is skipped again only once it says it is idle.
                const std::uint32_t wake = wakes.get();
                if (wake != idleWake_)
                {
                    idleWake_ = wake;
                    for (std::size_t j = 0; j < count; ++j)
                        if (idle[j] == kIdle) idle[j] = kAwake;
                }
                KAProc* op = operations_[k];
                // An operation marked kIdle is skipped. An awake one runs and is marked kIdle once
                // it reports isIdle.
                if (idle[k] == kAwake)
                {
                    op->process();
                    if (op->isIdle()) idle[k] = kIdle;
                }
                ++k;
                continue;
            }
            KAProc* const* first = operations_.data() + k;
            // Checked again at every vector: a port connected since preparation may have
            // joined the signals of two members.
            bool apart = run > 1;
            for (int a = 0; a < run && apart; ++a)
                for (int b = a + 1; b < run && apart; ++b)
                    apart = independent(*first[a], *first[b]);
            if (apart)
            {
                first[0]->processLanes(first, kNoSeeds, run);
                k += static_cast<std::size_t>(run);
            }
            else
            {
                // When the members are no longer independent, only the first runs here. Each
                // following member has a laneRuns_ entry of 0, so apart starts false for it and it
                // also runs alone, in its original order.
                first[0]->process();
                ++k;
            }
        }
    }
    else
    {
        for (KAProc* op : operations_) op->process();
    }
    // Published outputs are copied only after every operation has run, so they hold this vector's
    // results.
    publishOutputs();
}

void KAProcContainer::beginVector()
{
    // Advances the clock by the step computed in prepareToProcess, once per vector and before any
    // operation runs.
    getClock().advance(vectorTime_);
}

KAProcContract KAProcContainer::contract() const
{
    // A container runs its operations itself: it promises only what a runner around it must
    // plan for, the noise they draw.
    for (const KAProc* op : operations_)
        if (op->drawsSharedNoise()) return {KAProcContract::drawsNoise};
    return {};
}

int KAProcContainer::getSharedNoiseSteps() const
{
    // A disabled container draws no steps, and its operations are not asked.
    if (!isEnabled()) return 0;
    int steps = 0;
    for (const KAProc* op : operations_) steps += op->getSharedNoiseSteps();
    return steps;
}

void KAProcContainer::publishOutputs()
{
    // Limited by both the number of published outputs and getOutputChannels, which the header says
    // the engine overrides. Published index i + 1 goes to the container's output i + 1; no copy is
    // made when both are the same signal.
    const int count = std::min(static_cast<int>(outputArray_.size()), getOutputChannels());
    for (int i = 0; i < count; ++i)
    {
        const KAPublishedOutput& published = *outputArray_[static_cast<std::size_t>(i)];
        const KASignal* source =
            published.proc != nullptr ? published.proc->getOutput(published.port) : nullptr;
        KASignal* destination = i < getNumOutputs() ? outputAt(i + 1) : nullptr;
        if (source != nullptr && destination != nullptr && source != destination)
            destination->copyFrom(*source);
    }
}

void KAProcContainer::clear()
{
    // Acts only on compiled operations, so a container that has not been compiled clears nothing.
    for (KAProc* op : operations_) op->clearProc();
}

KASignal* KAProcContainer::allocBuffer(int height)
{
    // The height is clamped to 1 ... kMaxFrameHeight, so 10000 becomes 4096. Width starts at 64
    // until prepareToProcess widens it. The pool keeps the buffer, so the returned pointer stays
    // valid while the container holds it.
    auto buffer = std::make_shared<KASignal>(64, clampInt(height, 1, kMaxFrameHeight), 1);
    buffer->setRate(getSampleRate());
    buffer->reportChangesTo(&getEngineCounts().settledChanges);
    bufferPool_.push_back(buffer);
    return buffer.get();
}

// ---------------------------------------------------------------------------------------------
// Dumps

void KAProcContainer::dumpGraph(int indent)
{
    // Walks the compiled operations, not procList_, and dumps child containers recursively one
    // indent deeper.
    dumpProc(indent);
    const char* spaces = ka::textUtils::spaceStr(indent);
    debug() << spaces << "null input: (" << static_cast<const void*>(&getNullInput()) << ") \n";
    debug() << spaces << "null output: (" << static_cast<const void*>(&getNullOutput()) << ") \n";
    debug() << spaces << "ops list: " << static_cast<int>(operations_.size()) << " elements: \n";
    for (std::size_t i = 0; i < operations_.size(); ++i)
    {
        debug() << spaces << static_cast<int>(i) << ":\n";
        KAProc* op = operations_[i];
        auto* c = dynamic_cast<KAContainerBase*>(op);
        if (c != nullptr && op->isContainer())
            c->dumpGraph(indent + 1);
        else
            op->dumpProc(indent + 1);
    }
}
