// The input stage: voice counts, output names, wheel, controllers, MPE, all notes off, clearing,
// glides, unison, sustain, pressure, touches and the hand-over of tunings.
#include "dsp/ProcInputToSignals.h"

#include "core/MathUtils.h"
#include "support/DebugCapture.h"
#include "support/ProcHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
using velko::test::DebugCapture;
using velko::test::ProcHarness;

constexpr int kChunk = 64;

KAControlEvent noteOn(int key, float velocity, int offset, int channel = 1)
{
    return KAControlEvent(kNoteOn, channel, key, offset, static_cast<float>(key), velocity);
}
KAControlEvent noteOff(int key, int offset, int channel = 1)
{
    return KAControlEvent(kNoteOff, channel, key, offset, static_cast<float>(key), 0.0f);
}
KAControlEvent controller(int number, float value, int offset, int channel = 1)
{
    return KAControlEvent(kController, channel, 0, offset, static_cast<float>(number), value);
}
KAControlEvent wheel(int position, int offset, int channel = 1)
{
    return KAControlEvent(kPitchWheel, channel, 0, offset, static_cast<float>(position), 0.0f);
}
KAControlEvent pedal(bool down, int offset)
{
    return KAControlEvent(kSustainPedal, 1, 0, offset, down ? 1.0f : 0.0f, 0.0f);
}

// The pitch of a key in the default tuning, equal temperament with A 440 on key 69, in octaves.
float equalPitch(int key)
{
    static const KAScale scale;
    return scale.noteToLogPitch(static_cast<float>(key));
}

// The input stage in a context of its own with a given number of graph voices, fed chunk by
// chunk with events whose times are offsets in the chunk.
class InputRig
{
public:
    explicit InputRig(int maxVoices, float sampleRate = 44100.0f)
        : harness_("midi_to_signals", sampleRate), records_(std::min(std::max(maxVoices, 0), 15))
    {
        harness_.context().setMaxVoices(maxVoices);
        proc_ = dynamic_cast<KAProcInputToSignals*>(&harness_.proc());
    }

    void set(const char* name, float value) { harness_.setParam(name, KAProperty(value)); }
    int prepare() { return harness_.prepare(8 * records_); }
    KAProcInputToSignals& proc() { return *proc_; }

    // Runs one chunk with the events.
    void chunk(std::vector<KAControlEvent> events = {})
    {
        for (KAControlEvent& e : events) e.time += clock_;
        proc_->setChunkEvents(
            clock_,
            KAControlEventRange(events.data(), static_cast<int>(events.size()), nullptr, 0));
        harness_.run(1);
        clock_ += kChunk;
    }
    void chunks(int n)
    {
        for (int i = 0; i < n; ++i) chunk();
    }

    // Everything voice v's output k (0 pitch ... 7 modc) produced, by port, so that voices
    // beyond the voice count can be read too.
    const std::vector<float>& all(int voice, int k) const
    {
        return harness_.output((voice - 1) * 8 + k + 1);
    }
    // The last chunk of it.
    std::vector<float> last(int voice, int k) const
    {
        const std::vector<float>& a = all(voice, k);
        return std::vector<float>(a.end() - kChunk, a.end());
    }
    float lastValue(int voice, int k) const { return all(voice, k).back(); }
    // The signal the port points at now (what clear() rendered, for example).
    const KASignal& signal(int voice, int k)
    {
        return harness_.outputSignal((voice - 1) * 8 + k + 1);
    }

private:
    ProcHarness harness_;
    KAProcInputToSignals* proc_ = nullptr;
    int records_;
    int64_t clock_ = 0;
};

enum Out
{
    kPitch = 0,
    kGate,
    kVel,
    kVoice,
    kAfter,
    kModA,
    kModB,
    kModC
};

