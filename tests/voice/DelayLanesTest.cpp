// The waveguide resonator's lane version against its process(): one to four resonators run side
// by side must give each the very samples, state and noise it gets running alone, with its own
// buffer, tuning, sample rate and counter phase, through settings at the loop's limits, parameter
// changes mid-run and NaN, infinite and denormal input.
#include "voice/VelkoDelay.h"
#include "voice/VelkoFilter.h"

#include "core/Noise.h"
#include "core/Simd.h"
#include "core/VectorMath.h"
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

constexpr int kDelayVectors = 40;
constexpr int kPorts = 7;
const char* const kInputs[kPorts] = {"in",      "input",    "peakfreq", "drive",
                                     "peakres", "feedback", "frequency"};

// One resonator of a case: its rate, parameters, vectors it runs alone before the lanes start
// (so that its write position, buffer and state differ from the others'), and its inputs as
// base + depth x noise, input by input in kInputs order.
struct Voice
{
    float sampleRate;
    std::vector<std::pair<const char*, float>> params;
    int headStart;
    float base[kPorts];
    float depth[kPorts];
};

// A sample forced to a value: in vector `vector`, voice `voice`'s input `input`, sample `sample`.
struct Fault
{
    int vector, voice, input, sample;
    float value;
};

// A parameter set on one voice before vector `vector`.
struct Change
{
    int vector, voice;
    const char* name;
    float value;
};

struct DelayCase
{
    const char* name;
    std::vector<Voice> voices;
    std::vector<Fault> faults;
    std::vector<Change> changes;
};

void PrintTo(const DelayCase& c, std::ostream* os)
{
    *os << c.name;
}

struct DelayVoices
{
    std::vector<std::unique_ptr<ProcHarness>> procs;
    std::vector<std::vector<KASignal*>> inputs;

    KAProcVelkoDelay& delay(int k)
    {
        return static_cast<KAProcVelkoDelay&>(procs[static_cast<std::size_t>(k)]->proc());
    }
};

void fillInputs(const DelayCase& c, DelayVoices& v, int vector)
{
    for (std::size_t k = 0; k < v.procs.size(); ++k)
    {
        const Voice& voice = c.voices[k];
        for (int j = 0; j < kPorts; ++j)
        {
            uint32_t seed = static_cast<uint32_t>(1000 * vector + 100 * k + j);
            float* data = v.inputs[k][static_cast<std::size_t>(j)]->getData();
            for (int i = 0; i < 64; ++i)
                data[i] = voice.base[j] + voice.depth[j] * ka::stepNoise(seed);
        }
        for (const Fault& f : c.faults)
            if (f.vector == vector && f.voice == static_cast<int>(k))
                v.inputs[k][static_cast<std::size_t>(f.input)]->getData()[f.sample] = f.value;
    }
}

void applyChanges(const DelayCase& c, DelayVoices& v, int vector)
{
    for (const Change& change : c.changes)
        if (change.vector == vector && change.voice < static_cast<int>(v.procs.size()))
            v.procs[static_cast<std::size_t>(change.voice)]->setParam(change.name,
                                                                      KAProperty(change.value));
}

// The voices of the case, prepared and run through their head starts (the same in both runs).
DelayVoices makeVoices(const DelayCase& c, int count)
{
    DelayVoices v;
    for (int k = 0; k < count; ++k)
    {
        const Voice& voice = c.voices[static_cast<std::size_t>(k)];
        auto h = std::make_unique<ProcHarness>("velko_delay", voice.sampleRate);
        EXPECT_TRUE(h->ok());
        for (const auto& param : voice.params) h->setParam(param.first, KAProperty(param.second));
        std::vector<KASignal*> signals;
        for (const char* input : kInputs) signals.push_back(&h->connect(input));
        h->prepare();
        v.procs.push_back(std::move(h));
        v.inputs.push_back(signals);
    }
    for (int k = 0; k < count; ++k)
    {
        ka::globalNoise().seed = 777u;
        for (int n = 0; n < c.voices[static_cast<std::size_t>(k)].headStart; ++n)
            v.delay(k).process();
    }
    return v;
}

