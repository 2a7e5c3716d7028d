// Tests of the complex oscillator: control sums and their glides, the index limit, the fold
// bandwidth, the spectra of sine, square and saw, noise, tuning, and hostile controls (a pitch of
// 0, a modulator beyond the band, NaN) that must leave the oscillator defined and finite.
#include "voice/VelkoOscillator.h"

#include "core/Noise.h"
#include "core/VectorMath.h"
#include "support/ProcHarness.h"
#include "support/SpecialFloats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace
{

using velko::test::ProcHarness;

// A plain voice: 440 Hz, ratio 1, no index, no noise, timbre 0, waveshape 0, the carrier alone
// at the output; every patcher depth 1 and every input unconnected.
std::map<std::string, float> plainVoice()
{
    return {{"noise_knob_to_sig", 0.0f},
            {"ratio_knob_to_sig", 1.0f},
            {"offset_knob_to_sig", 0.0f},
            {"index_knob_to_sig", 0.0f},
            {"timbre_knob_to_sig", 0.0f},
            {"pitch_ref_knob_to_sig", 440.0f},
            {"waveshape_knob_to_sig", 0.0f},
            {"noise_patcher_knob_to_sig", 1.0f},
            {"ratio_patcher_knob_to_sig", 1.0f},
            {"offset_patcher_knob_to_sig", 1.0f},
            {"index_patcher_knob_to_sig", 1.0f},
            {"timbre_patcher_knob_to_sig", 1.0f},
            {"pitch_exp_patcher_knob_to_sig", 1.0f},
            {"pitch_lin_patcher_knob_to_sig", 1.0f},
            {"waveshape_patcher_knob_to_sig", 1.0f},
            {"carrier_out_knob_to_sig", 1.0f},
            {"mod_out_knob_to_sig", 0.0f},
            {"master_tune", 440.0f}};
}

// An oscillator prepared with the given parameters, run past its glides (16 vectors), records
// emptied.
struct Osc
{
    explicit Osc(const std::map<std::string, float>& params, float sampleRate = 44100.0f)
        : h("velko_oscillator", sampleRate)
    {
        for (const auto& p : params) h.setParam(p.first.c_str(), KAProperty(p.second));
        EXPECT_EQ(h.prepare(), 0);
        h.run(16);
        h.clearRecords();
    }
    ProcHarness h;
};

std::map<std::string, float> with(std::map<std::string, float> params,
                                  std::initializer_list<std::pair<const char*, float>> changes)
{
    for (const auto& c : changes) params[c.first] = c.second;
    return params;
}

// The amplitude of the component at frequency f (Hann window).
double amplitudeAt(const std::vector<float>& x, double sampleRate, double f)
{
    std::complex<double> sum = 0.0;
    double weights = 0.0;
    const double n = static_cast<double>(x.size());
    for (std::size_t i = 0; i < x.size(); ++i)
    {
        const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * i / n);
        sum += w * double(x[i]) * std::polar(1.0, -2.0 * M_PI * f * i / sampleRate);
        weights += w;
    }
    return 2.0 * std::abs(sum) / weights;
}

double peakOf(const std::vector<float>& x)
{
    double p = 0.0;
    for (float v : x) p = std::max(p, std::fabs(double(v)));
    return p;
}

