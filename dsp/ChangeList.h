// KAChangeList: timed value changes within one chunk, rendered into a signal that glides
// linearly from value to value.
#pragma once

#include "core/Signal.h"
#include "dsp/ControlEventQueue.h"

#include <cstdint>

// Collects (value, sample offset) changes during a chunk and renders them into up to 64 samples:
// from each change's offset on, the signal moves from where it was to the new value in exactly
// glide-length samples (the sample at the offset being the first step). Of two changes at one
// instant the first is shown for one sample just before the second, which is how a stolen voice's
// gate dips to 0 before it opens again. Nothing allocates after setDims().
class KAChangeList
{
public:
    // The capacity every list needs for one chunk whatever the host block size: all the events of
    // a full event queue can fall into one chunk, and one event adds at most two changes to a list
    // (a retriggered steal: the gate's dip and its reopening).
    static constexpr int kChunkCapacity = 2 * KAControlEventQueue::kDefaultCapacity;

    // Capacity 0, glide 0.01 s at 44100 Hz (441 samples), value 0, no storage.
    KAChangeList();

    // Makes room for capacity changes; 0 on success, 1 when the storage could not be had (the
    // capacity is then 0). Drops the changes held.
    int setDims(int capacity);
    // Appends the change while fewer than capacity are held; otherwise drops it.
    void addChange(float value, int time);
    void clearChanges() { count_ = 0; }
    // Drops the changes held and, when there is room, adds the change (0, 0).
    void zero();
    // Store the value and recompute the glide length, max(1, trunc(rate x time)); a glide in
    // progress keeps its proportion of completion.
    void setGlideTime(float seconds);
    void setSampleRate(int rate);
    // Renders min(frames, out's width) samples into out and empties the list.
    void writeToSignal(KASignal& out, int frames);

    int getCapacity() const { return capacity_; }
    int getCount() const { return count_; }
    float getValue() const { return value_; }
    float getGlideTime() const { return glideTime_; }
    int getSampleRate() const { return sampleRate_; }
    int getGlideLength() const { return glideLength_; }
    int getCountdown() const { return countdown_; }

private:
    void calcGlide();
    // One sample of the glide in progress.
    float glideStep();

    int32_t capacity_;
    int32_t count_;
    float glideTime_;
    int32_t sampleRate_;
    int32_t glideLength_;
    float inverseGlideLength_;
    int32_t countdown_;
    float value_;
    float glideStart_;
    float glideTarget_;
    KASignal values_;
    KASignal times_;
};
