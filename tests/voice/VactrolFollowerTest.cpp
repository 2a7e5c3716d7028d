// Tests of the vactrol follower: its coefficients, how it settles, rises and falls in two
// stages, its use of the shared noise, and recovery from non-finite input.
#include "voice/VactrolFollower.h"

#include "core/Noise.h"
#include "core/VectorMath.h"
#include "support/LaneRuns.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace
{

using ka::SignalBlock;

ka::VactrolFollower makeFollower(float sampleRate, float timeScale = 1.0f)
{
    ka::VactrolFollower f;
    f.setTimeScale(timeScale);
    f.setInverseSampleRate(1.0f / sampleRate);
    f.setTimes();
    return f;
}

// Runs the follower on a constant for n samples (whole blocks) and returns every output.
std::vector<float> follow(ka::VactrolFollower& f, float value, int samples)
{
    std::vector<float> out;
    for (int n = 0; n < samples; n += SignalBlock::kSize)
    {
        const SignalBlock b = f(SignalBlock(value));
        out.insert(out.end(), b.v, b.v + SignalBlock::kSize);
    }
    return out;
}

TEST(VactrolFollower, CoefficientsFollowTheTimeConstants)
{
    // sin(2 pi x 0.16 / tau / sampleRate) for tau = 0.2 ms, 10.5 ms and 1.05 s at scale 1;
    // the scale multiplies 0.1 ms, 10 ms and 1 s of each.
    const struct
    {
        float sampleRate, scale;
        double rise, fallHigh, fallLow; // time constants in seconds
    } cases[] = {
        {44100.0f, 1.0f, 0.0002, 0.0105, 1.05},
        {48000.0f, 1.0f, 0.0002, 0.0105, 1.05},
        {48000.0f, 2.0f, 0.0003, 0.0205, 2.05},
        {96000.0f, 0.0f, 0.0001, 0.0005, 0.05},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.sampleRate << " scale " << c.scale);
        const ka::VactrolFollower f = makeFollower(c.sampleRate, c.scale);
        auto coeff = [&](double tau) { return std::sin(2.0 * M_PI * 0.16 / tau / c.sampleRate); };
        EXPECT_NEAR(f.getRise(), coeff(c.rise), 1e-6 * coeff(c.rise) + 1e-9);
        EXPECT_NEAR(f.getFallHigh(), coeff(c.fallHigh), 1e-5 * coeff(c.fallHigh));
        EXPECT_NEAR(f.getFallLow(), coeff(c.fallLow), 1e-5 * coeff(c.fallLow));
    }
    // 44.1 kHz at scale 1: an 800 Hz corner for the rise.
    EXPECT_NEAR(makeFollower(44100.0f).getRise(), 0.113737, 1e-5);
}

TEST(VactrolFollower, UntilTimesAreSetItHoldsZero)
{
    ka::VactrolFollower f;
    const SignalBlock out = f(SignalBlock(1.0f));
    for (int i = 0; i < SignalBlock::kSize; ++i) ASSERT_EQ(out[i], 0.0f);
}

TEST(VactrolFollower, SettlesOnAConstant)
{
    const struct
    {
        float from, to, tolerance;
    } cases[] = {
        // The law stops where a step falls under half the float resolution of the level: the
        // slower the acting coefficient and the larger the level, the earlier.
        {0.0f, 0.3f, 1e-5f},
        {0.0f, 1.0f, 1e-5f},
        {0.0f, 40.0f, 4e-5f},
        {1.0f, 0.3f, 2e-5f},
        {1.0f, 0.0f, 1e-5f},
        {40.0f, 12.0f, 3e-4f},
        // Below 0.5 falling, mostly the slow coefficient acts (2e-5 of the distance per step).
        {0.0f, -0.5f, 1e-3f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.from << " to " << c.to);
        ka::globalNoise().seed = 7;
        ka::VactrolFollower f = makeFollower(44100.0f);
        f.setState(c.from);
        // Twenty of the slowest time constants.
        const std::vector<float> out = follow(f, c.to, 44100 * 21);
        EXPECT_NEAR(out.back(), c.to, c.tolerance);
    }
}

