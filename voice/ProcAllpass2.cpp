// The allpass section: sizing at preparation, delay changes without allocation, processing.
#include "voice/ProcAllpass2.h"

#include "core/DelayLineRuns.h"
#include "core/Lanes.h"
#include "core/MathUtils.h"
#include "core/Simd.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
KAProcRegistryEntry<KAProcAllpass2> entry("allpass2");
KAProcParam<KAProcAllpass2> timeName("time");
KAProcParam<KAProcAllpass2> gainName("gain");
KAProcInput<KAProcAllpass2> inName("in");
KAProcOutput<KAProcAllpass2> outName("out");

const ka::Symbol kTime("time");
const ka::Symbol kGain("gain");

constexpr int kVectorSize = 64;

// The smallest power of two at or above n (n >= 1).
std::int64_t powerOfTwoAtLeast(std::int64_t n)
{
    std::int64_t p = 1;
    while (p < n) p <<= 1;
    return p;
}
} // namespace

KAProcAllpass2::KAProcAllpass2()
{
    info_.setParamProperty(kTime, KAProperty(0.25f));
    info_.setParamProperty(kGain, KAProperty(0.5f));
}

int KAProcAllpass2::resize()
{
    rate_ = std::max(0, ka::saturatingFloatToInt(getContextSampleRate()));
    maxLength_ = std::max(0, ka::saturatingFloatToInt(static_cast<float>(rate_) * kMaxTime));
    hasBuffer_ = buffer_.setDims(maxLength_ + 1, 1, 1) != nullptr;
    if (!hasBuffer_)
    {
        mask_ = 0;
        length_ = -1;
        return memErr;
    }
    applyTime();
    return OK;
}

void KAProcAllpass2::applyTime()
{
    if (!hasBuffer_) return;
    const float time = getFloatParam(kTime);
    const int length = std::min(
        std::max(ka::saturatingFloatToInt(static_cast<float>(rate_) * time), 0), maxLength_);
    if (length == length_) return; // the same delay keeps its contents
    length_ = length;
    const std::int64_t used = powerOfTwoAtLeast(static_cast<std::int64_t>(length) + 1);
    mask_ = used - 1;
    std::memset(buffer_.getData(), 0, static_cast<std::size_t>(used) * sizeof(float));
    writeIndex_ = 0;
}

void KAProcAllpass2::doParams()
{
    const float gain = getFloatParam(kGain);
    gain_ = std::isfinite(gain) ? gain : 0.0f;
    applyTime();
}

void KAProcAllpass2::clear()
{
    if (!hasBuffer_) return;
    buffer_.fill(0.0f);
    writeIndex_ = 0;
}

void KAProcAllpass2::process()
{
    if (takeParamsChanged()) doParams();
    const float* x = in(1).getData();
    float* y = out(1).getData();
    if (!hasBuffer_)
    {
        std::fill(y, y + kVectorSize, 0.0f);
        return;
    }

    float* line = buffer_.getData();
    const std::int64_t mask = mask_;
    const std::int64_t length = length_;
    const float g = gain_;
    std::int64_t w = writeIndex_;
    bool finite = true;
    if (length >= kVectorSize)
    {
        runWholeVector(x, y);
        return;
    }
    for (int i = 0; i < kVectorSize; ++i)
    {
        w &= mask;
        const float u = line[(w - length) & mask];
        const float v = g * u + x[i];
        y[i] = u - g * v;
        line[w] = v;
        ++w;
        finite = finite && std::isfinite(v);
    }
    writeIndex_ = w;
    if (!finite)
    {
        std::memset(line, 0, static_cast<std::size_t>(mask + 1) * sizeof(float));
        writeIndex_ = 0;
    }
}

void KAProcAllpass2::runWholeVector(const float* x, float* y)
{
    // A delay of a vector or more reads only values written before this vector, and reading
    // runs mask + 1 - L >= 1 samples ahead of writing: several samples at a time give the values
    // of the sample-by-sample loop.
    using F = ka::simd::Floats<ka::simd::kBaseLanes>;
    using I = ka::simd::Ints<ka::simd::kBaseLanes>;
    float* line = buffer_.getData();
    const std::int64_t size = mask_ + 1;
    ka::DelayLineRuns runs(line, mask_, writeIndex_, length_);
    const float* u = runs.reads();
    float* v = runs.writes();
    const F g(gain_);
    // v - v is 0 for every finite v, NaN for infinities and NaN: its bits, or-ed over the vector.
    I notFinite(0);
    for (int i = 0; i < kVectorSize; i += ka::simd::kBaseLanes)
    {
        const F un = F::loadu(u + i);
        const F vn = g * un + F::loadu(x + i);
        vn.storeu(v + i);
        (un - g * vn).storeu(y + i);
        notFinite = notFinite | ka::simd::asInts(vn - vn);
    }
    writeIndex_ = runs.finish();
    if (!ka::lanes::allZero(notFinite))
    {
        std::memset(line, 0, static_cast<std::size_t>(size) * sizeof(float));
        writeIndex_ = 0;
    }
}
