// The waveguide resonator's lane version: resonators side by side, proc k in lane k, every lane
// doing the operations of process() in the same order, so that each gives its proc's samples,
// state and noise bit for bit.
#include "voice/VelkoDelay.h"

#include "core/Lanes.h"
#include "core/Noise.h"
#include "core/Simd.h"
#if VELKO_SSE2
#include "voice/VelkoFilterLanes.h"
#endif

#include <algorithm>
#include <cstring>

namespace
{
namespace simd = ka::simd;
namespace L = ka::lanes;
using ka::SignalBlock;
using Section = KAProcVelkoDelay::Section;

// c ? a : b on integers, lane by lane.
template <int N>
VELKO_LANES_INLINE simd::Ints<N> selectInts(simd::Mask<N> c, simd::Ints<N> a, simd::Ints<N> b)
{
    return simd::asInts(simd::select(c, simd::asFloats(a), simd::asFloats(b)));
}

// What the loop does with one address per lane, written for each width: load and store move
// lane k from and into *addresses[k] (each lane reads and writes its own buffer).
template <int N>
struct EachLane;

template <>
struct EachLane<1>
{
    static VELKO_LANES_INLINE simd::Floats<1> load(const float* const* addresses)
    {
        return *addresses[0];
    }
    static VELKO_LANES_INLINE void store(simd::Floats<1> v, float* const* addresses)
    {
        *addresses[0] = v.v;
    }
};

#if VELKO_SSE2
template <>
struct EachLane<4>
{
    static VELKO_LANES_INLINE simd::Floats<4> load(const float* const* addresses)
    {
        const __m128 t0 = _mm_load_ss(addresses[0]);
        const __m128 t1 = _mm_load_ss(addresses[1]);
        const __m128 t2 = _mm_load_ss(addresses[2]);
        const __m128 t3 = _mm_load_ss(addresses[3]);
        return _mm_movelh_ps(_mm_unpacklo_ps(t0, t1), _mm_unpacklo_ps(t2, t3));
    }
    static VELKO_LANES_INLINE void store(simd::Floats<4> v, float* const* addresses)
    {
        _mm_store_ss(addresses[0], v.v);
        _mm_store_ss(addresses[1], _mm_shuffle_ps(v.v, v.v, _MM_SHUFFLE(1, 1, 1, 1)));
        _mm_store_ss(addresses[2], _mm_shuffle_ps(v.v, v.v, _MM_SHUFFLE(2, 2, 2, 2)));
        _mm_store_ss(addresses[3], _mm_shuffle_ps(v.v, v.v, _MM_SHUFFLE(3, 3, 3, 3)));
    }
};
#endif

// The loop's sections, one per lane, summed as Section::step sums.
template <int N>
struct SectionLanes
{
    using F = simd::Floats<N>;
    using Sections = L::LaneProcs<Section, N>;

    F b0, b1, b2, a1, a2, x1, x2, y1, y2;

    VELKO_LANES_INLINE explicit SectionLanes(const Sections& s)
        : b0(s.gather(&Section::b0)), b1(s.gather(&Section::b1)), b2(s.gather(&Section::b2)),
          a1(s.gather(&Section::a1)), a2(s.gather(&Section::a2)), x1(s.gather(&Section::x1)),
          x2(s.gather(&Section::x2)), y1(s.gather(&Section::y1)), y2(s.gather(&Section::y2))
    {
    }

    VELKO_LANES_INLINE F step(F x)
    {
        F y = b0 * x;
        y = y + b1 * x1;
        y = y + b2 * x2;
        y = y - a1 * y1;
        y = y - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }

