/*
 * Tests inverses, determinants, products, builders, projections, strided transforms and frustum
 * planes. Most tests compare a fast or special routine with a general one, or with a property that
 * must hold, over seeded random matrices; a few use small matrices worked out by hand. RandomTRS
 * supplies matrices that can be inverted, while RandomFull gives arbitrary ones that the caller
 * must screen. Tolerances follow the size of the numbers involved, and 0 is used where results
 * must match exactly.
 */
#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "Runtime/Foundation/Math/Plane.h"
#include "Runtime/Foundation/Math/Tests/MathTestSupport.h"

namespace
{
Matrix4x4f RandomTRS(MathRandom& random)
{
    Matrix4x4f m;
    // Scales stay at 0.1 or more in size, so the matrix can be inverted. About three in ten get a
    // negative y, which covers mirrored transforms with a negative determinant.
    Vector3f scale = random.Vector(0.1f, 4.0f);
    if (random.Range(0, 1) < 0.3f)
        scale.y = -scale.y;
    Matrix4x4SetTRS(m, random.Vector(-100, 100), random.Rotation(), scale);
    return m;
}

Matrix4x4f RandomFull(MathRandom& random)
{
    // All sixteen elements are random, including the bottom row, so the result is generally not
    // affine and may be close to singular.
    Matrix4x4f m;
    for (float& v : m.m_Data)
        v = random.Range(-3, 3);
    return m;
}

Matrix4x4f FromRows(std::initializer_list<float> rowMajor)
{
    Matrix4x4f m;
    int i = 0;
    for (float v : rowMajor)
    {
        // Lets a matrix be written as it reads on paper, whatever its storage order: value 6 goes
        // to row 1, column 2. Give all sixteen values, since nothing here sets the others.
        m.Get(i / 4, i % 4) = v;
        ++i;
    }
    return m;
}

// a x b against the identity, each element within a bound that grows with the terms summed into it: undoing
// a translation of 100 at a scale of 0.1 sums terms near 1000, whose rounding alone comes near 1e-4.
::testing::AssertionResult ProductIsIdentity(const Matrix4x4f& a, const Matrix4x4f& b)
{
    const Matrix4x4f product = Multiply(a, b);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
        {
            float terms = 0.0f;
            for (int k = 0; k < 4; ++k)
                terms += std::fabs(a.Get(r, k) * b.Get(k, c));
            const float error = std::fabs(product.Get(r, c) - Matrix4x4f::identity.Get(r, c));
            // Written as a negated <= so that a NaN error fails; error > bound would let it
            // through.
            if (!(error <= 2e-6f * terms + 1e-6f))
                return ::testing::AssertionFailure() << "element (" << r << ", " << c << ") is off by " << error << " over terms summing to "
                                                     << terms;
        }
    return ::testing::AssertionSuccess();
}
} // namespace

TEST(MatrixTests, InverseTimesMatrixIsIdentity)
{
    MathRandom random(21);
    for (int i = 0; i < 200; ++i)
    {
        Matrix4x4f trs = RandomTRS(random), full, affine;
        ASSERT_TRUE(InvertMatrixFull(trs, full));
        ASSERT_TRUE(InvertAffineMatrix(trs, affine));
        // The full inverse is checked on the left and the affine one on the right, and then the
        // two are compared with each other.
        EXPECT_TRUE(ProductIsIdentity(full, trs));
        EXPECT_TRUE(ProductIsIdentity(trs, affine));
        EXPECT_TRUE(MatricesNear(full, affine, 1e-3f));
        EXPECT_EQ(affine.GetRow(3), Vector4f(0, 0, 0, 1));

        Matrix4x4f m = RandomFull(random), inverse;
        // A small determinant means large elements in the inverse and rounding errors to match, so
        // such matrices are skipped rather than given a looser bound.
        if (std::fabs(Matrix4x4Determinant(m)) < 0.5f)
            continue;
        ASSERT_TRUE(InvertMatrixFull(m, inverse));
        EXPECT_TRUE(ProductIsIdentity(m, inverse));
    }

    // A projection needs the row exchanges: its diagonal holds a zero.
    Matrix4x4f projection, inverse;
    Matrix4x4SetPerspective(projection, 60.0f, 1.5f, 0.3f, 1000.0f);
    ASSERT_TRUE(InvertMatrixFull(projection, inverse));
    EXPECT_TRUE(ProductIsIdentity(projection, inverse));

    // In place.
    Matrix4x4f m = RandomTRS(random), copy = m;
    // Source and destination are the same object, so the routine must read what it needs before
    // overwriting it; copy keeps the original for the check.
    ASSERT_TRUE(InvertAffineMatrix(m, m));
    EXPECT_TRUE(ProductIsIdentity(m, copy));
}

