// Tests of the small-fraction recogniser and of the ratio phasor: which ratios lock, how fast a
// locked phasor settles, free running, the stopped master and phases that must stay in range.
#include "procs/RatioPhasor.h"

#include "core/ScopedNoDenormals.h"
#include "core/VectorMath.h"
#include "support/LaneRuns.h"
#include "support/SpecialFloats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace
{

using ka::RatioPhasor;
using ka::SignalBlock;
using ka::SmallFraction;

constexpr double kRate = 44100.0;

std::uint32_t bitsOf(float x)
{
    std::uint32_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

TEST(SmallFraction, RecognisesSmallFractionsInSearchOrder)
{
    const struct
    {
        float x;
        int32_t numerator, denominator;
    } cases[] = {
        {1.0f, 1, 1},   {2.0f, 2, 1},    {0.5f, 1, 2},    {1.5f, 3, 2},    {0.75f, 3, 4},
        {1.25f, 5, 4},  {0.3333f, 1, 3}, {0.6667f, 2, 3}, {1.0005f, 1, 1}, {0.9995f, 1, 1},
        {0.25f, 1, 4},  {8.0f, 8, 1},    {2.6667f, 8, 3}, {4.0f, 4, 1},    {1.3333f, 4, 3},
        {0.125f, 0, 0}, {0.2f, 0, 0},    {9.0f, 0, 0},    {0.0f, 0, 0},    {-1.0f, 0, 0},
        {-0.5f, 0, 0},  {1.001f, 0, 0},  {1.37f, 0, 0},   {kNaN, 0, 0},    {kInf, 0, 0},
        {-kInf, 0, 0},  {8.25f, 0, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.x);
        const SmallFraction f = ka::floatToSmallFraction(c.x);
        EXPECT_EQ(f.numerator, c.numerator);
        EXPECT_EQ(f.denominator, c.denominator);
    }
}

// A master phasor at a frequency, from a start phase, handed out block by block.
class Master
{
public:
    Master(double frequency, double startPhase) : frequency_(frequency), start_(startPhase) {}

    SignalBlock next()
    {
        SignalBlock b;
        for (int i = 0; i < SignalBlock::kSize; ++i) b[i] = static_cast<float>(at(n_++));
        return b;
    }
    // The master's phase at sample n.
    double at(long n) const
    {
        const double p = start_ + static_cast<double>(n) * frequency_ / kRate;
        return p - std::floor(p);
    }
    long samples() const { return n_; }

private:
    double frequency_;
    double start_;
    long n_ = 0;
};

// How far the output lies from the nearest position locked to the master at ratio n/d: positions
// repeat every 1/d cycle.
double lockDistance(double output, double master, int numerator, int denominator)
{
    const double period = 1.0 / denominator;
    double diff = std::fmod(output - master * numerator / denominator, period);
    if (diff < 0.0) diff += period;
    return std::min(diff, period - diff);
}

// The phasor locked to the master one sample in, then knocked off by `offset` cycles.
RatioPhasor lockedPhasor(float ratio, double offset)
{
    RatioPhasor p;
    p.syncGain = static_cast<float>(1.0 / kRate);
    p.ratio = ratio;
    const SmallFraction f = ka::floatToSmallFraction(ratio);
    p.numerator = f.numerator;
    p.denominator = f.denominator;
    p.previous = 0.0f;
    p.phase = static_cast<float>(offset);
    return p;
}

TEST(RatioPhasor, LockedPhasorSettlesWithATimeConstantOfRatioOverTen)
{
    // Ratio 2 behind a 2 Hz master, 0.3 cycles off: about 0.18 off after 0.1 s, 0.002 after 1 s.
    const struct
    {
        double seconds, expected, tolerance;
    } checkpoints[] = {{0.1, 0.182, 0.003}, {1.0, 0.00202, 0.0003}};

    RatioPhasor p = lockedPhasor(2.0f, 0.3);
    Master master(2.0, 0.0);
    const SignalBlock ratio(2.0f);
    std::vector<float> out;
    std::vector<double> in;
    while (master.samples() < static_cast<long>(kRate * 1.01))
    {
        const long first = master.samples();
        const SignalBlock block = p(master.next(), ratio);
        for (int i = 0; i < SignalBlock::kSize; ++i)
        {
            out.push_back(block[i]);
            in.push_back(master.at(first + i));
        }
    }
    for (const auto& c : checkpoints)
    {
        SCOPED_TRACE(c.seconds);
        const auto n = static_cast<std::size_t>(c.seconds * kRate);
        EXPECT_NEAR(lockDistance(out[n], in[n], 2, 1), c.expected, c.tolerance);
    }
    // It wraps twice per master cycle.
    int wraps = 0;
    const auto last = static_cast<std::size_t>(kRate);
    for (std::size_t i = static_cast<std::size_t>(kRate / 2); i < last; ++i)
        if (out[i] < out[i - 1]) ++wraps;
    EXPECT_EQ(wraps, 2);
}

TEST(RatioPhasor, SmallFractionsLockAndOtherRatiosRunFree)
{
    const struct
    {
        const char* what;
        float ratio;
        int32_t numerator, denominator;
        double offset;
        bool locks;
    } cases[] = {
        {"1.5 locks to 3/2", 1.5f, 3, 2, 0.2, true},
        {"0.75 locks to 3/4", 0.75f, 3, 4, 0.1, true},
        {"exactly 1 locks from the start", 1.0f, 1, 1, 0.3, true},
        {"1.37 runs free", 1.37f, 0, 0, 0.3, false},
        {"0.2 runs free", 0.2f, 0, 0, 0.3, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        RatioPhasor p;
        p.syncGain = static_cast<float>(1.0 / kRate);
        p.phase = static_cast<float>(c.offset);
        Master master(1.0, 0.0);
        const SignalBlock ratio(c.ratio);
        float lastOut = 0.0f;
        while (master.samples() < static_cast<long>(3 * kRate))
            lastOut = p(master.next(), ratio)[SignalBlock::kSize - 1];
        EXPECT_EQ(p.numerator, c.numerator);
        EXPECT_EQ(p.denominator, c.denominator);
        const long steps = master.samples() - 1;
        const double m = master.at(steps);
        if (c.locks)
        {
            EXPECT_LT(lockDistance(lastOut, m, c.numerator, c.denominator), 1e-4);
        }
        else
        {
            // Free running keeps its offset from ratio x master, less one master step for each
            // master wrap, which adds nothing.
            const long wraps = steps / static_cast<long>(kRate);
            const double expected = c.offset + c.ratio * static_cast<double>(steps - wraps) / kRate;
            double diff = std::fmod(lastOut - expected, 1.0);
            if (diff < 0.0) diff += 1.0;
            EXPECT_LT(std::min(diff, 1.0 - diff), 2e-3) << lastOut;
        }
    }
}

TEST(RatioPhasor, WithoutSyncGainAFractionDoesNotCorrect)
{
    RatioPhasor p;
    p.phase = 0.3f;
    Master master(1.0, 0.0);
    const SignalBlock ratio(2.0f);
    float lastOut = 0.0f;
    while (master.samples() < static_cast<long>(kRate / 2))
        lastOut = p(master.next(), ratio)[SignalBlock::kSize - 1];
    const double m = master.at(master.samples() - 1);
    EXPECT_NEAR(lockDistance(lastOut, m, 2, 1), 0.3, 2e-3);
}

TEST(RatioPhasor, AMasterWrapAddsNothing)
{
    // 0.9 then 0.1: the free-running output stands still on the wrapping sample.
    RatioPhasor p;
    SignalBlock master;
    for (int i = 0; i < SignalBlock::kSize; ++i) master[i] = i < 32 ? 0.5f + 0.01f * i : 0.0f;
    master[0] = 0.5f;
    const SignalBlock out = p(master, SignalBlock(1.37f));
    EXPECT_EQ(p.numerator, 0);
    EXPECT_EQ(out[32], out[31]);
    for (int i = 33; i < SignalBlock::kSize; ++i) EXPECT_EQ(out[i], out[32]) << i;
}

TEST(RatioPhasor, AStoppedMasterGivesTheMarkerAndRewinds)
{
    const struct
    {
        const char* what;
        float first, rest;
        bool stopped;
    } cases[] = {
        {"negative first sample", -0.0001f, 0.5f, true},
        {"negative throughout", -1.0f, -1.0f, true},
        {"negative later only", 0.5f, -1.0f, false},
        {"zero first sample", 0.0f, 0.25f, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        RatioPhasor p;
        p.syncGain = static_cast<float>(1.0 / kRate);
        p.phase = 0.6f;
        p.previous = 0.4f;
        SignalBlock master(c.rest);
        master[0] = c.first;
        const SignalBlock out = p(master, SignalBlock(1.5f));
        EXPECT_EQ(p.numerator, 3);
        EXPECT_EQ(p.denominator, 2);
        if (c.stopped)
        {
            for (int i = 0; i < SignalBlock::kSize; ++i) ASSERT_EQ(out[i], -0.0001f) << i;
            EXPECT_EQ(p.phase, 0.0f);
            EXPECT_EQ(p.previous, 0.4f);
        }
        else
        {
            for (int i = 0; i < SignalBlock::kSize; ++i)
            {
                ASSERT_GE(out[i], 0.0f) << i;
                ASSERT_LT(out[i], 1.0f) << i;
            }
        }
    }
}

TEST(RatioPhasor, OnlyTheLastRatioSampleCounts)
{
    RatioPhasor p;
    SignalBlock ratio(2.0f);
    ratio[SignalBlock::kSize - 1] = 1.37f;
    SignalBlock master;
    for (int i = 0; i < SignalBlock::kSize; ++i) master[i] = 0.001f * static_cast<float>(i + 1);
    const SignalBlock out = p(master, ratio);
    EXPECT_EQ(p.ratio, 1.37f);
    EXPECT_EQ(p.numerator, 0);
    EXPECT_NEAR(out[SignalBlock::kSize - 1], 1.37f * 0.064f, 1e-5);

    // Changing the middle of the block alone changes nothing.
    SignalBlock middle(5.0f);
    middle[SignalBlock::kSize - 1] = 1.37f;
    p(master, middle);
    EXPECT_EQ(p.ratio, 1.37f);
}

TEST(RatioPhasor, BadRatiosAndMastersLeaveAPhaseInRange)
{
    const struct
    {
        const char* what;
        float ratio;
        float masterStep;
        bool standsStill;
    } cases[] = {
        {"NaN ratio stands still", kNaN, 0.001f, true},
        {"negative ratio stands still", -2.0f, 0.001f, true},
        {"zero ratio stands still", 0.0f, 0.001f, true},
        {"infinite ratio", kInf, 0.001f, false},
        {"huge ratio", 1e30f, 0.001f, false},
        {"large ratio, several cycles per sample", 3500.0f, 0.001f, false},
        {"NaN master", 1.37f, kNaN, true},
        {"NaN master, locked ratio", 2.0f, kNaN, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        RatioPhasor p;
        p.syncGain = static_cast<float>(1.0 / kRate);
        p.phase = 0.25f;
        const bool nanMaster = std::isnan(c.masterStep);
        // A NaN master starts each block at 0.5, where the phasor already stands.
        if (nanMaster) p.previous = 0.5f;
        for (int block = 0; block < 4; ++block)
        {
            SignalBlock master;
            for (int i = 0; i < SignalBlock::kSize; ++i)
                master[i] = nanMaster ? kNaN : c.masterStep * static_cast<float>(block * 64 + i);
            if (nanMaster) master[0] = 0.5f;
            const SignalBlock out = p(master, SignalBlock(c.ratio));
            for (int i = 0; i < SignalBlock::kSize; ++i)
            {
                ASSERT_GE(out[i], 0.0f) << block << " " << i;
                ASSERT_LT(out[i], 1.0f) << block << " " << i;
                if (c.standsStill)
                {
                    ASSERT_EQ(out[i], 0.25f) << block << " " << i;
                }
            }
        }
    }
}

// One lane of the side-by-side test: the ratio before and after block 30, the master's phase
// step, blocks in which the master is stopped, and a fault put into two master samples (the
// fault, then its negative).
struct PhasorLane
{
    const char* what;
    float ratioBefore, ratioAfter;
    float masterStep;
    int stopFrom, stopTo;
    int faultBlock;
    float fault;
};

const PhasorLane kPhasorLanes[] = {
    {"ratio 1, a stop", 1.0f, 1.0f, 0.0011f, 12, 15, -1, 0},
    {"halves, then thirds", 0.5f, 1.0f / 3.0f, 0.0007f, -1, -1, 20, kNaN},
    {"2 then 1.5", 2.0f, 1.5f, 0.0013f, 40, 41, -1, 0},
    {"4 then free 1.37", 4.0f, 1.37f, 0.0005f, -1, -1, 33, kInf},
    {"three quarters", 0.75f, 0.75f, 0.0031f, 5, 6, -1, 0},
    {"free 1.37 then 8", 1.37f, 8.0f, 0.0009f, -1, -1, 7, -kInf},
    {"huge, then NaN", 3500.0f, kNaN, 0.0017f, -1, -1, -1, 0},
    {"a quarter, stopped at first", 0.25f, 0.25f, 0.0021f, 0, 3, -1, 0},
    {"1, then 2", 1.0f, 2.0f, 0.0004f, -1, -1, 25, kNaN},
    // Finite master samples whose difference is not.
    {"1, huge master samples", 1.0f, 1.0f, 0.0015f, -1, -1, 15, -3e38f},
    {"2, huge master samples", 2.0f, 2.0f, 0.0025f, -1, -1, 45, -3e38f},
};

SignalBlock masterBlock(const PhasorLane& lane, int block)
{
    if (block >= lane.stopFrom && block < lane.stopTo)
        return SignalBlock(RatioPhasor::kStoppedMarker);
    SignalBlock m;
    for (int i = 0; i < SignalBlock::kSize; ++i)
    {
        const double x = lane.masterStep * (64.0 * block + i);
        m[i] = static_cast<float>(x - std::floor(x));
    }
    if (block == lane.faultBlock)
    {
        m[10] = lane.fault;
        m[11] = -lane.fault;
    }
    return m;
}

// Runs one block of count phasors in lanes and the same phasors alone, and holds every lane's
// samples and state to its phasor's alone.
void expectLanesRunAsAlone(RatioPhasor* alone, RatioPhasor* lanes, const SignalBlock* masters,
                           const SignalBlock* ratios, int count, int block)
{
    SignalBlock outs[4];
    RatioPhasor* phasors[4] = {};
    const SignalBlock* masterPointers[4] = {};
    const SignalBlock* ratioPointers[4] = {};
    SignalBlock* outPointers[4] = {};
    for (int k = 0; k < count; ++k)
    {
        phasors[k] = &lanes[k];
        masterPointers[k] = &masters[k];
        ratioPointers[k] = &ratios[k];
        outPointers[k] = &outs[k];
    }
    ka::ratioPhasorLanes(phasors, masterPointers, ratioPointers, outPointers, count);
    for (int k = 0; k < count; ++k)
    {
        const SignalBlock expected = alone[k](masters[k], ratios[k]);
        for (int i = 0; i < SignalBlock::kSize; ++i)
            ASSERT_EQ(bitsOf(expected[i]), bitsOf(outs[k][i]))
                << "lane " << k << " block " << block << " sample " << i;
        ASSERT_EQ(bitsOf(alone[k].phase), bitsOf(lanes[k].phase)) << k;
        ASSERT_EQ(bitsOf(alone[k].previous), bitsOf(lanes[k].previous)) << k;
        ASSERT_EQ(alone[k].numerator, lanes[k].numerator) << k;
        ASSERT_EQ(alone[k].denominator, lanes[k].denominator) << k;
    }
}

// Up to four phasors stepped side by side give each the samples and state it gets alone, with
// ratios that are powers of two (divisions turned multiplications), other fractions, free
// ratios, stopped masters and faults in single lanes, and ratios changing mid-run.
TEST(RatioPhasor, LanesGiveEachPhasorItsOwnSamples)
{
    const int laneKinds = static_cast<int>(sizeof kPhasorLanes / sizeof kPhasorLanes[0]);
    // Sets of lanes: all powers of two, mixed fractions, free among locked, all at 1/1 (until
    // some change to 2), and every lane order through the table.
    std::vector<std::vector<int>> sets = {{0, 1, 2, 7},  {4, 2, 0, 5},  {3, 5, 6, 1},
                                          {0, 8, 0, 8},  {8, 0, 8, 8},  {9, 0, 9, 8},
                                          {10, 0, 2, 1}, {10, 4, 10, 0}};
    for (int first = 0; first < laneKinds; ++first)
        sets.push_back(
            {first, (first + 1) % laneKinds, (first + 3) % laneKinds, (first + 6) % laneKinds});
    for (const std::vector<int>& set : sets)
        for (int count = 1; count <= 4; ++count)
        {
            std::string names;
            RatioPhasor alone[4], lanes[4];
            for (int k = 0; k < count; ++k)
            {
                names += std::string(kPhasorLanes[set[static_cast<std::size_t>(k)]].what) + "; ";
                alone[k].syncGain = lanes[k].syncGain = static_cast<float>((k + 1) / kRate);
                alone[k].phase = lanes[k].phase = 0.1f * static_cast<float>(k);
            }
            SCOPED_TRACE(names);
            for (int block = 0; block < 60; ++block)
            {
                SignalBlock masters[4], ratios[4];
                for (int k = 0; k < count; ++k)
                {
                    const PhasorLane& lane = kPhasorLanes[set[static_cast<std::size_t>(k)]];
                    masters[k] = masterBlock(lane, block);
                    ratios[k] = SignalBlock(block < 30 ? lane.ratioBefore : lane.ratioAfter);
                }
                expectLanesRunAsAlone(alone, lanes, masters, ratios, count, block);
                if (HasFatalFailure()) return;
            }
        }
}

// Phasors started at distances from their locked position around half a step of the lock grid,
// where the correction turns from pulling back to pulling forward, and exactly on it with sync
// gains of 0 and below: the lanes keep every sample and the signs of zero corrections.
struct NearLockLane
{
    const char* what;
    float ratio, phase, gain;
};

const NearLockLane kNearLockLanes[] = {
    {"1/1, half a cycle behind", 1.0f, 0.5f, 1.0f},
    {"1/1, just under half behind", 1.0f, 0.49999997f, 1.0f},
    {"1/1, just over half behind", 1.0f, 0.50000006f, 1.0f},
    {"1/1, half ahead", 1.0f, -0.5f, 1.0f},
    {"1/1, on the lock, no gain", 1.0f, 0.0f, 0.0f},
    {"1/1, on the lock, negative gain", 1.0f, 0.0f, -1.0f},
    {"1/1, a denormal off, negative gain", 1.0f, -kDenormal, -1.0f},
    {"2/1, a quarter behind", 2.0f, 0.25f, 1.0f},
    {"2/1, just under a quarter", 2.0f, 0.24999999f, 1.0f},
    {"3/4, two thirds behind", 0.75f, 0.6666667f, 1.0f},
    {"3/4, on the lock, negative gain", 0.75f, 0.0f, -1.0f},
    {"1/2, half behind", 0.5f, 0.5f, 1.0f},
};

TEST(RatioPhasor, LanesMatchNearTheTurnOfTheCorrection)
{
    const int kinds = static_cast<int>(sizeof kNearLockLanes / sizeof kNearLockLanes[0]);
    for (int first = 0; first < kinds; ++first)
        for (int count = 1; count <= 4; ++count)
        {
            RatioPhasor alone[4], lanes[4];
            const NearLockLane* lane[4];
            std::string names;
            for (int k = 0; k < count; ++k)
            {
                lane[k] = &kNearLockLanes[(first + 5 * k) % kinds];
                names += std::string(lane[k]->what) + "; ";
                // The master starts at 0: the phase lies its own distance from the lock.
                alone[k].phase = lanes[k].phase = lane[k]->phase;
                alone[k].syncGain = lanes[k].syncGain = lane[k]->gain * 100.0f / kRate;
            }
            SCOPED_TRACE(names);
            for (int block = 0; block < 6; ++block)
            {
                SignalBlock masters[4], ratios[4];
                for (int k = 0; k < count; ++k)
                {
                    for (int i = 0; i < SignalBlock::kSize; ++i)
                        masters[k][i] = 0.00013f * static_cast<float>(block * 64 + i);
                    ratios[k] = SignalBlock(lane[k]->ratio);
                }
                expectLanesRunAsAlone(alone, lanes, masters, ratios, count, block);
                if (HasFatalFailure()) return;
            }
        }
}

// Phasors locked at 1/1 to masters that step as the host's phasor does (the float rounding of
// the last sample plus an increment, wrapping past 1) settle at a fixed distance behind them,
// where whole blocks are guessed rather than stepped. Each lane keeps its alone samples through
// the settling, the master's wraps, a master that jumps or stalls for a few samples, a stop, and
// a ratio moved off 1/1 and back, with denormals kept and flushed alike.
struct EvenMasterLane
{
    const char* what;
    double increment;
    float gain;       // times 1 / rate
    float startPhase; // the phasor's phase when the master starts at 0
    int jumpBlock;    // the master leaps ahead from sample 20 of this block
    int stallBlock;   // the master holds still for samples 30 to 33 of this block
    int stopBlock;    // the master is stopped for this block
    int offBlock;     // the ratio is 2 from this block for 3 blocks
};

const EvenMasterLane kEvenMasterLanes[] = {
    {"120 bpm", 2.0 / kRate, 1.0f, 0.0f, -1, -1, -1, -1},
    {"133 bpm, behind", 133.0 / 60.0 / kRate, 1.0f, 0.3f, 700, -1, -1, -1},
    {"slow, ahead", 0.37 / kRate, 1.0f, -0.2f, -1, 900, -1, -1},
    {"fast, strong pull", 7.0 / kRate, 40.0f, 0.45f, -1, -1, 800, -1},
    {"90 bpm, weak pull", 1.5 / kRate, 0.05f, 0.1f, -1, -1, -1, 650},
};

class EvenMaster
{
public:
    explicit EvenMaster(const EvenMasterLane& lane) : lane_(lane) {}
    SignalBlock block(int b)
    {
        if (b == lane_.stopBlock) return SignalBlock(RatioPhasor::kStoppedMarker);
        SignalBlock m;
        for (int i = 0; i < SignalBlock::kSize; ++i)
        {
            const bool stalled = b == lane_.stallBlock && i >= 30 && i < 34;
            if (!stalled)
            {
                x_ = static_cast<float>(static_cast<double>(x_) + lane_.increment);
                if (x_ > 1.0f) x_ -= 1.0f;
            }
            if (b == lane_.jumpBlock && i == 20) x_ = std::fmod(x_ + 0.25f, 1.0f);
            m[i] = x_;
        }
        return m;
    }

private:
    const EvenMasterLane& lane_;
    float x_ = 0.0f;
};

// With denormals kept or flushed, and with or without the eight-sample checks.
class LockedLanes : public ::testing::TestWithParam<std::tuple<bool, bool>>
{
};

TEST_P(LockedLanes, FollowEvenlySteppingMastersAsAlone)
{
    std::optional<ka::ScopedNoDenormals> flush;
    if (std::get<0>(GetParam())) flush.emplace();
    const velko::test::AllowEveryInstructionSet allowAgain;
    ka::allowAvx2(std::get<1>(GetParam()));
    const int kinds = static_cast<int>(sizeof kEvenMasterLanes / sizeof kEvenMasterLanes[0]);
    for (int first = 0; first < kinds; ++first)
        for (int count = 1; count <= 4; ++count)
        {
            RatioPhasor alone[4], lanes[4];
            const EvenMasterLane* lane[4];
            std::vector<EvenMaster> sources;
            std::string names;
            for (int k = 0; k < count; ++k)
            {
                lane[k] = &kEvenMasterLanes[(first + k) % kinds];
                sources.emplace_back(*lane[k]);
                names += std::string(lane[k]->what) + "; ";
                alone[k].phase = lanes[k].phase = lane[k]->startPhase;
                alone[k].syncGain = lanes[k].syncGain = static_cast<float>(lane[k]->gain / kRate);
            }
            SCOPED_TRACE(names);
            for (int block = 0; block < 1200; ++block)
            {
                // Blocks are aligned to 16 bytes, not to 32: wider loads must not count on it.
                struct
                {
                    alignas(32) float before[4];
                    SignalBlock blocks[4];
                } onlySixteen;
                SignalBlock* masters = onlySixteen.blocks;
                SignalBlock ratios[4];
                for (int k = 0; k < count; ++k)
                {
                    masters[k] = sources[static_cast<std::size_t>(k)].block(block);
                    const bool off = block >= lane[k]->offBlock && block < lane[k]->offBlock + 3;
                    ratios[k] = SignalBlock(off ? 2.0f : 1.0f);
                }
                expectLanesRunAsAlone(alone, lanes, masters, ratios, count, block);
                if (HasFatalFailure()) return;
            }
        }
}

INSTANTIATE_TEST_SUITE_P(Modes, LockedLanes,
                         ::testing::Combine(::testing::Bool(), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<bool, bool>>& info)
                         {
                             return std::string(std::get<0>(info.param) ? "flushed" : "kept") +
                                    (std::get<1>(info.param) ? "_wide" : "_narrow");
                         });

} // namespace
