// Tests of the signal reporter: the sending rules against a miniature graph (first tick,
// threshold, voice counts, round robin, priorities, unknown aliases), and the product's own
// bindings against the real processor playing a held chord.
#include "app/SignalReporter.h"

#include "dsp/ControlEventQueue.h"
#include "dsp/DSPEngine.h"
#include "plugin/VelkoProcessor.h"
#include "support/DebugCapture.h"
#include "support/GraphTestProcs.h"
#include "widgets/Widget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{

using ka::Symbol;
using velko::test::DebugCapture;

// A display widget that records what it is shown.
class Probe : public KAWidget
{
public:
    // One record per viewSignal call, holding the attribute, frame count and voice count the
    // reporter passed; the tests count these records to tell how many deliveries a view received.
    struct Call
    {
        Symbol attribute;
        int frames;
        int voices;
    };

    // Probes are bound straight to a reporter, so none of them belongs to a view.
    Probe() : KAWidget(nullptr) {}

    // Records the call first, then copies the signal into last, then runs the hook, so a hook
    // already sees its call counted; last keeps only the newest signal, read as (frame) or (frame,
    // 0, voice).
    void viewSignal(Symbol attribute, const KASignal& signal, int frames, int voices) override
    {
        calls.push_back({attribute, frames, voices});
        last = signal;
        if (onView) onView();
    }

    std::vector<Call> calls;
    KASignal last;
    // Empty unless a test sets it; the product test uses it to try the model lock from another
    // thread while a delivery is under way.
    std::function<void()> onView;
};

// A constant's name; names ending in digits would read as copy numbers.
std::string constName(int i)
{
    // Adding i to 'a' gives const_a for 0 up to const_j for 9, the only values the fixture passes.
    return std::string("const_") + static_cast<char>('a' + i);
}

// Ten sources const_a ... const_j published one by one, and a per-voice level in four copies, of
// which the first three are voices that publish (the fixture lets two of them play); every tap
// holds one chunk.
std::string miniGraph()
{
    // The root allows four voices, the multiple has four copies that all start enabled until SetUp
    // lowers enable to two, and lvl publishes the per-voice level with a 64-frame tap, the same
    // length as one chunk.
    std::string text = R"(<rootproc max_voices="4">
        <proc class="multiple" name="voices" copies="4" enable="4">
            <proc class="container" name="voice">
                <proc class="test_graph_source" name="level" value="0"/>
            </proc>
        </proc>
        <signal proc="voices/voice/level" output="out" alias="lvl" length="64"/>)";
    // Each pass adds a source and its signal, whose alias is the source's name plus _out;
    // bindConstants and the tests look the signals up by that alias.
    for (int i = 0; i < 10; ++i)
    {
        const std::string n = constName(i);
        text += "<proc class=\"test_graph_source\" name=\"" + n + "\" value=\"0\"/>";
        text += "<signal proc=\"" + n + "\" output=\"out\" alias=\"" + n + "_out\" length=\"64\"/>";
    }
    // The closing tag goes on last so that all ten pairs sit inside the root.
    return text + "</rootproc>";
}

