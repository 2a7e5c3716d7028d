// The lane version of the peak follower.
#include "procs/FollowerProcs.h"

#include "core/Lanes.h"
#include "core/SignalBlock.h"
#include "core/Simd.h"

#include <cmath>

namespace
{
namespace simd = ka::simd;
using ka::SignalBlock;

// p - p k in every lane.
template <int N>
VELKO_LANES_INLINE simd::Floats<N> fallen(simd::Floats<N> p, simd::Floats<N> k)
{
    return p - p * k;
}

// A peak that follows its input closely never falls on two samples in a row: the input rises
// above it, or it falls once from the input it took on the sample before (or from where the
// vector found it). That fall, p - p k of an input, is worked out beside the chain, which keeps
// only the compare and the selection (the multiply and subtract leave it). Lanes marked
// fallsOnly never rise and fall on their own chain. A lane that falls twice in a row (other
// than those) makes the vector's outputs void: returns false, the state untouched, for the
// step-by-step loop to do the vector again.
template <int N>
VELKO_LANES_INLINE bool followInputs(const simd::Floats<N>* rows, simd::Mask<N> fallsOnly,
                                     simd::Floats<N> fall, simd::Floats<N>& peak,
                                     float* const* outputs)
{
    using F = simd::Floats<N>;
    using M = simd::Mask<N>;
    const M allLanes = simd::Ints<N>(0) == simd::Ints<N>(0);
    const bool anyFallsOnly = simd::any(fallsOnly);
    F p = peak;
    F fallenFromInput = fallen(p, fall); // the fall from the peak, as long as it just rose
    M fellLast{};
    M twice{};
    F alone = peak; // the lanes that only fall
    for (int i = 0; i < SignalBlock::kSize; i += N)
    {
        F y[N];
        for (int n = 0; n < N; ++n)
        {
            const F x = rows[i + n];
            const M rises = p < x;
            twice = twice | simd::andNot(rises, fellLast);
            p = simd::select(rises, x, fallenFromInput);
            fallenFromInput = fallen(x, fall);
            fellLast = simd::andNot(rises, allLanes);
            y[n] = p;
            if (anyFallsOnly)
            {
                alone = fallen(alone, fall);
                y[n] = simd::select(fallsOnly, alone, p);
            }
        }
        // Checked as it comes, so that a lane that does not follow costs little.
        if (simd::any(simd::andNot(fallsOnly, twice))) return false;
        ka::lanes::scatterSamples(y, i, outputs);
    }
    peak = simd::select(fallsOnly, alone, p);
    return true;
}
} // namespace

template <int N>
void KAProcPeak::runLanes(KAProcPeak* const* procs, int count)
{
    using F = simd::Floats<N>;
    using M = simd::Mask<N>;
    constexpr int kSize = SignalBlock::kSize;
    for (int k = 0; k < count; ++k)
        if (procs[k]->getParamsChanged()) procs[k]->doParams();
    const ka::lanes::LaneProcs<KAProcPeak, N> peaks(procs, count);
    const float* inputs[N];
    peaks.gatherPointers([](KAProcPeak& p) { return p.in(1).getData(); }, inputs);
    alignas(16) float spare[kSize]; // what lanes nobody uses write
    float* outputs[N];
    for (int k = 0; k < N; ++k) outputs[k] = k < count ? peaks[k].out(1).getData() : spare;
    F peak = peaks.gather(&KAProcPeak::p_);
    const F fall = peaks.gather(&KAProcPeak::k_);
    const F zero(0.0f);

    // The inputs as rows, row i holding sample i of every lane, and the lanes with an input
    // above 0 (a NaN never is).
    F rows[kSize];
    M above{};
    for (int i = 0; i < kSize; i += N)
    {
        ka::lanes::gatherSamples(inputs, i, rows + i);
        for (int n = 0; n < N; ++n) above = above | (zero < rows[i + n]);
    }
    // An input that never rises above 0 under a peak not below 0 never rises above the peak
    // either: p - p k stays at or above 0 for k from 0 to 1 (the compares and the arithmetic
    // run in the same floating-point mode as the scalar code's, denormals alike). Such a lane
    // only falls.
    const M fallsOnly = simd::andNot(above, zero <= peak);
    if (simd::all(fallsOnly))
    {
        // Every lane only falls: the compare and selection leave the peak's chain of latencies.
        for (int i = 0; i < kSize; i += N)
        {
            F y[N];
            for (int n = 0; n < N; ++n)
            {
                peak = fallen(peak, fall);
                y[n] = peak;
            }
            ka::lanes::scatterSamples(y, i, outputs);
        }
    }
    else if (!followInputs(rows, fallsOnly, fall, peak, outputs))
    {
        // The scalar step in every lane: the input where it is above the peak (never for a NaN
        // on either side), else p - p k.
        for (int i = 0; i < kSize; i += N)
        {
            F y[N];
            for (int n = 0; n < N; ++n)
            {
                const F x = rows[i + n];
                peak = simd::select(peak < x, x, fallen(peak, fall));
                y[n] = peak;
            }
            ka::lanes::scatterSamples(y, i, outputs);
        }
    }
    peaks.scatter(peak, &KAProcPeak::p_);
    for (int k = 0; k < count; ++k)
        if (!std::isfinite(peaks[k].p_)) peaks[k].p_ = 0.0f;
}

void KAProcPeak::processLanes(KAProc* const* procs, const std::uint32_t*, int count)
{
    constexpr int kLanes = simd::kBaseLanes;
    KAProcPeak* peaks[kMaxLanes];
    for (int k = 0; k < count; ++k) peaks[k] = static_cast<KAProcPeak*>(procs[k]);
    for (int first = 0; first < count; first += kLanes)
        runLanes<kLanes>(peaks + first, count - first < kLanes ? count - first : kLanes);
}
