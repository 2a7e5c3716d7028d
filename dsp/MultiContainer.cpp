// The multi-copy container: forwarding to the copies, summing their outputs.
#include "dsp/MultiContainer.h"

#include "core/TextStream.h"
#include "core/TextUtils.h"
#include "dsp/GraphReader.h"

#include <juce_core/juce_core.h>

namespace
{
KAProcRegistryEntry<KAMultiContainer> entry("multicontainer");
KAProcInput<KAMultiContainer> anyInput("*");
KAProcOutput<KAMultiContainer> anyOutput("*");
} // namespace

namespace ka
{
namespace detail
{
// Named by the factory, so that this unit and its registration are in every program.
extern const int kMultiContainerUnit;
const int kMultiContainerUnit = 0;
} // namespace detail
} // namespace ka

KAMultiContainer::KAMultiContainer() = default;

KAMultiContainer::~KAMultiContainer() = default;

template <typename F>
void KAMultiContainer::forEachCopy(F f)
{
    for (int k = 0; k < getNumCopies(); ++k)
        if (KAProcContainer* copy = getCopyAsContainer(k)) f(*copy);
}

KAProcInfoBase& KAMultiContainer::procInfo()
{
    if (KAProc* t = getTemplate()) return t->procInfo();
    debug() << "KAMultiContainer::procInfo(): no template!\n";
    return info_;
}

void KAMultiContainer::setup()
{
    forEachCopy([](KAProcContainer& c) { c.setup(); });
}

int KAMultiContainer::prepareToProcess()
{
    int err = KAProcContainer::prepareToProcess();
    for (int k = 0; k < getNumCopies() && err == OK; ++k)
        if (KAProcContainer* copy = getCopyAsContainer(k)) err = copy->prepareToProcess();
    return err;
}

void KAMultiContainer::process()
{
    const int enabled = getEnabledCopies();
    for (int k = 0; k < enabled; ++k)
        if (KAProc* copy = getCopy(k)) copy->process();
    for (int port = 1; port <= getNumOutputs(); ++port)
    {
        KASignal* out = getOutput(port);
        if (out == nullptr) continue;
        out->fill(0.0f);
        for (int k = 0; k < enabled; ++k)
        {
            KAProc* copy = getCopy(k);
            if (copy == nullptr || !copy->isContainer())
            {
                debug() << "KAMultiContainer: null copy in process()!\n";
                continue;
            }
            if (const KASignal* source = copy->getOutput(port)) out->add(*source);
        }
    }
}

void KAMultiContainer::clear()
{
    for (int k = 0; k < getNumCopies(); ++k)
        if (KAProc* copy = getCopy(k)) copy->clearProc();
}

int KAMultiContainer::setInput(int port, const KASignal& s)
{
    if (port != 0)
    {
        if (port < 0 || port > getNumInputs()) return inputBoundsErr;
        KAProc::setInput(port, s);
    }
    for (int k = 0; k < getNumCopies(); ++k)
        if (KAProcContainer* copy = getCopyAsContainer(k))
        {
            const int err = copy->setInput(port, s);
            if (err != OK) return err;
        }
    return OK;
}

void KAMultiContainer::setParam(ka::Symbol name, const KAProperty& value)
{
    forEachCopy([&](KAProcContainer& c) { c.setParam(name, value); });
    procInfo().setParamProperty(name, value);
    setParamsChanged(true);
}

int KAMultiContainer::getInputIndex(ka::Symbol name)
{
    KAProcContainer* first = getCopyAsContainer(0);
    return first != nullptr ? first->getInputIndex(name) : 0;
}

int KAMultiContainer::getOutputIndex(ka::Symbol name)
{
    KAProcContainer* first = getCopyAsContainer(0);
    return first != nullptr ? first->getOutputIndex(name) : 0;
}

void KAMultiContainer::resizeInputs(int n)
{
    for (int k = 0; k < getNumCopies(); ++k)
        if (KAProc* copy = getCopy(k)) copy->resizeInputs(n);
    KAProc::resizeInputs(n);
}

void KAMultiContainer::resizeOutputs(int n)
{
    for (int k = 0; k < getNumCopies(); ++k)
        if (KAProc* copy = getCopy(k)) copy->resizeOutputs(n);
    KAProc::resizeOutputs(n);
}

void KAMultiContainer::countEnabledProcs(int& count)
{
    const int enabled = getEnabledCopies();
    for (int k = 0; k < enabled; ++k)
        if (KAProcContainer* copy = getCopyAsContainer(k)) copy->countEnabledProcs(count);
}

int KAMultiContainer::buildProc(const juce::XmlElement* procElement)
{
    if (procElement == nullptr) return OK;
    const ka::Symbol className = ka::graphXml::nameAttribute(*procElement, "class");
    const ka::Symbol name = ka::graphXml::nameAttribute(*procElement, "name");
    if (getNumCopies() == 0) return OK;
    int result = OK;
    const ka::Path path(name);
    for (int k = 1; k <= getNumCopies(); ++k)
    {
        KAProcContainer* copy = getCopyAsContainer(k - 1);
        if (copy == nullptr)
        {
            debug() << "KAMultiContainer: null copy in buildProc ()!\n";
            continue;
        }
        result = copy->addProc(className, name);
        if (result != OK) continue;
        copy->setProcParams(path, procElement);
        copy->setCopyIndex(k);
        KAProc* p = copy->getProc(path);
        if (p == nullptr)
        {
            debug() << "KAMultiContainer::buildProc: getProc failed for new proc!\n";
            continue;
        }
        p->setup();
        if (!p->isContainer()) continue;
        if (auto* context = dynamic_cast<KADSPContext*>(p))
            context->setRootContext(copy->getRootContext());
        if (auto* child = dynamic_cast<KAProcContainer*>(p))
        {
            child->setNestingDepth(getReadDepth() + 1);
            child->buildGraph(procElement);
        }
        else if (auto* other = dynamic_cast<KAContainerBase*>(p))
            other->buildGraph(procElement);
    }
    return result;
}

