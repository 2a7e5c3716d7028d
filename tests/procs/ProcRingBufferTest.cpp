// Tests of the ring-buffer tap: capacities, oldest and newest frames, frames of several rows,
// display planes, bad sizes, and a reader running while the tap is resized.
#include "procs/ProcRingBuffer.h"

#include "support/DebugCapture.h"
#include "support/ProcHarness.h"
#include "support/SpecialFloats.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>
#include <vector>

namespace
{

using velko::test::DebugCapture;
using velko::test::ProcHarness;

// A tap at 44100 Hz with the given parameters (those below 0 are left at their defaults).
struct Tap
{
    explicit Tap(float length = -1, float mode = -1, float frameSize = -1) : h("ringbuffer")
    {
        EXPECT_TRUE(h.ok());
        if (length >= 0) h.setParam("length", KAProperty(length));
        if (mode >= 0) h.setParam("mode", KAProperty(mode));
        if (frameSize >= 0) h.setParam("frame_size", KAProperty(frameSize));
    }
    KAProcRingBuffer& p() { return static_cast<KAProcRingBuffer&>(h.proc()); }

    // Runs one vector whose sample i is first + i.
    void vector(float first)
    {
        KASignal& in = h.connect("in");
        for (int i = 0; i < 64; ++i) in(i) = first + static_cast<float>(i);
        h.run(1);
    }

    ProcHarness h;
};

TEST(RingBufferProc, DefaultsAndCapacities)
{
    Tap defaults;
    EXPECT_EQ(defaults.p().getFloatParam(ka::Symbol("length")), 128.0f);
    EXPECT_EQ(defaults.p().getFloatParam(ka::Symbol("mode")), 0.0f);
    EXPECT_EQ(defaults.p().getFloatParam(ka::Symbol("frame_size")), 1.0f);
    EXPECT_EQ(defaults.p().getNumOutputs(), 0);

    const struct
    {
        float length;
        int frames;
    } cases[] = {{128, 128}, {100, 128}, {129, 256}, {2, 2},    {3, 4},
                 {1, 1},     {0, 1},     {-5, 1},    {kNaN, 1}, {0.9f, 1}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.length);
        Tap t;
        t.h.setParam("length", KAProperty(c.length));
        ASSERT_EQ(t.h.prepare(), 0);
        EXPECT_EQ(t.p().getCapacityFrames(), c.frames);
        EXPECT_EQ(t.p().getFrameSize(), 1);
    }
}

TEST(RingBufferProc, AReaderGetsNothingUntilEnoughHasArrived)
{
    Tap t;
    ASSERT_EQ(t.h.prepare(), 0);
    KASignal display(128, 1, 1);
    t.vector(0);
    EXPECT_EQ(t.p().readToSignal(display, 128, 0), 0);
    EXPECT_EQ(t.p().getReadAvailable(), 64); // nothing consumed
    t.vector(64);
    t.vector(1000); // the ring is full: this vector is lost whole
    ASSERT_EQ(t.p().readToSignal(display, 128, 0), 128);
    for (int i = 0; i < 128; ++i) ASSERT_EQ(display(i), static_cast<float>(i)) << i;
    EXPECT_EQ(t.p().getReadAvailable(), 0);
    EXPECT_EQ(t.p().readToSignal(display, 128, 0), 0);
}

// Prepares a tap of frames of two rows (made with length 64 and frame size 2) and writes frames
// 1 ... n (row 0 = k, row 1 = -k).
void writeTwoRowFrames(Tap& t, int frames)
{
    KASignal& in = t.h.connect("in", 2);
    EXPECT_EQ(t.h.prepare(), 0);
    for (int k = 1; k <= frames; ++k)
    {
        in(0, 0) = static_cast<float>(k);
        in(0, 1) = static_cast<float>(-k);
        in(1, 0) = 99.0f; // only column 0 makes the frame
        t.h.run(1);
    }
}

