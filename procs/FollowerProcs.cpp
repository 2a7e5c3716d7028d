// Followers and meters, and their registration.
#include "procs/FollowerProcs.h"

#include "core/Lanes.h"
#include "core/MathUtils.h"
#include "core/SignalBlock.h"
#include "core/Simd.h"

#include <cmath>

namespace
{
using ka::SignalBlock;

KAProcRegistryEntry<KAProcEnvelopeFollow> envelopeFollowEntry("envelope_follow");
KAProcParam<KAProcEnvelopeFollow> envelopeFollowThresh("thresh");
KAProcInput<KAProcEnvelopeFollow> envelopeFollowIn("in");
KAProcOutput<KAProcEnvelopeFollow> envelopeFollowTrig("trig");
KAProcOutput<KAProcEnvelopeFollow> envelopeFollowEnv("env");

KAProcRegistryEntry<KAProcPeak> peakEntry("peak");
KAProcParam<KAProcPeak> peakTime("time");
KAProcInput<KAProcPeak> peakIn("in");
KAProcOutput<KAProcPeak> peakOut("out");

KAProcRegistryEntry<KAProcRMS> rmsEntry("rms");
KAProcParam<KAProcRMS> rmsTime("time");
KAProcInput<KAProcRMS> rmsIn("in");
KAProcOutput<KAProcRMS> rmsOut("out");

KAProcRegistryEntry<KAProcDxDt> dxdtEntry("dxdt");
KAProcInput<KAProcDxDt> dxdtIn("in");
KAProcOutput<KAProcDxDt> dxdtOut("out");

const ka::Symbol kThresh("thresh");
const ka::Symbol kTime("time");

constexpr float kTwoPi = 6.2831855f;
constexpr float kDefaultThreshold = -12.0f;
constexpr float kHysteresisDb = 18.0f;
constexpr float kDetectorRise = 0.001f, kDetectorFall = 0.005f;
constexpr float kLevelRise = 0.01f, kLevelFall = 0.5f;
constexpr float kDefaultPeakTime = 0.25f;
constexpr float kDefaultRMSTime = 0.02f;

// 1 / (the sample rate truncated to a whole number); 0 when that number is 0.
float inverseOfWholeRate(float sampleRate)
{
    const int32_t r = ka::saturatingFloatToInt(sampleRate);
    return r != 0 ? 1.0f / static_cast<float>(r) : 0.0f;
}

float decibelsToAmplitude(float db)
{
    return std::pow(10.0f, db / 20.0f);
}
} // namespace

KAProcEnvelopeFollow::KAProcEnvelopeFollow()
{
    info_.setParamProperty(kThresh, KAProperty(kDefaultThreshold));
}

void KAProcEnvelopeFollow::doParams()
{
    const float thresh = getFloatParam(kThresh);
    onThreshold_ = decibelsToAmplitude(thresh);
    offThreshold_ = decibelsToAmplitude(thresh - kHysteresisDb);
    const float inverse = inverseOfWholeRate(getContextSampleRate());
    detector_.inverseSampleRate = inverse;
    level_.inverseSampleRate = inverse;
    detector_.setRiseAndFallTimes(kDetectorRise, kDetectorFall);
    level_.setRiseAndFallTimes(kLevelRise, kLevelFall);
}

void KAProcEnvelopeFollow::process()
{
    if (takeParamsChanged()) doParams();
    const float* x = in(1).getData();
    float* trig = out(1).getData();
    float* env = out(2).getData();
    for (int i = 0; i < SignalBlock::kSize; ++i)
    {
        const float a = std::fabs(x[i]);
        const float d = detector_(a);
        if (triggered_)
            triggered_ = !(offThreshold_ > d);
        else
            triggered_ = d > onThreshold_;
        trig[i] = triggered_ ? 1.0f : 0.0f;
        env[i] = level_(a);
    }
    detector_.resetIfNotFinite();
    level_.resetIfNotFinite();
}

void KAProcEnvelopeFollow::clear()
{
    triggered_ = false;
}

KAProcPeak::KAProcPeak()
{
    info_.setParamProperty(kTime, KAProperty(kDefaultPeakTime));
}

