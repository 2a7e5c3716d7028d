// Lines, arrows and dots between points given in grid units: the connecting lines and arrows of
// the panel graphics. The view adds the points and the drawing program once; the drawing scales
// with the grid.
#pragma once

#include "widgets/Widget.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

class KADrawing : public juce::Component, public KAWidget
{
public:
    // Operation types; any other type draws nothing.
    enum OperationType
    {
        opLine = 0,      // line from point a to point b
        opArrow = 1,     // line from a to b with an arrowhead at b
        opArrow2 = 2,    // the same
        opLineWidth = 4, // line width = a x grid unit / 64
        opSecondColour = 5,
        opFirstColour = 6,
        opDot = 7, // a filled dot on point a
    };

    struct Operation
    {
        int type = 0;
        float a = 0.0f, b = 0.0f, c = 0.0f, d = 0.0f;
    };

    // The two colours are the look-and-feel's drawing colours at the time of construction.
    explicit KADrawing(KAWidgetContainer* parent);

    // Appends a point (grid units, local to the drawing) and returns its index. The drawing
    // repaints after each new point or operation.
    int addPoint(const Vec2& gridPoint);
    void addOperation(int type);
    void addOperation(int type, int a, int b);
    // Added to the bounds the view gives.
    void setOffset(const KAVec& offset) { offset_ = offset; }

    // Bounds = the rectangle plus the offset, a side of exactly 0 made 1; the points follow
    // the grid unit.
    void resizeWidget(const KARect& bounds, int gridUnit) override;
    // Runs the operations in order. Operations whose points do not exist are skipped.
    void paint(juce::Graphics& g) override;

    const std::vector<Vec2>& getGridPoints() const { return gridPoints_; }
    const std::vector<Vec2>& getPixelPoints() const { return pixelPoints_; }
    const std::vector<Operation>& getOperations() const { return operations_; }
    float getLineWidthFactor() const { return lineWidthFactor_; }
    juce::Colour getFirstColour() const { return firstColour_; }
    juce::Colour getSecondColour() const { return secondColour_; }

private:
    // The pixel point at the operand, or null when the operand names no point (negative, NaN
    // or beyond the points).
    const Vec2* pointAt(float operand) const;

    KAVec offset_;
    float lineWidthFactor_ = 1.0f;
    juce::Colour currentColour_;
    juce::Colour secondColour_;
    juce::Colour firstColour_;
    std::vector<Vec2> gridPoints_;
    std::vector<Vec2> pixelPoints_;
    std::vector<Operation> operations_;
    int laidOutUnit_ = 0; // the grid unit of the last resize; 0 before the first
};
