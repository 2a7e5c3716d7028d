// KADSPEngine: the root of the running graph, between the host's blocks of any length and the
// graph's fixed chunks of 64 samples.
#pragma once

#include "core/Filters.h"
#include "core/Noise.h"
#include "core/RingBuffer.h"
#include "core/Signal.h"
#include "dsp/ProcContainer.h"

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace juce
{
class String;
class XmlElement;
} // namespace juce

class KAControlEventQueue;
class KAProcHostPhasor;
class KAProcInputToSignals;
class KASignalTap;

// The graph built from a description plus two procs of the engine's own: the input stage
// "the_midi_inputs" (class "midi_to_signals", when MIDI is wanted) and "the_host_phasor" (class
// "host_phasor"), which the description may connect by name. The engine runs the graph in chunks
// of 64 samples behind ring buffers: one per host input channel and one per host output channel
// (at most 8 of each). Every output ring starts with one chunk of silence, so the output is
// exactly 64 samples late whatever the host's block size. The output fades in from silence
// along a 5 Hz one-pole curve after the engine is made.
//
// It also keeps the table of published signals: "ringbuffer" taps behind proc outputs, one per
// voice, read by the editor's displays on another thread.
//
// Calling order: buildGraphAndInputs, compileEngine, then for each preparation (nothing
// processing) setInputChannels, setOutputChannels, prepareEngine and setEnabled(prepareEngine()
// == 0); then for each host block on the audio thread setIOPtrs, writeInputRingBuffers, the
// block's events into the queue, the host position, processSignalsAndEvents once per 64 samples
// accumulated, readOutputRingBuffers. KAEngineDriver does all of that per host block.
class KADSPEngine : public KAProcContainer
{
public:
    static constexpr int kChunkSize = 64;
    static constexpr int kMaxChannels = 8;
    // The largest host block the rings are sized for.
    static constexpr int kMaxBlockSize = 1 << 20;
    // The status before a graph was built, and the result of building a document without a
    // root element.
    static constexpr int kNotBuiltErr = 22;
    // What readPublishedSignal answers when it has nothing to read.
    static constexpr int kNoSignalData = 131072;

    // Named "dspengine", not built, output gain 1 with its filter at rest (so the first output
    // fades in), no channels.
    KADSPEngine();
    ~KADSPEngine() override;

    // Builds the graph: the input stage (when wantsMIDI) and the host phasor, then the
    // description below the root element, then its "signal" elements. The engine becomes the
    // root "root" with the root's "max_voices" (default 8, at most 15) as its voice count.
    // Returns 0, or kNotBuiltErr when root is null (the engine's two procs are made anyway). A
    // graph is built once: building again changes nothing and returns nameInUseErr.
    int buildGraphAndInputs(const juce::XmlElement* root, bool wantsMIDI);
    // The same from description text, parsed safely (a document without a root element, or one
    // that does not parse, builds no graph and returns kNotBuiltErr).
    int buildGraphAndInputs(const juce::String& descriptionText, bool wantsMIDI);
    // Compiles the graph and marks the engine compiled. Returns 0.
    int compileEngine();
    bool isBuilt() const { return buildStatus_ == 0; }
    bool isCompiled() const { return compiled_; }

    // The host's channels, each clamped to 0 ... kMaxChannels; new rings and input signals are
    // made, sized by the next prepareEngine. Not while processing.
    void setInputChannels(int n);
    void setOutputChannels(int n);

    // Prepares for a sample rate and the largest host block: rings sized for the block plus a
    // chunk's remainder, the output rings holding one chunk of silence, and every proc prepared
    // and cleared. Returns 0, kNotBuiltErr when the graph was not built or not compiled,
    // inputRateErr for a sample rate that is not a positive finite number, memErr when storage
    // cannot be had, or the error of a proc's preparation. Not while processing.
    int prepareEngine(double sampleRate, int bufferSize);
    int getBufferSize() const { return bufferSize_; }
    void setBufferSize(int size) { bufferSize_ = size; }

