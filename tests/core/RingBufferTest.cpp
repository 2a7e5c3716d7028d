// Tests of the single-writer single-reader rings: index arithmetic, wrap-around, full and empty,
// overlapping reads, overlap-add writes and a two-thread run.
#include "core/RingBuffer.h"

#include "support/AllocationHooks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <deque>
#include <numeric>
#include <random>
#include <thread>
#include <vector>

namespace
{

// Builds count consecutive floats starting at first, e.g. ramp(5, 3) gives 5, 6, 7, so the same
// call serves as input and as the expected contents.
std::vector<float> ramp(int first, int count)
{
    std::vector<float> v(count);
    std::iota(v.begin(), v.end(), static_cast<float>(first));
    return v;
}

TEST(RingBufferState, InitializeAcceptsOnlyPowerOfTwoCounts)
{
    // 4096 bytes is enough for every accepted case: 4 × 1024 and 32 × 128 are both exactly 4096.
    std::vector<char> memory(4096);
    const struct
    {
        int elementSize, count;
        bool withData;
        // The expected return code: 0 when the ring takes the new layout, -1 when it refuses.
        int result;
    } cases[] = {{4, 1000, true, -1},    {4, 1024, true, 0}, {4, 1, true, 0},
                 {32, 128, true, 0},     {4, 0, true, 0},    {4, -4, true, -1},
                 {4, INT_MIN, true, -1}, {0, 8, true, -1},   {-4, 8, true, -1},
                 {4, 8, false, -1},      {4, 3, true, -1}};
    // Refused: counts that are not powers of two (1000, 3), negative counts, zero or negative
    // element sizes and a null data pointer. A count of 0 is accepted and gives an empty ring with
    // no space.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.elementSize << " bytes x " << c.count);
        KARingBufferState ring;
        // Each case starts from a valid 16-element ring that holds one element, so a refusal can
        // be told apart from a reset to the new layout.
        ASSERT_EQ(ring.initialize(4, 16, memory.data()), 0);
        const float one = 1.0f;
        ring.write(&one, 1);
        const int result =
            ring.initialize(c.elementSize, c.count, c.withData ? memory.data() : nullptr);
        EXPECT_EQ(result, c.result);
        if (result == 0)
        {
            // On success the ring is empty, and the whole new count is writable, e.g. 1024 after
            // the {4, 1024} case.
            EXPECT_EQ(ring.getBufferSize(), c.count);
            EXPECT_EQ(ring.getReadAvailable(), 0);
            EXPECT_EQ(ring.getWriteAvailable(), c.count);
        }
        else
        {
            // A refused initialisation leaves the block as it was.
            EXPECT_EQ(ring.getBufferSize(), 16);
            EXPECT_EQ(ring.getReadAvailable(), 1);
        }
    }
}

TEST(RingBufferState, FullAndEmptyDiffer)
{
    // The indices have to tell a full ring from an empty one: after 1024 writes the readable count
    // is 1024, not 0.
    std::vector<float> memory(1024);
    KARingBufferState ring;
    ASSERT_EQ(ring.initialize(4, 1024, memory.data()), 0);
    EXPECT_EQ(ring.getReadAvailable(), 0);
    EXPECT_EQ(ring.getWriteAvailable(), 1024);

    const auto data = ramp(0, 1100);
    // write returns how many elements it took; once the ring is full, a further write takes 0 and
    // changes nothing.
    EXPECT_EQ(ring.write(data.data(), 1024), 1024);
    EXPECT_EQ(ring.getReadAvailable(), 1024);
    EXPECT_EQ(ring.getWriteAvailable(), 0);
    EXPECT_EQ(ring.write(data.data(), 1), 0);
    EXPECT_EQ(ring.getReadAvailable(), 1024);

    std::vector<float> out(1100, -1.0f);
    // A read asking for more than is waiting is clipped to the 1024 available, not refused.
    EXPECT_EQ(ring.read(out.data(), 1100), 1024);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 1024, data.begin()));
    EXPECT_EQ(out[1024], -1.0f); // the rest of the destination is untouched
    EXPECT_EQ(ring.getReadAvailable(), 0);
    EXPECT_EQ(ring.read(out.data(), 1), 0);
}

