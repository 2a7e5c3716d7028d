// The menu tree: adding items and sub-menus, numbering, full names and the text items show.
#include "core/Menu.h"

#include "core/TextStream.h"
#include "core/TextUtils.h"

#include <algorithm>

const std::string KAMenu::kSeparator = "---";
const std::string KAMenu::kNullItem = "<null>";

bool KAMenu::NameOrder::operator()(const std::string& a, const std::string& b) const
{
    // children is sorted by this, so loops over children follow collated order and not the order
    // in which names were added.
    return ka::textUtils::collate(ka::Text(a.data(), static_cast<int>(a.size())),
                                  ka::Text(b.data(), static_cast<int>(b.size())));
}

std::shared_ptr<KAMenu::Node> KAMenu::Node::getChild(const std::string& name) const
{
    const auto it = children.find(name);
    return it != children.end() ? it->second : nullptr;
}

void KAMenu::Node::clear()
{
    children.clear();
    order.clear();
    popup.reset();
}

int KAMenu::Node::renumberItems(int first)
{
    if (isLeaf())
    {
        itemNumber = first;
        return first + 1;
    }
    int n = first;
    // Walks order, not children, so numbers follow display order. A name added twice is numbered
    // twice and keeps the later number: with order a, b, a, a ends as 3 and number 1 goes to no
    // item.
    for (const std::string& name : order)
    {
        if (name == kSeparator) continue;
        if (const auto child = getChild(name)) n = child->renumberItems(n);
    }
    return n;
}

int KAMenu::Node::countItems(int start) const
{
    // Unlike renumberItems, this walks children, so a repeated name counts once.
    if (isLeaf()) return start + 1;
    int n = start;
    for (const auto& [name, child] : children)
        if (name != kSeparator) n = child->countItems(n);
    return n;
}

void KAMenu::Node::buildFullNameIndex(std::vector<std::string>& table,
                                      const std::string& prefix) const
{
    if (isLeaf())
    {
        // Separators are never renumbered, so they keep itemNumber 0 and write to slot 0, which
        // getItemFullName never reads.
        if (itemNumber < 0) return;
        const auto slot = static_cast<std::size_t>(itemNumber);
        // The table grows on demand. Slots that no leaf fills stay empty strings, so such numbers
        // read as "" and not as kNullItem.
        if (slot >= table.size()) table.resize(slot + 1);
        table[slot] = prefix;
        return;
    }
    for (const std::string& name : order)
        if (const auto child = getChild(name))
            child->buildFullNameIndex(table, prefix.empty() ? name : prefix + "/" + name);
}

bool KAMenu::Node::contains(const Node* other) const
{
    // Compares by identity, so a node shared by two branches is allowed; only a path back to other
    // counts.
    if (this == other) return true;
    for (const auto& entry : children)
        if (entry.second->contains(other)) return true;
    return false;
}

KAMenu::KAMenu() : root_(std::make_shared<Node>()) {}

KAMenu::KAMenu(ka::Symbol name) : name_(name), root_(std::make_shared<Node>()) {}

void KAMenu::addChild(const std::string& name, const std::shared_ptr<Node>& node)
{
    // Replacing a child still appends its name again, which is how order gains repeats.
    root_->children[name] = node;
    root_->order.push_back(name);
}

void KAMenu::addItem(const std::string& name, bool enabled, bool ticked)
{
    auto leaf = std::make_shared<Node>();
    leaf->enabled = enabled;
    leaf->ticked = ticked;
    addChild(name, leaf);
}

void KAMenu::addSeparator()
{
    // Every separator has the same name, so each one replaces the previous node in children while
    // order keeps one entry per call.
    addItem(kSeparator, true, false);
}

void KAMenu::addSubMenu(const std::shared_ptr<KAMenu>& subMenu)
{
    if (subMenu == nullptr) return;
    const ka::Text& name = subMenu->getName().getText();
    addSubMenu(subMenu,
               std::string(name.getText(), static_cast<std::size_t>(name.lengthInBytes())));
}

void KAMenu::addSubMenu(const std::shared_ptr<KAMenu>& subMenu, const std::string& name)
{
    if (subMenu == nullptr) return;
    // Without this check, a menu inside itself would make renumberItems, countItems and contains
    // recurse without end.
    if (subMenu->root_->contains(root_.get()))
    {
        debug() << "KAMenu::addSubMenu: a menu cannot hold itself!\n";
        return;
    }
    addChild(name, subMenu->root_);
}

void KAMenu::appendMenu(const std::shared_ptr<KAMenu>& other)
{
    if (other == nullptr) return;
    // Copied first: the other menu may be this one.
    const Node::ChildMap entries = other->root_->children;
    for (const auto& [name, node] : entries)
    {
        if (node->contains(root_.get()))
        {
            debug() << "KAMenu::appendMenu: a menu cannot hold itself!\n";
            continue;
        }
        addChild(name, node);
    }
}

std::shared_ptr<KAMenu::Node> KAMenu::getItem(const std::string& name) const
{
    return root_->getChild(name);
}

void KAMenu::clear()
{
    root_->clear();
    fullNames_.clear();
}

void KAMenu::buildIndex()
{
    // Counting starts at 1, so number 0 names no item.
    root_->renumberItems(1);
    fullNames_.clear();
    root_->buildFullNameIndex(fullNames_, std::string());
    indexBuilt_ = true;
}

std::string KAMenu::getItemFullName(int itemNumber)
{
    // The index is built once. clear() empties the table but leaves indexBuilt_ set, so numbers
    // answer kNullItem until buildIndex runs again.
    if (!indexBuilt_) buildIndex();
    if (itemNumber < 1 || static_cast<std::size_t>(itemNumber) >= fullNames_.size())
        return kNullItem;
    return fullNames_[static_cast<std::size_t>(itemNumber)];
}

std::string KAMenu::shownText(const Node& node, const std::string& name)
{
    // "Presets/bass.fxp" gives "bass.fxp", and with stripping "bass".
    std::string text =
        name.substr(name.find_last_of('/') == std::string::npos ? 0 : name.find_last_of('/') + 1);
    if (node.stripsExtension)
    {
        const auto dot = text.find_last_of('.');
        // A trailing dot is kept ("v1." stays as it is), but a leading one empties the text:
        // ".cfg" becomes "".
        if (dot != std::string::npos && dot + 1 < text.size()) text.erase(dot);
    }
    const ka::Text& prefix = node.displayText;
    return std::string(prefix.getText(), static_cast<std::size_t>(prefix.lengthInBytes())) + text;
}