TEST(VactrolFollower, RisesFastAndFallsInTwoStages)
{
    ka::globalNoise().seed = 1;
    ka::VactrolFollower f = makeFollower(44100.0f);
    const std::vector<float> up = follow(f, 1.0f, 44100);
    // The first step moves by the rise coefficient; within 2 ms it is nearly there.
    EXPECT_NEAR(up[0], f.getRise(), 1e-5);
    EXPECT_GT(up[88], 0.99f);

    const std::vector<float> down = follow(f, 0.0f, 44100 * 4);
    EXPECT_NEAR(down[0], 1.0f - f.getFallHigh(), 1e-5);
    auto firstBelow = [&](float level)
    {
        for (std::size_t i = 0; i < down.size(); ++i)
            if (down[i] < level) return static_cast<int>(i);
        return -1;
    };
    const int half = firstBelow(0.5f);
    const int quarter = firstBelow(0.25f);
    const int tenth = firstBelow(0.1f);
    ASSERT_GT(half, 0);
    ASSERT_GT(quarter, half);
    ASSERT_GT(tenth, quarter);
    // From 1 to 0.5 at the fast rate (about ln 2 x 10.5 ms)...
    EXPECT_NEAR(half / 44100.0, std::log(2.0) * 0.0105, 0.002);
    // ...then slower as the level falls: halving again takes longer than the first halving.
    EXPECT_GT(quarter - half, half);
    EXPECT_GT(tenth - quarter, quarter - half);
}

TEST(VactrolFollower, StepsTheSharedNoiseOncePerSample)
{
    ka::globalNoise().seed = 12345;
    ka::NoiseGen reference;
    reference.seed = 12345;
    ka::VactrolFollower f = makeFollower(48000.0f);
    f(SignalBlock(0.0f));
    f(SignalBlock(0.0f));
    reference();
    reference();
    EXPECT_EQ(ka::globalNoise().seed, reference.seed);
}

TEST(VactrolFollower, NonFiniteInputResetsTheState)
{
    const float cases[] = {std::numeric_limits<float>::quiet_NaN(),
                           std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity()};
    for (float bad : cases)
    {
        SCOPED_TRACE(bad);
        ka::VactrolFollower f = makeFollower(44100.0f);
        follow(f, 0.8f, 4410);
        SignalBlock in(0.8f);
        in[10] = bad;
        f(in);
        EXPECT_EQ(f.getState(), 0.0f);
        const std::vector<float> after = follow(f, 0.5f, 4410);
        for (float v : after) ASSERT_TRUE(std::isfinite(v));
        EXPECT_NEAR(after.back(), 0.5f, 1e-4);
    }
}

