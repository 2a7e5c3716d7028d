// Tests of the matrix output stage in a container: the one-vector delay when it is declared before
// the patcher, the lookup of the patcher by name, and the number of outputs copied.
#include "voice/PatcherOutput.h"

#include "dsp/ProcContainer.h"
#include "support/DebugCapture.h"
#include "voice/Patcher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using velko::test::DebugCapture;

// A root container holding, in order, an output stage, the constants 1 and 2, and a patcher of
// 14 sources and 31 destinations whose first two sources are the constants and whose third is
// the container's input "ramp"; destination 1 sums the three, destination 31 has source 2 only.
struct Graph
{
    explicit Graph(const char* outputName = "patcher_output", const char* patcherName = "patcher",
                   bool outputFirst = true, float outputs = 31.0f)
        : output(outputName), patcher(patcherName)
    {
        root.makeRoot(ka::Symbol("root"));
        root.setSampleRate(44100.0f);
        root.setVectorSize(64);
        if (outputFirst) addOutputStage(outputs);
        add("constant", "one");
        add("constant", "two");
        add("patcher", patcherName);
        if (!outputFirst) addOutputStage(outputs);
        set("one", "in", 1.0f);
        set("two", "in", 2.0f);
        set(patcherName, "inputs", 14.0f);
        set(patcherName, "outputs", 31.0f);
        KASignal matrix(14, 31, 1);
        matrix(0, 0) = matrix(1, 0) = matrix(2, 0) = 1.0f;
        matrix(1, 30) = 1.0f;
        root.getProc(ka::Path(patcherName))->setParam(ka::Symbol("matrix"), KAProperty(matrix));
        pipe("one", "out", patcherName, "in1");
        pipe("two", "out", patcherName, "in2");
        root.publishInput(ka::Path(patcherName), ka::Symbol("in3"), ka::Symbol("ramp"));
    }
    void addOutputStage(float outputs)
    {
        add("patcher_output", output);
        set(output, "outputs", outputs);
    }
    void add(const char* className, const char* name)
    {
        EXPECT_EQ(root.addProc(ka::Symbol(className), ka::Symbol(name)), 0) << name;
    }
    void set(const char* proc, const char* param, float value)
    {
        root.getProc(ka::Path(proc))->setParam(ka::Symbol(param), KAProperty(value));
    }
    void pipe(const char* src, const char* out, const char* dst, const char* in)
    {
        root.addPipe(ka::Path(src), ka::Symbol(out), ka::Path(dst), ka::Symbol(in));
    }
    void prepare()
    {
        root.compile();
        ASSERT_EQ(root.prepareToProcess(), 0);
        root.setEnabled(true);
        ASSERT_EQ(root.setInput(root.getInputIndex(ka::Symbol("ramp")), ramp), 0);
    }
    KAProcPatcherOutput& stage()
    {
        return *dynamic_cast<KAProcPatcherOutput*>(root.getProc(ka::Path(output)));
    }
    // Runs one vector with the ramp continuing from sample n, and returns output port's samples.
    std::vector<float> run(int port)
    {
        for (int i = 0; i < 64; ++i) ramp(i) = float(n++);
        root.process();
        const KASignal* s = stage().getOutput(port);
        return std::vector<float>(s->getData(), s->getData() + 64);
    }

    KAProcContainer root;
    const char* output;
    const char* patcher;
    KASignal ramp = KASignal(64, 1, 1);
    int n = 0;
};

TEST(PatcherOutput, DestinationsArriveOneVectorLater)
{
    Graph g;
    g.prepare();
    // Before the patcher has run there is nothing to hand on.
    for (float y : g.run(1)) ASSERT_EQ(y, 0.0f);
    EXPECT_EQ(g.stage().getSource(), g.root.getProc(ka::Path("patcher")));
    for (int v = 1; v < 4; ++v)
    {
        const std::vector<float> out = g.run(1);
        // 1 + 2 + the ramp as it was 64 samples ago.
        for (int i = 0; i < 64; ++i) ASSERT_EQ(out[std::size_t(i)], 3.0f + float((v - 1) * 64 + i));
    }
    for (float y : g.run(31)) ASSERT_EQ(y, 2.0f);
    for (float y : g.run(2)) ASSERT_EQ(y, 0.0f); // no connection
}

TEST(PatcherOutput, DeclaredAfterThePatcherItHasNoDelay)
{
    Graph g("patcher_output", "patcher", false);
    g.prepare();
    const std::vector<float> out = g.run(1);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(out[std::size_t(i)], 3.0f + float(i));
}

TEST(PatcherOutput, FindsItsPatcherByTheStartOfItsName)
{
    const struct
    {
        const char* what;
        const char* output;
        const char* patcher;
        bool found;
        const char* message;
    } cases[] = {
        {"matching prefix", "mod_output", "mod", true, ""},
        {"no such proc", "other_output", "mod", false,
         "KAProcPatcherOutput::doParams: couldn't find delay proc /other\n"},
        {"a proc that is no patcher", "one_output", "mod", false,
         "KAProcPatcherOutput::doParams: couldn't find delay proc /one\n"},
        {"no underscore", "stage", "mod", false,
         "KAProcPatcherOutput::doParams: couldn't find delay proc /\n"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        Graph g(c.output, c.patcher);
        DebugCapture capture;
        g.prepare();
        g.run(1);
        const std::vector<float> out = g.run(1);
        EXPECT_EQ(capture.take(), c.message);
        EXPECT_EQ(g.stage().getSource() != nullptr, c.found);
        EXPECT_EQ(out[0], c.found ? 3.0f : 0.0f);
    }
}

TEST(PatcherOutput, NumberOfOutputsCopied)
{
    const struct
    {
        float outputs;
        int count;
    } cases[] = {{31, 31}, {0, 1}, {-4, 1}, {100, 64}, {64, 64}, {2.5f, 2}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.outputs);
        Graph g("patcher_output", "patcher", true, c.outputs);
        g.prepare();
        EXPECT_EQ(g.stage().getOutputCount(), c.count);
        EXPECT_EQ(g.stage().getNumOutputs(), KAProcPatcherOutput::kMaxOutputs);
        g.run(1);
        g.run(1);
        // Destination 1 is copied whatever the count; destination 31 only when counted.
        EXPECT_EQ(g.stage().getOutput(1)->getData()[0], 3.0f + 0.0f);
        EXPECT_EQ(g.stage().getOutput(31)->getData()[5], c.count >= 31 ? 2.0f : 0.0f);
    }
}

} // namespace
