// The filter and glide procs and their registration.
#include "procs/FilterProcs.h"

#include "core/DelayLineRuns.h"
#include "core/Lanes.h"
#include "core/MathUtils.h"
#include "core/Simd.h"
#include "core/TextStream.h"
#include "core/VectorMath.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
using ka::SignalBlock;

KAProcRegistryEntry<KAProcAllpass> allpassEntry("allpass");
KAProcParam<KAProcAllpass> allpassTime("time");
KAProcParam<KAProcAllpass> allpassGain("gain");
KAProcInput<KAProcAllpass> allpassIn("in");
KAProcOutput<KAProcAllpass> allpassOut("out");

KAProcRegistryEntry<KAProcBiquad> biquadEntry("biquad");
KAProcParam<KAProcBiquad> biquadMode("mode");
KAProcInput<KAProcBiquad> biquadIn("in");
KAProcInput<KAProcBiquad> biquadFrequency("frequency");
KAProcInput<KAProcBiquad> biquadQ("q");
KAProcInput<KAProcBiquad> biquadGain("gain");
KAProcOutput<KAProcBiquad> biquadOut("out");

KAProcRegistryEntry<KAProcDCBlocker> dcBlockerEntry("dc_blocker");
KAProcParam<KAProcDCBlocker> dcBlockerF("f");
KAProcInput<KAProcDCBlocker> dcBlockerIn("in");
KAProcOutput<KAProcDCBlocker> dcBlockerOut("out");

KAProcRegistryEntry<KAProcOnepole> onepoleEntry("onepole");
KAProcParam<KAProcOnepole> onepoleFrequency("frequency");
KAProcInput<KAProcOnepole> onepoleIn("in");
KAProcOutput<KAProcOnepole> onepoleOut("out");

KAProcRegistryEntry<KAProcGlide> glideEntry("glide");
KAProcParam<KAProcGlide> glideTime("time");
KAProcInput<KAProcGlide> glideIn("in");
KAProcOutput<KAProcGlide> glideOut("out");

const ka::Symbol kTime("time");
const ka::Symbol kGain("gain");
const ka::Symbol kMode("mode");
const ka::Symbol kF("f");
const ka::Symbol kFrequency("frequency");

constexpr float kTwoPi = 6.2831855f;
// The smallest q + 0.05 (and shelf q) the biquad uses: below it the coefficients leave the
// stable range or divide by zero.
constexpr float kMinQ = 0.001f;

SignalBlock load(const KASignal& s)
{
    return SignalBlock::load(s.getData());
}

// The sine and cosine approximations of the biquad and the one-pole.
float sineTerm(float w)
{
    return w - 0.15f * w * w * w;
}
float cosineTerm(float w)
{
    return 1.0f - (w * w / 2.0f) * (1.0f - w * w / 12.0f);
}

// The context's rate truncated to whole samples per second; 0 without one.
int wholeRate(const KAProc& proc)
{
    const int rate = ka::saturatingFloatToInt(proc.getContextSampleRate(), 0);
    return rate > 0 ? rate : 0;
}
} // namespace

// ---------------------------------------------------------------------------------------------

KAProcAllpass::KAProcAllpass() : line_(0, 1, 1)
{
    info_.setParamProperty(kTime, KAProperty(0.25f));
    info_.setParamProperty(kGain, KAProperty(0.5f));
}

int KAProcAllpass::lengthForTime(bool report)
{
    const float time = getFloatParam(kTime);
    const float samples = static_cast<float>(wholeRate(*this)) * time;
    // A negative or NaN time is no delay at all.
    if (!(samples > 0.0f)) return 0;
    if (samples > static_cast<float>(maxLength_))
    {
        if (report)
        {
            // May run on the audio thread: its items go through the stream's lock-free queue.
            KATextStream::AudioThreadScope scope;
            debug() << "allpass " << getName() << ": time " << time << " s is longer than "
                    << kMaxSeconds << " s, held to " << kMaxSeconds << " s\n";
        }
        return maxLength_;
    }
    return static_cast<int>(samples);
}

