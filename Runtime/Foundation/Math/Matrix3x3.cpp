/*
 * Builds and combines 3x3 rotation and scale matrices, mostly in place on the caller's matrix.
 * Inversion goes through the 4x4 code and back, so both sizes share one elimination routine. The
 * rotation builders write out the matrix elements directly, with separate branches for inputs that
 * give no usable axis.
 */
#include "Runtime/Foundation/Math/Matrix3x3.h"

#include <cmath>

#include "Runtime/Foundation/Math/Matrix4x4.h"

void Matrix3x3FromMatrix4x4(const Matrix4x4f& m, Matrix3x3f& out)
{
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r)
            out.Get(r, c) = m.Get(r, c);
}

void Matrix3x3SetIdentity(Matrix3x3f& m)
{
    m = Matrix3x3f::identity;
}

void Matrix3x3Transpose(Matrix3x3f& m)
{
    // Element (r, c) sits at r + 3c, so its mirror is at c + 3r: 1 pairs with 3, 2 with 6, 5 with
    // 7. The diagonal stays.
    float t;
    t = m[1]; m[1] = m[3]; m[3] = t;
    t = m[2]; m[2] = m[6]; m[6] = t;
    t = m[5]; m[5] = m[7]; m[7] = t;
}

void Matrix3x3MultiplyInPlace(Matrix3x3f& a, const Matrix3x3f& b)
{
    // Each row of a is read for three results, so writing straight into a would spoil later ones.
    // The temporary also lets b be the same matrix as a.
    Matrix3x3f r;
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col)
            r.Get(row, col) = a.Get(row, 0) * b.Get(0, col) + a.Get(row, 1) * b.Get(1, col) + a.Get(row, 2) * b.Get(2, col);
    a = r;
}

// The widened matrix has 0 0 0 1 as its last row and column, so the upper 3x3 of its inverse is
// the inverse wanted.
bool Matrix3x3Invert(Matrix3x3f& m)
{
    Matrix4x4f full, inverse;
    Matrix4x4FromMatrix3x3(m, full);
    bool ok = InvertMatrixFull(full, inverse);
    Matrix3x3FromMatrix4x4(inverse, m);
    return ok;
}

bool Matrix3x3InvertTranspose(Matrix3x3f& m)
{
    bool ok = Matrix3x3Invert(m);
    Matrix3x3Transpose(m);
    return ok;
}

void EulerToMatrix(const Vector3f& euler, Matrix3x3f& out)
{
    float cx = std::cos(euler.x), sx = std::sin(euler.x);
    float cy = std::cos(euler.y), sy = std::sin(euler.y);
    float cz = std::cos(euler.z), sz = std::sin(euler.z);

    out.Get(0, 0) = cy * cz + sx * sy * sz;
    out.Get(0, 1) = sx * sy * cz - cy * sz;
    out.Get(0, 2) = cx * sy;
    out.Get(1, 0) = cx * sz;
    out.Get(1, 1) = cx * cz;
    out.Get(1, 2) = -sx;
    out.Get(2, 0) = sx * cy * sz - sy * cz;
    out.Get(2, 1) = sx * cy * cz + sy * sz;
    out.Get(2, 2) = cx * cy;
}

void FromToRotationMatrix(const Vector3f& from, const Vector3f& to, Matrix3x3f& out)
{
    float e = Dot(from, to);
    if (static_cast<double>(e) > 0.999999)
    {
        out = Matrix3x3f::identity;
        return;
    }
    if (static_cast<double>(e) < -0.999999)
    {
        // Nearly opposite: half a turn about an axis perpendicular to from.
        Vector3f a = Cross(from, Vector3f::xAxis);
        // The sum is the squared length of from x xAxis; near 0, from lies along x and y has to
        // serve instead.
        if (from.y * from.y + from.z * from.z < 1e-6f)
            a = Cross(from, Vector3f::yAxis);
        a = Normalize(a);
        // a, b and from are perpendicular unit vectors. The sum below keeps b and flips the other
        // two, so b is the axis; from = (0, 1, 0) gives diagonal 1, -1, -1.
        Vector3f b = Cross(a, from);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                out.Get(r, c) = b[r] * b[c] - from[r] * from[c] - a[r] * a[c];
        return;
    }

    // For unit vectors h equals 1 / (1 + e), so no trigonometry is needed, and the branches above
    // keep Dot(v, v) away from 0. From x to y, e = 0, v = (0, 0, 1) and h = 1, which makes column
    // 0 (0, 1, 0).
    Vector3f v = Cross(from, to);
    float h = (1.0f - e) / Dot(v, v);
    float hvx = h * v.x, hvz = h * v.z;
    float hvxy = hvx * v.y, hvxz = hvx * v.z, hvyz = hvz * v.y;
    out.Get(0, 0) = e + hvx * v.x;
    out.Get(0, 1) = hvxy - v.z;
    out.Get(0, 2) = hvxz + v.y;
    out.Get(1, 0) = hvxy + v.z;
    out.Get(1, 1) = e + h * v.y * v.y;
    out.Get(1, 2) = hvyz - v.x;
    out.Get(2, 0) = hvxz - v.y;
    out.Get(2, 1) = hvyz + v.x;
    out.Get(2, 2) = e + hvz * v.z;
}

// Failure for a short forward, or an up nearly parallel to it, writes identity; the final length
// check returns false and leaves out untouched.
bool LookRotationToMatrix(const Vector3f& forward, const Vector3f& up, Matrix3x3f* out)
{
    float length = Magnitude(forward);
    if (length < 1e-5f)
    {
        *out = Matrix3x3f::identity;
        return false;
    }
    Vector3f f = forward / length;
    Vector3f r = Cross(up, f);
    float rightLength = Magnitude(r);
    if (rightLength < 1e-5f)
    {
        *out = Matrix3x3f::identity;
        return false;
    }
    r /= rightLength;
    Vector3f u = Cross(f, r);
    if (std::fabs(SqrMagnitude(u) - 1.0f) > 1e-6f)
        return false;
    out->SetColumn(0, r);
    out->SetColumn(1, u);
    out->SetColumn(2, f);
    return true;
}

bool Matrix3x3ApproximatelyEqual(const Matrix3x3f& a, const Matrix3x3f& b, float tolerance)
{
    // The negated comparison makes a NaN element count as different.
    for (int i = 0; i < 9; ++i)
        if (!(std::fabs(a[i] - b[i]) <= tolerance))
            return false;
    return true;
}
