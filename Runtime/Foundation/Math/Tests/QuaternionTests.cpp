/*
 * Checks conversions between Euler angles, quaternions and rotation matrices, plus slerp, aiming
 * rotations and the extraction of a rotation from a general matrix. The helpers turn three angles
 * and an order into a reference matrix made from plain sines and cosines, so the quaternion code
 * is not checked only against itself. Two tables indexed by order tell the Euler tests which angle
 * has the limited range and which is given up at the gimbal. Randomised tests create their own
 * generator with a fixed seed, so failures repeat, but adding a draw changes the later cases of
 * that test.
 */
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "Runtime/Foundation/Math/Tests/MathTestSupport.h"

namespace
{
const float kPi = 3.14159265f;

// Rotation for column vectors, turning axis a towards axis b. Picking a and b cyclically keeps the
// sense right for each axis: axis 1 gives a = 2 and b = 0, so +s lands in row 0, column 2, as a
// turn about y needs.
Matrix3x3f AxisRotation(int axis, float angle)
{
    Matrix3x3f m = Matrix3x3f::identity;
    int a = (axis + 1) % 3, b = (axis + 2) % 3;
    float c = std::cos(angle), s = std::sin(angle);
    m.Get(a, a) = c;
    m.Get(a, b) = -s;
    m.Get(b, a) = s;
    m.Get(b, b) = c;
    return m;
}

// The result is a b c, so on a column vector c acts first and a last.
Matrix3x3f Product(const Matrix3x3f& a, const Matrix3x3f& b, const Matrix3x3f& c)
{
    Matrix3x3f r = a;
    Matrix3x3MultiplyInPlace(r, b);
    Matrix3x3MultiplyInPlace(r, c);
    return r;
}

// The matrix each order stands for, built from plain axis rotations.
Matrix3x3f OrderMatrix(const Vector3f& e, int order)
{
    Matrix3x3f rx = AxisRotation(0, e.x), ry = AxisRotation(1, e.y), rz = AxisRotation(2, e.z);
    // The axis named first turns first and so stands rightmost. A value without its own case falls
    // through to rx ry rz, so a new order needs a case here.
    switch (order)
    {
        case kOrderXYZ: return Product(rz, ry, rx);
        case kOrderXZY: return Product(ry, rz, rx);
        case kOrderYZX: return Product(rx, rz, ry);
        case kOrderYXZ: return Product(rz, rx, ry);
        case kOrderZXY: return Product(ry, rx, rz);
        default: return Product(rx, ry, rz);
    }
}

// Index of the arcsine (middle) angle of each order and of the angle zeroed in the gimbal case.
const int kMiddleAxis[6] = { 1, 2, 2, 0, 0, 1 };
// Both tables must follow the numbering of the order constants. With the middle angle at plus or
// minus 90 degrees the other two turn about the same line, so one of them can be zero without
// losing any rotation.
const int kZeroedAxis[6] = { 0, 0, 1, 1, 2, 2 };
} // namespace

TEST(QuaternionTests, EulerOrdersComposeTheirAxisRotations)
{
    MathRandom random(7);
    for (int order = 0; order < kRotationOrderCount; ++order)
    {
        for (int i = 0; i < 50; ++i)
        {
            // Angles may span the full circle here, because matrices are compared and not the
            // angles themselves.
            Vector3f e = random.Vector(-kPi, kPi);
            Matrix3x3f fromQuaternion;
            QuaternionToMatrix3x3(EulerToQuaternion(e, order), fromQuaternion);
            EXPECT_TRUE(Matrix3x3ApproximatelyEqual(fromQuaternion, OrderMatrix(e, order), 1e-5f)) << "order " << order;
        }
    }
}

TEST(QuaternionTests, EulerToMatrixIsTheDefaultOrder)
{
    MathRandom random(8);
    for (int i = 0; i < 100; ++i)
    {
        Vector3f e = random.Vector(-kPi, kPi);
        Matrix3x3f direct, viaQuaternion;
        EulerToMatrix(e, direct);
        // Without an order argument the default is used. EulerToMatrix takes no order, so it has
        // to agree with that default.
        QuaternionToMatrix3x3(EulerToQuaternion(e), viaQuaternion);
        EXPECT_TRUE(Matrix3x3ApproximatelyEqual(direct, viaQuaternion, 1e-5f));
    }
}

