// Points the per-user folders (presets, MIDI programs, scales) of a test process, and of the
// programs it starts, at a folder of the test's own, the same way on Linux and on Windows.
#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <string>

namespace velko::test
{

// While alive, the user's application-data folder of this process and of the programs it starts
// lies in the given folder: on Linux HOME names the folder (the application data is its
// .config), on Windows APPDATA names the folder itself. The previous value comes back on
// destruction.
class ScopedUserFolder
{
public:
    explicit ScopedUserFolder(const juce::File& folder);
    ~ScopedUserFolder();
    ScopedUserFolder(const ScopedUserFolder&) = delete;
    ScopedUserFolder& operator=(const ScopedUserFolder&) = delete;

    // The maker's folder while a ScopedUserFolder points at the folder: presets in Velko/, MIDI
    // programs in Velko/MIDI Programs/, scales in Scales/.
    static juce::File makerFolderIn(const juce::File& folder);

private:
    std::optional<juce::String> previous_;
};

// A fresh temporary folder (its name starts with the prefix) that the per-user folders point at
// while alive; deleted with everything in it afterwards.
class TemporaryUserFolder
{
public:
    explicit TemporaryUserFolder(const juce::String& prefix = "velko-user");
    ~TemporaryUserFolder();
    TemporaryUserFolder(const TemporaryUserFolder&) = delete;
    TemporaryUserFolder& operator=(const TemporaryUserFolder&) = delete;

    // The temporary folder, which has room for the test's other files too.
    const juce::File& getFolder() const { return folder_; }
    juce::File getMakerFolder() const { return ScopedUserFolder::makerFolderIn(folder_); }
    juce::File getPresetsFolder() const { return getMakerFolder().getChildFile("Velko"); }
    juce::File getScalesFolder() const { return getMakerFolder().getChildFile("Scales"); }

    // Writes a file below the folder (making the folders on the way) and returns it.
    static juce::File writeFile(const juce::File& folder, const std::string& relativePath,
                                const std::string& text);

private:
    juce::File folder_;
    ScopedUserFolder scope_;
};

} // namespace velko::test
