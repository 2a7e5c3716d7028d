// The demo's opening against a stored reference render, so that any change of the product's sound
// shows. Run with VELKO_GOLDEN=update to rewrite the reference after a deliberate change.
#include "ProductRender.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace
{

constexpr double kRate = 48000.0;
constexpr int kSeconds = 4;
// Every kStep-th frame is kept, left and right interleaved: 96000 floats, 384 kB.
constexpr int kStep = 4;
constexpr float kTolerance = 1e-5f;

std::string goldenPath()
{
    return velko::test::sourceDir() + "tests/golden/demo-48k-4s-every4th.f32";
}

// The reference frames of the render, as raw little-endian 32-bit floats.
std::vector<float> decimate(const velko::render::StereoAudio& audio)
{
    std::vector<float> frames;
    for (std::size_t i = 0; i < audio.left.size(); i += kStep)
    {
        frames.push_back(audio.left[i]);
        frames.push_back(audio.right[i]);
    }
    return frames;
}

TEST(GoldenRender, MatchesTheStoredOpeningOfTheDemo)
{
    velko::render::Performance demo = velko::test::demoPerformance(kRate, 0.0);
    demo.length = kSeconds * static_cast<int64_t>(kRate);
    // The session reseeds the engine's noise to 0 before it plays.
    const std::vector<float> frames = decimate(velko::test::renderProduct(demo, kRate, 512));
    ASSERT_EQ(frames.size(), 96000u);

    const char* mode = std::getenv("VELKO_GOLDEN");
    if (mode != nullptr && std::string(mode) == "update")
    {
        std::ofstream out(goldenPath(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(frames.data()),
                  static_cast<std::streamsize>(frames.size() * sizeof(float)));
        ASSERT_TRUE(out.good()) << "cannot write " << goldenPath();
        GTEST_SKIP() << "rewrote " << goldenPath();
    }

    std::ifstream in(goldenPath(), std::ios::binary);
    ASSERT_TRUE(in.good()) << "no reference at " << goldenPath()
                           << "; make it with VELKO_GOLDEN=update";
    std::vector<float> golden(frames.size());
    in.read(reinterpret_cast<char*>(golden.data()),
            static_cast<std::streamsize>(golden.size() * sizeof(float)));
    ASSERT_EQ(in.gcount(), static_cast<std::streamsize>(golden.size() * sizeof(float)));
    EXPECT_EQ(in.peek(), std::char_traits<char>::eof()) << "the reference is longer";

    int differing = 0;
    std::size_t first = 0;
    float largest = 0.0f;
    for (std::size_t i = 0; i < frames.size(); ++i)
    {
        const float d = std::abs(frames[i] - golden[i]);
        if (!(d <= kTolerance))
        {
            if (differing++ == 0) first = i;
            largest = std::max(largest, std::isnan(d) ? INFINITY : d);
        }
    }
    EXPECT_EQ(differing, 0) << "first at frame " << first / 2 * kStep << " ("
                            << (first % 2 == 0 ? "left" : "right") << "), largest difference "
                            << largest;
}

} // namespace
