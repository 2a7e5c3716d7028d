// Coefficient formulas (second-order sections after the widely published cookbook forms) and the
// block loops of the small filters.
#include "core/Filters.h"

#include "core/Lanes.h"
#include "core/MathUtils.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace
{
// The float nearest to 2 pi, used to turn a frequency in hertz into radians per sample.
constexpr float kTwoPi = 6.2831855f;
} // namespace

namespace ka
{

KASignal onePolePassThru()
{
    return KASignal{1.0f, 0.0f};
}
KASignal biquadPassThru()
{
    return KASignal{1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
}

// This gives y = (1 - a) x + a y1, whose gain at DC is 1. For example, omega 0 gives a = 1 and an
// input gain of 0, so the output holds its last value.
KASignal onePoleCoeffs(float omega)
{
    const float a = std::exp(-omega);
    return KASignal{1.0f - a, a};
}

// The order is b0, b1, b2, c1, c2, and everything is divided by 1 + alpha. c1 and c2 hold the
// negated denominator terms, because Biquad adds them rather than subtracting them.
KASignal lopassCoeffs(float omega, float q)
{
    const float c = std::cos(omega);
    const float alpha = std::sin(omega) / (2.0f * q);
    const float d = 1.0f / (1.0f + alpha);
    return KASignal{(1.0f - c) * 0.5f * d, (1.0f - c) * d, (1.0f - c) * 0.5f * d, 2.0f * c * d,
                    -(1.0f - alpha) * d};
}

// The alpha numerator gives a peak gain of 1 at omega, and the middle feed-forward term is 0.
KASignal bandpassCoeffs(float omega, float q)
{
    const float c = std::cos(omega);
    const float alpha = std::sin(omega) / (2.0f * q);
    const float a0 = 1.0f + alpha;
    return KASignal{alpha / a0, 0.0f, -alpha / a0, 2.0f * c / a0, -(1.0f - alpha) / a0};
}

void OnePole::setCoeffs(const KASignal& coeffs)
{
    // A signal that is too short leaves all the coefficients as they were.
    if (coeffs.getSize() < 2) return;
    a0 = coeffs(0);
    b1 = coeffs(1);
}

SignalBlock OnePole::operator()(const SignalBlock& x)
{
    SignalBlock y;
    // The state is kept in a local during the loop and written back once after it.
    float state = y1;
    for (int i = 0; i < SignalBlock::kSize; ++i)
    {
        state = a0 * x.v[i] + b1 * state;
        y.v[i] = state;
    }
    y1 = state;
    return y;
}

void Biquad::setCoeffs(const KASignal& coeffs)
{
    if (coeffs.getSize() < 5) return;
    b0 = coeffs(0);
    b1 = coeffs(1);
    b2 = coeffs(2);
    c1 = coeffs(3);
    c2 = coeffs(4);
}

SignalBlock Biquad::operator()(const SignalBlock& x)
{
    SignalBlock y;
    for (int i = 0; i < SignalBlock::kSize; ++i)
    {
        const float in = x.v[i];
        // Direct form I: two past inputs and two past outputs. The history shifts only after out
        // has been computed from the old values.
        const float out = b0 * in + b1 * x1 + b2 * x2 + c1 * y1 + c2 * y2;
        x2 = x1;
        x1 = in;
        y2 = y1;
        y1 = out;
        y.v[i] = out;
    }
    return y;
}

namespace
{
constexpr int kLanes = simd::kBaseLanes;
using Floats = simd::Floats<kLanes>;

// The inputs and outputs of count (1 ... N) filters, lane k's at k: unused lanes read lane 0's
// input and write to a scratch block, so every lane computes but only the count given are kept.
template <int N>
struct LaneSignals
{
    LaneSignals(const SignalBlock* const* in, SignalBlock* const* out, int count)
    {
        for (int k = 0; k < N; ++k)
        {
            x[k] = in[k < count ? k : 0]->v;
            y[k] = k < count ? out[k]->v : scratch;
        }
    }
    const float* x[N];
    float* y[N];
    // Written by the unused lanes and never read: left unset.
    alignas(16) float scratch[SignalBlock::kSize];
};

// run(filters, in, out, n) for count filters in groups of at most kLanes.
template <typename F, typename Run>
void inLaneGroups(F* const* filters, const SignalBlock* const* in, SignalBlock* const* out,
                  int count, Run run)
{
    // Count is split into groups of kLanes and one remainder. For example, 6 filters with 4 lanes
    // run as a group of 4 and then a group of 2.
    for (int first = 0; first < count; first += kLanes)
        run(filters + first, in + first, out + first, std::min(kLanes, count - first));
}
} // namespace

void Biquad::filterLanes(Biquad* const* filters, const SignalBlock* const* in,
                         SignalBlock* const* out, int count)
{
    inLaneGroups(filters, in, out, count,
                 [](Biquad* const* group, const SignalBlock* const* x, SignalBlock* const* y, int n)
                 {
                     // from[] lists one filter per lane so the lane engine can load every lane's
                     // coefficients and state.
                     const lanes::LaneProcs<Biquad, kLanes> procs(group, n);
                     const Biquad* from[kLanes];
                     for (int k = 0; k < kLanes; ++k) from[k] = &procs[k];
                     LaneSignals<kLanes> signals(x, y, n);
                     lanes::BiquadLanes<kLanes> b(from);
                     // xs[m] is stepped in order of m, because each step carries the filter state
                     // into the next one.
                     for (int i = 0; i < SignalBlock::kSize; i += kLanes)
                     {
                         Floats xs[kLanes], ys[kLanes];
                         lanes::gatherSamples(signals.x, i, xs);
                         for (int m = 0; m < kLanes; ++m) ys[m] = b.step(xs[m]);
                         lanes::scatterSamples(ys, i, signals.y);
                     }
                     // Only the n filters of the group get their state back.
                     b.storeState(group, n);
                 });
}

void OnePole::filterLanes(OnePole* const* filters, const SignalBlock* const* in,
                          SignalBlock* const* out, int count)
{
    inLaneGroups(
        filters, in, out, count,
        [](OnePole* const* group, const SignalBlock* const* x, SignalBlock* const* y, int n)
        {
            const lanes::LaneProcs<OnePole, kLanes> procs(group, n);
            LaneSignals<kLanes> signals(x, y, n);
            const Floats a0 = procs.gather(&OnePole::a0);
            const Floats b1 = procs.gather(&OnePole::b1);
            // Each lane's state goes into the loop here and goes back to its filter at the end of
            // the group.
            Floats state = procs.gather(&OnePole::y1);
            for (int i = 0; i < SignalBlock::kSize; i += kLanes)
            {
                Floats xs[kLanes], ys[kLanes];
                lanes::gatherSamples(signals.x, i, xs);
                for (int m = 0; m < kLanes; ++m)
                {
                    state = a0 * xs[m] + b1 * state;
                    ys[m] = state;
                }
                lanes::scatterSamples(ys, i, signals.y);
            }
            procs.scatter(state, &OnePole::y1);
        });
}

#if VELKO_SSE2

// The whole vector's inputs for both filter kinds are gathered into px_ and qx_ up front. step(i)
// is then called once per sample index, and finish() scatters py_ and qy_ to the outputs and
// writes the states back. Because of this, finish() has to come after the last step.
FilterPairLanes::FilterPairLanes(OnePole* const* onePoles, const SignalBlock* const* onePoleIn,
                                 SignalBlock* const* onePoleOut, Biquad* const* biquads,
                                 const SignalBlock* const* biquadIn, SignalBlock* const* biquadOut,
                                 int count)
    : count_(count)
{
    // Lanes nobody uses repeat lane 0's filters (only the count given are stored back) and
    // write to the scratch block.
    const lanes::LaneProcs<OnePole, 4> poles(onePoles, count);
    const lanes::LaneProcs<Biquad, 4> quads(biquads, count);
    const Biquad* from[4];
    for (int k = 0; k < 4; ++k)
    {
        onePoles_[k] = &poles[k];
        biquads_[k] = &quads[k];
        from[k] = &quads[k];
        onePoleOut_[k] = k < count ? onePoleOut[k]->v : scratch_;
        biquadOut_[k] = k < count ? biquadOut[k]->v : scratch_;
    }
    biquad_ = lanes::BiquadLanes<4>(from);
    a0_ = poles.gather(&OnePole::a0);
    b1_ = poles.gather(&OnePole::b1);
    state_ = poles.gather(&OnePole::y1);
    // Only the input pointers of these helpers are used here; the outputs were already set up
    // above.
    const LaneSignals<4> p(onePoleIn, onePoleOut, count);
    const LaneSignals<4> q(biquadIn, biquadOut, count);
    for (int i = 0; i < SignalBlock::kSize; i += 4)
    {
        lanes::gatherSamples(p.x, i, px_ + i);
        lanes::gatherSamples(q.x, i, qx_ + i);
    }
}

void FilterPairLanes::finish()
{
    for (int i = 0; i < SignalBlock::kSize; i += 4)
    {
        lanes::scatterSamples(py_ + i, i, onePoleOut_);
        lanes::scatterSamples(qy_ + i, i, biquadOut_);
    }
    // A temporary LaneProcs over the stored filter pointers writes the one-pole states back for
    // the count real filters.
    lanes::LaneProcs<OnePole, 4>(onePoles_, count_).scatter(state_, &OnePole::y1);
    biquad_.storeState(biquads_, count_);
}

void filterLanesTogether(OnePole* const* onePoles, const SignalBlock* const* onePoleIn,
                         SignalBlock* const* onePoleOut, Biquad* const* biquads,
                         const SignalBlock* const* biquadIn, SignalBlock* const* biquadOut,
                         int count)
{
    FilterPairLanes pair(onePoles, onePoleIn, onePoleOut, biquads, biquadIn, biquadOut, count);
    for (int i = 0; i < SignalBlock::kSize; ++i) pair.step(i);
    pair.finish();
}

#else

void filterLanesTogether(OnePole* const* onePoles, const SignalBlock* const* onePoleIn,
                         SignalBlock* const* onePoleOut, Biquad* const* biquads,
                         const SignalBlock* const* biquadIn, SignalBlock* const* biquadOut,
                         int count)
{
    // Without SSE2, each kind runs in its own lane groups, one after the other.
    OnePole::filterLanes(onePoles, onePoleIn, onePoleOut, count);
    Biquad::filterLanes(biquads, biquadIn, biquadOut, count);
}

#endif

} // namespace ka

void KABiquad::setLopass(float frequency, float q)
{
    // The frequency in hertz becomes radians per sample: 2 pi f / sampleRate.
    const float omega = frequency * kTwoPi * inverseSampleRate;
    const float c = std::cos(omega);
    const float alpha = std::sin(omega) / (2.0f * q);
    const float d = 1.0f / (1.0f + alpha);
    // These are the same formulas as lopassCoeffs, but they are written straight into the fields.
    b0 = (1.0f - c) * 0.5f * d;
    b1 = (1.0f - c) * d;
    b2 = (1.0f - c) * 0.5f * d;
    c1 = 2.0f * c * d;
    c2 = -(1.0f - alpha) * d;
}

void KABiquad::setHipass(float frequency, float q)
{
    const float omega = frequency * kTwoPi * inverseSampleRate;
    const float c = std::cos(omega);
    const float alpha = std::sin(omega) / (2.0f * q);
    const float d = 1.0f / (1.0f + alpha);
    // This mirrors the low-pass case with 1 + cos in place of 1 - cos and a negated b1, which
    // gives a gain of 0 at DC.
    b0 = (1.0f + c) * 0.5f * d;
    b1 = -(1.0f + c) * d;
    b2 = (1.0f + c) * 0.5f * d;
    c1 = 2.0f * c * d;
    c2 = (alpha - 1.0f) * d;
}

void KABiquad::setPeak(float frequency, float q, float gain)
{
    const float omega = frequency * kTwoPi * inverseSampleRate;
    const float c = std::cos(omega);
    const float alpha = std::sin(omega) / (2.0f * q);
    // A is the square root of gain, so a gain of 4 raises the peak through A = 2.
    const float A = std::sqrt(gain);
    const float a0 = 1.0f + alpha / A;
    b0 = (1.0f + alpha * A) / a0;
    b1 = -2.0f * c / a0;
    b2 = (1.0f - alpha * A) / a0;
    c1 = 2.0f * c / a0;
    c2 = (alpha / A - 1.0f) / a0;
}

void KABiquad::setLoShelf(float frequency, float q, float A)
{
    const float omega = frequency * kTwoPi * inverseSampleRate;
    const float c = std::cos(omega);
    const float alpha = std::sin(omega) / (2.0f * q);
    // s is the shelf's slope term, 2 sqrt(A) alpha. It enters a0, b0 and c2 with a plus sign and
    // b2 with a minus sign.
    const float s = 2.0f * std::sqrt(A) * alpha;
    const float a0 = (A + 1.0f) + (A - 1.0f) * c + s;
    b0 = A * ((A + 1.0f) - (A - 1.0f) * c + s) / a0;
    b1 = 2.0f * A * ((A - 1.0f) - (A + 1.0f) * c) / a0;
    b2 = A * ((A + 1.0f) - (A - 1.0f) * c - s) / a0;
    c1 = (2.0f * (A - 1.0f) + 2.0f * (A + 1.0f) * c) / a0;
    c2 = -((A + 1.0f) + (A - 1.0f) * c - s) / a0;
}

void KABiquad::setOnePole(float frequency)
{
    // e raised to -2 pi f / sampleRate is the one-pole decay. Only b0 and c1 are nonzero, so the
    // section becomes y = (1 - a) x + a y1.
    const float a = std::pow(2.7182817f, -kTwoPi * frequency * inverseSampleRate);
    b0 = 1.0f - a;
    b1 = 0.0f;
    b2 = 0.0f;
    c1 = a;
    c2 = 0.0f;
}

bool KABiquad::holdsAt(const float* data, int n) const
{
    // The comparisons are on exact bit patterns, so 0.0 and -0.0 count as different and a NaN
    // matches only an identical NaN.
    const std::uint32_t x = ka::bitsFromFloat(data[0]);
    if (ka::bitsFromFloat(x1) != x || ka::bitsFromFloat(x2) != x ||
        ka::bitsFromFloat(y2) != ka::bitsFromFloat(y1))
        return false;
    // The step the loop would take first, written as processSample writes it.
    const float in = data[0];
    const float y = b0 * in + b1 * x1 + b2 * x2 + c1 * y1 + c2 * y2;
    if (ka::bitsFromFloat(y) != ka::bitsFromFloat(y1)) return false;
    std::uint32_t differ = 0;
    // The OR of all the XORs is zero only when every sample has the same bits as data[0]. The loop
    // checks every sample without exiting early.
    for (int i = 1; i < n; ++i) differ |= ka::bitsFromFloat(data[i]) ^ x;
    return differ == 0;
}

void KABiquad::processSignal(KASignal& signal)
{
    float* data = signal.getData();
    const int n = signal.getWidth();
    // An empty or negative width leaves the signal and the state untouched.
    if (n <= 0) return;
    // A smoother that has come to rest on a constant input: every step would take the same
    // inputs to the same output and leave the state as it is, so the output is y1 throughout.
    if (holdsAt(data, n))
    {
        std::fill(data, data + n, y1);
        return;
    }
    // In the general case, each sample passes through processSample in order, which updates the
    // state as it goes.
    for (int i = 0; i < n; ++i) data[i] = processSample(data[i]);
}
