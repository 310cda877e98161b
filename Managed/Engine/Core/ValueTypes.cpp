/*
 * Implements the engine's math value types and the larger Mathf functions, then registers their
 * fields and methods with the managed runtime. Named constants live in static fields that each
 * type's cctor fills, and their getters force that initialization before reading. Text forms share
 * one formatting helper, indexed access shares one bounds check, and equality first unboxes to the
 * exact type and then compares component by component. Several routines step through a value as a
 * plain float array, so the order of the stored fields matters. Color conversion relies on Mathf's
 * saturating integer conversion.
 */
#include "Managed/Engine/Core/ValueTypes.h"

#include <cfloat>
#include <climits>
#include <cstddef>

#include "Managed/Engine/Core/CoreModule.h"

namespace OrvixEngine
{
namespace
{
// Texts of the text forms and of the index refusals.
const char kVector2Format[] = "({0:F1}, {1:F1})";
const char kVector3Format[] = "({0:F1}, {1:F1}, {2:F1})";
const char kVector4Format[] = "({0:F1}, {1:F1}, {2:F1}, {3:F1})";
const char kQuaternionFormat[] = "({0:F1}, {1:F1}, {2:F1}, {3:F1})";
// Sixteen placeholders in reading order, one matrix row per line, so the arguments have to be
// supplied row by row.
const char kMatrixFormat[] = "{0:F5}\t{1:F5}\t{2:F5}\t{3:F5}\n{4:F5}\t{5:F5}\t{6:F5}\t{7:F5}\n{8:F5}\t{9:F5}\t{10:F5}\t{11:F5}\n{12:F5}\t{13:F5}\t{14:F5}\t{15:F5}\n";
const char kColorFormat[] = "RGBA({0:F3}, {1:F3}, {2:F3}, {3:F3})";
// The channels are bytes here, so the placeholders carry no decimal format, unlike those of the
// float color.
const char kColor32Format[] = "RGBA({0}, {1}, {2}, {3})";
const char kBoundsFormat[] = "Center: {0}, Extents: {1}";
const char kBadVector2Index[] = "Invalid Vector2 index!";
const char kBadVector3Index[] = "Invalid Vector3 index!";
const char kBadVector4Index[] = "Invalid Vector4 index!";
const char kBadMatrixColumn[] = "Invalid column index!";

// N is deduced from the braced list at the call, so {x, y} gives an array of two. The count has to
// match the placeholders in the format. Each float is boxed because String::Format takes an object
// array.
template<size_t N>
Ref<System::String> FormatFloats(const char* format, const float (&values)[N])
{
    Ref<System::Array<System::Object>> args = mr::NewArray<System::Object>(static_cast<int32_t>(N));
    for (size_t i = 0; i < N; ++i)
        (*args)[static_cast<int32_t>(i)] = mr::Box(values[i]);
    return System::String::Format(mr::Str(format), args);
}

// Treats the components as an array starting at the first one, which requires them to be adjacent
// floats in x, y, z, w order. Returning a reference lets the same check serve both reading and
// writing.
float& VectorComponent(float* first, int32_t count, int32_t index, const char* message)
{
    // Valid indexes run from 0 to count - 1; for Vector2, index 2 already throws, before any
    // memory is touched.
    if (index < 0 || index >= count)
        mr::Throw<System::IndexOutOfRangeException>(message);
    return first[index];
}
} // namespace

namespace
{
// The named constants are static fields that the first use of the type sets.
template<class V>
const V& NamedConstant(const V& field)
{
    // The field comes in by reference and is read only after this call. Passed by value, it would
    // be copied before the cctor had run, and the first use of a type could return zeros instead
    // of the constant.
    mr::ClassOf<V>::Get()->EnsureInitialized();
    return field;
}
} // namespace

// Until cctor runs these hold zeros, so code outside cctor should read them through the getters
// and not directly.
Vector2 Vector2::zeroVector{}, Vector2::oneVector{}, Vector2::upVector{}, Vector2::downVector{}, Vector2::leftVector{}, Vector2::rightVector{},
    Vector2::positiveInfinityVector{}, Vector2::negativeInfinityVector{};
void Vector2::cctor()
{
    zeroVector = Vector2{0.0f, 0.0f};
    oneVector = Vector2{1.0f, 1.0f};
    upVector = Vector2{0.0f, 1.0f};
    downVector = Vector2{0.0f, -1.0f};
    leftVector = Vector2{-1.0f, 0.0f};
    rightVector = Vector2{1.0f, 0.0f};
    positiveInfinityVector = Vector2{INFINITY, INFINITY};
    negativeInfinityVector = Vector2{-INFINITY, -INFINITY};
}
Vector2 Vector2::get_zero() { return NamedConstant(zeroVector); }
Vector2 Vector2::get_one() { return NamedConstant(oneVector); }
Vector2 Vector2::get_up() { return NamedConstant(upVector); }
Vector2 Vector2::get_right() { return NamedConstant(rightVector); }

Vector3 Vector3::zeroVector{}, Vector3::oneVector{}, Vector3::upVector{}, Vector3::downVector{}, Vector3::leftVector{}, Vector3::rightVector{},
    Vector3::forwardVector{}, Vector3::backVector{}, Vector3::positiveInfinityVector{}, Vector3::negativeInfinityVector{};
void Vector3::cctor()
{
    zeroVector = Vector3{0.0f, 0.0f, 0.0f};
    oneVector = Vector3{1.0f, 1.0f, 1.0f};
    upVector = Vector3{0.0f, 1.0f, 0.0f};
    downVector = Vector3{0.0f, -1.0f, 0.0f};
    leftVector = Vector3{-1.0f, 0.0f, 0.0f};
    rightVector = Vector3{1.0f, 0.0f, 0.0f};
    forwardVector = Vector3{0.0f, 0.0f, 1.0f};
    backVector = Vector3{0.0f, 0.0f, -1.0f};
    positiveInfinityVector = Vector3{INFINITY, INFINITY, INFINITY};
    negativeInfinityVector = Vector3{-INFINITY, -INFINITY, -INFINITY};
}
Vector3 Vector3::get_zero() { return NamedConstant(zeroVector); }
Vector3 Vector3::get_one() { return NamedConstant(oneVector); }
Vector3 Vector3::get_up() { return NamedConstant(upVector); }
Vector3 Vector3::get_down() { return NamedConstant(downVector); }
Vector3 Vector3::get_left() { return NamedConstant(leftVector); }
Vector3 Vector3::get_right() { return NamedConstant(rightVector); }
Vector3 Vector3::get_forward() { return NamedConstant(forwardVector); }
Vector3 Vector3::get_back() { return NamedConstant(backVector); }

Vector4 Vector4::zeroVector{}, Vector4::oneVector{}, Vector4::positiveInfinityVector{}, Vector4::negativeInfinityVector{};
void Vector4::cctor()
{
    zeroVector = Vector4{0.0f, 0.0f, 0.0f, 0.0f};
    oneVector = Vector4{1.0f, 1.0f, 1.0f, 1.0f};
    positiveInfinityVector = Vector4{INFINITY, INFINITY, INFINITY, INFINITY};
    negativeInfinityVector = Vector4{-INFINITY, -INFINITY, -INFINITY, -INFINITY};
}
Vector4 Vector4::get_zero() { return NamedConstant(zeroVector); }

// The helper yields a writable reference, hence the const_cast in this const getter; the component
// is only read here.
float Vector2::get_Item(int32_t index) const { return VectorComponent(const_cast<float*>(&x), 2, index, kBadVector2Index); }
void Vector2::set_Item(int32_t index, float value) { VectorComponent(&x, 2, index, kBadVector2Index) = value; }
Ref<System::String> Vector2::ToString() const { return FormatFloats(kVector2Format, {x, y}); }
bool Vector2::Equals(Ref<System::Object> other) const
{
    // Gives null unless the object is a boxed Vector2, and the && chain then turns that into
    // false. Another vector type with the same numbers is therefore not equal. The other Equals
    // methods follow the same pattern.
    const Vector2* v = ValueBits::BoxedExactly<Vector2>(other);
    return v && ValueBits::Same(x, v->x) && ValueBits::Same(y, v->y);
}

float Vector3::get_Item(int32_t index) const { return VectorComponent(const_cast<float*>(&x), 3, index, kBadVector3Index); }
void Vector3::set_Item(int32_t index, float value) { VectorComponent(&x, 3, index, kBadVector3Index) = value; }
Ref<System::String> Vector3::ToString() const { return FormatFloats(kVector3Format, {x, y, z}); }
bool Vector3::Equals(Ref<System::Object> other) const
{
    const Vector3* v = ValueBits::BoxedExactly<Vector3>(other);
    return v && ValueBits::Same(x, v->x) && ValueBits::Same(y, v->y) && ValueBits::Same(z, v->z);
}

float Vector4::get_Item(int32_t index) const { return VectorComponent(const_cast<float*>(&x), 4, index, kBadVector4Index); }
void Vector4::set_Item(int32_t index, float value) { VectorComponent(&x, 4, index, kBadVector4Index) = value; }
Ref<System::String> Vector4::ToString() const { return FormatFloats(kVector4Format, {x, y, z, w}); }
// Shared by Vector4::Equals and by the matrix, which compares itself one column at a time.
static bool SameVector4(const Vector4& a, const Vector4& b)
{
    return ValueBits::Same(a.x, b.x) && ValueBits::Same(a.y, b.y) && ValueBits::Same(a.z, b.z) && ValueBits::Same(a.w, b.w);
}
bool Vector4::Equals(Ref<System::Object> other) const
{
    const Vector4* v = ValueBits::BoxedExactly<Vector4>(other);
    return v && SameVector4(*this, *v);
}

// Degrees to radians: the float nearest pi / 180.
Quaternion Quaternion::identityQuaternion{};
// The identity has w = 1, so a zero-filled quaternion is not a substitute for it.
void Quaternion::cctor() { identityQuaternion = Quaternion{0.0f, 0.0f, 0.0f, 1.0f}; }
Quaternion Quaternion::get_identity()
{
    mr::ClassOf<Quaternion>::Get()->EnsureInitialized();
    return identityQuaternion;
}
// Takes degrees, while the internal call expects radians. The factor is given by its bits, which
// fixes the exact float: (0, 90, 0) is passed on as about (0, 1.5708, 0).
Quaternion Quaternion::Euler(Vector3 euler) { return Internal_FromEulerRad(euler * ValueBits::FromBits(0x3C8EFA35u)); }
Ref<System::String> Quaternion::ToString() const { return FormatFloats(kQuaternionFormat, {x, y, z, w}); }
bool Quaternion::Equals(Ref<System::Object> other) const
{
    const Quaternion* q = ValueBits::BoxedExactly<Quaternion>(other);
    return q && ValueBits::Same(x, q->x) && ValueBits::Same(y, q->y) && ValueBits::Same(z, q->z) && ValueBits::Same(w, q->w);
}

Ref<System::String> Color::ToString() const { return FormatFloats(kColorFormat, {r, g, b, a}); }
bool Color::Equals(Ref<System::Object> other) const
{
    const Color* c = ValueBits::BoxedExactly<Color>(other);
    return c && ValueBits::Same(r, c->r) && ValueBits::Same(g, c->g) && ValueBits::Same(b, c->b) && ValueBits::Same(a, c->a);
}

// Clamps before scaling, so channels outside 0 to 1 end at 0 or 255 and do not wrap around. The
// fraction is cut off, not rounded: 0.5 gives 127.5 and then 127, and only a full 1.0 reaches 255.
static uint8_t ColorByte(float channel)
{
    const float clamped = Mathf::Clamp01(channel);
    return static_cast<uint8_t>(Mathf::SaturateToInt(std::trunc(static_cast<double>(clamped * 255.0f))) & 0xFF);
}
Color32 Color32::op_Implicit(Color c) { return Color32{ColorByte(c.r), ColorByte(c.g), ColorByte(c.b), ColorByte(c.a)}; }
Ref<System::String> Color32::ToString() const
{
    return System::String::Format(mr::Str(kColor32Format),
        mr::NewArray<System::Object>({mr::Box(r), mr::Box(g), mr::Box(b), mr::Box(a)}));
}

Ref<System::String> Bounds::ToString() const
{
    // The arguments are whole boxed vectors, so the placeholders take no number format of their
    // own. The second value is the stored extents, not the size.
    return System::String::Format(mr::Str(kBoundsFormat), mr::NewArray<System::Object>({mr::Box(m_Center), mr::Box(m_Extents)}));
}
bool Bounds::Equals(Ref<System::Object> other) const
{
    const Bounds* x = ValueBits::BoxedExactly<Bounds>(other);
    // Vector3::Equals takes an object, so the other side's vectors are boxed again. The extents
    // are boxed only when the centers already match.
    return x && m_Center.Equals(mr::Box(x->m_Center)) && m_Extents.Equals(mr::Box(x->m_Extents));
}

Matrix4x4 Matrix4x4::zeroMatrix{};
Matrix4x4 Matrix4x4::identityMatrix{};
void Matrix4x4::cctor()
{
    zeroMatrix = Matrix4x4{};
    // The initializers fill the fields in storage order, column by column. The identity is
    // symmetric, so it reads the same by rows; any other matrix written this way would need its
    // columns listed first.
    identityMatrix = Matrix4x4{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
}
Matrix4x4 Matrix4x4::get_identity()
{
    mr::ClassOf<Matrix4x4>::Get()->EnsureInitialized();
    return identityMatrix;
}
Matrix4x4 Matrix4x4::get_zero()
{
    mr::ClassOf<Matrix4x4>::Get()->EnsureInitialized();
    return zeroMatrix;
}
void Matrix4x4::ctor(Vector4 column0, Vector4 column1, Vector4 column2, Vector4 column3)
{
    const Vector4 columns[4] = {column0, column1, column2, column3};
    // Copies all sixteen floats in one go. This holds only while the matrix stores its columns one
    // after another from m00 and Vector4 is exactly four floats.
    memcpy(&m00, columns, sizeof(columns));
}
Vector4 Matrix4x4::GetColumn(int32_t index) const
{
    if (index < 0 || index > 3)
        mr::Throw<System::IndexOutOfRangeException>(kBadMatrixColumn);
    // Each column takes four consecutive floats, so column 1 starts four floats after m00.
    const float* c = &m00 + 4 * index;
    return Vector4{c[0], c[1], c[2], c[3]};
}
Ref<System::String> Matrix4x4::ToString() const
{
    // Storage runs by columns but the text by rows, so the elements are reordered first. Row 1,
    // column 2 goes to slot 6, the third value on the second line.
    float rows[16];
    for (int32_t r = 0; r < 4; ++r)
        for (int32_t c = 0; c < 4; ++c)
            rows[4 * r + c] = Element(r, c);
    return FormatFloats(kMatrixFormat, rows);
}
int32_t Matrix4x4::GetHashCode() const
{
    // The differing shifts make a column's position count. With a plain exclusive or, swapping two
    // columns would leave the hash unchanged, and two equal columns would cancel out.
    return GetColumn(0).GetHashCode() ^ (GetColumn(1).GetHashCode() << 2) ^ (GetColumn(2).GetHashCode() >> 2) ^ (GetColumn(3).GetHashCode() >> 1);
}
bool Matrix4x4::Equals(Ref<System::Object> other) const
{
    const Matrix4x4* m = ValueBits::BoxedExactly<Matrix4x4>(other);
    if (m == nullptr)
        return false;
    // Stops at the first column that differs.
    for (int32_t c = 0; c < 4; ++c)
        if (!SameVector4(GetColumn(c), m->GetColumn(c)))
            return false;
    return true;
}


float Mathf::Log(float f, float p)
{
    const float q = static_cast<float>(std::log(static_cast<double>(f)) / std::log(static_cast<double>(p)));
    // Turns negative zero into plain zero: Log(1, 0.5) divides 0 by a negative logarithm and would
    // otherwise return -0. NaN fails the comparison and is returned as it is.
    return q == 0.0f ? 0.0f : q;
}

float Mathf::Repeat(float t, float length)
{
    // Flooring, unlike truncation, wraps negative input upward: for t = -1 and length = 3 the
    // floor is -1, giving -1 + 3 = 2. When t equals length the result is 0.
    const float r = t - std::floor(t / length) * length;
    // Rounding can push the remainder slightly outside the range, so it is clamped to 0..length. A
    // length of 0 yields NaN, which passes both comparisons and is returned.
    return r < 0.0f ? 0.0f : (r > length ? length : r);
}

bool Mathf::Approximately(float a, float b)
{
    // Has to come before Epsilon is read, since that is a static field of a type with a cctor.
    MR_STATICS();
    // The tolerance grows with the larger magnitude, and the Epsilon term keeps it above zero near
    // 0. Around 1000 it is about 0.001, so 1000 and 1000.0005 match but 1000 and 1000.01 do not.
    // Two equal infinities do not match, because their difference is NaN.
    return std::fabs(b - a) < Max(1e-6f * Max(std::fabs(a), std::fabs(b)), Epsilon * 8.0f);
}

// Moves current toward target like a damped spring, one step per call. currentVelocity carries the
// state between calls, so the caller must keep it and pass the same variable each time. From 0
// toward 10 at rest, with smoothTime 1, deltaTime 0.5 and a high maxSpeed, the step returns about
// 2.63 and leaves a velocity of about 7.37.
float Mathf::SmoothDamp(float current, float target, float& currentVelocity, float smoothTime, float maxSpeed, float deltaTime)
{
    // The lower bound keeps the division for omega away from zero.
    smoothTime = Max(0.0001f, smoothTime);
    const float omega = 2.0f / smoothTime;
    const float x = omega * deltaTime;
    const float e = 1.0f / (1.0f + x + 0.48f * x * x + 0.235f * x * x * x);
    float change = current - target;
    const float originalTarget = target;
    const float maxChange = maxSpeed * smoothTime;
    // Limits the distance used in this step, which caps the speed: maxSpeed 10 with smoothTime 0.5
    // allows at most 5. The working target is then moved to agree with the shortened distance, so
    // the real one is kept in originalTarget for the test below.
    change = Clamp(change, -maxChange, maxChange);
    target = current - change;
    const float temp = (currentVelocity + omega * change) * deltaTime;
    currentVelocity = (currentVelocity - omega * temp) * e;
    float output = target + (change + temp) * e;
    // True when the step has passed the real target, whichever side it started from: rising, the
    // output is above it; falling, the output is not above it. The result then snaps to the target
    // instead of swinging around it.
    if ((originalTarget - current > 0.0f) == (output > originalTarget))
    {
        output = originalTarget;
        // output was just set to originalTarget, so the difference is 0 and the motion stops,
        // provided deltaTime is not 0.
        currentVelocity = (output - originalTarget) / deltaTime;
    }
    return output;
}

// Exact halves go to the even neighbor: 2.5 gives 2, 3.5 gives 4, -2.5 gives -2 and -3.5 gives -4.
// Other values go to the nearest whole number.
double Mathf::RoundHalfToEven(float f)
{
    // Widening to double keeps the later addition of 0.5 exact for values just under a half. In
    // float, 0.49999997 + 0.5 would round up to 1 and the result would be 1 instead of 0.
    const double x = f;
    const double i = std::trunc(x);
    const double fraction = x - i;
    const bool even = std::fmod(i, 2.0) == 0.0;
    if (x >= 0.0)
        return fraction == 0.5 ? (even ? i : i + 1.0) : std::floor(x + 0.5);
    return fraction == -0.5 ? (even ? i : i - 1.0) : std::ceil(x - 0.5);
}

int32_t Mathf::SaturateToInt(double value)
{
    // NaN is tested first because it fails both range comparisons and would reach the cast.
    // Casting NaN or an out-of-range double to int is undefined, so the limits are returned before
    // it. Values in range lose their fraction toward zero: -2.7 gives -2.
    if (std::isnan(value))
        return 0;
    if (value >= static_cast<double>(INT_MAX))
        return INT_MAX;
    if (value <= static_cast<double>(INT_MIN))
        return INT_MIN;
    return static_cast<int32_t>(value);
}

MR_DESCRIBE(Mathf, kCoreModule, "OrvixEngine")
{
    MR_STATIC_FIELD(Epsilon, mr::kFieldPublic | mr::kFieldStatic);
    MR_CCTOR();
    MR_METHOD(Sin);
    MR_METHOD(Cos);
    MR_METHOD(Tan);
    MR_METHOD(Pow);
    MR_METHOD(Log);
    MR_METHOD(Sqrt);
    MR_METHOD(Abs);
    // Min, Max and Clamp exist for float and int, so each version is registered by its full
    // signature; a bare name would be ambiguous.
    MR_STATIC_OVERLOAD(Min, float(float, float));
    MR_STATIC_OVERLOAD(Max, float(float, float));
    MR_STATIC_OVERLOAD(Min, int32_t(int32_t, int32_t));
    MR_STATIC_OVERLOAD(Max, int32_t(int32_t, int32_t));
    MR_METHOD(Floor);
    MR_METHOD(Round);
    MR_METHOD(CeilToInt);
    MR_METHOD(FloorToInt);
    MR_METHOD(RoundToInt);
    MR_METHOD(Sign);
    MR_STATIC_OVERLOAD(Clamp, float(float, float, float));
    MR_STATIC_OVERLOAD(Clamp, int32_t(int32_t, int32_t, int32_t));
    MR_METHOD(Clamp01);
    MR_METHOD(Lerp);
    MR_METHOD(InverseLerp);
    MR_METHOD(Repeat);
    MR_METHOD(Approximately);
    MR_METHOD(SmoothDamp);
    MR_METHOD(GammaToLinearSpace);
    MR_METHOD(LinearToGammaSpace);
}
} // namespace OrvixEngine

// The last entry has no semicolon; the place of use supplies it.
#define ORVIX_VALUE_OBJECT_MEMBERS() \
    MR_METHOD(ToString); \
    MR_METHOD(GetHashCode); \
    MR_METHOD(Equals)
// Four stored floats and the object members.
#define ORVIX_OBJECT_FIELDS4(a, b2, c, d) \
    b.Attributes(mr::kTypeAttrSerializable); \
    MR_FIELD(a); \
    MR_FIELD(b2); \
    MR_FIELD(c); \
    MR_FIELD(d); \
    ORVIX_VALUE_OBJECT_MEMBERS()
// Marked init-only, in line with the code above, where only the cctors assign these fields.
#define ORVIX_VECTOR_CONSTANT(name) MR_STATIC_FIELD(name, mr::kFieldPrivate | mr::kFieldStatic | mr::kFieldInitOnly)
MR_DESCRIBE_VALUE_TYPE(OrvixEngine::Vector2, kCoreModule, "OrvixEngine")
{
    b.Attributes(mr::kTypeAttrSerializable);
    MR_FIELD(x);
    MR_FIELD(y);
    ORVIX_VECTOR_CONSTANT(zeroVector);
    ORVIX_VECTOR_CONSTANT(oneVector);
    ORVIX_VECTOR_CONSTANT(upVector);
    ORVIX_VECTOR_CONSTANT(downVector);
    ORVIX_VECTOR_CONSTANT(leftVector);
    ORVIX_VECTOR_CONSTANT(rightVector);
    ORVIX_VECTOR_CONSTANT(positiveInfinityVector);
    ORVIX_VECTOR_CONSTANT(negativeInfinityVector);
    MR_CCTOR();
    MR_METHOD(get_zero);
    MR_METHOD(get_one);
    MR_METHOD(get_up);
    MR_METHOD(get_right);
    ORVIX_VALUE_OBJECT_MEMBERS();
    MR_METHOD(get_Item);
    MR_METHOD(set_Item);
    MR_METHOD(Dot);
    MR_METHOD(get_sqrMagnitude);
}
MR_DESCRIBE_VALUE_TYPE(OrvixEngine::Vector3, kCoreModule, "OrvixEngine")
{
    b.Attributes(mr::kTypeAttrSerializable);
    MR_FIELD(x);
    MR_FIELD(y);
    MR_FIELD(z);
    ORVIX_VECTOR_CONSTANT(zeroVector);
    ORVIX_VECTOR_CONSTANT(oneVector);
    ORVIX_VECTOR_CONSTANT(upVector);
    ORVIX_VECTOR_CONSTANT(downVector);
    ORVIX_VECTOR_CONSTANT(leftVector);
    ORVIX_VECTOR_CONSTANT(rightVector);
    ORVIX_VECTOR_CONSTANT(forwardVector);
    ORVIX_VECTOR_CONSTANT(backVector);
    ORVIX_VECTOR_CONSTANT(positiveInfinityVector);
    ORVIX_VECTOR_CONSTANT(negativeInfinityVector);
    MR_CCTOR();
    MR_METHOD(get_zero);
    MR_METHOD(get_one);
    MR_METHOD(get_up);
    MR_METHOD(get_down);
    MR_METHOD(get_left);
    MR_METHOD(get_right);
    MR_METHOD(get_forward);
    MR_METHOD(get_back);
    ORVIX_VALUE_OBJECT_MEMBERS();
    MR_METHOD(get_Item);
    MR_METHOD(set_Item);
    MR_METHOD(Lerp);
    MR_METHOD(Dot);
    MR_METHOD(Distance);
    MR_METHOD(Normalize);
    MR_METHOD(get_magnitude);
    MR_METHOD(get_normalized);
}
MR_DESCRIBE_VALUE_TYPE(OrvixEngine::Vector4, kCoreModule, "OrvixEngine")
{
    ORVIX_OBJECT_FIELDS4(x, y, z, w);
    ORVIX_VECTOR_CONSTANT(zeroVector);
    ORVIX_VECTOR_CONSTANT(oneVector);
    ORVIX_VECTOR_CONSTANT(positiveInfinityVector);
    ORVIX_VECTOR_CONSTANT(negativeInfinityVector);
    MR_CCTOR();
    MR_METHOD(get_zero);
    MR_METHOD(get_Item);
    MR_METHOD(set_Item);
    MR_METHOD(Dot);
}
MR_DESCRIBE_VALUE_TYPE(OrvixEngine::Quaternion, kCoreModule, "OrvixEngine")
{
    ORVIX_OBJECT_FIELDS4(x, y, z, w);
    MR_STATIC_FIELD(identityQuaternion, mr::kFieldPrivate | mr::kFieldStatic | mr::kFieldInitOnly);
    MR_CCTOR();
    MR_METHOD(get_identity);
    MR_METHOD(Dot);
    MR_METHOD(Inverse);
    MR_STATIC_OVERLOAD(Euler, OrvixEngine::Quaternion(float, float, float));
    MR_STATIC_OVERLOAD(Euler, OrvixEngine::Quaternion(OrvixEngine::Vector3));
    MR_METHOD(Internal_FromEulerRad);
    MR_METHOD(INTERNAL_CALL_Inverse);
    MR_METHOD(INTERNAL_CALL_Internal_FromEulerRad);
}
MR_DESCRIBE_VALUE_TYPE(OrvixEngine::Matrix4x4, kCoreModule, "OrvixEngine")
{
    b.Attributes(mr::kTypeAttrSerializable);
    // Registered in storage order, one column after another. The first digit is the row and the
    // second the column, so m10 directly follows m00.
    MR_FIELD(m00);
    MR_FIELD(m10);
    MR_FIELD(m20);
    MR_FIELD(m30);
    MR_FIELD(m01);
    MR_FIELD(m11);
    MR_FIELD(m21);
    MR_FIELD(m31);
    MR_FIELD(m02);
    MR_FIELD(m12);
    MR_FIELD(m22);
    MR_FIELD(m32);
    MR_FIELD(m03);
    MR_FIELD(m13);
    MR_FIELD(m23);
    MR_FIELD(m33);
    ORVIX_VALUE_OBJECT_MEMBERS();
    MR_STATIC_FIELD(zeroMatrix, mr::kFieldPrivate | mr::kFieldStatic | mr::kFieldInitOnly);
    MR_STATIC_FIELD(identityMatrix, mr::kFieldPrivate | mr::kFieldStatic | mr::kFieldInitOnly);
    MR_CCTOR();
    MR_METHOD(get_identity);
    MR_METHOD(get_zero);
    MR_METHOD(GetColumn);
    MR_METHOD(MultiplyPoint3x4);
}
// Registers fields only, without ToString, GetHashCode or Equals. The second parameter is called
// b2 because the body uses b for the descriptor object, and a parameter named b would replace it
// there.
#define ORVIX_VALUE_FIELDS2(T, a, b2) \
    MR_DESCRIBE_VALUE_TYPE(OrvixEngine::T, kCoreModule, "OrvixEngine") \
    { \
        b.Attributes(mr::kTypeAttrSerializable); \
        MR_FIELD(a); \
        MR_FIELD(b2); \
    }
#define ORVIX_VALUE_FIELDS3(T, a, b2, c) \
    MR_DESCRIBE_VALUE_TYPE(OrvixEngine::T, kCoreModule, "OrvixEngine") \
    { \
        b.Attributes(mr::kTypeAttrSerializable); \
        MR_FIELD(a); \
        MR_FIELD(b2); \
        MR_FIELD(c); \
    }
#define ORVIX_VALUE_FIELDS4(T, a, b2, c, d) \
    MR_DESCRIBE_VALUE_TYPE(OrvixEngine::T, kCoreModule, "OrvixEngine") \
    { \
        b.Attributes(mr::kTypeAttrSerializable); \
        MR_FIELD(a); \
        MR_FIELD(b2); \
        MR_FIELD(c); \
        MR_FIELD(d); \
    }
ORVIX_VALUE_FIELDS2(Vector2Int, m_X, m_Y)
ORVIX_VALUE_FIELDS3(Vector3Int, m_X, m_Y, m_Z)
MR_DESCRIBE_VALUE_TYPE(OrvixEngine::Color, kCoreModule, "OrvixEngine")
{
    ORVIX_OBJECT_FIELDS4(r, g, b, a);
    MR_CTOR_OVERLOAD(float, float, float, float);
    MR_CTOR_OVERLOAD(float, float, float);
    MR_METHOD(get_white);
    MR_METHOD(get_black);
    MR_METHOD(get_clear);
    MR_METHOD(Lerp);
    MR_METHOD(op_Implicit);
    MR_METHOD(op_Multiply);
    MR_METHOD(op_Equality);
    MR_METHOD(op_Inequality);
}
// Written out instead of using ORVIX_OBJECT_FIELDS4, which would also register GetHashCode and
// Equals; only ToString is registered here. The two op_Implicit conversions, to and from Color,
// are told apart by signature.
MR_DESCRIBE_VALUE_TYPE(OrvixEngine::Color32, kCoreModule, "OrvixEngine")
{
    b.Attributes(mr::kTypeAttrSerializable);
    MR_FIELD(r);
    MR_FIELD(g);
    MR_FIELD(b);
    MR_FIELD(a);
    MR_CTOR_OVERLOAD(uint8_t, uint8_t, uint8_t, uint8_t);
    MR_STATIC_OVERLOAD(op_Implicit, OrvixEngine::Color32(OrvixEngine::Color));
    MR_STATIC_OVERLOAD(op_Implicit, OrvixEngine::Color(OrvixEngine::Color32));
    MR_METHOD(ToString);
}
ORVIX_VALUE_FIELDS4(RectInt, m_XMin, m_YMin, m_Width, m_Height)
MR_DESCRIBE_VALUE_TYPE(OrvixEngine::Bounds, kCoreModule, "OrvixEngine")
{
    b.Attributes(mr::kTypeAttrSerializable);
    // The fields are private, so managed callers go through the accessors registered below.
    MR_FIELD(m_Center, mr::kFieldPrivate);
    MR_FIELD(m_Extents, mr::kFieldPrivate);
    ORVIX_VALUE_OBJECT_MEMBERS();
    MR_CTOR_OVERLOAD(OrvixEngine::Vector3, OrvixEngine::Vector3);
    MR_METHOD(get_center);
    MR_METHOD(set_center);
    MR_METHOD(get_size);
    MR_METHOD(set_size);
    MR_METHOD(get_extents);
    MR_METHOD(set_extents);
    MR_METHOD(op_Equality);
    MR_METHOD(op_Inequality);
    MR_METHOD(get_min);
    MR_METHOD(get_max);
    MR_METHOD(SetMinMax);
    MR_METHOD(Encapsulate);
}
ORVIX_VALUE_FIELDS2(BoundsInt, m_Position, m_Size)