// Builds, compiles and prepares the miniature graph at 48 kHz with 64-frame chunks, the length of
// every tap, so each runChunk leaves every tap holding one fresh full buffer.
class MiniEngine : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The registration must come before the build, since the graph text names the
        // test_graph_source class.
        velko::test::registerGraphTestProcs();
        // Each engine step returns 0 on success; ASSERT_EQ ends SetUp at the first step that
        // fails, so no test runs on a half-built engine.
        ASSERT_EQ(engine.buildGraphAndInputs(juce::String(miniGraph()), false), 0);
        ASSERT_EQ(engine.compileEngine(), 0);
        // The graph has no audio inputs or outputs, so both channel counts are zero.
        engine.setInputChannels(0);
        engine.setOutputChannels(0);
        ASSERT_EQ(engine.prepareEngine(48000.0, 64), 0);
        engine.setEnabled(true);
        // With two of the four copies playing, lvl is delivered with two voices on the first tick,
        // which the tests expect.
        setPlayingVoices(2);
    }

    // Runs one chunk, which refills every tap.
    void runChunk()
    {
        // The queue stays empty; time counts frames and advances by one chunk, so each chunk
        // starts where the last one ended.
        engine.processSignalsAndEvents(queue, time);
        time += 64;
    }
    void setConstant(const char* name, float value)
    {
        // The new value reaches the tap only when the next runChunk processes it.
        engine.getProc(ka::Path(name))->setParam(Symbol("value"), KAProperty(value));
    }
    void setVoiceLevels(float value)
    {
        // Copy numbers run from 1 to 4 here; all four copies are set, the silent ones too, so the
        // value is in place whichever copies play.
        for (int copy = 1; copy <= 4; ++copy)
        {
            ka::Path p("voices/voice/level");
            p.setCopyNumber(static_cast<std::uint8_t>(copy));
            engine.getProc(p)->setParam(Symbol("value"), KAProperty(value));
        }
    }
    // The number of voice copies that run, from the next chunk on.
    void setPlayingVoices(int n)
    {
        // Sets the multiple's enable parameter, the count of copies that run.
        engine.getProc(ka::Path("voices"))->setParam(Symbol("enable"), KAProperty(n));
    }
    // Binds one probe to each constant, in order.
    void bindConstants(KASignalReporter& reporter, std::vector<Probe>& probes)
    {
        // The view size 128 is twice the tap length, which is why the first test sees 64 frames;
        // priority 0 puts all ten views in the round robin.
        for (int i = 0; i < 10; ++i)
        {
            const std::string n = constName(i);
            // addSignalViewToMap returns nullptr when the alias is not published, so ASSERT_NE
            // stops the test at a missing signal.
            ASSERT_NE(reporter.addSignalViewToMap(Symbol((n + "_out").c_str()), &probes[i],
                                                  Symbol("amplitude"), 128, 0),
                      nullptr);
        }
    }

    KADSPEngine engine;
    KAControlEventQueue queue;
    // The frame time at which the next chunk starts.
    int64_t time = 0;
};

TEST_F(MiniEngine, FirstTickSendsEverythingReadyThenOnlyChanges)
{
    // The reporter's view-all flag is already set before its first tick, so that first tick sends
    // everything that is ready.
    KASignalReporter reporter(&engine, nullptr);
    std::vector<Probe> probes(10);
    bindConstants(reporter, probes);
    Probe level;
    // The level is bound with view size 16, below the tap length, so its delivery carries 16
    // frames.
    ASSERT_NE(reporter.addSignalViewToMap(Symbol("lvl"), &level, Symbol("amplitude"), 16, 0),
              nullptr);

    // The first tick sends every ready signal, silent ones too, past the per-tick budget.
    runChunk();
    EXPECT_TRUE(reporter.getViewAllFlag());
    reporter.viewSignals();
    EXPECT_FALSE(reporter.getViewAllFlag());
    for (const Probe& p : probes)
    {
        ASSERT_EQ(p.calls.size(), 1u);
        EXPECT_EQ(p.calls[0].attribute, Symbol("amplitude"));
        EXPECT_EQ(p.calls[0].frames, 64) << "the view size is limited to the signal's length";
        // The constants are single-voice signals, so each of their deliveries reports one voice.
        EXPECT_EQ(p.calls[0].voices, 1);
    }
    ASSERT_EQ(level.calls.size(), 1u);
    EXPECT_EQ(level.calls[0].frames, 16);
    // Two copies play, so lvl is delivered with two voices, and the reporter also writes 2 into
    // the probe's voices property.
    EXPECT_EQ(level.calls[0].voices, 2);
    EXPECT_EQ(level.getFloatProperty(Symbol("voices")), 2.0f);

    // Unchanged: nothing more.
    for (int tick = 0; tick < 3; ++tick)
    {
        runChunk();
        reporter.viewSignals();
    }
    for (const Probe& p : probes) EXPECT_EQ(p.calls.size(), 1u);
    EXPECT_EQ(level.calls.size(), 1u);

    // Without a fresh chunk no voice delivered a full buffer: nothing is read or sent.
    setConstant("const_d", 0.5f);
    reporter.viewSignals();
    EXPECT_EQ(probes[3].calls.size(), 1u);
    runChunk();
    reporter.viewSignals();
    ASSERT_EQ(probes[3].calls.size(), 2u);
    // The delivered signal's first frame holds the new constant.
    EXPECT_EQ(probes[3].last(0), 0.5f);
}

