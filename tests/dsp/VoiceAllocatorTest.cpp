// Tests of voices and voice allocation: round robin, stealing with a one-sample gate dip, nearest
// note, unison, the sustain pedal, MPE channels, the 17th note, all notes off, and voice counts.
#include "dsp/VoiceAllocator.h"

#include "core/Scale.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <vector>

namespace
{

// An allocator with its voices in use, one-sample gate, velocity and pitch glides (so that
// every change shows at its sample), driven chunk by chunk as the input stage drives it.
class Rig
{
public:
    // Sizes the allocator to the given number of voice records, puts every record in use, and
    // zeroes the glide of the gate, velocity and pitch lists of every record, not just those below
    // the count, so each change shows at the sample of its event. The closing endChunk renders and
    // clears whatever setup left in the lists and ages the voices once, so every test starts from
    // empty lists.
    explicit Rig(int voices, bool unison = false, bool mpe = false)
    {
        // resize is expected to report 0; setVoiceCount then uses every record that resize made.
        EXPECT_EQ(alloc.resize(voices, 44100.0f), 0);
        alloc.setVoiceCount(voices);
        alloc.setUnison(unison);
        alloc.setMPE(mpe);
        for (int i = 0; i < alloc.getNumVoiceRecords(); ++i)
            for (KAVoice::List l : {KAVoice::kGate, KAVoice::kVelocity, KAVoice::kPitch})
                alloc.getVoice(i).list(l).setGlideTime(0.0f);
        endChunk();
    }

    // The event carries the key as its note number and again as a float pitch value; t is the
    // sample offset within the current 64-sample chunk, channel 1 is the default, and velocity 0.5
    // is the default.
    void on(int key, int t = 0, int channel = 1, float velocity = 0.5f)
    {
        alloc.doNoteOn(KAControlEvent(kNoteOn, channel, key, t, static_cast<float>(key), velocity),
                       scale);
    }
    // Note-offs carry a release velocity of 0 and the same key and pitch as the matching note-on,
    // which is how the allocator finds the voice to release.
    void off(int key, int t = 0, int channel = 1)
    {
        alloc.doNoteOff(KAControlEvent(kNoteOff, channel, key, t, static_cast<float>(key), 0.0f),
                        scale);
    }
    // The pedal state travels in the event's value slot, 1 for down and 0 for up, with key 0 and
    // channel 1.
    void pedal(bool down, int t = 0)
    {
        alloc.doSustainPedal(KAControlEvent(kSustainPedal, 1, 0, t, down ? 1.0f : 0.0f, 0.0f),
                             scale);
    }

    // Renders every voice's gate and pitch for the chunk, empties the other lists, and ages
    // the voices for the next chunk.
    void endChunk()
    {
        // One rendered chunk per record, not per counted voice; pitches copies the emptied gates
        // so both vectors have the same length before the loop fills them.
        gates.assign(static_cast<size_t>(alloc.getNumVoiceRecords()), {});
        pitches = gates;
        for (int i = 0; i < alloc.getNumVoiceRecords(); ++i)
        {
            KAVoice& v = alloc.getVoice(i);
            gates[static_cast<size_t>(i)] = render(v.list(KAVoice::kGate));
            pitches[static_cast<size_t>(i)] = render(v.list(KAVoice::kPitch));
            // Clearing after rendering means the next render holds only the changes made in the
            // next chunk, matching how the input stage drives the voices.
            v.clearChanges();
        }
        // Every voice ages by a whole chunk here, so a voice's age grows with the number of
        // endChunk calls since its last note-on or steal.
        alloc.advanceAges(64);
    }

    // The key each voice below the count plays, or -1 when it is off.
    std::vector<int> keys() const
    {
        std::vector<int> out;
        // Only voices below the current count are reported, so records left unused by
        // setVoiceCount never show.
        for (int i = 0; i < alloc.getVoiceCount(); ++i)
        {
            const KAVoice& v = alloc.getVoice(i);
            // The state is checked first because a released voice keeps the note it played.
            out.push_back(v.state == kVoiceOff ? -1 : v.note);
        }
        return out;
    }
    std::vector<int> states() const
    {
        std::vector<int> out;
        for (int i = 0; i < alloc.getVoiceCount(); ++i) out.push_back(alloc.getVoice(i).state);
        return out;
    }