TEST(VelkoOscillator, IndexZeroIsAnUnmodulatedRoundedSine)
{
    // Timbre 0 and waveshape 0 give sin(0.3 pi carrier): a rounded sine with odd harmonics only
    // and a peak of sin(0.3 pi) = 0.809. With index 0 the modulator at 1.37 x pitch leaves no
    // sidebands at pitch +- 1.37 pitch; index 1 does.
    const struct
    {
        const char* name;
        float pitch, index;
        bool sidebands;
    } cases[] = {
        {"index 0", 440.0f, 0.0f, false},
        {"index 1 has sidebands", 440.0f, 1.0f, true},
        {"at 10 kHz the index limit is 0", 10000.0f, 5.0f, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Osc o(with(plainVoice(), {{"ratio_knob_to_sig", 1.37f},
                                  {"pitch_ref_knob_to_sig", c.pitch},
                                  {"index_knob_to_sig", c.index}}));
        o.h.run(640);
        const std::vector<float>& out = o.h.output("out");
        const double sr = 44100.0;
        const double sideband = amplitudeAt(out, sr, c.pitch + 1.37 * c.pitch) +
                                amplitudeAt(out, sr, std::fabs(c.pitch - 1.37 * c.pitch));
        if (c.sidebands)
        {
            EXPECT_GT(sideband, 0.1);
            continue;
        }
        EXPECT_LT(sideband, 1e-3);
        if (c.pitch > 1000.0f) continue; // the sine's own fade decides the level up there
        const double fundamental = amplitudeAt(out, sr, c.pitch);
        EXPECT_NEAR(fundamental, 2.0 * std::cyl_bessel_j(1.0, 0.3 * M_PI), 0.04);
        EXPECT_LT(amplitudeAt(out, sr, 2 * c.pitch), 1e-3 * fundamental);
        EXPECT_LT(amplitudeAt(out, sr, 3 * c.pitch), 0.05 * fundamental);
        EXPECT_LT(amplitudeAt(out, sr, 4 * c.pitch), 1e-3 * fundamental);
        EXPECT_LT(amplitudeAt(out, sr, 5 * c.pitch), 0.01 * fundamental);
        EXPECT_NEAR(peakOf(out), std::sin(0.3 * M_PI), 0.02);
    }
}

TEST(VelkoOscillator, ModulatorReachesTheOutputThroughItsLevel)
{
    // With the carrier muted the output is the modulator sine at offset + ratio x pitch, full
    // level; a negative frequency runs it backwards at the same level.
    const struct
    {
        float ratio, offset, frequency;
        double level; // the sine fades linearly to 0 at 18 kHz; backwards it is at full level
    } cases[] = {{1.0f, 0.0f, 440.0f, 1.0 - 440.0 / 18000.0},
                 {0.5f, 30.0f, 250.0f, 1.0 - 250.0 / 18000.0},
                 {1.0f, -1000.0f, 560.0f, 1.0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.frequency);
        Osc o(with(plainVoice(), {{"carrier_out_knob_to_sig", 0.0f},
                                  {"mod_out_knob_to_sig", 1.0f},
                                  {"ratio_knob_to_sig", c.ratio},
                                  {"offset_knob_to_sig", c.offset}}));
        o.h.run(640);
        const std::vector<float>& out = o.h.output("out");
        // The approximated sine's fundamental is 1.5 % below its peak.
        EXPECT_NEAR(amplitudeAt(out, 44100.0, c.frequency), 0.985 * c.level, 0.005);
        EXPECT_NEAR(peakOf(out), c.level, 0.002);
    }
}

TEST(VelkoOscillator, MasterTuneScalesBothSines)
{
    const struct
    {
        float tune, pitchHeard;
    } cases[] = {{440.0f, 440.0f}, {220.0f, 220.0f},  {466.16f, 466.16f}, {0.0f, 440.0f},
                 {0.5f, 440.0f},   {-440.0f, 440.0f}, {kNaN, 440.0f}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.tune);
        // The carrier and, at half the level, the modulator at 2 x pitch. The sines fade by
        // the frequency asked for (880 Hz), not the one heard.
        Osc o(with(
            plainVoice(),
            {{"master_tune", c.tune}, {"ratio_knob_to_sig", 2.0f}, {"mod_out_knob_to_sig", 0.5f}}));
        o.h.run(640);
        const std::vector<float>& out = o.h.output("out");
        EXPECT_GT(amplitudeAt(out, 44100.0, c.pitchHeard), 0.7);
        EXPECT_NEAR(amplitudeAt(out, 44100.0, 2.0 * c.pitchHeard),
                    0.5 * 0.985 * (1.0 - 880.0 / 18000.0), 0.005);
    }
}

TEST(VelkoOscillator, IndexLimitValues)
{
    const struct
    {
        float pitch, modFreq, limit;
    } cases[] = {
        {440.0f, 440.0f, 11.0f}, // 21.7 clamped to 11
        {5000.0f, 1000.0f, 5.0f}, {2000.0f, 8000.0f, 1.0f},
        {10000.0f, 440.0f, 0.0f}, {12000.0f, 100.0f, 0.0f},
        {440.0f, 0.0f, 11.0f},    {440.0f, -500.0f, 11.0f}, // at least 0.001 Hz
        {0.0f, 200000.0f, 0.1f},                            // at most 100 kHz
        {kNaN, 440.0f, 0.0f},     {440.0f, kNaN, 11.0f},
        {-kInf, 440.0f, 11.0f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.pitch << " Hz, mod " << c.modFreq);
        EXPECT_FLOAT_EQ(KAProcVelkoOscillator::indexLimit(c.pitch, c.modFreq), c.limit);
    }
}

