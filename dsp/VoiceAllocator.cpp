// Voice allocation: notes down, the held-note stack, and choosing and releasing voices.
#include "dsp/VoiceAllocator.h"

#include "core/MathUtils.h"

#include <algorithm>
#include <cstdlib>

// noteTable_ gets its 16 slots here, so a note-on never has to grow it.
KAVoiceAllocator::KAVoiceAllocator()
    : noteTable_(kMaxHeldNotes), heldNotes_(kMaxHeldNotes), rotatingStart_(0), voiceCount_(0),
      unison_(false), mpe_(false), sustainPedalDown_(false)
{
}

int KAVoiceAllocator::resize(int maxVoices, float sampleRate)
{
    voices_.resize(static_cast<size_t>(std::clamp(maxVoices, 0, kMaxVoiceCount)));
    // Re-clamps the current count to the new records: a count of 8 becomes 4 after resizing to 4.
    setVoiceCount(voiceCount_);
    for (KAVoice& v : voices_)
    {
        v.setSampleRate(sampleRate);
        if (v.resize(KAChangeList::kChunkCapacity) != 0) return 1;
    }
    return 0;
}

void KAVoiceAllocator::setVoiceCount(int count)
{
    voiceCount_ = std::clamp(count, 0, getNumVoiceRecords());
}

void KAVoiceAllocator::doNoteOn(const KAControlEvent& event, const KAScale& scale)
{
    // When all 16 table slots are taken the note is dropped before any voice is touched.
    const int slot = KAControlEvent::findFreeEvent(noteTable_);
    if (slot < 0) return; // 16 notes are down
    noteTable_[static_cast<size_t>(slot)] = event;

    if (unison_)
    {
        // Voice 0 stands for all voices in unison; only the on state, not sustain, counts as a
        // note being overridden.
        if (voiceCount_ > 0 && voices_[0].state == kVoiceOn)
        {
            // The note being overridden waits on the stack, out of the table.
            const KAControlEvent overridden = voices_[0].lastEvent;
            heldNotes_.push(overridden);
            // Notes waiting on the stack thus do not use up the table's 16 slots.
            KAControlEvent::clearEventsMatchingID(noteTable_, overridden.id);
        }
        // Every voice takes the new note as a fresh note-on, without the gate dip of a steal.
        for (int i = 0; i < voiceCount_; ++i)
            voices_[static_cast<size_t>(i)].addNoteEvent(event, scale);
        return;
    }

    if (mpe_)
    {
        const int v = getMPEVoiceForChannel(event.channel);
        if (v < 0) return;
        KAVoice& voice = voices_[static_cast<size_t>(v)];
        // A voice still sounding, even a note from another channel that maps to it, is retriggered
        // with the new note.
        if (voice.state == kVoiceOff)
            voice.addNoteEvent(event, scale);
        else
            voice.stealNoteEvent(event, scale, true);
        return;
    }

    int v = findFreeVoice();
    if (v >= 0)
    {
        voices_[static_cast<size_t>(v)].addNoteEvent(event, scale);
        return;
    }
    // Stealing order: a voice held only by the pedal first, then the voice whose key number is
    // nearest.
    v = findOldestSustainedVoice();
    if (v < 0) v = findNearestVoice(ka::saturatingFloatToInt(event.value));
    if (v >= 0) voices_[static_cast<size_t>(v)].stealNoteEvent(event, scale, true);
}

void KAVoiceAllocator::doNoteOff(const KAControlEvent& event, const KAScale& scale)
{
    KAControlEvent release = event;
    // The pedal decides once whether the note's voices close or go to sustain.
    release.type = sustainPedalDown_ ? kNoteSustain : kNoteOff;
    // The note leaves the table in every mode, freeing its slot at once.
    KAControlEvent::clearEventsMatchingID(noteTable_, event.id);

    if (unison_)
    {
        // Only the note the unison voices play changes the sound; any other release just drops
        // that note from the stack.
        if (voiceCount_ > 0 && voices_[0].noteId == event.id)
        {
            if (!heldNotes_.isEmpty())
            {
                // Back to the last note still held, legato, at the release's offset.
                KAControlEvent back = heldNotes_.pop();
                // The stacked note keeps its id and value but moves at the release's offset, not
                // at its own old time.
                back.time = event.time;
                for (int i = 0; i < voiceCount_; ++i)
                    voices_[static_cast<size_t>(i)].stealNoteEvent(back, scale, false);
            }
            else
            {
                // With the pedal down this is a sustain, so the gate stays open until the pedal
                // goes up.
                for (int i = 0; i < voiceCount_; ++i)
                    voices_[static_cast<size_t>(i)].addNoteEvent(release, scale);
            }
        }
        else
        {
            heldNotes_.removeEventsMatchingID(event.id);
        }
        return;
    }

    if (mpe_)
    {
        // Only the channel's voice, and only while it still plays this note: a newer note that
        // took the voice from another channel keeps sounding.
        const int v = getMPEVoiceForChannel(event.channel);
        if (v < 0) return;
        KAVoice& voice = voices_[static_cast<size_t>(v)];
        if (voice.state != kVoiceOff && voice.noteId == event.id)
            voice.addNoteEvent(release, scale);
        return;
    }

    // Voices already off stay off: they must not turn into sustained voices.
    for (int i = 0; i < voiceCount_; ++i)
    {
        KAVoice& voice = voices_[static_cast<size_t>(i)];
        if (voice.noteId == event.id && voice.state != kVoiceOff)
            voice.addNoteEvent(release, scale);
    }
    // Also drops the note from the unison stack, which may still hold notes pushed while unison
    // was on.
    heldNotes_.removeEventsMatchingID(event.id);
}

