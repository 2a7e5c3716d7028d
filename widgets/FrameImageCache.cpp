// The image bank's frames and instances.
#include "widgets/FrameImageCache.h"

#include "core/MathUtils.h"

#include <algorithm>
#include <cmath>

void KAFrameImageCache::setFrameSize(int width, int height)
{
    // Clamping comes before the rebuild, so each side ends up between 8 and 2048 pixels. A
    // requested width of 0 becomes 8, so frames are built whenever the frame count is positive.
    frameWidth_ = std::clamp(width, kMinFrameSide, kMaxFrameSide);
    frameHeight_ = std::clamp(height, kMinFrameSide, kMaxFrameSide);
    buildFrames();
}

void KAFrameImageCache::resetFrameCount()
{
    frameCount_ = kDefaultFrameCount;
    buildFrames();
}

void KAFrameImageCache::buildFrames()
{
    frames_.clear();
    // Each frame is made one pixel wider and taller than the frame size. drawInstances clips to
    // the unenlarged size, so that extra row and column never reach the screen.
    if (frameWidth_ > 0 && frameHeight_ > 0)
    {
        frames_.reserve(static_cast<size_t>(frameCount_));
        for (int i = 0; i < frameCount_; ++i)
            frames_.emplace_back(juce::Image::ARGB, frameWidth_ + 1, frameHeight_ + 1, true);
    }
    // The frames are new and blank, so every instance's record of its last frame is cleared.
    // Owners then see a change and redraw.
    markAllInstancesDirty();
}

const juce::Image& KAFrameImageCache::getFrame(int index) const
{
    if (index < 0 || index >= static_cast<int>(frames_.size())) return emptyImage_;
    return frames_[static_cast<size_t>(index)];
}

int KAFrameImageCache::getFrameIndexForValue(float value) const
{
    const int n = static_cast<int>(frames_.size());
    if (n == 0) return -1;
    // Limit in floating point first: a huge or NaN value must not reach the int conversion.
    const double scaled = static_cast<double>(n) * static_cast<double>(value);
    if (!(scaled > 0.0)) return 0;
    if (scaled >= static_cast<double>(n - 1)) return n - 1;
    return static_cast<int>(scaled);
}

void KAFrameImageCache::addInstance(const KAVec& position)
{
    Instance instance;
    instance.position = Vec2(position);
    instances_.push_back(instance);
}

bool KAFrameImageCache::setInstanceValue(int index, float value)
{
    if (!isValidInstance(index)) return false;
    Instance& instance = instances_[static_cast<size_t>(index)];
    const int frame = getFrameIndexForValue(value);
    // With no frames the chosen index is -1. A dirty instance also holds -1, so in that case the
    // call reports no change.
    const bool changed = frame != instance.lastSetFrame;
    instance.frameIndex = frame;
    instance.lastSetFrame = frame;
    return changed;
}

void KAFrameImageCache::markAllInstancesDirty()
{
    for (Instance& instance : instances_) instance.lastSetFrame = -1;
}

KARect KAFrameImageCache::getInstanceBounds(int index) const
{
    if (!isValidInstance(index)) return {};
    const Instance& instance = instances_[static_cast<size_t>(index)];
    return KARect(instance.position.x, instance.position.y, static_cast<float>(frameWidth_),
                  static_cast<float>(frameHeight_));
}

void KAFrameImageCache::drawInstances(juce::Graphics& g) const
{
    for (const Instance& instance : instances_)
    {
        const juce::Image& frame = getFrame(instance.frameIndex);
        if (instance.frameIndex < 0 || !frame.isValid()) continue;
        const int x = ka::saturatingFloatToInt(instance.position.x);
        const int y = ka::saturatingFloatToInt(instance.position.y);
        // The saved state restores the clip after each instance, on the continue path as well. An
        // instance lying wholly outside the current clip is skipped.
        juce::Graphics::ScopedSaveState state(g);
        if (!g.reduceClipRegion(x, y, frameWidth_, frameHeight_)) continue;
        g.drawImageAt(frame, x, y);
    }
}
