// Tests of the noise generators: the sequence from seed 0, the value range, inline stepping and
// the per-thread and per-engine binding of the shared generator.
#include "core/Noise.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace
{

TEST(NoiseGen, SequenceFromSeedZero)
{
    ka::NoiseGen gen;
    EXPECT_EQ(gen.seed, 0u);
    // From seed 0, each next() moves the seed to the listed value and returns the listed float.
    // Exact equality pins both.
    const struct
    {
        uint32_t seed;
        float value;
    } expected[] = {{1013904223u, -0.52786422f},
                    {1196435762u, -0.44286633f},
                    {3519870697u, 0.63906741f},
                    {2868466484u, 0.33573365f}};
    for (const auto& e : expected)
    {
        SCOPED_TRACE(e.seed);
        EXPECT_EQ(gen.next(), e.value);
        EXPECT_EQ(gen.seed, e.seed);
    }
}

TEST(NoiseGen, BlockHoldsSuccessiveValuesInOrder)
{
    ka::NoiseGen blockGen, singleGen;
    for (int b = 0; b < 3; ++b)
    {
        // A block holds 64 values drawn in the same order as 64 next() calls. So three blocks
        // match 192 single draws and leave both generators with the same seed.
        const ka::SignalBlock block = blockGen();
        for (int i = 0; i < 64; ++i) ASSERT_EQ(block[i], singleGen.next()) << b << ":" << i;
    }
    EXPECT_EQ(blockGen.seed, singleGen.seed);
}

TEST(NoiseGen, ValuesLieInMinusOneToOne)
{
    ka::NoiseGen gen;
    gen.seed = 0xDEADBEEFu;
    float lo = 1.0f, hi = -1.0f;
    // Every value must lie in [-1, 1), and 100000 draws must come within 0.001 of both ends.
    for (int i = 0; i < 100000; ++i)
    {
        const float v = gen.next();
        ASSERT_GE(v, -1.0f);
        ASSERT_LT(v, 1.0f);
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    EXPECT_LT(lo, -0.999f);
    EXPECT_GT(hi, 0.999f);
}

TEST(GlobalNoise, StepsInlineLikeTheGenerator)
{
    // The global seed is set to 0 so the inline steps can be compared with a fresh generator.
    ka::globalNoise().seed = 0;
    // A proc copies the state, steps it in its loop and writes it back.
    uint32_t state = ka::globalNoise().seed;
    std::vector<float> inline_;
    for (int i = 0; i < 10; ++i) inline_.push_back(ka::stepNoise(state));
    ka::globalNoise().seed = state;

    ka::NoiseGen reference;
    for (float v : inline_) EXPECT_EQ(v, reference.next());
    // Because the state was written back, the next global value continues the sequence as its
    // eleventh draw.
    EXPECT_EQ(ka::nextNoiseValue(), reference.next());
}

TEST(GlobalNoise, ReseedingReproducesTheSequence)
{
    std::vector<float> first, second;
    // Setting the same seed again must replay the same 100 values.
    ka::globalNoise().seed = 42;
    for (int i = 0; i < 100; ++i) first.push_back(ka::nextNoiseValue());
    ka::globalNoise().seed = 42;
    for (int i = 0; i < 100; ++i) second.push_back(ka::nextNoiseValue());
    EXPECT_EQ(first, second);
}

// Several instances on several host threads: each thread's sequence is its own.
TEST(GlobalNoise, EachThreadHasItsOwnState)
{
    ka::NoiseGen reference;
    std::vector<float> expected;
    for (int i = 0; i < 5000; ++i) expected.push_back(reference.next());

    std::vector<std::vector<float>> results(4);
    std::vector<std::thread> threads;
    for (auto& r : results)
        threads.emplace_back(
            [&r]
            {
                // Each thread sets its own state to 0. If the state were shared, the threads'
                // draws would interleave and no thread would see the whole sequence.
                ka::globalNoise().seed = 0;
                for (int i = 0; i < 5000; ++i) r.push_back(ka::nextNoiseValue());
            });
    for (auto& t : threads) t.join();
    for (const auto& r : results) EXPECT_EQ(r, expected);
}

TEST(GlobalNoise, AnEngineBindsItsOwnGeneratorForAScope)
{
    ka::globalNoise().seed = 7;
    ka::NoiseGen engineNoise;
    engineNoise.seed = 0;
    {
        ka::ScopedNoiseSource bind(engineNoise);
        EXPECT_EQ(&ka::globalNoise(), &engineNoise);
        // While the binding holds, draws come from engineNoise, and its first value from seed 0
        // matches the first value of the seed-zero sequence.
        EXPECT_EQ(ka::nextNoiseValue(), -0.52786422f);
        ka::NoiseGen inner;
        {
            ka::ScopedNoiseSource nested(inner);
            EXPECT_EQ(&ka::globalNoise(), &inner);
        }
        // Leaving the nested scope restores the outer binding, not the thread's own state.
        EXPECT_EQ(&ka::globalNoise(), &engineNoise);
    }
    // engineNoise was stepped exactly once, by the single draw made while it was bound.
    EXPECT_EQ(engineNoise.seed, 1013904223u);
    EXPECT_EQ(ka::globalNoise().seed, 7u); // the thread's own state was not stepped
}

} // namespace