TEST(QuaternionTests, EulerRoundTripsForEveryOrder)
{
    MathRandom random(9);
    for (int order = 0; order < kRotationOrderCount; ++order)
    {
        for (int i = 0; i < 200; ++i)
        {
            // An angle near pi could come back near -pi, the same rotation but 2 pi away for a
            // comparison of angles, so the outer two stop at 0.99 pi.
            Vector3f e = random.Vector(-kPi * 0.99f, kPi * 0.99f);
            // The arcsine only returns -pi/2 to pi/2. Stopping at 0.49 pi, or 88.2 degrees, also
            // stays clear of the gimbal, where an outer angle would be zeroed.
            e[kMiddleAxis[order]] = random.Range(-kPi * 0.49f, kPi * 0.49f);
            Vector3f back = QuaternionToEuler(EulerToQuaternion(e, order), order);
            EXPECT_TRUE(VectorsNear(back, e, 2e-4f)) << "order " << order;
        }
    }
}

TEST(QuaternionTests, GimbalLockZeroesOneAngleAndKeepsTheRotation)
{
    MathRandom random(10);
    for (int order = 0; order < kRotationOrderCount; ++order)
    {
        for (float middle : { kPi / 2, -kPi / 2 })
        {
            for (int i = 0; i < 20; ++i)
            {
                Vector3f e = random.Vector(-1.0f, 1.0f);
                e[kMiddleAxis[order]] = middle;
                Quaternionf q = EulerToQuaternion(e, order);
                Vector3f back = QuaternionToEuler(q, order);
                EXPECT_EQ(back[kZeroedAxis[order]], 0.0f) << "order " << order;
                // The arcsine is very steep near 1: a sine one float step (6e-8) below 1 already
                // moves the angle by about 3.5e-4, hence the loose tolerance.
                EXPECT_NEAR(back[kMiddleAxis[order]], middle, 2e-3f) << "order " << order;
                // One outer angle has been folded into the other, so back differs from e and only
                // the rotation can be compared.
                EXPECT_TRUE(SameRotation(EulerToQuaternion(back, order), q, 1e-5f)) << "order " << order << " middle " << middle;
            }
        }
    }
}

TEST(QuaternionTests, DefaultOrderFoldsZIntoYAtTheGimbal)
{
    // x is the middle angle of the default order, so pi/2 forces the gimbal case. The 0.5 of z
    // moves into y with its sign turned, leaving -0.25.
    Vector3f back = QuaternionToEuler(EulerToQuaternion(Vector3f(kPi / 2, 0.25f, 0.5f)));
    EXPECT_NEAR(back.x, kPi / 2, 1e-3f);
    EXPECT_EQ(back.z, 0.0f);
    // Looking straight down, a roll about z equals a turn about y in the opposite sense.
    EXPECT_NEAR(back.y, 0.25f - 0.5f, 1e-3f);
}

TEST(QuaternionTests, InvalidRotationOrders)
{
    // Just outside the valid range of 0 to 5 the result is the zero quaternion, which is no
    // rotation and so can be told from a real answer.
    EXPECT_EQ(EulerToQuaternion(Vector3f(0.1f, 0.2f, 0.3f), 6), Quaternionf(0, 0, 0, 0));
    EXPECT_EQ(EulerToQuaternion(Vector3f(0.1f, 0.2f, 0.3f), -1), Quaternionf(0, 0, 0, 0));
    // Zero angles are also a valid answer, so this return value alone does not reveal a bad order.
    EXPECT_EQ(QuaternionToEuler(Quaternionf::identity, 6), Vector3f::zero);
}