TEST(MatrixTests, SingularMatricesFailWithAZeroResult)
{
    // One matrix has a zero second column and the other has two equal rows, so elimination runs
    // out of pivots in different ways.
    Matrix4x4f zeroColumn = FromRows({ 1, 0, 2, 3, 4, 0, 5, 6, 7, 0, 8, 9, 0, 0, 0, 1 });
    Matrix4x4f equalRows = FromRows({ 1, 2, 3, 4, 1, 2, 3, 4, 0, 1, 0, 0, 0, 0, 0, 1 });
    for (const Matrix4x4f& m : { zeroColumn, equalRows, Matrix4x4f::zero })
    {
        // Starting from identity shows that a failed inversion writes zeros and does not simply
        // leave the output alone.
        Matrix4x4f out = Matrix4x4f::identity;
        EXPECT_FALSE(InvertMatrixFull(m, out));
        EXPECT_TRUE(MatricesNear(out, Matrix4x4f::zero, 0.0f));
    }

    Matrix4x4f tiny, out = Matrix4x4f::identity;
    // The determinant is about 1e-27, which a float can still hold, so this is refused for being
    // too small and not for being exactly 0.
    Matrix4x4SetScale(tiny, Vector3f(1e-9f, 1e-9f, 1e-9f));
    EXPECT_FALSE(InvertAffineMatrix(tiny, out));
    EXPECT_TRUE(MatricesNear(out, Matrix4x4f::zero, 0.0f));
    out = Matrix4x4f::identity;
    EXPECT_FALSE(InvertAffineMatrix(zeroColumn, out));
    EXPECT_TRUE(MatricesNear(out, Matrix4x4f::zero, 0.0f));

    Matrix3x3f flat = Matrix3x3f::identity;
    // Flattening y makes the matrix singular. The inversion works in place, so on failure the
    // input itself is replaced by zeros.
    flat.Get(1, 1) = 0.0f;
    EXPECT_FALSE(Matrix3x3Invert(flat));
    EXPECT_TRUE(Matrix3x3ApproximatelyEqual(flat, Matrix3x3f::zero, 0.0f));
}

TEST(MatrixTests, Matrix3x3InverseAndNormalMatrix)
{
    MathRandom random(22);
    for (int i = 0; i < 50; ++i)
    {
        Matrix4x4f trs = RandomTRS(random);
        Matrix3x3f m, inverse;
        Matrix3x3FromMatrix4x4(trs, m);
        inverse = m;
        ASSERT_TRUE(Matrix3x3Invert(inverse));
        Matrix3x3f product = m;
        Matrix3x3MultiplyInPlace(product, inverse);
        EXPECT_TRUE(Matrix3x3ApproximatelyEqual(product, Matrix3x3f::identity, 1e-4f));

        // Normals transformed by the normal matrix stay perpendicular to transformed tangents.
        Matrix3x3f normalMatrix = m;
        ASSERT_TRUE(Matrix3x3InvertTranspose(normalMatrix));
        Vector3f normal = random.UnitVector();
        // The cross product is perpendicular to the normal whatever the second vector is, as long
        // as the two are not parallel.
        Vector3f tangent = Normalize(Cross(normal, random.UnitVector()));
        // The inverse transpose cancels the matrix in the dot product, leaving normal · tangent =
        // 0. Using m for both would fail under non-uniform scale.
        EXPECT_NEAR(Dot(normalMatrix.MultiplyVector3(normal), m.MultiplyVector3(tangent)), 0.0f, 1e-3f);
    }
}

