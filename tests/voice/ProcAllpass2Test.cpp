// Tests of the allpass section: delays in samples at the reverb's settings, its impulse
// response and flat magnitude, delay changes without new storage, and recovery from NaN.
#include "voice/ProcAllpass2.h"

#include "SignalMeasures.h"
#include "support/ProcHarness.h"
#include "support/SpecialFloats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{

using velko::test::ProcHarness;

KAProcAllpass2& allpass(ProcHarness& h)
{
    return static_cast<KAProcAllpass2&>(h.proc());
}

std::vector<float> impulse(std::size_t length)
{
    std::vector<float> s(length, 0.0f);
    s[0] = 1.0f;
    return s;
}

// The impulse response: -g at once, then 1 - g^2 after one delay and each echo g times the last.
TEST(Allpass2Proc, ImpulseResponseEchoesAtTheDelay)
{
    const struct
    {
        const char* what;
        float rate, time, gain;
        int length; // L in samples
        int echo;   // samples between echoes
    } cases[] = {
        {"reverb ap3", 44100, 0.00973f, 0.6255f, 429, 429},
        {"reverb ap4", 44100, 0.0083f, 0.625f, 366, 366},
        {"default time at 1 kHz", 1000, 0.25f, 0.5f, 250, 250},
        {"time 0 is a one-sample allpass", 44100, 0.0f, 0.5f, 0, 1},
        {"negative time acts as 0", 44100, -3.0f, 0.5f, 0, 1},
        {"NaN time acts as 0", 44100, kNaN, 0.5f, 0, 1},
        {"one sample", 44100, 1.0f / 44100.0f, -0.7f, 1, 1},
        {"longest delay", 1000, 1.0f, 0.5f, 1000, 1000},
        {"longer times act as the longest", 1000, 30.0f, 0.5f, 1000, 1000},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ProcHarness h("allpass2", c.rate);
        ASSERT_TRUE(h.ok());
        h.setParam("time", KAProperty(c.time));
        h.setParam("gain", KAProperty(c.gain));
        h.feed("in", impulse(1));
        ASSERT_EQ(h.prepare(), 0);
        const int vectors = (3 * c.echo + 1) / 64 + 2;
        h.run(vectors);
        EXPECT_EQ(allpass(h).getDelayLength(), c.length);
        const std::vector<float>& y = h.output(1);
        const float g = c.gain;
        std::vector<float> expected(y.size(), 0.0f);
        expected[0] = -g;
        float echo = 1.0f - g * g;
        for (std::size_t i = static_cast<std::size_t>(c.echo); i < y.size(); i += c.echo)
        {
            expected[i] = echo;
            echo *= g;
        }
        for (std::size_t i = 0; i < y.size(); ++i) ASSERT_NEAR(y[i], expected[i], 1e-6f) << i;
    }
}

TEST(Allpass2Proc, MagnitudeIsFlat)
{
    for (double frequency : {50.0, 440.0, 3000.0, 15000.0})
    {
        SCOPED_TRACE(frequency);
        ProcHarness h("allpass2", 44100.0f);
        ASSERT_TRUE(h.ok());
        h.setParam("time", KAProperty(0.0083f));
        h.setParam("gain", KAProperty(0.625f));
        h.feed("in", velko::test::makeSine(frequency, 44100.0, 44100));
        ASSERT_EQ(h.prepare(), 0);
        h.run(44100 / 64);
        const std::vector<float>& y = h.output(1);
        // Past the transient the sine comes out at its own amplitude.
        EXPECT_NEAR(velko::test::rms(y, 22050, 44096) * std::sqrt(2.0), 1.0, 0.01);
    }
}

