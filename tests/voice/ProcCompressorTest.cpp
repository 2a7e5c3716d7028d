// Tests of the compressor: its static curve (a gain that rises above the threshold, as designed),
// the levels of silence, the followers' speeds, clearing, and recovery from NaN.
#include "voice/ProcCompressor.h"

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

constexpr int kSettleVectors = 6 * 44100 / 64; // the peak follower falls with a 4 s time

// A steady input of amplitude A sits at L = 20 log10(A + 1e-5) dB; the gain in dB is
// 0.25 (L - thresh) at or above the threshold, else 0, and -0.75 thresh on top.
TEST(CompressorProc, StaticCurve)
{
    const struct
    {
        const char* what;
        float thresh, amplitude;
        double gainDb;
    } cases[] = {
        {"thresh 0: below 0 dB no gain", 0, 0.1f, 0.0},
        {"thresh 0: far below", 0, 0.001f, 0.0},
        {"thresh 0: above 0 dB a quarter of the level", 0, 2.0f, 0.25 * 20.0 * std::log10(2.00001)},
        {"thresh 0: +20 dB", 0, 10.0f, 0.25 * 20.0 * std::log10(10.00001)},
        {"thresh -20: below it the offset alone", -20, 0.01f, 15.0},
        {"thresh -20: above it rises", -20, 1.0f,
         0.25 * (20.0 * std::log10(1.00001) + 20.0) + 15.0},
        {"thresh -20: just above it", -20, 0.1f, 0.25 * (20.0 * std::log10(0.10001) + 20.0) + 15.0},
        {"thresh 12: a cut below it", 12, 1.0f, -9.0},
        {"thresh 12: above it", 12, 8.0f, 0.25 * (20.0 * std::log10(8.00001) - 12.0) - 9.0},
        {"NaN thresh counts as 0", kNaN, 2.0f, 0.25 * 20.0 * std::log10(2.00001)},
        {"negative input", 0, -2.0f, 0.25 * 20.0 * std::log10(2.00001)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ProcHarness h("compressor");
        ASSERT_TRUE(h.ok());
        h.setParam("thresh", KAProperty(c.thresh));
        h.feedConstant("in", c.amplitude);
        ASSERT_EQ(h.prepare(), 0);
        h.run(kSettleVectors);
        const double level = 20.0 * std::log10(std::fabs(double(c.amplitude)) + 1e-5);
        // Single-precision followers stop short of the level where their steps drop below the
        // state's resolution: within a few hundredths of a decibel.
        const double stall = 2e-3 * std::fabs(level) + 5e-3;
        const double rms = h.output("rms").back();
        const double peak = h.output("peak").back();
        EXPECT_NEAR(rms, level, stall);
        EXPECT_NEAR(peak, level, stall);
        // The gain follows the average level.
        const double thresh = std::isfinite(c.thresh) ? c.thresh : 0.0;
        const double gainDb = (rms < thresh ? 0.0 : 0.25 * (rms - thresh)) - 0.75 * thresh;
        EXPECT_NEAR(gainDb, c.gainDb, 0.25 * stall);
        EXPECT_NEAR(h.output("rms_out").back(), rms + gainDb, 1e-4);
        EXPECT_NEAR(h.output("peak_out").back(), peak + gainDb, 1e-4);
        const double gain = std::pow(10.0, gainDb / 20.0);
        EXPECT_NEAR(h.output("out").back(), c.amplitude * gain,
                    1e-5 * std::fabs(c.amplitude) * gain);
    }
}

TEST(CompressorProc, SilenceApproachesMinus100Decibels)
{
    ProcHarness h("compressor");
    ASSERT_TRUE(h.ok());
    h.feedConstant("in", 0.0f);
    ASSERT_EQ(h.prepare(), 0);
    h.run(kSettleVectors);
    EXPECT_NEAR(h.output("rms").back(), -100.0f, 0.2f);
    EXPECT_NEAR(h.output("peak").back(), -100.0f, 0.2f);
    EXPECT_EQ(h.output("out").back(), 0.0f);
}

// The peak follower rises within a fraction of a millisecond and falls over seconds; the average
// follower takes a few milliseconds to rise.
TEST(CompressorProc, FollowerSpeeds)
{
    ProcHarness h("compressor");
    ASSERT_TRUE(h.ok());
    std::vector<float> x(64 * 1400, 0.001f); // -60 dB, then a burst at 0 dB, then -60 dB again
    for (std::size_t i = 64 * 700; i < 64 * 710; ++i) x[i] = 1.0f;
    h.feed("in", x);
    ASSERT_EQ(h.prepare(), 0);
    h.run(1400);
    const std::vector<float>& peak = h.output("peak");
    const std::vector<float>& rms = h.output("rms");
    const std::size_t burst = 64 * 700;
    EXPECT_GT(peak[burst + 10], -5.0f);          // 10 samples into the burst
    EXPECT_LT(rms[burst + 10], -20.0f);          // the average is still on its way
    EXPECT_GT(rms[burst + 639], -1.0f);          // 14.5 ms in
    EXPECT_GT(peak[burst + 640 + 2205], -10.0f); // 50 ms after the burst, the peak holds on
    EXPECT_LT(rms[burst + 640 + 2205], peak[burst + 640 + 2205] - 10.0f);
}

TEST(CompressorProc, ClearRestartsTheAverageOnly)
{
    ProcHarness h("compressor");
    ASSERT_TRUE(h.ok());
    h.feedConstant("in", 0.1f);
    ASSERT_EQ(h.prepare(), 0);
    h.run(kSettleVectors);
    h.proc().clear();
    h.run(1);
    const std::vector<float>& rms = h.output("rms");
    const std::vector<float>& peak = h.output("peak");
    const std::size_t first = static_cast<std::size_t>(kSettleVectors) * 64;
    EXPECT_GT(rms[first], -1.0f); // from 0 dB, falling towards -20
    EXPECT_NEAR(peak[first], -20.0f, 0.05f);
}

TEST(CompressorProc, FollowersLeftNotFiniteRestart)
{
    for (float bad : {kNaN, std::numeric_limits<float>::infinity()})
    {
        SCOPED_TRACE(bad);
        ProcHarness h("compressor");
        ASSERT_TRUE(h.ok());
        std::vector<float> x(64 * 2000, 0.1f);
        x[10] = bad;
        h.feed("in", x);
        ASSERT_EQ(h.prepare(), 0);
        h.run(2000);
        for (const char* name : {"out", "peak", "rms", "peak_out", "rms_out"})
        {
            SCOPED_TRACE(name);
            const std::vector<float>& y = h.output(name);
            EXPECT_TRUE(velko::test::allFinite(y, 64, y.size()));
        }
        EXPECT_NEAR(h.output("rms").back(), -20.0f, 0.05f);
    }
}

} // namespace
