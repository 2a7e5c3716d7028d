// Tests of the "vactrol" proc: its coefficients for each decay and sample rate, the attack and
// the two-stage release, its noise, and recovery from non-finite levels.
#include "voice/Vactrol.h"

#include "core/Noise.h"
#include "core/VectorMath.h"
#include "support/LaneRuns.h"
#include "support/ProcHarness.h"
#include "support/SpecialFloats.h"
#include "voice/LopassGate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace
{

using velko::test::ProcHarness;

const KAProcVactrol& vactrol(ProcHarness& h)
{
    return static_cast<const KAProcVactrol&>(h.proc());
}

TEST(Vactrol, CoefficientsForDecayAndRate)
{
    // sin(2 pi x corner / rate) with corners 0.16 / (0.0001 d + 0.0001), 0.16 / (0.01 d + 0.0005)
    // and 0.16 / (d + 0.05): at d = 1 about 800 Hz, 15.2 Hz and 0.152 Hz.
    const struct
    {
        float sampleRate, decay;
        double attackHz, fastHz, slowHz;
    } cases[] = {
        {44100.0f, 1.0f, 800.0, 0.16 / 0.0105, 0.16 / 1.05},
        {48000.0f, 1.0f, 800.0, 0.16 / 0.0105, 0.16 / 1.05},
        {44100.0f, 0.0f, 1600.0, 320.0, 3.2},
        {96000.0f, 2.0f, 0.16 / 0.0003, 0.16 / 0.0205, 0.16 / 2.05},
        {44100.0f, 0.5f, 0.16 / 0.00015, 0.16 / 0.0055, 0.16 / 0.55},
        // Not a number reads as the default 1; at or below -0.05 as 0.
        {44100.0f, kNaN, 800.0, 0.16 / 0.0105, 0.16 / 1.05},
        {44100.0f, -0.05f, 1600.0, 320.0, 3.2},
        {44100.0f, -7.0f, 1600.0, 320.0, 3.2},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.sampleRate << " Hz, decay " << c.decay);
        ProcHarness h("vactrol", c.sampleRate);
        ASSERT_TRUE(h.ok());
        h.setParam("decay", KAProperty(c.decay));
        ASSERT_EQ(h.prepare(), 0);
        h.run(1);
        auto coeff = [&](double hz) { return std::sin(2.0 * M_PI * hz / c.sampleRate); };
        EXPECT_NEAR(vactrol(h).getAttack(), coeff(c.attackHz), 2e-6 * coeff(c.attackHz));
        EXPECT_NEAR(vactrol(h).getFastRelease(), coeff(c.fastHz), 2e-6 * coeff(c.fastHz));
        EXPECT_NEAR(vactrol(h).getSlowRelease(), coeff(c.slowHz), 2e-6 * coeff(c.slowHz));
    }
}

TEST(Vactrol, DecayDefaultsToOneAndChangesAtTheNextVector)
{
    ProcHarness h("vactrol");
    ASSERT_TRUE(h.ok());
    EXPECT_EQ(h.proc().getFloatParam(ka::Symbol("decay")), 1.0f);
    ASSERT_EQ(h.prepare(), 0);
    h.run(1);
    const float slowAtOne = vactrol(h).getSlowRelease();
    h.setParam("decay", KAProperty(0.0f));
    EXPECT_EQ(vactrol(h).getSlowRelease(), slowAtOne);
    h.run(1);
    EXPECT_GT(vactrol(h).getSlowRelease(), 10.0f * slowAtOne);
}

TEST(Vactrol, AttackThenTwoStageRelease)
{
    ka::globalNoise().seed = 3;
    ProcHarness h("vactrol");
    ASSERT_TRUE(h.ok());
    std::vector<float> level(44100, 1.0f);
    level.resize(44100 * 4, 0.0f);
    h.feed("in", level);
    ASSERT_EQ(h.prepare(), 0);
    h.run(44100 * 4 / 64);
    const std::vector<float>& out = h.output(1);
    const KAProcVactrol& v = vactrol(h);

    // Rising: every step takes the attack coefficient's share of the distance.
    EXPECT_NEAR(out[0], v.getAttack(), 1e-5);
    EXPECT_NEAR(out[1], out[0] + v.getAttack() * (1.0f - out[0]), 1e-5);
    EXPECT_GT(out[88], 0.99f);

    // Falling from 1 (sample 44100 on): the fast coefficient until below 0.5...
    const std::size_t t = 44100;
    EXPECT_NEAR(out[t] - out[t - 1], -v.getFastRelease() * out[t - 1], 1e-5);
    std::size_t half = t;
    while (out[half] >= 0.5f) ++half;
    EXPECT_NEAR(double(half - t) / 44100.0, std::log(2.0) * 0.0105, 0.002);
    // ...then a blend weighted by (0.5 - y) x 2 towards the slow one.
    for (std::size_t i : {half + 10, half + 2000, half + 20000})
    {
        SCOPED_TRACE(i);
        const float y = out[i - 1];
        const float w = std::min(1.0f, (0.5f - y) * 2.0f);
        const float k = (1.0f - w) * v.getFastRelease() + w * v.getSlowRelease();
        EXPECT_NEAR(out[i] - y, -k * y, 1e-6);
    }
    EXPECT_GT(out.back(), 0.0f);
    EXPECT_LT(out.back(), 0.1f);
}

