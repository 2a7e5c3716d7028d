// ka::ResourceMap: a tree of values addressed by symbol paths, its children kept in a given order,
// walked depth first.
#pragma once

#include "core/Path.h"
#include "core/Symbol.h"

#include <map>
#include <memory>
#include <vector>

namespace ka
{

// A tree whose nodes each hold a value (V, default-made when none was stored) and children keyed
// by symbol, ordered by Compare. Values are reached by ka::Path; the root itself holds no value
// that paths reach.
template <typename V, typename Compare>
class ResourceMap
{
public:
    // One node of the tree: a value and its ordered children.
    class Node
    {
    public:
        using ChildMap = std::map<Symbol, std::unique_ptr<Node>, Compare>;

        const V& getValue() const { return value_; }
        void setValue(const V& value) { value_ = value; }
        const ChildMap& getChildren() const { return children_; }
        bool hasChildren() const { return !children_.empty(); }
        Node* getChild(Symbol name) const
        {
            const auto it = children_.find(name);
            return it != children_.end() ? it->second.get() : nullptr;
        }
        // The child of that name, made when missing.
        Node* addChild(Symbol name)
        {
            auto& slot = children_[name];
            if (slot == nullptr) slot.reset(new Node());
            return slot.get();
        }
        void clear()
        {
            children_.clear();
            value_ = V();
        }

    private:
        V value_{};
        ChildMap children_;
    };

    // Walks the tree depth first in pre-order, from the root's first child.
    class const_iterator
    {
    public:
        const_iterator() = default;
        explicit const_iterator(const Node& root)
        {
            if (root.hasChildren())
                stack_.push_back({root.getChildren().begin(), root.getChildren().end()});
        }

        const Node& operator*() const { return *stack_.back().it->second; }
        const Node* operator->() const { return stack_.back().it->second.get(); }
        // The node's key in its parent.
        Symbol getName() const { return stack_.back().it->first; }
        // 1 for the root's children, 2 for theirs, and so on.
        int getDepth() const { return static_cast<int>(stack_.size()); }
        // The names from the root's child down to this node.
        Path getPath() const
        {
            Path path;
            for (const auto& level : stack_) path.addSymbol(level.it->first);
            return path;
        }

        const_iterator& operator++()
        {
            const Node& node = **this;
            if (node.hasChildren())
            {
                stack_.push_back({node.getChildren().begin(), node.getChildren().end()});
                return *this;
            }
            ++stack_.back().it;
            while (stack_.back().it == stack_.back().end)
            {
                stack_.pop_back();
                if (stack_.empty()) break;
                ++stack_.back().it;
            }
            return *this;
        }

        bool operator==(const const_iterator& other) const
        {
            if (stack_.empty() || other.stack_.empty())
                return stack_.empty() == other.stack_.empty();
            return stack_.back().it == other.stack_.back().it;
        }
        bool operator!=(const const_iterator& other) const { return !(*this == other); }

    private:
        struct Level
        {
            typename Node::ChildMap::const_iterator it, end;
        };
        std::vector<Level> stack_;
    };

    ResourceMap() = default;

    // The node at the path; null when any part is missing.
    const Node* findNode(const Path& path) const
    {
        const Node* node = &root_;
        for (Symbol name : path)
        {
            node = node->getChild(name);
            if (node == nullptr) return nullptr;
        }
        return node != &root_ ? node : nullptr;
    }
    // The value at the path; a default-made value when absent.
    V findValue(const Path& path) const
    {
        const Node* node = findNode(path);
        return node != nullptr ? node->getValue() : V();
    }
    // The node at the path, made with every missing node on the way.
    Node* addNode(const Path& path)
    {
        Node* node = &root_;
        for (Symbol name : path) node = node->addChild(name);
        return node;
    }
    // Stores the value at the path, making the nodes on the way.
    void addValue(const Path& path, const V& value)
    {
        Node* node = addNode(path);
        if (node != &root_) node->setValue(value);
    }
    void clear() { root_.clear(); }

    const Node& getRoot() const { return root_; }
    const_iterator begin() const { return const_iterator(root_); }
    const_iterator end() const { return const_iterator(); }

private:
    Node root_;
};

} // namespace ka
