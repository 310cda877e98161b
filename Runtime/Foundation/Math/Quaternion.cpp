/*
 * Converts rotations between unit quaternions, matrices and Euler angles, interpolates them, and
 * recovers the rotation from a matrix that also holds scale, shear or a mirror. The matrix routes
 * meet in Matrix3x3ToQuaternion, which normalises its result, so rounding errors in a matrix do
 * not leave a quaternion of the wrong length. Euler conversion relies on the Hamilton product
 * applying its right-hand factor first, and the two directions must agree on that for each order.
 * The polar part at the end works on plain local arrays: Jacobi steps find V, a sort and three
 * Givens steps find U, and U Vᵀ goes back through the same matrix conversion.
 */
#include "Runtime/Foundation/Math/Quaternion.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Math/Matrix3x3.h"
#include "Runtime/Foundation/Math/Matrix4x4.h"

Quaternionf QuaternionMultiply3(const Quaternionf& a, const Quaternionf& b, const Quaternionf& c)
{
    return (a * b) * c;
}

// Both inputs must be of unit length, because their dot product is taken as the cosine of the
// angle between them. t is not clamped, so values outside 0..1 extrapolate.
Quaternionf QuaternionSlerp(const Quaternionf& a, const Quaternionf& bIn, float t)
{
    Quaternionf b = bIn;
    float d = Dot(a, b);
    // q and -q are the same rotation, so flipping b when the dot product is negative takes the
    // shorter way round.
    if (d < 0.0f)
    {
        b = -b;
        d = -d;
    }
    // d is now at least 0. Below 0.95 theta is more than about 0.32, so the division by s never
    // meets a value near zero.
    if (d < 0.95f)
    {
        float theta = std::acos(d);
        float s = std::sin(theta);
        return (a * std::sin((1.0f - t) * theta) + b * std::sin(t * theta)) / s;
    }
    // Close enough for a normalised lerp, and sin(theta) would lose precision.
    return Normalize(a + (b - a) * t);
}

// Expects a rotation matrix; scale is not removed first. The component used as divisor is chosen
// to be well away from zero: w when the trace is positive, otherwise the one belonging to the
// largest diagonal entry.
Quaternionf Matrix3x3ToQuaternion(const Matrix3x3f& m)
{
    Quaternionf q;
    float trace = m.Get(0, 0) + m.Get(1, 1) + m.Get(2, 2);
    if (trace > 0.0f)
    {
        // For a rotation the trace is 4w² - 1, so s is 2w. The identity has trace 3, which gives s
        // = 2, w = 1 and f = 0.25.
        float s = std::sqrt(trace + 1.0f);
        q.w = s * 0.5f;
        float f = 0.5f / s;
        q.x = (m.Get(2, 1) - m.Get(1, 2)) * f;
        q.y = (m.Get(0, 2) - m.Get(2, 0)) * f;
        q.z = (m.Get(1, 0) - m.Get(0, 1)) * f;
    }
    else
    {
        // i is the axis with the largest diagonal entry, and j and k follow it cyclically so that
        // the signs of the differences below hold for each choice. A half turn about x has the
        // diagonal (1, -1, -1): i = 0, s = 2, and q becomes (1, 0, 0, 0).
        int i = 0;
        if (m.Get(2, 2) > std::max(m.Get(0, 0), m.Get(1, 1)))
            i = 2;
        else if (m.Get(0, 0) < m.Get(1, 1))
            i = 1;
        int j = (i + 1) % 3;
        int k = (j + 1) % 3;
        float s = std::sqrt(m.Get(i, i) - m.Get(j, j) - m.Get(k, k) + 1.0f);
        q[i] = s * 0.5f;
        float f = 0.5f / s;
        q.w = (m.Get(k, j) - m.Get(j, k)) * f;
        q[j] = (m.Get(j, i) + m.Get(i, j)) * f;
        q[k] = (m.Get(k, i) + m.Get(i, k)) * f;
    }
    return Normalize(q);
}

// Scale and shear in m disturb the result; ExtractRotationQuaternion is the one that removes them.
Quaternionf Matrix4x4ToQuaternion(const Matrix4x4f& m)
{
    Matrix3x3f m3;
    Matrix3x3FromMatrix4x4(m, m3);
    return Matrix3x3ToQuaternion(m3);
}