TEST(ProcInputToSignalsTest, VoiceCountIsClampedToFifteenAndToTheGraphsVoices)
{
    struct Case
    {
        const char* name;
        int maxVoices;
        float voices;
        int expected;
    };
    const Case cases[] = {
        {"twenty of sixteen", 16, 20.0f, 15},
        {"negative", 16, -3.0f, 0},
        {"more than the graph", 4, 20.0f, 4},
        {"fewer than the graph", 4, 3.0f, 3},
        {"truncated", 8, 2.7f, 2},
        {"not a number", 4, NAN, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        InputRig rig(c.maxVoices);
        rig.set("voices", c.voices);
        ASSERT_EQ(rig.prepare(), 0);
        // A note for every voice there could be: only those in use sound.
        std::vector<KAControlEvent> notes;
        for (int i = 0; i < 15; ++i) notes.push_back(noteOn(60 + i, 1.0f, 0));
        rig.chunk(notes);
        EXPECT_EQ(rig.proc().getVoiceCount(), c.expected);
        EXPECT_EQ(rig.proc().getAllocator().getNumVoiceRecords(), std::min(c.maxVoices, 15));
        for (int v = 1; v <= std::min(c.maxVoices, 15); ++v)
        {
            SCOPED_TRACE(v);
            const bool inUse = v <= c.expected;
            EXPECT_EQ(rig.lastValue(v, kGate), inUse ? 1.0f : 0.0f);
            EXPECT_EQ(rig.lastValue(v, kVoice), inUse ? static_cast<float>(v - 1) : 0.0f);
        }
    }
}

TEST(ProcInputToSignalsTest, OutputNamesNeedAVoiceInUse)
{
    InputRig rig(4);
    rig.set("voices", 4.0f);
    ASSERT_EQ(rig.prepare(), 0);
    rig.chunk();
    struct Case
    {
        const char* name;
        int port;
    };
    const Case cases[] = {
        {"pitch1", 1}, {"gate2", 10}, {"vel1", 3},   {"voice4", 28}, {"after3", 21},
        {"moda1", 6},  {"modb2", 15}, {"modc4", 32}, {"pitch5", 0},  {"pitch0", 0},
        {"pitch", 0},  {"bogus1", 0}, {"gate99", 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const DebugCapture capture;
        EXPECT_EQ(rig.proc().getOutputIndex(ka::Symbol(c.name)), c.port);
        EXPECT_EQ(capture.text(),
                  c.port == 0 ? std::string("KAProcInputToSignals::getOutputIndex: null output ") +
                                    c.name + "\n"
                              : std::string());
    }
}

TEST(ProcInputToSignalsTest, PitchWheelBendsEveryVoiceByTheRange)
{
    struct Case
    {
        int position;
        float bend; // octaves
    };
    const Case cases[] = {
        {16383, 7.0f / 12.0f},
        {8192, 0.0f},
        {0, (0.0f - 8192.0f) / 8191.0f * 7.0f / 12.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.position);
        InputRig rig(4);
        rig.set("voices", 4.0f);
        rig.set("bend", 7.0f);
        rig.set("glide", 0.0f);
        ASSERT_EQ(rig.prepare(), 0);
        rig.chunk({noteOn(81, 1.0f, 0), wheel(c.position, 0)});
        EXPECT_FLOAT_EQ(rig.last(1, kPitch)[0], equalPitch(81) + c.bend);
        EXPECT_FLOAT_EQ(rig.lastValue(1, kPitch), equalPitch(81) + c.bend);
        for (int v = 2; v <= 4; ++v) EXPECT_FLOAT_EQ(rig.lastValue(v, kPitch), c.bend);
    }
}

TEST(ProcInputToSignalsTest, ModControllerAndTheNextTwoMoveTheModSignalsWithinAMillisecond)
{
    struct Case
    {
        int number;
        int moved; // kModA, kModB, kModC, or -1 for none
    };
    const Case cases[] = {{1, kModA}, {2, kModB}, {3, kModC}, {4, -1}, {0, -1}, {74, -1}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.number);
        InputRig rig(4);
        rig.set("voices", 4.0f);
        rig.set("mod", 1.0f);
        ASSERT_EQ(rig.prepare(), 0);
        rig.chunk({controller(c.number, 1.0f, 0)});
        for (int v = 1; v <= 4; ++v)
            for (int k : {kModA, kModB, kModC})
            {
                SCOPED_TRACE(testing::Message() << "voice " << v << " output " << k);
                const std::vector<float> s = rig.last(v, k);
                if (k != c.moved)
                {
                    EXPECT_EQ(s[63], 0.0f);
                    continue;
                }
                // 1 ms at 44100 Hz is a glide of 44 samples.
                EXPECT_LT(s[42], 1.0f);
                EXPECT_EQ(s[43], 1.0f);
                EXPECT_EQ(s[63], 1.0f);
            }
    }
}

TEST(ProcInputToSignalsTest, MPEControllersReachTheChannelsVoiceAndTheMainChannelReachesAll)
{
    InputRig rig(4);
    rig.set("voices", 4.0f);
    rig.set("protocol", static_cast<float>(kInputProtocolMPE));
    rig.set("mod", 1.0f);
    ASSERT_EQ(rig.prepare(), 0);

    // Channel 3 belongs to voice 2: its modc settles at 2 x 0.5 - 1 = 0, the others at -1.
    rig.chunk({controller(74, 0.5f, 0, 3)});
    EXPECT_EQ(rig.lastValue(2, kModC), 0.0f);
    for (int v : {1, 3, 4}) EXPECT_EQ(rig.lastValue(v, kModC), -1.0f);
    EXPECT_EQ(rig.lastValue(2, kModB), -1.0f);

    // Controller 73 feeds modb, the mod controller moda; channel 7 is voice 2 again (5 mod 4).
    rig.chunk({controller(73, 0.25f, 0, 7), controller(1, 0.75f, 0, 7)});
    EXPECT_EQ(rig.lastValue(2, kModB), -0.5f);
    EXPECT_EQ(rig.lastValue(2, kModA), 0.75f);
    EXPECT_EQ(rig.lastValue(1, kModA), 0.0f);

    // The main channel adds to every voice; its lists glide over 10 ms.
    rig.chunk({controller(74, 1.0f, 0, 1)});
    rig.chunks(8);
    EXPECT_EQ(rig.lastValue(2, kModC), 2.0f);
    EXPECT_EQ(rig.lastValue(1, kModC), 1.0f);
}

TEST(ProcInputToSignalsTest, MPEWithoutVoicesIgnoresEveryChannel)
{
    InputRig rig(4);
    rig.set("voices", 0.0f);
    rig.set("protocol", static_cast<float>(kInputProtocolMPE));
    ASSERT_EQ(rig.prepare(), 0);
    std::vector<KAControlEvent> events;
    for (int channel = 1; channel <= 16; ++channel)
    {
        events.push_back(noteOn(60, 1.0f, 0, channel));
        events.push_back(controller(74, 1.0f, 1, channel));
        events.push_back(wheel(16383, 2, channel));
        events.push_back(KAControlEvent(kChannelPressure, channel, 0, 3, 1.0f, 0.0f));
        events.push_back(noteOff(60, 4, channel));
    }
    rig.chunk(events);
    for (int v = 1; v <= 4; ++v)
        for (int k = 0; k < 8; ++k) EXPECT_EQ(rig.lastValue(v, k), 0.0f) << v << " " << k;
}

TEST(ProcInputToSignalsTest, AllNotesOffReleasesEveryVoiceAndForgetsTheNotesDown)
{
    InputRig rig(4);
    rig.set("voices", 4.0f);
    ASSERT_EQ(rig.prepare(), 0);
    // Sixteen notes down fill the table of notes: a seventeenth is ignored.
    std::vector<KAControlEvent> notes;
    for (int i = 0; i < 16; ++i) notes.push_back(noteOn(40 + i, 1.0f, 0));
    rig.chunk(notes);
    rig.chunk({controller(123, 0.5f, 0)}); // not 0: nothing happens
    for (int v = 1; v <= 4; ++v) EXPECT_EQ(rig.lastValue(v, kGate), 1.0f);

    {
        const DebugCapture capture;
        rig.chunk({controller(123, 0.0f, 5)});
        EXPECT_EQ(capture.text(), "OFF!\n");
    }
    for (int v = 1; v <= 4; ++v)
    {
        EXPECT_EQ(rig.last(v, kGate)[4], 1.0f);
        EXPECT_EQ(rig.last(v, kGate)[5], 0.0f);
    }
    for (const KAControlEvent& e : rig.proc().getAllocator().getNoteTable())
        EXPECT_TRUE(e.isNull());
    EXPECT_TRUE(rig.proc().getAllocator().getHeldNotes().isEmpty());

    // With the table emptied the next note plays.
    rig.chunk({noteOn(90, 1.0f, 0)});
    int sounding = 0;
    for (int v = 1; v <= 4; ++v) sounding += rig.lastValue(v, kGate) == 1.0f ? 1 : 0;
    EXPECT_EQ(sounding, 1);
}

TEST(ProcInputToSignalsTest, ClearingLeavesTheIndexAndBringsTheRestToZeroAlongTheirGlides)
{
    InputRig rig(4);
    rig.set("voices", 4.0f);
    rig.set("mod", 1.0f);
    rig.set("glide", 0.0f);
    ASSERT_EQ(rig.prepare(), 0);
    rig.chunk({noteOn(81, 1.0f, 0), controller(1, 1.0f, 0), controller(2, 1.0f, 0),
               controller(3, 1.0f, 0), KAControlEvent(kChannelPressure, 1, 0, 0, 1.0f, 0.0f)});
    rig.chunk();
    ASSERT_EQ(rig.lastValue(1, kModA), 1.0f);

    rig.proc().clear();
    for (int v = 1; v <= 4; ++v)
    {
        SCOPED_TRACE(v);
        EXPECT_EQ(rig.signal(v, kVoice)(0), static_cast<float>(v - 1));
        EXPECT_EQ(rig.signal(v, kVoice)(63), static_cast<float>(v - 1));
        EXPECT_EQ(rig.signal(v, kGate)(0), 0.0f);
        EXPECT_EQ(rig.signal(v, kVel)(0), 0.0f);
        for (int k : {kModA, kModB, kModC})
        {
            EXPECT_GT(rig.signal(v, k)(0), 0.0f);
            EXPECT_EQ(rig.signal(v, k)(43), 0.0f);
        }
        EXPECT_EQ(rig.signal(v, kAfter)(43), 0.0f);
    }
    EXPECT_FLOAT_EQ(rig.signal(1, kPitch)(63), equalPitch(81)); // the pitch stays
    for (int v = 1; v <= 4; ++v)
        EXPECT_EQ(rig.proc().getAllocator().getVoice(v - 1).state, kVoiceOff);

    // Controller 120 does the same from the event stream.
    rig.chunk({noteOn(60, 1.0f, 0)});
    rig.chunk({controller(120, 0.0f, 0)});
    for (int v = 1; v <= 4; ++v) EXPECT_EQ(rig.lastValue(v, kGate), 0.0f);
}

TEST(ProcInputToSignalsTest, PitchGlidesOverTheGlideTime)
{
    struct Case
    {
        float glide;
        int arrival; // first sample at the new pitch
    };
    const Case cases[] = {{0.0f, 0}, {0.001f, 43}, {0.01f, 440}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.glide);
        InputRig rig(4);
        rig.set("voices", 1.0f);
        rig.set("glide", c.glide);
        ASSERT_EQ(rig.prepare(), 0);
        rig.chunk({noteOn(81, 1.0f, 0)});
        rig.chunks(7);
        const std::vector<float>& pitch = rig.all(1, kPitch);
        const std::size_t start = pitch.size() - 8 * kChunk;
        EXPECT_EQ(pitch[start + static_cast<std::size_t>(c.arrival)], 1.0f);
        if (c.arrival > 0)
        {
            EXPECT_FLOAT_EQ(pitch[start], 1.0f / static_cast<float>(c.arrival + 1));
            EXPECT_LT(pitch[start + static_cast<std::size_t>(c.arrival) - 1], 1.0f);
        }
        // Gate and velocity never glide.
        EXPECT_EQ(rig.all(1, kGate)[start], 1.0f);
        EXPECT_EQ(rig.all(1, kVel)[start], 1.0f);
    }
}

