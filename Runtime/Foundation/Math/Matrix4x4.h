#pragma once
// 4x4 float matrix, column-major: element (row r, column c) at index r + 4c; translation in 12, 13, 14.
// Points are column vectors (p' = M p); an affine matrix has the bottom row (0, 0, 0, 1). Projections
// follow the OpenGL convention: the camera looks down -z, clip depth runs from -1 (near) to +1 (far).
#include <cstddef>
#include <cstdint>

#include "Runtime/Foundation/Math/Vector3.h"
#include "Runtime/Foundation/Math/Vector4.h"

struct Plane;

struct Matrix3x3f;
struct Quaternionf;

struct Matrix4x4f
{
    float m_Data[16];

    float& Get(int row, int column) { return m_Data[row + column * 4]; }
    float Get(int row, int column) const { return m_Data[row + column * 4]; }
    float& operator[](int i) { return m_Data[i]; }
    float operator[](int i) const { return m_Data[i]; }
    float* GetPtr() { return m_Data; }
    const float* GetPtr() const { return m_Data; }

    Vector3f GetAxisX() const { return Vector3f(m_Data[0], m_Data[1], m_Data[2]); }
    Vector3f GetAxisY() const { return Vector3f(m_Data[4], m_Data[5], m_Data[6]); }
    Vector3f GetAxisZ() const { return Vector3f(m_Data[8], m_Data[9], m_Data[10]); }
    Vector3f GetPosition() const { return Vector3f(m_Data[12], m_Data[13], m_Data[14]); }
    void SetPosition(const Vector3f& p) { m_Data[12] = p.x; m_Data[13] = p.y; m_Data[14] = p.z; }
    Vector4f GetColumn(int c) const { return Vector4f(m_Data[4 * c], m_Data[4 * c + 1], m_Data[4 * c + 2], m_Data[4 * c + 3]); }
    Vector4f GetRow(int r) const { return Vector4f(m_Data[r], m_Data[r + 4], m_Data[r + 8], m_Data[r + 12]); }

    // Affine use: upper 3x3 times v plus translation / upper 3x3 times v.
    Vector3f MultiplyPoint3(const Vector3f& v) const
    {
        return Vector3f(
            m_Data[0] * v.x + m_Data[4] * v.y + m_Data[8] * v.z + m_Data[12],
            m_Data[1] * v.x + m_Data[5] * v.y + m_Data[9] * v.z + m_Data[13],
            m_Data[2] * v.x + m_Data[6] * v.y + m_Data[10] * v.z + m_Data[14]);
    }
    Vector3f MultiplyVector3(const Vector3f& v) const
    {
        return Vector3f(
            m_Data[0] * v.x + m_Data[4] * v.y + m_Data[8] * v.z,
            m_Data[1] * v.x + m_Data[5] * v.y + m_Data[9] * v.z,
            m_Data[2] * v.x + m_Data[6] * v.y + m_Data[10] * v.z);
    }
    Vector4f MultiplyVector4(const Vector4f& v) const
    {
        Vector4f r;
        for (int i = 0; i < 4; ++i)
            r[i] = m_Data[i] * v.x + m_Data[i + 4] * v.y + m_Data[i + 8] * v.z + m_Data[i + 12] * v.w;
        return r;
    }

    static const Matrix4x4f identity;
    static const Matrix4x4f zero;
};

inline constexpr Matrix4x4f Matrix4x4f::identity = { { 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1 } };
inline constexpr Matrix4x4f Matrix4x4f::zero = { { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 } };

static_assert(sizeof(Matrix4x4f) == 64 && offsetof(Matrix4x4f, m_Data) == 0, "Matrix4x4f is sixteen packed floats");

// Left, right, bottom, top, near and far planes of a projection.
struct FrustumPlanes
{
    float left, right, bottom, top, zNear, zFar;
};

enum MatrixScaleKind : int32_t
{
    kMatrixNoScale = 0,
    kMatrixUniformScale = 1,
    kMatrixNonUniformScale = 2,
};