// The bits of a value, every NaN counted as one: which NaN comes out of an operation on two
// NaNs depends on the order of its operands, which builds do not keep alike.
uint32_t soundBits(float x)
{
    if (std::isnan(x)) return 0x7FC00000u;
    uint32_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

// A lane's follower: its time scale and inverse sample rate. Scales of -1 and -0.05 divide by
// zero on the way to the rise and the slow fall (NaN coefficients); an inverse rate of -0 makes
// every coefficient -0, a negative one negative; a huge scale makes them tiny.
struct LaneSetup
{
    float timeScale;
    float inverseSampleRate;
};

struct LaneGroup
{
    std::vector<ka::VactrolFollower> alone, lanes;
    std::vector<SignalBlock> in, outAlone, outLanes;
    std::vector<uint32_t> seeds;
};

LaneGroup makeGroup(const LaneSetup (&setups)[4], int count, uint32_t seed)
{
    LaneGroup g;
    for (int k = 0; k < count; ++k)
    {
        ka::VactrolFollower f;
        f.setTimeScale(setups[k].timeScale);
        f.setInverseSampleRate(setups[k].inverseSampleRate);
        f.setTimes();
        f.setState(0.2f * static_cast<float>(k));
        g.alone.push_back(f);
        g.lanes.push_back(f);
        g.seeds.push_back(seed + 7919u * static_cast<uint32_t>(k));
    }
    g.in.resize(4);
    g.outAlone.resize(4);
    g.outLanes.resize(4);
    return g;
}

// Block n of lane k: levels rising and falling across the crossover, a NaN in block 5.
void fillGroup(LaneGroup& g, int block)
{
    for (std::size_t k = 0; k < g.alone.size(); ++k)
    {
        uint32_t noise = static_cast<uint32_t>(100 * block) + static_cast<uint32_t>(k);
        const float base = (block + static_cast<int>(k)) % 3 == 0 ? 0.9f : 0.05f;
        for (int i = 0; i < SignalBlock::kSize; ++i)
            g.in[k][i] = base + 0.3f * ka::stepNoise(noise);
        if (block == 5 && k == 1) g.in[k][20] = std::numeric_limits<float>::quiet_NaN();
    }
}

void runAlone(LaneGroup& g)
{
    for (std::size_t k = 0; k < g.alone.size(); ++k)
    {
        ka::globalNoise().seed = g.seeds[k];
        g.outAlone[k] = g.alone[k](g.in[k]);
        g.seeds[k] = ka::globalNoise().seed;
    }
}

struct GroupPointers
{
    explicit GroupPointers(LaneGroup& g)
    {
        for (std::size_t k = 0; k < g.lanes.size(); ++k)
        {
            followers[k] = &g.lanes[k];
            in[k] = &g.in[k];
            out[k] = &g.outLanes[k];
        }
    }
    ka::VactrolFollower* followers[4] = {};
    const SignalBlock* in[4] = {};
    SignalBlock* out[4] = {};
};

void expectSameBits(const LaneGroup& g, int block)
{
    for (std::size_t k = 0; k < g.alone.size(); ++k)
    {
        for (int i = 0; i < SignalBlock::kSize; ++i)
            ASSERT_EQ(soundBits(g.outAlone[k][i]), soundBits(g.outLanes[k][i]))
                << "lane " << k << " block " << block << " sample " << i;
        ASSERT_EQ(soundBits(g.alone[k].getState()), soundBits(g.lanes[k].getState()));
    }
}

// One block of each group alone, then the single group in lanes with first's seeds and first
// and second interleaved, every lane held to its follower alone.
void runAndCompare(LaneGroup& single, LaneGroup& first, LaneGroup& second, int count, int block)
{
    GroupPointers ps(single), p1(first), p2(second);
    const std::vector<uint32_t> seedsFirst = first.seeds, seedsSecond = second.seeds;
    runAlone(single);
    runAlone(first);
    runAlone(second);
    ka::VactrolFollower::followLanes(ps.followers, ps.in, ps.out, seedsFirst.data(), count);
    ka::VactrolFollower::followLanes({p1.followers, p1.in, p1.out, seedsFirst.data()},
                                     {p2.followers, p2.in, p2.out, seedsSecond.data()}, count);
    expectSameBits(single, block);
    expectSameBits(first, block);
    expectSameBits(second, block);
}

// The lanes, one group or two interleaved, give every follower the bits it gives alone, for
// ordinary coefficients and for coefficients that are NaN, -0 or tiny in some lanes, under every
// instruction set the lanes can be built for that the processor has.
TEST(VactrolFollower, LanesFollowAsEachAloneWhateverTheCoefficients)
{
    const float r = 1.0f / 48000.0f;
    const LaneSetup cases[][4] = {
        {{1.0f, r}, {0.3f, r}, {2.0f, r}, {0.05f, r}},
        {{1.0f, r}, {-1.0f, r}, {0.5f, r}, {1.0f, r}},
        {{-0.05f, r}, {1.0f, r}, {1.0f, r}, {3.0f, r}},
        {{1.0f, -0.0f}, {1.0f, -0.0f}, {0.2f, -0.0f}, {1.0f, -0.0f}},
        {{1e30f, r}, {1.0f, r}, {1e30f, r}, {0.7f, r}},
        {{1.0f, r}, {1.0f, r}, {0.4f, -r}, {1.0f, r}},
    };
    constexpr int kCases = sizeof cases / sizeof cases[0];
    using namespace velko::test;
    const AllowEveryInstructionSet allowAgain;
    for (int c = 0; c < kCases; ++c)
        for (int count = 1; count <= 4; ++count)
            for (InstructionSets sets : kEveryInstructionSet)
            {
                allowOnly(sets);
                SCOPED_TRACE("case " + std::to_string(c) + ", lanes " + std::to_string(count) +
                             ", " + nameOf(sets));
                // Alone, and with the next case's followers as a second interleaved group.
                LaneGroup first = makeGroup(cases[c], count, 777u);
                LaneGroup single = makeGroup(cases[c], count, 777u);
                LaneGroup second = makeGroup(cases[(c + 1) % kCases], count, 4242u);
                for (int block = 0; block < 12; ++block)
                {
                    fillGroup(first, block);
                    fillGroup(single, block);
                    fillGroup(second, block);
                    runAndCompare(single, first, second, count, block);
                    if (HasFatalFailure()) return;
                }
            }
}

// Inputs that drive the level to the edges of the law: huge levels (whose distance to the
// crossover overflows once doubled), infinities and NaN (the state starts again), subnormal and
// signed-zero inputs, and slow falls through 0 ... 0.25, where 0.5 - level rounds.
float extremeInput(int block, int lane, int i)
{
    const float kHuge = 3.0e38f;
    const float table[] = {kHuge,       -kHuge,     0.5f,  0.25f, -0.0f, 1e-40f, -1e-40f,
                           0.24999999f, 0.5000001f, 1e-9f, 0.75f, -0.3f, 1.0f,   0.125f};
    constexpr int kTable = sizeof table / sizeof table[0];
    switch ((block + lane) % 5)
    {
    case 0:
        return table[(i / 8 + lane + block) % kTable];
    case 1:
        return i < 4 ? 0.6f : 0.0f; // a fall from above the crossover to 0
    case 2:
        return i == 30 ? (lane % 2 == 0 ? std::numeric_limits<float>::infinity() : -kHuge)
                       : 0.1f * static_cast<float>(i % 7);
    case 3:
        return static_cast<float>(i) * 1e-3f - 0.01f;
    default:
        return block == 9 && i == 11 ? std::numeric_limits<float>::quiet_NaN() : 0.3f;
    }
}

TEST(VactrolFollower, LanesFollowAsEachAloneThroughExtremeLevels)
{
    const float r = 1.0f / 44100.0f;
    const LaneSetup cases[][4] = {
        {{1.0f, r}, {1.0f, r}, {1.0f, r}, {1.0f, r}},
        {{0.01f, r}, {4.0f, r}, {1.0f, r}, {100.0f, r}},
        {{1.0f, r}, {1e30f, r}, {0.1f, r}, {1.0f, -0.0f}},
    };
    using namespace velko::test;
    const AllowEveryInstructionSet allowAgain;
    for (const auto& setups : cases)
        for (int count = 1; count <= 4; ++count)
            for (InstructionSets sets : kEveryInstructionSet)
            {
                allowOnly(sets);
                SCOPED_TRACE("lanes " + std::to_string(count) + ", " + nameOf(sets));
                LaneGroup single = makeGroup(setups, count, 99u);
                LaneGroup first = makeGroup(setups, count, 99u);
                LaneGroup second = makeGroup(cases[0], count, 5u);
                for (int block = 0; block < 40; ++block)
                {
                    for (LaneGroup* g : {&single, &first, &second})
                        for (std::size_t k = 0; k < g->alone.size(); ++k)
                            for (int i = 0; i < SignalBlock::kSize; ++i)
                                g->in[k][i] = extremeInput(block + (g == &second ? 3 : 0),
                                                           static_cast<int>(k), i);
                    runAndCompare(single, first, second, count, block);
                    if (HasFatalFailure()) return;
                }
            }
}

// A lane that stays at or above the crossover, or at or below 0 (where 0.5 - level rounds to 0.5),
// all block long falls by one coefficient only; the lanes take a shorter path there. Each case
// gives every lane its starting level and its input: levels that stay on one side for many
// blocks, that cross in the middle of a block (the block then runs the general way), that start
// exactly at 0.5, at a subnormal or at -0, and non-finite inputs in lanes that were held.
struct HeldLane
{
    float start;
    float before, after; // the input before and from sample `at` on
    int at;
};

// Every case of the table, one to four lanes, alone and in lanes (one group, and two groups of
// the same case interleaved): six blocks, each lane starting at its level, its input changing
// in the first block only.
void followCases(const HeldLane (*cases)[4], int caseCount)
{
    const float r = 1.0f / 48000.0f;
    const LaneSetup setups[4] = {{1.0f, r}, {0.3f, r}, {2.0f, r}, {1.0f, r}};
    for (int c = 0; c < caseCount; ++c)
        for (int count = 1; count <= 4; ++count)
        {
            SCOPED_TRACE("case " + std::to_string(c) + ", lanes " + std::to_string(count));
            LaneGroup single = makeGroup(setups, count, 31u);
            LaneGroup first = makeGroup(setups, count, 31u);
            LaneGroup second = makeGroup(setups, count, 8u);
            for (LaneGroup* g : {&single, &first, &second})
                for (int k = 0; k < count; ++k)
                {
                    g->alone[k].setState(cases[c][k].start);
                    g->lanes[k].setState(cases[c][k].start);
                }
            for (int block = 0; block < 6; ++block)
            {
                for (LaneGroup* g : {&single, &first, &second})
                    for (int k = 0; k < count; ++k)
                    {
                        const HeldLane& lane = cases[c][k];
                        for (int i = 0; i < SignalBlock::kSize; ++i)
                            g->in[k][i] = block == 0 && i < lane.at ? lane.before : lane.after;
                    }
                runAndCompare(single, first, second, count, block);
                if (::testing::Test::HasFatalFailure()) return;
            }
        }
}

TEST(VactrolFollower, LanesThatStayOnOneSideFollowAsEachAlone)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const HeldLane cases[][4] = {
        // All above: at the crossover itself, far above, huge.
        {{0.9f, 0.8f, 0.8f, 0},
         {0.5f, 0.7f, 0.7f, 0},
         {0.6f, 1.0f, 1.0f, 0},
         {3e38f, 0.9f, 0.9f, 0}},
        // All below: -0, a subnormal, negative levels; inputs at or below 0.
        {{-0.0f, -0.2f, -0.2f, 0},
         {1e-40f, -1e-3f, -1e-3f, 0},
         {-0.3f, -0.3f, -0.3f, 0},
         {-1.0f, 0.0f, -0.5f, 30}},
        // Above and below side by side.
        {{0.9f, 0.9f, 0.9f, 0},
         {-0.2f, -0.2f, -0.2f, 0},
         {0.7f, 2.0f, 2.0f, 0},
         {-1e-9f, -0.1f, -0.1f, 0}},
        // Crossing within a block: falls through the crossover, rises from below 0.
        {{0.9f, 0.9f, 0.0f, 20},
         {-0.2f, -0.2f, 1.0f, 40},
         {0.8f, 0.8f, 0.8f, 0},
         {-0.2f, -0.2f, -0.2f, 0}},
        // One lane in between from the start.
        {{0.9f, 0.9f, 0.9f, 0},
         {0.3f, 0.3f, 0.3f, 0},
         {-0.2f, -0.2f, -0.2f, 0},
         {0.9f, 0.9f, 0.9f, 0}},
        // Settling at 0 with the dither: the level wanders just above 0 now and then.
        {{-0.0f, 0.0f, 0.0f, 0},
         {1e-9f, 0.0f, 0.0f, 0},
         {-1e-9f, 0.0f, 0.0f, 0},
         {0.0f, 0.0f, 0.0f, 0}},
        // Non-finite inputs in held lanes.
        {{0.9f, 0.9f, inf, 10},
         {-0.2f, -0.2f, -inf, 33},
         {0.9f, 0.9f, nan, 63},
         {-0.2f, nan, -0.2f, 1}},
    };
    followCases(cases, static_cast<int>(sizeof cases / sizeof cases[0]));
}

