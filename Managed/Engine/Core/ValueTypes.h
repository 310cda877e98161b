/*
 * Does vector, colour, rectangle, rotation, matrix and scalar arithmetic on small structs that are
 * mostly passed and returned by value. Vector3 carries much of the rest: Ray, Plane and Bounds
 * work through its operators, while Color borrows Vector4 for its equality and hash. The ==
 * operators of the float vectors and of the types built on them allow a small tolerance, whereas
 * Rect, Hash128 and PropertyName compare exactly, and the float hashes use raw bits. Shared
 * constants such as zeroVector are static fields filled by cctor, so a property that reads one
 * depends on cctor having run. A few operations cross into the engine through MR_INTERNAL_CALL,
 * and struct results come back through a reference parameter.
 */
#pragma once
// The engine's value types as managed code holds them: byte for byte the native structs, with their
// arithmetic in managed code. Every formula rounds each product and sum to float in the order written
// (the module builds with -ffp-contract=off), so results match the engine's bit for bit.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "Host/ManagedRuntime/ManagedRuntime.h"

namespace OrvixEngine
{
using mr::Ref;

namespace ValueBits
{
// A float's hash is its bit pattern (0 and -0 differ); float equality of the object-equality methods
// takes two NaNs as equal.
inline int32_t Hash(float f)
{
    int32_t bits;
    // Copying the bytes is the defined way to reinterpret them; reading the float through an
    // int32_t pointer would break the aliasing rules.
    memcpy(&bits, &f, sizeof(bits));
    return bits;
}
// The NaN test comes first because a == b is false whenever either side is NaN. One NaN against a
// number still gives false.
inline bool Same(float a, float b) { return (std::isnan(a) && std::isnan(b)) || a == b; }
inline float FromBits(uint32_t bits)
{
    float f;
    memcpy(&f, &bits, sizeof(f));
    return f;
}
// The value of a boxed object of exactly the class V, or null.
template<class V>
const V* BoxedExactly(const Ref<System::Object>& other)
{
    // The null test must stay first, since the class is read through the reference. Classes are
    // compared by identity, so a boxed Vector3 asked for as Vector2 gives null rather than a
    // partial read. The result is an address, not a copy, so use it while the object is still
    // held.
    return other && other->klass == mr::ClassOf<V>::Get() ? static_cast<const V*>(mr::UnboxAddress(other.Get())) : nullptr;
}
} // namespace ValueBits

// Squared distances below this compare equal (one float step below 1e-10).
inline const float kVectorEqualityThreshold = 9.9999994e-11f;
// Lengths up to this normalise to zero.
inline const float kVectorNormalizeThreshold = 1e-5f;

// Vector2 names Vector3 in its conversions before Vector3 is defined. A declaration is enough for
// their signatures; the two bodies have to wait until Vector3 is complete.
struct Vector3;

struct Vector2
{
    float x, y;

    // An ordinary method, not a C++ constructor. The struct therefore stays an aggregate, which
    // the brace initialisers such as Vector2{a.x, a.y} depend on; the other structs here follow
    // the same pattern.
    void ctor(float newX, float newY)
    {
        x = newX;
        y = newY;
    }
    float get_Item(int32_t index) const;
    void set_Item(int32_t index, float value);
    static Vector2 Scale(Vector2 a, Vector2 b) { return Vector2{a.x * b.x, a.y * b.y}; }
    static float Dot(Vector2 a, Vector2 b) { return a.x * b.x + a.y * b.y; }
    float get_sqrMagnitude() const { return x * x + y * y; }
    // Set by the static constructor, in this order; the properties read them.
    static Vector2 zeroVector, oneVector, upVector, downVector, leftVector, rightVector, positiveInfinityVector, negativeInfinityVector;
    static void cctor();
    static Vector2 get_zero();
    static Vector2 get_one();
    static Vector2 get_up();
    static Vector2 get_right();
    static Vector2 op_Implicit(Vector3 v);
    static Vector3 op_Implicit(Vector2 v);
    Ref<System::String> ToString() const;
    // The shift makes the hash depend on component order. For (1, 2) the bits are 0x3F800000 and
    // 0x40000000; the second shifts out to 0, giving 0x3F800000. For (2, 1) the result is
    // 0xBE000000.
    int32_t GetHashCode() const { return ValueBits::Hash(x) ^ (ValueBits::Hash(y) << 2); }
    bool Equals(Ref<System::Object> other) const;
};
inline Vector2 operator+(Vector2 a, Vector2 b) { return Vector2{a.x + b.x, a.y + b.y}; }
inline Vector2 operator-(Vector2 a, Vector2 b) { return Vector2{a.x - b.x, a.y - b.y}; }
inline Vector2 operator*(Vector2 a, float d) { return Vector2{a.x * d, a.y * d}; }
inline Vector2 operator/(Vector2 a, float d) { return Vector2{a.x / d, a.y / d}; }
// Compares the squared distance, so the tolerance is about 0.00001 in length. A gap of 0.000005 on
// one axis squares to 2.5e-11 and counts as equal; 0.00002 squares to 4e-10 and does not. Equality
// is thus not transitive, and equal vectors may hash differently. An infinite component makes the
// difference infinite or NaN, so positiveInfinityVector is not == to itself.
inline bool operator==(Vector2 a, Vector2 b) { return (a - b).get_sqrMagnitude() < kVectorEqualityThreshold; }
// Defined as the negation so that the two operators stay opposite even for NaN, where == is false
// and this is true.
inline bool operator!=(Vector2 a, Vector2 b) { return !(a == b); }

struct Vector2Int
{
    int32_t m_X, m_Y;
};

struct Vector3
{
    float x, y, z;

