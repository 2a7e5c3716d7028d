// The widget test program's message manager, display connection and font list, made before the
// first test and kept until after the last.
#include "GuiSession.h"
#include "support/WindowManagerAtoms.h"

#include <gtest/gtest.h>

namespace
{
class ProgramWideGui : public ::testing::Environment
{
public:
    void SetUp() override
    {
        // JUCE looks the window manager's atoms up once, when it first talks to the display:
        // they must exist from the start, for every test that opens a window.
        atoms_ = std::make_unique<velko::test::WindowManagerAtoms>();
        session_ = std::make_unique<velko::test::GuiSession>();
    }
    void TearDown() override
    {
        session_.reset();
        atoms_.reset();
    }

private:
    std::unique_ptr<velko::test::WindowManagerAtoms> atoms_;
    std::unique_ptr<velko::test::GuiSession> session_;
};

::testing::Environment* const programWideGui =
    ::testing::AddGlobalTestEnvironment(new ProgramWideGui);
} // namespace
