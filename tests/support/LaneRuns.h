// Running the same proc of several voice copies one after another, as the multi-copy container
// does without lanes, so that a lane version can be held to it.
#pragma once

#include "core/Noise.h"
#include "core/Simd.h"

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

// The instruction sets lane code may be built for: the widest the processor has, AVX2 without
// the AVX-512 registers, and SSE2 alone. A test that runs its lanes under each (allowOnly) gives
// every form the processor can run the same chance to differ; where the processor lacks a set,
// the widest it has runs in its place.
enum class InstructionSets
{
    widest,
    avx2,
    sse2
};
constexpr InstructionSets kEveryInstructionSet[] = {InstructionSets::widest, InstructionSets::avx2,
                                                    InstructionSets::sse2};

inline void allowOnly(InstructionSets sets)
{
    ka::allowAvx2(sets != InstructionSets::sse2);
    ka::allowWideRegisters(sets == InstructionSets::widest);
}

inline const char* nameOf(InstructionSets sets)
{
    return sets == InstructionSets::widest ? "widest"
           : sets == InstructionSets::avx2 ? "AVX2"
                                           : "SSE2";
}

// Everything allowed again when a test that narrowed the sets ends, however it ends.
struct AllowEveryInstructionSet
{
    ~AllowEveryInstructionSet() { allowOnly(InstructionSets::widest); }
};

} // namespace velko::test