TEST(RingBufferState, WriteAcrossTheEndSplitsIntoTwoPieces)
{
    std::vector<float> memory(1024, 0.0f);
    KARingBufferState ring;
    ASSERT_EQ(ring.initialize(4, 1024, memory.data()), 0);
    std::vector<float> scratch(1020);
    // Writing and then reading 1020 elements leaves both indices four slots before the end of the
    // 1024-slot storage.
    ASSERT_EQ(ring.write(scratch.data(), 1020), 1020);
    ASSERT_EQ(ring.read(scratch.data(), 1020), 1020);

    const auto data = ramp(1, 10);
    // The ten values are split across the end: 1..4 go into slots 1020..1023 and 5..10 into slots
    // 0..5. Both parts are checked directly in the backing memory.
    EXPECT_EQ(ring.write(data.data(), 10), 10);
    EXPECT_EQ(std::vector<float>(memory.begin() + 1020, memory.end()), ramp(1, 4));
    EXPECT_EQ(std::vector<float>(memory.begin(), memory.begin() + 6), ramp(5, 6));
    std::vector<float> out(10);
    EXPECT_EQ(ring.read(out.data(), 10), 10);
    EXPECT_EQ(out, data);
}

// Random writes and reads against a plain queue: counts, contents and the available space must
// agree at every step, through many wraps of the indices.
TEST(RingBufferState, MatchesAQueueThroughManyWraps)
{
    // Capacity 1 and 2 with larger chunks make most requests exceed the whole ring. The fixed seed
    // makes every run take the same 4000 steps.
    const struct
    {
        int capacity, maxChunk;
    } cases[] = {{1, 3}, {2, 5}, {16, 7}, {16, 40}, {64, 64}, {1024, 700}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "capacity " << c.capacity << " chunk " << c.maxChunk);
        std::vector<int32_t> memory(c.capacity);
        KARingBufferState ring;
        ASSERT_EQ(ring.initialize(4, c.capacity, memory.data()), 0);
        std::deque<int32_t> model;
        std::mt19937 rng(12345);
        int32_t next = 0;
        std::vector<int32_t> buf(c.maxChunk);
        for (int step = 0; step < 4000; ++step)
        {
            // n ranges over 0..maxChunk inclusive, so zero-length writes and reads are exercised
            // too.
            const int n = static_cast<int>(rng() % (c.maxChunk + 1));
            if (rng() % 2 == 0)
            {
                for (int i = 0; i < n; ++i) buf[i] = next + i;
                // A write is clipped to the free space, e.g. capacity 16 with 10 held and n = 7
                // gives 6.
                const int expected = std::min(n, c.capacity - static_cast<int>(model.size()));
                ASSERT_EQ(ring.write(buf.data(), n), expected) << "step " << step;
                for (int i = 0; i < expected; ++i) model.push_back(next + i);
                next += expected;
            }
            else
            {
                // A read is clipped to what the model holds, and the values must come out in the
                // order they went in.
                const int expected = std::min(n, static_cast<int>(model.size()));
                ASSERT_EQ(ring.read(buf.data(), n), expected) << "step " << step;
                for (int i = 0; i < expected; ++i)
                {
                    ASSERT_EQ(buf[i], model.front()) << "step " << step;
                    model.pop_front();
                }
            }
            // After every step both counts must match the model, and so they always sum to the
            // capacity.
            ASSERT_EQ(ring.getReadAvailable(), static_cast<int>(model.size()));
            ASSERT_EQ(ring.getWriteAvailable(), c.capacity - static_cast<int>(model.size()));
        }
    }
}

TEST(RingBufferState, NegativeCountsMoveNothing)
{
    std::vector<float> memory(8);
    KARingBufferState ring;
    ASSERT_EQ(ring.initialize(4, 8, memory.data()), 0);
    const auto data = ramp(1, 8);
    std::vector<float> out(8);
    // Each transfer call returns 0 for a negative count. The advance calls return an index instead
    // of a count, so the unchanged write index 5 and read index 0 come back.
    EXPECT_EQ(ring.write(data.data(), -3), 0);
    EXPECT_EQ(ring.write(data.data(), 5), 5);
    EXPECT_EQ(ring.read(out.data(), -1), 0);
    EXPECT_EQ(ring.readWithOverlap(out.data(), -1, 2), 0);
    EXPECT_EQ(ring.addWithOverlap(data.data(), -1, 0), 0);
    EXPECT_EQ(ring.advanceWriteIndex(-4), 5);
    EXPECT_EQ(ring.advanceReadIndex(-4), 0);
    // Nothing moved: the five elements written in between are still all that is readable.
    EXPECT_EQ(ring.getReadAvailable(), 5);
}

