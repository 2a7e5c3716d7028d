// Delay procs and their registration.
#include "procs/DelayProcs.h"

#include "core/DelayLineRuns.h"
#include "core/MathUtils.h"
#include "core/Path.h"
#include "core/SignalBlock.h"
#include "core/TextStream.h"
#include "dsp/SiblingLookup.h"

namespace
{
using ka::SignalBlock;

KAProcRegistryEntry<KAProcDelay> delayEntry("delay");
KAProcParam<KAProcDelay> delayLength("length");
KAProcParam<KAProcDelay> delayOrder("order");
KAProcInput<KAProcDelay> delayIn("in");
KAProcInput<KAProcDelay> delayDelay("delay");
KAProcOutput<KAProcDelay> delayOut("out");

KAProcRegistryEntry<KAProcDelayInput> delayInputEntry("delay_input");
KAProcParam<KAProcDelayInput> delayInputLength("length");
KAProcInput<KAProcDelayInput> delayInputIn("in");

KAProcRegistryEntry<KAProcDelayOutput> delayOutputEntry("delay_output");
KAProcParam<KAProcDelayOutput> delayOutputOrder("order");
KAProcParam<KAProcDelayOutput> delayOutputBackwards("backwards");
KAProcInput<KAProcDelayOutput> delayOutputTime("delay_time");
KAProcOutput<KAProcDelayOutput> delayOutputOut("out");

const ka::Symbol kLength("length");
const ka::Symbol kOrder("order");
const ka::Symbol kBackwards("backwards");

constexpr float kDefaultDelayLength = 1.0f;
constexpr float kDefaultDelayInputLength = 0.1f;

// Sizes a delay buffer for `seconds` at the rate: the smallest power of two at or above the
// truncated sample count (1 for counts up to 1). Contents survive when the size is unchanged.
// A size the signal cannot hold leaves one sample (mask 0) and gives memErr, so processing never
// meets a missing buffer.
int sizeBuffer(KASignal& buffer, int64_t& mask, float rate, float seconds)
{
    const int32_t n = ka::saturatingFloatToInt(rate * seconds, 0);
    int64_t length = 1;
    while (length < n) length <<= 1;
    if (length > KASignal::kMaxSize || buffer.setDims(static_cast<int>(length), 1, 1) == nullptr)
    {
        debug() << "delay: a buffer of " << length << " samples cannot be had\n";
        buffer.setDims(1, 1, 1);
        buffer.fill(0.0f);
        mask = 0;
        return KAProc::memErr;
    }
    mask = length - 1;
    return KAProc::OK;
}

// The buffer position `offset` samples before `position`, wrapped by the mask; any offset is
// safe, negative ones read ahead.
inline int64_t behind(int64_t position, int32_t offset, int64_t mask)
{
    const uint64_t p = static_cast<uint64_t>(position) - static_cast<uint64_t>(int64_t{offset});
    return static_cast<int64_t>(p & static_cast<uint64_t>(mask));
}
} // namespace

KAProcDelay::KAProcDelay()
{
    info_.setParamProperty(kLength, KAProperty(kDefaultDelayLength));
    info_.setParamProperty(kOrder, KAProperty(0.0f));
}

int KAProcDelay::resize()
{
    return sizeBuffer(buffer_, mask_, getContextSampleRate(), getFloatParam(kLength));
}

void KAProcDelay::process()
{
    const float rate = getContextSampleRate();
    const float* x = in(1).getData();
    const float* delay = in(2).getData();
    float* y = out(1).getData();
    float* buffer = buffer_.getData();
    int64_t w = writeIndex_;
    for (int i = 0; i < SignalBlock::kSize; ++i)
    {
        w &= mask_;
        buffer[w] = x[i];
        const int32_t d = ka::saturatingFloatToInt(rate * delay[i], 0);
        y[i] = buffer[behind(w, d, mask_)];
        ++w;
    }
    writeIndex_ = w;
}

void KAProcDelay::clear()
{
    buffer_.fill(0.0f);
    writeIndex_ = 0;
}

