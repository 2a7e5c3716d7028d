// Tests of the chorus: bypass, the two voicings seen in the impulse response, silence after a
// voicing change, lines sized once, and recovery from NaN.
#include "voice/ProcChorus.h"

#include "SignalMeasures.h"
#include "core/Noise.h"
#include "support/ProcHarness.h"
#include "support/SpecialFloats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

namespace
{

using velko::test::ProcHarness;

std::vector<float> noise(std::size_t length, std::uint32_t seed)
{
    ka::NoiseGen gen{seed};
    std::vector<float> s;
    while (s.size() < length)
    {
        const ka::SignalBlock b = gen();
        s.insert(s.end(), b.v, b.v + ka::SignalBlock::kSize);
    }
    s.resize(length);
    return s;
}

// The index of the largest magnitude in [from, to).
std::size_t peakIndex(const std::vector<float>& s, std::size_t from, std::size_t to)
{
    std::size_t best = from;
    for (std::size_t i = from; i < to; ++i)
        if (std::fabs(s[i]) > std::fabs(s[best])) best = i;
    return best;
}

TEST(ChorusProc, ModeZeroPassesBothInputs)
{
    for (float mode : {0.0f, 0.5f, -0.9f, kNaN})
    {
        SCOPED_TRACE(mode);
        ProcHarness h("chorus");
        ASSERT_TRUE(h.ok());
        h.setParam("mode", KAProperty(mode));
        const std::vector<float> a = noise(64 * 40, 1);
        const std::vector<float> b = noise(64 * 40, 2);
        h.feed("in1", a);
        h.feed("in2", b);
        ASSERT_EQ(h.prepare(), 0);
        h.run(40);
        EXPECT_EQ(h.output(1), a);
        EXPECT_EQ(h.output(2), b);
    }
}

// Where an impulse written at sample 0 comes back from a line whose tap sweeps with the LFO:
// the tap is (15 ms + swing x lfo) x rate samples, reading one sample less far back, and the LFO
// rises from -1 by 4 x lfoRate per second.
double echoAt(double swing, double lfoRate, double rate)
{
    double n = 0.0;
    for (int i = 0; i < 50; ++i)
    {
        const double lfo = -1.0 + 4.0 * lfoRate * (n + 1.0) / rate;
        n = (0.015 + swing * lfo) * rate - 1.0;
    }
    return n;
}

// An impulse into in1: the dry share of each line at once, then each line's echo at its tap,
// which starts at 15 ms minus (line 1) and plus (line 2) the depth.
TEST(ChorusProc, VoicingsInTheImpulseResponse)
{
    const struct
    {
        const char* what;
        float mode;
        float crossFeed;
        double depth;   // seconds
        double lfoRate; // Hz
    } cases[] = {
        {"light", 1.0f, 0.0f, 0.005, 0.0625},       {"light from 1.7", 1.7f, 0.0f, 0.005, 0.0625},
        {"strong", 2.0f, 0.25f, 0.01, 0.25},        {"strong from -1", -1.0f, 0.25f, 0.01, 0.25},
        {"strong from 9", 9.0f, 0.25f, 0.01, 0.25},
    };
    const double rate = 44100.0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ProcHarness h("chorus", static_cast<float>(rate));
        ASSERT_TRUE(h.ok());
        h.setParam("mode", KAProperty(c.mode));
        h.feed("in1", {1.0f});
        ASSERT_EQ(h.prepare(), 0);
        h.run(40);
        const std::vector<float>& out1 = h.output(1);
        const std::vector<float>& out2 = h.output(2);
        // Each line returns 0.5 x (wet tap + 0.2 x the written sample).
        EXPECT_NEAR(out1[0], 1.0f + 0.1f - c.crossFeed * 0.1f, 1e-6f);
        EXPECT_NEAR(out2[0], 0.1f - c.crossFeed * 0.1f, 1e-6f);
        const double early = echoAt(c.depth, c.lfoRate, rate);
        const double late = echoAt(-c.depth, c.lfoRate, rate);
        EXPECT_NEAR(double(peakIndex(out1, 100, out1.size())), early, 1.0);
        EXPECT_NEAR(double(peakIndex(out2, 100, out2.size())), late, 1.0);
        // Cross-feed: out1 carries line 2's echo inverted, scaled by the cross-feed.
        const std::size_t at = static_cast<std::size_t>(late);
        float crossEcho = 0.0f;
        for (std::size_t i = at - 3; i <= at + 3; ++i) crossEcho += out1[i];
        if (c.crossFeed > 0.0f)
            EXPECT_LT(crossEcho, -0.05f);
        else
            EXPECT_NEAR(crossEcho, 0.0f, 0.01f);
    }
}

