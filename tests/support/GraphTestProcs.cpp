// The graph tests' small procs and their registrations.
#include "support/GraphTestProcs.h"

namespace velko::test
{
namespace
{

// These symbols spell the same names as the KAProcParam registrations below, which is what
// getFloatParam looks the values up by.
const ka::Symbol kValue("value");
const ka::Symbol kOffset("offset");

class Source : public GraphTestProc
{
public:
    KAProcInfoBase& procInfo() override { return info_; }
    void process() override
    {
        logProcess();
        out(1).fill(getFloatParam(kValue));
    }

private:
    KAProcInfo<Source> info_;
};
// The registry name is the one a graph description uses to create this proc, as listed in the
// header.
KAProcRegistryEntry<Source> sourceEntry("test_graph_source");
KAProcParam<Source> sourceValue("value");
KAProcOutput<Source> sourceOut("out");

class Add : public GraphTestProc
{
public:
    KAProcInfoBase& procInfo() override { return info_; }
    void process() override
    {
        logProcess();
        const float offset = getFloatParam(kOffset);
        // Only the first sample of the first input is recorded, so tests can see what reached
        // "in1".
        lastInput = in(1)(0);
        // Writes a fixed 64 samples per call, whatever the block is.
        for (int i = 0; i < 64; ++i) out(1)(i) = in(1)(i) + in(2)(i) + offset;
    }

private:
    KAProcInfo<Add> info_;
};
KAProcRegistryEntry<Add> addEntry("test_graph_add");
KAProcParam<Add> addOffset("offset");
KAProcInput<Add> addIn1("in1");
KAProcInput<Add> addIn2("in2");
KAProcOutput<Add> addOut("out");

class Tall : public GraphTestProc
{
public:
    KAProcInfoBase& procInfo() override { return info_; }
    // Gives a height of 4 for every output index passed.
    int getOutputHeight(int) override { return 4; }
    void process() override
    {
        logProcess();
        for (int j = 0; j < 4; ++j)
            for (int i = 0; i < 64; ++i) out(1)(i, j) = in(1)(i) * static_cast<float>(j + 1);
    }

private:
    KAProcInfo<Tall> info_;
};
KAProcRegistryEntry<Tall> tallEntry("test_graph_tall");
KAProcInput<Tall> tallIn("in");
KAProcOutput<Tall> tallOut("out");

class Wide : public GraphTestProc
{
public:
    KAProcInfoBase& procInfo() override { return info_; }
    int prepareToProcess() override
    {
        // The base preparation runs first, and its dimensions are then replaced by 256 x 2. An
        // error from the base preparation is returned before any resize.
        const int err = KAProc::prepareToProcess();
        if (err != OK) return err;
        // A null result from setDims is reported as memErr, so the prepare fails as a failed
        // allocation would.
        return out(1).setDims(256, 2, 1) != nullptr ? OK : memErr;
    }
    void process() override
    {
        logProcess();
        for (int j = 0; j < 2; ++j)
            for (int i = 0; i < 256; ++i) out(1)(i, j) = 7.0f;
    }

private:
    KAProcInfo<Wide> info_;
};
KAProcRegistryEntry<Wide> wideEntry("test_graph_wide");
KAProcOutput<Wide> wideOut("out");

class Pair : public GraphTestProc
{
public:
    KAProcInfoBase& procInfo() override { return info_; }
    void process() override
    {
        logProcess();
        // out(1) and out(2) give "a" and "b", the outputs in the order they are registered below.
        for (int i = 0; i < 64; ++i)
        {
            out(1)(i) = in(1)(i);
            out(2)(i) = -in(1)(i);
        }
    }

private:
    KAProcInfo<Pair> info_;
};
KAProcRegistryEntry<Pair> pairEntry("test_graph_pair");
KAProcInput<Pair> pairIn("in");
KAProcOutput<Pair> pairA("a");
KAProcOutput<Pair> pairB("b");

class Sink : public GraphTestProc
{
public:
    KAProcInfoBase& procInfo() override { return info_; }
    void process() override
    {
        logProcess();
        // Keeps only the first sample of its input; the sink writes nothing.
        lastInput = in(1)(0);
    }

private:
    KAProcInfo<Sink> info_;
};
KAProcRegistryEntry<Sink> sinkEntry("test_graph_sink");
KAProcInput<Sink> sinkIn("in");

class Voices : public GraphTestProc
{
public:
    KAProcInfoBase& procInfo() override { return info_; }
    void process() override
    {
        logProcess();
        // Output v holds the constant v, so each of the four outputs can be told apart downstream.
        for (int v = 1; v <= 4; ++v) out(v).fill(static_cast<float>(v));
    }

private:
    KAProcInfo<Voices> info_;
};
KAProcRegistryEntry<Voices> voicesEntry("test_graph_voices");
KAProcOutput<Voices> voices1("pitch1");
KAProcOutput<Voices> voices2("pitch2");
KAProcOutput<Voices> voices3("pitch3");
KAProcOutput<Voices> voices4("pitch4");

class Fussy : public GraphTestProc
{
public:
    KAProcInfoBase& procInfo() override { return info_; }
    int resize() override
    {
        // Every call is counted, the failing one included, so tests can see how far resizing got.
        ++resizes;
        // Only the copy with index 2 fails, so a multi-copy graph exercises an error partway
        // through its copies.
        return getCopyIndex() == 2 ? memErr : OK;
    }
    void process() override
    {
        logProcess();
        out(1).copyFrom(in(1));
    }

private:
    KAProcInfo<Fussy> info_;
};
KAProcRegistryEntry<Fussy> fussyEntry("test_graph_fussy");
KAProcInput<Fussy> fussyIn("in");
KAProcOutput<Fussy> fussyOut("out");

// MiniContainer supplies its own proc info and is registered like the procs above.
KAProcRegistryEntry<MiniContainer> miniContainerEntry("test_mini_container");

} // namespace

void registerGraphTestProcs()
{
    // Naming this unit's function keeps its registration objects in the program.
}

std::vector<std::string>& processLog()
{
    // A function-local static: made on first use and shared by every test proc and every test;
    // nothing here clears it.
    static std::vector<std::string> log;
    return log;
}

void GraphTestProc::logProcess()
{
    ++processes;
    // The name is the proc's instance name. Copy 0 logs it bare and copy 2 of "add" logs "add#2",
    // so the log shows the order in which copies ran.
    std::string entry = getName().getText().getText();
    if (getCopyIndex() != 0) entry += "#" + std::to_string(getCopyIndex());
    processLog().push_back(entry);
}

} // namespace velko::test
