// Tests of the host phasor: increments measured from host positions, the stopped output, wraps
// of the position, bad input and the limits of position, tempo and sample count.
#include "dsp/ProcHostPhasor.h"

#include "core/MathUtils.h"

#include "support/DebugCapture.h"
#include "support/ProcHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{

using velko::test::DebugCapture;
using velko::test::ProcHarness;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A prepared host phasor at 44100 Hz.
struct Phasor
{
    Phasor() : h("host_phasor", 44100.0f)
    {
        EXPECT_TRUE(h.ok());
        EXPECT_EQ(h.prepare(), 0);
    }
    KAProcHostPhasor& p() { return static_cast<KAProcHostPhasor&>(h.proc()); }

    ProcHarness h;
};

TEST(HostPhasor, RegisteredWithOneOutput)
{
    Phasor f;
    EXPECT_EQ(f.p().procInfo().getClassName(), ka::Symbol("host_phasor"));
    EXPECT_EQ(f.p().getOutputIndex(ka::Symbol("out")), 1);
    EXPECT_EQ(f.p().procInfo().getInputNames().size(), 0);
    EXPECT_EQ(f.p().procInfo().getParamNames().size(), 0);
}

TEST(HostPhasor, FollowsTheHostAt120BeatsPerMinute)
{
    Phasor f;
    const double beatsPerSample = 120.0 / 60.0 / 44100.0; // 1 / 22050
    // The first position equals the stored 0: not a move yet.
    f.p().setTimeAndRate(0.0, 0.0, 120.0, true);
    EXPECT_EQ(f.p().getPhaseIncrement(), 0.0);
    f.h.run(8);
    f.p().setTimeAndRate(512.0 / 44100.0, 512 * beatsPerSample, 120.0, true);
    EXPECT_NEAR(f.p().getPhaseIncrement(), 1.0 / 22050.0, 1e-15);
    EXPECT_EQ(f.p().getTempo(), 120.0);
    EXPECT_EQ(f.p().getSamplesSinceUpdate(), 0);

    // From here the ramp rises by 1/22050 per sample and wraps once every 22050 samples.
    f.h.clearRecords();
    f.h.run(1400); // 89600 samples, a little over four beats
    const std::vector<float>& out = f.h.output();
    EXPECT_NEAR(out[0], 512 * beatsPerSample + beatsPerSample, 1e-6);
    std::vector<std::size_t> wraps;
    for (std::size_t i = 1; i < out.size(); ++i)
    {
        ASSERT_GE(out[i], 0.0f);
        ASSERT_LE(out[i], 1.0f);
        if (out[i] < out[i - 1]) wraps.push_back(i);
    }
    ASSERT_EQ(wraps.size(), 4u);
    // The phase is stored as a float, so each step rounds by up to 2^-25: over a beat that is at
    // most about 15 samples either way.
    for (std::size_t k = 1; k < wraps.size(); ++k)
        EXPECT_NEAR(static_cast<double>(wraps[k] - wraps[k - 1]), 22050.0, 15.0);
}

