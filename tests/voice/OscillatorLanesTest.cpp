// The oscillator's parts in lanes and in vectors against the sample-by-sample forms: the
// decimator and the one-pole run side by side, and filters that share one loop (one-pole with
// biquad, decimator with biquad, both inside the followers' loop), must leave every filter and
// follower the samples and state it gets alone; the noise's, the sine's and the shaper's vector
// paths and the quarter delay must give what one sample after another gives; and up to four
// oscillators with their own settings, changed mid-run, must each sound as they do alone. A settled
// glide's block, made once, must stay what the glide gives. The eight-lane loops must give the
// four-lane loops' bits.
#include "core/Filters.h"
#include "core/HalfBandFilter.h"
#include "core/Lanes.h"
#include "core/LinearGlide.h"
#include "core/MathUtils.h"
#include "core/Noise.h"
#include "core/VectorMath.h"
#include "support/LaneRuns.h"
#include "support/ProcHarness.h"
#include "support/SpecialFloats.h"
#include "voice/IntegerDelay.h"
#include "voice/SineGen.h"
#include "voice/SquareShaper.h"
#include "voice/VactrolFollower.h"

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

using ka::SignalBlock;
using velko::test::ProcHarness;

// Block n of lane k's test input: noise around a level of its own, with a NaN, an infinity and
// denormals in the lane and block named, so that every lane's state takes its own path.
SignalBlock laneInput(int k, int block, float level, float depth)
{
    SignalBlock b;
    uint32_t seed = static_cast<uint32_t>(7919 * block + 104729 * k + 1);
    for (int i = 0; i < SignalBlock::kSize; ++i)
        b[i] = level * static_cast<float>(k - 1) + depth * ka::stepNoise(seed);
    if (block == 3 && k == 1) b[20] = kNaN;
    if (block == 5 && k == 2) b[7] = kInf;
    if (block == 6 && k == 0)
        for (int i = 0; i < SignalBlock::kSize; i += 3) b[i] = kDenormal;
    return b;
}

void expectSameBits(const float* expected, const float* actual, int n, const std::string& what)
{
    for (int i = 0; i < n; ++i)
        ASSERT_EQ(soundBits(expected[i]), soundBits(actual[i])) << what << " sample " << i;
}

// The decimator's state, seen from outside: the next outputs for a few inputs.
std::vector<float> decimatorFuture(ka::HalfBandFilter f)
{
    std::vector<float> out;
    for (int i = 0; i < 4; ++i) out.push_back(f.process(0.25f * static_cast<float>(i), -0.5f));
    return out;
}

TEST(HalfBandFilterLanes, EachLaneDecimatesAsItsFilterAlone)
{
    for (int count = 1; count <= 4; ++count)
    {
        SCOPED_TRACE("lanes: " + std::to_string(count));
        ka::HalfBandFilter alone[4], side[4];
        for (int block = 0; block < 10; ++block)
        {
            SignalBlock in[4], outAlone[4], outSide[4];
            ka::HalfBandFilter* filters[4];
            const float* x[4];
            float* y[4];
            for (int k = 0; k < count; ++k)
            {
                in[k] = laneInput(k, block, 0.3f, 0.8f);
                for (int j = 0; j < SignalBlock::kSize / 2; ++j)
                    outAlone[k][j] = alone[k].process(in[k][2 * j], in[k][2 * j + 1]);
                filters[k] = &side[k];
                x[k] = in[k].v;
                y[k] = outSide[k].v;
            }
            ka::HalfBandFilter::processLanes(filters, x, y, SignalBlock::kSize / 2, count);
            for (int k = 0; k < count; ++k)
            {
                const std::string what =
                    "lane " + std::to_string(k) + " block " + std::to_string(block);
                expectSameBits(outAlone[k].v, outSide[k].v, SignalBlock::kSize / 2, what);
                const std::vector<float> a = decimatorFuture(alone[k]);
                const std::vector<float> b = decimatorFuture(side[k]);
                expectSameBits(a.data(), b.data(), 4, what + " state");
                if (HasFatalFailure()) return;
            }
            // A filter gone non-finite starts again in one lane only.
            if (block == 4)
            {
                alone[1].clear();
                side[1].clear();
            }
        }
    }
}

