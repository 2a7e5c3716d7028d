// Tests of the proc base: error lines, ports and their indices, preparation, dumps and the
// parameter accessors.
#include "dsp/Proc.h"

#include "core/TextStream.h"
#include "support/DebugCapture.h"
#include "support/GraphTestProcs.h"
#include "support/ProcHarness.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <sstream>
#include <string>

namespace
{

using velko::test::DebugCapture;
using velko::test::ProcHarness;
using velko::test::TestContext;

// Inputs "in" and "mod", variable outputs, parameter "gain"; output 2 has two rows. Counts its
// resizes and clears, and can be told to fail resize.
class FixedInputsProc : public KAProc
{
public:
    // Returns the per-class info object that the KAProcInfo member builds for this class, so every
    // instance reports the same port and parameter declarations listed after the class.
    KAProcInfoBase& procInfo() override { return info_; }
    void process() override {}
    int resize() override
    {
        // The count lets tests check how many times preparation reached resize: once per
        // prepareToProcess, and not at all when output storage fails first.
        ++resizes;
        // Tests set resizeResult to an error code to show that prepareToProcess passes resize's
        // result straight back.
        return resizeResult;
    }
    void clear() override { ++clears; }
    // Port 2 is fixed at height 2. Every other port uses outputHeight, which the memErr case sets
    // to 1 << 30 rows so the output storage cannot be had.
    int getOutputHeight(int port) override { return port == 2 ? 2 : outputHeight; }

    // These counters and switches are public so tests can read and set them through a cast from
    // KAProc&.
    int resizes = 0;
    int clears = 0;
    int resizeResult = 0;
    int outputHeight = 1;

private:
    KAProcInfo<FixedInputsProc> info_;
};
// Registers the class under the name that ProcHarness takes to build it. Without this entry h.ok()
// would fail.
KAProcRegistryEntry<FixedInputsProc> fixedEntry("test_fixed_inputs");
// "gain" is the only declared parameter. The ProcParams tests show that other names are ignored by
// setParam.
KAProcParam<FixedInputsProc> fixedGain("gain");
// Inputs are numbered from 1 in declaration order: "in" is port 1 and "mod" is port 2, as
// IndicesByName expects.
KAProcInput<FixedInputsProc> fixedIn("in");
KAProcInput<FixedInputsProc> fixedMod("mod");
// The "*" name makes the outputs variable. Output names then give their port from trailing digits,
// so "out7" maps to 7.
KAProcOutput<FixedInputsProc> fixedOut("*");

// Variable inputs, fixed outputs "out" and "aux".
class VariableInputsProc : public KAProc
{
public:
    KAProcInfoBase& procInfo() override { return info_; }
    void process() override {}

private:
    KAProcInfo<VariableInputsProc> info_;
};
KAProcRegistryEntry<VariableInputsProc> variableEntry("test_variable_inputs");
// A "*" input list starts with no inputs and takes its port numbers from the digits at the end of
// a name.
KAProcInput<VariableInputsProc> variableIn("*");
// The two named outputs are ports 1 and 2, so the proc starts with two outputs.
KAProcOutput<VariableInputsProc> variableOut("out");
KAProcOutput<VariableInputsProc> variableAux("aux");

using velko::test::MiniContainer;

TEST(ProcErrors, NamesAndPrintedLines)
{
    const struct
    {
        int code;
        const char* name; // null: no name
        // The text expected after the "*** proc osc1 error: " prefix. Code 2 adds a second line,
        // and codes without a name print their number.
        const char* printed;
    } cases[] = {
        {0, "OK", "OK\n"},
        {1, "memErr", "memErr\n"},
        {2, "inputBoundsErr", "inputBoundsErr\nwha\n"},
        {3, "inputOccupiedErr", "inputOccupiedErr\n"},
        {4, "inputRateErr", "inputRateErr\n"},
        {5, "noInputErr", "noInputErr\n"},
        {6, "inputMismatchErr", "inputMismatchErr\n"},
        {7, "fractionalBlockSizeErr", "fractionalBlockSizeErr\n"},
        {8, "connectScopeErr", "connectScopeErr\n"},
        {9, "nameInUseErr", "nameInUseErr\n"},
        {10, "headNotContainerErr", "headNotContainerErr\n"},
        {11, "nameNotFoundErr", "nameNotFoundErr\n"},
        {12, "fileOpenErr", "fileOpenErr\n"},
        {13, "newProcErr", "newProcErr\n"},
        {14, "docSyntaxErr", "docSyntaxErr\n"},
        {20, "SSE2RequiredErr", "SSE2RequiredErr\n"},
        {15, nullptr, "unknown error 15\n"},
        {19, nullptr, "unknown error 19\n"},
        {22, nullptr, "unknown error 22\n"},
        {-1, nullptr, "unknown error -1\n"},
    };
    // Codes 0 to 14 and 20 have names. The rows for 15, 19, 22 and -1 check the gaps on both sides
    // of 20 and a negative code.
    ProcHarness h("test_fixed_inputs");
    ASSERT_TRUE(h.ok());
    // The proc's name appears in every printed line, so it must be set before the loop.
    h.proc().setName(ka::Symbol("osc1"));
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.code);
        // Unnamed codes give a null pointer, so EXPECT_EQ is used there and EXPECT_STREQ only when
        // a name is expected.
        const char* name = KAProc::getErrorName(c.code);
        if (c.name == nullptr)
            EXPECT_EQ(name, nullptr);
        else
            EXPECT_STREQ(name, c.name);
        // A fresh capture each iteration keeps one code's printed text apart from the next.
        DebugCapture capture;
        h.proc().printErr(c.code);
        EXPECT_EQ(capture.text(), std::string("*** proc osc1 error: ") + c.printed);
    }
    // These constants must equal the codes in the table, or the names and printed lines above
    // would belong to other errors.
    EXPECT_EQ(KAProc::memErr, 1);
    EXPECT_EQ(KAProc::inputBoundsErr, 2);
    EXPECT_EQ(KAProc::nameInUseErr, 9);
    EXPECT_EQ(KAProc::newProcErr, 13);
}

