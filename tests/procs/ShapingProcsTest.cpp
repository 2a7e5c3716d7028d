// Tests of the shaping, quantize and debug procs: the cubic curve, quantizing to the default and
// to loaded scales (loaded by the setting thread, once per name, handed over whole), and the
// debug proc's reports, their timing and their text.
#include "procs/ShapingProcs.h"

#include "core/TextStream.h"
#include "support/DebugCapture.h"
#include "support/ProcHarness.h"
#include "support/SpecialFloats.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{

namespace fs = std::filesystem;
using velko::test::DebugCapture;
using velko::test::ProcHarness;

// The expected values fit (1 - d) x + d (1.5 x - 0.5 x³), with d the distort input and no clamp on
// x. x 0.5, d 1 gives 0.75 - 0.0625 = 0.6875; x 2, d 1 folds to 3 - 4 = -1; x 2, d 0.5 gives 0.5 ·
// 2 + 0.5 · (-1) = 0.5; d 0 passes x unchanged, even -3.
TEST(CubicDistortProc, BendsByTheAmount)
{
    const struct
    {
        float x, distort, expected;
    } cases[] = {
        {1, 1, 1},       {0.5f, 1, 0.6875f}, {2, 1, -1},      {-1, 1, -1}, {-0.5f, 1, -0.6875f},
        {0.7f, 0, 0.7f}, {-3, 0, -3},        {2, 0.5f, 0.5f}, {0, 1, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "x " << c.x << " distort " << c.distort);
        // Each case builds a fresh proc, so no state carries over from the case before.
        ProcHarness h("cubic_distort");
        ASSERT_TRUE(h.ok());
        h.feedConstant("in", c.x);
        h.feedConstant("distort", c.distort);
        ASSERT_EQ(h.prepare(), 0);
        h.run(1);
        // Both inputs are constant, so every sample must match. ASSERT_FLOAT_EQ allows four units
        // in the last place for the rounding of the cube.
        for (float y : h.output(1)) ASSERT_FLOAT_EQ(y, c.expected);
    }
}

