// The filter procs' lane code: the allpass's whole-vector run, and the biquads and one-poles of a
// lane call side by side.
#include "procs/FilterProcs.h"

#include "core/DelayLineRuns.h"
#include "core/Lanes.h"
#include "core/Simd.h"

#include <algorithm>
#include <cstdint>

namespace
{
using ka::SignalBlock;
namespace simd = ka::simd;

constexpr int kLanes = simd::kBaseLanes;
using Floats = simd::Floats<kLanes>;

// The dither's congruential step s -> kA s + kC taken n + 1 times at once, for n = 0 ... 63: the
// state after n + 1 steps is mul[n] s + add[n] (modulo 2^32).
struct DitherJumps
{
    alignas(16) std::uint32_t mul[SignalBlock::kSize];
    alignas(16) std::uint32_t add[SignalBlock::kSize];
};

constexpr DitherJumps makeDitherJumps()
{
    constexpr std::uint32_t kA = 1664525u, kC = 1013904223u;
    DitherJumps jumps{};
    std::uint32_t mul = 1u, add = 0u;
    for (int n = 0; n < SignalBlock::kSize; ++n)
    {
        mul *= kA;
        add = add * kA + kC;
        jumps.mul[n] = mul;
        jumps.add[n] = add;
    }
    return jumps;
}

constexpr DitherJumps kDitherJumps = makeDitherJumps();

// One vector of the section with a delay of a block or more, N samples at a time: d the samples
// read from the line, v the samples written to it, x the input, out the output; returns whether
// every v is finite and leaves the dither's last state in seed. Reading runs ahead of writing by
// lineSize - L >= 1 samples, so a group of samples never reads what this block wrote. The
// dither's states are each made straight from the vector's first (n + 1 steps at once, modulo
// 2^32): no chain of multiplications for the loop to wait on.
template <typename W>
VELKO_LANES_INLINE bool allpassRun(W, const float* x, const float* d, float* v, float* out,
                                   float gain, std::uint32_t& seed)
{
    using F = typename W::F;
    using I = typename W::I;
    const auto* jumpMul = reinterpret_cast<const std::int32_t*>(kDitherJumps.mul);
    const auto* jumpAdd = reinterpret_cast<const std::int32_t*>(kDitherJumps.add);
    const I first(static_cast<std::int32_t>(seed));
    const F g(gain);
    // v - v is 0 for every finite v, NaN for infinities and NaN: its bits, or-ed over the vector.
    I notFinite(0);
    I states = first;
    for (int n = 0; n < SignalBlock::kSize; n += W::kLanes)
    {
        states = first * I::load(jumpMul + n) + I::load(jumpAdd + n);
        const F u = simd::asFloats(simd::shiftRight<9>(states) | I(0x3F800000));
        const F dn = F::loadu(d + n);
        const F fed = F::loadu(x + n) + g * dn;
        const F vn = fed + (u * F(2.0f) - F(3.0f)) * F(1e-6f);
        vn.storeu(v + n);
        (dn - g * vn).storeu(out + n);
        notFinite = notFinite | simd::asInts(vn - vn);
    }
    seed = static_cast<std::uint32_t>(simd::lane0(simd::broadcastLast(states)));
    return ka::lanes::allZero(notFinite);
}
} // namespace

void KAProcAllpass::processWholeBlock(float* line, float* out)
{
    // A delay of a block or more reads only samples written before this block, so the samples
    // go several at a time, in the values of the sample-by-sample loop of process().
    const float* x = in(1).getData();
    const std::int64_t lineSize = mask_ + 1;
    ka::DelayLineRuns runs(line, mask_, writeIndex_, length_);
    const bool finite = simd::dispatch<8>(
        [&](auto width) VELKO_LANES_KERNEL
        { return allpassRun(width, x, runs.reads(), runs.writes(), out, gain_, seed_); });
    writeIndex_ = runs.finish();
    // A non-finite value would circulate in the line for ever.
    if (!finite) std::fill(line, line + lineSize, 0.0f);
}

// ---------------------------------------------------------------------------------------------

void KAProcBiquad::processLanes(KAProc* const* procs, const std::uint32_t*, int count)
{
    for (int first = 0; first < count; first += kLanes)
        runLanes(procs + first, std::min(kLanes, count - first));
}