TEST(Allpass2Proc, ATimeChangeReusesTheBufferAndStartsFromSilence)
{
    ProcHarness h("allpass2", 44100.0f);
    ASSERT_TRUE(h.ok());
    h.setParam("time", KAProperty(0.00973f));
    h.setParam("gain", KAProperty(0.5f));
    h.feed("in", impulse(1));
    ASSERT_EQ(h.prepare(), 0);
    const float* storage = allpass(h).getBuffer().getData();
    const int size = allpass(h).getBuffer().getSize();
    h.run(2);

    h.setParam("time", KAProperty(0.0083f));
    h.run(20);
    EXPECT_EQ(allpass(h).getDelayLength(), 366);
    EXPECT_EQ(allpass(h).getBuffer().getData(), storage);
    EXPECT_EQ(allpass(h).getBuffer().getSize(), size);
    // The impulse was in the old line: nothing of it comes back.
    const std::vector<float>& y = h.output(1);
    for (std::size_t i = 128; i < y.size(); ++i) ASSERT_EQ(y[i], 0.0f) << i;
}

TEST(Allpass2Proc, AnUnchangedDelayKeepsItsContents)
{
    ProcHarness h("allpass2", 44100.0f);
    ASSERT_TRUE(h.ok());
    h.setParam("time", KAProperty(0.00973f));
    h.setParam("gain", KAProperty(0.5f));
    h.feed("in", impulse(1));
    ASSERT_EQ(h.prepare(), 0);
    h.run(2);
    h.setParam("time", KAProperty(0.009731f)); // still 429 samples
    h.run(6);
    EXPECT_NEAR(h.output(1)[429], 0.75f, 1e-6f);
}

TEST(Allpass2Proc, ClearZeroesTheLine)
{
    ProcHarness h("allpass2", 44100.0f);
    ASSERT_TRUE(h.ok());
    h.setParam("time", KAProperty(0.0083f));
    h.feed("in", impulse(1));
    ASSERT_EQ(h.prepare(), 0);
    h.run(1);
    h.proc().clear();
    h.run(10);
    const std::vector<float>& y = h.output(1);
    for (std::size_t i = 64; i < y.size(); ++i) ASSERT_EQ(y[i], 0.0f) << i;
}

TEST(Allpass2Proc, ALineLeftNotFiniteIsCleared)
{
    for (float bad : {kNaN, std::numeric_limits<float>::infinity()})
    {
        SCOPED_TRACE(bad);
        ProcHarness h("allpass2", 44100.0f);
        ASSERT_TRUE(h.ok());
        h.setParam("time", KAProperty(0.0083f));
        std::vector<float> x(64 * 20, 0.25f);
        x[10] = bad;
        h.feed("in", x);
        ASSERT_EQ(h.prepare(), 0);
        h.run(20);
        const std::vector<float>& y = h.output(1);
        EXPECT_TRUE(velko::test::allFinite(y, 64, y.size()));
    }
}

// Delays of a vector or more run four samples at a time; shorter ones sample by sample. Either
// way every output is exactly u - g v with v = g u + x and u the v of L samples before, also
// where the line's end falls inside a vector and where reading runs one sample ahead of writing
// (L one less than a power of two), through a gain change mid-run.
TEST(Allpass2Proc, EverySampleFollowsTheRecurrenceAtEveryLength)
{
    for (int length : {1, 63, 64, 65, 127, 200, 511, 1000})
    {
        SCOPED_TRACE(length);
        ProcHarness h("allpass2", 48000.0f);
        ASSERT_TRUE(h.ok());
        h.setParam("time", KAProperty((static_cast<float>(length) + 0.5f) / 48000.0f));
        h.setParam("gain", KAProperty(0.6f));
        std::vector<float> input(64 * 40);
        for (std::size_t n = 0; n < input.size(); ++n)
            input[n] = std::sin(0.37f * static_cast<float>(n)) * (n % 5 == 0 ? 1.0f : 0.25f);
        h.feed("in", input);
        ASSERT_EQ(h.prepare(), 0);
        h.run(20);
        h.setParam("gain", KAProperty(-0.45f));
        h.run(20);
        ASSERT_EQ(allpass(h).getDelayLength(), length);
        std::vector<float> v(input.size());
        for (std::size_t n = 0; n < input.size(); ++n)
        {
            const float g = n < 64 * 20 ? 0.6f : -0.45f;
            const float u = n >= static_cast<std::size_t>(length) ? v[n - length] : 0.0f;
            v[n] = g * u + input[n];
            ASSERT_EQ(soundBits(h.output(1)[n]), soundBits(u - g * v[n])) << "sample " << n;
        }
    }
}

} // namespace
