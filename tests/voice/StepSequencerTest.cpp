// Tests of the step sequencer: free and host-locked step timing, stop and rewind on the host's
// stop marker, one-shots on a trigger, glide, delays, pulse width, range and quantizing to the
// scale, the scale hand-over, and control values that are out of range or not numbers.
#include "voice/StepSequencer.h"

#include "core/Text.h"
#include "core/VectorMath.h"
#include "support/DebugCapture.h"
#include "support/ProcHarness.h"
#include "support/SpecialFloats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{

namespace fs = std::filesystem;
using velko::test::DebugCapture;
using velko::test::ProcHarness;

constexpr float kStopped = -0.0001f;
constexpr float kSr = 44100.0f;

// A sequencer in the harness with values 0.1 x step and every pulse 1, 16 steps, looping.
struct Seq
{
    Seq() : h("sequencer", kSr)
    {
        EXPECT_TRUE(h.ok());
        for (int i = 0; i < 16; ++i)
        {
            set(("value" + std::to_string(i)).c_str(), 0.1f * float(i));
            set(("pulse" + std::to_string(i)).c_str(), 1.0f);
        }
        set("steps_knob_to_sig", 16.0f);
        set("pw", 50.0f);
        set("loop", 1.0f);
    }
    KAProcStepSequencer& p() { return static_cast<KAProcStepSequencer&>(h.proc()); }
    void set(const char* name, float v) { h.setParam(name, KAProperty(v)); }
    const std::vector<float>& out(const char* name) { return h.output(name); }

    ProcHarness h;
};

// The host phasor at a tempo from a beat position: the fraction of the beat, per sample.
std::vector<float> hostRamp(double bpm, int samples, double startBeat = 0.0)
{
    std::vector<float> x(static_cast<std::size_t>(samples));
    const double beatsPerSample = bpm / 60.0 / kSr;
    for (int n = 0; n < samples; ++n)
    {
        const double beat = startBeat + n * beatsPerSample;
        x[static_cast<std::size_t>(n)] = static_cast<float>(beat - std::floor(beat));
    }
    return x;
}

// The samples at which the "step" output changes, and the step it changes to.
std::vector<std::pair<std::size_t, float>> stepChanges(const std::vector<float>& step)
{
    std::vector<std::pair<std::size_t, float>> changes;
    for (std::size_t i = 1; i < step.size(); ++i)
        if (step[i] != step[i - 1]) changes.emplace_back(i, step[i]);
    return changes;
}

TEST(StepSequencer, FreeClockAdvancesFourStepsPerCycle)
{
    // Rate 1 Hz: the clock runs at 4 Hz, so 16 steps a second, 2756.25 samples each.
    const struct
    {
        float rate;
        double samplesPerStep;
    } cases[] = {{1.0f, kSr / 16.0}, {2.0f, kSr / 32.0}, {0.25f, kSr / 4.0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.rate);
        Seq s;
        s.set("rate_knob_to_sig", c.rate);
        ASSERT_EQ(s.h.prepare(), 0);
        s.h.run(10); // the rate knob's glide
        s.h.clearRecords();
        s.h.run(int(40 * c.samplesPerStep / 64));
        const auto changes = stepChanges(s.out("step"));
        ASSERT_GE(changes.size(), 30u);
        for (std::size_t k = 1; k < changes.size(); ++k)
        {
            const double interval = double(changes[k].first - changes[k - 1].first);
            ASSERT_NEAR(interval, c.samplesPerStep, 1.0) << k;
            ASSERT_EQ(changes[k].second, std::fmod(changes[k - 1].second + 1.0f, 16.0f)) << k;
        }
    }
}

TEST(StepSequencer, HostLockedStepsAt120BeatsPerMinute)
{
    // One beat is 22050 samples and holds four steps: 5512.5 samples per step, step k starting
    // at sample 5512.5 k, with no drift over many beats.
    Seq s;
    s.set("sync", 1.0f);
    s.set("ratio_dial_to_sig", 1.0f);
    const int beats = 40;
    s.h.feed("sync", hostRamp(120.0, beats * 22050 + 64));
    ASSERT_EQ(s.h.prepare(), 0);
    s.h.run(beats * 22050 / 64);
    const std::vector<float>& step = s.out("step");
    EXPECT_EQ(step[0], 0.0f);
    const auto changes = stepChanges(step);
    ASSERT_EQ(changes.size(), std::size_t(beats * 4 - 1));
    for (std::size_t k = 0; k < changes.size(); ++k)
    {
        const double expected = 5512.5 * double(k + 1);
        ASSERT_NEAR(double(changes[k].first), expected, 2.0) << k;
        ASSERT_EQ(changes[k].second, float((k + 1) % 16)) << k;
    }
}