void QuaternionToMatrix3x3(const Quaternionf& q, Matrix3x3f& out)
{
    // The rotation part of QuaternionToMatrix, each entry formed as it forms it, without the full matrix.
    const float x2 = q.x * 2.0f, y2 = q.y * 2.0f, z2 = q.z * 2.0f;
    // The factor 2 is already inside these products. For a quarter turn about z, z = w = 0.7071,
    // so zz and wz are both 1 and the first column becomes (0, 1, 0).
    const float xx = q.x * x2, yy = q.y * y2, zz = q.z * z2;
    const float xy = q.x * y2, xz = q.x * z2, yz = q.y * z2;
    const float wx = q.w * x2, wy = q.w * y2, wz = q.w * z2;
    out.Get(0, 0) = 1.0f - (yy + zz);
    out.Get(1, 0) = xy + wz;
    out.Get(2, 0) = xz - wy;
    out.Get(0, 1) = xy - wz;
    out.Get(1, 1) = 1.0f - (xx + zz);
    out.Get(2, 1) = yz + wx;
    out.Get(0, 2) = xz + wy;
    out.Get(1, 2) = yz - wx;
    out.Get(2, 2) = 1.0f - (xx + yy);
}

// Builds one quaternion per axis from half angles and multiplies them in the reverse of the
// order's name, since the rightmost factor is applied first.
Quaternionf EulerToQuaternion(const Vector3f& euler, int32_t order)
{
    float hx = euler.x * 0.5f, hy = euler.y * 0.5f, hz = euler.z * 0.5f;
    Quaternionf qx(std::sin(hx), 0.0f, 0.0f, std::cos(hx));
    Quaternionf qy(0.0f, std::sin(hy), 0.0f, std::cos(hy));
    Quaternionf qz(0.0f, 0.0f, std::sin(hz), std::cos(hz));
    switch (order)
    {
        case kOrderXYZ: return QuaternionMultiply3(qz, qy, qx);
        case kOrderXZY: return QuaternionMultiply3(qy, qz, qx);
        case kOrderYZX: return QuaternionMultiply3(qx, qz, qy);
        case kOrderYXZ: return QuaternionMultiply3(qz, qx, qy);
        case kOrderZXY: return QuaternionMultiply3(qy, qx, qz);
        case kOrderZYX: return QuaternionMultiply3(qx, qy, qz);
        // All zero is not a rotation, and Normalize would divide by zero on it. Nothing is logged
        // here, unlike in QuaternionToEuler.
        default: return Quaternionf(0.0f, 0.0f, 0.0f, 0.0f);
    }
}

namespace
{
inline float ClampedAsin(float v)
{
    // Rounding can push a sine slightly past 1, where asin would return NaN.
    return std::asin(std::clamp(v, -1.0f, 1.0f));
}

// Above this the middle angle is within a hair of +-90 degrees and the outer two share one axis.
const float kGimbalThreshold = 0.499999f;
} // namespace