// Control events travel as 32-byte records over the same index block.
TEST(RingBufferState, CarriesElementsOfAnySize)
{
    // 8 + 4 × 4 + 2 × 4 = 32 bytes. The static_assert stops padding from silently changing the
    // element size the ring is given.
    struct Event
    {
        int64_t time;
        int32_t type, channel, id, pad;
        float value, value2;
    };
    static_assert(sizeof(Event) == 32, "32-byte events");
    std::vector<Event> memory(4);
    KARingBufferState ring;
    ASSERT_EQ(ring.initialize(sizeof(Event), 4, memory.data()), 0);
    // Five rounds of three elements through four slots move the indices by 15 in all, so writes
    // and reads repeatedly cross the end of the storage.
    for (int round = 0; round < 5; ++round)
    {
        SCOPED_TRACE(round);
        Event in[3];
        for (int i = 0; i < 3; ++i) in[i] = Event{round * 10 + i, 2, 1, 60 + i, 0, 0.5f, 1.0f};
        ASSERT_EQ(ring.write(in, 3), 3);
        Event out[3] = {};
        ASSERT_EQ(ring.read(out, 3), 3);
        for (int i = 0; i < 3; ++i)
        {
            EXPECT_EQ(out[i].time, round * 10 + i);
            EXPECT_EQ(out[i].id, 60 + i);
        }
    }
}

TEST(RingBufferState, RegionsSplitAtTheEndAndAdvancesAreLimited)
{
    std::vector<float> memory(8);
    KARingBufferState ring;
    ASSERT_EQ(ring.initialize(4, 8, memory.data()), 0);
    // Advancing both indices by 6 leaves an empty ring whose positions sit two slots before the
    // end of the 8-slot storage.
    EXPECT_EQ(ring.advanceWriteIndex(6), 6);
    EXPECT_EQ(ring.advanceReadIndex(6), 6);

    void *d1, *d2;
    int n1, n2;
    // A region request that crosses the end comes back as two pieces: 2 slots at offsets 6..7,
    // then 3 at 0..2. The return value is the total granted.
    EXPECT_EQ(ring.getWriteRegions(5, &d1, &n1, &d2, &n2), 5);
    EXPECT_EQ(d1, memory.data() + 6);
    EXPECT_EQ(n1, 2);
    EXPECT_EQ(d2, memory.data());
    EXPECT_EQ(n2, 3);
    // A request that fits before the end uses only the first piece; the second is null with length
    // 0.
    EXPECT_EQ(ring.getWriteRegions(1, &d1, &n1, &d2, &n2), 1);
    EXPECT_EQ(n1, 1);
    EXPECT_EQ(d2, nullptr);
    EXPECT_EQ(n2, 0);

    // An advance beyond the free space stops at full instead of overrunning the reader.
    EXPECT_EQ(ring.advanceWriteIndex(100), (6 + 8) & 15);
    // The returned index 14 = (6 + 8) & 15 shows the indices count over 0..15, twice the 8 slots.
    // Write minus read is then 8 when full and 0 when empty.
    EXPECT_EQ(ring.getReadAvailable(), 8);
    // A read-region request for 20 is clipped to the 8 waiting, split across the end.
    EXPECT_EQ(ring.getReadRegions(20, &d1, &n1, &d2, &n2), 8);
    EXPECT_EQ(n1 + n2, 8);
    // The read advance is limited the same way: it stops at the write index, leaving the ring
    // empty.
    EXPECT_EQ(ring.advanceReadIndex(100), (6 + 8) & 15);
    EXPECT_EQ(ring.getReadAvailable(), 0);

    // flush puts both indices back to 0, whatever their values before.
    ring.flush();
    EXPECT_EQ(ring.getWriteIndex(), 0);
    EXPECT_EQ(ring.getReadIndex(), 0);
}

