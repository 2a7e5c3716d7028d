// RenderSession: the plug-in's own processor, made as a host makes it, playing a performance
// offline. The renderer, the product tests and the benchmarks all play through it, so they hear
// exactly what a host hears.
#pragma once

#include "tools/Performance.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class KADSPEngine;
class KAPluginProcessor;

namespace velko::render
{

// Rendered audio, one vector per channel.
struct StereoAudio
{
    std::vector<float> left;
    std::vector<float> right;
};

// Receives each rendered block: numSamples samples of the left and right channels. Returns false
// to stop the render.
using AudioSink = std::function<bool(const float* left, const float* right, int numSamples)>;
// Told now and then how many of the total samples are done.
using ProgressFn = std::function<void(int64_t done, int64_t total)>;

// How a render is set up.
struct RenderSettings
{
    double sampleRate = 48000.0;
    int blockSize = 512;
    // A preset file (".kapreset") or a saved host chunk loaded over the default patch; at most
    // one of the two. Empty: none.
    std::string presetFile;
    std::string chunkFile;
    // Published parameters set after the default patch and the preset or chunk, as alias and
    // value text.
    std::vector<std::pair<std::string, std::string>> parameters;
    // The seed of the engine's noise generator at the start of the render.
    uint32_t noiseSeed = 0;
};

// The product's processor (createPluginFilter) driven as a host drives it: prepareToPlay, then
// processBlock with a stereo buffer, the block's MIDI at its sample offsets and a play head that
// reports the performance's transport. Use: build, loadPreset or loadChunk, setParameter as
// wanted, prepare, then render (again and again: each render continues from where the last one
// left the processor; prepare again to start afresh). One thread uses a session.
class RenderSession
{
public:
    static constexpr double kMinSampleRate = 8000.0;
    static constexpr double kMaxSampleRate = 384000.0;
    static constexpr int kMaxBlockSize = 65536;
    // MIDI messages of one host block that the session makes room for ahead; a block with more
    // hands them all over all the same (the processor keeps room for the releases among them).
    static constexpr int kMaxEventsPerBlock = 1024;
    // Silence the engine plays, with the transport stopped, between preparation and the first
    // render, as a plug-in runs in its host before playback starts: the published parameters
    // ramp from 0 to their values over their first 50 ms, and the output fades in, so a note at
    // the very start would otherwise lose its sustain and most of its level. Whole chunks of
    // 64 samples, so that the output does not depend on the block size.
    static constexpr double kPreRollSeconds = 0.5;

    RenderSession();
    ~RenderSession();
    RenderSession(const RenderSession&) = delete;
    RenderSession& operator=(const RenderSession&) = delete;

    // Makes the processor as a host does (createPluginFilter): the graph built from the embedded
    // description, the host parameters and the default patch in the patch model and the engine.
    // Tunings, presets and MIDI programs are found in the per-user folders, as the plug-in finds
    // them. False with a message when the description cannot be used. Once only.
    bool build(std::string& error);

    // Loads a preset file (".kapreset") over the default patch through the processor's own
    // preset code: members the preset lacks keep the default patch's values. False with a
    // message, changing nothing, for a missing file, another extension or a text that is not a
    // patch. The path is taken relative to the working folder.
    bool loadPreset(const std::string& path, std::string& error);

    // Loads a saved host chunk (what the processor's getStateInformation wrote: JSON text, or a
    // legacy binary XML patch) as a host restores it. False with a message, changing nothing, for
    // a missing file or one that does not parse or holds no patch.
    bool loadChunk(const std::string& path, std::string& error);

    // Sets a published parameter from text through the processor's patch model, as the editor
    // does: a float parameter takes a decimal number within its range, a text parameter the
    // text; signal parameters cannot be set this way. False with a message (and nothing changed)
    // for an unknown alias, a bad number or a value out of range.
    bool setParameter(const std::string& alias, const std::string& value, std::string& error);

    // prepareToPlay for the rate and host block size (kMinSampleRate ... kMaxSampleRate,
    // 1 ... kMaxBlockSize), then reset, the engine's noise reseeded, the block buffers made and
    // the pre-roll played. False with a message for values out of range or a failed preparation.
    bool prepare(double sampleRate, int blockSize, std::string& error, uint32_t noiseSeed = 0);

    // Plays the performance from its start: performance.length samples in host blocks of the
    // prepared size, each block's events at their offsets, the transport at the block's start,
    // each block's output handed to the sink. The processor's pending requests (MIDI program
    // changes) are carried out as its message thread would, between blocks, and a program change
    // right after the engine has run the 64-sample chunk that holds it (the block is played in two
    // pieces there), so that it takes effect at the same sample whatever the block size. The
    // progress function is called after every block that crosses a multiple of progressInterval
    // samples, and at the end. Allocates nothing and takes no lock besides what the sink and the
    // progress function do. Returns false when not prepared or when the sink stopped the render.
    bool render(const Performance& performance, const AudioSink& sink,
                const ProgressFn& progress = {}, int64_t progressInterval = 0);

    // One host block: numEvents events (their samples relative to blockStart; earlier ones play
    // at the block's start) at the transport, numSamples samples into left and right.
    void processBlock(const MIDIEvent* events, int numEvents, int64_t blockStart,
                      const Transport& transport, float* left, float* right, int numSamples);

    double getSampleRate() const;
    int getBlockSize() const;
    // The processor's engine and the processor itself (after build).
    KADSPEngine& getEngine();
    KAPluginProcessor& getProcessor();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Builds a session with the settings (the preset or chunk, then the parameters in order) and
// prepares it. False with a message on the first failure.
bool openSession(RenderSession& session, const RenderSettings& settings, std::string& error);

// Renders the whole performance into memory with a fresh session.
bool renderPerformance(const RenderSettings& settings, const Performance& performance,
                       StereoAudio& out, std::string& error);

// Reads the whole text as one finite decimal number (leading and trailing spaces refused).
bool parseNumber(const std::string& text, double& value);

} // namespace velko::render
