// Tests of the file collections: scanning and numbering files in collated order, relative paths,
// listeners, menus mirroring the folders, and the per-user folders they live in.
#include "plugin/FileCollection.h"

#include "core/Menu.h"
#include "support/UserFolder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{

using ka::KAFileCollection;
using ka::Symbol;
using velko::test::TemporaryUserFolder;

// Records each call along with the collection's "progress" property as it stood when the call
// arrived, so the steps of progress can be checked.
class CollectionRecorder : public KAFileCollection::Listener
{
public:
    struct Call
    {
        std::string action;
        std::string file;
        int index;
        int count;
        float progress;
    };
    void handleCollectionAction(Symbol action, const juce::File& file,
                                const KAFileCollection& collection, int index,
                                int fileCount) override
    {
        calls.push_back({action.getText().getText(), file.getFileName().toStdString(), index,
                         fileCount, collection.getFloatProperty(Symbol("progress"))});
    }
    std::vector<Call> calls;
};

class FileCollectionTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Each test gets a fresh user folder, and the collection root is its presets folder,
        // created empty here.
        root = home.getPresetsFolder();
        root.createDirectory();
    }
    juce::File add(const std::string& path)
    {
        // Writes a file with "{}" as its content at the given path below the root.
        return TemporaryUserFolder::writeFile(root, path, "{}");
    }

    TemporaryUserFolder home;
    juce::File root;
};

TEST_F(FileCollectionTest, NumbersFilesInCollatedOrder)
{
    add("b.kapreset");
    add("A.kapreset");
    add("c/a.kapreset");
    add("x.txt");
    add(".hidden.kapreset");
    KAFileCollection presets(Symbol("presets"), root, "kapreset");
    // The return counts every entry visited, folder c and x.txt included, while the hidden file is
    // skipped; only the three .kapreset files get numbers.
    EXPECT_EQ(presets.processAllFiles(), 5) << "b, A, c, c/a and x.txt are visited";
    ASSERT_EQ(presets.getFileCount(), 3);
    // Paths are relative to the root and have no extension; the file inside folder c is numbered
    // after the top-level files that sort before c.
    const std::vector<std::string> paths = {"A", "b", "c/a"};
    for (int i = 0; i < 3; ++i)
    {
        SCOPED_TRACE(paths[static_cast<size_t>(i)]);
        EXPECT_EQ(presets.getFilePathByIndex(i), paths[static_cast<size_t>(i)]);
        EXPECT_EQ(presets.getFileIndexByPath(paths[static_cast<size_t>(i)]), i);
        EXPECT_EQ(presets.getFileByIndex(i), presets.getFileByPath(paths[static_cast<size_t>(i)]));
    }
    EXPECT_EQ(presets.getFileByIndex(2), root.getChildFile("c/a.kapreset"));
    // Lookup takes the path without its extension, so the full file name finds nothing; a folder
    // or an unknown path also gives -1.
    EXPECT_EQ(presets.getFileIndexByPath("c/a.kapreset"), -1);
    EXPECT_EQ(presets.getFileIndexByPath("c"), -1) << "a folder is no file";
    EXPECT_EQ(presets.getFileIndexByPath("x"), -1);
    // An out-of-range index gives an empty File and an empty path.
    EXPECT_EQ(presets.getFileByIndex(3), juce::File());
    EXPECT_EQ(presets.getFileByIndex(-1), juce::File());
    EXPECT_EQ(presets.getFilePathByIndex(3), "");
}

TEST_F(FileCollectionTest, KeepsDotsInsideNames)
{
    add("Deep 1.5.kapreset");
    add("v1.2/Pad.kapreset");
    KAFileCollection presets(Symbol("presets"), root, "kapreset");
    presets.processAllFiles();
    // Only the final extension is stripped, so "Deep 1.5" keeps its dot, and folder "v1.2" is not
    // split at its dot.
    EXPECT_EQ(presets.getFilePathByIndex(0), "Deep 1.5");
    EXPECT_EQ(presets.getFilePathByIndex(1), "v1.2/Pad");
    EXPECT_NE(presets.getFileByPath("v1.2/Pad"), juce::File());
    EXPECT_EQ(presets.getTree().findNode(ka::Path("v1")), nullptr)
        << "a folder keeps its whole name";
}

