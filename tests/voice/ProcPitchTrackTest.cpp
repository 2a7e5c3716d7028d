// Tests of the pitch tracker: sines of known pitch, the quarter-rate limit, the held output,
// silence, the lag refinement, clearing and recovery from NaN.
#include "voice/ProcPitchTrack.h"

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

// Holds the two outputs of one run, plus the tracker's state read once the last vector is done.
struct Track
{
    std::vector<float> pitch;
    std::vector<float> noise;
    // The tracker's latest frequency estimate in Hz; 0 when no pitch has been found.
    float lastFrequency;
    // The tracker's pitch in octaves relative to 440 Hz, without the +2 offset that "pitch"
    // carries.
    float internalPitch;
};

// Runs input.size() / 64 whole vectors, so any tail shorter than a vector is dropped. "peak_in" is
// held constant throughout. If the harness or prepare() fails, it returns an empty Track, which
// the callers' ASSERT_FALSE(t.pitch.empty()) catches.
Track track(const std::vector<float>& input, float peakIn, double rate = 44100.0)
{
    ProcHarness h("pitch_track", static_cast<float>(rate));
    if (!h.ok()) return {};
    h.feed("in", input);
    h.feedConstant("peak_in", peakIn);
    if (h.prepare() != 0) return {};
    h.run(static_cast<int>(input.size() / 64));
    const auto& tracker = static_cast<const KAProcPitchTrack&>(h.proc());
    return {h.output("pitch"), h.output("noise"), tracker.getLastFrequency(), tracker.getPitch()};
}

// With "peak_in" above the held pitch, "pitch" settles on log2(f / 440) + 2.
TEST(PitchTrackProc, FindsThePitchOfSines)
{
    const struct
    {
        double frequency, rate, expectedHz;
    } cases[] = {
        {110.0, 44100, 110.0},     {220.0, 44100, 220.0},   {440.0, 44100, 440.0},
        {1000.0, 44100, 1000.0},   {3000.0, 44100, 3000.0}, {440.0, 48000, 440.0},
        {15000.0, 44100, 11025.0}, // above a quarter of the rate
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.frequency);
        const Track t =
            track(velko::test::makeSine(c.frequency, c.rate, 64 * 700, 0.5), 100.0f, c.rate);
        ASSERT_FALSE(t.pitch.empty());
        // For example, 110 Hz gives log2(0.25) + 2 = 0, and 3000 Hz gives about 4.77.
        const double expected = std::log2(c.expectedHz / 440.0) + 2.0;
        EXPECT_NEAR(t.pitch.back(), expected, 0.01);
        EXPECT_NEAR(t.internalPitch, expected - 2.0, 0.01);
        // A clean sine leaves the "noise" output under 0.05.
        EXPECT_LT(t.noise.back(), 0.05f);
    }
}

// The held value is taken over (the pitch plus 2) only while "peak_in" exceeds it: before the
// 880 Hz sine is found the pitch is 0, afterwards 1.
TEST(PitchTrackProc, TheHeldPitchChangesOnlyWhenPeakInExceedsIt)
{
    // The expected values are traced as follows. 880 Hz gives an internal pitch of 1, so the
    // candidate held value moves from 2 (silence, 0 + 2) to 3. With peak_in at 0 or 1.5, neither
    // candidate is exceeded and 0 stays. At 2.5, only the 2 is taken. At 3.01, both are taken,
    // ending at 3. NaN exceeds nothing, so 0 stays.
    const std::vector<float> sine = velko::test::makeSine(880.0, 44100.0, 64 * 300, 0.5);
    const struct
    {
        float peakIn;
        float expected;
    } cases[] = {{0.0f, 0.0f}, {1.5f, 0.0f}, {2.5f, 2.0f}, {3.01f, 3.0f}, {kNaN, 0.0f}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.peakIn);
        const Track t = track(sine, c.peakIn);
        ASSERT_FALSE(t.pitch.empty());
        EXPECT_NEAR(t.internalPitch, 1.0f, 0.01f); // found either way
        EXPECT_NEAR(t.pitch.back(), c.expected, 0.01f);
    }
}

