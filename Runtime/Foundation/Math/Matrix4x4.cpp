/*
 * Builds, multiplies, inverts and applies 4x4 matrices stored column by column, with translation
 * in elements 12 to 14 and the bottom row in 3, 7, 11 and 15. Transform builders leave that row at
 * 0 0 0 1, while perspective builders put -1 in element 11; the depth range and frustum code tells
 * the two projection kinds apart by this. Projections look down negative z and map near to -1 and
 * far to 1. Inversion comes in a general form and a cheaper affine one, and both write a zero
 * matrix and return false on failure.
 */
#include "Runtime/Foundation/Math/Matrix4x4.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "Runtime/Foundation/Math/Matrix3x3.h"
#include "Runtime/Foundation/Math/Plane.h"
#include "Runtime/Foundation/Math/Quaternion.h"

namespace
{
// Compares exactly, which works because the builders store these elements as literal constants.
inline bool IsAffine(const Matrix4x4f& m)
{
    return m[3] == 0.0f && m[7] == 0.0f && m[11] == 0.0f && m[15] == 1.0f;
}
} // namespace

void Matrix4x4Transpose(Matrix4x4f& m)
{
    // Starting c at r + 1 visits each pair once; a full loop would swap every pair back.
    for (int r = 0; r < 4; ++r)
        for (int c = r + 1; c < 4; ++c)
            std::swap(m.Get(r, c), m.Get(c, r));
}

void Matrix4x4FromMatrix3x3(const Matrix3x3f& m, Matrix4x4f& out)
{
    // Identity supplies the zero translation and the 0 0 0 1 row that the 3x3 source lacks.
    out = Matrix4x4f::identity;
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r)
            out.Get(r, c) = m.Get(r, c);
}

namespace
{
// Every term after the first is fused, so that it rounds once.
inline __attribute__((always_inline)) void MultiplyFused(Matrix4x4f& a, const Matrix4x4f& b)
{
    // Every column of the result needs all of a, so the product is collected apart from it. This
    // also allows b to be a.
    Matrix4x4f r;
    for (int col = 0; col < 4; ++col)
    {
        const float* bc = b.m_Data + 4 * col;
        for (int row = 0; row < 4; ++row)
        {
            // The order of the terms decides the rounding, so reordering them can change the last
            // bits of the result.
            float v = a.Get(row, 0) * bc[0];
            v = __builtin_fmaf(a.Get(row, 1), bc[1], v);
            v = __builtin_fmaf(a.Get(row, 2), bc[2], v);
            v = __builtin_fmaf(a.Get(row, 3), bc[3], v);
            r.Get(row, col) = v;
        }
    }
    a = r;
}

#if defined(__x86_64__) && !defined(__FMA__)
// A build for processors that may lack the instruction keeps a copy made for those that have it, chosen
// once at start-up; the other copy falls back on the C library's exact fmaf.
__attribute__((target("fma"))) void MultiplyWithInstruction(Matrix4x4f& a, const Matrix4x4f& b) { MultiplyFused(a, b); }
// Both wrappers inline the same body, and a fused operation has one correctly rounded result, so
// either copy gives the same product.
void MultiplyWithoutInstruction(Matrix4x4f& a, const Matrix4x4f& b) { MultiplyFused(a, b); }

// Set during dynamic initialisation. A multiply run earlier, from another static initialiser,
// would read the zero-initialised false and take the fallback, which is slower but gives equal
// results.
const bool s_HasFusedMultiplyAdd = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("fma") != 0;
}();
#endif
} // namespace

void Matrix4x4MultiplyInPlace(Matrix4x4f& a, const Matrix4x4f& b)
{
#if defined(__x86_64__) && !defined(__FMA__)
    if (s_HasFusedMultiplyAdd)
        MultiplyWithInstruction(a, b);
    else
        MultiplyWithoutInstruction(a, b);
#else
    MultiplyFused(a, b);
#endif
}

