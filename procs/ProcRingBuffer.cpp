// The ring-buffer tap: sizing, writing on the audio thread and reading for displays.
#include "procs/ProcRingBuffer.h"

#include "core/TextStream.h"

#include <algorithm>
#include <cstdint>
#include <thread>

namespace
{
KAProcRegistryEntry<KAProcRingBuffer> entry("ringbuffer");
KAProcParam<KAProcRingBuffer> lengthName("length");
KAProcParam<KAProcRingBuffer> modeName("mode");
KAProcParam<KAProcRingBuffer> frameSizeName("frame_size");
KAProcInput<KAProcRingBuffer> inName("in");

const ka::Symbol kLength("length");
const ka::Symbol kMode("mode");
const ka::Symbol kFrameSize("frame_size");

constexpr int kNewestFramesMode = 2;

bool isPowerOfTwo(std::int64_t n)
{
    // A power of two has one bit set, so n & (n - 1) clears it to 0: 8 & 7 = 0, but 12 & 11 = 8.
    // Zero and negative sizes fail the first test.
    return n >= 1 && (n & (n - 1)) == 0;
}

// The smallest power of two at or above n; 1 for n <= 1.
std::int64_t roundUpToPowerOfTwo(std::int64_t n)
{
    // Doubles until it reaches n: 100 gives 128, 128 stays 128.
    std::int64_t p = 1;
    while (p < n) p <<= 1;
    return p;
}

// While alive, keeps resize() out; false from admitted() when a resize runs.
class ReadGuard
{
public:
    // Registering as a reader before looking at the flag is what keeps the two threads apart:
    // resize() raises the flag before waiting for the count to reach 0, so either this read sees
    // the flag and backs off, or resize() sees the count and waits.
    ReadGuard(std::atomic<bool>& resizing, std::atomic<int>& readers) : readers_(readers)
    {
        readers_.fetch_add(1);
        admitted_ = !resizing.load();
    }
    // The count drops on every exit, admitted or not, so a refused read never leaves resize()
    // waiting.
    ~ReadGuard() { readers_.fetch_sub(1); }
    ReadGuard(const ReadGuard&) = delete;
    ReadGuard& operator=(const ReadGuard&) = delete;
    bool admitted() const { return admitted_; }

private:
    std::atomic<int>& readers_;
    bool admitted_;
};
} // namespace

KAProcRingBuffer::KAProcRingBuffer()
{
    info_.setParamProperty(kLength, KAProperty(128.0f));
    info_.setParamProperty(kMode, KAProperty(0.0f));
    info_.setParamProperty(kFrameSize, KAProperty(1.0f));
}

KAProcRingBuffer::~KAProcRingBuffer() = default;

void KAProcRingBuffer::setUpRing(float* data, int frames, int frameSize)
{
    // On failure the ring gets no elements, and frameSize_ 0 then marks "no ring" for process(),
    // readFrames() and isIdle().
    const int elements = frames * frameSize;
    if (data == nullptr || ring_.initialize(static_cast<int>(sizeof(float)), elements, data) != 0)
    {
        ring_.initialize(static_cast<int>(sizeof(float)), 0, nullptr);
        capacityFrames_ = 0;
        frameSize_ = 0;
        return;
    }
    capacityFrames_ = frames;
    frameSize_ = frameSize;
}

