/*
 * Sine and cosine are reduced to a fraction of a turn and share one polynomial, the inverse
 * functions all end in FastAtan, and powers go through the exponent and mantissa bits of the
 * float. No function keeps state.
 */
#include "Modules/Animation/Kinetra/JointAxesMath.h"

#include "Modules/Animation/Kinetra/RootMotion.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace kinetra
{
namespace joint_axes_math
{
constexpr float kPi = 3.14159274f;
constexpr float kTwoPi = 6.28318548f;

// sin(2*pi*r) for r in [-0.25, 0.25].
float TurnPolynomial(float r)
{
    // Horner form of an odd polynomial; at r = 0.25 it comes to 4.0 * 0.25, or 1.
    const float r2 = r * r;
    float p = 39.657032f;
    p = p * r2 - 76.56862f;
    p = p * r2 + 81.60182f;
    p = p * r2 - 41.34166f;
    p = p * r2 + 6.283185f;
    return r * p;
}

float TurnCosOfTurns(float x)
{
    // The distance to the nearest whole turn is at most 0.5, so the polynomial's argument stays
    // within its range: x = 0.5 gives -0.25 and a cosine of -1.
    const float n = std::nearbyint(x);
    return TurnPolynomial(0.25f - std::fabs(x - n));
}

std::uint32_t Bits(float f)
{
    std::uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

float FromBits(std::uint32_t u)
{
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}
} // namespace joint_axes_math

float FastAtan2(float n, float d)
{
    using namespace joint_axes_math;
    if (n == 0.0f && d == 0.0f)
        return 0.0f;
    // The quotient's magnitude gives a first-quadrant angle, which is then mirrored: n = 1, d = -1
    // turns pi/4 into 3*pi/4.
    float a = FastAtan(std::fabs(n / d));
    if (d < 0.0f)
        a = kPi - a;
    return std::signbit(n) ? -a : a;
}

float FastAsin(float s)
{
    using namespace joint_axes_math;
    return FastAtan(s / std::sqrt(1.0f - s * s));
}

float FastAcos(float x)
{
    using namespace joint_axes_math;
    const float a = FastAtan(std::sqrt(1.0f - x * x) / std::fabs(x));
    return x < 0.0f ? kPi - a : a;
}

float TurnCos(float radians)
{
    using namespace joint_axes_math;
    return TurnCosOfTurns(radians / kTwoPi);
}

float TurnSin(float radians)
{
    using namespace joint_axes_math;
    return TurnCosOfTurns(radians / kTwoPi - 0.25f);
}

float HalfAngleTangent(float angle, float halfClamp)
{
    using namespace joint_axes_math;
    float u = std::fabs(angle) + kPi;
    // An angle of 3.5 wraps to about -2.783, and -3.5 to +2.783.
    u = u - std::trunc(u / kTwoPi) * kTwoPi - kPi;
    // The sign of the angle is applied to the reduced value (a sign flip, not a copy), which keeps
    // equivalent angles on the same rotation.
    if (std::signbit(angle))
        u = -u;
    float half = u * 0.5f;
    // Stops short of a quarter turn, where the cosine below would reach zero.
    half = std::fmin(std::fmax(half, -halfClamp), halfClamp);
    return TurnSin(half) / TurnCos(half);
}

float FastLog2(float x)
{
    using namespace joint_axes_math;
    const std::uint32_t u = Bits(x);
    // For x = 6 the exponent gives 2 and m = 0.5 adds about 0.585. Zero has no exponent bits and
    // yields -127.
    const float e = static_cast<float>(static_cast<int>((u >> 23) & 0xFFu) - 127);
    const float m = FromBits((u & 0x007FFFFFu) | 0x3F800000u) - 1.0f;
    return e + m * 1.4379071f + m * m * (0.19438113f * m - 0.6322882f);
}

float FastExp2(float y)
{
    using namespace joint_axes_math;
    // The negated test also catches NaN. At -127 the scale's bits are all zero, so the result is
    // exactly 0; that is how FastPow(0, 4) returns 0.
    if (!(y >= -127.0f))
        y = -127.0f;
    if (y > 127.0f)
        y = 127.0f;
    const float whole = std::floor(y);
    const float f = y - whole;
    const float scale = FromBits(static_cast<std::uint32_t>(static_cast<int>(whole) + 127) << 23);
    return scale * (1.0f + 0.6822701f * f + 0.31772992f * f * f);
}

float FastPow(float x, float p)
{
    using namespace joint_axes_math;
    return FastExp2(p * FastLog2(x));
}
} // namespace kinetra
