// Storing, reading and broadcasting properties, and how listeners filter and work off changes.
#include "core/PropertySet.h"

#include <algorithm>

// ---------------------------------------------------------------------------------------------
// KAPropertySet

KAPropertySet::~KAPropertySet()
{
    ka::detail::DestructionWatch::markAll(watches_);
    for (KAPropertyListener* listener : listeners_)
        if (listener != nullptr) listener->propertyOwnerClosing();
}

KAProperty* KAPropertySet::propertyForWrite(ka::Symbol key)
{
    if (mAllowNewProperties) return &properties_[key];
    const auto it = properties_.find(key);
    return it == properties_.end() ? nullptr : &it->second;
}

const KAProperty& KAPropertySet::getProperty(ka::Symbol key) const
{
    const auto it = properties_.find(key);
    return it == properties_.end() ? KAProperty::getNullProperty() : it->second;
}

float KAPropertySet::getFloatProperty(ka::Symbol key) const
{
    return getProperty(key).getFloatValue();
}

ka::Text KAPropertySet::getTextProperty(ka::Symbol key) const
{
    return getProperty(key).getTextValue();
}

const KASignal& KAPropertySet::getSignalProperty(ka::Symbol key) const
{
    return getProperty(key).getSignalValue();
}

void KAPropertySet::addListener(KAPropertyListener* listener)
{
    listeners_.push_back(listener);
}

void KAPropertySet::removeListener(KAPropertyListener* listener)
{
    if (listener == nullptr) return;
    const auto it = std::find(listeners_.begin(), listeners_.end(), listener);
    if (it == listeners_.end()) return;
    if (notifyDepth_ > 0)
    {
        // A walk is indexing the list: keep the positions and sweep when the last walk ends.
        *it = nullptr;
        hasRemovedEntries_ = true;
    }
    else
    {
        listeners_.erase(it);
    }
}

template <typename F>
void KAPropertySet::forEachListener(F f)
{
    ka::detail::DestructionWatch watch(watches_);
    ++notifyDepth_;
    // Entries are never erased while a walk runs, so an index stays on its listener; listeners
    // appended during the walk lie beyond count and wait for the next change.
    const std::size_t count = listeners_.size();
    for (std::size_t i = 0; i < count; ++i)
    {
        KAPropertyListener* listener = listeners_[i];
        if (listener == nullptr) continue;
        f(listener);
        if (watch.objectDestroyed()) return;
    }
    if (--notifyDepth_ == 0 && hasRemovedEntries_)
    {
        listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), nullptr),
                         listeners_.end());
        hasRemovedEntries_ = false;
    }
}

void KAPropertySet::broadcastProperty(ka::Symbol key, bool immediate)
{
    forEachListener([&](KAPropertyListener* l) { l->propertyChanged(key, immediate); });
}

void KAPropertySet::broadcastPropertyExcludingListener(ka::Symbol key, KAPropertyListener* excluded)
{
    forEachListener(
        [&](KAPropertyListener* l)
        {
            if (l != excluded) l->propertyChanged(key, true);
        });
}

void KAPropertySet::broadcastAllProperties()
{
    // Deferred changes only mark; no listener code runs, so the map cannot change under the walk.
    for (const auto& entry : properties_)
    {
        const ka::Symbol key = entry.first;
        forEachListener([key](KAPropertyListener* l) { l->propertyChanged(key, false); });
    }
}

// ---------------------------------------------------------------------------------------------
// KAPropertyListener

KAPropertyListener::KAPropertyListener(KAPropertySet* owner) : owner_(owner)
{
    if (owner_ != nullptr) owner_->addListener(this);
}

KAPropertyListener::~KAPropertyListener()
{
    ka::detail::DestructionWatch::markAll(watches_);
    if (owner_ != nullptr) owner_->removeListener(this);
}

void KAPropertyListener::propertyOwnerClosing()
{
    owner_ = nullptr;
}

void KAPropertyListener::propertyChanged(ka::Symbol key, bool immediate)
{
    if (owner_ == nullptr) return;
    // A property met for the first time starts marked, with an undefined last value.
    PropertyState& state = states_[key];
    const KAProperty& value = owner_->getProperty(key);
    if (value == state.lastValue) return;
    if (!immediate)
    {
        state.changed = true;
        return;
    }
    // Remember the value before the reaction runs: a reaction that changes the property again
    // (a model clamping its own value) then leaves the newer value as the last one handled, and
    // a reaction that destroys this listener leaves nothing to do afterwards.
    state.lastValue = value;
    handlePropertyChange(key, value);
}

void KAPropertyListener::updateChangedProperties()
{
    if (owner_ == nullptr) return;
    ka::detail::DestructionWatch watch(watches_);
    // Map nodes never move, so the walk survives states added by the reactions it calls.
    for (auto it = states_.begin(); it != states_.end(); ++it)
    {
        PropertyState& state = it->second;
        if (!state.changed) continue;
        const KAProperty& value = owner_->getProperty(it->first);
        // Clear the mark first, so that a change made by the reaction marks the property anew.
        state.changed = false;
        state.lastValue = value;
        handlePropertyChange(it->first, value);
        if (watch.objectDestroyed() || owner_ == nullptr) return;
    }
}

void KAPropertyListener::updateAllProperties()
{
    if (owner_ == nullptr) return;
    owner_->broadcastAllProperties();
    for (auto& entry : states_) entry.second.changed = true;
    updateChangedProperties();
}
