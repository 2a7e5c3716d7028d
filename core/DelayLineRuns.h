// One vector's reads and writes of a power-of-two delay line whose delay is a vector or more.
#pragma once

#include "core/SignalBlock.h"

#include <algorithm>
#include <cstdint>

namespace ka
{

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
            const std::int64_t first = size_ - readStart;
            std::copy(line + readStart, line + size_, wrappedRead_);
            std::copy(line, line + (kSize - first), wrappedRead_ + first);
            reads_ = wrappedRead_;
        }
        writes_ = size_ - start_ < kSize ? wrappedWrite_ : line + start_;
    }

    const float* reads() const { return reads_; }
    float* writes() { return writes_; }

    // Puts a wrapped write run into the line; returns the write index after the vector.
    std::int64_t finish()
    {
        if (writes_ == wrappedWrite_)
        {
            const std::int64_t first = size_ - start_;
            std::copy(wrappedWrite_, wrappedWrite_ + first, line_ + start_);
            std::copy(wrappedWrite_ + first, wrappedWrite_ + kSize, line_);
        }
        return ((start_ + kSize - 1) & (size_ - 1)) + 1;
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
