// Coefficients and the per-sample law of ka::VactrolFollower.
#include "voice/VactrolFollower.h"

#include "core/Noise.h"

#include <cmath>

namespace ka
{

namespace
{
const float kDitherLevel = static_cast<float>(std::pow(10.0, -6.0));
} // namespace

void VactrolFollower::setTimes()
{
    const float a = timeScale_;
    const float t = inverseSampleRate_;
    // The same law as the vactrol proc: sin(2π · 0.16 · T / τ), for example τ = 0.0105 s for
    // fallHigh_ at scale 1.
    rise_ = std::sin(0.16f / (a * 0.0001f + 0.0001f) * 6.2831855f * t);
    fallHigh_ = std::sin(0.16f / (a * 0.01f + 0.0005f) * 6.2831855f * t);
    fallLow_ = std::sin(0.16f / (a + 0.05f) * 6.2831855f * t);
    crossover_ = 0.5f;
    slope_ = 2.0f;
}

SignalBlock VactrolFollower::operator()(const SignalBlock& in)
{
    SignalBlock out;
    // Stepped once per sample here and stored back at the end, so the shared sequence advances by
    // the block size.
    uint32_t noise = globalNoise().seed;
    float y = state_;
    for (int i = 0; i < SignalBlock::kSize; ++i)
    {
        const float d = (in[i] - y) + kDitherLevel * stepNoise(noise);
        const float s = d < 0.0f ? -1.0f : 1.0f;
        float t = (crossover_ - y) * slope_;
        t = t > 0.0f ? t : 0.0f;
        t = t < 1.0f ? t : 1.0f;
        // With s = 1 the fall term vanishes and k · 0.5 is rise_; with s = -1 it is the fall
        // blend.
        const float k = ((1.0f - t) * fallHigh_ + t * fallLow_) * (1.0f - s) + (s + 1.0f) * rise_;
        y = y + k * 0.5f * d;
        out[i] = y;
    }
    globalNoise().seed = noise;
    state_ = std::isfinite(y) ? y : 0.0f;
    return out;
}

} // namespace ka