    void ctor(float newX, float newY, float newZ)
    {
        x = newX;
        y = newY;
        z = newZ;
    }
    void ctor(float newX, float newY) { ctor(newX, newY, 0.0f); }
    static Vector3 Lerp(Vector3 a, Vector3 b, float t)
    {
        // Limits t to 0..1, so the result does not run past either end. A NaN fails both
        // comparisons and is kept, making the result NaN; Color::Lerp treats that case
        // differently.
        t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
        // At t = 1 this yields a + (b - a), which rounding can move away from b: with a = 1e8 and
        // b = 1 the difference rounds to -1e8 and the result is 0. Code that needs the exact end
        // value should not rely on t = 1.
        return Vector3{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t};
    }
    float get_Item(int32_t index) const;
    void set_Item(int32_t index, float value);
    static float Dot(Vector3 a, Vector3 b) { return (a.x * b.x + a.y * b.y) + a.z * b.z; }
    static float SqrMagnitude(Vector3 v) { return (v.x * v.x + v.y * v.y) + v.z * v.z; }
    static float Magnitude(Vector3 v) { return std::sqrt(SqrMagnitude(v)); }
    // Takes the differences and sums their squares in the same grouping as SqrMagnitude, so it
    // gives the same value as Magnitude(a - b).
    static float Distance(Vector3 a, Vector3 b)
    {
        const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
        return std::sqrt((dx * dx + dy * dy) + dz * dz);
    }
    static Vector3 Normalize(Vector3 v)
    {
        const float m = Magnitude(v);
        // (3, 0, 4) has length 5 and becomes (0.6, 0, 0.8). Each component is divided by m;
        // multiplying by 1 / m would round twice and could change the last bit. A NaN length fails
        // the comparison and gives the zero vector, as a too short one does.
        return m > kVectorNormalizeThreshold ? Vector3{v.x / m, v.y / m, v.z / m} : Vector3{0.0f, 0.0f, 0.0f};
    }
    // Works per component, so the result can mix both inputs: (1, 5, 0) and (2, 3, 0) give (1, 3,
    // 0). If either component is NaN the comparison fails and b's component is taken, so argument
    // order matters here and in Max.
    static Vector3 Min(Vector3 a, Vector3 b) { return Vector3{a.x < b.x ? a.x : b.x, a.y < b.y ? a.y : b.y, a.z < b.z ? a.z : b.z}; }
    static Vector3 Max(Vector3 a, Vector3 b) { return Vector3{a.x > b.x ? a.x : b.x, a.y > b.y ? a.y : b.y, a.z > b.z ? a.z : b.z}; }
    float get_magnitude() const { return Magnitude(*this); }
    float get_sqrMagnitude() const { return SqrMagnitude(*this); }
    Vector3 get_normalized() const { return Normalize(*this); }
    // Set by the static constructor, in this order; the properties read them.
    static Vector3 zeroVector, oneVector, upVector, downVector, leftVector, rightVector, forwardVector, backVector, positiveInfinityVector,
        negativeInfinityVector;
    static void cctor();
    static Vector3 get_zero();
    static Vector3 get_one();
    static Vector3 get_up();
    static Vector3 get_down();
    static Vector3 get_left();
    static Vector3 get_right();
    static Vector3 get_forward();
    static Vector3 get_back();
    Ref<System::String> ToString() const;
    // Each component has its own shift, so swapping two of them usually changes the hash. The
    // right shift acts on a signed integer and so carries the sign bit down.
    int32_t GetHashCode() const { return ValueBits::Hash(x) ^ (ValueBits::Hash(y) << 2) ^ (ValueBits::Hash(z) >> 2); }
    bool Equals(Ref<System::Object> other) const;
};
inline Vector3 operator+(Vector3 a, Vector3 b) { return Vector3{a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vector3 operator-(Vector3 a, Vector3 b) { return Vector3{a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vector3 operator*(Vector3 a, float d) { return Vector3{a.x * d, a.y * d, a.z * d}; }
inline Vector3 operator*(float d, Vector3 a) { return Vector3{a.x * d, a.y * d, a.z * d}; }
inline Vector3 operator/(Vector3 a, float d) { return Vector3{a.x / d, a.y / d, a.z / d}; }
// Same tolerance as for Vector2, taken over the sum of three squares. Bounds inherits it by
// comparing its two vectors with this operator.
inline bool operator==(Vector3 a, Vector3 b) { return Vector3::SqrMagnitude(a - b) < kVectorEqualityThreshold; }
inline bool operator!=(Vector3 a, Vector3 b) { return !(a == b); }
// The overloads of op_Implicit differ only in parameter type. This one drops z and the next sets
// it to 0, so going from Vector3 to Vector2 and back loses z.
inline Vector2 Vector2::op_Implicit(Vector3 v) { return Vector2{v.x, v.y}; }
inline Vector3 Vector2::op_Implicit(Vector2 v) { return Vector3{v.x, v.y, 0.0f}; }

struct Vector3Int
{
    int32_t m_X, m_Y, m_Z;
};

struct Vector4
{
    float x, y, z, w;

    void ctor(float newX, float newY, float newZ, float newW)
    {
        x = newX;
        y = newY;
        z = newZ;
        w = newW;
    }
    float get_Item(int32_t index) const;
    void set_Item(int32_t index, float value);
    static float Dot(Vector4 a, Vector4 b) { return ((a.x * b.x + a.y * b.y) + a.z * b.z) + a.w * b.w; }
    static float SqrMagnitude(Vector4 v) { return ((v.x * v.x + v.y * v.y) + v.z * v.z) + v.w * v.w; }
    float get_sqrMagnitude() const { return SqrMagnitude(*this); }
    // Set by the static constructor, in this order; the property reads the first.
    static Vector4 zeroVector, oneVector, positiveInfinityVector, negativeInfinityVector;
    static void cctor();
    static Vector4 get_zero();
    // With w at 0, Dot and SqrMagnitude of the widened vectors give the same values as their
    // Vector3 forms.
    static Vector4 op_Implicit(Vector3 v) { return Vector4{v.x, v.y, v.z, 0.0f}; }
    Ref<System::String> ToString() const;
    // Quaternion repeats this formula on its own fields, while Color calls this one through its
    // conversion, so a change here also changes the hashes of colours.
    int32_t GetHashCode() const
    {
        return ValueBits::Hash(x) ^ (ValueBits::Hash(y) << 2) ^ (ValueBits::Hash(z) >> 2) ^ (ValueBits::Hash(w) >> 1);
    }
    bool Equals(Ref<System::Object> other) const;
};
inline Vector4 operator-(Vector4 a, Vector4 b) { return Vector4{a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w}; }
inline Vector4 operator/(Vector4 a, float d) { return Vector4{a.x / d, a.y / d, a.z / d, a.w / d}; }
inline bool operator==(Vector4 a, Vector4 b) { return Vector4::SqrMagnitude(a - b) < kVectorEqualityThreshold; }
inline bool operator!=(Vector4 a, Vector4 b) { return !(a == b); }

struct Quaternion
{
    // The two structs here that use MR_INTERNAL_CALL, this one and Hash128, both declare Self.
    typedef Quaternion Self;
    float x, y, z, w;

    void ctor(float newX, float newY, float newZ, float newW)
    {
        x = newX;
        y = newY;
        z = newZ;
        w = newW;
    }
    // Set by the static constructor, as managed code reads the static field.
    static Quaternion identityQuaternion;
    static void cctor();
    static Quaternion get_identity();
    static float Dot(Quaternion a, Quaternion b) { return ((a.x * b.x + a.y * b.y) + a.z * b.z) + a.w * b.w; }
    // The argument is a by-value copy, so the reference handed to the engine points at this local
    // and not at the caller's quaternion. The zeroed value is the slot for the result, which the
    // call itself does not return.
    static Quaternion Inverse(Quaternion rotation)
    {
        Quaternion value{0, 0, 0, 0};
        INTERNAL_CALL_Inverse(rotation, value);
        return value;
    }
    static Quaternion Euler(float x, float y, float z) { return Euler(Vector3{x, y, z}); }
    static Quaternion Euler(Vector3 euler);
    static Quaternion Internal_FromEulerRad(Vector3 euler)
    {
        Quaternion value{0, 0, 0, 0};
        INTERNAL_CALL_Internal_FromEulerRad(euler, value);
        return value;
    }
    static void INTERNAL_CALL_Inverse(Quaternion& rotation, Quaternion& value) { MR_INTERNAL_CALL(INTERNAL_CALL_Inverse, rotation, value); }
    static void INTERNAL_CALL_Internal_FromEulerRad(Vector3& euler, Quaternion& value) { MR_INTERNAL_CALL(INTERNAL_CALL_Internal_FromEulerRad, euler, value); }
    Ref<System::String> ToString() const;
    int32_t GetHashCode() const
    {
        return ValueBits::Hash(x) ^ (ValueBits::Hash(y) << 2) ^ (ValueBits::Hash(z) >> 2) ^ (ValueBits::Hash(w) >> 1);
    }
    bool Equals(Ref<System::Object> other) const;
};
// The Hamilton product.
inline Quaternion operator*(Quaternion a, Quaternion b)
{
    // The order of operands matters: (1, 0, 0, 0) times (0, 1, 0, 0) gives (0, 0, 1, 0), and
    // swapping them gives (0, 0, -1, 0). For unit quaternions, a * b turns a vector by b first and
    // then by a.
    return Quaternion{((a.w * b.x + a.x * b.w) + a.y * b.z) - a.z * b.y, ((a.w * b.y + a.y * b.w) + a.z * b.x) - a.x * b.z,
        ((a.w * b.z + a.z * b.w) + a.x * b.y) - a.y * b.x, ((a.w * b.w - a.x * b.x) - a.y * b.y) - a.z * b.z};
}
// Expands the quaternion into the nine terms of a rotation matrix and applies them to v. A quarter
// turn about z, with z and w both about 0.7071, gives zz = wz = 1 and takes (1, 0, 0) to (0, 1,
// 0), up to rounding. The length of q is not corrected: (0, 0, 1, 1) takes (1, 0, 0) to (-1, 2,
// 0), so q should be a unit quaternion. An all-zero q leaves v unchanged.
inline Vector3 operator*(Quaternion q, Vector3 v)
{
    const float x2 = q.x + q.x, y2 = q.y + q.y, z2 = q.z + q.z;
    const float xx = q.x * x2, yy = q.y * y2, zz = q.z * z2;
    const float xy = q.x * y2, xz = q.x * z2, yz = q.y * z2;
    const float wx = q.w * x2, wy = q.w * y2, wz = q.w * z2;
    return Vector3{(v.x * (1.0f - (yy + zz)) + v.y * (xy - wz)) + v.z * (xz + wy), (v.x * (xy + wz) + v.y * (1.0f - (xx + zz))) + v.z * (yz - wx),
        (v.x * (xz - wy) + v.y * (yz + wx)) + v.z * (1.0f - (xx + yy))};
}
// Equal when their dot exceeds 0.999999 (so q and -q differ).
inline bool operator==(Quaternion a, Quaternion b) { return Quaternion::Dot(a, b) > ValueBits::FromBits(0x3F7FFFEFu); }
inline bool operator!=(Quaternion a, Quaternion b) { return !(a == b); }

struct Color
{
    float r, g, b, a;

    void ctor(float newR, float newG, float newB, float newA)
    {
        r = newR;
        g = newG;
        b = newB;
        a = newA;
    }
    // Three components mean an opaque colour: alpha is set to 1.
    void ctor(float newR, float newG, float newB) { ctor(newR, newG, newB, 1.0f); }
    static Color get_white() { return Color{1.0f, 1.0f, 1.0f, 1.0f}; }
    static Color get_black() { return Color{0.0f, 0.0f, 0.0f, 1.0f}; }
    // Differs from black only in its alpha of 0.
    static Color get_clear() { return Color{0.0f, 0.0f, 0.0f, 0.0f}; }
    static Color Lerp(Color from, Color to, float t)
    {
        // The upper test is t < 1, unlike the one in Vector3::Lerp, so a NaN falls through to 1
        // and the result is computed as for the far end. Rewriting it as t > 1 would let the NaN
        // into all four components.
        t = t < 0.0f ? 0.0f : (t < 1.0f ? t : 1.0f);
        return Color{from.r + (to.r - from.r) * t, from.g + (to.g - from.g) * t, from.b + (to.b - from.b) * t, from.a + (to.a - from.a) * t};
    }
    static Vector4 op_Implicit(Color c) { return Vector4{c.r, c.g, c.b, c.a}; }
    // Alpha is scaled along with the colour, and nothing is clamped: white times 2 has all four
    // components at 2.
    static Color op_Multiply(Color c, float d) { return Color{c.r * d, c.g * d, c.b * d, c.a * d}; }
    // Goes through Vector4 to share its tolerance. One step of an 8-bit channel is about 0.0039,
    // whose square is far above the threshold, so colours one such step apart stay different.
    static bool op_Equality(Color x, Color y) { return op_Implicit(x) == op_Implicit(y); }
    static bool op_Inequality(Color x, Color y) { return !op_Equality(x, y); }
    Ref<System::String> ToString() const;
    int32_t GetHashCode() const { return op_Implicit(*this).GetHashCode(); }
    bool Equals(Ref<System::Object> other) const;
};
inline Color operator*(Color c, float d) { return Color::op_Multiply(c, d); }
inline bool operator==(Color x, Color y) { return Color::op_Equality(x, y); }
inline bool operator!=(Color x, Color y) { return Color::op_Inequality(x, y); }

struct Color32
{
    uint8_t r, g, b, a;

    void ctor(uint8_t newR, uint8_t newG, uint8_t newB, uint8_t newA)
    {
        r = newR;
        g = newG;
        b = newB;
        a = newA;
    }
    // Clamped to 0..1, scaled by 255, truncated with saturation (NaN gives 0), the low byte kept.
    static Color32 op_Implicit(Color c);
    // Dividing by the float 255 avoids integer division: 0 gives 0, 255 gives exactly 1, and 128
    // gives about 0.502.
    static Color op_Implicit(Color32 c) { return Color{c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f}; }
    Ref<System::String> ToString() const;
};
// x and y are the edges with the smaller coordinates; width and height may be negative.
struct Rect
{
    // Position and size are stored; the maximum edges are derived as a sum on each read and can
    // therefore round.
    float m_XMin, m_YMin, m_Width, m_Height;

    void ctor(float x, float y, float width, float height)
    {
        m_XMin = x;
        m_YMin = y;
        m_Width = width;
        m_Height = height;
    }
    // Takes the edges as given, without sorting them. xmin = 5 and xmax = 2 give a width of -3.
    static Rect MinMaxRect(float xmin, float ymin, float xmax, float ymax) { return Rect{xmin, ymin, xmax - xmin, ymax - ymin}; }
    float get_x() const { return m_XMin; }
    // Moves the whole rectangle, as the width stays. With x = 2 and width = 3, set_x(4) gives 4 to
    // 7, whereas set_xMin(4) gives 4 to 5.
    void set_x(float value) { m_XMin = value; }
    float get_y() const { return m_YMin; }
    void set_y(float value) { m_YMin = value; }
    float get_width() const { return m_Width; }
    void set_width(float value) { m_Width = value; }
    float get_height() const { return m_Height; }
    void set_height(float value) { m_Height = value; }
    float get_xMin() const { return m_XMin; }
    float get_yMin() const { return m_YMin; }
    float get_xMax() const { return m_XMin + m_Width; }
    float get_yMax() const { return m_YMin + m_Height; }
    // Moving a minimum edge keeps the opposite edge where it was.
    void set_xMin(float value)
    {
        // The old right edge has to be read before m_XMin changes, because get_xMax adds the two
        // fields. For x = 2, width = 3 and value = 4 it is 5 and the new width 1; read afterwards
        // it would be 7 and the width would stay 3.
        const float xMax = get_xMax();
        m_XMin = value;
        m_Width = xMax - m_XMin;
    }
    void set_yMin(float value)
    {
        // Read before m_YMin is overwritten, for the same reason as in set_xMin.
        const float yMax = get_yMax();
        m_YMin = value;
        m_Height = yMax - m_YMin;
    }
    // Leaves the minimum edge in place and changes only the width, which turns negative for a
    // value below m_XMin.
    void set_xMax(float value) { m_Width = value - m_XMin; }
    void set_yMax(float value) { m_Height = value - m_YMin; }
    Vector2 get_position() const { return Vector2{m_XMin, m_YMin}; }
    Vector2 get_min() const { return Vector2{get_xMin(), get_yMin()}; }
    Vector2 get_max() const { return Vector2{get_xMax(), get_yMax()}; }
    Vector2 get_size() const { return Vector2{m_Width, m_Height}; }
    // Uses the signed size, so the centre is also right when an edge pair is reversed: x = 5 and
    // width = -3 give 3.5.
    Vector2 get_center() const { return Vector2{get_x() + m_Width * 0.5f, get_y() + m_Height * 0.5f}; }
    // Left and bottom edges are inside, right and top ones outside.
    bool Contains(Vector2 point) const { return point.x >= get_xMin() && point.x < get_xMax() && point.y >= get_yMin() && point.y < get_yMax(); }
    // Ignores z. A rectangle with zero or negative width or height contains no point: x = 5 and
    // width = -3 would need a point at 5 or more and also below 2.
    bool Contains(Vector3 point) const { return Contains(Vector2{point.x, point.y}); }
    static Rect OrderMinMax(Rect rect);
    // Touching edges do not overlap.
    bool Overlaps(Rect other) const;
    bool Overlaps(Rect other, bool allowInverse) const;
    int32_t GetHashCode() const
    {
        // The width is mixed in before m_YMin, unlike the order of the fields. Following the field
        // order would pair the shifts with other values and change the hashes.
        return ValueBits::Hash(m_XMin) ^ (ValueBits::Hash(m_Width) << 2) ^ (ValueBits::Hash(m_YMin) >> 2) ^ (ValueBits::Hash(m_Height) >> 1);
    }
    bool Equals(Ref<System::Object> other) const;
    Ref<System::String> ToString() const;
};
// Exact comparison of the four stored fields, with no tolerance as the vectors have. A NaN in one
// of them makes a rectangle differ from itself.
inline bool operator==(const Rect& a, const Rect& b) { return a.m_XMin == b.m_XMin && a.m_YMin == b.m_YMin && a.m_Width == b.m_Width && a.m_Height == b.m_Height; }
inline bool operator!=(const Rect& a, const Rect& b) { return !(a == b); }

struct Ray
{
    Vector3 m_Origin, m_Direction;

    void ctor(Vector3 origin, Vector3 direction)
    {
        m_Origin = origin;
        // Keeps the direction at unit length, which lets GetPoint take its argument as a distance.
        // A direction too short to normalise is stored as zero, and GetPoint then returns the
        // origin for any finite distance. Filling the struct with braces skips this step.
        m_Direction = direction.get_normalized();
    }
    Vector3 get_origin() const { return m_Origin; }
    Vector3 get_direction() const { return m_Direction; }
    // With origin (1, 0, 0) and a direction given as (0, 0, 5), stored as (0, 0, 1), a distance of
    // 2 gives (1, 0, 2). Negative distances lie behind the origin.
    Vector3 GetPoint(float distance) const { return m_Origin + m_Direction * distance; }
    Ref<System::String> ToString() const;
};

// The points p with dot(normal, p) + distance = 0.
struct Plane
{
    Vector3 m_Normal;
    float m_Distance;

    void ctor(Vector3 inNormal, Vector3 inPoint)
    {
        m_Normal = Vector3::Normalize(inNormal);
        // Uses the normalised m_Normal, so it must follow the line above. For normal (0, 2, 0) and
        // point (3, 4, 5) the stored normal is (0, 1, 0) and the distance -4; with the raw normal
        // it would be -8 and the point would not satisfy the plane's equation.
        m_Distance = -Vector3::Dot(m_Normal, inPoint);
    }
    Vector3 get_normal() const { return m_Normal; }
    float get_distance() const { return m_Distance; }
    // A ray parallel to the plane misses it with enter 0; one pointing away from it misses with the
    // distance behind its origin.
    bool Raycast(Ray ray, float& enter) const;
    Ref<System::String> ToString() const;
};
struct RectInt
{
    int32_t m_XMin, m_YMin, m_Width, m_Height;
};
struct Bounds
{
    // The box is kept as its centre and half its size; size, minimum and maximum are derived from
    // these. Mixing up size and extents is off by a factor of two.
    Vector3 m_Center, m_Extents;

    void ctor(Vector3 center, Vector3 size)
    {
        m_Center = center;
        m_Extents = size * 0.5f;
    }
    Vector3 get_center() const { return m_Center; }
    // Moves the box without resizing it, since the extents are independent of the centre.
    void set_center(Vector3 value) { m_Center = value; }
    Vector3 get_size() const { return m_Extents * 2.0f; }
    void set_size(Vector3 value) { m_Extents = value * 0.5f; }
    Vector3 get_extents() const { return m_Extents; }
    void set_extents(Vector3 value) { m_Extents = value; }
    Vector3 get_min() const { return m_Center - m_Extents; }
    Vector3 get_max() const { return m_Center + m_Extents; }
    void SetMinMax(Vector3 min, Vector3 max)
    {
        // The extents come first because the centre is computed from them. Minimum (0, 0, 0) and
        // maximum (4, 2, 2) give extents and centre of (2, 1, 1). The corners are not sorted, so a
        // minimum above the maximum leaves negative extents.
        m_Extents = (max - min) * 0.5f;
        m_Center = min + m_Extents;
    }
    // Both corners are computed as arguments before SetMinMax writes a field, so they describe the
    // old box. With centre 0 and extents 1, adding (3, 0, 0) gives corners (-1, -1, -1) and (3, 1,
    // 1), hence centre (1, 0, 0) and extents (2, 1, 1).
    void Encapsulate(Vector3 point) { SetMinMax(Vector3::Min(get_min(), point), Vector3::Max(get_max(), point)); }
    Ref<System::String> ToString() const;
    int32_t GetHashCode() const { return m_Center.GetHashCode() ^ (m_Extents.GetHashCode() << 2); }
    bool Equals(Ref<System::Object> other) const;
    static bool op_Equality(Bounds x, Bounds y) { return x.m_Center == y.m_Center && x.m_Extents == y.m_Extents; }
    static bool op_Inequality(Bounds x, Bounds y) { return !op_Equality(x, y); }
};
inline bool operator==(const Bounds& x, const Bounds& y) { return Bounds::op_Equality(x, y); }
inline bool operator!=(const Bounds& x, const Bounds& y) { return Bounds::op_Inequality(x, y); }
struct BoundsInt
{
    Vector3Int m_Position, m_Size;
};
// Column-major: element (row r, column c) is m[r + 4c].
struct Matrix4x4
{
    // The declaration order is the memory layout: the row digit runs fastest. Element indexes from
    // m00 across these fields, so reordering them would break it as well as the match with the
    // native matrix.
    float m00, m10, m20, m30, m01, m11, m21, m31, m02, m12, m22, m32, m03, m13, m23, m33;

    void ctor(Vector4 column0, Vector4 column1, Vector4 column2, Vector4 column3);
    // Row 0 of column 3 is index 12, which is m03. Nothing is checked here: row and column must
    // both be 0 to 3, as row 4 of column 0 would land on m01.
    float Element(int32_t row, int32_t column) const { return (&m00)[row + 4 * column]; }
    Vector4 GetColumn(int32_t index) const;
    // Applies the upper three rows to p with an implied w of 1, so the last column is added as the
    // translation. The bottom row is not read and no division by w takes place, so a projection
    // matrix does not give its projected point here.
    Vector3 MultiplyPoint3x4(Vector3 p) const
    {
        return Vector3{m03 + ((m00 * p.x + m01 * p.y) + m02 * p.z), m13 + ((m10 * p.x + m11 * p.y) + m12 * p.z),
            m23 + ((m20 * p.x + m21 * p.y) + m22 * p.z)};
    }
    // Set by the static constructor, as managed code reads the static fields.
    static Matrix4x4 zeroMatrix;
    static Matrix4x4 identityMatrix;
    static void cctor();
    static Matrix4x4 get_identity();
    static Matrix4x4 get_zero();
    Ref<System::String> ToString() const;
    int32_t GetHashCode() const;
    bool Equals(Ref<System::Object> other) const;
};
// An integer span; its end wraps as 32-bit integers do.
struct RangeInt
{
    int32_t start;
    int32_t length;

    void ctor(int32_t newStart, int32_t newLength)
    {
        start = newStart;
        length = newLength;
    }
    // The sum is formed unsigned because signed overflow is undefined in C++. Start 2 and length 3
    // end at 5; start 2147483647 and length 1 end at -2147483648.
    int32_t get_end() const { return static_cast<int32_t>(static_cast<uint32_t>(start) + static_cast<uint32_t>(length)); }
};
struct LayerMask
{
    int32_t m_Mask;

    static int32_t op_Implicit(LayerMask mask) { return mask.m_Mask; }
    // Stores the integer as the mask itself, not as a layer number: 3 stays 3, with bits 0 and 1
    // set, and is not turned into 1 << 3.
    static LayerMask op_Implicit(int32_t intVal) { return LayerMask{intVal}; }
};
// A name reduced to its checksum: names compare as integers, and different names may share one.
struct PropertyName
{
    int32_t id;

    void ctor(Ref<System::String> name);
    void ctor(PropertyName other) { id = other.id; }
    void ctor(int32_t identifier) { id = identifier; }
    static PropertyName op_Implicit(Ref<System::String> name);
    static PropertyName op_Implicit(int32_t identifier) { return PropertyName{identifier}; }
    static bool op_Equality(PropertyName lhs, PropertyName rhs) { return lhs.id == rhs.id; }
    static bool op_Inequality(PropertyName lhs, PropertyName rhs) { return lhs.id != rhs.id; }
    // Equality and hash both use only id, so equal values always hash alike.
    int32_t GetHashCode() const { return id; }
    bool Equals(Ref<System::Object> other) const;
    Ref<System::String> ToString() const;
};
class PropertyNameUtils : public System::Object
{
    MR_CLASS(PropertyNameUtils, System::Object)
    static PropertyName PropertyNameFromString(Ref<System::String> name)
    {
        // The engine call returns void and writes through its reference parameter, so a local with
        // id 0 is prepared for it and then returned by value.
        PropertyName result{0};
        PropertyNameFromString_Injected(name, result);
        return result;
    }
    static void PropertyNameFromString_Injected(Ref<System::String> name, PropertyName& ret) { MR_INTERNAL_CALL(PropertyNameFromString_Injected, name, ret); }
};
// A 128-bit content hash, printed as the hexadecimal digits of its 16 bytes in memory order.
struct Hash128
{
    typedef Hash128 Self;
    uint32_t m_u32_0, m_u32_1, m_u32_2, m_u32_3;

    void ctor(uint32_t u32_0, uint32_t u32_1, uint32_t u32_2, uint32_t u32_3)
    {
        m_u32_0 = u32_0;
        m_u32_1 = u32_1;
        m_u32_2 = u32_2;
        m_u32_3 = u32_3;
    }
    static bool op_Equality(Hash128 a, Hash128 b)
    {
        return a.m_u32_0 == b.m_u32_0 && a.m_u32_1 == b.m_u32_1 && a.m_u32_2 == b.m_u32_2 && a.m_u32_3 == b.m_u32_3;
    }
    // Order does not count and equal words cancel: (1, 1, 2, 2) hashes to 0, as does (2, 2, 1, 1).
    // A matching hash therefore still needs op_Equality.
    int32_t GetHashCode() const { return static_cast<int32_t>(m_u32_0 ^ m_u32_1 ^ m_u32_2 ^ m_u32_3); }
    bool Equals(Ref<System::Object> other) const;
    Ref<System::String> ToString() const { return Internal_Hash128ToString(m_u32_0, m_u32_1, m_u32_2, m_u32_3); }
    static Ref<System::String> Internal_Hash128ToString(uint32_t d0, uint32_t d1, uint32_t d2, uint32_t d3)
    {
        // The function has no return statement of its own; the macro has to supply it, as in
        // GammaToLinearSpace.
        MR_INTERNAL_CALL(Internal_Hash128ToString, d0, d1, d2, d3);
    }
};
// One cached version of an asset bundle: its name and content hash. Its native form is a copy of the
// name followed by the 16 hash bytes (the marshaller's rule for a text and a value field).
struct CachedAssetBundle
{
    // A managed reference, so unlike the purely numeric structs this one cannot be handed to
    // native code as raw bytes.
    Ref<System::String> m_Name;
    Hash128 m_Hash;

    void ctor(Ref<System::String> name, Hash128 hash)
    {
        m_Name = name;
        m_Hash = hash;
    }
    Ref<System::String> get_name() const { return m_Name; }
    Hash128 get_hash() const { return m_Hash; }
};
// Stops the build if a field, padding or a virtual method changes these sizes: 16 floats, 6 floats
// and 4 bytes.
static_assert(sizeof(Matrix4x4) == 64 && sizeof(Bounds) == 24 && sizeof(Color32) == 4, "native layouts");

// Single-precision scalar maths; where a computation runs in double the result is rounded back to float.
class Mathf : public System::Object
{
    MR_CLASS(Mathf, System::Object)
    static inline float Epsilon;
    // Epsilon has no initialiser, so it is 0 until this has run.
    static void cctor();

    static float Sin(float f) { return static_cast<float>(std::sin(static_cast<double>(f))); }
    static float Cos(float f) { return static_cast<float>(std::cos(static_cast<double>(f))); }
    static float Tan(float f) { return static_cast<float>(std::tan(static_cast<double>(f))); }
    static float Pow(float f, float p) { return static_cast<float>(std::pow(static_cast<double>(f), static_cast<double>(p))); }
    static float Log(float f, float p);
    static float Sqrt(float f) { return std::sqrt(f); }
    static float Abs(float f) { return std::fabs(f); }
    // With a NaN on either side the comparison fails and b is returned: Min(NaN, 1) is 1 but
    // Min(1, NaN) is NaN. Max behaves the same way.
    static float Min(float a, float b) { return a < b ? a : b; }
    static float Max(float a, float b) { return a > b ? a : b; }
    static int32_t Min(int32_t a, int32_t b) { return a < b ? a : b; }
    static int32_t Max(int32_t a, int32_t b) { return a > b ? a : b; }
    static float Floor(float f) { return std::floor(f); }
    static float Round(float f) { return static_cast<float>(RoundHalfToEven(f)); }
    // Widening to double is exact, and the saturating step keeps large inputs defined: 3e9 gives
    // 2147483647 where a plain cast would be undefined. For -1.5 this gives -1 and FloorToInt
    // gives -2.
    static int32_t CeilToInt(float f) { return SaturateToInt(std::ceil(static_cast<double>(f))); }
    static int32_t FloorToInt(float f) { return SaturateToInt(std::floor(static_cast<double>(f))); }
    // 2.5 gives 2 and 3.5 gives 4, which differs from adding 0.5 and taking the floor.
    static int32_t RoundToInt(float f) { return SaturateToInt(RoundHalfToEven(f)); }
    // Zero, negative zero and NaN all give 1, so the result is never 0.
    static float Sign(float f) { return f < 0.0f ? -1.0f : 1.0f; }
    // The lower limit is tested first, and a NaN value passes through. The limits must be in
    // order: with min = 10 and max = 0, a value of 5 gives 10 but 20 gives 0.
    static float Clamp(float value, float min, float max) { return value < min ? min : (value > max ? max : value); }
    static int32_t Clamp(int32_t value, int32_t min, int32_t max) { return value < min ? min : (value > max ? max : value); }
    static float Clamp01(float value) { return value < 0.0f ? 0.0f : (value > 1.0f ? 1.0f : value); }
    static float Lerp(float a, float b, float t) { return (b - a) * Clamp01(t) + a; }
    // The test for a != b avoids dividing by zero; equal ends give 0. Reversed ends work: from 20
    // to 10, the value 12.5 gives -7.5 / -10 = 0.75.
    static float InverseLerp(float a, float b, float value) { return a != b ? Clamp01((value - a) / (b - a)) : 0.0f; }
    static float Repeat(float t, float length);
    static bool Approximately(float a, float b);
    // currentVelocity is a mutable reference and the class has no field for it, so the caller owns
    // that variable.
    static float SmoothDamp(float current, float target, float& currentVelocity, float smoothTime, float maxSpeed, float deltaTime);
    static float GammaToLinearSpace(float value) { MR_INTERNAL_CALL(GammaToLinearSpace, value); }
    static float LinearToGammaSpace(float value) { MR_INTERNAL_CALL(LinearToGammaSpace, value); }

    // Ties go to the even neighbour, in double precision.
    static double RoundHalfToEven(float f);
    // Saturating conversion: NaN gives 0, values beyond the range its ends.
    static int32_t SaturateToInt(double value);
};
} // namespace OrvixEngine

// These lines stand at global scope, after the namespace closes, with fully qualified names. Each
// struct above has one; the two classes derived from System::Object use MR_CLASS in their bodies
// instead.
MR_DECLARE_VALUE_TYPE(OrvixEngine::Vector2)
MR_DECLARE_VALUE_TYPE(OrvixEngine::Vector2Int)
MR_DECLARE_VALUE_TYPE(OrvixEngine::Vector3)
MR_DECLARE_VALUE_TYPE(OrvixEngine::Vector3Int)
MR_DECLARE_VALUE_TYPE(OrvixEngine::Vector4)
MR_DECLARE_VALUE_TYPE(OrvixEngine::Quaternion)
MR_DECLARE_VALUE_TYPE(OrvixEngine::Color)
MR_DECLARE_VALUE_TYPE(OrvixEngine::Color32)
MR_DECLARE_VALUE_TYPE(OrvixEngine::Rect)
MR_DECLARE_VALUE_TYPE(OrvixEngine::Ray)
MR_DECLARE_VALUE_TYPE(OrvixEngine::Plane)
MR_DECLARE_VALUE_TYPE(OrvixEngine::RectInt)
MR_DECLARE_VALUE_TYPE(OrvixEngine::Bounds)
MR_DECLARE_VALUE_TYPE(OrvixEngine::BoundsInt)
MR_DECLARE_VALUE_TYPE(OrvixEngine::Matrix4x4)
MR_DECLARE_VALUE_TYPE(OrvixEngine::LayerMask)
MR_DECLARE_VALUE_TYPE(OrvixEngine::RangeInt)
MR_DECLARE_VALUE_TYPE(OrvixEngine::PropertyName)
MR_DECLARE_VALUE_TYPE(OrvixEngine::Hash128)
MR_DECLARE_VALUE_TYPE(OrvixEngine::CachedAssetBundle)