TEST(ProcInputToSignalsTest, UnisonPlaysTheNewestNoteAndGlidesBackToNotesStillHeld)
{
    InputRig rig(4);
    rig.set("voices", 4.0f);
    rig.set("unison", 1.0f);
    rig.set("glide", 0.0f);
    ASSERT_EQ(rig.prepare(), 0);
    rig.chunk({noteOn(60, 1.0f, 0), noteOn(64, 0.5f, 10)});
    for (int v = 1; v <= 4; ++v)
    {
        EXPECT_FLOAT_EQ(rig.lastValue(v, kPitch), equalPitch(64));
        EXPECT_EQ(rig.lastValue(v, kVel), 0.5f);
    }
    rig.chunk({noteOff(64, 20)});
    for (int v = 1; v <= 4; ++v)
    {
        const std::vector<float> gate = rig.last(v, kGate);
        EXPECT_TRUE(std::all_of(gate.begin(), gate.end(), [](float g) { return g == 1.0f; }));
        EXPECT_FLOAT_EQ(rig.last(v, kPitch)[19], equalPitch(64));
        EXPECT_FLOAT_EQ(rig.last(v, kPitch)[20], equalPitch(60));
    }
    rig.chunk({noteOff(60, 30)});
    for (int v = 1; v <= 4; ++v)
    {
        EXPECT_EQ(rig.last(v, kGate)[29], 1.0f);
        EXPECT_EQ(rig.last(v, kGate)[30], 0.0f);
    }
}

