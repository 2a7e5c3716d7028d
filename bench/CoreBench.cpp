// Throughput of the core DSP helpers and rings, in audio seconds rendered per CPU second for one
// 64-sample vector per iteration at 48 kHz.
#include "core/Filters.h"
#include "core/HalfBandFilter.h"
#include "core/LinearGlide.h"
#include "core/Noise.h"
#include "core/RingBuffer.h"
#include "core/ScopedNoDenormals.h"
#include "core/VectorMath.h"

#include <benchmark/benchmark.h>

namespace
{

// Each iteration renders 64 samples at 48 kHz, which is 1/750 s of audio; the iteration-invariant
// rate multiplies this by the iteration count and divides by CPU time, so 750 iterations per CPU
// second read as 1.0.
void countAudio(benchmark::State& state)
{
    state.counters["audio_s_per_cpu_s"] =
        benchmark::Counter(64.0 / 48000.0, benchmark::Counter::kIsIterationInvariantRate);
}

// A ramp of one cycle of phase, 0, 1/64, … 63/64, which never reaches 1.
ka::SignalBlock phases()
{
    ka::SignalBlock b;
    for (int i = 0; i < 64; ++i) b[i] = static_cast<float>(i) / 64.0f;
    return b;
}

void BM_cosOfPhase(benchmark::State& state)
{
    ka::ScopedNoDenormals ftz;
    ka::SignalBlock x = phases();
    for (auto _ : state)
    {
        // Passing the input through DoNotOptimize each iteration makes it look changed, so the
        // call cannot be hoisted out of the loop.
        benchmark::DoNotOptimize(x);
        ka::SignalBlock y = ka::cosOfPhase(x);
        benchmark::DoNotOptimize(y);
    }
    countAudio(state);
}
BENCHMARK(BM_cosOfPhase);

void BM_exp2Approx(benchmark::State& state)
{
    ka::ScopedNoDenormals ftz;
    // The ramp is stretched to run from -4 up to 3.875 in steps of 1/8.
    ka::SignalBlock x = phases() * 8.0f - 4.0f;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(x);
        ka::SignalBlock y = ka::exp2Approx(x);
        benchmark::DoNotOptimize(y);
    }
    countAudio(state);
}
BENCHMARK(BM_exp2Approx);

void BM_noiseBlock(benchmark::State& state)
{
    ka::NoiseGen gen;
    for (auto _ : state)
    {
        ka::SignalBlock y = gen();
        benchmark::DoNotOptimize(y);
    }
    countAudio(state);
}
BENCHMARK(BM_noiseBlock);

void BM_glide(benchmark::State& state)
{
    ka::LinearGlide glide;
    glide.setSampleRate(48000.0f);
    float target = 1.0f;
    int n = 0;
    for (auto _ : state)
    {
        // Every 16th iteration the target flips between 1 and -1 (first to -1 at n = 16), so the
        // glide keeps ramping instead of settling.
        if (++n % 16 == 0) glide.setTarget(target = -target);
        ka::SignalBlock y = glide();
        benchmark::DoNotOptimize(y);
    }
    countAudio(state);
}
BENCHMARK(BM_glide);

void BM_biquadBlock(benchmark::State& state)
{
    ka::ScopedNoDenormals ftz;
    ka::Biquad f;
    f.setCoeffs(ka::lopassCoeffs(0.1f, 0.707f));
    ka::NoiseGen gen;
    // The noise block is made once, before the loop, so only the filter is timed.
    const ka::SignalBlock x = gen();
    for (auto _ : state)
    {
        ka::SignalBlock y = f(x);
        benchmark::DoNotOptimize(y);
    }
    countAudio(state);
}
BENCHMARK(BM_biquadBlock);

// 128 doubled-rate samples decimated to one vector.
void BM_halfBandDecimate(benchmark::State& state)
{
    ka::ScopedNoDenormals ftz;
    ka::HalfBandFilter f;
    ka::NoiseGen gen;
    const ka::SignalBlock lo = gen(), hi = gen();
    for (auto _ : state)
    {
        ka::SignalBlock y;
        // Each call takes two doubled-rate samples and returns one, so 32 calls per 64-sample
        // source block and two blocks fill one vector.
        for (int i = 0; i < 32; ++i) y[i] = f.process(lo[2 * i], lo[2 * i + 1]);
        for (int i = 0; i < 32; ++i) y[32 + i] = f.process(hi[2 * i], hi[2 * i + 1]);
        benchmark::DoNotOptimize(y);
    }
    countAudio(state);
}
BENCHMARK(BM_halfBandDecimate);

// One vector in and out of a ring, as the engine moves host audio.
void BM_ringWriteRead(benchmark::State& state)
{
    KARingBuffer ring;
    ring.resize(1024);
    float in[64] = {}, out[64];
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(ring.write(in, 64));
        benchmark::DoNotOptimize(ring.read(out, 64));
        // ClobberMemory makes the stores into out count as observed, so the read cannot be
        // dropped.
        benchmark::ClobberMemory();
    }
    countAudio(state);
}
BENCHMARK(BM_ringWriteRead);

} // namespace

BENCHMARK_MAIN();
