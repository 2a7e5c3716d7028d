// The WAV writer: JUCE's WAV format into a temporary file beside the target, renamed at the end.
#include "tools/WavFile.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace velko::render
{

struct WavFileWriter::Impl
{
    std::string path;
    std::unique_ptr<juce::TemporaryFile> temporary;
    std::unique_ptr<juce::AudioFormatWriter> writer;
    juce::FileOutputStream* stream = nullptr; // owned by the writer
};

WavFileWriter::WavFileWriter() : impl_(std::make_unique<Impl>()) {}

WavFileWriter::~WavFileWriter()
{
    // The writer goes first so that its stream is closed before the temporary file is deleted.
    impl_->writer.reset();
    impl_->temporary.reset();
}

bool WavFileWriter::open(const std::string& path, double sampleRate, std::string& error)
{
    impl_->writer.reset();
    impl_->stream = nullptr;
    impl_->temporary.reset();
    impl_->path = path;
    const juce::File target =
        juce::File::getCurrentWorkingDirectory().getChildFile(juce::String::fromUTF8(path.c_str()));
    if (path.empty() || target.isDirectory())
    {
        error = "cannot write \"" + path + "\": not a file name";
        return false;
    }
    if (!target.getParentDirectory().isDirectory())
    {
        error = "cannot write " + path + ": its folder does not exist";
        return false;
    }
    impl_->temporary = std::make_unique<juce::TemporaryFile>(target);
    auto stream = std::make_unique<juce::FileOutputStream>(impl_->temporary->getFile());
    if (!stream->openedOk())
    {
        error = "cannot write " + path + ": " + stream->getStatus().getErrorMessage().toStdString();
        return false;
    }
    juce::WavAudioFormat format;
    impl_->writer.reset(format.createWriterFor(stream.get(), sampleRate, 2, 32, {}, 0));
    if (impl_->writer == nullptr)
    {
        error = "cannot write " + path + ": no WAV writer for this sample rate";
        return false;
    }
    impl_->stream = stream.release(); // the writer owns it now
    return true;
}

bool WavFileWriter::write(const float* left, const float* right, int numSamples, std::string& error)
{
    const float* channels[2] = {left, right};
    if (impl_->writer == nullptr || !impl_->writer->writeFromFloatArrays(channels, 2, numSamples))
    {
        error = "cannot write " + impl_->path + " (is the disk full?)";
        return false;
    }
    return true;
}

bool WavFileWriter::commit(std::string& error)
{
    if (impl_->writer == nullptr || impl_->temporary == nullptr)
    {
        error = "cannot write " + impl_->path + ": nothing was written";
        return false;
    }
    // The header is completed and every byte handed to the file before the stream closes.
    bool flushed = impl_->writer->flush();
    impl_->stream->flush();
    flushed = flushed && impl_->stream->getStatus().wasOk();
    impl_->writer.reset();
    impl_->stream = nullptr;
    if (!flushed || !impl_->temporary->overwriteTargetFileWithTemporary())
    {
        error = "cannot write " + impl_->path;
        return false;
    }
    impl_->temporary.reset();
    return true;
}

} // namespace velko::render
