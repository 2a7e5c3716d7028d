// Running the same proc of several voice copies one after another, as the multi-copy container
// does without lanes, so that a lane version can be held to it.
#pragma once

#include "core/Noise.h"

#include <cstdint>

namespace velko::test
{

// Runs runOne(0) ... runOne(count - 1) from one shared noise state that starts at noise, each
// copy drawing where the one before it stopped; seeds[k] receives where copy k started, which is
// what a lane version is given. Returns the shared state the last copy leaves.
template <typename RunOne>
std::uint32_t runOneByOne(std::uint32_t noise, int count, std::uint32_t* seeds, RunOne&& runOne)
{
    ka::globalNoise().seed = noise;
    for (int k = 0; k < count; ++k)
    {
        seeds[k] = ka::globalNoise().seed;
        runOne(k);
    }
    return ka::globalNoise().seed;
}

} // namespace velko::test
