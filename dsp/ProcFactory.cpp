// The registry of proc classes and the creation of procs by class name.
#include "dsp/ProcFactory.h"

#include "core/TextStream.h"
#include "dsp/Proc.h"

namespace ka
{
namespace detail
{
// Defined beside the procs of this library that register themselves. Referring to them here keeps
// their units, and so their registrations, in every program that uses the factory, though no
// other code names those classes.
extern const int kHostPhasorUnit;
extern const int kContainerUnit;
extern const int kMultipleUnit;
extern const int kMultiContainerUnit;
extern const int kMultiProcUnit;
extern const int kInputProcUnit;
extern const int* const kEngineProcUnits[];
const int* const kEngineProcUnits[] = {&kHostPhasorUnit,     &kContainerUnit, &kMultipleUnit,
                                       &kMultiContainerUnit, &kMultiProcUnit, &kInputProcUnit};
} // namespace detail
} // namespace ka

KAProcFactory& KAProcFactory::theFactory()
{
    static KAProcFactory factory;
    return factory;
}

void KAProcFactory::registerFn(ka::Symbol className, CreateFn create)
{
    std::lock_guard<std::mutex> guard(lock_);
    creators_[className] = create;
}

KAProc* KAProcFactory::createProc(ka::Symbol className, KADSPContext* context) const
{
    CreateFn create = nullptr;
    {
        std::lock_guard<std::mutex> guard(lock_);
        const auto found = creators_.find(className);
        if (found != creators_.end()) create = found->second;
    }
    if (create == nullptr)
    {
        debug() << "KAProcFactory::createProc: class " << className << " not found!!";
        return nullptr;
    }
    KAProc* proc = create();
    if (proc == nullptr) return nullptr;
    proc->setContext(context);
    if (proc->isContainer() && context != nullptr)
    {
        // A container is its own context too; it reaches the graph's root through it.
        if (auto* own = dynamic_cast<KADSPContext*>(proc))
            own->setRootContext(context->getRootContext());
    }
    return proc;
}

std::vector<ka::Symbol> KAProcFactory::getRegisteredNames() const
{
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<ka::Symbol> names;
    names.reserve(creators_.size());
    for (const auto& entry : creators_) names.push_back(entry.first);
    return names;
}

bool KAProcFactory::isRegistered(ka::Symbol className) const
{
    std::lock_guard<std::mutex> guard(lock_);
    return creators_.count(className) != 0;
}
