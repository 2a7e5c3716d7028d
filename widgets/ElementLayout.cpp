// Layout of equal elements in a row, a column or two rows.
#include "widgets/ElementLayout.h"

#include <algorithm>
#include <cmath>

namespace
{
// Tests the truncated value: 7.6 gives 7, odd; -4.2 gives -4, and fmod returns -0, which compares
// equal to 0, so it counts as even.
bool integerPartIsEven(float v)
{
    return std::fmod(std::trunc(v), 2.0f) == 0.0f;
}

Vec2 truncated(const Vec2& v)
{
    return Vec2(std::trunc(v.x), std::trunc(v.y));
}
} // namespace

KAElementLayout::KAElementLayout()
{
    layout();
}

void KAElementLayout::setBounds(const KARect& bounds)
{
    bounds_ = bounds;
    layout();
}

void KAElementLayout::setElementCount(int count)
{
    // Zero or negative counts become 1, so the grid and the index arithmetic below always have at
    // least one element.
    elementCount_ = std::max(1, count);
    layout();
}

void KAElementLayout::setOrientation(int orientation)
{
    orientation_ = orientation;
    layout();
}

void KAElementLayout::setFlags(int flags)
{
    flags_ = flags;
    layout();
}

void KAElementLayout::setMargin(float margin)
{
    // NaN or infinite margins become 0, so marginPart_ and elementSize_ stay finite.
    margin_ = std::isfinite(margin) ? margin : 0.0f;
    layout();
}

void KAElementLayout::setScale(float scale)
{
    scale_ = scale;
    layout();
}

void KAElementLayout::layout()
{
    const int n = std::max(1, elementCount_);
    float w = bounds_.width(), h = bounds_.height();
    // Sizes far beyond any screen are cut, so that every conversion to int below is defined.
    constexpr float kMaxSide = 1.0e6f;
    w = std::isfinite(w) ? std::clamp(w, -kMaxSide, kMaxSide) : 0.0f;
    h = std::isfinite(h) ? std::clamp(h, -kMaxSide, kMaxSide) : 0.0f;
    // An even width or height loses a pixel: 100 becomes 99, while 101 stays 101.
    if (flags_ & kOddSizes)
    {
        if (integerPartIsEven(w)) w -= 1.0f;
        if (integerPartIsEven(h)) h -= 1.0f;
    }

    origin_ = Vec2(bounds_.left(), bounds_.top());
    // Two rows hold one element as a plain row, and an odd count rounds the columns up so that
    // the last element still lies inside the bounds.
    if (orientation_ == kColumn)
        grid_ = Vec2(1.0f, static_cast<float>(n));
    else if (orientation_ == kTwoRows && n >= 2)
        grid_ = Vec2(static_cast<float>((n + 1) / 2), 2.0f);
    else
        grid_ = Vec2(static_cast<float>(n), 1.0f);

    // Half the side, rounded up: 99 and 100 both give 50.
    const int iw = static_cast<int>(w), ih = static_cast<int>(h);
    halfSize_ =
        Vec2(static_cast<float>((iw + (iw & 1)) / 2), static_cast<float>((ih + (ih & 1)) / 2));

    // The step truncates (w - 1) shared among the cells: w = 99 with four elements in a row gives
    // 98 / 4 = 24.5, so 24; kSharedEdges makes it 25, and kSquare takes the smaller of the two
    // axes.
    const Vec2 raw((w - 1.0f) / grid_.x, (h - 1.0f) / grid_.y);
    step_ = truncated(raw);
    if (flags_ & kSharedEdges) step_ = Vec2(step_.x + 1.0f, step_.y + 1.0f);
    if (flags_ & kSquare)
    {
        const float s = std::min(step_.x, step_.y);
        step_ = Vec2(s, s);
    }

    // With step 24 and margin 0.25, marginPart_ is 6 and the element is 18 wide; kOddSizes then
    // makes it 17.
    marginPart_ = truncated(Vec2(step_.x * margin_, step_.y * margin_));
    elementSize_ = Vec2(step_.x - marginPart_.x, step_.y - marginPart_.y);
    if (flags_ & kOddSizes)
    {
        if (integerPartIsEven(elementSize_.x)) elementSize_.x -= 1.0f;
        if (integerPartIsEven(elementSize_.y)) elementSize_.y -= 1.0f;
    }

    // With kSharedEdges the pitch is the step before the extra pixel, so each element reaches one
    // pixel into its neighbour's cell.
    pitch_ = (flags_ & kSharedEdges) ? Vec2(step_.x - 1.0f, step_.y - 1.0f) : step_;
    // The pixels left over are split on both sides: 99 - 4 x 24 = 3, half is 1.5, truncated to 1.
    centringOffset_ =
        truncated(Vec2((w - pitch_.x * grid_.x) / 2.0f, (h - pitch_.y * grid_.y) / 2.0f));
}

Vec2 KAElementLayout::getElementGridOffset(int i) const
{
    float column = 0.0f, row = 0.0f;
    // A single row includes kTwoRows with one element. Otherwise kTwoRows fills row by row with
    // ceil(n / 2) columns: for n = 5 there are 3 columns, so index 4 is row 1, column 1.
    if (grid_.y == 1.0f)
        column = static_cast<float>(i);
    else if (grid_.x == 1.0f)
        row = static_cast<float>(i);
    else
    {
        const int columns = std::max(1, static_cast<int>(grid_.x));
        const int r = i / columns;
        row = static_cast<float>(r);
        column = static_cast<float>(i - r * columns);
    }
    return ka::pixelCentre(
        Vec2(centringOffset_.x + column * pitch_.x, centringOffset_.y + row * pitch_.y));
}

Vec2 KAElementLayout::getElementPosition(int i) const
{
    const Vec2 g = getElementGridOffset(i);
    // Half the margin goes before the element and half after, so a margin part of 6 insets the
    // element by 3.
    return ka::pixelCentre(Vec2(g.x + marginPart_.x / 2.0f, g.y + marginPart_.y / 2.0f));
}

KARect KAElementLayout::getElementBounds(int i) const
{
    const Vec2 p = getElementPosition(i);
    return ka::pixelCentreRect(KARect(p.x, p.y, elementSize_.x, elementSize_.y));
}

KARect KAElementLayout::getTotalBounds() const
{
    // The rectangle comes from the top-left of element 0 and the bottom-right of the last element
    // only.
    const KARect first = getElementBounds(0);
    const KARect last = getElementBounds(std::max(1, elementCount_) - 1);
    return KARect(first.getTopLeft(), last.getBottomRight());
}

int KAElementLayout::getElementIndexAtPoint(const Vec2& p) const
{
    // A linear scan over all elements. Where bounds overlap, as they can with kSharedEdges, the
    // lower index wins because the scan stops at the first hit.
    for (int i = 0; i < elementCount_; ++i)
    {
        const KARect r = getElementBounds(i);
        if (p.x >= r.left() && p.x < r.right() && p.y >= r.top() && p.y < r.bottom()) return i;
    }
    return -1;
}
