// One vector's reads and writes of a power-of-two delay line whose delay is a vector or more.
#pragma once

#include "core/SignalBlock.h"

#include <algorithm>
#include <cstdint>

namespace ka
{

// A vector's run of a power-of-two ring (mask + 1 samples, at least a vector) from position
// start on, going round the ring's end where it wraps: read into to, or written from from.
inline void readRingRun(const float* ring, std::int64_t mask, std::int64_t start, float* to)
{
    const std::int64_t first = std::min<std::int64_t>(SignalBlock::kSize, mask + 1 - start);
    std::copy(ring + start, ring + start + first, to);
    std::copy(ring, ring + (SignalBlock::kSize - first), to + first);
}

inline void writeRingRun(float* ring, std::int64_t mask, std::int64_t start, const float* from)
{
    const std::int64_t first = std::min<std::int64_t>(SignalBlock::kSize, mask + 1 - start);
    std::copy(from, from + first, ring + start);
    std::copy(from + first, from + SignalBlock::kSize, ring);
}

// The write index after a run written from start: in 1 ... mask + 1, as a sample-by-sample
// writer that masks before each write leaves it.
inline std::int64_t ringIndexAfterRun(std::int64_t mask, std::int64_t start)
{
    return ((start + SignalBlock::kSize - 1) & mask) + 1;
}

// The vector reads the run that starts length samples behind the write position and writes
// the run at the write position; with a delay of at least a vector the reads hold only values
// written before this vector. A run that wraps round the line's end goes through a block of its
// own: read before anything is written, written back by finish().
class DelayLineRuns
{
public:
    static constexpr int kSize = SignalBlock::kSize;

    // mask is the line's size - 1 (a power of two), at least length.
    DelayLineRuns(float* line, std::int64_t mask, std::int64_t writeIndex, std::int64_t length)
        : line_(line), size_(mask + 1), start_(writeIndex & mask)
    {
        const std::int64_t readStart = (start_ - length) & mask;
        reads_ = line + readStart;
        if (size_ - readStart < kSize)
        {
            readRingRun(line, mask, readStart, wrappedRead_);
            reads_ = wrappedRead_;
        }
        writes_ = size_ - start_ < kSize ? wrappedWrite_ : line + start_;
    }

    const float* reads() const { return reads_; }
    float* writes() { return writes_; }

    // Puts a wrapped write run into the line; returns the write index after the vector.
    std::int64_t finish()
    {
        if (writes_ == wrappedWrite_) writeRingRun(line_, size_ - 1, start_, wrappedWrite_);
        return ringIndexAfterRun(size_ - 1, start_);
    }

private:
    float* line_;
    std::int64_t size_;
    std::int64_t start_;
    const float* reads_ = nullptr;
    float* writes_ = nullptr;
    alignas(16) float wrappedRead_[kSize];
    alignas(16) float wrappedWrite_[kSize];
};

} // namespace ka