TEST(MatrixTests, Determinant)
{
    EXPECT_FLOAT_EQ(Matrix4x4Determinant(Matrix4x4f::identity), 1.0f);
    // Upper triangular, so the determinant is the product of the diagonal, 2 x 3 x 4 x 1 = 24, and
    // the translation column has no effect.
    EXPECT_FLOAT_EQ(Matrix4x4Determinant(FromRows({ 2, 0, 0, 5, 0, 3, 0, 6, 0, 0, 4, 7, 0, 0, 0, 1 })), 24.0f);
    EXPECT_FLOAT_EQ(Matrix4x4Determinant(FromRows({ 1, 3, 5, 9, 1, 3, 1, 7, 4, 3, 9, 7, 5, 2, 0, 9 })), -376.0f);
    // Identity with its first two rows exchanged: one exchange flips the sign.
    EXPECT_FLOAT_EQ(Matrix4x4Determinant(FromRows({ 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1 })), -1.0f);

    MathRandom random(23);
    for (int i = 0; i < 50; ++i)
    {
        Matrix4x4f a = RandomFull(random), b = RandomFull(random);
        float expected = Matrix4x4Determinant(a) * Matrix4x4Determinant(b);
        // The determinant of a product is the product of the determinants. The bound grows with
        // the expected value, and the added 1 keeps it usable near 0.
        EXPECT_NEAR(Matrix4x4Determinant(Multiply(a, b)), expected, 1e-3f * (1.0f + std::fabs(expected)));
    }
}

TEST(MatrixTests, MultiplicationAndAffineShortcut)
{
    Matrix4x4f a = FromRows({ 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16 });
    Matrix4x4f b = FromRows({ 2, 0, 0, 1, 0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 1 });
    // Small integers multiply without rounding, so the tolerance is 0. The first element is 1 x 2
    // + 4 x 1 = 6.
    EXPECT_TRUE(MatricesNear(Multiply(a, b), FromRows({ 6, 2, 3, 5, 18, 6, 7, 13, 30, 10, 11, 21, 42, 14, 15, 29 }), 0.0f));

    MathRandom random(24);
    for (int i = 0; i < 50; ++i)
    {
        Matrix4x4f x = RandomTRS(random), y = RandomTRS(random), out;
        // The shortcut is compared with the full product on affine inputs only, and its bottom row
        // must be exactly 0, 0, 0, 1.
        MultiplyAffineMatrices(x, y, out);
        EXPECT_TRUE(MatricesNear(out, Multiply(x, y), 1e-3f));
        EXPECT_EQ(out.GetRow(3), Vector4f(0, 0, 0, 1));
        MultiplyAffineMatrices(x, y, x); // aliasing the output
        EXPECT_TRUE(MatricesNear(x, out, 0.0f));
    }
}

TEST(MatrixTests, MultiplicationRoundsEachTermAfterTheFirstOnce)
{
    // (1 + 2^-12)^2 = 1 + 2^-11 + 2^-24 loses its last term when the product is rounded on its own; fused
    // into the sum with -(1 + 2^-11) it is all that is left.
    const float e = 1.0f + std::ldexp(1.0f, -12);
    Matrix4x4f a = Matrix4x4f::zero, b = Matrix4x4f::zero;
    // The first term, 1 x -(1 + 2^-11), is exact, so only the rounding of e x e is being tested.
    // Rounded before the addition it would leave 0.
    a.Get(0, 0) = 1.0f;
    a.Get(0, 1) = e;
    b.Get(0, 0) = -(1.0f + std::ldexp(1.0f, -11));
    b.Get(1, 0) = e;
    Matrix4x4MultiplyInPlace(a, b);
    EXPECT_EQ(a.Get(0, 0), std::ldexp(1.0f, -24));
}