TEST(VelkoOscillator, DeviationFollowsTheLimitedIndex)
{
    // "modulated_pitch" = pitch + deviation x modulator: it swings by the deviation times the
    // modulator's level, (18000 - modFreq) / 18000.
    const struct
    {
        float pitch, ratio, index, deviation;
    } cases[] = {
        {440.0f, 1.0f, 50.0f, 11.0f * 440.0f}, // (10000 - 440) / 440 = 21.7, limited to 11
        {440.0f, 1.0f, 5.0f, 5.0f * 440.0f},
        {2000.0f, 4.0f, 50.0f, 8000.0f}, // limit (10000 - 2000) / 8000 = 1
        {440.0f, 1.0f, -3.0f, 0.0f},     // a negative index counts as 0
        {10000.0f, 1.0f, 5.0f, 0.0f},    // no room left below 10 kHz
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.pitch << " Hz, index " << c.index);
        Osc o(with(plainVoice(), {{"pitch_ref_knob_to_sig", c.pitch},
                                  {"ratio_knob_to_sig", c.ratio},
                                  {"index_knob_to_sig", c.index}}));
        o.h.run(200);
        const std::vector<float>& pitch = o.h.output("modulated_pitch");
        const auto range = std::minmax_element(pitch.begin(), pitch.end());
        const double level = 1.0 - c.ratio * c.pitch / 18000.0;
        EXPECT_NEAR(0.5 * (*range.second - *range.first), c.deviation * level,
                    0.002 * c.deviation + 0.01);
        EXPECT_NEAR(0.5 * (*range.second + *range.first), c.pitch, 1e-4 * c.pitch);
        // The published index is the follower's output, before the limit (a fall below 0.5
        // is slow).
        const float published = o.h.output("index_mul_add").back();
        if (c.index >= 0.0f)
            EXPECT_NEAR(published, c.index, 1e-3 * c.index);
        else
            EXPECT_LT(published, 0.0f);
    }
}

TEST(VelkoOscillator, FoldBandwidthValues)
{
    const struct
    {
        float top, timbre, nyquist, depth, bandwidth;
    } cases[] = {
        // 0.02 x 43880 / 220 = 3.99 is clamped to 2.5: k = 2.65, s = 21.2.
        {220.0f, 1.0f, 44100.0f, 2.65f, 220.0f * (21.2f + 0.5f * std::sqrt(10.6f))},
        {220.0f, 0.0f, 44100.0f, 0.15f, 220.0f * (1.2f + 0.5f * std::sqrt(0.6f))},
        // Near the top the depth shrinks to its floor of 0.01.
        {44000.0f, 1.0f, 44100.0f, 0.16f, 44000.0f * (1.28f + 0.5f * std::sqrt(0.64f))},
        {50000.0f, 0.5f, 44100.0f, 0.155f, 50000.0f * (1.24f + 0.5f * std::sqrt(0.62f))},
        // 0.02 x (48000 - 4000) / 4000 = 0.22.
        {4000.0f, 1.0f, 48000.0f, 0.37f, 4000.0f * (2.96f + 0.5f * std::sqrt(1.48f))},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "top " << c.top << " timbre " << c.timbre);
        EXPECT_NEAR(KAProcVelkoOscillator::foldDepth(c.top, c.timbre, c.nyquist), c.depth, 1e-5);
        EXPECT_NEAR(KAProcVelkoOscillator::foldBandwidth(c.top, c.timbre, c.nyquist), c.bandwidth,
                    1e-4 * c.bandwidth);
    }
    EXPECT_NEAR(KAProcVelkoOscillator::foldBandwidth(220.0f, 1.0f, 44100.0f), 5022.0f, 0.5f);
}

TEST(VelkoOscillator, WaveshapeChoosesSquareFoldedSineOrSaw)
{
    // A square has odd harmonics only (the third about a third of the fundamental); the saw made
    // from it by the quarter-period cosine adds even ones.
    const struct
    {
        const char* name;
        float waveshape;
        double minSecond, maxSecond, minThird, maxThird;
    } cases[] = {
        {"square", -1.0f, 0.0, 0.01, 0.25, 0.4},
        {"folded sine", 0.0f, 0.0, 0.01, 0.0, 0.06},
        {"saw", 1.0f, 0.4, 0.8, 0.25, 0.45},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Osc o(with(plainVoice(),
                   {{"pitch_ref_knob_to_sig", 220.0f}, {"waveshape_knob_to_sig", c.waveshape}}));
        o.h.run(640);
        const std::vector<float>& out = o.h.output("out");
        const double h1 = amplitudeAt(out, 44100.0, 220.0);
        const double h2 = amplitudeAt(out, 44100.0, 440.0) / h1;
        const double h3 = amplitudeAt(out, 44100.0, 660.0) / h1;
        EXPECT_GT(h1, 0.4);
        EXPECT_GE(h2, c.minSecond);
        EXPECT_LE(h2, c.maxSecond);
        EXPECT_GE(h3, c.minThird);
        EXPECT_LE(h3, c.maxThird);
    }
}

