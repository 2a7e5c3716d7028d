// Drawing points and the drawing program.
#include "widgets/Drawing.h"

#include "core/MathUtils.h"
#include "widgets/LookAndFeel.h"

#include <cmath>

KADrawing::KADrawing(KAWidgetContainer* parent) : KAWidget(parent)
{
    setComponent(this);
    if (KALookAndFeel* lf = getKALookAndFeel())
    {
        firstColour_ = lf->findColour(KALookAndFeel::drawingColourId);
        secondColour_ = lf->findColour(KALookAndFeel::drawingSecondColourId);
    }
    else
    {
        firstColour_ = juce::Colours::black;
        secondColour_ = juce::Colours::grey;
    }
    currentColour_ = firstColour_;
    setOpaque(false);
    // Not buffered to an image: a drawing is a few strokes over a large, mostly empty area (the
    // frames around a section), and its picture was the largest of the editor's caches, the
    // size of a quarter of a large editor, cleared, drawn and blended at every first paint.
    // Drawing the strokes again costs less.
    setInterceptsMouseClicks(false, false);
}

int KADrawing::addPoint(const Vec2& gridPoint)
{
    gridPoints_.push_back(gridPoint);
    // A point added after the drawing was laid out takes the unit at once; before that the
    // first resize scales it.
    pixelPoints_.push_back(laidOutUnit_ > 0 ? Vec2(gridPoint.x * static_cast<float>(laidOutUnit_),
                                                   gridPoint.y * static_cast<float>(laidOutUnit_))
                                            : gridPoint);
    repaint();
    return static_cast<int>(gridPoints_.size()) - 1;
}

void KADrawing::addOperation(int type)
{
    Operation op;
    op.type = type;
    operations_.push_back(op);
    repaint();
}

void KADrawing::addOperation(int type, int a, int b)
{
    Operation op;
    op.type = type;
    op.a = static_cast<float>(a);
    op.b = static_cast<float>(b);
    operations_.push_back(op);
    repaint();
}

void KADrawing::resizeWidget(const KARect& bounds, int gridUnit)
{
    KARect r(bounds + offset_);
    if (r.z == 0.0f) r.z = 1.0f;
    if (r.w == 0.0f) r.w = 1.0f;
    setBounds(ka::saturatingFloatToInt(r.x), ka::saturatingFloatToInt(r.y),
              ka::saturatingFloatToInt(r.z), ka::saturatingFloatToInt(r.w));
    laidOutUnit_ = gridUnit;
    const float unit = static_cast<float>(gridUnit);
    for (size_t i = 0; i < gridPoints_.size(); ++i)
        pixelPoints_[i] = Vec2(gridPoints_[i].x * unit, gridPoints_[i].y * unit);
}

const Vec2* KADrawing::pointAt(float operand) const
{
    // Test the float before converting it: NaN and out-of-range values name no point.
    if (!(operand >= 0.0f) || operand >= static_cast<float>(pixelPoints_.size())) return nullptr;
    return &pixelPoints_[static_cast<size_t>(operand)];
}

void KADrawing::paint(juce::Graphics& g)
{
    KALookAndFeel* lf = getKALookAndFeel();
    if (isOpaque() && lf != nullptr) lf->drawBackground(g, this);

    const float u = lf != nullptr ? lf->getGridUnitSize() : 24.0f;
    float lineWidth = u / 64.0f;
    const float arrowSize = u / 48.0f;
    const float dotRadius = u / 24.0f;
    currentColour_ = firstColour_;

    for (const Operation& op : operations_)
    {
        switch (op.type)
        {
        case opLine:
        case opArrow:
        case opArrow2:
        {
            const Vec2* pa = pointAt(op.a);
            const Vec2* pb = pointAt(op.b);
            if (pa == nullptr || pb == nullptr) break;
            const Vec2 a = ka::pixelCentre(*pa);
            const Vec2 b = ka::pixelCentre(*pb);
            g.setColour(currentColour_);
            juce::Path line;
            line.startNewSubPath(a.x, a.y);
            line.lineTo(b.x, b.y);
            g.strokePath(line, juce::PathStrokeType(lineWidth, juce::PathStrokeType::mitered,
                                                    juce::PathStrokeType::butt));
            if (op.type == opLine) break;
            // The head's tip lies on b and it points along a to b.
            const float s = arrowSize;
            juce::Path head;
            head.addTriangle(0.0f, 0.0f, -2.25f * s, -5.5f * s, 2.25f * s, -5.5f * s);
            const float angle = std::atan2(-(b.x - a.x), b.y - a.y);
            g.fillPath(head, juce::AffineTransform::rotation(angle).translated(b.x, b.y));
            break;
        }
        case opLineWidth:
            if (!std::isfinite(op.a)) break;
            lineWidthFactor_ = op.a;
            lineWidth = op.a * u / 64.0f;
            break;
        case opSecondColour:
            currentColour_ = secondColour_;
            break;
        case opFirstColour:
            currentColour_ = firstColour_;
            break;
        case opDot:
        {
            const Vec2* pa = pointAt(op.a);
            if (pa == nullptr) break;
            const Vec2 c = ka::pixelCentre(*pa);
            juce::Path dot;
            dot.startNewSubPath(c.x + dotRadius, c.y);
            for (int i = 1; i <= 9; ++i)
            {
                const float angle =
                    static_cast<float>(i) * juce::MathConstants<float>::twoPi / 9.0f;
                dot.lineTo(c.x + dotRadius * std::cos(angle), c.y + dotRadius * std::sin(angle));
            }
            dot.closeSubPath();
            g.setColour(currentColour_);
            g.fillPath(dot);
            break;
        }
        default:
            break;
        }
    }
}