TEST(StepSequencer, RatioScalesTheHostLockedSteps)
{
    const struct
    {
        float ratio;
        double samplesPerStep;
    } cases[] = {{2.0f, 5512.5 / 2}, {0.5f, 5512.5 * 2}, {1.5f, 5512.5 / 1.5}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.ratio);
        Seq s;
        s.set("sync", 1.0f);
        s.set("ratio_dial_to_sig", c.ratio);
        s.h.feed("sync", hostRamp(120.0, 8 * 22050 + 64));
        ASSERT_EQ(s.h.prepare(), 0);
        s.h.run(8 * 22050 / 64);
        const auto changes = stepChanges(s.out("step"));
        ASSERT_GE(changes.size(), 8u);
        const std::size_t last = changes.size() - 1;
        const double mean = double(changes[last].first - changes[0].first) / double(last);
        EXPECT_NEAR(mean, c.samplesPerStep, 2.0);
        EXPECT_NEAR(s.out("ratio").back(), c.ratio, c.ratio * 1e-5f);
    }
}

TEST(StepSequencer, HostStopHoldsStepZeroAndRewinds)
{
    Seq s;
    s.set("sync", 1.0f);
    s.set("ratio_dial_to_sig", 1.0f);
    s.set("value0", 0.7f);
    // Stopped, then playing from the start of a beat for 1.5 beats, then stopped again, then
    // playing again.
    std::vector<float> host(64 * 20, kStopped);
    const std::vector<float> play = hostRamp(120.0, 64 * 517);
    host.insert(host.end(), play.begin(), play.end());
    host.insert(host.end(), 64 * 20, kStopped);
    host.insert(host.end(), play.begin(), play.end());
    s.h.feed("sync", host);
    ASSERT_EQ(s.h.prepare(), 0);
    s.h.run(int(host.size() / 64));
    const std::vector<float>& step = s.out("step");
    const std::vector<float>& pulse = s.out("pulse");
    const std::vector<float>& value = s.out("value");
    const std::vector<float>& valueDelay = s.out("value_delay");
    const std::vector<float>& pulseDelay = s.out("pulse_delay");

    const std::size_t playStart = 64 * 20;
    const std::size_t secondStop = playStart + 64 * 517;
    const std::size_t secondPlay = secondStop + 64 * 20;
    for (std::size_t i : {std::size_t(0), playStart - 1, secondStop, secondPlay - 1})
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(step[i], 0.0f);
        EXPECT_EQ(pulse[i], 0.0f);
        EXPECT_EQ(pulseDelay[i], 0.0f);
        EXPECT_FLOAT_EQ(value[i], 0.7f);
        EXPECT_FLOAT_EQ(valueDelay[i], 0.7f);
    }
    // Each start plays from step 0 with its pulse, aligned to the host's beat.
    for (std::size_t start : {playStart, secondPlay})
    {
        SCOPED_TRACE(start);
        EXPECT_EQ(step[start], 0.0f);
        EXPECT_EQ(pulse[start], 1.0f);
        EXPECT_EQ(step[start + 5512 + 3], 1.0f);
        EXPECT_EQ(step[start + 4 * 5512 + 5], 4.0f);
        EXPECT_EQ(step[start + 5 * 5512 + 8], 5.0f);
    }
    // 517 vectors are 6.0025 steps.
    EXPECT_EQ(step[secondStop - 1], 6.0f);
}

TEST(StepSequencer, OneShotWaitsForATriggerAndHoldsTheLastStep)
{
    // At these rates the position moves less than the values' lead of a thousandth of a step
    // per sample, so the last position lies within that lead of the end.
    for (float rate : {1.0f, 0.5f})
    {
        SCOPED_TRACE(rate);
        Seq s;
        s.set("loop", 0.0f);
        s.set("retrig", 1.0f);
        s.set("rate_knob_to_sig", rate);
        ASSERT_EQ(s.h.prepare(), 0);
        s.h.run(20);
        // Waiting: no pulse, and nothing moves.
        EXPECT_EQ(s.p().getStepIndex(), 15);
        EXPECT_TRUE(s.p().isStopped());
        for (float y : s.out("pulse")) ASSERT_EQ(y, 0.0f);

        const int vectors = int(17 * kSr / 16 / rate / 64);
        std::vector<float> trig(std::size_t(vectors) * 64, 0.0f);
        for (std::size_t i = 100; i < 200; ++i) trig[i] = 1.0f;
        s.h.feed("trig", trig);
        s.h.clearRecords();
        s.h.run(vectors);
        const auto changes = stepChanges(s.out("step"));
        ASSERT_EQ(changes.size(), 16u); // 15 -> 0, then 0 -> 1 ... 14 -> 15
        EXPECT_EQ(changes[0].first, 100u);
        EXPECT_EQ(changes[0].second, 0.0f);
        EXPECT_EQ(changes.back().second, 15.0f);
        EXPECT_TRUE(s.p().isStopped());
        // The last step's value holds, its pulse is over.
        EXPECT_FLOAT_EQ(s.out("value").back(), 1.5f);
        EXPECT_EQ(s.out("pulse").back(), 0.0f);
        EXPECT_EQ(s.out("step").back(), 15.0f);

        // A second trigger plays it again.
        for (std::size_t i = 0; i < 100; ++i) trig[i] = 1.0f;
        s.h.feed("trig", trig);
        s.h.clearRecords();
        s.h.run(2);
        EXPECT_EQ(s.out("step")[0], 0.0f);
        EXPECT_FALSE(s.p().isStopped());
    }
}

