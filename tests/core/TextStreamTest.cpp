// Tests of the debug text stream: items, the item limit, listeners, threads and the audio thread.
#include "core/TextStream.h"

#include "core/Path.h"
#include "core/Symbol.h"
#include "core/Text.h"
#include "support/DebugCapture.h"

#include "support/AllocationHooks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <iomanip>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace
{

// The text the stream leaves in place of its items when its item limit or the audio queue
// overflows; the tests compare whole buffers against it, so every byte matters, including the
// trailing space.
const std::string kNote =
    "\n******** debug stream full, some items after this will be lost! ********\n\n ";

// A listener that keeps what it is shown.
class CollectingListener : public KATextStreamListener
{
public:
    // Each call takes only what arrived since the last call and appends it, so shown holds the
    // running total of everything the listener received.
    void display() override { shown += takeCollectedText(); }
    std::string shown;
};

TEST(TextStreamTest, ItemsOfEveryKind)
{
    KATextStream stream("test");
    EXPECT_EQ(stream.getName(), "test");
    ka::Path path("voice/osc");
    path.setCopyNumber(2);
    stream << "text " << 42 << " " << 0.5f << " " << ka::Symbol("gain") << " " << path << " "
           << ka::Text("owned") << " " << -7 << " " << 1.0e10f << std::endl;
    EXPECT_EQ(stream.getCollectedText(), "text 42 0.5 gain /voice/osc(#2) owned -7 1e+10\n");
    // Every insertion is one item, whatever it writes: "text ", 42, " ", 0.5f, " ", the symbol, "
    // ", the path, " ", the text, " ", -7, " ", 1e10f and endl make 15.
    EXPECT_EQ(stream.getItemCount(), 15);

    // The empty symbol and a null text write nothing but count.
    stream << ka::Symbol() << static_cast<const char*>(nullptr);
    EXPECT_EQ(stream.getItemCount(), 17);
    // Taking returns the text and resets the buffer and the item count together, as the next two
    // checks show.
    EXPECT_EQ(stream.takeCollectedText(), "text 42 0.5 gain /voice/osc(#2) owned -7 1e+10\n");
    EXPECT_EQ(stream.getItemCount(), 0);
    EXPECT_EQ(stream.getCollectedText(), "");
}

TEST(TextStreamTest, ManipulatorsAreItemsAndPrecisionPersists)
{
    KATextStream stream("test");
    // Format state outlives a stream, so each format test resets it before and after to keep its
    // precision or base from reaching other tests.
    KATextStream::resetFormat();
    // The report layout of the debug proc: width 6 pads the next item only; precision stays.
    stream << std::setw(6) << std::setprecision(2) << "sig "
           << "name"
           << " = " << std::setprecision(4) << 0.123456f << " min:" << -1.23456f << "\n";
    // setw(6) pads only "sig " to six characters; precision 4 then rounds 0.123456 to 0.1235 and
    // -1.23456 to -1.235.
    EXPECT_EQ(stream.getCollectedText(), "  sig name = 0.1235 min:-1.235\n");
    // The manipulators count as items: two before "sig " and one before 0.123456f, plus seven
    // values, make 10.
    EXPECT_EQ(stream.getItemCount(), 10);
    // clear empties the buffer but leaves the format, so the next float still prints with
    // precision 4.
    stream.clear();
    stream << 3.14159f;
    EXPECT_EQ(stream.getCollectedText(), "3.142");
    KATextStream::resetFormat();
    // The buffer still holds 3.142 from before the reset; after it the float prints with six
    // significant digits, and hex, once set, applies to both later integers.
    stream << " " << 3.14159f << " " << std::hex << 255 << " " << 255;
    EXPECT_EQ(stream.getCollectedText(), "3.142 3.14159 ff ff");
    KATextStream::resetFormat();
}

TEST(TextStreamTest, FormattingBelongsToTheWritingThread)
{
    KATextStream stream("test");
    KATextStream::resetFormat();
    stream << std::setprecision(2);
    // The other thread writes with its own format, so the precision 2 set here does not reach it
    // and 1.23456f prints in full.
    std::thread other([&stream] { stream << 1.23456f; });
    other.join();
    stream << "|" << 1.23456f;
    EXPECT_EQ(stream.getCollectedText(), "1.23456|1.2");
    KATextStream::resetFormat();
}

TEST(TextStreamTest, ItemLimitDiscardsAndLeavesTheNote)
{
    struct Case
    {
        int items;
        std::string text;
        int count;
    };
    // The text of a stream holding exactly kMaxItems one-byte items, the most it keeps.
    const std::string full(KATextStream::kMaxItems, 'x');
    // Past the note the buffer refills to kMaxItems items, and one item more leaves only the note
    // again, as the last two cases show.
    const Case cases[] = {
        {KATextStream::kMaxItems - 1, std::string(KATextStream::kMaxItems - 1, 'x'),
         KATextStream::kMaxItems - 1},
        {KATextStream::kMaxItems, full, KATextStream::kMaxItems},
        // The 16385th item empties the buffer, leaves only the note and is itself lost.
        {KATextStream::kMaxItems + 1, kNote, 0},
        // The 16386th is the first item after the note and counts as 1.
        {KATextStream::kMaxItems + 2, kNote + "x", 1},
        {2 * KATextStream::kMaxItems + 1, kNote + full, KATextStream::kMaxItems},
        {2 * KATextStream::kMaxItems + 2, kNote, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.items);
        KATextStream stream("test");
        // Each case uses a fresh stream so the overflow state of one case does not carry into the
        // next.
        for (int i = 0; i < c.items; ++i) stream << "x";
        EXPECT_EQ(stream.getCollectedText(), c.text);
        EXPECT_EQ(stream.getItemCount(), c.count);
    }

    KATextStream stream("test");
    for (int i = 0; i < KATextStream::kMaxItems + 5; ++i) stream << "x";
    // clear drops the note and the overflow, so a full kMaxItems items fit again without a note.
    stream.clear();
    EXPECT_EQ(stream.getItemCount(), 0);
    for (int i = 0; i < KATextStream::kMaxItems; ++i) stream << "y";
    EXPECT_EQ(stream.getCollectedText(), std::string(KATextStream::kMaxItems, 'y'));
}

TEST(TextStreamTest, AListenerTakesEveryItemWithoutLimit)
{
    KATextStream stream("test");
    stream << "before ";
    CollectingListener listener;
    stream.setListener(&listener);
    // While a listener is attached, items go to it and not to the buffer, and the item limit does
    // not apply: all 20000 arrive.
    for (int i = 0; i < 20000; ++i) stream << "z";
    // The one counted item is "before ", written before the listener was attached.
    EXPECT_EQ(stream.getItemCount(), 1);
    listener.display();
    EXPECT_EQ(listener.shown, std::string(20000, 'z'));
    stream << "again";
    listener.display();
    EXPECT_EQ(listener.shown, std::string(20000, 'z') + "again");

    stream.setListener(nullptr);
    // Once detached, the stream collects again after what it had: "before " and "after" make two
    // items.
    stream << "after";
    listener.display();
    EXPECT_EQ(listener.shown, std::string(20000, 'z') + "again");
    EXPECT_EQ(stream.getCollectedText(), "before after");
    EXPECT_EQ(stream.getItemCount(), 2);

    // A listener destroyed while attached detaches itself.
    {
        CollectingListener shortLived;
        stream.setListener(&shortLived);
        stream << "taken";
    }
    // "taken" went to the listener that no longer exists and is gone; the stream collects again
    // from "!" on.
    stream << "!";
    EXPECT_EQ(stream.getCollectedText(), "before after!");

    // Attaching to a second stream detaches from the first.
    KATextStream second("second");
    stream.setListener(&listener);
    // The listener now belongs to second alone, so " first" stays in the first stream's buffer and
    // only "second" reaches the listener.
    second.setListener(&listener);
    stream << " first";
    second << "second";
    listener.display();
    EXPECT_EQ(stream.getCollectedText(), "before after! first");
    EXPECT_EQ(listener.shown, std::string(20000, 'z') + "againsecond");
}

TEST(TextStreamTest, WritesFromSeveralThreadsAtOnce)
{
    KATextStream stream("test");
    constexpr int kThreads = 8;
    constexpr int kItems = 1500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(
            [&stream, t]
            {
                // Each item carries its thread and its index so the parse below can check the
                // order per thread.
                for (int i = 0; i < kItems; ++i)
                    stream << ("<" + std::to_string(t) + ":" + std::to_string(i) + ">").c_str();
            });
    for (auto& th : threads) th.join();

    const std::string text = stream.getCollectedText();
    // All 12000 items are counted; none is dropped or merged with another.
    EXPECT_EQ(stream.getItemCount(), kThreads * kItems);
    std::vector<int> next(kThreads, 0);
    size_t pos = 0;
    int items = 0;
    // Items from different threads may interleave in any order, so the parse tracks the next
    // expected index per thread rather than one global order.
    while (pos < text.size())
    {
        // A '<' at each item start shows that no item was split by another thread's write.
        ASSERT_EQ(text[pos], '<');
        const size_t close = text.find('>', pos);
        ASSERT_NE(close, std::string::npos);
        const std::string item = text.substr(pos + 1, close - pos - 1);
        const size_t colon = item.find(':');
        const int t = std::stoi(item.substr(0, colon));
        const int i = std::stoi(item.substr(colon + 1));
        // Every thread's items arrive whole and in its own order.
        ASSERT_EQ(i, next[t]) << "thread " << t;
        ++next[t];
        ++items;
        pos = close + 1;
    }
    EXPECT_EQ(items, kThreads * kItems);
}

TEST(TextStreamTest, AudioThreadItemsArriveThroughTheQueue)
{
    KATextStream stream("test");
    std::thread audio(
        [&stream]
        {
            // Inside the scope, writes from this thread go through the audio queue rather than
            // straight to the buffer.
            KATextStream::AudioThreadScope scope;
            stream << "audio " << 1 << ka::Symbol("sym") << "\n";
        });
    audio.join();
    stream << "ui\n";
    // The queued items appear before "ui\n", which the main thread wrote later.
    EXPECT_EQ(stream.getCollectedText(), "audio 1sym\nui\n");
    // "audio ", 1, the symbol, "\n" and "ui\n" make 5 items.
    EXPECT_EQ(stream.getItemCount(), 5);

    // Items cleared away include those still queued.
    std::thread again(
        [&stream]
        {
            KATextStream::AudioThreadScope scope;
            stream << "gone";
        });
    again.join();
    // clear also drops "gone" while it waits in the queue, so it does not appear when the text is
    // next read.
    stream.clear();
    EXPECT_EQ(stream.getCollectedText(), "");

    // A listener receives queued items when its text is taken.
    CollectingListener listener;
    stream.setListener(&listener);
    std::thread third(
        [&stream]
        {
            KATextStream::AudioThreadScope scope;
            stream << "to the listener";
        });
    third.join();
    // The queued item reaches the listener through display taking its text, with no later write on
    // the stream to carry it.
    listener.display();
    EXPECT_EQ(listener.shown, "to the listener");
    stream.setListener(nullptr);
}

TEST(TextStreamTest, AudioThreadItemsAreCutAndOverflowIsNoted)
{
    KATextStream stream("test");
    std::thread audio(
        [&stream]
        {
            KATextStream::AudioThreadScope scope;
            // Inside the scope this 1000-byte item is cut to kMaxAudioItemBytes bytes.
            stream << std::string(1000, 'L');
            stream << "\n";
            // Starting from 1, after the two items above, the thread tries kAudioQueueItems + 11
            // items in all.
            for (int i = 1; i < KATextStream::kAudioQueueItems + 10; ++i) stream << "q";
        });
    audio.join();
    // The queue keeps kAudioQueueItems items: the cut item, the newline and kAudioQueueItems - 2
    // q's; the other q's are lost, and the note follows without being counted.
    const std::string expected = std::string(KATextStream::kMaxAudioItemBytes, 'L') + "\n" +
                                 std::string(KATextStream::kAudioQueueItems - 2, 'q') + kNote;
    EXPECT_EQ(stream.getCollectedText(), expected);
    EXPECT_EQ(stream.getItemCount(), KATextStream::kAudioQueueItems);

    // Outside the audio scope the same thread writes long items whole.
    stream.clear();
    // The cut applies only inside an AudioThreadScope, so here all 1000 bytes are kept.
    stream << std::string(1000, 'L');
    EXPECT_EQ(stream.getCollectedText(), std::string(1000, 'L'));
}

TEST(TextStreamTest, AudioThreadWritesAllocateNothing)
{
    KATextStream stream("test");
    const ka::Symbol name("audio-proc");
    const ka::Path path("voice/osc");
    int allocations = -1;
    std::thread audio(
        [&]
        {
            KATextStream::AudioThreadScope scope;
            // The warm-up writes each kind of item once before counting, so the count covers only
            // the repeated writes that follow.
            stream << "warm-up " << 1 << 1.5f << name << path << std::setprecision(3) << "\n";
            const long before = velko::test::plainAllocationCount();
            for (int i = 0; i < 100; ++i)
                stream << std::setw(6) << "sig " << name << " n=" << 64 << " = "
                       << std::setprecision(4) << 0.25f << " at " << path << std::endl;
            // Written on the audio thread and read only after join, which orders this write before
            // the check.
            allocations = static_cast<int>(velko::test::plainAllocationCount() - before);
        });
    audio.join();
    EXPECT_EQ(allocations, 0);
    // The manipulators work on the audio path too: setw(6) pads "sig " to six characters and
    // precision 4 prints 0.25 unchanged.
    EXPECT_NE(stream.getCollectedText().find("  sig audio-proc n=64 = 0.25 at /voice/osc\n"),
              std::string::npos);
}

TEST(TextStreamTest, AudioAndOtherThreadsTogether)
{
    // Two audio threads write in bursts that fit the queue while another thread writes and
    // delivers; every item arrives once, none is lost. An audio thread starts its next burst
    // only when its last one has been shown: items are delivered in order, so one audio thread
    // held up between claiming a slot and filling it holds back the other's items too, and
    // waiting for a number of deliveries instead would let the other fill the queue.
    KATextStream stream("test");
    CollectingListener listener;
    stream.setListener(&listener);
    constexpr int kAudioThreads = 2;
    constexpr int kBursts = 20;
    constexpr int kBurst = 256;
    static_assert(kAudioThreads * kBurst <= KATextStream::kAudioQueueItems, "bursts fit");
    const char letters[kAudioThreads] = {'a', 'b'};
    // For each audio thread, how many of its letters the listener has shown so far; that thread
    // waits on this count before starting its next burst.
    std::atomic<int> shownCounts[kAudioThreads] = {};
    // The delivering thread keeps going until both audio threads have finished all their bursts.
    std::atomic<int> audioRunning{kAudioThreads};
    std::vector<std::thread> threads;
    for (int t = 0; t < kAudioThreads; ++t)
        threads.emplace_back(
            [&, t]
            {
                KATextStream::AudioThreadScope scope;
                const char item[2] = {letters[t], '\0'};
                for (int b = 0; b < kBursts; ++b)
                {
                    // Each burst is 256 one-letter items, and the bursts of both threads together
                    // fit kAudioQueueItems, as the static_assert checks.
                    for (int i = 0; i < kBurst; ++i) stream << item;
                    while (shownCounts[t].load() < (b + 1) * kBurst) std::this_thread::yield();
                }
                --audioRunning;
            });
    std::thread other(
        [&]
        {
            std::size_t counted = 0;
            while (audioRunning.load() > 0)
            {
                stream << "u";
                stream.flush();
                listener.display();
                // counted marks how far shown has been scanned, so each letter is counted exactly
                // once across passes.
                for (; counted < listener.shown.size(); ++counted)
                    for (int t = 0; t < kAudioThreads; ++t)
                        if (listener.shown[counted] == letters[t]) ++shownCounts[t];
            }
        });
    for (auto& th : threads) th.join();
    other.join();
    // A last display picks up anything delivered after the delivering thread's final pass.
    listener.display();
    stream.setListener(nullptr);

    const std::string& shown = listener.shown;
    EXPECT_EQ(std::count(shown.begin(), shown.end(), 'a'), kBursts * kBurst);
    EXPECT_EQ(std::count(shown.begin(), shown.end(), 'b'), kBursts * kBurst);
    // The absence of the overflow note shows that the queue never overflowed.
    EXPECT_EQ(shown.find("debug stream full"), std::string::npos);
    // Everything went to the listener, so the stream's own buffer holds no items.
    EXPECT_EQ(stream.getItemCount(), 0);
}

TEST(TextStreamTest, TheProcessStreamAndItsCapture)
{
    // debug() returns one stream, the same object on each call.
    EXPECT_EQ(&debug(), &debug());
    EXPECT_EQ(debug().getName(), "debug");
    {
        // While the capture exists, what debug() receives can be read from it: text reads the
        // captured text, and take reads it and empties it.
        velko::test::DebugCapture capture;
        debug() << "KAProcFactory::createProc: class " << ka::Symbol("nothing") << " not found!!";
        EXPECT_EQ(capture.text(), "KAProcFactory::createProc: class nothing not found!!");
        EXPECT_EQ(capture.take(), "KAProcFactory::createProc: class nothing not found!!");
        EXPECT_EQ(capture.text(), "");
        debug() << std::setprecision(2) << 1.2345f;
        // Precision 2 rounds 1.2345 to 1.2.
        EXPECT_EQ(capture.take(), "1.2");
    }
    velko::test::DebugCapture next;
    debug() << 1.2345f;
    // A new capture starts from the default format: the precision set inside the earlier capture
    // no longer applies, so 1.2345f prints with six significant digits.
    EXPECT_EQ(next.text(), "1.2345");
}

} // namespace