TEST(HostPhasor, StoppedOrStandingStillGivesMinusOneTenThousandth)
{
    const struct
    {
        const char* what;
        double seconds, position, bpm;
        bool playing;
    } cases[] = {
        {"stopped", 1.0, 2.5, 0.0, false},
        {"no move", 1.0, 1.25, 120.0, true}, // the position of the previous update
        {"negative time", -1.0, 3.5, 120.0, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        Phasor f;
        f.p().setTimeAndRate(0.5, 1.25, 120.0, true);
        f.h.run(2);
        f.p().setTimeAndRate(c.seconds, c.position, c.bpm, c.playing);
        f.h.clearRecords();
        f.h.run(3);
        EXPECT_EQ(f.h.output(), std::vector<float>(192, -0.0001f));
        EXPECT_EQ(f.p().getPhaseIncrement(), 0.0);
        EXPECT_EQ(f.p().getLastPhase(), 0.0);
    }
}

TEST(HostPhasor, APositionThatWrapsPastABeatMovesForward)
{
    Phasor f;
    f.p().setTimeAndRate(1.0, 3.99, 120.0, true);
    EXPECT_NEAR(f.p().getLastPhase(), 0.99, 1e-12);
    f.h.run(4);
    f.p().setTimeAndRate(1.1, 4.01, 120.0, true);
    EXPECT_NEAR(f.p().getPhaseIncrement(), 0.02 / 256.0, 1e-12); // d = 0.02, not -0.98
    EXPECT_NEAR(f.p().getPhase(), 0.01f, 1e-6);
}

TEST(HostPhasor, BadInputIsReportedAndChangesNothing)
{
    const struct
    {
        double seconds, position, bpm;
    } cases[] = {{0.1, 2.0, kNaN}, {kNaN, 2.0, 120.0}, {0.1, kInf, 120.0}, {0.1, 2.0, -kInf}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.position);
        Phasor f;
        f.p().setTimeAndRate(0.0, 1.0, 120.0, true);
        f.h.run(2);
        f.p().setTimeAndRate(0.0, 1.0 + 128.0 / 22050.0, 120.0, true);
        const double increment = f.p().getPhaseIncrement();
        f.h.run(1);
        const float phase = f.p().getPhase();
        DebugCapture capture;
        f.p().setTimeAndRate(c.seconds, c.position, c.bpm, true);
        EXPECT_EQ(capture.text(), "KAProcHostPhasor::setTimeAndRate: bad input! \n");
        EXPECT_EQ(f.p().getPhaseIncrement(), increment);
        EXPECT_EQ(f.p().getPhase(), phase);
        EXPECT_EQ(f.p().getSamplesSinceUpdate(), 64);
        f.h.clearRecords();
        f.h.run(1);
        EXPECT_NEAR(f.h.output()[0], phase + increment, 1e-7); // the ramp runs on
    }
}

TEST(HostPhasor, LimitsOfPositionTempoAndSampleCount)
{
    // A position above 100000 is taken as 100000; staying there is no move.
    {
        Phasor f;
        f.p().setTimeAndRate(1.0, 250000.5, 120.0, true);
        EXPECT_EQ(f.p().getPosition(), 100000.0);
        EXPECT_EQ(f.p().getPhase(), 0.0f);
        f.h.run(1);
        f.p().setTimeAndRate(1.1, 250001.5, 120.0, true);
        f.h.clearRecords();
        f.h.run(1);
        EXPECT_EQ(f.h.output(), std::vector<float>(64, -0.0001f));
    }
    // Tempo is kept within 0 ... 1000; negative positions count as 0.
    {
        Phasor f;
        f.p().setTimeAndRate(1.0, 2.0, 5000.0, true);
        EXPECT_EQ(f.p().getTempo(), 1000.0);
        f.p().setTimeAndRate(1.0, 3.0, -5.0, true);
        EXPECT_EQ(f.p().getTempo(), 0.0);
        f.p().setTimeAndRate(1.0, -7.0, 120.0, true);
        EXPECT_EQ(f.p().getPosition(), 0.0);
    }
    // Two accepted updates with no chunk between keep the increment: no division by zero.
    {
        Phasor f;
        f.p().setTimeAndRate(0.0, 1.0, 120.0, true);
        f.h.run(2);
        f.p().setTimeAndRate(0.0, 1.25, 120.0, true);
        const double increment = f.p().getPhaseIncrement();
        EXPECT_NEAR(increment, 0.25 / 128.0, 1e-15);
        f.p().setTimeAndRate(0.0, 1.5, 120.0, true);
        EXPECT_EQ(f.p().getPhaseIncrement(), increment);
        f.h.clearRecords();
        f.h.run(1);
        for (float x : f.h.output()) ASSERT_TRUE(std::isfinite(x));
    }
}

TEST(HostPhasor, ClearKeepsTheRate)
{
    Phasor f;
    f.p().setTimeAndRate(0.0, 1.0, 120.0, true);
    f.h.run(2);
    f.p().setTimeAndRate(0.0, 1.25, 90.0, true);
    const double increment = f.p().getPhaseIncrement();
    f.p().clear();
    EXPECT_EQ(f.p().getPosition(), 0.0);
    EXPECT_EQ(f.p().getTempo(), 0.0);
    EXPECT_EQ(f.p().getPhase(), 0.0f);
    EXPECT_EQ(f.p().getPhaseIncrement(), increment);
    EXPECT_EQ(f.p().getLastPhase(), 0.25);
}

