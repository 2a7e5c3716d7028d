// Making, numbering and enabling the copies of a multi-copy wrapper.
#include "dsp/MultProxy.h"

#include "core/TextStream.h"
#include "dsp/ProcContainer.h"

KAMultProxy::KAMultProxy() = default;

KAMultProxy::~KAMultProxy()
{
    // Copies first: the template may be the context they hang below.
    copies_.clear();
    template_.reset();
}

void KAMultProxy::setTemplate(KAProc* proc)
{
    template_.reset(proc);
    // A null proc empties the template; enabledCopies still drops to 0, while existing copies are
    // left in place.
    if (proc != nullptr) proc->setCopyIndex(0);
    enabledCopies_.store(0, std::memory_order_release);
}

void KAMultProxy::setCopies(int n)
{
    if (n < 1) return;
    if (template_ == nullptr)
    {
        debug() << "KAMultProxy: no template for setCopies()!\n";
        return;
    }
    if (n > kMaxCopies)
    {
        debug() << "KAMultProxy: " << n << " copies of " << template_->getName()
                << " are too many, making " << kMaxCopies << "!\n";
        n = kMaxCopies;
    }
    // Same count: the copies, their state and the enabled count are kept as they are.
    if (n == getNumCopies()) return;
    // The copies are made by the container that owns the template's context; without one, nothing
    // changes and the earlier copies stay.
    auto* owner = dynamic_cast<KAContainerBase*>(template_->getContext());
    if (owner == nullptr)
    {
        debug() << "KAMultProxy: no container for the copies of " << template_->getName() << "!\n";
        return;
    }
    const ka::Symbol className = template_->procInfo().getClassName();
    // Old copies go before new ones are made; running_ marks every slot stopped and enabledCopies
    // drops to 0, so no new copy runs until setEnabledCopies is called.
    copies_.clear();
    copies_.resize(static_cast<std::size_t>(n));
    running_.assign(static_cast<std::size_t>(n), 0);
    enabledCopies_.store(0, std::memory_order_release);
    for (int k = 1; k <= n; ++k)
    {
        KAProc* copy = owner->newProc(className, template_->getName());
        // A copy the container cannot make leaves a null slot: the count is still n, and getCopy
        // returns null for that slot.
        if (copy == nullptr) continue;
        // Slot k - 1 holds copy index k, so with n = 3 the slots 0, 1, 2 hold indices 1, 2, 3; the
        // template keeps 0.
        copy->setCopyIndex(k);
        copy->clearProc();
        copies_[static_cast<std::size_t>(k - 1)].reset(copy);
    }
}

void KAMultProxy::setEnabledCopies(int n)
{
    // Clamped to 0 ... copies: with 3 copies, n = 5 gives 3 and n = -1 gives 0.
    const int enabled = n < 0 ? 0 : std::min(n, getNumCopies());
    enabledCopies_.store(enabled, std::memory_order_release);
    for (int i = 0; i < getNumCopies(); ++i)
    {
        KAProc* copy = copies_[static_cast<std::size_t>(i)].get();
        if (copy == nullptr) continue;
        const bool run = i < enabled;
        if (copy->isContainer())
        {
            KAProcContainer* c = getCopyAsContainer(i);
            if (c == nullptr) continue;
            // A container that starts running is cleared first and then enabled; one that stops is
            // disabled first and then cleared.
            if (run && !c->isEnabled())
            {
                c->clearProc();
                c->setEnabled(true);
            }
            else if (!run && c->isEnabled())
            {
                c->setEnabled(false);
                c->clearProc();
            }
        }
        else if (static_cast<bool>(running_[static_cast<std::size_t>(i)]) != run)
        {
            // A plain copy has no switch of its own: its state is cleared on every change.
            running_[static_cast<std::size_t>(i)] = run ? 1 : 0;
            copy->clearProc();
        }
    }
}

KAProc* KAMultProxy::getCopy(int i) const
{
    return i >= 0 && i < getNumCopies() ? copies_[static_cast<std::size_t>(i)].get() : nullptr;
}

KAProcContainer* KAMultProxy::getCopyAsContainer(int i) const
{
    if (i < 0 || i >= getNumCopies()) return nullptr;
    KAProc* copy = copies_[static_cast<std::size_t>(i)].get();
    // isContainer is asked before the cast, so a copy that is not a container yields null without
    // a cast.
    auto* container =
        copy != nullptr && copy->isContainer() ? dynamic_cast<KAProcContainer*>(copy) : nullptr;
    if (container == nullptr)
        debug() << "KAMultProxy::getCopyAsContainer: error, copy " << i << " of template "
                << (template_ != nullptr ? template_->getName() : ka::Symbol())
                << "is not container!\n";
    return container;
}
