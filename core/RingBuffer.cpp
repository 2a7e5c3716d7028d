// Index arithmetic and copies of the lock-free single-writer single-reader rings.
#include "core/RingBuffer.h"

#include <algorithm>
#include <cstring>

namespace
{
// A count requested by a caller, limited to [0, limit].
int clampCount(int n, int limit)
{
    // Limits a requested count to what the ring can give. For example, n 10 with limit 4 gives 4,
    // and n -3 gives 0, so a negative request moves nothing.
    return std::max(0, std::min(n, limit));
}
} // namespace

// A capacity of 0 and bigMask_ 0 make both available counts 0. Every operation therefore clamps
// its count to 0 until initialize() runs.
KARingBufferState::KARingBufferState()
    : bufferSize_(0), writeIndex_(0), readIndex_(0), bigMask_(0), smallMask_(0),
      elementSizeBytes_(1), buffer_(nullptr)
{
}

int KARingBufferState::initialize(int elementSizeBytes, int elementCount, void* data)
{
    // elementCount & (elementCount - 1) is 0 only for powers of two and for 0. For example, 12 &
    // 11 = 8 is refused and 16 & 15 = 0 is accepted. The 2^30 limit keeps 2 * elementCount - 1
    // within int32 for bigMask_.
    if (elementCount < 0 || elementCount > (1 << 30) || (elementCount & (elementCount - 1)) != 0)
        return -1;
    if (elementSizeBytes <= 0 || (data == nullptr && elementCount > 0)) return -1;
    bufferSize_ = elementCount;
    // Indices run over [0, 2 * capacity). With capacity 8, bigMask_ is 15 and smallMask_ is 7.
    // Write index 3 and read index 11 give (3 - 11) & 15 = 8, a full ring, while equal indices
    // give 0, an empty ring.
    bigMask_ = elementCount > 0 ? 2 * elementCount - 1 : 0;
    smallMask_ = elementCount > 0 ? elementCount - 1 : 0;
    elementSizeBytes_ = elementSizeBytes;
    buffer_ = static_cast<char*>(data);
    writeIndex_.store(0, std::memory_order_release);
    readIndex_.store(0, std::memory_order_release);
    return 0;
}

void KARingBufferState::regions(uint32_t index, int count, void** data1, int* size1, void** data2,
                                int* size2) const
{
    // smallMask_ folds an index to a slot. With capacity 8, index 13 gives slot 5. A count of 6
    // then gives a first region of 3 slots (5 to 7) and a second region of 3 slots from the start
    // of the buffer.
    const int slot = static_cast<int>(index & static_cast<uint32_t>(smallMask_));
    const int first = std::min(count, bufferSize_ - slot);
    *data1 = buffer_ + static_cast<std::size_t>(slot) * elementSizeBytes_;
    *size1 = first;
    if (count > first)
    {
        *data2 = buffer_;
        *size2 = count - first;
    }
    else
    {
        *data2 = nullptr;
        *size2 = 0;
    }
}

void KARingBufferState::copyIn(uint32_t index, const char* src, int count)
{
    if (count <= 0) return;
    void *d1, *d2;
    int n1, n2;
    regions(index, count, &d1, &n1, &d2, &n2);
    // The copy is split at the end of the buffer. The second memcpy continues in src after the
    // first n1 elements, and it runs only when regions() reports a wrap.
    std::memcpy(d1, src, static_cast<std::size_t>(n1) * elementSizeBytes_);
    if (n2 > 0)
        std::memcpy(d2, src + static_cast<std::size_t>(n1) * elementSizeBytes_,
                    static_cast<std::size_t>(n2) * elementSizeBytes_);
}

void KARingBufferState::copyOut(uint32_t index, char* dst, int count) const
{
    if (count <= 0) return;
    void *d1, *d2;
    int n1, n2;
    regions(index, count, &d1, &n1, &d2, &n2);
    std::memcpy(dst, d1, static_cast<std::size_t>(n1) * elementSizeBytes_);
    if (n2 > 0)
        std::memcpy(dst + static_cast<std::size_t>(n1) * elementSizeBytes_, d2,
                    static_cast<std::size_t>(n2) * elementSizeBytes_);
}

int KARingBufferState::write(const void* src, int n)
{
    // A relaxed load is enough because only the writer moves writeIndex_. getWriteAvailable()
    // loads the read index with acquire, so the slots the reader has released are known before
    // they are overwritten.
    const uint32_t w = static_cast<uint32_t>(writeIndex_.load(std::memory_order_relaxed));
    const int count = clampCount(n, getWriteAvailable());
    if (count == 0) return 0;
    copyIn(w, static_cast<const char*>(src), count);
    // The release store publishes the copied data before the index that covers it. The sum wraps
    // through bigMask_: with capacity 8, w 14 plus count 4 gives 2.
    writeIndex_.store(static_cast<int32_t>((w + count) & static_cast<uint32_t>(bigMask_)),
                      std::memory_order_release);
    return count;
}

int KARingBufferState::read(void* dst, int n)
{
    return readWithOverlap(dst, n, 0);
}

int KARingBufferState::readWithOverlap(void* dst, int n, int overlap)
{
    const uint32_t r = static_cast<uint32_t>(readIndex_.load(std::memory_order_relaxed));
    const int count = clampCount(n, getReadAvailable());
    if (count == 0) return 0;
    copyOut(r, static_cast<char*>(dst), count);
    // With 6 readable, n 4 and overlap 1, this copies 4 and consumes 3. The fourth element then
    // opens the next read. An overlap of count or more consumes nothing.
    const int consumed = count - clampCount(overlap, count);
    readIndex_.store(static_cast<int32_t>((r + consumed) & static_cast<uint32_t>(bigMask_)),
                     std::memory_order_release);
    return count;
}