TEST(ProcInputToSignalsTest, SustainPedalHoldsReleasedNotesUntilItGoesUp)
{
    InputRig rig(4);
    rig.set("voices", 4.0f);
    ASSERT_EQ(rig.prepare(), 0);
    rig.chunk({pedal(true, 0), noteOn(60, 1.0f, 1), noteOff(60, 2)});
    EXPECT_EQ(rig.lastValue(1, kGate), 1.0f);
    EXPECT_EQ(rig.proc().getAllocator().getVoice(0).state, kVoiceSustain);
    rig.chunk({pedal(false, 10)});
    EXPECT_EQ(rig.last(1, kGate)[9], 1.0f);
    EXPECT_EQ(rig.last(1, kGate)[10], 0.0f);
    EXPECT_EQ(rig.proc().getAllocator().getVoice(0).state, kVoiceOff);
}

TEST(ProcInputToSignalsTest, AftertouchAddsKeyPressureOfTheNoteToChannelPressure)
{
    struct Case
    {
        const char* name;
        int protocol;
        float after1, after2;
    };
    // Key pressure 0.5 on the note of voice 1, channel pressure 0.25 on channel 2.
    const Case cases[] = {
        {"MIDI", kInputProtocolMIDI, 0.75f, 0.25f},
        {"MPE: key pressure ignored, channel 2 is voice 1", kInputProtocolMPE, 0.25f, 0.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        InputRig rig(4);
        rig.set("voices", 4.0f);
        rig.set("protocol", static_cast<float>(c.protocol));
        ASSERT_EQ(rig.prepare(), 0);
        rig.chunk({noteOn(60, 1.0f, 0, 2), noteOn(62, 1.0f, 0, 3)});
        rig.chunk({KAControlEvent(kNotePressure, 2, 60, 0, 60.0f, 0.5f),
                   KAControlEvent(kChannelPressure, 2, 0, 0, 0.25f, 0.0f)});
        EXPECT_FLOAT_EQ(rig.lastValue(1, kAfter), c.after1);
        EXPECT_FLOAT_EQ(rig.lastValue(2, kAfter), c.after2);
    }
}

TEST(ProcInputToSignalsTest, TouchFramesDriveTheVoicesOnlyUnderTheTouchProtocol)
{
    KATouchFrameQueue queue(4);
    KATouchFrame frame;
    frame.touches[0] = {0.75f, 0.25f, 0.5f, 81.0f};
    frame.touches[1] = {NAN, INFINITY, 0.0f, NAN}; // nothing finite: counts as no touch

    // Without a queue, touches and MIDI alike change nothing.
    {
        InputRig rig(4);
        rig.set("voices", 4.0f);
        rig.set("protocol", static_cast<float>(kInputProtocolOSC));
        ASSERT_EQ(rig.prepare(), 0);
        rig.chunk({noteOn(60, 1.0f, 0)});
        EXPECT_EQ(rig.lastValue(1, kGate), 0.0f);
    }

    InputRig rig(4);
    rig.set("voices", 4.0f);
    rig.set("protocol", static_cast<float>(kInputProtocolOSC));
    rig.set("glide", 0.0f);
    ASSERT_EQ(rig.prepare(), 0);
    rig.proc().setTouchQueue(&queue);
    ASSERT_TRUE(queue.push(frame));
    rig.chunk({noteOn(60, 1.0f, 0)}); // MIDI is ignored here
    const std::vector<float> gate = rig.last(1, kGate);
    EXPECT_EQ(gate[0], 0.0f);
    EXPECT_EQ(gate[1], 1.0f);
    EXPECT_FLOAT_EQ(rig.lastValue(1, kPitch), equalPitch(81));
    EXPECT_EQ(rig.lastValue(1, kVel), 1.0f); // min(max(0.5 x 128, 0.25), 1) squared
    rig.chunks(7);                           // the mods glide over 10 ms at 100 frames/s
    EXPECT_EQ(rig.lastValue(1, kModB), 0.5f);
    EXPECT_EQ(rig.lastValue(1, kModC), -0.5f);
    EXPECT_EQ(rig.lastValue(1, kAfter), 0.5f);
    EXPECT_EQ(rig.lastValue(2, kGate), 0.0f);
    for (int k = 0; k < 8; ++k) EXPECT_TRUE(std::isfinite(rig.lastValue(2, k))) << k;
}

// A folder of its own with one scale file that the test can rewrite.
class ScaleFolder
{
public:
    ScaleFolder()
        : folder_(std::filesystem::temp_directory_path() /
                  ("velko-input-scales-" + std::to_string(::getpid()))),
          previous_(KAScale::getRootPath())
    {
        std::filesystem::create_directories(folder_);
        KAScale::setRootPath(ka::Text(folder_.u8string().c_str()));
    }
    ~ScaleFolder()
    {
        KAScale::setRootPath(previous_);
        std::filesystem::remove_all(folder_);
    }
    // Writes an equal temperament of n steps per octave as the scale file of the name.
    void writeEqual(const char* name, int n)
    {
        std::ofstream out(folder_ / (std::string(name) + ".scl"));
        out << "! " << name << "\n" << n << "-tone equal temperament\n" << n << "\n";
        // Cents need a decimal point: a plain number is a ratio.
        out << std::fixed;
        for (int i = 1; i <= n; ++i) out << 1200.0 * i / n << "\n";
    }

private:
    std::filesystem::path folder_;
    ka::Text previous_;
};

TEST(ProcInputToSignalsTest, TuningsLoadOnTheSettingThreadOnlyWhenTheNameChanges)
{
    ScaleFolder folder;
    folder.writeEqual("tuning", 5);
    folder.writeEqual("other", 7);

    InputRig rig(4);
    rig.set("voices", 1.0f);
    rig.set("glide", 0.0f);
    ASSERT_EQ(rig.prepare(), 0);
    rig.chunk({noteOn(70, 1.0f, 0)});
    EXPECT_FLOAT_EQ(rig.lastValue(1, kPitch), equalPitch(70));

    // Loaded by the thread that sets the name; the next chunk plays it.
    std::thread setter(
        [&] { rig.proc().setParam(ka::Symbol("scale"), KAProperty(ka::Text("tuning"))); });
    setter.join();
    rig.chunk({noteOn(70, 1.0f, 0)});
    EXPECT_NEAR(rig.lastValue(1, kPitch), 0.2f, 1e-5);

    // The same name again, or another parameter, reads no file: the rewritten file is not seen.
    folder.writeEqual("tuning", 10);
    rig.proc().setParam(ka::Symbol("scale"), KAProperty(ka::Text("tuning")));
    rig.set("bend", 2.0f);
    rig.chunk({noteOn(70, 1.0f, 0)});
    EXPECT_NEAR(rig.lastValue(1, kPitch), 0.2f, 1e-5);

    // A new name loads; a name that cannot load keeps the tuning in use.
    rig.proc().setParam(ka::Symbol("scale"), KAProperty(ka::Text("other")));
    rig.chunk({noteOn(70, 1.0f, 0)});
    EXPECT_NEAR(rig.lastValue(1, kPitch), 1.0f / 7.0f, 1e-5);
    {
        const DebugCapture capture;
        rig.proc().setParam(ka::Symbol("scale"), KAProperty(ka::Text("../escape")));
        EXPECT_NE(capture.text(), "");
    }
    rig.chunk({noteOn(70, 1.0f, 0)});
    EXPECT_NEAR(rig.lastValue(1, kPitch), 1.0f / 7.0f, 1e-5);
    // Back to the first name: loaded again, now as rewritten.
    rig.proc().setParam(ka::Symbol("scale"), KAProperty(ka::Text("tuning")));
    rig.chunk({noteOn(70, 1.0f, 0)});
    EXPECT_NEAR(rig.lastValue(1, kPitch), 0.1f, 1e-5);
}

TEST(ProcInputToSignalsTest, TheHandOverGivesTheReaderTheNewestCompleteValue)
{
    struct Value
    {
        int a;
        int b;
    };
    ka::SingleSlotHandover<Value> handover;
    EXPECT_EQ(handover.take(), nullptr);
    handover.publish({1, 1});
    handover.publish({2, 2});
    const Value* v = handover.take();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->a, 2);
    EXPECT_EQ(handover.take(), nullptr); // nothing new
    EXPECT_EQ(v->a, 2);                  // and the value taken stays
    EXPECT_EQ(&handover.current(), v);

    // A value built in the writer's own slot is offered whole; until then the reader keeps its
    // own.
    handover.writerSlot() = {7, 0};
    handover.writerSlot().b = -7;
    EXPECT_EQ(handover.take(), nullptr);
    handover.publishWriterSlot();
    EXPECT_EQ(handover.current().a, 2);
    ASSERT_NE(handover.take(), nullptr);
    EXPECT_EQ(handover.current().a, 7);
    EXPECT_EQ(handover.current().b, -7);
    handover.publish({2, -2});
    v = handover.take();

    // A writer and a reader at once: every value taken is whole and never older than the last.
    constexpr int kValues = 20000;
    std::thread writer(
        [&]
        {
            for (int i = 3; i <= kValues; ++i) handover.publish({i, -i});
        });
    int newest = 2;
    while (newest < kValues)
    {
        if (const Value* t = handover.take())
        {
            ASSERT_EQ(t->b, -t->a);
            ASSERT_GT(t->a, newest);
            newest = t->a;
        }
    }
    writer.join();
}

} // namespace