TEST(ProcPorts, SetInputChecksThePort)
{
    ProcHarness h("test_fixed_inputs");
    ASSERT_TRUE(h.ok());
    KAProc& p = h.proc();
    // The two declared inputs fix the count. setInput never grows it, which the per-row count
    // check confirms.
    ASSERT_EQ(p.getNumInputs(), 2);
    KASignal a(64, 1, 1), b(64, 1, 1);
    // Input 1 starts as a, so each row shows which port b went to.
    ASSERT_EQ(p.setInput(1, a), 0);

    // The rows run in order on one proc, so each row expects the state left by the rows before it.
    // For example, port 2 sets input 2 to b, and then port 1 replaces a with b.
    const struct
    {
        int port;
        int result;
        const KASignal* input1; // input 1 afterwards
        const KASignal* input2;
    } cases[] = {
        {0, 0, &a, nullptr},                      // port 0: nothing changes
        {3, KAProc::inputBoundsErr, &a, nullptr}, // one above the count
        {-1, KAProc::inputBoundsErr, &a, nullptr},
        {2, 0, &a, &b},
        {1, 0, &b, &b},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.port);
        // setInput takes the signal by reference and getInput gives back its address, so the rows
        // compare pointers.
        EXPECT_EQ(p.setInput(c.port, b), c.result);
        EXPECT_EQ(p.getInput(1), c.input1);
        EXPECT_EQ(p.getInput(2), c.input2);
        EXPECT_EQ(p.getNumInputs(), 2);
    }

    // clearInput ignores ports outside 1 ... count.
    for (int port : {0, 3, -2}) p.clearInput(port);
    // The out-of-range clears changed nothing: input 1 is still b.
    EXPECT_EQ(p.getInput(1), &b);
    p.clearInput(2);
    EXPECT_EQ(p.getInput(2), nullptr);
    EXPECT_EQ(p.getInput(1), &b);
    // clearInputs empties every port, not just the last one.
    p.clearInputs();
    EXPECT_EQ(p.getInput(1), nullptr);
}