TEST(QuaternionTests, MatrixConversionRoundTripsOnEveryBranch)
{
    MathRandom random(11);
    // The trace of a unit quaternion's matrix is 4w² - 1, so it is 3 for the identity and -1 for
    // the half turns. The case with x = y = 0.7 makes two diagonal elements equal, right where the
    // choice of the largest one switches.
    std::vector<Quaternionf> cases = {
        Quaternionf::identity,
        Quaternionf(1, 0, 0, 0), // half turns: trace -1, each diagonal element largest once
        Quaternionf(0, 1, 0, 0),
        Quaternionf(0, 0, 1, 0),
        Normalize(Quaternionf(0.7f, 0.7f, 0.1f, 0.05f)),
        Normalize(Quaternionf(0.1f, 0.2f, 0.9f, -0.1f)),
    };
    for (int i = 0; i < 200; ++i)
        cases.push_back(random.Rotation());
    for (const Quaternionf& q : cases)
    {
        Matrix3x3f m3;
        QuaternionToMatrix3x3(q, m3);
        EXPECT_TRUE(SameRotation(Matrix3x3ToQuaternion(m3), q, 1e-6f));
        Matrix4x4f m4;
        QuaternionToMatrix(q, m4);
        EXPECT_TRUE(SameRotation(Matrix4x4ToQuaternion(m4), q, 1e-6f));
        // The rotation matrix is the full matrix's rotation part, exactly.
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(m3.Get(r, c), m4.Get(r, c)) << r << " " << c;
        EXPECT_EQ(m4.GetPosition(), Vector3f::zero);
        EXPECT_EQ(m4.GetRow(3), Vector4f(0, 0, 0, 1));
    }
}

TEST(QuaternionTests, QuaternionToMatrixDoesNotNormalise)
{
    Matrix4x4f m;
    // w enters the matrix only in products with x, y or z. With those at zero even w = 2 gives the
    // identity exactly.
    QuaternionToMatrix(Quaternionf(0, 0, 0, 2), m);
    EXPECT_TRUE(MatricesNear(m, Matrix4x4f::identity, 0.0f));
    QuaternionToMatrix(Quaternionf(2, 0, 0, 0), m);
    EXPECT_EQ(m.Get(1, 1), -7.0f); // 1 - 2 x 2 x 2
    Matrix3x3f r;
    QuaternionToMatrix3x3(Quaternionf(2, 0, 0, 0), r);
    EXPECT_EQ(r.Get(1, 1), -7.0f);
    // Element (0, 0) is 1 - 2(y² + z²), so a large x leaves it at 1.
    EXPECT_EQ(r.Get(0, 0), 1.0f);
}

TEST(QuaternionTests, Slerp)
{
    Quaternionf a = Quaternionf::identity;
    Quaternionf quarterY = EulerToQuaternion(Vector3f(0, kPi / 2, 0));
    Quaternionf eighthY = EulerToQuaternion(Vector3f(0, kPi / 4, 0));

    EXPECT_TRUE(SameRotation(QuaternionSlerp(a, quarterY, 0.0f), a, 1e-6f));
    EXPECT_TRUE(SameRotation(QuaternionSlerp(a, quarterY, 1.0f), quarterY, 1e-6f));
    EXPECT_TRUE(SameRotation(QuaternionSlerp(a, quarterY, 0.5f), eighthY, 1e-6f));
    EXPECT_NEAR(Magnitude(QuaternionSlerp(a, quarterY, 0.3f)), 1.0f, 1e-6f);

    // The shorter way round, and no zero quaternion when the inputs are opposite signs of one rotation.
    EXPECT_TRUE(SameRotation(QuaternionSlerp(a, -quarterY, 0.5f), eighthY, 1e-6f));
    Quaternionf q = Normalize(Quaternionf(0.3f, -0.2f, 0.5f, 0.7f));
    // The checks on x and w pin the sign too: the result follows the first input, so the second is
    // the one to negate.
    Quaternionf half = QuaternionSlerp(q, -q, 0.5f);
    EXPECT_NEAR(half.x, q.x, 1e-6f);
    EXPECT_NEAR(half.w, q.w, 1e-6f);
    EXPECT_NEAR(Magnitude(half), 1.0f, 1e-6f);

    // Close inputs take the normalised lerp.
    Quaternionf near = EulerToQuaternion(Vector3f(0, 0.1f, 0));
    // The dot product here is cos 0.05, about 0.99875. At t = 0.5 a normalised lerp hits the
    // half-way rotation by symmetry, so the tight tolerance holds; at other inner values of t it
    // would differ slightly from a true slerp.
    Quaternionf mid = QuaternionSlerp(a, near, 0.5f);
    EXPECT_NEAR(Magnitude(mid), 1.0f, 1e-6f);
    EXPECT_TRUE(SameRotation(mid, EulerToQuaternion(Vector3f(0, 0.05f, 0)), 1e-6f));
}

