// Small procs for graph tests (containers, compile, reader, multi-copy procs): sources, adders,
// tall and wide outputs and sinks that log their processing.
#pragma once

#include "dsp/DSPContext.h"
#include "dsp/Proc.h"

#include <string>
#include <vector>

namespace velko::test
{

// Keeps the test procs' registrations in the program; call it before building a graph of them.
// Registered names:
//   "test_graph_source"  output "out" = parameter "value" in every sample
//   "test_graph_add"     inputs "in1", "in2", output "out" = in1 + in2 + parameter "offset"
//   "test_graph_tall"    input "in", output "out" of 4 rows: row j = in x (j + 1)
//   "test_graph_wide"    output "out" prepared as 256 x 2 (like a display proc) and filled
//   "test_graph_pair"    input "in", outputs "a" = in and "b" = -in
//   "test_graph_sink"    input "in", no outputs; keeps the first sample it read
//   "test_graph_voices"  outputs "pitch1" ... "pitch4" = 1 ... 4 (a proc with per-voice outputs)
//   "test_graph_fussy"   input "in", output "out" = in; its resize fails (memErr) for copy 2
//   "test_mini_container" MiniContainer below
// Every one appends its name (with its copy index after a "#" when it has one) to the process
// log and counts its setup calls.
void registerGraphTestProcs();

// The names of the procs processed since the log was last cleared, in order.
std::vector<std::string>& processLog();

// A test proc's own counters.
class GraphTestProc : public KAProc
{
public:
    int setups = 0;
    int clears = 0;
    int processes = 0;
    int resizes = 0;
    float lastInput = 0.0f;

    void setup() override { ++setups; }
    void clear() override { ++clears; }

protected:
    void logProcess();
};

// A container in miniature: a proc that is also a context, enabled or not, without children.
class MiniContainer : public KAProc, public KADSPContext
{
public:
    KAProcInfoBase& procInfo() override { return info_; }
    bool isContainer() const override { return true; }
    void process() override {}
    void setEnabled(bool enabled) override { enabled_ = enabled; }
    bool isEnabled() const override { return enabled_; }
    bool isProcEnabled(const KAProc*) const override { return enabled_; }

private:
    KAProcInfo<MiniContainer> info_;
};

} // namespace velko::test
