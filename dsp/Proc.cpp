// The proc base: ports, preparation, parameters, dumps and error lines.
#include "dsp/Proc.h"

#include "core/MathUtils.h"
#include "core/Noise.h"
#include "core/Simd.h"
#include "core/TextStream.h"
#include "core/TextUtils.h"

namespace
{
// What unconnected inputs of a proc without a context read: one vector of zeros, never written.
const KASignal& contextlessNullInput()
{
    // Built once, on the first call, and shared by every proc without a context; being const, no
    // proc writes into it.
    static const KASignal zeros(64, 1, 1);
    return zeros;
}

// Writes one port line of a dump: "[i] (null)  " or "[i] (<address>)  " per port.
template <typename Signal>
void dumpPorts(const KAPortList<Signal*>& ports, const KASignal* null)
{
    if (ports.empty())
    {
        debug() << "(none)";
        return;
    }
    for (std::size_t i = 0; i < ports.size(); ++i)
    {
        // Ports are printed from 1, matching the numbering setInput and setOutput take.
        debug() << "[" << static_cast<int>(i + 1) << "] ";
        const KASignal* s = ports[i];
        // An empty port and a port that points at the context's null signal both print as
        // "(null)", since prepareToProcess points unconnected inputs at that signal.
        if (s == nullptr || s == null)
            debug() << "(null)  ";
        else
            debug() << "(" << static_cast<const void*>(s) << ")  ";
    }
}
} // namespace

const char* KAProc::getErrorName(int code)
{
    switch (code)
    {
    case OK:
        return "OK";
    case memErr:
        return "memErr";
    case inputBoundsErr:
        return "inputBoundsErr";
    case inputOccupiedErr:
        return "inputOccupiedErr";
    case inputRateErr:
        return "inputRateErr";
    case noInputErr:
        return "noInputErr";
    case inputMismatchErr:
        return "inputMismatchErr";
    case fractionalBlockSizeErr:
        return "fractionalBlockSizeErr";
    case connectScopeErr:
        return "connectScopeErr";
    case nameInUseErr:
        return "nameInUseErr";
    case headNotContainerErr:
        return "headNotContainerErr";
    case nameNotFoundErr:
        return "nameNotFoundErr";
    case fileOpenErr:
        return "fileOpenErr";
    case newProcErr:
        return "newProcErr";
    case docSyntaxErr:
        return "docSyntaxErr";
    case SSE2RequiredErr:
        return "SSE2RequiredErr";
    // printErr falls back to printing the number when no name comes back.
    default:
        return nullptr;
    }
}

KASignal& KAProc::getNullOutputSignal()
{
    // Constructed on the first call; every caller gets the same object.
    static KASignal null;
    return null;
}

KAProc::~KAProc() = default;

bool KAProc::hasLaneProcess() const
{
    // Both the build flag and the class's lanes promise must hold, so a class that promises lanes
    // still runs sequentially in a build without SSE2.
    return VELKO_SSE2 && contract().has(KAProcContract::lanes);
}

void KAProc::processLanes(KAProc* const* procs, const std::uint32_t* noiseSeeds, int count)
{
    for (int k = 0; k < count; ++k)
    {
        // Seeding just before each proc gives proc k exactly the noise it would draw alone; procs
        // that draw no noise leave the shared state untouched.
        if (procs[k]->drawsSharedNoise()) ka::globalNoise().seed = noiseSeeds[k];
        procs[k]->process();
    }
}

bool KAProc::runsLanesWith(const KAProc&) const
{
    return false;
}

void KAProc::processLanesWith(KAProc* const* procs, const std::uint32_t* noiseSeeds,
                              KAProc* const* nextProcs, const std::uint32_t* nextSeeds, int count)
{
    // Calling through procs[0] reaches the class's own processLanes. The whole first batch runs
    // before any of nextProcs, the order in which next reads this proc's output.
    procs[0]->processLanes(procs, noiseSeeds, count);
    nextProcs[0]->processLanes(nextProcs, nextSeeds, count);
}

