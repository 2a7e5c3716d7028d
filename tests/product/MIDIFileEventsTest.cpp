// Standard MIDI files into performances: tick times through tempo maps and SMPTE divisions, track
// merging and order, and files that must be refused.
#include "tools/MIDIFileEvents.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace
{

using velko::render::Performance;
using velko::render::readMIDIData;
using Bytes = std::vector<uint8_t>;

// Appends the low `bytes` bytes of v, most significant first, as MIDI headers store numbers: v = 6
// with 4 bytes gives 00 00 00 06.
void appendBE(Bytes& b, uint32_t v, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Builds a MIDI variable-length number with seven bits per byte and the high bit set on every byte
// but the last. 200 = 1 × 128 + 72 gives 0x81 0x48, 0 gives the single byte 0x00, and 0x0FFFFFFF
// gives FF FF FF 7F.
Bytes vlq(uint32_t n)
{
    Bytes out{static_cast<uint8_t>(n & 0x7F)};
    while ((n >>= 7) != 0) out.insert(out.begin(), static_cast<uint8_t>((n & 0x7F) | 0x80));
    return out;
}

// A track from (delta ticks, message bytes) pairs; the end-of-track event is added.
Bytes track(const std::vector<std::pair<uint32_t, Bytes>>& events)
{
    Bytes data;
    for (const auto& [delta, message] : events)
    {
        const Bytes d = vlq(delta);
        data.insert(data.end(), d.begin(), d.end());
        data.insert(data.end(), message.begin(), message.end());
    }
    // Delta 0 followed by FF 2F 00, the end-of-track meta event.
    data.insert(data.end(), {0x00, 0xFF, 0x2F, 0x00});
    Bytes chunk{'M', 'T', 'r', 'k'};
    // The four-byte length counts only the event data, not the "MTrk" tag or the length field
    // itself.
    appendBE(chunk, static_cast<uint32_t>(data.size()), 4);
    chunk.insert(chunk.end(), data.begin(), data.end());
    return chunk;
}

Bytes file(uint16_t division, const std::vector<Bytes>& tracks)
{
    Bytes b{'M', 'T', 'h', 'd', 0, 0, 0, 6};
    // Format 1 is used for several tracks, otherwise format 0; with no tracks the header claims
    // format 0 and a count of 0.
    appendBE(b, tracks.size() > 1 ? 1 : 0, 2);
    appendBE(b, static_cast<uint32_t>(tracks.size()), 2);
    appendBE(b, division, 2);
    for (const Bytes& t : tracks) b.insert(b.end(), t.begin(), t.end());
    return b;
}

Bytes tempo(uint32_t microsecondsPerQuarter)
{
    // The three data bytes give microseconds per quarter, so 500000 is 120 bpm and 1000000 is 60
    // bpm.
    Bytes m{0xFF, 0x51, 0x03};
    appendBE(m, microsecondsPerQuarter, 3);
    return m;
}

// At the default rate of 1000 Hz one sample is one millisecond, so expected sample numbers read as
// milliseconds.
bool read(const Bytes& data, Performance& p, std::string& error, double rate = 1000.0,
          double tail = 0.0)
{
    return readMIDIData(data.data(), data.size(), "test.mid", rate, tail, p, error);
}

TEST(MIDIFileEvents, PlacesEventsThroughTheTempoMap)
{
    // 100 ticks per quarter; 120 bpm for the first quarter, then 60 bpm.
    const Bytes data = file(100, {track({{0, {0x90, 60, 100}},
                                         {100, tempo(1000000)},
                                         {0, {0x80, 60, 0}},
                                         {100, {0x90, 62, 90}},
                                         {50, {0x80, 62, 0}}})});
    Performance p;
    std::string error;
    ASSERT_TRUE(read(data, p, error)) << error;
    // At 1 kHz: 0, 500 (a quarter at 120 bpm), 1500 (one at 60 bpm), 2000.
    const std::vector<int64_t> samples = {0, 500, 1500, 2000};
    // The tempo event is not an event of the performance, so four remain. Tick 250 lies 50 ticks,
    // half a quarter at 60 bpm, after sample 1500, giving 2000.
    ASSERT_EQ(p.events.size(), samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) EXPECT_EQ(p.events[i].sample, samples[i]);
    EXPECT_EQ(p.events[2].bytes[1], 62);
    EXPECT_EQ(p.events[2].bytes[2], 90);
    EXPECT_EQ(p.length, 2001) << "the last event's sample is inside the render";

    // The map starts at sample 0 with 120 bpm even though the file has no tempo event there. The
    // second entry records the quarter count of 1.0 reached at sample 500.
    ASSERT_EQ(p.tempo.size(), 2u);
    EXPECT_EQ(p.tempo[0].sample, 0);
    EXPECT_EQ(p.tempo[0].bpm, 120.0);
    EXPECT_EQ(p.tempo[1].sample, 500);
    EXPECT_EQ(p.tempo[1].ppq, 1.0);
    EXPECT_EQ(p.tempo[1].bpm, 60.0);

    // Sample 1000 is 1 s. The first 500 ms at 120 bpm make one quarter and the next 500 ms at 60
    // bpm make half a quarter, so ppq is 1.5.
    const auto t = velko::render::transportAt(p, 1000, 1000.0);
    EXPECT_EQ(t.seconds, 1.0);
    EXPECT_DOUBLE_EQ(t.ppq, 1.5);
    EXPECT_EQ(t.bpm, 60.0);
}

TEST(MIDIFileEvents, KeepsTheFilesOrderAtOneTick)
{
    // Each case gives a file, its expected samples and its expected messages. Events at one tick
    // follow track order. A data byte with no status, like the second track's {64, 0}, is read
    // with the running status 0x80 of the event before it.
    const struct
    {
        const char* name;
        Bytes data;
        std::vector<int64_t> samples;
        std::vector<std::vector<uint8_t>> messages;
    } cases[] = {
        // Track 1 strikes key 60 at tick 96 while track 2 releases it there; a controller and
        // running status ride along. Tick 96 at 120 bpm and 1 kHz is sample 500.
        {"tracks merged in track order",
         file(96, {track({{0, tempo(500000)},
                          {0, {0x90, 60, 100}},
                          {96, {0x90, 60, 80}},
                          {0, {0xB0, 7, 100}}}),
                   track({{96, {0x80, 60, 0}}, {0, {64, 0}}})}),
         {0, 500, 500, 500, 500},
         {{0x90, 60, 100}, {0x90, 60, 80}, {0xB0, 7, 100}, {0x80, 60, 0}, {0x80, 64, 0}}},
        // A note struck and released at one tick (a zero-length note, or the off written as a
        // note-on of velocity 0) keeps its on before its off, so it ends.
        {"a note on and off at one tick",
         file(96, {track({{0, {0x90, 60, 100}},
                          {0, {0x80, 60, 0}},
                          {96, {0x90, 62, 100}},
                          {0, {0x90, 62, 0}},
                          {0, {0x90, 64, 100}}})}),
         {0, 0, 500, 500, 500},
         {{0x90, 60, 100}, {0x80, 60, 0}, {0x90, 62, 100}, {0x90, 62, 0}, {0x90, 64, 100}}},
        // Later ticks still come later, whichever track holds them.
        {"time order first",
         file(96, {track({{96, {0x90, 60, 100}}}),
                   track({{0, {0x90, 61, 100}}, {192, {0x80, 61, 0}}})}),
         {0, 500, 1000},
         {{0x90, 61, 100}, {0x90, 60, 100}, {0x80, 61, 0}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Performance p;
        std::string error;
        ASSERT_TRUE(read(c.data, p, error)) << error;
        ASSERT_EQ(p.events.size(), c.messages.size());
        for (std::size_t i = 0; i < p.events.size(); ++i)
        {
            SCOPED_TRACE(i);
            EXPECT_EQ(p.events[i].sample, c.samples[i]);
            // Every event in these cases is a three-byte message, and a velocity-0 note-on is kept
            // as 0x90.
            EXPECT_EQ(p.events[i].size, 3);
            EXPECT_EQ(std::vector<uint8_t>(p.events[i].bytes, p.events[i].bytes + 3),
                      c.messages[i]);
        }
    }
}

TEST(MIDIFileEvents, ReadsSmpteDivisionsAndAddsTheTail)
{
    // 25 frames per second, 40 ticks per frame: 1000 ticks per second.
    const uint16_t division = static_cast<uint16_t>((static_cast<uint8_t>(-25) << 8) | 40);
    const Bytes data = file(division, {track({{250, {0x90, 64, 100}}, {750, {0x80, 64, 0}}})});
    Performance p;
    std::string error;
    ASSERT_TRUE(read(data, p, error, 48000.0, 0.5)) << error;
    ASSERT_EQ(p.events.size(), 2u);
    EXPECT_EQ(p.events[0].sample, 12000);
    EXPECT_EQ(p.events[1].sample, 48000);
    // The length is the last sample plus one, plus the 0.5 s tail of 24000 samples.
    EXPECT_EQ(p.length, 48000 + 1 + 24000);
}

TEST(MIDIFileEvents, KeepsOnlyChannelMessages)
{
    // The text meta event and the system-exclusive message are dropped; the two-byte program
    // change keeps size 2 and the pitch bend size 3.
    const Bytes data = file(480, {track({{0, {0xFF, 0x03, 0x02, 'h', 'i'}},
                                         {0, {0xF0, 0x03, 0x7E, 0x7F, 0xF7}},
                                         {0, {0xC0, 5}},
                                         {10, {0xE0, 0x00, 0x40}}})});
    Performance p;
    std::string error;
    ASSERT_TRUE(read(data, p, error)) << error;
    ASSERT_EQ(p.events.size(), 2u);
    EXPECT_EQ(p.events[0].bytes[0], 0xC0);
    EXPECT_EQ(p.events[0].size, 2);
    EXPECT_EQ(p.events[1].bytes[0], 0xE0);
    EXPECT_EQ(p.events[1].size, 3);
}

TEST(MIDIFileEvents, RefusesWhatIsNoUsableMIDIFile)
{
    const Bytes good = file(96, {track({{0, {0x90, 60, 100}}})});
    // Cutting the last three bytes leaves the track shorter than the length its header claims.
    Bytes truncated(good.begin(), good.end() - 3);
    Bytes wrongLength = good;
    // Byte 21 is the lowest byte of the track length: the header chunk fills bytes 0 to 13, "MTrk"
    // bytes 14 to 17 and the length 18 to 21, so 0x7F claims 127 bytes.
    wrongLength[21] = 0x7F; // the track claims more bytes than the file has
    struct Case
    {
        const char* name;
        Bytes data;
        const char* message;
    };
    // "only a chunk of another kind" counts one track but holds an XYZW chunk instead. "longer
    // than an hour" puts 0x0FFFFFFF ticks at one tick per quarter and the default 120 bpm, about
    // 134 million seconds.
    const std::vector<Case> cases = {
        {"empty", {}, "not a standard MIDI file"},
        {"text",
         {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!', '!', '!'},
         "not a standard MIDI file"},
        {"truncated", truncated, "not a standard MIDI file"},
        {"track longer than the file", wrongLength, "not a standard MIDI file"},
        {"no track", file(96, {}), "not a standard MIDI file"},
        {"only a chunk of another kind", file(96, {{'X', 'Y', 'Z', 'W', 0, 0, 0, 1, 0}}),
         "holds no track"},
        {"division 0", file(0, {track({{0, {0x90, 60, 100}}})}), "time division of 0"},
        {"tempo 0", file(96, {track({{0, tempo(0)}})}), "tempo event of 0"},
        {"short tempo", file(96, {track({{0, {0xFF, 0x51, 0x01, 0x10}}})}), "tempo event"},
        {"longer than an hour", file(1, {track({{0x0FFFFFFF, {0x90, 60, 100}}})}), "lasts"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Performance p;
        // length starts at 7 so that each refusal can be seen to leave the performance unchanged.
        p.length = 7;
        std::string error;
        EXPECT_FALSE(read(c.data, p, error));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        // Each error names the file given to the reader, here "test.mid".
        EXPECT_NE(error.find("test.mid"), std::string::npos) << error;
        EXPECT_EQ(p.length, 7) << "the performance is left alone";
    }
}

TEST(MIDIFileEvents, ReportsAMissingFile)
{
    Performance p;
    std::string error;
    EXPECT_FALSE(
        velko::render::readMIDIFile("/nonexistent/folder/song.mid", 48000.0, 0.0, p, error));
    EXPECT_NE(error.find("no such file"), std::string::npos) << error;
}

} // namespace