TEST(ProcPorts, PortArraysGrowAndShrinkAsAsked)
{
    ProcHarness h("test_variable_inputs");
    ASSERT_TRUE(h.ok());
    KAProc& p = h.proc();
    // With only "*" declared, the proc has no inputs until asked for them.
    EXPECT_EQ(p.getNumInputs(), 0);
    p.ensureInputs(3);
    EXPECT_EQ(p.getNumInputs(), 3);
    p.ensureInputs(1); // never shrinks
    EXPECT_EQ(p.getNumInputs(), 3);
    p.resizeInputs(1); // exactly
    EXPECT_EQ(p.getNumInputs(), 1);

    KASignal s;
    // Ports are counted from 1. setOutput(5) grows the list to exactly 5, and ports 3 and 4 stay
    // null.
    EXPECT_EQ(p.getNumOutputs(), 2);
    p.setOutput(5, &s);
    EXPECT_EQ(p.getNumOutputs(), 5);
    EXPECT_TRUE(p.hasOutput(5));
    EXPECT_FALSE(p.hasOutput(4)); // grown, still null
    EXPECT_FALSE(p.hasOutput(6));
    // Port 0 is never a port, so hasOutput answers false for it.
    EXPECT_FALSE(p.hasOutput(0));
    // resizeOutputs cuts the list to exactly 2, the same way resizeInputs does for inputs.
    p.resizeOutputs(2);
    EXPECT_EQ(p.getNumOutputs(), 2);

    // A port number taken from a name's digits must not size a huge array.
    DebugCapture capture;
    // Both oversized requests are refused: the counts stay 1 and 2, and a "too many" message is
    // printed instead.
    p.ensureInputs(2000000000);
    p.setOutput(2000000000, &s);
    EXPECT_EQ(p.getNumInputs(), 1);
    EXPECT_EQ(p.getNumOutputs(), 2);
    EXPECT_NE(capture.text().find("too many"), std::string::npos);
}

// Ports are kept partly inside the proc and partly apart: every port, on either side of that
// line, keeps its signal while the list grows, and a port shrunk away and grown again comes back
// empty.
TEST(ProcPorts, EveryPortKeepsItsSignalAsTheListsGrowAndShrink)
{
    ProcHarness h("test_variable_inputs");
    ASSERT_TRUE(h.ok());
    KAProc& p = h.proc();
    // Outputs are set in reverse order, so for each port the input and the output point at
    // different signals, and a mix-up between the two lists would show.
    KASignal signals[12];
    // setInput refuses ports above the count, so the list must be sized to 12 first.
    p.resizeInputs(12);
    for (int port = 1; port <= 12; ++port)
    {
        ASSERT_EQ(p.setInput(port, signals[port - 1]), KAProc::OK);
        p.setOutput(port, &signals[12 - port]);
    }
    // Growing to 20 with both calls moves both lists past their first storage. Ports 1 to 12 must
    // keep their addresses across that move.
    p.resizeInputs(20);
    p.setOutput(20, &signals[0]);
    for (int port = 1; port <= 12; ++port)
    {
        EXPECT_EQ(p.getInput(port), &signals[port - 1]) << port;
        EXPECT_EQ(p.getOutput(port), &signals[12 - port]) << port;
    }
    // Ports 13 to 19 are new and must come back null rather than holding stale pointers.
    for (int port = 13; port < 20; ++port)
    {
        EXPECT_EQ(p.getInput(port), nullptr) << port;
        EXPECT_EQ(p.getOutput(port), nullptr) << port;
    }
    // The cuts run in order on one proc, each followed by a regrow to 12. For example, with kept
    // 3, inputs 1 to 3 are signals[0..2], outputs 1 to 3 are signals[11], [10] and [9], and ports
    // 4 to 12 are null.
    for (const int kept : {6, 3, 0})
    {
        p.resizeInputs(kept);
        p.resizeOutputs(kept);
        p.resizeInputs(12);
        p.resizeOutputs(12);
        for (int port = 1; port <= 12; ++port)
        {
            EXPECT_EQ(p.getInput(port), port <= kept ? &signals[port - 1] : nullptr)
                << "kept " << kept << " port " << port;
            EXPECT_EQ(p.getOutput(port), port <= kept ? &signals[12 - port] : nullptr)
                << "kept " << kept << " port " << port;
        }
    }
}

