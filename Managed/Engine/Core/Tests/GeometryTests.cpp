// Rectangles, rays and planes, and the value types that carry identities: hashes, property names and
// layer masks.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "Managed/Engine/Core/Gradient.h"
#include "Managed/Engine/Core/Tests/RaisedException.h"
#include "Managed/Engine/Core/ValueTypes.h"
#include "Runtime/Foundation/Math/Gradient.h"

namespace GeometryTests
{
using OrvixEngine::Hash128;
using OrvixEngine::Plane;
using OrvixEngine::PropertyName;
using OrvixEngine::Ray;
using OrvixEngine::Rect;
using OrvixEngine::Vector2;
using OrvixEngine::Vector3;

// The ctor method fills an already declared Rect, so the value is built the way managed code
// constructs it.
Rect MakeRect(float x, float y, float w, float h)
{
    Rect r;
    r.ctor(x, y, w, h);
    return r;
}

// Uses operator==, so a NaN in any component makes this false even against identical numbers.
bool Same(const Rect& r, float x, float y, float w, float h) { return r == MakeRect(x, y, w, h); }

TEST(Geometry, RectanglesIncludeTheirLowEdgesAndMoveOneEdgeAtATime)
{
    const Rect square = MakeRect(0, 0, 10, 10);
    // The range is half-open: 9.99 is inside a width of 10, while exactly 10 is outside on either
    // axis.
    const struct
    {
        Vector2 point;
        bool inside;
    } points[] = {{{0, 0}, true}, {{9.99f, 5}, true}, {{10, 5}, false}, {{5, 10}, false}, {{-0.01f, 5}, false}};
    for (const auto& p : points)
        EXPECT_EQ(square.Contains(p.point), p.inside) << p.point.x << "," << p.point.y;
    // The Vector3 form ignores z; 100 would be far outside otherwise.
    EXPECT_TRUE(square.Contains(Vector3{5, 5, 100}));

    // Setting a minimum keeps the opposite edge in place and changes the size: xMin 4 with xMax 10
    // leaves width 6, and yMin -2 with yMax 10 gives height 12.
    Rect r = square;
    r.set_xMin(4);
    EXPECT_TRUE(Same(r, 4, 0, 6, 10));
    r = square;
    r.set_xMax(4);
    EXPECT_TRUE(Same(r, 0, 0, 4, 10));
    r = square;
    r.set_yMin(-2);
    EXPECT_TRUE(Same(r, 0, -2, 10, 12));
    // Sizes are differences of the corners: 4 - 1 = 3 and 8 - 2 = 6.
    EXPECT_TRUE(Same(Rect::MinMaxRect(1, 2, 4, 8), 1, 2, 3, 6));
    // From 10, a width of -4 and a height of -6 end at 6 and 4, so the ordered rectangle starts at
    // (6, 4) with size 4 by 6.
    EXPECT_TRUE(Same(Rect::OrderMinMax(MakeRect(10, 10, -4, -6)), 6, 4, 4, 6));
    EXPECT_TRUE(MakeRect(2, 4, 6, 8).get_center().Equals(mr::Box(Vector2{5, 8})));

    // Sharing the edge x = 1 is not overlap. A width of -1 from x = 1 covers 0 to 1, but counts as
    // overlapping 0.5 to 1.5 only when allowInverse puts its edges in order first.
    const struct
    {
        Rect a, b;
        bool allowInverse, overlap;
    } pairs[] = {
        {MakeRect(0, 0, 1, 1), MakeRect(1, 0, 1, 1), false, false},
        {MakeRect(0, 0, 1, 1), MakeRect(0.5f, 0.5f, 1, 1), false, true},
        {MakeRect(0, 0, 1, 1), MakeRect(1, 0, -1, 1), false, false},
        {MakeRect(0.5f, 0, 1, 1), MakeRect(1, 0, -1, 1), true, true},
    };
    for (const auto& p : pairs)
        EXPECT_EQ(p.a.Overlaps(p.b, p.allowInverse), p.overlap) << p.b.m_XMin << " " << p.b.m_Width;

    // The two comparisons differ on purpose: operator== follows float comparison, where NaN
    // differs from itself, while Equals treats NaN as equal to NaN.
    const float nan = std::nanf("");
    const Rect withNaN = MakeRect(nan, 0, 1, 1);
    EXPECT_FALSE(withNaN == withNaN);
    EXPECT_TRUE(withNaN.Equals(mr::Box(withNaN)));
    // Equals checks the boxed type before the numbers, so a Vector4 with the same four values is
    // not equal.
    EXPECT_FALSE(square.Equals(mr::Box(OrvixEngine::Vector4{0, 0, 10, 10})));
    EXPECT_EQ(MakeRect(1, 2, 3, 4).ToString()->ToUtf8(), "(x:1.00, y:2.00, width:3.00, height:4.00)");
}

TEST(Geometry, RaysAreUnitLengthAndPlanesMeetThemAhead)
{
    // The direction is normalised, so GetPoint takes a distance: from height 1, going 2 units down
    // ends at -1.
    Ray ray;
    ray.ctor(Vector3{0, 1, 0}, Vector3{0, -5, 0});
    EXPECT_TRUE(ray.get_direction().Equals(mr::Box(Vector3{0, -1, 0})));
    EXPECT_TRUE(ray.GetPoint(2).Equals(mr::Box(Vector3{0, -1, 0})));
    // A zero direction stays zero rather than becoming NaN from a division by its length.
    Ray still;
    still.ctor(Vector3{}, Vector3{});
    EXPECT_TRUE(still.get_direction().Equals(mr::Box(Vector3{})));

    // The normal is scaled to unit length. The given point lies at height 0, so the plane's
    // distance is 0.
    Plane ground;
    ground.ctor(Vector3{0, 3, 0}, Vector3{7, 0, 2});
    EXPECT_TRUE(ground.get_normal().Equals(mr::Box(Vector3{0, 1, 0})));
    EXPECT_EQ(ground.get_distance(), 0.0f);
    float enter = 99;
    EXPECT_TRUE(ground.Raycast(ray, enter));
    EXPECT_EQ(enter, 1.0f);
    // Raycast writes enter even when it returns false: -1 for a plane one unit behind the origin,
    // and 0 for a parallel ray.
    Ray up;
    up.ctor(Vector3{0, 1, 0}, Vector3{0, 1, 0});
    EXPECT_FALSE(ground.Raycast(up, enter));
    EXPECT_EQ(enter, -1.0f);
    Ray along;
    along.ctor(Vector3{0, 1, 0}, Vector3{1, 0, 0});
    EXPECT_FALSE(ground.Raycast(along, enter));
    EXPECT_EQ(enter, 0.0f);
}

TEST(Geometry, HashesPrintTheirBytesAndPropertyNamesAreTheirChecksums)
{
    Hash128 zero{0, 0, 0, 0};
    EXPECT_EQ(zero.ToString()->ToUtf8(), std::string(32, '0'));
    // Words print low byte first, so the value 1 appears as 01 at the front of the text.
    Hash128 one{1, 0, 0, 0};
    EXPECT_EQ(one.ToString()->ToUtf8(), "01" + std::string(30, '0'));
    // The words share no set bit and together cover all 32, so their XOR is 0xFFFFFFFF, or -1 as a
    // signed number.
    Hash128 words{0x11111111, 0x22222222, 0x44444444, 0x88888888};
    EXPECT_EQ(words.GetHashCode(), static_cast<int32_t>(0xFFFFFFFF));
    EXPECT_TRUE(words.Equals(mr::Box(Hash128{0x11111111, 0x22222222, 0x44444444, 0x88888888})));
    EXPECT_FALSE(words.Equals(mr::Box(one)));

    // The ids are standard CRC-32 values; 0xCBF43926 is the well-known check value for
    // "123456789". The case of letters matters, and the last name is a single character of two
    // UTF-8 bytes.
    const struct
    {
        const char* name;
        uint32_t crc;
    } names[] = {{"", 0}, {"abc", 0x352441C2}, {"ABC", 0xA3830348}, {"123456789", 0xCBF43926}, {"\xC3\xA9", 0x0E048D3E}};
    for (const auto& n : names)
        EXPECT_EQ(static_cast<uint32_t>(PropertyName::op_Implicit(mr::Str(n.name)).id), n.crc) << n.name;
    EXPECT_EQ(PropertyName::op_Implicit(mr::Ref<System::String>()).id, 0);
    const PropertyName abc = PropertyName::op_Implicit(mr::Str("abc"));
    // Converting from an integer takes it as the id itself, without hashing it.
    EXPECT_TRUE(PropertyName::op_Equality(abc, PropertyName::op_Implicit(static_cast<int32_t>(0x352441C2))));
    EXPECT_TRUE(abc.Equals(mr::Box(abc)));
    // A boxed integer holding the same id is still not a PropertyName.
    EXPECT_FALSE(abc.Equals(mr::Box(abc.id)));
    EXPECT_EQ(OrvixEngine::LayerMask::op_Implicit(OrvixEngine::LayerMask::op_Implicit(0x81)), 0x81);
}
} // namespace GeometryTests

