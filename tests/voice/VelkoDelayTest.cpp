// Tests of the waveguide resonator: loop length and tuning, buffer sizes, the peaking filter's
// transparency and gain, the saturator, the knob and patcher sums, mixing, the shared dither and
// recovery from non-finite state.
#include "voice/VelkoDelay.h"

#include "core/Noise.h"
#include "core/VectorMath.h"
#include "support/ProcHarness.h"
#include "support/SpecialFloats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <memory>
#include <vector>

namespace
{

using velko::test::ProcHarness;

// A delay proc in the harness, with every parameter settable by name.
struct Delay
{
    // The harness builds the proc by its registered name, "velko_delay", at the given rate; 44.1
    // kHz unless a test asks for another.
    explicit Delay(float sampleRate = 44100.0f) : h("velko_delay", sampleRate) {}
    // The cast holds because the harness was built for "velko_delay", so the proc it holds is a
    // KAProcVelkoDelay.
    KAProcVelkoDelay& p() { return static_cast<KAProcVelkoDelay&>(h.proc()); }
    void set(const char* name, float v) { h.setParam(name, KAProperty(v)); }
    // A resonator tuned to hz: input and wet at 1, dry 0, a transparent peaking filter.
    void tune(float hz, float feedback, float masterTune = 440.0f)
    {
        set("input_knob_to_sig", 1.0f);
        set("freq_knob_to_sig", hz);
        set("feedback_knob_to_sig", feedback);
        set("peakfreq_knob_to_sig", 1000.0f);
        set("gain_wet_to_sig", 1.0f);
        set("master_tune", masterTune);
    }
    // Prepares, lets the glides settle, empties the loop, lets the frequency smoothing settle,
    // then plays one impulse and records vectors of the answer.
    const std::vector<float>& pluck(int vectors)
    {
        // Prepare must return 0 before any run. The 40 vectors are far more than the six that a 10
        // ms knob glide takes at 44.1 kHz, so every parameter set through tune has reached its
        // value.
        EXPECT_EQ(h.prepare(), 0);
        h.run(40);
        // Emptying the loop here keeps the impulse's answer free of whatever rang while the knobs
        // glided. Seeding the shared noise makes the dither the same in every pluck, so two plucks
        // with equal settings can be compared sample for sample.
        p().clear();
        ka::globalNoise().seed = 1;
        h.run(10);
        std::vector<float> impulse(64, 0.0f);
        impulse[0] = 0.1f;
        h.feed("in", impulse);
        // With the records cleared, index 0 of the returned output is the sample at which the 0.1
        // impulse went in.
        h.clearRecords();
        h.run(vectors);
        return h.output(1);
    }

