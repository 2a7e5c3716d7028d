// The host phasor: transport updates and the ramp between them.
#include "dsp/ProcHostPhasor.h"

#include "core/MathUtils.h"
#include "core/Simd.h"
#include "core/TextStream.h"

#include <cmath>
#include <cstdint>

namespace
{
KAProcRegistryEntry<KAProcHostPhasor> entry("host_phasor");
KAProcOutput<KAProcHostPhasor> outName("out");

constexpr double kMaxPosition = 100000.0;
constexpr double kMaxTempo = 1000.0;
constexpr float kStoppedPhase = -0.0001f;
// Guessed runs tried per vector before the rest is stepped one by one: a vector that keeps
// wrapping or changing binade would otherwise guess at every sample.
constexpr int kMaxGuesses = 8;

double clampTo(double x, double low, double high)
{
    return x < low ? low : (x > high ? high : x);
}

#if VELKO_SSE2
// Two floats from memory, in the low half.
__m128 loadTwo(const float* p)
{
    return _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

// The phasor's step on two phases at once: each rounded to float from its sum in double with the
// increment, then one taken off where it is above one (taking off 0 elsewhere changes no bits).
__m128 stepTwo(__m128 phases, __m128d increment)
{
    const __m128 r = _mm_cvtpd_ps(_mm_add_pd(_mm_cvtps_pd(phases), increment));
    return _mm_sub_ps(r, _mm_and_ps(_mm_cmpgt_ps(r, _mm_set1_ps(1.0f)), _mm_set1_ps(1.0f)));
}

// y[k] for k from i to 63: start + (k - i + 1) stride, rounded to float, less one above one.
void guessRamp(float* y, int i, double start, double stride)
{
    const __m128d base = _mm_set1_pd(start);
    const __m128d step = _mm_set1_pd(stride);
    __m128d n = _mm_set_pd(2.0, 1.0);
    int k = i;
    for (; k + 2 <= 64; k += 2)
    {
        const __m128 r = _mm_cvtpd_ps(_mm_add_pd(base, _mm_mul_pd(n, step)));
        const __m128 g =
            _mm_sub_ps(r, _mm_and_ps(_mm_cmpgt_ps(r, _mm_set1_ps(1.0f)), _mm_set1_ps(1.0f)));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(y + k), _mm_castps_si128(g));
        n = _mm_add_pd(n, _mm_set1_pd(2.0));
    }
    if (k < 64)
    {
        float guess = static_cast<float>(start + static_cast<double>(k - i + 1) * stride);
        if (guess > 1.0f) guess -= 1.0f;
        y[k] = guess;
    }
}

// The first k from i on where y[k] is not the step of y[k - 1] (y[i - 1] being phase), or 64.
// The checks do not depend on each other: two at a time.
int firstMisstep(const float* y, int i, float phase, double increment)
{
    const __m128d inc = _mm_set1_pd(increment);
    if (i < 64)
    {
        const float r = static_cast<float>(static_cast<double>(phase) + increment);
        const float stepped = r > 1.0f ? r - 1.0f : r;
        if (ka::bitsFromFloat(stepped) != ka::bitsFromFloat(y[i])) return i;
        ++i;
    }
    for (; i + 2 <= 64; i += 2)
    {
        const __m128i same = _mm_cmpeq_epi32(_mm_castps_si128(stepTwo(loadTwo(y + i - 1), inc)),
                                             _mm_castps_si128(loadTwo(y + i)));
        const int mask = _mm_movemask_ps(_mm_castsi128_ps(same)) & 3;
        if (mask != 3) return (mask & 1) != 0 ? i + 1 : i;
    }
    if (i < 64)
    {
        const float r = static_cast<float>(static_cast<double>(y[i - 1]) + increment);
        const float stepped = r > 1.0f ? r - 1.0f : r;
        if (ka::bitsFromFloat(stepped) != ka::bitsFromFloat(y[i])) return i;
        ++i;
    }
    return i;
}
#endif
} // namespace

namespace ka
{
namespace detail
{
// Named by the factory, so that this unit and its registration are in every program.
extern const int kHostPhasorUnit;
const int kHostPhasorUnit = 0;
} // namespace detail
} // namespace ka

