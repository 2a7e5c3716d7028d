// Points HOME at a fresh temporary folder for the life of a test, so that the per-user folders
// of presets and scales are made and read there.
#pragma once

#include <juce_core/juce_core.h>

#include <string>

namespace velko::test
{

// While alive, HOME names an empty temporary folder (deleted with everything in it afterwards).
class TempHome
{
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const juce::File& getHome() const { return home_; }
    // ~/.config/Kestrow Audio/Velko and its neighbours.
    juce::File getPresetsFolder() const;
    juce::File getScalesFolder() const;
    // Writes a file below the folder (making the folders on the way) and returns it.
    static juce::File writeFile(const juce::File& folder, const std::string& relativePath,
                                const std::string& text);

private:
    juce::File home_;
    std::string previous_;
    bool hadPrevious_ = false;
};

} // namespace velko::test
