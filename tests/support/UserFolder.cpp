// The per-user folder of a test: HOME on Linux, APPDATA on Windows.
#include "support/UserFolder.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <cstdlib>
#include <string>

namespace velko::test
{
namespace
{

#if defined(_WIN32)
// The process's own environment block, which the product reads and the programs it starts
// inherit.
std::optional<juce::String> readVariable()
{
    const DWORD length = GetEnvironmentVariableW(L"APPDATA", nullptr, 0);
    if (length == 0) return std::nullopt;
    std::wstring value(length, L'\0');
    value.resize(GetEnvironmentVariableW(L"APPDATA", value.data(), length));
    return juce::String(value.c_str());
}

void writeVariable(const std::optional<juce::String>& value)
{
    SetEnvironmentVariableW(L"APPDATA", value.has_value() ? value->toWideCharPointer() : nullptr);
}

int processId()
{
    return static_cast<int>(GetCurrentProcessId());
}
#else
std::optional<juce::String> readVariable()
{
    if (const char* home = std::getenv("HOME")) return juce::String::fromUTF8(home);
    return std::nullopt;
}

void writeVariable(const std::optional<juce::String>& value)
{
    if (value.has_value())
        setenv("HOME", value->toRawUTF8(), 1);
    else
        unsetenv("HOME");
}

int processId()
{
    return static_cast<int>(getpid());
}
#endif

} // namespace

ScopedUserFolder::ScopedUserFolder(const juce::File& folder) : previous_(readVariable())
{
    writeVariable(folder.getFullPathName());
}

ScopedUserFolder::~ScopedUserFolder()
{
    writeVariable(previous_);
}

juce::File ScopedUserFolder::makerFolderIn(const juce::File& folder)
{
#if defined(_WIN32)
    return folder.getChildFile("Kestrow Audio");
#else
    return folder.getChildFile(".config/Kestrow Audio");
#endif
}

namespace
{
juce::File makeFolder(const juce::String& prefix)
{
    // The process id keeps test programs that run side by side out of each other's folders:
    // looking for a free name and then making it is not atomic between processes.
    const juce::File folder =
        juce::File::getSpecialLocation(juce::File::tempDirectory)
            .getNonexistentChildFile(prefix + "-" + juce::String(processId()), "", false);
    folder.createDirectory();
    return folder;
}
} // namespace

TemporaryUserFolder::TemporaryUserFolder(const juce::String& prefix)
    : folder_(makeFolder(prefix)), scope_(folder_)
{
}

TemporaryUserFolder::~TemporaryUserFolder()
{
    folder_.deleteRecursively();
}

juce::File TemporaryUserFolder::writeFile(const juce::File& folder, const std::string& relativePath,
                                          const std::string& text)
{
    const juce::File file = folder.getChildFile(juce::String::fromUTF8(relativePath.c_str()));
    file.getParentDirectory().createDirectory();
    // The bytes as they are: a case may be text that is not UTF-8, and line ends stay as given.
    file.replaceWithData(text.data(), text.size());
    return file;
}

} // namespace velko::test