    ProcHarness h;
};

// The lag (within lo ... hi) at which the signal best matches itself, refined between samples.
double period(const std::vector<float>& x, int lo, int hi)
{
    // The vector has room for lags up to hi + 1, because the parabola below needs the neighbour on
    // each side of the best lag. The lag lo − 1 is used as an index too, so lo must be at least 1.
    std::vector<double> r(static_cast<std::size_t>(hi + 2), 0.0);
    // This is an unnormalised autocorrelation: each lag sums x[i] × x[i + lag] over the overlap,
    // so longer lags add fewer terms.
    for (int lag = lo - 1; lag <= hi + 1; ++lag)
        for (std::size_t i = 0; i + static_cast<std::size_t>(lag) < x.size(); ++i)
            r[static_cast<std::size_t>(lag)] += double(x[i]) * x[i + static_cast<std::size_t>(lag)];
    // Only lo ... hi are candidates. The comparison is strict, so on a tie the shorter lag wins.
    int best = lo;
    for (int lag = lo; lag <= hi; ++lag)
        if (r[static_cast<std::size_t>(lag)] > r[static_cast<std::size_t>(best)]) best = lag;
    // These are the correlation values just before, at and just after the best whole lag.
    const double a = r[static_cast<std::size_t>(best - 1)];
    const double b = r[static_cast<std::size_t>(best)];
    const double c = r[static_cast<std::size_t>(best + 1)];
    // The vertex of the parabola through the three points gives the period between samples. For
    // example, a = 1, b = 3 and c = 2 give 0.5 × (−1) / (−3) ≈ 0.167, so the result is best +
    // 0.167.
    return best + 0.5 * (a - c) / (a - 2 * b + c);
}

// The check covers [from, min(to, size)); an empty range counts as finite.
bool allFinite(const std::vector<float>& x, std::size_t from = 0, std::size_t to = SIZE_MAX)
{
    for (std::size_t i = from; i < x.size() && i < to; ++i)
        if (!std::isfinite(x[i])) return false;
    return true;
}

// Returns the largest magnitude in [from, min(to, size)), or 0 for an empty range. NaN samples
// never raise it, since std::max keeps m when the comparison with NaN is false.
float peak(const std::vector<float>& x, std::size_t from = 0, std::size_t to = SIZE_MAX)
{
    float m = 0.0f;
    for (std::size_t i = from; i < x.size() && i < to; ++i) m = std::max(m, std::fabs(x[i]));
    return m;
}

TEST(VelkoDelay, LoopLength)
{
    // 131072 is the buffer length that the buffer-size test expects at 44.1 kHz.
    const float sr = 44100.0f;
    const float maxLength = 131072.0f;
    const struct
    {
        const char* what;
        float frequency, inverseTune, expected;
    } cases[] = {
        {"440 Hz", 440.0f, 1.0f / 440.0f, 44100.0f / 440.01f - 1.0f},
        {"master tune 880 halves it", 440.0f, 1.0f / 880.0f, 22050.0f / 440.01f - 1.0f},
        {"0 Hz is limited to the buffer", 0.0f, 1.0f / 440.0f, maxLength},
        {"-0.01 Hz: infinite quotient, longest", -0.01f, 1.0f / 440.0f, maxLength},
        {"below -0.01 Hz: shortest", -5.0f, 1.0f / 440.0f, 2.5f},
        {"far above the rate: shortest", 1e9f, 1.0f / 440.0f, 2.5f},
        {"NaN: shortest", kNaN, 1.0f / 440.0f, 2.5f},
        {"infinite: shortest", kInf, 1.0f / 440.0f, 2.5f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // EXPECT_FLOAT_EQ accepts a difference of up to four units in the last place.
        EXPECT_FLOAT_EQ(KAProcVelkoDelay::loopLength(c.frequency, c.inverseTune, sr, maxLength),
                        c.expected);
    }
    // This pins the 440 Hz case to a number: 44100 / 440.01 − 1 ≈ 99.2250, within 1e-3 of 99.2247.
    EXPECT_NEAR(KAProcVelkoDelay::loopLength(440.0f, 1.0f / 440.0f, sr, maxLength), 99.2247f,
                1e-3f);
}

TEST(VelkoDelay, BufferHoldsTwoSecondsInAPowerOfTwo)
{
    const struct
    {
        float sampleRate;
        int64_t length;
    } cases[] = {{8000, 16384}, {44100, 131072}, {48000, 131072}, {96000, 262144}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.sampleRate);
        Delay d(c.sampleRate);
        ASSERT_EQ(d.h.prepare(), 0);
        EXPECT_EQ(d.p().getBufferLength(), c.length);
    }
}

TEST(VelkoDelay, WithoutABufferTheProcIsSilentAndLeavesItsOutputs)
{
    // Two seconds at this rate is beyond the largest signal.
    Delay d(1e8f);
    // Two seconds at 1e8 Hz cannot be allocated, so prepare reports memErr and the buffer length
    // stays 0.
    EXPECT_EQ(d.h.prepare(), KAProc::memErr);
    EXPECT_EQ(d.p().getBufferLength(), 0);
    // Filling all seven outputs with 7 beforehand shows that a proc without a buffer writes none
    // of them.
    for (int port = 1; port <= 7; ++port) d.h.outputSignal(port).fill(7.0f);
    d.h.feedConstant("in", 1.0f);
    d.h.run(2);
    for (int port = 1; port <= 7; ++port)
        for (float y : d.h.output(port)) ASSERT_EQ(y, 7.0f) << port;
}

TEST(VelkoDelay, RingsWithTheLoopLengthPlusTheFeedbackSampleAndFilterDelay)
{
    // The loop is the tuned length, one sample of feedback and the loop low-pass's delay of
    // about 0.94 samples at 44.1 kHz.
    const struct
    {
        float hz, masterTune;
    } cases[] = {{110, 440}, {440, 440}, {880, 440}, {1760, 440}, {440, 880}, {440, 220}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.hz << " Hz, tuning " << c.masterTune);
        Delay d;
        d.tune(c.hz, 0.6f, c.masterTune);
        const std::vector<float>& out = d.pluck(64);
        // This is the tuned length from the loop-length formula. For 440 Hz at tuning 440 it is
        // about 99.225, so the period is expected near 101.1 to 101.3.
        const double length = 440.0 / c.masterTune * 44100.0 / (c.hz + 0.01) - 1.0;
        // A window from 0.7 to 1.3 times the length, plus 4, contains the expected period of
        // length + about 1.94 while keeping out the second multiple.
        const double p = period(out, int(length * 0.7), int(length * 1.3) + 4);
        EXPECT_GT(p - length, 1.8);
        EXPECT_LT(p - length, 2.1);
    }
}