    // The state (and, with coefficients, the coefficients) back into the real lanes' sections.
    VELKO_LANES_INLINE void store(const Sections& s, bool coefficients) const
    {
        s.scatter(x1, &Section::x1);
        s.scatter(x2, &Section::x2);
        s.scatter(y1, &Section::y1);
        s.scatter(y2, &Section::y2);
        if (!coefficients) return;
        s.scatter(b0, &Section::b0);
        s.scatter(b1, &Section::b1);
        s.scatter(b2, &Section::b2);
        s.scatter(a1, &Section::a1);
        s.scatter(a2, &Section::a2);
    }
};

// KAProcVelkoDelay::peakingFilter in every lane, the coefficients as b0, b1, b2, a1, a2.
template <int N>
VELKO_LANES_INLINE void peakingFilterLanes(simd::Floats<N> peakFrequency, simd::Floats<N> resonance,
                                           simd::Floats<N> sampleRate,
                                           simd::Floats<N> coefficients[5])
{
    using F = simd::Floats<N>;
    const F one(1.0f);
    const F ten(10.0f);
    const F quarterRate = F(0.25f) * sampleRate;
    const F fp = simd::select(peakFrequency >= ten, simd::min(peakFrequency, quarterRate), ten);
    const F u = resonance;
    const F w = (fp * F(6.2831855f)) * (one / sampleRate);
    const F w2 = w * w;
    const F alpha = (w - (F(0.15f) * w2) * w) / (((u * u + one) * F(0.02f)) * F(2.0f));
    const F an = ((F(0.002f) * u * u + F(0.062f) * u) + one) * alpha;
    const F ad = ((F(0.0016f) * u * u - F(0.066f) * u) + one) * alpha;
    const F g = one / (ad + one);
    const F b1 = ((one - (one - w2 * F(0.083333328f)) * (w2 * F(0.5f))) * F(-2.0f)) * g;
    coefficients[0] = (an + one) * g;
    coefficients[1] = b1;
    coefficients[2] = (one - an) * g;
    coefficients[3] = b1;
    coefficients[4] = (one - ad) * g;
}

// KAProcVelkoDelay::saturate in every lane.
template <int N>
VELKO_LANES_INLINE simd::Floats<N> saturateLanes(simd::Floats<N> z, simd::Floats<N> drive)
{
    using F = simd::Floats<N>;
    const F limit(KAProcVelkoDelay::kSaturatorLimit);
    const F negativeLimit(-KAProcVelkoDelay::kSaturatorLimit);
    const F v = F(2.0f) * z;
    const F c = simd::select(negativeLimit < v, simd::min(v, limit), negativeLimit);
    const F q = c * c;
    const F shape = (F(1.0f) - F(0.25f) * q) + F(0.015625f) * (q * q);
    const F body = (F(3.0f) - q) * z + F(0.05f) * q;
    return (((shape * F(1.3061224f)) * body) * (drive + F(0.75f))) * F(0.5f);
}

// Where the lane loop's samples go besides the wet signal: nowhere.
struct NoSink
{
    VELKO_LANES_INLINE void quad(int) {}
    template <typename F>
    VELKO_LANES_INLINE void sample(int, int, F, F)
    {
    }
};

#if VELKO_SSE2
// The voice filters reading the resonators' "out": each sample of "out" (the dry and wet mix
// finishVector writes, the same operations per lane) goes straight into the filters' sample.
struct FilterSink
{
    using F = simd::Floats<4>;

    KAVelkoFilterLanes& filter;
    KAVelkoFilterLanes::Floats* y;
    const float* dry[4];
    const float* wet[4];
    F dryGain[4], wetGain[4];

    VELKO_LANES_INLINE void quad(int i)
    {
        filter.gatherControls(i);
        L::gather4(dry, i, dryGain);
        L::gather4(wet, i, wetGain);
    }
    VELKO_LANES_INLINE void sample(int i, int m, F x, F wetOut)
    {
        const F out = x * dryGain[m] + wetOut * wetGain[m];
        y[i + m] = filter.sample<false>(m, out);
    }
};
#endif

} // namespace

template <int N>
struct KAProcVelkoDelay::Lanes
{
    using F = simd::Floats<N>;
    using I = simd::Ints<N>;
    using M = simd::Mask<N>;
    using Procs = L::LaneProcs<KAProcVelkoDelay, N>;
    using ControlLanes = L::LaneProcs<const Controls, N>;
    using Sections = L::LaneProcs<Section, N>;
    using Each = EachLane<N>;

    // What the loop reads and never changes through the vector.
    struct Fixed
    {
        F dither, smoothing, lengthScale, longest;
        // The lanes' control sums.
        const float* x[N];
        const float* inputGain[N];
        const float* feedback[N];
        const float* freq[N];
        const float* drive[N];
    };