// Inverse of EulerToQuaternion for the same order. Each case reads the needed matrix entries
// straight from products of q. The middle angle comes from an arcsine, so q must be of unit
// length; the outer two come from atan2, where a common scale cancels.
Vector3f QuaternionToEuler(const Quaternionf& q, int32_t order)
{
    const float x = q.x, y = q.y, z = q.z, w = q.w;
    const float xx = x * x, yy = y * y, zz = z * z, ww = w * w;
    const float xy = x * y, xz = x * z, yz = y * z, xw = x * w, yw = y * w, zw = z * w;
    Vector3f e;
    switch (order)
    {
        case kOrderXYZ:
            e.y = ClampedAsin(2.0f * (yw - xz));
            // The tested term is half the sine of the middle angle, so the limit corresponds to a
            // sine of 0.999998, about 0.11 degrees from the pole.
            if (std::fabs(xz - yw) >= kGimbalThreshold)
            {
                // At the pole only the combined turn of the outer angles is defined. In each order
                // the axis applied first gets 0 and the one applied last takes the whole turn,
                // through an atan2 whose arguments are the sine and cosine of a sum of two angles.
                e.x = 0.0f;
                e.z = std::atan2((xz - yw) * (xw - yz) + (yz + xw) * (xz + yw), (yz + xw) * (xw - yz) - (xz - yw) * (xz + yw));
            }
            else
            {
                e.x = std::atan2(2.0f * (yz + xw), ww - xx - yy + zz);
                e.z = std::atan2(2.0f * (xy + zw), ww + xx - yy - zz);
            }
            break;
        case kOrderXZY:
            e.z = ClampedAsin(2.0f * (xy + zw));
            if (std::fabs(xy + zw) >= kGimbalThreshold)
            {
                e.x = 0.0f;
                e.y = std::atan2((xy + zw) * (yz + xw) + (xw - yz) * (xy - zw), (xw - yz) * (yz + xw) - (xy + zw) * (xy - zw));
            }
            else
            {
                e.x = std::atan2(2.0f * (xw - yz), ww - xx + yy - zz);
                e.y = std::atan2(2.0f * (yw - xz), ww + xx - yy - zz);
            }
            break;
        case kOrderYZX:
            e.z = ClampedAsin(2.0f * (zw - xy));
            if (std::fabs(xy - zw) >= kGimbalThreshold)
            {
                e.y = 0.0f;
                e.x = std::atan2((xy - zw) * (yw - xz) + (xz + yw) * (xy + zw), (xz + yw) * (yw - xz) - (xy - zw) * (xy + zw));
            }
            else
            {
                e.x = std::atan2(2.0f * (yz + xw), ww - xx + yy - zz);
                e.y = std::atan2(2.0f * (xz + yw), ww + xx - yy - zz);
            }
            break;
        case kOrderYXZ:
            e.x = ClampedAsin(2.0f * (yz + xw));
            if (std::fabs(yz + xw) >= kGimbalThreshold)
            {
                e.y = 0.0f;
                e.z = std::atan2((yz + xw) * (xz + yw) + (yw - xz) * (yz - xw), (yw - xz) * (xz + yw) - (yz + xw) * (yz - xw));
            }
            else
            {
                e.y = std::atan2(2.0f * (yw - xz), ww - xx - yy + zz);
                e.z = std::atan2(2.0f * (zw - xy), ww - xx + yy - zz);
            }
            break;
        case kOrderZXY:
            e.x = ClampedAsin(2.0f * (xw - yz));
            if (std::fabs(yz - xw) >= kGimbalThreshold)
            {
                e.z = 0.0f;
                e.y = std::atan2((xy + zw) * (yz + xw) + (xw - yz) * (xy - zw), (xw - yz) * (yz + xw) - (xy + zw) * (xy - zw));
            }
            else
            {
                e.y = std::atan2(2.0f * (xz + yw), ww - xx - yy + zz);
                e.z = std::atan2(2.0f * (xy + zw), ww - xx + yy - zz);
            }
            break;
        case kOrderZYX:
            e.y = ClampedAsin(2.0f * (xz + yw));
            if (std::fabs(xz + yw) >= kGimbalThreshold)
            {
                e.z = 0.0f;
                e.x = std::atan2((xz + yw) * (xy + zw) + (zw - xy) * (xz - yw), (zw - xy) * (xy + zw) - (xz + yw) * (xz - yw));
            }
            else
            {
                e.x = std::atan2(2.0f * (xw - yz), ww - xx - yy + zz);
                e.z = std::atan2(2.0f * (zw - xy), ww + xx - yy - zz);
            }
            break;
        default:
            ErrorStringFormat("Euler rotation order %d is not valid; it must be between 0 and 5.", static_cast<int>(order));
            return Vector3f::zero;
    }
    return e;
}

// Returns false and leaves *out untouched when no matrix can be built from forward and up.
bool LookRotationToQuaternion(const Vector3f& forward, const Vector3f& up, Quaternionf* out)
{
    Matrix3x3f m;
    if (!LookRotationToMatrix(forward, up, &m))
        return false;
    *out = Matrix3x3ToQuaternion(m);
    return true;
}

Quaternionf FromToRotationQuaternion(const Vector3f& from, const Vector3f& to)
{
    Matrix3x3f m;
    FromToRotationMatrix(from, to, m);
    return Matrix3x3ToQuaternion(m);
}

