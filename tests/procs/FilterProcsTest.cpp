// Tests of the filter and glide procs: the reverb's allpass lengths and the line kept or emptied
// by parameter changes, biquad coefficients and responses per mode with their guards, the DC
// blocker's pole, the one-pole's coefficients, the glide's ramps, and recovery from NaN input.
#include "procs/FilterProcs.h"

#include "core/VectorMath.h"

#include "support/DebugCapture.h"
#include "support/LaneRuns.h"
#include "support/ProcHarness.h"
#include "support/SpecialFloats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace
{

using velko::test::DebugCapture;
using velko::test::ProcHarness;

std::vector<float> impulse(std::size_t length)
{
    std::vector<float> x(length, 0.0f);
    x[0] = 1.0f;
    return x;
}

// A reproducible noise in [-1, 1).
std::vector<float> noise(std::size_t length, unsigned seed = 1)
{
    std::vector<float> x(length);
    for (auto& v : x)
    {
        seed = seed * 1103515245u + 12345u;
        v = static_cast<float>((seed >> 8) & 0xffff) / 32768.0f - 1.0f;
    }
    return x;
}

// Index of the first sample whose magnitude exceeds the threshold; -1 when none does.
long firstAbove(const std::vector<float>& y, float threshold)
{
    for (std::size_t i = 0; i < y.size(); ++i)
        if (std::fabs(y[i]) > threshold) return static_cast<long>(i);
    return -1;
}

bool allFinite(const std::vector<float>& y, std::size_t from = 0)
{
    for (std::size_t i = from; i < y.size(); ++i)
        if (!std::isfinite(y[i])) return false;
    return true;
}

TEST(AllpassProc, TheReverbsDelayLengths)
{
    // With gain 0 the section is a pure delay of L = whole rate x time samples.
    const struct
    {
        float rate;
        float time;
        int length;
    } cases[] = {
        {44100, 0.00476f, 209}, {44100, 0.00358f, 157},   {44100, 0.029f, 1278},
        {44100, 0.021f, 926},   {44100, 0.078f, 3439},    {44100, 0.09f, 3969},
        {44100, 0.111f, 4895},  {44100, 0.096f, 4233},    {48000, 0.00476f, 228},
        {48000, 0.00358f, 171}, {48000, 0.029f, 1392},    {48000, 0.021f, 1008},
        {48000, 0.078f, 3744},  {48000, 0.09f, 4320},     {48000, 0.111f, 5328},
        {48000, 0.096f, 4608},  {48000.7f, 0.25f, 12000}, // the default time; the rate truncated
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.rate << " Hz, " << c.time << " s");
        ProcHarness h("allpass", c.rate);
        ASSERT_TRUE(h.ok());
        if (c.time != 0.25f) h.setParam("time", KAProperty(c.time));
        h.setParam("gain", KAProperty(0.0f));
        const int vectors = c.length / 64 + 2;
        h.feed("in", impulse(64));
        ASSERT_EQ(h.prepare(), 0);
        h.run(vectors);
        auto& a = static_cast<KAProcAllpass&>(h.proc());
        EXPECT_EQ(a.getDelayLength(), c.length);
        EXPECT_EQ(firstAbove(h.output(1), 0.5f), c.length);
        // Nothing but the dither before it.
        for (long i = 0; i < c.length; ++i)
            ASSERT_LE(std::fabs(h.output(1)[static_cast<std::size_t>(i)]), 1e-6f) << i;
    }
}

TEST(AllpassProc, ImpulseResponseOfAShortSection)
{
    // "time" 0 is a one-slot line: the section reads back the value written one sample before.
    const float g = 0.7f;
    ProcHarness h("allpass", 48000.0f);
    ASSERT_TRUE(h.ok());
    h.setParam("time", KAProperty(0.0f));
    h.setParam("gain", KAProperty(g));
    h.feed("in", impulse(64));
    ASSERT_EQ(h.prepare(), 0);
    h.run(1);
    const std::vector<float>& y = h.output(1);
    EXPECT_EQ(static_cast<KAProcAllpass&>(h.proc()).getDelayLength(), 0);
    EXPECT_EQ(static_cast<KAProcAllpass&>(h.proc()).getMask(), 0);
    // y0 = -g, then (1 - g^2) g^(k-1).
    EXPECT_NEAR(y[0], -g, 1e-5f);
    for (int k = 1; k < 10; ++k)
        EXPECT_NEAR(y[static_cast<std::size_t>(k)], (1 - g * g) * std::pow(g, k - 1.0f), 1e-5f)
            << k;
}

