// The short-path lane code of the filter, the vactrol follower, the vactrol and the low-pass gate
// against their scalar code, where the shortcuts could go wrong: the filter's low-pass state
// beyond its bound and its square overflowing, coefficients that differ lane by lane (modes,
// sample rates, decays, time scales changing mid-run), NaN, infinite and denormal samples, with
// and without denormals flushed, and one to four lanes.
#include "core/Noise.h"
#include "core/ScopedNoDenormals.h"
#include "support/LaneRuns.h"
#include "support/ProcHarness.h"
#include "support/SpecialFloats.h"
#include "voice/VactrolFollower.h"
#include "voice/VelkoFilter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace
{

using velko::test::ProcHarness;

constexpr int kSpeedupVectors = 20;

// Sample i of vector v of one input of lane k.
using InputFn = std::function<float(int k, int v, int i)>;

// One lane's proc: its rate and its parameters, some of them set again at a later vector.
struct LaneSetup
{
    using Params = std::vector<std::pair<const char*, float>>;
    LaneSetup(float rate, Params initial = {}, int at = -1, Params later = {})
        : sampleRate(rate), params(std::move(initial)), changeAt(at), changes(std::move(later))
    {
    }

    float sampleRate;
    Params params;
    int changeAt;
    Params changes;
};

struct SpeedupCase
{
    const char* name;
    const char* className;
    LaneSetup lanes[4];
    std::vector<std::pair<const char*, InputFn>> inputs;
};

// Noise in [-1, 1) for lane k, vector v, sample i: differs per lane, vector and input.
float noiseAt(int k, int v, int i, uint32_t salt)
{
    uint32_t s = salt * 7919u + static_cast<uint32_t>(k * 100003 + v * 1009 + i);
    ka::stepNoise(s);
    return ka::stepNoise(s);
}

struct SpeedupVoices
{
    std::vector<std::unique_ptr<ProcHarness>> procs;
    std::vector<std::vector<KASignal*>> inputs;
};

SpeedupVoices makeVoices(const SpeedupCase& c, int count)
{
    SpeedupVoices v;
    for (int k = 0; k < count; ++k)
    {
        const LaneSetup& setup = c.lanes[k];
        auto h = std::make_unique<ProcHarness>(c.className, setup.sampleRate);
        EXPECT_TRUE(h->ok());
        for (const auto& p : setup.params) h->setParam(p.first, KAProperty(p.second));
        std::vector<KASignal*> signals;
        for (const auto& input : c.inputs) signals.push_back(&h->connect(input.first));
        EXPECT_EQ(h->prepare(), 0);
        v.procs.push_back(std::move(h));
        v.inputs.push_back(signals);
    }
    return v;
}

void prepareVector(const SpeedupCase& c, SpeedupVoices& v, int vector)
{
    for (std::size_t k = 0; k < v.procs.size(); ++k)
    {
        const LaneSetup& setup = c.lanes[k];
        if (vector == setup.changeAt)
            for (const auto& p : setup.changes) v.procs[k]->setParam(p.first, KAProperty(p.second));
        for (std::size_t j = 0; j < c.inputs.size(); ++j)
        {
            float* data = v.inputs[k][j]->getData();
            for (int i = 0; i < 64; ++i)
                data[i] = c.inputs[j].second(static_cast<int>(k), vector, i);
        }
    }
}

void PrintTo(const SpeedupCase& c, std::ostream* os)
{
    *os << c.name;
}

// With denormals kept (false) and flushed (true), as the engine runs.
class LaneSpeedup : public ::testing::TestWithParam<std::tuple<SpeedupCase, bool>>
{
};

TEST_P(LaneSpeedup, LanesGiveTheScalarSamplesBitForBit)
{
    const SpeedupCase& c = std::get<0>(GetParam());
    std::optional<ka::ScopedNoDenormals> flush;
    if (std::get<1>(GetParam())) flush.emplace();
    for (int count = 1; count <= 4; ++count)
    {
        SCOPED_TRACE("lanes: " + std::to_string(count));
        SpeedupVoices alone = makeVoices(c, count);
        SpeedupVoices lanes = makeVoices(c, count);
        uint32_t noise = 2024u;
        for (int vector = 0; vector < kSpeedupVectors; ++vector)
        {
            prepareVector(c, alone, vector);
            prepareVector(c, lanes, vector);
            uint32_t seeds[KAProc::kMaxLanes];
            noise = velko::test::runOneByOne(
                noise, count, seeds,
                [&](int k) { alone.procs[static_cast<std::size_t>(k)]->proc().process(); });

            KAProc* procs[KAProc::kMaxLanes];
            for (int k = 0; k < count; ++k)
                procs[k] = &lanes.procs[static_cast<std::size_t>(k)]->proc();
            // The lanes start from the seeds given, whatever the shared state holds.
            ka::globalNoise().seed = 77u;
            procs[0]->processLanes(procs, seeds, count);

            for (int k = 0; k < count; ++k)
            {
                const auto kk = static_cast<std::size_t>(k);
                for (int port = 1; port <= alone.procs[kk]->proc().getNumOutputs(); ++port)
                {
                    const float* x = alone.procs[kk]->outputSignal(port).getData();
                    const float* y = lanes.procs[kk]->outputSignal(port).getData();
                    for (int i = 0; i < 64; ++i)
                        ASSERT_EQ(soundBits(x[i]), soundBits(y[i]))
                            << "lane " << k << " port " << port << " vector " << vector
                            << " sample " << i;
                }
            }
        }
        // The state left behind, too: the next vector starts from it.
        if (std::string(c.className) == "velko_filter")
            for (int k = 0; k < count; ++k)
            {
                const auto kk = static_cast<std::size_t>(k);
                const auto& a = static_cast<KAProcVelkoFilter&>(alone.procs[kk]->proc());
                const auto& b = static_cast<KAProcVelkoFilter&>(lanes.procs[kk]->proc());
                EXPECT_EQ(soundBits(a.getLowpassState()), soundBits(b.getLowpassState()));
                EXPECT_EQ(soundBits(a.getBandpassState()), soundBits(b.getBandpassState()));
            }
    }
}

// Loud input for the filter: inside the bound for three vectors, then far beyond it.
const float kHuge[4] = {1.0e30f, -3.0e25f, 2.0e21f, -1.0e38f};
const float kFaults[4] = {kNaN, kInf, -kInf, kDenormal};

// A sample with faults in it: a different fault in each lane, at a different place and vector,
// and a whole vector of denormals in lane 2.
float withFaults(float x, int k, int v, int i)
{
    if (v == 5 + k && i == 9 * k + 3) return kFaults[k];
    if (v == 12 && k == 2) return kDenormal * static_cast<float>(i % 3 - 1);
    return x;
}

float filterInput(int k, int v, int i)
{
    const float x = (v / 3) % 2 == 0 ? 40.0f * noiseAt(k, v, i, 1) : kHuge[k] * noiseAt(k, v, i, 2);
    return withFaults(x, k, v, i);
}

float panPosition(int k, int v, int i)
{
    // A blip inside a vector that begins on the settled value, while every lane is settled.
    if (k == 3 && v == 8 && i == 40) return -0.25f;
    if (k == 1 && v == 13) return 0.5f * noiseAt(k, v, i, 15);
    if (k == 2 && v == 18 && i == 20) return kNaN;
    const float at[4] = {-0.3f, 0.8f, 1.5f, -2.0f};
    return v < 12 ? at[k] : -at[(k + 1) % 4];
}

std::vector<SpeedupCase> speedupCases()
{
    std::vector<SpeedupCase> cases;
    // Input far beyond the bound drives the low-pass state through its clamps and its square
    // past the float range; in between the lanes work inside the bound.
    cases.push_back(
        {"filterBeyondItsBound",
         "velko_filter",
         {{48000.0f}, {48000.0f}, {96000.0f}, {22050.0f}},
         {{"in", filterInput},
          {"frequency", [](int k, int v, int i)
           { return 3000.0f * static_cast<float>(k + 1) + 200.0f * noiseAt(k, v, i, 3); }},
          {"q", [](int k, int, int) { return 0.3f * static_cast<float>(k); }},
          {"mix", [](int k, int v, int i)
           { return noiseAt(k, v, i, 4) * (k % 2 == 0 ? -1.0f : 1.0f); }}}});
    // Faults in the controls rather than the audio; a low-pass state around the bound.
    cases.push_back({"filterFaultyControls",
                     "velko_filter",
                     {{48000.0f}, {48000.0f}, {48000.0f}, {48000.0f}},
                     {{"in", [](int k, int v, int i)
                       { return 31.0f + 2.0f * noiseAt(k, v, i, 5) - static_cast<float>(k); }},
                      {"frequency", [](int k, int v, int i)
                       { return withFaults(20000.0f * (1.0f + noiseAt(k, v, i, 6)), k, v, i); }},
                      {"q", [](int k, int v, int i)
                       { return withFaults(1.5f * noiseAt(k, v, i, 7), (k + 1) % 4, v, i); }},
                      {"mix", [](int k, int v, int i)
                       { return withFaults(noiseAt(k, v, i, 8), (k + 2) % 4, v, i); }}}});
    // A different decay in every lane, changed mid-run, among them one that reads as 0 and one
    // that is not a number.
    cases.push_back({"vactrolDecays",
                     "vactrol",
                     {{48000.0f, {{"decay", 1.0f}}, 8, {{"decay", -1.0f}}},
                      {44100.0f, {{"decay", 0.0f}}, 10, {{"decay", 2.0f}}},
                      {96000.0f, {{"decay", kNaN}}},
                      {48000.0f, {{"decay", 0.3f}}, 3, {{"decay", 1.7f}}}},
                     {{"in", [](int k, int v, int i) {
                           return withFaults((v + k) % 4 < 2 ? 1.0f : 0.1f * noiseAt(k, v, i, 9), k,
                                             v, i);
                       }}}});
    // Modes differing by lane and switching mid-run, the rates differing (so does the cutoff's
    // top), levels beyond 0 ... 1 and faulty.
    cases.push_back({"gateMixedModes",
                     "lopass_gate",
                     {{48000.0f, {{"mode", 1.0f}}, 7, {{"mode", 0.0f}}},
                      {44100.0f, {{"mode", 0.0f}}, 11, {{"mode", 1.0f}}},
                      {96000.0f, {{"mode", 1.0f}}},
                      {8000.0f, {{"mode", 2.0f}}, 4, {{"mode", 1.0f}}}},
                     {{"in", [](int k, int v, int i)
                       { return withFaults(noiseAt(k, v, i, 10), (k + 1) % 4, v, i); }},
                      {"level", [](int k, int v, int i)
                       { return withFaults(0.6f + 0.7f * noiseAt(k, v, i, 11), k, v, i); }}}});
    // Every lane in the amplifier mode, the product's default, down to silence.
    cases.push_back(
        {"gateAmplifier",
         "lopass_gate",
         {{48000.0f, {{"mode", 0.0f}}},
          {48000.0f, {{"mode", 0.0f}}},
          {48000.0f, {{"mode", 0.0f}}},
          {48000.0f, {{"mode", 0.0f}}}},
         {{"in", [](int k, int v, int i) { return withFaults(noiseAt(k, v, i, 12), k, v, i); }},
          {"level",
           [](int k, int v, int) { return v > 10 ? 0.0f : 0.25f * static_cast<float>(k); }}}});
    // Positions that hold still long enough for the smoothers to settle, beyond the ends too,
    // then move, lane by lane at other times: by a step, by noise, through a NaN.
    cases.push_back(
        {"panSettling",
         "pan",
         {{48000.0f}, {48000.0f}, {44100.0f}, {96000.0f}},
         {{"in", [](int k, int v, int i) { return withFaults(noiseAt(k, v, i, 14), k, v, i); }},
          {"pan", panPosition}}});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Procs, LaneSpeedup,
                         ::testing::Combine(::testing::ValuesIn(speedupCases()), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<SpeedupCase, bool>>& info)
                         {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_flushed" : "_denormals");
                         });

// Two groups of followers (the oscillator's index and timbre followers) interleaved, against each
// follower run alone on the shared noise, as the oscillator runs them: the first group's vector,
// then the second's.
TEST(VactrolFollowerPair, EachGroupGetsWhatItGetsAlone)
{
    // Time scales lane by lane, among them ones whose coefficients are infinite or NaN.
    const float scales[2][4] = {{1.0f, 0.0f, -1.0f, 3.0f}, {0.5f, 1.0e30f, 1.0f, -0.05f}};
    for (int count = 1; count <= 4; ++count)
    {
        SCOPED_TRACE("lanes: " + std::to_string(count));
        ka::VactrolFollower alone[2][4], lanes[2][4];
        for (int g = 0; g < 2; ++g)
            for (int k = 0; k < 4; ++k)
                for (ka::VactrolFollower* f : {&alone[g][k], &lanes[g][k]})
                {
                    f->setTimeScale(scales[g][k]);
                    f->setInverseSampleRate(1.0f / (g == 0 ? 48000.0f : 44100.0f));
                    f->setTimes();
                    f->setState(0.25f * static_cast<float>(k + g));
                }
        uint32_t noise = 99u;
        for (int vector = 0; vector < kSpeedupVectors; ++vector)
        {
            ka::SignalBlock in[2][4], expected[2][4], out[2][4];
            for (int g = 0; g < 2; ++g)
                for (int k = 0; k < 4; ++k)
                    for (int i = 0; i < 64; ++i)
                        in[g][k][i] = withFaults(
                            (vector + g) % 3 == 0 ? 0.9f : 0.2f * noiseAt(k, vector, i, 13 + g),
                            (k + g) % 4, vector, i);
            uint32_t seeds[2][4];
            ka::globalNoise().seed = noise;
            for (int k = 0; k < count; ++k)
                for (int g = 0; g < 2; ++g)
                {
                    seeds[g][k] = ka::globalNoise().seed;
                    expected[g][k] = alone[g][k](in[g][k]);
                }
            noise = ka::globalNoise().seed;

            ka::VactrolFollower* followers[2][4];
            const ka::SignalBlock* ins[2][4];
            ka::SignalBlock* outs[2][4];
            for (int g = 0; g < 2; ++g)
                for (int k = 0; k < 4; ++k)
                {
                    followers[g][k] = &lanes[g][k];
                    ins[g][k] = &in[g][k];
                    outs[g][k] = &out[g][k];
                }
            ka::globalNoise().seed = 5u;
            ka::VactrolFollower::followLanes({followers[0], ins[0], outs[0], seeds[0]},
                                             {followers[1], ins[1], outs[1], seeds[1]}, count);
            EXPECT_EQ(ka::globalNoise().seed, 5u);
            for (int g = 0; g < 2; ++g)
                for (int k = 0; k < count; ++k)
                {
                    for (int i = 0; i < 64; ++i)
                        ASSERT_EQ(soundBits(expected[g][k][i]), soundBits(out[g][k][i]))
                            << "group " << g << " lane " << k << " vector " << vector << " sample "
                            << i;
                    ASSERT_EQ(soundBits(alone[g][k].getState()), soundBits(lanes[g][k].getState()));
                }
        }
    }
}

} // namespace