TEST(RingBufferProc, OldestOrNewestFrames)
{
    const struct
    {
        const char* what;
        float mode;
        int firstFrame; // of the 16 read
        int left;       // frames left in the ring
    } cases[] = {
        {"mode 0 takes the oldest", 0, 1, 24},
        {"mode 2 takes the newest", 2, 25, 0},
        {"mode 1 takes the oldest", 1, 1, 24},
        {"NaN mode takes the oldest", kNaN, 1, 24},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        Tap t(64, c.mode, 2);
        writeTwoRowFrames(t, 40);
        EXPECT_EQ(t.p().getReadAvailable(), 80);
        KASignal display(16, 2, 1);
        ASSERT_EQ(t.p().readToSignal(display, 16, 0), 16);
        for (int i = 0; i < 16; ++i)
        {
            ASSERT_EQ(display(i, 0), static_cast<float>(c.firstFrame + i)) << i;
            ASSERT_EQ(display(i, 1), static_cast<float>(-(c.firstFrame + i))) << i;
        }
        EXPECT_EQ(t.p().getReadAvailable(), 2 * c.left);
    }
}

TEST(RingBufferProc, ModeSetToNewestAfterResizeDropsSafely)
{
    Tap t(64, 0, 2);
    writeTwoRowFrames(t, 40);
    t.h.setParam("mode", KAProperty(2.0f)); // no resize since
    KASignal display(8, 2, 1);
    ASSERT_EQ(t.p().readToSignal(display, 8, 0), 8);
    EXPECT_EQ(display(0, 0), 33.0f);
    EXPECT_EQ(display(7, 0), 40.0f);
}

TEST(RingBufferProc, CountsAndPlanes)
{
    // A count larger than the display reads only the display's width.
    {
        Tap t;
        ASSERT_EQ(t.h.prepare(), 0);
        t.vector(0);
        KASignal display(32, 1, 1);
        EXPECT_EQ(t.p().readToSignal(display, 1000, 0), 32);
        EXPECT_EQ(display(31), 31.0f);
        EXPECT_EQ(t.p().getReadAvailable(), 32);
    }
    // Plane 2 of a 128 x 1 x 4 display starts at element 256.
    {
        Tap t(-1, 2, -1);
        ASSERT_EQ(t.h.prepare(), 0);
        t.vector(0);
        t.vector(64);
        KASignal display(128, 1, 4);
        ASSERT_EQ(t.p().readToSignal(display, 128, 2), 128);
        EXPECT_EQ(display.getData()[255], 0.0f);
        EXPECT_EQ(display.getData()[256], 0.0f);
        EXPECT_EQ(display.getData()[257], 1.0f);
        EXPECT_EQ(display.getData()[383], 127.0f);
        EXPECT_EQ(display(127, 0, 2), 127.0f);
    }
    // Planes that do not exist read nothing.
    for (int plane : {-1, 4, 1000000})
    {
        SCOPED_TRACE(plane);
        Tap t;
        ASSERT_EQ(t.h.prepare(), 0);
        t.vector(0);
        KASignal display(16, 1, 4);
        EXPECT_EQ(t.p().readToSignal(display, 16, plane), 0);
        EXPECT_EQ(t.p().getReadAvailable(), 64);
    }
}

TEST(RingBufferProc, MismatchedShapesAreReported)
{
    // Input rows that do not match the frame size: reported on every vector, nothing written.
    {
        Tap t(64, 0, 2);
        t.h.connect("in", 1);
        ASSERT_EQ(t.h.prepare(), 0);
        DebugCapture capture;
        t.h.run(2);
        EXPECT_EQ(capture.text(), "KAProcRingBuffer: input size mismatch: 1 to our 2 \n"
                                  "KAProcRingBuffer: input size mismatch: 1 to our 2 \n");
        EXPECT_EQ(t.p().getReadAvailable(), 0);
    }
    // A display with fewer rows than a frame.
    {
        Tap t(64, 0, 2);
        writeTwoRowFrames(t, 4);
        KASignal display(4, 1, 1);
        DebugCapture capture;
        EXPECT_EQ(t.p().readToSignal(display, 4, 0), 0);
        EXPECT_EQ(
            capture.text(),
            " KAProcRingBuffer::readToSignal: signal too small! ( frame size 2, height 1 )\n");
    }
}