TEST(AllpassProc, EverySampleFollowsTheRecurrenceAtEveryLength)
{
    // Lines of a block or more are worked a block at a time (127 and 1023 read one sample ahead
    // of the writes), with the wider instruction sets allowed (where the processor has them)
    // and forbidden; below a block sample by sample.
    // Either way each output is d - g v with v = x + g d + dither and d the value v had length
    // samples before, the dither drawn from the section's own generator starting at seed 0.
    const float g = 0.6f;
    const velko::test::AllowEveryInstructionSet restore;
    for (bool wider : {true, false})
        for (int length : {1, 63, 64, 65, 127, 200, 1000, 1023})
        {
            SCOPED_TRACE(std::to_string(length) + (wider ? "" : ", without wider code"));
            ka::allowAvx2(wider);
            ProcHarness h("allpass", 48000.0f);
            ASSERT_TRUE(h.ok());
            h.setParam("time", KAProperty((static_cast<float>(length) + 0.5f) / 48000.0f));
            h.setParam("gain", KAProperty(g));
            std::vector<float> input(64 * 40);
            for (std::size_t n = 0; n < input.size(); ++n)
                input[n] = std::sin(0.37f * static_cast<float>(n)) * (n % 5 == 0 ? 1.0f : 0.25f);
            h.feed("in", input);
            ASSERT_EQ(h.prepare(), 0);
            h.run(40);
            ASSERT_EQ(static_cast<KAProcAllpass&>(h.proc()).getDelayLength(), length);
            std::vector<float> v(input.size());
            std::uint32_t seed = 0;
            for (std::size_t n = 0; n < input.size(); ++n)
            {
                const float d = n >= static_cast<std::size_t>(length) ? v[n - length] : 0.0f;
                const float fed = input[n] + g * d;
                seed = seed * 1664525u + 1013904223u;
                const std::uint32_t bits = (seed >> 9) | 0x3F800000u;
                float u;
                std::memcpy(&u, &bits, sizeof u);
                v[n] = fed + (2.0f * u - 3.0f) * 1e-6f;
                ASSERT_EQ(h.output(1)[n], d - g * v[n]) << "sample " << n;
            }
        }
}