void KAProcAllpass::setLength(int length)
{
    const int bits = KASignal::bitsForDimension(length + 1);
    const std::int64_t mask = (std::int64_t{1} << bits) - 1;
    if (length != length_ && capacity_ > mask)
        std::fill(line_.getData(), line_.getData() + mask + 1, 0.0f);
    length_ = length;
    mask_ = capacity_ > mask ? mask : 0;
}

int KAProcAllpass::resize()
{
    const int rate = wholeRate(*this);
    maxLength_ = ka::saturatingFloatToInt(static_cast<float>(rate) * kMaxSeconds, 0);
    if (line_.setDims(maxLength_ + 1, 1, 1) == nullptr)
    {
        capacity_ = 0;
        maxLength_ = 0;
        length_ = 0;
        mask_ = 0;
        return memErr;
    }
    capacity_ = line_.getSize();
    setLength(lengthForTime(true));
    return OK;
}

void KAProcAllpass::doParams()
{
    gain_ = getFloatParam(kGain);
    const int length = lengthForTime(false);
    if (length != length_ && length == maxLength_) lengthForTime(true);
    setLength(length);
}

void KAProcAllpass::clear()
{
    if (capacity_ > 0) line_.fill(0.0f);
    writeIndex_ = 0;
}

#if VELKO_SSE2

namespace
{
// The dither's congruential step s -> kA s + kC taken n + 1 times at once, for n = 0 ... 63: the
// state after n + 1 steps is mul[n] s + add[n] (modulo 2^32).
struct DitherJumps
{
    alignas(16) std::uint32_t mul[SignalBlock::kSize];
    alignas(16) std::uint32_t add[SignalBlock::kSize];
};

constexpr DitherJumps makeDitherJumps()
{
    constexpr std::uint32_t kA = 1664525u, kC = 1013904223u;
    DitherJumps jumps{};
    std::uint32_t mul = 1u, add = 0u;
    for (int n = 0; n < SignalBlock::kSize; ++n)
    {
        mul *= kA;
        add = add * kA + kC;
        jumps.mul[n] = mul;
        jumps.add[n] = add;
    }
    return jumps;
}

constexpr DitherJumps kDitherJumps = makeDitherJumps();

// One vector of the section with a delay of a block or more: d the samples read from the line,
// v the samples written to it, x the input, out the output; returns whether every v is finite and
// leaves the dither's last state in seed. Reading runs ahead of writing by lineSize - L >= 1
// samples, so a group of samples never reads what this block wrote. The dither's states are each
// made straight from the vector's first (n + 1 steps at once, modulo 2^32): no chain of
// multiplications for the loop to wait on.
bool allpassRunSse2(const float* x, const float* d, float* v, float* out, float gain,
                    std::uint32_t& seed)
{
    const __m128i first = _mm_set1_epi32(static_cast<int>(seed));
    const __m128 g = _mm_set1_ps(gain);
    __m128 finiteMask = _mm_castsi128_ps(_mm_set1_epi32(-1));
    __m128i states = first;
    for (int n = 0; n < SignalBlock::kSize; n += 4)
    {
        states = _mm_add_epi32(
            ka::lanes::mulLo32(
                first, _mm_load_si128(reinterpret_cast<const __m128i*>(kDitherJumps.mul + n))),
            _mm_load_si128(reinterpret_cast<const __m128i*>(kDitherJumps.add + n)));
        const __m128 dn = _mm_loadu_ps(d + n);
        const __m128 fed = _mm_add_ps(_mm_loadu_ps(x + n), _mm_mul_ps(g, dn));
        const __m128 dither = _mm_mul_ps(ka::lanes::NoiseQuads::values(states), _mm_set1_ps(1e-6f));
        const __m128 vn = _mm_add_ps(fed, dither);
        _mm_storeu_ps(v + n, vn);
        _mm_storeu_ps(out + n, _mm_sub_ps(dn, _mm_mul_ps(g, vn)));
        // v - v is 0 for every finite v, NaN for infinities and NaN.
        finiteMask = _mm_and_ps(finiteMask, _mm_cmpeq_ps(_mm_sub_ps(vn, vn), _mm_setzero_ps()));
    }
    seed = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(states, 3)));
    return _mm_movemask_ps(finiteMask) == 0xF;
}

