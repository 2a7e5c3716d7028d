// Tests of the vactrol follower: its coefficients, how it settles, rises and falls in two
// stages, its use of the shared noise, and recovery from non-finite input.
#include "voice/VactrolFollower.h"

#include "core/Noise.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{

using ka::SignalBlock;

ka::VactrolFollower makeFollower(float sampleRate, float timeScale = 1.0f)
{
    ka::VactrolFollower f;
    f.setTimeScale(timeScale);
    f.setInverseSampleRate(1.0f / sampleRate);
    f.setTimes();
    return f;
}

// Runs the follower on a constant for n samples (whole blocks) and returns every output.
std::vector<float> follow(ka::VactrolFollower& f, float value, int samples)
{
    std::vector<float> out;
    for (int n = 0; n < samples; n += SignalBlock::kSize)
    {
        const SignalBlock b = f(SignalBlock(value));
        out.insert(out.end(), b.v, b.v + SignalBlock::kSize);
    }
    return out;
}

TEST(VactrolFollower, CoefficientsFollowTheTimeConstants)
{
    // sin(2 pi x 0.16 / tau / sampleRate) for tau = 0.2 ms, 10.5 ms and 1.05 s at scale 1;
    // the scale multiplies 0.1 ms, 10 ms and 1 s of each.
    const struct
    {
        float sampleRate, scale;
        double rise, fallHigh, fallLow; // time constants in seconds
    } cases[] = {
        {44100.0f, 1.0f, 0.0002, 0.0105, 1.05},
        {48000.0f, 1.0f, 0.0002, 0.0105, 1.05},
        {48000.0f, 2.0f, 0.0003, 0.0205, 2.05},
        {96000.0f, 0.0f, 0.0001, 0.0005, 0.05},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.sampleRate << " scale " << c.scale);
        const ka::VactrolFollower f = makeFollower(c.sampleRate, c.scale);
        auto coeff = [&](double tau) { return std::sin(2.0 * M_PI * 0.16 / tau / c.sampleRate); };
        EXPECT_NEAR(f.getRise(), coeff(c.rise), 1e-6 * coeff(c.rise) + 1e-9);
        EXPECT_NEAR(f.getFallHigh(), coeff(c.fallHigh), 1e-5 * coeff(c.fallHigh));
        EXPECT_NEAR(f.getFallLow(), coeff(c.fallLow), 1e-5 * coeff(c.fallLow));
    }
    // 44.1 kHz at scale 1: an 800 Hz corner for the rise.
    EXPECT_NEAR(makeFollower(44100.0f).getRise(), 0.113737, 1e-5);
}

TEST(VactrolFollower, UntilTimesAreSetItHoldsZero)
{
    ka::VactrolFollower f;
    const SignalBlock out = f(SignalBlock(1.0f));
    for (int i = 0; i < SignalBlock::kSize; ++i) ASSERT_EQ(out[i], 0.0f);
}

TEST(VactrolFollower, SettlesOnAConstant)
{
    const struct
    {
        float from, to, tolerance;
    } cases[] = {
        // The law stops where a step falls under half the float resolution of the level: the
        // slower the acting coefficient and the larger the level, the earlier.
        {0.0f, 0.3f, 1e-5f},
        {0.0f, 1.0f, 1e-5f},
        {0.0f, 40.0f, 4e-5f},
        {1.0f, 0.3f, 2e-5f},
        {1.0f, 0.0f, 1e-5f},
        {40.0f, 12.0f, 3e-4f},
        // Below 0.5 falling, mostly the slow coefficient acts (2e-5 of the distance per step).
        {0.0f, -0.5f, 1e-3f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.from << " to " << c.to);
        ka::globalNoise().seed = 7;
        ka::VactrolFollower f = makeFollower(44100.0f);
        f.setState(c.from);
        // Twenty of the slowest time constants.
        const std::vector<float> out = follow(f, c.to, 44100 * 21);
        EXPECT_NEAR(out.back(), c.to, c.tolerance);
    }
}

TEST(VactrolFollower, RisesFastAndFallsInTwoStages)
{
    ka::globalNoise().seed = 1;
    ka::VactrolFollower f = makeFollower(44100.0f);
    const std::vector<float> up = follow(f, 1.0f, 44100);
    // The first step moves by the rise coefficient; within 2 ms it is nearly there.
    EXPECT_NEAR(up[0], f.getRise(), 1e-5);
    EXPECT_GT(up[88], 0.99f);

    const std::vector<float> down = follow(f, 0.0f, 44100 * 4);
    EXPECT_NEAR(down[0], 1.0f - f.getFallHigh(), 1e-5);
    auto firstBelow = [&](float level)
    {
        for (std::size_t i = 0; i < down.size(); ++i)
            if (down[i] < level) return static_cast<int>(i);
        return -1;
    };
    const int half = firstBelow(0.5f);
    const int quarter = firstBelow(0.25f);
    const int tenth = firstBelow(0.1f);
    ASSERT_GT(half, 0);
    ASSERT_GT(quarter, half);
    ASSERT_GT(tenth, quarter);
    // From 1 to 0.5 at the fast rate (about ln 2 x 10.5 ms)...
    EXPECT_NEAR(half / 44100.0, std::log(2.0) * 0.0105, 0.002);
    // ...then slower as the level falls: halving again takes longer than the first halving.
    EXPECT_GT(quarter - half, half);
    EXPECT_GT(tenth - quarter, quarter - half);
}

TEST(VactrolFollower, StepsTheSharedNoiseOncePerSample)
{
    ka::globalNoise().seed = 12345;
    ka::NoiseGen reference;
    reference.seed = 12345;
    ka::VactrolFollower f = makeFollower(48000.0f);
    f(SignalBlock(0.0f));
    f(SignalBlock(0.0f));
    reference();
    reference();
    EXPECT_EQ(ka::globalNoise().seed, reference.seed);
}

TEST(VactrolFollower, NonFiniteInputResetsTheState)
{
    const float cases[] = {std::numeric_limits<float>::quiet_NaN(),
                           std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity()};
    for (float bad : cases)
    {
        SCOPED_TRACE(bad);
        ka::VactrolFollower f = makeFollower(44100.0f);
        follow(f, 0.8f, 4410);
        SignalBlock in(0.8f);
        in[10] = bad;
        f(in);
        EXPECT_EQ(f.getState(), 0.0f);
        const std::vector<float> after = follow(f, 0.5f, 4410);
        for (float v : after) ASSERT_TRUE(std::isfinite(v));
        EXPECT_NEAR(after.back(), 0.5f, 1e-4);
    }
}

} // namespace