TEST(VelkoOscillator, SawAfterASquareReadsTheCarrierOfThatTime)
{
    // Leaning toward the square or toward the saw by a hair sounds the same (the folded sine),
    // but only the saw reads the quarter-period delay. Once both turn to the saw, in either half
    // of a vector or at its edge, the one that leaned toward the square must read the same past.
    constexpr int kVectors = 14;
    constexpr int kSwitchVector = 9;
    for (int at : {0, 31, 32, 45, 63})
    {
        SCOPED_TRACE("saw from sample " + std::to_string(at));
        std::vector<float> toSquare(kVectors * 64), toSaw(kVectors * 64);
        for (std::size_t i = 0; i < toSquare.size(); ++i)
        {
            const bool saw = static_cast<int>(i) >= kSwitchVector * 64 + at;
            const float later = i % 5 == 0 ? 1.0f : 0.6f;
            toSquare[i] = saw ? later : -1e-30f;
            toSaw[i] = saw ? later : 1e-30f;
        }
        const auto params =
            with(plainVoice(), {{"pitch_ref_knob_to_sig", 150.0f}, {"timbre_knob_to_sig", 0.4f}});
        ProcHarness square("velko_oscillator"), saw("velko_oscillator");
        for (ProcHarness* h : {&square, &saw})
            for (const auto& p : params) h->setParam(p.first.c_str(), KAProperty(p.second));
        square.feed("waveshape", toSquare);
        saw.feed("waveshape", toSaw);
        ASSERT_EQ(square.prepare(), 0);
        ASSERT_EQ(saw.prepare(), 0);
        // Both draw the same dither.
        for (int v = 0; v < kVectors; ++v)
        {
            const std::uint32_t seed = ka::globalNoise().seed;
            square.run();
            ka::globalNoise().seed = seed;
            saw.run();
        }
        const std::vector<float>& a = square.output("out");
        const std::vector<float>& b = saw.output("out");
        ASSERT_EQ(a.size(), b.size());
        for (std::size_t i = 0; i < a.size(); ++i)
            ASSERT_EQ(soundBits(a[i]), soundBits(b[i])) << "sample " << i;
    }
}

TEST(VelkoOscillator, NoiseReplacesTheModulatorEitherSign)
{
    std::vector<float> outputs[3];
    const float amounts[] = {0.0f, 1.0f, -1.0f};
    for (int k = 0; k < 3; ++k)
    {
        SCOPED_TRACE(amounts[k]);
        Osc o(with(plainVoice(), {{"carrier_out_knob_to_sig", 0.0f},
                                  {"mod_out_knob_to_sig", 1.0f},
                                  {"noise_knob_to_sig", amounts[k]}}));
        o.h.run(640);
        outputs[k] = o.h.output("out");
        EXPECT_FLOAT_EQ(o.h.output("noise_mul_add").back(), amounts[k]);
    }
    EXPECT_NEAR(peakOf(outputs[0]), 1.0 - 440.0 / 18000.0, 0.002);
    EXPECT_LT(amplitudeAt(outputs[1], 44100.0, 440.0), 0.1);
    // The mix uses noise squared, and every oscillator's noise starts from the same seed.
    EXPECT_EQ(outputs[1], outputs[2]);
    // Noise low-passed near 440 Hz: little left two octaves up.
    double rms = 0.0;
    for (float v : outputs[1]) rms += double(v) * v;
    EXPECT_GT(std::sqrt(rms / outputs[1].size()), 0.01);
    EXPECT_LT(amplitudeAt(outputs[1], 44100.0, 7040.0), amplitudeAt(outputs[1], 44100.0, 330.0));
}

