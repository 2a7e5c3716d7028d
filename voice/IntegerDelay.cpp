// The ring sizing and per-sample reads of ka::IntegerDelay.
#include "voice/IntegerDelay.h"

#include "core/MathUtils.h"

#include <cstdint>
#include <cstring>

#include "core/Simd.h"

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

void IntegerDelay::run(const SignalBlock& in, const SignalBlock& delaySeconds, SignalBlock& out)
{
    constexpr int kSize = SignalBlock::kSize;
    if (mask_ == 0)
    {
        out = SignalBlock();
        return;
    }
    float* data = buffer_.getData();
    uint32_t w = writeIndex_;
    alignas(16) int32_t delay[kSize];
    // saturatingFloatToInt a register at a time: the conversion gives INT32_MIN for NaN and for
    // everything out of range, which is then put right (2^31 and above give INT32_MAX, NaN 0).
    // Whether every sample has the first one's delay is noted on the way.
    using F = simd::Floats<simd::kBaseLanes>;
    using I = simd::Ints<simd::kBaseLanes>;
    const F rate(sampleRate_);
    const auto delayAt = [&](int i)
    {
        const F x = F::load(delaySeconds.v + i) * rate;
        const F converted = simd::asFloats(simd::toInts(x));
        const F limited =
            simd::select(x >= F(2147483648.0f), simd::asFloats(I(INT32_MAX)), converted);
        const I d = simd::asInts(simd::select(x == x, limited, F(0.0f)));
        d.store(delay + i);
        return d;
    };
    const I firstDelays = delayAt(0);
    const I first(simd::lane0(firstDelays));
    auto same = firstDelays == first;
    for (int i = simd::kBaseLanes; i < kSize; i += simd::kBaseLanes)
        same = same & (delayAt(i) == first);
    const bool uniform = simd::all(same);
    if (mask_ < static_cast<uint32_t>(kSize - 1))
    {
        // A ring shorter than a block: sample by sample, as later samples overwrite earlier ones.
        for (int i = 0; i < kSize; ++i)
        {
            w &= mask_;
            data[w] = in[i];
            out[i] = data[(w - static_cast<uint32_t>(delay[i])) & mask_];
            ++w;
        }
        writeIndex_ = w;
        return;
    }
    // The reads first, then the block's writes, so that no read waits on a store. Writing and
    // reading sample by sample, a read back (modulo the ring) no further than its own place in
    // the block gets that sample of this block's input; any other read gets what the ring held
    // before the block (a slot that a later sample writes is read before that write).
    w &= mask_;
    if (uniform)
    {
        // One delay for the whole block (a steady pitch): the samples before it come from the
        // ring in one run (wrapping at its end), the rest from this block's input.
        const uint32_t back = static_cast<uint32_t>(delay[0]) & mask_;
        const uint32_t fromRing = back < static_cast<uint32_t>(kSize) ? back : kSize;
        const uint32_t start = w - back;
        for (uint32_t i = 0; i < fromRing; ++i) out[i] = data[(start + i) & mask_];
        for (uint32_t i = fromRing; i < static_cast<uint32_t>(kSize); ++i) out[i] = in[i - back];
    }
    else
    {
        for (int i = 0; i < kSize; ++i)
        {
            const uint32_t back = static_cast<uint32_t>(delay[i]) & mask_;
            const uint32_t place = static_cast<uint32_t>(i);
            out[i] = back <= place ? in[place - back] : data[(w + place - back) & mask_];
        }
    }
    writeBlock(in, false);
}

void IntegerDelay::write(const SignalBlock& in)
{
    if (mask_ == 0) return;
    if (mask_ < static_cast<uint32_t>(SignalBlock::kSize - 1))
    {
        float* data = buffer_.getData();
        uint32_t w = writeIndex_;
        for (int i = 0; i < SignalBlock::kSize; ++i)
        {
            w &= mask_;
            data[w] = in[i];
            ++w;
        }
        writeIndex_ = w;
        return;
    }
    writeBlock(in, true);
}

void IntegerDelay::writeBlock(const SignalBlock& in, bool bypassCache)
{
    constexpr int kSize = SignalBlock::kSize;
    float* data = buffer_.getData();
    const uint32_t w = writeIndex_ & mask_;
    const uint32_t length = mask_ + 1;
    const uint32_t first = length - w < static_cast<uint32_t>(kSize) ? length - w : kSize;
#if VELKO_SSE2
    // Writes that nothing reads soon (a long ring only written) go past the caches, which the
    // whole ring streaming through would otherwise fill.
    if (bypassCache && first == static_cast<uint32_t>(kSize) &&
        reinterpret_cast<std::uintptr_t>(data + w) % 16 == 0)
    {
        for (int i = 0; i < kSize; i += 4) _mm_stream_ps(data + w + i, _mm_load_ps(in.v + i));
        writeIndex_ = ((w + kSize - 1) & mask_) + 1;
        return;
    }
#else
    (void)bypassCache;
#endif
    std::memcpy(data + w, in.v, first * sizeof(float));
    std::memcpy(data, in.v + first, (kSize - first) * sizeof(float));
    writeIndex_ = ((w + kSize - 1) & mask_) + 1;
}

void IntegerDelay::clear()
{
    buffer_.fill(0.0f);
}

} // namespace ka
