// The pan procs and their registration.
#include "procs/PanProcs.h"

#include "core/Lanes.h"
#include "core/LinearTable.h"
#include "core/MathUtils.h"
#include "core/SignalBlock.h"

#include <cmath>

namespace
{
using ka::SignalBlock;

KAProcRegistryEntry<KAProcPan> panEntry("pan");
KAProcInput<KAProcPan> panIn("in");
KAProcInput<KAProcPan> panPan("pan");
KAProcOutput<KAProcPan> panOutL("out_l");
KAProcOutput<KAProcPan> panOutR("out_r");

KAProcRegistryEntry<KAProcStereoPan> stereoPanEntry("stereo_pan");
KAProcInput<KAProcStereoPan> stereoPanInL("in_l");
KAProcInput<KAProcStereoPan> stereoPanInR("in_r");
KAProcInput<KAProcStereoPan> stereoPanPan("pan");
KAProcOutput<KAProcStereoPan> stereoPanOutL("out_l");
KAProcOutput<KAProcStereoPan> stereoPanOutR("out_r");

constexpr float kSmoothingHz = 500.0f;

SignalBlock load(const KASignal& s)
{
    return SignalBlock::load(s.getData());
}

// A smoother whose every value is zero, inverse rate 1: the state a new pan starts from.
KABiquad zeroSmoother()
{
    KABiquad b;
    b.b0 = b.b1 = b.b2 = b.c1 = b.c2 = 0.0f;
    b.clear();
    b.inverseSampleRate = 1.0f;
    return b;
}

// One-pole coefficients for the context's rate, truncated to whole samples per second. Without a
// usable rate the inverse stays as it was, so the coefficients never leave the stable range.
void setSmoothing(KABiquad& smoother, const KAProc& proc)
{
    const int rate = ka::saturatingFloatToInt(proc.getContextSampleRate(), 0);
    if (rate >= 1) smoother.inverseSampleRate = 1.0f / static_cast<float>(rate);
    smoother.setOnePole(kSmoothingHz);
}

// The clamped, smoothed positions t (0 left, 1 right) of one vector of the pan control.
SignalBlock smoothedPositions(KABiquad& smoother, const KASignal& pan)
{
    const SignalBlock p = load(pan);
    SignalBlock t;
    for (int n = 0; n < SignalBlock::kSize; ++n)
    {
        float x = p[n];
        if (x < -1.0f) x = -1.0f;
        if (x > 1.0f) x = 1.0f;
        t[n] = 0.5f * smoother.processSample(x) + 0.5f;
    }
    // A NaN control must not leave the smoother stuck: start it again from the centre.
    if (!std::isfinite(smoother.y1) || !std::isfinite(smoother.x1)) smoother.clear();
    return t;
}

// The four stereo gain curves, read at t = 0, 0.5 and 1.
const ka::LinearTable& curveLeftToLeft()
{
    static const ka::LinearTable table{0.0f, 1.0f, 0.0f};
    return table;
}
const ka::LinearTable& curveRightToLeft()
{
    static const ka::LinearTable table{1.0f, 0.0f, 0.0f};
    return table;
}
const ka::LinearTable& curveLeftToRight()
{
    static const ka::LinearTable table{0.0f, 0.0f, 1.0f};
    return table;
}
const ka::LinearTable& curveRightToRight()
{
    static const ka::LinearTable table{0.0f, 1.0f, 0.0f};
    return table;
}

// Made at start-up, so that the audio thread never runs a static initialiser.
struct CurvesAtStartUp
{
    CurvesAtStartUp()
    {
        curveLeftToLeft();
        curveRightToLeft();
        curveLeftToRight();
        curveRightToRight();
    }
} curvesAtStartUp;
} // namespace

KAProcPan::KAProcPan() : smoother_(zeroSmoother()) {}

int KAProcPan::resize()
{
    setSmoothing(smoother_, *this);
    return OK;
}

void KAProcPan::process()
{
    writeOutputs(smoothedPositions(smoother_, in(2)));
}

#if VELKO_SSE2

