#pragma once
// 3x3 float matrix, column-major: element (row r, column c) at index r + 3c.
#include <cstddef>

#include "Runtime/Foundation/Math/Vector3.h"

struct Matrix4x4f;

struct Matrix3x3f
{
    float m_Data[9];

    float& Get(int row, int column) { return m_Data[row + column * 3]; }
    float Get(int row, int column) const { return m_Data[row + column * 3]; }
    float& operator[](int i) { return m_Data[i]; }
    float operator[](int i) const { return m_Data[i]; }
    float* GetPtr() { return m_Data; }
    const float* GetPtr() const { return m_Data; }

    Vector3f GetColumn(int c) const { return Vector3f(m_Data[3 * c], m_Data[3 * c + 1], m_Data[3 * c + 2]); }
    void SetColumn(int c, const Vector3f& v) { m_Data[3 * c] = v.x; m_Data[3 * c + 1] = v.y; m_Data[3 * c + 2] = v.z; }

    Vector3f MultiplyVector3(const Vector3f& v) const
    {
        return Vector3f(
            m_Data[0] * v.x + m_Data[3] * v.y + m_Data[6] * v.z,
            m_Data[1] * v.x + m_Data[4] * v.y + m_Data[7] * v.z,
            m_Data[2] * v.x + m_Data[5] * v.y + m_Data[8] * v.z);
    }

    static const Matrix3x3f identity;
    static const Matrix3x3f zero;
};

inline constexpr Matrix3x3f Matrix3x3f::identity = { { 1, 0, 0, 0, 1, 0, 0, 0, 1 } };
inline constexpr Matrix3x3f Matrix3x3f::zero = { { 0, 0, 0, 0, 0, 0, 0, 0, 0 } };

static_assert(sizeof(Matrix3x3f) == 36, "Matrix3x3f is nine packed floats");

void Matrix3x3FromMatrix4x4(const Matrix4x4f& m, Matrix3x3f& out);
void Matrix3x3SetIdentity(Matrix3x3f& m);
void Matrix3x3Transpose(Matrix3x3f& m);
void Matrix3x3MultiplyInPlace(Matrix3x3f& a, const Matrix3x3f& b); // a = a x b
// In place; false (and all zero) when singular.
bool Matrix3x3Invert(Matrix3x3f& m);
bool Matrix3x3InvertTranspose(Matrix3x3f& m);

// Ry(y) Rx(x) Rz(z), the default rotation order, angles in radians.
void EulerToMatrix(const Vector3f& euler, Matrix3x3f& out);
// Both vectors of unit length.
void FromToRotationMatrix(const Vector3f& from, const Vector3f& to, Matrix3x3f& out);
bool LookRotationToMatrix(const Vector3f& forward, const Vector3f& up, Matrix3x3f* out);

bool Matrix3x3ApproximatelyEqual(const Matrix3x3f& a, const Matrix3x3f& b, float tolerance);
