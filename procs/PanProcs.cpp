// The pan procs and their registration.
#include "procs/PanProcs.h"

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