void KAProcPeak::doParams()
{
    setParamsChanged(false);
    const float k = kTwoPi * getContextInverseSampleRate() / getFloatParam(kTime);
    // Above 1 the peak would swing negative and, above 2, grow without bound; a time of 0 or a
    // NaN falls at once. A negative k (a negative time) holds the peak.
    if (k < 0.0f)
        k_ = 0.0f;
    else
        k_ = k <= 1.0f ? k : 1.0f;
}

void KAProcPeak::process()
{
    if (getParamsChanged()) doParams();
    const float* x = in(1).getData();
    float* y = out(1).getData();
    float p = p_;
    for (int i = 0; i < SignalBlock::kSize; ++i)
    {
        if (x[i] > p)
            p = x[i];
        else
            p = p - p * k_;
        y[i] = p;
    }
    p_ = std::isfinite(p) ? p : 0.0f;
}

#if VELKO_SSE2

namespace
{
// A peak that follows its input closely never falls on two samples in a row: the input rises
// above it, or it falls once from the input it took on the sample before (or from where the
// vector found it). That fall, p - p k of an input, is worked out beside the chain, which keeps
// only the compare and the selection (the multiply and subtract leave it). Lanes marked
// fallsOnly never rise and fall on their own chain. A lane that falls twice in a row (other
// than those) makes the vector's outputs void: returns false, the state untouched, for the
// step-by-step loop to do the vector again.
bool followInputs(const __m128* rows, __m128 fallsOnly, __m128 fall, __m128& peak,
                  float* const* outputs)
{
    namespace L = ka::lanes;
    const auto f = [fall](__m128 v) { return _mm_sub_ps(v, _mm_mul_ps(v, fall)); };
    const __m128 allSet = _mm_castsi128_ps(_mm_set1_epi32(-1));
    const bool anyFallsOnly = _mm_movemask_ps(fallsOnly) != 0;
    __m128 p = peak;
    __m128 fallen = f(p); // the fall from the peak, as long as it just rose
    __m128 fellLast = _mm_setzero_ps();
    __m128 twice = _mm_setzero_ps();
    __m128 alone = peak; // the lanes that only fall
    for (int i = 0; i < SignalBlock::kSize; i += 4)
    {
        __m128 y[4];
        for (int n = 0; n < 4; ++n)
        {
            const __m128 x = rows[i + n];
            const __m128 rises = _mm_cmpgt_ps(x, p);
            twice = _mm_or_ps(twice, _mm_andnot_ps(rises, fellLast));
            p = L::select(rises, x, fallen);
            fallen = f(x);
            fellLast = _mm_xor_ps(rises, allSet);
            y[n] = p;
            if (anyFallsOnly)
            {
                alone = f(alone);
                y[n] = L::select(fallsOnly, alone, p);
            }
        }
        // Checked as it comes, so that a lane that does not follow costs little.
        if (_mm_movemask_ps(_mm_andnot_ps(fallsOnly, twice)) != 0) return false;
        L::scatter4(y, i, outputs);
    }
    peak = L::select(fallsOnly, alone, p);
    return true;
}
} // namespace

