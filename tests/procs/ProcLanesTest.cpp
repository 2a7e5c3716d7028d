// The lane versions of the small procs against their process(): one to four procs run side by
// side must give every proc the very samples and state it gets running alone, with settings
// that differ from lane to lane and change mid-run, and through NaN, infinite and denormal input.
#include "core/MathUtils.h"
#include "core/Noise.h"
#include "core/Simd.h"
#include "support/ProcHarness.h"
#include "support/SpecialFloats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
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

} // namespace
