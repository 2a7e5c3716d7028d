// KAAsymmetricOnepole: a one-pole smoother that rises and falls at different speeds, for level
// followers.
#pragma once

#include <cmath>

// A one-pole smoother with one coefficient for rising input and another for falling input. A
// plain value: its owner sets inverseSampleRate, then the times, and steps it sample by sample.
struct KAAsymmetricOnepole
{
    float rise = 0.0f;
    float fall = 0.0f;
    float y = 0.0f; // the state, also the last result
    float inverseSampleRate = 0.0f;

    // Each coefficient = 2 pi x inverseSampleRate / time, limited to 0 to 0.25. A time of 0 (or a
    // NaN) gives the fastest coefficient, 0.25; a negative time gives 0, a smoother that holds.
    // The state is not touched.
    void setRiseAndFallTimes(float riseTime, float fallTime)
    {
        rise = coefficient(riseTime);
        fall = coefficient(fallTime);
    }

    // One step: y moves towards x by the rise coefficient when x is at or above y, else by the
    // fall coefficient. Returns the new y.
    float operator()(float x)
    {
        const float d = x - y;
        y += (d >= 0.0f ? rise : fall) * d;
        return y;
    }

    // A NaN or infinite input leaves y non-finite for ever; owners call this after each vector so
    // the smoother starts again from 0 instead.
    void resetIfNotFinite()
    {
        if (!std::isfinite(y)) y = 0.0f;
    }

private:
    float coefficient(float time) const
    {
        const float c = 6.2831855f * inverseSampleRate / time;
        if (c < 0.0f) return 0.0f;
        return c <= 0.25f ? c : 0.25f; // a NaN takes the upper limit
    }
};
