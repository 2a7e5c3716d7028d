// Tests of the voice filter: the limits of frequency and damping, the blend from low-pass through
// inverted high-pass to band-pass, the bounded limiter under large input, and recovery from NaN.
#include "voice/VelkoFilter.h"

#include "core/Noise.h"
#include "support/ProcHarness.h"
#include "support/SpecialFloats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{

using velko::test::ProcHarness;

struct Setting
{
    float frequency, q, mix;
};

// Builds vectors × 64 samples scaled by level, so the length is always a whole number of 64-sample
// vectors, as render needs. Each test builds one input and passes the same vector to every render
// it compares.
std::vector<float> noise(int vectors, float level = 0.5f, uint32_t seed = 11)
{
    std::vector<float> x(static_cast<std::size_t>(vectors) * 64);
    for (float& v : x) v = level * ka::stepNoise(seed);
    return x;
}

// The filter's output for the input at constant settings.
std::vector<float> render(const Setting& s, const std::vector<float>& x)
{
    // A new harness for each call, so every render starts from freshly prepared filter state and
    // two renders of the same setting can be compared exactly.
    ProcHarness h("velko_filter", 44100.0f);
    EXPECT_TRUE(h.ok());
    h.feed("in", x);
    h.feedConstant("frequency", s.frequency);
    h.feedConstant("q", s.q);
    h.feedConstant("mix", s.mix);
    EXPECT_EQ(h.prepare(), 0);
    // The run count is the input length divided by 64, so noise(8) gives 512 samples and 8 runs; a
    // partial vector at the end would not be run.
    h.run(static_cast<int>(x.size() / 64));
    return h.output(1);
}

TEST(VelkoFilter, LimitsOfFrequencyAndDamping)
{
    const struct
    {
        const char* what;
        Setting a, b;
    } cases[] = {
        {"5 Hz behaves as 20 Hz", {5, 0.5f, -1}, {20, 0.5f, -1}},
        {"negative behaves as 20 Hz", {-1000, 0.5f, 0}, {20, 0.5f, 0}},
        {"NaN behaves as 20 Hz", {kNaN, 0.5f, 1}, {20, 0.5f, 1}},
        {"above half the rate behaves as half the rate", {30000, 0.5f, 1}, {22050, 0.5f, 1}},
        {"infinite behaves as half the rate", {kInf, 0.5f, -1}, {22050, 0.5f, -1}},
        {"q 2 uses damping 0, as q 1.1 does", {1000, 2, 1}, {1000, 1.1f, 1}},
        {"q 0 and q -1 both damp by 0.9", {1000, 0, 1}, {1000, -1, 1}},
        {"NaN q has the least damping", {1000, kNaN, 1}, {1000, 5, 1}},
    };
    // One shared input for both renders of each case, so any difference comes from the settings
    // alone.
    const std::vector<float> x = noise(8);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Exact equality: a clamped setting must give bit-identical output to its limit, not
        // merely close output.
        EXPECT_EQ(render(c.a, x), render(c.b, x));
    }
    // And the limits are real: a setting just inside them differs.
    EXPECT_NE(render({25, 0.5f, -1}, x), render({20, 0.5f, -1}, x));
    // The q 1.0 render differs from q 1.1 while q 2 matched q 1.1, so the damping limit lies above
    // q 1.0.
    EXPECT_NE(render({1000, 1.0f, 1}, x), render({1000, 1.1f, 1}, x));
}

TEST(VelkoFilter, DirectCurrentSettlesByMode)
{
    const struct
    {
        const char* what;
        float mix, expected, tolerance;
    } cases[] = {
        {"low-pass passes DC", -1.0f, 0.1f, 1e-3f},
        {"inverted high-pass blocks DC", 0.0f, 0.0f, 1e-4f},
        {"band-pass blocks DC", 1.0f, 0.0f, 1e-4f},
        {"half low-pass, half high-pass", -0.5f, 0.05f, 1e-3f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A DC input of 0.1 held for 40 vectors (2560 samples) gives time to settle. At mix -0.5
        // the result is half the passed 0.1 plus half the blocked high-pass, so 0.05.
        const std::vector<float> out =
            render({1000, 0.3f, c.mix}, std::vector<float>(64 * 40, 0.1f));
        EXPECT_NEAR(out.back(), c.expected, c.tolerance);
    }
}

TEST(VelkoFilter, AStepComesOutInvertedAtMixZero)
{
    std::vector<float> x(64 * 4, 0.0f);
    // The input is silent for the first vector and steps to 1 at sample 64, the start of the
    // second vector.
    for (std::size_t i = 64; i < x.size(); ++i) x[i] = 1.0f;
    const std::vector<float> out = render({200, 0.3f, 0}, x);
    // Sample 63 is the last one before the step, so it is still exactly 0. Sample 64 is the first
    // after it, and the inverted high-pass sends it almost to -1.
    EXPECT_EQ(out[63], 0.0f);
    EXPECT_LT(out[64], -0.9f);
    EXPECT_GT(out[64], -1.0f);
}

TEST(VelkoFilter, MixCrossfadesLinearly)
{
    const std::vector<float> x = noise(6);
    const std::vector<float> low = render({800, 0.7f, -1}, x);
    const std::vector<float> high = render({800, 0.7f, 0}, x);
    const std::vector<float> band = render({800, 0.7f, 1}, x);
    const struct
    {
        float mix;
        const std::vector<float>& from;
        float share; // of "from"; the rest is the inverted high-pass
    } cases[] = {{-0.25f, low, 0.25f}, {-0.8f, low, 0.8f}, {0.5f, band, 0.5f}, {1.0f, band, 1.0f}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.mix);
        const std::vector<float> out = render({800, 0.7f, c.mix}, x);
        // Each sample must match the blend. For example, mix -0.25 gives 0.25 × low plus 0.75 ×
        // inverted high-pass, within 1e-5.
        for (std::size_t i = 0; i < out.size(); ++i)
            ASSERT_NEAR(out[i], c.share * c.from[i] + (1 - c.share) * high[i], 1e-5f) << i;
    }
    // The three responses really differ.
    EXPECT_NE(low, high);
    EXPECT_NE(band, high);
}

