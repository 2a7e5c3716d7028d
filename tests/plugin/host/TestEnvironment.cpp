// Runs the host tests with a temporary per-user folder: every instance makes its preset and scale
// folders below the user's application-data folder, and the tests must not touch the real
// user's. On Linux, DISPLAY names a display without a server: JUCE's wrapper connects to the X
// server when an instance is created, and the tests must neither wait on a busy server nor depend
// on one (those that need one start their own, or take the caller's from VELKO_TEST_DISPLAY).
#include "support/UserFolder.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include <cstdlib>
#include <memory>
#include <string>

namespace
{

class HostTestEnvironment : public testing::Environment
{
public:
    void SetUp() override
    {
        // The module stays loaded and keeps its folders; only the files below go at the end.
#if defined(_WIN32)
        userFolder_ = std::make_unique<velko::test::TemporaryUserFolder>("velko-host-user");
#else
        // A death test runs the program again, and the copy ends without tearing down: it works
        // in the folder of the process that started it (HOME is inherited), which removes it.
        if (std::getenv("VELKO_TEST_HOST_USER_FOLDER") == nullptr)
        {
            userFolder_ = std::make_unique<velko::test::TemporaryUserFolder>("velko-host-user");
            setenv("VELKO_TEST_HOST_USER_FOLDER", "1", 1);
        }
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
#endif
    }
    void TearDown() override
    {
        userFolder_.reset();
#if !defined(_WIN32)
        unsetenv("VELKO_TEST_HOST_USER_FOLDER");
#endif
    }

private:
    std::unique_ptr<velko::test::TemporaryUserFolder> userFolder_;
};

[[maybe_unused]] testing::Environment* const hostTestEnvironment =
    testing::AddGlobalTestEnvironment(new HostTestEnvironment);

} // namespace