    // Renders into a fresh 64-sample signal, so each call reads only what the list holds and
    // nothing left from an earlier render.
    static std::vector<float> render(KAChangeList& list)
    {
        KASignal out(64, 1, 1);
        list.writeToSignal(out, 64);
        return std::vector<float>(out.getData(), out.getData() + 64);
    }

    KAScale scale;
    KAVoiceAllocator alloc;
    std::vector<std::vector<float>> gates, pitches;
};

// Samples [from, to) of a rendered chunk all equal value.
::testing::AssertionResult holds(const std::vector<float>& s, int from, int to, float value)
{
    // An empty range, where from is not below to, always succeeds; the steal tests rely on this
    // when the note lands at sample 1 and the range before the dip is [0, 0).
    for (int i = from; i < to; ++i)
        if (s[static_cast<size_t>(i)] != value)
            return ::testing::AssertionFailure()
                   << "sample " << i << " is " << s[static_cast<size_t>(i)] << ", not " << value;
    return ::testing::AssertionSuccess();
}

// Drives a lone voice with a note-on at sample 10, a sustain at 20 and a note-off at 30, then
// checks the rendered lists at the samples around those events.
TEST(KAVoice, NoteOnOffAndSustain)
{
    KAScale scale;
    KAVoice v;
    // resize is expected to give each list the chunk capacity, which the next line checks on the
    // gate list.
    ASSERT_EQ(v.resize(), 0);
    EXPECT_EQ(v.list(KAVoice::kGate).getCapacity(), KAChangeList::kChunkCapacity);
    for (int l = 0; l < KAVoice::kNumLists; ++l)
        v.list(static_cast<KAVoice::List>(l)).setGlideTime(0.0f);

    v.addNoteEvent(KAControlEvent(kNoteOn, 1, 60, 10, 60.0f, 0.5f), scale);
    EXPECT_EQ(v.state, kVoiceOn);
    EXPECT_EQ(v.noteId, 60);
    EXPECT_EQ(v.note, 60);
    EXPECT_EQ(v.lastEvent.time, 10);
    // A sustain only changes the state.
    v.addNoteEvent(KAControlEvent(kNoteSustain, 1, 60, 20, 60.0f, 0.0f), scale);
    EXPECT_EQ(v.state, kVoiceSustain);
    // The sustain added no gate change: the list still holds only the note-on's one.
    EXPECT_EQ(v.list(KAVoice::kGate).getCount(), 1);
    v.addNoteEvent(KAControlEvent(kNoteOff, 1, 60, 30, 60.0f, 0.3f), scale);
    EXPECT_EQ(v.state, kVoiceOff);
    EXPECT_EQ(v.note, 60); // keeps the note it played

    // For each list, sample positions and the values they must hold after rendering: the gate and
    // note velocity rise at 10 and fall at 30, and key pressure stays at 0.
    const struct
    {
        KAVoice::List list;
        std::vector<std::pair<int, float>> samples;
    } lists[] = {
        {KAVoice::kGate, {{9, 0}, {10, 1}, {29, 1}, {30, 0}}},
        {KAVoice::kNoteVelocity, {{9, 0}, {10, 0.5f}, {29, 0.5f}, {30, 0}}},
        {KAVoice::kVelocity, {{10, 0.5f}, {30, 0.5f}, {63, 0.5f}}}, // kept after release
        {KAVoice::kPitch, {{9, 0}, {10, scale.noteToLogPitch(60.0f)}, {63, -0.75f}}},
        {KAVoice::kKeyPressure, {{30, 0}}},
    };
    for (const auto& c : lists)
    {
        SCOPED_TRACE(c.list);
        const std::vector<float> s = Rig::render(v.list(c.list));
        for (const auto& [i, value] : c.samples) EXPECT_FLOAT_EQ(s[static_cast<size_t>(i)], value);
    }
}

// Each case steals a playing voice at offset t, with or without a retrigger; noteAt is where the
// new note must land, which is 1 rather than 0 for t 0 so there is a sample before it for the dip.
TEST(KAVoice, StealDipsTheGateForOneSample)
{
    const struct
    {
        int t;
        bool retrigger;
        int noteAt;
    } cases[] = {{20, true, 20}, {0, true, 1}, {63, true, 63}, {20, false, 20}, {0, false, 1}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "offset " << c.t << " retrigger " << c.retrigger);
        KAScale scale;
        KAVoice v;
        ASSERT_EQ(v.resize(), 0);
        v.list(KAVoice::kGate).setGlideTime(0.0f);
        v.list(KAVoice::kVelocity).setGlideTime(0.0f);
        v.addNoteEvent(KAControlEvent(kNoteOn, 1, 60, 0, 60.0f, 0.5f), scale);
        // Rendering and clearing here leaves the first note's gate at 1, so the steal's changes
        // are the only ones in the next render.
        Rig::render(v.list(KAVoice::kGate));
        v.clearChanges();

        v.stealNoteEvent(KAControlEvent(kNoteOn, 1, 64, c.t, 64.0f, 0.75f), scale, c.retrigger);
        EXPECT_EQ(v.state, kVoiceOn);
        EXPECT_EQ(v.noteId, 64);
        EXPECT_EQ(v.note, 64);
        EXPECT_EQ(v.age, 0);
        const std::vector<float> gate = Rig::render(v.list(KAVoice::kGate));
        // For t 20 with retrigger: samples 0 to 18 hold 1, sample 19 drops to 0, and 20 to 63 hold
        // 1 again; without a retrigger, sample 19 stays at 1.
        EXPECT_TRUE(holds(gate, 0, c.noteAt - 1, 1.0f));
        EXPECT_EQ(gate[static_cast<size_t>(c.noteAt - 1)], c.retrigger ? 0.0f : 1.0f);
        EXPECT_TRUE(holds(gate, c.noteAt, 64, 1.0f));
        const std::vector<float> vel = Rig::render(v.list(KAVoice::kVelocity));
        // The new velocity takes effect at the note's own sample, not at the dip.
        EXPECT_EQ(vel[static_cast<size_t>(c.noteAt)], 0.75f);
    }
}

