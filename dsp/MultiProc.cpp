// The multi-copy proc: forwarding to the copies, summing their outputs.
#include "dsp/MultiProc.h"

#include "core/TextStream.h"
#include "core/TextUtils.h"
#include "dsp/ProcContainer.h"

#include <algorithm>

namespace
{
// The wildcard input and output names let a port of any name be declared on the wrapper; which
// ports actually exist follows the template through getInputIndex and getOutputIndex.
KAProcRegistryEntry<KAMultiProc> entry("multiproc");
KAProcInput<KAMultiProc> anyInput("*");
KAProcOutput<KAMultiProc> anyOutput("*");
} // namespace

namespace ka
{
namespace detail
{
// Named by the factory, so that this unit and its registration are in every program.
extern const int kMultiProcUnit;
const int kMultiProcUnit = 0;
} // namespace detail
} // namespace ka

KAMultiProc::KAMultiProc() = default;

KAMultiProc::~KAMultiProc() = default;

KAProcInfoBase& KAMultiProc::procInfo()
{
    if (KAProc* t = getTemplate()) return t->procInfo();
    debug() << "KAMultiProc::procInfo(): no template!\n";
    return info_;
}

int KAMultiProc::prepareToProcess()
{
    int copyErr = OK;
    // Every copy is prepared, not only the enabled ones, so a copy enabled later already has its
    // buffers and its own preparation.
    for (int k = 0; k < getNumCopies(); ++k)
    {
        KAProc* copy = getCopy(k);
        if (copy == nullptr) continue;
        // The copies' outputs are summed into the wrapper's: each needs a buffer of its own.
        for (int port = 1; port <= copy->getNumOutputs(); ++port)
        {
            // Only ports left without a buffer get one; a buffer the graph already connected is
            // kept, and process() reads from it all the same.
            if (copy->getOutput(port) != nullptr) continue;
            // The height is kept within 1 to kMaxFrameHeight, so a port that reports a height of 0
            // still gets a buffer one row high.
            const int height =
                std::clamp(copy->getOutputHeight(port), 1, KAProcContainer::kMaxFrameHeight);
            copyOutputs_.push_back(std::make_unique<KASignal>(64, height, 1));
            // With no context, the buffer is made but reports its changes nowhere.
            if (KADSPContext* context = getContext())
                copyOutputs_.back()->reportChangesTo(&context->getEngineCounts().settledChanges);
            copy->setOutput(port, copyOutputs_.back().get());
        }
        copyErr = copy->prepareToProcess();
        // Copies after a failing one are left unprepared, but the wrapper still prepares itself,
        // and the copy's error is returned ahead of its own.
        if (copyErr != OK) break;
    }
    const int err = KAProc::prepareToProcess();
    return copyErr != OK ? copyErr : err;
}

void KAMultiProc::process()
{
    // Only copies 0 to enabled - 1 run and are summed; copies past that count keep their last
    // output, which is not added.
    const int enabled = getEnabledCopies();
    for (int k = 0; k < enabled; ++k)
        if (KAProc* copy = getCopy(k)) copy->process();
    // Each output is zeroed and then accumulates the copies' outputs at the same port: with copies
    // producing a, b and c, out = a + b + c. With no enabled copies it stays silent, and a missing
    // copy or a null output adds nothing.
    for (int port = 1; port <= getNumOutputs(); ++port)
    {
        KASignal* out = getOutput(port);
        if (out == nullptr) continue;
        out->fill(0.0f);
        for (int k = 0; k < enabled; ++k)
            if (KAProc* copy = getCopy(k))
                if (const KASignal* source = copy->getOutput(port)) out->add(*source);
    }
}

void KAMultiProc::clear()
{
    // Disabled copies are cleared too, so they start fresh when enabled.
    for (int k = 0; k < getNumCopies(); ++k)
        if (KAProc* copy = getCopy(k)) copy->clear();
}

void KAMultiProc::clearInputs()
{
    for (int k = 0; k < getNumCopies(); ++k)
        if (KAProc* copy = getCopy(k)) copy->clearInputs();
    KAProc::clearInputs();
}

void KAMultiProc::clearInput(int port)
{
    for (int k = 0; k < getNumCopies(); ++k)
        if (KAProc* copy = getCopy(k)) copy->clearInput(port);
    KAProc::clearInput(port);
}

int KAMultiProc::setInput(int port, const KASignal& s)
{
    // Port 0 skips the bounds check and the wrapper's own input and goes to the copies only. An
    // out-of-range port fails before any copy is touched, while a copy's error stops the loop with
    // the earlier copies already set.
    if (port != 0)
    {
        if (port < 0 || port > getNumInputs()) return inputBoundsErr;
        KAProc::setInput(port, s);
    }
    for (int k = 0; k < getNumCopies(); ++k)
        if (KAProc* copy = getCopy(k))
        {
            const int err = copy->setInput(port, s);
            if (err != OK) return err;
        }
    return OK;
}

void KAMultiProc::setParam(ka::Symbol name, const KAProperty& value)
{
    for (int k = 0; k < getNumCopies(); ++k)
        if (KAProc* copy = getCopy(k)) copy->setParam(name, value);
    // procInfo() is the template's information when there is a template, so the value is recorded
    // there rather than in info_.
    procInfo().setParamProperty(name, value);
    setParamsChanged(true);
}

int KAMultiProc::getInputIndex(ka::Symbol name)
{
    KAProc* t = getTemplate();
    // With no template, any name resolves to 0.
    return t != nullptr ? t->getInputIndex(name) : 0;
}

int KAMultiProc::getOutputIndex(ka::Symbol name)
{
    KAProc* t = getTemplate();
    return t != nullptr ? t->getOutputIndex(name) : 0;
}

void KAMultiProc::resizeInputs(int n)
{
    for (int k = 0; k < getNumCopies(); ++k)
        if (KAProc* copy = getCopy(k)) copy->resizeInputs(n);
    KAProc::resizeInputs(n);
}

void KAMultiProc::resizeOutputs(int n)
{
    for (int k = 0; k < getNumCopies(); ++k)
        if (KAProc* copy = getCopy(k)) copy->resizeOutputs(n);
    KAProc::resizeOutputs(n);
}

void KAMultiProc::ensureInputs(int n)
{
    for (int k = 0; k < getNumCopies(); ++k)
        if (KAProc* copy = getCopy(k)) copy->ensureInputs(n);
    // The wrapper's own input count only grows here and never shrinks, unlike resizeInputs.
    if (getNumInputs() < n) KAProc::resizeInputs(n);
}

void KAMultiProc::dumpProc(int indent)
{
    const char* spaces = ka::textUtils::spaceStr(indent);
    debug() << spaces << getName() << " (multiproc " << static_cast<const void*>(this) << ")\n";
    for (int k = 0; k < getNumCopies(); ++k)
    {
        // Copies are numbered from 1 in the dump, although they are indexed from 0.
        debug() << spaces << " copy " << (k + 1) << ": \n";
        if (KAProc* copy = getCopy(k)) copy->dumpProc(indent + 1);
    }
}
