// Name lists and the parameter store's hand-over of values between setting threads and the
// processing thread.
#include "dsp/ProcParams.h"

#include "core/TextStream.h"

#include <utility>

// ---------------------------------------------------------------------------------------------
// KANameList

ka::Symbol KANameList::operator[](int i) const
{
    if (i < 0 || i >= size()) return ka::Symbol();
    const ka::Symbol* name = names_.find(i);
    return name != nullptr ? *name : ka::Symbol();
}

int KANameList::indexOf(ka::Symbol name) const
{
    const int n = size();
    for (int i = 0; i < n; ++i)
    {
        const ka::Symbol* s = names_.find(i);
        if (s != nullptr && *s == name) return i;
    }
    return -1;
}

int KANameList::appendLocked(ka::Symbol name)
{
    const int n = count_.load(std::memory_order_relaxed);
    if (!names_.reserve(n + 1)) return -1;
    *names_.find(n) = name;
    count_.store(n + 1, std::memory_order_release);
    return n;
}

int KANameList::append(ka::Symbol name)
{
    std::lock_guard<std::mutex> guard(appendLock_);
    return appendLocked(name);
}

int KANameList::findOrAppend(ka::Symbol name)
{
    // Host parameter writes come here on the audio thread, and the name is almost always
    // listed already: find it without the lock, which only appends need (and which a thread
    // building a graph may hold).
    const int found = indexOf(name);
    if (found >= 0) return found;
    std::lock_guard<std::mutex> guard(appendLock_);
    const int i = indexOf(name); // another thread may have appended it meanwhile
    return i >= 0 ? i : appendLocked(name);
}

std::vector<ka::Symbol> KANameList::toVector() const
{
    const int n = size();
    std::vector<ka::Symbol> names;
    names.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) names.push_back((*this)[i]);
    return names;
}

// ---------------------------------------------------------------------------------------------
// KAParamStore

// One text or signal value, immutable once handed to the processing thread. next links the
// boxes the processing thread has retired.
struct KAParamStore::Box
{
    ka::Text text;
    KASignal signal;
    Box* next = nullptr;
};

struct KAParamStore::Slot
{
    std::atomic<float> number{0.0f};
    std::atomic<std::int32_t> type{KAProperty::kUndefined};
    // The newest box a setting thread published and the processing thread has not taken yet.
    std::atomic<Box*> pending{nullptr};
    // The box the processing thread reads; only it touches this pointer.
    Box* live = nullptr;
    // The setting threads' own copy of the newest text and signal, under the write lock.
    Box* shadow = nullptr;
};

KAParamStore::KAParamStore(const KANameList& names) : names_(names)
{
    slots_.reserve(names.size());
}

KAParamStore::~KAParamStore()
{
    collectRetired();
    for (int i = 0; i < ka::detail::GrowOnlyArray<Slot>::kCapacity; ++i)
    {
        Slot* slot = slots_.find(i);
        if (slot == nullptr)
        {
            // Chunks are made in order, so a missing one ends the slots.
            break;
        }
        delete slot->pending.load(std::memory_order_acquire);
        delete slot->live;
        delete slot->shadow;
    }
}

KAParamStore::Slot* KAParamStore::findSlot(ka::Symbol name) const
{
    const int i = names_.indexOf(name);
    return i < 0 ? nullptr : slots_.find(i);
}

KAParamStore::Slot* KAParamStore::slotForWrite(ka::Symbol name)
{
    const int i = names_.indexOf(name);
    if (i < 0) return nullptr;
    if (Slot* slot = slots_.find(i)) return slot;
    if (!slots_.reserve(i + 1))
    {
        debug() << "KAParamStore: no memory for parameter " << name << "\n";
        return nullptr;
    }
    return slots_.find(i);
}

