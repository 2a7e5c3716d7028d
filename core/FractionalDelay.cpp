// Sizing and the per-sample step of the fractional delay line.
#include "core/FractionalDelay.h"

#include "core/MathUtils.h"

#include <cmath>

KAFractionalDelay::KAFractionalDelay()
{
    // A one-sample line with mask 0, so processSample indexes valid storage even before
    // setMaxDelayTime is called.
    buffer.setDims(1, 1, 1);
}

void KAFractionalDelay::setSampleRate(float rate)
{
    sampleRate = rate;
    inverseSampleRate = rate > 0.0f ? 1.0f / rate : 0.0f;
}

bool KAFractionalDelay::setMaxDelayTime(float seconds)
{
    const int n = ka::saturatingFloatToInt(sampleRate * seconds);
    // A count of 0 or 1 sample needs no bits; a negative bit count or a failed allocation falls
    // back to the one-sample line and returns false.
    const int bits = n <= 1 ? 0 : KASignal::bitsForDimension(n);
    bool ok = bits >= 0 && buffer.setDims(1 << bits, 1, 1) != nullptr;
    if (!ok) buffer.setDims(1, 1, 1);
    mask = buffer.getSize() - 1;
    clear();
    return ok;
}

void KAFractionalDelay::clear()
{
    buffer.fill(0.0f);
    writeIndex = 0;
    lastFeedback = 0.0f;
}

float KAFractionalDelay::processSample(float x)
{
    float* b = buffer.getData();
    const int64_t length = mask + 1;

    const float w = x - feedbackGain * lastFeedback;
    const int64_t i = writeIndex & mask;
    b[i] = w;
    writeIndex = i + 1;

    // Delays 0 ... length - 1 are in the buffer; the tap reads between tapDelay - 1 and tapDelay.
    float d = tapDelay > 1.0f ? tapDelay : 1.0f; // NaN reads the newest sample
    if (d > static_cast<float>(length)) d = static_cast<float>(length);
    int64_t g = static_cast<int64_t>(std::floor(d));
    if (g > length - 1) g = length - 1;
    const float f = d - static_cast<float>(g);
    // For tapDelay 2.5, g = 2 and f = 0.5: m is one sample behind the newest and o two, so the tap
    // is their mean; tapDelay equal to length gives g = length - 1, f = 1 and the oldest sample.
    const float m = b[(i - g + 1) & mask];
    const float o = b[(i - g) & mask];
    const float tap = m + (o - m) * f;

    int64_t fd = feedbackDelay < 1 ? 1 : feedbackDelay;
    if (fd > length) fd = length;
    // With fd 1 this is w itself, which is one sample old by the next call.
    lastFeedback = b[(i + 1 - fd) & mask];

    return tap * wetGain + w * dryGain;
}
