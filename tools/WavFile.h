// Writes a stereo WAV file of 32-bit float samples through a temporary file, so that a failed or
// abandoned render never leaves a partial file under the target's name.
#pragma once

#include <memory>
#include <string>

namespace velko::render
{

// A stereo 32-bit IEEE float WAV file being written. open() makes a temporary file beside the
// target; commit() finishes it and renames it to the target, replacing any file there. Destroyed
// without a successful commit, it deletes the temporary file and leaves the target untouched.
class WavFileWriter
{
public:
    WavFileWriter();
    ~WavFileWriter();
    WavFileWriter(const WavFileWriter&) = delete;
    WavFileWriter& operator=(const WavFileWriter&) = delete;

    // False with a message when the target's folder is missing or the temporary file cannot be
    // made; the path is taken relative to the working folder.
    bool open(const std::string& path, double sampleRate, std::string& error);
    // Appends numSamples samples of each channel; false with a message on a write error.
    bool write(const float* left, const float* right, int numSamples, std::string& error);
    // Finishes the file and moves it to the target; false with a message on failure.
    bool commit(std::string& error);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace velko::render