void expectSameBits(DelayVoices& alone, DelayVoices& lanes, int vector)
{
    for (std::size_t k = 0; k < alone.procs.size(); ++k)
    {
        for (int port = 1; port <= kPorts; ++port)
        {
            const float* x = alone.procs[k]->outputSignal(port).getData();
            const float* y = lanes.procs[k]->outputSignal(port).getData();
            for (int i = 0; i < 64; ++i)
                ASSERT_EQ(soundBits(x[i]), soundBits(y[i]))
                    << "voice " << k << " port " << port << " vector " << vector << " sample " << i;
        }
        const int n = static_cast<int>(k);
        ASSERT_EQ(soundBits(alone.delay(n).getSmoothedFrequency()),
                  soundBits(lanes.delay(n).getSmoothedFrequency()))
            << "voice " << k << " vector " << vector;
        const KAProcVelkoDelay::Section& a = alone.delay(n).getPeakingFilter();
        const KAProcVelkoDelay::Section& b = lanes.delay(n).getPeakingFilter();
        const float as[] = {a.b0, a.b1, a.b2, a.a1, a.a2, a.x1, a.x2, a.y1, a.y2};
        const float bs[] = {b.b0, b.b1, b.b2, b.a1, b.a2, b.x1, b.x2, b.y1, b.y2};
        for (int m = 0; m < 9; ++m)
            ASSERT_EQ(soundBits(as[m]), soundBits(bs[m]))
                << "voice " << k << " peaking filter member " << m << " vector " << vector;
    }
}

class DelayLanes : public ::testing::TestWithParam<DelayCase>
{
};

// Under every instruction set the loop can be built for (where the processor has them, the
// build for 32 registers, the AVX2 build, and the SSE2 one).
TEST_P(DelayLanes, GiveEveryVoiceTheSamplesItGetsAlone)
{
    using namespace velko::test;
    const AllowEveryInstructionSet allowAgain;
    const DelayCase& c = GetParam();
    for (int count = 1; count <= static_cast<int>(c.voices.size()); ++count)
        for (InstructionSets sets : kEveryInstructionSet)
        {
            allowOnly(sets);
            SCOPED_TRACE("lanes: " + std::to_string(count) + ", " + nameOf(sets));
            DelayVoices alone = makeVoices(c, count);
            DelayVoices lanes = makeVoices(c, count);
            uint32_t noise = 12345u;
            for (int vector = 0; vector < kDelayVectors; ++vector)
            {
                applyChanges(c, alone, vector);
                applyChanges(c, lanes, vector);
                fillInputs(c, alone, vector);
                fillInputs(c, lanes, vector);

                uint32_t seeds[KAProc::kMaxLanes];
                const uint32_t after = velko::test::runOneByOne(
                    noise, count, seeds, [&](int k) { alone.delay(k).process(); });

                KAProc* procs[KAProc::kMaxLanes];
                for (int k = 0; k < count; ++k) procs[k] = &lanes.delay(k);
                ka::globalNoise().seed = 1u;
                procs[0]->processLanes(procs, seeds, count);
                expectSameBits(alone, lanes, vector);
                if (HasFatalFailure()) return;
                // The shared noise is left where the last voice alone leaves it.
                ASSERT_EQ(ka::globalNoise().seed, after) << "vector " << vector;
                noise = after;
            }
        }
}

