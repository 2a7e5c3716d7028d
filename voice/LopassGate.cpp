// The low-pass gate's registration, per-sample coefficients and filter.
#include "voice/LopassGate.h"

#include "core/MathUtils.h"
#include "core/Noise.h"

#include <algorithm>
#include <cmath>

namespace
{
KAProcRegistryEntry<KAProcLopassGate> entry("lopass_gate");
// Two inputs and one output: in(1) carries the audio and in(2) the level.
KAProcParam<KAProcLopassGate> modeParam("mode");
KAProcInput<KAProcLopassGate> audioInput("in");
KAProcInput<KAProcLopassGate> levelInput("level");
KAProcOutput<KAProcLopassGate> output("out");

const ka::Symbol kMode("mode");
// Dither of 10^-6, added to every sample after the gain so the filter never runs on exact zeros.
const float kDitherLevel = static_cast<float>(std::pow(10.0, -6.0));
constexpr float kTwoPi = 6.2831855f;
constexpr int kVector = 64;
} // namespace

int KAProcLopassGate::resize()
{
    KADSPContext* context = getContext();
    // The vectors are never shorter than 64, the fixed count that process() computes and filters.
    // A context with a larger vector size gets larger vectors.
    const int size = std::max(kVector, context != nullptr ? context->getVectorSize() : 0);
    for (KASignal* s : {&b0_, &b1_, &b2_, &a1_, &a2_, &gain_})
    {
        s->setDims(size, 1, 1);
        // Any vector that cannot be sized returns memErr at once, leaving the remaining vectors as
        // they were.
        if (s->getSize() < size) return memErr;
    }
    return OK;
}

float KAProcLopassGate::cutoffForLevel(float level, float sampleRate)
{
    // At 48000 Hz the top is 16800 Hz.
    const float top = 0.35f * static_cast<float>(ka::saturatingFloatToInt(sampleRate));
    const float l20 = 20.0f * level;
    // Level 0.5 gives 10^4 + 1000 = 11000 Hz, and level 0 falls to 10 Hz. With a NaN level both
    // comparisons are false, so the top is returned.
    const float f = l20 * l20 * l20 * l20 + 2000.0f * level;
    if (f < 10.0f) return 10.0f;
    return f < top ? f : top;
}

float KAProcLopassGate::gainForLevel(float level)
{
    float g = 50.0f * level;
    g = g > 0.0f ? g : 0.0f; // NaN gives 0
    g = g < 1.0f ? g : 1.0f;
    // Level 0.01 gives g 0.5, so a gain of 0.75 - 0.25 = 0.5. Any level of 0.02 or more gives 1.
    return 3.0f * g * g - 2.0f * g * g * g;
}

bool KAProcLopassGate::amplifiesThisVector()
{
    if (gain_.getSize() < kVector) return false;
    takeMode();
    return mode_ != 1;
}

void KAProcLopassGate::takeMode()
{
    // The mode is read only when a parameter changed, otherwise the cached value stays.
    if (takeParamsChanged()) mode_ = getIntParam(kMode);
}

int KAProcLopassGate::getSharedNoiseSteps() const
{
    return gain_.getSize() < kVector ? 0 : kVector;
}

void KAProcLopassGate::computeCoefficients()
{
    const float* level = in(2).getData();
    float* b0 = b0_.getData();
    float* b1 = b1_.getData();
    float* b2 = b2_.getData();
    float* a1 = a1_.getData();
    float* a2 = a2_.getData();
    float* gain = gain_.getData();

    takeMode();
    if (mode_ == 1)
    {
        const float sampleRate = getContextSampleRate();
        const float t = getContextInverseSampleRate();
        for (int n = 0; n < kVector; ++n)
        {
            const float l = level[n];
            gain[n] = gainForLevel(l);
            // w is the cutoff in radians per sample. sn and cs are polynomial approximations of
            // sin w and cos w, and alpha is sin over 2Q with Q 0.7. Every coefficient is divided
            // by a0, so the recursion's own coefficient is 1.
            const float w = cutoffForLevel(l, sampleRate) * kTwoPi * t;
            const float w2 = w * w;
            const float sn = w - 0.15f * w2 * w;
            const float cs = 1.0f - (w2 / 2.0f) * (1.0f - w2 / 12.0f);
            const float alpha = sn * 0.5f / 0.7f;
            const float a0 = 1.0f + alpha;
            b0[n] = (1.0f - cs) / 2.0f / a0;
            b1[n] = (1.0f - cs) / a0;
            b2[n] = b0[n];
            a1[n] = -2.0f * cs / a0;
            a2[n] = (1.0f - alpha) / a0;
        }
    }
    else
    {
        // The amplifier is the same filter with b0 1 and the rest 0, so y equals the gained input
        // and the history stays current.
        for (int n = 0; n < kVector; ++n)
        {
            b0[n] = 1.0f;
            b1[n] = b2[n] = a1[n] = a2[n] = 0.0f;
            gain[n] = level[n];
        }
    }
}

void KAProcLopassGate::process()
{
    // Without sized work vectors (not prepared, or out of memory) there is nothing to run.
    if (gain_.getSize() < kVector) return;
    computeCoefficients();
    const float* b0 = b0_.getData();
    const float* b1 = b1_.getData();
    const float* b2 = b2_.getData();
    const float* a1 = a1_.getData();
    const float* a2 = a2_.getData();
    const float* gain = gain_.getData();
    const float* x = in(1).getData();
    float* out = this->out(1).getData();
    // The shared noise state is stepped locally and stored back afterwards, so the next user
    // continues the sequence.
    uint32_t noise = ka::globalNoise().seed;
    float x1 = x1_, x2 = x2_, y1 = y1_, y2 = y2_;
    for (int n = 0; n < kVector; ++n)
    {
        const float xn = x[n] * gain[n] + kDitherLevel * ka::stepNoise(noise);
        const float y = b0[n] * xn + b1[n] * x1 + b2[n] * x2 - a1[n] * y1 - a2[n] * y2;
        x2 = x1;
        x1 = xn;
        y2 = y1;
        y1 = y;
        out[n] = y;
    }
    ka::globalNoise().seed = noise;
    keepHistory(x1, x2, y1, y2);
}

void KAProcLopassGate::keepHistory(float x1, float x2, float y1, float y2)
{
    // A history that went non-finite (NaN or infinite audio or level) starts again from silence.
    if (std::isfinite(x1) && std::isfinite(x2) && std::isfinite(y1) && std::isfinite(y2))
    {
        x1_ = x1;
        x2_ = x2;
        y1_ = y1;
        y2_ = y2;
    }
    else
    {
        clear();
    }
}