TEST(StepSequencer, TriggerRestartsALoopWhenRetrigIsOn)
{
    for (float retrig : {0.0f, 1.0f})
    {
        SCOPED_TRACE(retrig);
        Seq s;
        s.set("retrig", retrig);
        s.set("rate_knob_to_sig", 4.0f);
        ASSERT_EQ(s.h.prepare(), 0);
        s.h.run(100); // into the sequence
        ASSERT_GT(s.p().getStepIndex(), 0);
        std::vector<float> trig(64, 0.0f);
        trig[10] = 1.0f;
        s.h.feed("trig", trig);
        s.h.clearRecords();
        s.h.run(1);
        EXPECT_EQ(s.out("step")[10] == 0.0f, retrig != 0.0f);
    }
}

TEST(StepSequencer, GlideBetweenSteps)
{
    // Values alternate 0 and 1; at 1 Hz a step is 2756.25 samples.
    const struct
    {
        float glide;
        float quarter, middle; // the value a quarter and half way into an odd step
    } cases[] = {{0.0f, 1.0f, 1.0f}, {1.0f, 0.25f, 0.5f}, {0.5f, 0.5f, 1.0f}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.glide);
        Seq s;
        for (int i = 0; i < 16; ++i) s.set(("value" + std::to_string(i)).c_str(), float(i % 2));
        s.set("glide", c.glide);
        s.set("rate_knob_to_sig", 1.0f);
        ASSERT_EQ(s.h.prepare(), 0);
        s.h.run(10);
        s.h.clearRecords();
        s.h.run(400);
        const auto changes = stepChanges(s.out("step"));
        ASSERT_GE(changes.size(), 4u);
        std::size_t odd = 0;
        for (const auto& ch : changes)
            if (ch.second == 3.0f)
            {
                odd = ch.first;
                break;
            }
        ASSERT_GT(odd, 0u);
        const std::vector<float>& value = s.out("value");
        EXPECT_NEAR(value[odd + 689], c.quarter, 0.01f);
        EXPECT_NEAR(value[odd + 1378], c.middle, 0.01f);
        // Glide 0 is done within a thousandth of a step, a few samples.
        if (c.glide == 0.0f)
        {
            EXPECT_EQ(value[odd + 1], 1.0f);
        }
    }
}