#if VELKO_AVX2_DISPATCH
// allpassRunSse2 eight samples at a time, every operation the same.
VELKO_AVX2_TARGET bool allpassRunAvx2(const float* x, const float* d, float* v, float* out,
                                      float gain, std::uint32_t& seed)
{
    const __m256i first = _mm256_set1_epi32(static_cast<int>(seed));
    const __m256i one = _mm256_set1_epi32(0x3F800000);
    const __m256 g = _mm256_set1_ps(gain);
    __m256 finiteMask = _mm256_castsi256_ps(_mm256_set1_epi32(-1));
    __m256i states = first;
    for (int n = 0; n < SignalBlock::kSize; n += 8)
    {
        states = _mm256_add_epi32(
            _mm256_mullo_epi32(
                first, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kDitherJumps.mul + n))),
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kDitherJumps.add + n)));
        const __m256 u = _mm256_castsi256_ps(_mm256_or_si256(_mm256_srli_epi32(states, 9), one));
        const __m256 dn = _mm256_loadu_ps(d + n);
        const __m256 fed = _mm256_add_ps(_mm256_loadu_ps(x + n), _mm256_mul_ps(g, dn));
        const __m256 dither = _mm256_mul_ps(
            _mm256_sub_ps(_mm256_mul_ps(_mm256_set1_ps(2.0f), u), _mm256_set1_ps(3.0f)),
            _mm256_set1_ps(1e-6f));
        const __m256 vn = _mm256_add_ps(fed, dither);
        _mm256_storeu_ps(v + n, vn);
        _mm256_storeu_ps(out + n, _mm256_sub_ps(dn, _mm256_mul_ps(g, vn)));
        finiteMask = _mm256_and_ps(
            finiteMask, _mm256_cmp_ps(_mm256_sub_ps(vn, vn), _mm256_setzero_ps(), _CMP_EQ_OQ));
    }
    seed = static_cast<std::uint32_t>(_mm256_extract_epi32(states, 7));
    return _mm256_movemask_ps(finiteMask) == 0xFF;
}
#endif
} // namespace

void KAProcAllpass::processWholeBlock(float* line, float* out)
{
    // A delay of a block or more reads only samples written before this block, so the samples
    // go several at a time, in the values of the sample-by-sample loop of process().
    const float* x = in(1).getData();
    const std::int64_t lineSize = mask_ + 1;
    ka::DelayLineRuns runs(line, mask_, writeIndex_, length_);
#if VELKO_AVX2_DISPATCH
    const bool finite = ka::cpuHasAvx2()
                            ? allpassRunAvx2(x, runs.reads(), runs.writes(), out, gain_, seed_)
                            : allpassRunSse2(x, runs.reads(), runs.writes(), out, gain_, seed_);
#else
    const bool finite = allpassRunSse2(x, runs.reads(), runs.writes(), out, gain_, seed_);
#endif
    writeIndex_ = runs.finish();
    // A non-finite value would circulate in the line for ever.
    if (!finite) std::fill(line, line + lineSize, 0.0f);
}

#endif