TEST(VelkoOscillator, WaveshapeOfZeroSoundsAsAHairTowardTheSquare)
{
    // At a waveshape of exactly 0 (either sign) the square is weighed by 0; a hair toward it
    // changes no bit of a sine voice this loud. Zeros in whole halves, in one half of a vector
    // and broken by one sample must all sound as the hair does throughout.
    constexpr int kVectors = 12;
    std::vector<float> zeros(kVectors * 64), hair(kVectors * 64, -1e-30f);
    for (std::size_t i = 0; i < zeros.size(); ++i)
    {
        const std::size_t v = i / 64, j = i % 64;
        float x = v % 3 == 0 ? 0.0f : -0.0f;
        if (v == 5 && j >= 32) x = -1e-30f;
        if (v == 7 && j < 32) x = -1e-30f;
        if (v == 9 && j == 40) x = -1e-30f;
        zeros[i] = x;
    }
    const auto params =
        with(plainVoice(), {{"pitch_ref_knob_to_sig", 330.0f}, {"timbre_knob_to_sig", 0.6f}});
    ProcHarness zero("velko_oscillator"), toward("velko_oscillator");
    for (ProcHarness* h : {&zero, &toward})
        for (const auto& p : params) h->setParam(p.first.c_str(), KAProperty(p.second));
    zero.feed("waveshape", zeros);
    toward.feed("waveshape", hair);
    ASSERT_EQ(zero.prepare(), 0);
    ASSERT_EQ(toward.prepare(), 0);
    for (int v = 0; v < kVectors; ++v)
    {
        const std::uint32_t seed = ka::globalNoise().seed;
        zero.run();
        ka::globalNoise().seed = seed;
        toward.run();
    }
    const std::vector<float>& a = zero.output("out");
    const std::vector<float>& b = toward.output("out");
    ASSERT_EQ(a.size(), b.size());
    // Past the first vectors, where the knobs glide up from 0 and the sound is faint.
    for (std::size_t i = 0; i < a.size(); ++i)
        ASSERT_EQ(soundBits(a[i]), soundBits(b[i])) << "sample " << i;
}

// An input held for vectors at `held`, then at `after` from vector 20 on, changed in one sample
// at either end of a vector (the last of vector 18 to `lastOf18`, the first of 19 to
// `firstOf19`) and to NaN in sample 10 of vector 23.
constexpr int kHeldInputVectors = 26;
std::vector<float> heldInputWithChanges(float held, float after, float lastOf18, float firstOf19)
{
    std::vector<float> x(kHeldInputVectors * 64);
    for (int v = 0; v < kHeldInputVectors; ++v)
        for (int i = 0; i < 64; ++i)
        {
            float e = v < 20 ? held : after;
            if (v == 18 && i == 63) e = lastOf18;
            if (v == 19 && i == 0) e = firstOf19;
            if (v == 23 && i == 10) e = std::numeric_limits<float>::quiet_NaN();
            x[static_cast<std::size_t>(v * 64 + i)] = e;
        }
    return x;
}

TEST(VelkoOscillator, PitchFollowsEveryChangeOfAHeldExponent)
{
    // The exponential pitch input held for vectors, then changed in one sample at either end of
    // a vector, in all of them, and to NaN in one: the pitch follows each sample.
    constexpr int kVectors = kHeldInputVectors;
    const std::vector<float> x = heldInputWithChanges(0.5f, 1.5f, 1.0f, -1.0f);
    ProcHarness h("velko_oscillator");
    ASSERT_TRUE(h.ok());
    for (const auto& p : with(plainVoice(), {{"pitch_ref_knob_to_sig", 220.0f}}))
        h.setParam(p.first.c_str(), KAProperty(p.second));
    h.feed("pitch_exp", x);
    ASSERT_EQ(h.prepare(), 0);
    h.run(kVectors);
    const std::vector<float>& pitch = h.output("modulated_pitch");
    ASSERT_EQ(pitch.size(), x.size());
    // Past the glides of the first vectors.
    for (std::size_t i = 16 * 64; i < x.size(); ++i)
    {
        const float expected = 220.0f * ka::exp2Approx(x[i]);
        EXPECT_NEAR(pitch[i], expected, 1e-3f + 1e-4f * expected) << "sample " << i;
    }
}