void KAVoiceAllocator::doSustainPedal(const KAControlEvent& event, const KAScale& scale)
{
    // The value is truncated, so 0.9 counts as up and 1.0 as down.
    const bool down = ka::saturatingFloatToInt(event.value) != 0;
    const bool wasDown = sustainPedalDown_;
    sustainPedalDown_ = down;
    if (wasDown && !down) doSustainOff(ka::eventOffsetInChunk(event.time, 0), scale);
}

void KAVoiceAllocator::doSustainOff(int offset, const KAScale& scale)
{
    const KAControlEvent off(kNoteOff, 0, 0, offset, 0.0f, 0.0f);
    for (int i = 0; i < voiceCount_; ++i)
    {
        KAVoice& voice = voices_[static_cast<size_t>(i)];
        // Voices on or off are left alone; each sustained one closes its gate and drops its
        // pressures to 0.
        if (voice.state == kVoiceSustain) voice.addNoteEvent(off, scale);
    }
}

void KAVoiceAllocator::allNotesOff(const KAControlEvent& event, const KAScale& scale)
{
    KAControlEvent off = event;
    off.type = kNoteOff;
    for (int i = 0; i < voiceCount_; ++i)
    {
        KAVoice& voice = voices_[static_cast<size_t>(i)];
        if (voice.state != kVoiceOff) voice.addNoteEvent(off, scale);
    }
    for (KAControlEvent& e : noteTable_) e.clear();
    heldNotes_.clear();
}

int KAVoiceAllocator::findFreeVoice()
{
    if (voiceCount_ <= 0) return -1;
    const uint32_t count = static_cast<uint32_t>(voiceCount_);
    for (uint32_t i = 0; i < count; ++i)
    {
        // Unsigned arithmetic keeps the index in range: with 4 voices and a start of 6 it tries 2,
        // 3, 0, 1.
        const uint32_t candidate = (rotatingStart_ + i) % count;
        if (voices_[candidate].state == kVoiceOff)
        {
            ++rotatingStart_; // unsigned: wraps without harm after 2^32 notes
            return static_cast<int>(candidate);
        }
    }
    return -1;
}

int KAVoiceAllocator::findOldestSustainedVoice() const
{
    int best = -1;
    for (int i = 0; i < voiceCount_; ++i)
    {
        const KAVoice& voice = voices_[static_cast<size_t>(i)];
        if (voice.state == kVoiceSustain &&
            (best < 0 || voice.age > voices_[static_cast<size_t>(best)].age))
            best = i;
    }
    return best;
}

int KAVoiceAllocator::findNearestVoice(int note) const
{
    if (voiceCount_ <= 0) return -1;
    int best = 0;
    int64_t bestDistance = 128;
    for (int i = 0; i < voiceCount_; ++i)
    {
        // Working in 64 bits keeps the difference from overflowing even for saturated key numbers
        // at the int limits.
        const int64_t distance =
            std::llabs(static_cast<int64_t>(note) - voices_[static_cast<size_t>(i)].note);
        if (distance < bestDistance)
        {
            best = i;
            bestDistance = distance;
        }
    }
    return best;
}

int KAVoiceAllocator::getMPEVoiceForChannel(int channel) const
{
    if (voiceCount_ <= 0 || channel < 2) return -1;
    // With 4 voices, channel 2 gives voice 0, channel 5 voice 3 and channel 6 voice 0 again.
    return (channel - 2) % voiceCount_;
}

void KAVoiceAllocator::advanceAges(int samples)
{
    for (int i = 0; i < voiceCount_; ++i) voices_[static_cast<size_t>(i)].advanceAge(samples);
}

void KAVoiceAllocator::clear()
{
    for (KAVoice& voice : voices_)
    {
        voice.reset();
        // reset empties the lists first, so zero's change to 0 at offset 0 is all each list then
        // holds.
        voice.zero();
    }
    for (KAControlEvent& e : noteTable_) e.clear();
    heldNotes_.clear();
}