TEST(ChorusProc, AVoicingChangeClearsTheLinesWithoutNewStorage)
{
    ProcHarness h("chorus");
    ASSERT_TRUE(h.ok());
    h.setParam("mode", KAProperty(2.0f));
    const std::vector<float> a = noise(64 * 80, 3);
    const std::vector<float> b = noise(64 * 80, 4);
    h.feed("in1", a);
    h.feed("in2", b);
    ASSERT_EQ(h.prepare(), 0);
    const auto& chorus = static_cast<const KAProcChorus&>(h.proc());
    const float* storage1 = chorus.getLine(0).buffer.getData();
    const float* storage2 = chorus.getLine(1).buffer.getData();
    h.run(40);

    h.setParam("mode", KAProperty(1.0f));
    h.run(40);
    EXPECT_EQ(chorus.getMode(), 1);
    EXPECT_EQ(chorus.getLine(0).buffer.getData(), storage1);
    EXPECT_EQ(chorus.getLine(1).buffer.getData(), storage2);
    // Until the shorter tap (10 ms) has refilled, only the dry share of the lines is heard.
    const std::vector<float>& out1 = h.output(1);
    const std::vector<float>& out2 = h.output(2);
    for (std::size_t i = 40 * 64; i < 40 * 64 + 400; ++i)
    {
        const float dry = 0.5f * 0.2f * (a[i] + b[i]);
        ASSERT_NEAR(out1[i], a[i] + dry, 1e-5f) << i;
        ASSERT_NEAR(out2[i], b[i] + dry, 1e-5f) << i;
    }
    // Later the delayed part is back.
    double diff = 0.0;
    for (std::size_t i = 70 * 64; i < 80 * 64; ++i) diff += std::fabs(out1[i] - a[i]);
    EXPECT_GT(diff / 640.0, 0.1);
}

TEST(ChorusProc, LinesHoldOneSecond)
{
    for (float rate : {44100.0f, 48000.0f, 96000.0f})
    {
        SCOPED_TRACE(rate);
        ProcHarness h("chorus", rate);
        ASSERT_TRUE(h.ok());
        ASSERT_EQ(h.prepare(), 0);
        const auto& chorus = static_cast<const KAProcChorus&>(h.proc());
        for (int i = 0; i < 2; ++i)
        {
            EXPECT_GE(chorus.getLine(i).getLength(), static_cast<int>(rate));
            EXPECT_LT(chorus.getLine(i).getLength(), 2 * static_cast<int>(rate));
        }
    }
}

TEST(ChorusProc, ALineLeftNotFiniteIsCleared)
{
    ProcHarness h("chorus");
    ASSERT_TRUE(h.ok());
    h.setParam("mode", KAProperty(2.0f));
    std::vector<float> x = noise(64 * 60, 5);
    x[100] = kNaN;
    h.feed("in1", x);
    ASSERT_EQ(h.prepare(), 0);
    h.run(60);
    EXPECT_TRUE(velko::test::allFinite(h.output(1), 128, 64 * 60));
    EXPECT_TRUE(velko::test::allFinite(h.output(2), 128, 64 * 60));
}

} // namespace