KAProc* KAMultiContainer::newProc(ka::Symbol className, ka::Symbol name)
{
    KAProc* p = createCountedProc(className);
    if (p == nullptr)
    {
        debug() << "KAMultiContainer: newProc: couldn't create!\n";
        return nullptr;
    }
    p->setName(name);
    p->clear();
    return p;
}

KAProc* KAMultiContainer::getProc(const ka::Path& path)
{
    debug() << "*************** ACK:"
            << "\t"
            << "KAMultiContainer::getProc called!\n";
    debug() << "path = " << path << "\n";
    return nullptr;
}

void KAMultiContainer::addPipe(const ka::Path& src, ka::Symbol output, const ka::Path& dst,
                               ka::Symbol input)
{
    forEachCopy([&](KAProcContainer& c) { c.addPipe(src, output, dst, input); });
}

int KAMultiContainer::connectProcs(KAProc* src, int output, KAProc* dst, int input)
{
    for (int k = 0; k < getNumCopies(); ++k)
        if (KAProcContainer* copy = getCopyAsContainer(k))
        {
            const int err = copy->connectProcs(src, output, dst, input);
            if (err != OK) return err;
        }
    return OK;
}

void KAMultiContainer::publishInput(const ka::Path& proc, ka::Symbol input, ka::Symbol alias)
{
    forEachCopy([&](KAProcContainer& c) { c.publishInput(proc, input, alias); });
    if (KAProc* first = getCopy(0))
        if (getNumInputs() < first->getNumInputs()) KAProc::resizeInputs(first->getNumInputs());
}

void KAMultiContainer::publishOutput(const ka::Path& proc, ka::Symbol output, ka::Symbol alias)
{
    forEachCopy([&](KAProcContainer& c) { c.publishOutput(proc, output, alias); });
    if (KAProc* first = getCopy(0)) KAProc::resizeOutputs(first->getNumOutputs());
}

int KAMultiContainer::addSignalBuffers(const ka::Path& proc, ka::Symbol output, ka::Symbol alias,
                                       int mode, int length, int frameSize)
{
    for (int k = 0; k < getNumCopies(); ++k)
        if (KAProcContainer* copy = getCopyAsContainer(k))
        {
            const int err = copy->addSignalBuffers(proc, output, alias, mode, length, frameSize);
            if (err != OK) return err;
        }
    return OK;
}

void KAMultiContainer::gatherSignalBuffers(const ka::Path& proc, ka::Symbol alias,
                                           std::vector<KAProc*>& taps)
{
    // The last copy is left out: the product runs one voice fewer than it has copies.
    for (int k = 0; k + 1 < getNumCopies(); ++k)
        if (KAProcContainer* copy = getCopyAsContainer(k))
            copy->gatherSignalBuffers(proc, alias, taps);
}

std::shared_ptr<KAPublishedParam> KAMultiContainer::publishParam(const ka::Path& proc,
                                                                 ka::Symbol param, ka::Symbol alias,
                                                                 ka::Symbol type)
{
    forEachCopy([&](KAProcContainer& c) { c.publishParam(proc, param, alias, type); });
    return KAProcContainer::publishParam(proc, param, alias, type);
}

void KAMultiContainer::addParamAddress(const std::shared_ptr<KAPublishedParam>& param,
                                       const ka::Path& proc, ka::Symbol paramName)
{
    forEachCopy([&](KAProcContainer& c) { c.addParamAddress(param, proc, paramName); });
    KAProcContainer::addParamAddress(param, proc, paramName);
}

void KAMultiContainer::routeParam(const ka::Path& proc, ka::Symbol param, const KAProperty& value)
{
    forEachCopy([&](KAProcContainer& c) { c.routeParam(proc, param, value); });
}

void KAMultiContainer::setProcParams(const ka::Path& proc, const juce::XmlElement* element)
{
    forEachCopy([&](KAProcContainer& c) { c.setProcParams(proc, element); });
}

void KAMultiContainer::compile()
{
    forEachCopy([](KAProcContainer& c) { c.compile(); });
    // Compiling again starts over here too.
    std::vector<std::shared_ptr<KASignal>> oldPool;
    oldPool.swap(bufferPool());
    for (int port = 1; port <= getNumOutputs(); ++port) setOutput(port, allocBuffer(1));
}

void KAMultiContainer::dumpGraph(int indent)
{
    dumpProc(indent);
    const char* spaces = ka::textUtils::spaceStr(indent);
    debug() << spaces << getName() << " (multicontainer " << static_cast<const void*>(this)
            << ")\n";
    for (int k = 0; k < getNumCopies(); ++k)
    {
        debug() << spaces << " copy " << (k + 1) << ": \n";
        if (KAProcContainer* copy = getCopyAsContainer(k)) copy->dumpGraph(indent + 1);
    }
}

void KAMultiContainer::setEnabled(bool enabled)
{
    const int running = getEnabledCopies();
    for (int k = 0; k < getNumCopies(); ++k)
        if (KAProcContainer* copy = getCopyAsContainer(k)) copy->setEnabled(k < running);
    KAProcContainer::setEnabled(enabled);
}

bool KAMultiContainer::isProcEnabled(const KAProc* proc) const
{
    return isEnabled() && (proc == nullptr ? 0 : proc->getCopyIndex()) <= getEnabledCopies();
}