TEST(PitchTrackProc, SilenceFindsNoPitch)
{
    const Track t = track(std::vector<float>(64 * 200, 0.0f), 100.0f);
    ASSERT_FALSE(t.pitch.empty());
    // In silence every estimate stays at exactly 0 and "noise" is exactly 1, with no NaN from
    // dividing by zero energy.
    EXPECT_EQ(t.lastFrequency, 0.0f);
    EXPECT_EQ(t.internalPitch, 0.0f);
    EXPECT_EQ(t.noise.back(), 1.0f);
    EXPECT_TRUE(velko::test::allFinite(t.pitch, 0, t.pitch.size()));
    EXPECT_TRUE(velko::test::allFinite(t.noise, 0, t.noise.size()));
    // Only the held offset is put out.
    EXPECT_NEAR(t.pitch.back(), 2.0f, 1e-3f);
}

TEST(PitchTrackProc, SilenceAfterASoundKeepsTheEstimate)
{
    std::vector<float> x = velko::test::makeSine(220.0, 44100.0, 64 * 300, 0.5);
    // The resize pads 600 vectors of zeros after 300 vectors of 220 Hz. The last frequency must
    // stay positive through them.
    x.resize(64 * 900, 0.0f);
    const Track t = track(x, 100.0f);
    ASSERT_FALSE(t.pitch.empty());
    EXPECT_TRUE(velko::test::allFinite(t.pitch, 0, t.pitch.size()));
    EXPECT_TRUE(velko::test::allFinite(t.noise, 0, t.noise.size()));
    EXPECT_GT(t.lastFrequency, 0.0f);
}

// refineLag places a parabola through d[lag-1], d[lag] and d[lag+1]. For {4, 1, 2} the vertex
// offset is (4 - 2) / (2 x (4 - 2 x 1 + 2)) = 0.25, giving 2.25. A zero curvature (flat or
// straight) keeps the lag. At the last index there is no right neighbour: the cases expect the lag
// when d[lag] <= d[lag-1], and lag - 1 otherwise.
TEST(PitchTrackProc, LagRefinement)
{
    const struct
    {
        const char* what;
        std::vector<float> d;
        int lag;
        float expected;
    } cases[] = {
        {"vertex between the lag and the next", {9, 4, 1, 2, 7}, 2, 2.25f},
        {"symmetric", {9, 4, 1, 4, 9}, 2, 2.0f},
        {"flat parabola keeps the lag", {3, 3, 3, 3, 3}, 2, 2.0f},
        {"straight line keeps the lag", {5, 4, 3, 2, 1}, 2, 2.0f},
        {"end of the range: the smaller neighbour", {9, 4, 2, 1}, 3, 3.0f},
        {"end of the range: the lag on ties", {9, 4, 1, 1}, 3, 3.0f},
        {"end of the range: the one before", {9, 4, 1, 3}, 3, 2.0f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_FLOAT_EQ(
            KAProcPitchTrack::refineLag(c.d.data(), static_cast<int>(c.d.size()), c.lag),
            c.expected);
    }
}

// clear() zeroes the last frequency, the pitch and the noise at once, with no vector run after it.
TEST(PitchTrackProc, ClearForgetsTheEstimate)
{
    ProcHarness h("pitch_track");
    ASSERT_TRUE(h.ok());
    h.feed("in", velko::test::makeSine(440.0, 44100.0, 64 * 100, 0.5));
    h.feedConstant("peak_in", 100.0f);
    ASSERT_EQ(h.prepare(), 0);
    h.run(100);
    const auto& tracker = static_cast<const KAProcPitchTrack&>(h.proc());
    ASSERT_GT(tracker.getLastFrequency(), 0.0f);
    h.proc().clear();
    EXPECT_EQ(tracker.getLastFrequency(), 0.0f);
    EXPECT_EQ(tracker.getPitch(), 0.0f);
    EXPECT_EQ(tracker.getNoise(), 0.0f);
}

TEST(PitchTrackProc, RecoversFromNaN)
{
    std::vector<float> x = velko::test::makeSine(440.0, 44100.0, 64 * 700, 0.5);
    x[2000] = kNaN;
    const Track t = track(x, 100.0f);
    ASSERT_FALSE(t.pitch.empty());
    EXPECT_TRUE(velko::test::allFinite(t.pitch, 0, t.pitch.size()));
    // "noise" is checked only from vector 100 on, while "pitch" must be finite throughout. The
    // final value of 2 is 440 Hz found again.
    EXPECT_TRUE(velko::test::allFinite(t.noise, 64 * 100, t.noise.size()));
    EXPECT_NEAR(t.pitch.back(), 2.0f, 0.01f);
}

} // namespace
