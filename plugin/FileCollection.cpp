// Scanning a folder into a collection, numbering and finding its files, telling listeners, and
// the per-user folders the collections live in.
#include "plugin/FileCollection.h"

#include "core/Menu.h"
#include "core/Path.h"
#include "core/TextStream.h"
#include "core/UserFolders.h"

#include <algorithm>

namespace
{

// Reads exactly the string's bytes as UTF-8 with an explicit length, so the conversion does not
// rely on a terminating zero.
juce::String toJuce(const std::string& text)
{
    return juce::String::fromUTF8(text.data(), static_cast<int>(text.size()));
}

std::string toStd(const juce::String& text)
{
    return text.toStdString();
}

std::string toStd(const ka::Text& text)
{
    return std::string(text.getText(), static_cast<std::size_t>(text.lengthInBytes()));
}

// The number of parts of a relative path ("a/b/c" has three).
int countParts(const std::string& path)
{
    // An empty path still counts as one part, and "a//b" counts as three, which is why callers
    // test for an empty path first.
    return static_cast<int>(std::count(path.begin(), path.end(), '/')) + 1;
}

} // namespace

KAFile::KAFile(const juce::String& fullPath) : path_(fullPath) {}

bool KAFile::exists() const
{
    // A relative path is turned down before any juce::File is built from it; getFile below does
    // the same and gives an empty juce::File instead.
    return path_.isNotEmpty() && juce::File::isAbsolutePath(path_) && juce::File(path_).exists();
}

ka::Text KAFile::getFullPath() const
{
    return ka::Text(path_.toRawUTF8());
}

juce::File KAFile::getFile() const
{
    return juce::File::isAbsolutePath(path_) ? juce::File(path_) : juce::File();
}

