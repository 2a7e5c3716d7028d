// KAEngineDriver: the host-block loop around the engine, shared by the plug-in processor, the
// offline renderer and the tests.
#pragma once

#include "dsp/ControlEventQueue.h"
#include "dsp/MIDIToEvents.h"

#include <cstdint>

class KADSPEngine;

// Feeds a prepared engine host blocks of any length: copies the block's input into the engine's
// input rings, queues its MIDI stamped with the sample at which each message reaches the engine,
// passes the host position to the host phasor, runs one engine chunk per 64 samples accumulated
// (the remainder waits for the next block) and copies the block's output out of the output rings.
// The output is the graph's, exactly kLatencySamples late, whatever the block sizes. Blocks
// longer than the engine was prepared for are processed in pieces of the prepared size.
//
// prepare() and reset() run while no block is processed (the processor holds its lock);
// processBlock() and queueMIDI() run on the audio thread and neither allocate nor lock.
class KAEngineDriver
{
public:
    static constexpr int kLatencySamples = 64;

    // The host's transport for one block.
    struct HostPosition
    {
        double seconds = 0.0;
        double ppqPosition = 0.0;
        double bpm = 120.0;
        bool isPlaying = false;
    };

    // Drives the engine (not owned) with a control-event queue of the capacity.
    explicit KAEngineDriver(KADSPEngine& engine,
                            int eventCapacity = KAControlEventQueue::kDefaultCapacity);
    KAEngineDriver(const KAEngineDriver&) = delete;
    KAEngineDriver& operator=(const KAEngineDriver&) = delete;

    // The smallest power of two at or above the host's block size (1 for 1 or less), the size the
    // engine is prepared with.
    static int engineBlockSize(int hostBlockSize);

    // Sets the engine's channels (at most 8 each), prepares it for the rate and the block size
    // raised to a power of two, and enables it when that succeeded. Samples still waiting were
    // emptied with the rings, so the queued events move back by as many samples. Returns
    // prepareEngine's result.
    int prepare(double sampleRate, int hostBlockSize, int inputChannels, int outputChannels);
    // The chunk clock returns to 0 and the engine is cleared. Queued events keep their place
    // relative to the clock, so none waits for a time the new clock takes long to reach; samples
    // waiting stay.
    void reset();

    // One host block: numSamples samples of each input and output channel (outputs beyond the
    // engine's channels are zeroed), the block's MIDI messages (sample offsets within the block)
    // and the host position (null: none, the transport counts as stopped). While the engine is
    // disabled the outputs are zeroed and nothing else happens.
    void processBlock(const float* const* inputs, int numInputs, float* const* outputs,
                      int numOutputs, int numSamples, const ka::MIDIMessageView* midi = nullptr,
                      int numMidi = 0, const HostPosition* position = nullptr);
    // Queues MIDI messages of the block about to be processed, for callers that convert their
    // messages one by one; processBlock then gets none. Returns the events queued.
    int queueMIDI(const ka::MIDIMessageView* midi, int numMidi, int blockLength);

    // The time at which the next block's first sample reaches the engine.
    int64_t getNextBlockStartTime() const { return chunkClock_ + samplesPending_; }
    int64_t getChunkClock() const { return chunkClock_; }
    int getSamplesPending() const { return samplesPending_; }
    KAControlEventQueue& getEventQueue() { return events_; }
    KADSPEngine& getEngine() { return engine_; }

private:
    KADSPEngine& engine_;
    KAControlEventQueue events_;
    int64_t chunkClock_ = 0;
    int samplesPending_ = 0;
};
