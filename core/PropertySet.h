// Property sets (named KAProperty values with listeners) and the listeners that follow them,
// taking each change at once or as a mark for their next update.
#pragma once

#include "core/Property.h"
#include "core/Symbol.h"

#include <algorithm>
#include <map>
#include <vector>

class KAPropertyListener;

namespace ka
{
namespace detail
{
// Lets a loop that calls out to other code learn whether the object it walks was destroyed by
// that code. Each running loop pushes one watch on the object's chain; the object's destructor
// marks every watch on it, and a marked watch no longer touches the object.
class DestructionWatch
{
public:
    explicit DestructionWatch(DestructionWatch*& head) : head_(head), previous_(head)
    {
        head = this;
    }
    ~DestructionWatch()
    {
        if (!destroyed_) head_ = previous_;
    }
    DestructionWatch(const DestructionWatch&) = delete;
    DestructionWatch& operator=(const DestructionWatch&) = delete;

    bool objectDestroyed() const { return destroyed_; }

    // Called by the watched object's destructor with its chain.
    static void markAll(DestructionWatch* head)
    {
        for (; head != nullptr; head = head->previous_) head->destroyed_ = true;
    }

private:
    DestructionWatch*& head_;
    DestructionWatch* previous_;
    bool destroyed_ = false;
};
} // namespace detail
} // namespace ka

// Named property values, ordered by symbol ID (the order in which the names were first interned),
// with a list of listeners in order of registration (not owned). Setting a property stores it and
// tells every listener, with an immediate or a deferred change; the set notifies even when the new
// value equals the old one, and the listeners filter unchanged values.
//
// A listener may add or remove listeners (itself included), or be destroyed, while it is being
// told of a change: a listener removed during a notification is not called afterwards, and one
// added during it is first told of the next change.
//
// No lock: a set and its listeners are used from one thread at a time.
class KAPropertySet
{
public:
    using PropertyMap = std::map<ka::Symbol, KAProperty>;

    KAPropertySet() = default;
    // Tells every listener that the set is closing; they then ignore every call.
    virtual ~KAPropertySet();
    KAPropertySet(const KAPropertySet&) = delete;
    KAPropertySet& operator=(const KAPropertySet&) = delete;

    // Stores the value and tells the listeners with a deferred change. Value kinds: float, int and
    // bool (stored as float; a bool as 1 or 0), ka::Text, a text literal or C string (stored as
    // text), KASignal and KAProperty (its type and matching slot are copied). While
    // mAllowNewProperties is false, a key the set does not hold is ignored.
    template <typename V>
    void setProperty(ka::Symbol key, const V& value)
    {
        if (KAProperty* p = propertyForWrite(key))
        {
            assign(*p, value);
            broadcastProperty(key, false);
        }
    }

    // As setProperty, but tells the listeners with an immediate change.
    template <typename V>
    void setPropertyImmediate(ka::Symbol key, const V& value)
    {
        if (KAProperty* p = propertyForWrite(key))
        {
            assign(*p, value);
            broadcastProperty(key, true);
        }
    }

    // As setPropertyImmediate, but the given listener is not told: a change without an echo to
    // the listener that made it.
    template <typename V>
    void setPropertyImmediateExcludingListener(ka::Symbol key, const V& value,
                                               KAPropertyListener* excluded)
    {
        if (KAProperty* p = propertyForWrite(key))
        {
            assign(*p, value);
            broadcastPropertyExcludingListener(key, excluded);
        }
    }

    // The stored property, or the shared null property when the key is missing.
    const KAProperty& getProperty(ka::Symbol key) const;
    // 0 when the key is missing, otherwise the float slot whatever the type.
    float getFloatProperty(ka::Symbol key) const;
    // A copy of the text; the empty text when the key is missing or the property is not a text.
    ka::Text getTextProperty(ka::Symbol key) const;
    // The stored signal; the shared null signal when the key is missing or not a signal.
    const KASignal& getSignalProperty(ka::Symbol key) const;

    // Whether setting a key the set does not hold adds it.
    bool acceptsNewProperties() const { return mAllowNewProperties; }

    // Every stored property in key order.
    const PropertyMap& getProperties() const { return properties_; }

    // Appends the listener (not owned). Listeners register themselves on construction.
    void addListener(KAPropertyListener* listener);
    // Removes the first entry equal to the listener, if any.
    void removeListener(KAPropertyListener* listener);
    // The listeners registered now (those removed during a notification no longer count).
    int getNumListeners() const
    {
        return static_cast<int>(std::count_if(listeners_.begin(), listeners_.end(),
                                              [](const KAPropertyListener* l)
                                              { return l != nullptr; }));
    }

    // Tells every listener, in list order, of a change of the key.
    void broadcastProperty(ka::Symbol key, bool immediate);
    // Tells every listener but the given one of an immediate change of the key.
    void broadcastPropertyExcludingListener(ka::Symbol key, KAPropertyListener* excluded);
    // For every property in key order, a deferred change to every listener in list order.
    void broadcastAllProperties();

protected:
    // While true (after construction), setting a missing key adds it; while false it is ignored.
    bool mAllowNewProperties = true;

private:
    static void assign(KAProperty& property, const KAProperty& value) { property = value; }
    static void assign(KAProperty& property, bool value) { property.setValue(value ? 1.0f : 0.0f); }
    template <typename V>
    static void assign(KAProperty& property, const V& value)
    {
        property.setValue(value);
    }

    // The property to store into: added when missing and new keys are allowed, else null.
    KAProperty* propertyForWrite(ka::Symbol key);

    // Calls f on every listener registered when the walk starts and still registered.
    template <typename F>
    void forEachListener(F f);

    PropertyMap properties_;
    std::vector<KAPropertyListener*> listeners_;
    // Notifications in progress; while any runs, removal leaves a null entry that is swept after.
    int notifyDepth_ = 0;
    bool hasRemovedEntries_ = false;
    ka::detail::DestructionWatch* watches_ = nullptr;
};

// Follows one property set (its owner) and keeps, per property it has met, the value it last
// handled and whether a newer one waits. An immediate change is handled at once; a deferred change
// marks the property, and updateChangedProperties handles every marked property with the owner's
// value at that time, once however often it changed. A value equal to the last handled one is
// not handled again.
class KAPropertyListener
{
public:
    struct PropertyState
    {
        bool changed = true;
        KAProperty lastValue;
    };
    using StateMap = std::map<ka::Symbol, PropertyState>;

    // Registers with the owner (when not null).
    explicit KAPropertyListener(KAPropertySet* owner);
    // Unregisters from the owner if it still exists.
    virtual ~KAPropertyListener();
    KAPropertyListener(const KAPropertyListener&) = delete;
    KAPropertyListener& operator=(const KAPropertyListener&) = delete;

    // The listener's reaction to a change; runs on the thread that makes an immediate change, or
    // on the one that runs the update.
    virtual void handlePropertyChange(ka::Symbol property, const KAProperty& value) = 0;

    // Called by the owner for every change of the key.
    void propertyChanged(ka::Symbol key, bool immediate);
    // Handles every marked property in key order with the owner's current value.
    void updateChangedProperties();
    // Has every listener of the owner told of every property (deferred), marks every property this
    // listener knows, then handles them all in key order.
    void updateAllProperties();
    // The owner is being destroyed: from now on every operation does nothing.
    void propertyOwnerClosing();

    KAPropertySet* getOwner() const { return owner_; }
    // What the listener has met so far, in key order.
    const StateMap& getStates() const { return states_; }

private:
    KAPropertySet* owner_;
    StateMap states_;
    ka::detail::DestructionWatch* watches_ = nullptr;
};
