// Tests of the pitch shifter: the transposition of a sine, the limits of "shift", the fixed read
// position at a shift of 1, the start of the output and recovery from NaN.
#include "voice/ProcPitchShift.h"

#include "SignalMeasures.h"
#include "support/ProcHarness.h"
#include "support/SpecialFloats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{

using velko::test::ProcHarness;

TEST(PitchShiftProc, TransposesASine)
{
    const struct
    {
        float shift;
        double ratio;
    } cases[] = {
        {1.0f, 1.0},   {1.5f, 1.5}, {2.0f, 2.0}, {0.75f, 0.75}, {0.5f, 0.5},
        {1.25f, 1.25}, {3.0f, 2.0}, {0.1f, 0.5}, {kNaN, 0.5},
    };
    const double rate = 44100.0;
    const double input = 440.0;
    const std::size_t length = 2 * 44100;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.shift);
        ProcHarness h("pitch_shift", static_cast<float>(rate));
        ASSERT_TRUE(h.ok());
        h.feed("in", velko::test::makeSine(input, rate, length, 0.5));
        h.feedConstant("shift", c.shift);
        ASSERT_EQ(h.prepare(), 0);
        h.run(static_cast<int>(length / 64));
        const std::vector<float>& y = h.output(1);
        const double found =
            velko::test::strongestFrequency(y, 44100, 32768, rate, 150.0, 1000.0, 2.0);
        EXPECT_NEAR(found / input, c.ratio, 0.01 * c.ratio) << found << " Hz";
        // The level is kept: the windows overlap to a constant sum.
        EXPECT_NEAR(velko::test::rms(y, 44100, y.size()), 0.5 / std::sqrt(2.0), 0.05);
    }
}

TEST(PitchShiftProc, AShiftOfOneNeverMovesTheReadPosition)
{
    for (float rate : {44100.0f, 48000.0f})
    {
        SCOPED_TRACE(rate);
        ProcHarness h("pitch_shift", rate);
        ASSERT_TRUE(h.ok());
        h.feed("in", velko::test::makeSine(300.0, rate, 64 * 300));
        h.feedConstant("shift", 1.0f);
        ASSERT_EQ(h.prepare(), 0);
        const auto& shifter = static_cast<const KAProcPitchShift&>(h.proc());
        const int hop = static_cast<int>(rate * 0.0125f * 0.5f); // 275 at 44.1 kHz, 300 at 48
        EXPECT_EQ(shifter.getHop(), hop);
        for (int v = 0; v < 300; ++v)
        {
            h.run(1);
            ASSERT_EQ(shifter.getReadPosition(), static_cast<float>(3 * hop)) << v;
        }
        // At a shift of 1 the grains rebuild the input, one frame later.
        const std::vector<float>& y = h.output(1);
        EXPECT_NEAR(velko::test::rms(y, 64 * 100, y.size()), 1.0 / std::sqrt(2.0), 0.02);
    }
}

TEST(PitchShiftProc, OutputStartsOnceAFrameHasArrived)
{
    ProcHarness h("pitch_shift", 44100.0f);
    ASSERT_TRUE(h.ok());
    h.feed("in", velko::test::makeSine(440.0, 44100.0, 64 * 40));
    h.feedConstant("shift", 1.5f);
    ASSERT_EQ(h.prepare(), 0);
    h.run(40);
    const std::vector<float>& y = h.output(1);
    // Six hops of 275 samples fill up in the 26th vector.
    const std::size_t firstOutputVector = (6 * 275) / 64;
    for (std::size_t i = 0; i < firstOutputVector * 64; ++i) ASSERT_EQ(y[i], 0.0f) << i;
    EXPECT_GT(velko::test::rms(y, firstOutputVector * 64, y.size()), 0.1);
}

TEST(PitchShiftProc, RecoversFromNaN)
{
    ProcHarness h("pitch_shift", 44100.0f);
    ASSERT_TRUE(h.ok());
    std::vector<float> x = velko::test::makeSine(440.0, 44100.0, 64 * 200, 0.5);
    x[3000] = kNaN;
    h.feed("in", x);
    h.feedConstant("shift", 0.8f);
    ASSERT_EQ(h.prepare(), 0);
    h.run(200);
    const std::vector<float>& y = h.output(1);
    EXPECT_TRUE(velko::test::allFinite(y, 100 * 64, y.size()));
    EXPECT_GT(velko::test::rms(y, 100 * 64, y.size()), 0.2);
}

} // namespace