TEST(Vactrol, ClearAndNonFiniteLevelsResetTheState)
{
    const float cases[] = {kNaN, kInf, -kInf};
    for (float bad : cases)
    {
        SCOPED_TRACE(bad);
        ProcHarness h("vactrol");
        ASSERT_TRUE(h.ok());
        std::vector<float> in(64 * 20, 0.8f);
        in[64 * 10 + 5] = bad;
        h.feed("in", in);
        ASSERT_EQ(h.prepare(), 0);
        h.run(11);
        EXPECT_EQ(vactrol(h).getState(), 0.0f);
        h.feedConstant("in", 0.6f);
        h.run(200);
        const std::vector<float>& out = h.output(1);
        for (std::size_t i = 64 * 11; i < out.size(); ++i) ASSERT_TRUE(std::isfinite(out[i]));
        EXPECT_NEAR(out.back(), 0.6f, 1e-4);
    }
    ProcHarness h("vactrol");
    ASSERT_TRUE(h.ok());
    h.feedConstant("in", 1.0f);
    ASSERT_EQ(h.prepare(), 0);
    h.run(10);
    h.proc().clear();
    EXPECT_EQ(vactrol(h).getState(), 0.0f);
    h.clearRecords();
    h.run(1);
    EXPECT_NEAR(h.output(1)[0], vactrol(h).getAttack(), 1e-5);
}

} // namespace

// A vactrol and the low-pass gate whose level it makes, run in one loop for up to four voices,
// against the same pairs run one by one: every output and state bit for bit. The lanes take
// levels that stay on one side of the release blend (the shared loop), levels that cross it
// within a vector, a gate switched to its filter and back, infinite audio and a NaN level (the
// loop must hand those vectors back), a decay changed mid-run and a gate reading another level.
namespace
{

struct GateVoice
{
    const char* what;
    // The level at sample t (from 0) of the run.
    float (*level)(long t);
    int filterFrom, filterUntil; // vectors in which the gate runs mode 1
    int badAudioVector;          // a vector whose audio turns infinite from sample 30 (-1: none)
    int decayVector;             // the vector before which "decay" becomes 0.3 (-1: never)
};

const GateVoice kGateVoices[] = {
    {"open", [](long) { return 1.0f; }, -1, -1, -1, -1},
    {"closed", [](long) { return 0.0f; }, -1, -1, 7, 9},
    {"pulses", [](long t) { return (t / 64) % 8 < 3 ? 1.0f : 0.0f; }, 12, 16, -1, -1},
    {"mid-vector steps", [](long t) { return (t + 23) % 400 < 150 ? 0.9f : 0.02f; }, -1, -1, -1, 5},
    {"NaN level", [](long t) { return t / 64 == 10 && t % 64 == 17 ? kNaN : 0.7f; }, 20, 25, 14,
     -1},
};

struct GatePair
{
    std::unique_ptr<ProcHarness> vactrol, gate;
    KASignal* level = nullptr;
    KASignal* audio = nullptr;
    KASignal other;       // a level the gate reads in place of the vactrol's, when foreign
    bool inPlace = false; // the vactrol reads its level from its own output signal
};

// How the first pair of a run is wired, when not as the product wires it.
enum Twist
{
    kPlain,
    kForeignGate,   // its gate reads another level than its vactrol's output
    kInPlaceVactrol // its vactrol reads and writes one signal
};

std::unique_ptr<GatePair> makePair(Twist twist)
{
    auto p = std::make_unique<GatePair>();
    p->vactrol = std::make_unique<ProcHarness>("vactrol", 48000.0f);
    p->gate = std::make_unique<ProcHarness>("lopass_gate", 48000.0f);
    EXPECT_TRUE(p->vactrol->ok() && p->gate->ok());
    p->level = &p->vactrol->connect("in");
    EXPECT_EQ(p->vactrol->prepare(), 0);
    p->audio = &p->gate->connect("in");
    p->other.setDims(64, 1, 1);
    p->gate->proc().setInput(2, twist == kForeignGate ? p->other : p->vactrol->outputSignal(1));
    p->inPlace = twist == kInPlaceVactrol;
    if (p->inPlace) p->vactrol->proc().setInput(1, p->vactrol->outputSignal(1));
    EXPECT_EQ(p->gate->prepare(), 0);
    return p;
}

void fillPair(GatePair& p, const GateVoice& v, int k, int vector)
{
    for (int i = 0; i < 64; ++i)
    {
        const long t = 64L * vector + i;
        (p.inPlace ? p.vactrol->outputSignal(1) : *p.level).getData()[i] = v.level(t);
        p.audio->getData()[i] =
            v.badAudioVector == vector && i >= 30 ? kInf : 0.5f * std::sin(0.05f * t + k);
        p.other.getData()[i] = 0.25f;
    }
    if (vector == v.decayVector) p.vactrol->setParam("decay", KAProperty(0.3f));
    const bool filtered = vector >= v.filterFrom && vector < v.filterUntil;
    p.gate->setParam("mode", KAProperty(filtered ? 1.0f : 0.0f));
}

} // namespace