TEST(ProcPorts, IndicesByName)
{
    ProcHarness fixed("test_fixed_inputs");
    ProcHarness variable("test_variable_inputs");
    ASSERT_TRUE(fixed.ok() && variable.ok());
    fixed.proc().setName(ka::Symbol("lfo"));
    variable.proc().setName(ka::Symbol("mix"));

    // This exact line is printed for any output name that cannot be resolved, on either kind of
    // proc.
    const std::string noOutput = "KAProc::getOutputIndex: null output index!\n";
    const struct
    {
        // The label names the kind of port list being tested. The fixed-inputs proc has variable
        // outputs and the variable-inputs proc has fixed outputs, so the output rows use the other
        // proc.
        const char* what;
        KAProc* proc;
        bool input;
        const char* name;
        // Index 0 means the name was not found, and such rows always expect a printed message. For
        // example, "in12" on a "*" list gives 12, while "in" with no digits gives 0.
        int index;
        std::string message;
    } cases[] = {
        {"fixed in", &fixed.proc(), true, "in", 1, ""},
        {"fixed mod", &fixed.proc(), true, "mod", 2, ""},
        {"fixed unknown", &fixed.proc(), true, "in3", 0,
         "KAProc::getInputIndex: proc lfo has no input in3\n"},
        {"variable in3", &variable.proc(), true, "in3", 3, ""},
        {"variable in12", &variable.proc(), true, "in12", 12, ""},
        {"variable no digits", &variable.proc(), true, "in", 0,
         "KAProc::getInputIndex: proc mix has no input in\n"},
        {"variable out7", &fixed.proc(), false, "out7", 7, ""},
        {"variable out", &fixed.proc(), false, "out", 0, noOutput},
        {"fixed aux", &variable.proc(), false, "aux", 2, ""},
        {"fixed unknown output", &variable.proc(), false, "out2", 0, noOutput},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        DebugCapture capture;
        const ka::Symbol name(c.name);
        // The flag chooses which lookup runs. The capture then holds only that lookup's message.
        EXPECT_EQ(c.input ? c.proc->getInputIndex(name) : c.proc->getOutputIndex(name), c.index);
        EXPECT_EQ(capture.text(), c.message);
    }
}

TEST(ProcPrepare, SizesOutputsAndPointsInputsAtTheNullInput)
{
    // Sample rate 48000 and block size 64. Both must appear in every prepared output.
    ProcHarness h("test_fixed_inputs", 48000.0f, 64);
    ASSERT_TRUE(h.ok());
    auto& p = static_cast<FixedInputsProc&>(h.proc());
    // connect attaches a signal to "mod", which is port 2. Port 1 stays unconnected so that
    // preparation has to supply it.
    KASignal& connected = h.connect("mod");
    connected.fill(3.0f);
    // The flag is cleared first, so the later true shows that preparation raised it.
    p.setParamsChanged(false);

    // Outputs 1 to 3 are read afterwards, each sized to width 64 and depth 1 at the context's
    // rate.
    ASSERT_EQ(h.prepare(3), 0);
    for (int port = 1; port <= 3; ++port)
    {
        SCOPED_TRACE(port);
        const KASignal& out = h.outputSignal(port);
        EXPECT_EQ(out.getWidth(), 64);
        // The height comes from getOutputHeight: 2 for port 2 and 1 for the rest.
        EXPECT_EQ(out.getHeight(), port == 2 ? 2 : 1);
        EXPECT_EQ(out.getDepth(), 1);
        EXPECT_EQ(out.getRate(), 48000.0f);
    }
    // The unconnected input now reads the context's null input: zeros.
    ASSERT_EQ(p.getInput(1), &h.context().getNullInput());
    // The whole 64-sample block of the null input must read zero, because a proc reads an
    // unconnected input as silence.
    for (int i = 0; i < 64; ++i) ASSERT_EQ((*p.getInput(1))(i), 0.0f);
    EXPECT_EQ(p.getInput(2), &connected);
    // The harness's prepare reached resize exactly once.
    EXPECT_EQ(p.resizes, 1);
    EXPECT_TRUE(p.getParamsChanged());

    // resize's result is prepareToProcess's result.
    p.resizeResult = KAProc::memErr;
    // A direct second prepareToProcess calls resize again, so the count becomes 2.
    EXPECT_EQ(p.prepareToProcess(), KAProc::memErr);
    EXPECT_EQ(p.resizes, 2);
}

