// KAProcFactory: the process-wide registry from registered proc class name to create function.
#pragma once

#include "core/Symbol.h"

#include <map>
#include <mutex>
#include <vector>

class KAProc;
class KADSPContext;

// Maps registered class names to functions that make a new proc of the class. Classes enter
// themselves while the program starts (KAProcRegistryEntry); graphs are then built by name.
class KAProcFactory
{
public:
    // Makes a new proc owned by the caller, or returns null when memory cannot be had.
    using CreateFn = KAProc* (*)();

    // The factory, made on first call (safe when several threads call at once) and destroyed at
    // exit.
    static KAProcFactory& theFactory();

    // Enters the class; a name registered earlier is overwritten, so the last one wins.
    void registerFn(ka::Symbol className, CreateFn create);

    // A new proc of the class, owned by the caller, with the given context; a container's own
    // context also takes that context's root context. An unregistered name writes
    // "KAProcFactory::createProc: class <name> not found!!" to the debug stream and gives null.
    KAProc* createProc(ka::Symbol className, KADSPContext* context) const;

    // Every registered class name, in the map's order.
    std::vector<ka::Symbol> getRegisteredNames() const;
    bool isRegistered(ka::Symbol className) const;

private:
    KAProcFactory() = default;

    mutable std::mutex lock_;
    std::map<ka::Symbol, CreateFn> creators_;
};