TEST(StepSequencer, DelayedOutputsTrailByTheirDelays)
{
    const struct
    {
        const char* what;
        float delay;     // in steps, for both delayed outputs
        double expected; // in steps: how far the delayed step trails
    } cases[] = {
        {"half a step", 0.5f, 0.5},
        {"three steps", 3.0f, 3.0},
        {"beyond the step count wraps", 16.0f + 3.0f, 3.0},
        {"far beyond wraps in bounded time", 16.0f * 1000.0f + 2.0f, 2.0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        Seq s;
        s.set("rate_knob_to_sig", 1.0f);
        s.set("value_delay", c.delay);
        s.set("pulse_delay", c.delay);
        for (int i = 0; i < 16; ++i) s.set(("pulse" + std::to_string(i)).c_str(), float(i + 1));
        ASSERT_EQ(s.h.prepare(), 0);
        s.h.run(10);
        s.h.clearRecords();
        s.h.run(800);
        const std::vector<float>& value = s.out("value");
        const std::vector<float>& delayed = s.out("value_delay");
        const std::vector<float>& pulse = s.out("pulse");
        const std::vector<float>& pulseDelayed = s.out("pulse_delay");
        const std::size_t lag = std::size_t(std::lround(c.expected * kSr / 16.0));
        std::size_t matches = 0, pulses = 0, checked = 0;
        for (std::size_t i = 20000; i + lag < value.size(); i += 97)
        {
            ++checked;
            if (std::fabs(delayed[i + lag] - value[i]) < 1e-6f) ++matches;
            if (pulseDelayed[i + lag] == pulse[i]) ++pulses;
        }
        // Samples near step boundaries may fall either side.
        EXPECT_GT(matches, checked * 98 / 100);
        EXPECT_GT(pulses, checked * 98 / 100);
    }
}

TEST(StepSequencer, PulseWidthIsAShareOfTheStep)
{
    const struct
    {
        float pw;
        double share;
    } cases[] = {{50.0f, 0.5}, {25.0f, 0.25}, {100.0f, 1.0}, {0.0f, 0.0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.pw);
        Seq s;
        s.set("pw", c.pw);
        s.set("rate_knob_to_sig", 1.0f);
        ASSERT_EQ(s.h.prepare(), 0);
        s.h.run(10);
        s.h.clearRecords();
        s.h.run(689 * 4); // 64 steps
        std::size_t on = 0;
        for (float y : s.out("pulse")) on += y == 1.0f;
        EXPECT_NEAR(double(on) / double(s.out("pulse").size()), c.share, 0.002);
    }
}

TEST(StepSequencer, RangeIsInSemitones)
{
    // The range is divided by 12 once: with range 12 a value of 1 is one octave.
    const struct
    {
        float range, value, expected;
    } cases[] = {{12, 1, 1}, {24, 1, 2}, {7, 1, 7.0f / 12}, {12, 0.55f, 0.55f}, {0, 1, 0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.range << " " << c.value);
        Seq s;
        s.set("range", c.range);
        s.set("value3", c.value);
        ASSERT_EQ(s.h.prepare(), 0);
        s.h.run(1);
        EXPECT_FLOAT_EQ(s.p().getStepOutput(3), c.expected);
    }
}

// A scales folder of its own, with the five-tone equal scale under two names, made for a test
// and set as the process-wide folder while it lives.
struct ScalesFolder
{
    ScalesFolder()
        : previous(KAScale::getRootPath()),
          path(fs::temp_directory_path() /
               ("velko-seq-scales-" + std::to_string(std::rand()) + "-" +
                std::to_string(::testing::UnitTest::GetInstance()->random_seed())))
    {
        fs::create_directories(path);
        write("equal5.scl", "! five\n5-tone equal\n5\n240.0\n480.0\n720.0\n960.0\n1200.0\n");
        write("other.scl",
              "! five\n5-tone equal, other name\n5\n240.0\n480.0\n720.0\n960.0\n2/1\n");
        KAScale::setRootPath(ka::Text(path.u8string().c_str()));
    }
    ~ScalesFolder()
    {
        KAScale::setRootPath(previous);
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    void write(const char* name, const char* text)
    {
        std::ofstream(path / name, std::ios::binary) << text;
    }

    ka::Text previous;
    fs::path path;
};

TEST(StepSequencer, QuantizesToTheScaleBelow)
{
    ScalesFolder folder;
    const DebugCapture capture;
    const struct
    {
        const char* what;
        const char* scale; // null: never set
        float quantize, value, expected;
    } cases[] = {
        {"default scale: 0.55 octave gives 0.5", nullptr, 1, 0.55f, 0.5f},
        {"default scale: exactly on a note", nullptr, 1, 0.25f, 0.25f},
        {"default scale: below the note", nullptr, 1, 0.2499f, 2.0f / 12.0f},
        {"default scale: negative", nullptr, 1, -0.3f, -4.0f / 12.0f},
        {"quantize off", nullptr, 0, 0.55f, 0.55f},
        {"five-tone scale", "equal5", 1, 0.55f, 0.4f},
        {"missing file gives the default scale", "missing", 1, 0.55f, 0.5f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        Seq s;
        s.set("quantize", c.quantize);
        s.set("value2", c.value);
        if (c.scale != nullptr) s.h.setParam("scale", KAProperty(ka::Text(c.scale)));
        ASSERT_EQ(s.h.prepare(), 0);
        s.h.run(1);
        EXPECT_NEAR(s.p().getStepOutput(2), c.expected, 1e-6f);
    }
}

TEST(StepSequencer, AScaleIsReadOnlyWhenItsNameChanges)
{
    ScalesFolder folder;
    const DebugCapture capture;
    Seq s;
    s.set("quantize", 1.0f);
    s.set("value1", 0.55f);
    ASSERT_EQ(s.h.prepare(), 0);
    s.h.setParam("scale", KAProperty(ka::Text("equal5")));
    s.h.run(1);
    EXPECT_STREQ(s.p().getScale().getName(), "equal5");
    EXPECT_FLOAT_EQ(s.p().getStepOutput(1), 0.4f);

    // The file changes, but the same name is not read again.
    folder.write("equal5.scl", "! three\n3-tone equal\n3\n400.0\n800.0\n1200.0\n");
    s.h.setParam("scale", KAProperty(ka::Text("equal5")));
    s.h.run(1);
    EXPECT_FLOAT_EQ(s.p().getStepOutput(1), 0.4f);

    // Another name and back reads it again.
    s.h.setParam("scale", KAProperty(ka::Text("other")));
    s.h.setParam("scale", KAProperty(ka::Text("equal5")));
    s.h.run(1);
    EXPECT_NEAR(s.p().getStepOutput(1), 1.0f / 3.0f, 1e-6f);

    // An empty name keeps the scale.
    s.h.setParam("scale", KAProperty(ka::Text("")));
    s.h.run(1);
    EXPECT_NEAR(s.p().getStepOutput(1), 1.0f / 3.0f, 1e-6f);
}

TEST(StepSequencer, ScaleHandoverNeverTearsAScale)
{
    // A writer offers scales whose name and description agree; the reader must only ever see
    // whole scales.
    auto handover = std::make_unique<ka::SingleSlotHandover<KAScale>>();
    std::atomic<bool> done{false};
    std::thread writer(
        [&]
        {
            auto scale = std::make_unique<KAScale>();
            for (int n = 1; n <= 3000; ++n)
            {
                const std::string name = std::to_string(n);
                scale->setName(name);
                scale->setDescription(name);
                handover->publish(*scale);
            }
            done = true;
        });
    int reads = 0;
    std::string last = "0";
    while (!done || handover->take() != nullptr)
    {
        if (handover->take() != nullptr) ++reads;
        const KAScale& s = handover->current();
        if (reads == 0) continue;
        ASSERT_STREQ(s.getName(), s.getDescription());
        ASSERT_GE(std::stoi(s.getName()), std::stoi(last)); // never an older one
        last = s.getName();
    }
    writer.join();
    handover->take();
    EXPECT_STREQ(handover->current().getName(), "3000");
}

TEST(StepSequencer, ZeroStepsWrapLookupsModuloSixteen)
{
    Seq s;
    s.set("steps_knob_to_sig", 0.0f);
    s.set("rate_knob_to_sig", 4.0f);
    ASSERT_EQ(s.h.prepare(), 0);
    s.h.run(200);
    EXPECT_EQ(s.p().getStepCount(), 0);
    EXPECT_GE(s.p().getStepIndex(), -1);
    EXPECT_LE(s.p().getStepIndex(), 0);
    for (float y : s.out("value")) ASSERT_TRUE(std::isfinite(y));
}

TEST(StepSequencer, StepCountFollowsTheStepsControl)
{
    const struct
    {
        float knob, depth, input;
        int count;
    } cases[] = {{8, 0, 0, 8},  {4, 2, 3, 10},    {40, 0, 0, 16},
                 {-3, 0, 0, 0}, {kNaN, 0, 0, 16}, {3.9f, 0, 0, 3}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.knob);
        Seq s;
        s.set("steps_knob_to_sig", c.knob);
        s.set("steps_patcher_knob_to_sig", c.depth);
        s.h.feedConstant("steps", c.input);
        s.set("rate_knob_to_sig", 8.0f);
        ASSERT_EQ(s.h.prepare(), 0);
        s.h.run(400);
        EXPECT_EQ(s.p().getStepCount(), c.count);
        if (c.count > 0)
        {
            for (float y : s.out("step")) ASSERT_LT(y, float(c.count));
        }
    }
}

TEST(StepSequencer, ControlSumsAreKnobPlusPatcherTimesDepth)
{
    Seq s;
    s.set("rate_knob_to_sig", 2.0f);
    s.set("rate_patcher_knob_to_sig", 1.0f);
    s.set("ratio_dial_to_sig", 1.5f);
    s.set("offset_knob_to_sig", 1.0f);
    s.set("offset_patcher_knob_to_sig", 2.0f);
    s.set("steps_knob_to_sig", 4.0f);
    s.set("steps_patcher_knob_to_sig", 3.0f);
    s.h.feedConstant("rate", 1.0f); // one octave up
    s.h.feedConstant("offset", 0.5f);
    s.h.feedConstant("steps", 2.0f);
    ASSERT_EQ(s.h.prepare(), 0);
    s.h.run(20);
    EXPECT_NEAR(s.out("rate").back(), 4.0f, 1e-3f);
    EXPECT_NEAR(s.out("ratio").back(), 3.0f, 1e-3f);
    EXPECT_EQ(s.out("offset").back(), 2.0f);
    EXPECT_EQ(s.out("steps").back(), 10.0f);
}

// The rate follows knob x 2^(depth x input) in every vector, whether the input holds a value
// for several vectors, moves within one, or comes back to a value it held before.
TEST(StepSequencer, RateFollowsItsModulationEveryVector)
{
    Seq s;
    s.set("rate_knob_to_sig", 2.0f);
    s.set("rate_patcher_knob_to_sig", 1.0f);
    std::vector<float> input(20 * 64, 1.0f); // the knobs settle first
    const auto hold = [&input](float x)
    {
        for (int i = 0; i < 64; ++i) input.push_back(x);
    };
    for (float x : {1.0f, 1.0f, -1.0f, -1.0f, kNaN, 0.5f, 0.5f}) hold(x);
    // A vector that moves and ends on the value held before and after it.
    for (int i = 0; i < 64; ++i) input.push_back(0.5f - 0.01f * float(63 - i));
    hold(0.5f);
    hold(1.0f);
    s.h.feed("rate", input);
    ASSERT_EQ(s.h.prepare(), 0);
    s.h.run(static_cast<int>(input.size() / 64));
    const std::vector<float>& rate = s.out("rate");
    for (std::size_t v = 20; v < input.size() / 64; ++v)
    {
        ka::SignalBlock exponent;
        for (int i = 0; i < 64; ++i) exponent[i] = input[64 * v + std::size_t(i)];
        const ka::SignalBlock expected = 2.0f * ka::exp2Approx(exponent);
        for (int i = 0; i < 64; ++i)
        {
            const float got = rate[64 * v + std::size_t(i)];
            if (std::isnan(expected[i]))
                EXPECT_TRUE(std::isnan(got)) << v << " " << i;
            else
                ASSERT_EQ(got, expected[i]) << "vector " << v << " sample " << i;
        }
    }
}

TEST(StepSequencer, OffsetShiftsTheLookups)
{
    Seq s;
    s.set("offset_knob_to_sig", 2.0f);
    s.set("rate_knob_to_sig", 1.0f);
    ASSERT_EQ(s.h.prepare(), 0);
    s.h.run(20);
    const float index = float(s.p().getStepIndex());
    EXPECT_EQ(s.out("step").back(), index + 2.0f);
    EXPECT_NEAR(s.out("value").back(), 0.1f * std::fmod(index + 2.0f, 16.0f), 1e-6f);
}

TEST(StepSequencer, ValuesOutOfRangeStayDefined)
{
    const struct
    {
        const char* param;
        float value;
    } cases[] = {
        {"offset_knob_to_sig", 1e30f},
        {"offset_knob_to_sig", -1e30f},
        {"offset_knob_to_sig", kNaN},
        {"pulse_delay", 1e30f},
        {"value_delay", -1e30f},
        {"pulse_delay", kNaN},
        {"rate_knob_to_sig", kNaN},
        {"rate_knob_to_sig", 1e30f},
        {"ratio_dial_to_sig", kNaN},
        {"steps_knob_to_sig", 1e30f},
        {"glide", -5.0f},
        {"pw", kNaN},
        {"value4", kNaN},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.param << " " << c.value);
        for (float sync : {0.0f, 1.0f})
        {
            Seq s;
            s.set("sync", sync);
            s.set("ratio_dial_to_sig", 1.0f);
            s.set("rate_knob_to_sig", 3.0f);
            s.h.feed("sync", hostRamp(120.0, 64 * 50));
            s.set(c.param, c.value);
            ASSERT_EQ(s.h.prepare(), 0);
            s.h.run(50);
            for (const char* name : {"pulse", "pulse_delay", "step"})
                for (float y : s.out(name)) ASSERT_TRUE(std::isfinite(y)) << name;
            EXPECT_GE(s.p().getStepIndex(), -1);
            EXPECT_LE(s.p().getStepIndex(), 15);
        }
    }
}

TEST(StepSequencer, ClearReturnsToTheStartButKeepsTheFlags)
{
    Seq s;
    s.set("rate_knob_to_sig", 4.0f);
    ASSERT_EQ(s.h.prepare(), 0);
    s.h.run(100);
    ASSERT_GT(s.p().getStepIndex(), 0);
    s.p().clear();
    EXPECT_EQ(s.p().getStepIndex(), 0);
    EXPECT_EQ(s.p().getPosition(), 0.0f);
    EXPECT_FALSE(s.p().isStopped());
}

TEST(StepSequencer, ConstructorDefaults)
{
    ProcHarness h("sequencer");
    ASSERT_TRUE(h.ok());
    const struct
    {
        const char* name;
        float value;
    } cases[] = {{"pw", 0.5f}, {"glide", 0.0f}, {"quantize", 0.0f}, {"range", 12.0f}};
    for (const auto& c : cases)
        EXPECT_EQ(h.proc().getParamProperty(ka::Symbol(c.name)).getFloatValue(), c.value) << c.name;
    auto& s = static_cast<KAProcStepSequencer&>(h.proc());
    EXPECT_TRUE(s.isStopped());
    EXPECT_EQ(s.getStepCount(), 16);
    EXPECT_STREQ(s.getScale().getName(), "12-equal");
}

// The outputs of a sample depend on its position and offset alone, never on its neighbours:
// several samples are worked out together unless one of them is extreme (an offset that is not
// finite or beyond 2^23, a delayed position that must wrap, the host stopped), when all of them
// take the one-at-a-time path. A sequencer whose offset mixes ordinary and extreme values sample
// by sample must give, bit for bit, what sequencers holding each value throughout give.
TEST(StepSequencer, EachSampleIsWorkedOutAloneWhateverItsNeighbours)
{
    const float offsets[] = {0.0f,  0.37f, -2.6f,      kNaN,       5.25f, -0.0f,
                             1e30f, 3.5f,  kDenormal,  -kInf,      1e6f,  -7.75f,
                             kInf,  0.5f,  8388607.0f, 8388608.0f, -1e9f, 15.99f};
    constexpr int kOffsetCount = int(sizeof(offsets) / sizeof(offsets[0]));
    const struct
    {
        const char* what;
        float sync, loop, pulseDelay, valueDelay, glide;
    } cases[] = {
        {"free clock, looping", 0.0f, 1.0f, 0.0f, 0.0f, 0.0f},
        {"delays that wrap, glide", 0.0f, 1.0f, 2.5f, 0.75f, 0.4f},
        {"host clock that stops", 1.0f, 1.0f, 0.3f, 5.0f, 0.0f},
        {"one-shot, huge delays", 1.0f, 0.0f, 1e7f, -3.0f, 1.0f},
    };
    constexpr int kVectors = 30;
    constexpr int kSamples = kVectors * 64;
    std::vector<float> sync = hostRamp(133.0, kSamples);
    // Stops that end and begin inside groups of four samples.
    for (int n = 701; n < 766; ++n) sync[std::size_t(n)] = kStopped;
    for (int n = 1283; n < 1290; ++n) sync[std::size_t(n)] = kStopped;
    std::vector<float> trig(std::size_t(kSamples), 0.0f);
    for (int n = 90; n < kSamples; n += 613) trig[std::size_t(n)] = 1.0f;

    const auto run = [&](const auto& c, const std::vector<float>& offset)
    {
        auto s = std::make_unique<Seq>();
        s->set("sync", c.sync);
        s->set("loop", c.loop);
        s->set("retrig", c.loop == 0.0f ? 1.0f : 0.0f);
        s->set("ratio_dial_to_sig", 1.0f);
        s->set("rate_knob_to_sig", 37.0f);
        s->set("pulse_delay", c.pulseDelay);
        s->set("value_delay", c.valueDelay);
        s->set("glide", c.glide);
        s->set("offset_patcher_knob_to_sig", 1.0f);
        s->h.feed("sync", sync);
        s->h.feed("trig", trig);
        s->h.feed("offset", offset);
        EXPECT_EQ(s->h.prepare(), 0);
        s->h.run(kVectors);
        return s;
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Sample n takes offsets[(n * 7) % kOffsetCount]: every value lands at every place in a
        // group of four, beside ordinary and extreme neighbours.
        std::vector<float> mixed(static_cast<std::size_t>(kSamples));
        for (int n = 0; n < kSamples; ++n) mixed[std::size_t(n)] = offsets[(n * 7) % kOffsetCount];
        const auto all = run(c, mixed);
        for (int k = 0; k < kOffsetCount; ++k)
        {
            SCOPED_TRACE(::testing::Message() << "offset " << offsets[k]);
            const auto alone = run(c, std::vector<float>(std::size_t(kSamples), offsets[k]));
            for (const char* name : {"pulse", "value", "pulse_delay", "value_delay", "step"})
            {
                const std::vector<float>& a = all->out(name);
                const std::vector<float>& b = alone->out(name);
                ASSERT_EQ(a.size(), b.size());
                for (int n = k; n < kSamples; ++n)
                {
                    if ((n * 7) % kOffsetCount != k) continue;
                    ASSERT_EQ(soundBits(a[std::size_t(n)]), soundBits(b[std::size_t(n)]))
                        << name << " at sample " << n;
                }
            }
        }
    }
}

// A vector in which every sample repeats the first leaves the step outputs marked settled at
// their value, when the sequencer writes them alone; a further such vector may then leave them
// as they are. They must still follow a parameter change, be rewritten after someone else wrote
// them, and lose the mark as soon as they move again.
TEST(StepSequencer, HeldOutputsAreMarkedSettledAndRewrittenWhenTheyMustBe)
{
    const char* const kStepOutputs[] = {"pulse", "value", "pulse_delay", "value_delay", "step"};
    for (const bool soleWriter : {true, false})
    {
        SCOPED_TRACE(soleWriter ? "written by the sequencer alone" : "no sole writer");
        Seq s;
        s.set("sync", 1.0f);
        s.set("value0", 0.5f);
        // Stopped for six vectors, then running.
        std::vector<float> sync(6 * 64, kStopped);
        const std::vector<float> ramp = hostRamp(120.0, 4 * 64, 0.25);
        sync.insert(sync.end(), ramp.begin(), ramp.end());
        s.h.feed("sync", sync);
        ASSERT_EQ(s.h.prepare(), 0);
        KAProc& proc = s.h.proc();
        const auto signal = [&](const char* name) -> KASignal&
        { return s.h.outputSignal(proc.getOutputIndex(ka::Symbol(name))); };
        if (soleWriter)
            for (const char* name : kStepOutputs) signal(name).setSoleWriter(&proc);
        // Every output holds one value throughout the vector just run, and is marked so when it
        // may be.
        const auto expectHeld = [&](float value, const char* when)
        {
            SCOPED_TRACE(when);
            for (const char* name : kStepOutputs)
            {
                const KASignal& o = signal(name);
                const float expected = std::string(name).find("value") == 0 ? value : 0.0f;
                for (int i = 0; i < 64; ++i) ASSERT_EQ(o.getData()[i], expected) << name << i;
                EXPECT_EQ(o.isSettled(), soleWriter) << name;
                if (soleWriter)
                {
                    EXPECT_TRUE(o.isSettledAt(expected)) << name;
                }
            }
        };

        s.h.run(2);
        expectHeld(0.5f, "stopped");
        s.set("value0", 0.75f);
        s.h.run(1);
        expectHeld(0.75f, "a new value for step 0");
        for (const char* name : kStepOutputs) signal(name).fill(7.0f);
        s.h.run(1);
        expectHeld(0.75f, "after another write");
        s.h.run(2);
        expectHeld(0.75f, "still stopped");
        s.h.run(1);
        // Running, the step logic moves every sample and at least the pulse output changes.
        for (const char* name : kStepOutputs) EXPECT_FALSE(signal(name).isSettled()) << name;
        const std::vector<float>& pulse = s.out("pulse");
        EXPECT_EQ(pulse[pulse.size() - 64], 1.0f);
    }
}

// Controls worked out from settled glides and settled inputs are kept while those hold: a
// sequencer whose constant inputs are marked settled must give, vector for vector and bit for
// bit, what one with unmarked inputs gives, through new settled values (a zero of the other
// sign, NaN), inputs that move within a vector, knobs with and without a glide, a clock that
// stops and starts, and a control output that someone else overwrote.
TEST(StepSequencer, SettledControlsGiveWhatMovingOnesGive)
{
    const char* const kControls[] = {"rate", "steps", "offset"};
    const char* const kOutputs[] = {"rate",  "ratio",       "steps",       "offset", "pulse",
                                    "value", "pulse_delay", "value_delay", "step"};
    // The input values of a vector, or NaN in moving for an input that ramps within it.
    const auto valueOf = [](int input, int vector) -> float
    {
        switch (input)
        {
        case 0:
            if (vector == 30 || vector == 31) return kNaN;
            if (vector >= 24 && vector < 29) return vector % 2 == 0 ? 0.0f : -0.0f;
            if (vector >= 29) return 2.0f;
            return vector < 10 ? 0.5f : 1.0f;
        case 1:
            return vector < 15 ? 3.0f : 7.0f;
        default:
            return vector < 25 ? 0.25f : 1.5f;
        }
    };
    const auto moving = [](int input, int vector)
    { return (input == 0 && vector >= 20 && vector < 23) || (input == 2 && vector == 38); };

    // Knobs that glide to their values (and glide again after any parameter change), and
    // knobs left at rest, whose glides never start.
    for (const bool gliding : {true, false})
    {
        SCOPED_TRACE(gliding ? "gliding knobs" : "knobs at rest");
        Seq marked, plain;
        for (Seq* s : {&marked, &plain})
        {
            if (gliding)
            {
                s->set("rate_knob_to_sig", 2.0f);
                s->set("rate_patcher_knob_to_sig", 0.5f);
            }
            s->set("offset_patcher_knob_to_sig", 1.0f);
            // A whole step of glide: the value output shows every sample's exact position.
            s->set("glide", 1.0f);
            s->set("steps_knob_to_sig", 4.0f);
            s->set("steps_patcher_knob_to_sig", 1.0f);
            s->set("ratio_dial_to_sig", 1.5f);
            for (const char* name : kControls) s->h.connect(name);
            ASSERT_EQ(s->h.prepare(), 0);
        }
        KAProc& proc = marked.h.proc();
        for (const char* name : kOutputs)
            marked.h.outputSignal(proc.getOutputIndex(ka::Symbol(name))).setSoleWriter(&proc);
        for (int vector = 0; vector < 70; ++vector)
        {
            if (vector == 12 && gliding)
                for (Seq* s : {&marked, &plain}) s->set("rate_knob_to_sig", 3.0f);
            // Knobs without a glide, while every input holds.
            if (vector == 34)
                for (Seq* s : {&marked, &plain})
                {
                    s->set("ratio_dial_to_sig", 2.0f);
                    s->set("steps_knob_to_sig", 5.0f);
                }
            // The clock starts, and stops again once its knob has glided back to 0.
            if (vector == 44 || vector == 52)
                for (Seq* s : {&marked, &plain})
                    s->set("rate_knob_to_sig", vector == 44 ? 2.0f : 0.0f);
            if (vector == 19)
                marked.h.outputSignal(proc.getOutputIndex(ka::Symbol("rate"))).fill(7.0f);
            for (int input = 0; input < 3; ++input)
                for (Seq* s : {&marked, &plain})
                {
                    KASignal& signal = s->h.connect(kControls[input]);
                    const float v = valueOf(input, vector);
                    for (int i = 0; i < 64; ++i)
                        signal.getData()[i] = moving(input, vector) ? 0.05f * float(i) : v;
                    signal.clearSettled();
                    if (s == &marked && !moving(input, vector)) signal.markSettled(v);
                }
            for (Seq* s : {&marked, &plain}) s->h.run(1);
            // The clock's position, which the outputs show only at the steps they read.
            ASSERT_EQ(soundBits(marked.p().getPosition()), soundBits(plain.p().getPosition()))
                << "vector " << vector;
            ASSERT_EQ(marked.p().getStepIndex(), plain.p().getStepIndex()) << "vector " << vector;
        }
        for (const char* name : kOutputs)
        {
            const std::vector<float>& a = marked.out(name);
            const std::vector<float>& b = plain.out(name);
            ASSERT_EQ(a.size(), b.size());
            for (std::size_t n = 0; n < a.size(); ++n)
                ASSERT_EQ(soundBits(a[n]), soundBits(b[n])) << name << " at sample " << n;
        }
        // The offset that moves within vector 38 moves the step read there, even where the
        // clock stands still (knobs at rest).
        const std::vector<float>& step = marked.out("step");
        EXPECT_NE(step[38 * 64], step[38 * 64 + 63]);
        // The glides (a parameter change starts them again) have settled and the inputs hold: the
        // control outputs say so.
        for (const char* name : {"rate", "ratio", "steps", "offset"})
            EXPECT_TRUE(marked.h.outputSignal(proc.getOutputIndex(ka::Symbol(name))).isSettled())
                << name;
    }
}

} // namespace
