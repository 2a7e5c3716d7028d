// ka::VactrolFollower: smooths a control block the way a lamp-and-photoresistor cell responds.
#pragma once

#include "core/SignalBlock.h"

#include <cstdint>

namespace ka
{

class FilterPairLanes;

// Follows a rising input fast and a falling one in two stages: quickly while the output is above
// the crossover level, then ever more slowly as it falls towards 0. A dither of 1e-6 from the
// shared noise generator keeps the state out of the denormal range.
class VactrolFollower
{
public:
    // Scales the three time constants (1 after construction); takes effect at setTimes().
    void setTimeScale(float scale) { timeScale_ = scale; }
    void setInverseSampleRate(float inverseSampleRate) { inverseSampleRate_ = inverseSampleRate; }
    // Recomputes the coefficients from the time scale and inverse sample rate: time constants of
    // 0.2 ms (rise), 10.5 ms (fall at high levels) and 1.05 s (fall at low levels) at scale 1.
    void setTimes();

    // Follows the input block; steps the shared noise generator once per sample. A block that
    // leaves the state non-finite (a NaN or infinite input) resets it to 0 for the next block.
    SignalBlock operator()(const SignalBlock& in);
    // Up to four followers side by side, one per lane: follower k follows in[k] into out[k]
    // exactly as operator() does when the shared noise generator holds noiseSeeds[k]. The
    // shared generator itself is neither read nor stepped.
    static constexpr int kMaxLanes = 4;
    static void followLanes(VactrolFollower* const* followers, const SignalBlock* const* in,
                            SignalBlock* const* out, const uint32_t* noiseSeeds, int count);
    // The arguments of followLanes but the count.
    struct Group
    {
        VactrolFollower* const* followers;
        const SignalBlock* const* in;
        SignalBlock* const* out;
        const uint32_t* noiseSeeds;
    };
    // Two groups, each exactly as followLanes: their loops run interleaved, so that one group's
    // recursion runs while the other waits on its own, in about the time of one group alone.
    static void followLanes(const Group& first, const Group& second, int count);
    // The two groups as above, and in the same loop a pair of filters the caller made, which
    // neither reads nor feeds the followers: each as alone, their recursions overlapping.
    static void followLanes(const Group& first, const Group& second, int count,
                            FilterPairLanes& filters);

    // The per-sample law over four lanes of coefficients, for every cell that follows this way
    // (the followers here, the "vactrol" proc): lane k follows x[k] into y[k], 64 samples, from
    // state[k], stepping its own noise state seeds[k]; state[k] ends as the last output.
    struct Lanes
    {
        alignas(16) float rise[kMaxLanes], fallHigh[kMaxLanes], fallLow[kMaxLanes],
            crossover[kMaxLanes], slope[kMaxLanes], state[kMaxLanes];
        alignas(16) uint32_t seeds[kMaxLanes];
        const float* x[kMaxLanes];
        float* y[kMaxLanes];
    };
    static void runLanes(Lanes& lanes);
    // Two independent sets of lanes, interleaved; each as runLanes alone.
    static void runLanes(Lanes& first, Lanes& second);

    float getRise() const { return rise_; }
    float getFallHigh() const { return fallHigh_; }
    float getFallLow() const { return fallLow_; }
    float getState() const { return state_; }
    void setState(float state) { state_ = state; }

private:
    // followLanes' lanes from a group (lanes beyond count write to scratch, 64 floats), and the
    // states back into its followers.
    static void loadLanes(const Group& group, int count, Lanes& lanes, float* scratch);
    static void keepLanes(const Group& group, int count, const Lanes& lanes);

    float timeScale_ = 1.0f;
    float inverseSampleRate_ = 0.0f;
    float rise_ = 0.0f;
    float fallHigh_ = 0.0f;
    float fallLow_ = 0.0f;
    float crossover_ = 0.5f;
    float slope_ = 2.0f;
    float state_ = 0.0f;
};

} // namespace ka
