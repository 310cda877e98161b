/*
 * Normalises a vector of nearly any size by dividing by its largest component first, and reports
 * the inverse length.
 */
#include "Runtime/Foundation/Math/Vector3.h"

#include <cmath>

Vector3f NormalizeRobust(const Vector3f& v, float& outInvLength, float tolerance)
{
    Vector3f c;
    for (int i = 0; i < 3; ++i)
        c[i] = std::fabs(v[i]) <= tolerance ? 0.0f : v[i];

    float ax = std::fabs(c.x), ay = std::fabs(c.y), az = std::fabs(c.z);
    int largest;
    if (ax >= ay && ax >= az)
        largest = 0;
    else if (ay >= az)
        largest = 1;
    else
        largest = 2;

    float m = std::fabs(c[largest]);
    // Written as a negation so that a NaN in m also takes the fallback.
    if (!(m > 0.0f))
    {
        outInvLength = 0.0f;
        return Vector3f::yAxis;
    }

    // Scale by the largest magnitude first so that the sum of squares neither underflows nor overflows.
    int j = (largest + 1) % 3, k = (largest + 2) % 3;
    float a = c[j] / m, b = c[k] / m;
    float g = 1.0f / std::sqrt(a * a + b * b + 1.0f);
    Vector3f result;
    result[largest] = std::copysign(g, c[largest]);
    result[j] = a * g;
    result[k] = b * g;
    // The length is m / g. For (3, 4, 0), m = 4 and g = 0.8, giving 0.2.
    outInvLength = g / m;
    return result;
}