TEST(VelkoFilter, LargeInputIsLimitedWithoutDiverging)
{
    // A loud square wave at full resonance: the low-pass state stays within the limiter's
    // range and every output is finite.
    std::vector<float> x(64 * 200);
    // i / 50 is integer division, so the sign flips every 50 samples: a ±100 square with a
    // 100-sample period.
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = (i / 50) % 2 ? 100.0f : -100.0f;
    for (float q : {0.0f, 0.5f, 1.0f})
    {
        SCOPED_TRACE(q);
        ProcHarness h("velko_filter", 44100.0f);
        h.feed("in", x);
        h.feedConstant("frequency", 3000.0f);
        h.feedConstant("q", q);
        h.feedConstant("mix", -1.0f);
        ASSERT_EQ(h.prepare(), 0);
        // The cast assumes the harness built a velko_filter, which gives access to the state
        // getters.
        auto& f = static_cast<KAProcVelkoFilter&>(h.proc());
        for (int v = 0; v < 200; ++v)
        {
            h.run(1);
            // The state is checked after every single vector, not only at the end, so a transient
            // overshoot past 12.2 would also fail.
            ASSERT_LE(std::fabs(f.getLowpassState()), 12.2f) << v;
            ASSERT_TRUE(std::isfinite(f.getBandpassState())) << v;
        }
        for (float y : h.output(1)) ASSERT_TRUE(std::isfinite(y));
    }
}

TEST(VelkoFilter, SmallSignalsAreNotLimited)
{
    // The cubic term is tiny for small signals: a quiet sine through the low-pass well below
    // the cutoff comes out at its own level.
    std::vector<float> x(64 * 40);
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = 0.01f * std::sin(2 * M_PI * 100 * i / 44100.0);
    const std::vector<float> out = render({5000, 0.3f, -1}, x);
    float peak = 0;
    // The first 20 vectors are skipped so the start-up transient does not count toward the peak.
    for (std::size_t i = 64 * 20; i < out.size(); ++i) peak = std::max(peak, std::fabs(out[i]));
    EXPECT_NEAR(peak, 0.01f, 2e-4f);
}

TEST(VelkoFilter, RecoversFromANaNInput)
{
    std::vector<float> x = noise(6);
    // Sample 70 falls in the second vector (samples 64 to 127).
    x[70] = kNaN;
    ProcHarness h("velko_filter", 44100.0f);
    h.feed("in", x);
    h.feedConstant("frequency", 1000.0f);
    h.feedConstant("q", 0.5f);
    h.feedConstant("mix", 1.0f);
    ASSERT_EQ(h.prepare(), 0);
    h.run(6);
    auto& f = static_cast<KAProcVelkoFilter&>(h.proc());
    EXPECT_TRUE(std::isfinite(f.getLowpassState()));
    const std::vector<float>& out = h.output(1);
    // Checking starts at 128, the first vector after the one holding the NaN.
    for (std::size_t i = 128; i < out.size(); ++i) ASSERT_TRUE(std::isfinite(out[i])) << i;
    float peak = 0;
    for (std::size_t i = 128; i < out.size(); ++i) peak = std::max(peak, std::fabs(out[i]));
    // A peak above 0.01 shows the filter still passes the noise instead of being stuck at zero.
    EXPECT_GT(peak, 0.01f);
}

TEST(VelkoFilter, ClearZeroesTheStates)
{
    ProcHarness h("velko_filter", 44100.0f);
    // A constant 0.5 for 4 vectors moves the low-pass state away from 0, so the effect of clear
    // can be seen.
    h.feedConstant("in", 0.5f);
    h.feedConstant("frequency", 1000.0f);
    h.feedConstant("q", 0.5f);
    h.feedConstant("mix", -1.0f);
    ASSERT_EQ(h.prepare(), 0);
    h.run(4);
    auto& f = static_cast<KAProcVelkoFilter&>(h.proc());
    EXPECT_NE(f.getLowpassState(), 0.0f);
    f.clear();
    EXPECT_EQ(f.getLowpassState(), 0.0f);
    EXPECT_EQ(f.getBandpassState(), 0.0f);
}

TEST(VelkoFilter, ModeIsStoredButChangesNothing)
{
    const std::vector<float> x = noise(3);
    const std::vector<float> plain = render({1000, 0.5f, -1}, x);
    ProcHarness h("velko_filter", 44100.0f);
    // Mode 3 is set before prepare. The output is then compared bit for bit with a render of the
    // same input that leaves mode unset.
    h.setParam("mode", KAProperty(3.0f));
    h.feed("in", x);
    h.feedConstant("frequency", 1000.0f);
    h.feedConstant("q", 0.5f);
    h.feedConstant("mix", -1.0f);
    ASSERT_EQ(h.prepare(), 0);
    h.run(3);
    EXPECT_EQ(h.output(1), plain);
    EXPECT_EQ(h.proc().getFloatParam(ka::Symbol("mode")), 3.0f);
}

} // namespace
