// The ring sizing and per-sample reads of ka::IntegerDelay.
#include "voice/IntegerDelay.h"

#include "core/MathUtils.h"

namespace ka
{

bool IntegerDelay::setMaxTime(float seconds)
{
    const int32_t n = saturatingFloatToInt(seconds * sampleRate_);
    int bits = 0;
    while (bits <= KASignal::kMaxSizeBits && (int64_t{1} << bits) < n) ++bits;
    if (bits > KASignal::kMaxSizeBits)
    {
        buffer_ = KASignal();
        mask_ = 0;
        return false;
    }
    const int length = 1 << bits;
    if (buffer_.getWidth() != length || buffer_.getHeight() != 1 || buffer_.getDepth() != 1)
        buffer_.setDims(length, 1, 1);
    if (buffer_.getSize() != length)
    {
        mask_ = 0;
        return false;
    }
    mask_ = static_cast<uint32_t>(length - 1);
    writeIndex_ &= mask_;
    return true;
}

SignalBlock IntegerDelay::operator()(const SignalBlock& in, const SignalBlock& delaySeconds)
{
    SignalBlock out;
    if (mask_ == 0) return out;
    float* data = buffer_.getData();
    uint32_t w = writeIndex_;
    for (int i = 0; i < SignalBlock::kSize; ++i)
    {
        w &= mask_;
        data[w] = in[i];
        const auto d = static_cast<uint32_t>(saturatingFloatToInt(delaySeconds[i] * sampleRate_));
        out[i] = data[(w - d) & mask_];
        ++w;
    }
    writeIndex_ = w;
    return out;
}

void IntegerDelay::clear()
{
    buffer_.fill(0.0f);
}

} // namespace ka