TEST(QuaternionTests, Multiply3AppliesRightToLeft)
{
    Quaternionf a = EulerToQuaternion(Vector3f(0.3f, 0, 0));
    Quaternionf b = EulerToQuaternion(Vector3f(0, 0.4f, 0));
    Quaternionf c = EulerToQuaternion(Vector3f(0, 0, 0.5f));
    Vector3f v(0.2f, -0.7f, 1.1f);
    // Turns about three different axes do not commute, so a wrong order of factors would show.
    Vector3f expected = RotateVectorByQuat(a, RotateVectorByQuat(b, RotateVectorByQuat(c, v)));
    EXPECT_TRUE(VectorsNear(RotateVectorByQuat(QuaternionMultiply3(a, b, c), v), expected, 1e-5f));
}

TEST(QuaternionTests, FromToRotation)
{
    MathRandom random(12);
    struct Case { Vector3f from, to; };
    // Equal and opposite vectors both have a zero cross product, which gives no rotation axis. The
    // last entry repeats the opposite case away from the coordinate axes.
    std::vector<Case> cases = {
        { Vector3f::xAxis, Vector3f::xAxis },
        { Vector3f::xAxis, -Vector3f::xAxis },  // opposite along x: the special axis choice
        { Vector3f::yAxis, -Vector3f::yAxis },
        { Vector3f::zAxis, Vector3f::yAxis },
        { Normalize(Vector3f(1, 2, 3)), -Normalize(Vector3f(1, 2, 3)) },
    };
    for (int i = 0; i < 100; ++i)
        cases.push_back({ random.UnitVector(), random.UnitVector() });
    for (const Case& c : cases)
    {
        Matrix3x3f m;
        FromToRotationMatrix(c.from, c.to, m);
        EXPECT_TRUE(VectorsNear(m.MultiplyVector3(c.from), c.to, 1e-5f));
        Matrix4x4f m4;
        Matrix4x4FromMatrix3x3(m, m4);
        // A determinant of +1 rules out a mirror image, which could also carry from onto to.
        EXPECT_NEAR(Matrix4x4Determinant(m4), 1.0f, 1e-5f);
        EXPECT_TRUE(VectorsNear(RotateVectorByQuat(FromToRotationQuaternion(c.from, c.to), c.from), c.to, 1e-5f));
    }
}

TEST(QuaternionTests, LookRotation)
{
    Matrix3x3f m;
    // Forward need not have unit length.
    ASSERT_TRUE(LookRotationToMatrix(Vector3f(0, 0, 5), Vector3f::yAxis, &m));
    EXPECT_TRUE(Matrix3x3ApproximatelyEqual(m, Matrix3x3f::identity, 1e-6f));

    ASSERT_TRUE(LookRotationToMatrix(Vector3f::xAxis, Vector3f::yAxis, &m));
    // Column 0 is up x forward, and y x x gives -z.
    EXPECT_TRUE(VectorsNear(m.GetColumn(0), Vector3f(0, 0, -1), 1e-6f));
    EXPECT_TRUE(VectorsNear(m.GetColumn(1), Vector3f::yAxis, 1e-6f));
    EXPECT_TRUE(VectorsNear(m.GetColumn(2), Vector3f::xAxis, 1e-6f));

    Quaternionf q;
    ASSERT_TRUE(LookRotationToQuaternion(Vector3f(1, 0, 1), Vector3f::yAxis, &q));
    EXPECT_TRUE(VectorsNear(RotateVectorByQuat(q, Vector3f::zAxis), Normalize(Vector3f(1, 0, 1)), 1e-6f));

    // Failures write the identity.
    struct Failure { Vector3f forward, up; };
    for (const Failure& f : { Failure{ Vector3f(0, 3, 0), Vector3f::yAxis }, Failure{ Vector3f::zero, Vector3f::yAxis },
             Failure{ Vector3f::zAxis, Vector3f::zero } })
    {
        // Starting from zero proves that the failing call wrote the identity. The cases are
        // forward parallel to up, zero forward and zero up.
        m = Matrix3x3f::zero;
        EXPECT_FALSE(LookRotationToMatrix(f.forward, f.up, &m));
        EXPECT_TRUE(Matrix3x3ApproximatelyEqual(m, Matrix3x3f::identity, 0.0f));
        // Unlike the matrix form, the quaternion form leaves its output untouched on failure, so
        // these values must survive.
        q = Quaternionf(1, 2, 3, 4);
        EXPECT_FALSE(LookRotationToQuaternion(f.forward, f.up, &q));
        EXPECT_EQ(q, Quaternionf(1, 2, 3, 4));
    }
}

