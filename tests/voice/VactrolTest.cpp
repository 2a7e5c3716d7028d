// Tests of the "vactrol" proc: its coefficients for each decay and sample rate, the attack and
// the two-stage release, its noise, and recovery from non-finite levels.
#include "voice/Vactrol.h"

#include "core/Noise.h"
#include "support/ProcHarness.h"
#include "support/SpecialFloats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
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
