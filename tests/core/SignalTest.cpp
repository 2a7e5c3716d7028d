// Tests of KASignal: shape and addressing, storage, size limits, copies and whole-signal
// operations.
#include "core/Signal.h"

#include "support/AllocationHooks.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>

namespace
{

// Tests that the address is a multiple of 16; inline and heap storage are both held to this
// alignment.
bool isAligned16(const void* p)
{
    return reinterpret_cast<std::uintptr_t>(p) % 16 == 0;
}

// Walks all getSize() elements, spare ones included, so a 5 x 3 x 1 signal is checked over all 32
// floats and a stale value in the padding fails it.
bool allZero(const KASignal& s)
{
    for (int i = 0; i < s.getSize(); ++i)
        if (s(i) != 0.0f) return false;
    return true;
}

// The state a refused or failed size leaves behind: no storage and all three dimensions 0. This
// differs from a default signal, which keeps one element.
void expectEmpty(const KASignal& s)
{
    EXPECT_EQ(s.getSize(), 0);
    EXPECT_EQ(s.getData(), nullptr);
    EXPECT_EQ(s.getWidth(), 0);
    EXPECT_EQ(s.getHeight(), 0);
    EXPECT_EQ(s.getDepth(), 0);
}

// Requested dimensions, followed by the expected element count and the bit count of each axis.
struct ShapeCase
{
    int w, h, d;
    int size, widthBits, heightBits, depthBits;
};

TEST(Signal, DimensionsRoundStorageToPowersOfTwo)
{
    // Each axis rounds up to a power of two and the size is their product. For 5 x 3 x 1: 5
    // becomes 8 (3 bits), 3 becomes 4 (2 bits) and 1 stays 1 (0 bits), giving 32. A zero axis
    // counts as 0 bits, so 0 x 0 x 0 still holds one element.
    const ShapeCase cases[] = {
        {5, 3, 1, 32, 3, 2, 0}, {64, 1, 1, 64, 6, 0, 0}, {65, 1, 1, 128, 7, 0, 0},
        {1, 1, 1, 1, 0, 0, 0},  {0, 1, 1, 1, 0, 0, 0},   {2, 1, 1, 2, 1, 0, 0},
        {3, 3, 3, 64, 2, 2, 2}, {7, 5, 3, 256, 3, 3, 2}, {14, 31, 1, 512, 4, 5, 0},
        {4, 1, 1, 4, 2, 0, 0},  {1, 1, 5, 8, 0, 0, 3},   {0, 0, 0, 1, 0, 0, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << " x " << c.d);
        KASignal s(c.w, c.h, c.d);
        EXPECT_EQ(s.getWidth(), c.w);
        EXPECT_EQ(s.getHeight(), c.h);
        EXPECT_EQ(s.getDepth(), c.d);
        EXPECT_EQ(s.getSize(), c.size);
        EXPECT_EQ(s.getWidthBits(), c.widthBits);
        EXPECT_EQ(s.getHeightBits(), c.heightBits);
        EXPECT_EQ(s.getDepthBits(), c.depthBits);
        EXPECT_TRUE(allZero(s));
        EXPECT_TRUE(isAligned16(s.getData()));
    }
}

TEST(Signal, BitCountOfADimension)
{
    // The expected bit count is the smallest b with 2^b >= d. For example, 65 needs 7 bits (128).
    // Zero and negative values give 0, and anything above kMaxSize gives -1.
    const struct
    {
        int d, bits;
    } cases[] = {{INT_MIN, 0},
                 {-1, 0},
                 {0, 0},
                 {1, 0},
                 {2, 1},
                 {3, 2},
                 {4, 2},
                 {64, 6},
                 {65, 7},
                 {1 << 20, 20},
                 {(1 << 20) + 1, 21},
                 {KASignal::kMaxSize, KASignal::kMaxSizeBits},
                 {KASignal::kMaxSize + 1, -1},
                 {INT_MAX, -1}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.d);
        EXPECT_EQ(KASignal::bitsForDimension(c.d), c.bits);
    }
}