// Assumes that both bottom rows are 0 0 0 1 and never reads them. The fourth product is therefore
// left out, and the translation of a is added in the last column only. The temporary lets out be a
// or b.
void MultiplyAffineMatrices(const Matrix4x4f& a, const Matrix4x4f& b, Matrix4x4f& out)
{
    Matrix4x4f r;
    for (int col = 0; col < 4; ++col)
    {
        for (int row = 0; row < 3; ++row)
        {
            float v = a.Get(row, 0) * b.Get(0, col) + a.Get(row, 1) * b.Get(1, col) + a.Get(row, 2) * b.Get(2, col);
            if (col == 3)
                v += a.Get(row, 3);
            r.Get(row, col) = v;
        }
        r.Get(3, col) = col == 3 ? 1.0f : 0.0f;
    }
    out = r;
}

float Matrix4x4Determinant(const Matrix4x4f& m)
{
    // Products and sums run in double, so cancellation between large terms costs less precision;
    // only the final result is rounded to float.
    double e[16];
    for (int i = 0; i < 16; ++i)
        e[i] = m[i];
    auto at = [&](int r, int c) { return e[r + 4 * c]; };
    // 2x2 minors of the bottom two rows, then expansion along the top two.
    double s0 = at(0, 0) * at(1, 1) - at(1, 0) * at(0, 1);
    double s1 = at(0, 0) * at(1, 2) - at(1, 0) * at(0, 2);
    double s2 = at(0, 0) * at(1, 3) - at(1, 0) * at(0, 3);
    double s3 = at(0, 1) * at(1, 2) - at(1, 1) * at(0, 2);
    double s4 = at(0, 1) * at(1, 3) - at(1, 1) * at(0, 3);
    double s5 = at(0, 2) * at(1, 3) - at(1, 2) * at(0, 3);
    // Each minor here covers the two columns its partner above leaves out: s0 uses columns 0 and
    // 1, c5 uses 2 and 3. For diagonal 2, 3, 4, 5 only s0 * c5 = 6 * 20 = 120 remains.
    double c5 = at(2, 2) * at(3, 3) - at(3, 2) * at(2, 3);
    double c4 = at(2, 1) * at(3, 3) - at(3, 1) * at(2, 3);
    double c3 = at(2, 1) * at(3, 2) - at(3, 1) * at(2, 2);
    double c2 = at(2, 0) * at(3, 3) - at(3, 0) * at(2, 3);
    double c1 = at(2, 0) * at(3, 2) - at(3, 0) * at(2, 2);
    double c0 = at(2, 0) * at(3, 1) - at(3, 0) * at(2, 1);
    return static_cast<float>(s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0);
}

void Matrix4x4SetBasis(Matrix4x4f& m, const Vector3f& x, const Vector3f& y, const Vector3f& z)
{
    Matrix4x4SetAxesAndOrigin(m, Vector3f::zero, x, y, z);
}

// Puts the axes in rows, where Matrix4x4SetBasis puts them in columns. For perpendicular unit axes
// the two results are each other's inverse.
void Matrix4x4SetAxes(Matrix4x4f& m, const Vector3f& a, const Vector3f& b, const Vector3f& c)
{
    m = Matrix4x4f::identity;
    for (int i = 0; i < 3; ++i)
    {
        m.Get(0, i) = a[i];
        m.Get(1, i) = b[i];
        m.Get(2, i) = c[i];
    }
}

void Matrix4x4SetAxesAndOrigin(Matrix4x4f& m, const Vector3f& origin, const Vector3f& x, const Vector3f& y, const Vector3f& z)
{
    const Vector3f* columns[4] = { &x, &y, &z, &origin };
    for (int c = 0; c < 4; ++c)
    {
        m.Get(0, c) = (*columns[c]).x;
        m.Get(1, c) = (*columns[c]).y;
        m.Get(2, c) = (*columns[c]).z;
        m.Get(3, c) = c == 3 ? 1.0f : 0.0f;
    }
}

void Matrix4x4SetScale(Matrix4x4f& m, const Vector3f& s)
{
    m = Matrix4x4f::identity;
    m[0] = s.x;
    m[5] = s.y;
    m[10] = s.z;
}

void Matrix4x4SetTranslate(Matrix4x4f& m, const Vector3f& t)
{
    m = Matrix4x4f::identity;
    m.SetPosition(t);
}

void Matrix4x4ApplyScale(Matrix4x4f& m, const Vector3f& s)
{
    // Scales the three axis columns, which equals m x scale: the scale acts before m, and the
    // translation column is unchanged.
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 4; ++r)
            m.Get(r, c) *= s[c];
}

