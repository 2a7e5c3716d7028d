// KAAppBorder: the component between the editor window and the application view. It fits the
// largest whole-unit rectangle of the grid's proportions into its own size, centres the view
// there, hands the grid unit to the view's look-and-feel and draws the background around it.
// KABoundsConstrainer: the editor sizes that the corner handle may produce.
#pragma once

#include "core/Geometry.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

class KAAppView;

// Sizes are limited to at least 480 x 360 and, once a grid is set, follow the grid's proportions.
// While zoomable, sizes of 800 pixels high or wider than the grid's width at that height may take
// any proportions (the border centres the view). The maths is done in integers from the grid's
// width and height: a rounded aspect ratio would lose a pixel at sizes that fit the grid exactly.
class KABoundsConstrainer : public juce::ComponentBoundsConstrainer
{
public:
    static constexpr int kMinimumWidth = 480;
    static constexpr int kMinimumHeight = 360;
    static constexpr int kMaximumSize = 0x3FFFFFFF;
    // The height from which a zoomable editor may take any proportions.
    static constexpr int kZoomHeight = 800;

    KABoundsConstrainer();

    // The grid whose proportions sizes keep; 0 or less in either direction means none.
    void setGridUnits(int width, int height);
    void setZoomable(bool zoomable) { zoomable_ = zoomable; }
    bool isZoomable() const { return zoomable_; }

    // Changes the proposed width and height only; the position stays.
    void checkBounds(juce::Rectangle<int>& bounds, const juce::Rectangle<int>& previousBounds,
                     const juce::Rectangle<int>& limits, bool isStretchingTop,
                     bool isStretchingLeft, bool isStretchingBottom,
                     bool isStretchingRight) override;
    // The size checkBounds makes of a proposed one.
    juce::Point<int> constrainSize(int width, int height) const;

    // Runs when a drag of the corner handle starts, before its first size: the owner sets the
    // limits for the screen the window is on now.
    std::function<void()> onResizeStart;
    void resizeStart() override;

private:
    int gridWidth_ = 0;
    int gridHeight_ = 0;
    bool zoomable_ = true;
};

class KAAppBorder : public juce::Component
{
public:
    static constexpr int kResizerSize = 16;
    // The grid a border starts with: the product's panel.
    static constexpr int kDefaultGridWidth = 19;
    static constexpr int kDefaultGridHeight = 13;

    // The view is not owned and not added to the border: the editor adds both to itself, the
    // view in front, at the same origin. A null view is allowed (nothing is laid out).
    explicit KAAppBorder(KAAppView* view);
    ~KAAppBorder() override;

    // The grid in units; values below 1 are refused.
    void setGridUnits(int width, int height);
    int getGridWidth() const { return gridWidth_; }
    int getGridHeight() const { return gridHeight_; }
    void setZoomable(bool zoomable) { constrainer_.setZoomable(zoomable); }
    // A corner handle that resizes the target within the constrainer's rules.
    void makeResizer(juce::Component* target);
    juce::ResizableCornerComponent* getResizer() const { return resizer_.get(); }
    KABoundsConstrainer& getConstrainer() { return constrainer_; }

    // The view's rectangle for the border's current size (see resized); sets the look-and-feel's
    // grid unit unless the border is smaller than one unit. (0, 0, 64, 64) when it is.
    KARect getContentRect(int proposedUnit);
    // Border height divided by the grid height.
    int getGridUnitSize() const;
    const KARect& getStoredContentRect() const { return contentRect_; }
    // How often the background image was made (a resize to the same size makes none).
    int getBackgroundImageCount() const { return backgroundImageCount_; }

    void resized() override;
    void paint(juce::Graphics& g) override;

private:
    KAAppView* view_;
    std::unique_ptr<juce::ResizableCornerComponent> resizer_;
    KABoundsConstrainer constrainer_;
    int gridWidth_ = kDefaultGridWidth;
    int gridHeight_ = kDefaultGridHeight;
    KARect contentRect_;
    KARect backgroundBounds_;
    int backgroundImageCount_ = 0;
};
