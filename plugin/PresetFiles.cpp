// Reading and writing preset files, and version names.
#include "plugin/PresetFiles.h"

#include "core/TextStream.h"

#include <algorithm>

namespace ka
{

// Empty text is refused before anything touches the disk, so saving nothing can never blank an
// existing preset.
bool replaceFileAtomically(const juce::File& file, const std::string& text)
{
    if (text.empty() || file.getFullPathName().isEmpty() || file.isDirectory()) return false;
    if (!file.getParentDirectory().createDirectory().wasOk()) return false;
    // The hidden temporary file is made beside the target, in its folder, so the last step
    // replaces the file rather than leaving a partly written one in its place.
    juce::TemporaryFile temporary(file, juce::TemporaryFile::useHiddenFile);
    {
        // The inner scope closes the stream before the size check and the replace, so both see the
        // finished file.
        juce::FileOutputStream out(temporary.getFile());
        if (!out.openedOk()) return false;
        if (!out.write(text.data(), text.size())) return false;
        out.flush();
        if (out.getStatus().failed()) return false;
    }
    // A file shorter than the text counts as failed even when the stream reported no error.
    if (temporary.getFile().getSize() != static_cast<juce::int64>(text.size())) return false;
    return temporary.overwriteTargetFileWithTemporary();
}

bool readPresetFile(const juce::File& file, std::string& text)
{
    if (!file.existsAsFile()) return false;
    const juce::int64 size = file.getSize();
    // The size is checked before any buffer is allocated, so an oversized file costs no memory.
    if (size > kMaxPresetFileBytes)
    {
        debug() << "KAPluginProcessor::loadPresetFile: " << file.getFullPathName().toStdString()
                << " is too large to be a preset!\n";
        return false;
    }
    juce::FileInputStream in(file);
    if (!in.openedOk()) return false;
    // The buffer is sized from the file, then cut to the bytes actually read, so a file that
    // shrank in between yields only its real content.
    text.assign(static_cast<std::size_t>(size), '\0');
    const int read = in.read(text.data(), static_cast<int>(size));
    if (read < 0) return false;
    text.resize(static_cast<std::size_t>(read));
    return true;
}

std::string nextPresetVersionName(const std::string& name)
{
    std::string base = name;
    long long n = 0;
    if (name.size() == 2 && name.back() == ']')
        base.clear();
    else if (!name.empty() && name.back() == ']')
    {
        // Scans back from the character before ']' over digits; i stops on the first non-digit, or
        // -1 when the name is all digits.
        std::ptrdiff_t i = static_cast<std::ptrdiff_t>(name.size()) - 2;
        while (i >= 0 && name[static_cast<std::size_t>(i)] >= '0' &&
               name[static_cast<std::size_t>(i)] <= '9')
            --i;
        // Example: "Pad[12]" leaves i on '[', reads n = 12 and base "Pad", giving "Pad[13]"; the
        // cap at 1000000 keeps a long digit run from overflowing.
        for (std::size_t d = static_cast<std::size_t>(i + 1); d + 1 < name.size(); ++d)
            n = std::min<long long>(n * 10 + (name[d] - '0'), 1000000);
        // The character before the digits, normally '[', is dropped.
        base = i >= 0 ? name.substr(0, static_cast<std::size_t>(i)) : std::string();
    }
    const long long m = std::min<long long>(n + 1, 9999);
    return base + "[" + std::to_string(m) + "]";
}

} // namespace ka