TEST(MatrixTests, TRSBuilders)
{
    MathRandom random(25);
    for (int i = 0; i < 50; ++i)
    {
        Vector3f t = random.Vector(-5, 5), s = random.Vector(0.5f, 2.0f);
        Quaternionf q = random.Rotation();
        Matrix4x4f tr, trs, one;
        Matrix4x4SetTR(tr, t, q);
        Matrix4x4SetTRS(one, t, q, Vector3f::one);
        // With a scale of one the two builders must agree to the last bit, hence the tolerance of
        // 0.
        EXPECT_TRUE(MatricesNear(one, tr, 0.0f));

        Matrix4x4SetTRS(trs, t, q, s);
        Vector3f p = random.Vector(-3, 3);
        // Fixes the order: scale first, then rotate, then translate.
        EXPECT_TRUE(VectorsNear(trs.MultiplyPoint3(p), RotateVectorByQuat(q, Scale(p, s)) + t, 1e-4f));

        // ApplyScale and Translate multiply on the right.
        Matrix4x4f scaled = tr, scaleMatrix, translated = trs, translateMatrix;
        // Multiplying on the right means the new scale or translation acts in local space, before
        // the transform already in the matrix.
        Matrix4x4ApplyScale(scaled, s);
        Matrix4x4SetScale(scaleMatrix, s);
        EXPECT_TRUE(MatricesNear(scaled, Multiply(tr, scaleMatrix), 1e-5f));
        Matrix4x4Translate(translated, p);
        Matrix4x4SetTranslate(translateMatrix, p);
        EXPECT_TRUE(MatricesNear(translated, Multiply(trs, translateMatrix), 1e-4f));
    }
}

TEST(MatrixTests, BasisAndAxes)
{
    Vector3f x(1, 2, 3), y(4, 5, 6), z(7, 8, 9), o(10, 11, 12);
    Matrix4x4f basis, axes, withOrigin;
    Matrix4x4SetBasis(basis, x, y, z);
    Matrix4x4SetAxes(axes, x, y, z);
    Matrix4x4SetAxesAndOrigin(withOrigin, o, x, y, z);
    // SetBasis puts the vectors in columns and SetAxes puts them in rows, so each is the transpose
    // of the other.
    EXPECT_EQ(basis.GetColumn(1), Vector4f(4, 5, 6, 0));
    EXPECT_EQ(basis.GetColumn(3), Vector4f(0, 0, 0, 1));
    EXPECT_EQ(axes.GetRow(1), Vector4f(4, 5, 6, 0));
    EXPECT_EQ(axes.GetRow(3), Vector4f(0, 0, 0, 1));
    EXPECT_EQ(withOrigin.GetColumn(3), Vector4f(10, 11, 12, 1));
    Matrix4x4Transpose(axes);
    EXPECT_TRUE(MatricesNear(axes, basis, 0.0f));

    Matrix3x3f m3;
    Matrix3x3FromMatrix4x4(withOrigin, m3);
    EXPECT_EQ(m3.GetColumn(2), z);
    Matrix4x4f back;
    // The 3x3 form has no room for the origin, so the way back yields the plain basis with no
    // translation.
    Matrix4x4FromMatrix3x3(m3, back);
    EXPECT_TRUE(MatricesNear(back, basis, 0.0f));
}

TEST(MatrixTests, PerspectiveFollowsTheGLConvention)
{
    Matrix4x4f m;
    Matrix4x4SetPerspective(m, 90.0f, 2.0f, 1.0f, 3.0f);
    // cot(45°) = 1 gives m[5], and dividing by the aspect of 2 gives m[0] = 0.5. With near 1 and
    // far 3, m[10] = -(3 + 1) / (3 - 1) = -2 and m[14] = -2 x 3 x 1 / 2 = -3.
    EXPECT_NEAR(m[0], 0.5f, 1e-6f);
    EXPECT_NEAR(m[5], 1.0f, 1e-6f);
    EXPECT_FLOAT_EQ(m[10], -2.0f);
    EXPECT_FLOAT_EQ(m[14], -3.0f);
    EXPECT_EQ(m[11], -1.0f);
    EXPECT_EQ(m[15], 0.0f);

    // The camera looks down -z and w is -z. At z = -1 this is (2 - 3) / 1 = -1, and at z = -3 it
    // is (6 - 3) / 3 = 1.
    auto depth = [&](float z) { Vector4f c = m.MultiplyVector4(Vector4f(0, 0, z, 1)); return c.z / c.w; };
    EXPECT_FLOAT_EQ(depth(-1.0f), -1.0f);
    EXPECT_FLOAT_EQ(depth(-3.0f), 1.0f);

    Matrix4x4f cotan;
    // Takes the cotangent directly and assumes an aspect of 1, so 1 matches a 90 degree field of
    // view.
    Matrix4x4SetPerspectiveCotan(cotan, 1.0f, 1.0f, 3.0f);
    Matrix4x4SetPerspective(m, 90.0f, 1.0f, 1.0f, 3.0f);
    EXPECT_TRUE(MatricesNear(cotan, m, 1e-6f));
}