TEST(VactrolLanes, AGateInTheVactrolsLoopGetsWhatBothGiveAlone)
{
    constexpr int kVoiceCount = sizeof kGateVoices / sizeof kGateVoices[0];
    constexpr int kVectors = 32;
    using namespace velko::test;
    const AllowEveryInstructionSet allowAgain;
    // Under every instruction set the loop can be built for that the processor has.
    for (InstructionSets sets : kEveryInstructionSet)
        for (int count = 1; count <= KAProc::kMaxLanes; ++count)
            for (int first = 0; first < kVoiceCount; ++first)
                for (int twist = kPlain; twist <= (count > 1 ? kInPlaceVactrol : kPlain); ++twist)
                {
                    allowOnly(sets);
                    std::vector<const GateVoice*> voices;
                    std::string names;
                    for (int k = 0; k < count; ++k)
                    {
                        voices.push_back(&kGateVoices[(first + 2 * k) % kVoiceCount]);
                        names += std::string(voices.back()->what) + "; ";
                    }
                    SCOPED_TRACE(names +
                                 (twist == kForeignGate      ? "the first gate foreign"
                                  : twist == kInPlaceVactrol ? "the first vactrol in place"
                                                             : "") +
                                 " (" + nameOf(sets) + ")");
                    std::vector<std::unique_ptr<GatePair>> alone, lanes;
                    for (int k = 0; k < count; ++k)
                    {
                        const Twist t = k == 0 ? static_cast<Twist>(twist) : kPlain;
                        alone.push_back(makePair(t));
                        lanes.push_back(makePair(t));
                    }
                    KAProc* vactrols[KAProc::kMaxLanes];
                    KAProc* gates[KAProc::kMaxLanes];
                    for (int k = 0; k < count; ++k)
                    {
                        vactrols[k] = &lanes[std::size_t(k)]->vactrol->proc();
                        gates[k] = &lanes[std::size_t(k)]->gate->proc();
                    }
                    EXPECT_EQ(vactrols[0]->runsLanesWith(*gates[0]),
                              VELKO_SSE2 != 0 && twist != kForeignGate);
                    for (int vector = 0; vector < kVectors; ++vector)
                    {
                        std::uint32_t vactrolSeeds[KAProc::kMaxLanes], gateSeeds[KAProc::kMaxLanes];
                        for (int k = 0; k < count; ++k)
                        {
                            vactrolSeeds[k] =
                                7919u * std::uint32_t(vector) + 13u * std::uint32_t(k);
                            gateSeeds[k] = 104729u * std::uint32_t(vector) + 31u * std::uint32_t(k);
                            fillPair(*alone[std::size_t(k)], *voices[std::size_t(k)], k, vector);
                            fillPair(*lanes[std::size_t(k)], *voices[std::size_t(k)], k, vector);
                        }
                        for (int k = 0; k < count; ++k)
                        {
                            ka::globalNoise().seed = vactrolSeeds[k];
                            alone[std::size_t(k)]->vactrol->proc().process();
                        }
                        for (int k = 0; k < count; ++k)
                        {
                            ka::globalNoise().seed = gateSeeds[k];
                            alone[std::size_t(k)]->gate->proc().process();
                        }
                        vactrols[0]->processLanesWith(vactrols, vactrolSeeds, gates, gateSeeds,
                                                      count);
                        for (int k = 0; k < count; ++k)
                        {
                            GatePair& a = *alone[std::size_t(k)];
                            GatePair& b = *lanes[std::size_t(k)];
                            for (ProcHarness* ha : {a.vactrol.get(), a.gate.get()})
                            {
                                ProcHarness* hb =
                                    ha == a.vactrol.get() ? b.vactrol.get() : b.gate.get();
                                const float* x = ha->outputSignal(1).getData();
                                const float* y = hb->outputSignal(1).getData();
                                for (int i = 0; i < 64; ++i)
                                    ASSERT_EQ(soundBits(x[i]), soundBits(y[i]))
                                        << (ha == a.vactrol.get() ? "vactrol " : "gate ") << k
                                        << " vector " << vector << " sample " << i;
                            }
                            ASSERT_EQ(soundBits(vactrol(*a.vactrol).getState()),
                                      soundBits(vactrol(*b.vactrol).getState()))
                                << "lane " << k << " vector " << vector;
                        }
                    }
                }
}
