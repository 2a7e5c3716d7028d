// The user's application-data folder, below which the maker's folder holds presets and scales.
#pragma once

#include <juce_core/juce_core.h>

namespace ka
{

// JUCE's user application-data folder: on Linux ~/.config (it follows HOME); on Windows the
// folder APPDATA names, or the shell's roaming application-data folder when APPDATA is unset or
// not an absolute path.
juce::File userApplicationDataFolder();

} // namespace ka
