// Four voice filters in the four lanes of a register, filter k in lane k, a sample at a time, so
// that a proc feeding them can run its own loop and theirs in one (see KAProcVelkoDelay).
#pragma once

#include "core/Lanes.h"
#include "core/SignalBlock.h"
#include "voice/VelkoFilter.h"

#if VELKO_SSE2

// The loop of KAProcVelkoFilter::process() over four filters: the same operations in the same
// order on every lane, the clamps and choices as selections, so every lane's samples are its
// process()'s. Lanes beyond count repeat lane 0's inputs and keep nothing.
//
// The samples are worked out first without the low-pass state's clamps, which lengthen the
// recursion's path: within the bound they change nothing, so those samples are process()'s unless
// the state went beyond it in some lane (withinBound() false then), and finish() runs the vector
// again from the same state with them.
class KAVelkoFilterLanes
{
public:
    static constexpr int kLanes = 4;

    KAVelkoFilterLanes(KAProc* const* procs, int count) : count_(count)
    {
        float sr[kLanes], inverseSr[kLanes];
        for (int k = 0; k < kLanes; ++k)
        {
            f_[k] = static_cast<KAProcVelkoFilter*>(procs[k < count ? k : 0]);
            const KADSPContext* context = f_[k]->getContext();
            sr[k] = context != nullptr ? context->getSampleRate() : -1.0f;
            inverseSr[k] = context != nullptr ? context->getInverseSampleRate() : -1.0f;
            input_[k] = f_[k]->in(1).getData();
            frequency_[k] = f_[k]->in(2).getData();
            q_[k] = f_[k]->in(3).getData();
            mix_[k] = f_[k]->in(4).getData();
            low0_[k] = f_[k]->low_;
            band0_[k] = f_[k]->band_;
        }
        nyquist_ = _mm_mul_ps(_mm_set1_ps(0.5f), _mm_loadu_ps(sr));
        inverseRate_ = _mm_loadu_ps(inverseSr);
        low_ = _mm_loadu_ps(low0_);
        band_ = _mm_loadu_ps(band0_);
    }

    // The filters' inputs, lane k reading filter k's "in".
    const float* const* inputs() const { return input_; }

    // Whether some filter takes its frequency, q or blend from the samples at data.
    bool readsAsControl(const float* data) const
    {
        for (int k = 0; k < count_; ++k)
            if (frequency_[k] == data || q_[k] == data || mix_[k] == data) return true;
        return false;
    }

    // The frequency, q and mix of samples i ... i + 3, for sample() of those.
    inline void gatherControls(int i)
    {
        ka::lanes::gather4(frequency_, i, fs_);
        ka::lanes::gather4(q_, i, qs_);
        ka::lanes::gather4(mix_, i, ms_);
    }