void KAProcBiquad::runLanes(KAProc* const* procs, int count)
{
    KAProcBiquad* biquads[kLanes] = {};
    bool held = true;
    for (int k = 0; k < count; ++k)
    {
        biquads[k] = static_cast<KAProcBiquad*>(procs[k]);
        biquads[k]->makeCoefficients();
        held = held && biquads[k]->last_ == 0;
    }
    // Coefficients that change within the vector are read sample by sample: those run alone.
    if (!held)
    {
        for (int k = 0; k < count; ++k) biquads[k]->filter();
        return;
    }
    const ka::lanes::LaneProcs<KAProcBiquad, kLanes> lanes(biquads, count);
    // Lanes nobody uses run a copy of lane 0 into a scratch block.
    SignalBlock scratch;
    const float* inputs[kLanes];
    float* outputs[kLanes];
    lanes.gatherPointers([](KAProcBiquad& b) { return b.in(1).getData(); }, inputs);
    for (int k = 0; k < kLanes; ++k) outputs[k] = k < count ? lanes[k].out(1).getData() : scratch.v;
    // The feedback coefficients as they are, subtracted, as filter() sums them.
    ka::lanes::BiquadLanes<kLanes> b;
    b.b0 = lanes.gather([](KAProcBiquad& p) { return p.b0_[0]; });
    b.b1 = lanes.gather([](KAProcBiquad& p) { return p.b1_[0]; });
    b.b2 = lanes.gather([](KAProcBiquad& p) { return p.b2_[0]; });
    b.c1 = lanes.gather([](KAProcBiquad& p) { return p.a1_[0]; });
    b.c2 = lanes.gather([](KAProcBiquad& p) { return p.a2_[0]; });
    b.x1 = lanes.gather(&KAProcBiquad::x1_);
    b.x2 = lanes.gather(&KAProcBiquad::x2_);
    b.y1 = lanes.gather(&KAProcBiquad::y1_);
    b.y2 = lanes.gather(&KAProcBiquad::y2_);
    // Every output is written after all inputs of its group of samples were read, and no two
    // members share a signal, so each lane reads what its process() would.
    for (int i = 0; i < SignalBlock::kSize; i += kLanes)
    {
        Floats x[kLanes];
        ka::lanes::gatherSamples(inputs, i, x);
        for (int n = 0; n < kLanes; ++n) x[n] = b.stepSubtracting(x[n]);
        ka::lanes::scatterSamples(x, i, outputs);
    }
    lanes.scatter(b.x1, &KAProcBiquad::x1_);
    lanes.scatter(b.x2, &KAProcBiquad::x2_);
    lanes.scatter(b.y1, &KAProcBiquad::y1_);
    lanes.scatter(b.y2, &KAProcBiquad::y2_);
    for (int k = 0; k < count; ++k) biquads[k]->resetIfNotFinite();
}

// ---------------------------------------------------------------------------------------------

void KAProcOnepole::processLanes(KAProc* const* procs, const std::uint32_t*, int count)
{
    for (int first = 0; first < count; first += kLanes)
        runLanes(procs + first, std::min(kLanes, count - first));
}

void KAProcOnepole::runLanes(KAProc* const* procs, int count)
{
    KAProcOnepole* poles[kLanes] = {};
    bool skip = true;
    for (int k = 0; k < count; ++k)
    {
        KAProcOnepole* pole = static_cast<KAProcOnepole*>(procs[k]);
        poles[k] = pole;
        const bool changed = pole->takeParamsChanged();
        if (changed) pole->doParams();
        skip = skip && !changed && pole->out(1).isSettledAt(pole->y_) &&
               pole->isFixedPoint(pole->in(1));
    }
    // Every lane at its fixed point: nothing would change.
    if (skip) return;
    const ka::lanes::LaneProcs<KAProcOnepole, kLanes> lanes(poles, count);
    const float* inputs[kLanes];
    SignalBlock y[kLanes];
    float* outputs[kLanes];
    lanes.gatherPointers([](KAProcOnepole& p) { return p.in(1).getData(); }, inputs);
    for (int k = 0; k < kLanes; ++k) outputs[k] = y[k].v;
    // y + k (x - y) in every lane, in the scalar order.
    Floats v = lanes.gather(&KAProcOnepole::y_);
    const Floats kk = lanes.gather(&KAProcOnepole::k_);
    for (int i = 0; i < SignalBlock::kSize; i += kLanes)
    {
        Floats x[kLanes];
        ka::lanes::gatherSamples(inputs, i, x);
        for (int n = 0; n < kLanes; ++n)
        {
            v = v + kk * (x[n] - v);
            x[n] = v;
        }
        ka::lanes::scatterSamples(x, i, outputs);
    }
    lanes.scatter(v, &KAProcOnepole::y_);
    for (int k = 0; k < count; ++k) poles[k]->finishVector(y[k]);
}