TEST(ProcPrepare, EdgeCases)
{
    // A null output is reported and skipped; preparation goes on.
    {
        ProcHarness h("test_fixed_inputs");
        ASSERT_TRUE(h.ok());
        auto& p = static_cast<FixedInputsProc&>(h.proc());
        p.setName(ka::Symbol("env"));
        KASignal first, third;
        // Setting ports 1 and 3 grows the list to 3 and leaves port 2 null.
        p.setOutput(1, &first);
        p.setOutput(3, &third);
        DebugCapture capture;
        EXPECT_EQ(p.prepareToProcess(), 0);
        // The exact text, trailing space included, is what the proc prints for a null output.
        EXPECT_EQ(capture.text(), "KAProc::prepareToProcess: null output 2 for env! \n");
        // Output 3 is still sized after the null port 2 is skipped, at the harness's default block
        // size of 64.
        EXPECT_EQ(third.getWidth(), 64);
        EXPECT_EQ(p.resizes, 1);
    }
    // Storage that cannot be had: memErr at once, resize not called.
    {
        ProcHarness h("test_fixed_inputs");
        ASSERT_TRUE(h.ok());
        auto& p = static_cast<FixedInputsProc&>(h.proc());
        // Asking for 1 << 30 rows of 64 samples fails before resize would run, so resizes stays 0.
        p.outputHeight = 1 << 30;
        EXPECT_EQ(h.prepare(1), KAProc::memErr);
        EXPECT_EQ(p.resizes, 0);
    }
    // Without a context: rate -1 and vector size 0; inputs still read zeros.
    {
        // A proc built directly has no context, so rate and block size fall back to -1 and 0.
        FixedInputsProc p;
        p.ensureInputs(2);
        KASignal out(64, 1, 1);
        p.setOutput(1, &out);
        EXPECT_EQ(p.prepareToProcess(), 0);
        // The 64-wide output is resized to width 0 from the missing context's block size of 0.
        EXPECT_EQ(out.getWidth(), 0);
        EXPECT_EQ(out.getRate(), -1.0f);
        ASSERT_NE(p.getInput(1), nullptr);
        // Even without a context, an unconnected input gets a non-null signal that reads zeros.
        for (int i = 0; i < 64; ++i) ASSERT_EQ((*p.getInput(1))(i), 0.0f);
        EXPECT_EQ(p.getContextSampleRate(), -1.0f);
        EXPECT_EQ(p.getContextInverseSampleRate(), -1.0f);
    }
    // In a context: its rate and the inverse it stored.
    {
        ProcHarness h("test_fixed_inputs", 48000.0f);
        ASSERT_TRUE(h.ok());
        EXPECT_EQ(h.proc().getContextSampleRate(), 48000.0f);
        // The stored inverse must equal the context's value exactly, while the comparison with
        // 1/48000 allows for rounding.
        EXPECT_EQ(h.proc().getContextInverseSampleRate(), h.context().getInverseSampleRate());
        EXPECT_FLOAT_EQ(h.proc().getContextInverseSampleRate(), 1.0f / 48000.0f);
    }
}

