// The limiter: coefficients from the rate and the envelope passes over each vector.
#include "voice/ProcLimit.h"

#include "core/MathUtils.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
KAProcRegistryEntry<KAProcLimit> entry("limit");
KAProcParam<KAProcLimit> onName("on");
KAProcInput<KAProcLimit> in1Name("in1");
KAProcInput<KAProcLimit> in2Name("in2");
KAProcOutput<KAProcLimit> out1Name("out1");
KAProcOutput<KAProcLimit> out2Name("out2");
KAProcOutput<KAProcLimit> overName("over");

const ka::Symbol kOn("on");

// Each vector of 64 is copied in behind the 192 look-ahead samples, so the history of kHistory =
// 256 samples holds exactly the delayed part and one new vector.
constexpr int kVectorSize = 64;
// The scaled output is held under this level; an envelope above it also arms the hold and pushes
// the release toward its slow end.
constexpr float kCeiling = 0.99f;
constexpr int kInitialHold = 400;

// NaN fails both comparisons and gives 0.
float clamp01(float x)
{
    return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f;
}
} // namespace

KAProcLimit::KAProcLimit()
{
    info_.setParamProperty(kOn, KAProperty(0.0f));
    left_.setDims(kHistory, 1, 1);
    right_.setDims(kHistory, 1, 1);
    envelope_.setDims(kHistory, 1, 1);
}

int KAProcLimit::resize()
{
    // Only a history shorter than kHistory is given new dimensions.
    for (KASignal* s : {&left_, &right_, &envelope_})
        if (s->getSize() < kHistory && s->setDims(kHistory, 1, 1) == nullptr) return memErr;
    return OK;
}

void KAProcLimit::doParams()
{
    const float rate = getContextSampleRate();
    // Coefficients are set for 44.1 kHz and stretched by the rate: at 88.2 kHz the scale is 2, so
    // each envelope takes twice as many samples and the same time; a rate of 0 or less counts as
    // 44.1 kHz.
    const float scale = rate > 0.0f ? rate / 44100.0f : 1.0f;
    // The per-sample factor that shrinks a gap to 1 % in n samples at 44.1 kHz.
    const auto coeff = [scale](float n) { return std::exp(std::log(0.01f) / (n * scale)); };
    // At 44.1 kHz this is exp(ln 0.01 / 1536), about 0.997, so a gap keeps 99.7 % of itself per
    // sample.
    lookAheadCoeff_ = coeff(1536.0f);
    fastRelease_ = coeff(768.0f);
    slowRelease_ = coeff(22050.0f);
    blendRise_ = coeff(36864.0f);
    blendFall_ = coeff(12288.0f);
    // 10 ms in samples, 441 at 44.1 kHz; a negative rate gives 0.
    holdLength_ = std::max(0, ka::saturatingFloatToInt(0.01f * rate));
    // Any value other than 0, NaN included, turns the limiter on.
    on_ = getFloatParam(kOn) != 0.0f;
}

void KAProcLimit::resetStates()
{
    lookAheadState_ = 0.0f;
    forward1_ = 0.0f;
    forward2_ = 0.0f;
    gainEnvelope_ = 0.0f;
    holdCounter_ = 0;
    blend_ = 0.0f;
}

void KAProcLimit::clear()
{
    left_.fill(0.0f);
    right_.fill(0.0f);
    envelope_.fill(0.0f);
    resetStates();
    holdLength_ = kInitialHold;
}

void KAProcLimit::process()
{
    if (takeParamsChanged()) doParams();
    const float* in1 = in(1).getData();
    const float* in2 = in(2).getData();
    float* left = left_.getData();
    float* right = right_.getData();
    float* env = envelope_.getData();

    // The vector goes after the 192 samples kept from earlier vectors, so left[i] for i below 64
    // is the input 192 samples before left[192 + i].
    std::memcpy(left + kLookAhead, in1, kVectorSize * sizeof(float));
    std::memcpy(right + kLookAhead, in2, kVectorSize * sizeof(float));
    for (int i = 0; i < kHistory; ++i)
    {
        const float l = std::fabs(left[i]);
        const float r = std::fabs(right[i]);
        env[i] = l > r ? l : r;
    }
    // The look-ahead runs over the whole history so peaks in the new vector reach the 64 delayed
    // samples; the later passes touch only those 64, the ones put out now.
    lookAhead(env);
    smooth(env);
    followGain(env);

    if (on_)
    {
        applyGain(env);
    }
    else
    {
        std::memcpy(out(1).getData(), in1, kVectorSize * sizeof(float));
        std::memcpy(out(2).getData(), in2, kVectorSize * sizeof(float));
        float* over = out(3).getData();
        std::fill(over, over + kVectorSize, 0.0f);
    }

    // The newest 192 samples move to the front for the next vector; the ranges overlap, hence
    // memmove.
    std::memmove(left, left + kVectorSize, kLookAhead * sizeof(float));
    std::memmove(right, right + kVectorSize, kLookAhead * sizeof(float));

    // The sum is not finite when any state is; the histories are left as they are.
    const float states = lookAheadState_ + forward1_ + forward2_ + gainEnvelope_ + blend_;
    if (!std::isfinite(states)) resetStates();
}