// ---- Polar rotation through a branch-free 3x3 singular value decomposition -------------------------
// Jacobi eigenanalysis of AᵀA with approximate Givens rotations kept as quaternions gives V; the columns
// of AV sorted by length and reduced by Givens QR give U; the rotation is U Vᵀ.
namespace
{
const float kFourGamma = 5.8284273f;   // 3 + 2 sqrt(2): tan²(pi/8) bound for the approximate angle
const float kCosPiOver8 = 0.9238795f;
const float kSinPiOver8 = 0.3826834f;
const float kQREpsilon = 1e-6f;
// The number of sweeps is fixed, with no convergence test; each one rotates all three planes once.
const int kJacobiSweeps = 5;

// A bit-level first estimate refined by two Newton steps, so the result is close but not exact. x
// must be positive for it to mean anything. The memcpy calls reinterpret the bits without breaking
// aliasing rules.
inline float ReciprocalSqrt(float x)
{
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof(bits));
    bits = 0x5F375A86u - (bits >> 1);
    float y;
    std::memcpy(&y, &bits, sizeof(y));
    y = y * (1.5f - 0.5f * x * y * y);
    y = y * (1.5f - 0.5f * x * y * y);
    return y;
}

typedef float Mat3[3][3]; // [row][column]

// The plane (p, q) is rotated about this axis: (0, 1) about z, (1, 2) about x, (2, 0) about y.
inline int PlaneAxis(int p) { return (p + 2) % 3; }

// Rotation by angle 2 phi in the plane (p, q): column p becomes (c, s), column q (-s, c).
void MakePlaneRotation(int p, int q, float ch, float sh, Mat3 g)
{
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            g[r][c] = r == c ? 1.0f : 0.0f;
    // ch and sh are the cosine and sine of half the angle and must satisfy ch² + sh² = 1, or g
    // would also scale. With 0.9238795 and 0.3826834, c and s are both 0.7071, a turn of 45
    // degrees.
    float c = ch * ch - sh * sh;
    float s = 2.0f * sh * ch;
    g[p][p] = c;
    g[q][q] = c;
    g[q][p] = s;
    g[p][q] = -s;
}

void Multiply(const Mat3 a, const Mat3 b, Mat3 out)
{
    // The product is built in a local array, so out may be a or b; QRGivens depends on this here
    // and in MultiplyTransposedLeft.
    Mat3 r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
    std::memcpy(out, r, sizeof(r));
}

void MultiplyTransposedLeft(const Mat3 a, const Mat3 b, Mat3 out) // aᵀ b
{
    Mat3 r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r[i][j] = a[0][i] * b[0][j] + a[1][i] * b[1][j] + a[2][i] * b[2][j];
    std::memcpy(out, r, sizeof(r));
}

// One Jacobi step: replaces s by gᵀ s g, with g chosen to shrink s[p][q], and appends the same
// rotation to v.
void JacobiConjugation(int p, int q, Mat3 s, Quaternionf& v)
{
    // sh / ch approximates the tangent of the half angle. With diagonal entries 3 and 1 and 0.5
    // off the diagonal, ch = 4 and sh = 0.5, a turn of 14.3 degrees where the exact one is 13.3;
    // later sweeps remove the remainder.
    float ch = 2.0f * (s[p][p] - s[q][q]);
    float sh = s[p][q];
    // Beyond the bound the fixed 45 degree turn is used instead. Equal diagonal entries land here
    // too, and so does ch = sh = 0, where w is meaningless but unused.
    bool small = kFourGamma * sh * sh < ch * ch;
    float w = ReciprocalSqrt(ch * ch + sh * sh);
    ch = small ? w * ch : kCosPiOver8;
    sh = small ? w * sh : kSinPiOver8;
    // Corrects the error left by ReciprocalSqrt; otherwise it would build up in s and v over the
    // sweeps.
    float scale = 1.0f / (ch * ch + sh * sh);
    ch *= std::sqrt(scale);
    sh *= std::sqrt(scale);

    Mat3 g, t;
    MakePlaneRotation(p, q, ch, sh, g);
    MultiplyTransposedLeft(g, s, t);
    Multiply(t, g, s);

    Quaternionf step(0.0f, 0.0f, 0.0f, ch);
    step[PlaneAxis(p)] = sh;
    v = v * step;
}

void SwapColumnsNegated(Mat3 b, Mat3 v, int i, int j)
{
    // Swap, negating one, so that det(V) stays +1 and B stays A V.
    for (int r = 0; r < 3; ++r)
    {
        float bi = b[r][i];
        b[r][i] = b[r][j];
        b[r][j] = -bi;
        float vi = v[r][i];
        v[r][i] = v[r][j];
        v[r][j] = -vi;
    }
}

