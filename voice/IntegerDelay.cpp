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
    // Whether a read may land on a slot that a later sample of the block writes (a delay, taken
    // round the ring, within a block of the ring's length), or the block wraps onto itself.
    bool readsAhead = mask_ < static_cast<uint32_t>(kSize - 1);
#if VELKO_SSE2
    // saturatingFloatToInt four lanes at a time: the conversion gives INT32_MIN for NaN and for
    // everything out of range, which is then put right (2^31 and above give INT32_MAX, NaN 0).
    const __m128i mask = _mm_set1_epi32(static_cast<int32_t>(mask_));
    const __m128i lastSafe = _mm_set1_epi32(static_cast<int32_t>(mask_) - (kSize - 1));
    __m128i ahead = _mm_setzero_si128();
    for (int i = 0; i < kSize; i += 4)
    {
        const __m128 x = _mm_mul_ps(_mm_load_ps(delaySeconds.v + i), _mm_set1_ps(sampleRate_));
        __m128i d = _mm_cvttps_epi32(x);
        const __m128i big = _mm_castps_si128(_mm_cmpge_ps(x, _mm_set1_ps(2147483648.0f)));
        d = _mm_or_si128(_mm_and_si128(big, _mm_set1_epi32(INT32_MAX)), _mm_andnot_si128(big, d));
        d = _mm_andnot_si128(_mm_castps_si128(_mm_cmpunord_ps(x, x)), d);
        _mm_store_si128(reinterpret_cast<__m128i*>(delay + i), d);
        ahead = _mm_or_si128(ahead, _mm_cmpgt_epi32(_mm_and_si128(d, mask), lastSafe));
    }
    readsAhead = readsAhead || _mm_movemask_epi8(ahead) != 0;
#else
    for (int i = 0; i < kSize; ++i)
    {
        delay[i] = saturatingFloatToInt(delaySeconds[i] * sampleRate_);
        readsAhead = readsAhead || (static_cast<uint32_t>(delay[i]) & mask_) > mask_ - (kSize - 1);
    }
#endif
    if (readsAhead)
    {
        // Sample by sample: each read sees only what the samples before it wrote.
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
    // No read reaches a slot written after it, so the whole block is written first and the
    // reads, free of the stores, follow; they read what sample-by-sample reading reads.
    w &= mask_;
    const uint32_t length = mask_ + 1;
    const uint32_t first = length - w < static_cast<uint32_t>(kSize) ? length - w : kSize;
    std::memcpy(data + w, in.v, first * sizeof(float));
    std::memcpy(data, in.v + first, (kSize - first) * sizeof(float));
    for (int i = 0; i < kSize; ++i)
        out[i] = data[(w + static_cast<uint32_t>(i) - static_cast<uint32_t>(delay[i])) & mask_];
    writeIndex_ = ((w + kSize - 1) & mask_) + 1;
}

void IntegerDelay::clear()
{
    buffer_.fill(0.0f);
}

} // namespace ka