namespace
{
// Outputs the proc owns alone, as a container's compile leaves them, may be marked settled and
// left unwritten while they hold their value. Whatever the events, they must show what the
// same proc writes into outputs it does not own, bit for bit, and a mark must tell the truth.
TEST(ProcInputToSignalsTest, OwnedOutputsMarkSteadyValuesAndStillFollowEveryChange)
{
    const std::vector<std::vector<KAControlEvent>> script = {
        {},
        {},
        {noteOn(60, 0.5f, 10)},
        {},
        {},
        {wheel(12000, 5), controller(1, 0.25f, 0)},
        {},
        {noteOn(64, 0.75f, 0), noteOn(67, 1.0f, 33)},
        {},
        {},
        {noteOff(60, 20)},
        {},
        {},
        {noteOff(64, 0), noteOff(67, 0)},
        {},
        {},
    };
    for (const float glide : {0.0f, 0.01f})
    {
        SCOPED_TRACE(glide);
        InputRig owned(4), plain(4);
        for (InputRig* rig : {&owned, &plain})
        {
            rig->set("voices", 3.0f);
            rig->set("glide", glide);
            ASSERT_EQ(rig->prepare(), 0);
        }
        for (int v = 1; v <= 4; ++v)
            for (int k = 0; k < 8; ++k)
                const_cast<KASignal&>(owned.signal(v, k)).setSoleWriter(&owned.proc());

        int marks = 0;
        for (int repeat = 0; repeat < 2; ++repeat)
        {
            // Then with one voice fewer: its signals fall to 0.
            if (repeat == 1)
                for (InputRig* rig : {&owned, &plain}) rig->set("voices", 2.0f);
            for (const auto& events : script)
            {
                owned.chunk(events);
                plain.chunk(events);
                for (int v = 1; v <= 4; ++v)
                    for (int k = 0; k < 8; ++k)
                    {
                        SCOPED_TRACE(v * 10 + k);
                        const KASignal& a = owned.signal(v, k);
                        const KASignal& b = plain.signal(v, k);
                        for (int i = 0; i < kChunk; ++i)
                            ASSERT_EQ(ka::bitsFromFloat(a(i)), ka::bitsFromFloat(b(i))) << i;
                        EXPECT_FALSE(b.isSettled());
                        if (!a.isSettled()) continue;
                        ++marks;
                        for (int i = 0; i < kChunk; ++i) ASSERT_TRUE(a.isSettledAt(a(i))) << i;
                    }
            }
        }
        EXPECT_GT(marks, 0);
    }
}
} // namespace