    // The lanes' buffers: each lane writes and taps its own, with scalar stores and loads.
    struct Rings
    {
        float* buffer[N];
        int64_t mask[N];
        int64_t writeIndex[N];
        // The read tap's distance behind the write position, lane by lane; at most the buffer
        // length, at most 2^24.
        alignas(16) int32_t whole[N];
    };

    // The loop's state, in registers while the loop runs.
    struct State
    {
        I noise;
        F frequency;
        // The read tap: for the smoothed frequency with these bits where valid.
        F coefficient;
        I bits;
        M valid;
        I whole;
        F allpassInput, allpassOutput, last;
        SectionLanes<N> peak, lowpass, highpass;
    };

    template <typename Sink>
    static void processVector(KAProcVelkoDelay* const* procs, uint32_t* seeds, int count,
                              Sink& sink);
    static void smoothModulation(KAProcVelkoDelay* const* procs, Controls* const* controls,
                                 int count);
    template <typename Sink>
    static void runLoop(KAProcVelkoDelay* const* procs, const Controls* const* controls,
                        uint32_t* seeds, int count, Sink& sink);

    // The loop of runLoop for up to N procs, proc k in lane k; lanes beyond count repeat lane 0
    // and keep nothing.
    template <typename Sink>
    static VELKO_LANES_INLINE void runLoopLanes(KAProcVelkoDelay* const* procs,
                                                const Controls* const* controls, uint32_t* seeds,
                                                int count, Sink& sink)
    {
        const Procs p(procs, count);
        const ControlLanes c(controls, count);
        const Sections peaks = sections(p, &KAProcVelkoDelay::peak_);
        const Sections lowpasses = sections(p, &KAProcVelkoDelay::lowpass_);
        const Sections highpasses = sections(p, &KAProcVelkoDelay::highpass_);
        Fixed fixed;
        makeFixed(p, c, fixed);
        // The peaking filter's four recalculations of this vector, on samples 0, 16, 32, 48.
        F peakCoefficients[SignalBlock::kSize / kPeakRecalcInterval][5];
        makePeaks(p, c, peakCoefficients);
        Rings rings;
        State s{gatherNoise(seeds, count),
                p.gather(&KAProcVelkoDelay::smoothedFrequency_),
                p.gather(&KAProcVelkoDelay::tapCoefficient_),
                p.gatherInts(&KAProcVelkoDelay::tapFrequencyBits_),
                p.gatherInts([](const KAProcVelkoDelay& d) { return d.tapValid_ ? -1 : 0; }) ==
                    I(-1),
                gatherRings(p, rings),
                p.gather(&KAProcVelkoDelay::allpassInput_),
                p.gather(&KAProcVelkoDelay::allpassOutput_),
                p.gather(&KAProcVelkoDelay::last_),
                SectionLanes<N>(peaks),
                SectionLanes<N>(lowpasses),
                SectionLanes<N>(highpasses)};
        for (int k = 0; k < count; ++k) procs[k]->sampleCounter_ += SignalBlock::kSize;

        alignas(16) float wetScratch[SignalBlock::kSize];
        float* wet[N];
        for (int k = 0; k < N; ++k) wet[k] = k < count ? procs[k]->wet_.v : wetScratch;

        // The peaking filter's coefficients change on samples 0, 16, 32 and 48; nothing before
        // its step in a sample reads them, so they are swapped in at the start of the sample.
        for (int i = 0; i < SignalBlock::kSize; i += 4)
        {
            if (i % kPeakRecalcInterval == 0)
                swapInPeak(s.peak, peakCoefficients[i / kPeakRecalcInterval]);
            F x[4], gain[4], loop[4], freq[4], drive[4], out[4];
            L::gather4(fixed.x, i, x);
            L::gather4(fixed.inputGain, i, gain);
            L::gather4(fixed.feedback, i, loop);
            L::gather4(fixed.freq, i, freq);
            L::gather4(fixed.drive, i, drive);
            sink.quad(i);
#pragma GCC unroll 4
            for (int m = 0; m < 4; ++m)
            {
                writeInput(s, rings, fixed, x[m], gain[m], loop[m]);
                followFrequency(s, rings, fixed, freq[m]);
                const F h = throughLoopFilters(s, readTap(s, rings), drive[m]);
                s.last = h;
                out[m] = F(0.5f) * h;
                sink.sample(i, m, x[m], out[m]);
            }
            L::scatter4(out, i, wet);
        }
        scatterState(s, rings, p, seeds);
        s.peak.store(peaks, true);
        s.lowpass.store(lowpasses, false);
        s.highpass.store(highpasses, false);
    }