TEST(KAVoice, AgeSaturates)
{
    const struct
    {
        int start, add, result;
    } cases[] = {{0, 64, 64}, {INT_MAX - 10, 64, INT_MAX}, {INT_MAX, 64, INT_MAX}, {-1, 64, -1}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.start);
        KAVoice v;
        v.age = c.start;
        v.advanceAge(c.add);
        EXPECT_EQ(v.age, c.result);
    }
}

TEST(VoiceAllocator, RoundRobinOverFreeVoices)
{
    Rig rig(4);
    rig.on(60);
    rig.on(62);
    rig.on(64);
    EXPECT_EQ(rig.keys(), (std::vector<int>{60, 62, 64, -1}));
    rig.off(60);
    // Round robin goes on from the last voice used, so voice 3 is taken before the freed voice 0;
    // the note after it wraps to voice 0.
    rig.on(65); // voice 0 is free again, but the search goes on round
    EXPECT_EQ(rig.keys(), (std::vector<int>{-1, 62, 64, 65}));
    rig.on(67);
    EXPECT_EQ(rig.keys(), (std::vector<int>{67, 62, 64, 65}));
}

// The pedal keeps every released note sounding, so with all four voices busy the new note has to
// steal; the loop repeats this at the start, middle and end of the chunk.
TEST(VoiceAllocator, StealsTheOldestSustainedVoiceWithAGateDip)
{
    for (int t : {0, 20, 63})
    {
        SCOPED_TRACE(t);
        Rig rig(4);
        rig.pedal(true);
        for (int key : {60, 62, 64, 65}) rig.on(key);
        rig.endChunk();
        rig.off(64); // voice 2 goes to sustain
        rig.endChunk();
        rig.off(62); // voice 1 too, but younger
        rig.endChunk();
        EXPECT_EQ(rig.states(),
                  (std::vector<int>{kVoiceOn, kVoiceSustain, kVoiceSustain, kVoiceOn}));
        // Voice 2 went to sustain a chunk before voice 1, and that is the one expected.
        EXPECT_EQ(rig.alloc.findOldestSustainedVoice(), 2);

        rig.on(70, t);
        EXPECT_EQ(rig.keys(), (std::vector<int>{60, 62, 70, 65}));
        rig.endChunk();
        const std::vector<float>& gate = rig.gates[2];
        // Offset 0 moves to sample 1 so the one-sample dip has a sample before the note to sit in.
        const int noteAt = t == 0 ? 1 : t;
        EXPECT_TRUE(holds(gate, 0, noteAt - 1, 1.0f));
        EXPECT_EQ(gate[static_cast<size_t>(noteAt - 1)], 0.0f);
        EXPECT_TRUE(holds(gate, noteAt, 64, 1.0f));
        EXPECT_FLOAT_EQ(rig.pitches[2][static_cast<size_t>(noteAt)],
                        rig.scale.noteToLogPitch(70.0f));
        EXPECT_TRUE(holds(rig.gates[1], 0, 64, 1.0f)); // the other sustained voice is untouched
    }
}