// A scale folder of its own, made for one test and removed after it; it is also the process's
// scale folder meanwhile.
class ScaleFolder
{
public:
    // Saves the current root path before replacing it, so the destructor can put it back; until
    // then every scale lookup in the process reads this folder.
    ScaleFolder() : previous_(KAScale::getRootPath())
    {
        // The folder is named from the system temp folder, the gtest random seed and the current
        // test's name, so two tests never share one.
        path_ =
            fs::temp_directory_path() /
            ("velko-quantize-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(path_);
        KAScale::setRootPath(ka::Text(path_.u8string().c_str()));
    }
    ~ScaleFolder()
    {
        // Restores the root before deleting the folder, so no later lookup points into a removed
        // directory.
        KAScale::setRootPath(previous_);
        // The error_code overload of remove_all reports failure instead of throwing, which keeps
        // the destructor from throwing.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }

    // Writes name.scl holding an equal temperament of n steps to the octave.
    void writeEqual(const std::string& name, int n) const
    {
        // Writes the Scala .scl text format: a '!' comment line, a description, the pitch count,
        // then one pitch per line in cents with the octave 1200 last. n 5 gives 240, 480, 720, 960
        // and 1200, and the loaded scale then counts 6 ratios with the unison.
        std::ofstream file(path_ / (name + ".scl"));
        file << "! " << name << ".scl\n" << n << "-tone equal temperament\n" << n << "\n";
        // Fixed notation with nine decimals, so no cents value is written in exponent form or cut
        // to a few digits.
        for (int k = 1; k <= n; ++k)
            file << std::fixed << std::setprecision(9) << 1200.0 * k / n << "\n";
    }

private:
    fs::path path_;
    ka::Text previous_;
};

// Runs a quantizer on a constant input long enough for its glide to settle; returns the last
// output sample.
float settledOutput(ProcHarness& h, int vectors = 200)
{
    // 200 vectors of 64 samples are 12800 samples, 50 periods of 256, so the glide has long
    // reached its target. back() is the last of all samples recorded so far.
    h.run(vectors);
    return h.output(1).back();
}

TEST(QuantizeProc, SnapsToTheDefaultScale)
{
    const struct
    {
        const char* what;
        float mode, input;
        float expected;
    } cases[] = {
        {"mode 0 rounds down", 0, 0.15f, 1.0f / 12},
        {"mode 1 takes the nearest", 1, 0.15f, 2.0f / 12},
        {"mode 1 below half way", 1, 0.12f, 1.0f / 12},
        {"mode 0 on a scale pitch keeps it", 0, 0.25f, 3.0f / 12},
        {"mode 0 below entry 1 gives 0", 0, -6, 0},
        {"mode 1 below every entry takes the lowest", 1, -9, -69.0f / 12},
        {"mode 2.7 truncates to a nearest mode", 2.7f, 0.15f, 2.0f / 12},
        {"mode -1 is a nearest mode", -1, 0.15f, 2.0f / 12},
        {"mode 0 with a NaN input gives 0", 0, kNaN, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ProcHarness h("quantize");
        ASSERT_TRUE(h.ok());
        h.setParam("mode", KAProperty(c.mode));
        h.feedConstant("in", c.input);
        ASSERT_EQ(h.prepare(), 0);
        // The glide settles within float rounding of its gain.
        EXPECT_NEAR(settledOutput(h), c.expected, 1e-6f + 1e-5f * std::fabs(c.expected));
    }
}

TEST(QuantizeProc, SamplesItsInputOnceEvery256Samples)
{
    ProcHarness h("quantize");
    ASSERT_TRUE(h.ok());
    h.setParam("mode", KAProperty(1.0f));
    h.feedConstant("in", 0.15f);
    ASSERT_EQ(h.prepare(), 0);
    // Four vectors are 256 samples: the first 255 stay at the glide's starting 0, and the input is
    // first read at sample 255.
    h.run(4);
    const std::vector<float>& out = h.output(1);
    for (std::size_t n = 0; n < 255; ++n) ASSERT_EQ(out[n], 0.0f) << n;
    // The glide toward the first quantized value starts at sample 255.
    const float a = std::exp(-2.0f * 3.14159265f * 100.0f / 44100.0f);
    // a is the pole of a one-pole at 100 Hz for a 44100 Hz rate, e^(-2π·100/44100). One step from
    // 0 toward 2/12 gives (1 - a)·2/12.
    EXPECT_NEAR(out[255], (1.0f - a) * (2.0f / 12), 1e-7f);
    auto& q = static_cast<KAProcQuantize&>(h.proc());
    // The counter has wrapped to 0 at the 256th sample, and the held value is the quantized 2/12.
    EXPECT_EQ(q.getCounter(), 0);
    EXPECT_FLOAT_EQ(q.getHeldValue(), 2.0f / 12);

    // A change of input is seen at the next 256th sample only.
    h.feedConstant("in", 0.5f);
    // Three vectors bring the counter to 192, short of the next read, so the old value is still
    // held. The fourth reaches 256, reads 0.5 and holds it, which is exactly the step 6/12.
    h.run(3);
    EXPECT_FLOAT_EQ(q.getHeldValue(), 2.0f / 12);
    h.run(1);
    EXPECT_FLOAT_EQ(q.getHeldValue(), 6.0f / 12);
}

TEST(QuantizeProc, OffPassesTheInputAndHoldsItsState)
{
    ProcHarness h("quantize");
    ASSERT_TRUE(h.ok());
    std::vector<float> x(64 * 3);
    // A ramp from -0.7 in steps of 0.01 gives every sample its own value, so exact equality shows
    // the input passed through sample by sample.
    for (std::size_t n = 0; n < x.size(); ++n) x[n] = 0.01f * static_cast<float>(n) - 0.7f;
    h.feed("in", x);
    h.setParam("on", KAProperty(0.0f));
    ASSERT_EQ(h.prepare(), 0);
    h.run(3);
    EXPECT_EQ(h.output(1), x);
    auto& q = static_cast<KAProcQuantize&>(h.proc());
    // While off, nothing advances: the counter and the held value both stay at 0.
    EXPECT_EQ(q.getCounter(), 0);
    EXPECT_EQ(q.getHeldValue(), 0.0f);

    // Any other value, NaN included, quantizes.
    h.setParam("on", KAProperty(kNaN));
    // NaN is not 0, so one vector quantizes again and the counter moves to 64.
    h.run(1);
    EXPECT_EQ(q.getCounter(), 64);
}

// In the five-tone scale the steps are 0.2 octave apart. Input 0.15 is 0.05 from 0.2 and 0.15 from
// 0, so nearest gives 0.2 and mode 0 rounds down to 0.
TEST(QuantizeProc, LoadsANamedScaleOnTheSettingThread)
{
    ScaleFolder folder;
    folder.writeEqual("five", 5);
    ProcHarness h("quantize");
    ASSERT_TRUE(h.ok());
    auto& q = static_cast<KAProcQuantize&>(h.proc());
    h.setParam("mode", KAProperty(1.0f));
    h.feedConstant("in", 0.15f);
    ASSERT_EQ(h.prepare(), 0);
    // Before any scale parameter is set, the built-in scale named 12-equal is in use.
    EXPECT_STREQ(q.getScale().getName(), "12-equal");

    h.setParam("scale", KAProperty(ka::Text("five")));
    EXPECT_NEAR(settledOutput(h), 0.2f, 1e-6f);
    EXPECT_STREQ(q.getScale().getName(), "five");

    h.setParam("mode", KAProperty(0.0f));
    EXPECT_NEAR(settledOutput(h), 0.0f, 1e-6f);
}

TEST(QuantizeProc, ReloadsAScaleOnlyWhenItsNameChanges)
{
    ScaleFolder folder;
    folder.writeEqual("tuning", 5);
    folder.writeEqual("other", 7);
    ProcHarness h("quantize");
    ASSERT_TRUE(h.ok());
    auto& q = static_cast<KAProcQuantize&>(h.proc());
    ASSERT_EQ(h.prepare(), 0);

    const DebugCapture capture;
    const struct
    {
        const char* what;
        KAProperty value;
        bool rewriteTuningAs7 = false;
        const char* name;
        // Ratio counts include the unison: 5 steps give 6, 7 give 8 and the built-in twelve give
        // 13.
        int ratios; // unison included
    } steps[] = {
        {"a first name loads", KAProperty(ka::Text("tuning")), false, "tuning", 6},
        {"the same name is not read again", KAProperty(ka::Text("tuning")), true, "tuning", 6},
        {"another name loads", KAProperty(ka::Text("other")), false, "other", 8},
        {"back to the first name reads it anew", KAProperty(ka::Text("tuning")), false, "tuning",
         8},
        {"a path that fails keeps the scale", KAProperty(ka::Text("../outside")), false, "tuning",
         8},
        {"the empty text loads nothing", KAProperty(ka::Text("")), false, "tuning", 8},
        {"a float is the empty text", KAProperty(3.0f), false, "tuning", 8},
        {"a missing file is the built-in scale", KAProperty(ka::Text("missing")), false, "12-equal",
         13},
    };
    for (const auto& s : steps)
    {
        SCOPED_TRACE(s.what);
        // The file changes on disk to seven steps before the same name is set again. The count
        // staying 6 shows that only a change of name causes a read, and the later return to tuning
        // after other sees the rewrite as 8.
        if (s.rewriteTuningAs7) folder.writeEqual("tuning", 7);
        h.setParam("scale", s.value);
        h.run(1);
        EXPECT_STREQ(q.getScale().getName(), s.name);
        EXPECT_EQ(q.getScale().getRatioCount(), s.ratios);
    }
    // Only the bad path said anything.
    EXPECT_NE(capture.text().find(".."), std::string::npos) << capture.text();
}

TEST(QuantizeProc, ScalesArriveWholeWhileTheAudioThreadRuns)
{
    ScaleFolder folder;
    folder.writeEqual("five", 5);
    folder.writeEqual("seven", 7);
    ProcHarness h("quantize");
    ASSERT_TRUE(h.ok());
    auto& q = static_cast<KAProcQuantize&>(h.proc());
    h.feedConstant("in", 0.15f);
    ASSERT_EQ(h.prepare(), 0);

    std::atomic<bool> done{false};
    // The setter alternates for 200 settings and ends on i 199, which is odd, so seven is the last
    // name set.
    std::thread setter(
        [&]
        {
            for (int i = 0; i < 200; ++i)
                h.setParam("scale", KAProperty(ka::Text(i % 2 == 0 ? "five" : "seven")));
            done = true;
        });
    // Every scale the audio thread sees is one whole scale, never a mix of two.
    int checks = 0;
    int torn = 0;
    // Keeps processing until the setter is done and at least 10 checks have run, so some checks
    // happen even if the setter finishes first.
    while (!done || checks < 10)
    {
        h.proc().process();
        const KAScale& s = q.getScale();
        const std::string name = s.getName();
        // A whole scale has the ratio count that fits its name: five 6, seven 8, the built-in 13.
        // A name paired with another scale's count counts as torn.
        const int expected = name == "five" ? 6 : name == "seven" ? 8 : 13;
        if (s.getRatioCount() != expected) ++torn;
        // For a loaded equal scale, entry 70 of the log2 pitch table must be one step, 1/(ratios -
        // 1) octave: 0.2 for five and 1/7 for seven. The built-in scale skips this check.
        if (name != "12-equal" && std::fabs(s.getLog2Pitches()[70] - 1.0 / (expected - 1)) > 1e-9)
            ++torn;
        ++checks;
    }
    setter.join();
    EXPECT_EQ(torn, 0);
    // One more process takes up the last setting, so the name must then be seven.
    h.proc().process();
    EXPECT_STREQ(q.getScale().getName(), "seven");
}

// The text a report writes for the 64 samples of a verbose report.
std::string verboseSamples(const std::vector<float>& x)
{
    // Samples are printed with two significant digits, each followed by a space.
    std::string text = "64 frames\n[";
    for (std::size_t n = 0; n < 64; ++n)
    {
        std::ostringstream item;
        item << std::setprecision(2);
        // Only the first sample is padded to width 6.
        if (n == 0) item << std::setw(6);
        item << x[n];
        text += item.str() + " ";
        // A line break follows every eighth sample except the last, giving eight rows of eight.
        if (n % 8 == 7 && n < 63) text += "\n";
    }
    return text + "]\n\n";
}

TEST(DebugProc, ReportsAboutOnceASecondOfAudio)
{
    ProcHarness h("debug", 48000.0f);
    ASSERT_TRUE(h.ok());
    auto& d = static_cast<KAProcDebug&>(h.proc());
    h.feedConstant("in", 0.25f);
    ASSERT_EQ(h.prepare(), 0);
    const DebugCapture capture;
    ::testing::internal::CaptureStderr();

    // The counter adds 64 per vector, and once it is above the 48000 Hz rate a report is due and
    // the rate is taken off. 750 vectors make 48000, not above; one more makes 48064, gives a
    // report and leaves 64; 749 more bring it back to 48000.
    const struct
    {
        int vectors;
        int reports; // counted so far
        int counter;
    } steps[] = {
        {750, 0, 48000}, // 48000 is not above 48000
        {1, 1, 64},      // 48064 is: one report, 64 left
        {749, 1, 48000},
        {1, 2, 64},
    };
    for (const auto& s : steps)
    {
        h.run(s.vectors);
        // Writes the pending reports before they are counted in the captured text; each report
        // also puts one min/max line on stderr, checked at the end.
        d.writePendingReports();
        std::string text = capture.text();
        int reports = 0;
        for (std::size_t at = text.find("sig proc"); at != std::string::npos;
             at = text.find("sig proc", at + 1))
            ++reports;
        EXPECT_EQ(reports, s.reports);
        EXPECT_EQ(d.getCounter(), s.counter);
    }
    const std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(errors, "sig proc: min 0.250000, max 0.250000\n"
                      "sig proc: min 0.250000, max 0.250000\n");
}

TEST(DebugProc, ReportText)
{
    const struct
    {
        const char* what;
        bool setVerbose;
        float verbose;
        bool expectSamples;
    } cases[] = {
        {"verbose unset", false, 0, false},
        {"verbose 0", true, 0, false},
        {"verbose 1", true, 1, true},
        {"verbose NaN counts as on", true, kNaN, true},
    };
    std::vector<float> x(64);
    // Samples run from -0.2 to 0.01 · 63 - 0.2 = 0.43, the min and max the summary must show.
    for (std::size_t n = 0; n < 64; ++n) x[n] = 0.01f * static_cast<float>(n) - 0.2f;

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // At 8000 Hz, 126 vectors are 8064 samples, just above the rate, so exactly one report is
        // written.
        ProcHarness h("debug", 8000.0f);
        ASSERT_TRUE(h.ok());
        auto& d = static_cast<KAProcDebug&>(h.proc());
        KASignal& input = h.connect("in");
        if (c.setVerbose) h.setParam("verbose", KAProperty(c.verbose));
        ASSERT_EQ(h.prepare(), 0);
        const DebugCapture capture;
        ::testing::internal::CaptureStderr();
        for (int v = 0; v < 126; ++v)
        {
            for (int n = 0; n < 64; ++n) input(n) = x[static_cast<std::size_t>(n)];
            d.process();
        }
        d.writePendingReports();
        const std::string errors = ::testing::internal::GetCapturedStderr();

        std::ostringstream address;
        // The summary names its input signal by its address, printed the way a stream prints a
        // const void*.
        address << static_cast<const void*>(&input);
        std::string expected =
            "  sig proc (" + address.str() + "), n=64 = -0.2 min:-0.2, max:0.43\n";
        if (c.expectSamples) expected += verboseSamples(x);
        EXPECT_EQ(capture.text(), expected);
        // Only 1 and NaN turn the sample listing on; unset and 0 leave it off, and isVerbose
        // agrees.
        EXPECT_EQ(d.isVerbose(), c.expectSamples);
        EXPECT_EQ(errors, "sig proc: min -0.200000, max 0.430000\n");
    }
}

TEST(DebugProc, ALongNameIsCutInTheSummaryLine)
{
    ProcHarness h("debug", 8000.0f);
    ASSERT_TRUE(h.ok());
    auto& d = static_cast<KAProcDebug&>(h.proc());
    const std::string longName(300, 'n');
    d.setName(ka::Symbol(longName.c_str()));
    h.feedConstant("in", 1.0f);
    ASSERT_EQ(h.prepare(), 0);
    const DebugCapture capture;
    ::testing::internal::CaptureStderr();
    h.run(126);
    d.writePendingReports();
    const std::string errors = ::testing::internal::GetCapturedStderr();
    // The stderr line is cut to exactly kMaxLineBytes bytes. The name stands after "sig " where
    // earlier lines show proc, while the captured report keeps the full 300-character name.
    EXPECT_EQ(errors.size(), static_cast<std::size_t>(KAProcDebug::kMaxLineBytes));
    EXPECT_EQ(errors.substr(0, 8), "sig nnnn");
    EXPECT_NE(capture.text().find(longName), std::string::npos);
}

TEST(DebugProc, WithoutASampleRateItStaysQuiet)
{
    // With a sample rate of 0, 100 vectors give no report and the counter stays at 0.
    ProcHarness h("debug", 0.0f);
    ASSERT_TRUE(h.ok());
    auto& d = static_cast<KAProcDebug&>(h.proc());
    ASSERT_EQ(h.prepare(), 0);
    const DebugCapture capture;
    h.run(100);
    d.writePendingReports();
    EXPECT_EQ(capture.text(), "");
    EXPECT_EQ(d.getCounter(), 0);
}

} // namespace
