// Where the per-user folders start.
#include "core/UserFolders.h"

namespace ka
{

juce::File userApplicationDataFolder()
{
#if defined(_WIN32)
    // The shell's folder does not follow the environment (it comes from the user's registry), so
    // a process could not point itself and the programs it starts at another folder, as HOME does
    // on Linux: the tests run against a temporary one this way. APPDATA names the same folder as
    // the shell's unless someone set it on purpose.
    const juce::String named = juce::SystemStats::getEnvironmentVariable("APPDATA", {});
    if (juce::File::isAbsolutePath(named)) return juce::File(named);
#endif
    return juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory);
}

} // namespace ka
