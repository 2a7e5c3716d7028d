// Tests of ka::LinearGlide: glide lengths in vectors and the blocks of a glide.
#include "core/LinearGlide.h"

#include <gtest/gtest.h>

#include <climits>
#include <limits>

namespace
{

TEST(LinearGlide, GlideLengthInVectors)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Each case gives the number of 64-sample vectors the glide spans, and the numbers fit
    // sampleRate * seconds / 64 truncated: 44100 * 0.01 = 441 samples gives 6, and 48000 * 0.05 =
    // 2400 gives 37. Fewer samples than one vector, a zero rate, and a zero, negative or NaN time
    // all give 1. 1e30 * 1e30 overflows and saturates at INT_MAX.
    const struct
    {
        float sampleRate, seconds;
        int vectors;
    } cases[] = {{44100.0f, 0.001f, 1},  {44100.0f, 0.01f, 6}, {48000.0f, 0.05f, 37},
                 {25600.0f, 0.01f, 4},   {0.0f, 0.01f, 1},     {44100.0f, 0.0f, 1},
                 {44100.0f, -1.0f, 1},   {44100.0f, nan, 1},   {1e30f, 1e30f, INT_MAX},
                 {192000.0f, 2.0f, 6000}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.sampleRate << " Hz, " << c.seconds << " s");
        ka::LinearGlide g;
        g.setSampleRate(c.sampleRate);
        g.setGlideTime(c.seconds);
        EXPECT_EQ(g.getVectors(), c.vectors);
        // The order of the two setters does not matter.
        ka::LinearGlide h;
        h.setGlideTime(c.seconds);
        h.setSampleRate(c.sampleRate);
        EXPECT_EQ(h.getVectors(), c.vectors);
    }
}

TEST(LinearGlide, NewGlideHasDefaultsAndOutputsTheTarget)
{
    ka::LinearGlide g;
    EXPECT_EQ(g.getVectors(), 1);
    EXPECT_EQ(g.getTarget(), 0.0f);
    // A fresh glide outputs its target, 0, in every sample of a 64-sample block.
    const ka::SignalBlock b = g();
    for (int i = 0; i < 64; ++i) ASSERT_EQ(b[i], 0.0f);
    // The default glide time is 0.01 s.
    g.setSampleRate(44100.0f);
    EXPECT_EQ(g.getVectors(), 6);
}

// Four vectors from 0 to 1: blocks end at 0.25, 0.5, 0.75 and 1; then 1 throughout.
TEST(LinearGlide, RampsLinearlyOverItsVectors)
{
    ka::LinearGlide g;
    g.setSampleRate(25600.0f);
    g.setGlideTime(0.01f);
    ASSERT_EQ(g.getVectors(), 4);
    g.setTarget(1.0f);

    // 256 samples (4 vectors of 64) rise by 1/256 each. The first sample has already taken one
    // step, so it is 1/256, not 0.
    const ka::SignalBlock first = g();
    EXPECT_EQ(first[0], 1.0f / 256.0f);
    for (int i = 0; i < 64; ++i) ASSERT_FLOAT_EQ(first[i], (i + 1) / 256.0f) << i;
    EXPECT_EQ(first[63], 0.25f);

    const float ends[] = {0.5f, 0.75f, 1.0f};
    float previousEnd = 0.25f;
    for (float end : ends)
    {
        SCOPED_TRACE(end);
        const ka::SignalBlock b = g();
        EXPECT_FLOAT_EQ(b[63], end);
        EXPECT_FLOAT_EQ(b[0], previousEnd + 1.0f / 256.0f);
        previousEnd = b[63];
    }
    // After the fourth block the counter is back at 0, so the next block just holds the target.
    EXPECT_EQ(g.getCounter(), 0);
    const ka::SignalBlock after = g();
    for (int i = 0; i < 64; ++i) ASSERT_EQ(after[i], 1.0f);
    EXPECT_EQ(g.getLastValue(), 1.0f);
}

TEST(LinearGlide, ANewTargetStartsFromTheLastOutput)
{
    ka::LinearGlide g;
    g.setSampleRate(25600.0f);
    g.setGlideTime(0.005f);
    // 25600 * 0.005 = 128 samples, or 2 vectors, so the first block goes halfway, from 0 to 1.
    ASSERT_EQ(g.getVectors(), 2);
    g.setTarget(2.0f);
    g(); // ends at 1.0
    EXPECT_FLOAT_EQ(g.getLastValue(), 1.0f);
    g.setTarget(0.0f); // turn back midway
    // The new glide runs from 1 to 0 over 128 samples. That is a step of 1/128 = 0.5/64 per
    // sample, which reaches 0.5 after one block.
    const ka::SignalBlock b = g();
    EXPECT_FLOAT_EQ(b[0], 1.0f - 0.5f / 64.0f);
    EXPECT_FLOAT_EQ(b[63], 0.5f);
    EXPECT_FLOAT_EQ(g()[63], 0.0f);
    EXPECT_EQ(g()[10], 0.0f);
}

TEST(LinearGlide, OneVectorGlideJumpsWithinOneBlock)
{
    ka::LinearGlide g;
    g.setSampleRate(44100.0f);
    g.setGlideTime(0.001f);
    g.setTarget(-3.0f);
    // 44100 * 0.001 is 44.1 samples, under one vector, so a single vector is used. A step of -3/64
    // lands exactly on -3 at the last sample.
    const ka::SignalBlock b = g();
    EXPECT_FLOAT_EQ(b[0], -3.0f / 64.0f);
    EXPECT_EQ(b[63], -3.0f);
    EXPECT_EQ(g()[0], -3.0f);
}

} // namespace