TEST(MatrixTests, FrustumOrthoAndDepthRangeRoundTrip)
{
    struct Case { bool ortho; float l, r, b, t, n, f; };
    // Off-centre sides catch swapped or mirrored planes, and the orthographic case has a negative
    // near distance, which a perspective frustum could not have.
    for (const Case& c : { Case{ false, -1, 2, -0.5f, 1.5f, 0.5f, 100 }, Case{ true, -4, 2, -3, 5, -1, 50 },
             Case{ false, -0.3f, 0.3f, -0.2f, 0.2f, 0.1f, 10 } })
    {
        Matrix4x4f m;
        if (c.ortho)
            Matrix4x4SetOrtho(m, c.l, c.r, c.b, c.t, c.n, c.f);
        else
            Matrix4x4SetFrustum(m, c.l, c.r, c.b, c.t, c.n, c.f);
        FrustumPlanes p = ProjectionToFrustum(m);
        // Scaled by the far distance, because recovering it divides by a small difference and
        // magnifies rounding: a far of 100 allows 0.1.
        const float tol = 1e-3f * c.f;
        EXPECT_NEAR(p.left, c.l, tol);
        EXPECT_NEAR(p.right, c.r, tol);
        EXPECT_NEAR(p.bottom, c.b, tol);
        EXPECT_NEAR(p.top, c.t, tol);
        EXPECT_NEAR(p.zNear, c.n, tol);
        EXPECT_NEAR(p.zFar, c.f, tol);

        // The near plane's lower-left corner lands on clip (-1, -1, -1).
        Vector4f corner = m.MultiplyVector4(Vector4f(c.l, c.b, -c.n, 1));
        EXPECT_NEAR(corner.x / corner.w, -1.0f, 1e-4f);
        EXPECT_NEAR(corner.y / corner.w, -1.0f, 1e-4f);
        EXPECT_NEAR(corner.z / corner.w, -1.0f, 1e-4f);

        // Replaces the depth range in the finished projection, for both the perspective and the
        // orthographic form.
        Matrix4x4SetDepthRange(m, 2.0f, 20.0f);
        p = ProjectionToFrustum(m);
        EXPECT_NEAR(p.zNear, 2.0f, 1e-3f);
        EXPECT_NEAR(p.zFar, 20.0f, 1e-3f);
    }
}

TEST(MatrixTests, UniformScaleClassification)
{
    struct Case { Vector3f scale; MatrixScaleKind expected; };
    // The result is one of three kinds, not a yes or no. Mirroring one axis still counts as
    // uniform, a deviation of 1e-6 is within the tolerance, and a zero scale is classed as
    // non-uniform.
    for (const Case& c : { Case{ Vector3f::one, kMatrixNoScale }, Case{ Vector3f(1.000001f, 0.999999f, 1), kMatrixNoScale },
             Case{ Vector3f(2, 2, 2), kMatrixUniformScale }, Case{ Vector3f(-3, 3, 3), kMatrixUniformScale },
             Case{ Vector3f(1, 2, 1), kMatrixNonUniformScale }, Case{ Vector3f(0, 0, 0), kMatrixNonUniformScale } })
    {
        Matrix4x4f m;
        Matrix4x4SetTRS(m, Vector3f(1, 2, 3), Normalize(Quaternionf(0.1f, 0.2f, 0.3f, 0.9f)), c.scale);
        EXPECT_EQ(MatrixHasUniformScale(m, 1e-4f), c.expected) << c.scale.x << ' ' << c.scale.y << ' ' << c.scale.z;
    }
}