    // The sections at member of the lanes' procs.
    static VELKO_LANES_INLINE Sections sections(const Procs& p, Section KAProcVelkoDelay::*member)
    {
        Section* s[N];
        for (int k = 0; k < N; ++k) s[k] = &(p[k].*member);
        return Sections(s, p.count());
    }

    static VELKO_LANES_INLINE I gatherNoise(const uint32_t* seeds, int count)
    {
        alignas(16) int32_t v[N];
        for (int k = 0; k < N; ++k) v[k] = static_cast<int32_t>(seeds[k < count ? k : 0]);
        return I::load(v);
    }

    // The buffers, write positions and tap distances into rings; returns the tap distances.
    static VELKO_LANES_INLINE I gatherRings(const Procs& p, Rings& rings)
    {
        for (int k = 0; k < N; ++k)
        {
            rings.buffer[k] = p[k].buffer_.getData();
            rings.mask[k] = p[k].mask_;
            rings.writeIndex[k] = p[k].writeIndex_;
            rings.whole[k] = static_cast<int32_t>(p[k].tapWhole_);
        }
        return I::load(rings.whole);
    }

    static VELKO_LANES_INLINE F sampleRate(const Procs& p)
    {
        return p.gather(
            [](const KAProcVelkoDelay& d)
            {
                const KADSPContext* context = d.getContext();
                return context != nullptr ? context->getSampleRate() : -1.0f;
            });
    }

    static VELKO_LANES_INLINE void makeFixed(const Procs& p, const ControlLanes& c, Fixed& fixed)
    {
        fixed.dither = F(kDither);
        fixed.smoothing = p.gather(&KAProcVelkoDelay::smoothingCoefficient_);
        fixed.lengthScale = (p.gather(&KAProcVelkoDelay::inverseTune_) * F(440.0f)) * sampleRate(p);
        fixed.longest = p.gather(&KAProcVelkoDelay::maxLength_);
        c.gatherPointers([](const Controls& x) { return x.x; }, fixed.x);
        c.gatherPointers([](const Controls& x) { return x.inputGain; }, fixed.inputGain);
        c.gatherPointers([](const Controls& x) { return x.feedback; }, fixed.feedback);
        c.gatherPointers([](const Controls& x) { return x.freq; }, fixed.freq);
        c.gatherPointers([](const Controls& x) { return x.drive; }, fixed.drive);
    }

    static VELKO_LANES_INLINE void makePeaks(const Procs& p, const ControlLanes& c, F peaks[][5])
    {
        const F rate = sampleRate(p);
        for (int j = 0; j < SignalBlock::kSize / kPeakRecalcInterval; ++j)
        {
            const int at = kPeakRecalcInterval * j;
            peakingFilterLanes<N>(c.gather([at](const Controls& x) { return x.peakFreq[at]; }),
                                  c.gather([at](const Controls& x) { return x.peakRes[at]; }), rate,
                                  peaks[j]);
        }
    }

    static VELKO_LANES_INLINE void swapInPeak(SectionLanes<N>& peak, const F* next)
    {
        peak.b0 = next[0];
        peak.b1 = next[1];
        peak.b2 = next[2];
        peak.a1 = next[3];
        peak.a2 = next[4];
    }