void Matrix4x4Translate(Matrix4x4f& m, const Vector3f& t)
{
    // Equals m x translation, so t is measured along the axes of m: with a scale of 2, t = (1, 0,
    // 0) moves the origin by 2. Updating in place works because a row reads only its own old
    // column 3 value. Row 3 is included, so projections work too.
    for (int r = 0; r < 4; ++r)
        m.Get(r, 3) = m.Get(r, 0) * t.x + m.Get(r, 1) * t.y + m.Get(r, 2) * t.z + m.Get(r, 3);
}

// Expects a unit quaternion and does not normalise it. A quarter turn about z has z = w = 0.7071,
// so zz and wz are 1, and column 0 becomes (0, 1, 0).
void QuaternionToMatrix(const Quaternionf& q, Matrix4x4f& m)
{
    float x2 = q.x * 2.0f, y2 = q.y * 2.0f, z2 = q.z * 2.0f;
    float xx = q.x * x2, yy = q.y * y2, zz = q.z * z2;
    float xy = q.x * y2, xz = q.x * z2, yz = q.y * z2;
    float wx = q.w * x2, wy = q.w * y2, wz = q.w * z2;

    m[0] = 1.0f - (yy + zz);
    m[1] = xy + wz;
    m[2] = xz - wy;
    m[3] = 0.0f;
    m[4] = xy - wz;
    m[5] = 1.0f - (xx + zz);
    m[6] = yz + wx;
    m[7] = 0.0f;
    m[8] = xz + wy;
    m[9] = yz - wx;
    m[10] = 1.0f - (xx + yy);
    m[11] = 0.0f;
    m[12] = 0.0f;
    m[13] = 0.0f;
    m[14] = 0.0f;
    m[15] = 1.0f;
}

void Matrix4x4SetTR(Matrix4x4f& m, const Vector3f& t, const Quaternionf& q)
{
    // The rotation overwrites all 16 elements, position included, so the position has to be set
    // after it.
    QuaternionToMatrix(q, m);
    m.SetPosition(t);
}

void Matrix4x4SetTRS(Matrix4x4f& m, const Vector3f& t, const Quaternionf& q, const Vector3f& s)
{
    QuaternionToMatrix(q, m);
    // Scaling the rotation's columns makes the scale act first, then the rotation, then the
    // translation.
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r)
            m.Get(r, c) *= s[c];
    m.SetPosition(t);
}

void Matrix4x4SetPerspective(Matrix4x4f& m, float fovy, float aspect, float zNear, float zFar)
{
    // Half the vertical angle, from degrees to radians: 90 gives 0.7854, so f is 1. An angle of 0
    // would divide by a zero sine.
    float halfAngle = fovy * 0.5f / 360.0f * 2.0f * 3.1415927f;
    float f = std::cos(halfAngle) / std::sin(halfAngle);
    m = Matrix4x4f::zero;
    m[0] = f / aspect;
    m[5] = f;
    // With near 1 and far 3 this is -2 and element 14 is -3. At z = -1 the depth is (2 - 3) / 1 =
    // -1, at z = -3 it is (6 - 3) / 3 = 1. Near and far must differ.
    m[10] = (zNear + zFar) / (zNear - zFar);
    m[11] = -1.0f;
    m[14] = 2.0f * zNear * zFar / (zNear - zFar);
}

// Uses one cotangent for both axes, so the view is square; a caller with another aspect has to
// adjust element 0.
void Matrix4x4SetPerspectiveCotan(Matrix4x4f& m, float cotangent, float zNear, float zFar)
{
    m = Matrix4x4f::zero;
    m[0] = cotangent;
    m[5] = cotangent;
    m[10] = (zNear + zFar) / (zNear - zFar);
    m[11] = -1.0f;
    m[14] = 2.0f * zNear * zFar / (zNear - zFar);
}

void Matrix4x4SetOrtho(Matrix4x4f& m, float left, float right, float bottom, float top, float zNear, float zFar)
{
    m = Matrix4x4f::zero;
    m[0] = 2.0f / (right - left);
    m[12] = -(left + right) / (right - left);
    m[5] = 2.0f / (top - bottom);
    m[13] = -(bottom + top) / (top - bottom);
    // With near 1 and far 3 this is -1 and element 14 is -2, so z = -1 gives -1 and z = -3 gives
    // 1. No divide by depth is involved, as w stays 1.
    m[10] = -2.0f / (zFar - zNear);
    m[14] = -(zNear + zFar) / (zFar - zNear);
    m[15] = 1.0f;
}