TEST_F(FileCollectionTest, RelativePathsLieBelowTheRoot)
{
    KAFileCollection presets(Symbol("presets"), root, "kapreset");
    const std::string r = root.getFullPathName().toStdString();
    const struct
    {
        std::string full;
        std::string relative;
    } cases[] = {
        {r + "/Basses/Deep.kapreset", "Basses/Deep"},
        {r + "/Deep 1.5.kapreset", "Deep 1.5"},
        {r + "/Deep", "Deep"},
        {r + "\\Win\\Deep.kapreset", "Win/Deep"},
        {r + "x/Deep.kapreset", ""}, // a neighbour whose name starts like the root
        {"/elsewhere/Deep.kapreset", ""},
        {r, ""},
    };
    // The root must be followed by a separator: a neighbour named like the root plus "x" gives "",
    // as do a path outside the root and the root itself. Backslashes become slashes, and a path
    // without an extension is kept whole.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.full);
        EXPECT_EQ(presets.getRelativePathFromName(c.full), c.relative);
    }
}

TEST_F(FileCollectionTest, TellsListenersOfEachFile)
{
    add("one.kapreset");
    add("two.kapreset");
    KAFileCollection presets(Symbol("presets"), root, "kapreset");
    CollectionRecorder recorder;
    presets.addListener(&recorder);
    presets.processAllFiles();
    // Two files give four calls: begin, one process per file, and end.
    ASSERT_EQ(recorder.calls.size(), 4u);
    const struct
    {
        const char* action;
        const char* file;
        int index, count;
        float progress;
    } expected[] = {{"begin", "", 0, 2, 0.0f},
                    {"process", "one.kapreset", 1, 2, 0.0f},
                    {"process", "two.kapreset", 2, 2, 0.5f},
                    {"end", "", 0, 2, 1.0f}};
    // The index sent with a process call counts from 1, and the progress read during the call is
    // the share finished before it: (2 - 1) / 2 = 0.5 for the second file; end reports 1.
    for (size_t i = 0; i < 4; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(recorder.calls[i].action, expected[i].action);
        EXPECT_EQ(recorder.calls[i].file, expected[i].file);
        EXPECT_EQ(recorder.calls[i].index, expected[i].index);
        EXPECT_EQ(recorder.calls[i].count, expected[i].count);
        EXPECT_EQ(recorder.calls[i].progress, expected[i].progress);
    }
    recorder.calls.clear();
    // processFileAtIndex counts from 0: index 1 is two.kapreset, and index 2, past the end, sends
    // nothing.
    presets.processFileAtIndex(1);
    presets.processFileAtIndex(2);
    ASSERT_EQ(recorder.calls.size(), 1u);
    EXPECT_EQ(recorder.calls[0].file, "two.kapreset");
}

TEST_F(FileCollectionTest, AMissingRootStillSendsBeginAndEnd)
{
    KAFileCollection missing(Symbol("presets"), root.getChildFile("nowhere"), "kapreset");
    CollectionRecorder recorder;
    missing.addListener(&recorder);
    // A root that does not exist makes processAllFiles return -1, yet listeners still get begin
    // and end.
    EXPECT_EQ(missing.processAllFiles(), -1);
    ASSERT_EQ(recorder.calls.size(), 2u);
    EXPECT_EQ(recorder.calls[0].action, "begin");
    EXPECT_EQ(recorder.calls[1].action, "end");
    // A collection without a root scans nothing and makes no files.
    KAFileCollection rootless(Symbol("presets"), juce::File(), "kapreset");
    EXPECT_EQ(rootless.scanFiles(), -1);
    EXPECT_EQ(rootless.createFile("x.kapreset"), juce::File());
}

