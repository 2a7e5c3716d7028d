// ka::Clock: the time base of a DSP context, seconds since 1970-01-01 UTC in 32.32 fixed point.
#pragma once

#include <cstdint>

namespace ka
{

// While running, the clock shows wall-clock time measured on the monotonic clock from a
// process-wide offset, so it never jumps with system time changes after start-up. Once stopped it
// stands, and advance() moves it by rendered time (one vector's duration per processed vector).
class Clock
{
public:
    // Running, showing wall-clock time.
    Clock();

    // The process-wide offset in microseconds: wall clock minus monotonic clock, taken once on
    // the first call (thread-safe).
    static uint64_t getSystemTimeOffset();
    // Monotonic time in microseconds (CLOCK_MONOTONIC), for intervals.
    static uint64_t getSteadyMicroseconds();
    // Wall-clock time in microseconds since 1970-01-01 UTC (CLOCK_REALTIME).
    static uint64_t getWallClockMicroseconds();

    // The 32.32 time: high 32 bits seconds, low 32 bits the fraction in units of 2^-32 s.
    uint64_t now() const;
    // Freezes a running clock at now(); does nothing to a standing clock.
    void stop();
    // Moves a standing clock by a 32.32 amount.
    void advance(uint64_t amount) { time_ += amount; }
    bool isRunning() const { return running_; }

private:
    uint64_t time_; // running: offset in microseconds; standing: the 32.32 time itself
    bool running_;
};

// The 32.32 amount of the fractional part of a duration, (seconds - floor(seconds)) x 2^32
// truncated; whole seconds are not carried. NaN and infinities give 0.
uint64_t secondsToClockTime(double seconds);

// The duration of one 64-sample vector: secondsToClockTime(64.0 / sampleRate).
uint64_t vectorTime(int sampleRate);

} // namespace ka
