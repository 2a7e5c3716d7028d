// The pan's lane version: pans side by side, pan k's smoother in lane k, each pan given exactly
// what its process() gives.
#include "procs/PanProcs.h"

#include "core/Lanes.h"
#include "core/SignalBlock.h"

#include <cmath>

namespace
{
namespace simd = ka::simd;
using ka::SignalBlock;

// The pan control limited to -1 ... 1 in every lane, as smoothedPositions limits it.
template <int N>
VELKO_LANES_INLINE simd::Floats<N> clampToUnit(simd::Floats<N> x)
{
    using F = simd::Floats<N>;
    x = simd::select(x < F(-1.0f), F(-1.0f), x);
    return simd::select(F(1.0f) < x, F(1.0f), x);
}

template <int N>
VELKO_LANES_INLINE simd::Mask<N> sameBits(simd::Floats<N> a, simd::Floats<N> b)
{
    return simd::asInts(a) == simd::asInts(b);
}

// Whether every sample of the control holds its first, bit for bit. A settled control says so
// itself.
template <int N>
VELKO_LANES_INLINE bool holdsFirst(const KASignal& control)
{
    using F = simd::Floats<N>;
    if (control.isSettled() && control.getSize() >= SignalBlock::kSize) return true;
    const float* x = control.getData();
    const F first(x[0]);
    simd::Mask<N> same = sameBits(first, first);
    for (int i = 0; i < SignalBlock::kSize; i += N) same = same & sameBits(first, F::loadu(x + i));
    return simd::all(same);
}

// Whether every lane's control holds one value (first) through the vector and its smoother sits
// on that value's fixed point: fed it once more, it gives its last output again, with its inputs
// all that value and its outputs all that output. Then every step of the vector gives that output
// and leaves the state as it found it, so the loop may be skipped.
template <int N>
VELKO_LANES_INLINE bool settled(const KASignal* const* controls, simd::Floats<N> first,
                                const ka::lanes::BiquadLanes<N>& smoother)
{
    for (int k = 0; k < N; ++k)
        if (!holdsFirst<N>(*controls[k])) return false;
    const simd::Floats<N> x = clampToUnit(first);
    ka::lanes::BiquadLanes<N> next = smoother;
    const simd::Floats<N> y = next.step(x);
    const simd::Mask<N> same = (sameBits(smoother.x1, x) & sameBits(smoother.x2, x)) &
                               (sameBits(smoother.y2, smoother.y1) & sameBits(y, smoother.y1));
    if (!simd::all(same)) return false;
    // A state that is not finite is never kept: the loop's end would clear it.
    alignas(16) float last[N];
    smoother.y1.store(last);
    for (float v : last)
        if (!std::isfinite(v)) return false;
    return true;
}

} // namespace

// smoothedPositions with pan k's smoother in lane k, then each pan's outputs.
template <int N>
void KAProcPan::runLanes(KAProcPan* const* pans, int count)
{
    using F = simd::Floats<N>;
    const ka::lanes::LaneProcs<KAProcPan, N> lanes(pans, count);
    const KASignal* controls[N];
    lanes.gatherPointers([](KAProcPan& p) { return &p.in(2); }, controls);
    const float* control[N];
    lanes.gatherPointers([](KAProcPan& p) { return p.in(2).getData(); }, control);
    KABiquad* smoothers[N];
    lanes.gatherPointers([](KAProcPan& p) { return &p.smoother_; }, smoothers);
    ka::lanes::BiquadLanes<N> smoother(smoothers);
    const F half(0.5f);
    if (settled(controls, lanes.gather([](KAProcPan& p) { return p.in(2).getData()[0]; }),
                smoother))
    {
        // Every sample of the loop below would give this position and leave the state as it is.
        alignas(16) float p[N];
        (half * smoother.y1 + half).store(p);
        for (int k = 0; k < count; ++k) pans[k]->writeOutputs(SignalBlock(p[k]));
        return;
    }
    SignalBlock t[N];
    float* positions[N];
    for (int k = 0; k < N; ++k) positions[k] = t[k].v;
    for (int i = 0; i < SignalBlock::kSize; i += N)
    {
        F ps[N], ts[N];
        ka::lanes::gatherSamples(control, i, ps);
        for (int n = 0; n < N; ++n) ts[n] = half * smoother.step(clampToUnit(ps[n])) + half;
        ka::lanes::scatterSamples(ts, i, positions);
    }
    smoother.storeState(smoothers, count);
    for (int k = 0; k < count; ++k)
    {
        KABiquad& s = pans[k]->smoother_;
        // A NaN control must not leave the smoother stuck: start it again from the centre.
        if (!std::isfinite(s.y1) || !std::isfinite(s.x1)) s.clear();
        pans[k]->writeOutputs(t[k]);
    }
}

void KAProcPan::processLanes(KAProc* const* procs, const std::uint32_t*, int count)
{
    constexpr int kLanes = simd::kBaseLanes;
    KAProcPan* pans[kMaxLanes] = {};
    for (int k = 0; k < count; ++k) pans[k] = static_cast<KAProcPan*>(procs[k]);
    for (int first = 0; first < count; first += kLanes)
        runLanes<kLanes>(pans + first, count - first < kLanes ? count - first : kLanes);
}