void KAProcPeak::processLanes(KAProc* const* procs, const std::uint32_t*, int count)
{
    namespace L = ka::lanes;
    constexpr int kLanes = 4;
    constexpr int kSize = SignalBlock::kSize;
    count = count < kLanes ? count : kLanes;
    KAProcPeak* peaks[kLanes];
    const float* inputs[kLanes];
    float* outputs[kLanes];
    alignas(16) float spare[kSize]; // what lanes nobody uses write
    alignas(16) float p[kLanes] = {};
    alignas(16) float k[kLanes] = {};
    for (int j = 0; j < kLanes; ++j)
    {
        KAProcPeak* peak = static_cast<KAProcPeak*>(procs[j < count ? j : 0]);
        peaks[j] = peak;
        if (j < count && peak->getParamsChanged()) peak->doParams();
        p[j] = peak->p_;
        k[j] = peak->k_;
        inputs[j] = peak->in(1).getData();
        outputs[j] = j < count ? peak->out(1).getData() : spare;
    }
    __m128 peak = _mm_load_ps(p);
    const __m128 fall = _mm_load_ps(k);
    const __m128 zero = _mm_setzero_ps();

    // The inputs as rows, row i holding sample i of every lane, and the lanes with an input
    // above 0 (a NaN never is).
    __m128 rows[kSize];
    __m128 above = zero;
    for (int i = 0; i < kSize; i += 4)
    {
        L::gather4(inputs, i, rows + i);
        above = _mm_or_ps(
            above,
            _mm_or_ps(_mm_or_ps(_mm_cmpgt_ps(rows[i], zero), _mm_cmpgt_ps(rows[i + 1], zero)),
                      _mm_or_ps(_mm_cmpgt_ps(rows[i + 2], zero), _mm_cmpgt_ps(rows[i + 3], zero))));
    }
    // An input that never rises above 0 under a peak not below 0 never rises above the peak
    // either: p - p k stays at or above 0 for k from 0 to 1 (the compares and the arithmetic
    // run in the same floating-point mode as the scalar code's, denormals alike). Such a lane
    // only falls.
    const __m128 fallsOnly = _mm_andnot_ps(above, _mm_cmpge_ps(peak, zero));
    const auto f = [fall](__m128 v) { return _mm_sub_ps(v, _mm_mul_ps(v, fall)); };
    if (_mm_movemask_ps(fallsOnly) == 0xF)
    {
        // Every lane only falls: the compare and selection leave the peak's chain of latencies.
        for (int i = 0; i < kSize; i += 4)
        {
            __m128 y[4];
            for (int n = 0; n < 4; ++n)
            {
                peak = f(peak);
                y[n] = peak;
            }
            L::scatter4(y, i, outputs);
        }
    }
    else if (!followInputs(rows, fallsOnly, fall, peak, outputs))
    {
        // The scalar step in every lane: the input where it is above the peak (never for a NaN
        // on either side), else p - p k.
        for (int i = 0; i < kSize; i += 4)
        {
            __m128 y[4];
            for (int n = 0; n < 4; ++n)
            {
                const __m128 x = rows[i + n];
                peak = L::select(_mm_cmpgt_ps(x, peak), x, f(peak));
                y[n] = peak;
            }
            L::scatter4(y, i, outputs);
        }
    }
    _mm_store_ps(p, peak);
    for (int j = 0; j < count; ++j) peaks[j]->p_ = std::isfinite(p[j]) ? p[j] : 0.0f;
}

#else

void KAProcPeak::processLanes(KAProc* const* procs, const std::uint32_t* noiseSeeds, int count)
{
    KAProc::processLanes(procs, noiseSeeds, count);
}

#endif

void KAProcPeak::clear()
{
    p_ = 0.0f;
    k_ = 0.0f;
    doParams();
}

KAProcRMS::KAProcRMS()
{
    info_.setParamProperty(kTime, KAProperty(kDefaultRMSTime));
}

void KAProcRMS::doParams()
{
    filter_.inverseSampleRate = inverseOfWholeRate(getContextSampleRate());
    filter_.clear();
    filter_.setOnePole(1.0f / getFloatParam(kTime));
    // A negative time (or a rate without a whole number) would put the pole outside the unit
    // circle; such a meter does not smooth at all.
    if (!(filter_.c1 >= 0.0f && filter_.c1 <= 1.0f))
    {
        filter_.b0 = 1.0f;
        filter_.c1 = 0.0f;
    }
}

void KAProcRMS::process()
{
    if (takeParamsChanged()) doParams();
    const float* x = in(1).getData();
    float* y = out(1).getData();
    for (int i = 0; i < SignalBlock::kSize; ++i)
    {
        float v = x[i] < -1.0f ? -1.0f : x[i];
        v = v > 1.0f ? 1.0f : v;
        y[i] = filter_.processSample(v * v);
    }
    if (!std::isfinite(filter_.y1) || !std::isfinite(filter_.x1)) filter_.clear();
}

void KAProcRMS::clear()
{
    filter_.clear();
}

void KAProcDxDt::process()
{
    const float* x = in(1).getData();
    float* y = out(1).getData();
    const float rate = getContextSampleRate();
    for (int i = 0; i < SignalBlock::kSize; ++i)
    {
        const float v = rate * x[i];
        y[i] = v - previous_;
        previous_ = v;
    }
}

void KAProcDxDt::clear()
{
    previous_ = 0.0f;
}