    // What enters the loop: the fed-back sample at its gain, the input at its gain and the
    // dither, into each lane's buffer.
    static VELKO_LANES_INLINE void writeInput(State& s, Rings& rings, const Fixed& fixed, F x,
                                              F gain, F loop)
    {
        const F dither = L::stepNoise(s.noise) * fixed.dither;
        const F loopGain = simd::min(loop, F(1.0f)); // no lower limit
        const F v = (loopGain * s.last + gain * x) + dither;
        float* at[N];
        for (int k = 0; k < N; ++k)
        {
            rings.writeIndex[k] &= rings.mask[k];
            at[k] = rings.buffer[k] + rings.writeIndex[k];
        }
        Each::store(v, at);
        for (int k = 0; k < N; ++k) ++rings.writeIndex[k];
    }

    // The smoothed frequency's step; lanes where it moved work the tap out again, the others
    // keep it.
    static VELKO_LANES_INLINE void followFrequency(State& s, Rings& rings, const Fixed& fixed,
                                                   F target)
    {
        s.frequency = s.frequency + (target - s.frequency) * fixed.smoothing;
        const I frequencyBits = simd::asInts(s.frequency);
        const M keep = (frequencyBits == s.bits) & s.valid;
        if (simd::all(keep)) return;
        const F one(1.0f);
        const F divisor = s.frequency + F(0.01f);
        const F quotient = fixed.lengthScale / divisor - one;
        F length = simd::select(quotient >= F(2.5f), simd::min(quotient, fixed.longest), F(2.5f));
        length = simd::select(divisor == F(0.0f), fixed.longest, length);
        // The length is at least 2.5: truncation is its floor.
        I w = simd::toInts(length);
        F fraction = length - simd::toFloats(w);
        const M low = fraction < F(0.5f);
        fraction = simd::select(low, fraction + one, fraction);
        w = w - selectInts(low, I(1), I(0));
        const F r = (one - fraction) / (one + fraction);
        s.coefficient = simd::select(keep, s.coefficient, r);
        s.whole = selectInts(keep, s.whole, w);
        s.bits = frequencyBits;
        s.valid = frequencyBits == frequencyBits; // every lane
        s.whole.store(rings.whole);
    }

    // The tap, through the allpass interpolator.
    static VELKO_LANES_INLINE F readTap(State& s, const Rings& rings)
    {
        const float* at[N];
        for (int k = 0; k < N; ++k)
            at[k] = rings.buffer[k] + ((rings.writeIndex[k] - rings.whole[k]) & rings.mask[k]);
        const F tap = Each::load(at);
        const F y = (s.coefficient * tap + s.allpassInput) - s.coefficient * s.allpassOutput;
        s.allpassInput = tap;
        s.allpassOutput = y;
        return y;
    }

    // The peaking filter, the saturator, the low-pass and the high-pass.
    static VELKO_LANES_INLINE F throughLoopFilters(State& s, F y, F drive)
    {
        const F z = s.peak.step(y);
        return s.highpass.step(s.lowpass.step(saturateLanes<N>(z, drive)));
    }

    // The state of the real lanes back into their procs (the sections apart).
    static VELKO_LANES_INLINE void scatterState(const State& s, const Rings& rings, const Procs& p,
                                                uint32_t* seeds)
    {
        alignas(16) int32_t noise[N], bits[N], valid[N];
        s.noise.store(noise);
        s.bits.store(bits);
        selectInts(s.valid, I(1), I(0)).store(valid);
        p.scatter(s.frequency, &KAProcVelkoDelay::smoothedFrequency_);
        p.scatter(s.coefficient, &KAProcVelkoDelay::tapCoefficient_);
        p.scatter(s.allpassInput, &KAProcVelkoDelay::allpassInput_);
        p.scatter(s.allpassOutput, &KAProcVelkoDelay::allpassOutput_);
        p.scatter(s.last, &KAProcVelkoDelay::last_);
        for (int k = 0; k < p.count(); ++k)
        {
            KAProcVelkoDelay& d = p[k];
            seeds[k] = static_cast<uint32_t>(noise[k]);
            d.writeIndex_ = rings.writeIndex[k];
            d.tapFrequencyBits_ = static_cast<uint32_t>(bits[k]);
            d.tapValid_ = valid[k] != 0;
            d.tapWhole_ = rings.whole[k];
        }
    }
};

