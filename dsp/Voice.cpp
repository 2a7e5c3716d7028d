// Voice records: putting notes into a voice and its change lists.
#include "dsp/Voice.h"

#include "core/MathUtils.h"
#include "core/Scale.h"

#include <climits>

namespace
{
// An event's time as an offset in the chunk.
int offsetOf(const KAControlEvent& event)
{
    return ka::eventOffsetInChunk(event.time, 0);
}
} // namespace

KAVoice::KAVoice() = default;

// Every list is sized even after one fails; ORing the results keeps any non-zero code non-zero.
int KAVoice::resize(int capacity)
{
    int failed = 0;
    for (KAChangeList& l : lists_) failed |= l.setDims(capacity);
    return failed;
}

void KAVoice::setSampleRate(float rate)
{
    // The rate is converted once and shared, so 44100.7 becomes 44100 for all ten lists.
    const int r = ka::saturatingFloatToInt(rate);
    for (KAChangeList& l : lists_) l.setSampleRate(r);
}

void KAVoice::clearChanges()
{
    for (KAChangeList& l : lists_) l.clearChanges();
}

void KAVoice::zero()
{
    // Starting at kGate skips exactly pitch and pitch bend, because they are the first two values
    // of List.
    for (int i = kGate; i < kNumLists; ++i) lists_[static_cast<size_t>(i)].zero();
}

void KAVoice::reset()
{
    state = kVoiceOff;
    noteId = note = age = 0;
    touchStartX = touchStartY = touchVelocity = touchPitch = 0.0f;
    lastTouchX = lastTouchY = lastTouchPressure = 0.0f;
    lastEvent.clear();
    clearChanges();
}

void KAVoice::addNoteEvent(const KAControlEvent& event, const KAScale& scale)
{
    const int t = offsetOf(event);
    float gate, noteValue, velocity;
    if (event.type == kNoteOn || event.type == kNoteSustain)
    {
        state = event.type == kNoteOn ? kVoiceOn : kVoiceSustain;
        gate = 1.0f;
        noteValue = event.value;
        velocity = event.value2;
    }
    else
    {
        state = kVoiceOff;
        gate = 0.0f;
        // A release keeps the key number already playing, so note is left as it was.
        noteValue = static_cast<float>(note);
        velocity = 0.0f;
    }
    noteId = event.id;
    age = 0;
    note = ka::saturatingFloatToInt(noteValue);

    // A sustain only changes the state; the gate stays open and no list changes.
    if (event.type != kNoteSustain)
    {
        list(kGate).addChange(gate, t);
        list(kNoteVelocity).addChange(velocity, t);
        if (event.type == kNoteOn)
        {
            // Only a note-on moves pitch and the kept velocity, so a released voice holds its last
            // pitch.
            list(kPitch).addChange(scale.noteToLogPitch(noteValue), t);
            list(kVelocity).addChange(velocity, t);
        }
        else
        {
            list(kKeyPressure).addChange(0.0f, t);
            list(kChannelPressure).addChange(0.0f, t);
        }
    }
    lastEvent = event;
}

void KAVoice::stealNoteEvent(const KAControlEvent& event, const KAScale& scale, bool retrigger)
{
    const int t = offsetOf(event);
    // Moving offset 0 to 1 keeps the dip at s - 1 inside the chunk: t = 0 dips at 0 and opens at
    // 1, and t = 10 dips at 9 and opens at 10.
    const int s = t == 0 ? 1 : t;
    noteId = event.id;
    age = 0;
    note = ka::saturatingFloatToInt(event.value);
    list(kPitch).addChange(scale.noteToLogPitch(event.value), s);
    if (retrigger)
    {
        list(kGate).addChange(0.0f, s - 1);
        list(kKeyPressure).addChange(0.0f, s - 1);
    }
    list(kGate).addChange(1.0f, s);
    list(kNoteVelocity).addChange(event.value2, s);
    list(kVelocity).addChange(event.value2, s);
    lastEvent = event;
    state = kVoiceOn;
}

void KAVoice::advanceAge(int samples)
{
    if (age < 0 || samples <= 0) return;
    // samples is positive here, so INT32_MAX - samples cannot overflow; an age of INT32_MAX - 5
    // plus 10 stops at INT32_MAX.
    age = age > INT32_MAX - samples ? INT32_MAX : age + samples;
}
