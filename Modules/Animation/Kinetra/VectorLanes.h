#pragma once
// SSE forms of the four-lane arithmetic in BlobValues.h for the runtime's whole-array loops. Each gives the
// same bits as its scalar form: lane-wise adds and multiplies, and dot products summed x, y, z, w in order.
#include <cmath>
#if defined(__SSE2__)
#include <emmintrin.h>

namespace kinetra::lanes
{
// The dot product in lane 0.
inline __m128 DotInOrderLane(__m128 a, __m128 b)
{
    const __m128 m = _mm_mul_ps(a, b);
    __m128 s = _mm_add_ss(m, _mm_shuffle_ps(m, m, _MM_SHUFFLE(1, 1, 1, 1)));
    s = _mm_add_ss(s, _mm_movehl_ps(m, m));
    return _mm_add_ss(s, _mm_shuffle_ps(m, m, _MM_SHUFFLE(3, 3, 3, 3)));
}

inline float DotInOrder(__m128 a, __m128 b) { return _mm_cvtss_f32(DotInOrderLane(a, b)); }

// QuatAlign, without a branch on the sign: blended rotations flip it at random.
inline __m128 Align(__m128 a, __m128 b)
{
    const __m128 dot = DotInOrderLane(a, b);
    return _mm_xor_ps(b, _mm_and_ps(_mm_shuffle_ps(dot, dot, _MM_SHUFFLE(0, 0, 0, 0)), _mm_set1_ps(-0.0f)));
}

// Lane i: DotInOrder(q[i], q[i]), four quaternions at once.
inline __m128 LengthsSquared(const __m128 q[4])
{
    __m128 x = q[0], y = q[1], z = q[2], w = q[3];
    _MM_TRANSPOSE4_PS(x, y, z, w);
    return _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(x, x), _mm_mul_ps(y, y)), _mm_mul_ps(z, z)), _mm_mul_ps(w, w));
}

// q[i] scaled by 1 / sqrt(lengthSquared[i]) where lane i of valid is set, the identity elsewhere.
inline void ScaleByInverseLengths(__m128 q[4], __m128 lengthSquared, __m128 valid)
{
    const __m128 inverse = _mm_div_ps(_mm_set1_ps(1.0f), _mm_sqrt_ps(lengthSquared));
    const __m128 identity = _mm_setr_ps(0.0f, 0.0f, 0.0f, 1.0f);
    const int set = _mm_movemask_ps(valid);
    q[0] = set & 1 ? _mm_mul_ps(q[0], _mm_shuffle_ps(inverse, inverse, _MM_SHUFFLE(0, 0, 0, 0))) : identity;
    q[1] = set & 2 ? _mm_mul_ps(q[1], _mm_shuffle_ps(inverse, inverse, _MM_SHUFFLE(1, 1, 1, 1))) : identity;
    q[2] = set & 4 ? _mm_mul_ps(q[2], _mm_shuffle_ps(inverse, inverse, _MM_SHUFFLE(2, 2, 2, 2))) : identity;
    q[3] = set & 8 ? _mm_mul_ps(q[3], _mm_shuffle_ps(inverse, inverse, _MM_SHUFFLE(3, 3, 3, 3))) : identity;
}
} // namespace kinetra::lanes
#endif
