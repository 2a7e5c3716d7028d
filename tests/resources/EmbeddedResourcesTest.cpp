// Tests that the library's embedded bytes are exactly the resource files they were made from.
#include "resources/Resources.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace
{

std::string readFile(const std::string& path)
{
    // The file is read in binary mode so the bytes compare exactly. A file that cannot be opened
    // reads as an empty string, which the assertion below catches.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(EmbeddedResources, BytesEqualTheFilesAndEndInNul)
{
    const char* sourceDir = std::getenv("VELKO_SOURCE_DIR");
    // The source tree is found only through this environment variable. Without it, the test stops
    // instead of guessing a path.
    ASSERT_NE(sourceDir, nullptr) << "run through ctest, which sets VELKO_SOURCE_DIR";

    struct Case
    {
        const char* file;
        const char* data;
        int size;
    };
    const Case cases[] = {
        {"resources/velko.xml", velko::resources::graphDescription,
         velko::resources::graphDescriptionSize},
        {"resources/default-patch.json", velko::resources::defaultPatch,
         velko::resources::defaultPatchSize},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.file);
        const auto file = readFile(std::string(sourceDir) + "/" + c.file);
        ASSERT_FALSE(file.empty());
        // Sizes are asserted equal before the contents are compared. Building a string of
        // file.size() bytes from data then stays inside the embedded array.
        ASSERT_EQ(c.size, static_cast<int>(file.size()));
        EXPECT_EQ(std::string(c.data, file.size()), file);
        // The embedded array must hold one NUL byte just past its size. The text is then also
        // usable as a C string, which the strlen check in GraphDescriptionTest relies on.
        EXPECT_EQ(c.data[c.size], '\0');
    }
}

} // namespace
