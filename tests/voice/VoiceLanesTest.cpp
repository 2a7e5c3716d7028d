// The lane versions of the voice procs against their process(): one to four procs run side by
// side must give every proc the very samples, state and noise it gets running alone, voice after
// voice, through settings at and beyond their limits and through NaN and infinite input.
#include "core/Noise.h"
#include "support/LaneRuns.h"
#include "support/ProcHarness.h"
#include "support/SpecialFloats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace
{

using velko::test::ProcHarness;

constexpr int kVectors = 24;

// One input of a case: a value around base, moved by noise of the given depth, with a NaN
// (vector 9) and an infinity (vector 15) in the lane named, so that every recovery path runs.
struct LaneInput
{
    const char* name;
    float base[4];
    float depth;
    int faultyLane;
};

struct LaneCase
{
    const char* className;
    std::vector<std::pair<const char*, float>> params;
    std::vector<LaneInput> inputs;
};

// The case's procs, one per lane, each with its own inputs.
struct Voices
{
    std::vector<std::unique_ptr<ProcHarness>> procs;
    std::vector<std::vector<KASignal*>> inputs;
};

Voices makeVoices(const LaneCase& c, int count)
{
    Voices v;
    for (int k = 0; k < count; ++k)
    {
        auto h = std::make_unique<ProcHarness>(c.className, 48000.0f);
        EXPECT_TRUE(h->ok());
        for (const auto& param : c.params) h->setParam(param.first, KAProperty(param.second));
        std::vector<KASignal*> signals;
        for (const LaneInput& input : c.inputs) signals.push_back(&h->connect(input.name));
        EXPECT_EQ(h->prepare(), 0);
        v.procs.push_back(std::move(h));
        v.inputs.push_back(signals);
    }
    return v;
}

// Vector n of the input for lane k: the same in both runs.
void fillInputs(const LaneCase& c, Voices& v, int vector)
{
    for (std::size_t k = 0; k < v.procs.size(); ++k)
        for (std::size_t j = 0; j < c.inputs.size(); ++j)
        {
            const LaneInput& input = c.inputs[j];
            uint32_t seed = static_cast<uint32_t>(1000 * vector + 100 * k + j);
            float* data = v.inputs[k][j]->getData();
            for (int i = 0; i < 64; ++i)
                data[i] = input.base[k] + input.depth * ka::stepNoise(seed);
            if (input.faultyLane == static_cast<int>(k) && vector == 9) data[17] = kNaN;
            if (input.faultyLane == static_cast<int>(k) && vector == 15) data[40] = -kInf;
        }
}

// Every output sample of the lanes run, bit for bit against the voices run one by one.
void expectSameBits(Voices& alone, Voices& lanes, int vector)
{
    for (std::size_t k = 0; k < alone.procs.size(); ++k)
    {
        const KAProc& a = alone.procs[k]->proc();
        for (int port = 1; port <= a.getNumOutputs(); ++port)
        {
            const float* x = alone.procs[k]->outputSignal(port).getData();
            const float* y = lanes.procs[k]->outputSignal(port).getData();
            for (int i = 0; i < 64; ++i)
                ASSERT_EQ(soundBits(x[i]), soundBits(y[i]))
                    << "lane " << k << " port " << port << " vector " << vector << " sample " << i;
        }
    }
}

void PrintTo(const LaneCase& c, std::ostream* os)
{
    *os << c.className;
}

class VoiceLanes : public ::testing::TestWithParam<LaneCase>
{
};

TEST_P(VoiceLanes, GiveEveryVoiceTheSamplesItGetsAlone)
{
    const LaneCase& c = GetParam();
    for (int count = 1; count <= 4; ++count)
    {
        SCOPED_TRACE("lanes: " + std::to_string(count));
        Voices alone = makeVoices(c, count);
        Voices lanes = makeVoices(c, count);
        ASSERT_EQ(lanes.procs.size(), static_cast<std::size_t>(count));
        uint32_t noise = 12345u;
        for (int vector = 0; vector < kVectors; ++vector)
        {
            fillInputs(c, alone, vector);
            fillInputs(c, lanes, vector);

            // Alone: voice after voice, drawing from one shared noise state.
            uint32_t seeds[KAProc::kMaxLanes];
            const uint32_t after = velko::test::runOneByOne(
                noise, count, seeds,
                [&](int k) { alone.procs[static_cast<std::size_t>(k)]->proc().process(); });
            // Each voice's noise starts where the one before it stopped.
            for (int k = 0; k < count; ++k)
                EXPECT_EQ(
                    seeds[k],
                    ka::skipNoise(noise, static_cast<uint64_t>(
                                             k * alone.procs[0]->proc().getSharedNoiseSteps())));

            KAProc* procs[KAProc::kMaxLanes];
            for (int k = 0; k < count; ++k)
                procs[k] = &lanes.procs[static_cast<std::size_t>(k)]->proc();
            procs[0]->processLanes(procs, seeds, count);
            expectSameBits(alone, lanes, vector);
            if (HasFatalFailure()) return;
            noise = after;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Procs, VoiceLanes,
    ::testing::Values(
        // Frequencies below 20 Hz, inside, above half the rate; q beyond both damping limits;
        // every blend.
        LaneCase{"velko_filter",
                 {},
                 {{"in", {0.0f, 0.2f, -0.3f, 0.0f}, 0.8f, 0},
                  {"frequency", {10.0f, 900.0f, 6000.0f, 30000.0f}, 8.0f, 1},
                  {"q", {-0.5f, 0.4f, 0.9f, 1.6f}, 0.3f, 2},
                  {"mix", {-0.7f, 0.0f, 0.6f, 0.1f}, 1.0f, 3}}},
        // Large input drives the low-pass state into its bound.
        LaneCase{"velko_filter",
                 {},
                 {{"in", {40.0f, -60.0f, 5.0f, 0.0f}, 50.0f, -1},
                  {"frequency", {12000.0f, 20000.0f, 3000.0f, 100.0f}, 100.0f, -1},
                  {"q", {1.0f, 1.0f, 0.5f, 0.0f}, 0.0f, -1},
                  {"mix", {-1.0f, 1.0f, -1.0f, 1.0f}, 0.0f, -1}}},
        // Two lanes wander in and out of the low-pass bound, now one, now both, now neither;
        // the other two stay within it.
        LaneCase{"velko_filter",
                 {},
                 {{"in", {0.5f, 26.0f, -24.0f, -3.0f}, 16.0f, -1},
                  {"frequency", {2000.0f, 8000.0f, 5000.0f, 400.0f}, 300.0f, 3},
                  {"q", {0.2f, 0.7f, 0.9f, 0.4f}, 0.1f, -1},
                  {"mix", {-1.0f, 0.5f, -0.5f, 0.0f}, 0.2f, 0}}},
        // Levels rising and falling across the knee.
        LaneCase{"vactrol", {}, {{"in", {0.0f, 0.5f, 1.0f, 0.3f}, 0.6f, 2}}},
        LaneCase{"lopass_gate",
                 {{"mode", 1.0f}},
                 {{"in", {0.0f, 0.1f, -0.1f, 0.0f}, 0.9f, 0},
                  {"level", {0.0f, 0.01f, 0.5f, 1.0f}, 0.5f, 3}}},
        LaneCase{"lopass_gate",
                 {{"mode", 0.0f}},
                 {{"in", {0.0f, 0.1f, -0.1f, 0.0f}, 0.9f, 1},
                  {"level", {0.0f, 0.3f, 0.5f, 1.0f}, 0.5f, 2}}},
        // Index and timbre through their followers, every shape and output in use.
        LaneCase{"velko_oscillator",
                 {{"index_knob_to_sig", 1.5f},
                  {"index_patcher_knob_to_sig", 1.0f},
                  {"timbre_knob_to_sig", 0.4f},
                  {"timbre_patcher_knob_to_sig", 1.0f},
                  {"pitch_ref_knob_to_sig", 220.0f},
                  {"pitch_exp_patcher_knob_to_sig", 1.0f},
                  {"waveshape_knob_to_sig", 0.3f},
                  {"noise_knob_to_sig", 0.2f},
                  {"carrier_out_knob_to_sig", 1.0f},
                  {"mod_out_knob_to_sig", 0.5f}},
                 {{"index", {0.0f, 0.5f, 2.0f, 8.0f}, 0.5f, 0},
                  {"timbre", {-0.2f, 0.3f, 0.7f, 1.2f}, 0.3f, 1},
                  {"pitch_exp", {-1.0f, 0.0f, 1.0f, 2.0f}, 0.1f, -1}}},
        // Positions beyond both ends.
        LaneCase{"pan",
                 {},
                 {{"in", {0.5f, -0.2f, 0.0f, 1.0f}, 0.5f, 3},
                  {"pan", {-1.5f, -0.3f, 0.4f, 1.5f}, 0.4f, 1}}}),
    [](const ::testing::TestParamInfo<LaneCase>& info)
    { return std::string(info.param.className) + "_" + std::to_string(info.index); });

} // namespace
