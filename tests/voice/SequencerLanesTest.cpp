// Sequencers run side by side (their host-locked clocks in lanes) against the same sequencers run
// one by one: every output sample and the step state must match bit for bit, with each lane on
// its own clock, ratio, step count and trigger, the host stopping in some lanes, NaN in the
// controls, parameters changed mid-run, and one to four lanes.
#include "voice/StepSequencer.h"

#include "support/ProcHarness.h"
#include "support/SpecialFloats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace
{

using velko::test::ProcHarness;

// Every harness runs at this rate, and a lane's tempo becomes beats per sample by dividing by it:
// 120 beats per minute gives 2 / 48000, about 4.17e-5.
constexpr float kLaneRate = 48000.0f;
// 120 vectors of 64 samples make 7680 samples in all; the later parameters are set at vector 60,
// halfway through.
constexpr int kVectors = 120;

// One lane's sequencer: its parameters, the host tempo (beats per sample) with vectors where
// the host is stopped, trigger pulses every trigPeriod samples (none at 0), moving controls, and
// the parameters set again at vector 60.
struct Lane
{
    const char* what;
    std::vector<std::pair<const char*, float>> params;
    double beatsPerSample;
    // Vectors in [stopFrom, stopTo) feed the stopped value to sync. The pair -1, -1 never stops,
    // and 0, 5 stops from the first vector on.
    int stopFrom, stopTo;
    int trigPeriod;
    float rateDepth, stepsDepth, offsetDepth;
    // The vector whose rate, steps and offset each get a NaN; -1 means none.
    int nanVector;
    std::vector<std::pair<const char*, float>> later;
};

const std::vector<Lane>& lanes()
{
    static const std::vector<Lane> table = {
        {"synced at 1",
         {{"sync", 1}, {"ratio_dial_to_sig", 1}, {"loop", 1}, {"glide", 0.3f}},
         120.0 / 60 / kLaneRate,
         30,
         34,
         0,
         0,
         0,
         0,
         -1,
         {{"ratio_dial_to_sig", 1.5f}}},
        {"synced at 1.5, one-shot on triggers",
         {{"sync", 1}, {"ratio_dial_to_sig", 1.5f}, {"retrig", 1}, {"pulse_delay", 1.5f}},
         97.0 / 60 / kLaneRate,
         -1,
         -1,
         2000,
         0.5f,
         0,
         0,
         -1,
         {{"ratio_dial_to_sig", 0.5f}, {"sync", 0}}},
        {"free running, moving rate and steps",
         {{"sync", 0}, {"rate_knob_to_sig", 3.0f}, {"loop", 1}, {"value_delay", 2.25f}},
         133.0 / 60 / kLaneRate,
         10,
         12,
         0,
         1.0f,
         6.0f,
         0.5f,
         -1,
         {{"sync", 1}, {"ratio_dial_to_sig", 2}}},
        {"synced at a free ratio, a NaN control",
         {{"sync", 1}, {"ratio_dial_to_sig", 1.37f}, {"loop", 1}, {"quantize", 0}},
         60.0 / 60 / kLaneRate,
         50,
         70,
         1500,
         0.2f,
         2.0f,
         1.0f,
         40,
         {{"ratio_dial_to_sig", 4}}},
        {"synced at a quarter, looping with retrig",
         {{"sync", 1}, {"ratio_dial_to_sig", 0.25f}, {"loop", 1}, {"retrig", 1}},
         174.0 / 60 / kLaneRate,
         0,
         5,
         777,
         0,
         0,
         0,
         -1,
         {{"loop", 0}}},
    };
    return table;
}

// One harness per lane and, in the same order, pointers to that harness's five connected inputs.
struct Sequencers
{
    std::vector<std::unique_ptr<ProcHarness>> h;
    std::vector<std::vector<KASignal*>> inputs; // rate, steps, offset, trig, sync
};

const char* const kInputs[] = {"rate", "steps", "offset", "trig", "sync"};

// Every harness gets the same 16 values (0.1 * (i % 7)) and pulses (0, 0.5 or 1), plus steps 12
// and rate 1, before the lane's own parameters, which can override them. Inputs are connected
// before preparation. Failures are recorded and building goes on.
Sequencers make(const std::vector<const Lane*>& set)
{
    Sequencers s;
    for (const Lane* lane : set)
    {
        auto h = std::make_unique<ProcHarness>("sequencer", kLaneRate);
        EXPECT_TRUE(h->ok());
        for (int i = 0; i < 16; ++i)
        {
            h->setParam(("value" + std::to_string(i)).c_str(), KAProperty(0.1f * float(i % 7)));
            h->setParam(("pulse" + std::to_string(i)).c_str(), KAProperty(float(i % 3) / 2));
        }
        h->setParam("steps_knob_to_sig", KAProperty(12.0f));
        h->setParam("rate_knob_to_sig", KAProperty(1.0f));
        for (const auto& p : lane->params) h->setParam(p.first, KAProperty(p.second));
        h->setParam("rate_patcher_knob_to_sig", KAProperty(lane->rateDepth));
        h->setParam("steps_patcher_knob_to_sig", KAProperty(lane->stepsDepth));
        h->setParam("offset_patcher_knob_to_sig", KAProperty(lane->offsetDepth));
        std::vector<KASignal*> signals;
        for (const char* name : kInputs) signals.push_back(&h->connect(name));
        EXPECT_EQ(h->prepare(), 0);
        s.h.push_back(std::move(h));
        s.inputs.push_back(signals);
    }
    return s;
}

// The same vector and lane index always give the same samples, so both sets see identical inputs.
void fill(const std::vector<const Lane*>& set, Sequencers& s, int vector)
{
    for (std::size_t k = 0; k < set.size(); ++k)
    {
        const Lane& lane = *set[k];
        float* rate = s.inputs[k][0]->getData();
        float* steps = s.inputs[k][1]->getData();
        float* offset = s.inputs[k][2]->getData();
        float* trig = s.inputs[k][3]->getData();
        float* sync = s.inputs[k][4]->getData();
        const bool stopped = vector >= lane.stopFrom && vector < lane.stopTo;
        for (int i = 0; i < 64; ++i)
        {
            const long t = 64L * vector + i;
            // Each lane's beat is shifted by 0.3 times its place in the set, which puts the lanes
            // out of phase. Sync carries the fractional beat, or -0.0001, below any phase, while
            // the host is stopped.
            const double beat = lane.beatsPerSample * static_cast<double>(t) + 0.3 * double(k);
            sync[i] = stopped ? -0.0001f : static_cast<float>(beat - std::floor(beat));
            rate[i] = std::sin(0.001f * static_cast<float>(t));
            steps[i] = std::cos(0.0007f * static_cast<float>(t));
            offset[i] = std::sin(0.0003f * static_cast<float>(t) + 1.0f);
            // The trigger is high for the first 40 samples of each period: with a period of 2000,
            // samples 0..39, 2000..2039 and so on. A period of 0 never triggers.
            trig[i] = lane.trigPeriod > 0 && t % lane.trigPeriod < 40 ? 1.0f : 0.0f;
        }
        // The NaNs fall at different samples in the three controls.
        if (vector == lane.nanVector)
        {
            rate[5] = kNaN;
            steps[17] = kNaN;
            offset[33] = kNaN;
        }
    }
}

// Compares by bits so that a NaN matches an identical NaN and -0 differs from +0, which == would
// not do.
std::uint32_t bits(float x)
{
    std::uint32_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

// Checks every output port's 64 samples, then the step index and the position. The first mismatch
// returns from this helper only.
void expectSame(Sequencers& alone, Sequencers& lanes, int vector)
{
    for (std::size_t k = 0; k < alone.h.size(); ++k)
    {
        const KAProc& a = alone.h[k]->proc();
        for (int port = 1; port <= a.getNumOutputs(); ++port)
        {
            const float* x = alone.h[k]->outputSignal(port).getData();
            const float* y = lanes.h[k]->outputSignal(port).getData();
            for (int i = 0; i < 64; ++i)
                ASSERT_EQ(bits(x[i]), bits(y[i]))
                    << "lane " << k << " port " << port << " vector " << vector << " sample " << i;
        }
        const auto& p = static_cast<KAProcStepSequencer&>(alone.h[k]->proc());
        const auto& q = static_cast<KAProcStepSequencer&>(lanes.h[k]->proc());
        ASSERT_EQ(p.getStepIndex(), q.getStepIndex()) << "lane " << k << " vector " << vector;
        ASSERT_EQ(bits(p.getPosition()), bits(q.getPosition()))
            << "lane " << k << " vector " << vector;
    }
}

TEST(SequencerLanes, EveryLaneGetsTheSamplesOfItsSequencerAlone)
{
    const int kinds = static_cast<int>(lanes().size());
    // Lane k takes kind (first + 2k) % 5. With 5 kinds, stepping by 2 keeps up to five lanes
    // distinct: first 3 with four lanes gives 3, 0, 2, 4.
    for (int count = 1; count <= KAProc::kMaxLanes; ++count)
        for (int first = 0; first < kinds; ++first)
        {
            std::vector<const Lane*> set;
            std::string names;
            for (int k = 0; k < count; ++k)
            {
                set.push_back(&lanes()[static_cast<std::size_t>((first + 2 * k) % kinds)]);
                names += std::string(set.back()->what) + "; ";
            }
            SCOPED_TRACE(names);
            // Two sets built identically: one is processed proc by proc, the other in lanes.
            Sequencers alone = make(set);
            Sequencers side = make(set);
            for (int vector = 0; vector < kVectors; ++vector)
            {
                // Applied to both sets before filling, so the change takes effect in the same
                // vector for both.
                if (vector == 60)
                    for (std::size_t k = 0; k < set.size(); ++k)
                        for (const auto& p : set[k]->later)
                            for (Sequencers* s : {&alone, &side})
                                s->h[k]->setParam(p.first, KAProperty(p.second));
                fill(set, alone, vector);
                fill(set, side, vector);
                for (auto& h : alone.h) h->proc().process();
                KAProc* procs[KAProc::kMaxLanes];
                for (int k = 0; k < count; ++k)
                    procs[k] = &side.h[static_cast<std::size_t>(k)]->proc();
                // The first proc processes all count lanes passed in procs.
                procs[0]->processLanes(procs, nullptr, count);
                expectSame(alone, side, vector);
                // Stops the whole test after a mismatch, since the helper's ASSERT only left the
                // helper.
                if (HasFatalFailure()) return;
            }
        }
}

} // namespace
