// The managed value types and scalar maths: their rounding, thresholds, equality and hashing rules, text
// forms and index refusals, and the transform face built on them.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "Host/ManagedRuntime/InternalCalls.h"
#include "Managed/Engine/Core/EngineObjects.h"
#include "Managed/Engine/Core/Tests/RaisedException.h"
#include "Managed/Engine/Core/ValueTypes.h"
#include "Runtime/Objects/Core/Tests/LogCapture.h"

namespace ValueTypeTests
{
using mr::Ref;
using OrvixEngine::GameObject;
using OrvixEngine::Mathf;
using OrvixEngine::Matrix4x4;
using OrvixEngine::Object;
using OrvixEngine::Quaternion;
using OrvixEngine::Space;
using OrvixEngine::Transform;
using OrvixEngine::Vector2;
using OrvixEngine::Vector3;
using OrvixEngine::Vector4;

const float kNaN = std::nanf("");

TEST(ScalarMaths, RoundingClampingAndComparisonsFollowTheirTable)
{
    // Halves go to the even neighbour: 2.5 gives 2, 3.5 gives 4 and -1.5 gives -2. Other values go
    // to the nearest whole number, as 2.4 does.
    EXPECT_EQ(Mathf::Round(2.5f), 2.0f);
    EXPECT_EQ(Mathf::Round(3.5f), 4.0f);
    EXPECT_EQ(Mathf::Round(-1.5f), -2.0f);
    EXPECT_EQ(Mathf::Round(2.4f), 2.0f);
    // The result is negative zero, which compares equal to 0, so the sign bit has to be looked at
    // directly.
    EXPECT_TRUE(std::signbit(Mathf::Round(-0.5f)));
    EXPECT_EQ(Mathf::RoundToInt(-2.5f), -2);
    EXPECT_EQ(Mathf::RoundToInt(-2.6f), -3);
    EXPECT_EQ((OrvixEngine::RangeInt{3, 4}).get_end(), 7);
    // The end is start plus length and wraps on overflow: INT_MAX + 1 gives INT_MIN.
    EXPECT_EQ((OrvixEngine::RangeInt{INT_MAX, 1}).get_end(), INT_MIN);
    // Conversions to an integer have a defined result for input that does not fit: NaN gives 0,
    // and values beyond the range give the nearest limit. The last two rows are ordinary values,
    // where Ceil goes up and Floor goes down, also below zero.
    const struct
    {
        int32_t got, expected;
    } saturating[] = {
        {Mathf::CeilToInt(kNaN), 0}, {Mathf::FloorToInt(kNaN), 0}, {Mathf::RoundToInt(kNaN), 0}, {Mathf::CeilToInt(1e20f), INT_MAX},
        {Mathf::FloorToInt(-1e20f), INT_MIN}, {Mathf::RoundToInt(INFINITY), INT_MAX}, {Mathf::CeilToInt(1.2f), 2}, {Mathf::FloorToInt(-1.2f), -2},
    };
    for (const auto& c : saturating)
        EXPECT_EQ(c.got, c.expected);

    // With the limits reversed, the lower one is tested first: 5 is below 10 and gives 10, while
    // 15 is not, but lies above 0 and gives 0.
    EXPECT_EQ(Mathf::Clamp(5.0f, 10.0f, 0.0f), 10.0f);
    EXPECT_EQ(Mathf::Clamp(15.0f, 10.0f, 0.0f), 0.0f);
    EXPECT_EQ(Mathf::Clamp(15, 10, 0), 0);
    // NaN fails both comparisons of the clamp and comes out unchanged.
    EXPECT_TRUE(std::isnan(Mathf::Clamp01(kNaN)));
    // Zero and NaN both count as positive here; -0.1, a value below zero, gives -1.
    EXPECT_EQ(Mathf::Sign(0.0f), 1.0f);
    EXPECT_EQ(Mathf::Sign(kNaN), 1.0f);
    EXPECT_EQ(Mathf::Sign(-0.1f), -1.0f);
    // With NaN as the first argument, both functions answer the second one.
    EXPECT_EQ(Mathf::Min(kNaN, 1.0f), 1.0f);
    EXPECT_EQ(Mathf::Max(kNaN, 1.0f), 1.0f);
    // Equal ends would mean a division by zero, so the answer is 0 whatever the value is.
    EXPECT_EQ(Mathf::InverseLerp(2.0f, 2.0f, 7.0f), 0.0f);
    EXPECT_EQ(Mathf::InverseLerp(0.0f, 4.0f, 1.0f), 0.25f);
    EXPECT_EQ(Mathf::Lerp(0.0f, 10.0f, 2.0f), 10.0f);
    // Whole lengths are added or taken off until the value lies from 0 up to the length: -1 + 3 =
    // 2, and 7 - 2 * 3 = 1.
    EXPECT_EQ(Mathf::Repeat(-1.0f, 3.0f), 2.0f);
    EXPECT_EQ(Mathf::Repeat(7.0f, 3.0f), 1.0f);
    // The logarithm of 1 must be plain zero and not negative zero, which an equality check would
    // let through.
    EXPECT_FALSE(std::signbit(Mathf::Log(1.0f, 10.0f)));
    EXPECT_FLOAT_EQ(Mathf::Log(100.0f, 10.0f), 2.0f);

    // The tolerance grows with the values: a difference of about 0.000001 is accepted at 1, but
    // 0.01 at 1000 is ten times too much in proportion. Next to zero a tiny fixed limit applies,
    // which lies between 9e-38 and 1e-37.
    const struct
    {
        float a, b;
        bool close;
    } approximately[] = {
        {0.0f, 0.0f, true}, {1.0f, 1.000001f, true}, {0.0f, 1e-37f, false}, {0.0f, 9e-38f, true}, {1000.0f, 1000.01f, false},
    };
    for (const auto& c : approximately)
        EXPECT_EQ(Mathf::Approximately(c.a, c.b), c.close) << c.a << " " << c.b;
}

TEST(ScalarMaths, SmoothDampApproachesWithoutOvershootAndGuardsItsInputs)
{
    float velocity = 0.0f;
    // A time step of zero still gives a usable position, but the velocity passed by reference
    // turns to NaN. It has to be reset before the next use, because it feeds into the following
    // step.
    EXPECT_EQ(Mathf::SmoothDamp(0.0f, 0.0f, velocity, 0.3f, INFINITY, 0.0f), 0.0f);
    EXPECT_TRUE(std::isnan(velocity)); // 0 / 0: the stored velocity is the formula's

    velocity = 0.0f;
    float current = 0.0f;
    // Runs 200 steps of a sixtieth of a second, more than three seconds, against a smooth time of
    // 0.2. No step may go backwards or past the target, and the velocity is carried from one step
    // to the next.
    for (int frame = 0; frame < 200; ++frame)
    {
        const float next = Mathf::SmoothDamp(current, 10.0f, velocity, 0.2f, INFINITY, 1.0f / 60.0f);
        EXPECT_GE(next, current);
        EXPECT_LE(next, 10.0f);
        current = next;
    }
    EXPECT_NEAR(current, 10.0f, 1e-3f);

    // A maximum speed caps the change; a zero smooth time is taken as 0.0001.
    velocity = 0.0f;
    // With a top speed of 1 and a step of 0.01, the value may barely leave 0 even though the
    // target is 100 away.
    EXPECT_NEAR(Mathf::SmoothDamp(0.0f, 100.0f, velocity, 1.0f, 1.0f, 0.01f), 0.0f, 0.05f);
    velocity = 0.0f;
    // The smooth time is tiny next to the step of 0.1, so the target is as good as reached in one
    // step.
    EXPECT_NEAR(Mathf::SmoothDamp(0.0f, 1.0f, velocity, 0.0f, INFINITY, 0.1f), 1.0f, 1e-5f);
}

TEST(Vectors, NormalisingLerpAndTheEqualityThreshold)
{
    // A vector too short to have a reliable direction gives the zero vector, and so does one whose
    // length is NaN. (3, 4, 0) has length 5 and gives (0.6, 0.8, 0).
    const struct
    {
        Vector3 in, out;
    } normalize[] = {
        {{0, 0, 0}, {0, 0, 0}}, {{1e-6f, 0, 0}, {0, 0, 0}}, {{3, 4, 0}, {0.6f, 0.8f, 0}}, {{kNaN, 0, 0}, {0, 0, 0}},
    };
    for (const auto& c : normalize)
    {
        const Vector3 n = Vector3::Normalize(c.in);
        EXPECT_FLOAT_EQ(n.x, c.out.x);
        EXPECT_FLOAT_EQ(n.y, c.out.y);
        // z is 0 in every row, so it can be compared exactly, unlike x and y.
        EXPECT_EQ(n.z, c.out.z);
    }
    const Vector3 a{1, 2, 3}, b{5, 6, 7};
    // The factor is limited to 0 to 1, so 2 gives b and -1 gives a. Equals compares exactly, so
    // the ends must be hit without rounding error.
    EXPECT_TRUE(Vector3::Lerp(a, b, 2.0f).Equals(mr::Box(b)));
    EXPECT_TRUE(Vector3::Lerp(a, b, -1.0f).Equals(mr::Box(a)));
    // The == operator allows a small distance: about 0.000001 still counts as equal, 0.00002 no
    // longer does.
    EXPECT_TRUE((Vector3{1, 2, 3} == Vector3{1, 2, 3.000001f}));
    EXPECT_FALSE((Vector3{0, 0, 0} == Vector3{2e-5f, 0, 0}));
    EXPECT_TRUE((Vector2{1, 2} != Vector2{1, 2.001f}));
    EXPECT_TRUE((Vector4{1, 2, 3, 4} == Vector4{1, 2, 3, 4}));

    // Equality with an object wants exactly the type; NaN equals itself there but not under ==.
    EXPECT_FALSE((Vector3{1, 2, 0}.Equals(mr::Box(Vector2{1, 2}))));
    const Vector3 withNaN{kNaN, 0, 0};
    // Equals and == differ on purpose for NaN: a value must equal itself to be found again as a
    // key, while the distance that == compares becomes NaN and fails.
    EXPECT_TRUE(withNaN.Equals(mr::Box(withNaN)));
    EXPECT_FALSE(withNaN == withNaN);
    // Zero and negative zero have different hash codes, so two vectors that == calls equal may
    // still hash differently.
    EXPECT_NE((Vector3{0, 0, 0}.GetHashCode()), (Vector3{-0.0f, 0, 0}.GetHashCode()));
    // The sum of squares is 9 + 16 + 144 = 169, whose root is exactly 13.
    EXPECT_EQ(Vector3::Distance(Vector3{0, 0, 0}, Vector3{3, 4, 12}), 13.0f);
}

TEST(Vectors, IndexersTextFormsAndBoxedValues)
{
    Vector3 v{1, 2, 3};
    v.set_Item(2, 4.5f);
    EXPECT_EQ(v.get_Item(2), 4.5f);
    // Each type names itself in the refusal. The last valid index is 2 for Vector3 and 1 for
    // Vector2, and a negative index is refused in the same way.
    EXPECT_EQ(RaisedBy([&] { v.get_Item(3); }).Text(), "System.IndexOutOfRangeException: Invalid Vector3 index!");
    EXPECT_EQ(RaisedBy([&] { Vector2{0, 0}.get_Item(2); }).Text(), "System.IndexOutOfRangeException: Invalid Vector2 index!");
    EXPECT_EQ(RaisedBy([&] { Vector4{}.set_Item(-1, 0); }).Text(), "System.IndexOutOfRangeException: Invalid Vector4 index!");
    EXPECT_EQ(v.ToString()->ToUtf8(), "(1.0, 2.0, 4.5)");
    // A boxed value answers with its own members, as a log message or a dictionary key would use it.
    Ref<System::Object> boxed = mr::Box(Vector2{0.5f, -3});
    EXPECT_EQ(boxed->ToString()->ToUtf8(), "(0.5, -3.0)");
    EXPECT_EQ(boxed->GetHashCode(), (Vector2{0.5f, -3}.GetHashCode()));
    EXPECT_TRUE(boxed->Equals(mr::Box(Vector2{0.5f, -3})));
    // The components match, but the boxed type is another one, so the values are not equal.
    EXPECT_FALSE(boxed->Equals(mr::Box(Vector3{0.5f, -3, 0})));
}

// The named vectors are static fields in the types' storage order, set by their static constructors.
template<class V>
std::vector<V> StaticVectors(const std::vector<const char*>& names)
{
    // Returns the values in the order of the names, so callers can compare by index. A missing
    // field is reported and stands in as a zero value, which keeps the later indices in step.
    std::vector<V> values;
    mr::Class* klass = mr::ClassOf<V>::Get();
    // The static constructor fills the fields, so it has to have run before they are read through
    // their raw addresses.
    klass->EnsureInitialized();
    for (const char* name : names)
    {
        const mr::Field* field = klass->FindField(name);
        EXPECT_TRUE(field && field->IsStatic()) << name;
        values.push_back(field ? *static_cast<const V*>(field->staticAddress) : V{});
    }
    return values;
}

TEST(Vectors, NamedConstantsAreStaticFieldsTheAccessorsRead)
{
    const float inf = INFINITY;
    const std::vector<Vector2> v2 = StaticVectors<Vector2>(
        {"zeroVector", "oneVector", "upVector", "downVector", "leftVector", "rightVector", "positiveInfinityVector", "negativeInfinityVector"});
    // The order must match the list of names above, since the two are compared by index.
    const Vector2 expected2[] = {{0, 0}, {1, 1}, {0, 1}, {0, -1}, {-1, 0}, {1, 0}, {inf, inf}, {-inf, -inf}};
    // Equals is used because of the infinities: the difference of two infinities is NaN, so a
    // comparison by distance would fail.
    for (size_t i = 0; i < v2.size(); ++i)
        EXPECT_TRUE(v2[i].Equals(mr::Box(expected2[i]))) << i;
    const std::vector<Vector3> v3 = StaticVectors<Vector3>({"zeroVector", "oneVector", "upVector", "downVector", "leftVector", "rightVector",
        "forwardVector", "backVector", "positiveInfinityVector", "negativeInfinityVector"});
    const Vector3 expected3[] = {{0, 0, 0}, {1, 1, 1}, {0, 1, 0}, {0, -1, 0}, {-1, 0, 0}, {1, 0, 0}, {0, 0, 1}, {0, 0, -1}, {inf, inf, inf},
        {-inf, -inf, -inf}};
    for (size_t i = 0; i < v3.size(); ++i)
        EXPECT_TRUE(v3[i].Equals(mr::Box(expected3[i]))) << i;
    const std::vector<Vector4> v4 = StaticVectors<Vector4>({"zeroVector", "oneVector", "positiveInfinityVector", "negativeInfinityVector"});
    const Vector4 expected4[] = {{0, 0, 0, 0}, {1, 1, 1, 1}, {inf, inf, inf, inf}, {-inf, -inf, -inf, -inf}};
    for (size_t i = 0; i < v4.size(); ++i)
        EXPECT_TRUE(v4[i].Equals(mr::Box(expected4[i]))) << i;

    // The fields come in storage order, after the components.
    mr::Class* klass = mr::ClassOf<Vector3>::Get();
    // These are pointers to the field descriptors, so "less than" means earlier in the class's
    // table of fields.
    EXPECT_LT(klass->FindField("z"), klass->FindField("zeroVector"));
    EXPECT_LT(klass->FindField("backVector"), klass->FindField("positiveInfinityVector"));

    // An accessor answers what the field holds, not a value of its own.
    const Vector3 kept = Vector3::forwardVector;
    // The field is given a value no constant has, read through the accessor and put back at once.
    // It is shared by the whole process, so the expectation comes after it has been restored.
    Vector3::forwardVector = Vector3{0, 0, 2};
    const Vector3 read = Vector3::get_forward();
    Vector3::forwardVector = kept;
    EXPECT_EQ(read.z, 2.0f);
    EXPECT_EQ(Vector2::get_right().x, 1.0f);
    EXPECT_EQ(Vector4::get_zero().w, 0.0f);
}

// The identity and zero values are static fields the types' static constructors set; the properties read them.
TEST(Quaternions, IdentityAndTheMatricesAreStaticFieldsOfTheirTypes)
{
    const Quaternion id = Quaternion::get_identity();
    const mr::Field* q = mr::ClassOf<Quaternion>::Get()->FindField("identityQuaternion");
    ASSERT_TRUE(q && q->IsStatic());
    EXPECT_TRUE(static_cast<const Quaternion*>(q->staticAddress)->Equals(mr::Box(Quaternion{0, 0, 0, 1})));
    EXPECT_TRUE(id.Equals(mr::Box(Quaternion{0, 0, 0, 1})));

    // The result is dropped. The call makes sure that the type's static fields are set before they
    // are read through their addresses below.
    Matrix4x4::get_zero();
    const mr::Class* matrix = mr::ClassOf<Matrix4x4>::Get();
    const mr::Field* zero = matrix->FindField("zeroMatrix");
    const mr::Field* identity = matrix->FindField("identityMatrix");
    ASSERT_TRUE(zero && identity && zero->IsStatic() && identity->IsStatic());
    for (int32_t r = 0; r < 4; ++r)
        for (int32_t c = 0; c < 4; ++c)
        {
            // The field and, for the identity, the property are checked element by element: ones
            // on the diagonal, zeros elsewhere.
            EXPECT_EQ(static_cast<const Matrix4x4*>(zero->staticAddress)->Element(r, c), 0.0f);
            EXPECT_EQ(static_cast<const Matrix4x4*>(identity->staticAddress)->Element(r, c), r == c ? 1.0f : 0.0f);
            EXPECT_EQ(Matrix4x4::get_identity().Element(r, c), r == c ? 1.0f : 0.0f);
        }
}

TEST(Quaternions, ProductsEqualityAndTheBoundConversions)
{
    const Quaternion q{0.1f, 0.2f, 0.3f, 0.927362f};
    const Quaternion id = Quaternion::get_identity();
    // Multiplying by the identity from either side must give back the same components exactly, as
    // Equals allows no tolerance.
    for (const Quaternion& p : {id * q, q * id})
        EXPECT_TRUE(p.Equals(mr::Box(q)));
    const Quaternion near{0.1f, 0.2f, 0.3f, 0.9273615f};
    // The two differ by about 0.0000005 in w, which == accepts and Equals does not.
    EXPECT_TRUE(q == near);
    EXPECT_FALSE(q.Equals(mr::Box(near)));
    // The negated quaternion describes the same rotation, yet == treats it as different.
    EXPECT_FALSE((q == Quaternion{-q.x, -q.y, -q.z, -q.w}));

    // The inverse just flips the sign of x, y and z. It does not divide by the squared length,
    // which is 1 + 4 + 9 + 16 = 30 here, so it is a true inverse for unit quaternions only.
    const Quaternion inverse = Quaternion::Inverse(Quaternion{1, 2, 3, 4});
    EXPECT_TRUE(inverse.Equals(mr::Box(Quaternion{-1, -2, -3, 4})));
    // A quarter turn about y takes the z axis to the x axis, which fixes the direction of positive
    // angles.
    const Vector3 turned = Quaternion::Euler(0, 90, 0) * Vector3{0, 0, 1};
    EXPECT_NEAR(turned.x, 1.0f, 1e-6f);
    EXPECT_NEAR(turned.z, 0.0f, 1e-6f);
    // Turned about z first, then x, then y.
    const Quaternion zThenX = Quaternion::Euler(90, 0, 90);
    // The turn about z takes x to y, and the turn about x then takes y to z. In the opposite order
    // the x axis would end on y, so this tells the orders apart.
    const Vector3 x = zThenX * Vector3{1, 0, 0};
    EXPECT_NEAR(x.x, 0.0f, 1e-6f);
    EXPECT_NEAR(x.y, 0.0f, 1e-6f);
    EXPECT_NEAR(x.z, 1.0f, 1e-6f);

    const Matrix4x4 m = Matrix4x4::get_identity();
    const Vector3 p{1.5f, -2, 3};
    EXPECT_TRUE(m.MultiplyPoint3x4(p).Equals(mr::Box(p)));
    // The valid columns are 0 to 3; the values just outside on both sides are refused.
    for (int32_t column : {-1, 4})
        EXPECT_EQ(RaisedBy([&] { m.GetColumn(column); }).Text(), "System.IndexOutOfRangeException: Invalid column index!");
    Matrix4x4 built{};
    // The four vectors are columns, and Element takes the row first. Row 0, column 1 is therefore
    // the first component of the second vector, 5.
    built.ctor(Vector4{1, 2, 3, 4}, Vector4{5, 6, 7, 8}, Vector4{9, 10, 11, 12}, Vector4{13, 14, 15, 16});
    EXPECT_EQ(built.Element(0, 1), 5.0f);
    // The text goes row by row with five decimals, tabs between the values and a newline after the
    // row. The first 36 characters cover the first row and the start of the second.
    EXPECT_EQ(built.ToString()->ToUtf8().substr(0, 36), "1.00000\t5.00000\t9.00000\t13.00000\n2.0");
    EXPECT_FALSE(built.Equals(mr::Box(m)));
}

TEST(Colours, BytesSaturateAndCloseColoursCompareEqual)
{
    using OrvixEngine::Color;
    using OrvixEngine::Color32;
    // 0.5 * 255 = 127.5 is cut to 127, not rounded up. 1.5 is limited to 255, and both -0.2 and
    // NaN give 0.
    const Color32 packed = Color32::op_Implicit(Color{0.5f, 1.5f, -0.2f, kNaN});
    EXPECT_EQ(std::vector<int>({packed.r, packed.g, packed.b, packed.a}), std::vector<int>({127, 255, 0, 0}));
    // Going back divides by 255, so 51 gives 0.2.
    const Color back = Color32::op_Implicit(Color32{255, 0, 51, 255});
    EXPECT_TRUE(back == (Color{1, 0, 0.2f, 1}));
    const Color a{0, 0, 0, 1}, b{1, 1, 1, 1};
    EXPECT_TRUE(Color::Lerp(a, b, 2.0f).Equals(mr::Box(b)));
    EXPECT_TRUE(Color::Lerp(a, b, -1.0f).Equals(mr::Box(a)));
    const Color near{0.5f, 0.5f, 0.5f, 1.000001f};
    // As with the vectors, == accepts a tiny difference and Equals does not.
    EXPECT_TRUE((near == Color{0.5f, 0.5f, 0.5f, 1}));
    EXPECT_FALSE(near.Equals(mr::Box(Color{0.5f, 0.5f, 0.5f, 1})));
    EXPECT_EQ((Color{1, 0.5f, 0, 1}.ToString()->ToUtf8()), "RGBA(1.000, 0.500, 0.000, 1.000)");
    EXPECT_EQ((Color32{1, 2, 3, 4}.ToString()->ToUtf8()), "RGBA(1, 2, 3, 4)");
}

// Scripts reach the constructors, named colours, operators and box accessors through the types' descriptors.
TEST(Colours, OperationsAreDescribedOnTheirTypes)
{
    // Each entry is looked up by name and parameter count, which is how the two constructors of
    // Color are told apart.
    const struct
    {
        mr::Class* klass;
        const char* method;
        int32_t parameters;
    } cases[] = {
        {mr::ClassOf<OrvixEngine::Color>::Get(), ".ctor", 4}, {mr::ClassOf<OrvixEngine::Color>::Get(), ".ctor", 3},
        {mr::ClassOf<OrvixEngine::Color>::Get(), "get_white", 0}, {mr::ClassOf<OrvixEngine::Color>::Get(), "get_black", 0},
        {mr::ClassOf<OrvixEngine::Color>::Get(), "get_clear", 0}, {mr::ClassOf<OrvixEngine::Color>::Get(), "op_Implicit", 1},
        {mr::ClassOf<OrvixEngine::Color>::Get(), "op_Multiply", 2}, {mr::ClassOf<OrvixEngine::Color>::Get(), "op_Equality", 2},
        {mr::ClassOf<OrvixEngine::Color>::Get(), "op_Inequality", 2}, {mr::ClassOf<OrvixEngine::Color32>::Get(), ".ctor", 4},
        {mr::ClassOf<OrvixEngine::Color32>::Get(), "op_Implicit", 1}, {mr::ClassOf<OrvixEngine::Bounds>::Get(), ".ctor", 2},
        {mr::ClassOf<OrvixEngine::Bounds>::Get(), "get_center", 0}, {mr::ClassOf<OrvixEngine::Bounds>::Get(), "set_center", 1},
        {mr::ClassOf<OrvixEngine::Bounds>::Get(), "get_size", 0}, {mr::ClassOf<OrvixEngine::Bounds>::Get(), "set_size", 1},
        {mr::ClassOf<OrvixEngine::Bounds>::Get(), "get_extents", 0}, {mr::ClassOf<OrvixEngine::Bounds>::Get(), "set_extents", 1},
        {mr::ClassOf<OrvixEngine::Bounds>::Get(), "op_Equality", 2}, {mr::ClassOf<OrvixEngine::Bounds>::Get(), "op_Inequality", 2},
    };
    for (const auto& c : cases)
        EXPECT_NE(c.klass->FindMethod(c.method, c.parameters), nullptr) << c.klass->GetFullName() << "." << c.method;
}

TEST(Colours, BoundsKeepTheirExtentsAndGrowToPoints)
{
    OrvixEngine::Bounds box{};
    // The size is halved into extents without taking absolute values: (2, -4, 6) gives (1, -2, 3).
    // The minimum in y is then 0 - (-2) = 2 and the maximum -2.
    box.ctor(Vector3{0, 0, 0}, Vector3{2, -4, 6});
    EXPECT_TRUE(box.get_extents().Equals(mr::Box(Vector3{1, -2, 3})));
    EXPECT_GT(box.get_min().y, box.get_max().y); // a negative size keeps its sign
    // Setting the size changes the extents and leaves the centre where it was.
    box.set_size(Vector3{2, 4, 6});
    EXPECT_TRUE(box.get_extents().Equals(mr::Box(Vector3{1, 2, 3})));
    EXPECT_TRUE(box.get_center().Equals(mr::Box(Vector3{0, 0, 0})));
    // Growing to the point moves the maximum in x to 5 and keeps the minimum at -1. The centre
    // becomes (5 - 1) / 2 = 2 and the extent 3, as the text at the end of the test shows.
    box.Encapsulate(Vector3{5, 0, 0});
    EXPECT_TRUE(box.get_min().Equals(mr::Box(Vector3{-1, -2, -3})));
    EXPECT_TRUE(box.get_max().Equals(mr::Box(Vector3{5, 2, 3})));
    OrvixEngine::Bounds same = box;
    EXPECT_TRUE(same == box);
    EXPECT_TRUE(same.Equals(mr::Box(box)));
    EXPECT_EQ(same.GetHashCode(), box.GetHashCode());
    EXPECT_EQ(box.ToString()->ToUtf8(), "Center: (2.0, 0.0, 0.0), Extents: (3.0, 2.0, 3.0)");
}

TEST(Transforms, PlacesRotationsAndTheirBoundNames)
{
    // Pairs a member's key with the full name it is bound under. The key is the address of a
    // constant made for that one member. SetParent needs the cast because a member pointer must
    // name one overload.
    const struct
    {
        const void* key;
        const char* name;
    } names[] = {
        {&mr::detail::kMemberKey<&Transform::INTERNAL_get_position>, "OrvixEngine.Transform::INTERNAL_get_position(OrvixEngine.Vector3&)"},
        {&mr::detail::kMemberKey<static_cast<void (Transform::*)(Ref<Transform>, bool)>(&Transform::SetParent)>,
            "OrvixEngine.Transform::SetParent(OrvixEngine.Transform,System.Boolean)"},
        {&mr::detail::kMemberKey<&Transform::INTERNAL_CALL_TransformPoint>,
            "OrvixEngine.Transform::INTERNAL_CALL_TransformPoint(OrvixEngine.Transform,OrvixEngine.Vector3&,OrvixEngine.Vector3&)"},
        {&mr::detail::kMemberKey<&Transform::GetChild>, "OrvixEngine.Transform::GetChild(System.Int32)"},
    };
    for (const auto& c : names)
    {
        EXPECT_EQ(mr::InternalCallNameOf(Transform::StaticClass(), c.key), c.name);
        // The name alone is not enough: a function must also be registered under it.
        EXPECT_NE(mr::FindInternalCall(c.name), nullptr) << c.name;
    }
    EXPECT_EQ(mr::InternalCallNameOf(mr::ClassOf<Quaternion>::Get(), &mr::detail::kMemberKey<&Quaternion::INTERNAL_CALL_Inverse>),
        "OrvixEngine.Quaternion::INTERNAL_CALL_Inverse(OrvixEngine.Quaternion&,OrvixEngine.Quaternion&)");

    Ref<GameObject> go = mr::New<GameObject>(mr::Str("Turning"));
    Ref<Transform> t = go->get_transform();
    EXPECT_TRUE(t->get_forward().Equals(mr::Box(Vector3{0, 0, 1})));
    // The object has no parent, rotation or scaling, so converting a point just adds the position:
    // (1, 0, 0) becomes (2, 2, 3), and the inverse takes it back.
    t->set_position(Vector3{1, 2, 3});
    EXPECT_TRUE(t->get_position() == (Vector3{1, 2, 3}));
    EXPECT_TRUE(t->TransformPoint(Vector3{1, 0, 0}) == (Vector3{2, 2, 3}));
    EXPECT_TRUE(t->InverseTransformPoint(Vector3{2, 2, 3}) == (Vector3{1, 0, 0}));

    // Already turned 90 degrees about y: a local turn about x differs from a world one, which is E times R.
    const Quaternion start = Quaternion::Euler(0, 90, 0);
    const Quaternion e = Quaternion::Euler(90, 0, 0);
    t->set_rotation(start);
    // With no space given, the turn is local and is multiplied on the right of the present
    // rotation. Space::World puts it on the left.
    t->Rotate(Vector3{90, 0, 0});
    EXPECT_TRUE(t->get_rotation() == start * e);
    t->set_rotation(start);
    t->Rotate(90, 0, 0, Space::World);
    EXPECT_TRUE(t->get_rotation() == e * start);
    // Guards the two checks above: if both products were equal, they could not tell a local turn
    // from a world one.
    EXPECT_FALSE(start * e == e * start);
    Object::DestroyImmediate(go);
    // The managed Transform outlives the engine object it stood for, and using it now raises
    // instead of reading a destroyed object.
    EXPECT_EQ(RaisedBy([&] { t->get_position(); }).Text(), "System.NullReferenceException: ");
}

TEST(Transforms, ChildrenEnumerateWithTheCountReadAtEveryStep)
{
    Ref<GameObject> root = mr::New<GameObject>(mr::Str("Root"));
    Ref<Transform> parent = root->get_transform();
    std::vector<Ref<GameObject>> children;
    for (const char* name : {"A", "B"})
    {
        children.push_back(mr::New<GameObject>(mr::Str(name)));
        children.back()->get_transform()->SetParent(parent);
    }
    {
        // The block limits the capture to the creation of C and the assignment of its parent, the
        // steps that must log nothing.
        LogCapture log;
        children.push_back(mr::New<GameObject>(mr::Str("C")));
        children.back()->get_transform()->set_parent(parent);
        EXPECT_EQ(log.Count(), 0u); // only a rect transform warns
    }
    EXPECT_EQ(parent->get_childCount(), 3);
    EXPECT_TRUE(children[0]->get_transform()->IsChildOf(parent));
    EXPECT_EQ(children[2]->get_transform()->get_root().Get(), parent.Get());

    std::string seen;
    Ref<System::Collections::IEnumerator> walk = parent->GetEnumerator();
    // After A, the last child C is destroyed, so the count falls from 3 to 2. The next step still
    // finds B, and the one after ends the walk. A count taken at the start would have led to a
    // child that is gone.
    while (walk->MoveNext())
    {
        seen += mr::Cast<Transform>(walk->get_Current())->get_gameObject()->get_name()->ToUtf8();
        if (seen == "A")
            Object::DestroyImmediate(children[2]); // seen at the next step
    }
    EXPECT_EQ(seen, "AB");
    // The walk has moved past the last child, so asking for the current one raises. Reset puts it
    // back before the first child.
    EXPECT_EQ(RaisedBy([&] { walk->get_Current(); }).Text(), "OrvixEngine.OrvixException: Transform child out of bounds");
    walk->Reset();
    EXPECT_TRUE(walk->MoveNext());

    Ref<Transform> leaf = mr::New<GameObject>(mr::Str("Leaf"))->get_transform();
    // With no children, the first step already answers false.
    EXPECT_FALSE(leaf->GetEnumerator()->MoveNext());
    EXPECT_FALSE(leaf->get_parent());
    // Leaf was never given a parent, so destroying Root would not reach it and it has to be
    // destroyed separately.
    Object::DestroyImmediate(leaf->get_gameObject());
    Object::DestroyImmediate(root);
}
} // namespace ValueTypeTests
