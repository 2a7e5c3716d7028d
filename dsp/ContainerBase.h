// KAContainerBase: the interface of every container operation, shared by plain containers and
// the multi-copy wrappers that forward each operation to their copies.
#pragma once

#include "core/Path.h"
#include "core/Property.h"
#include "core/Symbol.h"

#include <memory>
#include <vector>

namespace juce
{
class XmlElement;
}

class KAProc;
class KAPublishedParam;

// Make, add and find procs by name and path, record pipes between their ports, publish inputs,
// outputs, parameters and signal taps, compile, and build from a graph description. Problems go
// to the debug stream; the container stays usable.
class KAContainerBase
{
public:
    virtual ~KAContainerBase();

    // A new proc of the registered class in this container's own context, named and cleared, or
    // null with a message. The caller owns it.
    virtual KAProc* newProc(ka::Symbol className, ka::Symbol name) = 0;
    // Makes a proc and adds it under the name; 0, nameInUseErr or newProcErr.
    virtual int addProc(ka::Symbol className, ka::Symbol name) = 0;
    // The proc at the path (through nested containers), or null.
    virtual KAProc* getProc(const ka::Path& path) = 0;
    // Records a pipe from an output to an input; the signals are connected at compile.
    virtual void addPipe(const ka::Path& src, ka::Symbol output, const ka::Path& dst,
                         ka::Symbol input) = 0;
    // Connects the source's output signal to the destination's input now.
    virtual int connectProcs(KAProc* src, int output, KAProc* dst, int input) = 0;
    virtual void publishInput(const ka::Path& proc, ka::Symbol input, ka::Symbol alias) = 0;
    virtual void publishOutput(const ka::Path& proc, ka::Symbol output, ka::Symbol alias) = 0;
    // Inserts "ringbuffer" taps behind a proc output (one per voice for outputs ending in "*").
    virtual int addSignalBuffers(const ka::Path& proc, ka::Symbol output, ka::Symbol alias,
                                 int mode, int length, int frameSize) = 0;
    // Appends the taps made for the alias to the list.
    virtual void gatherSignalBuffers(const ka::Path& proc, ka::Symbol alias,
                                     std::vector<KAProc*>& taps) = 0;
    virtual std::shared_ptr<KAPublishedParam> publishParam(const ka::Path& proc, ka::Symbol param,
                                                           ka::Symbol alias, ka::Symbol type) = 0;
    virtual void addParamAddress(const std::shared_ptr<KAPublishedParam>& param,
                                 const ka::Path& proc, ka::Symbol paramName) = 0;
    // Stores a value in the published parameter of that index and routes it to its addresses.
    virtual void setPublishedParam(int index, const KAProperty& value) = 0;
    // Sets the parameter of the proc at the path ("this" is the container itself).
    virtual void routeParam(const ka::Path& proc, ka::Symbol param, const KAProperty& value) = 0;
    // Names the container and makes it run in its own context, as the root of a graph.
    virtual void makeRoot(ka::Symbol name) = 0;
    virtual bool isRoot() const = 0;
    // Orders the procs, shares signal buffers and connects the pipes.
    virtual void compile() = 0;
    // Reads a graph description element's children into this container.
    virtual void buildGraph(const juce::XmlElement* element) = 0;
    virtual void dumpGraph(int indent) = 0;
    // Sets the element's attributes (except "class" and "name") as float parameters of the proc.
    virtual void setProcParams(const ka::Path& proc, const juce::XmlElement* element) = 0;
};
