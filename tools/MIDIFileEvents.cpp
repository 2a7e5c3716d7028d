// Standard MIDI files into performances: tracks merged, ticks turned into samples through the
// tempo map.
#include "tools/MIDIFileEvents.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace velko::render
{

namespace
{

// A stretch of the file from a tick on, at one tempo: where it starts in seconds and quarter notes.
struct TempoSegment
{
    double tick = 0.0;
    double seconds = 0.0;
    double ppq = 0.0;
    double secondsPerQuarter = 0.5;
};

// The conversion of ticks to seconds and quarter notes of one file.
class TickClock
{
public:
    // Ticks per quarter note when positive; otherwise SMPTE frames per second (24, 25, 29 for
    // 29.97 or 30) and ticks per frame. Starts at 120 bpm.
    explicit TickClock(short timeFormat) : timeFormat_(timeFormat), segments_(1)
    {
        if (timeFormat_ > 0) return;
        const int fps = -(timeFormat_ >> 8);
        const int ticksPerFrame = timeFormat_ & 0xFF;
        ticksPerSecond_ = (fps == 29 ? 29.97 : static_cast<double>(fps)) * ticksPerFrame;
    }

    bool isValid() const { return timeFormat_ > 0 || ticksPerSecond_ > 0.0; }

    // A tempo change; changes come in tick order, and the last of one tick holds.
    void addTempo(double tick, double secondsPerQuarter)
    {
        if (segments_.back().tick == tick)
        {
            segments_.back().secondsPerQuarter = secondsPerQuarter;
            return;
        }
        segments_.push_back({tick, secondsAt(tick), ppqAt(tick), secondsPerQuarter});
    }

    double secondsAt(double tick) const
    {
        if (timeFormat_ <= 0) return tick / ticksPerSecond_;
        const TempoSegment& seg = segmentAt(tick);
        return seg.seconds + (tick - seg.tick) * seg.secondsPerQuarter / timeFormat_;
    }

    double ppqAt(double tick) const
    {
        if (timeFormat_ > 0) return tick / timeFormat_;
        const TempoSegment& seg = segmentAt(tick);
        return seg.ppq + (secondsAt(tick) - seg.seconds) / seg.secondsPerQuarter;
    }

    const std::vector<TempoSegment>& segments() const { return segments_; }

private:
    const TempoSegment& segmentAt(double tick) const
    {
        std::size_t i = 0;
        while (i + 1 < segments_.size() && segments_[i + 1].tick <= tick) ++i;
        return segments_[i];
    }

    short timeFormat_;
    double ticksPerSecond_ = 0.0;
    std::vector<TempoSegment> segments_; // the first starts at tick 0
};

// Larger files are refused before they are read.
constexpr juce::int64 kMaxFileBytes = 64 * 1024 * 1024;

uint32_t readBigEndian(const uint8_t* p, int bytes)
{
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
    return v;
}

// A channel message of a track at its tick.
struct TrackEvent
{
    double tick;
    MIDIEvent event;
};

// The channel messages of every track in the file's own order: track after track, each in the
// order its bytes hold them. JUCE's reader moves every note-off ahead of the note-ons of its
// tick, so a note whose on and off share a tick would never end; the tracks are read here again,
// with the same rules for delta times, running status and message lengths. The header was
// checked by JUCE's reader already.
std::vector<TrackEvent> channelEventsInFileOrder(const uint8_t* data, std::size_t size)
{
    std::vector<TrackEvent> events;
    std::size_t pos = 0;
    // A RIFF wrapper holds the header a few words in.
    if (size >= 4 && std::memcmp(data, "MThd", 4) != 0)
    {
        pos = 4;
        for (int i = 0; i < 8 && pos + 4 <= size; ++i, pos += 4)
            if (std::memcmp(data + pos, "MThd", 4) == 0) break;
    }
    if (pos + 14 > size) return events;
    const int numTracks = static_cast<int>(readBigEndian(data + pos + 10, 2));
    pos += 14;
    for (int t = 0; t < numTracks && pos + 8 <= size; ++t)
    {
        const bool isTrack = std::memcmp(data + pos, "MTrk", 4) == 0;
        const std::size_t chunkSize = readBigEndian(data + pos + 4, 4);
        pos += 8;
        if (chunkSize > size - pos) break;
        if (isTrack)
        {
            const uint8_t* d = data + pos;
            int left = static_cast<int>(chunkSize);
            double tick = 0.0;
            uint8_t lastStatus = 0;
            while (left > 0)
            {
                const auto delay = juce::MidiMessage::readVariableLengthValue(d, left);
                if (!delay.isValid()) break;
                d += delay.bytesUsed;
                left -= delay.bytesUsed;
                tick += delay.value;
                if (left <= 0) break;
                int used = 0;
                const juce::MidiMessage m(d, left, used, lastStatus, tick);
                if (used <= 0) break;
                d += used;
                left -= used;
                const uint8_t* raw = m.getRawData();
                const int rawSize = m.getRawDataSize();
                if (rawSize < 1) continue;
                if ((raw[0] & 0xF0) != 0xF0) lastStatus = raw[0];
                if (raw[0] < 0x80 || raw[0] >= 0xF0) continue;
                TrackEvent e{tick, {}};
                e.event.size = std::min(rawSize, 3);
                std::copy_n(raw, e.event.size, e.event.bytes);
                events.push_back(e);
            }
        }
        pos += chunkSize;
    }
    return events;
}

} // namespace

bool readMIDIData(const void* data, std::size_t size, const std::string& name, double sampleRate,
                  double tailSeconds, Performance& out, std::string& error)
{
    if (!(sampleRate > 0.0) || !std::isfinite(sampleRate) || !(tailSeconds >= 0.0) ||
        !std::isfinite(tailSeconds))
    {
        error = "bad sample rate or tail for " + name;
        return false;
    }
    juce::MemoryInputStream stream(data, size, false);
    juce::MidiFile file;
    if (size == 0 || !file.readFrom(stream, false))
    {
        error = name + " is not a standard MIDI file (or it is damaged)";
        return false;
    }
    if (file.getNumTracks() == 0)
    {
        error = name + " holds no track";
        return false;
    }
    TickClock clock(file.getTimeFormat());
    if (!clock.isValid())
    {
        error = name + " has a time division of 0";
        return false;
    }

    // The tempo changes of every track, in tick order.
    struct TempoEvent
    {
        double tick;
        double secondsPerQuarter;
    };
    std::vector<TempoEvent> tempos;
    double lastTick = 0.0;
    for (int t = 0; t < file.getNumTracks(); ++t)
    {
        const juce::MidiMessageSequence& track = *file.getTrack(t);
        for (const juce::MidiMessageSequence::MidiEventHolder* holder : track)
        {
            const juce::MidiMessage& m = holder->message;
            lastTick = std::max(lastTick, m.getTimeStamp());
            if (!m.isMetaEvent() || m.getMetaEventType() != 0x51) continue;
            const uint8_t* d = m.getMetaEventData();
            const int microseconds =
                m.getMetaEventLength() == 3 ? (d[0] << 16) | (d[1] << 8) | d[2] : 0;
            if (microseconds <= 0)
            {
                error = name + " holds a tempo event of 0 or of the wrong size";
                return false;
            }
            tempos.push_back({m.getTimeStamp(), microseconds / 1.0e6});
        }
    }
    std::stable_sort(tempos.begin(), tempos.end(),
                     [](const TempoEvent& a, const TempoEvent& b) { return a.tick < b.tick; });
    for (const TempoEvent& e : tempos) clock.addTempo(e.tick, e.secondsPerQuarter);

    const double lastSeconds = clock.secondsAt(lastTick);
    if (!(lastSeconds + tailSeconds <= kMaxPerformanceSeconds))
    {
        error = name + " lasts " + std::to_string(lastSeconds + tailSeconds) +
                " s with its tail, more than the " +
                std::to_string(static_cast<int>(kMaxPerformanceSeconds)) + " s a render may last";
        return false;
    }
    const auto toSample = [sampleRate](double seconds)
    { return static_cast<int64_t>(std::llround(seconds * sampleRate)); };

    Performance result;
    for (const TempoSegment& seg : clock.segments())
        result.tempo.push_back({toSample(seg.seconds), seg.ppq, 60.0 / seg.secondsPerQuarter});

    // Channel messages in tick order; at one tick in the file's order (track after track, each in
    // its own order), so that a note struck and released at one tick still ends.
    std::vector<TrackEvent> channel =
        channelEventsInFileOrder(static_cast<const uint8_t*>(data), size);
    std::stable_sort(channel.begin(), channel.end(),
                     [](const TrackEvent& a, const TrackEvent& b) { return a.tick < b.tick; });
    result.events.reserve(channel.size());
    for (TrackEvent& e : channel)
    {
        e.event.sample = toSample(clock.secondsAt(e.tick));
        result.events.push_back(e.event);
    }
    result.length = toSample(lastSeconds) + 1 + toSample(tailSeconds);
    out = std::move(result);
    return true;
}

bool readMIDIFile(const std::string& path, double sampleRate, double tailSeconds, Performance& out,
                  std::string& error)
{
    const juce::File file =
        juce::File::getCurrentWorkingDirectory().getChildFile(juce::String::fromUTF8(path.c_str()));
    if (!file.existsAsFile())
    {
        error = "cannot read " + path + ": no such file";
        return false;
    }
    if (file.getSize() > kMaxFileBytes)
    {
        error = path + " is too large for a MIDI file";
        return false;
    }
    juce::MemoryBlock bytes;
    if (!file.loadFileAsData(bytes))
    {
        error = "cannot read " + path;
        return false;
    }
    return readMIDIData(bytes.getData(), bytes.getSize(), path, sampleRate, tailSeconds, out,
                        error);
}

} // namespace velko::render
