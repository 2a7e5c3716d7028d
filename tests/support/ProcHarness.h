// Runs one proc the way a container would: made by its registered name in a context of its own,
// fed from test signals, prepared, processed vector by vector, its outputs recorded.
#pragma once

#include "dsp/DSPContext.h"
#include "dsp/Proc.h"

#include <memory>
#include <vector>

namespace velko::test
{

// A context whose enable switch is a plain flag: the root that a proc under test runs in.
class TestContext : public KADSPContext
{
public:
    // Enabled, with the rate and vector size set and itself as the root.
    explicit TestContext(float sampleRate = 44100.0f, int vectorSize = 64);

    void setEnabled(bool enabled) override { enabled_ = enabled; }
    bool isEnabled() const override { return enabled_; }
    bool isProcEnabled(const KAProc*) const override { return enabled_; }
};

// One proc under test with the signals around it. Typical use:
//
//     ProcHarness h("multiply_add", 48000.0f);
//     h.feedConstant("m1", 2.0f);
//     h.feed("a1", {1.0f, 2.0f});
//     ASSERT_EQ(h.prepare(), 0);
//     h.run(3);
//     EXPECT_EQ(h.output("out")[1], 2.0f);
class ProcHarness
{
public:
    // Makes the proc through the factory in a context of the given rate and vector size, names
    // it "proc" and sizes its ports from its class's lists as a container does.
    explicit ProcHarness(const char* className, float sampleRate = 44100.0f, int vectorSize = 64);
    ~ProcHarness();
    ProcHarness(const ProcHarness&) = delete;
    ProcHarness& operator=(const ProcHarness&) = delete;

    // Whether the factory made the proc; every other call needs it.
    bool ok() const { return proc_ != nullptr; }
    KAProc& proc() { return *proc_; }
    TestContext& context() { return context_; }

    void setParam(const char* name, const KAProperty& value);

    // Connects the named input to a signal the harness owns (vector size wide, height rows) and
    // returns it, for the test to fill. Returns the same signal when called again.
    KASignal& connect(const char* input, int height = 1);
    // The named input plays the samples, one vector per process() and zeros after the end.
    void feed(const char* input, std::vector<float> samples);
    // The named input holds the value in every sample.
    void feedConstant(const char* input, float value);

    // Gives every output port a signal of its own (the class's outputs, at least minOutputs),
    // then prepares the proc; returns prepareToProcess's result.
    int prepare(int minOutputs = 0);
    // Runs the proc for n vectors, appending the first row of each output to its record.
    void run(int vectors = 1);

    // Everything recorded from the output port (from 1) or named output.
    const std::vector<float>& output(int port = 1) const;
    const std::vector<float>& output(const char* name);
    KASignal& outputSignal(int port = 1);
    // Empties the records.
    void clearRecords();

private:
    struct Feed
    {
        KASignal* signal;
        std::vector<float> samples;
        std::size_t position;
    };

    TestContext context_;
    std::unique_ptr<KAProc> proc_;
    std::vector<std::unique_ptr<KASignal>> inputs_;
    std::vector<Feed> feeds_;
    std::vector<std::unique_ptr<KASignal>> outputs_;
    std::vector<std::vector<float>> records_;
};

} // namespace velko::test
