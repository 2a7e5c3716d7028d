// Tests of the delay procs: buffer sizes, whole-sample reads that wrap, and split delay lines in a
// container, read before or after their write end, with and without "backwards".
#include "procs/DelayProcs.h"

#include "core/Noise.h"
#include "dsp/ProcContainer.h"
#include "support/DebugCapture.h"
#include "support/ProcHarness.h"
#include "support/SpecialFloats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace
{

using velko::test::DebugCapture;
using velko::test::ProcHarness;

TEST(DelayProcs, BuffersArePowersOfTwoSizedAtPreparation)
{
    const struct
    {
        const char* className;
        float rate;
        bool setLength;
        float length;
        // Width of the buffer after preparation, which is 1 whenever the length is refused or
        // yields no whole sample.
        int expectedWidth;
        // What `prepare` must return: 0, or `KAProc::memErr` for a length too large to allocate.
        int expectedError;
    } cases[] = {
        {"delay", 44100, true, 1.0f, 65536, 0},
        {"delay", 48000, true, 1.0f, 65536, 0},
        {"delay", 96000, true, 1.0f, 131072, 0},
        {"delay", 44100, false, 0, 65536, 0}, // default 1 s
        {"delay_input", 44100, true, 0.1f, 8192, 0},
        {"delay_input", 44100, false, 0, 8192, 0}, // default 0.1 s
        {"delay_input", 44100, true, 0.0001f, 4, 0},
        {"delay", 44100, true, 0.0f, 1, 0},
        {"delay", 44100, true, 1.5f / 44100.0f, 1, 0},
        {"delay", 44100, true, -1.0f, 1, 0},
        {"delay", 44100, true, kNaN, 1, 0},
        // Beyond what a signal may hold: refused, and a one-sample line keeps running.
        {"delay", 44100, true, 1e6f, 1, KAProc::memErr},
        {"delay_input", 44100, true, kInf, 1, KAProc::memErr},
    };
    for (const auto& c : cases)
    {
        // Names the class and length so a failing case can be found in the table.
        SCOPED_TRACE(std::string(c.className) + " " + std::to_string(c.length));
        DebugCapture capture;
        ProcHarness h(c.className, c.rate);
        ASSERT_TRUE(h.ok());
        // Cases without `setLength` leave the length untouched, so they check the stored default.
        if (c.setLength) h.setParam("length", KAProperty(c.length));
        EXPECT_EQ(h.prepare(), c.expectedError);
        // "delay" and "delay_input" are separate classes, so the buffer is fetched through the
        // matching cast.
        const KASignal& buffer = std::string(c.className) == "delay"
                                     ? static_cast<KAProcDelay&>(h.proc()).getBuffer()
                                     : static_cast<KAProcDelayInput&>(h.proc()).getBuffer();
        EXPECT_EQ(buffer.getWidth(), c.expectedWidth);
        // Even after `memErr` the buffer keeps storage, so the two vectors run below must not
        // touch a null pointer.
        EXPECT_NE(buffer.getData(), nullptr);
        // Processing two vectors checks that every buffer, including the one-sample fallback, can
        // be written and read.
        h.feedConstant("in", 0.5f);
        h.run(2);
    }
}

// Input samples are 1, 2, 3 and so on, so each output names the input index it came from. Before
// any write, the line holds zeros.
TEST(DelayProcs, DelayReadsWholeSamplesBackAndWraps)
{
    // At 1024 Hz a time of k / 1024 s is exactly k samples; "length" 8 / 1024 s gives 8 samples.
    constexpr int kN = 8;
    const struct
    {
        const char* what;
        // Converted to seconds at 1024 Hz before it is fed to the "delay" input, so k samples is
        // exactly k / 1024 s.
        float samples; // the delay, in samples
        // The delay taken modulo the 8-sample buffer after dropping the fraction. For example, -2
        // becomes 6 and 8 becomes 0.
        int effective; // the samples actually read back
    } cases[] = {
        {"zero passes the input through", 0, 0},
        {"one sample", 1, 1},
        {"three samples", 3, 3},
        {"the buffer length reads the sample just written", kN, 0},
        {"one more reads the previous sample", kN + 1, 1},
        {"negative reads ahead: N - 2 periods ago", -2, kN - 2},
        {"fractions are dropped", 2.9f, 2},
        {"NaN reads the sample just written", kNaN, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ProcHarness h("delay", 1024.0f);
        ASSERT_TRUE(h.ok());
        // 8 / 1024 s at 1024 Hz is an 8-sample line, a power of two, so the reads wrap at 8.
        h.setParam("length", KAProperty(kN / 1024.0f));
        std::vector<float> input(128);
        for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<float>(i + 1);
        h.feed("in", input);
        h.feedConstant("delay", c.samples / 1024.0f);
        ASSERT_EQ(h.prepare(), 0);
        // Two vectors of 64 samples each cover all 128 input samples.
        h.run(2);
        const std::vector<float>& out = h.output(1);
        for (std::size_t i = 0; i < out.size(); ++i)
        {
            // Output i comes from input i - effective. A negative index means a read from the
            // cleared line, which must be zero.
            const long source = static_cast<long>(i) - c.effective;
            const float expected = source >= 0 ? input[static_cast<std::size_t>(source)] : 0.0f;
            ASSERT_EQ(out[i], expected) << i;
        }
    }
}

// The first block shows that a zero length leaves one sample, so any delay returns the input
// unchanged. The second block shows that `clear` zeroes the line without changing the delay.
TEST(DelayProcs, AOneSampleLineAlwaysGivesTheCurrentInputAndClearEmptiesTheLine)
{
    {
        SCOPED_TRACE("length 0");
        ProcHarness h("delay");
        ASSERT_TRUE(h.ok());
        // Length 0 makes the one-sample line seen in the first test. The 0.5 s delay then cannot
        // reach back past it.
        h.setParam("length", KAProperty(0.0f));
        std::vector<float> input(64);
        for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<float>(i) - 7.0f;
        h.feed("in", input);
        h.feedConstant("delay", 0.5f);
        ASSERT_EQ(h.prepare(), 0);
        h.run(1);
        EXPECT_EQ(h.output(1), input);
    }
    {
        SCOPED_TRACE("clear");
        ProcHarness h("delay", 1024.0f);
        ASSERT_TRUE(h.ok());
        h.feedConstant("in", 1.0f);
        // 10 / 1024 s at 1024 Hz is a 10-sample delay.
        h.feedConstant("delay", 10.0f / 1024.0f);
        ASSERT_EQ(h.prepare(), 0);
        h.run(1);
        // After 64 samples of 1.0, sample 63 reads sample 53, which is already 1.0.
        EXPECT_EQ(h.output(1)[63], 1.0f);
        h.proc().clear();
        // Drops the first vector's output so that output(1) holds only the vector run after
        // `clear`.
        h.clearRecords();
        h.run(1);
        const std::vector<float>& out = h.output(1);
        // For the first 10 samples the reads reach back into the cleared line, so they are zero.
        // From sample 10 on, they return the new 1.0 input.
        for (std::size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], i < 10 ? 0.0f : 1.0f) << i;
    }
}

TEST(DelayProcs, HugeDelayTimesStayInsideTheBuffer)
{
    // Times this large or infinite overflow any sample count. Each read must still land in the
    // 8-sample line.
    for (float seconds : {1e30f, -1e30f, kInf, -kInf})
    {
        SCOPED_TRACE(seconds);
        ProcHarness h("delay", 1024.0f);
        ASSERT_TRUE(h.ok());
        h.setParam("length", KAProperty(8.0f / 1024.0f));
        h.feedConstant("in", 0.25f);
        h.feedConstant("delay", seconds);
        ASSERT_EQ(h.prepare(), 0);
        h.run(2);
        // The line holds only zeros and 0.25, so any other value means a read outside the buffer.
        for (float y : h.output(1)) ASSERT_TRUE(y == 0.25f || y == 0.0f) << y;
    }
}

// A root container with a split delay line: "src" (noise) feeds "delay1", "time" (a constant)
// feeds "delay1_out", in the order given.
class DelayGraph
{
public:
    // The proc order in `order` is the order `addProc` sees. The tests use it to put the reader
    // before or after the writer. The writer's length is fixed at 1 s here, and callers may
    // override it before `start`.
    DelayGraph(float rate, std::vector<const char*> order, float backwards, float time)
    {
        root.makeRoot(ka::Symbol("root"));
        root.setSampleRate(rate);
        root.setVectorSize(64);
        for (const char* name : order)
        {
            const std::string n(name);
            // Each name maps to one class. Any other name, in practice "delay1_out", becomes the
            // "delay_output" reader.
            const char* className = n == "src"      ? "noise"
                                    : n == "time"   ? "constant"
                                    : n == "delay1" ? "delay_input"
                                                    : "delay_output";
            EXPECT_EQ(root.addProc(ka::Symbol(className), ka::Symbol(name)), 0) << name;
        }
        setParam("delay1", "length", 1.0f);
        setParam("delay1_out", "backwards", backwards);
        setParam("time", "in", time);
        pipe("src", "out", "delay1", "in");
        pipe("time", "out", "delay1_out", "delay_time");
    }

    void setParam(const char* proc, const char* name, float value)
    {
        // A proc not in the container is skipped silently, so setting a parameter on an absent
        // name does nothing.
        if (KAProc* p = root.getProc(ka::Path(proc)))
            p->setParam(ka::Symbol(name), KAProperty(value));
    }
    void pipe(const char* src, const char* output, const char* dst, const char* input)
    {
        // Pipes are added only when both ends exist.
        if (root.getProc(ka::Path(src)) == nullptr || root.getProc(ka::Path(dst)) == nullptr)
            return;
        root.addPipe(ka::Path(src), ka::Symbol(output), ka::Path(dst), ka::Symbol(input));
    }
    // Compiles, prepares and clears as the engine does; returns the preparation's result.
    int start()
    {
        root.compile();
        // The result is kept, but `clear` and enabling still run so that a failing test can go on.
        const int err = root.prepareToProcess();
        root.clear();
        root.setEnabled(true);
        return err;
    }
    // Runs n vectors and returns what "delay1_out" wrote.
    std::vector<float> run(int vectors)
    {
        std::vector<float> result;
        KAProc* reader = root.getProc(ka::Path("delay1_out"));
        for (int v = 0; v < vectors; ++v)
        {
            // Each call runs one 64-sample vector, the size set in the constructor. It then copies
            // the reader's output 1.
            root.process();
            const KASignal* out = reader->getOutput(1);
            result.insert(result.end(), out->getData(), out->getData() + 64);
        }
        return result;
    }

    KAProcContainer root;
};

// The noise every "noise" proc plays, from seed 0.
std::vector<float> noiseSequence(std::size_t n)
{
    // A fresh generator each call yields the same sequence the "noise" proc plays from its start.
    ka::NoiseGen g;
    std::vector<float> s(n);
    for (float& x : s) x = g.next();
    return s;
}

// With backwards set, the offset is the time in whole samples minus one vector of 64, but at least
// 64. For example, 0.035 s at 44100 Hz is 1543.5 samples, giving 1543 - 64 = 1479. 1 ms is 44
// samples, which is under 64, so the offset is 64. Forwards reads the time in whole samples as
// given, with negatives becoming 0.
TEST(DelayPair, ReadsTheWriteEndsBufferBackByTheDelayTime)
{
    const struct
    {
        const char* what;
        bool readerFirst;
        float backwards, time;
        // The 1 s writer holds 65536 samples, far more than the 2560 run. So "a whole buffer back"
        // is zero throughout.
        long expectedOffset; // samples back; -1: only samples older than the buffer (zeros)
    } cases[] = {
        {"reverb 0.035 s, reader first", true, 1, 0.035f, 1479},
        {"reverb 0.035 s, writer first", false, 1, 0.035f, 1479},
        {"reverb 0.044 s", true, 1, 0.044f, 1876},
        {"backwards 1 ms reads one vector back", true, 1, 0.001f, 64},
        {"backwards 2 ms reads one vector back", false, 1, 0.002f, 64},
        {"backwards 10 ms", true, 1, 0.01f, 377},
        {"NaN backwards counts as set", true, kNaN, 0.01f, 377},
        {"forwards 10 ms", false, 0, 0.01f, 441},
        {"forwards 10 ms, reader first", true, 0, 0.01f, 441},
        {"forwards 0 after the writer: the same sample", false, 0, 0.0f, 0},
        {"forwards negative reads offset 0", false, 0, -0.01f, 0},
        {"forwards 0 before the writer: a whole buffer back", true, 0, 0.0f, -1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        DelayGraph g(44100.0f,
                     c.readerFirst
                         ? std::vector<const char*>{"delay1_out", "time", "src", "delay1"}
                         : std::vector<const char*>{"time", "src", "delay1", "delay1_out"},
                     c.backwards, c.time);
        ASSERT_EQ(g.start(), 0);
        // 40 vectors are 2560 samples, long enough for every offset in the table to reach real
        // noise.
        const std::vector<float> out = g.run(40);
        const std::vector<float> noise = noiseSequence(out.size());
        for (std::size_t i = 0; i < out.size(); ++i)
        {
            // Output i must equal noise sample i - offset. Before that noise exists, it must be
            // zero.
            const long source = static_cast<long>(i) - c.expectedOffset;
            const float expected = c.expectedOffset >= 0 && source >= 0
                                       ? noise[static_cast<std::size_t>(source)]
                                       : 0.0f;
            ASSERT_EQ(out[i], expected) << i;
        }
    }
}

// Rings shorter than a block, of one block and longer, read at offsets inside a block, at one,
// across and beyond the ring, by a reader before and after the writer, for long enough that every
// ring wraps many times: each sample is what a ring written and read one sample at a time holds.
TEST(DelayPair, EveryRingAndOffsetReadsWhatASampleBySampleRingHolds)
{
    // 32768 Hz makes n / kRate seconds exactly n samples, so ring sizes and offsets are exact.
    constexpr float kRate = 32768.0f; // times of n / kRate seconds are n samples exactly
    constexpr int kVectors = 24;
    const std::vector<float> noise = noiseSequence(64 * kVectors);
    for (int ring : {32, 64, 128, 256})
        for (int offset : {0, 1, 63, 64, 65, 100, 255, 300})
            for (bool readerFirst : {true, false})
            {
                SCOPED_TRACE("ring " + std::to_string(ring) + ", offset " + std::to_string(offset) +
                             (readerFirst ? ", reader first" : ""));
                DelayGraph g(kRate,
                             readerFirst
                                 ? std::vector<const char*>{"delay1_out", "time", "src", "delay1"}
                                 : std::vector<const char*>{"time", "src", "delay1", "delay1_out"},
                             0.0f, static_cast<float>(offset) / kRate);
                // Overrides the constructor's 1 s so the ring is `ring` samples, which is already
                // a power of two.
                g.setParam("delay1", "length", static_cast<float>(ring) / kRate);
                ASSERT_EQ(g.start(), 0);
                const std::vector<float> out = g.run(kVectors);

                // The model ring writes a whole vector in the writer's pass and reads a whole
                // vector in the reader's pass. The order of the two passes follows the graph's
                // order.
                std::vector<float> model(static_cast<std::size_t>(ring), 0.0f);
                // Every ring size is a power of two, so & mask is the remainder. When read -
                // offset wraps below zero, the unsigned result still lands on the right slot. For
                // example, read 0 with offset 1 and ring 32 gives slot 31.
                const std::size_t mask = static_cast<std::size_t>(ring - 1);
                std::size_t written = 0;
                std::size_t read = 0;
                for (int v = 0; v < kVectors; ++v)
                    for (int pass = 0; pass < 2; ++pass)
                    {
                        // This is true on the writer's pass: pass 1 when the reader goes first,
                        // pass 0 when the writer goes first.
                        if ((pass == 0) != readerFirst)
                        {
                            for (int i = 0; i < 64; ++i, ++written)
                                model[written & mask] = noise[written];
                            continue;
                        }
                        // With the reader first and offset 0, each read sees the slot before this
                        // vector's write. That slot was written a whole ring earlier.
                        for (int i = 0; i < 64; ++i, ++read)
                        {
                            const float expected =
                                model[(read - static_cast<std::size_t>(offset)) & mask];
                            ASSERT_EQ(out[read], expected) << "sample " << read;
                        }
                    }
            }
}

// A ring that grows keeps its write position, which then need not sit on a block boundary: the
// blocks that follow wrap inside the block and land sample by sample where they belong.
TEST(DelayPair, AGrownRingWrapsInsideABlock)
{
    constexpr float kRate = 32768.0f;
    ProcHarness h("delay_input", kRate);
    ASSERT_TRUE(h.ok());
    const std::vector<float> noise = noiseSequence(64 * 8);
    h.feed("in", noise);
    // 32 / 32768 s is a 32-sample ring.
    h.setParam("length", KAProperty(32.0f / kRate));
    ASSERT_EQ(h.prepare(), 0);
    h.run(1); // a 32-sample ring, written one sample at a time: the write position ends at 32
    // 96 samples round up to a 128-sample ring. The write position is kept, so later blocks cross
    // slot 127 partway through a vector.
    h.setParam("length", KAProperty(96.0f / kRate));
    // Re-prepares only the proc, as a length change does, without the harness's `prepare`.
    ASSERT_EQ(h.proc().prepareToProcess(), 0);
    const KASignal& ring = static_cast<KAProcDelayInput&>(h.proc()).getBuffer();
    ASSERT_EQ(ring.getSize(), 128);
    // The model starts from whatever the grown ring holds. Only where the new samples land is
    // checked.
    std::vector<float> model(ring.getData(), ring.getData() + 128);
    std::size_t position = 32;
    for (int v = 1; v < 8; ++v)
    {
        h.run(1);
        for (int i = 0; i < 64; ++i, ++position)
            model[position & 127] = noise[static_cast<std::size_t>(64 * v + i)];
        for (int i = 0; i < 128; ++i)
            ASSERT_EQ(ring.getData()[i], model[static_cast<std::size_t>(i)])
                << "vector " << v << " place " << i;
    }
}

// Backwards at 0.01 s reads 377 samples back. After `clear`, the first 377 reads find only zeros,
// and the next one finds noise written after the clear.
TEST(DelayPair, ReadsStartAgainFromZerosAfterClear)
{
    DelayGraph g(44100.0f, {"delay1_out", "time", "src", "delay1"}, 1, 0.01f);
    ASSERT_EQ(g.start(), 0);
    g.run(20);
    g.root.clear();
    const std::vector<float> out = g.run(20);
    for (std::size_t i = 0; i < 377; ++i) ASSERT_EQ(out[i], 0.0f) << i;
    // Sample 377 is the first one written after the clear, and the noise there must not be zero.
    EXPECT_NE(out[377], 0.0f);
}

TEST(DelayPair, WithoutADelayInputTheOutputIsSilent)
{
    const struct
    {
        const char* what;
        const char* readerName;
        // Class of the proc named "delay1", which is the partner the reader looks for.
        const char* partnerClass; // null: no partner at all
        // The exact debug text the reader must print when it finds no partner.
        const char* message;
    } cases[] = {
        {"no underscore", "feedback", "delay_input",
         "KAProcDelayOutput::doParams: couldn't find delay proc /\n"},
        {"no proc of that name", "delay2_out", "delay_input",
         "KAProcDelayOutput::doParams: couldn't find delay proc /delay2\n"},
        {"a partner of another class", "delay1_out", "noise",
         "KAProcDelayOutput::doParams: /delay1 is not a delay_input\n"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        DebugCapture capture;
        KAProcContainer root;
        root.makeRoot(ka::Symbol("root"));
        root.setSampleRate(44100.0f);
        root.setVectorSize(64);
        // "delay1" always exists, so only the reader's name or this proc's class stops the reader
        // from finding it.
        ASSERT_EQ(root.addProc(ka::Symbol(c.partnerClass), ka::Symbol("delay1")), 0);
        ASSERT_EQ(root.addProc(ka::Symbol("noise"), ka::Symbol("src")), 0);
        ASSERT_EQ(root.addProc(ka::Symbol("delay_output"), ka::Symbol(c.readerName)), 0);
        // Whatever the reader's output held before is overwritten.
        root.addPipe(ka::Path("src"), ka::Symbol("out"), ka::Path(c.readerName),
                     ka::Symbol("delay_time"));
        root.compile();
        ASSERT_EQ(root.prepareToProcess(), 0);
        root.clear();
        root.setEnabled(true);
        KAProc* reader = root.getProc(ka::Path(c.readerName));
        ASSERT_NE(reader, nullptr);
        // The failed lookup leaves the reader with no source.
        EXPECT_EQ(static_cast<KAProcDelayOutput*>(reader)->getSource(), nullptr);
        KASignal* out = reader->getOutput(1);
        // Pre-filling with 0.75 proves that `process` writes zeros rather than leaving the output
        // as it was.
        out->fill(0.75f);
        root.process();
        for (int i = 0; i < 64; ++i) ASSERT_EQ((*out)(i), 0.0f) << i;
        // Checks that the failure was also reported through the captured debug output.
        EXPECT_NE(capture.text().find(c.message), std::string::npos) << capture.text();
    }
}

// A lone harness has no container to search, so the lookup fails and the output must be zeroed.
TEST(DelayPair, AReaderOutsideAContainerIsSilent)
{
    DebugCapture capture;
    ProcHarness h("delay_output");
    ASSERT_TRUE(h.ok());
    h.feedConstant("delay_time", 0.01f);
    ASSERT_EQ(h.prepare(), 0);
    h.outputSignal(1).fill(0.5f);
    h.run(1);
    for (float y : h.output(1)) ASSERT_EQ(y, 0.0f);
    EXPECT_NE(capture.text().find("couldn't find delay proc"), std::string::npos);
}

TEST(DelayPair, BackwardsTakesEffectAtTheNextVector)
{
    // Forwards at 0.01 s reads 441 samples back, with the writer running before the reader.
    DelayGraph g(44100.0f, {"time", "src", "delay1", "delay1_out"}, 0, 0.01f);
    ASSERT_EQ(g.start(), 0);
    KAProc* reader = g.root.getProc(ka::Path("delay1_out"));
    g.run(10);
    // Forwards reads need no minimum offset.
    EXPECT_EQ(static_cast<KAProcDelayOutput*>(reader)->getMinimumOffset(), 0);
    // Set between vectors, so the next vector already reads with the one-vector minimum and the
    // 377 offset.
    reader->setParam(ka::Symbol("backwards"), KAProperty(1.0f));
    const std::vector<float> out = g.run(1);
    EXPECT_EQ(static_cast<KAProcDelayOutput*>(reader)->getMinimumOffset(), 64);
    const std::vector<float> noise = noiseSequence(11 * 64);
    // The run is vector 10, so output i comes from noise sample 640 + i - 377.
    for (std::size_t i = 0; i < 64; ++i) ASSERT_EQ(out[i], noise[10 * 64 + i - 377]) << i;
}

TEST(DelayPair, ALongerWriteEndIsReadWithItsNewSize)
{
    // The reader is prepared before its writer grows: the read must follow the writer's new
    // buffer at once, never the old size.
    DelayGraph g(44100.0f, {"delay1_out", "time", "src", "delay1"}, 1, 0.01f);
    ASSERT_EQ(g.start(), 0);
    g.run(4);
    g.setParam("delay1", "length", 2.0f);
    // 2 s at 44100 Hz is 88200 samples, so the writer's buffer grows to 131072, as checked below.
    ASSERT_EQ(g.root.prepareToProcess(), 0);
    g.root.clear();
    const auto* input = static_cast<KAProcDelayInput*>(g.root.getProc(ka::Path("delay1")));
    EXPECT_EQ(input->getBuffer().getWidth(), 131072);
    const std::vector<float> out = g.run(20);
    const std::vector<float> noise = noiseSequence((4 + 20) * 64);
    // The first 377 samples after `clear` come from the cleared buffer and are skipped. After
    // that, the noise continues from sample 256, where the four earlier vectors stopped.
    for (std::size_t i = 377; i < out.size(); ++i) ASSERT_EQ(out[i], noise[4 * 64 + i - 377]) << i;
}

// Each default must be stored as a float property, not merely read back as a float.
TEST(DelayProcs, StoredDefaults)
{
    const struct
    {
        const char* proc;
        const char* param;
        float value;
    } cases[] = {
        {"delay", "length", 1.0f},           {"delay", "order", 0.0f},
        {"delay_input", "length", 0.1f},     {"delay_output", "order", 0.0f},
        {"delay_output", "backwards", 0.0f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.proc) + " " + c.param);
        ProcHarness h(c.proc);
        ASSERT_TRUE(h.ok());
        // Checks the stored type first, since `getFloatParam` alone would not show how the value
        // is held.
        EXPECT_EQ(h.proc().getParamProperty(ka::Symbol(c.param)).getType(), KAProperty::kFloat);
        EXPECT_EQ(h.proc().getFloatParam(ka::Symbol(c.param)), c.value);
    }
}

} // namespace
