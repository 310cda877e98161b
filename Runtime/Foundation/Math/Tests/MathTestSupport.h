/*
 * Gives the math tests repeatable random input and comparisons that print both operands on
 * failure. MathRandom draws everything from one state, so adding or removing a draw changes all
 * later values in that test. The comparison helpers return an AssertionResult for use inside
 * EXPECT_TRUE.
 */
#pragma once
// Shared helpers of the math tests: a fixed-seed source of random rotations and matrices.
#include <cstdint>

#include <gtest/gtest.h>

#include "Runtime/Foundation/Math/Matrix3x3.h"
#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Foundation/Math/Quaternion.h"
#include "Runtime/Foundation/Math/Random.h"

class MathRandom
{
public:
    explicit MathRandom(uint32_t seed) { SeedRandomState(m_State, seed); }

    float Range(float lo, float hi) { return lo + (hi - lo) * m_State.GetFloat(); }
    Vector3f Vector(float lo, float hi) { return Vector3f(Range(lo, hi), Range(lo, hi), Range(lo, hi)); }
    Vector3f UnitVector()
    {
        for (;;)
        {
            Vector3f v = Vector(-1.0f, 1.0f);
            float l = Magnitude(v);
            // Keeping only points inside the unit ball stops the cube's corners from favouring
            // diagonal directions; the lower bound avoids dividing by a tiny length.
            if (l > 0.1f && l <= 1.0f)
                return v / l;
        }
    }
    Quaternionf Rotation()
    {
        for (;;)
        {
            Quaternionf q(Range(-1, 1), Range(-1, 1), Range(-1, 1), Range(-1, 1));
            float l = Magnitude(q);
            // The same rejection in four dimensions, which spreads the unit quaternions evenly
            // over rotations.
            if (l > 0.1f && l <= 1.0f)
                return q / l;
        }
    }

private:
    RandomState m_State;
};

inline ::testing::AssertionResult MatricesNear(const Matrix4x4f& a, const Matrix4x4f& b, float tolerance)
{
    if (Matrix4x4ApproximatelyEqual(a, b, tolerance))
        return ::testing::AssertionSuccess();
    ::testing::AssertionResult r = ::testing::AssertionFailure();
    for (int row = 0; row < 4; ++row)
        r << "\n  [" << a.Get(row, 0) << ' ' << a.Get(row, 1) << ' ' << a.Get(row, 2) << ' ' << a.Get(row, 3) << "]  vs  ["
          << b.Get(row, 0) << ' ' << b.Get(row, 1) << ' ' << b.Get(row, 2) << ' ' << b.Get(row, 3) << ']';
    return r;
}

inline ::testing::AssertionResult SameRotation(const Quaternionf& a, const Quaternionf& b, float tolerance)
{
    if (CompareApproximately(a, b, tolerance))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << a.x << ", " << a.y << ", " << a.z << ", " << a.w << ") vs ("
                                         << b.x << ", " << b.y << ", " << b.z << ", " << b.w << ")";
}

inline ::testing::AssertionResult VectorsNear(const Vector3f& a, const Vector3f& b, float tolerance)
{
    // Compared per component. A NaN makes its comparison false, so it counts as a failure.
    if (std::fabs(a.x - b.x) <= tolerance && std::fabs(a.y - b.y) <= tolerance && std::fabs(a.z - b.z) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << a.x << ", " << a.y << ", " << a.z << ") vs (" << b.x << ", " << b.y << ", " << b.z << ")";
}

inline Matrix4x4f Multiply(const Matrix4x4f& a, const Matrix4x4f& b)
{
    // Works on a copy, so neither operand changes; the result is a x b, with b applied first to a
    // column vector.
    Matrix4x4f r = a;
    Matrix4x4MultiplyInPlace(r, b);
    return r;
}
