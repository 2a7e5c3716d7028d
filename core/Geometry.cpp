// Magnitudes, rectangle set operations and printing of the geometry values.
#include "core/Geometry.h"

#include <algorithm>
#include <cmath>

float KAVec::magnitude() const
{
    return std::sqrt(x * x + y * y + z * z + w * w);
}

float KAVec::magnitude3() const
{
    return std::sqrt(x * x + y * y + z * z);
}

KAVec KAVec::getIntPart() const
{
    return {std::trunc(x), std::trunc(y), std::trunc(z), std::trunc(w)};
}

float Vec2::magnitude() const
{
    return std::sqrt(x * x + y * y);
}

// Taking the minimum corner and the absolute differences lets the corners come in either order:
// (4, 1) and (2, 5) give left 2, top 1, width 2, height 4.
KARect::KARect(const Vec2& a, const Vec2& b)
    : KAVec(std::min(a.x, b.x), std::min(a.y, b.y), std::fabs(a.x - b.x), std::fabs(a.y - b.y))
{
}

KARect KARect::withCenter(float cx, float cy) const
{
    return KARect(cx - z * 0.5f, cy - w * 0.5f, z, w);
}

void KARect::setCenter(const Vec2& p)
{
    x = p.x - z * 0.5f;
    y = p.y - w * 0.5f;
}

KARect KARect::unionWith(const KARect& other) const
{
    // An empty but distant other still stretches the result: (0, 0, 1, 1) united with (10, 10, 0,
    // 0) gives (0, 0, 10, 10).
    if (isEmpty()) return other;
    const float l = std::min(left(), other.left());
    const float t = std::min(top(), other.top());
    const float r = std::max(right(), other.right());
    const float b = std::max(bottom(), other.bottom());
    return KARect(l, t, r - l, b - t);
}

KARect KARect::intersect(const KARect& other) const
{
    const float l = std::max(left(), other.left());
    const float r = std::min(right(), other.right());
    const float t = std::max(top(), other.top());
    const float b = std::min(bottom(), other.bottom());
    if (r <= l || b <= t) return KARect();
    return KARect(l, t, r - l, b - t);
}

bool KARect::intersects(const KARect& other) const
{
    const KARect o = intersect(other);
    // intersect yields either an overlap of positive size or the all-zero rect, whose area of 0
    // fails the test.
    return o.z * o.w > 0.0f;
}

namespace ka
{

std::ostream& operator<<(std::ostream& out, const KAVec& v)
{
    return out << "[" << v.x << ", " << v.y << ", " << v.z << ", " << v.w << "]";
}

Vec2 pixelCentre(const KAVec& p)
{
    // floor rather than truncation, so negative coordinates go to the pixel below: -0.3 becomes
    // -0.5.
    return Vec2(std::floor(p.x) + 0.5f, std::floor(p.y) + 0.5f);
}

KARect pixelCentreRect(const KARect& r)
{
    // Only the origin snaps, so right and bottom shift by the same amount as left and top.
    return KARect(std::floor(r.x) + 0.5f, std::floor(r.y) + 0.5f, r.z, r.w);
}

} // namespace ka
