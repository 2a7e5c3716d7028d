// The ramp arithmetic of ka::LinearGlide.
#include "core/LinearGlide.h"

#include "core/MathUtils.h"

#include <algorithm>

namespace
{
// (i + 1) / 64 for i = 0 ... 63: one block's share of a vector-long ramp.
struct RampTable
{
    float v[ka::SignalBlock::kSize] = {};
    constexpr RampTable()
    {
        for (int i = 0; i < ka::SignalBlock::kSize; ++i) v[i] = static_cast<float>(i + 1) / 64.0f;
    }
};
constexpr RampTable kRamp;
} // namespace

namespace ka
{

LinearGlide::LinearGlide()
    : glideTime_(0.01f), target_(0.0f), sampleRate_(0.0f), inverseVectors_(1.0f), vectors_(1),
      counter_(0)
{
}

void LinearGlide::updateVectors()
{
    // 0.015625 is 1/64, one vector's worth of samples. At 48000 Hz and 0.01 s, 480 / 64 = 7.5
    // truncates to 7 vectors. A zero rate, a negative time or NaN gives at most 0, which max lifts
    // to 1.
    vectors_ = std::max(1, saturatingFloatToInt(sampleRate_ * glideTime_ * 0.015625f));
    inverseVectors_ = 1.0f / static_cast<float>(vectors_);
}

void LinearGlide::setSampleRate(float sampleRate)
{
    sampleRate_ = sampleRate;
    updateVectors();
}

void LinearGlide::setGlideTime(float seconds)
{
    glideTime_ = seconds;
    updateVectors();
}

void LinearGlide::setTarget(float value)
{
    target_ = value;
    // Setting counter_ to vectors_ sends the next call into the first-block branch, which takes
    // its slope from whatever was last output.
    counter_ = vectors_;
}

SignalBlock LinearGlide::operator()()
{
    if (counter_ <= 0) return SignalBlock(target_);
    if (counter_ == vectors_)
    {
        const float start = current_.v[SignalBlock::kSize - 1];
        const float dy = (target_ - start) * inverseVectors_;
        step_ = SignalBlock(dy);
        // Start 0, target 1, two vectors: dy = 0.5, so this block rises to 0.5 and the next,
        // adding step_, ends at 1.
        for (int i = 0; i < SignalBlock::kSize; ++i) current_.v[i] = start + dy * kRamp.v[i];
    }
    else
    {
        current_ += step_;
    }
    --counter_;
    return current_;
}

} // namespace ka