// Inputs in kInputs order: in, input, peakfreq, drive, peakres, feedback, frequency.
INSTANTIATE_TEST_SUITE_P(
    Cases, DelayLanes,
    ::testing::Values(
        // Strings at four pitches and tunings, the pitch modulated so that the tap moves on
        // every sample, peaks from below 10 Hz to above a quarter of the rate, resonance on
        // both sides of 0, drive into the saturator's limit, feedback above 1.
        DelayCase{"strings",
                  {{44100.0f,
                    {{"input_knob_to_sig", 1.0f},
                     {"freq_knob_to_sig", 110.0f},
                     {"freq_patcher_knob_to_sig", 0.5f},
                     {"feedback_knob_to_sig", 0.95f},
                     {"peakfreq_knob_to_sig", 5.0f},
                     {"peakres_knob_to_sig", -1.0f},
                     {"drive_knob_to_sig", 0.5f},
                     {"gain_wet_to_sig", 1.0f}},
                    0,
                    {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
                    {0.5f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f}},
                   {48000.0f,
                    {{"input_knob_to_sig", 2.0f},
                     {"freq_knob_to_sig", 440.0f},
                     {"freq_patcher_knob_to_sig", 2.0f},
                     {"feedback_knob_to_sig", 0.99f},
                     {"feedback_patcher_knob_to_sig", 0.1f},
                     {"peakfreq_knob_to_sig", 800.0f},
                     {"peakfreq_patcher_knob_to_sig", 1.0f},
                     {"peakres_knob_to_sig", 4.0f},
                     {"drive_knob_to_sig", 3.0f},
                     {"gain_wet_to_sig", 0.7f},
                     {"gain_dry_to_sig", 0.3f},
                     {"master_tune", 432.0f}},
                    0,
                    {0.0f, 0.0f, 0.5f, 0.0f, 0.0f, 0.2f, 0.0f},
                    {0.8f, 0.0f, 2.0f, 0.0f, 0.0f, 1.0f, 0.3f}},
                   {96000.0f,
                    {{"input_knob_to_sig", 0.5f},
                     {"input_patcher_knob_to_sig", 1.0f},
                     {"freq_knob_to_sig", 1500.0f},
                     {"freq_patcher_knob_to_sig", 20.0f},
                     {"feedback_knob_to_sig", 1.2f},
                     {"peakfreq_knob_to_sig", 40000.0f},
                     {"peakres_knob_to_sig", 1.0f},
                     {"peakres_patcher_knob_to_sig", 2.0f},
                     {"drive_knob_to_sig", 1.0f},
                     {"drive_patcher_knob_to_sig", 5.0f},
                     {"gain_wet_to_sig", 1.0f},
                     {"master_tune", 880.0f}},
                    0,
                    {0.1f, 0.5f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
                    {0.3f, 0.5f, 0.0f, 1.0f, 1.0f, 0.0f, 1.0f}},
                   {8000.0f,
                    {{"input_knob_to_sig", 1.0f},
                     {"freq_knob_to_sig", 3000.0f},
                     {"feedback_knob_to_sig", 0.7f},
                     {"peakfreq_knob_to_sig", 300.0f},
                     {"peakres_knob_to_sig", 0.0f},
                     {"drive_knob_to_sig", 0.0f},
                     {"gain_wet_to_sig", 1.0f},
                     {"gain_dry_to_sig", 1.0f}},
                    0,
                    {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
                    {1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}}},
                  {},
                  {}},
        // The loop's length at its ends: 0 Hz and -0.01 Hz (the whole buffer), below -0.01 Hz
        // (the shortest loop) and a settled pitch whose tap stays put; each voice at another
        // write position.
        DelayCase{"limits",
                  {{44100.0f,
                    {{"input_knob_to_sig", 1.0f},
                     {"feedback_knob_to_sig", 0.9f},
                     {"peakfreq_knob_to_sig", 1000.0f},
                     {"gain_wet_to_sig", 1.0f}},
                    1,
                    {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
                    {0.5f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},
                   {44100.0f,
                    {{"input_knob_to_sig", 1.0f},
                     {"freq_knob_to_sig", -0.01f},
                     {"feedback_knob_to_sig", 0.9f},
                     {"peakfreq_knob_to_sig", 1000.0f},
                     {"gain_wet_to_sig", 1.0f}},
                    0,
                    {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
                    {0.5f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},
                   {44100.0f,
                    {{"input_knob_to_sig", 1.0f},
                     {"freq_knob_to_sig", -300.0f},
                     {"feedback_knob_to_sig", 0.9f},
                     {"peakfreq_knob_to_sig", 1000.0f},
                     {"gain_wet_to_sig", 1.0f}},
                    3,
                    {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
                    {0.5f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},
                   {44100.0f,
                    {{"input_knob_to_sig", 1.0f},
                     {"freq_knob_to_sig", 220.0f},
                     {"feedback_knob_to_sig", 0.9f},
                     {"peakfreq_knob_to_sig", 1000.0f},
                     {"gain_wet_to_sig", 1.0f}},
                    6,
                    {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
                    {0.5f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}}},
                  {},
                  // The tuning and the pitch move mid-run: a settled tap must follow.
                  {{12, 3, "master_tune", 466.0f},
                   {20, 3, "freq_knob_to_sig", 330.0f},
                   {25, 0, "feedback_knob_to_sig", 0.5f},
                   {30, 1, "freq_knob_to_sig", 50.0f}}},
        // NaN, infinities and denormals into every input of some voice: each voice recovers on
        // its own, and the others never see it.
        DelayCase{"faults",
                  {{44100.0f,
                    {{"input_knob_to_sig", 1.0f},
                     {"input_patcher_knob_to_sig", 1.0f},
                     {"freq_knob_to_sig", 200.0f},
                     {"freq_patcher_knob_to_sig", 1.0f},
                     {"feedback_knob_to_sig", 0.9f},
                     {"feedback_patcher_knob_to_sig", 1.0f},
                     {"peakfreq_knob_to_sig", 1000.0f},
                     {"peakfreq_patcher_knob_to_sig", 1.0f},
                     {"peakres_patcher_knob_to_sig", 1.0f},
                     {"drive_knob_to_sig", 1.0f},
                     {"drive_patcher_knob_to_sig", 1.0f},
                     {"gain_wet_to_sig", 1.0f}},
                    0,
                    {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
                    {0.5f, 0.1f, 0.1f, 0.1f, 0.1f, 0.05f, 0.1f}},
                   {44100.0f,
                    {{"input_knob_to_sig", 1.0f},
                     {"freq_knob_to_sig", 300.0f},
                     {"freq_patcher_knob_to_sig", 1.0f},
                     {"feedback_knob_to_sig", 0.9f},
                     {"peakfreq_knob_to_sig", 1000.0f},
                     {"gain_wet_to_sig", 1.0f}},
                    2,
                    {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
                    {kDenormal, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, kDenormal}},
                   {44100.0f,
                    {{"input_knob_to_sig", 1.0f},
                     {"freq_knob_to_sig", 400.0f},
                     {"freq_patcher_knob_to_sig", 1.0f},
                     {"feedback_knob_to_sig", 0.9f},
                     {"peakfreq_knob_to_sig", 1000.0f},
                     {"gain_wet_to_sig", 1.0f}},
                    0,
                    {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
                    {0.5f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},
                   {44100.0f,
                    {{"input_knob_to_sig", 1.0f},
                     {"freq_knob_to_sig", 500.0f},
                     {"feedback_knob_to_sig", 0.9f},
                     {"peakfreq_knob_to_sig", 1000.0f},
                     {"gain_wet_to_sig", 1.0f}},
                    1,
                    {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
                    {0.5f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}}},
                  {{4, 0, 0, 17, kNaN},
                   {6, 0, 6, 3, kNaN},
                   {8, 0, 5, 40, kInf},
                   {10, 0, 3, 63, -kInf},
                   {12, 0, 2, 0, kNaN},
                   {14, 0, 4, 31, kInf},
                   {16, 0, 1, 8, kNaN},
                   {18, 2, 6, 50, kInf},
                   {20, 3, 0, 5, -kInf},
                   {22, 2, 0, 9, kDenormal}},
                  {{26, 2, "freq_patcher_knob_to_sig", kNaN}, {30, 2, "freq_knob_to_sig", kInf}}},
        // Pitch modulation that holds one value through whole vectors: the one-pole smoothing
        // it moves towards it and settles there, in every voice at another time, and moves again
        // when a depth changes mid-run.
        DelayCase{"heldModulation",
                  {{44100.0f,
                    {{"input_knob_to_sig", 1.0f},
                     {"freq_knob_to_sig", 220.0f},
                     {"freq_patcher_knob_to_sig", 1.0f},
                     {"feedback_knob_to_sig", 0.9f},
                     {"gain_wet_to_sig", 1.0f}},
                    0,
                    {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.5f},
                    {0.5f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},
                   {48000.0f,
                    {{"input_knob_to_sig", 1.0f},
                     {"freq_knob_to_sig", 330.0f},
                     {"freq_patcher_knob_to_sig", 2.0f},
                     {"feedback_knob_to_sig", 0.9f},
                     {"gain_wet_to_sig", 1.0f}},
                    3,
                    {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, -1.0f},
                    {0.5f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},
                   {44100.0f,
                    {{"input_knob_to_sig", 1.0f},
                     {"freq_knob_to_sig", 110.0f},
                     {"feedback_knob_to_sig", 0.9f},
                     {"gain_wet_to_sig", 1.0f}},
                    0,
                    {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.25f},
                    {0.5f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}}},
                  {},
                  {{12, 2, "freq_patcher_knob_to_sig", 1.5f},
                   {24, 0, "freq_patcher_knob_to_sig", -0.5f}}},
        // A loud dry path: what a filter after the resonator reads drives its state past the
        // low-pass bound in some voices and not in others.
        DelayCase{"loudDry",
                  {{44100.0f,
                    {{"input_knob_to_sig", 1.0f},
                     {"freq_knob_to_sig", 150.0f},
                     {"feedback_knob_to_sig", 0.9f},
                     {"gain_wet_to_sig", 1.0f},
                     {"gain_dry_to_sig", 300.0f}},
                    0,
                    {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
                    {1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},
                   {48000.0f,
                    {{"input_knob_to_sig", 1.0f},
                     {"freq_knob_to_sig", 600.0f},
                     {"feedback_knob_to_sig", 0.5f},
                     {"gain_wet_to_sig", 1.0f},
                     {"gain_dry_to_sig", 0.5f}},
                    2,
                    {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
                    {0.5f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},
                   {44100.0f,
                    {{"input_knob_to_sig", 1.0f},
                     {"freq_knob_to_sig", 90.0f},
                     {"feedback_knob_to_sig", 0.99f},
                     {"gain_wet_to_sig", 1.0f},
                     {"gain_dry_to_sig", 40.0f}},
                    1,
                    {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
                    {1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}}},
                  {},
                  {{10, 1, "gain_dry_to_sig", 500.0f}, {30, 0, "gain_dry_to_sig", 1.0f}}}),
    [](const ::testing::TestParamInfo<DelayCase>& info) { return std::string(info.param.name); });

// Each voice's filter reading its resonator's "out", the way the voice wires them.
struct Filters
{
    std::vector<std::unique_ptr<ProcHarness>> procs;
    std::vector<KASignal*> controls; // frequency, q, mix of each filter in turn

    KAProc& filter(int k) { return procs[static_cast<std::size_t>(k)]->proc(); }
};

// The filters of the first count voices. The filter of voice `foreign` reads a signal of its own
// (holding what its resonator wrote the vector before) instead, which leaves the resonators to run
// their lanes alone and the filters after them. The filter of voice `mixing` also takes its
// resonator's "out" as its blend, which must leave them apart too: the loop that takes the filters
// along gathers their controls before the resonators' "out" is written.
Filters makeFilters(const DelayCase& c, DelayVoices& delays, int count, int foreign, int mixing)
{
    Filters f;
    for (int k = 0; k < count; ++k)
    {
        auto h = std::make_unique<ProcHarness>("velko_filter",
                                               c.voices[static_cast<std::size_t>(k)].sampleRate);
        EXPECT_TRUE(h->ok());
        for (const char* input : {"frequency", "q", "mix"})
            f.controls.push_back(&h->connect(input));
        KASignal& own = h->connect("in");
        h->prepare();
        if (k != foreign)
            h->proc().setInput(1, delays.procs[static_cast<std::size_t>(k)]->outputSignal(1));
        if (k == mixing)
            h->proc().setInput(4, delays.procs[static_cast<std::size_t>(k)]->outputSignal(1));
        own.fill(0.0f);
        f.procs.push_back(std::move(h));
    }
    return f;
}

// Cutoffs from 20 Hz to past half the rate, damping from none (q above 1: the state rings up
// against the low-pass bound) to full, and every blend.
void fillFilterControls(Filters& f, int vector)
{
    for (std::size_t j = 0; j < f.controls.size(); ++j)
    {
        uint32_t seed = static_cast<uint32_t>(7000 * vector + 31 * j + 5);
        float* data = f.controls[j]->getData();
        for (int i = 0; i < 64; ++i)
        {
            const float r = ka::stepNoise(seed);
            switch (j % 3)
            {
            case 0:
                data[i] = 20.0f * std::exp2(11.0f + 5.0f * r);
                break;
            case 1:
                data[i] = 0.6f + 0.6f * r;
                break;
            default:
                data[i] = 1.2f * r;
                break;
            }
        }
    }
}

// The filters' "in" of the foreign voice: its resonator's "out" of the vector before.
void feedForeign(DelayVoices& delays, Filters& f, int foreign)
{
    if (foreign < 0) return;
    const std::size_t k = static_cast<std::size_t>(foreign);
    std::memcpy(f.procs[k]->connect("in").getData(), delays.procs[k]->outputSignal(1).getData(),
                64 * sizeof(float));
}

// Resonators taking their filters into their loop give every resonator and filter the samples and
// state they get running one after the other: all lane counts, every instruction set the loop
// can be built for, with one filter reading something else and with one filter blending by its
// resonator's "out" (then nothing is taken along).
TEST_P(DelayLanes, TakeTheirFiltersAlongAsEachRunsAlone)
{
    using namespace velko::test;
    const AllowEveryInstructionSet allowAgain;
    const DelayCase& c = GetParam();
    const int voices = static_cast<int>(c.voices.size());
    for (int run = 0; run < 3 * voices; ++run)
        for (InstructionSets sets : kEveryInstructionSet)
        {
            const int count = run / 3 + 1;
            const int variant = run % 3;
            const int foreign = variant == 1 ? count - 1 : -1;
            const int mixing = variant == 2 ? count - 1 : -1;
            allowOnly(sets);
            SCOPED_TRACE("lanes: " + std::to_string(count) + ", " + nameOf(sets) +
                         (foreign >= 0 ? ", one filter reading another signal" : "") +
                         (mixing >= 0 ? ", one filter blending by its resonator's out" : ""));
            DelayVoices alone = makeVoices(c, count);
            DelayVoices lanes = makeVoices(c, count);
            Filters aloneFilters = makeFilters(c, alone, count, foreign, mixing);
            Filters laneFilters = makeFilters(c, lanes, count, foreign, mixing);
            // Only builds with the lane code take anything along.
            EXPECT_EQ(lanes.delay(0).runsLanesWith(laneFilters.filter(0)),
                      VELKO_SSE2 != 0 && foreign != 0 && mixing != 0);
            uint32_t noise = 12345u;
            for (int vector = 0; vector < kDelayVectors; ++vector)
            {
                applyChanges(c, alone, vector);
                applyChanges(c, lanes, vector);
                fillInputs(c, alone, vector);
                fillInputs(c, lanes, vector);
                fillFilterControls(aloneFilters, vector);
                fillFilterControls(laneFilters, vector);
                feedForeign(alone, aloneFilters, foreign);
                feedForeign(lanes, laneFilters, foreign);

                uint32_t seeds[KAProc::kMaxLanes];
                const uint32_t after = velko::test::runOneByOne(
                    noise, count, seeds, [&](int k) { alone.delay(k).process(); });
                for (int k = 0; k < count; ++k) aloneFilters.filter(k).process();

                KAProc* procs[KAProc::kMaxLanes];
                KAProc* filters[KAProc::kMaxLanes];
                const uint32_t noSeeds[KAProc::kMaxLanes] = {};
                for (int k = 0; k < count; ++k)
                {
                    procs[k] = &lanes.delay(k);
                    filters[k] = &laneFilters.filter(k);
                }
                ka::globalNoise().seed = 1u;
                procs[0]->processLanesWith(procs, seeds, filters, noSeeds, count);
                expectSameBits(alone, lanes, vector);
                if (HasFatalFailure()) return;
                ASSERT_EQ(ka::globalNoise().seed, after) << "vector " << vector;
                for (int k = 0; k < count; ++k)
                {
                    const auto& a = static_cast<KAProcVelkoFilter&>(aloneFilters.filter(k));
                    const auto& b = static_cast<KAProcVelkoFilter&>(laneFilters.filter(k));
                    const float* x = a.getOutput(1)->getData();
                    const float* y = b.getOutput(1)->getData();
                    for (int i = 0; i < 64; ++i)
                        ASSERT_EQ(soundBits(x[i]), soundBits(y[i]))
                            << "filter " << k << " vector " << vector << " sample " << i;
                    ASSERT_EQ(soundBits(a.getLowpassState()), soundBits(b.getLowpassState()))
                        << "filter " << k << " vector " << vector;
                    ASSERT_EQ(soundBits(a.getBandpassState()), soundBits(b.getBandpassState()))
                        << "filter " << k << " vector " << vector;
                }
                noise = after;
            }
        }
}

// Controls made once and held while their inputs are settled and nothing changes give, vector
// after vector, what making them again gives: voices whose control inputs are marked settled
// (run alone and in lanes) against the same voices with the same samples unmarked, through a
// settled input taking a new value, an input moving for a vector, a knob gliding, the tuning,
// a clear and a write to a control output from outside.
TEST(DelayLanes, HeldControlsGiveWhatMakingThemAgainGives)
{
    constexpr int kVoices = 3;
    constexpr int kVectors = 48;
    // A change before vector `vector` of voice `voice`: port (2 ... 7) settles at value, moves
    // (NaN value: noise for that vector), or, with port 0, a parameter, a clear (name null) or
    // a write into control output `value` from outside (name "").
    struct Event
    {
        int vector, voice, port;
        float value;
        const char* name;
    };
    const Event events[] = {
        {8, 0, 7, 0.25f, nullptr},              // a new pitch modulation, settled
        {12, 1, 6, std::nanf(""), nullptr},     // feedback moving for a vector
        {16, 2, 0, 300.0f, "freq_knob_to_sig"}, // a knob gliding to a new pitch
        {20, 0, 0, 432.0f, "master_tune"},      // the tuning
        {26, 1, 0, 0.0f, nullptr},              // a clear
        {30, 2, 0, 3.0f, ""},                   // the drive output overwritten
        {34, 0, 3, 2.0f, nullptr},              // the peak's modulation, settled
        {38, 1, 2, -1.0f, nullptr},             // the input gain's, settled
    };
    const float settledInputs[kVoices][kPorts] = {{0.0f, 0.5f, 0.0f, 0.2f, 0.1f, 0.0f, 0.0f},
                                                  {0.0f, 0.0f, 1.0f, 0.0f, 0.3f, 0.05f, 0.0f},
                                                  {0.0f, 1.0f, -1.0f, 0.5f, 0.0f, 0.2f, 1.0f}};
    for (const bool lanes : {false, true})
    {
        SCOPED_TRACE(lanes ? "in lanes" : "alone");
        struct Voices
        {
            std::vector<std::unique_ptr<ProcHarness>> h;
            float inputs[kVoices][kPorts];
        } marked, plain;
        for (Voices* v : {&marked, &plain})
        {
            std::memcpy(v->inputs, settledInputs, sizeof settledInputs);
            for (int k = 0; k < kVoices; ++k)
            {
                auto h = std::make_unique<ProcHarness>("velko_delay", 44100.0f + 4000.0f * k);
                h->setParam("input_knob_to_sig", KAProperty(1.0f));
                h->setParam("freq_knob_to_sig", KAProperty(110.0f * (k + 1)));
                h->setParam("freq_patcher_knob_to_sig", KAProperty(1.0f));
                h->setParam("peakfreq_knob_to_sig", KAProperty(900.0f));
                h->setParam("peakfreq_patcher_knob_to_sig", KAProperty(1.0f));
                h->setParam("input_patcher_knob_to_sig", KAProperty(0.5f));
                h->setParam("feedback_knob_to_sig", KAProperty(0.8f));
                h->setParam("feedback_patcher_knob_to_sig", KAProperty(0.5f));
                h->setParam("drive_patcher_knob_to_sig", KAProperty(1.0f));
                h->setParam("gain_wet_to_sig", KAProperty(1.0f));
                for (const char* input : kInputs) h->connect(input);
                EXPECT_EQ(h->prepare(), 0);
                // What a container's compile does for a proc that marks its outputs.
                if (v == &marked)
                    for (int port = 1; port <= kPorts; ++port)
                        h->outputSignal(port).setSoleWriter(&h->proc());
                v->h.push_back(std::move(h));
            }
        }
        uint32_t noise = 99u;
        for (int vector = 0; vector < kVectors; ++vector)
        {
            bool moving[kVoices][kPorts] = {};
            for (const Event& e : events)
            {
                if (e.vector != vector) continue;
                for (Voices* v : {&marked, &plain})
                {
                    ProcHarness& h = *v->h[static_cast<std::size_t>(e.voice)];
                    if (e.port > 0 && std::isnan(e.value))
                        moving[e.voice][e.port - 1] = true;
                    else if (e.port > 0)
                        v->inputs[e.voice][e.port - 1] = e.value;
                    else if (e.name == nullptr)
                        h.proc().clearProc();
                    else if (e.name[0] == '\0')
                        h.outputSignal(static_cast<int>(e.value) + 1).fill(0.0f);
                    else
                        h.setParam(e.name, KAProperty(e.value));
                }
            }
            for (Voices* v : {&marked, &plain})
                for (int k = 0; k < kVoices; ++k)
                {
                    uint32_t seed = static_cast<uint32_t>(100 * vector + k);
                    for (int j = 0; j < kPorts; ++j)
                    {
                        KASignal& s = v->h[static_cast<std::size_t>(k)]->connect(kInputs[j]);
                        for (int i = 0; i < 64; ++i)
                            s.getData()[i] = j == 0 || moving[k][j] ? 0.5f * ka::stepNoise(seed)
                                                                    : v->inputs[k][j];
                        if (v == &marked && j > 0 && !moving[k][j])
                            s.markSettled(v->inputs[k][j]);
                        else
                            s.clearSettled();
                    }
                }

            uint32_t seeds[KAProc::kMaxLanes];
            const uint32_t after = velko::test::runOneByOne(
                noise, kVoices, seeds,
                [&](int k) { plain.h[static_cast<std::size_t>(k)]->proc().process(); });
            if (lanes)
            {
                KAProc* procs[kVoices];
                for (int k = 0; k < kVoices; ++k)
                    procs[k] = &marked.h[static_cast<std::size_t>(k)]->proc();
                procs[0]->processLanes(procs, seeds, kVoices);
            }
            else
            {
                velko::test::runOneByOne(
                    noise, kVoices, seeds,
                    [&](int k) { marked.h[static_cast<std::size_t>(k)]->proc().process(); });
            }
            noise = after;
            for (int k = 0; k < kVoices; ++k)
                for (int port = 1; port <= kPorts; ++port)
                {
                    const float* x =
                        plain.h[static_cast<std::size_t>(k)]->outputSignal(port).getData();
                    const float* y =
                        marked.h[static_cast<std::size_t>(k)]->outputSignal(port).getData();
                    for (int i = 0; i < 64; ++i)
                        ASSERT_EQ(soundBits(x[i]), soundBits(y[i]))
                            << "voice " << k << " port " << port << " vector " << vector
                            << " sample " << i;
                }
            // The controls of voice 0 are held from its second vector on, and again after its
            // tuning changed: its control outputs say so.
            // The control outputs say when the controls are held: not while an input moves,
            // and in every voice once everything has settled again.
            for (int k = 0; k < kVoices; ++k)
                for (int port = 2; port <= kPorts; ++port)
                {
                    const bool settled =
                        marked.h[static_cast<std::size_t>(k)]->outputSignal(port).isSettled();
                    if (vector == 12 && k == 1)
                    {
                        EXPECT_FALSE(settled) << "port " << port;
                    }
                    if (vector == kVectors - 1)
                    {
                        EXPECT_TRUE(settled) << "voice " << k << " port " << port;
                    }
                }
        }
    }
}

// A resonator whose buffer could not be had does nothing among the others, and draws no noise:
// the others run as they would with it absent.
TEST(DelayLanes, AVoiceWithoutABufferIsLeftOut)
{
    ProcHarness silent("velko_delay", 1e8f);
    ASSERT_EQ(silent.prepare(), KAProc::memErr);
    for (int port = 1; port <= kPorts; ++port) silent.outputSignal(port).fill(7.0f);

    struct Resonator
    {
        ProcHarness h{"velko_delay", 44100.0f};
        KASignal& in = h.connect("in");
        Resonator()
        {
            h.setParam("input_knob_to_sig", KAProperty(1.0f));
            h.setParam("freq_knob_to_sig", KAProperty(330.0f));
            h.setParam("feedback_knob_to_sig", KAProperty(0.9f));
            h.setParam("gain_wet_to_sig", KAProperty(1.0f));
            EXPECT_EQ(h.prepare(), 0);
        }
    };
    for (int position = 0; position < 3; ++position)
    {
        SCOPED_TRACE("silent voice at " + std::to_string(position));
        Resonator alone[2], lanes[2];
        for (int vector = 0; vector < 8; ++vector)
        {
            for (int k = 0; k < 2; ++k)
            {
                uint32_t seed = static_cast<uint32_t>(10 * vector + k);
                for (int i = 0; i < 64; ++i)
                    alone[k].in.getData()[i] = lanes[k].in.getData()[i] = ka::stepNoise(seed);
            }
            uint32_t seeds[3];
            ka::globalNoise().seed = 99u + static_cast<uint32_t>(vector);
            const uint32_t first = ka::globalNoise().seed;
            alone[0].h.proc().process();
            const uint32_t second = ka::globalNoise().seed;
            alone[1].h.proc().process();
            const uint32_t after = ka::globalNoise().seed;

            KAProc* procs[3];
            for (int k = 0, voice = 0; k < 3; ++k)
            {
                if (k == position)
                {
                    // It finds the noise where the voice before it left it, and takes nothing.
                    procs[k] = &silent.proc();
                    seeds[k] = voice == 0 ? first : (voice == 1 ? second : after);
                    continue;
                }
                procs[k] = &lanes[voice].h.proc();
                seeds[k] = voice == 0 ? first : second;
                ++voice;
            }
            procs[0]->processLanes(procs, seeds, 3);
            ASSERT_EQ(ka::globalNoise().seed, after);
            for (int k = 0; k < 2; ++k)
                for (int port = 1; port <= kPorts; ++port)
                {
                    const float* x = alone[k].h.outputSignal(port).getData();
                    const float* y = lanes[k].h.outputSignal(port).getData();
                    for (int i = 0; i < 64; ++i)
                        ASSERT_EQ(soundBits(x[i]), soundBits(y[i]))
                            << "voice " << k << " port " << port << " vector " << vector;
                }
            for (int port = 1; port <= kPorts; ++port)
                for (int i = 0; i < 64; ++i)
                    ASSERT_EQ(silent.outputSignal(port).getData()[i], 7.0f);
        }
    }
}

} // namespace