// The fold band-pass of one half runs in the decimator's loop of the half before: each lane of
// each must still get what its filter gives alone.
TEST(HalfBandFilterLanes, DecimatorsAndBiquadsInOneLoopEachAsAlone)
{
    for (int count = 1; count <= 4; ++count)
    {
        SCOPED_TRACE("lanes: " + std::to_string(count));
        ka::HalfBandFilter alone[4], side[4];
        ka::Biquad quadAlone[4], quadSide[4];
        for (int k = 0; k < 4; ++k)
        {
            const KASignal c = ka::bandpassCoeffs(0.01f + 0.7f * static_cast<float>(k), 0.3f);
            quadAlone[k].setCoeffs(c);
            quadSide[k].setCoeffs(c);
        }
        for (int block = 0; block < 10; ++block)
        {
            SignalBlock in[4], qIn[4], outAlone[4], outSide[4], qAlone[4], qSide[4];
            ka::HalfBandFilter* filters[4];
            ka::Biquad* quads[4];
            const float *x[4], *qx[4];
            float *y[4], *qy[4];
            for (int k = 0; k < count; ++k)
            {
                in[k] = laneInput(k, block, 0.3f, 0.8f);
                qIn[k] = laneInput(3 - k, block + 2, 0.1f, 1.0f);
                for (int j = 0; j < SignalBlock::kSize / 2; ++j)
                    outAlone[k][j] = alone[k].process(in[k][2 * j], in[k][2 * j + 1]);
                qAlone[k] = quadAlone[k](qIn[k]);
                filters[k] = &side[k];
                quads[k] = &quadSide[k];
                x[k] = in[k].v;
                y[k] = outSide[k].v;
                qx[k] = qIn[k].v;
                qy[k] = qSide[k].v;
            }
            ka::HalfBandFilter::processLanesWith(filters, x, y, SignalBlock::kSize / 2, quads, qx,
                                                 qy, count);
            for (int k = 0; k < count; ++k)
            {
                const std::string what =
                    "lane " + std::to_string(k) + " block " + std::to_string(block);
                expectSameBits(outAlone[k].v, outSide[k].v, SignalBlock::kSize / 2, what);
                expectSameBits(qAlone[k].v, qSide[k].v, SignalBlock::kSize, what + " biquad");
                const std::vector<float> a = decimatorFuture(alone[k]);
                const std::vector<float> b = decimatorFuture(side[k]);
                expectSameBits(a.data(), b.data(), 4, what + " state");
                const float qa[4] = {quadAlone[k].x1, quadAlone[k].x2, quadAlone[k].y1,
                                     quadAlone[k].y2};
                const float qb[4] = {quadSide[k].x1, quadSide[k].x2, quadSide[k].y1,
                                     quadSide[k].y2};
                expectSameBits(qa, qb, 4, what + " biquad state");
                if (HasFatalFailure()) return;
            }
            if (block == 4)
            {
                alone[1].clear();
                side[1].clear();
                quadAlone[0].clear();
                quadSide[0].clear();
            }
        }
    }
}

TEST(OnePoleLanes, EachLaneFiltersAsItsFilterAlone)
{
    const float poles[4] = {0.0f, 0.5f, 0.987f, -0.3f};
    for (int count = 1; count <= 4; ++count)
    {
        SCOPED_TRACE("lanes: " + std::to_string(count));
        ka::OnePole alone[4], side[4];
        for (int k = 0; k < 4; ++k)
        {
            alone[k].a0 = side[k].a0 = 1.0f - poles[k];
            alone[k].b1 = side[k].b1 = poles[k];
            alone[k].y1 = side[k].y1 = 0.1f * static_cast<float>(k);
        }
        for (int block = 0; block < 10; ++block)
        {
            SignalBlock in[4], outAlone[4], outSide[4];
            ka::OnePole* filters[4];
            const SignalBlock* x[4];
            SignalBlock* y[4];
            for (int k = 0; k < count; ++k)
            {
                in[k] = laneInput(k, block, 500.0f, 200.0f);
                outAlone[k] = alone[k](in[k]);
                filters[k] = &side[k];
                x[k] = &in[k];
                y[k] = &outSide[k];
            }
            ka::OnePole::filterLanes(filters, x, y, count);
            for (int k = 0; k < count; ++k)
            {
                const std::string what =
                    "lane " + std::to_string(k) + " block " + std::to_string(block);
                expectSameBits(outAlone[k].v, outSide[k].v, SignalBlock::kSize, what);
                EXPECT_EQ(soundBits(alone[k].y1), soundBits(side[k].y1)) << what;
                if (HasFatalFailure()) return;
            }
        }
    }
}