void KAProcAllpass::process()
{
    if (takeParamsChanged()) doParams();
    KASignal& output = out(1);
    float* line = line_.getData();
    if (capacity_ == 0 || line == nullptr)
    {
        output.fill(0.0f);
        return;
    }

#if VELKO_SSE2
    if (length_ >= SignalBlock::kSize && mask_ >= length_)
    {
        processWholeBlock(line, output.getData());
        return;
    }
#endif
    // Read in place (a 16-byte aligned block) and written once at the end. Builds without
    // lanes take the block of a long delay here too, a stage at a time.
    const float* x = in(1).getData();
    alignas(16) float y[SignalBlock::kSize];
    bool finite = true;
    if (length_ >= SignalBlock::kSize && mask_ >= length_)
    {
        // A delay of a block or more reads only samples written before this block, so the reads,
        // the dither, the arithmetic and the writes can each run over the whole block; the
        // values are those of the sample-by-sample loop below.
        const std::int64_t start = writeIndex_ & mask_;
        const std::int64_t lineSize = mask_ + 1;
        alignas(16) float d[SignalBlock::kSize], u[SignalBlock::kSize], v[SignalBlock::kSize];
        // The reads and the writes are each one run of the line, or two where it wraps.
        const std::int64_t readStart = (start - length_) & mask_;
        const std::int64_t readFirst =
            std::min<std::int64_t>(SignalBlock::kSize, lineSize - readStart);
        std::copy(line + readStart, line + readStart + readFirst, d);
        std::copy(line, line + (SignalBlock::kSize - readFirst), d + readFirst);
        // The dither's congruential steps as four interleaved sequences, each taking four steps
        // at once (multiplier and increment of four steps, modulo 2^32): the same seeds in a
        // quarter of the dependent multiplications.
        constexpr std::uint32_t kA = 1664525u, kC = 1013904223u;
        constexpr std::uint32_t kA2 = kA * kA, kA3 = kA2 * kA, kA4 = kA3 * kA;
        constexpr std::uint32_t kC4 = kC * (kA3 + kA2 + kA + 1u);
        std::uint32_t s0 = seed_ * kA + kC;
        std::uint32_t s1 = s0 * kA + kC;
        std::uint32_t s2 = s1 * kA + kC;
        std::uint32_t s3 = s2 * kA + kC;
        for (int n = 0; n < SignalBlock::kSize; n += 4)
        {
            if (n > 0)
            {
                s0 = s0 * kA4 + kC4;
                s1 = s1 * kA4 + kC4;
                s2 = s2 * kA4 + kC4;
                s3 = s3 * kA4 + kC4;
            }
            u[n] = ka::floatFromBits((s0 >> 9) | 0x3F800000u);
            u[n + 1] = ka::floatFromBits((s1 >> 9) | 0x3F800000u);
            u[n + 2] = ka::floatFromBits((s2 >> 9) | 0x3F800000u);
            u[n + 3] = ka::floatFromBits((s3 >> 9) | 0x3F800000u);
        }
        seed_ = s3;
        for (int n = 0; n < SignalBlock::kSize; ++n)
        {
            const float fed = x[n] + gain_ * d[n];
            v[n] = fed + (2.0f * u[n] - 3.0f) * 1e-6f;
            y[n] = d[n] - gain_ * v[n];
            finite = finite && std::isfinite(v[n]);
        }
        const std::int64_t writeFirst =
            std::min<std::int64_t>(SignalBlock::kSize, lineSize - start);
        std::copy(v, v + writeFirst, line + start);
        std::copy(v + writeFirst, v + SignalBlock::kSize, line);
        writeIndex_ = ((start + SignalBlock::kSize - 1) & mask_) + 1;
    }
    else
    {
        for (int n = 0; n < SignalBlock::kSize; ++n)
        {
            writeIndex_ &= mask_;
            const std::int64_t readIndex = (writeIndex_ - length_) & mask_;
            const float d = line[readIndex];
            float v = x[n] + gain_ * d;
            seed_ = seed_ * 1664525u + 1013904223u;
            const float u = ka::floatFromBits((seed_ >> 9) | 0x3F800000u);
            v = v + (2.0f * u - 3.0f) * 1e-6f;
            y[n] = d - gain_ * v;
            line[writeIndex_] = v;
            ++writeIndex_;
            finite = finite && std::isfinite(v);
        }
    }
    // A non-finite value would circulate in the line for ever.
    if (!finite) std::fill(line, line + mask_ + 1, 0.0f);
    std::memcpy(output.getData(), y, sizeof y);
}

// ---------------------------------------------------------------------------------------------