KAProcDelayInput::KAProcDelayInput()
{
    info_.setParamProperty(kLength, KAProperty(kDefaultDelayInputLength));
}

int KAProcDelayInput::resize()
{
    return sizeBuffer(buffer_, mask_, getContextSampleRate(), getFloatParam(kLength));
}

void KAProcDelayInput::process()
{
    const float* x = in(1).getData();
    float* buffer = buffer_.getData();
    if (mask_ >= SignalBlock::kSize - 1)
    {
        // A ring of a block or more takes the block as one run, or two where it wraps.
        const int64_t start = writeIndex_ & mask_;
        ka::writeRingRun(buffer, mask_, start, x);
        writeIndex_ = ka::ringIndexAfterRun(mask_, start);
        return;
    }
    int64_t w = writeIndex_;
    for (int i = 0; i < SignalBlock::kSize; ++i)
    {
        w &= mask_;
        buffer[w] = x[i];
        ++w;
    }
    writeIndex_ = w;
}

void KAProcDelayInput::clear()
{
    buffer_.fill(0.0f);
    writeIndex_ = 0;
}

KAProcDelayOutput::KAProcDelayOutput()
{
    info_.setParamProperty(kOrder, KAProperty(0.0f));
    info_.setParamProperty(kBackwards, KAProperty(0.0f));
}

int KAProcDelayOutput::resize()
{
    ka::Path path;
    KAProc* found = ka::findSiblingByNamePrefix(*this, path);
    if (auto* input = dynamic_cast<const KAProcDelayInput*>(found))
        source_ = input;
    else if (found != nullptr)
        debug() << "KAProcDelayOutput::doParams: " << path << " is not a delay_input\n";
    else
        debug() << "KAProcDelayOutput::doParams: couldn't find delay proc " << path << "\n";
    readBackwards();
    return OK;
}

void KAProcDelayOutput::readBackwards()
{
    setParamsChanged(false);
    const KADSPContext* context = getContext();
    const bool backwards = !(getFloatParam(kBackwards) == 0.0f); // a NaN counts as set
    minimumOffset_ = backwards && context != nullptr ? context->getVectorSize() : 0;
}

void KAProcDelayOutput::process()
{
    if (getParamsChanged()) readBackwards();
    float* y = out(1).getData();
    const KASignal* buffer = source_ != nullptr ? &source_->getBuffer() : nullptr;
    if (buffer == nullptr || buffer->getData() == nullptr)
    {
        SignalBlock().store(y);
        return;
    }
    // The mask is taken from the buffer as it is now, so it always matches the buffer's size.
    const int64_t mask = buffer->getWidth() - 1;
    const float* data = buffer->getData();
    const float rate = getContextSampleRate();
    const float* time = in(1).getData();
    const float d = static_cast<float>(minimumOffset_);
    int64_t counter = counter_;
    if (in(1).isSettled())
    {
        // A settled time: one offset for the whole block.
        const float e = rate * in(1).getSettledValue() - d;
        const float m = d > e ? d : e;
        const int32_t offset = ka::saturatingFloatToInt(m, minimumOffset_);
        if (mask >= SignalBlock::kSize - 1)
        {
            // Consecutive samples of a ring of a block or more: one run, or two where it wraps.
            ka::readRingRun(data, mask, behind(counter, offset, mask), y);
            counter_ = counter + SignalBlock::kSize;
            return;
        }
        for (int i = 0; i < SignalBlock::kSize; ++i)
        {
            y[i] = data[behind(counter, offset, mask)];
            ++counter;
        }
        counter_ = counter;
        return;
    }
    for (int i = 0; i < SignalBlock::kSize; ++i)
    {
        const float e = rate * time[i] - d;
        const float m = d > e ? d : e;
        // A NaN time reads at the shortest delay.
        const int32_t offset = ka::saturatingFloatToInt(m, minimumOffset_);
        y[i] = data[behind(counter, offset, mask)];
        ++counter;
    }
    counter_ = counter;
}
