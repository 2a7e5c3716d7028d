// Change lists: collecting timed changes and rendering their glides.
#include "dsp/ChangeList.h"

#include "core/MathUtils.h"

#include <algorithm>

KAChangeList::KAChangeList()
    : capacity_(0), count_(0), glideTime_(0.01f), sampleRate_(44100), glideLength_(441),
      inverseGlideLength_(1.0f / 441.0f), countdown_(0), value_(0.0f), glideStart_(0.0f),
      glideTarget_(0.0f)
{
}

int KAChangeList::setDims(int capacity)
{
    // The count is dropped first, so a failed resize leaves an empty list. Because the capacity is
    // then 0, addChange keeps nothing afterwards.
    count_ = 0;
    const bool ok = capacity >= 0 && values_.setDims(capacity, 1, 1) != nullptr &&
                    times_.setDims(capacity, 1, 1) != nullptr;
    capacity_ = ok ? capacity : 0;
    return ok ? 0 : 1;
}

void KAChangeList::addChange(float value, int time)
{
    if (count_ >= capacity_) return;
    values_(count_) = value;
    // Times are kept as floats in a one-row signal and are turned back into ints when the list is
    // rendered.
    times_(count_) = static_cast<float>(time);
    ++count_;
}

void KAChangeList::zero()
{
    count_ = 0;
    if (capacity_ >= 1) addChange(0.0f, 0);
}

void KAChangeList::setGlideTime(float seconds)
{
    glideTime_ = seconds;
    calcGlide();
}

void KAChangeList::setSampleRate(int rate)
{
    sampleRate_ = rate;
    calcGlide();
}

void KAChangeList::calcGlide()
{
    // Both factors may come from parameters: saturate, and a NaN product is a one-sample glide.
    const int32_t newLength = std::max<int32_t>(
        1, ka::saturatingFloatToInt(static_cast<float>(sampleRate_) * glideTime_));
    // For example, a countdown of 220 out of 441 with a new length of 882 gives a countdown of
    // about 440, so a glide that is half done stays half done.
    const float progress = static_cast<float>(countdown_) / static_cast<float>(glideLength_);
    countdown_ = ka::saturatingFloatToInt(progress * static_cast<float>(newLength));
    glideLength_ = newLength;
    inverseGlideLength_ = 1.0f / static_cast<float>(newLength);
}

float KAChangeList::glideStep()
{
    if (countdown_ > 0)
    {
        --countdown_;
        // Each step moves (length - countdown) / length of the way from start to target. The first
        // step after a change goes 1/length of the way, and the step that reaches countdown 0
        // lands on the target.
        value_ = glideStart_ + static_cast<float>(glideLength_ - countdown_) * inverseGlideLength_ *
                                   (glideTarget_ - glideStart_);
    }
    return value_;
}

void KAChangeList::writeToSignal(KASignal& out, int frames)
{
    const int end = std::max(0, std::min(frames, out.getWidth()));
    // With no changes and no glide running, the chunk holds the current value throughout.
    if (count_ == 0 && countdown_ <= 0)
    {
        out.fill(value_);
        return;
    }
    // The samples below change within the chunk, or may.
    out.clearSettled();
    float* o = out.getData();
    if (count_ == 0)
    {
        for (int i = 0; i < end; ++i) o[i] = glideStep();
        return;
    }

    int pos = 0;
    int previousTime = -1;
    float previousValue = 0.0f;
    for (int j = 0; j < count_; ++j)
    {
        const int t = ka::saturatingFloatToInt(times_(j));
        // A change at or past the rendered end stops the loop. Clearing the count at the end then
        // drops it along with any later ones.
        if (t >= end) break;
        for (; pos < t; ++pos) o[pos] = glideStep();
        const float v = values_(j);
        // For example, take changes to 0 and to 1, both at 10. The first pass glides samples 0 to
        // 9 and starts a glide to 0. The second overwrites o[9] with 0, writes 1 at o[10] and
        // resumes at 11.
        if (t == previousTime)
        {
            // Two changes at one instant: the first is seen for exactly one sample.
            if (t > 0)
            {
                o[t - 1] = previousValue;
                o[t] = v;
                pos = t + 1;
            }
            else if (t == 0)
            {
                o[0] = previousValue;
                if (end > 1) o[1] = v;
                pos = 2;
            }
        }
        // The new glide starts from the last rendered value, not from the previous target, so a
        // change in the middle of a glide carries on without a jump.
        glideStart_ = value_;
        glideTarget_ = v;
        countdown_ = glideLength_;
        previousValue = v;
        previousTime = t;
    }
    for (; pos < end; ++pos) o[pos] = glideStep();
    count_ = 0;
}