TEST(VelkoOscillator, PublishedSumsFollowEveryChangeOfHeldInputs)
{
    // Each input held for vectors, then changed in one sample at either end of a vector, in all
    // of them, and to NaN in one: the published sum follows each sample.
    const struct
    {
        const char* output;
        const char* knob;
        const char* depth;
        const char* input;
        float k, p;
    } cases[] = {
        {"noise_mul_add", "noise_knob_to_sig", "noise_patcher_knob_to_sig", "noise", 0.25f, 0.5f},
        {"ratio_mul_add", "ratio_knob_to_sig", "ratio_patcher_knob_to_sig", "ratio", 1.0f, 2.0f},
        {"offset_mul_add", "offset_knob_to_sig", "offset_patcher_knob_to_sig", "offset", 10.0f,
         100.0f},
        {"waveshape_mul_add", "waveshape_knob_to_sig", "waveshape_patcher_knob_to_sig", "waveshape",
         -0.5f, 0.5f},
    };
    constexpr int kVectors = 26;
    std::vector<float> x(kVectors * 64);
    for (int v = 0; v < kVectors; ++v)
        for (int i = 0; i < 64; ++i)
        {
            float e = v < 20 ? 0.5f : 0.75f;
            if (v == 18 && i == 63) e = 0.25f;
            if (v == 19 && i == 0) e = -1.0f;
            if (v == 23 && i == 10) e = std::numeric_limits<float>::quiet_NaN();
            x[static_cast<std::size_t>(v * 64 + i)] = e;
        }
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.output);
        ProcHarness h("velko_oscillator");
        ASSERT_TRUE(h.ok());
        for (const auto& p : with(plainVoice(), {{c.knob, c.k}, {c.depth, c.p}}))
            h.setParam(p.first.c_str(), KAProperty(p.second));
        h.feed(c.input, x);
        ASSERT_EQ(h.prepare(), 0);
        h.run(kVectors);
        const std::vector<float>& sum = h.output(c.output);
        ASSERT_EQ(sum.size(), x.size());
        // Past the glides of the first vectors.
        for (std::size_t i = 16 * 64; i < x.size(); ++i)
            ASSERT_EQ(soundBits(sum[i]), soundBits(c.k + c.p * x[i])) << "sample " << i;
    }
}

TEST(VelkoOscillator, DeviationFollowsEveryChangeOfHeldPitchAndModulator)
{
    // The index limit comes from the pitch and the modulator frequency: with each input that
    // moves them held for vectors, then changed in one sample at either end of a vector, and to
    // NaN in one, "modulated_pitch" must be pitch + limited index x modFreq x modulator, sample
    // for sample, the index well above its limit. The modulator alone is at the output.
    const struct
    {
        const char* input;
        float ratio, offset, pitchLin; // the input's weight in each control
    } cases[] = {
        {"ratio", 1.0f, 0.0f, 0.0f},
        {"offset", 0.0f, 1000.0f, 0.0f},
        {"pitch_lin", 0.0f, 0.0f, 1000.0f},
    };
    constexpr int kVectors = kHeldInputVectors;
    const std::vector<float> x = heldInputWithChanges(0.5f, 0.75f, 0.25f, 1.5f);
    const float pitchRef = 2000.0f, ratioKnob = 2.0f, offsetKnob = 100.0f;
    const float octaves = ka::exp2Approx(0.0f);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.input);
        ProcHarness h("velko_oscillator");
        ASSERT_TRUE(h.ok());
        for (const auto& p : with(plainVoice(), {{"pitch_ref_knob_to_sig", pitchRef},
                                                 {"ratio_knob_to_sig", ratioKnob},
                                                 {"offset_knob_to_sig", offsetKnob},
                                                 {"ratio_patcher_knob_to_sig", c.ratio},
                                                 {"offset_patcher_knob_to_sig", c.offset},
                                                 {"pitch_lin_patcher_knob_to_sig", c.pitchLin},
                                                 {"index_knob_to_sig", 40.0f},
                                                 {"carrier_out_knob_to_sig", 0.0f},
                                                 {"mod_out_knob_to_sig", 1.0f}}))
            h.setParam(p.first.c_str(), KAProperty(p.second));
        h.feed(c.input, x);
        ASSERT_EQ(h.prepare(), 0);
        h.run(kVectors);
        const std::vector<float>& pitch = h.output("modulated_pitch");
        const std::vector<float>& index = h.output("index_mul_add");
        const std::vector<float>& modulator = h.output("out");
        ASSERT_EQ(pitch.size(), x.size());
        // Past the glides of the first vectors.
        for (std::size_t i = 16 * 64; i < x.size(); ++i)
        {
            const float in = x[i];
            const float p = pitchRef * octaves + c.pitchLin * (c.input[0] == 'p' ? in : 0.0f);
            const float r = ratioKnob + c.ratio * (c.input[0] == 'r' ? in : 0.0f);
            const float o = offsetKnob + c.offset * (c.input[0] == 'o' ? in : 0.0f);
            const float m = o + r * p;
            const float positive = index[i] > 0.0f ? index[i] : 0.0f;
            const float limit = KAProcVelkoOscillator::indexLimit(p, m);
            const float limited = positive < limit ? positive : limit;
            float held = m > 0.001f ? m : 0.001f;
            held = held < 100000.0f ? held : 100000.0f;
            const float expected = p + limited * held * modulator[i];
            ASSERT_EQ(soundBits(pitch[i]), soundBits(expected)) << "sample " << i;
        }
    }
}