TEST(VelkoDelay, MasterTuneAtOrBelowTenIsIgnored)
{
    const struct
    {
        const char* what;
        std::vector<float> tunes;
        float inverse;
    } cases[] = {
        {"never set", {}, 1.0f / 440.0f},
        {"880", {880.0f}, 1.0f / 880.0f},
        {"10 is ignored", {10.0f}, 1.0f / 440.0f},
        {"880 then 5 keeps 880", {880.0f, 5.0f}, 1.0f / 880.0f},
        {"NaN is ignored", {kNaN}, 1.0f / 440.0f},
        {"432", {432.0f}, 1.0f / 432.0f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        Delay d;
        ASSERT_EQ(d.h.prepare(), 0);
        // Each tuning gets its own vector before the next is set, so "880 then 5" shows that 5
        // leaves the stored 880 alone.
        for (float t : c.tunes)
        {
            d.set("master_tune", t);
            d.h.run(1);
        }
        // This extra vector lets the last setting take effect, and gives the never-set case one
        // processed vector before the value is read.
        d.h.run(1);
        // The comparison is exact: the stored inverse must equal 1 / tune as computed in float.
        EXPECT_EQ(d.p().getInverseTune(), c.inverse);
    }
}

// The response of a section at omega radians per sample.
double gainAt(const KAProcVelkoDelay::Section& s, double omega)
{
    // z1 stands for z^−1 = e^(−iω) on the unit circle. The magnitude returned is |(b0 + b1 z^−1 +
    // b2 z^−2) / (1 + a1 z^−1 + a2 z^−2)|.
    const std::complex<double> z1 = std::polar(1.0, -omega);
    const std::complex<double> z2 = z1 * z1;
    return std::abs((double(s.b0) + double(s.b1) * z1 + double(s.b2) * z2) /
                    (1.0 + double(s.a1) * z1 + double(s.a2) * z2));
}

TEST(VelkoDelay, PeakingFilterIsTransparentAtResonanceZero)
{
    for (float hz : {10.0f, 440.0f, 3000.0f, 11025.0f})
    {
        SCOPED_TRACE(hz);
        const auto s = KAProcVelkoDelay::peakingFilter(hz, 0.0f, 44100.0f);
        // At resonance 0 the numerator copies the denominator apart from b0, which is within
        // 1.2e-7 of 1, so the gain is 1 at every frequency.
        EXPECT_EQ(s.b1, s.a1);
        EXPECT_EQ(s.b2, s.a2);
        EXPECT_NEAR(s.b0, 1.0f, 1.2e-7f);
        // A signal passes unchanged.
        KAProcVelkoDelay::Section f = s;
        // Running 2000 noise samples checks the filter's state path as well as its coefficients.
        // The tolerance covers float rounding plus b0's small deviation.
        uint32_t seed = 1;
        for (int i = 0; i < 2000; ++i)
        {
            const float x = ka::stepNoise(seed);
            ASSERT_NEAR(f.step(x), x, 5e-5f) << i;
        }
    }
}

TEST(VelkoDelay, PeakingFilterGainAndFrequencyLimits)
{
    const float sr = 44100.0f;
    // Resonance 10: centre gain an / ad = 1.82 / 0.5 = 3.64.
    const auto s = KAProcVelkoDelay::peakingFilter(1000.0f, 10.0f, sr);
    // At 1000 Hz the peak is 3.64. At 20 Hz, far below the centre, the gain is back to about 1.
    EXPECT_NEAR(gainAt(s, 2 * M_PI * 1000.0 / sr), 3.64, 0.02);
    EXPECT_NEAR(gainAt(s, 2 * M_PI * 20.0 / sr), 1.0, 0.01);

    // Frequencies are limited to 10 Hz below and a quarter of the rate above.
    const struct
    {
        const char* what;
        float hz, sameAs;
    } limits[] = {{"5 Hz is 10 Hz", 5.0f, 10.0f},
                  {"negative is 10 Hz", -300.0f, 10.0f},
                  {"NaN is 10 Hz", kNaN, 10.0f},
                  {"20 kHz is a quarter of the rate", 20000.0f, 11025.0f},
                  {"infinite is a quarter of the rate", kInf, 11025.0f}};
    for (const auto& c : limits)
    {
        SCOPED_TRACE(c.what);
        const auto a = KAProcVelkoDelay::peakingFilter(c.hz, 3.0f, sr);
        const auto b = KAProcVelkoDelay::peakingFilter(c.sameAs, 3.0f, sr);
        // Coefficients are compared exactly, so a limited frequency must give the very same
        // section as the frequency at the limit.
        EXPECT_EQ(a.b0, b.b0);
        EXPECT_EQ(a.b1, b.b1);
        EXPECT_EQ(a.b2, b.b2);
        EXPECT_EQ(a.a2, b.a2);
    }
}

TEST(VelkoDelay, Saturator)
{
    const struct
    {
        const char* what;
        float z, drive, expected, tolerance;
    } cases[] = {
        {"small signal, drive 0", 1e-4f, 0.0f, 1.3061224f * 3.0f * 0.75f * 0.5f * 1e-4f, 1e-9f},
        {"small-signal gain about 1.469", 1e-4f, 0.0f, 1.469e-4f, 1e-7f},
        {"small signal, drive 1", 1e-4f, 1.0f, 1.3061224f * 3.0f * 1.75f * 0.5f * 1e-4f, 1e-8f},
        {"drive -0.75 silences the loop", 0.3f, -0.75f, 0.0f, 0.0f},
        {"at the limit the output is 0", 1.4142135f, 0.0f, 0.0f, 1e-5f},
        {"beyond the limit stays 0", 50.0f, 0.0f, 0.0f, 1e-3f},
        {"an even term: 0 in gives a small offset only", 0.0f, 0.0f, 0.0f, 0.0f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_NEAR(KAProcVelkoDelay::saturate(c.z, c.drive), c.expected, c.tolerance);
    }
}

TEST(VelkoDelay, ControlSumsAreKnobPlusPatcherTimesDepth)
{
    Delay d;
    d.set("input_knob_to_sig", 0.5f);
    d.set("input_patcher_knob_to_sig", 0.25f);
    d.set("peakfreq_knob_to_sig", 1000.0f);
    d.set("peakfreq_patcher_knob_to_sig", 0.5f);
    d.set("drive_knob_to_sig", 0.1f);
    d.set("drive_patcher_knob_to_sig", -1.0f);
    d.set("peakres_knob_to_sig", 2.0f);
    d.set("peakres_patcher_knob_to_sig", 3.0f);
    d.set("feedback_knob_to_sig", 0.9f);
    d.set("feedback_patcher_knob_to_sig", 0.1f);
    d.set("freq_knob_to_sig", 100.0f);
    d.set("freq_patcher_knob_to_sig", 4.0f);
    // The patcher inputs are constant, so after 20 vectors every glide and the frequency smoothing
    // have settled. Only the last sample is checked.
    d.h.feedConstant("input", 2.0f);
    d.h.feedConstant("peakfreq", 2.0f);
    d.h.feedConstant("drive", 0.5f);
    d.h.feedConstant("peakres", -1.0f);
    d.h.feedConstant("feedback", 1.0f);
    // 4 × 10 = 40 octaves are limited to 12, so freq_mul is 100 × 2^12 = 409600. peakfreq is 1000
    // × 2^(0.5 × 2) = 2000.
    d.h.feedConstant("frequency", 10.0f); // 40 octaves, limited to 12
    ASSERT_EQ(d.h.prepare(), 0);
    d.h.run(20);
    const struct
    {
        const char* output;
        float expected, tolerance;
    } cases[] = {
        {"input_mul_add", 0.5f + 0.25f * 2.0f, 0.0f},
        {"peakfreq_mul", 2000.0f, 2000.0f * 1e-4f},
        {"drive_mul_add", 0.1f - 0.5f, 0.0f},
        {"peakres_mul_add", 2.0f - 3.0f, 0.0f},
        {"feedback_mul_add", 0.9f + 0.1f, 0.0f},
        {"freq_mul", 100.0f * 4096.0f, 100.0f * 4096.0f * 1e-4f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.output);
        const std::vector<float>& out = d.h.output(c.output);
        // 20 vectors of 64 samples each were recorded.
        ASSERT_EQ(out.size(), 20u * 64u);
        EXPECT_NEAR(out.back(), c.expected, c.tolerance);
    }
}

TEST(VelkoDelay, ScaledControlsAreKnobTimesPowerOfTwoInEverySample)
{
    // "peakfreq_mul" is knob x exp2Approx(depth x input) sample by sample, bit for bit, whether
    // the vector's octaves are all alike (worked out once) or one sample differs anywhere; NaN
    // octaves included.
    std::vector<float> octaves(4 * 64, 0.25f);
    octaves[64] = 0.5f;             // first sample of vector 1
    octaves[2 * 64 + 63] = 0.2501f; // last sample of vector 2
    for (int i = 0; i < 64; ++i) octaves[std::size_t(3 * 64 + i)] = 0.01f * float(i);
    // A negative knob and a denormal knob check that sign and tiny products match bit for bit too.
    for (float knob : {1500.0f, -3.0f, kDenormal})
    {
        SCOPED_TRACE(knob);
        Delay d;
        d.set("peakfreq_knob_to_sig", knob);
        d.set("peakfreq_patcher_knob_to_sig", 1.0f);
        ASSERT_EQ(d.h.prepare(), 0);
        d.h.run(20);
        std::vector<float> played(octaves);
        // Vector 4 is uniform again and vector 5 is all NaN, so both the uniform path and NaN
        // octaves are checked after the differing vectors.
        played.resize(5 * 64, 0.25f); // a vector all alike again
        played.resize(6 * 64, kNaN);
        d.h.feed("peakfreq", played);
        d.h.clearRecords();
        d.h.run(6);
        const std::vector<float>& out = d.h.output("peakfreq_mul");
        ASSERT_EQ(out.size(), played.size());
        for (std::size_t i = 0; i < out.size(); ++i)
            ASSERT_EQ(soundBits(out[i]), soundBits(knob * ka::exp2Approx(played[i]))) << i;
    }
}

TEST(VelkoDelay, KnobsGlideOverTenMilliseconds)
{
    // 0.01 s at 44.1 kHz is int(441 / 64) = 6 vectors.
    Delay d;
    d.set("input_knob_to_sig", 6.0f);
    ASSERT_EQ(d.h.prepare(), 0);
    d.h.run(8);
    const std::vector<float>& out = d.h.output("input_mul_add");
    // The glide is linear from 0: 6 / 384 = 0.015625 per sample. The end of vector v is (v + 1) ×
    // 64 × 0.015625 = v + 1, and the first sample is 0.015625.
    for (int v = 0; v < 6; ++v) EXPECT_NEAR(out[std::size_t(v * 64 + 63)], v + 1.0f, 1e-5f) << v;
    EXPECT_EQ(out.back(), 6.0f);
    EXPECT_GT(out[0], 0.0f);
    EXPECT_LT(out[0], 0.1f);
}

TEST(VelkoDelay, EveryGlidedParameterGlidesAgainAfterItSettled)
{
    // Each parameter set, left to settle, then set anew: its output must end where a proc given
    // the new value from the start ends.
    const struct
    {
        const char* param;
        const char* input; // fed with 1, or null
        const char* output;
        float second = 3.0f;
    } cases[] = {
        {"input_knob_to_sig", nullptr, "input_mul_add"},
        {"peakfreq_knob_to_sig", nullptr, "peakfreq_mul"},
        {"drive_knob_to_sig", nullptr, "drive_mul_add"},
        {"peakres_knob_to_sig", nullptr, "peakres_mul_add"},
        {"feedback_knob_to_sig", nullptr, "feedback_mul_add"},
        {"freq_knob_to_sig", nullptr, "freq_mul"},
        {"input_patcher_knob_to_sig", "input", "input_mul_add"},
        {"peakfreq_patcher_knob_to_sig", "peakfreq", "peakfreq_mul"},
        {"drive_patcher_knob_to_sig", "drive", "drive_mul_add"},
        {"peakres_patcher_knob_to_sig", "peakres", "peakres_mul_add"},
        {"feedback_patcher_knob_to_sig", "feedback", "feedback_mul_add"},
        {"freq_patcher_knob_to_sig", "frequency", "freq_mul"},
        {"gain_dry_to_sig", "in", "out"},
        // To 0, so that the loop's history does not count.
        {"gain_wet_to_sig", nullptr, "out", 0.0f},
    };
    // Each call builds a fresh proc and plays each value for 20 vectors, enough for the 6-vector
    // glide. It returns the Delay so the recorded outputs stay alive.
    const auto settle = [](const char* param, const char* input, std::vector<float> values)
    {
        auto d = std::make_unique<Delay>();
        d->set("peakfreq_knob_to_sig", 1000.0f);
        d->set("freq_knob_to_sig", 300.0f);
        d->set("input_knob_to_sig", 0.5f);
        d->h.feedConstant("in", 1.0f);
        if (input != nullptr) d->h.feedConstant(input, 1.0f);
        EXPECT_EQ(d->h.prepare(), 0);
        for (float v : values)
        {
            d->set(param, v);
            d->h.run(20);
        }
        return d;
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.param);
        auto changed = settle(c.param, c.input, {1.0f, c.second});
        auto direct = settle(c.param, c.input, {c.second});
        const std::vector<float>& out = changed->h.output(c.output);
        // The change shows: the first value's end differs from the second's.
        EXPECT_NE(out[20 * 64 - 1], out.back());
        EXPECT_FLOAT_EQ(out.back(), direct->h.output(c.output).back());
    }
}

TEST(VelkoDelay, FrequencyModulationIsSmoothedByAOnePole)
{
    // A jump of the patcher signal reaches "freq_mul" through the one-pole, not at once.
    Delay d;
    d.set("freq_knob_to_sig", 100.0f);
    d.set("freq_patcher_knob_to_sig", 1.0f);
    ASSERT_EQ(d.h.prepare(), 0);
    d.h.run(10);
    d.h.feedConstant("frequency", 1.0f);
    d.h.clearRecords();
    d.h.run(4);
    const std::vector<float>& out = d.h.output("freq_mul");
    // One step of a one-pole with omega 0.125: 1 - e^-0.125 of the way, in octaves.
    EXPECT_NEAR(out[0], 100.0f * std::exp2(1.0f - std::exp(-0.125f)), 0.05f);
    // Ten samples in, the smoothing is still short of the full octave. By four vectors it has
    // reached 200.
    EXPECT_LT(out[10], 199.0f);
    EXPECT_NEAR(out.back(), 200.0f, 0.05f);
}

TEST(VelkoDelay, FeedbackAboveOneActsAsOne)
{
    std::vector<float> renders[2];
    const float feedbacks[2] = {1.0f, 1.5f};
    for (int k = 0; k < 2; ++k)
    {
        // Both renders start from the same seed, and pluck reseeds before the impulse, so any
        // difference can only come from the feedback value.
        ka::globalNoise().seed = 7;
        Delay d;
        d.tune(330.0f, feedbacks[k]);
        renders[k] = d.pluck(40);
    }
    EXPECT_EQ(renders[0], renders[1]);
    // The answer is still ringing after sample 1500, so the limited feedback is compared while it
    // sustains.
    EXPECT_GT(peak(renders[0], 1500), 0.01f);
}

TEST(VelkoDelay, NegativeFeedbackInvertsEachPass)
{
    // The first echo is the input through the loop once; the second has passed the feedback
    // gain, so its sign follows the feedback's.
    const double length = 44100.0 / 440.01 - 1.0;
    // The loop is the tuned length plus about 1.95 samples: round(99.225 + 1.95) = 101.
    const int loop = int(std::lround(length + 1.95));
    for (float feedback : {0.6f, -0.6f, -1.0f})
    {
        SCOPED_TRACE(feedback);
        Delay d;
        d.tune(440.0f, feedback);
        const std::vector<float>& out = d.pluck(8);
        std::size_t first = 0;
        // The first echo is taken as the largest magnitude within one loop of the impulse.
        for (std::size_t i = 0; i < std::size_t(loop); ++i)
            if (std::fabs(out[i]) > std::fabs(out[first])) first = i;
        double correlation = 0.0;
        // Correlating 13 samples around the first echo with those one loop later gives the sign of
        // one pass through the feedback gain.
        for (std::size_t i = first - 6; i <= first + 6; ++i)
            correlation += double(out[i]) * out[i + std::size_t(loop)];
        EXPECT_EQ(correlation > 0.0, feedback > 0.0f) << correlation;
        EXPECT_GT(std::fabs(out[first]), 0.01f);
    }
}

TEST(VelkoDelay, MixOfDryAndWet)
{
    const struct
    {
        const char* what;
        float wet, dry, input;
        bool silent, dryOnly;
    } cases[] = {
        {"wet and dry 0: silent while the loop runs", 0.0f, 0.0f, 1.0f, true, false},
        {"dry only passes the input", 0.0f, 1.0f, 1.0f, false, true},
        {"input gain 0 with wet only: the loop holds nothing", 1.0f, 0.0f, 0.0f, false, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        Delay d;
        d.set("gain_wet_to_sig", c.wet);
        d.set("gain_dry_to_sig", c.dry);
        d.set("input_knob_to_sig", c.input);
        d.set("freq_knob_to_sig", 200.0f);
        d.set("feedback_knob_to_sig", 0.8f);
        std::vector<float> x(64 * 20);
        uint32_t seed = 3;
        // The same seed gives the same half-scale noise input, so in the dry-only case the output
        // can be compared with it sample for sample.
        for (float& v : x) v = 0.5f * ka::stepNoise(seed);
        d.h.feed("in", x);
        ASSERT_EQ(d.h.prepare(), 0);
        d.h.run(20);
        const std::vector<float>& out = d.h.output(1);
        if (c.silent)
            EXPECT_EQ(peak(out), 0.0f);
        else if (c.dryOnly)
            for (std::size_t i = 8 * 64; i < out.size(); ++i) ASSERT_EQ(out[i], x[i]) << i;
        else
            EXPECT_LT(peak(out), 1e-3f); // only the dither circulates
    }
}

TEST(VelkoDelay, StepsTheSharedNoiseOncePerSample)
{
    Delay d;
    ASSERT_EQ(d.h.prepare(), 0);
    ka::globalNoise().seed = 12345;
    d.h.run(3);
    uint32_t expected = 12345;
    // Stepping a copy of the seed 192 times gives the value the proc must leave behind after three
    // vectors, one step per sample.
    for (int i = 0; i < 3 * 64; ++i) ka::stepNoise(expected);
    EXPECT_EQ(ka::globalNoise().seed, expected);
}

TEST(VelkoDelay, RendersAreReproducibleFromTheNoiseSeed)
{
    std::vector<float> renders[2];
    for (auto& r : renders)
    {
        ka::globalNoise().seed = 99;
        Delay d;
        d.tune(500.0f, 0.99f);
        EXPECT_EQ(d.h.prepare(), 0);
        d.h.run(20);
        r = d.h.output(1);
    }
    EXPECT_EQ(renders[0], renders[1]);
    // A nonzero peak shows the render is not silent, so equal renders are not trivially equal.
    EXPECT_GT(peak(renders[0]), 0.0f);
}

TEST(VelkoDelay, ClearEmptiesTheLoop)
{
    Delay d;
    d.tune(220.0f, 0.95f);
    d.pluck(4);
    EXPECT_GT(peak(d.h.output(1)), 0.01f);
    d.p().clear();
    d.h.clearRecords();
    // After clear, only dither can circulate, so the output stays below 1e-3.
    d.h.run(4);
    EXPECT_LT(peak(d.h.output(1)), 1e-3f);
}

TEST(VelkoDelay, RecoversFromNonFiniteValues)
{
    const struct
    {
        const char* what;
        const char* param; // set for one vector, then restored
        float bad, good;
        bool badInput;
    } cases[] = {
        {"NaN input sample", nullptr, 0, 0, true},
        {"NaN frequency", "freq_knob_to_sig", kNaN, 300.0f, false},
        {"infinite frequency", "freq_knob_to_sig", kInf, 300.0f, false},
        {"NaN feedback", "feedback_knob_to_sig", kNaN, 0.9f, false},
        {"huge negative feedback", "feedback_knob_to_sig", -1e38f, 0.9f, false},
        {"NaN resonance", "peakres_knob_to_sig", kNaN, 1.0f, false},
        {"infinite drive", "drive_knob_to_sig", kInf, 0.0f, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        Delay d;
        d.tune(300.0f, 0.9f);
        d.pluck(10);
        if (c.badInput)
        {
            std::vector<float> x(64, 0.0f);
            x[5] = kNaN;
            d.h.feed("in", x);
        }
        else
        {
            // The bad value is played for ten vectors, and then the good one is set to glide back.
            d.set(c.param, c.bad);
        }
        d.h.run(10);
        if (!c.badInput) d.set(c.param, c.good);
        // Once the glide has returned to a finite value, every state is finite again and a new
        // pluck rings (huge finite states take a moment to decay).
        d.h.run(600);
        d.h.clearRecords();
        std::vector<float> impulse(64, 0.0f);
        impulse[0] = 0.1f;
        d.h.feed("in", impulse);
        d.h.run(30);
        const std::vector<float>& out = d.h.output(1);
        EXPECT_TRUE(allFinite(out));
        // The peak is taken from the second vector on, so it measures the ringing answer rather
        // than the impulse's own vector.
        EXPECT_GT(peak(out, 64), 1e-3f);
    }
}

} // namespace
