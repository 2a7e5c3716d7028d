// Preset files on disk: reading them with a size limit, writing them without ever leaving half a
// file, and the names of new versions.
#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <string>

namespace ka
{

// The largest preset file that is read.
constexpr std::int64_t kMaxPresetFileBytes = 4 << 20;

// Replaces the file's content with the text (UTF-8, no byte-order mark) by writing a temporary
// file beside it and renaming it over the file; makes the parent folders when missing. False,
// leaving any earlier file as it was, when a step fails or the text is empty.
bool replaceFileAtomically(const juce::File& file, const std::string& text);

// The file's bytes, when it is a readable file of at most kMaxPresetFileBytes; false otherwise
// (with a message for a file that is too large).
bool readPresetFile(const juce::File& file, std::string& text);

// The name under which "save as new version" saves: name[n] becomes name[n + 1], any other name
// gets [1] (as does a name of two characters ending in "]"); the number stops at 9999, so a name
// ending in [9999] is saved over itself.
std::string nextPresetVersionName(const std::string& name);

} // namespace ka
