// The image bank: frame sizes and counts, the frame a value chooses, instance change reports and
// the copying of frames to their instances.
#include "widgets/FrameImageCache.h"
#include "support/SpecialFloats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{

// A cache of the default 16 frames of 10 x 10 pixels.
KAFrameImageCache makeCache()
{
    KAFrameImageCache cache;
    cache.setFrameSize(10, 10);
    cache.resetFrameCount();
    return cache;
}

} // namespace

TEST(FrameImageCache, StartsEmpty)
{
    KAFrameImageCache cache;
    EXPECT_EQ(cache.getNumFrames(), 0);
    EXPECT_EQ(cache.getFrameCount(), 0);
    EXPECT_EQ(cache.getFrameIndexForValue(0.5f), -1);
    EXPECT_FALSE(cache.getFrame(0).isValid());
    EXPECT_FALSE(cache.setInstanceValue(0, 0.5f));
    EXPECT_EQ(cache.getInstanceBounds(0), KARect());
}

TEST(FrameImageCache, FrameSidesAreLimited)
{
    struct Case
    {
        int width, height, expectWidth, expectHeight;
    } cases[] = {
        {4, 20000, 8, 2048}, // both limits
        {10, 12, 10, 12},    // inside
        {0, -5, 8, 8},       // zero and negative sides become the minimum
        {2048, 2049, 2048, 2048},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        KAFrameImageCache cache;
        cache.setFrameCount(2);
        cache.setFrameSize(c.width, c.height);
        EXPECT_EQ(cache.getFrameWidth(), c.expectWidth);
        EXPECT_EQ(cache.getFrameHeight(), c.expectHeight);
        ASSERT_EQ(cache.getNumFrames(), 2);
        // A frame is one pixel larger than the frame size, for strokes on the far edges.
        EXPECT_EQ(cache.getFrame(1).getWidth(), c.expectWidth + 1);
        EXPECT_EQ(cache.getFrame(1).getHeight(), c.expectHeight + 1);
        EXPECT_EQ(cache.getFrame(1).getFormat(), juce::Image::ARGB);
        EXPECT_EQ(cache.getFrame(1).getPixelAt(3, 3).getARGB(), 0u);
    }
}

TEST(FrameImageCache, CountsBelowOneBuildNoFrames)
{
    KAFrameImageCache cache;
    for (int count : {0, -3})
    {
        cache.setFrameCount(count);
        cache.setFrameSize(10, 10);
        EXPECT_EQ(cache.getNumFrames(), 0);
        EXPECT_EQ(cache.getFrameIndexForValue(1.0f), -1);
    }
}

TEST(FrameImageCache, FrameIndexOutsideTheFramesGivesTheEmptyImage)
{
    KAFrameImageCache cache = makeCache();
    for (int index : {-1, -100, 16, 1000})
    {
        SCOPED_TRACE(index);
        EXPECT_FALSE(cache.getFrame(index).isValid());
    }
    EXPECT_TRUE(cache.getFrame(0).isValid());
    EXPECT_TRUE(cache.getFrame(15).isValid());
}

TEST(FrameImageCache, ValueChoosesFrame)
{
    KAFrameImageCache cache = makeCache();
    struct Case
    {
        float value;
        int frame;
    } cases[] = {
        {0.0f, 0},  {0.5f, 8},  {1.0f, 15}, {0.99f, 15}, {0.0624f, 0}, {0.0625f, 1},
        {-0.5f, 0}, {2.0f, 15}, {kInf, 15}, {-kInf, 0},  {kNaN, 0},    {1e30f, 15},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(cache.getFrameIndexForValue(c.value), c.frame);
    }
}

TEST(FrameImageCache, InstancesReportOnlyChangesOfFrame)
{
    KAFrameImageCache cache = makeCache();
    cache.addInstance(Vec2(5.0f, 7.0f));
    cache.addInstance(Vec2(20.0f, 7.0f));
    ASSERT_EQ(cache.getNumInstances(), 2);
    EXPECT_EQ(cache.getInstance(0).frameIndex, 0);
    EXPECT_EQ(cache.getInstance(0).lastSetFrame, -1);

    EXPECT_TRUE(cache.setInstanceValue(0, 0.0f));   // first set always reports
    EXPECT_FALSE(cache.setInstanceValue(0, 0.01f)); // same frame 0
    EXPECT_TRUE(cache.setInstanceValue(0, 1.0f));
    EXPECT_EQ(cache.getInstance(0).frameIndex, 15);
    EXPECT_FALSE(cache.setInstanceValue(0, 0.999f));

    cache.markAllInstancesDirty();
    EXPECT_TRUE(cache.setInstanceValue(0, 1.0f));
    // Rebuilding the frames (new size) marks the instances too: their pictures are gone.
    cache.setFrameSize(12, 12);
    EXPECT_TRUE(cache.setInstanceValue(0, 1.0f));

    for (int index : {-1, 2})
    {
        SCOPED_TRACE(index);
        EXPECT_FALSE(cache.setInstanceValue(index, 0.5f));
        EXPECT_EQ(cache.getInstanceBounds(index), KARect());
    }
    EXPECT_EQ(cache.getInstanceBounds(1), KARect(20.0f, 7.0f, 12.0f, 12.0f));

    cache.clearInstances();
    EXPECT_EQ(cache.getNumInstances(), 0);
}

TEST(FrameImageCache, DrawsEachInstanceFrameClippedToTheFrameSize)
{
    KAFrameImageCache cache;
    cache.setFrameCount(2);
    cache.setFrameSize(8, 8);
    // Frame 0 red, frame 1 blue, each filling its whole image including the extra pixel row.
    {
        juce::Graphics g(cache.getFrame(0));
        g.fillAll(juce::Colours::red);
    }
    {
        juce::Graphics g(cache.getFrame(1));
        g.fillAll(juce::Colours::blue);
    }
    cache.addInstance(Vec2(2.7f, 3.2f)); // drawn at (2, 3)
    cache.addInstance(Vec2(20.0f, 0.0f));
    cache.addInstance(Vec2(30.0f, 0.0f));
    cache.setInstanceValue(1, 1.0f);
    cache.setInstanceValue(2, 0.0f);
    // Without frames an instance's value chooses frame -1, which shows nothing.
    KAFrameImageCache none;
    none.addInstance(Vec2(0.0f, 0.0f));
    none.setInstanceValue(0, 0.5f);
    EXPECT_EQ(none.getInstance(0).frameIndex, -1);

    juce::Image canvas(juce::Image::ARGB, 50, 20, true);
    {
        juce::Graphics g(canvas);
        cache.drawInstances(g);
        none.drawInstances(g);
    }
    struct Probe
    {
        int x, y;
        juce::uint32 argb;
    } probes[] = {
        {2, 3, 0xffff0000},  {9, 10, 0xffff0000}, // inside the first instance
        {10, 10, 0},         {1, 3, 0},           // the extra frame pixel is clipped away
        {2, 11, 0},          {0, 0, 0},
        {20, 0, 0xff0000ff}, {27, 7, 0xff0000ff}, // second instance shows frame 1
        {30, 0, 0xffff0000},                      // third instance set to frame 0
    };
    for (const Probe& p : probes)
    {
        SCOPED_TRACE(testing::Message() << p.x << ", " << p.y);
        EXPECT_EQ(canvas.getPixelAt(p.x, p.y).getARGB(), p.argb);
    }
}