void Matrix4x4SetFrustum(Matrix4x4f& m, float left, float right, float bottom, float top, float zNear, float zFar)
{
    m = Matrix4x4f::zero;
    m[0] = 2.0f * zNear / (right - left);
    // Elements 8 and 9 shift an off-centre view; they are 0 when left = -right and bottom = -top.
    m[8] = (left + right) / (right - left);
    m[5] = 2.0f * zNear / (top - bottom);
    m[9] = (bottom + top) / (top - bottom);
    m[10] = -(zNear + zFar) / (zFar - zNear);
    m[14] = -2.0f * zFar * zNear / (zFar - zNear);
    m[11] = -1.0f;
}

void Matrix4x4SetDepthRange(Matrix4x4f& m, float zNear, float zFar)
{
    // Only the two depth elements change, with the same formulas as the orthographic and frustum
    // builders, so the field of view and any off-centre shift survive.
    if (IsAffine(m))
    {
        m[10] = -2.0f / (zFar - zNear);
        m[14] = -(zNear + zFar) / (zFar - zNear);
    }
    else
    {
        m[10] = -(zNear + zFar) / (zFar - zNear);
        m[14] = -2.0f * zNear * zFar / (zFar - zNear);
    }
}

FrustumPlanes ProjectionToFrustum(const Matrix4x4f& m)
{
    FrustumPlanes p;
    if (IsAffine(m))
    {
        // Solves the orthographic builder's equations backwards: elements -1 and -2 give near (-2
        // + 1) / -1 = 1 and far (-2 - 1) / -1 = 3.
        p.zNear = (m[14] + 1.0f) / m[10];
        p.zFar = (m[14] - 1.0f) / m[10];
        p.left = (-1.0f - m[12]) / m[0];
        p.right = (1.0f - m[12]) / m[0];
        p.bottom = (-1.0f - m[13]) / m[5];
        p.top = (1.0f - m[13]) / m[5];
    }
    else
    {
        // Near must be found first, because the four sides are measured on the near plane.
        // Elements 10 = -2 and 14 = -3 give near -3 / -3 = 1 and far -3 / -1 = 3.
        p.zNear = m[14] / (m[10] - 1.0f);
        p.zFar = m[14] / (m[10] + 1.0f);
        p.left = p.zNear * (m[8] - 1.0f) / m[0];
        p.right = p.zNear * (m[8] + 1.0f) / m[0];
        p.bottom = p.zNear * (m[9] - 1.0f) / m[5];
        p.top = p.zNear * (m[9] + 1.0f) / m[5];
    }
    return p;
}

MatrixScaleKind MatrixHasUniformScale(const Matrix4x4f& m, float tolerance)
{
    float s0 = SqrMagnitude(m.GetAxisX());
    float s1 = SqrMagnitude(m.GetAxisY());
    float s2 = SqrMagnitude(m.GetAxisZ());
    float lo = std::fmin(s0, std::fmin(s1, s2));
    float hi = std::fmax(s0, std::fmax(s1, s2));
    // Here the tolerance applies to squared lengths, while the test below compares a ratio of real
    // lengths. Axis lengths of 2, 2, 2 give squares of 4, fail this test and pass the next with
    // ratio 1.
    if (lo >= 1.0f - tolerance && hi <= 1.0f + tolerance)
        return kMatrixNoScale;
    // The check for 0 avoids dividing by a collapsed axis. The comparison is strict, so uniform
    // scale is only reported with a tolerance above 0.
    if (lo != 0.0f && 1.0f + tolerance > std::sqrt(hi) / std::sqrt(lo))
        return kMatrixUniformScale;
    return kMatrixNonUniformScale;
}

