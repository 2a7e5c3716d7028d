// The product's output does not depend on how the host cuts it into blocks.
#include "ProductRender.h"

#include <gtest/gtest.h>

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

} // namespace
