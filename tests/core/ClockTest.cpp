// Tests of the time base: 32.32 conversions, standing and running clocks.
#include "core/Clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

namespace
{

// Times are 32.32 fixed point, with whole seconds in the upper 32 bits, so 2^32 units make one
// second and one unit is about 2.3e-10 s.
constexpr uint64_t kOneSecond = uint64_t(1) << 32;

TEST(Clock, SecondsToClockTimeKeepsTheFraction)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Only the fraction of a second is expected back: 1.25 and 0.25 both give 2^30, and 2.0 gives
    // 0. -0.25 keeps the fraction 0.75, so 0.75 * 2^32 = 3221225472. 1e-10 is below one unit, so
    // it gives 0. 0.999999999999 gives 4294967295 rather than wrapping to 0. NaN and both
    // infinities give 0.
    const struct
    {
        double seconds;
        uint64_t amount;
    } cases[] = {{1.25, uint64_t(1) << 30},
                 {0.25, uint64_t(1) << 30},
                 {0.5, uint64_t(1) << 31},
                 {0.0, 0},
                 {2.0, 0},
                 {-0.25, 3221225472u},
                 {1e-10, 0},
                 {0.999999999999, 4294967295u},
                 {-1e-20, 0},
                 {nan, 0},
                 {inf, 0},
                 {-inf, 0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(ka::secondsToClockTime(c.seconds), c.amount);
    }
}

TEST(Clock, VectorTimeIsOneVectorsDuration)
{
    // One vector is 64 samples: 2^32 * 64 / 48000 = 5726623.06 is truncated to 5726623, and 44100
    // gives 6233059.5, which is truncated to 6233059. At 64 Hz the vector lasts a whole second, so
    // the fraction is 0. A rate of 0 also gives 0.
    const struct
    {
        int sampleRate;
        uint64_t amount;
    } cases[] = {{48000, 5726623u}, {44100, 6233059u}, {96000, 2863311u}, {64, 0}, {0, 0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.sampleRate);
        EXPECT_EQ(ka::vectorTime(c.sampleRate), c.amount);
    }
    // One second of vectors at 48000 Hz falls 46 units of 2^-32 s short of a second.
    EXPECT_EQ(750 * ka::vectorTime(48000), kOneSecond - 46);
}

TEST(Clock, StandingClockAdvancesOnlyByRenderedTime)
{
    ka::Clock clock;
    EXPECT_TRUE(clock.isRunning());
    // Once stopped, now() changes only through advance(), so the 2 ms sleep below must leave it
    // unchanged.
    clock.stop();
    EXPECT_FALSE(clock.isRunning());
    const uint64_t t0 = clock.now();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(clock.now(), t0);
    clock.advance(kOneSecond);
    EXPECT_EQ(clock.now(), t0 + kOneSecond);
    clock.stop(); // a standing clock stays where it is
    EXPECT_EQ(clock.now(), t0 + kOneSecond);
    // 750 vectors of 64 samples make 48000 samples, but 750 * 5726623 = 4294967250, which is 46
    // units short of 2^32.
    for (int i = 0; i < 750; ++i) clock.advance(ka::vectorTime(48000));
    EXPECT_EQ(clock.now(), t0 + 2 * kOneSecond - 46);
}

TEST(Clock, RunningClockShowsWallClockTime)
{
    ka::Clock clock;
    const double wall = static_cast<double>(ka::Clock::getWallClockMicroseconds()) * 1e-6;
    const uint64_t t = clock.now();
    // The upper 32 bits hold whole seconds and the lower 32 bits over 2^32 hold the fraction, so
    // shown is seconds on the same scale as the wall clock.
    const double shown =
        static_cast<double>(t >> 32) + static_cast<double>(t & 0xFFFFFFFFu) / 4294967296.0;
    EXPECT_NEAR(shown, wall, 2.0);
    EXPECT_GT(t >> 32, 1600000000u); // after September 2020

    // The comma operator makes the sleep finish before now() is read, so a running clock must have
    // moved on.
    const uint64_t later = (std::this_thread::sleep_for(std::chrono::milliseconds(5)), clock.now());
    EXPECT_GT(later, t);
}

TEST(Clock, OffsetIsTakenOnce)
{
    // A second call must return the same value, because the offset is taken once and kept.
    const uint64_t offset = ka::Clock::getSystemTimeOffset();
    EXPECT_EQ(ka::Clock::getSystemTimeOffset(), offset);
    const uint64_t expected =
        ka::Clock::getWallClockMicroseconds() - ka::Clock::getSteadyMicroseconds();
    // The unsigned difference is cast to signed, so an offset a little above expected gives a
    // small negative drift rather than a value near 2^64.
    const int64_t drift = static_cast<int64_t>(expected - offset);
    EXPECT_LT(std::llabs(drift), 2000000); // within two seconds
}

TEST(Clock, SteadyClockNeverGoesBack)
{
    // Each of 1000 consecutive reads must be at least the one before.
    uint64_t previous = ka::Clock::getSteadyMicroseconds();
    for (int i = 0; i < 1000; ++i)
    {
        const uint64_t now = ka::Clock::getSteadyMicroseconds();
        ASSERT_GE(now, previous);
        previous = now;
    }
}

} // namespace