inline float ColumnSqrLength(const Mat3 b, int c)
{
    return b[0][c] * b[0][c] + b[1][c] * b[1][c] + b[2][c] * b[2][c];
}

// Zeroes b[q][p] by rotating rows p and q, and collects the rotation in u so that the product u b
// does not change.
void QRGivens(int p, int q, Mat3 b, Mat3 u)
{
    float a1 = b[p][p];
    float a2 = b[q][p];
    float rho = std::sqrt(a1 * a1 + a2 * a2);
    // A column with next to nothing in it gives sh = 0, and the floor in ch keeps the length below
    // above zero.
    float sh = rho > kQREpsilon ? a2 : 0.0f;
    float ch = std::fabs(a1) + std::max(rho, kQREpsilon);
    // For a negative a1 the half-angle tangent is (|a1| + rho) / a2, so the roles swap and no
    // subtraction loses digits. For a1 = 3, a2 = 4: ch = 8 and sh = 4, giving c = 0.6 and s = 0.8,
    // and the pair (3, 4) becomes (5, 0).
    if (a1 < 0.0f)
        std::swap(sh, ch);
    float w = ReciprocalSqrt(ch * ch + sh * sh);
    ch *= w;
    sh *= w;

    Mat3 g;
    MakePlaneRotation(p, q, ch, sh, g);
    MultiplyTransposedLeft(g, b, b);
    Multiply(u, g, u);
}
} // namespace

// U and V are both built from proper rotations, so the result is one even when m mirrors: a
// diagonal of (3, 2, -1) gives the identity, the sign being left in the smallest singular value.
Quaternionf ExtractRotationQuaternion(const Matrix4x4f& m)
{
    // The rotation does not depend on the overall scale, so divide it out: AᵀA of a tiny or huge
    // matrix would underflow or overflow. A zero (or non-finite) matrix has no rotation to speak of.
    float largest = 0.0f;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            largest = std::max(largest, std::fabs(m.Get(r, c)));
    if (!(largest > 0.0f) || !std::isfinite(largest))
        return Quaternionf::identity;
    const float inverseLargest = 1.0f / largest;
    Mat3 a;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            a[r][c] = m.Get(r, c) * inverseLargest;

    Mat3 s;
    // s = AᵀA is symmetric, and its eigenvectors are the columns of V.
    MultiplyTransposedLeft(a, a, s);
    Quaternionf qv(0.0f, 0.0f, 0.0f, 1.0f);
    for (int sweep = 0; sweep < kJacobiSweeps; ++sweep)
    {
        JacobiConjugation(0, 1, s, qv);
        JacobiConjugation(1, 2, s, qv);
        JacobiConjugation(2, 0, s, qv);
    }

    Matrix3x3f vm;
    QuaternionToMatrix3x3(Normalize(qv), vm);
    Mat3 v;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            v[r][c] = vm.Get(r, c);

    Mat3 b;
    Multiply(a, v, b);

    // Singular values in decreasing order, so that a reflection is taken out of the smallest one.
    float rho0 = ColumnSqrLength(b, 0), rho1 = ColumnSqrLength(b, 1), rho2 = ColumnSqrLength(b, 2);
    // Squared lengths 1, 4, 9 go to 4, 1, 9, then 9, 1, 4, then 9, 4, 1. The last swap leaves the
    // rho values alone because they are not read again.
    if (rho0 < rho1)
    {
        SwapColumnsNegated(b, v, 0, 1);
        std::swap(rho0, rho1);
    }
    if (rho0 < rho2)
    {
        SwapColumnsNegated(b, v, 0, 2);
        std::swap(rho0, rho2);
    }
    if (rho1 < rho2)
        SwapColumnsNegated(b, v, 1, 2);

    Mat3 u = { { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 } };
    // The order matters: the first two steps clear column 0 below the diagonal, and the third then
    // mixes only rows that are already zero there. What remains in b is not used.
    QRGivens(0, 1, b, u);
    QRGivens(0, 2, b, u);
    QRGivens(1, 2, b, u);

    // R = U Vᵀ
    Matrix3x3f rotation;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            rotation.Get(r, c) = u[r][0] * v[c][0] + u[r][1] * v[c][1] + u[r][2] * v[c][2];
    return Matrix3x3ToQuaternion(rotation);
}