    // Sample i + n (after gatherControls(i)) of input x, returning the output.
    template <bool kClamped>
    inline __m128 sample(int n, __m128 x)
    {
        namespace L = ka::lanes;
        const __m128 bound = _mm_set1_ps(KAProcVelkoFilter::kLowpassBound);
        const __m128 milli = _mm_set1_ps(0.001f);
        const __m128 zero = _mm_setzero_ps();
        const __m128 one = _mm_set1_ps(1.0f);
        const __m128 fi = fs_[n];
        const __m128 fc =
            L::select(_mm_cmpge_ps(fi, _mm_set1_ps(20.0f)),
                      L::select(_mm_cmplt_ps(fi, nyquist_), fi, nyquist_), _mm_set1_ps(20.0f));
        const __m128 kq = _mm_sub_ps(one, _mm_mul_ps(_mm_set1_ps(0.95f), qs_[n]));
        const __m128 k =
            L::select(_mm_cmpgt_ps(kq, zero),
                      L::select(_mm_cmplt_ps(kq, _mm_set1_ps(0.9f)), kq, _mm_set1_ps(0.9f)), zero);
        const __m128 w = _mm_mul_ps(
            _mm_mul_ps(_mm_mul_ps(fc, _mm_set1_ps(3.1415927f)), inverseRate_), _mm_set1_ps(0.25f));
        const __m128 w3 = _mm_mul_ps(_mm_mul_ps(_mm_mul_ps(_mm_set1_ps(0.15f), w), w), w);
        const __m128 g = _mm_mul_ps(_mm_set1_ps(2.0f), _mm_sub_ps(w, w3));

        x_ = x;
        __m128 low = low_;
        __m128 band = band_;
        __m128 high = zero;
        for (int pass = 0; pass < 4; ++pass)
        {
            low = _mm_add_ps(low, _mm_mul_ps(g, band));
            if (kClamped)
            {
                // The two clamps: min and max return their second operand for NaN, as the
                // scalar comparisons keep it.
                const __m128 clamped = _mm_max_ps(_mm_set1_ps(-KAProcVelkoFilter::kLowpassBound),
                                                  _mm_min_ps(bound, low));
                // 0.001 low low of the clamped level, taken from the unclamped one so that it
                // need not wait for the clamps: the product is even and never falls as |low|
                // grows, so beyond the bound it is at least the bound's and the min gives the
                // bound's, and within it the min changes nothing.
                const __m128 boundSquare = _mm_mul_ps(_mm_mul_ps(milli, bound), bound);
                const __m128 square =
                    _mm_min_ps(boundSquare, _mm_mul_ps(_mm_mul_ps(milli, low), low));
                low = _mm_sub_ps(clamped, _mm_mul_ps(square, clamped));
            }
            else
            {
                // Beside the path: whether |low| passed the bound (never for NaN, where the
                // clamps keep the NaN, as here).
                beyond_ = _mm_or_ps(beyond_, _mm_cmplt_ps(bound, L::abs(low)));
                low = _mm_sub_ps(low, _mm_mul_ps(_mm_mul_ps(_mm_mul_ps(milli, low), low), low));
            }
            high = _mm_sub_ps(_mm_sub_ps(x, low), _mm_mul_ps(k, band));
            band = _mm_add_ps(band, _mm_mul_ps(g, high));
        }
        low_ = low;
        band_ = band;

        const __m128 m = ms_[n];
        const __m128 s =
            L::select(_mm_cmplt_ps(m, zero), low, L::select(_mm_cmpgt_ps(m, zero), band, zero));
        return _mm_add_ps(L::negate(high), _mm_mul_ps(L::abs(m), _mm_add_ps(s, high)));
    }

    // One vector from the filters' inputs into y, a sample per register.
    template <bool kClamped>
    void run(__m128* y)
    {
        for (int i = 0; i < ka::SignalBlock::kSize; i += 4)
        {
            __m128 xs[4];
            ka::lanes::gather4(input_, i, xs);
            gatherControls(i);
            for (int n = 0; n < 4; ++n) y[i + n] = sample<kClamped>(n, xs[n]);
        }
    }

    // Whether no lane's state went beyond the bound in samples made without the clamps.
    bool withinBound() const { return _mm_movemask_ps(beyond_) == 0; }

    // Writes y, made without the clamps, to the outputs and keeps the state; first makes the
    // vector again with the clamps, from the filters' inputs, where the state went beyond.
    void finish(__m128* y)
    {
        if (!withinBound())
        {
            low_ = _mm_loadu_ps(low0_);
            band_ = _mm_loadu_ps(band0_);
            run<true>(y);
        }
        float* output[kLanes];
        alignas(16) float scratch[ka::SignalBlock::kSize];
        for (int k = 0; k < kLanes; ++k) output[k] = k < count_ ? f_[k]->out(1).getData() : scratch;
        for (int i = 0; i < ka::SignalBlock::kSize; i += 4) ka::lanes::scatter4(y + i, i, output);

        alignas(16) float low[kLanes], band[kLanes], x[kLanes];
        _mm_store_ps(low, low_);
        _mm_store_ps(band, band_);
        _mm_store_ps(x, x_);
        for (int k = 0; k < count_; ++k) f_[k]->keepState(low[k], band[k], x[k]);
    }

private:
    int count_;
    KAProcVelkoFilter* f_[kLanes];
    const float* input_[kLanes];
    const float* frequency_[kLanes];
    const float* q_[kLanes];
    const float* mix_[kLanes];
    float low0_[kLanes], band0_[kLanes];
    __m128 nyquist_, inverseRate_;
    __m128 low_, band_;
    __m128 x_ = _mm_setzero_ps();
    __m128 beyond_ = _mm_setzero_ps();
    __m128 fs_[4], qs_[4], ms_[4];
};

#endif
