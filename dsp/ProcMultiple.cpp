// The multiple: children wrapped with their copies, paths into copies, the number that run.
#include "dsp/ProcMultiple.h"

#include "core/TextStream.h"
#include "dsp/MultProxy.h"

namespace
{
KAProcRegistryEntry<KAProcMultiple> entry("multiple");
KAProcParam<KAProcMultiple> copiesName("copies");
KAProcParam<KAProcMultiple> enableName("enable");
KAProcParam<KAProcMultiple> ratioName("ratio");
KAProcParam<KAProcMultiple> upOrderName("up_order");
KAProcParam<KAProcMultiple> downOrderName("down_order");
KAProcInput<KAProcMultiple> anyInput("*");
KAProcOutput<KAProcMultiple> anyOutput("*");

const ka::Symbol kCopies("copies");
const ka::Symbol kEnable("enable");
const ka::Symbol kRatio("ratio");
const ka::Symbol kUpOrder("up_order");
const ka::Symbol kDownOrder("down_order");
const ka::Symbol kMultiContainer("multicontainer");
const ka::Symbol kMultiProc("multiproc");
} // namespace

namespace ka
{
namespace detail
{
// Named by the factory, so that this unit and its registration are in every program.
extern const int kMultipleUnit;
const int kMultipleUnit = 0;
} // namespace detail
} // namespace ka

KAProcMultiple::KAProcMultiple()
{
    // Defaults: one copy, all of it enabled, ratio 1 and both orders 0, each stored as a float
    // property.
    info_.setParamProperty(kCopies, KAProperty(1.0f));
    info_.setParamProperty(kEnable, KAProperty(1.0f));
    info_.setParamProperty(kRatio, KAProperty(1.0f));
    info_.setParamProperty(kUpOrder, KAProperty(0.0f));
    info_.setParamProperty(kDownOrder, KAProperty(0.0f));
}

KAProcMultiple::~KAProcMultiple() = default;

void KAProcMultiple::process()
{
    // Parameters are applied only after a change, and before the children run, so a new "enable"
    // count already holds for this chunk.
    if (getParamsChanged()) doParams();
    KAProcContainer::process();
}

void KAProcMultiple::doParams()
{
    takeParamsChanged();
    const int enable = ka::saturatingFloatToInt(getParam(kEnable), 0);
    // Every child that is a KAMultProxy gets the same enabled count; any other child is left as it
    // is.
    for (KAProc* p : getProcList())
        if (auto* proxy = dynamic_cast<KAMultProxy*>(p)) proxy->setEnabledCopies(enable);
}

int KAProcMultiple::addProc(ka::Symbol className, ka::Symbol name)
{
    const int n = ka::saturatingFloatToInt(getParam(kCopies), 0);
    // A name already in use is refused before anything is built.
    if (findOwnProc(name) != nullptr)
    {
        debug() << "KAProcMultiple: addProc: name " << name << " already in use!\n";
        return nameInUseErr;
    }
    // The template stays owned by a unique_ptr, so each early return below frees it.
    std::unique_ptr<KAProc> t(newProc(className, name));
    if (t == nullptr)
    {
        debug() << "KAProcMultiple: addProc: couldn't make proc!\n";
        return newProcErr;
    }
    const bool container = t->isContainer();
    // The wrapper is a "multicontainer" for a container template and a "multiproc" otherwise, and
    // it takes the child's name, so paths find the wrapper under it.
    std::unique_ptr<KAProc> w(newProc(container ? kMultiContainer : kMultiProc, name));
    auto* proxy = dynamic_cast<KAMultProxy*>(w.get());
    if (proxy == nullptr)
    {
        debug() << "KAProcMultiple: addProc: couldn't make proc!\n";
        return newProcErr;
    }
    w->setContext(this);
    // A container child and its copies hang below the wrapper's own context.
    if (container)
        if (auto* wrapperContext = dynamic_cast<KADSPContext*>(w.get()))
        {
            t->setContext(wrapperContext);
            if (auto* templateContext = dynamic_cast<KADSPContext*>(t.get()))
                templateContext->setRootContext(wrapperContext->getRootContext());
        }
    // The proxy takes ownership of the template through release, and then its copy count is set
    // from "copies".
    proxy->setTemplate(t.release());
    proxy->setCopies(n);
    // The raw pointer is kept because w is empty once insertOwnProc has taken it.
    KAProc* wrapper = w.get();
    insertOwnProc(std::move(w));
    sizePortsFromClass(*wrapper);
    return OK;
}

KAProc* KAProcMultiple::getProc(const ka::Path& path)
{
    if (path.getCount() == 0) return nullptr;
    const int copies = ka::saturatingFloatToInt(getParam(kCopies), 0);
    // Copy number 0 names no copy; copy c from 1 up is index c - 1.
    const int c = path.getCopyNumber();
    KAProc* w = findOwnProc(path[0]);
    if (w == nullptr) return nullptr;
    auto* proxy = dynamic_cast<KAMultProxy*>(w);
    if (path.getCount() == 1)
    {
        // A copy is returned only when c lies in 1 ... both "copies" and the proxy's count: with
        // copies 3, c 2 gives getCopy(1), while c 0 or c 4 gives the wrapper itself.
        if (proxy != nullptr && c != 0 && c <= copies && c <= proxy->getNumCopies())
            return proxy->getCopy(c - 1);
        return w;
    }
    if (!w->isContainer())
    {
        debug() << "ack, head proc in name is not container!\n";
        return nullptr;
    }
    // A container child that is not a wrapper resolves the rest of the path itself.
    if (proxy == nullptr)
    {
        auto* other = dynamic_cast<KAContainerBase*>(w);
        return other != nullptr ? other->getProc(path.tail()) : nullptr;
    }
    if (c > copies) return nullptr;
    // A deeper path with copy 0 goes into the first copy; a copy above "copies" finds nothing.
    auto* copy = dynamic_cast<KAContainerBase*>(proxy->getCopy(c == 0 ? 0 : c - 1));
    return copy != nullptr ? copy->getProc(path.tail()) : nullptr;
}
