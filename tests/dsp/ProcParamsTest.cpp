// Tests of the parameter store behind every proc: name lists, the hand-over of texts and signals
// to the processing thread, and values set from another thread while that thread reads.
#include "dsp/ProcParams.h"
#include "support/AllocationHooks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace
{

// A list with the names given.
void fill(KANameList& list, std::initializer_list<const char*> names)
{
    for (const char* n : names) list.append(ka::Symbol(n));
}

TEST(NameList, AppendFindAndOrder)
{
    KANameList list;
    EXPECT_TRUE(list.empty());
    fill(list, {"attack", "decay", "attack"});
    EXPECT_EQ(list.size(), 3);
    EXPECT_EQ(list.indexOf(ka::Symbol("attack")), 0); // the first position
    EXPECT_EQ(list.indexOf(ka::Symbol("decay")), 1);
    EXPECT_EQ(list.indexOf(ka::Symbol("sustain")), -1);
    EXPECT_EQ(list[2], ka::Symbol("attack"));
    EXPECT_EQ(list[3], ka::Symbol());
    EXPECT_EQ(list[-1], ka::Symbol());
    EXPECT_EQ(list.findOrAppend(ka::Symbol("decay")), 1);
    EXPECT_EQ(list.findOrAppend(ka::Symbol("sustain")), 3);
    EXPECT_EQ(list.size(), 4);

    // Past the first chunks: names keep their positions.
    for (int i = 0; i < 300; ++i) list.append(ka::Symbol(("n" + std::to_string(i)).c_str()));
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(list.indexOf(ka::Symbol(("n" + std::to_string(i)).c_str())), i + 4) << i;
}

#if VELKO_TEST_COUNTS_LOCKS
// Host parameter writes on the audio thread look up names that a proc with open-ended parameter
// names has listed long ago: only appending a new name may wait for the list's lock.
TEST(NameList, FindingAListedNameTakesNoLock)
{
    KANameList list;
    fill(list, {"rate", "steps"});
    const ka::Symbol rate("rate"), steps("steps"), glide("glide"); // interning may lock
    const long before = velko::test::lockCount();
    EXPECT_EQ(list.findOrAppend(steps), 1);
    EXPECT_EQ(list.findOrAppend(rate), 0);
    EXPECT_EQ(velko::test::lockCount() - before, 0);
    EXPECT_EQ(list.findOrAppend(glide), 2);
    EXPECT_GE(velko::test::lockCount() - before, 1);
}
#endif

// Threads that add the same new names at once agree on their positions, and each name is
// listed once.
TEST(NameList, ConcurrentFindOrAppendListsEachNameOnce)
{
    constexpr int kNames = 200;
    std::vector<ka::Symbol> names;
    for (int i = 0; i < kNames; ++i) names.emplace_back(("race" + std::to_string(i)).c_str());
    KANameList list;
    std::vector<std::vector<int>> seen(4, std::vector<int>(kNames, -1));
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < seen.size(); ++t)
        threads.emplace_back(
            [&, t]
            {
                for (int i = 0; i < kNames; ++i)
                    seen[t][static_cast<std::size_t>(i)] =
                        list.findOrAppend(names[static_cast<std::size_t>(i)]);
            });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(list.size(), kNames);
    for (int i = 0; i < kNames; ++i)
    {
        const int position = list.indexOf(names[static_cast<std::size_t>(i)]);
        ASSERT_GE(position, 0);
        for (const auto& positions : seen)
            EXPECT_EQ(positions[static_cast<std::size_t>(i)], position);
    }
}