TEST(ProcDump, LinesAndIndentation)
{
    TestContext context(44100.0f, 64);
    const struct
    {
        int indent;
        int spaces;
    } cases[] = {{0, 0}, {2, 4}, {25, 50}, {26, 51}, {30, 51}, {1000, 51}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.indent);
        // A new proc each case keeps earlier outputs and inputs out of the dump.
        FixedInputsProc p;
        p.setContext(&context);
        p.setName(ka::Symbol("vca"));
        p.ensureInputs(2);
        KASignal out;
        p.setOutput(1, &out);
        // Input 1 is left unconnected and is dumped as "(null)" even after preparation.
        ASSERT_EQ(p.prepareToProcess(), 0);
        KASignal connected;
        // Input 2 is connected after preparation, so its address is what the dump shows.
        p.setInput(2, connected);

        DebugCapture capture;
        p.dumpProc(c.indent);
        const std::string pad(static_cast<std::size_t>(c.spaces), ' ');
        std::ostringstream expected;
        // Expected format: name, registry name and address on one line, then an inputs line and an
        // outputs line, each port followed by two spaces.
        expected << pad << "vca (test_fixed_inputs " << static_cast<const void*>(&p) << ")\n"
                 << pad << "inputs: [1] (null)  [2] (" << static_cast<const void*>(&connected)
                 << ")  \n"
                 << pad << "outputs: [1] (" << static_cast<const void*>(&out) << ")  \n";
        EXPECT_EQ(capture.text(), expected.str());
    }
}

TEST(ProcDump, ContainersShowTheirStateAndEmptyPortsShowNone)
{
    const struct
    {
        bool enabled;
        const char* state;
    } cases[] = {{true, " [ENABLED] "}, {false, " [DISABLED] "}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.state);
        TestContext context;
        context.setEnabled(c.enabled);
        // Registration must come before the MiniContainer is built so that its registry name
        // "test_mini_container" resolves.
        velko::test::registerGraphTestProcs();
        MiniContainer box;
        box.setContext(&context);
        box.setName(ka::Symbol("voice"));
        DebugCapture capture;
        // Indent 1 gives two spaces. A container with no ports prints "(none)" for both lists and
        // shows its context's enabled state.
        box.dumpProc(1);
        std::ostringstream expected;
        expected << "  voice (test_mini_container " << static_cast<const void*>(&box) << ")"
                 << c.state << "\n  inputs: (none)\n  outputs: (none)\n";
        EXPECT_EQ(capture.text(), expected.str());
    }
}

TEST(ProcHelpers, ClearProcZeroesOutputsThenClears)
{
    ProcHarness h("test_fixed_inputs");
    ASSERT_TRUE(h.ok());
    ASSERT_EQ(h.prepare(2), 0);
    h.outputSignal(1).fill(5.0f);
    h.outputSignal(2).fill(-1.0f);
    auto& p = static_cast<FixedInputsProc&>(h.proc());
    // Outputs filled with 5 and -1 must both read 0 afterwards, and clear must run once.
    p.clearProc();
    EXPECT_EQ(h.outputSignal(1).getMax(), 0.0f);
    EXPECT_EQ(h.outputSignal(2).getMin(), 0.0f);
    EXPECT_EQ(p.clears, 1);
}

TEST(ProcHelpers, NameWithCopyIndex)
{
    FixedInputsProc p;
    p.setName(ka::Symbol("voice"));
    // With no copy index set, the plain name is returned. After setCopyIndex(3), the number is
    // appended directly, giving "voice3".
    EXPECT_EQ(p.getNameWithCopyIndex(), ka::Symbol("voice"));
    p.setCopyIndex(3);
    EXPECT_EQ(p.getCopyIndex(), 3);
    EXPECT_EQ(p.getNameWithCopyIndex(), ka::Symbol("voice3"));
}