TEST(VoiceAllocator, StealsTheNearestNote)
{
    const struct
    {
        std::vector<int> playing;
        int key;
        std::vector<int> after;
    } cases[] = {
        {{60, 64, 67, 72}, 65, {60, 65, 67, 72}},   // 64 is 1 away, 67 is 2
        {{60, 64, 67, 72}, 62, {62, 64, 67, 72}},   // 60 and 64 equally near: the lower index
        {{72, 67, 64, 60}, 62, {72, 67, 62, 60}},   // the lower index, whatever the key
        {{60, 64, 67, 72}, 127, {60, 64, 67, 127}}, // far above: the highest
        {{60, 60, 60, 60}, 60, {60, 60, 60, 60}},   // the same key again takes voice 0
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.key);
        Rig rig(4);
        // Filling every voice first means the extra key can only be placed by stealing.
        for (int key : c.playing) rig.on(key);
        rig.on(c.key);
        EXPECT_EQ(rig.keys(), c.after);
    }
}

TEST(VoiceAllocator, ANoteOffForAStolenVoiceChangesNothing)
{
    Rig rig(1);
    rig.on(60);
    rig.on(64); // steals the only voice
    rig.endChunk();
    // Key 60 no longer owns a voice, so its late note-off at sample 10 must leave voice 0's gate
    // high for the whole chunk.
    rig.off(60, 10);
    rig.endChunk();
    EXPECT_EQ(rig.keys(), std::vector<int>{64});
    EXPECT_TRUE(holds(rig.gates[0], 0, 64, 1.0f));
}

TEST(VoiceAllocator, TheSeventeenthNoteIsIgnored)
{
    Rig rig(4);
    // Sixteen keys fill the note table although only four voices play them, so the table has no
    // free slot left.
    for (int key = 40; key < 56; ++key) rig.on(key);
    EXPECT_EQ(KAControlEvent::findFreeEvent(rig.alloc.getNoteTable()), -1);
    const std::vector<int> before = rig.keys();
    rig.on(90);
    EXPECT_EQ(rig.keys(), before);
    for (const KAControlEvent& e : rig.alloc.getNoteTable()) EXPECT_NE(e.id, 90);

    // Releasing any held key frees a table slot, after which the refused key plays.
    rig.off(41);
    rig.on(90);
    const std::vector<int> keys = rig.keys();
    EXPECT_NE(std::find(keys.begin(), keys.end(), 90), keys.end());
}

