#pragma once

// The humanoid solve's own approximations of the trigonometric and power functions. Joint values,
// IK angles and twist weights are defined by these polynomials, not by the C library, so that a pose
// evaluates to the same bits on every compiler and machine (the library is built without FMA
// contraction for the same reason).

namespace kinetra
{
// Arc tangent by an odd polynomial on [-1, 1], folded through pi/2 - atan(1/x) outside it.
float FastAtan(float x);
// Quadrant-aware arc tangent of n / d on top of FastAtan; (0, 0) gives 0.
float FastAtan2(float n, float d);
// asin(s) as atan(s / sqrt(1 - s^2)); s is expected in [-1, 1].
float FastAsin(float s);
// acos(x) as atan(sqrt(1 - x^2) / |x|), mirrored for negative x; x is expected in [-1, 1].
float FastAcos(float x);

// Sine and cosine through a polynomial in turns: the angle is reduced to a quarter turn around the
// nearest whole turn, so any finite angle is accepted.
float TurnCos(float radians);
float TurnSin(float radians);

// log2 and exp2 of the IK pass's weight curve (a cubic in the mantissa, a quadratic in the fraction).
float FastLog2(float x);
float FastExp2(float y);
// x to the power p for x >= 0, through FastLog2 and FastExp2; 0 stays 0.
float FastPow(float x, float p);
}
