// Runs the host tests with HOME at a temporary folder: every instance makes its preset and scale
// folders below HOME, and the tests must not touch the real user's. DISPLAY names a display
// without a server: JUCE's wrapper connects to the X server when an instance is created, and the
// tests must neither wait on a busy server nor depend on one (those that need one start their
// own, or take the caller's from VELKO_TEST_DISPLAY).
#include <gtest/gtest.h>

#include <unistd.h>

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
        // The editor tests open windows on the caller's display: they find it here.
        if (const char* display = std::getenv("DISPLAY")) setenv("VELKO_TEST_DISPLAY", display, 1);
        for (int display = 9700; display < 9800; ++display)
        {
            const std::string socket = "/tmp/.X11-unix/X" + std::to_string(display);
            if (access(socket.c_str(), F_OK) != 0)
            {
                setenv("DISPLAY", (":" + std::to_string(display)).c_str(), 1);
                break;
            }
        }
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
