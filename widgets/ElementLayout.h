// KAElementLayout: a row, a column or two rows of equal elements inside a rectangle, and the
// element under a point. The multi-button, the multi-slider and the step display place their
// elements with it.
#pragma once

#include "core/Geometry.h"

// Places elementCount equal elements in the bounds and answers where each one lies. Positions
// are relative to the bounds' top-left corner (the owning widget's local coordinates). Every
// setter lays the elements out again.
class KAElementLayout
{
public:
    enum Orientation
    {
        kRow = 0,
        kColumn = 1,
        kTwoRows = 2
    };
    enum Flags
    {
        kOddSizes = 1,   // sizes become odd, so that a centre line falls on a pixel
        kSquare = 2,     // elements as wide as they are high
        kSharedEdges = 8 // elements one pixel larger than their spacing: neighbours share an edge
    };

    KAElementLayout();

    void setBounds(const KARect& bounds);
    // Fewer than one element counts as one.
    void setElementCount(int count);
    void setOrientation(int orientation);
    void setFlags(int flags);
    void setMargin(float margin);
    // Kept for the owner; the layout does not use it.
    void setScale(float scale);

    // Works out the grid, the step, the element size and the centring from the inputs.
    void layout();

    int getElementCount() const { return elementCount_; }
    int getOrientation() const { return orientation_; }
    int getFlags() const { return flags_; }
    float getMargin() const { return margin_; }
    float getScale() const { return scale_; }

    KARect getBounds() const { return bounds_; }
    Vec2 getHalfSize() const { return halfSize_; }
    Vec2 getElementSize() const { return elementSize_; }
    // (columns, rows).
    Vec2 getGrid() const { return grid_; }
    Vec2 getStep() const { return step_; }
    Vec2 getPitch() const { return pitch_; }
    Vec2 getCentringOffset() const { return centringOffset_; }

    // The pixel centre of the corner of element i's grid cell.
    Vec2 getElementGridOffset(int i) const;
    // The pixel centre of element i's top-left corner, inside its cell's margin.
    Vec2 getElementPosition(int i) const;
    // Element i's rectangle, on pixel centres.
    KARect getElementBounds(int i) const;
    // From the top-left of the first element to the bottom-right of the last.
    KARect getTotalBounds() const;
    // The first element whose bounds hold the point (left and top edges inclusive, right and
    // bottom exclusive); -1 when none does.
    int getElementIndexAtPoint(const Vec2& p) const;

private:
    KARect bounds_;
    int elementCount_ = 1;
    int orientation_ = kRow;
    int flags_ = kOddSizes;
    float margin_ = 0.0f;
    float scale_ = 1.0f;

    Vec2 origin_, halfSize_, grid_, step_, marginPart_, elementSize_, pitch_, centringOffset_;
};
