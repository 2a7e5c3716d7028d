// Tests of the arithmetic procs: IEEE results including infinities, NaN and signed zeros,
// unfused multiply-add, unconnected inputs and the variable inputs of "sum".
#include "procs/ArithmeticProcs.h"

#include "support/ProcHarness.h"
#include "support/SpecialFloats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace
{

using velko::test::ProcHarness;

// Bitwise equality, so that NaN matches NaN and -0 differs from +0.
bool sameBits(float a, float b)
{
    // memcmp compares the whole float representation, so the sign of zero counts and two NaNs
    // match only if all their bits agree; the NaN cases below are checked with isnan instead.
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// One named input of the proc, held at a constant value through feedConstant for the whole run.
struct Input
{
    const char* name;
    float value;
};

// One proc with some constant inputs and the value that every output sample must then hold.
struct Case
{
    const char* what;
    const char* proc;
    std::vector<Input> inputs; // constant inputs; the others stay unconnected
    float expected;
};

TEST(ArithmeticProcs, OneValueInEverySample)
{
    // e12 times e12 is exactly 1 + 2^-11 + 2^-24; the 2^-24 is a tie at half an ulp, and rounding
    // to even drops it, so adding e11 gives exactly 0. A fused multiply-add would keep that term
    // and give 2^-24.
    const float e12 = 1.0f + 1.0f / 4096.0f;    // 1 + 2^-12
    const float e11 = -(1.0f + 1.0f / 2048.0f); // -(1 + 2^-11)
    // Unconnected inputs read zeros, which sets several results: multiply with only in1 = inf
    // gives inf * 0 = NaN, divide with only in2 = -2 gives 0 / -2 = -0, and pow without an
    // exponent gives 7^0 = 1.
    const Case cases[] = {
        {"abs", "abs", {{"in", -2.5f}}, 2.5f},
        {"abs of -0", "abs", {{"in", -0.0f}}, 0.0f},
        {"abs of -inf", "abs", {{"in", -kInf}}, kInf},
        {"abs of -NaN clears the sign", "abs", {{"in", -kNaN}}, kNaN},
        {"abs unconnected", "abs", {}, 0.0f},
        {"add", "add", {{"in1", 1.5f}, {"in2", 2.25f}}, 3.75f},
        {"add passes the other input", "add", {{"in2", -7.0f}}, -7.0f},
        {"subtract", "subtract", {{"in1", 1.0f}, {"in2", 3.0f}}, -2.0f},
        {"subtract without in2", "subtract", {{"in1", 4.0f}}, 4.0f},
        {"subtract without in1", "subtract", {{"in2", 4.0f}}, -4.0f},
        {"multiply", "multiply", {{"in1", 3.0f}, {"in2", -0.5f}}, -1.5f},
        {"multiply unconnected gives 0", "multiply", {{"in1", 3.0f}}, 0.0f},
        {"multiply 0 by inf is NaN", "multiply", {{"in1", kInf}}, kNaN},
        {"multiply_add", "multiply_add", {{"m1", 2.0f}, {"m2", 3.0f}, {"a1", 0.5f}}, 6.5f},
        {"multiply_add rounds twice",
         "multiply_add",
         {{"m1", e12}, {"m2", e12}, {"a1", e11}},
         0.0f},
        {"multiply_add without m1 is a1", "multiply_add", {{"m2", 0.3f}, {"a1", 0.7f}}, 0.7f},
        {"multiply_add without a1", "multiply_add", {{"m1", 0.5f}, {"m2", 0.25f}}, 0.125f},
        {"divide", "divide", {{"in1", 3.0f}, {"in2", 4.0f}}, 0.75f},
        {"divide 1 by 0 is +inf", "divide", {{"in1", 1.0f}, {"in2", 0.0f}}, kInf},
        {"divide -1 by 0 is -inf", "divide", {{"in1", -1.0f}, {"in2", 0.0f}}, -kInf},
        {"divide 1 by -0 is -inf", "divide", {{"in1", 1.0f}, {"in2", -0.0f}}, -kInf},
        {"divide 0 by 0 is NaN", "divide", {{"in1", 0.0f}, {"in2", 0.0f}}, kNaN},
        {"divide inf by inf is NaN", "divide", {{"in1", kInf}, {"in2", kInf}}, kNaN},
        {"divide without in2", "divide", {{"in1", 2.0f}}, kInf},
        {"divide without in1", "divide", {{"in2", -2.0f}}, -0.0f},
        {"pow", "pow", {{"base", 2.0f}, {"exponent", 10.0f}}, 1024.0f},
        {"pow 0 to -1 is +inf", "pow", {{"base", 0.0f}, {"exponent", -1.0f}}, kInf},
        {"pow -8 to 1/3 is NaN", "pow", {{"base", -8.0f}, {"exponent", 1.0f / 3.0f}}, kNaN},
        {"pow without exponent is 1", "pow", {{"base", 7.0f}}, 1.0f},
        {"pow NaN to 0 is 1", "pow", {{"base", kNaN}}, 1.0f},
        {"pow without base, positive exponent", "pow", {{"exponent", 3.0f}}, 0.0f},
        {"pow without base, negative exponent", "pow", {{"exponent", -2.0f}}, kInf},
        {"sum of nothing", "sum", {}, 0.0f},
        {"sum", "sum", {{"in1", 1.0f}, {"in2", 2.0f}, {"in3", 4.0f}}, 7.0f},
        {"sum of -0 is +0", "sum", {{"in1", -0.0f}}, 0.0f},
    };
    // A fresh harness per case, so no input fed for one case stays connected in the next.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ProcHarness h(c.proc);
        ASSERT_TRUE(h.ok());
        for (const auto& input : c.inputs) h.feedConstant(input.name, input.value);
        ASSERT_EQ(h.prepare(), 0);
        // Two runs, then 128 samples expected, so the constant must hold in both blocks and not
        // just in the first.
        h.run(2);
        const std::vector<float>& out = h.output("out");
        ASSERT_EQ(out.size(), 128u);
        for (std::size_t i = 0; i < out.size(); ++i)
        {
            // A NaN never equals itself, so a NaN expectation accepts any NaN. Every other value
            // is compared bitwise, which makes an expected -0 fail on +0.
            const bool ok =
                std::isnan(c.expected) ? std::isnan(out[i]) : sameBits(out[i], c.expected);
            ASSERT_TRUE(ok) << "sample " << i << ": " << out[i] << " instead of " << c.expected;
        }
    }
}

TEST(ArithmeticProcs, WorkSampleBySample)
{
    // a climbs from -5 by 0.37, so it holds negative and positive values around zero. b cycles
    // through the integers 1 to 7, so divide never gets a zero divisor and pow gets negative bases
    // only with whole exponents.
    std::vector<float> a(64), b(64);
    for (int i = 0; i < 64; ++i)
    {
        a[static_cast<std::size_t>(i)] = static_cast<float>(i) * 0.37f - 5.0f;
        b[static_cast<std::size_t>(i)] = 1.0f + static_cast<float>(i % 7);
    }
    const struct
    {
        const char* proc;
        const char* in1;
        const char* in2;
        // Reference result in plain float arithmetic. A bitwise match shows the proc applies
        // exactly this one operation to each sample pair.
        float (*op)(float, float);
    } cases[] = {
        {"add", "in1", "in2", [](float x, float y) { return x + y; }},
        {"subtract", "in1", "in2", [](float x, float y) { return x - y; }},
        {"multiply", "in1", "in2", [](float x, float y) { return x * y; }},
        {"divide", "in1", "in2", [](float x, float y) { return x / y; }},
        {"pow", "base", "exponent", [](float x, float y) { return std::pow(x, y); }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.proc);
        ProcHarness h(c.proc);
        ASSERT_TRUE(h.ok());
        h.feed(c.in1, a);
        h.feed(c.in2, b);
        ASSERT_EQ(h.prepare(), 0);
        h.run(1);
        for (std::size_t i = 0; i < 64; ++i)
        {
            const float expected = c.op(a[i], b[i]);
            const float got = h.output(1)[i];
            ASSERT_TRUE(sameBits(got, expected) || (std::isnan(got) && std::isnan(expected))) << i;
        }
    }
}

TEST(ArithmeticProcs, SumGrowsToTheHighestConnectedInput)
{
    ProcHarness h("sum");
    ASSERT_TRUE(h.ok());
    // A new sum has no inputs. Feeding in1 and in3 raises the count to 3: the highest input name
    // sets it, not how many inputs are connected.
    EXPECT_EQ(h.proc().getNumInputs(), 0);
    std::vector<float> ramp(64);
    for (int i = 0; i < 64; ++i) ramp[static_cast<std::size_t>(i)] = static_cast<float>(i);
    h.feed("in1", ramp);
    h.feedConstant("in3", 0.5f);
    EXPECT_EQ(h.proc().getNumInputs(), 3);
    ASSERT_EQ(h.prepare(), 0);
    // The gap at in2 is bound to the context's null input, so sample i is i + 0 + 0.5, e.g. 10.5
    // at sample 10.
    EXPECT_EQ(h.proc().getInput(2), &h.context().getNullInput()); // input 2 reads zeros
    h.run(1);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(h.output(1)[static_cast<std::size_t>(i)], i + 0.5f);
}

TEST(ArithmeticProcs, SumClearsItsWholeOutput)
{
    ProcHarness h("sum");
    ASSERT_TRUE(h.ok());
    ASSERT_EQ(h.prepare(), 0);
    KASignal& out = h.outputSignal(1);
    // The output is filled with 9 before a run with no inputs. Max and min both being 0 afterwards
    // shows that every sample was overwritten, none added to or left alone.
    out.fill(9.0f);
    h.run(1);
    EXPECT_EQ(out.getMax(), 0.0f);
    EXPECT_EQ(out.getMin(), 0.0f);
}

} // namespace
