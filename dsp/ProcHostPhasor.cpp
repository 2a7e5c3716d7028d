// The host phasor: transport updates and the ramp between them.
#include "dsp/ProcHostPhasor.h"

#include "core/MathUtils.h"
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

double clampTo(double x, double low, double high)
{
    return x < low ? low : (x > high ? high : x);
}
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
    for (int i = 0; i < 64; ++i)
    {
        phase_ = step(phase_);
        o(i) = phase_;
    }
}

void KAProcHostPhasor::clear()
{
    position_ = 0.0;
    tempo_ = 0.0;
    phase_ = 0.0f;
}
