// KAMenu: the model of a pop-up menu, a named tree of items and sub-menus, numbered in display
// order, that answers afterwards which item a chosen number stands for.
#pragma once

#include "core/Symbol.h"
#include "core/Text.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace juce
{
class PopupMenu;
}

// A menu of items, separators and sub-menus. Items are numbered 1, 2, 3 ... in display order,
// depth first through the sub-menus (separators and sub-menus get no number), and each number
// maps to the item's full name: the names of its enclosing sub-menus and its own, joined by "/".
// Sub-menus are shared, not copied: adding a menu to another makes its node tree a child.
//
// Built, shown and read on the user-interface thread only. Turning the tree into a
// juce::PopupMenu (getJuceMenu, Node::makeJuceMenu) lives apart, in the code that links JUCE's
// GUI modules.
class KAMenu
{
public:
    // The name of a separator.
    static const std::string kSeparator;
    // The full name of a number that names no item.
    static const std::string kNullItem;

    // Orders child names by the system's text collation.
    struct NameOrder
    {
        bool operator()(const std::string& a, const std::string& b) const;
    };

    // One entry of the tree: an item (or separator, by its name) while its order list is empty,
    // a sub-menu otherwise.
    class Node
    {
    public:
        using ChildMap = std::map<std::string, std::shared_ptr<Node>, NameOrder>;

        // The child of that name; empty when absent.
        std::shared_ptr<Node> getChild(const std::string& name) const;
        // Empties the children and the order list and drops the pop-up; number, display text and
        // flags stay.
        void clear();
        // Numbers the items below (or this item) from first on; returns the next free number.
        int renumberItems(int first);
        // start plus the number of distinct items below (each child name counted once).
        int countItems(int start) const;
        // Stores each item's full name (prefix, then the names on the way) at its number.
        void buildFullNameIndex(std::vector<std::string>& table, const std::string& prefix) const;
        // Adds this node, named name, to target: the root's children go into target itself.
        void makeJuceMenu(const std::string& name, const std::shared_ptr<juce::PopupMenu>& target,
                          bool root);

        bool isLeaf() const { return order.empty(); }
        // Whether the tree below this node holds the node other (or is it).
        bool contains(const Node* other) const;

        // One entry per distinct child name, in collated order.
        ChildMap children;
        // The child names in the order they were added, repeats kept.
        std::vector<std::string> order;
        // Shown before the item's text.
        ka::Text displayText;
        // The sub-menu made by the last makeJuceMenu.
        std::shared_ptr<juce::PopupMenu> popup;
        int itemNumber = 0;
        bool enabled = true;
        bool ticked = false;
        // Whether the pop-up shows the name without its extension (the part after the last '.',
        // when something follows that dot). Items made from file names that already lost their
        // extension keep every dot.
        bool stripsExtension = true;
    };

    KAMenu();
    explicit KAMenu(ka::Symbol name);

    ka::Symbol getName() const { return name_; }
    ka::Symbol getInstigator() const { return instigator_; }
    void setInstigator(ka::Symbol widgetName) { instigator_ = widgetName; }
    const std::shared_ptr<Node>& getRoot() const { return root_; }

    // A new item under the root, replacing a child of that name; the name is appended to the
    // display order.
    void addItem(const std::string& name, bool enabled = true, bool ticked = false);
    void addSeparator();
    // The sub-menu's root node becomes a child under the sub-menu's name, or the given one.
    // Refused (with a message) when the sub-menu holds this menu, which would make a cycle.
    void addSubMenu(const std::shared_ptr<KAMenu>& subMenu);
    void addSubMenu(const std::shared_ptr<KAMenu>& subMenu, const std::string& name);
    // Every child of the other menu's root, in collated order, each name once, becomes a child
    // of this root under the same name and is appended to the display order.
    void appendMenu(const std::shared_ptr<KAMenu>& other);
    // The root's child of that name (top level only); empty when absent.
    std::shared_ptr<Node> getItem(const std::string& name) const;
    // Empties the tree and the full-name table.
    void clear();

    // Numbers the items and rebuilds the full-name table.
    void buildIndex();
    bool isIndexBuilt() const { return indexBuilt_; }
    // The full name of item number n (building the index first when it never was); kNullItem
    // for a number that no item had.
    std::string getItemFullName(int itemNumber);

    // Numbers the items, then a new pop-up menu of the tree.
    std::shared_ptr<juce::PopupMenu> getJuceMenu();

    // The text an item's pop-up entry shows: its display text, then its name after the last
    // '/', without the extension when the node strips it.
    static std::string shownText(const Node& node, const std::string& name);

private:
    void addChild(const std::string& name, const std::shared_ptr<Node>& node);

    ka::Symbol name_;
    ka::Symbol instigator_;
    std::shared_ptr<Node> root_;
    bool indexBuilt_ = false;
    std::vector<std::string> fullNames_;
};
