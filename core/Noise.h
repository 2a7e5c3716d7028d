// White-noise generators: a per-object generator and the shared noise source that procs step
// inline, bound per engine or per thread so that renders are reproducible.
#pragma once

#include "core/MathUtils.h"
#include "core/SignalBlock.h"

#include <cstdint>

namespace ka
{

// One step of the noise recurrence on a 32-bit state: state = state * 1664525 + 1013904223
// (modulo 2^32), giving 2 x (the float whose bits are (state >> 9) | 0x3F800000) - 3, a value in
// [-1, 1). Procs keep a local copy of the state across a loop and write it back afterwards.
inline float stepNoise(uint32_t& state)
{
    state = state * 1664525u + 1013904223u;
    return floatFromBits((state >> 9) | 0x3F800000u) * 2.0f - 3.0f;
}

// The state n steps of stepNoise after state, in about log2(n) steps: the recurrence is affine,
// so n steps of it are one affine map, built by squaring. Lets code that runs several voices'
// procs side by side give each the state it would have found running alone.
struct NoiseSkip
{
    uint32_t mul = 1u;
    uint32_t add = 0u;

    // n steps of the recurrence as one map.
    static NoiseSkip of(uint64_t n)
    {
        uint32_t mul = 1664525u;
        uint32_t add = 1013904223u;
        NoiseSkip total;
        while (n != 0)
        {
            if ((n & 1u) != 0)
            {
                total.mul *= mul;
                total.add = total.add * mul + add;
            }
            add = (mul + 1u) * add;
            mul *= mul;
            n >>= 1;
        }
        return total;
    }
    uint32_t operator()(uint32_t state) const { return mul * state + add; }
};

inline uint32_t skipNoise(uint32_t state, uint64_t n)
{
    return NoiseSkip::of(n)(state);
}

// A noise generator with its own 32-bit seed, set by its owner.
struct NoiseGen
{
    uint32_t seed = 0;

    // The next single value.
    float next() { return stepNoise(seed); }
    // 64 successive values, in order.
    SignalBlock operator()()
    {
        SignalBlock b;
        uint32_t s = seed;
        for (float& x : b.v) x = stepNoise(s);
        seed = s;
        return b;
    }
};

// The shared noise generator of the calling thread: the one an engine has bound with
// ScopedNoiseSource while it processes, otherwise a per-thread generator whose seed starts at 0.
// Several plug-in instances on several host threads therefore never step one state at once.
// Reseed it (globalNoise().seed = s) to make a render reproducible.
NoiseGen& globalNoise();

// One value from globalNoise().
inline float nextNoiseValue()
{
    return globalNoise().next();
}

// Makes globalNoise() return the given generator on this thread for the scope's lifetime (an
// engine binds its own around each block), then restores the previous one.
class ScopedNoiseSource
{
public:
    explicit ScopedNoiseSource(NoiseGen& source);
    ~ScopedNoiseSource();
    ScopedNoiseSource(const ScopedNoiseSource&) = delete;
    ScopedNoiseSource& operator=(const ScopedNoiseSource&) = delete;

private:
    NoiseGen* previous_;
};

} // namespace ka
