// The widget base that every control and view of the editor shares: attributes in a property
// set, a name within its container, the model property it edits, its place on the grid and the
// listeners that hear what the user did. KAWidgetContainer keeps named children and finds any
// widget of its tree by name.
#pragma once

#include "core/Geometry.h"
#include "core/PropertySet.h"
#include "core/TextUtils.h"

#include <map>
#include <vector>

namespace juce
{
class Component;
}
class KALookAndFeel;
class KARootView;
class KASignal;
class KAWidgetContainer;

class KAWidget : public KAPropertySet, public KAPropertyListener
{
public:
    // Receives the actions widgets send: "change_property", "begin_gesture", "end_gesture",
    // "click" and "show_menu".
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void onWidgetAction(KAWidget* sender, ka::Symbol action, ka::Symbol target,
                                    const KAProperty& value) = 0;
    };

    // The parent is the container the widget is made for; it gives the look-and-feel before
    // the widget is added anywhere. It may be null (a widget outside any tree).
    explicit KAWidget(KAWidgetContainer* parent);
    ~KAWidget() override;
    KAWidget(const KAWidget&) = delete;
    KAWidget& operator=(const KAWidget&) = delete;

    virtual bool isContainer() const { return false; }
    // Null for a plain widget; containers search their tree.
    virtual KAWidget* getWidget(ka::Symbol name);
    // Widgets that show engine signals override this; the base ignores the signal.
    virtual void viewSignal(ka::Symbol viewProperty, const KASignal& signal, int frames,
                            int voices);
    // How far above the widget its label sits, in label heights.
    virtual float getLabelOffsetFactor() const { return 1.0f; }
    // Sets the component's bounds to the rectangle's values, each truncated toward zero.
    // Widgets with parts override it to lay them out.
    virtual void resizeWidget(const KARect& bounds, int gridUnit);

    // Repaints the whole component, whatever changed.
    void handlePropertyChange(ka::Symbol property, const KAProperty& value) override;

    // Appends a listener (not owned); a listener added twice hears every action twice.
    void addListener(Listener* listener);
    // Removes every entry of the listener.
    void removeListener(Listener* listener);
    // Tells every listener, in order, on this thread. The list is copied first, so listeners
    // may add or remove listeners (one removed is not called afterwards, one added is first
    // called on the next action); if a listener destroys this widget the walk stops.
    void sendAction(ka::Symbol action, ka::Symbol target, const KAProperty& value);

    // Bounds of the component within its parent component; all zero without a component.
    KARect getWidgetBounds() const;
    // (0, 0, width, height) of the component.
    KARect getWidgetLocalBounds() const;
    // The bounds moved by the top-left of every enclosing container up to the top one.
    KARect getWidgetWindowBounds() const;
    // The bounds of the root view's component; all zero when the widget has no root view.
    KARect getRootViewBounds() const;
    void setWidgetVisible(bool visible);

    void setGridBounds(const KARect& bounds) { gridBounds_ = bounds; }
    const KARect& getGridBounds() const { return gridBounds_; }
    KARect& getGridBounds() { return gridBounds_; }
    void setGridUnit(int unit) { gridUnit_ = unit; }
    int getGridUnit() const { return gridUnit_; }
    void setSizeFactor(float factor) { sizeFactor_ = factor; }
    float getSizeFactor() const { return sizeFactor_; }
    void setLayoutOrderFlag(bool flag) { layoutOrderFlag_ = flag; }
    bool getLayoutOrderFlag() const { return layoutOrderFlag_; }

    ka::Symbol getName() const { return name_; }
    void setTargetProperty(ka::Symbol target) { targetProperty_ = target; }
    ka::Symbol getTargetProperty() const { return targetProperty_; }

    KAWidgetContainer* getParent() const { return parent_; }
    juce::Component* getComponent() const { return component_; }

    // The root view of the container this widget belongs to (or was made for); null outside
    // any tree.
    KARootView* getRootView() const;
    // The editor's look-and-feel through the root view; null outside any tree. Widgets read
    // their scheme colours from it in their constructors.
    KALookAndFeel* getKALookAndFeel() const;

protected:
    // Concrete widgets call this in their constructors with their own component half. It also
    // gives the component the editor's look-and-feel, so that JUCE's own lookups agree.
    void setComponent(juce::Component* component);

private:
    friend class KAWidgetContainer;
    // Moves the widget under another container (or none), keeping the containers' records.
    void attachTo(KAWidgetContainer* parent);

    std::vector<Listener*> listeners_;
    juce::Component* component_ = nullptr;
    KAWidgetContainer* parent_ = nullptr;
    ka::Symbol name_;
    ka::Symbol targetProperty_;
    float sizeFactor_ = 1.0f;
    KARect gridBounds_;
    int gridUnit_ = 0;
    bool layoutOrderFlag_ = false;
    ka::detail::DestructionWatch* watches_ = nullptr;
};

// A widget with named children (not owned: the view that makes the widgets deletes them).
class KAWidgetContainer : public KAWidget
{
public:
    using ChildMap = std::map<ka::Symbol, KAWidget*>;

    // The top container of a tree passes itself as parent (or null, which means itself) and
    // its own root view.
    KAWidgetContainer(KAWidgetContainer* parent, KARootView* rootView);
    // Leaves every widget that still names this container as parent without one.
    ~KAWidgetContainer() override;

    bool isContainer() const override { return true; }
    // A direct child of that name, else the first match of the nested containers in name
    // order, depth first; null when no widget of the tree has the name.
    KAWidget* getWidget(ka::Symbol name) override;

    // Makes this container w's parent and, when w is a container, gives w (and the containers
    // below it) this root view. An empty name is replaced by the next generated letter name;
    // a name already in use leaves w unregistered under its old name and dumps the symbol table
    // with its audit to standard output. w's component, if any, becomes a child component of
    // this container's component. A container cannot be added to itself or below itself.
    void addWidget(KAWidget* w, ka::Symbol name);
    // Registers a child again under another name; nothing when w is not a child.
    void renameWidget(KAWidget* w, ka::Symbol newName);

    KARootView* getContainerRootView() const { return rootView_; }
    void setRootView(KARootView* rootView);
    const ChildMap& getChildren() const { return children_; }

private:
    friend class KAWidget;
    // True when this container is w or lies below w.
    bool isSelfOrBelow(const KAWidget* w) const;
    void forgetChild(KAWidget* w);

    KARootView* rootView_ = nullptr;
    ChildMap children_;
    ka::textUtils::LetterNamer nameGenerator_;
    // Every widget that names this container as its parent, registered or not.
    std::vector<KAWidget*> attached_;
};