void KAProcHostPhasor::setTimeAndRate(double seconds, double ppqPosition, double bpm,
                                      bool isPlaying)
{
    if (!std::isfinite(seconds) || !std::isfinite(ppqPosition) || !std::isfinite(bpm))
    {
        debug() << "KAProcHostPhasor::setTimeAndRate: bad input! "
                << "\n";
        return;
    }
    const double p = clampTo(ppqPosition, 0.0, kMaxPosition);
    if (p != position_ && seconds >= 0.0 && isPlaying)
    {
        position_ = p;
        const double f = p - std::trunc(p);
        phase_ = static_cast<float>(f);
        tempo_ = clampTo(bpm, 0.0, kMaxTempo);
        double d = f - lastPhase_;
        if (d < 0.0) d += 1.0;
        // With no samples run since the previous update the rate cannot be measured: the ramp
        // keeps the increment it has.
        if (samplesSinceUpdate_ > 0) phaseIncrement_ = clampTo(d / samplesSinceUpdate_, 0.0, 1.0);
        lastPhase_ = f;
    }
    else
    {
        phase_ = kStoppedPhase;
        phaseIncrement_ = 0.0;
        lastPhase_ = 0.0;
    }
    samplesSinceUpdate_ = 0;
}

void KAProcHostPhasor::process()
{
    KASignal& o = out(1);
    // The count saturates: a graph run for days without an update must not overflow it.
    samplesSinceUpdate_ =
        samplesSinceUpdate_ > INT32_MAX - 64 ? INT32_MAX : samplesSinceUpdate_ + 64;
    const auto step = [this](float phase)
    {
        phase = static_cast<float>(static_cast<double>(phase) + phaseIncrement_);
        if (phase > 1.0f) phase -= 1.0f;
        return phase;
    };
    // A stopped transport (or one never reported) holds the phase: once a step leaves its bits
    // as they were, every later sample repeats it, and a vector that already holds it is left
    // as it is.
    if (phaseIncrement_ == 0.0)
    {
        const float held = step(phase_);
        if (ka::bitsFromFloat(step(held)) == ka::bitsFromFloat(held) && o.isWrittenOnlyBy(this) &&
            o.getSize() == 64)
        {
            phase_ = held;
            if (o.isSettledAt(held)) return;
            float* y = o.getData();
            for (int i = 0; i < 64; ++i) y[i] = held;
            o.markSettled(held);
            return;
        }
    }
    o.clearSettled();

    // Each sample's phase is the float rounding of the last one plus the increment: a chain of
    // conversions whose latency, not its work, sets the time. Within one binade every step adds
    // the same multiple of the float spacing, so the phases ahead are guessed from the stride of
    // one real step, all at once, and each guess is kept only while the step from the kept phase
    // before it gives exactly its bits. Those checks do not depend on each other and overlap.
    // A wrap or a new binade ends a run of good guesses; the next real step starts another.
    float* y = o.getData();
    float phase = phase_;
    int i = 0;
    int guesses = 0;
    while (i < 64)
    {
        const float before = phase;
        phase = step(phase);
        y[i++] = phase;
        if (i == 64 || !(phase > before) || guesses == kMaxGuesses) continue;
        ++guesses;
        const double start = static_cast<double>(phase);
        const double stride = start - static_cast<double>(before);
#if VELKO_SSE2
        guessRamp(y, i, start, stride);
        const int end = firstMisstep(y, i, phase, phaseIncrement_);
        if (end > i)
        {
            phase = y[end - 1];
            i = end;
        }
#else
        for (int k = i; k < 64; ++k)
        {
            float guess = static_cast<float>(start + static_cast<double>(k - i + 1) * stride);
            if (guess > 1.0f) guess -= 1.0f;
            y[k] = guess;
        }
        while (i < 64 && ka::bitsFromFloat(step(phase)) == ka::bitsFromFloat(y[i])) phase = y[i++];
#endif
    }
    phase_ = phase;
}

void KAProcHostPhasor::clear()
{
    position_ = 0.0;
    tempo_ = 0.0;
    phase_ = 0.0f;
}
