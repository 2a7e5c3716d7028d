// The ring sizing and per-sample reads of ka::IntegerDelay.
#include "voice/IntegerDelay.h"

#include "core/MathUtils.h"

#include <cstdint>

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

SignalBlock IntegerDelay::operator()(const SignalBlock& in, const SignalBlock& delaySeconds)
{
    SignalBlock out;
    if (mask_ == 0) return out;
    float* data = buffer_.getData();
    uint32_t w = writeIndex_;
    alignas(16) int32_t delay[SignalBlock::kSize];
#if VELKO_SSE2
    // saturatingFloatToInt four lanes at a time: the conversion gives INT32_MIN for NaN and for
    // everything out of range, which is then put right (2^31 and above give INT32_MAX, NaN 0).
    for (int i = 0; i < SignalBlock::kSize; i += 4)
    {
        const __m128 x = _mm_mul_ps(_mm_load_ps(delaySeconds.v + i), _mm_set1_ps(sampleRate_));
        __m128i d = _mm_cvttps_epi32(x);
        const __m128i big = _mm_castps_si128(_mm_cmpge_ps(x, _mm_set1_ps(2147483648.0f)));
        d = _mm_or_si128(_mm_and_si128(big, _mm_set1_epi32(INT32_MAX)), _mm_andnot_si128(big, d));
        d = _mm_andnot_si128(_mm_castps_si128(_mm_cmpunord_ps(x, x)), d);
        _mm_store_si128(reinterpret_cast<__m128i*>(delay + i), d);
    }
#else
    for (int i = 0; i < SignalBlock::kSize; ++i)
        delay[i] = saturatingFloatToInt(delaySeconds[i] * sampleRate_);
#endif
    for (int i = 0; i < SignalBlock::kSize; ++i)
    {
        w &= mask_;
        data[w] = in[i];
        out[i] = data[(w - static_cast<uint32_t>(delay[i])) & mask_];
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