// Look ahead: peaks pull the envelope up before they arrive.
void KAProcLimit::lookAhead(float* env)
{
    const float k = lookAheadCoeff_;
    float b = lookAheadState_;
    // Walking back from the newest sample, a sample below the carried level is lifted to within
    // the fraction 1 - k of it, so a peak fades backward: at 44.1 kHz a peak of 1 over silence
    // still reads about 0.56 192 samples earlier.
    for (int i = kHistory - 1; i >= 0; --i)
    {
        if (env[i] < b) env[i] = env[i] + k * (b - env[i]);
        b = env[i];
    }
    // The level reached at the oldest sample starts the next vector's backward walk.
    lookAheadState_ = b;
}

// Two smoothing passes that let the envelope fall only gradually.
void KAProcLimit::smooth(float* env)
{
    const float k = lookAheadCoeff_;
    for (float* state : {&forward1_, &forward2_})
    {
        float c = *state;
        for (int i = 0; i < kVectorSize; ++i)
        {
            // A rise is taken at once, a fall keeps the fraction k of the gap per sample; env is
            // only raised, and the second round runs the same follower over the first round's
            // result.
            c = env[i] > c ? env[i] : env[i] + k * (c - env[i]);
            if (c > env[i]) env[i] = c;
        }
        *state = c;
    }
}

// The gain envelope: attack, hold after an overload, a release that slows under overload.
void KAProcLimit::followGain(float* env)
{
    const float k = lookAheadCoeff_;
    float e = gainEnvelope_;
    for (int i = 0; i < kVectorSize; ++i)
    {
        const float x = env[i];
        float coeff;
        bool smooth = false;
        // A rise uses the attack coefficient; a rise past the ceiling also arms the hold and
        // forces the envelope to move.
        if (x > e)
        {
            coeff = k;
            if (x > kCeiling)
            {
                holdCounter_ = -1;
                smooth = true;
            }
        }
        else
        {
            // Blend 0 gives the fast release (1 % in 768 samples at 44.1 kHz), 1 the slow one
            // (22050 samples), values between a mix.
            coeff = fastRelease_ + (slowRelease_ - fastRelease_) * blend_;
            // The first falling sample after an armed overload starts the hold.
            if (holdCounter_ == -1) holdCounter_ = holdLength_;
        }
        // While the hold counts down the envelope stays put, also on rises that stay under the
        // ceiling.
        if (!smooth && holdCounter_ > 0)
            --holdCounter_;
        else
            e = x + coeff * (e - x);
        if (e > x) env[i] = e;
        // Above the ceiling the blend's gap to 1 shrinks by blendRise_ per sample (1 % after 36864
        // samples), otherwise the blend decays toward 0 by blendFall_ (12288 samples).
        blend_ =
            clamp01(env[i] > kCeiling ? 1.0f - blendRise_ * (1.0f - blend_) : blendFall_ * blend_);
    }
    gainEnvelope_ = e;
}

// The delayed inputs scaled under the ceiling, and how far the envelope goes over it.
void KAProcLimit::applyGain(const float* env)
{
    const float* left = left_.getData();
    const float* right = right_.getData();
    float* out1 = out(1).getData();
    float* out2 = out(2).getData();
    float* over = out(3).getData();
    for (int i = 0; i < kVectorSize; ++i)
    {
        const float g = env[i];
        // Every pass only raised env, so env[i] is at least the louder |sample| at i and the
        // scaled outputs stay within 0.99.
        if (g > kCeiling)
        {
            out1[i] = (kCeiling / g) * left[i];
            out2[i] = (kCeiling / g) * right[i];
            // Starts at 0.25 just over the ceiling and grows by 2 per unit of excess: an envelope
            // of 1.2 gives 0.67.
            over[i] = 2.0f * (g - kCeiling) + 0.25f;
        }
        else
        {
            out1[i] = left[i];
            out2[i] = right[i];
            over[i] = 0.0f;
        }
    }
}
