// The per-thread binding of the shared noise generator.
#include "core/Noise.h"

namespace
{
thread_local ka::NoiseGen threadNoise;
thread_local ka::NoiseGen* boundNoise = nullptr;
} // namespace

namespace ka
{

NoiseGen& globalNoise()
{
    return boundNoise != nullptr ? *boundNoise : threadNoise;
}

ScopedNoiseSource::ScopedNoiseSource(NoiseGen& source) : previous_(boundNoise)
{
    boundNoise = &source;
}

ScopedNoiseSource::~ScopedNoiseSource()
{
    boundNoise = previous_;
}

} // namespace ka
