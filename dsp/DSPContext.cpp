// The DSP context's rate, size and null signals.
#include "dsp/DSPContext.h"

#include <cmath>

KADSPContext::KADSPContext()
{
    nullInput_.fill(0.0f);
    nullOutput_.fill(0.0f);
}

KADSPContext::~KADSPContext() = default;

void KADSPContext::setSampleRate(float rate)
{
    sampleRate_ = rate;
    // A missing or broken rate must not turn into an infinite or NaN inverse that procs multiply
    // their signals by.
    inverseSampleRate_ = (rate > 0.0f && std::isfinite(rate)) ? 1.0f / rate : 1.0f;
    nullInput_.setRate(rate);
    nullOutput_.setRate(rate);
}

void KADSPContext::setVectorSize(int size)
{
    vectorSize_ = size < 0 ? 0 : size;
    nullInput_.setDims(vectorSize_, 1, 1);
    nullOutput_.setDims(vectorSize_, 1, 1);
    nullInput_.fill(0.0f);
    nullOutput_.fill(0.0f);
}
