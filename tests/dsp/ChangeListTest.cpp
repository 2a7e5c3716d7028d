// Tests of change lists: glides from timed changes, two changes at one instant, glide lengths,
// capacity, and rendering at the edges of the output.
#include "dsp/ChangeList.h"

#include <gtest/gtest.h>

#include <climits>
#include <limits>
#include <vector>

namespace
{

// A list with room for a chunk's worth of changes and the given glide length in samples.
KAChangeList makeList(int glideSamples)
{
    KAChangeList list;
    EXPECT_EQ(list.setDims(KAChangeList::kChunkCapacity), 0);
    list.setSampleRate(1000);
    list.setGlideTime(static_cast<float>(glideSamples) / 1000.0f);
    EXPECT_EQ(list.getGlideLength(), glideSamples);
    return list;
}

// Renders one 64-sample chunk.
std::vector<float> render(KAChangeList& list, int frames = 64)
{
    KASignal out(64, 1, 1);
    list.writeToSignal(out, frames);
    return std::vector<float>(out.getData(), out.getData() + 64);
}

TEST(ChangeList, NewListGlidesOver441Samples)
{
    KAChangeList list;
    EXPECT_EQ(list.getCapacity(), 0);
    EXPECT_EQ(list.getGlideTime(), 0.01f);
    EXPECT_EQ(list.getSampleRate(), 44100);
    EXPECT_EQ(list.getGlideLength(), 441);
    EXPECT_EQ(list.getValue(), 0.0f);
    ASSERT_EQ(list.setDims(64), 0);

    list.addChange(1.0f, 0);
    std::vector<float> all;
    for (int chunk = 0; chunk < 8; ++chunk)
    {
        const std::vector<float> out = render(list);
        all.insert(all.end(), out.begin(), out.end());
    }
    EXPECT_EQ(all[0], 1.0f / 441.0f);
    for (int i = 0; i < 440; ++i) ASSERT_FLOAT_EQ(all[static_cast<size_t>(i)], (i + 1) / 441.0f);
    EXPECT_EQ(all[439] < 1.0f, true);
    EXPECT_EQ(all[440], 1.0f); // sample 56 of the seventh chunk
    for (size_t i = 440; i < all.size(); ++i) ASSERT_EQ(all[i], 1.0f) << i;
    EXPECT_EQ(list.getCountdown(), 0);
}

TEST(ChangeList, GlideTimeZeroIsOneSample)
{
    KAChangeList list = makeList(1);
    list.setGlideTime(0.0f);
    EXPECT_EQ(list.getGlideLength(), 1);
    list.addChange(1.0f, 10);
    const std::vector<float> out = render(list);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(out[static_cast<size_t>(i)], i < 10 ? 0.0f : 1.0f) << i;
    // With nothing new, the next chunk holds the value.
    EXPECT_EQ(render(list), std::vector<float>(64, 1.0f));
}

// Each case: a start value, the changes of one chunk with a one-sample glide, and the samples
// to check.
TEST(ChangeList, ChangesWithOneSampleGlides)
{
    struct Change
    {
        float value;
        int time;
    };
    const struct
    {
        const char* name;
        float start;
        std::vector<Change> changes;
        std::vector<std::pair<int, float>> expected;
    } cases[] = {
        {"two at one instant", 0.0f, {{0, 10}, {1, 10}}, {{8, 0}, {9, 0}, {10, 1}, {63, 1}}},
        {"two at the first sample", 0.0f, {{0, 0}, {1, 0}}, {{0, 0}, {1, 1}, {63, 1}}},
        {"gate dip at one instant", 1.0f, {{0, 10}, {1, 10}}, {{8, 1}, {9, 0}, {10, 1}}},
        {"gate dip at the first sample", 1.0f, {{0, 0}, {1, 0}}, {{0, 0}, {1, 1}, {2, 1}}},
        {"steal: dip the sample before", 1.0f, {{0, 19}, {1, 20}}, {{18, 1}, {19, 0}, {20, 1}}},
        {"dip over another change at the same sample",
         1.0f,
         {{0.5f, 19}, {0, 19}, {1, 20}},
         {{17, 1}, {18, 0.5f}, {19, 0}, {20, 1}}},
        {"in order", 0.0f, {{1, 5}, {2, 10}, {3, 63}}, {{4, 0}, {5, 1}, {9, 1}, {10, 2}, {63, 3}}},
        {"at or after the end is discarded", 0.0f, {{1, 64}, {2, 1000}}, {{0, 0}, {63, 0}}},
        {"stops at the first beyond the end", 0.0f, {{1, 70}, {2, 5}}, {{5, 0}, {63, 0}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        KAChangeList list = makeList(1);
        list.addChange(c.start, 0);
        render(list);
        ASSERT_EQ(list.getValue(), c.start);
        for (const Change& ch : c.changes) list.addChange(ch.value, ch.time);
        const std::vector<float> out = render(list);
        for (const auto& [i, v] : c.expected) EXPECT_EQ(out[static_cast<size_t>(i)], v) << i;
        EXPECT_EQ(list.getCount(), 0);
        // Discarded changes do not come back in the next chunk.
        EXPECT_EQ(render(list), std::vector<float>(64, out[63]));
    }
}

TEST(ChangeList, ChangingTheRateKeepsTheGlidesProportion)
{
    KAChangeList list = makeList(400);
    ASSERT_EQ(list.setDims(64), 0);
    list.addChange(1.0f, 0);
    KASignal out(256, 1, 1);
    list.writeToSignal(out, 200);
    EXPECT_EQ(list.getCountdown(), 200);
    EXPECT_FLOAT_EQ(list.getValue(), 0.5f);
    list.setSampleRate(500); // 400 samples at 1000 Hz become 200
    EXPECT_EQ(list.getGlideLength(), 200);
    EXPECT_EQ(list.getCountdown(), 100);
    list.setGlideTime(0.8f); // 400 samples again
    EXPECT_EQ(list.getCountdown(), 200);
}

TEST(ChangeList, GlideLengthFromRateAndTime)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct
    {
        int rate;
        float seconds;
        int length;
    } cases[] = {{44100, 0.01f, 441},    {44100, 0.001f, 44}, {48000, 0.001f, 48},
                 {44100, 0.0f, 1},       {44100, -1.0f, 1},   {44100, nan, 1},
                 {44100, inf, INT_MAX},  {-1, 0.01f, 1},      {0, 5.0f, 1},
                 {192000, 1e9f, INT_MAX}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.seconds << " s");
        KAChangeList list;
        list.setSampleRate(c.rate);
        list.setGlideTime(c.seconds);
        EXPECT_EQ(list.getGlideLength(), c.length);
        // A glide in progress survives any length.
        ASSERT_EQ(list.setDims(4), 0);
        list.addChange(1.0f, 0);
        render(list);
        list.setSampleRate(c.rate / 2);
        list.setGlideTime(c.seconds * 3.0f);
        render(list);
        EXPECT_GE(list.getCountdown(), 0);
    }
}

TEST(ChangeList, KeepsOnlyWhatItsCapacityHolds)
{
    KAChangeList list;
    ASSERT_EQ(list.setDims(2), 0);
    list.setGlideTime(0.0f);
    list.addChange(1.0f, 5);
    list.addChange(2.0f, 10);
    list.addChange(3.0f, 20);
    EXPECT_EQ(list.getCount(), 2);
    const std::vector<float> out = render(list);
    EXPECT_EQ(out[10], 2.0f);
    EXPECT_EQ(out[63], 2.0f);

    // Capacity 0 holds nothing, not even zero()'s change.
    KAChangeList empty;
    empty.addChange(1.0f, 0);
    empty.zero();
    EXPECT_EQ(empty.getCount(), 0);

    // Storage that cannot be had leaves capacity 0.
    KAChangeList huge;
    EXPECT_EQ(huge.setDims(KASignal::kMaxSize + 1), 1);
    EXPECT_EQ(huge.getCapacity(), 0);
    huge.addChange(1.0f, 0);
    EXPECT_EQ(huge.getCount(), 0);
    EXPECT_EQ(huge.setDims(-1), 1);
}

// With tiny host blocks the whole event queue can fall into one chunk: every change of it must
// still be kept, so a note-off is never lost.
TEST(ChangeList, ChunkCapacityHoldsAFullQueueOfSteals)
{
    KAChangeList gate = makeList(1);
    ASSERT_GE(KAChangeList::kChunkCapacity, 2 * KAControlEventQueue::kDefaultCapacity);
    for (int i = 0; i < KAControlEventQueue::kDefaultCapacity - 1; ++i)
    {
        // A retriggered steal: dip and reopen.
        gate.addChange(0.0f, 9);
        gate.addChange(1.0f, 10);
    }
    gate.addChange(0.0f, 40); // the last event of the queue: its note-off
    EXPECT_EQ(gate.getCount(), 2 * KAControlEventQueue::kDefaultCapacity - 1);
    const std::vector<float> out = render(gate);
    EXPECT_EQ(out[10], 1.0f);
    EXPECT_EQ(out[40], 0.0f);
}

TEST(ChangeList, ZeroStartsAGlideToZero)
{
    KAChangeList list = makeList(4);
    list.addChange(1.0f, 0);
    render(list);
    list.addChange(5.0f, 30); // dropped by zero()
    list.zero();
    EXPECT_EQ(list.getCount(), 1);
    const std::vector<float> out = render(list);
    EXPECT_EQ(out[0], 0.75f);
    EXPECT_EQ(out[3], 0.0f);
    EXPECT_EQ(out[63], 0.0f);
}

TEST(ChangeList, RendersOnlyTheFramesAskedAndTheOutputHolds)
{
    // Two changes at the first sample of a one-sample output: nothing is written past it.
    KAChangeList list = makeList(1);
    KASignal one(1, 1, 1);
    list.addChange(0.0f, 0);
    list.addChange(1.0f, 0);
    list.writeToSignal(one, 64);
    EXPECT_EQ(one(0), 0.0f);

    // A glide rendered 10 frames at a time continues where it left off.
    KAChangeList glide = makeList(20);
    glide.addChange(2.0f, 0);
    KASignal out(64, 1, 1);
    glide.writeToSignal(out, 10);
    EXPECT_FLOAT_EQ(out(9), 1.0f);
    EXPECT_EQ(out(10), 0.0f);
    glide.writeToSignal(out, 10);
    EXPECT_FLOAT_EQ(out(0), 1.1f);
    EXPECT_FLOAT_EQ(out(9), 2.0f);

    // An empty output takes nothing.
    KASignal none(0, 1, 1);
    glide.addChange(3.0f, 0);
    glide.writeToSignal(none, 64);
    EXPECT_EQ(glide.getCount(), 0);
}

} // namespace