TEST(RingBufferProc, BadFrameSizesLeaveTheTapEmpty)
{
    for (float frameSize : {0.0f, 3.0f, -2.0f, kNaN, 6.0f, 3e9f})
    {
        SCOPED_TRACE(frameSize);
        Tap t(128, 2);
        t.h.setParam("frame_size", KAProperty(frameSize));
        t.h.connect("in", 3);
        DebugCapture capture;
        EXPECT_EQ(t.h.prepare(), 0);
        EXPECT_NE(capture.text().find("is not a power of two from 1"), std::string::npos);
        EXPECT_EQ(t.p().getFrameSize(), 0);
        t.h.run(3);
        KASignal display(16, 4, 1);
        EXPECT_EQ(t.p().readToSignal(display, 16, 0), 0);
        EXPECT_EQ(t.p().getReadAvailable(), 0);

        // Set right and prepared again, the tap works.
        t.h.setParam("frame_size", KAProperty(1.0f));
        EXPECT_EQ(t.h.proc().prepareToProcess(), 0);
        t.vector(0);
        EXPECT_EQ(t.p().getReadAvailable(), 64);
    }
}

TEST(RingBufferProc, StorageThatCannotBeHadIsMemErr)
{
    Tap t(1e9f, 0, 1);
    DebugCapture capture;
    EXPECT_EQ(t.h.prepare(), KAProc::memErr);
    EXPECT_EQ(capture.text(), "KARingBuffer: allocate failed!\n");
    t.vector(0); // returns at once
    KASignal display(16, 1, 1);
    EXPECT_EQ(t.p().readToSignal(display, 16, 0), 0);
}

TEST(RingBufferProc, ClearKeepsTheFrames)
{
    Tap t;
    ASSERT_EQ(t.h.prepare(), 0);
    t.vector(0);
    t.h.proc().clearProc();
    EXPECT_EQ(t.p().getReadAvailable(), 64);
    // A resize empties the ring.
    ASSERT_EQ(t.h.proc().prepareToProcess(), 0);
    EXPECT_EQ(t.p().getReadAvailable(), 0);
}

TEST(RingBufferProc, AReaderNeverOverlapsAResize)
{
    Tap t(128, 2, 1);
    ASSERT_EQ(t.h.prepare(), 0);
    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::thread reader(
        [&]
        {
            KASignal display(64, 1, 1);
            while (!done.load())
            {
                const int n = t.p().readToSignal(display, 64, 0);
                if (n > 0)
                {
                    // Whatever was read is one whole vector of a ramp.
                    for (int i = 1; i < n; ++i)
                        if (display(i) != display(0) + static_cast<float>(i)) std::abort();
                    ++reads;
                }
            }
        });
    // Preparation runs while nothing processes; each one swaps the storage for another size.
    for (int round = 0; round < 2000; ++round)
    {
        t.h.setParam("length", KAProperty(round % 2 == 0 ? 4096.0f : 128.0f));
        ASSERT_EQ(t.h.proc().prepareToProcess(), 0);
        t.vector(static_cast<float>(round));
        if (round % 200 == 0)
        {
            // Now and then let the reader catch this vector before the next resize.
            const int before = reads.load();
            for (int spin = 0; spin < 100000 && reads.load() == before; ++spin)
                std::this_thread::yield();
        }
    }
    done = true;
    reader.join();
    EXPECT_GT(reads.load(), 0);
}

} // namespace
