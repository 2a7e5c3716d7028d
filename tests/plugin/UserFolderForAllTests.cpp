// Every processor made by these tests creates its preset and scale folders below the user's
// application-data folder: the whole program runs with a temporary one, so that no test touches
// the real user's folders.
#include "support/UserFolder.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{

class TemporaryUserFolderForAllTests : public testing::Environment
{
public:
    void SetUp() override { folder_ = std::make_unique<velko::test::TemporaryUserFolder>(); }
    void TearDown() override { folder_.reset(); }

private:
    std::unique_ptr<velko::test::TemporaryUserFolder> folder_;
};

[[maybe_unused]] testing::Environment* const temporaryUserFolder =
    testing::AddGlobalTestEnvironment(new TemporaryUserFolderForAllTests);

} // namespace
