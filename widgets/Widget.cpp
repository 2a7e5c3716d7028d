// The widget base and the container: names, listeners, geometry queries and the tree's records.
#include "widgets/Widget.h"

#include "core/SymbolTable.h"
#include "core/TextStream.h"
#include "widgets/LookAndFeel.h"
#include "widgets/RootView.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <sstream>

KARect KARootView::getRootBounds()
{
    const juce::Component* c = getRootComponent();
    if (c == nullptr) return {};
    return KARect(static_cast<float>(c->getX()), static_cast<float>(c->getY()),
                  static_cast<float>(c->getWidth()), static_cast<float>(c->getHeight()));
}

// KAWidget

// The property-set half is built first, so the listener half can register with it.
KAWidget::KAWidget(KAWidgetContainer* parent)
    : KAPropertyListener(static_cast<KAPropertySet*>(this))
{
    attachTo(parent);
}

KAWidget::~KAWidget()
{
    ka::detail::DestructionWatch::markAll(watches_);
    attachTo(nullptr);
}

KAWidget* KAWidget::getWidget(ka::Symbol)
{
    return nullptr;
}

void KAWidget::viewSignal(ka::Symbol, const KASignal&, int, int) {}

void KAWidget::resizeWidget(const KARect& bounds, int)
{
    if (component_ == nullptr) return;
    // Truncation toward zero, as the view computes the rectangle from grid units.
    component_->setBounds(static_cast<int>(bounds.x), static_cast<int>(bounds.y),
                          static_cast<int>(bounds.z), static_cast<int>(bounds.w));
}

void KAWidget::handlePropertyChange(ka::Symbol, const KAProperty&)
{
    if (component_ != nullptr) component_->repaint();
}

void KAWidget::addListener(Listener* listener)
{
    listeners_.push_back(listener);
}

void KAWidget::removeListener(Listener* listener)
{
    listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
}

void KAWidget::sendAction(ka::Symbol action, ka::Symbol target, const KAProperty& value)
{
    if (listeners_.empty()) return;
    // A listener may change the list or delete this widget (a view rebuilt in answer to a
    // command): walk a copy, and stop once the widget is gone.
    const std::vector<Listener*> snapshot = listeners_;
    ka::detail::DestructionWatch watch(watches_);
    for (Listener* l : snapshot)
    {
        // A listener removed by an earlier one may already be gone.
        if (l == nullptr || std::find(listeners_.begin(), listeners_.end(), l) == listeners_.end())
            continue;
        l->onWidgetAction(this, action, target, value);
        if (watch.objectDestroyed()) return;
    }
}

KARect KAWidget::getWidgetBounds() const
{
    if (component_ == nullptr) return {};
    return KARect(static_cast<float>(component_->getX()), static_cast<float>(component_->getY()),
                  static_cast<float>(component_->getWidth()),
                  static_cast<float>(component_->getHeight()));
}

KARect KAWidget::getWidgetLocalBounds() const
{
    if (component_ == nullptr) return {};
    return KARect(0.0f, 0.0f, static_cast<float>(component_->getWidth()),
                  static_cast<float>(component_->getHeight()));
}

KARect KAWidget::getWidgetWindowBounds() const
{
    KARect r = getWidgetBounds();
    // Up to and including the first container that is its own parent; a chain that ends in
    // null ends the walk there. The depth limit guards against a cycle made some other way.
    const KAWidget* w = this;
    for (int depth = 0; depth < 1000; ++depth)
    {
        const KAWidgetContainer* p = w->parent_;
        if (p == nullptr || p == w) break;
        const KARect pb = p->getWidgetBounds();
        r.x += pb.x;
        r.y += pb.y;
        w = p;
    }
    return r;
}

KARect KAWidget::getRootViewBounds() const
{
    KARootView* root = getRootView();
    return root != nullptr ? root->getRootBounds() : KARect();
}

void KAWidget::setWidgetVisible(bool visible)
{
    if (component_ != nullptr) component_->setVisible(visible);
}

KARootView* KAWidget::getRootView() const
{
    if (isContainer())
    {
        if (KARootView* own = static_cast<const KAWidgetContainer*>(this)->getContainerRootView())
            return own;
    }
    return parent_ != nullptr ? parent_->getContainerRootView() : nullptr;
}

KALookAndFeel* KAWidget::getKALookAndFeel() const
{
    KARootView* root = getRootView();
    return root != nullptr ? &root->getRootLookAndFeel() : nullptr;
}