TEST_F(MiniEngine, ASignalNotReadyOnTheFirstTickIsSentWhenItChanges)
{
    KASignalReporter reporter(&engine, nullptr);
    Probe p;
    ASSERT_NE(reporter.addSignalViewToMap(Symbol("const_a_out"), &p, Symbol("amplitude"), 64, 0),
              nullptr);
    // Nothing is ready yet, but this tick still clears the view-all flag, so afterwards the signal
    // is sent only through the change test.
    reporter.viewSignals(); // nothing processed yet
    EXPECT_FALSE(reporter.getViewAllFlag());
    EXPECT_TRUE(p.calls.empty());
    // The buffer last sent starts at -1, so the first full reading counts as a change.
    runChunk();
    reporter.viewSignals();
    EXPECT_EQ(p.calls.size(), 1u);
}

TEST(SignalReporter, ChangeTestSumsSquaredDifferencesOverTheFramesAndVoicesGiven)
{
    // Each case offsets one sample of a copy by delta and then compares a limited number of frames
    // and voices.
    struct Case
    {
        const char* name;
        int frame, voice;
        float delta;
        int frames, voices;
        bool differs;
    };
    // With one differing sample the sum is delta squared: 0.003 gives 9e-6 and 0.004 gives 1.6e-5,
    // so the threshold lies between those two sums; the last case asks for more frames and voices
    // than exist, which must be limited to 64 and 2 so that frame 63 of voice 1 is still compared.
    const Case cases[] = {
        {"0.003 is below the threshold", 5, 1, 0.003f, 64, 2, false},
        {"0.004 is above it", 5, 1, 0.004f, 64, 2, true},
        {"a frame past those compared", 40, 0, 1.0f, 40, 2, false},
        {"a voice past those compared", 5, 1, 1.0f, 64, 1, false},
        {"no frames", 0, 0, 1.0f, 0, 2, false},
        {"more frames and voices than the signals hold", 63, 1, 1.0f, 1000, 9, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // 64 frames by 1 by 2 voices, indexed (frame, 0, voice), every sample 0.25.
        KASignal a(64, 1, 2);
        a.fill(0.25f);
        // b starts equal to a, so only the sample changed next differs.
        KASignal b = a;
        b(c.frame, 0, c.voice) += c.delta;
        EXPECT_EQ(KASignalReporter::signalsDiffer(a, b, c.frames, c.voices), c.differs);
    }
}

TEST_F(MiniEngine, SmallStepsAreComparedWithWhatWasLastSent)
{
    KASignalReporter reporter(&engine, nullptr);
    Probe p;
    ASSERT_NE(reporter.addSignalViewToMap(Symbol("const_a_out"), &p, Symbol("amplitude"), 64, 0),
              nullptr);
    runChunk();
    reporter.viewSignals();
    ASSERT_EQ(p.calls.size(), 1u);

    // 64 frames x 0.0003^2 stays below the threshold; a second such step adds up to a change.
    setConstant("const_a", 0.0003f);
    runChunk();
    reporter.viewSignals();
    // The 0.0003 reading is not sent, so the last sent buffer is still the first reading of 0.
    EXPECT_EQ(p.calls.size(), 1u);
    // Against the 0 last sent, 64 frames of 0.0006 sum to 64 x 3.6e-7 = 2.3e-5, above the
    // threshold, although this step from the previous reading is again only 0.0003.
    setConstant("const_a", 0.0006f);
    runChunk();
    reporter.viewSignals();
    ASSERT_EQ(p.calls.size(), 2u);
    EXPECT_FLOAT_EQ(p.last(0), 0.0006f);
}

TEST_F(MiniEngine, AChangedVoiceCountIsSentWithUnchangedSamples)
{
    KASignalReporter reporter(&engine, nullptr);
    Probe p;
    ASSERT_NE(reporter.addSignalViewToMap(Symbol("lvl"), &p, Symbol("amplitude"), 64, 0), nullptr);
    runChunk();
    reporter.viewSignals();
    ASSERT_EQ(p.calls.size(), 1u);
    EXPECT_EQ(p.getFloatProperty(Symbol("voices")), 2.0f);

    // The samples stay at zero, so only the new count of three voices makes this a change.
    setPlayingVoices(3);
    runChunk();
    reporter.viewSignals();
    ASSERT_EQ(p.calls.size(), 2u);
    EXPECT_EQ(p.calls[1].voices, 3);
    EXPECT_EQ(p.getFloatProperty(Symbol("voices")), 3.0f);

    // The three voices' samples reach their planes.
    setVoiceLevels(0.25f);
    runChunk();
    reporter.viewSignals();
    ASSERT_EQ(p.calls.size(), 3u);
    for (int v = 0; v < 3; ++v) EXPECT_EQ(p.last(0, 0, v), 0.25f) << v;
}

TEST_F(MiniEngine, RoundRobinServesSixViewsPerTickAndGoesOnWhereItStopped)
{
    KASignalReporter reporter(&engine, nullptr);
    std::vector<Probe> probes(10);
    bindConstants(reporter, probes);
    runChunk();
    // The first tick sends to all ten probes, leaving each with one call, which counts subtracts.
    reporter.viewSignals();

    const auto counts = [&]
    {
        std::vector<size_t> out;
        for (const Probe& p : probes) out.push_back(p.calls.size() - 1);
        return out;
    };
    // All ten change at once, more than a single tick serves.
    for (int i = 0; i < 10; ++i) setConstant((constName(i)).c_str(), 0.5f);
    runChunk();
    reporter.viewSignals();
    // The walk starts after position 0.
    EXPECT_EQ(counts(), (std::vector<size_t>{0, 1, 1, 1, 1, 1, 1, 0, 0, 0}));
    EXPECT_EQ(reporter.getRoundRobinPosition(), 6);
    // The walk goes on from 7: positions 7, 8 and 9 are sent, then it wraps to 0; positions 1 to 6
    // match what was last sent and are not sent again, so every probe ends with exactly one extra
    // call.
    runChunk();
    reporter.viewSignals();
    EXPECT_EQ(counts(), (std::vector<size_t>{1, 1, 1, 1, 1, 1, 1, 1, 1, 1}));
}

TEST_F(MiniEngine, AliasesWithSeveralViewsAndPriorities)
{
    KASignalReporter reporter(&engine, nullptr);
    Probe plain, scope, other;
    ASSERT_NE(
        reporter.addSignalViewToMap(Symbol("const_a_out"), &plain, Symbol("amplitude"), 64, 0),
        nullptr);
    // Same alias and attribute as plain, but at priority 1.
    ASSERT_NE(
        reporter.addSignalViewToMap(Symbol("const_a_out"), &scope, Symbol("amplitude"), 64, 1),
        nullptr);
    // The same alias a third time, with the step attribute at priority 0.
    ASSERT_NE(reporter.addSignalViewToMap(Symbol("const_a_out"), &other, Symbol("step"), 64, 0),
              nullptr);
    // getNames holds one entry per bound view, so the alias appears three times.
    EXPECT_EQ(reporter.getNames(),
              (std::vector<Symbol>{"const_a_out", "const_a_out", "const_a_out"}));

    runChunk();
    // The first tick sends to all three views, whatever their priority.
    reporter.viewSignals();
    EXPECT_EQ(plain.calls.size(), 1u);
    EXPECT_EQ(scope.calls.size(), 1u);
    ASSERT_EQ(other.calls.size(), 1u);
    EXPECT_EQ(other.calls[0].attribute, Symbol("step"));

    // Afterwards the prioritised alias is checked every tick and only its top views are served.
    for (float v : {0.5f, 0.7f})
    {
        setConstant("const_a", v);
        runChunk();
        reporter.viewSignals();
    }
    EXPECT_EQ(plain.calls.size(), 1u);
    // The two changes reach only the priority-1 view: its first-tick call plus two makes 3, while
    // the priority-0 views keep their single call.
    EXPECT_EQ(scope.calls.size(), 3u);
    EXPECT_EQ(other.calls.size(), 1u);
}

TEST_F(MiniEngine, UnknownAliasesAndMissingEnginesBindNothing)
{
    Probe p;
    {
        // The capture records debug output only while it lives, so it holds just the message of
        // the failing binding.
        const DebugCapture capture;
        KASignalReporter reporter(&engine, nullptr);
        EXPECT_EQ(reporter.addSignalViewToMap(Symbol("nothing"), &p, Symbol("amplitude"), 64, 0),
                  nullptr);
        EXPECT_EQ(capture.text(),
                  "KASignalReporter::addSignalViewToMap: no published signal nothing!\n");
        // A failed binding adds no entry to the names.
        EXPECT_TRUE(reporter.getNames().empty());
        runChunk();
        reporter.viewSignals();
        // Neither a tick nor a single request for the unknown alias delivers anything;
        // viewOneSignal returns 0 for it.
        EXPECT_EQ(reporter.viewOneSignal(Symbol("nothing"), true, 0), 0);
    }
    // The cast picks the constructor taking a processor, here with no processor at all; binding
    // then returns nullptr and the view calls deliver nothing.
    KASignalReporter none(static_cast<KAPluginProcessor*>(nullptr));
    EXPECT_EQ(none.addSignalViewToMap(Symbol("const_a_out"), &p, Symbol("amplitude"), 64, 0),
              nullptr);
    none.viewSignals();
    none.viewAllSignals();
    EXPECT_EQ(none.viewOneSignal(Symbol("const_a_out"), true, 0), 0);
    EXPECT_TRUE(p.calls.empty());
}

// The signals the product's panel binds, with the view size and priority it binds them with.
struct Binding
{
    const char* alias;
    const char* attribute;
    int viewSize; // 0: the engine's voice count
    // 1 for the scope's signal, 0 for all the others.
    int priority;
};
// The order matters to the test below: probes[0] is key_pitch_out*, whose probe carries the lock
// check, and probes[13] is key_gate_out*.
const Binding kProductBindings[] = {
    {"key_pitch_out*", "amplitude", 0, 0},
    {"key_vel_out*", "amplitude", 0, 0},
    {"key_voice_out*", "amplitude", 0, 0},
    {"key_after_out*", "amplitude", 0, 0},
    {"key_moda_out*", "amplitude", 0, 0},
    {"key_modb_out*", "amplitude", 0, 0},
    {"key_modc_out*", "amplitude", 0, 0},
    {"seq_pulse_out", "amplitude", 0, 0},
    {"seq_pulse_delay_out", "amplitude", 0, 0},
    {"seq_value_delay_out", "amplitude", 0, 0},
    {"seq_value_out", "amplitude", 0, 0},
    {"env1_out", "amplitude", 0, 0},
    {"env2_out", "amplitude", 0, 0},
    {"key_gate_out*", "step", 0, 0},
    {"seq_step_out", "step", 0, 0},
    {"seq_steps_out", "amplitude", 128, 0},
    {"seq_offset_out", "amplitude", 128, 0},
    {"seq_rate_out", "amplitude", 128, 0},
    {"seq_ratio_out", "amplitude", 128, 0},
    {"env1_attack_out", "amplitude", 128, 0},
    {"env1_decay_out", "amplitude", 128, 0},
    {"env1_release_out", "amplitude", 128, 0},
    {"env2_repeat_out", "amplitude", 128, 0},
    {"env2_delay_out", "amplitude", 128, 0},
    {"env2_attack_out", "amplitude", 128, 0},
    {"osc_noise_out", "amplitude", 128, 0},
    {"osc_timbre_out", "amplitude", 128, 0},
    {"osc_offset_out", "amplitude", 128, 0},
    {"osc_index_out", "amplitude", 128, 0},
    {"osc_waveshape_out", "amplitude", 128, 0},
    {"osc_ratio_out", "amplitude", 128, 0},
    {"osc_pitch_out", "amplitude", 128, 0},
    {"gate_level_out", "amplitude", 128, 0},
    {"delay_input_out", "amplitude", 128, 0},
    {"delay_peakfreq_out", "amplitude", 128, 0},
    {"delay_drive_out", "amplitude", 128, 0},
    {"delay_peakres_out", "amplitude", 128, 0},
    {"delay_feedback_out", "amplitude", 128, 0},
    {"delay_freq_out", "amplitude", 128, 0},
    {"filter_cutoff_out", "amplitude", 128, 0},
    {"filter_q_out", "amplitude", 128, 0},
    {"filter_mix_out", "amplitude", 128, 0},
    {"output_reverb_out", "amplitude", 128, 0},
    {"output_pan_out", "amplitude", 128, 0},
    {"out_to_scope", "amplitude", 256, 1},
};

TEST(SignalReporterProduct, AHeldChordServesEveryBoundSignalUnderTheModelLock)
{
    std::unique_ptr<juce::AudioProcessor> made(createPluginFilter());
    auto* processor = dynamic_cast<VelkoProcessor*>(made.get());
    ASSERT_NE(processor, nullptr);
    constexpr double kRate = 48000.0;
    // 480-frame blocks at 48 kHz last 10 ms each.
    constexpr int kBlock = 480;
    processor->prepareToPlay(kRate, kBlock);
    // The engine's voice count becomes the view size of every binding marked 0.
    const int voices = processor->getEngine().getMaxVoices();

    KASignalReporter reporter(processor);
    // The capture starts after the reporter is built, so it holds only the binding messages that
    // follow.
    const DebugCapture capture;
    // The LFO's node is not built, so its three signals are not published.
    Probe lfo;
    for (const char* alias : {"lfo_level_out", "lfo_freq_out", "lfo_out"})
        EXPECT_EQ(reporter.addSignalViewToMap(Symbol(alias), &lfo, Symbol("amplitude"), 128, 0),
                  nullptr);
    EXPECT_EQ(capture.text(), "KASignalReporter::addSignalViewToMap: no published signal "
                              "lfo_level_out!\n"
                              "KASignalReporter::addSignalViewToMap: no published signal "
                              "lfo_freq_out!\n"
                              "KASignalReporter::addSignalViewToMap: no published signal "
                              "lfo_out!\n");

    const size_t n = std::size(kProductBindings);
    std::vector<Probe> probes(n);
    for (size_t i = 0; i < n; ++i)
    {
        const Binding& b = kProductBindings[i];
        SCOPED_TRACE(b.alias);
        // Every product binding must succeed; SCOPED_TRACE names the alias of any that fails.
        ASSERT_NE(reporter.addSignalViewToMap(Symbol(b.alias), &probes[i], Symbol(b.attribute),
                                              b.viewSize > 0 ? b.viewSize : voices, b.priority),
                  nullptr);
    }

    // Every delivery happens while the reporter holds the model lock: another thread cannot
    // take it then.
    std::atomic<int> lockFreeDeliveries{0};
    // The attempt runs on a separate thread that is joined before viewSignal returns, so it
    // happens during the delivery; a try_lock from the delivering thread itself would not show
    // whether other threads are kept out.
    probes[0].onView = [&]
    {
        std::thread other(
            [&]
            {
                if (processor->getModelLock().try_lock())
                {
                    // Counts only the deliveries during which another thread could take the lock.
                    ++lockFreeDeliveries;
                    processor->getModelLock().unlock();
                }
            });
        other.join();
    };

    // A C major chord held for a second, a tick every 50 ms of audio.
    juce::AudioBuffer<float> audio(2, kBlock);
    juce::MidiBuffer chord;
    for (int key : {60, 64, 67}) chord.addEvent(juce::MidiMessage::noteOn(1, key, 0.8f), 0);
    // 2400 frames per tick over 480-frame blocks gives 5 blocks per tick.
    const int blocksPerTick = static_cast<int>(kRate * 0.05) / kBlock;
    // 48000 / 480 = 100 blocks, one second of audio, so the reporter ticks 20 times, after blocks
    // 4, 9, and so on up to 99.
    for (int block = 0; block < static_cast<int>(kRate) / kBlock; ++block)
    {
        audio.clear();
        juce::MidiBuffer midi;
        // The note-ons come only in the first block and no note-off follows, so the chord stays
        // held.
        if (block == 0) midi = chord;
        processor->processBlock(audio, midi);
        processor->handlePendingRequests();
        if ((block + 1) % blocksPerTick == 0) reporter.viewSignals();
    }

    for (size_t i = 0; i < n; ++i)
    {
        SCOPED_TRACE(kProductBindings[i].alias);
        // Each bound signal got at least one delivery over the twenty ticks.
        EXPECT_FALSE(probes[i].calls.empty());
    }
    EXPECT_TRUE(lfo.calls.empty());
    EXPECT_EQ(lockFreeDeliveries.load(), 0);

    // Three voices hold their gates; the step display's signal shows them in its planes.
    const Probe& gates = probes[13];
    ASSERT_FALSE(gates.calls.empty());
    // The voice count of the last gate delivery; three keys are held, so there are at least three
    // voices.
    const int shown = gates.calls.back().voices;
    EXPECT_GE(shown, 3);
    int open = 0;
    // Counts the planes whose first sample is above 0.5, that is, the open gates.
    for (int v = 0; v < shown; ++v) open += gates.last(0, 0, v) > 0.5f ? 1 : 0;
    EXPECT_EQ(open, 3);
    EXPECT_EQ(gates.getFloatProperty(Symbol("voices")), static_cast<float>(shown));
}

} // namespace
