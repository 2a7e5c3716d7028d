// Envelopes run side by side in lanes against the same envelopes run one by one: every output
// sample and the state each keeps must match bit for bit, with each lane in its own stage, gates
// falling and rising at different samples, times that move within a vector, repeats, velocity
// switched on and off mid-run, NaN and infinite inputs, and one to four lanes.
#include "procs/EnvelopeProc.h"

#include "core/Noise.h"
#include "core/SignalBlock.h"
#include "support/ProcHarness.h"
#include "support/SpecialFloats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace
{

using velko::test::ProcHarness;

constexpr int kVectors = 160;

const char* const kInputs[] = {"in",      "delay",   "attack", "decay",
                               "sustain", "release", "repeat", "vel"};
enum EnvelopeInput
{
    kGate,
    kDelay,
    kAttack,
    kDecay,
    kSustain,
    kRelease,
    kRepeat,
    kVel,
    kInputCount
};

// One voice's script: a gate high for `on` samples of every `period` from `phase`, times (in
// seconds) and levels, a noise depth that moves the times within vectors (0 holds them), and
// faults (a NaN or infinity in one input from sample 23 of one vector).
struct Voice
{
    const char* what;
    long period, on, phase;
    float times[kInputCount]; // by EnvelopeInput; the gate entry is unused
    float modulation;
    float xvel, trigSelect;
    int faultInput, faultVector;
    float fault;
};

const Voice kVoices[] = {
    // Long notes through every stage to the sustain, which holds (the early end of a vector).
    {"held notes", 4000, 3000, 5, {0, 0, 0.004f, 0.006f, 0.5f, 0.005f, 0, 0.7f}, 0, 0, 0, -1, 0, 0},
    // Short gates that fall in the delay, the attack or the decay; velocity on.
    {"short gates",
     377,
     91,
     0,
     {0, 0.002f, 0.003f, 0.004f, 0.3f, 0.002f, 0, 0.4f},
     0,
     1,
     1,
     -1,
     0,
     0},
    // Times moving every sample, sustain low enough for the repeat to run with and without gate.
    {"repeating",
     2900,
     700,
     40,
     {0, 0.001f, 0.002f, 0.003f, 0.01f, 0.004f, 0.01f, 0.9f},
     0.3f,
     0.5f,
     2,
     -1,
     0,
     0},
    // One-sample gates against a delay of a few samples: the gate ends where the delay does.
    {"clicks",
     97,
     1,
     3,
     {0, 0.0001f, 0.0005f, 0.001f, 0.0f, 0.0005f, 0.0003f, 1.3f},
     0,
     1,
     0,
     -1,
     0,
     0},
    // Repeats every dozen samples or so, at a rate that moves: gates fall on samples where a
    // repeat falls due, which starts an attack and holds the release over.
    {"fast repeats",
     61,
     37,
     7,
     {0, 0.0001f, 0.001f, 0.001f, 0.0f, 0.001f, 0.00025f, 0.6f},
     0.3f,
     1,
     1,
     -1,
     0,
     0},
    // A NaN time mid-note, and times at and beyond the limits.
    {"NaN attack",
     1500,
     900,
     11,
     {0, 0, 25.0f, 0.0f, 1.2f, -1.0f, 0, 0.5f},
     0,
     1,
     1,
     kAttack,
     7,
     kNaN},
    // A NaN sustain as the decay starts (from sample 23 of vector 12 on): the level turns NaN,
    // and the envelope rests at the end of the vector.
    {"NaN sustain",
     200,
     150,
     27,
     {0, 0.0001f, 0.0005f, 0.002f, 0.5f, 0.001f, 0, 0.9f},
     0,
     1,
     1,
     kSustain,
     12,
     kNaN},
    // A gate and a level that go infinite; the envelope must rest and start again.
    {"infinite gate",
     800,
     500,
     2,
     {0, 0.001f, 0.001f, 0.002f, 0.6f, 0.001f, 0, 0.8f},
     0.05f,
     1,
     1,
     kGate,
     20,
     kInf},
    {"infinite velocity",
     600,
     300,
     9,
     {0, 0, 0.001f, 0.001f, 0.4f, 0.001f, 0, 0.8f},
     0,
     1,
     1,
     kVel,
     30,
     -kInf},
    // Nothing ever plays: the lane holds from the first sample while others run.
    {"silent", 1, 0, 0, {0, 0, 0.01f, 0.01f, 0.5f, 0.01f, 0, 1}, 0, 0, 0, -1, 0, 0},
    // Gates of ten samples that fall on the first sample of a vector, as the delay (the
    // shortest, 9.6 samples) completes: the release is held over to the next sample, in a
    // vector whose gate and times no longer move.
    {"delay ends as a vector starts",
     320,
     10,
     266,
     {0, 0.0002f, 0.0005f, 0.001f, 0.5f, 0.0005f, 0, 1.0f},
     0,
     1,
     0,
     -1,
     0,
     0},
};

float sampleOf(const Voice& v, int input, int vector, int i, std::uint32_t& noise)
{
    const long t = 64L * vector + i;
    if (v.faultInput == input && v.faultVector == vector && i >= 23) return v.fault;
    if (input == kGate) return ((t + v.phase) % v.period) < v.on ? 1.0f : 0.0f;
    const float base = v.times[input];
    if (v.modulation == 0 || input == kSustain || input == kVel) return base;
    return base * (1.0f + v.modulation * ka::stepNoise(noise));
}

struct Envelopes
{
    std::vector<std::unique_ptr<ProcHarness>> h;
    std::vector<std::vector<KASignal*>> inputs;
};

Envelopes make(const std::vector<const Voice*>& voices)
{
    Envelopes e;
    for (const Voice* v : voices)
    {
        auto h = std::make_unique<ProcHarness>("envelope", 48000.0f);
        EXPECT_TRUE(h->ok());
        std::vector<KASignal*> signals;
        for (const char* name : kInputs) signals.push_back(&h->connect(name));
        if (v->xvel != 0) h->setParam("xvel", KAProperty(v->xvel));
        if (v->trigSelect != 0) h->setParam("trig_select", KAProperty(v->trigSelect));
        EXPECT_EQ(h->prepare(), 0);
        e.h.push_back(std::move(h));
        e.inputs.push_back(signals);
    }
    return e;
}

// With markSettled, an input that holds one value over the whole vector is marked settled, as
// its sole writer in a graph would mark it (the lanes then skip searching it); otherwise no mark.
void fill(const std::vector<const Voice*>& voices, Envelopes& e, int vector, bool markSettled)
{
    for (std::size_t k = 0; k < voices.size(); ++k)
    {
        std::uint32_t noise = static_cast<std::uint32_t>(977 * vector + 31 * k + 1);
        for (int input = 0; input < kInputCount; ++input)
        {
            KASignal& signal = *e.inputs[k][static_cast<std::size_t>(input)];
            float* data = signal.getData();
            for (int i = 0; i < 64; ++i) data[i] = sampleOf(*voices[k], input, vector, i, noise);
            signal.clearSettled();
            if (markSettled && ka::constantTailStart(data) == 0) signal.markSettled(data[0]);
        }
    }
}

std::uint32_t bits(float x)
{
    std::uint32_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

void expectSame(Envelopes& alone, Envelopes& lanes, int vector)
{
    for (std::size_t k = 0; k < alone.h.size(); ++k)
    {
        const float* x = alone.h[k]->outputSignal(1).getData();
        const float* y = lanes.h[k]->outputSignal(1).getData();
        for (int i = 0; i < 64; ++i)
            ASSERT_EQ(bits(x[i]), bits(y[i]))
                << "lane " << k << " vector " << vector << " sample " << i << ": " << x[i]
                << " alone, " << y[i] << " in lanes";
        const auto& a = static_cast<KAProcEnvelope&>(alone.h[k]->proc());
        const auto& b = static_cast<KAProcEnvelope&>(lanes.h[k]->proc());
        ASSERT_EQ(a.getStage(), b.getStage()) << "lane " << k << " vector " << vector;
        ASSERT_EQ(bits(a.getLevel()), bits(b.getLevel())) << "lane " << k << " vector " << vector;
        ASSERT_EQ(bits(a.getVelocityScale()), bits(b.getVelocityScale()))
            << "lane " << k << " vector " << vector;
        ASSERT_EQ(a.isReleasePending(), b.isReleasePending())
            << "lane " << k << " vector " << vector;
    }
}

// Runs the voices alone and in lanes; at changeVector the velocity switch of every second voice
// flips (a parameter change between vectors). Alone runs alternate with lane runs half the time,
// so that the lane code also picks up the state the scalar code left, and the other way round.
void runBoth(const std::vector<const Voice*>& voices, bool mixScalarRuns)
{
    Envelopes alone = make(voices);
    Envelopes lanes = make(voices);
    const int count = static_cast<int>(voices.size());
    const int changeVector = 50;
    for (int vector = 0; vector < kVectors; ++vector)
    {
        fill(voices, alone, vector, false);
        fill(voices, lanes, vector, vector % 3 != 0);
        if (vector == changeVector)
            for (std::size_t k = 1; k < voices.size(); k += 2)
                for (Envelopes* e : {&alone, &lanes})
                    e->h[k]->setParam("xvel", KAProperty(voices[k]->xvel > 0 ? 0.0f : 1.0f));
        for (auto& h : alone.h) h->proc().process();
        if (mixScalarRuns && vector % 7 == 3)
        {
            for (auto& h : lanes.h) h->proc().process();
        }
        else
        {
            KAProc* procs[KAProc::kMaxLanes];
            for (int k = 0; k < count; ++k)
                procs[k] = &lanes.h[static_cast<std::size_t>(k)]->proc();
            procs[0]->processLanes(procs, nullptr, count);
        }
        expectSame(alone, lanes, vector);
        if (::testing::Test::HasFatalFailure()) return;
    }
}

TEST(EnvelopeLanes, EveryLaneGetsTheSamplesAndStateOfItsEnvelopeAlone)
{
    const int voiceCount = static_cast<int>(sizeof kVoices / sizeof kVoices[0]);
    // Every voice in every lane position, with one to four lanes.
    for (int count = 1; count <= KAProc::kMaxLanes; ++count)
        for (int first = 0; first < voiceCount; ++first)
        {
            std::vector<const Voice*> voices;
            std::string names;
            for (int k = 0; k < count; ++k)
            {
                voices.push_back(&kVoices[(first + 3 * k) % voiceCount]);
                names += std::string(voices.back()->what) + "; ";
            }
            SCOPED_TRACE(names);
            runBoth(voices, first % 2 == 1);
            if (HasFatalFailure()) return;
        }
}

TEST(EnvelopeLanes, SettledLanesAndARunningOneAgree)
{
    // Three lanes that settle (sustain held, or off) and one whose repeat never lets the block
    // end early: the lanes must keep running the full vector for the one that moves.
    const Voice& held = kVoices[0];
    const Voice& silent = kVoices[9];
    const Voice& repeating = kVoices[2];
    runBoth({&held, &silent, &held, &repeating}, false);
}

// Envelopes that hold (idle, or sustaining) with inputs that hold mark their outputs settled,
// and give the same vector again without running while nothing changes. Against the same
// envelopes run alone: a new sustain level while idle, a gate that opens in one lane, a
// parameter change, and an output that someone else overwrote must all be seen.
TEST(EnvelopeLanes, HeldEnvelopesMarkTheirOutputsAndWakeForAnyChange)
{
    const Voice& idle = kVoices[9];
    for (int count = 1; count <= KAProc::kMaxLanes; ++count)
    {
        SCOPED_TRACE(::testing::Message() << count << " lanes");
        const std::vector<const Voice*> voices(static_cast<std::size_t>(count), &idle);
        Envelopes alone = make(voices);
        Envelopes lanes = make(voices);
        for (auto& h : lanes.h) h->outputSignal(1).setSoleWriter(&h->proc());
        // Input values by lane, vector and sample: the last lane's gate opens halfway through
        // vector 15 and closes at vector 60, the first lane's sustain moves at vector 10.
        const auto valueOf = [&](int k, int input, int vector, int i)
        {
            if (input == kGate)
                return k == count - 1 && (vector > 15 || (vector == 15 && i >= 32)) && vector < 60
                           ? 1.0f
                           : 0.0f;
            if (input == kSustain && k == 0 && vector >= 10) return 0.25f;
            return idle.times[input];
        };
        for (int vector = 0; vector < 90; ++vector)
        {
            for (Envelopes* e : {&alone, &lanes})
                for (int k = 0; k < count; ++k)
                    for (int input = 0; input < kInputCount; ++input)
                    {
                        KASignal& signal = *e->inputs[std::size_t(k)][std::size_t(input)];
                        float* x = signal.getData();
                        for (int i = 0; i < 64; ++i) x[i] = valueOf(k, input, vector, i);
                        signal.clearSettled();
                        if (e == &lanes && x[0] == x[63]) signal.markSettled(x[0]);
                    }
            if (vector == 40)
                for (Envelopes* e : {&alone, &lanes}) e->h[0]->setParam("xvel", KAProperty(1.0f));
            if (vector == 50) lanes.h[0]->outputSignal(1).fill(5.0f);
            for (auto& h : alone.h) h->proc().process();
            KAProc* procs[KAProc::kMaxLanes];
            for (int k = 0; k < count; ++k) procs[k] = &lanes.h[std::size_t(k)]->proc();
            procs[0]->processLanes(procs, nullptr, count);
            expectSame(alone, lanes, vector);
            if (HasFatalFailure()) return;
            // Idle from the start, and sustaining long after the gate opened, every output
            // holds and says so (the lanes do; the scalar fallback writes plain vectors).
            const bool marking = lanes.h[0]->proc().hasLaneProcess();
            if (marking &&
                ((vector >= 2 && vector < 10) || (vector >= 45 && vector < 60) || vector >= 85))
            {
                for (int k = 0; k < count; ++k)
                    EXPECT_TRUE(lanes.h[std::size_t(k)]->outputSignal(1).isSettled())
                        << "lane " << k << " vector " << vector;
            }
        }
    }
}

} // namespace