// process() of two or more procs with buffers whose sample counters are in step: each proc's
// controls, the frequency's one-pole in lanes, then the sample loop in lanes.
template <int N>
template <typename Sink>
void KAProcVelkoDelay::Lanes<N>::processVector(KAProcVelkoDelay* const* d, uint32_t* seeds, int n,
                                               Sink& sink)
{
    bool held = true;
    for (int k = 0; k < n && held; ++k) held = d[k]->controlsHold();
    // Held controls in every lane, the usual case: only the inputs are new.
    if (held)
    {
        const Controls* c[kMaxLanes];
        for (int k = 0; k < n; ++k)
        {
            Controls& controls = d[k]->controls_;
            std::memcpy(controls.x, d[k]->in(kIn).getData(), sizeof controls.x);
            c[k] = &controls;
        }
        runLoop(d, c, seeds, n, sink);
        ka::globalNoise().seed = seeds[n - 1];
        for (int k = 0; k < n; ++k) d[k]->finishVector(d[k]->controls_);
        return;
    }
    Controls* controls[kMaxLanes];
    for (int k = 0; k < n; ++k)
    {
        controls[k] = &d[k]->controls_;
        d[k]->beginVector(*controls[k]);
    }

    // The frequency modulation's one-pole. Settled, the usual case, every lane's input holds one
    // value and its state is where a step from it stays, so every step gives that state again.
    bool settled = true;
    for (int k = 0; k < n && settled; ++k) settled = d[k]->modulationSettled(*controls[k]);
    if (settled)
    {
        for (int k = 0; k < n; ++k)
            std::fill(controls[k]->freq, controls[k]->freq + SignalBlock::kSize,
                      d[k]->frequencyModulation_.y1);
    }
    else
    {
        for (int first = 0; first < n; first += N)
            smoothModulation(d + first, controls + first, std::min(N, n - first));
    }

    const Controls* c[kMaxLanes];
    for (int k = 0; k < n; ++k)
    {
        d[k]->publishControls(*controls[k]);
        d[k]->noteHeldControls(settled);
        c[k] = controls[k];
    }
    runLoop(d, c, seeds, n, sink);
    ka::globalNoise().seed = seeds[n - 1];
    for (int k = 0; k < n; ++k) d[k]->finishVector(*controls[k]);
}

// The frequency modulation's one-pole of up to N procs in lanes, lanes beyond count repeating
// lane 0 into scratch.
template <int N>
void KAProcVelkoDelay::Lanes<N>::smoothModulation(KAProcVelkoDelay* const* procs,
                                                  Controls* const* controls, int count)
{
    alignas(16) float scratch[SignalBlock::kSize];
    ka::OnePole* poles[N];
    const float* x[N];
    float* y[N];
    for (int k = 0; k < N; ++k)
    {
        const int from = k < count ? k : 0;
        poles[k] = &procs[from]->frequencyModulation_;
        x[k] = controls[from]->freq;
        y[k] = k < count ? controls[k]->freq : scratch;
    }
    const L::LaneProcs<ka::OnePole, N> p(poles, count);
    const F a0 = p.gather(&ka::OnePole::a0);
    const F b1 = p.gather(&ka::OnePole::b1);
    F state = p.gather(&ka::OnePole::y1);
    for (int i = 0; i < SignalBlock::kSize; i += 4)
    {
        F v[4];
        L::gather4(x, i, v);
        for (int m = 0; m < 4; ++m)
        {
            state = a0 * v[m] + b1 * state;
            v[m] = state;
        }
        L::scatter4(v, i, y);
    }
    p.scatter(state, &ka::OnePole::y1);
}

// The loop holds more vectors than SSE2's sixteen registers: built for AVX-512's thirty-two
// where the processor has them (the same four-lane operations, so the same bits; no fused
// multiply-add is built) nothing spills.
template <int N>
template <typename Sink>
void KAProcVelkoDelay::Lanes<N>::runLoop(KAProcVelkoDelay* const* procs,
                                         const Controls* const* controls, uint32_t* seeds,
                                         int count, Sink& sink)
{
    simd::dispatchRegisters(
        [&](auto) VELKO_LANES_KERNEL
        {
            for (int first = 0; first < count; first += N)
                runLoopLanes(procs + first, controls + first, seeds + first,
                             std::min(N, count - first), sink);
        });
}