TEST_F(FileCollectionTest, ListenersAndCollectionsMayGoInEitherOrder)
{
    add("one.kapreset");
    {
        auto collection = std::make_unique<KAFileCollection>(Symbol("scales"), root, "kapreset");
        auto listener = std::make_unique<CollectionRecorder>();
        collection->addListener(listener.get());
        collection.reset(); // a rescan that replaces the collection drops the old one
        listener.reset();   // must not reach the freed collection
    }
    {
        auto collection = std::make_unique<KAFileCollection>(Symbol("scales"), root, "kapreset");
        auto listener = std::make_unique<CollectionRecorder>();
        collection->addListener(listener.get());
        listener.reset();
        collection->processAllFiles(); // must not reach the freed listener
    }
    KAFileCollection collection(Symbol("scales"), root, "kapreset");
    CollectionRecorder kept, removed;
    collection.addListener(&kept);
    collection.addListener(&removed);
    collection.removeListener(&removed);
    collection.processAllFiles();
    // One file gives three calls (begin, process, end), and the removed listener hears none of
    // them.
    EXPECT_EQ(kept.calls.size(), 3u);
    EXPECT_TRUE(removed.calls.empty());
}

TEST_F(FileCollectionTest, CreatedFilesJoinTheTreeButNotTheList)
{
    add("a.kapreset");
    KAFileCollection presets(Symbol("presets"), root, "kapreset");
    presets.processAllFiles();
    // createFile adds the path to the tree without writing to disk, so the path is found at once
    // but gets an index only after buildIndex, where it sorts after "a".
    const juce::File made = presets.createFile("Basses/New.kapreset");
    EXPECT_EQ(made, root.getChildFile("Basses/New.kapreset"));
    EXPECT_FALSE(made.exists()) << "not made on disk";
    EXPECT_EQ(presets.getFileByPath("Basses/New"), made);
    EXPECT_EQ(presets.getFileIndexByPath("Basses/New"), -1);
    presets.buildIndex();
    EXPECT_EQ(presets.getFileIndexByPath("Basses/New"), 1) << "after a";
    // Paths that climb out of the root, are absolute, or have an empty component are refused with
    // an empty File.
    for (const std::string unsafe : {"../x.kapreset", "/tmp/x.kapreset", "a//b.kapreset"})
    {
        SCOPED_TRACE(unsafe);
        EXPECT_EQ(presets.createFile(unsafe), juce::File());
    }
}

TEST_F(FileCollectionTest, BuildsAMenuOfTheFolders)
{
    add("b.kapreset");
    add("A.kapreset");
    add("c/a.kapreset");
    add("Deep 1.5.kapreset");
    root.getChildFile("d").createDirectory();
    KAFileCollection presets(Symbol("presets"), root, "kapreset");
    presets.processAllFiles();
    // The menu mirrors the folder tree: folders and files sort together in collated order, with
    // "d" before "Deep 1.5".
    const auto menu = presets.buildMenu();
    menu->buildIndex();
    const auto& order = menu->getRoot()->order;
    EXPECT_EQ(order, (std::vector<std::string>{"A", "b", "c", "d", "Deep 1.5"}));
    EXPECT_FALSE(menu->getItem("c")->isLeaf());
    // The empty folder d becomes a leaf item, shown disabled.
    EXPECT_TRUE(menu->getItem("d")->isLeaf());
    EXPECT_FALSE(menu->getItem("d")->enabled) << "an empty folder is a disabled item";
    EXPECT_TRUE(menu->getItem("A")->enabled);
    EXPECT_FALSE(menu->getItem("A")->ticked);
    EXPECT_EQ(KAMenu::shownText(*menu->getItem("Deep 1.5"), "Deep 1.5"), "Deep 1.5");
    const std::vector<std::string> fullNames = {"A", "b", "c/a", "d", "Deep 1.5"};
    // Full names are numbered from 1 in menu order, and number 6, past the end, gives kNullItem.
    for (int i = 1; i <= 5; ++i)
        EXPECT_EQ(menu->getItemFullName(i), fullNames[static_cast<size_t>(i - 1)]);
    EXPECT_EQ(menu->getItemFullName(6), KAMenu::kNullItem);
}