TEST(RingBuffer, ResizeRoundsUpToAPowerOfTwo)
{
    const struct
    {
        // Counts of 1 or less give capacity 1, and other counts round up to the next power of two,
        // e.g. 100 → 128 and 129 → 256. Counts above kMaxSize give 0: an inert ring.
        int n, capacity;
    } cases[] = {{INT_MIN, 1},
                 {-5, 1},
                 {0, 1},
                 {1, 1},
                 {2, 2},
                 {3, 4},
                 {100, 128},
                 {128, 128},
                 {129, 256},
                 {1 << 20, 1 << 20},
                 {KASignal::kMaxSize + 1, 0},
                 {INT_MAX, 0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.n);
        KARingBuffer ring;
        EXPECT_EQ(ring.resize(c.n), c.capacity);
        EXPECT_EQ(ring.getReadAvailable(), 0);
        EXPECT_EQ(ring.getWriteAvailable(), c.capacity);
        const float x = 1.0f;
        // A one-element write succeeds only when the resize produced some capacity.
        EXPECT_EQ(ring.write(&x, 1), c.capacity > 0 ? 1 : 0);
    }
}

TEST(RingBuffer, ResizeEmptiesAndZeroes)
{
    KARingBuffer ring;
    ASSERT_EQ(ring.resize(100), 128);
    const auto data = ramp(1, 50);
    ASSERT_EQ(ring.write(data.data(), 50), 50);
    // Resizing to the same request still empties the ring and zeroes the storage. The 50 values
    // written before are neither readable nor left in memory.
    ASSERT_EQ(ring.resize(100), 128);
    EXPECT_EQ(ring.getReadAvailable(), 0);
    for (int i = 0; i < 128; ++i) ASSERT_EQ(ring.getStorage()(i), 0.0f) << i;
}

TEST(RingBuffer, FailedResizeLeavesAnInertRing)
{
    // While the allocation-failure guard is in scope, resize(1000) reports 0. Every operation then
    // moves nothing until a later resize succeeds.
    KARingBuffer ring;
    ASSERT_EQ(ring.resize(16), 16);
    {
        velko::test::ScopedAllocationFailure failing;
        EXPECT_EQ(ring.resize(1000), 0);
    }
    const auto data = ramp(1, 4);
    std::vector<float> out(4);
    EXPECT_EQ(ring.write(data.data(), 4), 0);
    EXPECT_EQ(ring.read(out.data(), 4), 0);
    EXPECT_EQ(ring.getReadAvailable(), 0);
    EXPECT_EQ(ring.getWriteAvailable(), 0);
    EXPECT_EQ(ring.addWithOverlap(data.data(), 4, 2), 0);
    // A successful resize after the failure makes the ring usable again.
    EXPECT_EQ(ring.resize(8), 8);
    EXPECT_EQ(ring.write(data.data(), 4), 4);
}

TEST(RingBuffer, RequestsLargerThanTheStorageDoNothing)
{
    KARingBuffer ring;
    ASSERT_EQ(ring.resize(100), 128);
    const auto data = ramp(1, 200);
    std::vector<float> out(200, -1.0f);
    // A request larger than the whole storage (129 > 128) moves nothing at all. A request above
    // what is waiting but within the storage is clipped instead, as the read of 128 below shows.
    EXPECT_EQ(ring.write(data.data(), 129), 0);
    EXPECT_EQ(ring.getReadAvailable(), 0);
    ASSERT_EQ(ring.write(data.data(), 100), 100);
    EXPECT_EQ(ring.read(out.data(), 129), 0);
    EXPECT_EQ(ring.readWithOverlap(out.data(), 129, 1), 0);
    EXPECT_EQ(ring.getReadAvailable(), 100);
    // The refused reads wrote nothing into the destination.
    EXPECT_EQ(out[0], -1.0f);
    EXPECT_EQ(ring.read(out.data(), 128), 100);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 100, data.begin()));
}

TEST(RingBuffer, ReadWithOverlapDeliversTheOverlapAgain)
{
    KARingBuffer ring;
    ASSERT_EQ(ring.resize(16), 16);
    const auto data = ramp(1, 16);
    ASSERT_EQ(ring.write(data.data(), 16), 16);

    // 16 values wait. Each call returns up to 8 but moves the read position only by count minus 2.
    // 1..8 leave 10; 7..14 leave 4; 13..16 leave 2; then only 15, 16 come back and 2 still wait.
    const struct
    {
        int count;
        std::vector<float> values;
        int left;
    } steps[] = {{8, ramp(1, 8), 10}, {8, ramp(7, 8), 4}, {4, ramp(13, 4), 2}, {2, ramp(15, 2), 2}};
    for (const auto& s : steps)
    {
        SCOPED_TRACE(s.values.front());
        std::vector<float> out(8, 0.0f);
        ASSERT_EQ(ring.readWithOverlap(out.data(), 8, 2), s.count);
        out.resize(s.count);
        EXPECT_EQ(out, s.values);
        // A short read never moves the read position backwards.
        EXPECT_EQ(ring.getReadAvailable(), s.left);
    }
}