// Followers of small controls stay between the crossover and 0, where two groups side by side
// take a shorter path: levels that stay there for many blocks, that start exactly at 0.5 or at
// 0, that leave it in the middle of a block (above the crossover, below 0: the block then runs
// the general way), and non-finite inputs there.
TEST(VactrolFollower, LanesBetweenTheCrossoverAndZeroFollowAsEachAlone)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const HeldLane cases[][4] = {
        // Staying inside, from its edges too.
        {{0.1f, 0.1f, 0.1f, 0},
         {0.5f, 0.3f, 0.3f, 0},
         {0.0f, 0.2f, 0.2f, 0},
         {0.24f, 0.05f, 0.05f, 0}},
        // Rising above the crossover, falling below 0.
        {{0.1f, 0.1f, 0.9f, 30},
         {0.2f, 0.2f, 0.2f, 0},
         {0.3f, 0.3f, -0.4f, 5},
         {0.1f, 0.1f, 0.1f, 0}},
        // Settling at 0 from above: the dither takes the level just below 0 now and then.
        {{0.05f, 0.0f, 0.0f, 0},
         {1e-7f, 0.0f, 0.0f, 0},
         {0.1f, 0.1f, 0.1f, 0},
         {0.2f, 0.2f, 0.2f, 0}},
        // One lane above from the start.
        {{0.1f, 0.1f, 0.1f, 0},
         {0.7f, 0.7f, 0.7f, 0},
         {0.2f, 0.2f, 0.2f, 0},
         {0.3f, 0.3f, 0.3f, 0}},
        // Non-finite inputs inside.
        {{0.1f, 0.1f, nan, 10},
         {0.2f, 0.2f, inf, 40},
         {0.3f, -inf, 0.3f, 1},
         {0.2f, 0.2f, 0.2f, 0}},
    };
    followCases(cases, static_cast<int>(sizeof cases / sizeof cases[0]));
}

} // namespace