namespace ka
{

// Takes this listener out of every collection it joined, removing each occurrence, so no
// collection calls it after destruction; ~KAFileCollection does the reverse for its listeners.
KAFileCollection::Listener::~Listener()
{
    for (KAFileCollection* collection : collections_)
        collection->listeners_.erase(
            std::remove(collection->listeners_.begin(), collection->listeners_.end(), this),
            collection->listeners_.end());
}

KAFileCollection::KAFileCollection(Symbol name, const juce::File& root,
                                   const std::string& extension)
    : root_(root), name_(name), extension_(extension.c_str())
{
    // Gives the collection its "progress" property before any scan runs.
    setProperty(Symbol("progress"), 0.0f);
}

KAFileCollection::~KAFileCollection()
{
    for (Listener* listener : listeners_)
        listener->collections_.erase(
            std::remove(listener->collections_.begin(), listener->collections_.end(), this),
            listener->collections_.end());
}

bool KAFileCollection::hasExtension(const juce::File& file) const
{
    return extension_.lengthInBytes() > 0 && file.hasFileExtension(extension_.getText());
}

int KAFileCollection::processAllFiles(int)
{
    static const Symbol progress("progress"), begin("begin"), process("process"), end("end");
    // A failed scan returns -1 and leaves the tree empty, so n is 0 and the listeners still get
    // "begin" and "end" with nothing between.
    const int count = scanFiles();
    buildIndex();
    sendActionToListeners(begin, -1);
    const int n = getFileCount();
    for (int i = 0; i < n; ++i)
    {
        // With four files, "progress" reads 0, 0.25, 0.5 and 0.75 before each "process"; when n is
        // 0 the loop never runs, so nothing is divided by zero.
        setProperty(progress, static_cast<float>(i) / static_cast<float>(n));
        sendActionToListeners(process, i);
    }
    setProperty(progress, 1.0f);
    sendActionToListeners(end, -1);
    return count;
}

int KAFileCollection::scanFiles()
{
    clear();
    // Clearing comes first, so a root that is not an existing folder leaves an empty collection
    // rather than the previous scan.
    if (root_.getFullPathName().isEmpty() || !root_.isDirectory()) return -1;
    int count = 0;
    for (const auto& entry : juce::RangedDirectoryIterator(
             root_, true, "*", juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles,
             juce::File::FollowSymlinks::noCycles))
    {
        // count includes entries that insertFile then drops (wrong extension, too deep), so the
        // limit bounds the work of one scan, not the number of files listed.
        if (count == kMaxEntries)
        {
            debug() << "KAFileCollection::scanFiles: more than " << kMaxEntries << " entries below "
                    << toStd(root_.getFullPathName()) << ", the rest is not listed\n";
            break;
        }
        insertFile(entry.getFile());
        ++count;
    }
    return count;
}

void KAFileCollection::insertFile(const juce::File& file)
{
    const std::string fullName = toStd(file.getFullPathName());
    const bool isFolder = file.isDirectory();
    // Folders are always taken, even ones holding no matching file, so an empty folder still shows
    // in the tree.
    if (!isFolder && !hasExtension(file)) return;
    const std::string path = relativePath(fullName, !isFolder);
    // An empty path means the entry does not lie below the root.
    if (path.empty()) return;
    if (countParts(path) > Path::kMaxElements)
    {
        debug() << "KAFileCollection: " << fullName << " lies too deep to be listed\n";
        return;
    }
    const Path treePath(path.c_str());
    // Folders become bare nodes; files carry their full path as the node's KAFile value.
    if (isFolder)
        tree_.addNode(treePath);
    else
        tree_.addValue(treePath, KAFile(file.getFullPathName()));
}

void KAFileCollection::buildIndex()
{
    files_.clear();
    // Folder nodes hold an empty KAFile and are skipped, so numbers run over files only, in tree
    // order; files put in later by createFile stay unnumbered until this runs again.
    for (const auto& node : tree_)
        if (!node.getValue().isEmpty()) files_.push_back(node.getValue());
}

void KAFileCollection::clear()
{
    tree_.clear();
    files_.clear();
}

std::string KAFileCollection::relativePath(const std::string& fullName, bool stripExtension) const
{
    std::string root = toStd(root_.getFullPathName());
    std::string name = fullName;
    // A user folder whose first letter differs only in case still matches.
    static const std::string users = "/Users/";
    // Lowers only the first letter after "/Users/": root "/Users/Me/Lib" and name
    // "/Users/me/Lib/Pads/Warm.fxp" both become ".../me/...", giving "Pads/Warm".
    if (root.size() > users.size() && name.size() > users.size() &&
        root.compare(0, users.size(), users) == 0 && name.compare(0, users.size(), users) == 0)
    {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
        root[users.size()] = lower(root[users.size()]);
        name[users.size()] = lower(name[users.size()]);
    }

    std::string relative;
    if (root.empty())
        relative = name.empty() ? std::string() : name.substr(1);
    else if (name.size() > root.size() + 1 && name.compare(0, root.size(), root) == 0 &&
             (name[root.size()] == '/' || name[root.size()] == '\\'))
        relative = name.substr(root.size() + 1);
    else
        return {};

    // Backslashes turn into '/' so that paths from either separator style key the same tree nodes.
    std::replace(relative.begin(), relative.end(), '\\', '/');
    if (stripExtension)
    {
        const auto slash = relative.find_last_of('/');
        const auto dot = relative.find_last_of('.');
        // Only a dot in the last part counts: "Deep 1.5/Pad" is left whole and "Pad.v2.fxp"
        // becomes "Pad.v2".
        if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
            relative.erase(dot);
    }
    return relative;
}

std::string KAFileCollection::getRelativePathFromName(const std::string& fullName) const
{
    return relativePath(fullName, true);
}

juce::File KAFileCollection::fileForRelativePath(const std::string& relativePath) const
{
    // The path is joined as given, with no extension added, and isAChildOf checks once more that
    // the result lies below the root.
    if (!isSafeRelativePath(relativePath) || root_.getFullPathName().isEmpty()) return {};
    const juce::File file(root_.getFullPathName() + "/" + toJuce(relativePath));
    return file.isAChildOf(root_) ? file : juce::File();
}

juce::File KAFileCollection::createFile(const std::string& relativePathWithExtension)
{
    // Nothing is made on disk; a path that does not exist is no folder, so it enters the tree only
    // when it carries the extension, and files_ is unchanged until buildIndex.
    const juce::File file = fileForRelativePath(relativePathWithExtension);
    if (file != juce::File()) insertFile(file);
    return file;
}

juce::File KAFileCollection::getFileByPath(const std::string& relativePath) const
{
    // A longer path would be cut short and could name another entry.
    if (relativePath.empty() || countParts(relativePath) > Path::kMaxElements) return {};
    // Absent paths and folder nodes both end as an empty juce::File, since an empty KAFile's
    // getFile gives one.
    return tree_.findValue(Path(relativePath.c_str())).getFile();
}

int KAFileCollection::getFileIndexByPath(const std::string& relativePath) const
{
    // Nothing is numbered before buildIndex, so an empty list answers -1 at once.
    if (relativePath.empty() || files_.empty() || countParts(relativePath) > Path::kMaxElements)
        return -1;
    const auto* node = tree_.findNode(Path(relativePath.c_str()));
    if (node == nullptr || node->getValue().isEmpty()) return -1;
    const Text wanted = node->getValue().getFullPath();
    // The tree node holds no number, so the list is searched for the same full path; a file added
    // after the last buildIndex gives -1.
    for (std::size_t i = 0; i < files_.size(); ++i)
        if (files_[i].getFullPath() == wanted) return static_cast<int>(i);
    return -1;
}

juce::File KAFileCollection::getFileByIndex(int index) const
{
    if (index < 0 || index >= getFileCount()) return {};
    return files_[static_cast<std::size_t>(index)].getFile();
}

std::string KAFileCollection::getFilePathByIndex(int index) const
{
    if (index < 0 || index >= getFileCount()) return {};
    // The path is derived again from the full name, going through the same case and extension
    // rules as when it was inserted.
    return getRelativePathFromName(toStd(files_[static_cast<std::size_t>(index)].getFullPath()));
}

void KAFileCollection::sendActionToListeners(Symbol action, int index)
{
    // The -1 used for "begin" and "end" gives an empty file and passes index 0.
    const juce::File file = getFileByIndex(index);
    const int count = getFileCount();
    // A listener may remove itself, or others, while it is told.
    const std::vector<Listener*> listeners = listeners_;
    for (Listener* listener : listeners)
    {
        // A listener removed, or destroyed, by an earlier one has already left listeners_, so it
        // is skipped; one added twice is told twice.
        if (std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end()) continue;
        listener->handleCollectionAction(action, file, *this, index + 1, count);
    }
}

void KAFileCollection::processFileAtIndex(int index)
{
    static const Symbol process("process");
    if (index >= 0 && index < getFileCount()) sendActionToListeners(process, index);
}

void KAFileCollection::addListener(Listener* listener)
{
    if (listener == nullptr) return;
    // No duplicate check: adding a listener twice lists it twice on both sides, and each
    // removeListener call drops one occurrence.
    listeners_.push_back(listener);
    listener->collections_.push_back(this);
}

void KAFileCollection::removeListener(Listener* listener)
{
    const auto it = std::find(listeners_.begin(), listeners_.end(), listener);
    if (it == listeners_.end()) return;
    listeners_.erase(it);
    auto& mine = listener->collections_;
    const auto entry = std::find(mine.begin(), mine.end(), this);
    if (entry != mine.end()) mine.erase(entry);
}

std::shared_ptr<KAMenu> KAFileCollection::buildMenu(const Filter& filter) const
{
    auto root = std::make_shared<KAMenu>();
    std::vector<std::shared_ptr<KAMenu>> menus{root};
    // menus holds the chain of open sub-menus, root first; those deeper than the current node are
    // closed before it is placed.
    for (auto it = tree_.begin(); it != tree_.end(); ++it)
    {
        while (static_cast<int>(menus.size()) > it.getDepth()) menus.pop_back();
        const Text& name = it.getName().getText();
        const bool accepted = !filter || filter(it);
        if (it->hasChildren())
        {
            auto subMenu = std::make_shared<KAMenu>(it.getName());
            // A rejected folder's sub-menu is still pushed but never attached, so its children
            // land in a menu nobody sees.
            if (accepted) menus.back()->addSubMenu(subMenu);
            menus.push_back(subMenu);
        }
        else if (accepted)
        {
            const std::string itemName = toStd(name);
            // A leaf without a file is an empty folder and becomes a disabled item.
            menus.back()->addItem(itemName, !it->getValue().isEmpty(), false);
            // The name already lost the file's extension; any dot left belongs to the name.
            menus.back()->getItem(itemName)->stripsExtension = false;
        }
    }
    return root;
}

std::shared_ptr<KAMenu> KAFileCollection::buildMenu() const
{
    return buildMenu(Filter());
}

bool isSafeRelativePath(const std::string& relativePath)
{
    if (relativePath.empty() || relativePath.front() == '/' || relativePath.front() == '\\')
        return false;
    // Any second character ':' is refused, so "a:b" fails as well as "C:".
    if (relativePath.size() >= 2 && relativePath[1] == ':') return false; // a drive letter
    for (const char c : relativePath)
    {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F || c == '\\') return false;
    }
    std::size_t start = 0;
    // An empty part, from a trailing, doubled or leading slash, fails: "Pads/" and "a//b" are
    // refused, as is "Pads/../x" at its "..".
    while (start <= relativePath.size())
    {
        const auto slash = relativePath.find('/', start);
        const std::string part = relativePath.substr(
            start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part.empty() || part == "." || part == "..") return false;
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return true;
}

juce::File getFileLocationForKind(int kind, const std::string& makerName,
                                  const std::string& appName)
{
    const juce::File base = ka::userApplicationDataFolder().getChildFile(toJuce(makerName));
    // The maker's folder is made first so that each kind's folder has a parent; the second test
    // covers a creation that reports success without leaving a folder.
    if (!base.isDirectory() && !base.createDirectory().wasOk()) return {};
    if (!base.isDirectory()) return {};

    juce::String sub;
    switch (kind)
    {
    case 0:
    case 3:
        sub = toJuce(appName);
        break;
    case 1:
        sub = "Scales";
        break;
    case 2:
        sub = toJuce(appName) + "/Samples";
        break;
    case 4:
    case 5:
        sub = "Audio/Presets/" + toJuce(makerName) + "/" + toJuce(appName);
        break;
    default:
        // Unknown kinds stop at the maker's folder and make nothing more.
        return base;
    }
    const juce::File folder = base.getChildFile(sub);
    if (!folder.isDirectory() && !folder.createDirectory().wasOk()) return {};
    return folder.isDirectory() ? folder : juce::File();
}

} // namespace ka
