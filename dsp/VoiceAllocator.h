// KAVoiceAllocator: the voice records of the input stage, the notes that are down, and the
// choice of a voice for each new note.
#pragma once

#include "dsp/ControlEvent.h"
#include "dsp/Voice.h"

#include <cstdint>
#include <vector>

class KAScale;

// Keeps one KAVoice per voice the graph may have and decides which voice plays each note:
// - plain MIDI: a free voice in round-robin order, else the oldest voice held only by the
//   sustain pedal, else the voice playing the nearest note (stolen with a one-sample gate dip);
// - unison: every voice plays the newest note and glides back to notes still held;
// - MPE: channel c (2 and up) owns voice (c - 2) modulo the voice count; channel 1 plays none.
// At most 16 notes are down at once; further note-ons are ignored until one is released.
// Everything but resize() runs on the audio thread without allocating. Event times are offsets
// in the current chunk (0 ... 63).
class KAVoiceAllocator
{
public:
    static constexpr int kMaxHeldNotes = 16;
    // The most voices that can play at once.
    static constexpr int kMaxVoiceCount = 15;

    KAVoiceAllocator();

    // Makes min(maxVoices, kMaxVoiceCount) voice records (none for 0 or less) with lists of a
    // chunk's capacity at the sample rate, and clamps the voice count to them. Allocates. Records
    // are sized in order; on the first failure the rest keep their old size and 1 is returned.
    int resize(int maxVoices, float sampleRate);
    int getNumVoiceRecords() const { return static_cast<int>(voices_.size()); }
    KAVoice& getVoice(int i) { return voices_[static_cast<size_t>(i)]; }
    const KAVoice& getVoice(int i) const { return voices_[static_cast<size_t>(i)]; }

    // The voices in use: the count clamped to 0 ... the number of records.
    void setVoiceCount(int count);
    int getVoiceCount() const { return voiceCount_; }
    void setUnison(bool on) { unison_ = on; }
    bool isUnison() const { return unison_; }
    // MPE channel mapping instead of plain MIDI allocation.
    void setMPE(bool on) { mpe_ = on; }
    bool isMPE() const { return mpe_; }

    void doNoteOn(const KAControlEvent& event, const KAScale& scale);
    // A note-off; while the pedal is down the note's voices go to sustain instead.
    void doNoteOff(const KAControlEvent& event, const KAScale& scale);
    // Pedal event (value truncated not 0: down). When it goes up, the sustained voices are
    // released at the event's offset (doSustainOff).
    void doSustainPedal(const KAControlEvent& event, const KAScale& scale);
    // Releases every voice in sustain at the offset.
    void doSustainOff(int offset, const KAScale& scale);
    // All notes off: every sounding voice gets a note-off at the event's offset, and the table of
    // notes down and the held-note stack are emptied, so no hung note can block new ones.
    void allNotesOff(const KAControlEvent& event, const KAScale& scale);

    // A voice below the count that is off, searched from the rotating start index, which moves
    // on by one per note; -1 when none.
    int findFreeVoice();
    // The voice in sustain with the greatest age (the lowest index of equals); -1 when none.
    int findOldestSustainedVoice() const;
    // The voice whose note is nearest (the lowest index of equals, voice 0 when none is within
    // 127); -1 without voices.
    int findNearestVoice(int note) const;
    // (channel - 2) modulo the voice count; -1 for channels below 2 or without voices.
    int getMPEVoiceForChannel(int channel) const;

    // Ages every voice below the count by the samples.
    void advanceAges(int samples);
    // Every record off with its fields 0 and its lists emptied and zeroed; no note down or held.
    // The rotating start index and the pedal stay.
    void clear();

    bool isSustainPedalDown() const { return sustainPedalDown_; }
    const std::vector<KAControlEvent>& getNoteTable() const { return noteTable_; }
    const KAControlEventStack& getHeldNotes() const { return heldNotes_; }

private:
    std::vector<KAVoice> voices_;
    std::vector<KAControlEvent> noteTable_; // the notes that are down; null slots free
    KAControlEventStack heldNotes_;         // unison: notes overridden while still held
    uint32_t rotatingStart_;
    int32_t voiceCount_;
    bool unison_;
    bool mpe_;
    bool sustainPedalDown_;
};