void KAWidget::setComponent(juce::Component* component)
{
    component_ = component;
    if (component_ == nullptr) return;
    if (KALookAndFeel* lf = getKALookAndFeel()) component_->setLookAndFeel(lf);
}

void KAWidget::attachTo(KAWidgetContainer* parent)
{
    if (parent_ == parent) return;
    if (parent_ != nullptr && parent_ != this) parent_->forgetChild(this);
    parent_ = parent;
    if (parent_ != nullptr && parent_ != this) parent_->attached_.push_back(this);
}

// KAWidgetContainer

KAWidgetContainer::KAWidgetContainer(KAWidgetContainer* parent, KARootView* rootView)
    : KAWidget(parent == this ? nullptr : parent), rootView_(rootView)
{
    // The top container of a tree is its own parent.
    if (parent == nullptr || parent == this) attachTo(this);
}

KAWidgetContainer::~KAWidgetContainer()
{
    // Widgets that outlive their container (the view deletes them in its own order) must not
    // reach back into it.
    const std::vector<KAWidget*> attached = attached_;
    for (KAWidget* w : attached)
        if (w->parent_ == this) w->parent_ = nullptr;
    attached_.clear();
    children_.clear();
}

KAWidget* KAWidgetContainer::getWidget(ka::Symbol name)
{
    auto it = children_.find(name);
    if (it != children_.end()) return it->second;
    for (auto& [childName, child] : children_)
    {
        if (child == this || !child->isContainer()) continue;
        if (KAWidget* found = child->getWidget(name)) return found;
    }
    return nullptr;
}

bool KAWidgetContainer::isSelfOrBelow(const KAWidget* w) const
{
    const KAWidget* p = this;
    for (int depth = 0; depth < 1000 && p != nullptr; ++depth)
    {
        if (p == w) return true;
        const KAWidget* up = p->getParent();
        if (up == p) break;
        p = up;
    }
    return false;
}

void KAWidgetContainer::setRootView(KARootView* rootView)
{
    rootView_ = rootView;
    // Containers below take the same root, so that every widget of the tree agrees.
    for (auto& [name, child] : children_)
        if (child != this && child->isContainer())
            static_cast<KAWidgetContainer*>(child)->setRootView(rootView);
}

void KAWidgetContainer::addWidget(KAWidget* w, ka::Symbol name)
{
    if (w == nullptr) return;
    if (w->isContainer() && isSelfOrBelow(w))
    {
        debug() << "KAWidgetContainer::addWidget: a container cannot be added to itself or below "
                   "itself\n";
        return;
    }

    // Leave the previous container's map before joining this one.
    if (w->parent_ != this && w->parent_ != nullptr && w->parent_ != w) w->parent_->forgetChild(w);
    w->attachTo(this);
    if (w->isContainer()) static_cast<KAWidgetContainer*>(w)->setRootView(rootView_);

    if (name.isEmpty()) name = ka::Symbol(nameGenerator_.nextName());

    if (children_.count(name) != 0 && children_[name] != w)
    {
        // A second widget under a taken name is a bug of the view that made it: say so, with the
        // symbol table that resolved the name, on the debug stream (standard output belongs to
        // the host).
        std::ostringstream table;
        ka::theSymbolTable().dump(table);
        ka::theSymbolTable().audit(table);
        debug() << "KAWidgetContainer::addWidget: the name "
                << std::string(name.getText().getText(), name.getText().lengthInBytes())
                << " is taken by another widget\n"
                << table.str().c_str();
    }
    else
    {
        children_[name] = w;
        w->name_ = name;
    }

    juce::Component* own = getComponent();
    juce::Component* child = w->getComponent();
    if (own != nullptr && child != nullptr && own != child) own->addChildComponent(child);
}

void KAWidgetContainer::renameWidget(KAWidget* w, ka::Symbol newName)
{
    for (auto it = children_.begin(); it != children_.end(); ++it)
    {
        if (it->second == w)
        {
            children_.erase(it);
            addWidget(w, newName);
            return;
        }
    }
}

void KAWidgetContainer::forgetChild(KAWidget* w)
{
    for (auto it = children_.begin(); it != children_.end();)
        it = (it->second == w) ? children_.erase(it) : std::next(it);
    attached_.erase(std::remove(attached_.begin(), attached_.end(), w), attached_.end());
}