TEST(VoiceAllocator, SustainPedal)
{
    Rig rig(4);
    rig.pedal(true);
    rig.on(60, 5);
    rig.off(60, 20);
    EXPECT_EQ(rig.states()[0], kVoiceSustain);
    rig.pedal(false, 40); // in the same chunk: the note still sounds from 5 to 40
    EXPECT_EQ(rig.states()[0], kVoiceOff);
    rig.endChunk();
    EXPECT_TRUE(holds(rig.gates[0], 0, 5, 0.0f));
    EXPECT_TRUE(holds(rig.gates[0], 5, 40, 1.0f));
    EXPECT_TRUE(holds(rig.gates[0], 40, 64, 0.0f));

    // Pedal down over two chunks; released voices sound until it goes up.
    rig.pedal(true, 0);
    // Voices 0 is free but round robin goes on to voice 1 for this note.
    rig.on(62, 0);
    rig.off(62, 10);
    rig.endChunk();
    EXPECT_TRUE(holds(rig.gates[1], 0, 64, 1.0f));
    rig.pedal(false, 33);
    rig.endChunk();
    EXPECT_TRUE(holds(rig.gates[1], 0, 33, 1.0f));
    EXPECT_TRUE(holds(rig.gates[1], 33, 64, 0.0f));
    // The voice forgets its note once the pedal releases it.
    EXPECT_EQ(rig.alloc.getVoice(1).noteId, 0);

    // A voice already off stays off when its key is released again with the pedal down.
    rig.on(70);
    rig.off(70);
    // After a plain release the voice still remembers key 70.
    EXPECT_EQ(rig.alloc.getVoice(2).noteId, 70);
    rig.pedal(true);
    rig.off(70);
    EXPECT_EQ(rig.states(), (std::vector<int>{kVoiceOff, kVoiceOff, kVoiceOff, kVoiceOff}));
}

// With two keys down the held-note count is 1, and in the next test it is 2 with three keys down:
// the count expected here is one less than the keys down.
TEST(VoiceAllocator, UnisonPlaysTheNewestAndGlidesBack)
{
    Rig rig(4, true);
    rig.on(60);
    rig.endChunk();
    rig.on(64, 8);
    EXPECT_EQ(rig.keys(), (std::vector<int>{64, 64, 64, 64}));
    EXPECT_EQ(rig.alloc.getHeldNotes().getCount(), 1);
    rig.endChunk();

    rig.off(64, 16); // back to 60, legato: no gate dip
    EXPECT_EQ(rig.keys(), (std::vector<int>{60, 60, 60, 60}));
    rig.endChunk();
    for (int v = 0; v < 4; ++v)
    {
        SCOPED_TRACE(v);
        EXPECT_TRUE(holds(rig.gates[static_cast<size_t>(v)], 0, 64, 1.0f));
        // Within a chunk the pitch changes at the note-off's sample: 64 through sample 15, 60 from
        // sample 16.
        EXPECT_EQ(rig.pitches[static_cast<size_t>(v)][15], rig.scale.noteToLogPitch(64.0f));
        EXPECT_EQ(rig.pitches[static_cast<size_t>(v)][16], rig.scale.noteToLogPitch(60.0f));
    }

    rig.off(60, 24);
    // Releasing the last held key turns every unison voice off at once.
    EXPECT_EQ(rig.keys(), (std::vector<int>{-1, -1, -1, -1}));
    rig.endChunk();
    for (int v = 0; v < 4; ++v) EXPECT_TRUE(holds(rig.gates[static_cast<size_t>(v)], 24, 64, 0.0f));
}

TEST(VoiceAllocator, UnisonReleasesAHeldNoteThatIsNotSounding)
{
    Rig rig(2, true);
    rig.on(60);
    rig.on(62);
    rig.on(64);
    EXPECT_EQ(rig.alloc.getHeldNotes().getCount(), 2);
    rig.off(62); // leaves the stack, voices keep 64
    EXPECT_EQ(rig.keys(), (std::vector<int>{64, 64}));
    // Only 60 is left held, so the voices return to it.
    rig.off(64);
    EXPECT_EQ(rig.keys(), (std::vector<int>{60, 60}));
    rig.off(60);
    EXPECT_EQ(rig.keys(), (std::vector<int>{-1, -1}));
}

TEST(VoiceAllocator, UnisonWithThePedalDown)
{
    Rig rig(4, true);
    rig.pedal(true);
    rig.on(60);
    rig.off(60, 10);
    // In unison one released note puts all four voices into sustain together.
    EXPECT_EQ(rig.states(),
              (std::vector<int>{kVoiceSustain, kVoiceSustain, kVoiceSustain, kVoiceSustain}));
    rig.endChunk();
    for (int v = 0; v < 4; ++v) EXPECT_TRUE(holds(rig.gates[static_cast<size_t>(v)], 0, 64, 1.0f));
    // Pedal up at sample 12 releases every voice; their gates fall from that sample on.
    rig.pedal(false, 12);
    EXPECT_EQ(rig.keys(), (std::vector<int>{-1, -1, -1, -1}));
    rig.endChunk();
    for (int v = 0; v < 4; ++v) EXPECT_TRUE(holds(rig.gates[static_cast<size_t>(v)], 12, 64, 0.0f));
}

