// The vactrol's registration, coefficients and per-sample law.
#include "voice/Vactrol.h"

#include "core/Noise.h"

#include <cmath>

namespace
{
KAProcRegistryEntry<KAProcVactrol> entry("vactrol");
KAProcParam<KAProcVactrol> decayParam("decay");
KAProcInput<KAProcVactrol> input("in");
KAProcOutput<KAProcVactrol> output("out");

const ka::Symbol kDecay("decay");
// Scaled by one noise step per sample and added to each sample's difference.
const float kDitherLevel = static_cast<float>(std::pow(10.0, -6.0));
constexpr float kTwoPi = 6.2831855f;
} // namespace

KAProcVactrol::KAProcVactrol()
{
    info_.setParamProperty(kDecay, KAProperty(1.0f));
}

void KAProcVactrol::doParams()
{
    float d = getFloatParam(kDecay);
    if (d != d) d = 1.0f;
    if (d <= -0.05f) d = 0.0f;
    const float t = getContextInverseSampleRate();
    // Each coefficient is sin(2π · 0.16 · T / τ); at decay 1 and 48 kHz the attack's τ is 0.0002
    // s, giving about 0.1045.
    attack_ = std::sin(kTwoPi * t * 0.16f / (0.0001f * d + 0.0001f));
    fastRelease_ = std::sin(kTwoPi * t * 0.16f / (0.01f * d + 0.0005f));
    slowRelease_ = std::sin(kTwoPi * t * 0.16f / (d + 0.05f));
    knee_ = 0.5f;
    kneeSlope_ = 2.0f;
}

void KAProcVactrol::process()
{
    if (takeParamsChanged()) doParams();
    const float* x = in(1).getData();
    float* out = this->out(1).getData();
    // Stepped locally and written back after the loop, so the next user continues the sequence.
    uint32_t noise = ka::globalNoise().seed;
    float y = state_;
    for (int n = 0; n < 64; ++n)
    {
        const float delta = x[n] - y + kDitherLevel * ka::stepNoise(noise);
        const float s = delta < 0.0f ? -1.0f : 1.0f;
        // Release weight: 0 at levels of 0.5 and above, 1 at 0 and below; a level of 0.25 gives
        // 0.5.
        float w = (knee_ - y) * kneeSlope_;
        w = w > 0.0f ? w : 0.0f;
        w = w < 1.0f ? w : 1.0f;
        // s = 1 (a rising or zero difference) takes attack_ alone; s = -1 takes the release blend.
        const float k = 0.5f * ((1.0f + s) * attack_ +
                                (1.0f - s) * ((1.0f - w) * fastRelease_ + w * slowRelease_));
        y = y + k * delta;
        out[n] = y;
    }
    ka::globalNoise().seed = noise;
    // A level that went non-finite (a NaN or infinite input) starts again from 0.
    state_ = std::isfinite(y) ? y : 0.0f;
}
