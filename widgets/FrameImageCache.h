// The image bank: equal-sized frame images drawn once by their owner, and placed instances that
// each show the frame a value from 0 to 1 chooses. Widgets that draw many small identical
// elements (step displays, patch-cord outlets) copy frames instead of redrawing every element.
#pragma once

#include "core/Geometry.h"

#include <juce_graphics/juce_graphics.h>

#include <vector>

class KAFrameImageCache
{
public:
    // Frame sides are limited to this range when set. The upper limit keeps one frame of a
    // runaway size from asking for gigabytes.
    static constexpr int kMinFrameSide = 8;
    static constexpr int kMaxFrameSide = 2048;
    // The frame count resetFrameCount restores.
    static constexpr int kDefaultFrameCount = 16;

    struct Instance
    {
        float value = 0.0f;    // not written by the cache; free for the owner
        int frameIndex = 0;    // the frame shown; -1 shows nothing
        int lastSetFrame = -1; // the frame the last setInstanceValue chose; -1 = not yet set
        Vec2 position;         // top-left in pixels
    };

    KAFrameImageCache() = default;

    // Limits each side to kMinFrameSide .. kMaxFrameSide, then rebuilds the frames.
    void setFrameSize(int width, int height);
    // Sets the number of frames the next buildFrames makes (a negative count makes none).
    void setFrameCount(int count) { frameCount_ = count < 0 ? 0 : count; }
    // Back to kDefaultFrameCount frames, rebuilt.
    void resetFrameCount();
    // Drops every frame and, when both sides are positive, makes frameCount transparent ARGB
    // images of (width + 1) x (height + 1) for the owner to draw into. Every instance then
    // reports a change at its next setInstanceValue.
    void buildFrames();

    int getFrameWidth() const { return frameWidth_; }
    int getFrameHeight() const { return frameHeight_; }
    int getFrameCount() const { return frameCount_; }
    // The number of frames actually built.
    int getNumFrames() const { return static_cast<int>(frames_.size()); }

    // The frame at the index, or the null empty image for an index outside the built frames.
    // The image shares its pixels with the cache: the owner draws into it with
    // juce::Graphics, which takes the image by const reference.
    const juce::Image& getFrame(int index) const;
    // -1 without frames; else the frame a value from 0 to 1 chooses, static_cast<int>(n x v)
    // limited to 0 .. n - 1. A NaN value chooses frame 0.
    int getFrameIndexForValue(float value) const;

    // Appends an instance at the position showing frame 0 until its value is set.
    void addInstance(const KAVec& position);
    void clearInstances() { instances_.clear(); }
    int getNumInstances() const { return static_cast<int>(instances_.size()); }
    // The instance at a valid index (the caller checks the index).
    const Instance& getInstance(int index) const { return instances_[static_cast<size_t>(index)]; }
    // Shows the frame the value chooses; true when that frame differs from the one last set.
    // False for an invalid index.
    bool setInstanceValue(int index, float value);
    // Makes the next setInstanceValue of every instance report a change.
    void markAllInstancesDirty();
    // (x, y, frame width, frame height) of a valid instance; the zero rect otherwise.
    KARect getInstanceBounds(int index) const;

    // Copies each instance's frame to its position (truncated to whole pixels), clipped to the
    // frame size.
    void drawInstances(juce::Graphics& g) const;

private:
    bool isValidInstance(int index) const
    {
        return index >= 0 && index < static_cast<int>(instances_.size());
    }

    std::vector<juce::Image> frames_;
    std::vector<Instance> instances_;
    juce::Image emptyImage_;
    int frameWidth_ = 0;
    int frameHeight_ = 0;
    int frameCount_ = 0;
};