TEST(VelkoOscillator, PublishedSumsOfKnobDepthAndInput)
{
    const struct
    {
        const char* output;
        const char* knob;
        const char* depth;
        const char* input;
        float k, p, x, expected;
    } cases[] = {
        {"noise_mul_add", "noise_knob_to_sig", "noise_patcher_knob_to_sig", "noise", 0.25f, 0.5f,
         -1.0f, -0.25f},
        {"ratio_mul_add", "ratio_knob_to_sig", "ratio_patcher_knob_to_sig", "ratio", 1.0f, 2.0f,
         0.75f, 2.5f},
        {"offset_mul_add", "offset_knob_to_sig", "offset_patcher_knob_to_sig", "offset", 10.0f,
         100.0f, 0.5f, 60.0f},
        {"index_mul_add", "index_knob_to_sig", "index_patcher_knob_to_sig", "index", 1.0f, 4.0f,
         0.5f, 3.0f},
        {"timbre_mul_add", "timbre_knob_to_sig", "timbre_patcher_knob_to_sig", "timbre", 0.3f, 0.5f,
         0.4f, 0.5f},
        {"timbre_mul_add", "timbre_knob_to_sig", "timbre_patcher_knob_to_sig", "timbre", 0.8f, 1.0f,
         0.9f, 1.0f}, // clamped to 1 before the follower
        {"timbre_mul_add", "timbre_knob_to_sig", "timbre_patcher_knob_to_sig", "timbre", 0.1f, 1.0f,
         -0.9f, 0.0f},
        {"waveshape_mul_add", "waveshape_knob_to_sig", "waveshape_patcher_knob_to_sig", "waveshape",
         -0.5f, 0.5f, 0.6f, -0.2f},
        {"modulated_pitch", "pitch_ref_knob_to_sig", "pitch_exp_patcher_knob_to_sig", "pitch_exp",
         220.0f, 1.0f, 1.0f, 440.0f},
        {"modulated_pitch", "pitch_ref_knob_to_sig", "pitch_exp_patcher_knob_to_sig", "pitch_exp",
         440.0f, 2.0f, -1.0f, 110.0f},
        {"modulated_pitch", "pitch_lin_patcher_knob_to_sig", "pitch_lin_patcher_knob_to_sig",
         "pitch_lin", 100.0f, 100.0f, 1.0f, 540.0f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.output << " " << c.k << " + " << c.p << " x " << c.x);
        ProcHarness h("velko_oscillator");
        ASSERT_TRUE(h.ok());
        for (const auto& p : with(plainVoice(), {{c.knob, c.k}, {c.depth, c.p}}))
            h.setParam(p.first.c_str(), KAProperty(p.second));
        h.feedConstant(c.input, c.x);
        ASSERT_EQ(h.prepare(), 0);
        h.run(700); // past the glides and the slowest follower time
        EXPECT_NEAR(h.output(c.output).back(), c.expected, 2e-3 * std::fabs(c.expected) + 1e-4);
    }
}

TEST(VelkoOscillator, KnobsGlideOverTenMilliseconds)
{
    // At 44.1 kHz a glide lasts int(441 / 64) = 6 vectors, linearly.
    Osc o(plainVoice());
    o.h.setParam("ratio_knob_to_sig", KAProperty(2.5f));
    o.h.run(8);
    const std::vector<float>& ratio = o.h.output("ratio_mul_add");
    for (int v = 0; v < 8; ++v)
    {
        SCOPED_TRACE(v);
        const float expected = v < 6 ? 1.0f + 1.5f * float(v + 1) / 6.0f : 2.5f;
        EXPECT_NEAR(ratio[static_cast<std::size_t>(v * 64 + 63)], expected, 1e-5);
    }
    EXPECT_NEAR(ratio[0], 1.0f + 1.5f / 6.0f / 64.0f, 1e-5);
}

