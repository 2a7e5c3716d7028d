// The temporary HOME folder of the state tests.
#include "TempHome.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <memory>

namespace velko::test
{

TempHome::TempHome()
{
    if (const char* home = std::getenv("HOME"))
    {
        previous_ = home;
        hadPrevious_ = true;
    }
    // The process id keeps test programs that run side by side out of each other's folders:
    // looking for a free name and then making it is not atomic between processes.
    home_ = juce::File::getSpecialLocation(juce::File::tempDirectory)
                .getNonexistentChildFile("velko-home-" + juce::String(getpid()), "", false);
    home_.createDirectory();
    setenv("HOME", home_.getFullPathName().toRawUTF8(), 1);
}

TempHome::~TempHome()
{
    if (hadPrevious_)
        setenv("HOME", previous_.c_str(), 1);
    else
        unsetenv("HOME");
    home_.deleteRecursively();
}

juce::File TempHome::getPresetsFolder() const
{
    return home_.getChildFile(".config/Kestrow Audio/Velko");
}

juce::File TempHome::getScalesFolder() const
{
    return home_.getChildFile(".config/Kestrow Audio/Scales");
}

juce::File TempHome::writeFile(const juce::File& folder, const std::string& relativePath,
                               const std::string& text)
{
    const juce::File file = folder.getChildFile(relativePath);
    file.getParentDirectory().createDirectory();
    file.replaceWithText(juce::String::fromUTF8(text.data(), static_cast<int>(text.size())));
    return file;
}

} // namespace velko::test

namespace
{

// Every processor made by these tests creates its preset and scale folders below HOME: the whole
// program runs with a temporary one, so that no test touches the real user's folders.
class TemporaryHomeForAllTests : public testing::Environment
{
public:
    void SetUp() override { home_ = std::make_unique<velko::test::TempHome>(); }
    void TearDown() override { home_.reset(); }

private:
    std::unique_ptr<velko::test::TempHome> home_;
};

[[maybe_unused]] testing::Environment* const temporaryHome =
    testing::AddGlobalTestEnvironment(new TemporaryHomeForAllTests);

} // namespace