// process() of each proc with a buffer, the frequency's one-pole and the sample loop in lanes.
void KAProcVelkoDelay::processLanes(KAProc* const* procs, const std::uint32_t* noiseSeeds,
                                    int count)
{
    // A proc without a buffer does nothing, and draws no noise.
    KAProcVelkoDelay* d[kMaxLanes];
    uint32_t seeds[kMaxLanes];
    int n = 0;
    for (int k = 0; k < count && k < kMaxLanes; ++k)
    {
        auto* p = static_cast<KAProcVelkoDelay*>(procs[k]);
        if (p->mask_ < 0) continue;
        d[n] = p;
        seeds[n] = noiseSeeds[k];
        ++n;
    }
    if (n == 0) return;
    // The sample counter moves in whole vectors from 0, so the peaking filter changes on the
    // same samples of every vector in every lane; a counter out of that step runs alone.
    bool inStep = true;
    for (int k = 0; k < n; ++k) inStep = inStep && d[k]->runsInLanes();
    if (!inStep)
    {
        KAProc::processLanes(procs, noiseSeeds, count);
        return;
    }
    if (n == 1)
    {
        ka::globalNoise().seed = seeds[0];
        d[0]->process();
        return;
    }
    NoSink none;
    Lanes<ka::simd::kBaseLanes>::processVector(d, seeds, n, none);
}

#if VELKO_SSE2

bool KAProcVelkoDelay::runsLanesWith(const KAProc& next) const
{
    return feeds(next) && !controlsRead(next, getOutput(kIn));
}

bool KAProcVelkoDelay::feeds(const KAProc& next) const
{
    const KASignal* out = getOutput(kIn);
    return dynamic_cast<const KAProcVelkoFilter*>(&next) != nullptr && out != nullptr &&
           next.getInput(1) == out;
}

// Whether the filter takes the signal as one of its controls: the loop that takes the filters
// along gathers their controls before it writes the resonators' "out".
bool KAProcVelkoDelay::controlsRead(const KAProc& filter, const KASignal* signal)
{
    for (int port = 2; port <= filter.getNumInputs(); ++port)
        if (filter.getInput(port) == signal) return true;
    return false;
}

void KAProcVelkoDelay::processLanesWith(KAProc* const* procs, const std::uint32_t* noiseSeeds,
                                        KAProc* const* nextProcs, const std::uint32_t* nextSeeds,
                                        int count)
{
    // In one loop when every resonator runs its lane loop (a buffer, the counter in step, two
    // or more of them) and every filter still reads its resonator; else one after the other.
    KAProcVelkoDelay* d[kMaxLanes];
    uint32_t seeds[kMaxLanes];
    bool together = count >= 2 && count <= kMaxLanes;
    for (int k = 0; k < count && together; ++k)
    {
        d[k] = static_cast<KAProcVelkoDelay*>(procs[k]);
        seeds[k] = noiseSeeds[k];
        together = d[k]->runsInLanes() && d[k]->feeds(*nextProcs[k]);
    }
    if (!together)
    {
        KAProc::processLanesWith(procs, noiseSeeds, nextProcs, nextSeeds, count);
        return;
    }
    KAVelkoFilterLanes filter(nextProcs, count);
    // No filter may take a resonator's "out" as a control (see controlsRead).
    for (int k = 0; k < count; ++k)
        if (filter.readsAsControl(d[k]->out(kIn).getData()))
        {
            KAProc::processLanesWith(procs, noiseSeeds, nextProcs, nextSeeds, count);
            return;
        }
    KAVelkoFilterLanes::Floats y[SignalBlock::kSize];
    FilterSink sink{filter, y, {}, {}, {}, {}};
    for (int k = 0; k < kMaxLanes; ++k)
    {
        const KAProcVelkoDelay& p = *d[k < count ? k : 0];
        sink.dry[k] = p.glided_[kDryGain].v;
        sink.wet[k] = p.glided_[kWetGain].v;
    }
    Lanes<4>::processVector(d, seeds, count, sink);
    // After the resonators' "out" is written: the filters may run the vector again from it.
    filter.finish(y);
}

#endif
