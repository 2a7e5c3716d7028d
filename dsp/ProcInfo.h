// Per-class proc information (registered name, parameter, input and output names) and each
// proc's parameter values, with the static objects through which proc classes register.
#pragma once

#include "core/Property.h"
#include "core/Symbol.h"
#include "dsp/ProcFactory.h"
#include "dsp/ProcParams.h"

#include <new>

// The parameter values of one proc and access to its class's name lists. Values may be set from
// any thread while the audio thread processes (see KAParamStore): procs read floats with
// getFloatParam (lock-free) and texts and signals with readTextParam and readSignalParam on the
// processing thread.
class KAProcInfoBase
{
public:
    explicit KAProcInfoBase(KANameList& paramNames) : paramNames_(paramNames), store_(paramNames) {}
    virtual ~KAProcInfoBase() = default;
    KAProcInfoBase(const KAProcInfoBase&) = delete;
    KAProcInfoBase& operator=(const KAProcInfoBase&) = delete;

    // A copy of the instance's value of the parameter: undefined for a name a fixed list does
    // not hold. For a class with variable parameters an unknown name is first appended and set
    // to the float 0. Not for the audio thread (it may allocate).
    virtual KAProperty getParamProperty(ka::Symbol name);
    // Stores a copy of the value; a class with variable parameters first appends an unknown name,
    // a class with a fixed list ignores it. Any thread; lock-free for floats of listed names.
    virtual void setParamProperty(ka::Symbol name, const KAProperty& value);

    virtual const KANameList& getParamNames() const = 0;
    virtual const KANameList& getInputNames() const = 0;
    virtual const KANameList& getOutputNames() const = 0;
    virtual bool hasVariableParams() const = 0;
    virtual bool hasVariableInputs() const = 0;
    virtual bool hasVariableOutputs() const = 0;
    // The registered name; the null symbol until the class is registered.
    virtual ka::Symbol getClassName() const = 0;

    // The float slot of the parameter, 0 when never set or not listed. Lock-free, any thread.
    float getFloatParam(ka::Symbol name) const { return store_.getFloat(name); }
    KAProperty::Type getParamType(ka::Symbol name) const { return store_.getType(name); }
    // The text (signal) the parameter holds, else the empty text (the shared null signal).
    // Processing thread only; valid until that thread reads the same parameter again.
    const ka::Text& readTextParam(ka::Symbol name) { return store_.getText(name); }
    const KASignal& readSignalParam(ka::Symbol name) { return store_.getSignal(name); }

    KAParamStore& getStore() { return store_; }

private:
    KANameList& paramNames_;
    KAParamStore store_;
};

// What a proc class registers once for all its instances.
struct KAProcClassInfo
{
    ka::Symbol className;
    KANameList paramNames;
    KANameList inputNames;
    KANameList outputNames;
    bool variableParams = false;
    bool variableInputs = false;
    bool variableOutputs = false;
};

namespace ka
{
namespace detail
{
// Declares one name of a kind: "*" makes the list variable (adding nothing), any other name
// clears that again and is appended.
void declareName(KANameList& list, bool& variable, const char* name);
} // namespace detail
} // namespace ka

// The proc information of class T: a proc of class T holds one as a member and returns it from
// KAProc::procInfo. The class-wide part is made on first use (thread-safe) and lives until exit.
template <typename T>
class KAProcInfo final : public KAProcInfoBase
{
public:
    KAProcInfo() : KAProcInfoBase(classInfo().paramNames) {}

    static KAProcClassInfo& classInfo()
    {
        static KAProcClassInfo info;
        return info;
    }
    static ka::Symbol getClassNameSymbol() { return classInfo().className; }
    static const KANameList& getClassParamNames() { return classInfo().paramNames; }
    static const KANameList& getClassInputNames() { return classInfo().inputNames; }
    static const KANameList& getClassOutputNames() { return classInfo().outputNames; }

    const KANameList& getParamNames() const override { return classInfo().paramNames; }
    const KANameList& getInputNames() const override { return classInfo().inputNames; }
    const KANameList& getOutputNames() const override { return classInfo().outputNames; }
    bool hasVariableParams() const override { return classInfo().variableParams; }
    bool hasVariableInputs() const override { return classInfo().variableInputs; }
    bool hasVariableOutputs() const override { return classInfo().variableOutputs; }
    ka::Symbol getClassName() const override { return classInfo().className; }
};

// Registers class T with the factory under a name and makes that T's class name. One static
// object per class, in the class's own source file, before its name objects.
template <typename T>
class KAProcRegistryEntry
{
public:
    explicit KAProcRegistryEntry(const char* registeredName)
    {
        const ka::Symbol name(registeredName);
        KAProcFactory::theFactory().registerFn(name, &create);
        KAProcInfo<T>::classInfo().className = name;
    }

private:
    static KAProc* create() { return new (std::nothrow) T(); }
};

// Declares one parameter name of class T ("*" for a variable list).
template <typename T>
class KAProcParam
{
public:
    explicit KAProcParam(const char* name)
    {
        auto& info = KAProcInfo<T>::classInfo();
        ka::detail::declareName(info.paramNames, info.variableParams, name);
    }
};

// Declares one input name of class T ("*" for variable inputs addressed by final number).
template <typename T>
class KAProcInput
{
public:
    explicit KAProcInput(const char* name)
    {
        auto& info = KAProcInfo<T>::classInfo();
        ka::detail::declareName(info.inputNames, info.variableInputs, name);
    }
};

// Declares one output name of class T ("*" for variable outputs addressed by final number).
template <typename T>
class KAProcOutput
{
public:
    explicit KAProcOutput(const char* name)
    {
        auto& info = KAProcInfo<T>::classInfo();
        ka::detail::declareName(info.outputNames, info.variableOutputs, name);
    }
};