TEST(Signal, ElementAddressingUsesPowerOfTwoStrides)
{
    // The expected index is x + (y << widthBits) + (z << (widthBits + heightBits)). For 5 x 3 x 2
    // at (1, 2, 1), widthBits is 3 and heightBits is 2, so 1 + 16 + 32 = 49. For 14 x 31 at (13,
    // 30), 13 + 30 * 16 = 493.
    const struct
    {
        int w, h, d, x, y, z, index;
    } cases[] = {
        {5, 3, 1, 4, 2, 0, 20}, {5, 3, 2, 1, 2, 1, 49},      {64, 1, 1, 63, 0, 0, 63},
        {3, 3, 3, 2, 1, 2, 38}, {14, 31, 1, 13, 30, 0, 493}, {1, 4, 4, 0, 3, 3, 15},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << " x " << c.d << " at (" << c.x
                                        << ", " << c.y << ", " << c.z << ")");
        KASignal s(c.w, c.h, c.d);
        s(c.x, c.y, c.z) = 7.0f;
        EXPECT_EQ(s.getData()[c.index], 7.0f);
        // The two-coordinate form is checked only on the first plane.
        if (c.z == 0)
        {
            EXPECT_EQ(s(c.x, c.y), 7.0f);
        }
        EXPECT_EQ(s(c.index), 7.0f);
        // Reading through a const reference exercises the const overload of the call operator.
        const KASignal& cs = s;
        EXPECT_EQ(cs(c.x, c.y, c.z), 7.0f);
    }
}

// Up to 64 floats stay inline: 64 x 1, 8 x 8 and 4 x 4 x 4 qualify. Sizes of 128 and more, such as
// 65 x 1 or 9 x 8 (16 x 8 after rounding), take exactly one aligned heap block.
TEST(Signal, SmallSignalsStayInlineLargeOnesGoToAlignedHeap)
{
    const struct
    {
        int w, h, d;
        bool heap;
    } cases[] = {{64, 1, 1, false}, {8, 8, 1, false},  {4, 4, 4, false},  {65, 1, 1, true},
                 {9, 8, 1, true},   {1, 1, 128, true}, {1000, 3, 1, true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << " x " << c.d);
        const long before = velko::test::alignedAllocationCount();
        auto* s = new KASignal(c.w, c.h, c.d);
        const auto* begin = reinterpret_cast<const char*>(s);
        const auto* data = reinterpret_cast<const char*>(s->getData());
        // Data lying within the object's own bytes means inline storage; any other address is a
        // separate block.
        const bool insideObject = data >= begin && data < begin + sizeof(KASignal);
        EXPECT_EQ(insideObject, !c.heap);
        EXPECT_EQ(velko::test::alignedAllocationCount() - before, c.heap ? 1 : 0);
        EXPECT_TRUE(isAligned16(s->getData()));
        // Every element of the storage is writable (the sanitizer run checks the bounds).
        s->fill(1.0f);
        delete s;
    }
}

// Unlike the empty state, the default signal has height and depth 1 and one zeroed element, even
// though its width is 0.
TEST(Signal, DefaultSignalHoldsOneZeroElement)
{
    KASignal s;
    EXPECT_EQ(s.getWidth(), 0);
    EXPECT_EQ(s.getHeight(), 1);
    EXPECT_EQ(s.getDepth(), 1);
    EXPECT_EQ(s.getSize(), 1);
    EXPECT_EQ(s.getRate(), 0.0f);
    EXPECT_EQ(s(0), 0.0f);
    EXPECT_EQ(s.frameCount(), 0);
}

TEST(Signal, ValueListMakesOneRow)
{
    // Three values make width 3, which rounds up to 4. The fourth element is a zeroed spare.
    KASignal s{1.0f, 2.0f, 3.0f};
    EXPECT_EQ(s.getWidth(), 3);
    EXPECT_EQ(s.getHeight(), 1);
    EXPECT_EQ(s.getSize(), 4);
    EXPECT_EQ(s(0), 1.0f);
    EXPECT_EQ(s(1), 2.0f);
    EXPECT_EQ(s(2), 3.0f);
    EXPECT_EQ(s(3), 0.0f);
}

// setDims from a 5 x 3 x 1 signal holding 1 .. 32: same dims keep, anything else zeroes.
TEST(Signal, SetDimsKeepsValuesOnlyWhenDimensionsAreUnchanged)
{
    // 8 x 4 x 1 keeps the size of 32 but still zeroes the values, so only identical dimensions
    // preserve data.
    const struct
    {
        int w, h, d;
        bool kept;
    } cases[] = {{5, 3, 1, true},   {7, 3, 1, false},   {8, 4, 1, false}, {5, 3, 2, false},
                 {64, 1, 1, false}, {100, 1, 1, false}, {1, 1, 1, false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << " x " << c.d);
        KASignal s(5, 3, 1);
        for (int i = 0; i < s.getSize(); ++i) s(i) = static_cast<float>(i + 1);
        float* before = s.getData();
        // setDims returns the storage it ends with. That pointer must match getData(), and it must
        // be unchanged when the values are kept.
        float* after = s.setDims(c.w, c.h, c.d);
        EXPECT_EQ(after, s.getData());
        if (c.kept)
        {
            EXPECT_EQ(after, before);
            for (int i = 0; i < s.getSize(); ++i) EXPECT_EQ(s(i), static_cast<float>(i + 1));
        }
        else
        {
            EXPECT_TRUE(allZero(s));
        }
    }
}

