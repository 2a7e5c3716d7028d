// Small geometry values for layout: KAVec (four floats), Vec2 (a point or size) and KARect.
#pragma once

#include <ostream>

// Four floats with component-wise arithmetic.
class KAVec
{
public:
    float x = 0.0f, y = 0.0f, z = 0.0f, w = 0.0f;

    KAVec() = default;
    KAVec(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}
    KAVec(const KAVec&) = default;
    KAVec& operator=(const KAVec&) = default;
    virtual ~KAVec() = default;

    // sqrt(x^2 + y^2 + z^2 + w^2).
    virtual float magnitude() const;
    // sqrt(x^2 + y^2 + z^2).
    float magnitude3() const;

    KAVec operator+(const KAVec& o) const { return {x + o.x, y + o.y, z + o.z, w + o.w}; }
    KAVec operator-(const KAVec& o) const { return {x - o.x, y - o.y, z - o.z, w - o.w}; }
    KAVec operator*(const KAVec& o) const { return {x * o.x, y * o.y, z * o.z, w * o.w}; }
    KAVec operator/(const KAVec& o) const { return {x / o.x, y / o.y, z / o.z, w / o.w}; }
    KAVec operator*(float s) const { return {x * s, y * s, z * s, w * s}; }
    KAVec operator/(float s) const { return {x / s, y / s, z / s, w / s}; }
    KAVec& operator+=(const KAVec& o)
    {
        x += o.x;
        y += o.y;
        z += o.z;
        w += o.w;
        return *this;
    }

    // All four equal; a NaN component makes two vectors unequal.
    bool operator==(const KAVec& o) const { return x == o.x && y == o.y && z == o.z && w == o.w; }
    bool operator!=(const KAVec& o) const { return !(*this == o); }

    // Each component truncated toward zero (still floats).
    KAVec getIntPart() const;
};

// A 2-D point or size: a KAVec with z = w = 0.
class Vec2 : public KAVec
{
public:
    Vec2() = default;
    Vec2(float x_, float y_) : KAVec(x_, y_, 0.0f, 0.0f) {}
    // Keeps x and y of any vector, z = w = 0.
    explicit Vec2(const KAVec& v) : KAVec(v.x, v.y, 0.0f, 0.0f) {}

    // sqrt(x^2 + y^2).
    float magnitude() const override;
};

// A rectangle: the four floats read as left, top, width and height.
class KARect : public KAVec
{
public:
    KARect() = default;
    KARect(float left, float top, float width, float height) : KAVec(left, top, width, height) {}
    // The components of any vector, read as left, top, width, height.
    explicit KARect(const KAVec& v) : KAVec(v) {}
    // The rectangle spanned by two corners.
    KARect(const Vec2& a, const Vec2& b);

    float left() const { return x; }
    float top() const { return y; }
    float width() const { return z; }
    float height() const { return w; }
    float right() const { return x + z; }
    float bottom() const { return y + w; }
    // Empty when width x height <= 0.
    bool isEmpty() const { return z * w <= 0.0f; }

    Vec2 getTopLeft() const { return Vec2(x, y); }
    Vec2 getBottomRight() const { return Vec2(x + z, y + w); }
    Vec2 getCenter() const { return Vec2(x + z * 0.5f, y + w * 0.5f); }

    // Same size at a new top-left.
    KARect withTopLeft(float left, float top) const { return KARect(left, top, z, w); }
    // All four components plus the offset's (a Vec2 keeps the size).
    KARect translated(const KAVec& offset) const { return KARect(*this + offset); }
    // A copy moved so that its centre is the point.
    KARect withCenter(const Vec2& p) const { return withCenter(p.x, p.y); }
    KARect withCenter(float cx, float cy) const;
    // Moves this rect so that its centre is p, or the other rect's centre.
    void setCenter(const Vec2& p);
    void centerInRect(const KARect& other) { setCenter(other.getCenter()); }

    // The smallest rect holding both when this one is not empty; the other rect unchanged when
    // this one is empty (only this rect's emptiness is tested).
    KARect unionWith(const KARect& other) const;
    void expandToInclude(const KARect& other) { *this = unionWith(other); }
    // The overlap, or the all-zero rect when the rects do not overlap (sharing an edge is not
    // overlapping).
    KARect intersect(const KARect& other) const;
    bool intersects(const KARect& other) const;
};

namespace ka
{

// Writes "[x, y, z, w]" with the stream's float formatting.
std::ostream& operator<<(std::ostream& out, const KAVec& v);

// The centre of the pixel that contains the point: (floor(x) + 0.5, floor(y) + 0.5).
Vec2 pixelCentre(const KAVec& p);
// The rect with left and top moved to floor(value) + 0.5; width and height kept.
KARect pixelCentreRect(const KARect& r);

} // namespace ka

// Lets `stream << vec` find the printer through argument-dependent lookup.
using ka::operator<<;
