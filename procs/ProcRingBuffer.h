// KAProcRingBuffer: the tap that copies a signal inside the running graph into a lock-free ring
// for a reader on another thread.
#pragma once

#include "core/RingBuffer.h"
#include "core/Signal.h"
#include "dsp/Proc.h"
#include "dsp/SignalTap.h"

#include <atomic>

// Registered as "ringbuffer": input "in", no outputs, parameters "length" (128, the capacity in
// frames, rounded up to a power of two), "mode" (0: a reader takes the oldest frames; 2: the
// newest, older ones are dropped) and "frame_size" (1: a frame is one sample; f, a power of two:
// a frame is the first sample of each of the input's f rows, one frame per vector).
//
// process() is the ring's single writer (audio thread), readToSignal its single reader (the
// display thread). resize() replaces the storage; it waits for a read in progress to finish, and
// a read that starts while it runs returns 0, so the two never overlap. Clearing the graph leaves
// the ring's contents in place.
class KAProcRingBuffer : public KAProc, public KASignalTap
{
public:
    KAProcRingBuffer();
    ~KAProcRingBuffer() override;

    KAProcInfoBase& procInfo() override { return info_; }
    // Sizes the storage from "length" and "frame_size" and empties the ring. Returns memErr when
    // the storage cannot be had. A frame size that is not a power of two from 1 is reported and
    // leaves the tap without a ring (it then neither takes nor gives anything).
    int resize() override;
    void process() override;

    // Reads min(sampleCount, out's width) frames into depth plane `plane` of out, frame i into
    // column i (row j holding a frame's element j), and returns how many it read: 0 when fewer
    // are waiting (nothing is consumed then), when the plane does not exist or when out has
    // fewer rows than a frame. With "mode" 2 the older frames are dropped first, so the newest
    // ones are read.
    int readToSignal(KASignal& out, int sampleCount, int plane) override;

    // Idle while there is no room for a whole frame (or no ring): process() takes nothing then,
    // until a reader frees room or a resize makes a new ring, both of which wake idle procs.
    KAProcContract contract() const override { return {KAProcContract::mayIdle}; }
    bool isIdle() const override
    {
        return frameSize_ == 0 || ring_.getWriteAvailable() < frameSize_;
    }

    // The capacity in frames and the frame size the ring was set up with (0 without a ring).
    int getCapacityFrames() const { return capacityFrames_; }
    int getFrameSize() const { return frameSize_; }
    int getReadAvailable() const { return ring_.getReadAvailable(); }

private:
    int readFrames(KASignal& out, int sampleCount, int plane);
    void setUpRing(float* data, int frames, int frameSize);

    KAProcInfo<KAProcRingBuffer> info_;
    KASignal storage_;
    KASignal writeFrame_; // one frame on its way in (audio thread)
    KASignal readFrame_;  // one frame on its way out (reader thread)
    KARingBufferState ring_;
    int capacityFrames_ = 0;
    int frameSize_ = 0;
    // The handshake that keeps resize() and readToSignal() apart.
    std::atomic<bool> resizing_{false};
    std::atomic<int> readers_{0};
};
