// Runs the host tests with HOME at a temporary folder: every instance makes its preset and scale
// folders below HOME, and the tests must not touch the real user's.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace
{

class TemporaryHome : public testing::Environment
{
public:
    void SetUp() override
    {
        char pattern[] = "/tmp/velko-host-home-XXXXXX";
        const char* made = mkdtemp(pattern);
        ASSERT_NE(made, nullptr);
        folder_ = made;
        if (const char* home = std::getenv("HOME")) previous_ = home;
        setenv("HOME", folder_.c_str(), 1);
    }
    void TearDown() override
    {
        // The module stays loaded and keeps its folders; only the files below go.
        if (!previous_.empty()) setenv("HOME", previous_.c_str(), 1);
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

private:
    std::string folder_;
    std::string previous_;
};

[[maybe_unused]] testing::Environment* const temporaryHome =
    testing::AddGlobalTestEnvironment(new TemporaryHome);

} // namespace