int KAProc::prepareToProcess()
{
    // Without a context the outputs get rate -1 and 0 columns.
    const float rate = context_ != nullptr ? context_->getSampleRate() : -1.0f;
    const int vectorSize = context_ != nullptr ? context_->getVectorSize() : 0;
    const KASignal& nullInput =
        context_ != nullptr ? context_->getNullInput() : contextlessNullInput();

    // After this, process() may read every in(port) without a null check.
    for (std::size_t i = 0; i < inputs_.size(); ++i)
        if (inputs_[i] == nullptr) inputs_[i] = &nullInput;

    for (std::size_t i = 0; i < outputs_.size(); ++i)
    {
        const int port = static_cast<int>(i + 1);
        KASignal* output = outputs_[i];
        // A missing output is reported and skipped instead of failing preparation.
        if (output == nullptr)
        {
            debug() << "KAProc::prepareToProcess: null output " << port << " for " << name_
                    << "! \n";
            continue;
        }
        output->setRate(rate);
        // A null result from setDims is treated as an allocation failure: the later outputs stay
        // unsized and resize() is not called.
        if (output->setDims(vectorSize, getOutputHeight(port), 1) == nullptr) return memErr;
    }

    const int err = resize();
    // Raised after resize(), so process() rereads every parameter against the new buffers; this
    // also wakes idle procs.
    setParamsChanged(true);
    return err;
}

void KAProc::clearInputs()
{
    for (std::size_t i = 0; i < inputs_.size(); ++i) inputs_[i] = nullptr;
    // A held proc must look at the signals its ports reach now.
    noteInputsChanged();
}

void KAProc::clearInput(int port)
{
    // An out-of-range port changes no input but still moves the settled-change count.
    if (port >= 1 && port <= getNumInputs()) inputs_[static_cast<std::size_t>(port - 1)] = nullptr;
    noteInputsChanged();
}

int KAProc::setInput(int port, const KASignal& s)
{
    // Port 0 returns before anything is noted, so held procs are not disturbed.
    if (port == 0) return OK;
    // Negative ports are rejected here too; the inputs never grow, so callers use ensureInputs
    // first.
    if (port < 0 || port > getNumInputs()) return inputBoundsErr;
    inputs_[static_cast<std::size_t>(port - 1)] = &s;
    noteInputsChanged();
    return OK;
}

void KAProc::setParam(ka::Symbol name, const KAProperty& value)
{
    procInfo().setParamProperty(name, value);
    setParamsChanged(true);
}

ka::Text KAProc::getTextParam(ka::Symbol name)
{
    return procInfo().readTextParam(name);
}

const KASignal& KAProc::getSignalParam(ka::Symbol name)
{
    return procInfo().readSignalParam(name);
}

int KAProc::getInputIndex(ka::Symbol name)
{
    KAProcInfoBase& info = procInfo();
    // Both branches give 0 when nothing matches, and the check below reports it. In the fixed
    // branch, adding one turns the list position into a port number.
    const int index = info.hasVariableInputs() ? ka::textUtils::getFinalNumber(name)
                                               : info.getInputNames().indexOf(name) + 1;
    if (index == 0)
        debug() << "KAProc::getInputIndex: proc " << name_ << " has no input " << name << "\n";
    return index;
}

int KAProc::getOutputIndex(ka::Symbol name)
{
    KAProcInfoBase& info = procInfo();
    const int index = info.hasVariableOutputs() ? ka::textUtils::getFinalNumber(name)
                                                : info.getOutputNames().indexOf(name) + 1;
    if (index == 0) debug() << "KAProc::getOutputIndex: null output index!\n";
    return index;
}

void KAProc::resizeInputs(int n)
{
    // The limit is checked before clamping: resizeInputs(5000) prints and leaves the count
    // unchanged, while resizeInputs(-3) leaves no inputs.
    if (n > kMaxPorts)
    {
        debug() << "KAProc::resizeInputs: " << n << " inputs for " << name_ << " is too many!\n";
        return;
    }
    inputs_.resize(static_cast<std::size_t>(n < 0 ? 0 : n), nullptr);
    noteInputsChanged();
}