namespace
{

// Whether every lane's control holds one value (bit for bit) through the vector and its smoother
// sits on that value's fixed point: fed it once more, it gives its last output again, with its
// inputs all that value and its outputs all that output. Then every step of the vector gives that
// output and leaves the state as it found it, so the loop may be skipped.
bool settled(const KASignal* const* signals, const float* const* control,
             const ka::lanes::BiquadLanes<>& smoother)
{
    alignas(16) float first[4];
    for (int k = 0; k < 4; ++k)
    {
        // A settled control says so itself: every sample holds its first.
        if (signals[k]->isSettled() && signals[k]->getSize() >= SignalBlock::kSize)
        {
            first[k] = control[k][0];
            continue;
        }
        const __m128i x = _mm_castps_si128(_mm_set1_ps(control[k][0]));
        __m128i same = _mm_set1_epi32(-1);
        for (int i = 0; i < SignalBlock::kSize; i += 4)
            same = _mm_and_si128(
                same, _mm_cmpeq_epi32(x, _mm_castps_si128(_mm_loadu_ps(control[k] + i))));
        if (_mm_movemask_epi8(same) != 0xFFFF) return false;
        first[k] = control[k][0];
    }
    __m128 x = _mm_load_ps(first);
    x = ka::lanes::select(_mm_cmplt_ps(x, _mm_set1_ps(-1.0f)), _mm_set1_ps(-1.0f), x);
    x = ka::lanes::select(_mm_cmpgt_ps(x, _mm_set1_ps(1.0f)), _mm_set1_ps(1.0f), x);
    ka::lanes::BiquadLanes<> next = smoother;
    const __m128 y = next.step(x).v;
    auto equal = [](__m128 a, __m128 b)
    { return _mm_cmpeq_epi32(_mm_castps_si128(a), _mm_castps_si128(b)); };
    __m128i same = _mm_and_si128(equal(smoother.x1.v, x), equal(smoother.x2.v, x));
    same = _mm_and_si128(same, equal(smoother.y2.v, smoother.y1.v));
    same = _mm_and_si128(same, equal(y, smoother.y1.v));
    if (_mm_movemask_epi8(same) != 0xFFFF) return false;
    // A state that is not finite is never kept: the loop's end would clear it.
    alignas(16) float last[4];
    _mm_store_ps(last, smoother.y1.v);
    for (float v : last)
        if (!std::isfinite(v)) return false;
    return true;
}

} // namespace

// smoothedPositions with pan k's smoother in lane k, then each pan's outputs.
void KAProcPan::processLanes(KAProc* const* procs, const std::uint32_t*, int count)
{
    namespace L = ka::lanes;
    constexpr int kLanes = 4;
    count = count < kLanes ? count : kLanes;
    KAProcPan* pans[kLanes] = {};
    const KASignal* controlSignals[kLanes];
    const float* control[kLanes];
    SignalBlock t[kLanes];
    float* positions[kLanes];
    KABiquad* smoothers[kLanes];
    for (int k = 0; k < kLanes; ++k)
    {
        KAProcPan* p = static_cast<KAProcPan*>(procs[k < count ? k : 0]);
        pans[k] = p;
        smoothers[k] = &p->smoother_;
        controlSignals[k] = &p->in(2);
        control[k] = controlSignals[k]->getData();
        positions[k] = t[k].v;
    }
    L::BiquadLanes smoother(smoothers);
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 minusOne = _mm_set1_ps(-1.0f);
    const __m128 half = _mm_set1_ps(0.5f);
    if (settled(controlSignals, control, smoother))
    {
        // Every sample of the loop below would give this position and leave the state as it is.
        const __m128 position = _mm_add_ps(_mm_mul_ps(half, smoother.y1.v), half);
        alignas(16) float p[kLanes];
        _mm_store_ps(p, position);
        for (int k = 0; k < count; ++k) pans[k]->writeOutputs(SignalBlock(p[k]));
        return;
    }
    for (int i = 0; i < SignalBlock::kSize; i += 4)
    {
        __m128 ps[4], ts[4];
        L::gather4(control, i, ps);
        for (int n = 0; n < 4; ++n)
        {
            __m128 x = ps[n];
            x = L::select(_mm_cmplt_ps(x, minusOne), minusOne, x);
            x = L::select(_mm_cmpgt_ps(x, one), one, x);
            ts[n] = _mm_add_ps(_mm_mul_ps(half, smoother.step(x).v), half);
        }
        L::scatter4(ts, i, positions);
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

#else

void KAProcPan::processLanes(KAProc* const* procs, const std::uint32_t* noiseSeeds, int count)
{
    KAProc::processLanes(procs, noiseSeeds, count);
}

#endif

void KAProcPan::writeOutputs(const SignalBlock& t)
{
    const SignalBlock x = load(in(1));
    SignalBlock left, right;
    for (int n = 0; n < SignalBlock::kSize; ++n)
    {
        right[n] = t[n] * x[n];
        left[n] = x[n] - right[n];
    }
    left.store(out(1).getData());
    right.store(out(2).getData());
}

KAProcStereoPan::KAProcStereoPan() : smoother_(zeroSmoother()) {}

int KAProcStereoPan::resize()
{
    setSmoothing(smoother_, *this);
    return OK;
}

void KAProcStereoPan::process()
{
    const SignalBlock inL = load(in(1));
    const SignalBlock inR = load(in(2));
    const SignalBlock t = smoothedPositions(smoother_, in(3));
    const ka::LinearTable& a = curveLeftToLeft();
    const ka::LinearTable& b = curveRightToLeft();
    const ka::LinearTable& c = curveLeftToRight();
    const ka::LinearTable& d = curveRightToRight();
    SignalBlock left, right;
    for (int n = 0; n < SignalBlock::kSize; ++n)
    {
        left[n] = inR[n] * b(t[n]) + inL[n] * a(t[n]);
        right[n] = inR[n] * d(t[n]) + inL[n] * c(t[n]);
    }
    left.store(out(1).getData());
    right.store(out(2).getData());
}
