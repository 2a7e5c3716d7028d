// RenderSession: the product's sound engine, built from the embedded graph description with the
// default patch, playing a performance offline. The renderer, the product tests and the
// benchmarks all play through it, so they hear exactly the same thing.
#pragma once

#include "tools/Performance.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class KADSPEngine;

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
    // Published parameters set after the default patch, as alias and value text.
    std::vector<std::pair<std::string, std::string>> parameters;
    // The seed of the engine's noise generator at the start of the render.
    uint32_t noiseSeed = 0;
};

// The product's engine with two output channels driven host block by host block, as the plug-in
// drives it. Use: build, setParameter as wanted, prepare, then render (again and again: each
// render continues from where the last one left the engine; prepare again to start afresh).
class RenderSession
{
public:
    static constexpr double kMinSampleRate = 8000.0;
    static constexpr double kMaxSampleRate = 384000.0;
    static constexpr int kMaxBlockSize = 65536;
    // MIDI messages handed to the engine with one host block at most (the engine's event queue
    // holds no more); later ones of the same block are dropped.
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

    // Builds and compiles the engine from the embedded description and sets every published
    // parameter to the default patch's value (floats, the tuning's name, the patcher matrix).
    // Tunings are read from the per-user scales folder unless the process has set another.
    // False with a message when the description or the patch cannot be used. Once only.
    bool build(std::string& error);

    // Sets a published parameter from text: a float parameter takes a decimal number within its
    // range, a text parameter the text; signal parameters cannot be set this way. False with a
    // message (and nothing changed) for an unknown alias, a bad number or a value out of range.
    bool setParameter(const std::string& alias, const std::string& value, std::string& error);

    // Prepares the engine for the rate and host block size (kMinSampleRate ... kMaxSampleRate,
    // 1 ... kMaxBlockSize), clears it, reseeds its noise, makes the block buffers and runs the
    // pre-roll. False with a message for values out of range or a failed preparation.
    bool prepare(double sampleRate, int blockSize, std::string& error, uint32_t noiseSeed = 0);

    // Plays the performance from its start: performance.length samples in host blocks of the
    // prepared size, each block's events at their offsets, the transport at the block's start,
    // each block's output handed to the sink. The progress function is called after every block
    // that crosses a multiple of progressInterval samples, and at the end. Allocates nothing and
    // takes no lock besides what the sink and the progress function do. Returns false when not
    // prepared or when the sink stopped the render.
    bool render(const Performance& performance, const AudioSink& sink,
                const ProgressFn& progress = {}, int64_t progressInterval = 0);

    // One host block: numEvents events (their samples relative to blockStart, which must lie
    // within the block) at the transport, numSamples samples into left and right.
    void processBlock(const MIDIEvent* events, int numEvents, int64_t blockStart,
                      const Transport& transport, float* left, float* right, int numSamples);

    double getSampleRate() const;
    int getBlockSize() const;
    KADSPEngine& getEngine();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Builds a session with the settings (parameters applied in order) and prepares it. False with
// a message on the first failure.
bool openSession(RenderSession& session, const RenderSettings& settings, std::string& error);

// Renders the whole performance into memory with a fresh session.
bool renderPerformance(const RenderSettings& settings, const Performance& performance,
                       StereoAudio& out, std::string& error);

// Reads the whole text as one finite decimal number (leading and trailing spaces refused).
bool parseNumber(const std::string& text, double& value);

} // namespace velko::render
