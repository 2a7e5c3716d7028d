// Voice filters in the lanes of a register, filter k in lane k, a sample at a time, so that a
// proc feeding them can run its own loop and theirs in one (see KAProcVelkoDelay). A header: the
// feeding proc's loop takes sample() inline.
#pragma once

#include "core/Lanes.h"
#include "core/SignalBlock.h"
#include "core/Simd.h"
#include "voice/VelkoFilter.h"

#include <cstdint>

// The loop of KAProcVelkoFilter::process() over up to kLanes filters: the same operations in the
// same order on every lane, the clamps and choices as selections, so every lane's samples are its
// process()'s. Lanes beyond count repeat lane 0's inputs and keep nothing.
//
// The samples are worked out first without the low-pass state's clamps, which lengthen the
// recursion's path: within the bound they change nothing, so those samples are process()'s unless
// the state went beyond it in some lane (withinBound() false then), and finish() runs the vector
// again from the same state with them.
class KAVelkoFilterLanes
{
public:
    static constexpr int kLanes = ka::simd::kBaseLanes;
    using Floats = ka::simd::Floats<kLanes>;

    KAVelkoFilterLanes(KAProc* const* procs, int count) : count_(count)
    {
        for (int k = 0; k < count; ++k) f_[k] = static_cast<KAProcVelkoFilter*>(procs[k]);
        const ka::lanes::LaneProcs<KAProcVelkoFilter, kLanes> lanes(f_, count);
        for (int k = count; k < kLanes; ++k) f_[k] = &lanes[k];
        lanes.gatherPointers([](KAProcVelkoFilter& f) { return f.in(1).getData(); }, input_);
        lanes.gatherPointers([](KAProcVelkoFilter& f) { return f.in(2).getData(); }, frequency_);
        lanes.gatherPointers([](KAProcVelkoFilter& f) { return f.in(3).getData(); }, q_);
        lanes.gatherPointers([](KAProcVelkoFilter& f) { return f.in(4).getData(); }, mix_);
        const Floats rate = lanes.gather(
            [](KAProcVelkoFilter& f)
            { return f.getContext() != nullptr ? f.getContext()->getSampleRate() : -1.0f; });
        inverseRate_ = lanes.gather(
            [](KAProcVelkoFilter& f)
            { return f.getContext() != nullptr ? f.getContext()->getInverseSampleRate() : -1.0f; });
        nyquist_ = Floats(0.5f) * rate;
        low0_ = lanes.gather(&KAProcVelkoFilter::low_);
        band0_ = lanes.gather(&KAProcVelkoFilter::band_);
        low_ = low0_;
        band_ = band0_;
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

    // The frequency, q and mix of samples i ... i + kLanes - 1, for sample() of those.
    VELKO_LANES_INLINE void gatherControls(int i)
    {
        ka::lanes::gatherSamples(frequency_, i, fs_);
        ka::lanes::gatherSamples(q_, i, qs_);
        ka::lanes::gatherSamples(mix_, i, ms_);
    }

    // Sample i + n (after gatherControls(i)) of input x, returning the output.
    template <bool kClamped>
    VELKO_LANES_INLINE Floats sample(int n, Floats x)
    {
        namespace simd = ka::simd;
        const Floats bound(KAProcVelkoFilter::kLowpassBound);
        const Floats milli(0.001f);
        const Floats zero(0.0f);
        const Floats fi = fs_[n];
        const Floats fc = simd::select(Floats(20.0f) <= fi,
                                       simd::select(fi < nyquist_, fi, nyquist_), Floats(20.0f));
        const Floats kq = Floats(1.0f) - Floats(0.95f) * qs_[n];
        const Floats k =
            simd::select(zero < kq, simd::select(kq < Floats(0.9f), kq, Floats(0.9f)), zero);
        const Floats w = fc * Floats(3.1415927f) * inverseRate_ * Floats(0.25f);
        const Floats w3 = Floats(0.15f) * w * w * w;
        const Floats g = Floats(2.0f) * (w - w3);

        x_ = x;
        Floats low = low_;
        Floats band = band_;
        Floats high = zero;
        for (int pass = 0; pass < 4; ++pass)
        {
            low = low + g * band;
            if (kClamped)
            {
                // The two clamps: min and max return their second operand for NaN, as the
                // scalar comparisons keep it.
                const Floats clamped =
                    simd::max(Floats(-KAProcVelkoFilter::kLowpassBound), simd::min(bound, low));
                // 0.001 low low of the clamped level, taken from the unclamped one so that it
                // need not wait for the clamps: the product is even and never falls as |low|
                // grows, so beyond the bound it is at least the bound's and the min gives the
                // bound's, and within it the min changes nothing.
                const Floats boundSquare = milli * bound * bound;
                const Floats square = simd::min(boundSquare, milli * low * low);
                low = clamped - square * clamped;
            }
            else
            {
                // Beside the path: whether |low| passed the bound (never for NaN, where the
                // clamps keep the NaN, as here).
                beyond_ = beyond_ | (bound < magnitude(low));
                low = low - milli * low * low * low;
            }
            high = x - low - k * band;
            band = band + g * high;
        }
        low_ = low;
        band_ = band;

        const Floats m = ms_[n];
        const Floats s = simd::select(m < zero, low, simd::select(zero < m, band, zero));
        return negate(high) + magnitude(m) * (s + high);
    }

    // One vector from the filters' inputs into y, a sample per register.
    template <bool kClamped>
    void run(Floats* y)
    {
        for (int i = 0; i < ka::SignalBlock::kSize; i += kLanes)
        {
            Floats xs[kLanes];
            ka::lanes::gatherSamples(input_, i, xs);
            gatherControls(i);
            for (int n = 0; n < kLanes; ++n) y[i + n] = sample<kClamped>(n, xs[n]);
        }
    }

    // Whether no lane's state went beyond the bound in samples made without the clamps.
    bool withinBound() const { return !ka::simd::any(beyond_); }

    // Writes y, made without the clamps, to the outputs and keeps the state; first makes the
    // vector again with the clamps, from the filters' inputs, where the state went beyond.
    void finish(Floats* y)
    {
        if (!withinBound())
        {
            low_ = low0_;
            band_ = band0_;
            run<true>(y);
        }
        float* output[kLanes];
        alignas(16) float scratch[ka::SignalBlock::kSize];
        for (int k = 0; k < kLanes; ++k) output[k] = k < count_ ? f_[k]->out(1).getData() : scratch;
        for (int i = 0; i < ka::SignalBlock::kSize; i += kLanes)
            ka::lanes::scatterSamples(y + i, i, output);

        alignas(16) float low[kLanes], band[kLanes], x[kLanes];
        low_.store(low);
        band_.store(band);
        x_.store(x);
        for (int k = 0; k < count_; ++k) f_[k]->keepState(low[k], band[k], x[k]);
    }

private:
    // -x and |x| by the sign bit, as the scalar negation and std::fabs.
    static VELKO_LANES_INLINE Floats negate(Floats x)
    {
        using Ints = ka::simd::Ints<kLanes>;
        return ka::simd::asFloats(ka::simd::asInts(x) ^ Ints(INT32_MIN));
    }
    static VELKO_LANES_INLINE Floats magnitude(Floats x)
    {
        using Ints = ka::simd::Ints<kLanes>;
        return ka::simd::asFloats(ka::simd::asInts(x) & Ints(INT32_MAX));
    }

    int count_;
    KAProcVelkoFilter* f_[kLanes] = {};
    const float* input_[kLanes];
    const float* frequency_[kLanes];
    const float* q_[kLanes];
    const float* mix_[kLanes];
    Floats low0_, band0_;
    Floats nyquist_, inverseRate_;
    Floats low_, band_;
    Floats x_ = Floats(0.0f);
    ka::simd::Mask<kLanes> beyond_{};
    Floats fs_[kLanes], qs_[kLanes], ms_[kLanes];
};
