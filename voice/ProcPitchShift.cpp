// The pitch shifter: sizing from the rate, the grain search and the overlap-add.
#include "voice/ProcPitchShift.h"

#include "core/MathUtils.h"

#include <algorithm>
#include <cmath>

namespace
{
KAProcRegistryEntry<KAProcPitchShift> entry("pitch_shift");
KAProcInput<KAProcPitchShift> inName("in");
KAProcInput<KAProcPitchShift> shiftName("shift");
KAProcOutput<KAProcPitchShift> outName("out");

constexpr int kVectorSize = 64;
constexpr float kHopSeconds = 0.0125f;
constexpr float kLargestCost = 3.4028235e38f;
constexpr double kTwoPi = 6.283185307179586;
} // namespace

int KAProcPitchShift::resize()
{
    // Half of 12.5 ms: 300 samples at 48 kHz, limited to 1 ... kMaxHop.
    const int hop = ka::saturatingFloatToInt(getContextSampleRate() * kHopSeconds * 0.5f);
    hop_ = std::min(std::max(hop, 1), kMaxHop);
    const int frameLength = 6 * hop_;
    const int grainLength = 2 * hop_;

    // The && chain stops at the first failure; ready_ false keeps process() silent.
    ready_ = input_.resize(8 * hop_) > 0 && output_.resize(4 * hop_) > 0 &&
             frame_.setDims(frameLength, 1, 1) != nullptr &&
             previous_.setDims(frameLength, 1, 1) != nullptr &&
             grain_.setDims(grainLength, 1, 1) != nullptr &&
             window_.setDims(grainLength, 1, 1) != nullptr;
    if (!ready_) return memErr;

    previous_.fill(0.0f);
    float* window = window_.getData();
    // Sampled at half-sample offsets, two windows one hop (half a grain) apart add up to 1, so
    // overlapped grains keep the level.
    for (int i = 0; i < grainLength; ++i)
        window[i] = static_cast<float>(
            (1.0 - std::cos(kTwoPi * (i + 0.5) / static_cast<double>(grainLength))) * 0.5);
    // The first read position is mid-frame, three hops in.
    readPosition_ = static_cast<float>(frameLength / 2);
    return OK;
}

void KAProcPitchShift::analyse(float shift)
{
    const int hop = hop_;
    const int frameLength = 6 * hop;
    const int grainLength = 2 * hop;
    float* a = frame_.getData();
    float* p = previous_.getData();
    input_.readWithOverlap(a, frameLength, frameLength - hop);

    // The grain covers l - m to l + m in the frame, so l must lie between lowest and limit: with
    // hop 300 and shift 2, m is 600 and l must lie in 601 ... 1199.
    const float m = static_cast<float>(hop) * shift;
    const float lowest = m + 1.0f;
    const float limit = static_cast<float>(frameLength) - m - 1.0f;
    // The frame moves on by one hop while reading advances by shift hops, so the position drifts
    // by (shift - 1) hops: +300 per analysis for hop 300 and shift 2, none at shift 1.
    float l = readPosition_ + (shift - 1.0f) * static_cast<float>(hop);

    if (!(l >= lowest && l < limit))
    {
        // Find where the new frame best continues the previous grain: the same direction of
        // travel and the nearest value.
        const int at = std::min(std::max(static_cast<int>(readPosition_ + m), 1), frameLength - 1);
        const float target = p[at];
        const float slope = ka::sign(target - p[at - 1]);
        float best = kLargestCost;
        int found = -1;
        // i starts at 1 or more, since m is at least 0.5, so a[i - 1] is in range; on equal costs
        // the later i wins, and with no matching slope the position falls back to lowest.
        for (int i = static_cast<int>(lowest); static_cast<float>(i) < limit; ++i)
        {
            if (ka::sign(a[i] - a[i - 1]) != slope) continue;
            const float cost = (a[i] - target) * (a[i] - target);
            if (cost <= best)
            {
                best = cost;
                found = i;
            }
        }
        l = static_cast<float>(found >= 0 ? found : static_cast<int>(lowest));
    }

    // Read the grain at the transposition rate, interpolating linearly.
    const int storageMask = frame_.getSize() - 1;
    const float last = static_cast<float>(frameLength - 1);
    float* grain = grain_.getData();
    const float* window = window_.getData();
    for (int i = 0; i < grainLength; ++i)
    {
        float position = l - m + static_cast<float>(i) * shift;
        // Clamped to the frame so the interpolation reads inside it.
        position = position > 0.0f ? (position < last ? position : last) : 0.0f;
        const int j = static_cast<int>(position);
        const float f = position - static_cast<float>(j);
        grain[i] = (a[j] + (a[(j + 1) & storageMask] - a[j]) * f) * window[i];
    }
    output_.addWithOverlap(grain, grainLength, grainLength - hop);

    readPosition_ = l;
    // The frame is kept for the next search.
    std::copy(a, a + frameLength, p);
}

void KAProcPitchShift::process()
{
    takeParamsChanged();
    float* y = out(1).getData();
    if (!ready_)
    {
        std::fill(y, y + kVectorSize, 0.0f);
        return;
    }
    const float s = in(2).getData()[0];
    const float shift = s >= 0.5f ? (s <= 2.0f ? s : 2.0f) : 0.5f;

    input_.write(in(1).getData(), kVectorSize);
    if (input_.getReadAvailable() >= 6 * hop_) analyse(shift);

    const int ready = output_.read(y, kVectorSize);
    // Samples the output ring could not supply are zero.
    std::fill(y + ready, y + kVectorSize, 0.0f);
}
