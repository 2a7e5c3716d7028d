// Filter and glide procs: a Schroeder allpass section, a biquad whose coefficients follow signal
// inputs sample by sample, a DC blocker, a one-pole low-pass and a linear glide.
#pragma once

#include "core/Signal.h"
#include "core/SignalBlock.h"
#include "dsp/Proc.h"

#include <cstdint>

// "allpass": a Schroeder allpass on a circular delay line of L = rate x "time" samples, with
// feedback and feed-forward "gain" and a dither of at most 1e-6 against denormals.
//
// The line is allocated at preparation for the longest time the proc takes, kMaxSeconds, so
// that a change of "time" while processing never allocates; a longer time is held to it, with
// a message. A change of "time" that changes L empties the line; a change of "gain" alone keeps
// it.
class KAProcAllpass : public KAProc
{
public:
    static constexpr float kMaxSeconds = 1.0f;

    KAProcAllpass();

    KAProcInfoBase& procInfo() override { return info_; }
    // Allocates the line for kMaxSeconds at the context's rate and applies "time". Returns
    // memErr, leaving the proc silent, when the line cannot be had.
    int resize() override;
    void process() override;
    // Empties the line and restarts the write index; the dither keeps running.
    void clear() override;
    // Reads "gain" and "time". Audio thread.
    void doParams();

    int getDelayLength() const { return length_; }
    std::int64_t getMask() const { return mask_; }
    float getGain() const { return gain_; }
    // Samples the line can hold (0 before preparation or after a failed one).
    int getCapacity() const { return capacity_; }

private:
    // L for the current "time", held to 0 ... the capacity's limit.
    int lengthForTime(bool report);
    // Makes L current, emptying the part of the line it uses when it changed.
    void setLength(int length);
    // One vector with a delay of at least a vector, several samples at a time.
    void processWholeBlock(float* line, float* out);

    KAProcInfo<KAProcAllpass> info_;
    KASignal line_;
    std::int64_t writeIndex_ = 0;
    std::int64_t mask_ = 0;
    std::int32_t length_ = 0;
    float gain_ = 0.5f;
    std::uint32_t seed_ = 0;
    int capacity_ = 0;
    int maxLength_ = 0;
};

// "biquad": filters "in" with coefficients made for every sample from the "frequency", "q" and
// (for the shelves) "gain" inputs; "mode" chooses the response: 0 low-pass (also any value
// outside 1 to 5), 1 high-pass, 2 band-pass with 0 dB peak, 3 notch, 4 low shelf, 5 high shelf.
// Sine and cosine are polynomial approximations; frequency is held to 70 Hz ... 0.33 x rate.
//
// Its lanes take any biquads (each its own mode, controls and state), so a plain container runs
// neighbouring independent ones side by side.
class KAProcBiquad : public KAProc
{
public:
    // One sample's coefficients: y = b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2.
    struct Coefficients
    {
        float b0, b1, b2, a1, a2;
    };

    KAProcInfoBase& procInfo() override { return info_; }
    void process() override;
    // Up to four biquads whose controls hold still over the vector in the lanes of one register;
    // the others run alone.
    KAProcContract contract() const override
    {
        return {KAProcContract::lanes | KAProcContract::lanesOfAnyProcs};
    }
    void processLanes(KAProc* const* procs, const std::uint32_t* noiseSeeds, int count) override;
    void clear() override;

    // The coefficients used for sample i (0 to 63) of the last vector.
    Coefficients getCoefficients(int i) const;

private:
    // The vector's coefficients, from sample 0 to last_ (the rest share last_'s).
    void makeCoefficients();
    void setCoefficients(int i, const Coefficients& k);
    // The samples after last_ take its coefficients.
    void fillAfterLast();
    // The difference equation over the vector with those coefficients, and the state's reset.
    void filter();
    // After a vector: non-finite state starts again from rest.
    void resetIfNotFinite();
    // processLanes for count (1 ... the base lane width) biquads, one per lane.
    static void runLanes(KAProc* const* procs, int count);

    // The controls sample 0's coefficients were made from, so that a vector whose controls are
    // those again keeps them.
    struct Controls
    {
        int mode;
        float frequency, q, gain, rate, inverseRate;
    };
    static bool sameControls(const Controls& a, const Controls& b);

    KAProcInfo<KAProcBiquad> info_;
    ka::SignalBlock b0_, b1_, b2_, a1_, a2_;
    // The last sample of the vector whose coefficients were computed; later ones share them.
    int last_ = ka::SignalBlock::kSize - 1;
    float x1_ = 0.0f, x2_ = 0.0f, y1_ = 0.0f, y2_ = 0.0f;
    Controls made_ = {};
    bool hasMade_ = false;
};

// "dc_blocker": y = R y1 + (x - x1) with R = cos(2 pi "f" / rate), the sum kept in double.
class KAProcDCBlocker : public KAProc
{
public:
    KAProcDCBlocker();

    KAProcInfoBase& procInfo() override { return info_; }
    void process() override;
    void clear() override;
    // Reads "f". Audio thread.
    void doParams();

    double getPole() const { return r_; }

private:
    KAProcInfo<KAProcDCBlocker> info_;
    double r_ = 0.0;
    float x1_ = 0.0f, y1_ = 0.0f;
};

// "onepole": y += k (x - y), k = w - 0.15 w^3 for w = 2 pi f / rate, with "frequency" held to
// 50 Hz ... rate / 4. Its lanes take any one-poles (each its own k, input and state), so a plain
// container runs neighbouring independent ones side by side.
class KAProcOnepole : public KAProc
{
public:
    KAProcOnepole();

    KAProcInfoBase& procInfo() override { return info_; }
    // A settled input that y has reached for good (one more step leaves y as it is) gives a
    // settled output, written once.
    void process() override;
    KAProcContract contract() const override
    {
        return {KAProcContract::lanes | KAProcContract::lanesOfAnyProcs |
                KAProcContract::marksSettled};
    }
    // Up to four one-poles (of the voice copies) in the lanes of one register.
    void processLanes(KAProc* const* procs, const std::uint32_t* noiseSeeds, int count) override;
    // Sets y to 0; k stays.
    void clear() override;
    // Reads "frequency". Audio thread.
    void doParams();

    float getCoefficient() const { return k_; }

private:
    // Whether the input is settled at a value one more step toward which leaves y unchanged.
    bool isFixedPoint(const KASignal& input) const;
    // After a vector written from y: the non-finite reset, and the output's settled mark.
    void finishVector(const ka::SignalBlock& y);
    // processLanes for count (1 ... the base lane width) one-poles, one per lane.
    static void runLanes(KAProc* const* procs, int count);

    KAProcInfo<KAProcOnepole> info_;
    float k_ = 0.0f;
    float y_ = 0.0f;
};

// "glide": each new input value starts a straight ramp from the present output that reaches it
// after n = rate x ("time" + 0.001) samples (at least one); landing on or past the target snaps
// to it.
class KAProcGlide : public KAProc
{
public:
    KAProcGlide();

    KAProcInfoBase& procInfo() override { return info_; }
    void process() override;
    void clear() override;
    // Reads "time". Audio thread.
    void doParams();

    int getLength() const { return length_; }
    float getCurrent() const { return current_; }
    bool isGliding() const { return gliding_; }

private:
    KAProcInfo<KAProcGlide> info_;
    float current_ = 0.0f;
    float target_ = 0.0f;
    std::int32_t length_ = 1;
    float inverseLength_ = 1.0f;
    float step_ = 0.0f;
    bool gliding_ = false;
};