    // --- Audio thread, per host block ---
    // The host's channel arrays for this block; at most kMaxChannels of each are kept, the rest
    // of the table is null.
    void setIOPtrs(const float* const* inputs, int numInputs, float* const* outputs,
                   int numOutputs);
    // Writes n samples of each host input into its ring, as far as there is room; a ring smaller
    // than n gets nothing.
    void writeInputRingBuffers(int n);
    // Runs one chunk whose first sample has the time startTime: the events of the queue stamped
    // before startTime + 64 (and any queued before one of them) go to the input stage and are
    // consumed, the graph runs once, and the outputs, scaled by the output gain, go into the
    // output rings.
    void processSignalsAndEvents(KAControlEventQueue& events, int64_t startTime);
    // Copies n samples of each output ring to the host outputs; all silent when a ring holds
    // fewer than n.
    void readOutputRingBuffers(int n);

    // Sets the input stage's "protocol" (0 MIDI, 1 MPE, 2 touches), when there is one.
    void setInputProtocol(int protocol);
    // Passes the host position to the host phasor, when there is one (audio thread).
    void setTimeAndRate(double seconds, double ppqPosition, double bpm, bool isPlaying);

    // --- Published signals (the queries on any thread once built) ---
    // Taps the proc output (per voice for an output ending in "*") with rings of the length and
    // frame size that keep the newest frames, and lists the taps under the alias.
    void publishSignal(const ka::Path& procPath, ka::Symbol outputName, ka::Symbol alias,
                       int length, int frameSize);
    // The alias's taps; those whose voice is switched on; 0 for an unknown alias.
    int getPublishedSignalVoices(ka::Symbol alias) const;
    int getPublishedSignalVoicesEnabled(ka::Symbol alias) const;
    // Zeroes out, then reads the newest out-width frames of each enabled tap into the next depth
    // plane of out (as many planes as out has). Returns the fewest frames any read gave, or
    // kNoSignalData for an unknown alias or when no tap is enabled.
    int readPublishedSignal(ka::Symbol alias, KASignal& out);
    // The "length" of the alias's first tap; 0 for an unknown alias.
    int getPublishedSignalBufferSize(ka::Symbol alias) const;

    // --- KADSPContext ---
    int getInputChannels() const override { return inputChannels_; }
    int getOutputChannels() const override { return outputChannels_; }

    KAProcInputToSignals* getInputProc() const { return inputProc_; }
    KAProcHostPhasor* getHostPhasor() const { return hostPhasor_; }
    // The engine's own noise generator, bound while it processes (reseed it for reproducible
    // renders).
    ka::NoiseGen& getNoise() { return noise_; }
    float getOutputGain() const { return outputGain_; }
    const KARingBuffer& getInputRing(int channel) const;
    const KARingBuffer& getOutputRing(int channel) const;

private:
    struct Tap
    {
        KAProc* proc = nullptr;
        KASignalTap* reader = nullptr;
    };

    // Builds one of the engine's own procs and returns it, or null.
    KAProc* buildOwnProc(const char* className, const char* name, int voices, bool withVoices);

    KAProcInputToSignals* inputProc_ = nullptr;
    KAProcHostPhasor* hostPhasor_ = nullptr;
    int inputChannels_ = 0;
    int outputChannels_ = 0;
    float outputGain_ = 1.0f;
    const float* inputPtrs_[kMaxChannels] = {};
    float* outputPtrs_[kMaxChannels] = {};
    std::map<ka::Symbol, std::vector<Tap>> publishedSignals_;
    std::vector<std::shared_ptr<KASignal>> inputSignals_;
    std::vector<std::unique_ptr<KARingBuffer>> inputRings_;
    std::vector<std::unique_ptr<KARingBuffer>> outputRings_;
    int bufferSize_ = 0;
    int buildStatus_ = kNotBuiltErr;
    bool compiled_ = false;
    KABiquad gainFilter_;
    KASignal gainSignal_;
    ka::NoiseGen noise_;
};