int KAProcRingBuffer::resize()
{
    const int frameSize = getIntParam(kFrameSize);
    // Kept in 64 bits so the product with the frame size below cannot overflow an int.
    const std::int64_t frames = roundUpToPowerOfTwo(getIntParam(kLength));

    // Wait for a read in progress; reads that start from now on return 0 until we are done.
    resizing_.store(true);
    while (readers_.load() != 0) std::this_thread::yield();

    int err = OK;
    if (!isPowerOfTwo(frameSize) || frameSize > KASignal::kMaxSize)
    {
        debug() << "KAProcRingBuffer: frame size " << frameSize << " of " << getName()
                << " is not a power of two from 1; the tap stays empty!\n";
        storage_.setDims(0, 1, 1);
        setUpRing(nullptr, 0, 0);
    }
    else
    {
        float* data = nullptr;
        // For example, length 128 and frame size 4 need 512 elements within the signal limit. The
        // two one-frame buffers are sized first, and the storage is only allocated when both
        // succeed.
        if (frames * frameSize <= KASignal::kMaxSize &&
            writeFrame_.setDims(frameSize, 1, 1) != nullptr &&
            readFrame_.setDims(frameSize, 1, 1) != nullptr)
            data = storage_.setDims(static_cast<int>(frames), frameSize, 1);
        if (data == nullptr)
        {
            debug() << "KARingBuffer: allocate failed!"
                    << "\n";
            storage_.setDims(0, 1, 1);
            err = memErr;
        }
        // With no storage the ring is set up with 0 frames, so the tap stays empty.
        setUpRing(data, static_cast<int>(data != nullptr ? frames : 0), frameSize);
    }

    resizing_.store(false);
    // The new ring has room, so a writer that went idle on a full or missing ring must run again.
    wakeIdleProcs();
    return err;
}

void KAProcRingBuffer::process()
{
    // Parameters take effect in resize(); here the change flag is only cleared.
    takeParamsChanged();
    const int f = frameSize_;
    if (f == 0) return;
    const KASignal& input = in(1);
    if (f == 1)
    {
        // While no one reads, the ring stays full and a write would take nothing.
        if (ring_.getWriteAvailable() == 0) return;
        // A frame is one sample: up to 64 samples of the input's first row go in each vector.
        const int n = std::min(input.getWidth(), 64);
        ring_.write(input.getData(), n);
        return;
    }
    if (input.getHeight() != f)
    {
        debug() << "KAProcRingBuffer: input size mismatch: " << input.getHeight() << " to our " << f
                << " "
                << "\n";
        return;
    }
    if (ring_.getWriteAvailable() < f) return; // whole frames only
    float* frame = writeFrame_.getData();
    for (int j = 0; j < f; ++j) frame[j] = input(0, j);
    ring_.write(frame, f);
}

int KAProcRingBuffer::readToSignal(KASignal& out, int sampleCount, int plane)
{
    ReadGuard guard(resizing_, readers_);
    if (!guard.admitted()) return 0;
    // Compared after the read to learn whether any frame was consumed.
    const int readIndex = ring_.getReadIndex();
    const int read = readFrames(out, sampleCount, plane);
    // Room was freed: the writer, which may have been skipped while the ring was full, must
    // run again from the next vector on.
    if (ring_.getReadIndex() != readIndex) wakeIdleProcs();
    return read;
}

int KAProcRingBuffer::readFrames(KASignal& out, int sampleCount, int plane)
{
    const int f = frameSize_;
    if (f == 0 || out.getData() == nullptr || plane < 0 || plane >= out.getDepth()) return 0;
    const int mode = getIntParam(kMode);

    // Planes lie width x height apart, both powers of two: with 6 width bits and 2 height bits,
    // plane 1 starts at element 256.
    float* base = out.getData() +
                  (static_cast<std::int64_t>(plane) << (out.getWidthBits() + out.getHeightBits()));
    const int count = std::max(0, std::min(sampleCount, out.getWidth()));
    const int waiting = ring_.getReadAvailable() / f;
    // All or nothing: with fewer frames waiting than asked for, nothing is taken.
    if (waiting < count) return 0;
    // For example, 10 frames waiting, 4 asked for and a frame size of 2: 12 elements, the 6 oldest
    // frames, are skipped.
    if (mode == kNewestFramesMode) ring_.advanceReadIndex((waiting - count) * f);

    if (f == 1) return ring_.read(base, count);

    if (out.getHeight() < f)
    {
        debug() << " KAProcRingBuffer::readToSignal: signal too small! ( frame size " << f
                << ", height " << out.getHeight() << " )"
                << "\n";
        return 0;
    }
    float* frame = readFrame_.getData();
    int read = 0;
    for (int i = 0; i < count; ++i)
    {
        if (ring_.getReadAvailable() < f) break;
        ring_.read(frame, f);
        for (int j = 0; j < f; ++j)
            base[i + (static_cast<std::int64_t>(j) << out.getWidthBits())] = frame[j];
        ++read;
    }
    return read;
}
