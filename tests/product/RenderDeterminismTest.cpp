// The product's output does not depend on how the host cuts it into blocks.
#include "ProductRender.h"
#include "support/UserFolder.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <string>
#include <thread>

namespace
{

TEST(RenderDeterminism, GivesTheSameSamplesAtEveryHostBlockSize)
{
    // Two seconds of the demo: chords and a melody on all four voices.
    velko::render::Performance demo = velko::test::demoPerformance(48000.0, 0.0);
    demo.length = 2 * 48000;
    const auto reference = velko::test::renderProduct(demo, 48000.0, 64);
    ASSERT_EQ(reference.left.size(), 96000u);
    EXPECT_GT(velko::test::peak(reference.left, 0, reference.left.size()), 0.1f);
    for (int blockSize : {1, 37, 100, 512})
    {
        SCOPED_TRACE(blockSize);
        const auto audio = velko::test::renderProduct(demo, 48000.0, blockSize);
        EXPECT_TRUE(audio.left == reference.left);
        EXPECT_TRUE(audio.right == reference.right);
    }
}

// Two instances that render at once on two threads give exactly what each gives alone: the
// audio thread of one changes nothing the other reads, not even what decides which of its procs
// the walk may pass over. Their patches differ, so that one's state leaking into the other shows.
TEST(RenderDeterminism, TwoInstancesOnTwoThreadsGiveWhatEachGivesAlone)
{
    velko::render::Performance demo = velko::test::demoPerformance(48000.0, 0.0);
    demo.length = 48000;
    const std::vector<std::pair<std::string, std::string>> dark = {{"filter_cutoff", "800"}};
    const auto alone = velko::test::renderProduct(demo, 48000.0, 64);
    const auto darkAlone = velko::test::renderProduct(demo, 48000.0, 100, dark);
    ASSERT_FALSE(alone.left == darkAlone.left);

    velko::render::StereoAudio together, darkTogether;
    std::thread first([&] { together = velko::test::renderProduct(demo, 48000.0, 64); });
    std::thread second([&]
                       { darkTogether = velko::test::renderProduct(demo, 48000.0, 100, dark); });
    first.join();
    second.join();
    EXPECT_TRUE(together.left == alone.left);
    EXPECT_TRUE(together.right == alone.right);
    EXPECT_TRUE(darkTogether.left == darkAlone.left);
    EXPECT_TRUE(darkTogether.right == darkAlone.right);
}

// A per-user folder of the test's own, with one MIDI program that closes the filter.
class ProgramUserFolder
{
public:
    ProgramUserFolder()
    {
        EXPECT_TRUE(velko::test::TemporaryUserFolder::writeFile(
                        folder_.getPresetsFolder().getChildFile("MIDI Programs"), "dark.kapreset",
                        "{\"filter_cutoff\": 800}")
                        .existsAsFile());
    }

private:
    velko::test::TemporaryUserFolder folder_{"velko-programs"};
};

// A MIDI program change is carried out at the first 64-sample chunk after it, whatever the block
// size: never before its sample, and within two chunks of it (one to finish the chunk that holds
// it, one of the output's latency).
TEST(RenderDeterminism, ProgramChangesTakeEffectAtTheSameSampleAtEveryBlockSize)
{
    const ProgramUserFolder programs;
    constexpr double kRate = 48000.0;
    constexpr int64_t kChange = 24017;
    velko::render::Performance plain;
    plain.events = {velko::render::noteOn(0, 57, 100), velko::render::noteOff(40000, 57)};
    plain.length = 48000;
    velko::render::Performance withProgram = plain;
    withProgram.events.insert(withProgram.events.begin() + 1,
                              velko::render::MIDIEvent{kChange, {0xC0, 0, 0}, 2});

    const auto unchanged = velko::test::renderProduct(plain, kRate, 64);
    const auto reference = velko::test::renderProduct(withProgram, kRate, 64);
    std::size_t first = 0;
    while (first < reference.left.size() && reference.left[first] == unchanged.left[first]) ++first;
    EXPECT_GE(first, static_cast<std::size_t>(kChange)) << "not before the program change";
    EXPECT_LE(first, static_cast<std::size_t>(kChange + 128)) << "nor late";

    for (int blockSize : {1, 37, 100, 512, 4096, 30000})
    {
        SCOPED_TRACE(blockSize);
        const auto audio = velko::test::renderProduct(withProgram, kRate, blockSize);
        EXPECT_TRUE(audio.left == reference.left);
        EXPECT_TRUE(audio.right == reference.right);
    }
}

} // namespace
