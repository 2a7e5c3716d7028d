// Tests of the envelope: the stage timings at 48 kHz, velocity, retriggers, a gate that ends in
// the delay stage or on the very sample the delay completes, the free-running repeat, the input
// limits, and recovery from NaN inputs.
#include "procs/EnvelopeProc.h"

#include "support/ProcHarness.h"
#include "support/SpecialFloats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace
{

using velko::test::ProcHarness;

// One envelope case: constant time, level and velocity inputs, a gate that is high over
// [gateOn, gateOff) (no gate when gateOn < 0), and the samples to render.
struct EnvelopeCase
{
    float delay = 0, attack = 0.01f, decay = 0.01f, sustain = 0.5f, release = 0.01f, repeat = 0;
    float vel = 1;
    float xvel = 0, trigSelect = 0;
    long gateOn = 0, gateOff = 1L << 30;
    long samples = 64 * 40;
};

std::vector<float> gateSamples(const EnvelopeCase& r)
{
    std::vector<float> g(static_cast<std::size_t>(r.samples), 0.0f);
    if (r.gateOn >= 0)
        for (long i = r.gateOn; i < std::min(r.gateOff, r.samples); ++i)
            g[static_cast<std::size_t>(i)] = 1.0f;
    return g;
}

void setUp(ProcHarness& h, const EnvelopeCase& r)
{
    h.feed("in", gateSamples(r));
    h.feedConstant("delay", r.delay);
    h.feedConstant("attack", r.attack);
    h.feedConstant("decay", r.decay);
    h.feedConstant("sustain", r.sustain);
    h.feedConstant("release", r.release);
    h.feedConstant("repeat", r.repeat);
    h.feedConstant("vel", r.vel);
    if (r.xvel != 0) h.setParam("xvel", KAProperty(r.xvel));
    if (r.trigSelect != 0) h.setParam("trig_select", KAProperty(r.trigSelect));
}

std::vector<float> render(const EnvelopeCase& r, float rate = 48000.0f)
{
    ProcHarness h("envelope", rate);
    EXPECT_TRUE(h.ok());
    setUp(h, r);
    EXPECT_EQ(h.prepare(), 0);
    h.run(static_cast<int>((r.samples + 63) / 64));
    return h.output(1);
}

long firstIndex(const std::vector<float>& y, long from, bool (*test)(float))
{
    for (std::size_t i = static_cast<std::size_t>(from); i < y.size(); ++i)
        if (test(y[i])) return static_cast<long>(i);
    return -1;
}

TEST(EnvelopeProc, StageTimingsAt48kHz)
{
    EnvelopeCase r;
    r.delay = 0;
    r.attack = 1;
    r.decay = 1;
    r.sustain = 0.5f;
    r.release = 0.5f;
    r.gateOff = 100000;
    r.samples = 64 * 1750;
    ProcHarness h("envelope", 48000.0f);
    ASSERT_TRUE(h.ok());
    setUp(h, r);
    ASSERT_EQ(h.prepare(), 0);
    h.run(1750);
    const std::vector<float>& y = h.output(1);
    auto& env = static_cast<KAProcEnvelope&>(h.proc());

    // The delay stage lasts until the tenth sample; the attack's first step shows at 11.
    const long attackStart = firstIndex(y, 0, [](float v) { return v > 0.0f; }) - 1;
    EXPECT_EQ(attackStart, 10);

    // The attack heads for 1.05 and ends where the level reaches 1: ln(21) / 2 pi of its time.
    const long peak = firstIndex(y, 0, [](float v) { return v == 2.0f; });
    const double attackSamples = std::log(21.0) / (2 * M_PI) * 0.9999 * 48000;
    EXPECT_NEAR(peak - attackStart, attackSamples, 10.0); // about 23,250

    // The decay heads for 0.45 and ends where it crosses 0.5: ln(11) / 2 pi of its time; then
    // the level holds.
    long sustainStart = -1;
    for (long i = peak + 1; i + 1 < 100000; ++i)
        if (y[static_cast<std::size_t>(i)] == y[static_cast<std::size_t>(i + 1)])
        {
            sustainStart = i;
            break;
        }
    const double decaySamples = std::log(11.0) / (2 * M_PI) * 48000;
    EXPECT_NEAR(sustainStart - peak, decaySamples, 10.0); // about 18,300
    const float sustained = y[99999];
    EXPECT_NEAR(sustained, 1.0f, 1e-3f);
    for (long i = sustainStart; i < 100000; ++i)
        ASSERT_EQ(y[static_cast<std::size_t>(i)], sustained) << i;

    // The release starts with the gate's fall at 100000 and ends where the level crosses 0.
    EXPECT_EQ(y[100000], sustained);
    EXPECT_LT(y[100001], sustained);
    const long end = firstIndex(y, 100000, [](float v) { return v == 0.0f; });
    EXPECT_NEAR(end - 100000, std::log(0.55 / 0.05) / (2 * M_PI) * 0.5 * 48000, 10.0);
    for (std::size_t i = static_cast<std::size_t>(end); i < y.size(); ++i) ASSERT_EQ(y[i], 0.0f);
    EXPECT_EQ(env.getStage(), KAProcEnvelope::kOff);
}

TEST(EnvelopeProc, VelocityTakenAtTheTrigger)
{
    const struct
    {
        const char* what;
        float xvel, trigSelect;
        float peak;
    } cases[] = {
        {"xvel 0 ignores velocity", 0, 1, 2},
        {"xvel 0.01 with key trigger", 0.01f, 1, 1.4f},
        {"xvel with trig_select 0", 0.5f, 0, 1.4f},
        {"sequencer trigger ignores velocity", 0.01f, 2, 2},
        {"xvel NaN ignores velocity", kNaN, 1, 2},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ProcHarness h("envelope", 48000.0f);
        ASSERT_TRUE(h.ok());
        EnvelopeCase r;
        r.xvel = c.xvel;
        r.trigSelect = c.trigSelect;
        setUp(h, r);
        // The velocity present at the trigger counts, later changes do not.
        std::vector<float> vel(64 * 40, 0.2f);
        std::fill(vel.begin(), vel.begin() + 64, 0.7f);
        h.feed("vel", vel);
        ASSERT_EQ(h.prepare(), 0);
        h.run(40);
        const std::vector<float>& y = h.output(1);
        EXPECT_FLOAT_EQ(*std::max_element(y.begin(), y.end()), c.peak);
    }
}

TEST(EnvelopeProc, ARisingEdgeRestartsFromZeroInEveryStage)
{
    // attack 0.01 s, decay 0.01 s, sustain 0.5, release 0.5 s; the gate dips for one sample.
    const struct
    {
        const char* what;
        long retrigger;
        KAProcEnvelope::Stage stageBefore;
    } cases[] = {
        {"in the attack", 100, KAProcEnvelope::kAttack},
        {"in the decay", 320, KAProcEnvelope::kDecay},
        {"in the sustain", 1000, KAProcEnvelope::kSustain},
        {"in the release", 1600, KAProcEnvelope::kRelease},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        EnvelopeCase r;
        r.release = 0.5f;
        r.samples = 64 * 60;
        std::vector<float> gate = gateSamples(r);
        const bool inRelease = c.stageBefore == KAProcEnvelope::kRelease;
        for (long i = inRelease ? 1200 : c.retrigger - 1; i < c.retrigger; ++i)
            gate[static_cast<std::size_t>(i)] = 0.0f;

        ProcHarness h("envelope", 48000.0f);
        ASSERT_TRUE(h.ok());
        setUp(h, r);
        h.feed("in", gate);
        ASSERT_EQ(h.prepare(), 0);
        h.run(static_cast<int>((c.retrigger - 1) / 64));
        if (!inRelease)
        {
            EXPECT_EQ(static_cast<KAProcEnvelope&>(h.proc()).getStage(), c.stageBefore);
        }
        h.run(60 - static_cast<int>((c.retrigger - 1) / 64));
        const std::vector<float>& y = h.output(1);
        EXPECT_GT(y[static_cast<std::size_t>(c.retrigger - 2)], 0.1f);
        for (long i = c.retrigger; i <= c.retrigger + 10; ++i)
            ASSERT_EQ(y[static_cast<std::size_t>(i)], 0.0f) << i;
        EXPECT_GT(y[static_cast<std::size_t>(c.retrigger + 11)], 0.0f);
    }
}

TEST(EnvelopeProc, AGateThatEndsInTheDelayEndsTheEnvelope)
{
    EnvelopeCase r;
    r.delay = 0.01f;
    r.gateOff = 200;
    r.samples = 64 * 40;
    ProcHarness h("envelope", 48000.0f);
    ASSERT_TRUE(h.ok());
    setUp(h, r);
    ASSERT_EQ(h.prepare(), 0);
    h.run(4);
    auto& env = static_cast<KAProcEnvelope&>(h.proc());
    EXPECT_EQ(env.getStage(), KAProcEnvelope::kOff);
    h.run(36);
    for (float v : h.output(1)) ASSERT_EQ(v, 0.0f);
}

TEST(EnvelopeProc, AGateEndingAsTheDelayCompletesIsStillReleased)
{
    // Left alone, the attack that starts on that sample would climb to the sustain level and
    // stay there with no gate: the release is kept pending and follows on the next sample.
    const float delays[] = {0.0f, 0.001f, 0.0123f};
    for (float delay : delays)
    {
        SCOPED_TRACE(delay);
        EnvelopeCase held;
        held.delay = delay;
        held.release = 0.05f;
        const std::vector<float> reference = render(held);
        const long attackStart = firstIndex(reference, 0, [](float v) { return v > 0.0f; }) - 1;
        ASSERT_GT(attackStart, 0);

        EnvelopeCase r = held;
        r.gateOff = attackStart;
        r.samples = 64 * 200;
        ProcHarness h("envelope", 48000.0f);
        ASSERT_TRUE(h.ok());
        setUp(h, r);
        ASSERT_EQ(h.prepare(), 0);
        h.run(200);
        auto& env = static_cast<KAProcEnvelope&>(h.proc());
        EXPECT_EQ(env.getStage(), KAProcEnvelope::kOff);
        EXPECT_FALSE(env.isReleasePending());
        const std::vector<float>& y = h.output(1);
        // One step of attack, then the release.
        EXPECT_LT(*std::max_element(y.begin(), y.end()), 0.05f);
        EXPECT_EQ(y.back(), 0.0f);
    }
}

TEST(EnvelopeProc, ChangesDuringAStage)
{
    // A new sustain input does not move a held level.
    {
        EnvelopeCase r;
        r.samples = 64 * 30;
        ProcHarness h("envelope", 48000.0f);
        ASSERT_TRUE(h.ok());
        setUp(h, r);
        ASSERT_EQ(h.prepare(), 0);
        h.run(20);
        ASSERT_EQ(static_cast<KAProcEnvelope&>(h.proc()).getStage(), KAProcEnvelope::kSustain);
        const float held = h.output(1).back();
        h.feedConstant("sustain", 0.8f);
        h.run(10);
        EXPECT_EQ(h.output(1).back(), held);
    }
    // A new decay time changes the decay's speed at once.
    {
        std::vector<float> y[2];
        for (int k = 0; k < 2; ++k)
        {
            EnvelopeCase r;
            r.decay = 0.05f;
            ProcHarness h("envelope", 48000.0f);
            ASSERT_TRUE(h.ok());
            setUp(h, r);
            ASSERT_EQ(h.prepare(), 0);
            h.run(6); // the attack is over after about 250 samples
            ASSERT_EQ(static_cast<KAProcEnvelope&>(h.proc()).getStage(), KAProcEnvelope::kDecay);
            if (k == 1) h.feedConstant("decay", 0.01f);
            h.run(1);
            y[k] = h.output(1);
        }
        const float slow = y[0][383] - y[0][384];
        const float fast = y[1][383] - y[1][384];
        EXPECT_NEAR(fast / slow, 5.0f, 0.2f);
    }
    // A decay time that changes within a block acts from its own sample, and holds from there.
    {
        EnvelopeCase r;
        r.decay = 0.05f;
        ProcHarness h("envelope", 48000.0f);
        ASSERT_TRUE(h.ok());
        setUp(h, r);
        std::vector<float> decay(64 * 8, 0.05f);
        std::fill(decay.begin() + 404, decay.end(), 0.01f);
        h.feed("decay", decay);
        ASSERT_EQ(h.prepare(), 0);
        h.run(7);
        const std::vector<float>& y = h.output(1);
        const float slow = y[402] - y[403];
        EXPECT_NEAR((y[403] - y[404]) / slow, 5.0f, 0.2f);
        // Each fast step is (1 - 2 pi / (48000 x 0.01)) of the one before (slow: 1 - 0.0026).
        EXPECT_NEAR((y[446] - y[447]) / (y[445] - y[446]), 1.0f - 6.2831855f / 480.0f, 5e-4f);
    }
}

TEST(EnvelopeProc, LimitsOfTheTimeInputs)
{
    // Each pair of settings must give the same envelope.
    struct Setting
    {
        float delay, attack, decay, release;
    };
    const struct
    {
        const char* what;
        Setting a, b;
    } cases[] = {
        {"attack 0 is 0.0002 s", {0, 0, 0.01f, 0.01f}, {0, 0.00025f, 0.01f, 0.01f}},
        {"attack above 20.0001 is 20 s", {0, 25, 0.01f, 0.01f}, {0, 20.0001f, 0.01f, 0.01f}},
        {"attack NaN is the shortest", {0, kNaN, 0.01f, 0.01f}, {0, 0, 0.01f, 0.01f}},
        {"decay 0 is 0.0002 s", {0, 0.01f, 0, 0.01f}, {0, 0.01f, -3, 0.01f}},
        {"decay NaN is the shortest", {0, 0.01f, kNaN, 0.01f}, {0, 0.01f, 0.0002f, 0.01f}},
        {"delay NaN is the shortest", {kNaN, 0.01f, 0.01f, 0.01f}, {0, 0.01f, 0.01f, 0.01f}},
        {"release -1 is 0.0002 s", {0, 0.01f, 0.01f, -1}, {0, 0.01f, 0.01f, 0}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::vector<float> y[2];
        for (int k = 0; k < 2; ++k)
        {
            const Setting& s = k == 0 ? c.a : c.b;
            EnvelopeCase r;
            r.delay = s.delay;
            r.attack = s.attack;
            r.decay = s.decay;
            r.release = s.release;
            r.gateOff = 1500;
            y[k] = render(r);
        }
        EXPECT_EQ(y[0], y[1]);
    }
}

TEST(EnvelopeProc, RepeatCyclesWithoutAGate)
{
    const struct
    {
        const char* what;
        float sustain, repeat;
        long firstAttack; // -1: none
    } cases[] = {
        {"sustain 0, repeat 0.5 s", 0, 0.5f, 24000},
        {"sustain 0.049, repeat 0.25 s", 0.049f, 0.25f, 12000},
        {"sustain 0.05 disables it", 0.05f, 0.5f, -1},
        {"repeat 0 disables it", 0, 0, -1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        EnvelopeCase r;
        r.sustain = c.sustain;
        r.repeat = c.repeat;
        r.gateOn = -1;
        r.samples = 64 * 1600;
        const std::vector<float> y = render(r);
        const long first = firstIndex(y, 0, [](float v) { return v > 0.0f; });
        if (c.firstAttack < 0)
        {
            EXPECT_EQ(first, -1);
            continue;
        }
        EXPECT_NEAR(first, c.firstAttack, 3.0);
        // The next attacks start about every "repeat" seconds from the previous one's start.
        long previous = first;
        for (int k = 0; k < 2; ++k)
        {
            long next = -1;
            for (long i = previous + 1000; i + 1 < static_cast<long>(y.size()); ++i)
                if (y[static_cast<std::size_t>(i + 1)] > y[static_cast<std::size_t>(i)] &&
                    y[static_cast<std::size_t>(i)] <= y[static_cast<std::size_t>(i - 1)])
                {
                    next = i + 1;
                    break;
                }
            EXPECT_NEAR(next - previous, c.firstAttack, 3.0);
            previous = next;
        }
    }
}

TEST(EnvelopeProc, NaNInputsDoNotStickAndClearResets)
{
    ProcHarness h("envelope", 48000.0f);
    ASSERT_TRUE(h.ok());
    EnvelopeCase r;
    setUp(h, r);
    ASSERT_EQ(h.prepare(), 0);
    h.run(5); // in the decay
    h.feedConstant("sustain", kNaN);
    h.run(2);
    h.feedConstant("sustain", 0.5f);
    h.clearRecords();
    h.run(30);
    for (float v : h.output(1)) ASSERT_TRUE(std::isfinite(v));

    auto& env = static_cast<KAProcEnvelope&>(h.proc());
    env.clear();
    EXPECT_EQ(env.getStage(), KAProcEnvelope::kOff);
    EXPECT_EQ(env.getLevel(), 0.0f);
    EXPECT_EQ(env.getVelocityScale(), 1.0f);
}

} // namespace