// With fewer elements waiting than the overlap, the read position stays where it is.
TEST(RingBuffer, ShortReadWithOverlapNeverMovesBack)
{
    // In every case the elements waiting are no more than the overlap. The read returns them all
    // but does not advance, so a second identical call returns the same count and starts again
    // from the first value, 1.
    const struct
    {
        int waiting, n, overlap;
    } cases[] = {{1, 8, 2}, {2, 8, 5}, {3, 4, 4}, {1, 1, 8}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message()
                     << c.waiting << " waiting, n " << c.n << " overlap " << c.overlap);
        KARingBuffer ring;
        ASSERT_EQ(ring.resize(16), 16);
        const auto data = ramp(1, c.waiting);
        ASSERT_EQ(ring.write(data.data(), c.waiting), c.waiting);
        std::vector<float> out(c.n);
        EXPECT_EQ(ring.readWithOverlap(out.data(), c.n, c.overlap), c.waiting);
        EXPECT_EQ(ring.getReadAvailable(), c.waiting);
        EXPECT_EQ(ring.getWriteAvailable(), 16 - c.waiting);
        EXPECT_EQ(ring.readWithOverlap(out.data(), c.n, c.overlap), c.waiting);
        EXPECT_EQ(out[0], 1.0f);
    }
}

// The overlap-add write against a reference sum of overlapping frames, with the reader taking
// the finished samples after every frame.
TEST(RingBuffer, AddWithOverlapSumsOverlappingFrames)
{
    const struct
    {
        // {32, 8, 0} is a plain write with no overlap; {8, 4, 3} has a hop of 1, so each sample is
        // the sum of four frames.
        int capacity, n, overlap;
    } cases[] = {{16, 8, 4}, {32, 8, 4}, {16, 6, 2}, {64, 16, 12}, {32, 8, 0}, {8, 4, 3}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message()
                     << "capacity " << c.capacity << " n " << c.n << " overlap " << c.overlap);
        // hop is the number of samples each frame finishes; the last overlap samples stay open for
        // the next frame.
        const int hop = c.n - c.overlap;
        const int frames = 20;
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> value(-1.0f, 1.0f);
        std::vector<std::vector<float>> input(frames, std::vector<float>(c.n));
        // A reference overlap-add: frame f lands at offset f × hop. The final n − hop samples are
        // still incomplete and are not compared.
        std::vector<float> expected(frames * hop + c.n, 0.0f);
        for (int f = 0; f < frames; ++f)
            for (int i = 0; i < c.n; ++i)
            {
                input[f][i] = value(rng);
                expected[f * hop + i] += input[f][i];
            }

        KARingBuffer ring;
        ASSERT_EQ(ring.resize(c.capacity), c.capacity);
        std::vector<float> output;
        for (int f = 0; f < frames; ++f)
        {
            // The whole frame of n is accepted, but only hop samples become readable. The overlap
            // is held back to be summed with the next frame.
            ASSERT_EQ(ring.addWithOverlap(input[f].data(), c.n, c.overlap), c.n) << "frame " << f;
            ASSERT_EQ(ring.getReadAvailable(), hop) << "frame " << f;
            std::vector<float> finished(hop);
            ASSERT_EQ(ring.read(finished.data(), hop), hop);
            output.insert(output.end(), finished.begin(), finished.end());
        }
        for (int i = 0; i < frames * hop; ++i)
            ASSERT_FLOAT_EQ(output[i], expected[i]) << "sample " << i;
    }
}

