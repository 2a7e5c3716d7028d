// KAVoice: one voice's note, its age and touch state, and the ten change lists that become its
// control signals.
#pragma once

#include "dsp/ChangeList.h"
#include "dsp/ControlEvent.h"

#include <array>
#include <cstdint>

class KAScale;

// What a voice is doing.
enum KAVoiceState : int32_t
{
    kVoiceOff = 0,
    kVoiceOn = 1,
    kVoiceSustain = 2 // released while the sustain pedal is down
};

// The record the input stage keeps for each voice. Pitches are octaves above or below 440 Hz,
// from the tuning scale. Offsets (the events' times) are sample offsets in the current chunk.
class KAVoice
{
public:
    // The change lists, in order.
    enum List
    {
        kPitch = 0,       // pitch of the note
        kPitchBend,       // added to the pitch
        kGate,            // 1 while the note is on or sustained
        kNoteVelocity,    // the note's velocity while it sounds; the touch pressure
        kVelocity,        // velocity of the latest note-on, kept after release
        kKeyPressure,     // polyphonic key pressure, 0 at release
        kChannelPressure, // channel pressure, 0 at release
        kModA,            // the three modulation controllers
        kModB,
        kModC,
        kNumLists
    };

    // State off, every field 0, lists of capacity 0, the null event as last event.
    KAVoice();

    // Sizes every list (allocates: not on the audio thread); non-zero when any failed.
    int resize(int capacity = KAChangeList::kChunkCapacity);
    // Every list's sample rate becomes the rate truncated (saturated), its glide recomputed.
    void setSampleRate(float rate);
    // Empties every list.
    void clearChanges();
    // A change to 0 at offset 0 in every list but pitch and pitch bend.
    void zero();
    // State off, note and touch fields 0, last event null, lists emptied; glides and rendered
    // values are kept.
    void reset();

    // Applies a note-on, a sustain (state only: the gate stays open) or a note-off.
    void addNoteEvent(const KAControlEvent& event, const KAScale& scale);
    // Gives the voice a new note while it sounds. With retrigger the gate (and key pressure)
    // dips to 0 for the sample before the new note; without, the voice moves legato.
    void stealNoteEvent(const KAControlEvent& event, const KAScale& scale, bool retrigger);
    // Age grows by samples while not negative, saturating.
    void advanceAge(int samples);

    KAChangeList& list(List which) { return lists_[static_cast<size_t>(which)]; }
    const KAChangeList& list(List which) const { return lists_[static_cast<size_t>(which)]; }

    int32_t state = kVoiceOff;
    int32_t noteId = 0; // the id of the note event the voice plays
    int32_t note = 0;   // its key number
    int32_t age = 0;    // samples since the voice last received a note
    float touchStartX = 0.0f, touchStartY = 0.0f, touchVelocity = 0.0f, touchPitch = 0.0f;
    float lastTouchX = 0.0f, lastTouchY = 0.0f, lastTouchPressure = 0.0f;
    KAControlEvent lastEvent;

private:
    std::array<KAChangeList, kNumLists> lists_;
};
