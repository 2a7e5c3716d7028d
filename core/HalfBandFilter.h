// ka::HalfBandFilter: a 2:1 polyphase half-band decimator built from first-order allpasses.
#pragma once

namespace ka
{

struct Biquad;

// Two chains of two first-order allpass sections run at the low rate; the output is the mean of
// chain A on the earlier input sample and the previous output of chain B on the later one.
class HalfBandFilter
{
public:
    // The first-order allpass (a + z^-1) / (1 + a z^-1).
    struct AllpassSection
    {
        float x0 = 0.0f, x1 = 0.0f, y0 = 0.0f, y1 = 0.0f;
        float a = 0.0f;

        float process(float x)
        {
            const float y = a * (x - y0) + x0;
            x1 = x0;
            x0 = x;
            y1 = y0;
            y0 = y;
            return y;
        }
        void clear() { x0 = x1 = y0 = y1 = 0.0f; }
    };

    HalfBandFilter();

    // One output sample for two input samples, x0 the earlier.
    float process(float x0, float x1)
    {
        const float a = a2_.process(a1_.process(x0));
        const float b = b2_.process(b1_.process(x1));
        const float out = 0.5f * (a + delayedB_);
        lastA_ = a;
        lastB_ = b;
        delayedB_ = b;
        return out;
    }

    // Zeroes every state, the delayed output of chain B included, so that a cleared filter
    // behaves exactly as a new one.
    void clear();

    // Up to four decimators side by side, one per lane: filter k turns the 2 x outputs samples of
    // in[k] into the outputs samples of out[k] (outputs a multiple of 4) with every state exactly
    // as that many process() calls leave it.
    static constexpr int kMaxLanes = 4;
    static void processLanes(HalfBandFilter* const* filters, const float* const* in,
                             float* const* out, int outputs, int count);
    // processLanes, and alongside it biquad k filtering the 2 x outputs samples of biquadIn[k]
    // into biquadOut[k] exactly as Biquad::operator() does, in one loop: the two must not feed
    // each other. Their recursions overlap, so the pair takes about the time of the longer.
    static void processLanesWith(HalfBandFilter* const* filters, const float* const* in,
                                 float* const* out, int outputs, Biquad* const* biquads,
                                 const float* const* biquadIn, float* const* biquadOut, int count);

private:
    template <int N>
    struct Lanes;
    // processLanes and processLanesWith for up to N filters, lane k computing for filters[k].
    template <int N>
    static void runLanes(HalfBandFilter* const* filters, const float* const* in, float* const* out,
                         int outputs, int count);
    template <int N>
    static void runLanesWith(HalfBandFilter* const* filters, const float* const* in,
                             float* const* out, int outputs, Biquad* const* biquads,
                             const float* const* biquadIn, float* const* biquadOut, int count);

    AllpassSection a1_, a2_, b1_, b2_;
    float lastA_ = 0.0f;
    float lastB_ = 0.0f;
    float delayedB_ = 0.0f;
};

} // namespace ka