void KAProc::resizeOutputs(int n)
{
    if (n > kMaxPorts)
    {
        debug() << "KAProc::resizeOutputs: " << n << " outputs for " << name_ << " is too many!\n";
        return;
    }
    outputs_.resize(static_cast<std::size_t>(n < 0 ? 0 : n), nullptr);
    // Changing the output count also moves the settled-change count that held procs watch.
    noteInputsChanged();
}

void KAProc::dumpProc(int indent)
{
    const char* spaces = ka::textUtils::spaceStr(indent);
    debug() << spaces << name_ << " (" << procInfo().getClassName() << " "
            << static_cast<const void*>(this) << ")";
    // The enabled state is printed only for containers that have a context.
    if (isContainer() && context_ != nullptr)
        debug() << (context_->isProcEnabled(this) ? " [ENABLED] " : " [DISABLED] ");
    debug() << "\n";

    debug() << spaces << "inputs: ";
    // Passing the context's null signals lets ports that point at them print as "(null)"; without
    // a context only empty ports do.
    dumpPorts(inputs_, context_ != nullptr ? &context_->getNullInput() : nullptr);
    debug() << "\n";

    debug() << spaces << "outputs: ";
    dumpPorts(outputs_, context_ != nullptr ? &context_->getNullOutput() : nullptr);
    debug() << "\n";
}

void KAProc::ensureInputs(int n)
{
    // A call with n at or below the current count changes nothing, so connecting to a low port
    // never drops higher ones.
    if (n > getNumInputs()) resizeInputs(n);
}

int KAProc::getOutputHeight(int)
{
    return 1;
}

void KAProc::setOutput(int port, KASignal* s)
{
    if (port < 1 || port > kMaxPorts) return;
    // With 2 outputs, setOutput(6, s) grows to 6, and ports 3 to 5 start empty.
    if (port > getNumOutputs()) resizeOutputs(port);
    outputs_[static_cast<std::size_t>(port - 1)] = s;
    // A buffer handed to another writer may no longer be taken for settled by its old one; the
    // container's compile names sole writers again once every port has its buffer.
    if (s != nullptr && s->getSoleWriter() != nullptr) s->setSoleWriter(nullptr);
    // A proc idle on the output it had must look at the new one.
    wakeIdleProcs();
}

bool KAProc::hasOutput(int port) const
{
    return port >= 1 && port <= getNumOutputs() &&
           outputs_[static_cast<std::size_t>(port - 1)] != nullptr;
}

void KAProc::clearProc()
{
    for (std::size_t i = 0; i < outputs_.size(); ++i)
        if (outputs_[i] != nullptr) outputs_[i]->fill(0.0f);
    clear();
}

ka::Symbol KAProc::getNameWithCopyIndex() const
{
    // Copy 0 keeps the bare name.
    return copyIndex_ == 0 ? name_ : ka::textUtils::addFinalNumber(name_, copyIndex_);
}

float KAProc::getContextSampleRate() const
{
    return context_ != nullptr ? context_->getSampleRate() : -1.0f;
}

float KAProc::getContextInverseSampleRate() const
{
    return context_ != nullptr ? context_->getInverseSampleRate() : -1.0f;
}

void KAProc::printErr(int code) const
{
    debug() << "*** proc " << name_ << " error: ";
    if (code == inputBoundsErr)
        debug() << "inputBoundsErr\n"
                << "wha\n";
    else if (const char* text = getErrorName(code))
        debug() << text << "\n";
    else
        debug() << "unknown error " << code << "\n";
}

int KAProc::getIntParam(ka::Symbol name, int nanValue)
{
    // For example, 3.7 gives 3 and -2.9 gives -2.
    return ka::saturatingFloatToInt(getFloatParam(name), nanValue);
}

const KASignal* KAProc::getInput(int port) const
{
    // Unlike in(), this checks the range; before preparation an unconnected input still reads null
    // here.
    return port >= 1 && port <= getNumInputs() ? inputs_[static_cast<std::size_t>(port - 1)]
                                               : nullptr;
}

KASignal* KAProc::getOutput(int port) const
{
    return port >= 1 && port <= getNumOutputs() ? outputs_[static_cast<std::size_t>(port - 1)]
                                                : nullptr;
}