TEST(ProcParams, SetParamStoresAndRaisesTheFlag)
{
    ProcHarness h("test_fixed_inputs");
    ASSERT_TRUE(h.ok());
    KAProc& p = h.proc();
    EXPECT_TRUE(p.getParamsChanged()); // after construction
    // takeParamsChanged returns the flag and clears it, so the second call gives false.
    EXPECT_TRUE(p.takeParamsChanged());
    EXPECT_FALSE(p.takeParamsChanged());
    EXPECT_EQ(p.getFloatParam(ka::Symbol("gain")), 0.0f); // never set
    EXPECT_EQ(p.getParamProperty(ka::Symbol("gain")).getType(), KAProperty::kUndefined);

    p.setParam(ka::Symbol("gain"), KAProperty(0.5f));
    EXPECT_TRUE(p.takeParamsChanged());
    EXPECT_EQ(p.getFloatParam(ka::Symbol("gain")), 0.5f);
    EXPECT_EQ(p.getParamProperty(ka::Symbol("gain")), KAProperty(0.5f));

    // A name the class does not declare is ignored, but still raises the flag.
    p.setParam(ka::Symbol("volume"), KAProperty(2.0f));
    EXPECT_TRUE(p.takeParamsChanged());
    EXPECT_EQ(p.getFloatParam(ka::Symbol("volume")), 0.0f);
    EXPECT_EQ(p.getParamProperty(ka::Symbol("volume")).getType(), KAProperty::kUndefined);
}

TEST(ProcParams, TextAndSignalValues)
{
    ProcHarness h("test_fixed_inputs");
    ASSERT_TRUE(h.ok());
    KAProc& p = h.proc();
    const ka::Symbol gain("gain");
    EXPECT_EQ(p.getTextParam(gain), ka::Text());
    // A parameter that holds no signal reads as the shared null signal, checked by address.
    EXPECT_EQ(&p.getSignalParam(gain), &KAProperty::getNullSignal());

    p.setParam(gain, KAProperty(ka::Text("a scale name longer than sixteen bytes")));
    EXPECT_EQ(p.getTextParam(gain), ka::Text("a scale name longer than sixteen bytes"));
    EXPECT_EQ(&p.getSignalParam(gain), &KAProperty::getNullSignal());
    EXPECT_EQ(p.getParamProperty(gain).getTextValue(),
              ka::Text("a scale name longer than sixteen bytes"));

    const KASignal matrix{1.0f, 2.0f, 3.0f};
    p.setParam(gain, KAProperty(matrix));
    EXPECT_EQ(p.getSignalParam(gain), matrix);
    // Storing a signal replaces the text, so the text read falls back to an empty text.
    EXPECT_EQ(p.getTextParam(gain), ka::Text()); // no longer a text
    EXPECT_EQ(p.getParamProperty(gain).getSignalValue(), matrix);

    // A float keeps the property's other slots, as KAProperty assignment does.
    p.setParam(gain, KAProperty(0.25f));
    EXPECT_EQ(p.getParamProperty(gain), KAProperty(0.25f));
    // After the float, the signal read falls back to the null signal. Storing a text next leaves
    // 0.25 in the float slot.
    EXPECT_EQ(&p.getSignalParam(gain), &KAProperty::getNullSignal());
    p.setParam(gain, KAProperty(ka::Text("x")));
    EXPECT_EQ(p.getFloatParam(gain), 0.25f);

    // An undefined value makes the parameter undefined and keeps the float slot.
    p.setParam(gain, KAProperty());
    EXPECT_EQ(p.getParamProperty(gain).getType(), KAProperty::kUndefined);
    EXPECT_EQ(p.getFloatParam(gain), 0.25f);
    EXPECT_EQ(p.getTextParam(gain), ka::Text());
}

// Reads truncate toward zero, clamp out-of-range values and infinities to INT_MAX or INT_MIN, and
// return the caller's default (-7 here) for NaN.
TEST(ProcParams, IntegerReadsSaturate)
{
    const struct
    {
        float value;
        int expected;
    } cases[] = {
        {2.9f, 2},
        {-2.9f, -2},
        {0.0f, 0},
        {1e20f, INT_MAX},
        {-1e20f, INT_MIN},
        {std::numeric_limits<float>::infinity(), INT_MAX},
        {-std::numeric_limits<float>::infinity(), INT_MIN},
        {std::numeric_limits<float>::quiet_NaN(), -7},
    };
    ProcHarness h("test_fixed_inputs");
    ASSERT_TRUE(h.ok());
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.value);
        h.setParam("gain", KAProperty(c.value));
        EXPECT_EQ(h.proc().getIntParam(ka::Symbol("gain"), -7), c.expected);
    }
}

} // namespace