TEST(Signal, SetDimsOnHeapSignalKeepsOrZeroes)
{
    KASignal s(100, 2, 1);
    s.fill(3.0f);
    float* data = s.getData();
    EXPECT_EQ(s.setDims(100, 2, 1), data);
    EXPECT_EQ(s(5, 1), 3.0f);
    // 120 and 100 both round up to 128, so the storage size is unchanged, yet the new dimensions
    // still clear the values.
    s.setDims(120, 2, 1); // same size, new dims
    EXPECT_EQ(s.getSize(), 256);
    EXPECT_TRUE(allZero(s));
    s.fill(3.0f);
    s.setDims(3, 1, 1); // back inline
    EXPECT_TRUE(allZero(s));
    EXPECT_EQ(s.getSize(), 4);
}

// Sizes may come from presets and host chunks: refused sizes leave a valid empty signal.
TEST(Signal, NegativeOrHugeDimensionsAreRefused)
{
    // Negative axes and element counts above kMaxSize are refused. Products are checked too: 8192
    // x 4096 is 2^25, and 2^16 cubed would overflow an int if it were multiplied directly.
    const struct
    {
        int w, h, d;
    } cases[] = {{-1, 1, 1},
                 {1, -5, 1},
                 {4, 4, -2},
                 {INT_MIN, 1, 1},
                 {INT_MAX, 1, 1},
                 {INT_MAX, INT_MAX, INT_MAX},
                 {KASignal::kMaxSize + 1, 1, 1},
                 {1 << 13, 1 << 12, 1},
                 {4096, 4096, 2},
                 {1 << 16, 1 << 16, 1 << 16}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << " x " << c.d);
        KASignal s(4, 4, 1);
        s.fill(1.0f);
        EXPECT_EQ(s.setDims(c.w, c.h, c.d), nullptr);
        expectEmpty(s);
        // Every operation on the empty signal is harmless.
        s.fill(2.0f);
        s.add(1.0f);
        s.scale(2.0f);
        s.add(KASignal(4, 1, 1));
        s.multiply(KASignal(4, 1, 1));
        s.copyFrom(KASignal(4, 1, 1));
        // On an empty signal the maximum and minimum come back as the starting values, -FLT_MAX
        // and +FLT_MAX.
        EXPECT_EQ(s.getMax(), -3.4028235e38f);
        EXPECT_EQ(s.getMin(), 3.4028235e38f);
        EXPECT_EQ(s.frameCount(), 0);
        KASignal copy(s);
        expectEmpty(copy);
        EXPECT_TRUE(copy == s);
        KASignal constructed(c.w, c.h, c.d);
        expectEmpty(constructed);
        // The signal recovers with a sane size.
        ASSERT_NE(s.setDims(4, 1, 1), nullptr);
        EXPECT_EQ(s.getSize(), 4);
        EXPECT_TRUE(allZero(s));
    }
}

TEST(Signal, LargestAllowedSizeIsAccepted)
{
    // 4096 x 4096 is exactly kMaxSize, so the limit itself is accepted. The far corner is
    // readable.
    KASignal s(1 << 12, 1 << 12, 1);
    ASSERT_EQ(s.getSize(), KASignal::kMaxSize);
    ASSERT_NE(s.getData(), nullptr);
    EXPECT_EQ(s(4095, 4095), 0.0f);
}

TEST(Signal, FailedAllocationLeavesValidEmptySignal)
{
    KASignal heap(200, 1, 1);
    heap.fill(5.0f);
    KASignal target(100, 1, 1);
    KASignal s(3, 1, 1);
    {
        // While this guard is alive, each path that needs a new heap block must fail into the
        // empty state rather than throw.
        velko::test::ScopedAllocationFailure failing;
        EXPECT_EQ(s.setDims(65, 1, 1), nullptr);
        expectEmpty(s);
        // Inline sizes need no heap and still work.
        ASSERT_NE(s.setDims(64, 1, 1), nullptr);
        EXPECT_EQ(s.getSize(), 64);

        KASignal copy(heap);
        expectEmpty(copy);
        // The target holds 128 elements and the source 256, so its block cannot be reused.
        target = heap; // different size: needs a new block
        expectEmpty(target);
        KASignal made(500, 1, 1);
        expectEmpty(made);
    }
    // The heap blocks freed on the way are not leaked (the sanitizer run checks).
    target = heap;
    EXPECT_EQ(target.getSize(), 256);
    EXPECT_EQ(target(199), 5.0f);
}