TEST(VoiceAllocator, MPEChannelsOwnVoices)
{
    Rig rig(4, false, true);
    rig.on(60, 0, 1); // the main channel plays no voice
    EXPECT_EQ(rig.keys(), (std::vector<int>{-1, -1, -1, -1}));
    rig.on(62, 0, 6);
    EXPECT_EQ(rig.keys(), (std::vector<int>{62, -1, -1, -1}));
    rig.on(65, 0, 3);
    EXPECT_EQ(rig.keys(), (std::vector<int>{62, 65, -1, -1}));
    rig.endChunk();

    rig.on(64, 30, 2); // channel 2 is voice 0 too: a steal with a gate dip
    EXPECT_EQ(rig.keys(), (std::vector<int>{64, 65, -1, -1}));
    rig.endChunk();
    // The dip sits one sample before the stealing note at 30.
    EXPECT_EQ(rig.gates[0][29], 0.0f);
    EXPECT_TRUE(holds(rig.gates[0], 30, 64, 1.0f));

    // The note-off of the note that lost the voice leaves the newer note sounding.
    rig.off(62, 0, 6);
    EXPECT_EQ(rig.keys(), (std::vector<int>{64, 65, -1, -1}));
    rig.off(64, 0, 2);
    EXPECT_EQ(rig.keys(), (std::vector<int>{-1, 65, -1, -1}));
    rig.off(65, 0, 1); // a main-channel note-off reaches no voice
    EXPECT_EQ(rig.keys(), (std::vector<int>{-1, 65, -1, -1}));

    // The expected voices fit voice = (channel - 2) mod 4 for channels 2 and above, for example 16
    // gives 14 mod 4 = 2, while channels 0 and 1 and negative channels map to no voice.
    const struct
    {
        int channel, voice;
    } mapping[] = {{0, -1}, {1, -1}, {2, 0}, {5, 3}, {6, 0}, {16, 2}, {-3, -1}};
    for (const auto& m : mapping)
        EXPECT_EQ(rig.alloc.getMPEVoiceForChannel(m.channel), m.voice) << m.channel;
}

TEST(VoiceAllocator, WithoutVoicesNothingPlaysAndNothingBreaks)
{
    for (bool mpe : {false, true})
        for (bool unison : {false, true})
        {
            SCOPED_TRACE(testing::Message() << "mpe " << mpe << " unison " << unison);
            Rig rig(4, unison, mpe);
            rig.alloc.setVoiceCount(0);
            // Channels 2 to 4 are used so that MPE mode treats the notes as member-channel notes
            // rather than main-channel ones.
            for (int key = 0; key < 20; ++key) rig.on(key, 0, 2 + key % 3);
            rig.pedal(true);
            rig.off(3, 0, 2);
            rig.pedal(false);
            for (int v = 0; v < 4; ++v) EXPECT_EQ(rig.alloc.getVoice(v).state, kVoiceOff);
            EXPECT_EQ(rig.alloc.getMPEVoiceForChannel(5), -1);
            // With no voices counted, every search reports -1 instead of a voice index.
            EXPECT_EQ(rig.alloc.findFreeVoice(), -1);
            EXPECT_EQ(rig.alloc.findNearestVoice(60), -1);
            EXPECT_EQ(rig.alloc.findOldestSustainedVoice(), -1);
        }
}

