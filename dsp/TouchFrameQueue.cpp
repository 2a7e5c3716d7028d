// The touch-frame ring between a receiving thread and the input stage.
#include "dsp/TouchFrameQueue.h"

// Moves frames through a fixed ring from one pushing thread to one popping thread: each side
// advances only its own free-running index, storing it with release after the copy, and reads the
// other's with acquire, so a frame is whole before it can be seen.
KATouchFrameQueue::KATouchFrameQueue(int capacity)
    : frames_(static_cast<std::size_t>(capacity < 1 ? 1 : capacity))
{
}

bool KATouchFrameQueue::push(const KATouchFrame& frame)
{
    const uint64_t write = writeIndex_.load(std::memory_order_relaxed);
    const uint64_t read = readIndex_.load(std::memory_order_acquire);
    // Indices only grow, so their difference is the number of frames waiting.
    if (write - read >= frames_.size()) return false;
    frames_[static_cast<std::size_t>(write % frames_.size())] = frame;
    writeIndex_.store(write + 1, std::memory_order_release);
    return true;
}

bool KATouchFrameQueue::pop(KATouchFrame& out)
{
    const uint64_t read = readIndex_.load(std::memory_order_relaxed);
    const uint64_t write = writeIndex_.load(std::memory_order_acquire);
    if (read == write) return false;
    out = frames_[static_cast<std::size_t>(read % frames_.size())];
    readIndex_.store(read + 1, std::memory_order_release);
    return true;
}
