// The chorus: voicings, the triangle LFO and the two swept lines.
#include "voice/ProcChorus.h"

#include "core/DSPConstants.h"
#include "core/MathUtils.h"

#include <algorithm>
#include <cmath>

namespace
{
// Registers "chorus" with two inputs and two outputs; in(1), in(2), out(1) and out(2) follow this
// order.
KAProcRegistryEntry<KAProcChorus> entry("chorus");
KAProcParam<KAProcChorus> modeName("mode");
KAProcInput<KAProcChorus> in1Name("in1");
KAProcInput<KAProcChorus> in2Name("in2");
KAProcOutput<KAProcChorus> out1Name("out1");
KAProcOutput<KAProcChorus> out2Name("out2");

const ka::Symbol kMode("mode");

constexpr int kVectorSize = 64;
// The tap sweeps around 15 ms within lines that hold one second. Each line passes 0.2 of its input
// dry and all of its tap.
constexpr float kCentreDelay = 0.015f;
constexpr float kLineSeconds = 1.0f;
constexpr float kDryGain = 0.2f;
constexpr float kWetGain = 1.0f;

struct Voicing
{
    float depth;     // seconds
    float crossFeed; // of the other line
    float rate;      // LFO, Hz
    float feedback;
};
// Light sweeps 15 ± 5 ms at 0.0625 Hz; strong sweeps 15 ± 10 ms at 0.25 Hz. At 48000 Hz the strong
// tap moves between 240 and 1200 samples.
constexpr Voicing kLight{0.005f, 0.0f, 0.0625f, 0.1f};
constexpr Voicing kStrong{0.01f, 0.25f, 0.25f, 0.4f};
} // namespace

KAProcChorus::KAProcChorus()
{
    info_.setParamProperty(kMode, KAProperty(0.0f));
}

int KAProcChorus::resize()
{
    rate_ = std::max(0, ka::saturatingFloatToInt(getContextSampleRate()));
    bool ok = true;
    for (auto& line : lines_)
    {
        line.setSampleRate(static_cast<float>(rate_));
        // Sizing comes before the && so the second line is sized even when the first one fails.
        ok = line.setMaxDelayTime(kLineSeconds) && ok;
    }
    return ok ? OK : memErr;
}

void KAProcChorus::doParams()
{
    mode_ = getIntParam(kMode);
    centreDelay_ = kCentreDelay;
    // Mode 0 also loads the strong voicing; only process bypasses the lines.
    const Voicing& voicing = mode_ == 1 ? kLight : kStrong;
    depth_ = voicing.depth;
    crossFeed_ = voicing.crossFeed;
    phaseScale_ = ka::kChorusPhaseRange / static_cast<float>(rate_);
    increment_ = ka::wrappingFloatToUint32(voicing.rate * phaseScale_);
    for (auto& line : lines_)
    {
        line.clear();
        line.dryGain = kDryGain;
        line.wetGain = kWetGain;
        line.feedbackGain = voicing.feedback;
        // The feedback tap sits at the centre delay, e.g. 720 samples at 48000 Hz.
        line.feedbackDelay = ka::saturatingFloatToInt(static_cast<float>(rate_) * kCentreDelay);
    }
}

void KAProcChorus::clear()
{
    phase_ = 0;
    for (auto& line : lines_) line.clear();
}

void KAProcChorus::process()
{
    if (takeParamsChanged()) doParams();
    const float* in1 = in(1).getData();
    const float* in2 = in(2).getData();
    float* out1 = out(1).getData();
    float* out2 = out(2).getData();
    const float rate = static_cast<float>(rate_);
    bool finite = true;

    for (int n = 0; n < kVectorSize; ++n)
    {
        // The unsigned phase wraps at a full turn, so the LFO repeats without a reset.
        phase_ += increment_;
        // A triangle from -1 (phase 0) to 1 (half a turn) and back.
        const float lfo =
            std::fabs(static_cast<float>(ka::signedPhase(phase_))) * ka::kChorusPhaseScale - 1.0f;
        // The two taps move in opposite directions around the centre by the same amount.
        lines_[0].tapDelay = (centreDelay_ + depth_ * lfo) * rate;
        lines_[1].tapDelay = (centreDelay_ - depth_ * lfo) * rate;

        const float x1 = in1[n];
        const float x2 = in2[n];
        const float s = x1 + x2;
        // Each line's output is halved before it is mixed into the outputs.
        const float a = 0.5f * lines_[0].processSample(s);
        const float b = 0.5f * lines_[1].processSample(s);
        finite = finite && std::isfinite(a) && std::isfinite(b);
        if (mode_ != 0)
        {
            out1[n] = x1 + a - crossFeed_ * b;
            out2[n] = x2 + b - crossFeed_ * a;
        }
        else
        {
            out1[n] = x1;
            out2[n] = x2;
        }
    }
    if (!finite)
        for (auto& line : lines_) line.clear();
}