KAProcBiquad::Coefficients KAProcBiquad::getCoefficients(int i) const
{
    if (i < 0 || i >= SignalBlock::kSize) return {0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    // Past the last sample whose controls changed, the samples share its coefficients.
    if (i > last_) i = last_;
    return {b0_[i], b1_[i], b2_[i], a1_[i], a2_[i]};
}

void KAProcBiquad::clear()
{
    x1_ = x2_ = y1_ = y2_ = 0.0f;
}

bool KAProcBiquad::sameControls(const Controls& a, const Controls& b)
{
    // Bits, not values: -0 and 0 or two NaNs could make different coefficients.
    return a.mode == b.mode && ka::bitsFromFloat(a.frequency) == ka::bitsFromFloat(b.frequency) &&
           ka::bitsFromFloat(a.q) == ka::bitsFromFloat(b.q) &&
           ka::bitsFromFloat(a.gain) == ka::bitsFromFloat(b.gain) &&
           ka::bitsFromFloat(a.rate) == ka::bitsFromFloat(b.rate) &&
           ka::bitsFromFloat(a.inverseRate) == ka::bitsFromFloat(b.inverseRate);
}

void KAProcBiquad::makeCoefficients()
{
    const int mode = getIntParam(kMode);
    const float rate = getContextSampleRate();
    const float inverseRate = getContext() != nullptr ? getContext()->getInverseSampleRate() : 1.0f;
    const float highest = 0.33f * rate;
    const bool shelf = mode == 4 || mode == 5;
    const float* frequency = in(2).getData();
    const float* q = in(3).getData();

    // The coefficients depend on nothing but this sample's controls: where those stop changing,
    // the rest of the block takes the coefficients of the first sample that has them.
    int last = ka::constantTailStart(frequency);
    last = std::max(last, ka::constantTailStart(q));
    if (shelf) last = std::max(last, ka::constantTailStart(in(4).getData()));
    // Sample 0's controls as last made: its coefficients are still in place.
    const Controls controls = {mode, frequency[0], q[0], shelf ? in(4)(0) : 0.0f,
                               rate, inverseRate};
    const int from = hasMade_ && sameControls(controls, made_) ? 1 : 0;
    made_ = controls;
    hasMade_ = true;
    for (int i = from; i <= last; ++i)
    {
        float f = frequency[i];
        if (!(f >= 70.0f))
            f = 70.0f;
        else if (f > highest)
            f = highest;
        const float w = kTwoPi * f * inverseRate;
        const float s = sineTerm(w);
        const float c = cosineTerm(w);

        if (shelf)
        {
            float A = in(4)(i);
            if (!(A >= 0.0f)) A = 0.0f; // a negative amplitude has no square root
            float shelfQ = q[i];
            if (!(shelfQ >= kMinQ)) shelfQ = kMinQ;
            const float beta = 2.0f * std::sqrt(A) * s / (2.0f * shelfQ);
            if (mode == 4)
            {
                const float a0 = (A + 1.0f) + (A - 1.0f) * c + beta;
                b0_[i] = A * ((A + 1.0f) - (A - 1.0f) * c + beta) / a0;
                b1_[i] = 2.0f * A * ((A - 1.0f) - (A + 1.0f) * c) / a0;
                b2_[i] = A * ((A + 1.0f) - (A - 1.0f) * c - beta) / a0;
                a1_[i] = -2.0f * ((A - 1.0f) + (A + 1.0f) * c) / a0;
                a2_[i] = ((A + 1.0f) + (A - 1.0f) * c - beta) / a0;
            }
            else
            {
                const float a0 = (A + 1.0f) - (A - 1.0f) * c + beta;
                b0_[i] = A * ((A + 1.0f) + (A - 1.0f) * c + beta) / a0;
                b1_[i] = -2.0f * A * ((A - 1.0f) + (A + 1.0f) * c) / a0;
                b2_[i] = A * ((A + 1.0f) + (A - 1.0f) * c - beta) / a0;
                a1_[i] = 2.0f * ((A - 1.0f) - (A + 1.0f) * c) / a0;
                a2_[i] = ((A + 1.0f) - (A - 1.0f) * c - beta) / a0;
            }
            continue;
        }

        float qq = q[i] + 0.05f;
        if (!(qq >= kMinQ)) qq = kMinQ;
        const float alpha = s / (2.0f * qq);
        const float n = 1.0f / (1.0f + alpha);
        a1_[i] = -2.0f * c * n;
        a2_[i] = (1.0f - alpha) * n;
        switch (mode)
        {
        case 1:
            b0_[i] = (1.0f + c) / 2.0f * n;
            b1_[i] = -(1.0f + c) * n;
            b2_[i] = b0_[i];
            break;
        case 2:
            b0_[i] = alpha * n;
            b1_[i] = 0.0f;
            b2_[i] = -alpha * n;
            break;
        case 3:
            b0_[i] = n;
            b1_[i] = -2.0f * c * n;
            b2_[i] = n;
            break;
        default:
            b0_[i] = (1.0f - c) / 2.0f * n;
            b1_[i] = (1.0f - c) * n;
            b2_[i] = b0_[i];
            break;
        }
    }
    // The samples after the last take its coefficients: copied only where the loop below
    // reads them sample by sample.
    last_ = last;
    if (last > 0)
        for (int i = last + 1; i < SignalBlock::kSize; ++i)
        {
            b0_[i] = b0_[last];
            b1_[i] = b1_[last];
            b2_[i] = b2_[last];
            a1_[i] = a1_[last];
            a2_[i] = a2_[last];
        }
}

void KAProcBiquad::filter()
{
    const SignalBlock x = load(in(1));
    SignalBlock y;
    float x1 = x1_, x2 = x2_, y1 = y1_, y2 = y2_;
    if (last_ == 0)
    {
        // One set of coefficients for the whole block, held in registers; the same sums.
        const float b0 = b0_[0], b1 = b1_[0], b2 = b2_[0], a1 = a1_[0], a2 = a2_[0];
        for (int i = 0; i < SignalBlock::kSize; ++i)
        {
            const float v = b0 * x[i] + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1;
            x1 = x[i];
            y2 = y1;
            y1 = v;
            y[i] = v;
        }
    }
    else
    {
        for (int i = 0; i < SignalBlock::kSize; ++i)
        {
            const float v = b0_[i] * x[i] + b1_[i] * x1 + b2_[i] * x2 - a1_[i] * y1 - a2_[i] * y2;
            x2 = x1;
            x1 = x[i];
            y2 = y1;
            y1 = v;
            y[i] = v;
        }
    }
    x1_ = x1;
    x2_ = x2;
    y1_ = y1;
    y2_ = y2;
    resetIfNotFinite();
    y.store(out(1).getData());
}

void KAProcBiquad::resetIfNotFinite()
{
    // Non-finite state would never decay: start again from rest.
    if (!std::isfinite(x1_) || !std::isfinite(x2_) || !std::isfinite(y1_) || !std::isfinite(y2_))
        clear();
}

void KAProcBiquad::process()
{
    makeCoefficients();
    filter();
}

#if VELKO_SSE2

void KAProcBiquad::processLanes(KAProc* const* procs, const std::uint32_t*, int count)
{
    namespace L = ka::lanes;
    constexpr int kLanes = 4;
    count = count < kLanes ? count : kLanes;
    if (count < 1) return;
    KAProcBiquad* biquads[kLanes] = {};
    bool held = true;
    for (int j = 0; j < count; ++j)
    {
        biquads[j] = static_cast<KAProcBiquad*>(procs[j]);
        biquads[j]->makeCoefficients();
        held = held && biquads[j]->last_ == 0;
    }
    // Coefficients that change within the vector are read sample by sample: those run alone.
    if (!held)
    {
        for (int j = 0; j < count; ++j) biquads[j]->filter();
        return;
    }
    // Lanes nobody uses run a copy of lane 0 into a scratch block.
    SignalBlock scratch;
    const float* inputs[kLanes];
    float* outputs[kLanes];
    alignas(16) float v[9][kLanes];
    for (int j = 0; j < kLanes; ++j)
    {
        const KAProcBiquad& b = *biquads[j < count ? j : 0];
        inputs[j] = b.in(1).getData();
        outputs[j] = j < count ? b.out(1).getData() : scratch.v;
        const float values[9] = {b.b0_[0], b.b1_[0], b.b2_[0], b.a1_[0], b.a2_[0],
                                 b.x1_,    b.x2_,    b.y1_,    b.y2_};
        for (int m = 0; m < 9; ++m) v[m][j] = values[m];
    }
    const __m128 b0 = _mm_load_ps(v[0]), b1 = _mm_load_ps(v[1]), b2 = _mm_load_ps(v[2]);
    const __m128 a1 = _mm_load_ps(v[3]), a2 = _mm_load_ps(v[4]);
    __m128 x1 = _mm_load_ps(v[5]), x2 = _mm_load_ps(v[6]);
    __m128 y1 = _mm_load_ps(v[7]), y2 = _mm_load_ps(v[8]);
    // Every output is written after all inputs of its group of four were read, and no two
    // members share a signal, so each lane reads what its process() would.
    for (int i = 0; i < SignalBlock::kSize; i += 4)
    {
        __m128 x[4];
        L::gather4(inputs, i, x);
        for (int n = 0; n < 4; ++n)
        {
            // b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2, summed left to right as the scalar code.
            __m128 y = _mm_mul_ps(b0, x[n]);
            y = _mm_add_ps(y, _mm_mul_ps(b1, x1));
            y = _mm_add_ps(y, _mm_mul_ps(b2, x2));
            y = _mm_sub_ps(y, _mm_mul_ps(a1, y1));
            y = _mm_sub_ps(y, _mm_mul_ps(a2, y2));
            x2 = x1;
            x1 = x[n];
            y2 = y1;
            y1 = y;
            x[n] = y;
        }
        L::scatter4(x, i, outputs);
    }
    _mm_store_ps(v[5], x1);
    _mm_store_ps(v[6], x2);
    _mm_store_ps(v[7], y1);
    _mm_store_ps(v[8], y2);
    for (int j = 0; j < count; ++j)
    {
        KAProcBiquad& b = *biquads[j];
        b.x1_ = v[5][j];
        b.x2_ = v[6][j];
        b.y1_ = v[7][j];
        b.y2_ = v[8][j];
        b.resetIfNotFinite();
    }
}

#else

void KAProcBiquad::processLanes(KAProc* const* procs, const std::uint32_t* noiseSeeds, int count)
{
    KAProc::processLanes(procs, noiseSeeds, count);
}

#endif

// ---------------------------------------------------------------------------------------------

KAProcDCBlocker::KAProcDCBlocker()
{
    info_.setParamProperty(kF, KAProperty(200.0f));
}

void KAProcDCBlocker::doParams()
{
    const float w = kTwoPi * getFloatParam(kF) / getContextSampleRate();
    r_ = std::cos(static_cast<double>(w));
    // A NaN "f" or a missing rate leaves a plain differentiator rather than a NaN pole.
    if (!std::isfinite(r_)) r_ = 0.0;
}

void KAProcDCBlocker::clear()
{
    x1_ = y1_ = 0.0f;
}

void KAProcDCBlocker::process()
{
    if (takeParamsChanged()) doParams();
    const SignalBlock x = load(in(1));
    SignalBlock y;
    for (int i = 0; i < SignalBlock::kSize; ++i)
    {
        const float difference = x[i] - x1_;
        const float v =
            static_cast<float>(r_ * static_cast<double>(y1_) + static_cast<double>(difference));
        x1_ = x[i];
        y1_ = v;
        y[i] = v;
    }
    if (!std::isfinite(x1_) || !std::isfinite(y1_)) clear();
    y.store(out(1).getData());
}

// ---------------------------------------------------------------------------------------------

KAProcOnepole::KAProcOnepole()
{
    info_.setParamProperty(kFrequency, KAProperty(1000.0f));
}

void KAProcOnepole::doParams()
{
    const float rate = getContextSampleRate();
    if (!(rate > 0.0f))
    {
        k_ = 0.0f; // no rate, no frequency: hold
        return;
    }
    float f = getFloatParam(kFrequency);
    if (!(f >= 50.0f))
        f = 50.0f;
    else if (f > rate / 4.0f)
        f = rate / 4.0f;
    k_ = sineTerm(kTwoPi * f / rate);
}

void KAProcOnepole::clear()
{
    y_ = 0.0f;
}

bool KAProcOnepole::isFixedPoint(const KASignal& input) const
{
    if (!input.isSettled()) return false;
    const float next = y_ + k_ * (input.getSettledValue() - y_);
    return ka::bitsFromFloat(next) == ka::bitsFromFloat(y_);
}

void KAProcOnepole::process()
{
    const bool changed = takeParamsChanged();
    if (changed) doParams();
    const KASignal& input = in(1);
    KASignal& o = out(1);
    if (!changed && o.isSettledAt(y_) && isFixedPoint(input)) return;
    const SignalBlock x = load(input);
    SignalBlock y;
    for (int i = 0; i < SignalBlock::kSize; ++i)
    {
        y_ = y_ + k_ * (x[i] - y_);
        y[i] = y_;
    }
    finishVector(y);
}

void KAProcOnepole::finishVector(const SignalBlock& y)
{
    if (!std::isfinite(y_)) clear();
    KASignal& o = out(1);
    y.store(o.getData());
    if (o.isWrittenOnlyBy(this) && o.getSize() == SignalBlock::kSize && std::isfinite(y_) &&
        ka::constantTailStart(y.v) == 0 && ka::bitsFromFloat(y[0]) == ka::bitsFromFloat(y_) &&
        isFixedPoint(in(1)))
        o.markSettled(y_);
    else
        o.clearSettled();
}

#if VELKO_SSE2

void KAProcOnepole::processLanes(KAProc* const* procs, const std::uint32_t*, int count)
{
    namespace L = ka::lanes;
    constexpr int kLanes = 4;
    count = count < kLanes ? count : kLanes;
    KAProcOnepole* poles[kLanes];
    const float* inputs[kLanes];
    SignalBlock y[kLanes];
    float* outputs[kLanes];
    alignas(16) float state[kLanes] = {};
    alignas(16) float k[kLanes] = {};
    bool skip = true;
    for (int j = 0; j < kLanes; ++j)
    {
        KAProcOnepole* pole = static_cast<KAProcOnepole*>(procs[j < count ? j : 0]);
        poles[j] = pole;
        if (j < count)
        {
            const bool changed = pole->takeParamsChanged();
            if (changed) pole->doParams();
            skip = skip && !changed && pole->out(1).isSettledAt(pole->y_) &&
                   pole->isFixedPoint(pole->in(1));
        }
        state[j] = pole->y_;
        k[j] = pole->k_;
        inputs[j] = pole->in(1).getData();
        outputs[j] = y[j].v;
    }
    // Every lane at its fixed point: nothing would change.
    if (skip) return;
    // y + k (x - y) in every lane, in the scalar order.
    __m128 v = _mm_load_ps(state);
    const __m128 kk = _mm_load_ps(k);
    for (int i = 0; i < SignalBlock::kSize; i += 4)
    {
        __m128 x[4];
        L::gather4(inputs, i, x);
        for (int n = 0; n < 4; ++n)
        {
            v = _mm_add_ps(v, _mm_mul_ps(kk, _mm_sub_ps(x[n], v)));
            x[n] = v;
        }
        L::scatter4(x, i, outputs);
    }
    _mm_store_ps(state, v);
    for (int j = 0; j < count; ++j)
    {
        poles[j]->y_ = state[j];
        poles[j]->finishVector(y[j]);
    }
}

#else

void KAProcOnepole::processLanes(KAProc* const* procs, const std::uint32_t* noiseSeeds, int count)
{
    KAProc::processLanes(procs, noiseSeeds, count);
}

#endif

// ---------------------------------------------------------------------------------------------

KAProcGlide::KAProcGlide()
{
    info_.setParamProperty(kTime, KAProperty(1.0f));
}

void KAProcGlide::doParams()
{
    const float samples = getContextSampleRate() * (getFloatParam(kTime) + 0.001f);
    length_ = ka::saturatingFloatToInt(samples, 1);
    // A glide of no samples would divide by zero: it takes one.
    if (length_ < 1) length_ = 1;
    inverseLength_ = 1.0f / static_cast<float>(length_);
}

void KAProcGlide::clear()
{
    current_ = target_ = step_ = 0.0f;
    gliding_ = false;
}

void KAProcGlide::process()
{
    if (takeParamsChanged()) doParams();
    const SignalBlock x = load(in(1));
    SignalBlock y;
    for (int i = 0; i < SignalBlock::kSize; ++i)
    {
        if (!(x[i] == target_))
        {
            target_ = x[i];
            gliding_ = true;
            step_ = (x[i] - current_) * inverseLength_;
        }
        if (gliding_)
        {
            const float before = ka::sign(current_ - target_);
            current_ = current_ + step_;
            if (ka::sign(current_ - target_) != before)
            {
                current_ = target_;
                gliding_ = false;
            }
        }
        y[i] = current_;
    }
    // A non-finite input leaves the ramp non-finite for good: start again from 0.
    if (!std::isfinite(current_) || !std::isfinite(target_) || !std::isfinite(step_)) clear();
    y.store(out(1).getData());
}
