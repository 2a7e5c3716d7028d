// Tests of the shared proc harness itself: feeding inputs vector by vector and recording outputs.
#include "support/ProcHarness.h"

#include <gtest/gtest.h>

namespace
{

using velko::test::ProcHarness;

// out = in + "offset", one vector at a time.
class OffsetProc : public KAProc
{
public:
    KAProcInfoBase& procInfo() override { return info_; }
    // Processes one vector of 64 samples from input 1 to output 1; indices are 1-based, and offset
    // is read on every vector, so a change applies from the next one.
    void process() override
    {
        const float offset = getFloatParam(ka::Symbol("offset"));
        for (int i = 0; i < 64; ++i) out(1)(i) = in(1)(i) + offset;
    }

private:
    KAProcInfo<OffsetProc> info_;
};
KAProcRegistryEntry<OffsetProc> offsetEntry("test_offset");
KAProcParam<OffsetProc> offsetParam("offset");
KAProcInput<OffsetProc> offsetIn("in");
KAProcOutput<OffsetProc> offsetOut("out");

TEST(ProcHarness, FeedsVectorsAndRecordsOutputs)
{
    ProcHarness h("test_offset", 48000.0f);
    ASSERT_TRUE(h.ok());
    std::vector<float> ramp(100);
    for (int i = 0; i < 100; ++i) ramp[static_cast<std::size_t>(i)] = static_cast<float>(i);
    h.feed("in", ramp);
    h.setParam("offset", KAProperty(0.5f));
    ASSERT_EQ(h.prepare(), 0);
    h.run(2);
    const std::vector<float>& out = h.output("out");
    ASSERT_EQ(out.size(), 128u);
    for (int i = 0; i < 128; ++i)
        EXPECT_EQ(out[static_cast<std::size_t>(i)], (i < 100 ? i : 0) + 0.5f) << i;
    EXPECT_EQ(h.outputSignal().getRate(), 48000.0f);

    // clearRecords empties the recorded output, so output(1) next holds only the one vector of 2.0
    // plus 0.5.
    h.clearRecords();
    h.feedConstant("in", 2.0f);
    h.run(1);
    EXPECT_EQ(h.output(1), std::vector<float>(64, 2.5f));
}

} // namespace