TEST_F(FileCollectionTest, AFilterRejectsTopLevelEntriesWithWhatLiesBelow)
{
    add("Velko Factory/One.kapreset");
    add("Velko Extras/Two.kapreset");
    add("MIDI Programs/Prog.kapreset");
    add("Samples/s.kapreset");
    add("Loose.kapreset");
    KAFileCollection presets(Symbol("presets"), root, "kapreset");
    presets.processAllFiles();
    // The filter is asked about each tree entry; returning true for everything below depth 1 means
    // only top-level entries are judged, and a rejected top-level folder takes its contents with
    // it.
    auto productFolders = [](const KAFileCollection::Tree::const_iterator& it)
    {
        if (it.getDepth() > 1) return true;
        return juce::String(it.getName().getText().getText()).startsWith("Velko ");
    };
    auto others = [&](const KAFileCollection::Tree::const_iterator& it)
    {
        if (it.getDepth() > 1) return true;
        return !productFolders(it) && it.getName() != Symbol("Samples");
    };
    const auto first = presets.buildMenu(productFolders);
    EXPECT_EQ(first->getRoot()->order, (std::vector<std::string>{"Velko Extras", "Velko Factory"}));
    // Samples is rejected at the top level, so its file is missing from the numbering: 1 is Loose,
    // 2 is the file in MIDI Programs, and 3 is nothing.
    const auto second = presets.buildMenu(others);
    EXPECT_EQ(second->getRoot()->order, (std::vector<std::string>{"Loose", "MIDI Programs"}));
    second->buildIndex();
    EXPECT_EQ(second->getItemFullName(2), "MIDI Programs/Prog");
    EXPECT_EQ(second->getItemFullName(3), KAMenu::kNullItem) << "Samples never shows";
}

TEST(FileLocations, AreMadeBelowTheUsersApplicationDataFolder)
{
    TemporaryUserFolder home;
    const juce::File config = home.getMakerFolder();
    const struct
    {
        int kind;
        const char* folder;
    } cases[] = {
        {0, "Velko"},
        {1, "Scales"},
        {2, "Velko/Samples"},
        {3, "Velko"},
        {4, "Audio/Presets/Kestrow Audio/Velko"},
        {5, "Audio/Presets/Kestrow Audio/Velko"},
        {9, ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.kind);
        // Each kind maps to a folder below the maker's folder, and kind 9 maps to the maker's
        // folder itself; the call also creates the folder it returns.
        const juce::File expected = *c.folder ? config.getChildFile(c.folder) : config;
        EXPECT_EQ(ka::getFileLocationForKind(c.kind, "Kestrow Audio", "Velko"), expected);
        EXPECT_TRUE(expected.isDirectory());
    }
}

TEST(FileLocations, AreEmptyWhenTheyCannotBeMade)
{
    TemporaryUserFolder home;
    // A file where the maker's folder should be.
    TemporaryUserFolder::writeFile(home.getMakerFolder().getParentDirectory(), "Kestrow Audio",
                                   "in the way");
    // The location cannot be created, so an empty File comes back rather than a path that is not a
    // folder.
    EXPECT_EQ(ka::getFileLocationForKind(0, "Kestrow Audio", "Velko"), juce::File());
}

TEST(RelativePaths, RefuseWhatCouldLeaveTheFolder)
{
    const struct
    {
        const char* path;
        bool safe;
    } cases[] = {
        {"Deep", true},
        {"Basses/Deep[42]", true},
        {"Deep 1.5", true},
        {"..x/y..", true},
        {"", false},
        {"../x", false},
        {"a/../../x", false},
        {"a/..", false},
        {"./x", false},
        {"/etc/passwd", false},
        {"\\server\\x", false},
        {"C:x", false},
        {"a\\..\\x", false},
        {"a//b", false},
        {"a/", false},
        {"line\nbreak", false},
        {"tab\there", false},
        {"del\x7f", false},
    };
    // Only whole ".." components are refused, so "..x/y.." passes. Empty paths, "." components,
    // leading slashes or backslashes, drive-style colons, backslash separators, empty or trailing
    // components and control characters are all refused.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(ka::isSafeRelativePath(c.path), c.safe);
    }
}

} // namespace