inline void Matrix4x4Copy(const Matrix4x4f& from, Matrix4x4f& to) { to = from; }
inline void Matrix4x4SetIdentity(Matrix4x4f& m) { m = Matrix4x4f::identity; }
inline void Matrix4x4SetZero(Matrix4x4f& m) { m = Matrix4x4f::zero; }
void Matrix4x4Transpose(Matrix4x4f& m);
void Matrix4x4FromMatrix3x3(const Matrix3x3f& m, Matrix4x4f& out);

void Matrix4x4MultiplyInPlace(Matrix4x4f& a, const Matrix4x4f& b); // a = a x b
// out = a x b for affine a and b; out may be a or b.
void MultiplyAffineMatrices(const Matrix4x4f& a, const Matrix4x4f& b, Matrix4x4f& out);
float Matrix4x4Determinant(const Matrix4x4f& m);

void Matrix4x4SetBasis(Matrix4x4f& m, const Vector3f& x, const Vector3f& y, const Vector3f& z);
void Matrix4x4SetAxes(Matrix4x4f& m, const Vector3f& a, const Vector3f& b, const Vector3f& c);
void Matrix4x4SetAxesAndOrigin(Matrix4x4f& m, const Vector3f& origin, const Vector3f& x, const Vector3f& y, const Vector3f& z);
void Matrix4x4SetScale(Matrix4x4f& m, const Vector3f& s);
void Matrix4x4SetTranslate(Matrix4x4f& m, const Vector3f& t);
void Matrix4x4ApplyScale(Matrix4x4f& m, const Vector3f& s);
void Matrix4x4Translate(Matrix4x4f& m, const Vector3f& t);
void Matrix4x4SetTR(Matrix4x4f& m, const Vector3f& t, const Quaternionf& q);
void Matrix4x4SetTRS(Matrix4x4f& m, const Vector3f& t, const Quaternionf& q, const Vector3f& s);
// Rotation part of q; translation and bottom row cleared to identity. q is used as given (not normalised).
void QuaternionToMatrix(const Quaternionf& q, Matrix4x4f& m);

// fovy in degrees.
void Matrix4x4SetPerspective(Matrix4x4f& m, float fovy, float aspect, float zNear, float zFar);
void Matrix4x4SetPerspectiveCotan(Matrix4x4f& m, float cotangent, float zNear, float zFar);
void Matrix4x4SetOrtho(Matrix4x4f& m, float left, float right, float bottom, float top, float zNear, float zFar);
void Matrix4x4SetFrustum(Matrix4x4f& m, float left, float right, float bottom, float top, float zNear, float zFar);
void Matrix4x4SetDepthRange(Matrix4x4f& m, float zNear, float zFar);
FrustumPlanes ProjectionToFrustum(const Matrix4x4f& m);
// The six inward planes of a world-to-clip matrix, normalised: left, right, bottom, top, near, far.
void ExtractFrustumPlanes(const Matrix4x4f& worldToClip, Plane out[6]);
// The same, with the far plane normalised safely: at infinity its normal is zero, and a huge far
// distance or scale would otherwise overflow its length.
void ExtractFrustumPlanesRobustFar(const Matrix4x4f& worldToClip, Plane out[6]);

MatrixScaleKind MatrixHasUniformScale(const Matrix4x4f& m, float tolerance);
// Both return false, with out all zero, when m cannot be inverted.
bool InvertMatrixFull(const Matrix4x4f& m, Matrix4x4f& out);
bool InvertAffineMatrix(const Matrix4x4f& m, Matrix4x4f& out);
bool Matrix4x4ApproximatelyEqual(const Matrix4x4f& a, const Matrix4x4f& b, float tolerance);

// Strides in bytes; in and out may be the same array.
void TransformDirections(const Matrix4x4f& m, const Vector3f* in, size_t inStride, Vector3f* out, size_t outStride, size_t count);
void TransformPoints(const Matrix4x4f& m, const Vector3f* in, size_t inStride, Vector3f* out, size_t outStride, size_t count);