bool InvertMatrixFull(const Matrix4x4f& m, Matrix4x4f& out)
{
    // Gauss-Jordan on [M | I] with partial pivoting.
    float w[4][8];
    for (int r = 0; r < 4; ++r)
    {
        for (int c = 0; c < 4; ++c)
        {
            w[r][c] = m.Get(r, c);
            w[r][4 + c] = r == c ? 1.0f : 0.0f;
        }
    }

    for (int col = 0; col < 4; ++col)
    {
        // Taking the largest remaining entry as pivot keeps the multipliers at or below 1 in size
        // for the rows beneath, which limits rounding error.
        int pivot = col;
        for (int r = col + 1; r < 4; ++r)
            if (std::fabs(w[r][col]) > std::fabs(w[pivot][col]))
                pivot = r;
        // Only an exact 0 counts as singular; a nearly singular matrix still succeeds and can give
        // very large elements.
        if (w[pivot][col] == 0.0f)
        {
            out = Matrix4x4f::zero;
            return false;
        }
        if (pivot != col)
            for (int c = 0; c < 8; ++c)
                std::swap(w[pivot][c], w[col][c]);

        // Columns left of col are already 0 in this row, so scaling starts at col. The pivot is
        // then set to exactly 1, as x * (1 / x) can round to something else.
        float inv = 1.0f / w[col][col];
        for (int c = col; c < 8; ++c)
            w[col][c] *= inv;
        w[col][col] = 1.0f;

        for (int r = 0; r < 4; ++r)
        {
            if (r == col)
                continue;
            // Rows above the pivot are cleared as well as those below, so no back substitution is
            // needed afterwards.
            float f = w[r][col];
            if (f == 0.0f)
                continue;
            for (int c = col + 1; c < 4; ++c)
                w[r][c] -= f * w[col][c];
            // Skipping zeros leaves the entry exactly as it was, even if f is infinite and f * 0
            // would be NaN.
            for (int c = 4; c < 8; ++c)
                if (w[col][c] != 0.0f)
                    w[r][c] -= f * w[col][c];
            w[r][col] = 0.0f;
        }
    }

    // After four passes the left half is the identity and the right half the inverse. out is first
    // written here or on failure, so it may be the input matrix.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            out.Get(r, c) = w[r][4 + c];
    return true;
}

bool InvertAffineMatrix(const Matrix4x4f& in, Matrix4x4f& out)
{
    const Matrix4x4f m = in; // out may be in
    // The six determinant products are summed by sign, so positive and negative parts cancel in
    // one final addition rather than at every step.
    float pos = 0.0f, neg = 0.0f, t;
    auto accumulate = [&](float v) { if (v >= 0.0f) pos += v; else neg += v; };
    t = m.Get(0, 0) * m.Get(1, 1) * m.Get(2, 2); accumulate(t);
    t = m.Get(1, 0) * m.Get(2, 1) * m.Get(0, 2); accumulate(t);
    t = m.Get(2, 0) * m.Get(0, 1) * m.Get(1, 2); accumulate(t);
    t = -m.Get(2, 0) * m.Get(1, 1) * m.Get(0, 2); accumulate(t);
    t = -m.Get(1, 0) * m.Get(0, 1) * m.Get(2, 2); accumulate(t);
    t = -m.Get(0, 0) * m.Get(2, 1) * m.Get(1, 2); accumulate(t);
    float det = pos + neg;

    // Squaring drops the sign and rejects determinants smaller than about 3.2e-13. A uniform scale
    // of 1e-4 has determinant 1e-12 and passes; 1e-5 gives 1e-15 and fails.
    if (static_cast<double>(det) * static_cast<double>(det) < 1e-25)
    {
        out = Matrix4x4f::zero;
        return false;
    }

    float inv = 1.0f / det;
    // Each element is a signed 2x2 minor of the mirrored position divided by the determinant.
    out.Get(0, 0) = (m.Get(1, 1) * m.Get(2, 2) - m.Get(2, 1) * m.Get(1, 2)) * inv;
    out.Get(1, 0) = -(m.Get(1, 0) * m.Get(2, 2) - m.Get(2, 0) * m.Get(1, 2)) * inv;
    out.Get(2, 0) = (m.Get(1, 0) * m.Get(2, 1) - m.Get(2, 0) * m.Get(1, 1)) * inv;
    out.Get(0, 1) = -(m.Get(0, 1) * m.Get(2, 2) - m.Get(2, 1) * m.Get(0, 2)) * inv;
    out.Get(1, 1) = (m.Get(0, 0) * m.Get(2, 2) - m.Get(2, 0) * m.Get(0, 2)) * inv;
    out.Get(2, 1) = -(m.Get(0, 0) * m.Get(2, 1) - m.Get(2, 0) * m.Get(0, 1)) * inv;
    out.Get(0, 2) = (m.Get(0, 1) * m.Get(1, 2) - m.Get(1, 1) * m.Get(0, 2)) * inv;
    out.Get(1, 2) = -(m.Get(0, 0) * m.Get(1, 2) - m.Get(1, 0) * m.Get(0, 2)) * inv;
    out.Get(2, 2) = (m.Get(0, 0) * m.Get(1, 1) - m.Get(1, 0) * m.Get(0, 1)) * inv;

    // The inverse translation is the negated old one run through the new 3x3 part, which must
    // already be in out. Scale 2 with translation 4 on x gives scale 0.5 and translation -2, so 10
    // goes back to 3.
    Vector3f translation = m.GetPosition();
    for (int r = 0; r < 3; ++r)
        out.Get(r, 3) = -(out.Get(r, 0) * translation.x + out.Get(r, 1) * translation.y + out.Get(r, 2) * translation.z);
    out[3] = 0.0f;
    out[7] = 0.0f;
    out[11] = 0.0f;
    out[15] = 1.0f;
    return true;
}