// The smoother and the noise low-pass share one loop: each lane of each must still get what its
// filter gives alone, whatever the other lanes and the other filter carry.
TEST(FilterLanesTogether, OnePolesAndBiquadsEachFilterAsAlone)
{
    const float poles[4] = {0.0f, 0.5f, 0.987f, -0.3f};
    const float corners[4] = {0.01f, 0.3f, 1.2f, 2.9f};
    for (int count = 1; count <= 4; ++count)
    {
        SCOPED_TRACE("lanes: " + std::to_string(count));
        ka::OnePole poleAlone[4], poleSide[4];
        ka::Biquad quadAlone[4], quadSide[4];
        for (int k = 0; k < 4; ++k)
        {
            poleAlone[k].a0 = poleSide[k].a0 = 1.0f - poles[k];
            poleAlone[k].b1 = poleSide[k].b1 = poles[k];
            poleAlone[k].y1 = poleSide[k].y1 = 0.1f * static_cast<float>(k);
            const KASignal c =
                k == 3 ? ka::bandpassCoeffs(corners[k], 0.3f) : ka::lopassCoeffs(corners[k], 1.0f);
            quadAlone[k].setCoeffs(c);
            quadSide[k].setCoeffs(c);
        }
        for (int block = 0; block < 10; ++block)
        {
            SignalBlock pIn[4], qIn[4], pAlone[4], qAlone[4], pSide[4], qSide[4];
            ka::OnePole* poleFilters[4];
            ka::Biquad* quadFilters[4];
            const SignalBlock *px[4], *qx[4];
            SignalBlock *py[4], *qy[4];
            for (int k = 0; k < count; ++k)
            {
                pIn[k] = laneInput(k, block, 500.0f, 200.0f);
                qIn[k] = laneInput(3 - k, block + 1, 0.2f, 1.0f);
                pAlone[k] = poleAlone[k](pIn[k]);
                qAlone[k] = quadAlone[k](qIn[k]);
                poleFilters[k] = &poleSide[k];
                quadFilters[k] = &quadSide[k];
                px[k] = &pIn[k];
                qx[k] = &qIn[k];
                py[k] = &pSide[k];
                qy[k] = &qSide[k];
            }
            ka::filterLanesTogether(poleFilters, px, py, quadFilters, qx, qy, count);
            for (int k = 0; k < count; ++k)
            {
                const std::string what =
                    "lane " + std::to_string(k) + " block " + std::to_string(block);
                expectSameBits(pAlone[k].v, pSide[k].v, SignalBlock::kSize, what + " one-pole");
                expectSameBits(qAlone[k].v, qSide[k].v, SignalBlock::kSize, what + " biquad");
                EXPECT_EQ(soundBits(poleAlone[k].y1), soundBits(poleSide[k].y1)) << what;
                const float a[4] = {quadAlone[k].x1, quadAlone[k].x2, quadAlone[k].y1,
                                    quadAlone[k].y2};
                const float b[4] = {quadSide[k].x1, quadSide[k].x2, quadSide[k].y1, quadSide[k].y2};
                expectSameBits(a, b, 4, what + " biquad state");
                if (HasFatalFailure()) return;
            }
            // A biquad gone non-finite starts again in one lane only.
            if (block == 5 && count > 2)
            {
                quadAlone[2].clear();
                quadSide[2].clear();
            }
        }
    }
}

#if VELKO_SSE2
TEST(NoiseRun, GivesTheOneStepRecurrenceFourAtATime)
{
    for (uint32_t start : {0u, 1u, 12345u, 0x7FFFFFFFu, 0xFFFFFFFFu})
        for (int count : {4, 8, 64})
        {
            SCOPED_TRACE(std::to_string(start) + ", " + std::to_string(count));
            uint32_t one = start, four = start;
            float expected[64], actual[64];
            for (int i = 0; i < count; ++i) expected[i] = ka::stepNoise(one);
            ka::lanes::noiseRun(four, actual, count);
            expectSameBits(expected, actual, count, "value");
            EXPECT_EQ(one, four);
        }
}

