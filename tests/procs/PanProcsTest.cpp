// Tests of the pan procs: the linear law and the stereo curves once settled, the smoothed first
// sample after a jump at several rates, clamping, and recovery from a NaN control.
#include "procs/PanProcs.h"

#include "support/ProcHarness.h"
#include "support/SpecialFloats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace
{

using velko::test::ProcHarness;

// A varied test signal.
std::vector<float> signal(std::size_t length, float scale = 1.0f)
{
    std::vector<float> s(length);
    for (std::size_t n = 0; n < length; ++n)
        s[n] = scale * std::sin(0.05f * static_cast<float>(n) + 0.3f);
    return s;
}

TEST(PanProc, SettledPositionsFollowTheLinearLaw)
{
    const struct
    {
        const char* what;
        float pan;
        float left, right; // gains once the smoother has settled
    } cases[] = {
        {"hard right", 1, 0, 1},       {"hard left", -1, 1, 0},
        {"centre", 0, 0.5f, 0.5f},     {"3 clamps to 1", 3, 0, 1},
        {"-7 clamps to -1", -7, 1, 0}, {"half right", 0.5f, 0.25f, 0.75f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ProcHarness h("pan", 48000.0f);
        ASSERT_TRUE(h.ok());
        const std::vector<float> x = signal(64 * 20);
        h.feed("in", x);
        h.feedConstant("pan", c.pan);
        ASSERT_EQ(h.prepare(), 0);
        h.run(20);
        const std::vector<float>& left = h.output("out_l");
        const std::vector<float>& right = h.output("out_r");
        for (std::size_t n = 64 * 10; n < x.size(); ++n)
        {
            ASSERT_NEAR(left[n], c.left * x[n], 1e-6f) << n;
            ASSERT_NEAR(right[n], c.right * x[n], 1e-6f) << n;
        }
    }
}

TEST(PanProc, OutputsAlwaysAddUpToTheInput)
{
    ProcHarness h("pan");
    ASSERT_TRUE(h.ok());
    const std::vector<float> x = signal(64 * 4);
    h.feed("in", x);
    h.feed("pan", signal(64 * 4, 1.5f));
    ASSERT_EQ(h.prepare(), 0);
    h.run(4);
    for (std::size_t n = 0; n < x.size(); ++n)
        ASSERT_NEAR(h.output("out_l")[n] + h.output("out_r")[n], x[n], 1e-6f) << n;
}

TEST(PanProc, AJumpIsSmoothedByA500HzOnePole)
{
    // From the centre, the first sample after the control jumps to 1 moves by 1 - a of the way.
    const struct
    {
        float rate;
        float expected; // 0.5 + 0.5 (1 - a), a = exp(-2 pi 500 / truncated rate)
    } cases[] = {
        {44100.0f, 0.534379851f},
        {48000.0f, 0.531676989f},
        {44100.5f, 0.534379851f}, // the rate is truncated to whole samples per second
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.rate);
        ProcHarness h("pan", c.rate);
        ASSERT_TRUE(h.ok());
        h.feedConstant("in", 1.0f);
        h.feedConstant("pan", 1.0f);
        ASSERT_EQ(h.prepare(), 0);
        h.run(1);
        EXPECT_NEAR(h.output("out_r")[0], c.expected, 2e-6f);
        EXPECT_NEAR(h.output("out_l")[0], 1.0f - c.expected, 2e-6f);
        // Still on its way after one sample, monotonically.
        EXPECT_GT(h.output("out_r")[1], h.output("out_r")[0]);
        const KABiquad& s = static_cast<KAProcPan&>(h.proc()).getSmoother();
        EXPECT_EQ(s.b1, 0.0f);
        EXPECT_EQ(s.b2, 0.0f);
        EXPECT_EQ(s.c2, 0.0f);
        EXPECT_NEAR(s.b0 + s.c1, 1.0f, 1e-6f);
    }
}

TEST(PanProc, ANaNControlDoesNotLeaveTheSmootherStuck)
{
    ProcHarness h("pan");
    ASSERT_TRUE(h.ok());
    h.feedConstant("in", 1.0f);
    KASignal& pan = h.connect("pan");
    ASSERT_EQ(h.prepare(), 0);
    pan.fill(kNaN);
    h.run(1);
    pan.fill(-1.0f);
    h.run(30);
    const std::vector<float>& left = h.output("out_l");
    for (std::size_t n = 64; n < left.size(); ++n) ASSERT_TRUE(std::isfinite(left[n])) << n;
    EXPECT_NEAR(left.back(), 1.0f, 1e-6f);
}

TEST(PanProc, MarkedControlsInLanesGiveWhatTheirSamplesGive)
{
    // Four pans side by side, their controls held (clamped or not, NaN once) and marked settled
    // in one run, the same samples unmarked in the other: the outputs agree bit for bit, through
    // the glide to each held value and the vectors that keep it.
    const float held[][4] = {
        {0.25f, -2.0f, 1.0f, 0.0f},
        {0.25f, -2.0f, kNaN, -0.5f},
        {-0.75f, -2.0f, 0.5f, -0.5f},
    };
    std::vector<std::unique_ptr<ProcHarness>> runs[2];
    std::vector<KASignal*> controls[2];
    for (int r = 0; r < 2; ++r)
        for (int k = 0; k < 4; ++k)
        {
            auto h = std::make_unique<ProcHarness>("pan", 48000.0f);
            KASignal& x = h->connect("in");
            for (int i = 0; i < 64; ++i) x(i) = 0.5f + 0.01f * float(i + k);
            controls[r].push_back(&h->connect("pan"));
            ASSERT_EQ(h->prepare(), 0);
            runs[r].push_back(std::move(h));
        }
    for (int vector = 0; vector < 90; ++vector)
    {
        SCOPED_TRACE(vector);
        const float* values = held[vector / 30];
        KAProc* procs[2][4];
        for (int r = 0; r < 2; ++r)
        {
            for (int k = 0; k < 4; ++k)
            {
                KASignal& c = *controls[r][static_cast<std::size_t>(k)];
                c.fill(values[k]);
                if (r == 0) c.markSettled(values[k]);
                procs[r][k] = &runs[r][static_cast<std::size_t>(k)]->proc();
            }
            procs[r][0]->processLanes(procs[r], nullptr, 4);
        }
        for (int k = 0; k < 4; ++k)
            for (int port = 1; port <= 2; ++port)
            {
                const KASignal& a = runs[0][static_cast<std::size_t>(k)]->outputSignal(port);
                const KASignal& b = runs[1][static_cast<std::size_t>(k)]->outputSignal(port);
                for (int i = 0; i < 64; ++i)
                    ASSERT_EQ(soundBits(a(i)), soundBits(b(i)))
                        << "pan " << k << " port " << port << " sample " << i;
            }
    }
}

TEST(StereoPanProc, CurvesMoveThePair)
{
    const struct
    {
        const char* what;
        float pan;
        // out_l = ll in_l + rl in_r, out_r = lr in_l + rr in_r once settled
        float ll, rl, lr, rr;
    } cases[] = {
        {"pan -1: in_r alone, on the left", -1, 0, 1, 0, 0},
        {"pan 0: the pair unchanged", 0, 1, 0, 0, 1},
        {"pan +1: in_l alone, on the right", 1, 0, 0, 1, 0},
        {"pan -0.5: halfway", -0.5f, 0.5f, 0.5f, 0, 0.5f},
        {"pan 0.5: halfway", 0.5f, 0.5f, 0, 0.5f, 0.5f},
        {"pan 4 behaves as +1", 4, 0, 0, 1, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ProcHarness h("stereo_pan", 48000.0f);
        ASSERT_TRUE(h.ok());
        const std::vector<float> l = signal(64 * 20);
        const std::vector<float> r = signal(64 * 20, -0.3f);
        h.feed("in_l", l);
        h.feed("in_r", r);
        h.feedConstant("pan", c.pan);
        ASSERT_EQ(h.prepare(), 0);
        h.run(20);
        for (std::size_t n = 64 * 10; n < l.size(); ++n)
        {
            ASSERT_NEAR(h.output("out_l")[n], c.ll * l[n] + c.rl * r[n], 2e-6f) << n;
            ASSERT_NEAR(h.output("out_r")[n], c.lr * l[n] + c.rr * r[n], 2e-6f) << n;
        }
    }
}

TEST(StereoPanProc, ANewProcStartsFromTheCentre)
{
    ProcHarness h("stereo_pan", 44100.0f);
    ASSERT_TRUE(h.ok());
    h.feedConstant("in_l", 1.0f);
    h.feedConstant("in_r", 2.0f);
    h.feedConstant("pan", 1.0f);
    ASSERT_EQ(h.prepare(), 0);
    h.run(1);
    // t = 0.534379851 on the first sample: C(t) = 2 t - 1 of in_l on the right, D(t) = 2 - 2 t
    // of in_r.
    const float t = 0.534379851f;
    EXPECT_NEAR(h.output("out_r")[0], (2 * t - 1) * 1.0f + (2 - 2 * t) * 2.0f, 4e-6f);
    EXPECT_NEAR(h.output("out_l")[0], (2 - 2 * t) * 1.0f, 4e-6f);
}

} // namespace