namespace GeometryTests
{
TEST(Geometry, GradientsEvaluateTheirNativeRecordUntilCleanedUp)
{
    // Construction also makes the native record, so m_Ptr is already set and a new gradient is
    // white at any time sampled here, inside 0..1 or outside.
    mr::Ref<OrvixEngine::Gradient> gradient = mr::New<OrvixEngine::Gradient>();
    ASSERT_NE(gradient->m_Ptr, nullptr);
    for (float t : {-1.0f, 0.0f, 0.3f, 1.0f, 2.0f})
        EXPECT_TRUE(gradient->Evaluate(t).Equals(mr::Box(OrvixEngine::Color{1, 1, 1, 1}))) << t;

    ::Gradient* record = static_cast<::Gradient*>(gradient->m_Ptr);
    // The keys are changed directly in the native record, with no call on the wrapper; the next
    // Evaluate must see red at the start and blue at the end.
    record->m_Keys[0] = ColorRGBA(1, 0, 0, 1);
    record->m_Keys[1] = ColorRGBA(0, 0, 1, 1);
    const OrvixEngine::Color half = gradient->Evaluate(0.5f);
    EXPECT_NEAR(half.r, 0.5f, 0.01f);
    EXPECT_NEAR(half.b, 0.5f, 0.01f);
    EXPECT_EQ(half.a, 1.0f);
    EXPECT_TRUE(gradient->Evaluate(-3).Equals(mr::Box(OrvixEngine::Color{1, 0, 0, 1})));
    EXPECT_TRUE(gradient->Evaluate(7).Equals(mr::Box(OrvixEngine::Color{0, 0, 1, 1})));

    // The finaliser's clean-up after an explicit one finds no record to free twice.
    gradient->Cleanup();
    EXPECT_EQ(gradient->m_Ptr, nullptr);
    // With the pointer cleared, Evaluate raises a managed exception instead of reading through
    // null.
    EXPECT_EQ(RaisedBy([&] { gradient->Evaluate(0); }).Text(), "System.NullReferenceException: GetRef");
    gradient->Cleanup();
}
} // namespace GeometryTests