// The smoother and the noise low-pass run inside the followers' loop: every follower, one-pole
// and biquad lane must get what it gets alone, whichever step the followers' coefficients allow
// (time scales of 0, negative, huge make the slower laws run), and whether the followers' levels
// range widely, stay between the crossover and 0 (where they take a shorter path) or leave that
// range now and then (where the followers run again, the filters not).
TEST(FilterPairInFollowerLoop, FollowersAndFiltersEachAsAlone)
{
    const float scales[3][4] = {
        {1.0f, 1.0f, 1.0f, 1.0f}, {1.0f, 0.0f, -1.0f, 3.0f}, {0.5f, 1.0e30f, 1.0f, -0.05f}};
    // The followers' inputs: laneInput's level and depth, and an offset.
    const struct
    {
        float level, depth, offset;
    } ranges[] = {{0.3f, 0.5f, 0.0f}, {0.08f, 0.02f, 0.15f}, {0.1f, 0.12f, 0.2f}};
    for (const auto& range : ranges)
        for (const auto& scale : scales)
            for (int count = 1; count <= 4; ++count)
            {
                SCOPED_TRACE("lanes: " + std::to_string(count) + " scale " +
                             std::to_string(scale[1]) + " offset " + std::to_string(range.offset));
                ka::VactrolFollower alone[2][4], side[2][4];
                ka::OnePole poleAlone[4], poleSide[4];
                ka::Biquad quadAlone[4], quadSide[4];
                for (int k = 0; k < 4; ++k)
                {
                    for (int g = 0; g < 2; ++g)
                        for (ka::VactrolFollower* f : {&alone[g][k], &side[g][k]})
                        {
                            f->setTimeScale(g == 0 ? scale[k] : 1.0f);
                            f->setInverseSampleRate(1.0f / 48000.0f);
                            f->setTimes();
                            f->setState(0.2f * static_cast<float>(k + g));
                        }
                    poleAlone[k].a0 = poleSide[k].a0 = 0.1f * static_cast<float>(k + 1);
                    poleAlone[k].b1 = poleSide[k].b1 = 1.0f - 0.1f * static_cast<float>(k + 1);
                    const KASignal c = ka::lopassCoeffs(0.05f + 0.6f * static_cast<float>(k), 1.0f);
                    quadAlone[k].setCoeffs(c);
                    quadSide[k].setCoeffs(c);
                }
                uint32_t noise = 17u;
                for (int block = 0; block < 8; ++block)
                {
                    SignalBlock in[2][4], expected[2][4], out[2][4];
                    SignalBlock pIn[4], qIn[4], pAlone[4], qAlone[4], pSide[4], qSide[4];
                    uint32_t seeds[2][4];
                    ka::globalNoise().seed = noise;
                    for (int k = 0; k < count; ++k)
                    {
                        for (int g = 0; g < 2; ++g)
                        {
                            in[g][k] = laneInput((k + g) % 4, block, range.level, range.depth);
                            for (float& x : in[g][k].v) x += range.offset;
                            seeds[g][k] = ka::globalNoise().seed;
                            expected[g][k] = alone[g][k](in[g][k]);
                        }
                        pIn[k] = laneInput(k, block + 3, 400.0f, 100.0f);
                        qIn[k] = laneInput(3 - k, block + 1, 0.2f, 1.0f);
                        pAlone[k] = poleAlone[k](pIn[k]);
                        qAlone[k] = quadAlone[k](qIn[k]);
                    }
                    noise = ka::globalNoise().seed;

                    ka::VactrolFollower* followers[2][4];
                    const SignalBlock* ins[2][4];
                    SignalBlock* outs[2][4];
                    ka::OnePole* poles[4];
                    ka::Biquad* quads[4];
                    const SignalBlock *px[4], *qx[4];
                    SignalBlock *py[4], *qy[4];
                    for (int k = 0; k < count; ++k)
                    {
                        for (int g = 0; g < 2; ++g)
                        {
                            followers[g][k] = &side[g][k];
                            ins[g][k] = &in[g][k];
                            outs[g][k] = &out[g][k];
                        }
                        poles[k] = &poleSide[k];
                        quads[k] = &quadSide[k];
                        px[k] = &pIn[k];
                        qx[k] = &qIn[k];
                        py[k] = &pSide[k];
                        qy[k] = &qSide[k];
                    }
                    ka::FilterPairLanes pair(poles, px, py, quads, qx, qy, count);
                    ka::VactrolFollower::followLanes({followers[0], ins[0], outs[0], seeds[0]},
                                                     {followers[1], ins[1], outs[1], seeds[1]},
                                                     count, pair);
                    pair.finish();
                    for (int k = 0; k < count; ++k)
                    {
                        const std::string what =
                            "lane " + std::to_string(k) + " block " + std::to_string(block);
                        for (int g = 0; g < 2; ++g)
                        {
                            expectSameBits(expected[g][k].v, out[g][k].v, SignalBlock::kSize,
                                           what + " follower " + std::to_string(g));
                            EXPECT_EQ(soundBits(alone[g][k].getState()),
                                      soundBits(side[g][k].getState()))
                                << what;
                        }
                        expectSameBits(pAlone[k].v, pSide[k].v, SignalBlock::kSize,
                                       what + " one-pole");
                        expectSameBits(qAlone[k].v, qSide[k].v, SignalBlock::kSize,
                                       what + " biquad");
                        EXPECT_EQ(soundBits(poleAlone[k].y1), soundBits(poleSide[k].y1)) << what;
                        const float a[4] = {quadAlone[k].x1, quadAlone[k].x2, quadAlone[k].y1,
                                            quadAlone[k].y2};
                        const float b[4] = {quadSide[k].x1, quadSide[k].x2, quadSide[k].y1,
                                            quadSide[k].y2};
                        expectSameBits(a, b, 4, what + " biquad state");
                        if (HasFatalFailure()) return;
                    }
                }
            }
}
#endif