void KAParamStore::set(ka::Symbol name, const KAProperty& value)
{
    const KAProperty::Type type = value.getType();
    if (type == KAProperty::kFloat || type == KAProperty::kUndefined)
    {
        Slot* slot = findSlot(name);
        if (slot == nullptr)
        {
            // The slot's chunk may still be missing (a name appended after this store was
            // made): make it under the lock.
            std::lock_guard<std::mutex> guard(writeLock_);
            slot = slotForWrite(name);
        }
        if (slot == nullptr) return;
        if (type == KAProperty::kFloat)
            slot->number.store(value.getFloatValue(), std::memory_order_release);
        slot->type.store(type, std::memory_order_release);
        return;
    }

    std::lock_guard<std::mutex> guard(writeLock_);
    collectRetired();
    Slot* slot = slotForWrite(name);
    if (slot == nullptr) return;
    if (slot->shadow == nullptr) slot->shadow = new (std::nothrow) Box();
    Box* box = new (std::nothrow) Box();
    if (slot->shadow == nullptr || box == nullptr)
    {
        delete box;
        debug() << "KAParamStore: no memory for the value of " << name << "\n";
        return;
    }
    if (type == KAProperty::kText)
    {
        box->text = value.getTextValue();
        slot->shadow->text = box->text;
    }
    else
    {
        box->signal = value.getSignalValue();
        slot->shadow->signal = box->signal;
    }
    // Keep the other kind's value too, so the box answers for both while the type flips.
    if (type == KAProperty::kText)
        box->signal = slot->shadow->signal;
    else
        box->text = slot->shadow->text;
    // A box the processing thread never took is ours again and can go.
    delete slot->pending.exchange(box, std::memory_order_acq_rel);
    slot->type.store(type, std::memory_order_release);
}

KAProperty KAParamStore::get(ka::Symbol name) const
{
    const Slot* slot = findSlot(name);
    if (slot == nullptr) return KAProperty();
    const auto type = static_cast<KAProperty::Type>(slot->type.load(std::memory_order_acquire));
    // A copy of an undefined property carries no float slot, so an undefined value reads as a
    // default property; the float slot stays readable through getFloat.
    if (type == KAProperty::kUndefined) return KAProperty();
    KAProperty result(slot->number.load(std::memory_order_acquire));
    if (type == KAProperty::kFloat) return result;
    std::lock_guard<std::mutex> guard(writeLock_);
    if (slot->shadow == nullptr) return result;
    if (type == KAProperty::kText)
        result.setValue(slot->shadow->text);
    else
        result.setValue(slot->shadow->signal);
    return result;
}

float KAParamStore::getFloat(ka::Symbol name) const
{
    const Slot* slot = findSlot(name);
    return slot != nullptr ? slot->number.load(std::memory_order_acquire) : 0.0f;
}

KAProperty::Type KAParamStore::getType(ka::Symbol name) const
{
    const Slot* slot = findSlot(name);
    return slot != nullptr
               ? static_cast<KAProperty::Type>(slot->type.load(std::memory_order_acquire))
               : KAProperty::kUndefined;
}

KAParamStore::Box* KAParamStore::takeLive(Slot& slot)
{
    if (Box* newest = slot.pending.exchange(nullptr, std::memory_order_acq_rel))
    {
        if (slot.live != nullptr) retire(slot.live);
        slot.live = newest;
    }
    return slot.live;
}

void KAParamStore::retire(Box* box)
{
    box->next = retired_.load(std::memory_order_relaxed);
    while (!retired_.compare_exchange_weak(box->next, box, std::memory_order_release,
                                           std::memory_order_relaxed))
    {
    }
}

void KAParamStore::collectRetired()
{
    Box* box = retired_.exchange(nullptr, std::memory_order_acquire);
    while (box != nullptr)
    {
        Box* next = box->next;
        delete box;
        box = next;
    }
}

const ka::Text& KAParamStore::getText(ka::Symbol name)
{
    static const ka::Text empty;
    Slot* slot = findSlot(name);
    if (slot == nullptr) return empty;
    const auto type = slot->type.load(std::memory_order_acquire);
    const Box* box = takeLive(*slot);
    return type == KAProperty::kText && box != nullptr ? box->text : empty;
}

const KASignal& KAParamStore::getSignal(ka::Symbol name)
{
    Slot* slot = findSlot(name);
    if (slot == nullptr) return KAProperty::getNullSignal();
    const auto type = slot->type.load(std::memory_order_acquire);
    const Box* box = takeLive(*slot);
    return type == KAProperty::kSignal && box != nullptr ? box->signal
                                                         : KAProperty::getNullSignal();
}