// The values of the simple case: frames of 8 with overlap 4 from an empty ring.
TEST(RingBuffer, AddWithOverlapFirstFrames)
{
    // The first frame makes 1..4 readable and keeps 5..8 pending. The second frame adds 10 to
    // those four, giving 15..18, and keeps its own last four tens pending.
    KARingBuffer ring;
    ASSERT_EQ(ring.resize(32), 32);
    const auto first = ramp(1, 8);
    const std::vector<float> second(8, 10.0f);
    EXPECT_EQ(ring.addWithOverlap(first.data(), 8, 4), 8);
    EXPECT_EQ(ring.getReadAvailable(), 4);
    EXPECT_EQ(ring.addWithOverlap(second.data(), 8, 4), 8);
    EXPECT_EQ(ring.getReadAvailable(), 8);
    std::vector<float> out(8);
    ASSERT_EQ(ring.read(out.data(), 8), 8);
    EXPECT_EQ(out, (std::vector<float>{1, 2, 3, 4, 15, 16, 17, 18}));
}

// A writer that outpaces the reader fills the ring and stops; it never overwrites samples the
// reader has not taken, nor lets the readable count pass the capacity.
TEST(RingBuffer, AddWithOverlapNeverOverrunsTheReader)
{
    const struct
    {
        // {16, 20, 4} gives frames longer than the ring, and {8, 8, 0} gives frames exactly the
        // size of the ring.
        int capacity, n, overlap;
    } cases[] = {{16, 8, 4}, {16, 12, 2}, {8, 8, 0}, {16, 20, 4}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message()
                     << "capacity " << c.capacity << " n " << c.n << " overlap " << c.overlap);
        KARingBuffer ring;
        ASSERT_EQ(ring.resize(c.capacity), c.capacity);
        const std::vector<float> frame(c.n, 1.0f);
        for (int f = 0; f < 10; ++f)
        {
            // The return value is not checked here: once the reader falls behind, a frame may be
            // taken only in part or not at all. Only the counts are required to stay in range.
            ring.addWithOverlap(frame.data(), c.n, c.overlap);
            ASSERT_LE(ring.getReadAvailable(), c.capacity) << "frame " << f;
            ASSERT_GE(ring.getWriteAvailable(), 0) << "frame " << f;
        }
        // What the reader finds is made of whole frames of ones: each sample is covered by at
        // least one frame and at most ceil(n / hop) of them.
        const int hop = std::max(1, c.n - c.overlap);
        // Integer division gives the ceiling of n / hop, e.g. n 8 and hop 4 → 2, and n 20 and hop
        // 16 → 2. The std::max keeps hop at 1 or more.
        const float most = static_cast<float>((c.n + hop - 1) / hop);
        std::vector<float> out(c.capacity);
        const int got = ring.read(out.data(), c.capacity);
        for (int i = 0; i < got; ++i)
        {
            ASSERT_GE(out[i], 1.0f) << i;
            ASSERT_LE(out[i], most) << i;
        }
    }
}

// One writer thread and one reader thread pass a counting sequence through a small ring.
TEST(RingBufferState, OneWriterOneReaderAcrossThreads)
{
    // 200000 values pass through 64 slots. The writer's chunk sizes run over 1..23 and the
    // reader's over 1..31, so the two sides keep drifting against each other.
    constexpr int kTotal = 200000;
    std::vector<int32_t> memory(64);
    KARingBufferState ring;
    ASSERT_EQ(ring.initialize(4, 64, memory.data()), 0);

    std::thread writer(
        [&ring]
        {
            int32_t next = 0;
            int32_t chunk[24];
            while (next < kTotal)
            {
                // n is at most 23, which fits chunk[24], and is clipped so the last chunk ends
                // exactly at kTotal.
                const int n = std::min(1 + next % 23, kTotal - next);
                for (int i = 0; i < n; ++i) chunk[i] = next + i;
                // A write into a full ring takes fewer than n. next moves only by what was taken,
                // so the rest is sent again on the next pass.
                next += ring.write(chunk, n);
            }
        });
    int32_t expected = 0;
    bool inOrder = true;
    int32_t chunk[32];
    // The loop stops at the first value out of order, rather than reading on past a failure.
    while (expected < kTotal && inOrder)
    {
        // The request 1 + expected % 31 is at most 31, within chunk[32].
        const int got = ring.read(chunk, 1 + expected % 31);
        for (int i = 0; i < got; ++i)
            if (chunk[i] != expected++) inOrder = false;
        // A readable count above the 64 slots would mean the writer ran past the reader.
        if (ring.getReadAvailable() > 64) inOrder = false;
    }
    writer.join();
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(expected, kTotal);
}

} // namespace
