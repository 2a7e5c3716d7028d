// ka::KAFileCollection: every file of one extension below a root folder, as a tree ordered by
// name and as a numbered list, with listeners told of each scan; and KAFile, its tree's value.
#pragma once

#include "core/PropertySet.h"
#include "core/Symbol.h"
#include "core/Text.h"
#include "core/TextUtils.h"
#include "plugin/ResourceMap.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class KAMenu;

// A file given by its full path; a folder node of a collection holds an empty one.
class KAFile
{
public:
    KAFile() = default;
    explicit KAFile(const juce::String& fullPath);

    bool isEmpty() const { return path_.isEmpty(); }
    // The path is not empty and names an existing file or folder.
    bool exists() const;
    ka::Text getFullPath() const;
    juce::File getFile() const;

private:
    juce::String path_;
};

namespace ka
{

// The files with one extension below a root folder. The tree holds every file and folder below
// the root, keyed by its path relative to the root ("/" between folders, files without their
// extension) and ordered by the system's collation; the list numbers the files in tree order.
// Its one property, "progress", goes from 0 to 1 while processAllFiles tells the listeners of
// each file.
//
// Scanned and read on the user-interface thread only.
class KAFileCollection : public KAPropertySet
{
public:
    using Tree = ResourceMap<KAFile, textUtils::SymbolCollator>;
    using Filter = std::function<bool(const Tree::const_iterator&)>;

    // The most files and folders one scan visits.
    static constexpr int kMaxEntries = 100000;

    // Told of a collection's actions: "begin", "process" for each file, "end".
    class Listener
    {
    public:
        virtual ~Listener();
        // index counts from 1 for "process" and is 0 for "begin" and "end".
        virtual void handleCollectionAction(Symbol action, const juce::File& file,
                                            const KAFileCollection& collection, int index,
                                            int fileCount) = 0;

    private:
        friend class KAFileCollection;
        std::vector<KAFileCollection*> collections_;
    };

    // An empty collection; extension without the dot.
    KAFileCollection(Symbol name, const juce::File& root, const std::string& extension);
    // Removes itself from its listeners' lists.
    ~KAFileCollection() override;

    Symbol getName() const { return name_; }
    const juce::File& getRoot() const { return root_; }
    const Text& getExtension() const { return extension_; }
    const Tree& getTree() const { return tree_; }
    int getFileCount() const { return static_cast<int>(files_.size()); }

    // Scans, numbers the files, and tells the listeners "begin", "process" for each file (with
    // "progress" at i / n before it) and "end". Returns the scan's count.
    int processAllFiles(int unused = 0);
    // Empties the tree and the list, then inserts every file and folder below the root (hidden
    // ones skipped, symbolic links followed unless they lead back up). Returns the number of
    // entries visited, or -1 when the root is not an existing folder.
    int scanFiles();
    // Puts a file with the extension, or a folder, into the tree (not into the numbered list).
    void insertFile(const juce::File& file);
    // The numbered list: every tree node holding a file, in tree order.
    void buildIndex();
    void clear();

    // The full name's path relative to the root, "/" between folders and without the last
    // part's extension; empty when the name does not lie below the root.
    std::string getRelativePathFromName(const std::string& fullName) const;
    // The file at root + "/" + relative path (with extension), put into the tree; an empty file
    // for an unsafe path (see ka::isSafeRelativePath) or a collection without a root.
    juce::File createFile(const std::string& relativePathWithExtension);
    // The file at the relative path (without extension), as a path below the root, whether it
    // exists or not; empty for an unsafe path or a collection without a root.
    juce::File fileForRelativePath(const std::string& relativePath) const;
    // The file stored at the relative path (without extension); empty when absent.
    juce::File getFileByPath(const std::string& relativePath) const;
    // The number of the file stored at the path; -1 when there is none.
    int getFileIndexByPath(const std::string& relativePath) const;
    // File number i; empty outside the list.
    juce::File getFileByIndex(int index) const;
    // The relative path of file number i; empty outside the list.
    std::string getFilePathByIndex(int index) const;

    // Tells every listener of the action with file number index (empty outside the list),
    // index + 1 and the file count.
    void sendActionToListeners(Symbol action, int index);
    // "process" for file number index, when it is in the list.
    void processFileAtIndex(int index);
    using KAPropertySet::addListener;
    using KAPropertySet::removeListener;
    void addListener(Listener* listener);
    void removeListener(Listener* listener);

    // A menu mirroring the tree: folders as sub-menus named by the folder, files as items named
    // by their relative name, enabled when they hold a file (an empty folder is a disabled item).
    // Entries the filter rejects are left out; the children of a rejected folder go with it.
    std::shared_ptr<KAMenu> buildMenu(const Filter& filter) const;
    std::shared_ptr<KAMenu> buildMenu() const;

private:
    std::string relativePath(const std::string& fullName, bool stripExtension) const;
    bool hasExtension(const juce::File& file) const;

    Tree tree_;
    juce::File root_;
    std::vector<KAFile> files_;
    Symbol name_;
    Text extension_;
    std::vector<Listener*> listeners_;
};

// Whether a name is a usable path below a folder: not empty, not absolute (no leading '/' or
// '\\', no drive letter), without '\\', empty, "." or ".." parts, and without control
// characters. Dots inside names are fine ("Deep 1.5").
bool isSafeRelativePath(const std::string& relativePath);

// The per-user folder of a kind below the maker's folder of the user's application-data folder
// (ka::userApplicationDataFolder: on Linux ~/.config, on Windows %APPDATA%): 0 and 3 the app's
// folder, 1 "Scales", 2 the app's "Samples", 4 and 5 "Audio/Presets/<maker>/<app>", anything
// else the maker's folder itself. Made when missing; empty when it cannot be made.
juce::File getFileLocationForKind(int kind, const std::string& makerName,
                                  const std::string& appName);

} // namespace ka