bool Matrix4x4ApproximatelyEqual(const Matrix4x4f& a, const Matrix4x4f& b, float tolerance)
{
    // Written so that a NaN in either matrix makes them unequal.
    for (int i = 0; i < 16; ++i)
        if (!(std::fabs(a[i] - b[i]) <= tolerance))
            return false;
    return true;
}

namespace
{
// Strided element access; the strides need not keep the floats aligned.
inline Vector3f LoadVector(const Vector3f* base, size_t stride, size_t i)
{
    // Strides count bytes, not elements; copying the bytes avoids reading a float at an unaligned
    // address.
    Vector3f v;
    std::memcpy(&v, reinterpret_cast<const char*>(base) + stride * i, sizeof(v));
    return v;
}

inline void StoreVector(Vector3f* base, size_t stride, size_t i, const Vector3f& v)
{
    std::memcpy(reinterpret_cast<char*>(base) + stride * i, &v, sizeof(v));
}
} // namespace

void TransformDirections(const Matrix4x4f& m, const Vector3f* in, size_t inStride, Vector3f* out, size_t outStride, size_t count)
{
    // Each vector is loaded whole before its result is stored, so in and out may be the same array
    // with the same stride.
    for (size_t i = 0; i < count; ++i)
        StoreVector(out, outStride, i, m.MultiplyVector3(LoadVector(in, inStride, i)));
}

void TransformPoints(const Matrix4x4f& m, const Vector3f* in, size_t inStride, Vector3f* out, size_t outStride, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        StoreVector(out, outStride, i, m.MultiplyPoint3(LoadVector(in, inStride, i)));
}

void ExtractFrustumPlanes(const Matrix4x4f& m, Plane out[6])
{
    const Vector4f r0 = m.GetRow(0), r1 = m.GetRow(1), r2 = m.GetRow(2), r3 = m.GetRow(3);
    // A visible point has each clip coordinate between -w and w, and each sum or difference turns
    // one of those limits into a plane with its normal pointing inwards. For the projections above
    // the order is left, right, bottom, top, near, far.
    const Vector4f rows[6] = {r3 + r0, r3 - r0, r3 + r1, r3 - r1, r3 + r2, r3 - r2};
    for (int i = 0; i < 6; ++i)
    {
        Vector3f n(rows[i].x, rows[i].y, rows[i].z);
        float d = rows[i].w;
        const float length = Magnitude(n);
        // Dividing n and d by the same length leaves the plane where it is. A zero normal is
        // passed on unscaled, avoiding a division by 0.
        if (length > 0.0f)
        {
            n = n / length;
            d /= length;
        }
        out[i] = Plane(n, d);
    }
}

void ExtractFrustumPlanesRobustFar(const Matrix4x4f& m, Plane out[6])
{
    ExtractFrustumPlanes(m, out);
    // Rebuilds the far plane from the raw rows, because its normal fades as far grows: near 1 and
    // far 1001 make element 10 -1.002, leaving a normal of only 0.002 along z.
    const Vector4f farRow = m.GetRow(3) - m.GetRow(2);
    out[5] = PlaneNormalizeSafe(Plane(Vector3f(farRow.x, farRow.y, farRow.z), farRow.w), 1e-16f);
}