TEST(ParamStore, UnlistedNamesAndDefaults)
{
    KANameList names;
    fill(names, {"in"});
    KAParamStore store(names);
    const ka::Symbol in("in"), other("other");
    EXPECT_EQ(store.get(in).getType(), KAProperty::kUndefined);
    EXPECT_EQ(store.getFloat(in), 0.0f);
    store.set(other, KAProperty(1.0f));
    store.set(other, KAProperty(ka::Text("t")));
    EXPECT_EQ(store.get(other).getType(), KAProperty::kUndefined);
    EXPECT_EQ(store.getFloat(other), 0.0f);
    EXPECT_EQ(store.getText(other), ka::Text());
    EXPECT_EQ(&store.getSignal(other), &KAProperty::getNullSignal());
}

TEST(ParamStore, TheProcessingThreadSeesTheNewestValue)
{
    KANameList names;
    fill(names, {"scale"});
    KAParamStore store(names);
    const ka::Symbol scale("scale");

    // Two values before a read: the first is dropped, the second read.
    store.set(scale, KAProperty(ka::Text("first scale, long enough for the heap")));
    store.set(scale, KAProperty(ka::Text("second scale, long enough for the heap")));
    const ka::Text& seen = store.getText(scale);
    EXPECT_EQ(seen, ka::Text("second scale, long enough for the heap"));
    // Reading again without a change gives the same object.
    EXPECT_EQ(&store.getText(scale), &seen);

    // A new value replaces it at the next read; the old box is freed off this thread later.
    store.set(scale, KAProperty(ka::Text("third")));
    EXPECT_EQ(store.getText(scale), ka::Text("third"));
    store.set(scale, KAProperty(KASignal{4.0f, 5.0f}));
    EXPECT_EQ(store.getSignal(scale), (KASignal{4.0f, 5.0f}));
    EXPECT_EQ(store.getText(scale), ka::Text());
    store.collectRetired();
    EXPECT_EQ(store.get(scale).getSignalValue(), (KASignal{4.0f, 5.0f}));
}

// The text written for number k: its digits repeated, long enough to live on the heap.
std::string textFor(int k)
{
    std::string s;
    while (s.size() < 40) s += std::to_string(k) + ":";
    return s;
}

TEST(ParamStore, ValuesSetFromAnotherThreadAreNeverTornOrFreedWhileRead)
{
    KANameList names;
    fill(names, {"gain", "scale", "matrix"});
    KAParamStore store(names);
    const ka::Symbol gain("gain"), scale("scale"), matrix("matrix");
    constexpr int kWrites = 20000;
    std::atomic<bool> done{false};

    std::thread writer(
        [&]
        {
            for (int k = 1; k <= kWrites; ++k)
            {
                store.set(gain, KAProperty(static_cast<float>(k)));
                if (k % 8 == 0) store.set(scale, KAProperty(ka::Text(textFor(k).c_str())));
                if (k % 8 == 4)
                {
                    KASignal s(200, 1, 1); // on the heap
                    s.fill(static_cast<float>(k));
                    store.set(matrix, KAProperty(s));
                }
            }
            done = true;
        });

    float lastGain = 0.0f;
    int reads = 0;
    while (!done.load() || reads < 100)
    {
        ++reads;
        const float g = store.getFloat(gain);
        ASSERT_GE(g, lastGain); // the writer only counts up
        ASSERT_EQ(g, static_cast<float>(static_cast<int>(g)));
        lastGain = g;

        const ka::Text& t = store.getText(scale);
        if (t.lengthInBytes() > 0)
        {
            const std::string text(t.getText());
            const int k = std::stoi(text);
            ASSERT_EQ(text, textFor(k));
        }
        const KASignal& s = store.getSignal(matrix);
        if (s.getWidth() == 200)
        {
            ASSERT_EQ(s.getMin(), s.getMax());
            ASSERT_EQ(static_cast<int>(s.getMin()) % 8, 4);
        }
    }
    writer.join();
    EXPECT_EQ(store.getFloat(gain), static_cast<float>(kWrites));
    EXPECT_EQ(std::string(store.getText(scale).getText()), textFor(kWrites));
    EXPECT_EQ(store.getSignal(matrix)(0), static_cast<float>(kWrites - 4));
}

} // namespace