TEST(VelkoOscillator, QuarterPeriodDelayIsSizedAtPreparation)
{
    const struct
    {
        float sampleRate;
        int length;
    } cases[] = {{44100.0f, 131072}, {48000.0f, 131072}, {96000.0f, 262144}, {22050.0f, 65536}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.sampleRate);
        ProcHarness h("velko_oscillator", c.sampleRate);
        ASSERT_TRUE(h.ok());
        ASSERT_EQ(h.prepare(), 0);
        const auto& osc = static_cast<KAProcVelkoOscillator&>(h.proc());
        EXPECT_EQ(osc.getQuarterDelay().getLength(), c.length);
        EXPECT_EQ(osc.getQuarterDelay().getSampleRate(), 2.0f * c.sampleRate);
    }
}

TEST(VelkoOscillator, ClearRestartsBothSinesNearZero)
{
    Osc o(with(plainVoice(), {{"carrier_out_knob_to_sig", 0.0f}, {"mod_out_knob_to_sig", 1.0f}}));
    o.h.run(3);
    o.h.proc().clear();
    const auto& osc = static_cast<KAProcVelkoOscillator&>(o.h.proc());
    EXPECT_EQ(osc.getCarrier().getPhase(), ka::SineGen::kStartPhase);
    EXPECT_EQ(osc.getModulator().getPhase(), ka::SineGen::kStartPhase);
    o.h.clearRecords();
    o.h.run(1);
    EXPECT_NEAR(o.h.output("out")[0], 0.0f, 0.07f); // one 440 Hz step from zero
    EXPECT_GT(o.h.output("out")[1], o.h.output("out")[0]);
}

TEST(VelkoOscillator, HostileControlsStayDefinedAndRecover)
{
    // Each row plays its controls for 8 vectors, then the plain voice again; the output must be
    // finite by the end (and throughout for the rows marked so). UBSan checks the conversions.
    const struct
    {
        const char* name;
        std::initializer_list<std::pair<const char*, float>> params;
        const char* input;
        float value;
        bool finiteThroughout;
    } cases[] = {
        {"pitch 0 (an unmapped key)", {{"pitch_ref_knob_to_sig", 0.0f}}, nullptr, 0, true},
        {"pitch from a far negative exponent", {}, "pitch_exp", -500.0f, true},
        {"a 56 kHz modulator",
         {{"ratio_knob_to_sig", 127.0f}, {"index_knob_to_sig", 3.0f}},
         nullptr,
         0,
         true},
        {"a huge pitch", {}, "pitch_lin", 1e30f, true},
        {"infinite pitch", {}, "pitch_lin", kInf, true},
        {"negative pitch", {{"pitch_ref_knob_to_sig", -300.0f}}, nullptr, 0, true},
        {"NaN pitch", {}, "pitch_lin", kNaN, true},
        {"NaN index", {}, "index", kNaN, true},
        {"NaN timbre", {}, "timbre", kNaN, true},
        {"infinite index", {}, "index", kInf, true},
        {"huge master tune", {{"master_tune", 1e30f}}, nullptr, 0, true},
        {"NaN waveshape", {}, "waveshape", kNaN, false},
        {"infinite waveshape", {}, "waveshape", kInf, false},
        {"NaN noise", {}, "noise", kNaN, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ProcHarness h("velko_oscillator");
        ASSERT_TRUE(h.ok());
        for (const auto& p : with(plainVoice(), c.params))
            h.setParam(p.first.c_str(), KAProperty(p.second));
        h.setParam("mod_out_knob_to_sig", KAProperty(0.5f));
        std::vector<float> hostile(8 * 64, c.value);
        if (c.input != nullptr) h.feed(c.input, hostile);
        ASSERT_EQ(h.prepare(), 0);
        h.run(8);
        if (c.finiteThroughout)
        {
            for (float v : h.output("out")) ASSERT_TRUE(std::isfinite(v));
        }
        for (const auto& p : plainVoice()) h.setParam(p.first.c_str(), KAProperty(p.second));
        h.clearRecords();
        h.run(24);
        const std::vector<float>& out = h.output("out");
        for (std::size_t i = 8 * 64; i < out.size(); ++i) ASSERT_TRUE(std::isfinite(out[i])) << i;
        EXPECT_GT(peakOf(std::vector<float>(out.end() - 640, out.end())), 0.5);
    }
}

} // namespace
