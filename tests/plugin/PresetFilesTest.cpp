// Tests of preset files on disk: version names, whole-or-nothing writes and the read limit.
#include "plugin/PresetFiles.h"

#include "support/UserFolder.h"

#include <gtest/gtest.h>

namespace
{

using velko::test::TemporaryUserFolder;

TEST(PresetVersions, CountUpInBrackets)
{
    // Each case pairs a name with the version name expected after it.
    const struct
    {
        const char* name;
        const char* next;
    } cases[] = {
        {"Deep", "Deep[1]"},
        {"Deep[1]", "Deep[2]"},
        {"Deep[9]", "Deep[10]"},
        {"Basses/Deep[41]", "Basses/Deep[42]"},
        {"Deep[9998]", "Deep[9999]"},
        {"Deep[9999]", "Deep[9999]"},
        {"Deep[123456789012345678901234567890]", "Deep[9999]"},
        {"Deep[]", "Deep[1]"},
        {"Deep 1.5", "Deep 1.5[1]"},
        {"Deep(2]", "Deep[3]"},
        {"x]", "[1]"},
        {"5]", "[1]"},
        {"]", "[1]"},
        {"", "[1]"},
    };
    for (const auto& c : cases)
    {
        // Names the failing input in the report, since all cases share one assertion.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ka::nextPresetVersionName(c.name), c.next);
    }
}

TEST(PresetWrites, ReplaceTheFileWhole)
{
    TemporaryUserFolder home;
    const juce::File file = home.getFolder().getChildFile("presets/Basses/Deep.kapreset");
    // The target sits in subfolders of the fresh user folder, and the same path is written twice
    // so the second call must replace the first file's text.
    ASSERT_TRUE(ka::replaceFileAtomically(file, "{\n\t\"a\":\t1\n}"));
    EXPECT_EQ(file.loadFileAsString(), "{\n\t\"a\":\t1\n}");
    ASSERT_TRUE(ka::replaceFileAtomically(file, "{}"));
    EXPECT_EQ(file.loadFileAsString(), "{}");
    // The count covers visible files only, with hidden ones excluded by the flag, and one file
    // means only the preset itself remains beside the second write.
    EXPECT_EQ(file.getParentDirectory().getNumberOfChildFiles(
                  juce::File::findFiles | juce::File::ignoreHiddenFiles, "*"),
              1)
        << "no temporary file is left behind";
}

TEST(PresetWrites, FailWithoutTouchingTheOldFile)
{
    TemporaryUserFolder home;
    const juce::File folder = home.getFolder().getChildFile("presets");
    const juce::File file = folder.getChildFile("Deep.kapreset");
    ASSERT_TRUE(ka::replaceFileAtomically(file, "old"));
    // Each of these three calls must fail before anything is written, which the check of the old
    // text below confirms.
    EXPECT_FALSE(ka::replaceFileAtomically(file, "")) << "an empty text is no preset";
    EXPECT_FALSE(ka::replaceFileAtomically(folder, "x")) << "a folder is no file";
    EXPECT_FALSE(ka::replaceFileAtomically(juce::File(), "x"));
    EXPECT_EQ(file.loadFileAsString(), "old");

    // A name that just fits leaves no room for the temporary file's longer name beside it, so
    // the write fails after the old file was found, whatever rights the test runs with.
    const juce::File longName =
        folder.getChildFile(juce::String::repeatedString("x", 245) + ".kapreset");
    {
        // The scope closes the stream, so the text is on disk before replaceFileAtomically looks
        // at the file.
        juce::FileOutputStream out(longName);
        ASSERT_TRUE(out.openedOk());
        // Plain bytes: no UTF-16, no byte-order mark and no line-ending conversion.
        out.writeText("old", false, false, nullptr);
    }
    EXPECT_FALSE(ka::replaceFileAtomically(longName, "new"));
    EXPECT_EQ(longName.loadFileAsString(), "old");

    // A plain file named "file" stands where the parent folder would have to be created.
    const juce::File blocked = TemporaryUserFolder::writeFile(folder, "file", "in the way");
    EXPECT_FALSE(ka::replaceFileAtomically(blocked.getChildFile("Deep.kapreset"), "new"))
        << "a parent that is a file";
}

TEST(PresetReads, StopAtTheSizeLimit)
{
    TemporaryUserFolder home;
    const juce::File small =
        TemporaryUserFolder::writeFile(home.getFolder(), "small.kapreset", "{\"a\": 1}");
    // The same string is passed to every read below; only the return values of the failing reads
    // are checked, not what they leave in it.
    std::string text;
    ASSERT_TRUE(ka::readPresetFile(small, text));
    EXPECT_EQ(text, "{\"a\": 1}");

    const juce::File large = home.getFolder().getChildFile("large.kapreset");
    {
        juce::FileOutputStream out(large);
        // Five blocks of one mebibyte of spaces make 5 MiB, which the read must refuse, so the
        // limit lies below that size.
        const std::string block(1 << 20, ' ');
        for (int i = 0; i < 5; ++i) out.write(block.data(), block.size());
    }
    EXPECT_FALSE(ka::readPresetFile(large, text));
    EXPECT_FALSE(ka::readPresetFile(home.getFolder().getChildFile("missing.kapreset"), text));
    // A missing file and a folder both fail like an oversized file.
    EXPECT_FALSE(ka::readPresetFile(home.getFolder(), text));
}

} // namespace
