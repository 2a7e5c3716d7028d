// The time base over the POSIX monotonic and real-time clocks.
#include "core/Clock.h"

#include <cmath>
#include <ctime>

namespace
{
// Whole seconds become microseconds and the nanoseconds are truncated to microseconds, so 2 s and
// 1,500,999 ns give 2,001,500.
uint64_t microsecondsOf(clockid_t id)
{
    timespec ts{};
    clock_gettime(id, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}
} // namespace

namespace ka
{

uint64_t Clock::getSteadyMicroseconds()
{
    return microsecondsOf(CLOCK_MONOTONIC);
}

uint64_t Clock::getWallClockMicroseconds()
{
    return microsecondsOf(CLOCK_REALTIME);
}

uint64_t Clock::getSystemTimeOffset()
{
    // As a function-local static, it is computed on the first call and reused after that, so every
    // clock in the process shares one offset.
    static const uint64_t offset = getWallClockMicroseconds() - getSteadyMicroseconds();
    return offset;
}

Clock::Clock() : time_(getSystemTimeOffset()), running_(true) {}

uint64_t Clock::now() const
{
    if (!running_) return time_;
    const uint64_t us = getSteadyMicroseconds() + time_;
    const uint64_t seconds = us / 1000000u;
    // The microseconds past the second become units of 2^-32 s: the factor 4294.967296 is 2^32 /
    // 10^6, so 500,000 us becomes 2,147,483,648.
    const uint64_t fraction =
        static_cast<uint64_t>(static_cast<double>(us - seconds * 1000000u) * 4294.967296) &
        0xFFFFFFFFu;
    return (seconds << 32) + fraction;
}

void Clock::stop()
{
    if (!running_) return;
    // now() has to run while running_ is still true, because a standing clock's now() returns
    // time_ as it is.
    time_ = now();
    running_ = false;
}

uint64_t secondsToClockTime(double seconds)
{
    if (!std::isfinite(seconds)) return 0;
    const double fraction = (seconds - std::floor(seconds)) * 4294967296.0;
    if (!(fraction >= 0.0) || fraction >= 4294967296.0) return 0;
    return static_cast<uint64_t>(fraction);
}

uint64_t vectorTime(int sampleRate)
{
    if (sampleRate == 0) return 0;
    return secondsToClockTime(64.0 / sampleRate);
}

} // namespace ka