// A NaN frequency sends the sine's whole block down the sample-by-sample path, moving the phase
// by nothing; a frequency of 0 does the same on the vector path. So a block ending in 0 Hz and
// the same block ending in NaN must agree on every other sample and on the phase after it.
TEST(SineGenPaths, VectorPathGivesTheSampleBySamplePhasesAndShape)
{
    const struct
    {
        const char* name;
        uint32_t startPhase;
        float low, high; // frequencies of the block, Hz at a scale of 1 / 44100
    } cases[] = {
        {"audio band", ka::SineGen::kStartPhase, 20.0f, 5000.0f},
        {"near the top of the increment", 0x7FFFFFF0u, 21000.0f, 22049.0f},
        {"backwards across zero", 0x00000010u, -22049.0f, -10.0f},
        {"both ways", 0xFFFFFFFFu, -15000.0f, 15000.0f},
        {"above the mute", 0x40000000u, 17000.0f, 19000.0f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ka::SineGen vector, serial;
        for (ka::SineGen* g : {&vector, &serial})
        {
            g->setFrequencyScale(1.0f / 44100.0f);
            g->setPhase(c.startPhase);
        }
        for (int block = 0; block < 8; ++block)
        {
            SignalBlock f;
            uint32_t seed = static_cast<uint32_t>(block + 1);
            for (int i = 0; i < SignalBlock::kSize; ++i)
                f[i] = c.low + (c.high - c.low) * (0.5f + 0.5f * ka::stepNoise(seed));
            SignalBlock g = f;
            f[SignalBlock::kSize - 1] = 0.0f;
            g[SignalBlock::kSize - 1] = kNaN;
            const SignalBlock a = vector(f);
            const SignalBlock b = serial(g);
            expectSameBits(a.v, b.v, SignalBlock::kSize - 1, "block " + std::to_string(block));
            ASSERT_EQ(vector.getPhase(), serial.getPhase()) << "block " << block;
        }
    }
}

// The shaper's reading as its curves define it: each row read twice by linear interpolation
// between its points, the two rows around the curve position blended.
float shapedByDefinition(const ka::SquareShaperTable& table, float position, float x)
{
    const int r = static_cast<int>(position);
    const float f = position - static_cast<float>(r);
    auto read = [&](int row, float a)
    {
        const float p = (a + 1.0f) * 31.5f;
        float c = p > 0.0f ? p : 0.0f;
        c = c < 62.0f ? c : 62.0f;
        const int j = static_cast<int>(c);
        return table.getRow(row)[j] + table.getSlopes(row)[j] * (p - static_cast<float>(j));
    };
    float a = x > -1.0f ? x : -1.0f;
    a = a < 1.0f ? a : 1.0f;
    const float v0 = read(r, read(r, a));
    const float v1 = read(r + 1, read(r + 1, a));
    return v0 + (v1 - v0) * f;
}

TEST(SquareShaperPaths, EverySampleIsTheCurvesReadTwiceAndBlended)
{
    const ka::SquareShaperTable* table = ka::SquareShaperTable::instance();
    ASSERT_NE(table, nullptr);
    ka::SquareShaper shaper;
    shaper.setRateLimit(96000.0f);
    // From the straight line through blends of neighbours to the squarest curve.
    for (float bandwidth : {20000.0f, 9000.0f, 3000.0f, 1234.5f, 400.0f, 100.0f, 1.0f, kNaN})
    {
        SCOPED_TRACE(bandwidth);
        const float position = shaper.curvePosition(bandwidth);
        for (int block = 0; block < 4; ++block)
        {
            SignalBlock in;
            uint32_t seed = static_cast<uint32_t>(31 * block + 5);
            for (int i = 0; i < SignalBlock::kSize; ++i) in[i] = 1.2f * ka::stepNoise(seed);
            in[0] = -1.0f;
            in[1] = 1.0f;
            in[2] = kNaN;
            in[3] = kInf;
            in[4] = -kInf;
            in[5] = kDenormal;
            in[6] = 0.0f;
            const SignalBlock out = shaper(in, SignalBlock(bandwidth));
            // In place, as a caller that keeps its block may shape it.
            SignalBlock inPlace = in;
            shaper.shape(inPlace, SignalBlock(bandwidth), inPlace);
            for (int i = 0; i < SignalBlock::kSize; ++i)
            {
                ASSERT_EQ(soundBits(shapedByDefinition(*table, position, in[i])), soundBits(out[i]))
                    << "block " << block << " sample " << i << " in " << in[i];
                ASSERT_EQ(soundBits(out[i]), soundBits(inPlace[i])) << "in place, sample " << i;
            }
        }
    }
}

// The delay as one sample after another: write, then read delay samples back.
class RingModel
{
public:
    RingModel(int length, float sampleRate)
        : ring_(static_cast<std::size_t>(length)), mask_(static_cast<uint32_t>(length - 1)),
          sampleRate_(sampleRate)
    {
    }
    void write(float x) { ring_[w_++ & mask_] = x; }
    float step(float x, float seconds)
    {
        ring_[w_ & mask_] = x;
        const uint32_t d = static_cast<uint32_t>(ka::saturatingFloatToInt(seconds * sampleRate_));
        const float y = ring_[(w_ - d) & mask_];
        ++w_;
        return y;
    }

private:
    std::vector<float> ring_;
    uint32_t mask_;
    uint32_t w_ = 0;
    float sampleRate_;
};

TEST(IntegerDelayPaths, ReadsWhatWritingAndReadingSampleBySampleReads)
{
    const float rate = 1000.0f;
    // Delays in samples, each block moving through them sample by sample: reads of the sample
    // just written, of older ones, of slots later samples of the block write (negative delays,
    // delays just short of the ring), past the ring, out of range and NaN.
    const struct
    {
        const char* name;
        std::vector<float> delays;
    } patterns[] = {
        {"behind", {0.0f, 1.0f, 5.0f, 63.0f, 64.0f, 100.0f}},
        {"ahead", {-1.0f, -2.0f, -30.0f, -63.0f, -64.0f, -65.0f}},
        {"just short of the ring", {127.0f, 126.0f, 120.0f, 65.0f, 255.0f, 250.0f}},
        {"past the ring", {1000.0f, 4097.0f, 70000.0f, 1e12f, -1e12f, kNaN, kInf}},
    };
    for (int length : {2, 32, 64, 128, 256, 1024})
        for (const auto& p : patterns)
        {
            SCOPED_TRACE(std::to_string(length) + " samples, " + p.name);
            ka::IntegerDelay delay;
            delay.setSampleRate(rate);
            ASSERT_TRUE(delay.setMaxTime(static_cast<float>(length) / rate));
            ASSERT_EQ(delay.getLength(), length);
            RingModel model(length, rate);
            uint32_t seed = 99;
            for (int block = 0; block < 12; ++block)
            {
                SignalBlock in, seconds;
                for (int i = 0; i < SignalBlock::kSize; ++i)
                {
                    in[i] = ka::stepNoise(seed);
                    // Constant over a block, or changing within it.
                    const std::size_t n = p.delays.size();
                    const std::size_t choice = block % 2 == 0
                                                   ? static_cast<std::size_t>(block / 2) % n
                                                   : static_cast<std::size_t>(i + block) % n;
                    seconds[i] = p.delays[choice] / rate;
                }
                const SignalBlock out = delay(in, seconds);
                for (int i = 0; i < SignalBlock::kSize; ++i)
                    ASSERT_EQ(soundBits(model.step(in[i], seconds[i])), soundBits(out[i]))
                        << "block " << block << " sample " << i;
            }
        }
}

TEST(IntegerDelayPaths, BlocksWrittenWithoutReadsLeaveTheRingAsReadingOnesDo)
{
    const float rate = 1000.0f;
    // Runs of written-only blocks between read ones: the reads after them reach into what the
    // writes left, at a delay steady over a block or changing within it.
    for (int length : {2, 32, 64, 128, 1024})
    {
        SCOPED_TRACE(std::to_string(length) + " samples");
        ka::IntegerDelay delay;
        delay.setSampleRate(rate);
        ASSERT_TRUE(delay.setMaxTime(static_cast<float>(length) / rate));
        RingModel model(length, rate);
        uint32_t seed = 5;
        for (int block = 0; block < 24; ++block)
        {
            SignalBlock in, seconds;
            for (int i = 0; i < SignalBlock::kSize; ++i)
            {
                in[i] = ka::stepNoise(seed);
                const float back = block % 4 == 1 ? static_cast<float>((i * 37 + block) % 200)
                                                  : static_cast<float>(block * 13 % 150);
                seconds[i] = back / rate;
            }
            if (block % 3 != 1)
            {
                delay.write(in);
                for (int i = 0; i < SignalBlock::kSize; ++i) model.write(in[i]);
                continue;
            }
            const SignalBlock out = delay(in, seconds);
            for (int i = 0; i < SignalBlock::kSize; ++i)
                ASSERT_EQ(soundBits(model.step(in[i], seconds[i])), soundBits(out[i]))
                    << "block " << block << " sample " << i;
        }
    }
}

// Oscillators with settings of their own, changed mid-run, side by side against alone.
struct OscillatorSettings
{
    std::vector<std::pair<const char*, float>> start;
    // Vector -> settings made before it.
    std::vector<std::pair<int, std::vector<std::pair<const char*, float>>>> changes;
};

const OscillatorSettings kLaneSettings[4] = {
    // Plain FM; the tuning reference below 1 (440 Hz) and then set.
    {{{"index_knob_to_sig", 2.0f},
      {"pitch_ref_knob_to_sig", 110.0f},
      {"ratio_knob_to_sig", 1.5f},
      {"noise_knob_to_sig", 0.4f},
      {"carrier_out_knob_to_sig", 1.0f},
      {"master_tune", 0.0f}},
     {{4, {{"index_knob_to_sig", 6.0f}, {"master_tune", 432.0f}}},
      {6, {{"index_knob_to_sig", 6.0f}}}, // the same value again mid-glide
      {20, {{"ratio_knob_to_sig", -2.0f}}}}},
    // Folded, noisy, square-ish; the pitch through the exponential input.
    {{{"index_knob_to_sig", 0.5f},
      {"timbre_knob_to_sig", 0.8f},
      {"pitch_ref_knob_to_sig", 880.0f},
      {"pitch_exp_patcher_knob_to_sig", 1.0f},
      {"waveshape_knob_to_sig", -0.9f},
      {"noise_knob_to_sig", 0.7f},
      {"carrier_out_knob_to_sig", 0.8f},
      {"mod_out_knob_to_sig", 0.3f}},
     {{2, {{"waveshape_knob_to_sig", 0.9f}}}, {9, {{"timbre_knob_to_sig", kNaN}}}}},
    // A saw near the top of the band, its index at the limit.
    {{{"index_knob_to_sig", 11.0f},
      {"index_patcher_knob_to_sig", 1.0f},
      {"pitch_ref_knob_to_sig", 9000.0f},
      {"waveshape_knob_to_sig", 1.0f},
      {"offset_knob_to_sig", 300.0f},
      {"ratio_knob_to_sig", 1.0f},
      {"noise_knob_to_sig", 0.5f},
      {"mod_out_knob_to_sig", 0.5f},
      {"carrier_out_knob_to_sig", 1.0f}},
     {{12, {{"pitch_ref_knob_to_sig", 30.0f}, {"offset_knob_to_sig", -50.0f}}}}},
    // A negative and then a zero pitch: a quarter delay reading ahead and an infinite one.
    {{{"index_knob_to_sig", 1.0f},
      {"pitch_ref_knob_to_sig", -200.0f},
      {"pitch_lin_patcher_knob_to_sig", 1.0f},
      {"timbre_knob_to_sig", 0.3f},
      {"ratio_knob_to_sig", 0.5f},
      {"noise_patcher_knob_to_sig", 0.6f},
      {"carrier_out_knob_to_sig", 1.0f},
      {"mod_out_knob_to_sig", 1.0f}},
     {{7, {{"pitch_ref_knob_to_sig", 0.0f}}}, {15, {{"pitch_ref_knob_to_sig", 4000.0f}}}}},
};

const char* const kOscillatorInputs[] = {"index", "timbre", "pitch_exp", "pitch_lin", "noise"};

struct Oscillators
{
    std::vector<std::unique_ptr<ProcHarness>> procs;
    std::vector<std::vector<KASignal*>> inputs;
};

Oscillators makeOscillators(int count)
{
    Oscillators o;
    for (int k = 0; k < count; ++k)
    {
        auto h = std::make_unique<ProcHarness>("velko_oscillator", 48000.0f);
        EXPECT_TRUE(h->ok());
        for (const auto& s : kLaneSettings[k].start) h->setParam(s.first, KAProperty(s.second));
        std::vector<KASignal*> signals;
        for (const char* name : kOscillatorInputs) signals.push_back(&h->connect(name));
        EXPECT_EQ(h->prepare(), 0);
        o.procs.push_back(std::move(h));
        o.inputs.push_back(signals);
    }
    return o;
}

void prepareVector(Oscillators& o, int vector)
{
    for (std::size_t k = 0; k < o.procs.size(); ++k)
    {
        for (const auto& change : kLaneSettings[k].changes)
            if (change.first == vector)
                for (const auto& s : change.second)
                    o.procs[k]->setParam(s.first, KAProperty(s.second));
        for (std::size_t j = 0; j < o.inputs[k].size(); ++j)
        {
            const SignalBlock b = laneInput(static_cast<int>(k), vector + 11 * static_cast<int>(j),
                                            0.2f, j == 0 ? 1.5f : 0.3f);
            b.store(o.inputs[k][j]->getData());
        }
    }
}

// The oscillators one after another from the shared noise state noise, each one's state into
// seeds; returns the state they leave.
uint32_t runOneByOne(Oscillators& o, uint32_t noise, uint32_t* seeds)
{
    return velko::test::runOneByOne(noise, static_cast<int>(o.procs.size()), seeds,
                                    [&](int k)
                                    { o.procs[static_cast<std::size_t>(k)]->proc().process(); });
}

// The oscillators side by side, from those states.
void runSideBySide(Oscillators& o, const uint32_t* seeds)
{
    KAProc* procs[KAProc::kMaxLanes];
    for (std::size_t k = 0; k < o.procs.size(); ++k) procs[k] = &o.procs[k]->proc();
    procs[0]->processLanes(procs, seeds, static_cast<int>(o.procs.size()));
}

// Every output of every oscillator of actual has the bits of expected's.
void expectSameOutputs(Oscillators& expected, Oscillators& actual, int vector)
{
    for (std::size_t k = 0; k < expected.procs.size(); ++k)
    {
        ProcHarness& a = *expected.procs[k];
        ProcHarness& b = *actual.procs[k];
        for (int port = 1; port <= a.proc().getNumOutputs(); ++port)
        {
            expectSameBits(a.outputSignal(port).getData(), b.outputSignal(port).getData(),
                           SignalBlock::kSize,
                           "lane " + std::to_string(k) + " port " + std::to_string(port) +
                               " vector " + std::to_string(vector));
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
}

TEST(OscillatorLanes, OscillatorsWithTheirOwnSettingsSoundAsAlone)
{
    for (int count = 1; count <= 4; ++count)
    {
        SCOPED_TRACE("lanes: " + std::to_string(count));
        Oscillators alone = makeOscillators(count);
        Oscillators side = makeOscillators(count);
        uint32_t noise = 777u;
        for (int vector = 0; vector < 30; ++vector)
        {
            prepareVector(alone, vector);
            prepareVector(side, vector);
            uint32_t seeds[KAProc::kMaxLanes];
            noise = runOneByOne(alone, noise, seeds);
            runSideBySide(side, seeds);
            expectSameOutputs(alone, side, vector);
            if (HasFatalFailure()) return;
        }
    }
}

// The oscillators side by side with the eight-lane loops (AVX-512 forbidden) and with the widest
// loops the processor has, against each alone with the four-lane loops only: every output the
// same bits, through the settings' changes (a NaN timbre, pitches of 0 and below, waveshapes of 0
// and either sign).
TEST(OscillatorLanes, WidestLoopsSoundAsFourLaneOnes)
{
    const velko::test::AllowEveryInstructionSet allowAgain;
    constexpr int kCount = 4;
    Oscillators four = makeOscillators(kCount);
    Oscillators eight = makeOscillators(kCount);
    Oscillators widest = makeOscillators(kCount);
    uint32_t noise = 4711u;
    for (int vector = 0; vector < 30; ++vector)
    {
        prepareVector(four, vector);
        prepareVector(eight, vector);
        prepareVector(widest, vector);
        uint32_t seeds[KAProc::kMaxLanes];
        ka::allowAvx2(false);
        noise = runOneByOne(four, noise, seeds);
        ka::allowAvx2(true);
        ka::allowWideRegisters(false);
        runSideBySide(eight, seeds);
        ka::allowWideRegisters(true);
        runSideBySide(widest, seeds);
        expectSameOutputs(four, eight, vector);
        expectSameOutputs(four, widest, vector);
        if (HasFatalFailure()) return;
    }
}

// With nothing at the ratio input, the published ratio is the ratio knob's glide itself: it must
// follow a glide driven by the same changes through every glide, restart and settled stretch.
TEST(OscillatorGlides, PublishedKnobFollowsItsGlideThroughChanges)
{
    const std::vector<std::pair<int, float>> changes = {
        {0, 1.0f},   {3, 2.5f},  {5, 2.5f}, // the same value mid-glide starts it again
        {20, 2.5f},                         // the same value once settled changes nothing
        {25, -3.0f}, {40, kNaN}, {45, 1.0f}, {46, 0.0f},
    };
    ProcHarness h("velko_oscillator", 48000.0f);
    ASSERT_TRUE(h.ok());
    ASSERT_EQ(h.prepare(), 0);
    ka::LinearGlide reference;
    reference.setSampleRate(48000.0f);
    reference.setGlideTime(0.01f);
    std::size_t next = 0;
    for (int vector = 0; vector < 70; ++vector)
    {
        if (next < changes.size() && changes[next].first == vector)
        {
            const float v = changes[next].second;
            h.setParam("ratio_knob_to_sig", KAProperty(v));
            if (!(v == reference.getLastValue())) reference.setTarget(v);
            ++next;
        }
        h.proc().process();
        const SignalBlock expected = reference();
        expectSameBits(expected.v, h.outputSignal(3).getData(), SignalBlock::kSize,
                       "vector " + std::to_string(vector));
        if (HasFatalFailure()) return;
    }
}

// Where the processor has AVX2, the cosine of a phase, the sine generator and the square shaper
// take eight lanes at a time (the cosine sixteen where it has AVX-512); with it forbidden they
// take four. All must give the same bits (and the same phase), for inputs in range, beyond the
// curves, and with NaN, infinities and denormals (which send the sine generator down its
// sample-by-sample path).
TEST(WideLanePaths, EightAndFourLanesGiveTheSameBits)
{
    const velko::test::AllowEveryInstructionSet allowAgain;
    SignalBlock noise, wide, special;
    uint32_t seed = 4242;
    for (int i = 0; i < SignalBlock::kSize; ++i)
    {
        noise[i] = 0.999f * ka::stepNoise(seed);
        wide[i] = 3.0f * ka::stepNoise(seed);
        special[i] = noise[i];
    }
    const float specials[] = {kNaN, kInf, -kInf, kDenormal, -kDenormal, 1e30f, -0.0f, 1.0f};
    for (int n = 0; n < 8; ++n) special[7 * n + 3] = specials[n];
    const struct
    {
        const char* name;
        SignalBlock x;
    } cases[] = {{"noise", noise}, {"beyond the curves", wide}, {"special values", special}};
    struct Outputs
    {
        SignalBlock cosine, sine, shaped[3];
        uint32_t phase;
    };
    const float bandwidths[3] = {40.0f, 2500.0f, 30000.0f};
    // 0: four lanes; 1: eight (AVX-512 forbidden); 2: the widest the processor has.
    auto run = [&](int width, const SignalBlock& x)
    {
        ka::allowAvx2(width > 0);
        ka::allowWideRegisters(width > 1);
        Outputs o;
        ka::cosOfPhase(x, o.cosine);
        ka::SineGen sine;
        sine.setFrequencyScale(1.0f / 48000.0f);
        sine.setPhase(0x9E3779B9u);
        SignalBlock frequency;
        for (int i = 0; i < SignalBlock::kSize; ++i) frequency[i] = 12000.0f * x[i];
        sine.run(frequency, o.sine);
        o.phase = sine.getPhase();
        ka::SquareShaper shaper;
        shaper.setRateLimit(96000.0f);
        for (int b = 0; b < 3; ++b) shaper.shape(x, bandwidths[b], o.shaped[b]);
        return o;
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Outputs four = run(0, c.x);
        for (int width = 1; width <= 2; ++width)
        {
            SCOPED_TRACE(width == 1 ? "eight lanes" : "widest");
            const Outputs eight = run(width, c.x);
            expectSameBits(four.cosine.v, eight.cosine.v, SignalBlock::kSize, "cosine");
            expectSameBits(four.sine.v, eight.sine.v, SignalBlock::kSize, "sine");
            EXPECT_EQ(four.phase, eight.phase);
            for (int b = 0; b < 3; ++b)
                expectSameBits(four.shaped[b].v, eight.shaped[b].v, SignalBlock::kSize,
                               "shaped at " + std::to_string(bandwidths[b]) + " Hz");
            if (HasFatalFailure()) return;
        }
    }
}

} // namespace