// With its output its own, a held phase is written once and marked settled; a vector that
// already holds it is skipped. A transport that starts again must still get its ramp, sample for
// sample what the plain step gives, and the mark must go.
TEST(HostPhasor, AHeldPhaseIsSettledAndARestartRampsAgain)
{
    const struct
    {
        const char* what;
        bool reportFirst; // a playing position before the stop
    } cases[] = {{"never reported", false}, {"stopped after playing", true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        Phasor f;
        KASignal& out = f.h.outputSignal(1);
        out.setSoleWriter(&f.p());
        if (c.reportFirst)
        {
            f.p().setTimeAndRate(0.0, 1.25, 120.0, true);
            f.h.run(2);
            f.p().setTimeAndRate(128.0 / 44100.0, 1.25 + 128.0 / 22050.0, 120.0, true);
            f.h.run(1);
            EXPECT_FALSE(out.isSettled());
            f.p().setTimeAndRate(1.0, 2.0, 0.0, false);
        }
        const float held = c.reportFirst ? -0.0001f : 0.0f;
        f.h.clearRecords();
        f.h.run(3);
        EXPECT_EQ(f.h.output(), std::vector<float>(192, held));
        EXPECT_TRUE(out.isSettledAt(held));
        EXPECT_EQ(f.p().getSamplesSinceUpdate(), 192);

        // Playing again: two updates measure the increment, then the ramp runs.
        f.p().setTimeAndRate(2.0, 3.5, 120.0, true);
        f.h.run(1);
        f.p().setTimeAndRate(2.0 + 64.0 / 44100.0, 3.5 + 64.0 / 22050.0, 120.0, true);
        const double increment = f.p().getPhaseIncrement();
        ASSERT_GT(increment, 0.0);
        float phase = f.p().getPhase();
        f.h.clearRecords();
        f.h.run(2);
        std::vector<float> expected;
        for (int i = 0; i < 128; ++i)
        {
            phase = static_cast<float>(static_cast<double>(phase) + increment);
            if (phase > 1.0f) phase -= 1.0f;
            expected.push_back(phase);
        }
        EXPECT_EQ(f.h.output(), expected);
        EXPECT_FALSE(out.isSettled());
    }
}

// The ramp, vector after vector, is exactly the per-sample step from the phase of the last update:
// through wraps, through the small phases just after a wrap (where the float spacing changes
// every few samples), and at increments from tiny to a whole cycle per sample.
TEST(HostPhasor, TheRampIsThePlainStepSampleForSample)
{
    const struct
    {
        const char* what;
        double position; // of the second update, one vector after the first at 1.0
    } cases[] = {
        {"slow", 1.0 + 64.0 / 22050.0},
        {"just below a beat", 1.0 + 0.99999},
        {"tiny", 1.0 + 1e-9},
        {"a third per sample", 1.0 + 64.0 / 3.0 + 0.1},
        {"an odd fraction", 1.0 + 0.7071},
        {"a whole cycle per sample", 65.0 - 1e-12},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        Phasor f;
        f.p().setTimeAndRate(0.0, 1.0, 120.0, true);
        f.h.run(1);
        f.p().setTimeAndRate(1.0, c.position, 120.0, true);
        const double increment = f.p().getPhaseIncrement();
        float phase = f.p().getPhase();
        f.h.clearRecords();
        f.h.run(700);
        const std::vector<float>& out = f.h.output();
        ASSERT_EQ(out.size(), 700u * 64u);
        for (std::size_t i = 0; i < out.size(); ++i)
        {
            phase = static_cast<float>(static_cast<double>(phase) + increment);
            if (phase > 1.0f) phase -= 1.0f;
            ASSERT_EQ(ka::bitsFromFloat(out[i]), ka::bitsFromFloat(phase)) << "sample " << i;
        }
        EXPECT_EQ(ka::bitsFromFloat(f.p().getPhase()), ka::bitsFromFloat(phase));
    }
}

} // namespace