TEST(Signal, FrameCountFollowsRateAndRows)
{
    // With a rate of 0 or more, several rows count as frames, while a single row counts its width;
    // depth does not matter. A negative rate gives 1 frame.
    const struct
    {
        int w, h, d;
        float rate;
        int frames;
    } cases[] = {{5, 3, 1, 0.0f, 3},  {5, 1, 1, 0.0f, 5},       {5, 1, 4, 0.0f, 5},
                 {5, 3, 1, -1.0f, 1}, {64, 1, 1, 48000.0f, 64}, {1, 2, 1, 100.0f, 2}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message()
                     << c.w << " x " << c.h << " x " << c.d << " rate " << c.rate);
        KASignal s(c.w, c.h, c.d);
        s.setRate(c.rate);
        EXPECT_EQ(s.frameCount(), c.frames);
    }
}

TEST(Signal, ScalarOperationsCoverSpareElements)
{
    // The 5 x 3 signal stores 32 floats, and every one must end as (2 + 1) * 4 = 12.
    KASignal s(5, 3, 1);
    s.fill(2.0f);
    s.add(1.0f);
    s.scale(4.0f);
    for (int i = 0; i < s.getSize(); ++i) ASSERT_EQ(s(i), 12.0f) << i;
}

TEST(Signal, ElementWiseOperationsStopAtTheSmallerSize)
{
    // Element-wise operations touch only the first min(size) elements and leave the target's
    // dimensions and rate alone. Against 3s and 2s, add gives 5, multiply gives 6 and copyFrom
    // gives 2.
    KASignal small(32, 1, 1);
    small.fill(2.0f);
    const struct
    {
        const char* name;
        void (*op)(KASignal&, const KASignal&);
        float changed;
    } cases[] = {
        {"add", [](KASignal& a, const KASignal& b) { a.add(b); }, 5.0f},
        {"multiply", [](KASignal& a, const KASignal& b) { a.multiply(b); }, 6.0f},
        {"copyFrom", [](KASignal& a, const KASignal& b) { a.copyFrom(b); }, 2.0f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        KASignal big(64, 1, 1);
        big.fill(3.0f);
        big.setRate(44100.0f);
        c.op(big, small);
        for (int i = 0; i < 32; ++i) ASSERT_EQ(big(i), c.changed) << i;
        for (int i = 32; i < 64; ++i) ASSERT_EQ(big(i), 3.0f) << i;
        EXPECT_EQ(big.getWidth(), 64);
        EXPECT_EQ(big.getRate(), 44100.0f);

        // Into the smaller one, only its own elements are touched.
        KASignal s2(32, 1, 1);
        s2.fill(2.0f);
        KASignal b2(64, 1, 1);
        b2.fill(3.0f);
        c.op(s2, b2);
        EXPECT_EQ(s2.getSize(), 32);
    }
}

TEST(Signal, AddingASignalToItself)
{
    // Passing the signal as its own operand doubles it with add and squares it with multiply. Four
    // values fill width 4, so there is no spare element to compare.
    KASignal s{1.0f, 2.0f, 3.0f, 4.0f};
    s.add(s);
    EXPECT_EQ(s, (KASignal{2.0f, 4.0f, 6.0f, 8.0f}));
    s.multiply(s);
    EXPECT_EQ(s, (KASignal{4.0f, 16.0f, 36.0f, 64.0f}));
}

TEST(Signal, EqualityComparesDimensionsAndEveryValue)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Widths 5 and 7 both round up to 8, so the element counts match, but the widths still make
    // the signals unequal.
    KASignal five(5, 1, 1), seven(7, 1, 1);
    EXPECT_FALSE(five == seven); // same size 8, different widths
    EXPECT_TRUE(five != seven);

    KASignal a{1.0f, 2.0f}, b{1.0f, 2.0f};
    b.setRate(48000.0f);
    EXPECT_TRUE(a == b); // the rate is not compared
    b(1) = 2.5f;
    EXPECT_FALSE(a == b);

    KASignal spare(3, 1, 1), spare2(3, 1, 1);
    // Index 3 is past width 3, so it is a spare element, and equality compares it too.
    spare2(3) = 1.0f; // a spare element
    EXPECT_FALSE(spare == spare2);

    // A NaN is never equal to itself, so a signal holding one is unequal to itself.
    KASignal n{nan};
    EXPECT_FALSE(n == n);
}

