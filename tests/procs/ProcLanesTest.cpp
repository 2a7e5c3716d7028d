// The lane versions of the small procs against their process(): one to four procs run side by
// side must give every proc the very samples and state it gets running alone, with settings
// that differ from lane to lane and change mid-run, and through NaN, infinite and denormal input.
#include "core/MathUtils.h"
#include "core/Noise.h"
#include "core/ScopedNoDenormals.h"
#include "core/Simd.h"
#include "support/ProcHarness.h"
#include "support/SpecialFloats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace
{

using velko::test::ProcHarness;

constexpr int kVectors = 30;

struct LaneCase
{
    const char* className;
    const char* param;
    // The parameter per lane at the start, and from vector 12 on.
    float before[4];
    float after[4];
    // The input per lane: base plus noise of this depth.
    float base[4];
    float depth;
};

std::vector<std::unique_ptr<ProcHarness>> makeProcs(const LaneCase& c, int count)
{
    std::vector<std::unique_ptr<ProcHarness>> procs;
    for (int k = 0; k < count; ++k)
    {
        auto h = std::make_unique<ProcHarness>(c.className, 48000.0f);
        EXPECT_TRUE(h->ok());
        h->setParam(c.param, KAProperty(c.before[k]));
        h->connect("in");
        EXPECT_EQ(h->prepare(), 0);
        procs.push_back(std::move(h));
    }
    return procs;
}

// Vector n of lane k's input, the same in both runs: noise with, in one lane at a time, a NaN,
// an infinity, a run of denormals and a held value.
void fillInput(const LaneCase& c, ProcHarness& h, int k, int vector)
{
    float* data = h.connect("in").getData();
    uint32_t seed = static_cast<uint32_t>(1000 * vector + 100 * k + 7);
    for (int i = 0; i < 64; ++i) data[i] = c.base[k] + c.depth * ka::stepNoise(seed);
    const int faulty = vector % 4;
    if (k != faulty) return;
    if (vector == 5) data[17] = kNaN;
    if (vector == 9) data[40] = -kInf;
    if (vector == 10) data[3] = kInf;
    if (vector == 14)
        for (int i = 0; i < 64; ++i) data[i] = 1e-40f * static_cast<float>(i % 3);
    if (vector >= 20 && vector < 24)
        for (int i = 0; i < 64; ++i) data[i] = c.base[k];
}

uint32_t soundBits(float x)
{
    // Which NaN an operation on a NaN gives is not kept alike even by the scalar code's builds.
    return std::isnan(x) ? 0x7FC00000u : ka::bitsFromFloat(x);
}

void PrintTo(const LaneCase& c, std::ostream* os)
{
    *os << c.className;
}

class ProcLanes : public ::testing::TestWithParam<LaneCase>
{
};

TEST_P(ProcLanes, GiveEveryProcTheSamplesItGetsAlone)
{
    const LaneCase& c = GetParam();
    ProcHarness probe(c.className);
    ASSERT_TRUE(probe.ok());
#if VELKO_SSE2
    EXPECT_TRUE(probe.proc().hasLaneProcess());
#endif
    for (int count = 1; count <= 4; ++count)
    {
        SCOPED_TRACE("lanes: " + std::to_string(count));
        auto alone = makeProcs(c, count);
        auto lanes = makeProcs(c, count);
        for (int vector = 0; vector < kVectors; ++vector)
        {
            for (int k = 0; k < count; ++k)
            {
                const auto j = static_cast<std::size_t>(k);
                fillInput(c, *alone[j], k, vector);
                fillInput(c, *lanes[j], k, vector);
                if (vector == 12)
                {
                    alone[j]->setParam(c.param, KAProperty(c.after[k]));
                    lanes[j]->setParam(c.param, KAProperty(c.after[k]));
                }
                alone[j]->proc().process();
            }
            KAProc* procs[KAProc::kMaxLanes];
            std::uint32_t seeds[KAProc::kMaxLanes] = {};
            for (int k = 0; k < count; ++k) procs[k] = &lanes[static_cast<std::size_t>(k)]->proc();
            procs[0]->processLanes(procs, seeds, count);
            for (int k = 0; k < count; ++k)
            {
                const float* x = alone[static_cast<std::size_t>(k)]->outputSignal(1).getData();
                const float* y = lanes[static_cast<std::size_t>(k)]->outputSignal(1).getData();
                for (int i = 0; i < 64; ++i)
                    ASSERT_EQ(soundBits(x[i]), soundBits(y[i]))
                        << "lane " << k << " vector " << vector << " sample " << i;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Procs, ProcLanes,
    ::testing::Values(
        // Fall times of a sample or less (the fall held to the whole peak), ordinary ones,
        // negative (a held peak), zero and NaN.
        LaneCase{"peak",
                 "time",
                 {0.25f, 1e-6f, -1.0f, 0.01f},
                 {kNaN, 0.5f, 0.0f, 2.0f},
                 {0.5f, -0.2f, 0.0f, 1.0f},
                 0.5f},
        // Frequencies below the lowest, ordinary, above a quarter of the rate, and NaN.
        LaneCase{"onepole",
                 "frequency",
                 {1000.0f, 20.0f, 30000.0f, kNaN},
                 {100.0f, 5000.0f, 1e9f, 50.0f},
                 {0.5f, -0.2f, 0.0f, 1.0f},
                 0.5f}),
    [](const ::testing::TestParamInfo<LaneCase>& info)
    { return std::string(info.param.className); });

// Peaks that only fall (no input above 0 under a peak at or above 0), and peaks that follow
// their inputs closely (never falling twice in a row), take shorter paths in lanes; every lane
// must still give exactly the samples it gives alone, into the denormals and with denormals
// flushed, and the lanes leave those paths on the vector where any lane does otherwise.
struct PeakFallCase
{
    const char* name;
    // The fall time per lane.
    float time[4];
    // The input of lane k in vector v at sample i.
    float (*input)(int k, int v, int i);
};

void PrintTo(const PeakFallCase& c, std::ostream* os)
{
    *os << c.name;
}

class PeakFalls : public ::testing::TestWithParam<std::tuple<PeakFallCase, bool>>
{
};

TEST_P(PeakFalls, GiveEveryPeakTheSamplesItGetsAlone)
{
    const PeakFallCase& c = std::get<0>(GetParam());
    std::optional<ka::ScopedNoDenormals> flush;
    if (std::get<1>(GetParam())) flush.emplace();
    constexpr int kFallVectors = 40;
    for (int count = 1; count <= 4; ++count)
    {
        SCOPED_TRACE("lanes: " + std::to_string(count));
        std::vector<std::unique_ptr<ProcHarness>> alone, lanes;
        for (auto* run : {&alone, &lanes})
            for (int k = 0; k < count; ++k)
            {
                auto h = std::make_unique<ProcHarness>("peak", 48000.0f);
                ASSERT_TRUE(h->ok());
                h->setParam("time", KAProperty(c.time[k]));
                h->connect("in");
                ASSERT_EQ(h->prepare(), 0);
                run->push_back(std::move(h));
            }
        for (int vector = 0; vector < kFallVectors; ++vector)
        {
            KAProc* procs[KAProc::kMaxLanes];
            std::uint32_t seeds[KAProc::kMaxLanes] = {};
            for (int k = 0; k < count; ++k)
            {
                const auto j = static_cast<std::size_t>(k);
                for (auto* run : {&alone, &lanes})
                {
                    float* data = (*run)[j]->connect("in").getData();
                    for (int i = 0; i < 64; ++i) data[i] = c.input(k, vector, i);
                }
                alone[j]->proc().process();
                procs[k] = &lanes[j]->proc();
            }
            procs[0]->processLanes(procs, seeds, count);
            for (int k = 0; k < count; ++k)
            {
                const auto j = static_cast<std::size_t>(k);
                const float* x = alone[j]->outputSignal(1).getData();
                const float* y = lanes[j]->outputSignal(1).getData();
                for (int i = 0; i < 64; ++i)
                    ASSERT_EQ(soundBits(x[i]), soundBits(y[i]))
                        << "lane " << k << " vector " << vector << " sample " << i;
            }
        }
    }
}

// A pulse of a different height per lane in vector 0 (and, for some, later), then nothing.
float pulseThenSilence(int k, int v, int i)
{
    const float heights[4] = {1.0f, 0.3f, 1e-36f, 250.0f};
    if (v == 0 && i == 5 + k) return heights[k];
    if (v == 17 && k == 2 && i == 30) return 0.5f; // one lane rises while the others fall
    return 0.0f;
}

// After the pulse, input that stays at or below 0: negative, -0, negative denormals, -inf and
// NaN, and positive denormals (which only a flushing mode reads as 0); but for one small rise
// above a peak that has fallen away, on a vector's last sample.
float pulseThenNonPositive(int k, int v, int i)
{
    if (v == 0) return i == 0 ? 0.75f + 0.1f * static_cast<float>(k) : 0.0f;
    switch ((v + k) % 7)
    {
    case 0:
        return -0.25f * static_cast<float>(i % 5);
    case 1:
        return -0.0f;
    case 2:
        return -kDenormal;
    case 3:
        return i == 9 ? -kInf : 0.0f;
    case 4:
        return i % 3 == 0 ? kNaN : -1.0f;
    case 5:
        return v > 30 ? kDenormal : 0.0f;
    default:
        return v == 11 && i == 63 ? 0.01f : 0.0f;
    }
}

// Lanes that rise now and then between long falls: the two paths alternate from vector to
// vector, and within a vector some lanes rise while others fall.
float risesBetweenFalls(int k, int v, int i)
{
    if ((v + k) % 5 == 0) return 0.1f * static_cast<float>((i * 7 + k) % 11);
    if (v % 9 == 4 && k == 1 && i == 63) return 2.0f;
    return -0.5f;
}

// Lanes that follow their inputs: one held (the peak takes it and falls from it by turns), one
// falling slower than the peak, one rising, one that only falls; now and then a lane falls twice
// in a row, or takes a NaN or an infinity.
float followsInputs(int k, int v, int i)
{
    const float t = static_cast<float>(64 * v + i);
    switch (k)
    {
    case 0:
        return v == 20 && i == 7 ? kNaN : 0.6f;
    case 1:
        return v == 15 && (i == 30 || i == 31) ? 0.1f : 0.9f - 2e-6f * t;
    case 2:
        return v == 25 && i == 50 ? kInf : 0.001f * t;
    default:
        return v == 0 ? 0.5f : 0.0f;
    }
}

// Held inputs whose fall the rounding or the flushing of denormals may swallow: a tiny normal
// input, a denormal one, a held peak (negative time) and a fall to 0 at once (time 0).
float heldTinyInputs(int k, int, int)
{
    const float held[4] = {1e-37f, kDenormal, 0.3f, 0.3f};
    return held[k];
}

INSTANTIATE_TEST_SUITE_P(
    Procs, PeakFalls,
    ::testing::Combine(
        ::testing::Values(
            // Ordinary times, a fall to 0 at once (time 0), a held peak (negative time), and
            // times so short that the peak falls into the denormals within a few vectors.
            PeakFallCase{"pulse_then_silence", {0.25f, 0.0f, -1.0f, 0.002f}, pulseThenSilence},
            PeakFallCase{
                "pulse_then_non_positive", {0.001f, 0.5f, 0.0004f, -1.0f}, pulseThenNonPositive},
            PeakFallCase{"rises_between_falls", {0.01f, 0.25f, 1e-6f, 0.05f}, risesBetweenFalls},
            PeakFallCase{"follows_inputs", {0.25f, 0.25f, 0.01f, 0.05f}, followsInputs},
            PeakFallCase{"held_tiny_inputs", {0.25f, 0.25f, -1.0f, 0.0f}, heldTinyInputs}),
        ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<PeakFallCase, bool>>& info)
    {
        return std::string(std::get<0>(info.param).name) +
               (std::get<1>(info.param) ? "_flushed" : "_kept");
    });

} // namespace