TEST(VoiceAllocator, VoiceCountsAreClampedToTheRecords)
{
    const struct
    {
        int records, count;
        int keptRecords, keptCount;
    } cases[] = {{4, 20, 4, 4}, {4, -3, 4, 0}, {40, 15, 15, 15}, {40, 16, 15, 15},
                 {0, 4, 0, 0},  {-2, 1, 0, 0}, {8, 8, 8, 8}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.records << " records, count " << c.count);
        KAScale scale;
        KAVoiceAllocator alloc;
        EXPECT_EQ(alloc.resize(c.records, 44100.0f), 0);
        alloc.setVoiceCount(c.count);
        EXPECT_EQ(alloc.getNumVoiceRecords(), c.keptRecords);
        EXPECT_EQ(alloc.getVoiceCount(), c.keptCount);
        // Forty note-ons with every third one released overflow the note table and exercise
        // stealing under each clamped count.
        for (int key = 0; key < 40; ++key)
        {
            alloc.doNoteOn(KAControlEvent(kNoteOn, 1, key, 0, static_cast<float>(key), 1.0f),
                           scale);
            if (key % 3 == 0)
                alloc.doNoteOff(KAControlEvent(kNoteOff, 1, key, 0, static_cast<float>(key), 0.0f),
                                scale);
        }
        // Fewer records later: the count follows them down.
        alloc.resize(2, 44100.0f);
        EXPECT_LE(alloc.getVoiceCount(), 2);
    }
}

// Controller 123 releases every sounding voice and forgets every note down, so notes whose
// note-offs never came cannot block new ones.
TEST(VoiceAllocator, AllNotesOffForgetsHungNotes)
{
    for (bool unison : {false, true})
    {
        SCOPED_TRACE(unison);
        Rig rig(4, unison);
        for (int key = 40; key < 56; ++key) rig.on(key);
        // The pedal and the release of 55 leave one note sustained as well, so controller 123 must
        // clear sustained voices too.
        rig.pedal(true);
        rig.off(55);
        rig.endChunk();
        // The event is a controller at sample 12 with 123 in its value slot.
        rig.alloc.allNotesOff(KAControlEvent(kController, 1, 0, 12, 123.0f, 0.0f), rig.scale);
        EXPECT_EQ(rig.keys(), (std::vector<int>{-1, -1, -1, -1}));
        // Every slot is free again, so the first free one is slot 0.
        EXPECT_EQ(KAControlEvent::findFreeEvent(rig.alloc.getNoteTable()), 0);
        for (const KAControlEvent& e : rig.alloc.getNoteTable()) EXPECT_TRUE(e.isNull());
        EXPECT_TRUE(rig.alloc.getHeldNotes().isEmpty());
        rig.endChunk();
        for (int v = 0; v < 4; ++v)
        {
            // The gates stay high until the event's sample and fall from sample 12 on.
            EXPECT_TRUE(holds(rig.gates[static_cast<size_t>(v)], 0, 12, 1.0f)) << v;
            EXPECT_TRUE(holds(rig.gates[static_cast<size_t>(v)], 12, 64, 0.0f)) << v;
        }
        // A new key finds a voice, proving the forgotten notes no longer block it.
        rig.on(90);
        const std::vector<int> keys = rig.keys();
        EXPECT_NE(std::find(keys.begin(), keys.end(), 90), keys.end());
    }
}

TEST(VoiceAllocator, ClearSilencesEveryVoiceAndForgetsNotes)
{
    Rig rig(3, true);
    rig.on(60);
    rig.on(64);
    rig.endChunk();
    // clear works at once, outside any chunk offset, and empties both the held-note stack and the
    // note table.
    rig.alloc.clear();
    EXPECT_EQ(rig.keys(), (std::vector<int>{-1, -1, -1}));
    EXPECT_TRUE(rig.alloc.getHeldNotes().isEmpty());
    EXPECT_EQ(KAControlEvent::findFreeEvent(rig.alloc.getNoteTable()), 0);
    rig.endChunk();
    // The gate's one-sample glide takes it to 0 at once; the pitch list keeps its value.
    for (int v = 0; v < 3; ++v)
    {
        // The gate is 0 from sample 0, so the clear takes effect from the start of the next chunk.
        EXPECT_TRUE(holds(rig.gates[static_cast<size_t>(v)], 0, 64, 0.0f)) << v;
        // The pitch list still holds the last note's value, 64, since clear only moved the gates.
        EXPECT_EQ(rig.pitches[static_cast<size_t>(v)][0], rig.scale.noteToLogPitch(64.0f));
    }
}

} // namespace
