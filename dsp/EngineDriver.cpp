// The host-block loop: rings in, events queued, chunks run, rings out.
#include "dsp/EngineDriver.h"

#include "core/ScopedNoDenormals.h"
#include "core/TextStream.h"
#include "dsp/DSPEngine.h"

#include <algorithm>

KAEngineDriver::KAEngineDriver(KADSPEngine& engine, int eventCapacity)
    : engine_(engine), events_(eventCapacity)
{
}

int KAEngineDriver::engineBlockSize(int hostBlockSize)
{
    // The host size is first capped at kMaxBlockSize, itself a power of two. Then: 100 gives 128,
    // 128 stays 128, and 0 or a negative size gives 1.
    const int limit = std::min(hostBlockSize, KADSPEngine::kMaxBlockSize);
    int size = 1;
    while (size < limit) size <<= 1;
    return size;
}

int KAEngineDriver::prepare(double sampleRate, int hostBlockSize, int inputChannels,
                            int outputChannels)
{
    engine_.setInputChannels(inputChannels);
    engine_.setOutputChannels(outputChannels);
    // processBlock later cuts blocks into slices of this prepared size.
    const int err = engine_.prepareEngine(sampleRate, engineBlockSize(hostBlockSize));
    // The rings were emptied, so the samplesPending_ waiting samples are lost. The queue moves
    // from the old next-block time back to the chunk clock, and samplesPending_ is zeroed so the
    // two times agree again.
    events_.rebase(getNextBlockStartTime(), chunkClock_);
    samplesPending_ = 0;
    // A failed preparation leaves the engine disabled, and processBlock then only zeroes outputs.
    engine_.setEnabled(err == 0);
    return err;
}

void KAEngineDriver::reset()
{
    // The queue is moved from the old clock to 0 before the clock resets, keeping each event's
    // distance from the clock.
    events_.rebase(chunkClock_, 0);
    chunkClock_ = 0;
    engine_.clear();
}

int KAEngineDriver::queueMIDI(const ka::MIDIMessageView* midi, int numMidi, int blockLength)
{
    if (midi == nullptr || numMidi <= 0 || blockLength <= 0) return 0;
    return ka::convertMIDIToEvents(midi, numMidi, blockLength, getNextBlockStartTime(), events_);
}

void KAEngineDriver::processBlock(const float* const* inputs, int numInputs, float* const* outputs,
                                  int numOutputs, int numSamples, const ka::MIDIMessageView* midi,
                                  int numMidi, const HostPosition* position)
{
    if (numSamples <= 0) return;
    if (inputs == nullptr) numInputs = 0;
    if (outputs == nullptr) numOutputs = 0;
    KATextStream::AudioThreadScope audioThread;
    ka::ScopedNoDenormals noDenormals;
    ka::ScopedNoiseSource noiseSource(engine_.getNoise());

    const int engineOutputs = engine_.getOutputChannels();
    // Outputs past the engine's channels are zeroed, and so is every output while the engine is
    // disabled.
    for (int c = 0; c < numOutputs; ++c)
        if (outputs[c] != nullptr && (c >= engineOutputs || !engine_.isEnabled()))
            std::fill(outputs[c], outputs[c] + numSamples, 0.0f);
    if (!engine_.isEnabled()) return;

    // Releases that found the queue full in an earlier block go in before this block's chunks,
    // whether or not the block brings MIDI of its own.
    if (events_.hasWaitingReleases()) events_.submitWaitingReleases(getNextBlockStartTime());
    queueMIDI(midi, numMidi, numSamples);
    if (position != nullptr)
        engine_.setTimeAndRate(position->seconds, position->ppqPosition,
                               position->isPlaying ? position->bpm : 0.0, position->isPlaying);
    else
        engine_.setTimeAndRate(0.0, 0.0, 0.0, false);

    const int inputCount = std::min(std::max(numInputs, 0), KADSPEngine::kMaxChannels);
    const int outputCount = std::min(std::max(numOutputs, 0), KADSPEngine::kMaxChannels);
    const float* in[KADSPEngine::kMaxChannels] = {};
    float* out[KADSPEngine::kMaxChannels] = {};
    // For example, prepared for 256, a 600-sample block runs as slices of 256, 256 and 88.
    const int slice = std::max(1, engine_.getBufferSize());
    for (int done = 0; done < numSamples;)
    {
        const int n = std::min(slice, numSamples - done);
        for (int c = 0; c < inputCount; ++c)
            in[c] = inputs[c] != nullptr ? inputs[c] + done : nullptr;
        for (int c = 0; c < outputCount; ++c)
            out[c] = outputs[c] != nullptr ? outputs[c] + done : nullptr;
        engine_.setIOPtrs(in, inputCount, out, outputCount);
        engine_.writeInputRingBuffers(n);
        samplesPending_ += n;
        // For example 100 pending samples run one chunk and leave 36 for the next slice. Each
        // chunk's start time, against which queued events fall due, is the clock before it
        // advances by 64.
        while (samplesPending_ >= KADSPEngine::kChunkSize)
        {
            engine_.processSignalsAndEvents(events_, chunkClock_);
            chunkClock_ += KADSPEngine::kChunkSize;
            samplesPending_ -= KADSPEngine::kChunkSize;
        }
        // Outputs are read after the chunks have run, so the silence written at preparation covers
        // samples whose chunk has not run yet.
        engine_.readOutputRingBuffers(n);
        done += n;
    }
}
