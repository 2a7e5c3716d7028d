// The voice filter's passes, blend and registration.
#include "voice/VelkoFilter.h"

#include "core/SignalBlock.h"
#include "voice/VelkoFilterLanes.h"

#include <algorithm>
#include <cmath>

namespace
{
KAProcRegistryEntry<KAProcVelkoFilter> entry("velko_filter");
KAProcParam<KAProcVelkoFilter> mode("mode");
KAProcInput<KAProcVelkoFilter> inIn("in");
KAProcInput<KAProcVelkoFilter> inFrequency("frequency");
KAProcInput<KAProcVelkoFilter> inQ("q");
KAProcInput<KAProcVelkoFilter> inMix("mix");
KAProcOutput<KAProcVelkoFilter> outOut("out");

constexpr int kPasses = 4;
} // namespace

// Each sample runs four passes of the state-variable update, each with the coefficient for a
// quarter of the sample period, then blends the outputs. The state is read once into locals and
// written back once through keepState.
void KAProcVelkoFilter::process()
{
    const KADSPContext* context = getContext();
    const float sr = context != nullptr ? context->getSampleRate() : -1.0f;
    const float inverseSr = context != nullptr ? context->getInverseSampleRate() : -1.0f;
    const float nyquist = 0.5f * sr;

    const float* input = in(1).getData();
    const float* frequency = in(2).getData();
    const float* q = in(3).getData();
    const float* mix = in(4).getData();
    float* output = out(1).getData();

    float low = low_;
    float band = band_;
    float x = lastInput_;
    for (int i = 0; i < ka::SignalBlock::kSize; ++i)
    {
        // 20 Hz up to half the rate; a NaN frequency counts as 20 Hz.
        const float f =
            frequency[i] >= 20.0f ? (frequency[i] < nyquist ? frequency[i] : nyquist) : 20.0f;
        // Damping 0 ... 0.9, never negative; a NaN q gives the least damping.
        const float kq = 1.0f - 0.95f * q[i];
        // Example: q 0 gives k 0.9, and q 1 gives k 0.05.
        const float k = kq > 0.0f ? (kq < 0.9f ? kq : 0.9f) : 0.0f;
        // The quarter-rate angle pi f / (4 sr) matches the four passes. Example: 1000 Hz at 48 kHz
        // gives w ≈ 0.01636 and g ≈ 0.03272.
        const float w = f * 3.1415927f * inverseSr * 0.25f;
        const float g = 2.0f * (w - 0.15f * w * w * w);

        x = input[i];
        float high = 0.0f;
        for (int pass = 0; pass < kPasses; ++pass)
        {
            // The low-pass takes the previous pass's band-pass, and high uses the new low-pass, so
            // the order of these updates must stay.
            low = low + g * band;
            if (low > kLowpassBound) low = kLowpassBound;
            if (low < -kLowpassBound) low = -kLowpassBound;
            low = low - 0.001f * low * low * low;
            high = x - low - k * band;
            band = band + g * high;
        }

        const float m = mix[i];
        const float s = m < 0.0f ? low : (m > 0.0f ? band : 0.0f);
        // Example: mix -1 gives low, 0 gives -high, +1 gives band, and 0.5 gives 0.5 band - 0.5
        // high.
        output[i] = -high + std::fabs(m) * (s + high);
    }

    // The last pass's states and the vector's last input carry into the next vector.
    keepState(low, band, x);
}

void KAProcVelkoFilter::keepState(float low, float band, float lastInput)
{
    // A NaN or infinite input must not leave the filter silent for ever.
    if (std::isfinite(low) && std::isfinite(band))
    {
        low_ = low;
        band_ = band;
        lastInput_ = lastInput;
    }
    else
    {
        clear();
    }
}

void KAProcVelkoFilter::processLanes(KAProc* const* procs, const std::uint32_t*, int count)
{
    constexpr int kLanes = KAVelkoFilterLanes::kLanes;
    // Filters go in groups of kLanes: with 4 lanes, 10 filters run as 4, 4 and 2.
    for (int first = 0; first < count; first += kLanes)
    {
        KAVelkoFilterLanes lanes(procs + first, std::min(kLanes, count - first));
        KAVelkoFilterLanes::Floats y[ka::SignalBlock::kSize];
        // The unclamped run comes first. finish() runs the vector again with the clamps if any
        // lane passed the bound, then writes the outputs and state.
        lanes.run<false>(y);
        lanes.finish(y);
    }
}

void KAProcVelkoFilter::clear()
{
    lastInput_ = 0.0f;
    low_ = 0.0f;
    band_ = 0.0f;
}
