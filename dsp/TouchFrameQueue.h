// KATouchFrame and KATouchFrameQueue: frames of up to 16 touches of a touch surface, passed from
// a receiving thread to the input stage of the audio thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

// One frame of touches; touch i drives voice i.
struct KATouchFrame
{
    static constexpr int kMaxTouches = 16;

    struct Touch
    {
        float x = 0.0f;
        float y = 0.0f;
        float z = 0.0f;    // pressure; above 0 while touching
        float note = 0.0f; // key number, fractional values allowed
    };

    Touch touches[kMaxTouches];
};

// A single-writer single-reader ring of touch frames. The receiving thread pushes, the input
// stage pops; neither allocates after construction.
class KATouchFrameQueue
{
public:
    // Room for capacity frames (at least 1).
    explicit KATouchFrameQueue(int capacity = 64);
    KATouchFrameQueue(const KATouchFrameQueue&) = delete;
    KATouchFrameQueue& operator=(const KATouchFrameQueue&) = delete;

    // Writer: appends the frame; false (frame dropped) when the queue is full.
    bool push(const KATouchFrame& frame);
    // Reader: false when no frame waits; otherwise copies the oldest one out and removes it.
    bool pop(KATouchFrame& out);

private:
    std::vector<KATouchFrame> frames_;
    std::atomic<uint64_t> writeIndex_{0};
    std::atomic<uint64_t> readIndex_{0};
};
