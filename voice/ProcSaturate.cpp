// The saturator: shelves set from the rate and the windowed cubic between them.
#include "voice/ProcSaturate.h"

#include <cmath>

namespace
{
KAProcRegistryEntry<KAProcSaturate> entry("saturate");
KAProcInput<KAProcSaturate> inName("in");
KAProcOutput<KAProcSaturate> outName("out");

constexpr int kVectorSize = 64;
constexpr float kShelfFrequency = 125.0f;
constexpr float kShelfQ = 0.5f;
constexpr float kInputGain = 0.3f;
constexpr float kOutputGain = 3.3333333f;
constexpr float kLimit = 2.828427f; // 2 sqrt 2, where the window reaches 0

bool isFinite(const KABiquad& f)
{
    return std::isfinite(f.x1) && std::isfinite(f.x2) && std::isfinite(f.y1) && std::isfinite(f.y2);
}
} // namespace

int KAProcSaturate::resize()
{
    const KADSPContext* context = getContext();
    const float inverseRate = context != nullptr ? context->getInverseSampleRate() : 0.0f;
    // With no context both shelves get an inverse rate of 0.
    pre_.inverseSampleRate = inverseRate;
    post_.inverseSampleRate = inverseRate;
    pre_.setLoShelf(kShelfFrequency, kShelfQ, 0.5f);
    post_.setLoShelf(kShelfFrequency, kShelfQ, 2.0f);
    return OK;
}

void KAProcSaturate::process()
{
    takeParamsChanged();
    const float* x = in(1).getData();
    float* y = out(1).getData();
    for (int n = 0; n < kVectorSize; ++n)
    {
        const float u = pre_.processSample(kInputGain * x[n]);
        // The window 1 - q/4 + q²/64 equals (1 - q/8)², which is 0 at q = 8, where |c| = 2 sqrt 2;
        // clamping c there makes every louder finite u give 0.
        const float c = u > -kLimit ? (u < kLimit ? u : kLimit) : -kLimit;
        const float q = c * c;
        // Example: u = 1 gives about 0.546 before the second shelf.
        const float v = (1.0f - q / 4.0f + q * q / 64.0f) * 1.3061224f *
                        (0.5f * u * (3.0f - q) + 0.05f * q) * 0.52f;
        y[n] = kOutputGain * post_.processSample(v);
    }
    // Each shelf is checked on its own; a finite one keeps its state.
    if (!isFinite(pre_)) pre_.clear();
    if (!isFinite(post_)) post_.clear();
}