TEST(AllpassProc, GainChangesKeepTheLineTimeChangesEmptyIt)
{
    const struct
    {
        const char* what;
        const char* param;
        float value;
        bool echoExpected;
    } cases[] = {
        {"gain change keeps the line", "gain", 0.1f, true},
        {"same time keeps the line", "time", 0.01f, true},
        {"a time giving the same length keeps the line", "time", 0.010001f, true},
        {"a new length empties the line", "time", 0.011f, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ProcHarness h("allpass", 48000.0f);
        ASSERT_TRUE(h.ok());
        h.setParam("time", KAProperty(0.01f)); // 480 samples
        h.setParam("gain", KAProperty(0.0f));
        h.feed("in", impulse(64));
        ASSERT_EQ(h.prepare(), 0);
        auto& a = static_cast<KAProcAllpass&>(h.proc());
        const int capacity = a.getCapacity();
        h.run(4);
        h.setParam(c.param, KAProperty(c.value));
        h.run(6);
        EXPECT_EQ(a.getCapacity(), capacity); // the line is never reallocated while processing
        const bool echo = firstAbove(h.output(1), 0.5f) == 480;
        EXPECT_EQ(echo, c.echoExpected);
        if (!c.echoExpected)
        {
            EXPECT_EQ(firstAbove(h.output(1), 1e-5f), -1);
        }
    }
}

TEST(AllpassProc, TimesBeyondTheLimitAreHeldWithAMessage)
{
    const struct
    {
        const char* what;
        float time;
        int length;
        bool message;
    } cases[] = {
        {"at the limit", KAProcAllpass::kMaxSeconds, 48000, false},
        {"beyond it", 5.0f, 48000, true},
        {"infinite", kInf, 48000, true},
        {"negative", -0.5f, 0, false},
        {"NaN", kNaN, 0, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const DebugCapture capture;
        ProcHarness h("allpass", 48000.0f);
        ASSERT_TRUE(h.ok());
        ASSERT_EQ(h.prepare(), 0);
        auto& a = static_cast<KAProcAllpass&>(h.proc());
        EXPECT_GE(a.getCapacity(), 48001);
        h.run(1);
        EXPECT_EQ(a.getDelayLength(), 12000);
        // Set while processing: the line is already big enough.
        h.setParam("time", KAProperty(c.time));
        h.run(1);
        EXPECT_EQ(a.getDelayLength(), c.length);
        const bool said = capture.text().find("held to") != std::string::npos;
        EXPECT_EQ(said, c.message) << capture.text();
        // Preparing again with the value set keeps it held.
        ASSERT_EQ(h.prepare(), 0);
        EXPECT_EQ(a.getDelayLength(), c.length);
    }
}

TEST(AllpassProc, ANaNInputEmptiesTheLine)
{
    ProcHarness h("allpass", 48000.0f);
    ASSERT_TRUE(h.ok());
    h.setParam("time", KAProperty(0.002f));
    KASignal& x = h.connect("in");
    ASSERT_EQ(h.prepare(), 0);
    x.fill(kNaN);
    h.run(1);
    x.fill(0.25f);
    h.run(20);
    EXPECT_TRUE(allFinite(h.output(1), 64));
}

// One bad sample anywhere in a block, with the wider instruction sets allowed and forbidden.
TEST(AllpassProc, OneNonFiniteSampleEmptiesTheLine)
{
    const velko::test::AllowEveryInstructionSet restore;
    for (bool wider : {true, false})
        for (int place : {0, 5, 38, 63})
            for (float bad : {kNaN, kInf, -kInf})
            {
                SCOPED_TRACE(std::to_string(place) + (wider ? "" : ", without wider code"));
                ka::allowAvx2(wider);
                ProcHarness h("allpass", 48000.0f);
                ASSERT_TRUE(h.ok());
                h.setParam("time", KAProperty(0.002f));
                KASignal& x = h.connect("in");
                ASSERT_EQ(h.prepare(), 0);
                x.fill(0.25f);
                h.run(3);
                x.getData()[place] = bad;
                h.run(1);
                x.fill(0.25f);
                h.run(20);
                EXPECT_TRUE(allFinite(h.output(1), 4 * 64));
            }
}

TEST(AllpassProc, ClearEmptiesTheLine)
{
    ProcHarness h("allpass", 48000.0f);
    ASSERT_TRUE(h.ok());
    h.setParam("time", KAProperty(0.002f)); // 96 samples
    h.setParam("gain", KAProperty(0.0f));
    h.feed("in", impulse(64));
    ASSERT_EQ(h.prepare(), 0);
    h.run(1);
    h.proc().clear();
    h.run(3);
    EXPECT_EQ(firstAbove(h.output(1), 1e-5f), -1);
}

// Coefficients of the band-pass that the reverb uses, at 1400 Hz and q 0.25, from the
// polynomial sine and cosine: b1 = 0, b2 = -b0.
TEST(BiquadProc, BandPassCoefficientsAt1400HzAndQuarterQ)
{
    const struct
    {
        float rate;
        float b0, a1, a2;
    } cases[] = {
        {44100, 0.248380055f, -1.47343451f, 0.50323989f},
        {48000, 0.233066473f, -1.50818239f, 0.533867054f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.rate);
        ProcHarness h("biquad", c.rate);
        ASSERT_TRUE(h.ok());
        h.setParam("mode", KAProperty(2.0f));
        h.feedConstant("frequency", 1400.0f);
        h.feedConstant("q", 0.25f);
        h.feed("in", impulse(64));
        ASSERT_EQ(h.prepare(), 0);
        h.run(1);
        auto& b = static_cast<KAProcBiquad&>(h.proc());
        for (int i = 0; i < 64; i += 21)
        {
            const KAProcBiquad::Coefficients k = b.getCoefficients(i);
            EXPECT_NEAR(k.b0, c.b0, 1e-6f);
            EXPECT_EQ(k.b1, 0.0f);
            EXPECT_EQ(k.b2, -k.b0);
            EXPECT_NEAR(k.a1, c.a1, 2e-6f);
            EXPECT_NEAR(k.a2, c.a2, 1e-6f);
        }
        // The impulse response follows y = b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2.
        const std::vector<float>& y = h.output(1);
        const double h0 = c.b0;
        const double h1 = -c.a1 * h0;
        const double h2 = -c.b0 - c.a1 * h1 - c.a2 * h0;
        const double h3 = -c.a1 * h2 - c.a2 * h1;
        EXPECT_NEAR(y[0], h0, 2e-6);
        EXPECT_NEAR(y[1], h1, 4e-6);
        EXPECT_NEAR(y[2], h2, 6e-6);
        EXPECT_NEAR(y[3], h3, 8e-6);
    }
}

// The coefficients a fresh biquad makes for constant controls.
KAProcBiquad::Coefficients freshCoefficients(int mode, float f, float qv, float a)
{
    ProcHarness h("biquad", 48000.0f);
    h.setParam("mode", KAProperty(static_cast<float>(mode)));
    h.feedConstant("frequency", f);
    h.feedConstant("q", qv);
    h.feedConstant("gain", a);
    EXPECT_EQ(h.prepare(), 0);
    h.run(1);
    return static_cast<KAProcBiquad&>(h.proc()).getCoefficients(0);
}

TEST(BiquadProc, EverySampleHasTheCoefficientsOfItsOwnControls)
{
    // Controls that change within a block, then hold: each sample's coefficients are those a
    // block held at that sample's controls would have, in every mode.
    std::vector<float> frequency(64), q(64), gain(64);
    for (int i = 0; i < 64; ++i)
    {
        frequency[i] = i < 20 ? 300.0f + 50.0f * i : 2500.0f;
        q[i] = i < 40 ? 0.5f : 2.0f;
        gain[i] = i < 50 ? 1.5f : 0.25f;
    }
    for (int mode = 0; mode <= 5; ++mode)
    {
        SCOPED_TRACE(mode);
        ProcHarness h("biquad", 48000.0f);
        ASSERT_TRUE(h.ok());
        h.setParam("mode", KAProperty(static_cast<float>(mode)));
        h.feed("frequency", frequency);
        h.feed("q", q);
        h.feed("gain", gain);
        ASSERT_EQ(h.prepare(), 0);
        h.run(1);
        auto& b = static_cast<KAProcBiquad&>(h.proc());
        for (int i : {0, 19, 20, 39, 40, 49, 50, 63})
        {
            const KAProcBiquad::Coefficients k = b.getCoefficients(i);
            const KAProcBiquad::Coefficients e =
                freshCoefficients(mode, frequency[i], q[i], gain[i]);
            EXPECT_EQ(k.b0, e.b0) << i;
            EXPECT_EQ(k.b1, e.b1) << i;
            EXPECT_EQ(k.b2, e.b2) << i;
            EXPECT_EQ(k.a1, e.a1) << i;
            EXPECT_EQ(k.a2, e.a2) << i;
        }
    }
}

// A biquad keeps the coefficients of the vector before only while every control is the same
// to the bit: a change of any one control, the mode, or a control that moves within the vector
// after starting where the last one held, gives the coefficients a fresh biquad makes.
TEST(BiquadProc, CoefficientsFollowEveryControlFromVectorToVector)
{
    struct Step
    {
        int mode;
        float frequency, q, gain;
        bool sweep; // the frequency rises over the vector from the value given
    };
    const Step steps[] = {
        {2, 1400.0f, 0.25f, 1.0f, false}, {2, 1400.0f, 0.25f, 1.0f, false},
        {2, 1500.0f, 0.25f, 1.0f, false}, {2, 1500.0f, 0.3f, 1.0f, false},
        {3, 1500.0f, 0.3f, 1.0f, false},  {4, 1500.0f, 0.3f, 1.0f, false},
        {4, 1500.0f, 0.3f, 2.0f, false},  {4, 1500.0f, 0.3f, 2.0f, true},
        {4, 1500.0f, 0.3f, 2.0f, false},  {5, 1500.0f, -0.0f, 2.0f, false},
        {5, 1500.0f, 0.0f, 2.0f, false},  {1, 1500.0f, kNaN, 2.0f, false},
        {1, 1500.0f, 0.7f, 2.0f, false},
    };
    ProcHarness h("biquad", 48000.0f);
    ASSERT_TRUE(h.ok());
    KASignal& frequency = h.connect("frequency");
    KASignal& q = h.connect("q");
    KASignal& gain = h.connect("gain");
    h.connect("in");
    ASSERT_EQ(h.prepare(), 0);
    auto& b = static_cast<KAProcBiquad&>(h.proc());
    for (std::size_t n = 0; n < sizeof steps / sizeof steps[0]; ++n)
    {
        const Step& step = steps[n];
        SCOPED_TRACE(::testing::Message() << "vector " << n);
        h.setParam("mode", KAProperty(static_cast<float>(step.mode)));
        for (int i = 0; i < 64; ++i)
            frequency(i) = step.frequency + (step.sweep ? 20.0f * static_cast<float>(i) : 0.0f);
        q.fill(step.q);
        gain.fill(step.gain);
        b.process();
        for (int i : {0, 63})
        {
            const KAProcBiquad::Coefficients k = b.getCoefficients(i);
            const KAProcBiquad::Coefficients e =
                freshCoefficients(step.mode, frequency(i), step.q, step.gain);
            EXPECT_EQ(soundBits(k.b0), soundBits(e.b0)) << i;
            EXPECT_EQ(soundBits(k.b1), soundBits(e.b1)) << i;
            EXPECT_EQ(soundBits(k.b2), soundBits(e.b2)) << i;
            EXPECT_EQ(soundBits(k.a1), soundBits(e.a1)) << i;
            EXPECT_EQ(soundBits(k.a2), soundBits(e.a2)) << i;
        }
    }
}

TEST(BiquadProc, ResponseAtZeroFrequencyPerMode)
{
    // The DC gain of each response: low-pass and notch pass it, high-pass and band-pass block it,
    // the low shelf multiplies it by A^2 and the high shelf leaves it.
    const struct
    {
        const char* what;
        float mode;
        float gain;
        float dc;
    } cases[] = {
        {"low-pass", 0, 0, 1},
        {"high-pass", 1, 0, 0},
        {"band-pass", 2, 0, 0},
        {"notch", 3, 0, 1},
        {"low shelf", 4, 2, 4},
        {"high shelf", 5, 2, 1},
        {"low shelf, A 0.5", 4, 0.5f, 0.25f},
        {"mode 6 is a low-pass", 6, 0, 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ProcHarness h("biquad", 48000.0f);
        ASSERT_TRUE(h.ok());
        h.setParam("mode", KAProperty(c.mode));
        h.feedConstant("frequency", 1000.0f);
        h.feedConstant("q", 0.7f);
        h.feedConstant("gain", c.gain);
        h.feedConstant("in", 1.0f);
        ASSERT_EQ(h.prepare(), 0);
        h.run(300);
        EXPECT_NEAR(h.output(1).back(), c.dc, 1e-4f);
    }
}

TEST(BiquadProc, EquivalentSettings)
{
    // Each pair must filter a noise identically.
    const struct
    {
        const char* what;
        float rate;
        float modeA, frequencyA, qA;
        float modeB, frequencyB, qB;
    } cases[] = {
        {"mode 2.9 is mode 2", 48000, 2.9f, 1000, 0.5f, 2, 1000, 0.5f},
        {"mode 7 is mode 0", 48000, 7, 1000, 0.5f, 0, 1000, 0.5f},
        {"mode -1 is mode 0", 48000, -1, 1000, 0.5f, 0, 1000, 0.5f},
        {"mode NaN is mode 0", 48000, kNaN, 1000, 0.5f, 0, 1000, 0.5f},
        {"frequency 10 is 70", 48000, 0, 10, 0.5f, 0, 70, 0.5f},
        {"frequency NaN is 70", 48000, 1, kNaN, 0.5f, 1, 70, 0.5f},
        {"frequency 20000 at 48 kHz is 0.33 x 48000", 48000, 0, 20000, 0.5f, 0, 0.33f * 48000,
         0.5f},
        {"frequency 20000 at 44.1 kHz is 0.33 x 44100", 44100, 3, 20000, 0.5f, 3, 0.33f * 44100,
         0.5f},
        {"q -0.05 and q -10 are both held at the least q", 48000, 0, 1000, -0.05f, 0, 1000, -10},
        {"q NaN is held at the least q", 48000, 2, 1000, kNaN, 2, 1000, -10},
        {"shelf q 0 and -5 are both held at the least q", 48000, 4, 1000, 0, 4, 1000, -5},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::vector<float> outputs[2];
        for (int k = 0; k < 2; ++k)
        {
            ProcHarness h("biquad", c.rate);
            ASSERT_TRUE(h.ok());
            h.setParam("mode", KAProperty(k == 0 ? c.modeA : c.modeB));
            h.feedConstant("frequency", k == 0 ? c.frequencyA : c.frequencyB);
            h.feedConstant("q", k == 0 ? c.qA : c.qB);
            h.feedConstant("gain", 1.5f);
            h.feed("in", noise(64 * 8));
            ASSERT_EQ(h.prepare(), 0);
            h.run(8);
            outputs[k] = h.output(1);
        }
        EXPECT_EQ(outputs[0], outputs[1]);
    }
}

TEST(BiquadProc, SettingsThatWouldDivideByZeroStayFinite)
{
    const struct
    {
        const char* what;
        float mode, q, gain;
    } cases[] = {
        {"q -0.05", 0, -0.05f, 0},
        {"q -3", 3, -3, 0},
        {"shelf q 0", 4, 0, 2},
        {"shelf q -1", 5, -1, 2},
        {"negative shelf gain", 4, 0.7f, -2},
        {"NaN shelf gain", 5, 0.7f, kNaN},
        {"shelf gain 0", 5, 0.7f, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ProcHarness h("biquad", 48000.0f);
        ASSERT_TRUE(h.ok());
        h.setParam("mode", KAProperty(c.mode));
        h.feedConstant("frequency", 2000.0f);
        h.feedConstant("q", c.q);
        h.feedConstant("gain", c.gain);
        h.feed("in", noise(64 * 50));
        ASSERT_EQ(h.prepare(), 0);
        h.run(50);
        EXPECT_TRUE(allFinite(h.output(1)));
        EXPECT_LT(std::fabs(h.output(1).back()), 100.0f);
    }
}

// Every proc with recursive state comes back to finite output after one vector of NaN input.
TEST(FilterProcs, RecoverFromANaNVector)
{
    const char* procs[] = {"biquad", "dc_blocker", "onepole", "glide", "allpass"};
    for (const char* name : procs)
    {
        SCOPED_TRACE(name);
        ProcHarness h(name, 48000.0f);
        ASSERT_TRUE(h.ok());
        if (std::string(name) == "biquad")
        {
            h.feedConstant("frequency", 1000.0f);
            h.feedConstant("q", 0.7f);
        }
        if (std::string(name) == "glide") h.setParam("time", KAProperty(0.001f));
        KASignal& x = h.connect("in");
        ASSERT_EQ(h.prepare(), 0);
        x.fill(kNaN);
        h.run(1);
        x.fill(0.5f);
        h.run(3);
        EXPECT_TRUE(allFinite(h.output(1), 64));
        x.fill(kInf);
        h.run(1);
        x.fill(0.5f);
        h.run(3);
        EXPECT_TRUE(allFinite(h.output(1), 64 * 5));
    }
}

TEST(DCBlockerProc, AConstantDecaysTowardZero)
{
    ProcHarness h("dc_blocker", 48000.0f);
    ASSERT_TRUE(h.ok());
    h.feedConstant("in", 1.0f);
    ASSERT_EQ(h.prepare(), 0);
    h.run(300);
    auto& d = static_cast<KAProcDCBlocker&>(h.proc());
    EXPECT_NEAR(d.getPole(), std::cos(2.0 * 3.14159265358979 * 200.0 / 48000.0), 1e-7);
    const std::vector<float>& y = h.output(1);
    EXPECT_EQ(y[0], 1.0f);
    for (std::size_t i = 1; i < y.size(); ++i) ASSERT_LT(y[i], y[i - 1]) << i;
    // y[n] = R^n.
    EXPECT_NEAR(y[1000], std::pow(d.getPole(), 1000.0), 1e-5);
    EXPECT_LT(y.back(), 0.01f);
}

TEST(OnepoleProc, CoefficientsFromTheFrequency)
{
    // k = w - 0.15 w^3, w = 2 pi f / rate, f held to 50 ... rate / 4; a unit step from rest
    // gives k as its first sample.
    const struct
    {
        float rate, frequency, k;
    } cases[] = {
        {48000, 5000, 0.612443515f},   {48000, 100, 0.013089633f},  {48000, 10, 0.00654494264f},
        {48000, 30000, 0.989428639f},  {44100, 1000, 0.142042032f}, {44100, 5000, 0.658151097f},
        {48000, kNaN, 0.00654494264f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.rate << " Hz, frequency " << c.frequency);
        ProcHarness h("onepole", c.rate);
        ASSERT_TRUE(h.ok());
        h.setParam("frequency", KAProperty(c.frequency));
        h.feedConstant("in", 1.0f);
        ASSERT_EQ(h.prepare(), 0);
        h.run(1);
        EXPECT_NEAR(static_cast<KAProcOnepole&>(h.proc()).getCoefficient(), c.k, 1e-6f);
        EXPECT_NEAR(h.output(1)[0], c.k, 1e-6f);
        EXPECT_NEAR(h.output(1)[1], c.k + c.k * (1 - c.k), 2e-6f);
    }
}

TEST(OnepoleProc, DefaultFrequencyAndClear)
{
    ProcHarness h("onepole", 48000.0f);
    ASSERT_TRUE(h.ok());
    h.feedConstant("in", 1.0f);
    ASSERT_EQ(h.prepare(), 0);
    h.run(1);
    auto& p = static_cast<KAProcOnepole&>(h.proc());
    const float w = 2.0f * 3.14159265f * 1000.0f / 48000.0f;
    EXPECT_NEAR(p.getCoefficient(), w - 0.15f * w * w * w, 1e-6f);
    p.clear();
    h.clearRecords();
    h.run(1);
    EXPECT_NEAR(h.output(1)[0], p.getCoefficient(), 1e-7f);
}

TEST(GlideProc, RampsToEachNewValue)
{
    const struct
    {
        const char* what;
        float time;
        int length; // n
    } cases[] = {
        {"one second", 1, 48048},
        {"time 0 still ramps", 0, 48},
        {"a negative time takes one sample", -1, 1},
        {"NaN takes one sample", kNaN, 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ProcHarness h("glide", 48000.0f);
        ASSERT_TRUE(h.ok());
        h.setParam("time", KAProperty(c.time));
        h.feedConstant("in", 1.0f);
        ASSERT_EQ(h.prepare(), 0);
        const int vectors = c.length / 64 + 3;
        h.run(vectors);
        auto& g = static_cast<KAProcGlide&>(h.proc());
        EXPECT_EQ(g.getLength(), c.length);
        const std::vector<float>& y = h.output(1);
        const float step = 1.0f / static_cast<float>(c.length);
        EXPECT_FLOAT_EQ(y[0], std::min(step, 1.0f));
        if (c.length > 1)
        {
            EXPECT_FLOAT_EQ(y[1] - y[0], step);
        }
        // It lands exactly on the target, near sample n - 1 (the steps accumulate in float),
        // and holds it.
        const auto landing = std::find(y.begin(), y.end(), 1.0f) - y.begin();
        EXPECT_NEAR(static_cast<double>(landing), c.length - 1.0, 2.0 + 0.001 * c.length);
        for (std::size_t i = static_cast<std::size_t>(landing); i < y.size(); ++i)
            ASSERT_EQ(y[i], 1.0f) << i;
        for (long i = 0; i < landing; ++i) ASSERT_LT(y[static_cast<std::size_t>(i)], 1.0f);
        EXPECT_FALSE(g.isGliding());
    }
}

TEST(GlideProc, ANewValueRestartsTheRampFromWhereItIs)
{
    // An input that changes every sample moves 1/n of the remaining distance per sample.
    ProcHarness h("glide", 48000.0f);
    ASSERT_TRUE(h.ok());
    h.setParam("time", KAProperty(0.0f)); // n = 48
    std::vector<float> x(64);
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = 1.0f + 0.001f * static_cast<float>(i);
    h.feed("in", x);
    ASSERT_EQ(h.prepare(), 0);
    h.run(1);
    const std::vector<float>& y = h.output(1);
    float previous = 0.0f;
    for (std::size_t i = 0; i < x.size(); ++i)
    {
        EXPECT_NEAR(y[i], previous + (x[i] - previous) / 48.0f, 1e-6f) << i;
        previous = y[i];
    }
}

TEST(GlideProc, ClearStartsAgainFromZero)
{
    ProcHarness h("glide", 48000.0f);
    ASSERT_TRUE(h.ok());
    h.setParam("time", KAProperty(0.0f));
    h.feedConstant("in", 2.0f);
    ASSERT_EQ(h.prepare(), 0);
    h.run(2);
    EXPECT_EQ(h.output(1).back(), 2.0f);
    h.proc().clear();
    h.clearRecords();
    h.run(1);
    EXPECT_FLOAT_EQ(h.output(1)[0], 2.0f / 48.0f);
}

} // namespace

namespace
{

// What each new proc of these families holds before anything is set: a stored float default or
// nothing (undefined, reading 0).
TEST(ProcDefaults, StoredAtConstruction)
{
    const struct
    {
        const char* proc;
        const char* param;
        bool stored;
        float value;
    } cases[] = {
        {"allpass", "time", true, 0.25f},
        {"allpass", "gain", true, 0.5f},
        {"biquad", "mode", false, 0},
        {"dc_blocker", "f", true, 200},
        {"onepole", "frequency", true, 1000},
        {"glide", "time", true, 1},
        {"matrix", "in", true, 0},
        {"matrix", "out", true, 0},
        {"matrix", "inputs", false, 0},
        {"matrix", "outputs", false, 0},
        {"quantize", "on", true, 1},
        {"quantize", "mode", true, 0},
        {"quantize", "scale", false, 0},
        {"debug", "verbose", false, 0},
        {"envelope", "xvel", false, 0},
        {"envelope", "trig_select", false, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.proc << " " << c.param);
        ProcHarness h(c.proc);
        ASSERT_TRUE(h.ok());
        const KAProperty p = h.proc().getParamProperty(ka::Symbol(c.param));
        EXPECT_EQ(p.getType(), c.stored ? KAProperty::kFloat : KAProperty::kUndefined);
        EXPECT_EQ(h.proc().getFloatParam(ka::Symbol(c.param)), c.value);
    }
}

} // namespace