TEST(QuaternionTests, ExtractRotationRemovesScaleAndShear)
{
    MathRandom random(13);
    for (int i = 0; i < 200; ++i)
    {
        Quaternionf rotation = random.Rotation();
        // Symmetric positive definite stretch K = Q diag(l) Qᵀ, so that R K is a polar decomposition.
        Matrix4x4f q, stretch, qt;
        QuaternionToMatrix(random.Rotation(), q);
        qt = q;
        Matrix4x4Transpose(qt);
        Matrix4x4SetScale(stretch, random.Vector(0.2f, 5.0f));
        Matrix4x4f k = Multiply(Multiply(q, stretch), qt);

        Matrix4x4f r;
        Matrix4x4SetTR(r, random.Vector(-10, 10), rotation);
        // Odd cases stretch along tilted axes, which shears the columns of m; even cases only
        // scale them. With positive scales the polar decomposition is unique, so the extracted
        // rotation has to be the one put in, whatever the position.
        Matrix4x4f m = Multiply(r, i % 2 ? k : stretch);
        Quaternionf extracted = ExtractRotationQuaternion(m);
        EXPECT_NEAR(Magnitude(extracted), 1.0f, 1e-5f);
        EXPECT_TRUE(SameRotation(extracted, rotation, 1e-5f)) << "case " << i;
    }
}

TEST(QuaternionTests, ExtractRotationOfReflectionsAndFlatMatricesIsARotation)
{
    MathRandom random(14);
    for (int i = 0; i < 50; ++i)
    {
        Quaternionf rotation = random.Rotation();
        Matrix4x4f m;
        // The determinant is 2 x 3 x -0.5 = -3 for odd i and 0 for even i, so m is no longer a
        // rotation times a positive stretch.
        Vector3f scale(2.0f, 3.0f, i % 2 ? -0.5f : 0.0f); // mirrored in z, or flattened to a plane
        Matrix4x4SetTRS(m, Vector3f::zero, rotation, scale);
        Quaternionf extracted = ExtractRotationQuaternion(m);
        EXPECT_NEAR(Magnitude(extracted), 1.0f, 1e-5f);
        // The two large axes keep their directions; only the smallest one gives way.
        EXPECT_TRUE(VectorsNear(RotateVectorByQuat(extracted, Vector3f::xAxis), RotateVectorByQuat(rotation, Vector3f::xAxis), 1e-4f));
        // The z axis of a rotation is the cross product of its x and y axes, so these two checks
        // fix the whole result.
        EXPECT_TRUE(VectorsNear(RotateVectorByQuat(extracted, Vector3f::yAxis), RotateVectorByQuat(rotation, Vector3f::yAxis), 1e-4f));
    }
}

TEST(QuaternionTests, ExtractRotationIgnoresOverallScale)
{
    MathRandom random(15);
    // The factors 1, 2 and 0.5 multiply to 1, so the determinant is the cube of scale: 1e-60 at
    // one end and 1e54 at the other, both outside the range of a float.
    for (float scale : { 1e-20f, 1e-6f, 1e6f, 1e18f })
    {
        Quaternionf rotation = random.Rotation();
        Matrix4x4f m;
        Matrix4x4SetTRS(m, Vector3f(1, 2, 3), rotation, Vector3f(1.0f, 2.0f, 0.5f) * scale);
        EXPECT_TRUE(SameRotation(ExtractRotationQuaternion(m), rotation, 1e-5f)) << scale;
    }
    // Neither a zero matrix nor one holding a NaN defines a rotation; both must give the identity
    // and not pass a NaN on.
    Matrix4x4f zero = Matrix4x4f::zero;
    EXPECT_EQ(ExtractRotationQuaternion(zero), Quaternionf::identity);
    zero[0] = NAN;
    EXPECT_EQ(ExtractRotationQuaternion(zero), Quaternionf::identity);
}