int KARingBufferState::addWithOverlap(const float* src, int n, int overlap)
{
    if (elementSizeBytes_ != static_cast<int>(sizeof(float)) || n <= 0) return 0;
    const uint32_t w = static_cast<uint32_t>(writeIndex_.load(std::memory_order_relaxed));
    // Worked case with capacity 16, n 8 and overlap 4. The first call adds into slots 0 to 7,
    // clears slots 8 to 11 and publishes 4. The next call adds into slots 4 to 11, where 4 to 7
    // still hold the previous frame's tail and 8 to 11 are zero. It then clears 12 to 15 and
    // publishes up to 8.
    const int available = getWriteAvailable();
    const int count = clampCount(n, available);

    // Add the frame onto what the previous frames left in the free space.
    void *d1, *d2;
    int n1, n2;
    regions(w, count, &d1, &n1, &d2, &n2);
    float* p1 = static_cast<float*>(d1);
    for (int i = 0; i < n1; ++i) p1[i] += src[i];
    float* p2 = static_cast<float*>(d2);
    for (int i = 0; i < n2; ++i) p2[i] += src[n1 + i];

    // Clear the slots after it, which the next frame's new part lands on.
    const int zeros = clampCount(n - clampCount(overlap, n), available - count);
    regions(w + static_cast<uint32_t>(count), zeros, &d1, &n1, &d2, &n2);
    if (zeros > 0)
    {
        std::memset(d1, 0, static_cast<std::size_t>(n1) * sizeof(float));
        if (n2 > 0) std::memset(d2, 0, static_cast<std::size_t>(n2) * sizeof(float));
    }

    // Only the finished part becomes readable; the last overlap floats stay open.
    const int finished = count - clampCount(overlap, count);
    writeIndex_.store(static_cast<int32_t>((w + finished) & static_cast<uint32_t>(bigMask_)),
                      std::memory_order_release);
    return count;
}

// Neither region call moves an index. The caller fills or drains the regions, then calls
// advanceWriteIndex or advanceReadIndex, which clamp again to the space available.
int KARingBufferState::getWriteRegions(int n, void** data1, int* size1, void** data2, int* size2)
{
    const uint32_t w = static_cast<uint32_t>(writeIndex_.load(std::memory_order_relaxed));
    const int count = clampCount(n, getWriteAvailable());
    regions(w, count, data1, size1, data2, size2);
    return count;
}

int KARingBufferState::getReadRegions(int n, void** data1, int* size1, void** data2, int* size2)
{
    const uint32_t r = static_cast<uint32_t>(readIndex_.load(std::memory_order_relaxed));
    const int count = clampCount(n, getReadAvailable());
    regions(r, count, data1, size1, data2, size2);
    return count;
}

int KARingBufferState::advanceWriteIndex(int n)
{
    const uint32_t w = static_cast<uint32_t>(writeIndex_.load(std::memory_order_relaxed));
    const int count = clampCount(n, getWriteAvailable());
    const int32_t next = static_cast<int32_t>((w + count) & static_cast<uint32_t>(bigMask_));
    writeIndex_.store(next, std::memory_order_release);
    // This returns the new index, not a count. With capacity 8, index 14 advanced by 4 returns 2.
    return next;
}

int KARingBufferState::advanceReadIndex(int n)
{
    const uint32_t r = static_cast<uint32_t>(readIndex_.load(std::memory_order_relaxed));
    const int count = clampCount(n, getReadAvailable());
    const int32_t next = static_cast<int32_t>((r + count) & static_cast<uint32_t>(bigMask_));
    readIndex_.store(next, std::memory_order_release);
    return next;
}

void KARingBufferState::flush()
{
    writeIndex_.store(0, std::memory_order_release);
    readIndex_.store(0, std::memory_order_release);
}

KARingBuffer::KARingBuffer() = default;

int KARingBuffer::resize(int n)
{
    // Capacity is 1 << bits, so n 5 gives 8 and n 0 or 1 gives 1. A negative bit count refuses the
    // size.
    const int bits = n <= 1 ? 0 : KASignal::bitsForDimension(n);
    if (bits < 0 || storage_.setDims(1 << bits, 1, 1) == nullptr)
    {
        storage_.setDims(-1, 1, 1); // refused: leaves the storage empty
        state_.initialize(sizeof(float), 0, nullptr);
        return 0;
    }
    // Zeroing matters for addWithOverlap, whose first frame adds onto the storage without clearing
    // it first.
    storage_.fill(0.0f);
    // The state only points into the signal's memory. storage_ owns it and supplies the
    // power-of-two count.
    state_.initialize(sizeof(float), storage_.getSize(), storage_.getData());
    return storage_.getSize();
}

int KARingBuffer::write(const float* src, int n)
{
    // A request larger than the capacity is refused whole rather than clamped. With capacity 8, a
    // write of 9 returns 0 even into an empty ring.
    if (n > storage_.getSize()) return 0;
    return state_.write(src, n);
}

int KARingBuffer::read(float* dst, int n)
{
    if (n > storage_.getSize()) return 0;
    return state_.read(dst, n);
}

int KARingBuffer::readWithOverlap(float* dst, int n, int overlap)
{
    if (n > storage_.getSize()) return 0;
    return state_.readWithOverlap(dst, n, overlap);
}

int KARingBuffer::addWithOverlap(const float* src, int n, int overlap)
{
    if (n > storage_.getSize()) return 0;
    return state_.addWithOverlap(src, n, overlap);
}