TEST(Signal, MaxAndMinIgnoreNaN)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The search starts at -FLT_MAX and +FLT_MAX. An all -inf signal therefore reports -FLT_MAX as
    // its maximum but -inf as its minimum, and the reverse holds for +inf. NaN values are skipped.
    const struct
    {
        const char* name;
        KASignal s;
        float max, min;
    } cases[] = {
        {"all -inf", KASignal{-inf, -inf, -inf, -inf}, -3.4028235e38f, -inf},
        {"all +inf", KASignal{inf, inf}, inf, 3.4028235e38f},
        {"nan", KASignal{nan, 1.0f, nan, -2.0f}, 1.0f, -2.0f},
        {"values", KASignal{3.0f, -7.0f, 5.0f, 0.5f}, 5.0f, -7.0f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.s.getMax(), c.max);
        EXPECT_EQ(c.s.getMin(), c.min);
    }
}

TEST(Signal, CopiesAreIndependentAndKeepShape)
{
    // Each copy gets its own aligned storage and keeps the rate and bit counts. Writing to the
    // copy must leave the source unchanged.
    const struct
    {
        int w, h, d;
    } cases[] = {{5, 3, 1}, {100, 3, 2}, {64, 1, 1}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << " x " << c.d);
        KASignal src(c.w, c.h, c.d);
        src.setRate(22050.0f);
        for (int i = 0; i < src.getSize(); ++i) src(i) = static_cast<float>(i);
        KASignal copy(src);
        EXPECT_TRUE(copy == src);
        EXPECT_EQ(copy.getRate(), 22050.0f);
        EXPECT_EQ(copy.getWidthBits(), src.getWidthBits());
        EXPECT_NE(copy.getData(), src.getData());
        EXPECT_TRUE(isAligned16(copy.getData()));
        copy(0) = -1.0f;
        EXPECT_EQ(src(0), 0.0f);

        // Assigning from a larger signal into a 3 x 1 signal must grow it to the source's shape
        // and rate.
        KASignal assigned(3, 1, 1);
        assigned = src;
        EXPECT_TRUE(assigned == src);
        EXPECT_EQ(assigned.getRate(), 22050.0f);
        EXPECT_TRUE(isAligned16(assigned.getData()));
    }
}

TEST(Signal, AssignmentOfSameSizeReusesStorage)
{
    // Both signals store 256 floats, so assignment reuses the destination's block without
    // allocating. It takes the source's 120 x 2 dimensions.
    KASignal src(120, 2, 1); // 256 floats
    src.fill(4.0f);
    KASignal dst(256, 1, 1);
    float* data = dst.getData();
    const long before = velko::test::alignedAllocationCount();
    dst = src;
    EXPECT_EQ(dst.getData(), data);
    EXPECT_EQ(velko::test::alignedAllocationCount(), before);
    EXPECT_EQ(dst.getWidth(), 120);
    EXPECT_EQ(dst.getHeight(), 2);
    EXPECT_EQ(dst(255), 4.0f);

    // Self-assignment must keep both the block and the values.
    const KASignal& self = dst;
    dst = self;
    EXPECT_EQ(dst.getData(), data);
    EXPECT_EQ(dst(0), 4.0f);
}

TEST(Signal, MovingTakesTheHeapBlock)
{
    // A move hands over the heap block itself. The source is left as a default signal with one
    // zero element.
    KASignal src(1000, 1, 1);
    src(999) = 9.0f;
    float* data = src.getData();
    KASignal moved(std::move(src));
    EXPECT_EQ(moved.getData(), data);
    EXPECT_EQ(moved(999), 9.0f);
    EXPECT_EQ(src.getSize(), 1); // the source is left as a default signal
    EXPECT_EQ(src(0), 0.0f);

    KASignal small{1.0f, 2.0f};
    KASignal target(500, 1, 1);
    // Moving an inline signal into a heap-backed one must yield the small values in
    // 16-byte-aligned storage.
    target = std::move(small);
    EXPECT_EQ(target, (KASignal{1.0f, 2.0f}));
    EXPECT_TRUE(isAligned16(target.getData()));
}

TEST(Signal, NaNHelper)
{
    // isNaN must hold only for NaN, not for infinity or zero.
    EXPECT_TRUE(ka::isNaN(std::numeric_limits<float>::quiet_NaN()));
    EXPECT_FALSE(ka::isNaN(std::numeric_limits<float>::infinity()));
    EXPECT_FALSE(ka::isNaN(0.0f));
}

} // namespace