TEST(MatrixTests, StridedTransforms)
{
    struct Vertex { Vector3f position; float pad; Vector3f normal; };
    static_assert(sizeof(Vertex) == 28);
    MathRandom random(26);
    Matrix4x4f m = RandomTRS(random);
    std::vector<Vertex> vertices(5);
    // The pad value sits between position and normal, so a wrong stride or an overlong write would
    // change the 7.
    for (Vertex& v : vertices)
        v = { random.Vector(-1, 1), 7.0f, random.Vector(-1, 1) };
    std::vector<Vertex> original = vertices;

    // Strides are in bytes, and the output may be the input itself, so the originals were copied
    // first for comparison.
    TransformPoints(m, &vertices[0].position, sizeof(Vertex), &vertices[0].position, sizeof(Vertex), vertices.size());
    TransformDirections(m, &vertices[0].normal, sizeof(Vertex), &vertices[0].normal, sizeof(Vertex), vertices.size());
    std::vector<Vector3f> packed(vertices.size());
    // Source and destination strides differ here, 28 bytes in and 12 out.
    TransformPoints(m, &original[0].position, sizeof(Vertex), packed.data(), sizeof(Vector3f), packed.size());
    for (size_t i = 0; i < vertices.size(); ++i)
    {
        EXPECT_EQ(vertices[i].position, m.MultiplyPoint3(original[i].position));
        EXPECT_EQ(vertices[i].normal, m.MultiplyVector3(original[i].normal));
        EXPECT_EQ(vertices[i].pad, 7.0f);
        EXPECT_EQ(packed[i], vertices[i].position);
    }
}

TEST(MatrixTests, RobustFarPlaneSurvivesInfinityAndHugeScale)
{
    Matrix4x4f projection, view;
    Matrix4x4SetPerspective(projection, 60.0f, 1.5f, 0.3f, 1000.0f);
    Matrix4x4SetTRS(view, Vector3f(3, -2, 7), EulerToQuaternion(Vector3f(0.3f, 1.1f, -0.4f)), Vector3f(1, 1, 1));
    const Matrix4x4f finite = Multiply(projection, view);
    Plane plain[6], robust[6];
    ExtractFrustumPlanes(finite, plain);
    ExtractFrustumPlanesRobustFar(finite, robust);
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_NEAR(Magnitude(robust[i].normal), 1.0f, 1e-5f) << i;
        // On an ordinary projection the robust version must agree with the plain one for all six
        // planes; index 5 is the far plane.
        EXPECT_TRUE(CompareApproximately(robust[i].normal, plain[i].normal, 1e-5f)) << i;
        EXPECT_NEAR(robust[i].distance, plain[i].distance, 1e-3f) << i;
    }

    // Scaling clip space keeps the frustum, but the far normal's squared length overflows a float (a power
    // of two, so the scaled plane is exactly the finite one's).
    Matrix4x4f scaled = finite;
    // Every element is multiplied by 2^100, so a squared length reaches around 2^200, beyond the
    // float limit near 2^128.
    for (int i = 0; i < 16; ++i)
        scaled[i] = std::ldexp(scaled[i], 100);
    Plane huge[6];
    ExtractFrustumPlanesRobustFar(scaled, huge);
    EXPECT_TRUE(CompareApproximately(huge[5].normal, plain[5].normal, 1e-5f));
    EXPECT_NEAR(huge[5].distance, plain[5].distance, 1e-3f);

    // A far plane at infinity has no normal; the others are unchanged.
    Matrix4x4f infinite = projection;
    // As far grows, -(f + n) / (f - n) tends to -1 and -2fn / (f - n) tends to -2n, which is -0.6
    // for a near of 0.3.
    infinite.Get(2, 2) = -1.0f;
    infinite.Get(2, 3) = -0.6f;
    Plane atInfinity[6], reference[6];
    ExtractFrustumPlanes(Multiply(infinite, view), reference);
    ExtractFrustumPlanesRobustFar(Multiply(infinite, view), atInfinity);
    // The z and w rows now have the same direction part, so their difference, the far normal, is
    // zero. A fixed unit normal with distance 0 stands in, which avoids dividing by a zero length.
    EXPECT_EQ(atInfinity[5].normal, Vector3f(0, 1, 0));
    EXPECT_EQ(atInfinity[5].distance, 0.0f);
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(CompareApproximately(atInfinity[i].normal, reference[i].normal, 0.0f) && atInfinity[i].distance == reference[i].distance) << i;
}
